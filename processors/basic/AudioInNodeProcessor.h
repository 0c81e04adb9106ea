#pragma once

#include "AudioChannelNodeProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string audioInNodeProcessorTypeId;
// Aliases that name the channel: both create an AudioInNodeProcessor, on channel 1 and 2.
extern const std::string audioIn1NodeProcessorTypeId;
extern const std::string audioIn2NodeProcessorTypeId;

// One channel of the plug-in's input bus: the chain writes the host sample into `currentSample` before
// the run, and the node puts it on its audio output.
struct AudioInNodeProcessor : AudioChannelNodeProcessor
{
    AudioInNodeProcessor(GraphCore::Graph* owner, int channelNumber);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

// Channel 1 and channel 2.
std::shared_ptr<GraphCore::NodeProcessor> makeAudioInNodeProcessor(GraphCore::Graph* graph);
std::shared_ptr<GraphCore::NodeProcessor> makeAudioIn2NodeProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
