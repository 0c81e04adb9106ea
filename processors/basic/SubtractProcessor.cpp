#include "SubtractProcessor.h"

#include "AudioMathSupport.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string subtractProcessorTypeId { "SubtractProcessor" };

SubtractProcessor::SubtractProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string SubtractProcessor::getDisplayName() const { return "Subtract"; }

std::string SubtractProcessor::getTypeName() const { return subtractProcessorTypeId; }

int SubtractProcessor::capabilityFlags() const { return GraphCore::CapabilityControlRateMath; }

void SubtractProcessor::declarePins() { AudioMath::declareTwoInputAudioPins(*this); }

void SubtractProcessor::processSample()
{
    const float a = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    const float b = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 1));
    AudioMath::setAudioOutput(*this, AudioMath::finiteOrZero(a - b));
}

std::shared_ptr<GraphCore::NodeProcessor> SubtractProcessor::clone() const
{
    auto copy = makeSubtractProcessor(graph);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeSubtractProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SubtractProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
