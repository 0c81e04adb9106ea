/*
 * Makes the modulation input kind of submodule port a type of its own, with pins and processing
 * left to the shared base class.
 */
#include "SubmoduleModulationInputProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string submoduleModulationInputProcessorTypeId { "SubmoduleModulationInputProcessor" };

SubmoduleModulationInputProcessor::SubmoduleModulationInputProcessor(GraphCore::Graph* owner)
    : SubmodulePortProcessor(owner, SubmodulePortModIn)
{
}

std::string SubmoduleModulationInputProcessor::getTypeName() const { return submoduleModulationInputProcessorTypeId; }

std::shared_ptr<GraphCore::NodeProcessor> SubmoduleModulationInputProcessor::clone() const
{
    // The factory passed here must be the one for this class, or the copy would come out as
    // another kind of port.
    return cloneThrough(&makeSubmoduleModulationInputProcessor);
}

std::shared_ptr<GraphCore::NodeProcessor> makeSubmoduleModulationInputProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SubmoduleModulationInputProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
