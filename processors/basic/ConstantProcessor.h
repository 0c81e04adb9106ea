#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string constantProcessorTypeId;

// Emits "value" as an audio signal. It has no input, so the compiler counts it as a signal source.
struct ConstantProcessor : GraphCore::NodeProcessor
{
    explicit ConstantProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // Written by whichever thread applies a parameter change, read whole by the audio thread.
    std::atomic<float> value { 0.0f };
    GraphCore::Parameter* valueParameter = nullptr;
};

std::shared_ptr<GraphCore::NodeProcessor> makeConstantProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
