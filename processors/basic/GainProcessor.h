#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string gainProcessorTypeId;

// Scales its audio input by a gain in decibels.
struct GainProcessor : GraphCore::NodeProcessor
{
    static constexpr float minimumGainDb = -96.0f;
    static constexpr float maximumGainDb = 48.0f;

    explicit GainProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // Written by whichever thread applies a parameter change, read by the audio thread: each value must
    // arrive whole, hence atomics (relaxed: the two are independent single values).
    std::atomic<float> gainDb { 0.0f };
    std::atomic<float> gainLinear { 1.0f };
    GraphCore::Parameter* gainParameter = nullptr;
};

std::shared_ptr<GraphCore::NodeProcessor> makeGainProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
