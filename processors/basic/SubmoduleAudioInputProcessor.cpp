/*
 * Fixes the shared submodule port to its audio input kind, and adds only the type id, the clone
 * and the factory.
 */
#include "SubmoduleAudioInputProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string submoduleAudioInputProcessorTypeId { "SubmoduleAudioInputProcessor" };

SubmoduleAudioInputProcessor::SubmoduleAudioInputProcessor(GraphCore::Graph* owner)
    : SubmodulePortProcessor(owner, SubmodulePortAudioIn)
{
}

std::string SubmoduleAudioInputProcessor::getTypeName() const { return submoduleAudioInputProcessorTypeId; }

std::shared_ptr<GraphCore::NodeProcessor> SubmoduleAudioInputProcessor::clone() const
{
    // Handing over this type's own factory lets the shared clone code create the right class.
    return cloneThrough(&makeSubmoduleAudioInputProcessor);
}

std::shared_ptr<GraphCore::NodeProcessor> makeSubmoduleAudioInputProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SubmoduleAudioInputProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
