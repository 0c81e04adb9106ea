#pragma once

#include "Graph.h"
#include "NodeContextMenu.h"
#include "Parameter.h"
#include "PinFamily.h"
#include "SamplePorts.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace juce
{
class Component;
}

namespace Vostrelle::GraphCore
{

struct GraphViewTheme;

// Deletes a module's inline editor. The core library knows the editor component only by name, so the
// code that creates one (which sees the whole type) supplies how it is destroyed.
struct NodeEditorDeleter
{
    void (*destroy)(juce::Component*) = nullptr;

    void operator()(juce::Component* editor) const noexcept
    {
        if (editor != nullptr && destroy != nullptr)
            destroy(editor);
    }
};

using NodeEditorPtr = std::unique_ptr<juce::Component, NodeEditorDeleter>;

// The pins of one kind on each side, in sequence order.
struct PinIdLists
{
    std::vector<uuids::uuid> inputs;
    std::vector<uuids::uuid> outputs;
};

enum class PinSide
{
    Input,
    Output
};

// One group of pins on one side of a module. The pin list stays in kind-rank order.
struct PinGroup
{
    uuids::uuid uuid;
    std::string id;
    std::string label;
    bool flagged = false;
    int kind = PinKindAudio;
    std::vector<uuids::uuid> pins;
    bool dynamic = false;
    int minimum = 0;
    int maximum = -1;
};

// Where a pin sits: its group and its index there; the stored formats name pins by it.
struct PinLocation
{
    uuids::uuid group;
    int index = 0;

    friend bool operator==(const PinLocation&, const PinLocation&) = default;
};

// The groups of one side of a module, in order, and where each of its pins sits.
struct PinSideLayout
{
    std::vector<uuids::uuid> groupOrder;
    std::unordered_map<uuids::uuid, PinGroup> groups;
    std::unordered_map<uuids::uuid, PinLocation> locations;
    uuids::uuid builtinGroup;
    int pinCount = 0;
};

// The engine values a graph carries for its modules, in the graph's own order.
struct GraphEngineValues
{
    float sampleRate = 44100.0f;
    int blockSize = 0;
    int modulationDivider = 4;
    int automationDivider = 4;
};

// Where a parameter change comes from. Only user edits reach the graph's listeners and linked modules.
enum ParameterChangeSource : int
{
    ParameterChangeUser = 0,
    ParameterChangeHostAutomation = 1,
    ParameterChangeStateApplied = 2,
    ParameterChangeDriven = 3
};

// Names one of the user's gestures on a module's values (a drag from press to release, a typed entry, a wheel
// run, the first perform of an undo step that sets what a control recorded); 0 names none. Each is new.
using ValueGestureId = std::uint64_t;
ValueGestureId newValueGesture() noexcept;

// One change handed to a module's batch handler.
struct ParameterChange
{
    Parameter* parameter = nullptr;
    int source = 0;
};

struct NodeSize
{
    int width = 0;
    int height = 0;

    friend bool operator==(const NodeSize&, const NodeSize&) = default;
};

struct ParameterSection
{
    std::string id;
    std::string label;
    int reserved0 = 0;
    int reserved1 = -1;
    bool visible = true;
    bool flag = false;
};

// Bits of capabilityFlags that the compiler reads.
enum CapabilityFlag : int
{
    CapabilitySignalSource = 1,
    CapabilityAudioToControl = 2,
    CapabilityChainExit = 4,
    CapabilityControlRateMath = 8,
    CapabilityControlSource = 16,
    CapabilityNeedsTransport = 32,
    CapabilityStepsTransport = 64
};

// Bits of statusFlags, kept by the host-automation sources for the editors' badges.
enum StatusFlag : std::uint32_t
{
    StatusHostAutomationSource = 1,
    StatusBoundToHostSlot = 2
};

// Removes control bytes, white space and dots; every other byte keeps its place.
std::string sanitiseNodeName(const std::string& name);

// The abstract base of every module. Construction has two steps: a factory constructs the module with
// its graph, then initialiseNode gives it its uuid, unique name, pins and parameters.
struct NodeProcessor : Graph::Node, std::enable_shared_from_this<NodeProcessor>
{
    explicit NodeProcessor(Graph* owner);
    ~NodeProcessor() override;

    NodeProcessor(const NodeProcessor&) = delete;
    NodeProcessor& operator=(const NodeProcessor&) = delete;

    // Graph::Node
    void setGraph(Graph* newGraph) override;
    bool canAcceptConnection(Graph* graph, const Graph::Node::Pin& source, const Graph::Node::Pin& target) override;

