#include "KnobProcessor.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string knobProcessorTypeId { "KnobProcessor" };

namespace
{
// The target a wire from the knob to `pin` of `module` makes; none when the pin carries no parameter.
std::optional<KnobTarget> targetAt(const std::shared_ptr<GraphCore::NodeProcessor>& module, const uuids::uuid& pin)
{
    auto* parameter = module->parameters.findByPin(pin);
    if (parameter == nullptr)
        return std::nullopt;
    const auto id = module->parameters.parameterIdsByPin.find(pin);
    if (id == module->parameters.parameterIdsByPin.end())
        return std::nullopt;
    return KnobTarget { id->second, parameter, module };
}

// The knobs setting the values they are cabled into on this thread. Each value set tells the knobs cabled
// into it in turn: the knob that set it does not answer its own move, another knob cabled into the same
// value follows it, and a ring of knobs ends where it began.
thread_local std::vector<const KnobProcessor*> knobsSettingValues;

class SettingValues
{
public:
    explicit SettingValues(const KnobProcessor& knob) { knobsSettingValues.push_back(&knob); }
    ~SettingValues() { knobsSettingValues.pop_back(); }
    SettingValues(const SettingValues&) = delete;
    SettingValues& operator=(const SettingValues&) = delete;

    static bool isSetting(const KnobProcessor& knob)
    {
        return std::find(knobsSettingValues.begin(), knobsSettingValues.end(), &knob) != knobsSettingValues.end();
    }
};
} // namespace

KnobProcessor::KnobProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string KnobProcessor::getDisplayName() const { return "Knob"; }

std::string KnobProcessor::getTypeName() const { return knobProcessorTypeId; }

std::optional<GraphCore::NodeSize> KnobProcessor::preferredNodeSize() const { return GraphCore::NodeSize { 150, 150 }; }

void KnobProcessor::declarePins()
{
    const auto pin = addOutputPin(GraphCore::PinKindParameter, ensureBuiltinOutputGroup(GraphCore::PinKindParameter));
    // Map nodes stay put while other pins come and go, so the record's address is stable.
    outputPin = &outputPins.at(pin);
}

void KnobProcessor::declareParameters()
{
    stepParameter = addFloatParameterWithoutPin("step", "Step", 0.0f, 1000.0f, "", 0.0f);
}

void KnobProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    // The view draws the knob's detents from the step.
    if (parameter != nullptr && parameter == stepParameter)
        statusChanged();
}

void KnobProcessor::statusChanged()
{
    if (onStatusChanged)
        onStatusChanged();
}

// ---- target ----------------------------------------------------------------------------------------------

std::optional<KnobTarget> KnobProcessor::getTarget() const
{
    const std::lock_guard lock(targetLock);
    return target;
}

void KnobProcessor::setTarget(std::optional<KnobTarget> newTarget)
{
    {
        const std::lock_guard lock(targetLock);
        target = std::move(newTarget);
    }
    statusChanged();
}

void KnobProcessor::onConnectedTo(std::shared_ptr<Node> peer, const uuids::uuid& peerPin)
{
    auto module = std::dynamic_pointer_cast<GraphCore::NodeProcessor>(peer);
    if (module == nullptr)
        return;
    if (auto wired = targetAt(module, peerPin))
        setTarget(std::move(wired));
}

void KnobProcessor::onDisconnectedFrom(std::shared_ptr<Node>, const uuids::uuid&)
{
    // A cable into another value leaves the knob as it was. Losing the value it stands for (that cable, its
    // module or its parameter gone), it stands at once for the next value it is cabled into, so that it never
    // stands for nothing while it still drives something: with no target it has no value to give them.
    setTarget(targetFromCables(getTarget()));
}

void KnobProcessor::refreshFromParameters() { setTarget(targetFromCables(std::nullopt)); }

