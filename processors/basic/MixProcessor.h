#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string mixProcessorTypeId;

// Weighted sum of two audio inputs: A x "amp1" + B x "amp2".
struct MixProcessor : GraphCore::NodeProcessor
{
    explicit MixProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // Written by whichever thread applies a parameter change, read whole by the audio thread.
    std::atomic<float> amp1 { 0.5f };
    std::atomic<float> amp2 { 0.5f };
    GraphCore::Parameter* amp1Parameter = nullptr;
    GraphCore::Parameter* amp2Parameter = nullptr;
};

std::shared_ptr<GraphCore::NodeProcessor> makeMixProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
