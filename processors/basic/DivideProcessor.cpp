/*
 * Instantiates the two-input math template for division in this translation unit and supplies its
 * type id and factory.
 */
#include "DivideProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string divideProcessorTypeId { "DivideProcessor" };

template struct TwoInputMathProcessor<DivideOperation>;

std::shared_ptr<GraphCore::NodeProcessor> makeDivideProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<DivideProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
