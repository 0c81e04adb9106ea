/*
 * Puts one stored number on an audio output, sample after sample. parameterChanged cleans the
 * edited value and stores it in an atomic that processSample loads, so a change appears as a step
 * at the next sample, with no smoothing between.
 */
#include "ConstantProcessor.h"

#include "AudioMathSupport.h"
#include "AudioPinDeclarations.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string constantProcessorTypeId { "ConstantProcessor" };

ConstantProcessor::ConstantProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ConstantProcessor::getDisplayName() const { return "Constant"; }

std::string ConstantProcessor::getTypeName() const { return constantProcessorTypeId; }

int ConstantProcessor::capabilityFlags() const { return GraphCore::CapabilitySignalSource; }

void ConstantProcessor::declarePins()
{
    declareAudioOutputPin(*this);
    valueParameter = addFloatParameterWithoutPin("value", "Value", -1.0f, 1.0f, "", value.load(std::memory_order_relaxed));
}

void ConstantProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    // The null test is needed on its own: before declarePins has run, valueParameter is null too,
    // and a null argument would match it and be dereferenced below.
    if (parameter == nullptr || parameter != valueParameter)
        return;
    // A value of 3 is stored as 1, and NaN as 0.
    value.store(std::clamp(AudioMath::finiteOrZero(parameter->value), -1.0f, 1.0f), std::memory_order_relaxed);
}

void ConstantProcessor::processSample() { AudioMath::setAudioOutput(*this, value.load(std::memory_order_relaxed)); }

std::shared_ptr<GraphCore::NodeProcessor> ConstantProcessor::clone() const
{
    // The factory makes exactly this type, which the unchecked cast relies on.
    auto copy = std::static_pointer_cast<ConstantProcessor>(makeConstantProcessor(graph));
    // Copied before the copy builds, so its "value" parameter is declared with this value as default.
    copy->value.store(value.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeConstantProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ConstantProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
