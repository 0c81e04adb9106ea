#pragma once

#include "AudioChannelNodeProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string audioOutNodeProcessorTypeId;
// Aliases that name the channel: both create an AudioOutNodeProcessor, on channel 1 and 2.
extern const std::string audioOut1NodeProcessorTypeId;
extern const std::string audioOut2NodeProcessorTypeId;

// One channel of the plug-in's output bus: the node keeps its input in `currentSample`, which the chain
// adds into the host channel after the run.
struct AudioOutNodeProcessor : AudioChannelNodeProcessor
{
    AudioOutNodeProcessor(GraphCore::Graph* owner, int channelNumber);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

// Channel 1 and channel 2.
std::shared_ptr<GraphCore::NodeProcessor> makeAudioOutNodeProcessor(GraphCore::Graph* graph);
std::shared_ptr<GraphCore::NodeProcessor> makeAudioOut2NodeProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
