/*
 * Builds a node that turns one control value into as many as 32 outputs and answers the runtime's
 * reads from atomic copies of its parameters. After build() defines the pin family,
 * refreshOutputEntries() lists its members in fixed storage, and parameterChanged() keeps the
 * copied values current. getCompiledOutputValue() finds the entry for a pin and computes the
 * subclass's transfer() from those copies at each call, so no output value is stored. The
 * runtime's bindings sit in a second table with its own count and are matched by pin, not by
 * position, so the two tables may stand in different orders.
 */
#include "MultiOutputProcessorBase.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

using namespace ControlSupport;

namespace
{
constexpr const char* outputsFamilyName = "outputs";
constexpr const char* outputPinKey = "out";

float valueOr(const GraphCore::Parameter* parameter, float fallback) noexcept
{
    return parameter != nullptr ? parameter->value : fallback;
}

// Assigned only when it differs: the runtime may be comparing against it on the audio thread.
void follow(GraphCore::Parameter*& held, GraphCore::Parameter* found) noexcept
{
    if (held != found)
        held = found;
}
} // namespace

// Keeps a reference to the layout, which must therefore outlive the node; the subclasses pass
// constants of static lifetime. The input maximum is stored here because its member default of 0
// would leave the range empty until build() runs.
MultiOutputProcessorBase::MultiOutputProcessorBase(GraphCore::Graph* owner, const Layout& moduleLayout)
    : NodeProcessor(owner), layout(moduleLayout)
{
    inMaximum.store(layout.defaultInMaximum, std::memory_order_relaxed);
}

void MultiOutputProcessorBase::build()
{
    using GraphCore::PinKindParameter;
    using GraphCore::PinSide;
    using GraphCore::makeFloatParameterSpec;
    inputGroup = createPinGroup(PinSide::Input, "input", "Input", false, PinKindParameter, 1, 1);
    parameterGroup = createPinGroup(PinSide::Input, layout.parameterGroupId, layout.parameterGroupLabel, false,
                                    PinKindParameter, 0, -1);
    outputsGroup = createPinGroup(PinSide::Output, outputsFamilyName, "Outputs", false, PinKindParameter, 1,
                                  maximumOutputs);
    inMinParameter = registerParameter(makeFloatParameterSpec("inmin", "inmin", -controlValueLimit, controlValueLimit,
                                                              0.0f, ""));
    inMaxParameter = registerParameter(makeFloatParameterSpec("inmax", "inmax", -controlValueLimit, controlValueLimit,
                                                              layout.defaultInMaximum, ""));
    // The bounds given here match the defaults of "inmin" and "inmax" above; applyInputRange()
    // sets them again whenever either of those changes.
    inParameter = addParameter(makeFloatParameterSpec("in", "in", 0.0f, layout.defaultInMaximum, 0.0f, ""), inputGroup);

    const auto memberParameterTemplate = [this](const char* key, float defaultValue) {
        return GraphCore::makeParameterPinTemplate(
            key, key, makeFloatParameterSpec({}, {}, -controlValueLimit, controlValueLimit, defaultValue, ""),
            parameterGroup);
    };
    // Each member brings one output pin and the layout's two parameters, so a family of 3 has 3
    // outputs and 6 parameters. The maximum must not exceed the size of the fixed arrays, which is
    // why both use maximumOutputs.
    GraphCore::PinFamilyDefinition family;
    family.name = outputsFamilyName;
    family.label = "Outputs";
    family.prefix = "out";
    family.minimum = 1;
    family.maximum = maximumOutputs;
    family.count = 1;
    family.step = 1;
    family.templates.push_back(GraphCore::makeOutputPinTemplate(outputPinKey, "out", PinKindParameter, outputsGroup));
    family.templates.push_back(memberParameterTemplate(layout.firstKey, layout.firstDefault));
    family.templates.push_back(memberParameterTemplate(layout.secondKey, layout.secondDefault));
    definePinFamily(std::move(family));

    // Needs the family defined above, since it looks the members up. It leaves the input's copied
    // values alone, so applyInputRange() follows to fill them.
    refreshOutputEntries();
    applyInputRange();
}