std::optional<KnobTarget> KnobProcessor::targetFromCables(const std::optional<KnobTarget>& current) const
{
    std::optional<KnobTarget> first;
    if (graph == nullptr || outputPin == nullptr)
        return first;
    const auto currentModule = current.has_value() ? current->module.lock() : nullptr;
    // A host restores on its own thread while the message thread may edit the graph: the cables are read
    // under the structure lock, and the knob's listeners hear of its target after it is released.
    const auto lock = GraphCore::lockStructure(graph);
    for (const auto& edgeId : graph->connectionOrder)
    {
        const auto edge = graph->edges.find(edgeId);
        if (edge == graph->edges.end() || edge->second.sourcePin != outputPin->uuid)
            continue;
        const auto node = graph->nodes.find(edge->second.targetNode);
        if (node == graph->nodes.end() || node->second == nullptr)
            continue;
        auto found = targetAt(node->second, edge->second.targetPin);
        if (! found.has_value())
            continue;
        if (currentModule != nullptr && node->second == currentModule && found->parameterId == current->parameterId)
            return found;
        if (! first.has_value())
            first = std::move(found);
    }
    return first;
}

ResolvedKnobTarget KnobProcessor::resolveTargetParameter() const
{
    const auto wired = getTarget();
    if (! wired.has_value() || graph == nullptr)
        return {};
    // Frames, the message thread and the compile worker (of a patch that holds this knob in a submodule, with
    // only the patch's graph locked) all ask; none may walk a table a restore or an edit is replacing. A
    // module deleted takes its cables with it unheard, and one a restore replaced is out of the graph too.
    const auto module = wired->module.lock();
    if (module == nullptr || ! module->inGraph)
        return {};
    if (auto* parameter = module->parameters.find(wired->parameterId))
        return { module.get(), parameter };
    // The recorded parameter stands in only while the module still holds it; a removed one would dangle.
    if (wired->parameter != nullptr && module->findParameterId(wired->parameter) != nullptr)
        return { module.get(), wired->parameter };
    return { module.get(), nullptr };
}

bool KnobProcessor::setValueFromEditor(float value)
{
    // Held through the turn: a host's restore may take the module out of its graph meanwhile.
    const auto wired = getTarget();
    const auto module = wired.has_value() ? wired->module.lock() : nullptr;
    const auto resolved = resolveTargetParameter();
    if (resolved.parameter == nullptr || resolved.module != module.get())
    {
        // Its value went unheard (a module taken out with no cable of the knob's removed first): the knob
        // stands for the next value it is still cabled into, or for none, and the user sees which.
        if (resolved.parameter == nullptr && wired.has_value())
            setTarget(targetFromCables(std::nullopt));
        return false;
    }
    auto* parameter = resolved.parameter;
    const float held = GraphCore::clampParameterValue(value, parameter->minimum, parameter->maximum);
    const SettingValues setting(*this);
    // The knob holds no value of its own, so the values it is cabled into are the only record of the turn:
    // each is the user's edit, at once, so that its module runs with it while no block runs (before the
    // first compile, off the live path, a host that stopped calling), the next save holds it and the host
    // hears of it (once: its notices are gathered). Each other value holds the turn to its own range, as the
    // runtime's post does. No undo step: the knob's faces record none.
    module->setParameterFloat(parameter, held, GraphCore::ParameterChangeUser);
    for (const auto& [other, otherParameter] : otherCabledValues(parameter))
        other->setParameterFloat(otherParameter, held, GraphCore::ParameterChangeUser);
    // The same value goes through the output too, so that it takes its turn on the audio thread with the
    // other cables into each value: as an editor's post, it lands wherever a value no longer holds it,
    // whatever the runtime applied last.
    outputSlot.post(held, GraphCore::ParameterChangeUser);
    return true;
}

