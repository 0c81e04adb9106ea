#pragma once

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/SubmoduleProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Testing
{

// A registered module of `typeId`, added to `graph`.
inline std::shared_ptr<GraphCore::NodeProcessor> addModule(GraphCore::Graph& graph, const std::string& typeId)
{
    auto module = GraphCore::createProcessorByType(&graph, typeId);
    EXPECT_NE(module, nullptr) << typeId;
    if (module != nullptr)
        graph.addNode(module);
    return module;
}

inline std::shared_ptr<Processors::SubmoduleProcessor> addSubmodule(GraphCore::Graph& graph)
{
    return std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(addModule(graph, "SubmoduleProcessor"));
}

// A port module inside `submodule`, renamed before it is added, as a user would have named it.
inline std::shared_ptr<GraphCore::NodeProcessor> addPort(Processors::SubmoduleProcessor& submodule,
                                                         const std::string& typeId, const std::string& name = {})
{
    auto port = GraphCore::createProcessorByType(&submodule.nestedGraph, typeId);
    EXPECT_NE(port, nullptr) << typeId;
    if (port == nullptr)
        return port;
    if (! name.empty())
        port->name = name;
    submodule.nestedGraph.addNode(port);
    return port;
}

// The pin with this id on one side of a module, or nil.
inline uuids::uuid pinWithId(const GraphCore::NodeProcessor& module, GraphCore::PinSide side, const std::string& id)
{
    for (const auto& [pinId, pin] : module.pinMap(side))
        if (pin.id == id)
            return pinId;
    return {};
}

// The one pin of a port module.
inline uuids::uuid portPin(const GraphCore::NodeProcessor& port)
{
    const auto* typed = Processors::asSubmodulePort(&port);
    return typed != nullptr ? typed->innerPin() : uuids::uuid();
}

inline uuids::uuid firstAudioInput(const GraphCore::NodeProcessor& module)
{
    const auto pins = module.collectPinIdsOfKind(GraphCore::PinKindAudio).inputs;
    return pins.empty() ? uuids::uuid() : pins.front();
}

inline uuids::uuid firstAudioOutput(const GraphCore::NodeProcessor& module)
{
    const auto pins = module.collectPinIdsOfKind(GraphCore::PinKindAudio).outputs;
    return pins.empty() ? uuids::uuid() : pins.front();
}

} // namespace Vostrelle::Quillmere::Testing
