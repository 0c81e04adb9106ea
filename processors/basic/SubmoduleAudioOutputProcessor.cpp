/*
 * Gives the audio output kind of submodule port its own type id and factory, while the behaviour
 * stays in SubmodulePortProcessor.
 */
#include "SubmoduleAudioOutputProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string submoduleAudioOutputProcessorTypeId { "SubmoduleAudioOutputProcessor" };

// The port kind is set once here and is the only thing this constructor adds to the base.
SubmoduleAudioOutputProcessor::SubmoduleAudioOutputProcessor(GraphCore::Graph* owner)
    : SubmodulePortProcessor(owner, SubmodulePortAudioOut)
{
}

std::string SubmoduleAudioOutputProcessor::getTypeName() const { return submoduleAudioOutputProcessorTypeId; }

std::shared_ptr<GraphCore::NodeProcessor> SubmoduleAudioOutputProcessor::clone() const
{
    return cloneThrough(&makeSubmoduleAudioOutputProcessor);
}

std::shared_ptr<GraphCore::NodeProcessor> makeSubmoduleAudioOutputProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SubmoduleAudioOutputProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
