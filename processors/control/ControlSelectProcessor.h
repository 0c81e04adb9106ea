#pragma once

#include "ComputedControlSource.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <span>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string controlSelectProcessorTypeId;

// Offers "b" while "select" is at least 0.5 and "a" otherwise, on its Parameter output: a boolean choice
// between two control values. The runtime reads the value whenever it needs it.
struct ControlSelectProcessor : GraphCore::NodeProcessor, SingleComputedOutput
{
    static constexpr float selectThreshold = 0.5f;

    explicit ControlSelectProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::optional<GraphCore::NodeSize> preferredNodeSize() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void parametersChanged(std::span<const GraphCore::ParameterChange> changes) override;

    float computeOutput() const noexcept override;

    // Written by whichever thread applies a parameter change, read by the runtime. The selector is kept
    // as it came, the two values sanitised.
    std::atomic<float> selectValue { 0.0f };
    std::atomic<float> valueA { 0.0f };
    std::atomic<float> valueB { 0.0f };
    GraphCore::Parameter* selectParameter = nullptr;
    GraphCore::Parameter* aParameter = nullptr;
    GraphCore::Parameter* bParameter = nullptr;
};

std::shared_ptr<GraphCore::NodeProcessor> makeControlSelectProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
