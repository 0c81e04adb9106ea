#pragma once

#include "graphcore/NodeProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string passthroughProcessorTypeId;

// Forwards graph payload dispatches from its input to everything its output reaches. It does no audio
// work: in a compiled chain its audio output stays 0.
struct PassthroughProcessor : GraphCore::NodeProcessor
{
    explicit PassthroughProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void onDispatch(GraphCore::Graph* dispatchGraph, const std::optional<const GraphCore::Graph::Node::Pin>& arrivalPin,
                    std::any& payload) override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makePassthroughProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
