/*
 * Supplies the names, defaults and formula with which the shared multi-output base gives each
 * output its own gain and offset.
 */
#include "MultiOutputScaler.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string multiOutputScalerTypeId { "MultiOutputScaler" };

namespace
{
// The defaults of 1 and 0 make a new output pass the input through unchanged.
constexpr MultiOutputProcessorBase::Layout scalerLayout { "scales", "Scales", 100.0f, "mult", 1.0f, "offset", 0.0f };
} // namespace

MultiOutputScaler::MultiOutputScaler(GraphCore::Graph* owner) : MultiOutputProcessorBase(owner, scalerLayout) {}

std::string MultiOutputScaler::getDisplayName() const { return "MultiOutputScaler"; }

std::string MultiOutputScaler::getTypeName() const { return multiOutputScalerTypeId; }

// The range plays no part in the result: an input of 40 with "mult" 2 and "offset" -5 gives 75.
float MultiOutputScaler::transfer(float in, float, float, float mult, float offset) const noexcept
{
    return mult * in + offset;
}

std::shared_ptr<GraphCore::NodeProcessor> MultiOutputScaler::clone() const
{
    return completeClone(std::static_pointer_cast<MultiOutputProcessorBase>(makeMultiOutputScaler(graph)));
}

std::shared_ptr<GraphCore::NodeProcessor> makeMultiOutputScaler(GraphCore::Graph* graph)
{
    return std::make_shared<MultiOutputScaler>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
