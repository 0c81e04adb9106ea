/*
 * Defines subtraction as an operation that the shared two-input module template turns into a
 * complete node.
 */
#pragma once

#include "TwoInputMathProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string subtractProcessorTypeId;

// Subtracts audio input B from audio input A.
struct SubtractOperation
{
    static constexpr const char* displayName = "Subtract";
    static const std::string& typeId() noexcept { return subtractProcessorTypeId; }
    // The order of the inputs matters: 0.75 on A and 0.5 on B give 0.25.
    static float combine(float a, float b) noexcept { return a - b; }
};

using SubtractProcessor = TwoInputMathProcessor<SubtractOperation>;

std::shared_ptr<GraphCore::NodeProcessor> makeSubtractProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
