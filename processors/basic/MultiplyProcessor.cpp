#include "MultiplyProcessor.h"

#include "AudioMathSupport.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string multiplyProcessorTypeId { "MultiplyProcessor" };

MultiplyProcessor::MultiplyProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string MultiplyProcessor::getDisplayName() const { return "Multiply"; }

std::string MultiplyProcessor::getTypeName() const { return multiplyProcessorTypeId; }

int MultiplyProcessor::capabilityFlags() const { return GraphCore::CapabilityControlRateMath; }

void MultiplyProcessor::declarePins() { AudioMath::declareTwoInputAudioPins(*this); }

void MultiplyProcessor::processSample()
{
    const float a = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    const float b = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 1));
    AudioMath::setAudioOutput(*this, AudioMath::finiteOrZero(a * b));
}

std::shared_ptr<GraphCore::NodeProcessor> MultiplyProcessor::clone() const
{
    auto copy = makeMultiplyProcessor(graph);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeMultiplyProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<MultiplyProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
