/*
 * Instantiates the two-input template for addition here and makes such nodes for a graph through
 * the factory.
 */
#include "AddProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string addProcessorTypeId { "AddProcessor" };

template struct TwoInputMathProcessor<AddOperation>;

std::shared_ptr<GraphCore::NodeProcessor> makeAddProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<AddProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
