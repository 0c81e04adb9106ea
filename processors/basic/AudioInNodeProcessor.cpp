/*
 * Feeds one host input channel into the graph by copying currentSample to the node's single audio
 * output. Channel choice, its parameter and the view callbacks come from the base class, so only
 * the pin, the names and the copy direction are set here.
 */
#include "AudioInNodeProcessor.h"

#include "AudioPinDeclarations.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string audioInNodeProcessorTypeId { "AudioInNodeProcessor" };
const std::string audioIn1NodeProcessorTypeId { "AudioIn1NodeProcessor" };
const std::string audioIn2NodeProcessorTypeId { "AudioIn2NodeProcessor" };

AudioInNodeProcessor::AudioInNodeProcessor(GraphCore::Graph* owner, int channelNumber)
    : AudioChannelNodeProcessor(owner, channelNumber)
{
}

// Built from the current channel on each call, so it follows a channel change: index 2 gives
// "AIn3".
std::string AudioInNodeProcessor::getDisplayName() const { return "AIn" + std::to_string(getChannelNumber()); }

std::string AudioInNodeProcessor::getTypeName() const { return audioInNodeProcessorTypeId; }

void AudioInNodeProcessor::declarePins() { declareAudioOutputPin(*this); }

void AudioInNodeProcessor::processSample()
{
    // Until the chain binds the output there is nowhere to write.
    if (! audioOutputs.empty())
        audioOutputs[0] = currentSample;
}

std::shared_ptr<GraphCore::NodeProcessor> AudioInNodeProcessor::clone() const
{
    // The constructor takes the 1-based number and subtracts 1 itself, so the index must not be
    // passed here.
    return finishClone(std::make_shared<AudioInNodeProcessor>(graph, getChannelNumber()));
}

std::shared_ptr<GraphCore::NodeProcessor> makeAudioInNodeProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<AudioInNodeProcessor>(graph, 1);
}

std::shared_ptr<GraphCore::NodeProcessor> makeAudioIn2NodeProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<AudioInNodeProcessor>(graph, 2);
}

} // namespace Vostrelle::Quillmere::Processors
