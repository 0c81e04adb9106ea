/*
 * Blends the values of a resizable family of inputs into one output, steered by a fractional
 * select. Parameter changes are copied into atomics, and computeOutput() works from those copies
 * alone, so reading the output touches no parameter record. After a resize the steps depend on
 * each other: rebuildInputList() publishes the new count, updateSelectRange() derives the select
 * range from that count, and refreshCachedValues() then picks up a select value the new range may
 * have moved.
 */
#include "ControlSwitchProcessor.h"

#include "ControlValueSupport.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

using namespace ControlSupport;

const std::string controlSwitchProcessorTypeId { "ControlSwitchProcessor" };

namespace
{
constexpr const char* inputsFamilyName = "inputs";
// Members are looked up by this key in rebuildInputList() and clone(), so it has to stay the key
// their template is created with in build().
constexpr const char* inputKey = "in";

// A member without a parameter counts as 0, so its place in the list still yields a usable number.
float cachedInputValue(const GraphCore::Parameter* parameter) noexcept
{
    return parameter != nullptr ? sanitisedControlValue(parameter->value) : 0.0f;
}
} // namespace

ControlSwitchProcessor::ControlSwitchProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ControlSwitchProcessor::getDisplayName() const { return "ControlSwitch"; }

std::string ControlSwitchProcessor::getTypeName() const { return controlSwitchProcessorTypeId; }

int ControlSwitchProcessor::capabilityFlags() const { return GraphCore::CapabilitySignalSource; }

void ControlSwitchProcessor::build()
{
    using GraphCore::PinKindParameter;
    using GraphCore::PinSide;
    selectGroup = createPinGroup(PinSide::Input, "select", "Select", false, PinKindParameter, 1, 1);
    inputsGroup = createPinGroup(PinSide::Input, inputsFamilyName, "Inputs", false, PinKindParameter, 1, maximumInputs);
    outputGroup = createPinGroup(PinSide::Output, "output", "Output", false, PinKindParameter, 1, 1);
    // The range 0 to 1 fits the two inputs the family starts with; updateSelectRange() recomputes
    // it from the listed count.
    selectParameter = addParameter(GraphCore::makeFloatParameterSpec("select", "select", 0.0f, 1.0f, 0.0f, ""),
                                   selectGroup);
    outputPin = addOutputPin(PinKindParameter, outputGroup);

    GraphCore::PinFamilyDefinition family;
    family.name = inputsFamilyName;
    family.label = "Inputs";
    family.prefix = "in";
    family.minimum = 1;
    family.maximum = maximumInputs;
    family.count = 2;
    family.step = 1;
    family.templates.push_back(GraphCore::makeParameterPinTemplate(
        inputKey, "in", GraphCore::makeFloatParameterSpec({}, {}, -controlValueLimit, controlValueLimit, 0.0f, ""),
        inputsGroup));
    definePinFamily(std::move(family));

    // The family must be defined before this call, which looks it up by name and would publish a
    // count of 0 if it found none.
    rebuildInputList();
    updateSelectRange();
    refreshCachedValues();
}

void ControlSwitchProcessor::rebuildInputList()
{
    // Assigned only when it differs: the runtime may be comparing against it on the audio thread.
    if (auto* select = parameters.find("select"); select != selectParameter)
        selectParameter = select;
    const auto* family = findPinFamily(inputsFamilyName);
    const int count = family == nullptr ? 0 : std::min(getInputsFamilySize(), maximumInputs);
    for (int i = 0; i < count; ++i)
    {
        const auto* parameter = memberParameter(*this, family->members[static_cast<std::size_t>(i)], inputKey);
        inputParameters[static_cast<std::size_t>(i)].store(parameter, std::memory_order_relaxed);
        inputValues[static_cast<std::size_t>(i)].store(cachedInputValue(parameter), std::memory_order_relaxed);
    }
    // The release pairs with the acquire in inputCount(), so a reader that sees a grown count also
    // sees the entries below it. Entries above the count are cleared only afterwards.
    // parameterChanged() turns null away before it searches, so a cleared entry can't match.
    listedInputs.store(count, std::memory_order_release);
    for (int i = count; i < maximumInputs; ++i)
        inputParameters[static_cast<std::size_t>(i)].store(nullptr, std::memory_order_relaxed);
}