    virtual std::string getDisplayName() const = 0;
    virtual std::string getTitle() const;
    virtual std::string getTypeName() const = 0;
    virtual bool participatesInVariants() const;
    virtual int capabilityFlags() const;
    virtual void addContextMenuItems(const NodeContextMenuQuery& query, std::vector<NodeContextMenuItem>& items);
    virtual std::optional<NodeContextMenuCommand> createContextMenuCommand(std::string_view commandId,
                                                                           const NodeContextMenuQuery& query);
    virtual void saveExtraState(juce::ValueTree& state) const;
    virtual void loadExtraState(const juce::ValueTree& state);
    virtual bool isBindingStateKey(std::string_view key) const;
    virtual juce::ValueTree saveBindingState() const;
    virtual void loadBindingState(const juce::ValueTree& state);
    virtual void clearBinding();
    // Called once a restore has published the graph, on the restoring thread (a host may restore on its own)
    // and without the graph's structure lock: a module that reads its cables here takes that lock.
    virtual void refreshFromParameters();
    virtual std::optional<NodeSize> preferredNodeSize() const;
    virtual bool isRemovable() const;
    virtual bool pinLinkFlag(const Graph::Node::Pin& sourcePin) const;
    virtual std::shared_ptr<NodeProcessor> clone() const = 0;
    virtual NodeEditorPtr createEditor(const GraphViewTheme& theme);
    // The compile worker binds a chain (bindAudioIo, bindControlIo) holding the structure lock of the graph
    // it compiles: a module that reads its cables here must not take that lock again.
    virtual void bindAudioIo(const PinIdLists& audioPins);
    virtual void reset();
    virtual void resetDsp(const GraphEngineValues* engine);
    // Running a module outside a chain (tests, single-module drivers): bindAudioIo gives it memory of its
    // own, beginAudioSample opens a sample, addAudioInput delivers by index, getAudioOutput reads. A
    // compiled chain binds each input to its feeder instead and calls none of the three.
    virtual void beginAudioSample();
    virtual void addAudioInput(int index, float value);
    virtual float getAudioOutput(int index);
    virtual int blockSize() const;
    virtual bool processesBlocks() const;
    virtual int latencySamples() const;
    virtual void processSample();
    virtual void onTransport(const GraphTransportSnapshot& transport);
    virtual void processBlock(juce::AudioBuffer<float>& block);
    virtual void bindControlIo(const PinIdLists& controlPins);
    virtual void beginControlSample();
    virtual void addControlInput(int index, float value);
    virtual float getControlOutput(int index);
    virtual void updateControlRate();
    virtual void declareParameters();
    virtual void build();
    virtual void declarePins() = 0;
    virtual void onPinFamilyResized(const std::string& familyName);
    virtual void parameterChanged(Parameter* parameter, int source);
    virtual bool isParameterVariantExcluded(const Parameter* parameter) const;
    virtual void parametersChanged(std::span<const ParameterChange> changes);
    virtual void onPinAdded(const uuids::uuid& pinId, int kind, int direction);
    virtual void onPinRemoved(const uuids::uuid& pinId, int groupKind);
    virtual void onLinkedParameterValue(const uuids::uuid& ownPin, float value);

    // Pins and pin groups. Structure changes on the message thread only, inside a ModuleStructureEdit while the
    // module is in a graph (see ModuleStructure.h).
    uuids::uuid ensureBuiltinInputGroup(int kind);
    uuids::uuid ensureBuiltinOutputGroup(int kind);
    uuids::uuid createPinGroup(PinSide side, std::string id, std::string label, bool flagged, int kind, int minimum,
                               int maximum);
    uuids::uuid createInputPinGroup(std::string id, std::string label, bool flagged, int kind, int minimum, int maximum);
    uuids::uuid createOutputPinGroup(std::string id, std::string label, bool flagged, int kind, int minimum, int maximum);
    // `reused` names a pin coming back under the uuid it had (the cables kept for it find it again); a new
    // uuid is made when it is nil.
    uuids::uuid createPin(PinSide side, const uuids::uuid& group, int direction, int kind, std::string id,
                          std::string label, const uuids::uuid& reused = {});
    uuids::uuid addInputPin(int kind, const uuids::uuid& group);
    uuids::uuid addOutputPin(int kind, const uuids::uuid& group);
    uuids::uuid addNamedInputPin(int kind, std::string id, std::string label, const uuids::uuid& reused = {});
    uuids::uuid addNamedOutputPin(int kind, std::string id, std::string label, const uuids::uuid& reused = {});
    void removePin(PinSide side, const uuids::uuid& pin);
    PinIdLists collectPinIdsOfKind(int kind) const;
    void refreshPinLayout();

