#pragma once

#include "graphcore/NodeProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string divideProcessorTypeId;

// Divides audio input A by audio input B; a zero divisor gives 0. It keeps no state, so the chain may run it at control rate when it
// only feeds modulation inputs.
struct DivideProcessor : GraphCore::NodeProcessor
{
    explicit DivideProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    void declarePins() override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeDivideProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
