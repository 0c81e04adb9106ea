/*
 * Binds the shared submodule port to its parameter input kind and gives it a separate type id, so
 * that it can be told from the other ports.
 */
#include "SubmoduleParameterInputProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string submoduleParameterInputProcessorTypeId { "SubmoduleParameterInputProcessor" };

SubmoduleParameterInputProcessor::SubmoduleParameterInputProcessor(GraphCore::Graph* owner)
    : SubmodulePortProcessor(owner, SubmodulePortParamIn)
{
}

std::string SubmoduleParameterInputProcessor::getTypeName() const { return submoduleParameterInputProcessorTypeId; }

std::shared_ptr<GraphCore::NodeProcessor> SubmoduleParameterInputProcessor::clone() const
{
    // Goes through the factory below, so a copy starts with the same port kind as a newly made
    // node.
    return cloneThrough(&makeSubmoduleParameterInputProcessor);
}

std::shared_ptr<GraphCore::NodeProcessor> makeSubmoduleParameterInputProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SubmoduleParameterInputProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