    Graph::Node::PinMap& pinMap(PinSide side) noexcept { return side == PinSide::Input ? inputPins : outputPins; }
    const Graph::Node::PinMap& pinMap(PinSide side) const noexcept { return side == PinSide::Input ? inputPins : outputPins; }
    PinSideLayout& pinLayout(PinSide side) noexcept { return side == PinSide::Input ? inputLayout : outputLayout; }
    const PinSideLayout& pinLayout(PinSide side) const noexcept { return side == PinSide::Input ? inputLayout : outputLayout; }

    // Parameters. Registration happens while the module builds; nothing is notified.
    Parameter* registerParameter(ParameterSpec parameterSpec);
    Parameter* addParameter(ParameterSpec parameterSpec, const uuids::uuid& pinGroup);
    Parameter* addFloatParameter(std::string id, std::string label, float minimum, float maximum, std::string unit,
                                 float defaultValue);
    Parameter* addIntParameter(std::string id, std::string label, int minimum, int maximum, int defaultValue);
    Parameter* addBoolParameter(std::string id, std::string label, bool defaultValue);
    Parameter* addChoiceParameter(std::string id, std::string label, std::vector<ChoiceOption> choices,
                                  int defaultValue, std::string enumName);
    Parameter* addFloatParameterWithoutPin(std::string id, std::string label, float minimum, float maximum,
                                           std::string unit, float defaultValue);
    Parameter* addIntParameterWithoutPin(std::string id, std::string label, int minimum, int maximum, int defaultValue);
    Parameter* addChoiceParameterWithPinOption(std::string id, std::string label, std::vector<ChoiceOption> choices,
                                               int defaultValue, std::string enumName, bool hasPin);

    float setParameterFloat(Parameter* parameter, float value, int source);
    int setParameterInt(Parameter* parameter, int value, int source);
    bool setParameterBool(Parameter* parameter, bool value, int source);
    float setFloatParameterById(const std::string& id, float value);
    float getFloatParameterById(const std::string& id, float fallback) const;
    // Finds a parameter's id by the address of its record (registry keys are not repeated in records).
    const std::string* findParameterId(const Parameter* parameter) const;

    void notifyParameterChanged(Parameter* parameter, int source);
    // Hands a user's new value to the modules whose outputs are cabled into it (onLinkedParameterValue), so
    // that a macro follows an edit of the value it drives.
    void tellLinkedSources(Parameter* parameter);
    // Hands a batch of changes that have landed to the module's handler (parametersChanged); where a user made
    // one of them, notes what the handler moved, as notifyParameterChanged does.
    void handleParameterChanges(std::span<const ParameterChange> changes);

    // A value of this module that its own handler moved while answering a user's change of another value (a
    // delay cut to a lowered longest delay) within one gesture (see ValueGestureScope): the gesture's undo step
    // takes it, so that an undo gives it back. Numbers as stored: a float widened, an int or a choice, a bool
    // as 0 or 1.
    struct ValueMovedByHandler
    {
        std::string parameterId;
        double before = 0.0;
        double after = 0.0;
    };
    // The values the handlers moved in answer to the user's changes of `gesture`, each with its value before
    // the first move and after the last, taken out of the module's record; none for gesture 0.
    std::vector<ValueMovedByHandler> takeValuesMovedByHandlers(ValueGestureId gesture);
    // Empties the record: its ids may name other values once the table of parameters changed.
    void forgetValuesMovedByHandlers();

    // Pin families. Only the last member is ever removed by a resize, so member ids stay stable.
    PinFamilyDefinition* definePinFamily(PinFamilyDefinition definition);
    PinFamilyDefinition* findPinFamily(const std::string& familyName);
    const PinFamilyDefinition* findPinFamily(const std::string& familyName) const;
    bool setPinFamilySize(const std::string& familyName, int count);
    void addPinFamilyMember(PinFamilyDefinition& family);
    void removeLastPinFamilyMember(PinFamilyDefinition& family);
    void relabelPinFamilyMembers(PinFamilyDefinition& family);
    int getInputsFamilySize() const;
    int getOutputsFamilySize() const;

    // Once per module, by whoever made it (createProcessorByType already has). A second call throws
    // std::logic_error and changes nothing: building again would declare every pin and parameter beside the
    // first set, and cables and bindings would still name the first.
    void initialiseNode();
    std::string makeUniqueName(const std::string& desired, const NodeProcessor* excluded) const;
    // The user's rename: the sanitised name is taken only when it is new, not empty, and no other module of
    // the graph has it (case-sensitive). True when the name changed; then the node box is told
    // (onStatusChanged) and, for a module in its graph, the listeners hear a structure change.
    bool setNameIfUnique(const std::string& wanted);
    bool hasCapability(int mask) const { return (capabilityFlags() & mask) != 0; }
    void addParameterSection(std::string id, std::string label, bool flag);
    std::optional<int> findControlOutputIndex(const uuids::uuid& pinId) const;

