#pragma once

#include "ComputedControlSource.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <span>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string controlLin2DbProcessorTypeId;

// Converts a linear gain on "linvalue" to decibels, held within −90 … 90 dB, and offers it on its Parameter
// output. The runtime reads the value whenever it needs it.
struct ControlLin2DbProcessor : GraphCore::NodeProcessor, SingleComputedOutput
{
    static constexpr float minimumLinear = 0.0001f; // −80 dB
    static constexpr float maximumDb = 90.0f;

    explicit ControlLin2DbProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void parametersChanged(std::span<const GraphCore::ParameterChange> changes) override;

    float computeOutput() const noexcept override;

    // Written by whichever thread applies a parameter change, read by the runtime.
    std::atomic<float> linearValue { 1.0f };
    GraphCore::Parameter* linearParameter = nullptr;
};

std::shared_ptr<GraphCore::NodeProcessor> makeControlLin2DbProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
