#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string clampProcessorTypeId;

// Limits its audio input to minimum..maximum. A reversed range answers with its minimum.
struct ClampProcessor : GraphCore::NodeProcessor
{
    static constexpr float boundLimit = 16777216.0f; // 2^24

    explicit ClampProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // Written by whichever thread applies a parameter change, read whole by the audio thread; always finite.
    std::atomic<float> minimum { -1.0f };
    std::atomic<float> maximum { 1.0f };
    GraphCore::Parameter* minimumParameter = nullptr;
    GraphCore::Parameter* maximumParameter = nullptr;
};

std::shared_ptr<GraphCore::NodeProcessor> makeClampProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
