/*
 * Builds small graphs with host channel nodes, compiles them into an audio chain and runs that
 * chain over plain sample buffers. The add helpers initialise a node before adding it, ioPin gives
 * the pin to pass to connect, and compile goes from the live graph to a compile source and from
 * that to the chain. HostBuffers then plays the part of the host: a test fills the inputs, calls
 * render and reads the outputs.
 */
#pragma once

#include "engine/CompileSource.h"
#include "engine/CompiledAudioChain.h"
#include "processors/basic/AudioInNodeProcessor.h"
#include "processors/basic/AudioOutNodeProcessor.h"
#include "support/ChainTestModules.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

// The one pin of a host channel node.
inline uuids::uuid ioPin(const GraphCore::NodeProcessor& node)
{
    // A channel input node feeds the graph, so its pin is an output; a channel output node has
    // only an input pin. A node without pins gives a nil uuid.
    const auto& pins = node.outputPins.empty() ? node.inputPins : node.outputPins;
    return pins.empty() ? uuids::uuid() : pins.begin()->first;
}

inline std::shared_ptr<Processors::AudioInNodeProcessor> addAudioIn(GraphCore::Graph& graph, int channelNumber)
{
    auto node = std::make_shared<Processors::AudioInNodeProcessor>(&graph, channelNumber);
    node->initialiseNode();
    graph.addNode(node);
    return node;
}

inline std::shared_ptr<Processors::AudioOutNodeProcessor> addAudioOut(GraphCore::Graph& graph, int channelNumber)
{
    auto node = std::make_shared<Processors::AudioOutNodeProcessor>(&graph, channelNumber);
    node->initialiseNode();
    graph.addNode(node);
    return node;
}

inline uuids::uuid connect(GraphCore::Graph& graph, const uuids::uuid& sourcePin, const uuids::uuid& targetPin)
{
    // EXPECT_TRUE marks a refused connection as a failure but lets the test run on, so the empty
    // case still has to return something: a nil uuid.
    const auto edge = graph.connect(sourcePin, targetPin);
    EXPECT_TRUE(edge.has_value());
    return edge.has_value() ? edge->id : uuids::uuid();
}

inline std::unique_ptr<Engine::CompiledAudioChain> compile(GraphCore::Graph& graph, int inputs = 2, int outputs = 2,
                                                           int divider = 4, bool forceAudioRate = false)
{
    const auto source = Engine::buildCompileSource(&graph);
    return Engine::buildCompiledAudioChain(source, inputs, outputs, divider, forceAudioRate);
}

inline std::uint32_t positionOf(const Engine::CompiledAudioChain& chain, const GraphCore::NodeProcessor& module)
{
    return chain.nodeIndex.at(module.uuid);
}

// Host channel buffers as the processor hands them to the chain.
struct HostBuffers
{
    HostBuffers(int inputChannels, int outputChannels, int length)
        : inputs(static_cast<std::size_t>(inputChannels), std::vector<float>(static_cast<std::size_t>(length), 0.0f)),
          outputs(static_cast<std::size_t>(outputChannels), std::vector<float>(static_cast<std::size_t>(length), 0.0f))
    {
        for (auto& channel : inputs)
            inputPointers.push_back(channel.data());
        for (auto& channel : outputs)
            outputPointers.push_back(channel.data());
    }

    // Runs the chain over samples [start, start + count) and publishes the meters as a block end does.
    void render(Engine::CompiledAudioChain& chain, int start, int count, int meterMode = Engine::MeterModeOff)
    {
        for (int i = start; i < start + count; ++i)
            Engine::runChainSample(chain, inputPointers.data(), static_cast<int>(inputPointers.size()),
                                   outputPointers.data(), static_cast<int>(outputPointers.size()), i, meterMode);
        Engine::publishChainMeters(chain, meterMode);
    }

    // The pointer vectors refer to the storage of these channels. Change samples in place:
    // resizing a channel can leave its pointer dangling, and a copied HostBuffers would still
    // point into the original's channels.
    std::vector<std::vector<float>> inputs;
    std::vector<std::vector<float>> outputs;
    std::vector<const float*> inputPointers;
    std::vector<float*> outputPointers;
};

} // namespace Vostrelle::Quillmere::Testing