// The fallbacks equal the declared defaults, so a missing parameter behaves like an untouched one.
void MultiOutputProcessorBase::takeInputValues() noexcept
{
    inValue.store(valueOr(inParameter, 0.0f), std::memory_order_relaxed);
    inMinimum.store(valueOr(inMinParameter, 0.0f), std::memory_order_relaxed);
    inMaximum.store(valueOr(inMaxParameter, layout.defaultInMaximum), std::memory_order_relaxed);
}

void MultiOutputProcessorBase::refreshOutputEntries()
{
    follow(inMinParameter, parameters.find("inmin"));
    follow(inMaxParameter, parameters.find("inmax"));
    follow(inParameter, parameters.find("in"));

    const auto* family = findPinFamily(outputsFamilyName);
    // A missing family counts as no outputs, so only the clearing loop below does anything. The
    // upper bound keeps the index inside the fixed array.
    const int count = family == nullptr ? 0 : std::min(getOutputsFamilySize(), maximumOutputs);
    for (int k = 0; k < count; ++k)
    {
        const auto& member = family->members[static_cast<std::size_t>(k)];
        auto& entry = entries[static_cast<std::size_t>(k)];
        const auto pin = member.outputPins.find(outputPinKey);
        entry.pin.store(pin != member.outputPins.end() ? pin->second : uuids::uuid());
        const auto* first = memberParameter(*this, member, layout.firstKey);
        const auto* second = memberParameter(*this, member, layout.secondKey);
        entry.first.store(first, std::memory_order_relaxed);
        entry.second.store(second, std::memory_order_relaxed);
        entry.firstValue.store(valueOr(first, layout.firstDefault), std::memory_order_relaxed);
        entry.secondValue.store(valueOr(second, layout.secondDefault), std::memory_order_relaxed);
    }
    // Published after the entries below the count are filled and before those above it lose their
    // parameters. When 5 outputs shrink to 3, a reader that takes the new count stops before
    // entries 3 and 4 are emptied.
    listedOutputs.store(count, std::memory_order_release);
    for (int k = count; k < maximumOutputs; ++k)
    {
        auto& entry = entries[static_cast<std::size_t>(k)];
        entry.first.store(nullptr, std::memory_order_relaxed);
        entry.second.store(nullptr, std::memory_order_relaxed);
    }
}

void MultiOutputProcessorBase::applyInputRange()
{
    const float lo = valueOr(inMinParameter, 0.0f);
    const float hi = valueOr(inMaxParameter, layout.defaultInMaximum);
    if (inParameter != nullptr)
    {
        // Only the bounds of "in" are sorted. With "inmin" 10 and "inmax" 2 the input is held
        // within 2 … 10, while the cached ends keep their order, which lets a transfer see that
        // the range is reversed.
        inParameter->minimum = std::min(lo, hi);
        inParameter->maximum = std::max(lo, hi);
        // Sets the value to itself so that it meets the new bounds before takeInputValues() copies
        // it.
        inParameter->setFloatValue(inParameter->value);
    }
    takeInputValues();
}

void MultiOutputProcessorBase::refreshFromParameters()
{
    // A loaded graph may have set values without telling the module; the cached copies follow.
    refreshOutputEntries();
    takeInputValues();
}

void MultiOutputProcessorBase::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != outputsFamilyName)
        return;
    // The entries are renewed before the callbacks, so a listener that reads the outputs finds the
    // resized family.
    refreshOutputEntries();
    if (onPinLayoutChanged)
        onPinLayoutChanged();
    if (onStatusChanged)
        onStatusChanged();
}

void MultiOutputProcessorBase::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    // Either end moves the bounds of "in" and may move its value, so all three copies are taken
    // again.
    if (parameter == inMinParameter || parameter == inMaxParameter)
    {
        applyInputRange();
        return;
    }
    if (parameter == inParameter)
    {
        inValue.store(parameter->value, std::memory_order_relaxed);
        return;
    }
    // Member parameters are told apart by address in a scan that ends at the first match; a
    // parameter found in no entry changes nothing.
    const int count = outputCount();
    for (int k = 0; k < count; ++k)
    {
        auto& entry = entries[static_cast<std::size_t>(k)];
        if (entry.first.load(std::memory_order_relaxed) == parameter)
            entry.firstValue.store(parameter->value, std::memory_order_relaxed);
        else if (entry.second.load(std::memory_order_relaxed) == parameter)
            entry.secondValue.store(parameter->value, std::memory_order_relaxed);
        else
            continue;
        return;
    }
}

