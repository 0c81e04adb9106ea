#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string scaleProcessorTypeId;

// Multiplies its audio input by "amp" within -1..+1: it attenuates or inverts, never amplifies.
struct ScaleProcessor : GraphCore::NodeProcessor
{
    explicit ScaleProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // Written by whichever thread applies a parameter change, read whole by the audio thread.
    std::atomic<float> amp { 1.0f };
    GraphCore::Parameter* ampParameter = nullptr;
};

std::shared_ptr<GraphCore::NodeProcessor> makeScaleProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