void KnobProcessor::onLinkedParameterValue(const uuids::uuid& ownPin, float value)
{
    if (outputPin == nullptr || ownPin != outputPin->uuid || SettingValues::isSetting(*this))
        return;
    // Left apart, the values would drift: the next build of the control runtime, or a restore that makes the
    // knob stand for its first cable, sends the value it stands for into all of them. So each takes the edit
    // now, held to its own range, as the user's change (the edited one holds it already); the step that made
    // the edit gives them back when it is undone, since its undo is the user's change of the same value. The
    // knob keeps standing for what it stood for.
    const SettingValues setting(*this);
    for (const auto& [module, parameter] : otherCabledValues(nullptr))
        module->setParameterFloat(parameter, value, GraphCore::ParameterChangeUser);
    // Through the output too: a turn still queued for the audio thread would otherwise land after the edit.
    // Each value holds it to its own range there as well, so the edited one keeps what the user gave it.
    outputSlot.post(value, GraphCore::ParameterChangeUser);
}

std::vector<std::pair<std::shared_ptr<GraphCore::NodeProcessor>, GraphCore::Parameter*>>
KnobProcessor::otherCabledValues(const GraphCore::Parameter* target) const
{
    std::vector<std::pair<std::shared_ptr<GraphCore::NodeProcessor>, GraphCore::Parameter*>> values;
    if (graph == nullptr || outputPin == nullptr)
        return values;
    // Read under the structure lock, which a host's restore swapping the cables takes too; the values are set
    // after it is released, since their modules notify the graph in turn.
    const auto lock = GraphCore::lockStructure(graph);
    for (const auto& [id, edge] : graph->edges)
    {
        if (edge.sourcePin != outputPin->uuid)
            continue;
        const auto node = graph->nodes.find(edge.targetNode);
        if (node == graph->nodes.end() || node->second == nullptr)
            continue;
        if (auto* parameter = node->second->parameters.findByPin(edge.targetPin); parameter != nullptr && parameter != target)
            values.emplace_back(node->second, parameter);
    }
    return values;
}

std::string KnobProcessor::getTitle() const
{
    const auto resolved = resolveTargetParameter();
    if (resolved.parameter != nullptr)
    {
        if (! resolved.parameter->label.empty())
            return resolved.parameter->label;
        if (const auto wired = getTarget())
            return wired->parameterId;
    }
    return "Knob";
}

// ---- steps -----------------------------------------------------------------------------------------------

GraphCore::Parameter* KnobProcessor::getStepParameter() { return stepParameter; }

const GraphCore::Parameter* KnobProcessor::getStepParameter() const { return stepParameter; }

// ---- compiled control ------------------------------------------------------------------------------------

bool KnobProcessor::stepCompiledControl(std::uint32_t, float) { return false; }

bool KnobProcessor::wantsCompiledActivation() const { return false; }

void KnobProcessor::bindCompiledActivation(const Host::CompiledActivationSlot&) {}

void KnobProcessor::clearCompiledActivation() {}

void KnobProcessor::bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding)
{
    if (outputPin != nullptr && outputPin->uuid == pin)
        outputSlot.store(binding);
}

void KnobProcessor::clearCompiledOutput() { outputSlot.clear(); }

std::optional<float> KnobProcessor::getCompiledOutputValue(const uuids::uuid& pin) const
{
    if (outputPin == nullptr || outputPin->uuid != pin)
        return std::nullopt;
    // Standing for no value, the knob has none to give: the values it is cabled into keep what they hold.
    const auto resolved = resolveTargetParameter();
    if (resolved.parameter == nullptr)
        return std::nullopt;
    return resolved.parameter->value.load();
}

// ---- clone -----------------------------------------------------------------------------------------------

std::shared_ptr<GraphCore::NodeProcessor> KnobProcessor::clone() const
{
    auto copy = std::static_pointer_cast<KnobProcessor>(makeKnobProcessor(graph));
    copy->initialiseNode();
    if (stepParameter != nullptr && copy->stepParameter != nullptr
        && copy->stepParameter->setFloatValue(stepParameter->value))
        copy->parameterChanged(copy->stepParameter, GraphCore::ParameterChangeStateApplied);
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeKnobProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<KnobProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
