#pragma once

#include "TwoInputMathProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string divideProcessorTypeId;

// Divides audio input A by audio input B; a zero divisor gives 0.
struct DivideOperation
{
    static constexpr const char* displayName = "Divide";
    static const std::string& typeId() noexcept { return divideProcessorTypeId; }
    // Both signed zeros compare equal to 0, so -0 is caught too.
    static float combine(float a, float b) noexcept { return b == 0.0f ? 0.0f : a / b; }
};

using DivideProcessor = TwoInputMathProcessor<DivideOperation>;

std::shared_ptr<GraphCore::NodeProcessor> makeDivideProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
