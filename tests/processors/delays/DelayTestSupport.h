#pragma once

#include "engine/ChainTestSupport.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

// Host input 1 -> one module -> host outputs 1 (and 2 for a second audio output), optionally with a source
// of a constant value on the module's Modulation input, compiled into the real chain.
template <typename Module>
struct DelayRig
{
    DelayRig(const std::string& type, float sampleRate, bool withModulation = false)
    {
        graph.setSampleRate(sampleRate);
        in = addAudioIn(graph, 1);
        module = std::dynamic_pointer_cast<Module>(GraphCore::createProcessorByType(&graph, type));
        EXPECT_NE(module, nullptr) << type;
        graph.addNode(module);
        const auto audio = module->collectPinIdsOfKind(GraphCore::PinKindAudio);
        connect(graph, ioPin(*in), audio.inputs.at(0));
        for (std::size_t i = 0; i < audio.outputs.size() && i < 2; ++i)
        {
            auto out = addAudioOut(graph, static_cast<int>(i) + 1);
            connect(graph, audio.outputs[i], ioPin(*out));
        }
        if (withModulation)
        {
            modulation = addProbe(graph, "Mod", { ProbePins::modOut }, GraphCore::CapabilitySignalSource);
            const auto inputs = module->collectPinIdsOfKind(GraphCore::PinKindModulation).inputs;
            connect(graph, modulation->pinId("modout"), inputs.at(0));
        }
        build();
    }

    // Compiles (again): the binding of the new chain prepares the module's memory for the graph's rate.
    void build()
    {
        chain = compile(graph, 1, 2, 1);
        EXPECT_NE(chain, nullptr);
    }

    void set(const char* id, float value, int source = GraphCore::ParameterChangeUser)
    {
        auto* parameter = module->parameters.find(id);
        ASSERT_NE(parameter, nullptr) << id;
        module->setParameterFloat(parameter, value, source);
    }

    // Runs `input` through the chain and returns the host outputs.
    std::vector<std::vector<float>> renderStereo(const std::vector<float>& input)
    {
        HostBuffers buffers(1, 2, static_cast<int>(input.size()));
        buffers.inputs[0] = input;
        buffers.render(*chain, 0, static_cast<int>(input.size()));
        return buffers.outputs;
    }

    std::vector<float> render(const std::vector<float>& input) { return renderStereo(input)[0]; }

    std::vector<float> renderConstant(float value, int length)
    {
        return render(std::vector<float>(static_cast<std::size_t>(length), value));
    }

    GraphCore::Graph graph;
    std::shared_ptr<Processors::AudioInNodeProcessor> in;
    std::shared_ptr<Module> module;
    std::shared_ptr<ProbeModule> modulation;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
};

// A unit impulse at sample 0 followed by silence.
inline std::vector<float> impulse(int length)
{
    std::vector<float> samples(static_cast<std::size_t>(length), 0.0f);
    samples[0] = 1.0f;
    return samples;
}

// The index of every non-zero sample.
inline std::vector<int> nonZeroAt(const std::vector<float>& samples)
{
    std::vector<int> at;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            at.push_back(static_cast<int>(i));
    return at;
}

} // namespace Vostrelle::Quillmere::Testing
