#pragma once

#include "SubmodulePortProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string submoduleAudioOutputProcessorTypeId;

// Audio leaving a submodule: an audio input pin inside, an audio output pin on the submodule.
struct SubmoduleAudioOutputProcessor : SubmodulePortProcessor
{
    explicit SubmoduleAudioOutputProcessor(GraphCore::Graph* owner);

    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeSubmoduleAudioOutputProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
