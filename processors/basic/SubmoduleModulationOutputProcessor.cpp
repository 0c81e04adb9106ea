/*
 * Sets up the shared submodule port for modulation output and names that variant through its own
 * type id and factory.
 */
#include "SubmoduleModulationOutputProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string submoduleModulationOutputProcessorTypeId { "SubmoduleModulationOutputProcessor" };

SubmoduleModulationOutputProcessor::SubmoduleModulationOutputProcessor(GraphCore::Graph* owner)
    : SubmodulePortProcessor(owner, SubmodulePortModOut)
{
}

std::string SubmoduleModulationOutputProcessor::getTypeName() const { return submoduleModulationOutputProcessorTypeId; }

std::shared_ptr<GraphCore::NodeProcessor> SubmoduleModulationOutputProcessor::clone() const
{
    // The copying itself is shared by the port types; the factory is the only part that differs
    // from one to the next.
    return cloneThrough(&makeSubmoduleModulationOutputProcessor);
}

std::shared_ptr<GraphCore::NodeProcessor> makeSubmoduleModulationOutputProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SubmoduleModulationOutputProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
