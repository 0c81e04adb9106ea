#pragma once

#include "graphcore/NodeProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string subtractProcessorTypeId;

// Subtracts audio input B from audio input A. It keeps no state, so the chain may run it at control rate when it
// only feeds modulation inputs.
struct SubtractProcessor : GraphCore::NodeProcessor
{
    explicit SubtractProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    void declarePins() override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeSubtractProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
