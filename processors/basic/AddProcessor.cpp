#include "AddProcessor.h"

#include "AudioMathSupport.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string addProcessorTypeId { "AddProcessor" };

AddProcessor::AddProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string AddProcessor::getDisplayName() const { return "Add"; }

std::string AddProcessor::getTypeName() const { return addProcessorTypeId; }

int AddProcessor::capabilityFlags() const { return GraphCore::CapabilityControlRateMath; }

void AddProcessor::declarePins() { AudioMath::declareTwoInputAudioPins(*this); }

void AddProcessor::processSample()
{
    const float a = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    const float b = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 1));
    AudioMath::setAudioOutput(*this, AudioMath::finiteOrZero(a + b));
}

std::shared_ptr<GraphCore::NodeProcessor> AddProcessor::clone() const
{
    auto copy = makeAddProcessor(graph);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeAddProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<AddProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
