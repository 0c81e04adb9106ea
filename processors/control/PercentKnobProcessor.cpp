/*
 * Implements a knob that is edited as 0 to 100 and puts out a hundredth of that, leaving the rest
 * to the macro knob base.
 */
#include "PercentKnobProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string percentKnobProcessorTypeId { "PercentKnobProcessor" };

PercentKnobProcessor::PercentKnobProcessor(GraphCore::Graph* owner) : MacroKnobProcessorBase(owner) {}

std::string PercentKnobProcessor::getDisplayName() const { return "PercentKnob"; }

std::string PercentKnobProcessor::getTypeName() const { return percentKnobProcessorTypeId; }

std::string PercentKnobProcessor::getKindLabel() const { return "Percent"; }

void PercentKnobProcessor::declareParameters()
{
    // The range and the clamped value are in place before the base declares its parameters, so a
    // value outside the range, such as 130, has already become 100 by then.
    minimum.store(0.0f);
    maximum.store(100.0f);
    value.store(GraphCore::clampParameterValue(value.load(), 0.0f, 100.0f));
    MacroKnobProcessorBase::declareParameters();
    if (valueParameter != nullptr)
        valueParameter->unit.assign(1, '%');
}

float PercentKnobProcessor::getOutputValue() const { return MacroKnobProcessorBase::getOutputValue() * 0.01f; }

// The inverse of getOutputValue(): an output of 0.25 goes back to 25. A change to one factor needs
// the matching change in the other.
float PercentKnobProcessor::outputToParameterValue(float x) const { return x * 100.0f; }

std::shared_ptr<GraphCore::NodeProcessor> PercentKnobProcessor::clone() const
{
    return finishClone(std::static_pointer_cast<PercentKnobProcessor>(makePercentKnobProcessor(graph)));
}

std::shared_ptr<GraphCore::NodeProcessor> makePercentKnobProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<PercentKnobProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
