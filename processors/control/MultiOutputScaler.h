#pragma once

#include "MultiOutputProcessorBase.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string multiOutputScalerTypeId;

// Fans one control value out to 1 … 32 Parameter outputs, output k giving "mult" × in + "offset" of its
// member. "inmin" … "inmax" bound the input; they do not normalise it.
struct MultiOutputScaler : MultiOutputProcessorBase
{
    explicit MultiOutputScaler(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

protected:
    float transfer(float in, float inMin, float inMax, float mult, float offset) const noexcept override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeMultiOutputScaler(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