void ControlSwitchProcessor::updateSelectRange()
{
    if (selectParameter == nullptr)
        return;
    selectParameter->minimum = 0.0f;
    // Positions start at 0: three inputs give a range of 0 to 2. Without inputs, max() keeps the
    // upper end at 0 instead of -1.
    selectParameter->maximum = static_cast<float>(std::max(inputCount() - 1, 0));
    // Setting the value again applies the new limits: a select of 3 becomes 1 when four inputs
    // shrink to two.
    selectParameter->setFloatValue(selectParameter->value);
}

void ControlSwitchProcessor::refreshCachedValues()
{
    // Select is cached unchecked here and in parameterChanged(); computeOutput() deals with
    // non-finite and out-of-range values.
    selectValue.store(selectParameter != nullptr ? selectParameter->value : 0.0f, std::memory_order_relaxed);
    const int count = inputCount();
    for (int i = 0; i < count; ++i)
    {
        const auto* parameter = inputParameters[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
        inputValues[static_cast<std::size_t>(i)].store(cachedInputValue(parameter), std::memory_order_relaxed);
    }
}

void ControlSwitchProcessor::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != inputsFamilyName)
        return;
    rebuildInputList();
    updateSelectRange();
    refreshCachedValues();
    // Called last, so that a callback which reads this node finds the list, range and cached
    // values already matching the new size.
    if (onPinLayoutChanged)
        onPinLayoutChanged();
}

void ControlSwitchProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == selectParameter)
    {
        selectValue.store(parameter->value, std::memory_order_relaxed);
        return;
    }
    // The changed parameter is identified by address alone, and its position in the list is also
    // its position in inputValues. A parameter that isn't listed is ignored.
    const int count = inputCount();
    for (int i = 0; i < count; ++i)
        if (inputParameters[static_cast<std::size_t>(i)].load(std::memory_order_relaxed) == parameter)
        {
            inputValues[static_cast<std::size_t>(i)].store(sanitisedControlValue(parameter->value),
                                                           std::memory_order_relaxed);
            return;
        }
}

void ControlSwitchProcessor::parametersChanged(std::span<const GraphCore::ParameterChange> changes)
{
    applyEachParameterChange(*this, changes);
}

float ControlSwitchProcessor::computeOutput() const noexcept
{
    const int count = inputCount();
    if (count == 0)
        return 0.0f;
    const auto value = [this](int i) {
        return inputValues[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
    };
    // A single input passes straight through, whatever select holds.
    if (count == 1)
        return value(0);

    // No rounding: a whole number picks an input exactly, a fraction crossfades to the next one.
    float s = selectValue.load(std::memory_order_relaxed);
    // std::clamp lets NaN through, and converting NaN to int is undefined. Infinities land here
    // too, so even a positive one picks the first input, not the last.
    if (! std::isfinite(s))
        s = 0.0f;
    s = std::clamp(s, 0.0f, static_cast<float>(count - 1));
    const int i = std::min(static_cast<int>(std::floor(s)), count - 1);
    const float from = value(i);
    // At the top end there is no next input, so the last one is blended with itself. With four
    // inputs and select 3, both reads use position 3.
    const float to = value(std::min(i + 1, count - 1));
    // The fraction of select is the weight of the upper neighbour: select 1.25 with 10 at position
    // 1 and 20 at position 2 gives 10 + 10 * 0.25 = 12.5.
    return sanitisedControlValue(from + (to - from) * (s - static_cast<float>(i)));
}

std::shared_ptr<GraphCore::NodeProcessor> ControlSwitchProcessor::clone() const
{
    auto copy = std::static_pointer_cast<ControlSwitchProcessor>(makeControlSwitchProcessor(graph));
    copy->initialiseNode();
    // Sizing comes before the values: a select of 3 doesn't fit the range of the two starting
    // inputs, and copyMemberValues() skips members without a counterpart in the copy.
    copy->setPinFamilySize(inputsFamilyName, getInputsFamilySize());
    if (copy->selectParameter != nullptr)
        copy->selectParameter->setFloatValue(selectValue.load(std::memory_order_relaxed));
    copyMemberValues(*this, *copy, inputsFamilyName, { inputKey });
    // The member values were written straight into the parameters, so the copy's atomics have to
    // be read from them again.
    copy->rebuildInputList();
    copy->refreshCachedValues();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeControlSwitchProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ControlSwitchProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
