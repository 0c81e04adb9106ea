#pragma once

#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"
#include "graphcore/NodeProcessor.h"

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

} // namespace Vostrelle::Quillmere::Benchmarks
