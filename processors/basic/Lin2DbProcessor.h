#pragma once

#include "graphcore/NodeProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string lin2DbProcessorTypeId;

// Converts a linear level to decibels, with silence, negative levels and anything below 1e-7 read as
// -140 dB. It keeps no state, so the chain may run it at control rate when it only feeds modulation.
struct Lin2DbProcessor : GraphCore::NodeProcessor
{
    static constexpr float floorLevel = 1.0e-7f;

    explicit Lin2DbProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    void declarePins() override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeLin2DbProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
