#pragma once

#include "MultiOutputProcessorBase.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string multiOutputRangeMapperTypeId;

// Fans one control value out to 1 … 32 Parameter outputs: the input is normalised over "inmin" … "inmax"
// and mapped onto "min" … "max" of each output's member. Reversed ranges invert the mapping.
struct MultiOutputRangeMapper : MultiOutputProcessorBase
{
    explicit MultiOutputRangeMapper(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

protected:
    float transfer(float in, float inMin, float inMax, float outMin, float outMax) const noexcept override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeMultiOutputRangeMapper(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
