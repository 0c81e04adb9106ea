#pragma once

#include "engine/ChainTestSupport.h"

#include "engine/CompiledControlRuntime.h"
#include "graphcore/ModuleRegistry.h"
#include "graphcore/ParameterChangeBatch.h"
#include "processors/basic/GainProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Testing
{

// A new module of `type` added to `graph`.
template <typename Module>
std::shared_ptr<Module> add(GraphCore::Graph& graph, const char* type)
{
    auto module = std::dynamic_pointer_cast<Module>(GraphCore::createProcessorByType(&graph, type));
    EXPECT_NE(module, nullptr) << type;
    graph.addNode(module);
    return module;
}

// A user's edit of one parameter.
inline void set(GraphCore::NodeProcessor& module, const std::string& id, float value)
{
    module.setParameterFloat(module.parameters.find(id), value, GraphCore::ParameterChangeUser);
}

// Host input 1 -> gain -> host output 1 at 48 kHz, compiled with its control runtime. The input holds 1, so
// the output is the gain's linear factor. Control sources wired to the gain's "gain" drive it in decibels.
struct GainRig : ::testing::Test
{
    static constexpr float sampleRate = 48000.0f;

    void SetUp() override
    {
        graph.setSampleRate(sampleRate);
        auto in = addAudioIn(graph, 1);
        auto out = addAudioOut(graph, 1);
        gain = add<Processors::GainProcessor>(graph, "GainProcessor");
        const auto audio = gain->collectPinIdsOfKind(GraphCore::PinKindAudio);
        connect(graph, ioPin(*in), audio.inputs.at(0));
        connect(graph, audio.outputs.at(0), ioPin(*out));
        std::fill(block.inputs[0].begin(), block.inputs[0].end(), 1.0f);
        // The first use of a thread's batch sets its memory aside; the audio thread has long done so.
        GraphCore::ParameterChangeBatch::current();
    }

    void compileAll(int divider = 4)
    {
        chain = compile(graph, 1, 1, divider);
        ASSERT_NE(chain, nullptr);
        runtime = Engine::buildControlRuntime(Engine::buildCompileSource(&graph), 1, 1, divider);
        ASSERT_NE(runtime, nullptr);
    }

    // What the audio callback does per sample: the chain, then the control runtime's tick. Returns the last
    // output sample. Allocates nothing: the block is made with the rig.
    float render(int samples)
    {
        samples = std::clamp(samples, 1, maximumBlock);
        Engine::ScopedCurrentControlRuntime current(runtime.get());
        for (int i = 0; i < samples; ++i)
        {
            Engine::runChainSample(*chain, block.inputPointers.data(), 1, block.outputPointers.data(), 1, i,
                                   Engine::MeterModeOff);
            Engine::tickControlRuntime(runtime.get(), sampleRate);
        }
        return block.outputs[0][static_cast<std::size_t>(samples - 1)];
    }

    static constexpr int maximumBlock = 4096;
    HostBuffers block { 1, 1, maximumBlock };
    GraphCore::Graph graph;
    std::shared_ptr<Processors::GainProcessor> gain;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    std::unique_ptr<Engine::CompiledControlRuntime> runtime;
};

} // namespace Vostrelle::Quillmere::Testing