    // Points the views at `io` and records who owns the memory behind them. Only on the thread that runs
    // the module; the owner is read by other threads only to find out whether it is theirs.
    void useSampleIo(const SampleIo& io, const void* owner) noexcept;
    // The views as they are, or none while they point into a chain's memory.
    SampleIo currentSampleIo() const noexcept;

    // Wraps `callable` (which holds a copy of the new run-time state) so that the audio thread applies
    // it to the instance of this module's class in the running chain. Dropped without a graph or when
    // the ring is full.
    template <typename Derived, typename Callable>
    void submitAudioThreadCommandForThis(Callable&& callable)
    {
        if (graph == nullptr)
            return;
        graph->dispatchCommand(uuid, [fn = std::forward<Callable>(callable)](NodeProcessor& instance) mutable {
            if (auto* typed = dynamic_cast<Derived*>(&instance))
                fn(*typed);
        });
    }

    // The per-sample I/O, first so that a module's hot fields share its first cache lines. Modules read
    // `audioInputs[i]` and write `audioOutputs[i]` (and the control equivalents) in processSample; what the
    // views point at is bound before the module runs (see SamplePorts.h). A stamp equal to the generation
    // means the input was delivered since the generation opened; in a compiled chain, whose inputs are
    // delivered every time, it means the input is connected.
    SampleInputs audioInputs;
    SampleValues<float> audioOutputs;
    SampleInputs controlInputs;
    SampleValues<float> controlOutputs;
    SampleValues<std::uint32_t> audioInputStamps;
    SampleValues<std::uint32_t> controlInputStamps;
    std::uint32_t audioGeneration = 1;
    std::uint32_t controlGeneration = 1;

    Graph* graph = nullptr;
    ParameterRegistry parameters;
    std::vector<ParameterSection> parameterSections;
    std::vector<std::string> pinnedParameterIds;
    PinFamilyMap pinFamilies;
    std::vector<std::string> pinFamilyOrder;
    PinSideLayout inputLayout;
    PinSideLayout outputLayout;
    std::uint32_t statusFlags = 0;
    std::function<void()> onStatusChanged;
    std::function<void()> onPinLayoutChanged;
    // Set by initialiseNode, which refuses to run again on a module that has its pins and parameters.
    bool initialised = false;

    // True while the compile worker binds the module for a chain: binding then records the pins only and
    // leaves the views, which a running chain may still use, alone.
    bool bindingForChain = false;
    // The chain whose memory the views point into; null when they point at the module's own memory or
    // nowhere.
    std::atomic<const void*> sampleIoOwner { nullptr };
    OwnSampleMemory ownAudioMemory;
    OwnSampleMemory ownControlMemory;
    std::vector<uuids::uuid> audioInputPinIds;
    std::vector<uuids::uuid> audioOutputPinIds;
    std::unordered_map<uuids::uuid, int> audioInputIndex;
    std::unordered_map<uuids::uuid, int> audioOutputIndex;
    std::vector<uuids::uuid> controlInputPinIds;
    std::vector<uuids::uuid> controlOutputPinIds;
    std::unordered_map<uuids::uuid, int> controlInputIndex;
    std::unordered_map<uuids::uuid, int> controlOutputIndex;

private:
    void recordHandlerMoves(ValueGestureId gesture, std::span<const ParameterChange> changes,
                            const std::function<void()>& handle);

    struct GestureMoves
    {
        ValueGestureId gesture = 0;
        std::vector<ValueMovedByHandler> moves;
    };
    // A user's change comes from the message thread or from a canvas frame on the OpenGL thread, and its
    // step is recorded on either: the record has its own lock. The audio thread never makes a user's change.
    std::mutex handlerMovesLock;
    // Oldest first. A gesture that never commits (its control went away mid-drag) is never taken: the oldest
    // go once there are more than a user can have open at once.
    std::vector<GestureMoves> handlerMoves;
};

// While one is open on a thread, the user's changes that thread makes to `module` belong to `gesture`: what
// the module's handlers move in answer is noted for that gesture alone, which its undo step takes. A user's
// change made outside one (a copy being made, a field that records no step) notes nothing, so no later step
// can take what it moved. Scopes nest; the innermost holds.
class ValueGestureScope
{
public:
    ValueGestureScope(const NodeProcessor& module, ValueGestureId gesture) noexcept;
    ~ValueGestureScope();

    ValueGestureScope(const ValueGestureScope&) = delete;
    ValueGestureScope& operator=(const ValueGestureScope&) = delete;

    // The gesture this thread's changes to `module` belong to now, or 0.
    static ValueGestureId current(const NodeProcessor& module) noexcept;

private:
    const NodeProcessor* module;
    ValueGestureId gesture;
    const ValueGestureScope* outer;
};

} // namespace Vostrelle::GraphCore
