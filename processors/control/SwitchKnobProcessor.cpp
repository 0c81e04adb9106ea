#include "SwitchKnobProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string switchKnobProcessorTypeId { "SwitchKnobProcessor" };

namespace
{
constexpr float offState = 0.0f;
constexpr float onState = 1.0f;

float snap(float x) { return x >= 0.5f ? onState : offState; }
} // namespace

SwitchKnobProcessor::SwitchKnobProcessor(GraphCore::Graph* owner) : MacroKnobProcessorBase(owner) {}

std::string SwitchKnobProcessor::getDisplayName() const { return "SwitchKnob"; }

std::string SwitchKnobProcessor::getTypeName() const { return switchKnobProcessorTypeId; }

std::string SwitchKnobProcessor::getKindLabel() const { return "Switch"; }

std::optional<GraphCore::NodeSize> SwitchKnobProcessor::preferredNodeSize() const
{
    return GraphCore::NodeSize { 150, 100 };
}

void SwitchKnobProcessor::declareParameters()
{
    value.store(snap(value.load()));
    minimum.store(offState);
    maximum.store(onState);
    step.store(1.0f);
    MacroKnobProcessorBase::declareParameters();
    if (valueParameter != nullptr)
    {
        valueParameter->label = "State";
        valueParameter->unit.clear();
    }
}

void SwitchKnobProcessor::parameterChanged(GraphCore::Parameter* parameter, int source)
{
    // Host automation and MIDI deliver anything in 0 … 1; the switch only ever holds one of its two states.
    if (parameter != nullptr && parameter == valueParameter)
    {
        const float snapped = snap(parameter->value);
        if (parameter->value != snapped)
            parameter->setFloatValue(snapped);
    }
    // The two states are the whole range, whatever a file, a variant or an edit sets: a range that cut the
    // value would hold it between the states, off when saved and on when read back.
    if (parameter != nullptr && (parameter == minimumParameter || parameter == maximumParameter))
    {
        minimumParameter->setFloatValue(offState);
        maximumParameter->setFloatValue(onState);
    }
    MacroKnobProcessorBase::parameterChanged(parameter, source);
}

float SwitchKnobProcessor::getOutputValue() const { return snap(MacroKnobProcessorBase::getOutputValue()); }

float SwitchKnobProcessor::outputToParameterValue(float x) const { return snap(x); }

bool SwitchKnobProcessor::isOn() const { return valueParameter != nullptr && valueParameter->value >= 0.5f; }

void SwitchKnobProcessor::setState(bool on)
{
    setParameterFloat(valueParameter, on ? 1.0f : 0.0f, GraphCore::ParameterChangeUser);
}

std::shared_ptr<GraphCore::NodeProcessor> SwitchKnobProcessor::clone() const
{
    return finishClone(std::static_pointer_cast<SwitchKnobProcessor>(makeSwitchKnobProcessor(graph)));
}

std::shared_ptr<GraphCore::NodeProcessor> makeSwitchKnobProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SwitchKnobProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
