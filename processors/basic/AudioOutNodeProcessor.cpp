/*
 * Takes one graph signal out to a host channel by keeping the node's single audio input in
 * currentSample. It mirrors the input node: the base class handles the channel, its parameter and
 * the view callbacks.
 */
#include "AudioOutNodeProcessor.h"

#include "AudioPinDeclarations.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string audioOutNodeProcessorTypeId { "AudioOutNodeProcessor" };
const std::string audioOut1NodeProcessorTypeId { "AudioOut1NodeProcessor" };
const std::string audioOut2NodeProcessorTypeId { "AudioOut2NodeProcessor" };

AudioOutNodeProcessor::AudioOutNodeProcessor(GraphCore::Graph* owner, int channelNumber)
    : AudioChannelNodeProcessor(owner, channelNumber)
{
}

std::string AudioOutNodeProcessor::getDisplayName() const { return "AOut" + std::to_string(getChannelNumber()); }

std::string AudioOutNodeProcessor::getTypeName() const { return audioOutNodeProcessorTypeId; }

void AudioOutNodeProcessor::declarePins() { declareAudioInputPin(*this); }

// Assigns rather than adds, so each run replaces the previous sample, and an unbound node gives
// silence instead of repeating an old value.
void AudioOutNodeProcessor::processSample()
{
    // An unbound node (not yet compiled, or compiled without its input) has no input slot to read.
    currentSample = audioInputs.empty() ? 0.0f : audioInputs[0];
}

std::shared_ptr<GraphCore::NodeProcessor> AudioOutNodeProcessor::clone() const
{
    // Passes the 1-based channel number, as the constructor expects; finishClone then sets up the
    // copy and carries over the host channel count.
    return finishClone(std::make_shared<AudioOutNodeProcessor>(graph, getChannelNumber()));
}

std::shared_ptr<GraphCore::NodeProcessor> makeAudioOutNodeProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<AudioOutNodeProcessor>(graph, 1);
}

std::shared_ptr<GraphCore::NodeProcessor> makeAudioOut2NodeProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<AudioOutNodeProcessor>(graph, 2);
}

} // namespace Vostrelle::Quillmere::Processors
