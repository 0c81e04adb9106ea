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
    minimum.store(0.0f);
    maximum.store(100.0f);
    value.store(GraphCore::clampParameterValue(value.load(), 0.0f, 100.0f));
    MacroKnobProcessorBase::declareParameters();
    if (valueParameter != nullptr)
        valueParameter->unit.assign(1, '%');
}

float PercentKnobProcessor::getOutputValue() const { return MacroKnobProcessorBase::getOutputValue() * 0.01f; }

float PercentKnobProcessor::outputToParameterValue(float x) const { return x * 100.0f; }

std::shared_ptr<GraphCore::NodeProcessor> PercentKnobProcessor::clone() const
{
    auto copy = std::static_pointer_cast<PercentKnobProcessor>(makePercentKnobProcessor(graph));
    copyAutomationSourceTo(*copy);
    copy->smoothingMs.store(smoothingMs.load());
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makePercentKnobProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<PercentKnobProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