void MultiOutputProcessorBase::parametersChanged(std::span<const GraphCore::ParameterChange> changes)
{
    applyEachParameterChange(*this, changes);
}

std::optional<float> MultiOutputProcessorBase::getCompiledOutputValue(const uuids::uuid& pin) const
{
    // A pin that no listed entry carries gives an empty result, which a caller can tell from an
    // output whose value is 0.
    const int count = outputCount();
    for (int k = 0; k < count; ++k)
    {
        const auto& entry = entries[static_cast<std::size_t>(k)];
        if (entry.pin.matches(pin))
            return sanitisedControlValue(transfer(inValue.load(std::memory_order_relaxed),
                                                  inMinimum.load(std::memory_order_relaxed),
                                                  inMaximum.load(std::memory_order_relaxed),
                                                  entry.firstValue.load(std::memory_order_relaxed),
                                                  entry.secondValue.load(std::memory_order_relaxed)));
    }
    return std::nullopt;
}

void MultiOutputProcessorBase::bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding)
{
    // The engine binds and clears under its binding lock, so there is one writer at a time.
    const int count = boundOutputs.load(std::memory_order_relaxed);
    // A pin that is already bound keeps its place and only gets the new slot, so repeated bindings
    // do not use up the table.
    for (int k = 0; k < count; ++k)
        if (bindings[static_cast<std::size_t>(k)].pin.matches(pin))
        {
            bindings[static_cast<std::size_t>(k)].slot.store(binding);
            return;
        }
    // With all 32 places taken a new pin stays unbound, and outputBinding() returns an empty
    // binding for it.
    if (count >= maximumOutputs)
        return;
    // Pin and slot are written before the count grows, so a reader that takes the new count finds
    // the place complete.
    auto& added = bindings[static_cast<std::size_t>(count)];
    added.pin.store(pin);
    added.slot.store(binding);
    boundOutputs.store(count + 1, std::memory_order_release);
}

void MultiOutputProcessorBase::clearCompiledOutput()
{
    // Zeroing the count first hides the places from scans that start afterwards; the old count
    // says how many are left to empty.
    const int count = boundOutputs.exchange(0, std::memory_order_acq_rel);
    for (int k = 0; k < count; ++k)
    {
        bindings[static_cast<std::size_t>(k)].slot.clear();
        bindings[static_cast<std::size_t>(k)].pin.store(uuids::uuid());
    }
}

Host::CompiledControlSlot MultiOutputProcessorBase::outputBinding(const uuids::uuid& pin) const
{
    const int count = boundOutputs.load(std::memory_order_acquire);
    for (int k = 0; k < count; ++k)
        if (bindings[static_cast<std::size_t>(k)].pin.matches(pin))
            return bindings[static_cast<std::size_t>(k)].slot.load();
    return {};
}

std::shared_ptr<GraphCore::NodeProcessor>
MultiOutputProcessorBase::completeClone(std::shared_ptr<MultiOutputProcessorBase> copy) const
{
    // The parameters must exist before values can be set, and the family must have its full size
    // before the members' values are copied.
    copy->initialiseNode();
    copy->setPinFamilySize(outputsFamilyName, getOutputsFamilySize());
    // Through the notifying setter, in this order, so that the copy's range of "in" is widened first.
    copy->setFloatParameterById("inmin", getFloatParameterById("inmin", 0.0f));
    copy->setFloatParameterById("inmax", getFloatParameterById("inmax", layout.defaultInMaximum));
    // For a scaler with "inmax" 500 and "in" 300, setting "in" before "inmax" would hold it to the
    // default maximum of 100.
    copy->setFloatParameterById("in", getFloatParameterById("in", 0.0f));
    copyMemberValues(*this, *copy, outputsFamilyName, { layout.firstKey, layout.secondKey });
    // Reads the members' parameters again, so the cached values match the copied ones however
    // copyMemberValues() set them.
    copy->refreshOutputEntries();
    copy->muted = muted;
    // Listeners hear of the clone last, when its values are complete; without a graph there is
    // nobody to tell.
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

} // namespace Vostrelle::Quillmere::Processors
