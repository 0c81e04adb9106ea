#pragma once

#include "Graph.h"
#include "NodeContextMenu.h"
#include "Parameter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <functional>
#include <memory>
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

// The engine values a graph carries for its modules, in the graph's own order.
struct GraphEngineValues
{
    float sampleRate = 44100.0f;
    int blockSize = 0;
    int modulationDivider = 4;
    int automationDivider = 4;
};

struct ParameterChangeEntry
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
    virtual void refreshFromParameters();
    virtual std::optional<NodeSize> preferredNodeSize() const;
    virtual bool isRemovable() const;
    virtual bool pinLinkFlag(const Graph::Node::Pin& sourcePin) const;
    virtual std::shared_ptr<NodeProcessor> clone() const = 0;
    virtual NodeEditorPtr createEditor(const GraphViewTheme& theme);
    virtual void bindAudioIo(const PinIdLists& audioPins);
    virtual void reset();
    virtual void resetDsp(const GraphEngineValues* engine);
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
    virtual void parametersChanged(std::span<const ParameterChangeEntry> changes);
    virtual void onPinAdded(const uuids::uuid& pinId, int kind, int direction);
    virtual void onPinRemoved(const uuids::uuid& pinId, int groupKind);
    virtual void onLinkedParameterValue(const uuids::uuid& ownPin, float value);

    void initialiseNode();
    std::string makeUniqueName(const std::string& desired, const NodeProcessor* excluded) const;
    bool hasCapability(int mask) const { return (capabilityFlags() & mask) != 0; }
    void addParameterSection(std::string id, std::string label, bool flag);
    std::optional<int> findControlOutputIndex(const uuids::uuid& pinId) const;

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

    Graph* graph = nullptr;
    ParameterRegistry parameters;
    std::vector<ParameterSection> parameterSections;
    std::uint32_t statusFlags = 0;
    std::function<void()> onStatusChanged;
    std::function<void()> onPinLayoutChanged;

    std::vector<float> audioInputs;
    std::vector<float> audioOutputs;
    std::vector<std::uint32_t> audioInputStamps;
    std::uint32_t audioGeneration = 1;
    std::vector<float> controlInputs;
    std::vector<float> controlOutputs;
    std::vector<std::uint32_t> controlInputStamps;
    std::uint32_t controlGeneration = 1;
    std::vector<uuids::uuid> audioInputPinIds;
    std::vector<uuids::uuid> audioOutputPinIds;
    std::unordered_map<uuids::uuid, int> audioInputIndex;
    std::unordered_map<uuids::uuid, int> audioOutputIndex;
    std::vector<uuids::uuid> controlInputPinIds;
    std::vector<uuids::uuid> controlOutputPinIds;
    std::unordered_map<uuids::uuid, int> controlInputIndex;
    std::unordered_map<uuids::uuid, int> controlOutputIndex;
};

} // namespace Vostrelle::GraphCore
