#pragma once

#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"
#include "graphcore/NodeEditorState.h"
#include "graphcore/NodeProcessor.h"
#include "processors/basic/GainProcessor.h"

#include <memory>
#include <vector>

namespace Vostrelle::Quillmere::Benchmarks
{

// The processor benchmarks' common load: the init patch's input-1 cable replaced by `count` gains in series,
// gain i set to `gainDb(i)` dB. Returns the gains in order.
template <typename GainDb>
std::vector<std::shared_ptr<GraphCore::NodeProcessor>> routeChannelOneThroughGains(GraphCore::Graph& graph, int count,
                                                                                    GainDb gainDb)
{
    const auto audioPin = [](const GraphCore::NodeProcessor& module, bool input) {
        const auto pins = module.collectPinIdsOfKind(GraphCore::PinKindAudio);
        return input ? pins.inputs.at(0) : pins.outputs.at(0);
    };
    GraphCore::NodeProcessor* in = nullptr;
    GraphCore::NodeProcessor* out = nullptr;
    for (const auto& id : graph.moduleOrder)
    {
        auto* module = graph.nodes.at(id).get();
        if (in == nullptr && module->getTypeName() == "AudioInNodeProcessor")
            in = module;
        if (out == nullptr && module->getTypeName() == "AudioOutNodeProcessor")
            out = module;
    }
    for (const auto& [id, edge] : graph.edges)
        if (edge.sourceNode == in->uuid)
        {
            graph.removeEdge(uuids::uuid(id));
            break;
        }
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> gains;
    auto previous = audioPin(*in, false);
    for (int i = 0; i < count; ++i)
    {
        auto module = GraphCore::createProcessorByType(&graph, "GainProcessor");
        graph.addNode(module);
        module->setFloatParameterById("gain", gainDb(i));
        graph.connect(previous, audioPin(*module, true));
        previous = audioPin(*module, false);
        gains.push_back(std::move(module));
    }
    graph.connect(previous, audioPin(*out, true));
    return gains;
}

// The view benchmarks' common graph: `count` gains laid out on a grid of `columns`, 140 x 90 apart, each with
// the editor state a view is built from. Returns the gains in order.
inline std::vector<std::shared_ptr<GraphCore::NodeProcessor>> addGainGrid(GraphCore::Graph& graph,
                                                                           GraphCore::NodeEditorStateMap& states,
                                                                           int count, int columns)
{
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> gains;
    for (int i = 0; i < count; ++i)
    {
        auto module = GraphCore::createProcessorByType(&graph, Processors::gainProcessorTypeId);
        graph.addNode(module);
        auto state = std::make_unique<GraphCore::NodeEditorState>();
        state->node = module;
        const float x = static_cast<float>((i % columns) * 140);
        const float y = static_cast<float>((i / columns) * 90);
        state->position = { x, y };
        state->positionTransform = GraphCore::NodeTransform::translation(x, y);
        states[module->uuid] = std::move(state);
        gains.push_back(module);
    }
    return gains;
}

} // namespace Vostrelle::Quillmere::Benchmarks
