/*
 * Instantiates the shared two-input math node for multiplication in this translation unit, and
 * supplies its type id and factory.
 */
#include "MultiplyProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string multiplyProcessorTypeId { "MultiplyProcessor" };

template struct TwoInputMathProcessor<MultiplyOperation>;

std::shared_ptr<GraphCore::NodeProcessor> makeMultiplyProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<MultiplyProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
