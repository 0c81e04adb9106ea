#pragma once

#include "host/CompiledControlSource.h"
#include "graphcore/NodeProcessor.h"
#include "host/ISteppable.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string knobProcessorTypeId;

// The parameter a knob stands for: the parameter id it was wired to, the parameter record found when the wire
// was made, and the module. The module is kept (not owned) rather than its id, so that finding it again reads
// none of the graph's tables, which a restore may be replacing on another thread.
struct KnobTarget
{
    std::string parameterId;
    GraphCore::Parameter* parameter = nullptr;
    std::weak_ptr<GraphCore::NodeProcessor> module;
};

// What a knob's target resolves to now; both null when there is no target or its module is gone.
struct ResolvedKnobTarget
{
    GraphCore::NodeProcessor* module = nullptr;
    GraphCore::Parameter* parameter = nullptr;
};

// A front-panel knob that stands for one parameter of another module. It holds no value of its own: its
// output is the target parameter's current value, and an editor that turns it sets the target as the user's
// change and posts the new value through the output slot, so that the compiled control runtime applies it
// on the audio thread in turn with the target's other cables. The user's change of any value it is cabled
// into is a turn as well, so that the values it is cabled into stay one value.
struct KnobProcessor : GraphCore::NodeProcessor, Host::ISteppable, Host::ICompiledControlSource
{
    explicit KnobProcessor(GraphCore::Graph* owner);

    // NodeProcessor
    void onConnectedTo(std::shared_ptr<Node> peer, const uuids::uuid& peerPin) override;
    void onDisconnectedFrom(std::shared_ptr<Node> peer, const uuids::uuid& peerPin) override;
    std::string getDisplayName() const override;
    std::string getTitle() const override;
    std::string getTypeName() const override;
    void refreshFromParameters() override;
    std::optional<GraphCore::NodeSize> preferredNodeSize() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    // The user's change of any value the knob is cabled into is a turn of the knob: every other value it is
    // cabled into takes it at once, so that no later build of the control runtime moves them.
    void onLinkedParameterValue(const uuids::uuid& ownPin, float value) override;

    // ISteppable
    GraphCore::Parameter* getStepParameter() override;
    const GraphCore::Parameter* getStepParameter() const override;

    // ICompiledControlSource
    bool stepCompiledControl(std::uint32_t divider, float sampleRate) override;
    bool wantsCompiledActivation() const override;
    void bindCompiledActivation(const Host::CompiledActivationSlot& binding) override;
    void clearCompiledActivation() override;
    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override;
    void clearCompiledOutput() override;
    // The target parameter's value; none when no target resolves, so that the runtime sends nothing through
    // the knob's cables. The compile worker asks while it holds the lock of the graph it compiles (a
    // submodule's knob: not its own graph's); the message thread may be rewiring the knob at that moment.
    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override;

    // The target's module and parameter as they are now: none once the module has left its graph. A
    // parameter that its module no longer holds is never handed out. Any thread: it reads none of the graph's
    // tables and takes none of its locks.
    ResolvedKnobTarget resolveTargetParameter() const;

    // An editor turning the knob: the value, held to the target's range, is the user's change of the target
    // and of every other value the knob is cabled into (no undo step), and is posted through the output as
    // well so that the control runtime applies it in turn with their other cables. False without a target; a
    // knob whose target is gone stands for the next value it is cabled into instead, or for none. Message
    // thread, or the canvas's thread inside its frame.
    bool setValueFromEditor(float value);

    std::optional<KnobTarget> getTarget() const;
    void setTarget(std::optional<KnobTarget> newTarget);

    GraphCore::Parameter* stepParameter = nullptr;
    const GraphCore::Graph::Node::Pin* outputPin = nullptr;
    // Rewritten by the compile worker while an editor posts through it.
    Host::CompiledControlSlotCell outputSlot;

private:
    void statusChanged();
    // What the knob's cables make it stand for: `current` while a cable still reaches that value, else the
    // first value they reach in cable order; none when they reach no value.
    std::optional<KnobTarget> targetFromCables(const std::optional<KnobTarget>& current) const;
    // The values the knob's output is cabled into besides `target` (all of them for null), with their modules
    // held.
    std::vector<std::pair<std::shared_ptr<GraphCore::NodeProcessor>, GraphCore::Parameter*>>
    otherCabledValues(const GraphCore::Parameter* target) const;

    // Guards `target` only: the message thread rewires it while the compile worker reads it.
    mutable std::mutex targetLock;
    std::optional<KnobTarget> target;
};

std::shared_ptr<GraphCore::NodeProcessor> makeKnobProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
