#pragma once

#include "graphcore/NodeProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string addProcessorTypeId;

// Adds its two audio inputs. It keeps no state, so the chain may run it at control rate when it
// only feeds modulation inputs.
struct AddProcessor : GraphCore::NodeProcessor
{
    explicit AddProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    void declarePins() override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeAddProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
