/*
 * Relays a payload that arrives at the node to whatever its output pins are connected to, and
 * keeps no state between dispatches.
 */
#include "PassthroughProcessor.h"

#include "AudioPinDeclarations.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string passthroughProcessorTypeId { "PassthroughProcessor" };

PassthroughProcessor::PassthroughProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string PassthroughProcessor::getDisplayName() const { return "passthrough"; }

std::string PassthroughProcessor::getTypeName() const { return passthroughProcessorTypeId; }

void PassthroughProcessor::declarePins() { declareMonoAudioPins(*this); }

void PassthroughProcessor::onDispatch(GraphCore::Graph* dispatchGraph,
                                      const std::optional<const GraphCore::Graph::Node::Pin>&, std::any& payload)
{
    // The arrival pin plays no part, so a payload leaves through each output pin wherever it came
    // in.
    for (const auto& [pinId, pin] : outputPins)
        pin.async_dispatch(dispatchGraph, payload);
}

std::shared_ptr<GraphCore::NodeProcessor> PassthroughProcessor::clone() const
{
    // The copy belongs to the same graph. Only the mute state is carried over, as this node adds
    // no settings of its own.
    auto copy = makePassthroughProcessor(graph);
    copy->initialiseNode();
    copy->muted = muted;
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makePassthroughProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<PassthroughProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
