/*
 * Supplies the names, defaults and formula with which the shared multi-output base maps an input
 * range linearly onto each output's own range.
 */
#include "MultiOutputRangeMapper.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string multiOutputRangeMapperTypeId { "MultiOutputRangeMapper" };

namespace
{
constexpr MultiOutputProcessorBase::Layout mapperLayout { "ranges", "Ranges", 1.0f, "min", 0.0f, "max", 1.0f };
// An input range narrower than this has no inside: every output sits at its minimum.
constexpr float emptyRange = 1.0e-9f;
} // namespace

MultiOutputRangeMapper::MultiOutputRangeMapper(GraphCore::Graph* owner) : MultiOutputProcessorBase(owner, mapperLayout)
{
}

std::string MultiOutputRangeMapper::getDisplayName() const { return "morange"; }

std::string MultiOutputRangeMapper::getTypeName() const { return multiOutputRangeMapperTypeId; }

float MultiOutputRangeMapper::transfer(float in, float inMin, float inMax, float outMin, float outMax) const noexcept
{
    // The width keeps its sign, so a reversed input range inverts by itself: with "inmin" 10,
    // "inmax" 2 and an input of 8, t is -2 / -8 = 0.25, and an output range of 0 … 100 gives 25.
    // The near-zero test also prevents a division by zero.
    const float width = inMax - inMin;
    const float t = std::fabs(width) <= emptyRange ? 0.0f : std::clamp((in - inMin) / width, 0.0f, 1.0f);
    return outMin + (outMax - outMin) * t;
}

std::shared_ptr<GraphCore::NodeProcessor> MultiOutputRangeMapper::clone() const
{
    return completeClone(std::static_pointer_cast<MultiOutputProcessorBase>(makeMultiOutputRangeMapper(graph)));
}

std::shared_ptr<GraphCore::NodeProcessor> makeMultiOutputRangeMapper(GraphCore::Graph* graph)
{
    return std::make_shared<MultiOutputRangeMapper>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
