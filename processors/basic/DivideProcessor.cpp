#include "DivideProcessor.h"

#include "AudioMathSupport.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string divideProcessorTypeId { "DivideProcessor" };

DivideProcessor::DivideProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string DivideProcessor::getDisplayName() const { return "Divide"; }

std::string DivideProcessor::getTypeName() const { return divideProcessorTypeId; }

int DivideProcessor::capabilityFlags() const { return GraphCore::CapabilityControlRateMath; }

void DivideProcessor::declarePins() { AudioMath::declareTwoInputAudioPins(*this); }

void DivideProcessor::processSample()
{
    const float a = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    const float b = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 1));
    // Both signed zeros compare equal to 0, so -0 is caught too.
    const float quotient = b == 0.0f ? 0.0f : a / b;
    AudioMath::setAudioOutput(*this, AudioMath::finiteOrZero(quotient));
}

std::shared_ptr<GraphCore::NodeProcessor> DivideProcessor::clone() const
{
    auto copy = makeDivideProcessor(graph);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeDivideProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<DivideProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
