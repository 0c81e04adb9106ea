/*
 * Registers a module's parameters, changes their values and passes each change on. A setter that
 * alters a record calls the module's handler, and a user's change then goes on to the graph's
 * listeners and to the modules cabled into the parameter's pin. Batches take their own path, which
 * calls the batch handler and then tells the cabled modules. Gesture scopes and open batches are
 * linked lists in thread-local state, so nested calls can see what they run inside. Within a
 * gesture, the values are compared before and after the handler, and the differences are kept
 * under a lock until the undo step takes them.
 */
#include "NodeProcessor.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Vostrelle::GraphCore
{
namespace
{
// Builds the record from the spec, filling both the float and the int limits whatever the type.
// The spec is not const because a choice list is moved out of it.
Parameter parameterFromSpec(ParameterSpec& parameterSpec)
{
    Parameter p;
    switch (parameterSpec.type)
    {
        case ParameterType::Float:
            p.type = ParameterType::Float;
            p.minimum = parameterSpec.minimum;
            p.maximum = parameterSpec.maximum;
            p.label = parameterSpec.label;
            p.unit = parameterSpec.unit;
            p.value = clampParameterValue(parameterSpec.defaultValue, parameterSpec.minimum, parameterSpec.maximum);
            // Rounded outwards so that the int limits enclose the float range: -0.5 to 2.5 becomes
            // -1 to 3.
            p.intMinimum = static_cast<int>(std::floor(parameterSpec.minimum));
            p.intMaximum = static_cast<int>(std::ceil(parameterSpec.maximum));
            p.hasPin = parameterSpec.hasPin;
            break;
        case ParameterType::Int:
            p.type = ParameterType::Int;
            p.label = parameterSpec.label;
            p.intMinimum = parameterSpec.intMinimum;
            p.intMaximum = parameterSpec.intMaximum;
            p.minimum = static_cast<float>(parameterSpec.intMinimum);
            p.maximum = static_cast<float>(parameterSpec.intMaximum);
            p.intValue = parameterSpec.intDefault;
            // A default outside the range is pulled to the nearer end, so 12 in a range of 0 to 10
            // starts at 10. The float value below is taken from the result, not from the raw
            // default.
            if (parameterSpec.intDefault > parameterSpec.intMaximum)
                p.intValue = parameterSpec.intMaximum;
            else if (parameterSpec.intDefault < parameterSpec.intMinimum)
                p.intValue = parameterSpec.intMinimum;
            p.value = static_cast<float>(p.intValue);
            p.hasPin = parameterSpec.hasPin;
            break;
        case ParameterType::Bool:
            p.type = ParameterType::Bool;
            p.label = parameterSpec.label;
            p.minimum = 0.0f;
            p.maximum = 1.0f;
            p.intMinimum = 0;
            p.intMaximum = 1;
            p.boolValue = parameterSpec.boolDefault;
            p.value = parameterSpec.boolDefault ? 1.0f : 0.0f;
            p.hasPin = parameterSpec.hasPin;
            break;
        case ParameterType::Text:
            p.type = ParameterType::Text;
            p.label = parameterSpec.label;
            // Text has no numeric range, so both pairs of limits collapse to zero.
            p.minimum = p.maximum = 0.0f;
            p.intMinimum = p.intMaximum = 0;
            p.textValue = parameterSpec.textDefault;
            break;
        case ParameterType::Choice:
        {
            p.type = ParameterType::Choice;
            p.label = parameterSpec.label;
            p.enumName = parameterSpec.enumName;
            p.choices = std::move(parameterSpec.choices);
            if (p.choices.empty())
            {
                // Without a list of options there is nothing to derive limits from, so the whole
                // int range is allowed. The float maximum is 2147483648 because a float cannot
                // hold 2147483647 exactly.
                p.intMinimum = std::numeric_limits<int>::min();
                p.intMaximum = std::numeric_limits<int>::max();
                p.minimum = -2147483648.0f;
                p.maximum = 2147483648.0f;
            }
            else
            {
                // The options may come in any order: values 4, 1 and 7 give the limits 1 and 7.
                const auto [least, greatest] = std::minmax_element(
                    p.choices.begin(), p.choices.end(), [](const auto& a, const auto& b) { return a.value < b.value; });
                p.intMinimum = least->value;
                p.intMaximum = greatest->value;
                p.minimum = static_cast<float>(p.intMinimum);
                p.maximum = static_cast<float>(p.intMaximum);
            }
            // Set after the options and limits are in place.
            p.setChoiceValue(parameterSpec.intDefault);
            p.hasPin = parameterSpec.hasPin;
            break;
        }
    }
    return p;
}
} // namespace

// Adds the record and, where the spec asks for one, an input pin bound to it. An id that is
// already in the table keeps its existing record and its place in the order; the new spec does not
// overwrite it.
Parameter* NodeProcessor::registerParameter(ParameterSpec parameterSpec)
{
    const auto id = parameterSpec.id;
    const bool hasPin = parameterSpec.hasPin;
    const auto pinGroup = parameterSpec.pinGroup;

    if (! parameters.parameters.contains(id))
    {
        parameters.parameters.emplace(id, parameterFromSpec(parameterSpec));
        parameters.parameterOrder.push_back(id);
    }

    if (hasPin)
    {
        pinnedParameterIds.push_back(id);
        // A nil group means the built-in input group for parameter pins, which is created on first
        // need.
        const auto group = pinGroup.is_nil() ? ensureBuiltinInputGroup(PinKindParameter) : pinGroup;
        const auto pin = addInputPin(PinKindParameter, group);
        parameters.bindPin(id, pin);
    }
    return parameters.find(id);
}

// Overrides the spec: whatever it said, the parameter gets a pin in the given group, and a nil
// group selects the built-in one.
Parameter* NodeProcessor::addParameter(ParameterSpec parameterSpec, const uuids::uuid& pinGroup)
{
    parameterSpec.hasPin = true;
    parameterSpec.pinGroup = pinGroup;
    return registerParameter(std::move(parameterSpec));
}

Parameter* NodeProcessor::addFloatParameter(std::string id, std::string label, float minimum, float maximum,
                                            std::string unit, float defaultValue)
{
    // The spec maker takes the default before the unit, the reverse of this method's own order.
    return addParameter(makeFloatParameterSpec(std::move(id), std::move(label), minimum, maximum, defaultValue,
                                               std::move(unit)),
                        {});
}

Parameter* NodeProcessor::addIntParameter(std::string id, std::string label, int minimum, int maximum, int defaultValue)
{
    return addParameter(makeIntParameterSpec(std::move(id), std::move(label), minimum, maximum, defaultValue), {});
}

Parameter* NodeProcessor::addBoolParameter(std::string id, std::string label, bool defaultValue)
{
    return addParameter(makeBoolParameterSpec(std::move(id), std::move(label), defaultValue), {});
}

Parameter* NodeProcessor::addChoiceParameter(std::string id, std::string label, std::vector<ChoiceOption> choices,
                                             int defaultValue, std::string enumName)
{
    return addParameter(makeChoiceParameterSpec(std::move(id), std::move(label), std::move(choices), defaultValue,
                                                std::move(enumName)),
                        {});
}

Parameter* NodeProcessor::addFloatParameterWithoutPin(std::string id, std::string label, float minimum, float maximum,
                                                      std::string unit, float defaultValue)
{
    // Goes straight to registerParameter, since addParameter would force a pin.
    return registerParameter(
        makeFloatParameterSpec(std::move(id), std::move(label), minimum, maximum, defaultValue, std::move(unit)));
}

Parameter* NodeProcessor::addIntParameterWithoutPin(std::string id, std::string label, int minimum, int maximum,
                                                    int defaultValue)
{
    return registerParameter(makeIntParameterSpec(std::move(id), std::move(label), minimum, maximum, defaultValue));
}

Parameter* NodeProcessor::addChoiceParameterWithPinOption(std::string id, std::string label,
                                                          std::vector<ChoiceOption> choices, int defaultValue,
                                                          std::string enumName, bool hasPin)
{
    auto parameterSpec = makeChoiceParameterSpec(std::move(id), std::move(label), std::move(choices), defaultValue,
                                        std::move(enumName));
    parameterSpec.hasPin = hasPin;
    return registerParameter(std::move(parameterSpec));
}

// Returns the value the record holds afterwards, which need not be the one asked for. The handler
// and listeners hear of it when the record reports a change, so setting an equal value can pass
// silently. A null parameter hands the argument back. The int and bool setters follow the same
// pattern.
float NodeProcessor::setParameterFloat(Parameter* parameter, float value, int source)
{
    if (parameter == nullptr)
        return value;
    if (parameter->setFloatValue(value))
        notifyParameterChanged(parameter, source);
    return parameter->value;
}

int NodeProcessor::setParameterInt(Parameter* parameter, int value, int source)
{
    if (parameter == nullptr)
        return value;
    if (parameter->setIntValue(value))
        notifyParameterChanged(parameter, source);
    return parameter->intValue;
}

bool NodeProcessor::setParameterBool(Parameter* parameter, bool value, int source)
{
    if (parameter == nullptr)
        return value;
    if (parameter->setBoolValue(value))
        notifyParameterChanged(parameter, source);
    return parameter->boolValue;
}

// Counts as a user's edit, so it reaches listeners and cabled modules and is noted for an open
// gesture.
float NodeProcessor::setFloatParameterById(const std::string& id, float value)
{
    auto* parameter = parameters.find(id);
    if (parameter == nullptr)
        return value;
    return setParameterFloat(parameter, value, ParameterChangeUser);
}

float NodeProcessor::getFloatParameterById(const std::string& id, float fallback) const
{
    const auto* parameter = parameters.find(id);
    return parameter == nullptr ? fallback : parameter->value;
}

// Compares addresses in a linear scan, so a copy of a record is not found. The result points at
// the key inside the table and must not be kept beyond the life of that entry.
const std::string* NodeProcessor::findParameterId(const Parameter* parameter) const
{
    for (const auto& [id, candidate] : parameters.parameters)
        if (&candidate == parameter)
            return &id;
    return nullptr;
}

namespace
{
// Widening a float or an int to double is exact, so two results can be compared with == to tell
// whether a value moved.
double storedNumber(const Parameter& parameter)
{
    switch (parameter.type)
    {
        case ParameterType::Float: return static_cast<double>(parameter.value.load());
        case ParameterType::Int:
        case ParameterType::Choice: return static_cast<double>(parameter.intValue.load());
        case ParameterType::Bool: return parameter.boolValue.load() ? 1.0 : 0.0;
        case ParameterType::Text: break;
    }
    return 0.0;
}

// Handlers that a user's change runs on this thread: what they move is told once, to the outermost.
thread_local int answeringUserChanges = 0;

// The gesture scopes open on this thread, innermost first through their links.
thread_local const ValueGestureScope* innermostGestureScope = nullptr;

// More gestures than a user holds open at once on one module (a drag, a wheel run, a typed entry).
constexpr std::size_t openGesturesKept = 16;

// The batch a module's handler is answering on this thread: the sources wired into its user's changes are
// told once the handler is done, whether or not it went through notifyParameterChanged.
struct HandledBatch
{
    const NodeProcessor* module = nullptr;
    std::span<const ParameterChange> changes;
    const HandledBatch* outer = nullptr;
};
thread_local const HandledBatch* innermostHandledBatch = nullptr;

bool toldAfterItsBatch(const NodeProcessor& module, const Parameter* parameter, int source) noexcept
{
    // The nearest batch of this module decides; batches of other modules are stepped over. A match
    // means handleParameterChanges will tell the linked sources itself, and telling them here too
    // would do it twice.
    for (const auto* batch = innermostHandledBatch; batch != nullptr; batch = batch->outer)
        if (batch->module == &module)
            return std::any_of(batch->changes.begin(), batch->changes.end(), [&](const ParameterChange& change) {
                return change.parameter == parameter && change.source == source;
            });
    return false;
}
} // namespace

ValueGestureId newValueGesture() noexcept
{
    static std::atomic<ValueGestureId> last { 0 };
    // fetch_add returns the old value, so the first gesture is 0 + 1 = 1 and 0 stays free to mean
    // none. Relaxed order is enough, because callers need distinct numbers and no ordering of
    // other memory.
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

// Pushes itself on this thread's list. Scopes must therefore end on the thread that opened them,
// in reverse order, or the list would point at a dead scope.
ValueGestureScope::ValueGestureScope(const NodeProcessor& edited, ValueGestureId id) noexcept
    : module(&edited), gesture(id), outer(innermostGestureScope)
{
    innermostGestureScope = this;
}

ValueGestureScope::~ValueGestureScope() { innermostGestureScope = outer; }

ValueGestureId ValueGestureScope::current(const NodeProcessor& edited) noexcept
{
    // A scope for another module does not hide an outer one: with gesture 5 open on A and then 6
    // on B, A still gets 5.
    for (const auto* scope = innermostGestureScope; scope != nullptr; scope = scope->outer)
        if (scope->module == &edited)
            return scope->gesture;
    return 0;
}

void NodeProcessor::handleParameterChanges(std::span<const ParameterChange> changes)
{
    // Entries without a parameter do not make the batch a user's.
    const bool anyByUser = std::any_of(changes.begin(), changes.end(), [](const ParameterChange& change) {
        return change.source == ParameterChangeUser && change.parameter != nullptr;
    });
    // Inside another recorded handler the gesture is 0, because the outermost call already
    // compares the values around everything that runs within it.
    const auto gesture = anyByUser && answeringUserChanges == 0 ? ValueGestureScope::current(*this) : 0;
    {
        // A module that answers a batch itself never calls notifyParameterChanged, so an undo's values would
        // leave a macro wired into them behind, to drive the undone value again at the next compile.
        const HandledBatch handling { this, changes, innermostHandledBatch };
        // A batch without user changes is not linked in, as nobody will be told of its entries
        // afterwards.
        innermostHandledBatch = anyByUser ? &handling : innermostHandledBatch;
        // Unlinks the batch even if the handler throws; the list must not keep a pointer to this
        // stack frame.
        struct Restore
        {
            const HandledBatch* outer;
            ~Restore() { innermostHandledBatch = outer; }
        } restore { handling.outer };
        if (gesture == 0)
            parametersChanged(changes);
        else
            recordHandlerMoves(gesture, changes, [this, changes] { parametersChanged(changes); });
    }
    // Runs after the batch is unlinked and the handler is done, so the sources are sent the values
    // the handler left.
    if (anyByUser)
        for (const auto& change : changes)
            if (change.source == ParameterChangeUser && change.parameter != nullptr)
                tellLinkedSources(change.parameter);
}

// Finds what a handler moved by comparison: it stores the numbers of the other parameters, runs
// the handler, then looks at them again. Handlers need not report anything themselves.
void NodeProcessor::recordHandlerMoves(ValueGestureId gesture, std::span<const ParameterChange> changes,
                                       const std::function<void()>& handle)
{
    // Copied, ids and all: a handler may change the table of parameters.
    struct Held
    {
        std::string id;
        ParameterType type;
        double value;
    };
    std::vector<Held> held;
    held.reserve(parameters.parameters.size());
    for (const auto& entry : parameters.parameters)
    {
        const auto* other = &entry.second;
        // What the user changed directly is left out, since the record is for side effects. The
        // address is compared without being read.
        const bool landed = std::any_of(changes.begin(), changes.end(),
                                        [other](const ParameterChange& change) { return change.parameter == other; });
        if (! landed && other->type != ParameterType::Text)
            held.push_back({ entry.first, other->type, storedNumber(*other) });
    }

    // Counts down in the destructor, so that a handler that throws does not leave later changes on
    // this thread unrecorded.
    struct Answering
    {
        Answering() { ++answeringUserChanges; }
        ~Answering() { --answeringUserChanges; }
    };
    {
        const Answering answering;
        handle();
    }

    // Locked after the handler has run. The mutex is not recursive, so a handler that called
    // takeValuesMovedByHandlers or made a recorded change would otherwise hang.
    const std::lock_guard lock(handlerMovesLock);
    GestureMoves* record = nullptr;
    for (const auto& before : held)
    {
        // Looked up again by id, because the handler may have removed the parameter or registered
        // another type under the same id.
        const auto* now = parameters.find(before.id);
        if (now == nullptr || now->type != before.type)
            continue;
        const double after = storedNumber(*now);
        if (after == before.value)
            continue;
        // The gesture's entry is looked up or made at the first value that moved, so a handler
        // that moves nothing leaves no entry and pushes out no older one.
        if (record == nullptr)
        {
            const auto found = std::find_if(handlerMoves.begin(), handlerMoves.end(),
                                            [gesture](const GestureMoves& open) { return open.gesture == gesture; });
            if (found != handlerMoves.end())
            {
                record = &*found;
            }
            else
            {
                // Makes room before adding, which keeps the list at 16 entries or fewer.
                if (handlerMoves.size() >= openGesturesKept)
                    handlerMoves.erase(handlerMoves.begin());
                record = &handlerMoves.emplace_back(GestureMoves { gesture, {} });
            }
        }
        auto& moves = record->moves;
        const auto same = std::find_if(moves.begin(), moves.end(),
                                       [&](const ValueMovedByHandler& moved) { return moved.parameterId == before.id; });
        // The first value before and the last value after are kept. A delay moved from 500 to 400,
        // and later in the same gesture to 300, is stored as 500 and 300.
        if (same != moves.end())
            same->after = after;
        else
            moves.push_back({ before.id, before.value, after });
    }
}

std::vector<NodeProcessor::ValueMovedByHandler> NodeProcessor::takeValuesMovedByHandlers(ValueGestureId gesture)
{
    if (gesture == 0)
        return {};
    const std::lock_guard lock(handlerMovesLock);
    const auto found = std::find_if(handlerMoves.begin(), handlerMoves.end(),
                                    [gesture](const GestureMoves& open) { return open.gesture == gesture; });
    if (found == handlerMoves.end())
        return {};
    // Moved out and erased, so a second call for the same gesture returns nothing unless more was
    // recorded in between.
    auto taken = std::move(found->moves);
    handlerMoves.erase(found);
    return taken;
}

void NodeProcessor::forgetValuesMovedByHandlers()
{
    const std::lock_guard lock(handlerMovesLock);
    handlerMoves.clear();
}

// The order is the module's own handler, then the graph's listeners, then the modules cabled into
// the parameter, so those outside see the module after it has reacted.
void NodeProcessor::notifyParameterChanged(Parameter* parameter, int source)
{
    // A user's gesture makes an undo step, which gives back what the module's handler moved in answer.
    const auto gesture = source == ParameterChangeUser && parameter != nullptr && answeringUserChanges == 0
                             ? ValueGestureScope::current(*this)
                             : 0;
    if (gesture != 0)
    {
        // The span refers to this local, which outlives the call that uses it.
        const ParameterChange change { parameter, source };
        recordHandlerMoves(gesture, { &change, 1 }, [this, parameter, source] { parameterChanged(parameter, source); });
    }
    else
    {
        parameterChanged(parameter, source);
    }
    // Host automation, restored states and driven values stop here, which also keeps a value
    // driven through a cable from being sent back to its source.
    if (source != ParameterChangeUser || graph == nullptr)
        return;

    // Listeners get the id where the record is in the table; an excluded parameter, or one not
    // found there, gives a general notice instead.
    if (isParameterVariantExcluded(parameter))
        graph->notifyListeners({ GraphChange::ParameterNotice });
    else if (const auto* id = findParameterId(parameter))
        graph->notifyListenersOfProcessor(this, parameter, *id);
    else
        graph->notifyListeners({ GraphChange::ParameterValue });

    if (! toldAfterItsBatch(*this, parameter, source))
        tellLinkedSources(parameter);
}

void NodeProcessor::tellLinkedSources(Parameter* parameter)
{
    if (parameter == nullptr || parameter->pinUuid.is_nil() || graph == nullptr)
        return;
    // A knob face on the canvas edits from the OpenGL thread while a host may restore a state on its own,
    // swapping the cables: they are read under the structure lock, and the modules at their other ends are
    // told after it is released, since they may notify the graph in turn.
    std::vector<std::pair<std::shared_ptr<NodeProcessor>, uuids::uuid>> linked;
    {
        const std::lock_guard lock(graph->mutex);
        graph->forEachEdgeInto(parameter->pinUuid, [this, &linked](const Graph::Edge& edge) {
            // An edge counts when its target node is this module as well as its target pin being
            // the parameter's.
            if (edge.targetNode != uuid)
                return;
            // Sources that are not in the node table are skipped. The shared pointers collected
            // here keep the others alive once the lock is released, even if a restore takes them
            // out of the graph.
            const auto sourceIt = graph->nodes.find(edge.sourceNode);
            if (sourceIt != graph->nodes.end() && sourceIt->second != nullptr)
                linked.emplace_back(sourceIt->second, edge.sourcePin);
        });
    }
    // A module with two cables into the pin is called once for each, with the output pin
    // concerned.
    for (const auto& [module, pin] : linked)
        module->onLinkedParameterValue(pin, parameter->value);
}

} // namespace Vostrelle::GraphCore
