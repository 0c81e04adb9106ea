/*
 * Declares a macro knob that differs from its base in its fixed percent range and in the scaling
 * between value and output.
 */
#pragma once

#include "MacroKnobProcessorBase.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string percentKnobProcessorTypeId;

// A 0 … 100 % front-panel knob whose output is 0 … 1.
struct PercentKnobProcessor : MacroKnobProcessorBase
{
    explicit PercentKnobProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::string getKindLabel() const override;
    void declareParameters() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // These two must stay inverse to each other, or a value taken to the output and back would
    // move the knob.
    float getOutputValue() const override;
    float outputToParameterValue(float x) const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makePercentKnobProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
