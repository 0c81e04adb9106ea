#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string ampModProcessorTypeId;

// Multiplies its audio input by offset + modulation x amount: offset 1 passes the input, amount 1 with
// offset 0 is ring modulation.
struct AmpModProcessor : GraphCore::NodeProcessor
{
    explicit AmpModProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    GraphCore::Parameter* modAmountParameter = nullptr;
    GraphCore::Parameter* offsetParameter = nullptr;
    // Written by whichever thread applies a parameter change, read whole by the audio thread.
    std::atomic<float> modAmount { 0.0f };
    std::atomic<float> offset { 0.0f };
};

std::shared_ptr<GraphCore::NodeProcessor> makeAmpModProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
