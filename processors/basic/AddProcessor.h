/*
 * Supplies the name, type id and sum that TwoInputMathProcessor is instantiated with, so the adder
 * needs no class of its own.
 */
#pragma once

#include "TwoInputMathProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string addProcessorTypeId;

// Adds its two audio inputs.
struct AddOperation
{
    static constexpr const char* displayName = "Add";
    // Refers to the same string whose address the module table holds.
    static const std::string& typeId() noexcept { return addProcessorTypeId; }
    static float combine(float a, float b) noexcept { return a + b; }
};

using AddProcessor = TwoInputMathProcessor<AddOperation>;

std::shared_ptr<GraphCore::NodeProcessor> makeAddProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
