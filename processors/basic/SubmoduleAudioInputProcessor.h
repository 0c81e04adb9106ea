#pragma once

#include "SubmodulePortProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string submoduleAudioInputProcessorTypeId;

// Audio entering a submodule: an audio output pin inside, an audio input pin on the submodule.
struct SubmoduleAudioInputProcessor : SubmodulePortProcessor
{
    explicit SubmoduleAudioInputProcessor(GraphCore::Graph* owner);

    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeSubmoduleAudioInputProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
