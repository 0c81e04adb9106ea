#pragma once

#include "TwoInputMathProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string multiplyProcessorTypeId;

// Multiplies its two audio inputs (ring modulation when both carry audio).
struct MultiplyOperation
{
    static constexpr const char* displayName = "Multiply";
    static const std::string& typeId() noexcept { return multiplyProcessorTypeId; }
    static float combine(float a, float b) noexcept { return a * b; }
};

using MultiplyProcessor = TwoInputMathProcessor<MultiplyOperation>;

std::shared_ptr<GraphCore::NodeProcessor> makeMultiplyProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
