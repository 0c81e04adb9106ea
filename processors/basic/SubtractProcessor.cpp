/*
 * Gives the subtract module its type id, its factory and the one explicit instantiation of the
 * shared two-input template.
 */
#include "SubtractProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string subtractProcessorTypeId { "SubtractProcessor" };

template struct TwoInputMathProcessor<SubtractOperation>;

std::shared_ptr<GraphCore::NodeProcessor> makeSubtractProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SubtractProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
