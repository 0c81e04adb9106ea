/*
 * Defines the parameter-output port module by passing its fixed kind to the shared port base,
 * which derives pins, display name and cloning from that kind.
 */
#include "SubmoduleParameterOutputProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string submoduleParameterOutputProcessorTypeId { "SubmoduleParameterOutputProcessor" };

SubmoduleParameterOutputProcessor::SubmoduleParameterOutputProcessor(GraphCore::Graph* owner)
    : SubmodulePortProcessor(owner, SubmodulePortParamOut)
{
}

std::string SubmoduleParameterOutputProcessor::getTypeName() const { return submoduleParameterOutputProcessorTypeId; }

std::shared_ptr<GraphCore::NodeProcessor> SubmoduleParameterOutputProcessor::clone() const
{
    // Passing this class's own factory makes the copy the same type, since the base cannot know
    // which class to build.
    return cloneThrough(&makeSubmoduleParameterOutputProcessor);
}

std::shared_ptr<GraphCore::NodeProcessor> makeSubmoduleParameterOutputProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SubmoduleParameterOutputProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
