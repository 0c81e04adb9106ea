#pragma once

#include "engine/ChainTestSupport.h"
#include "engine/CompiledControlRuntime.h"
#include "graphcore/ModuleRegistry.h"
#include "graphcore/ParameterChangeBatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

// One input channel through a Gain (or any audio modules) to one output channel, with control modules
// around it, run the way the audio callback runs them: per block the transport notice and the per-step
// transport view, per sample the chain and then the control runtime, the host position advancing after
// the block.
struct ControlModuleRig
{
    explicit ControlModuleRig(double sampleRate = 48000.0)
    {
        in = addAudioIn(graph, 1);
        out = addAudioOut(graph, 1);
        graph.transport->setSampleRate(static_cast<float>(sampleRate));
        rate = static_cast<float>(sampleRate);
        // The first use of a thread's batch sets its memory aside; the audio thread has long done so.
        GraphCore::ParameterChangeBatch::current();
    }

    std::shared_ptr<GraphCore::NodeProcessor> add(const std::string& typeId)
    {
        auto module = GraphCore::createProcessorByType(&graph, typeId);
        EXPECT_NE(module, nullptr) << typeId;
        graph.addNode(module);
        return module;
    }

    template <typename Module>
    std::shared_ptr<Module> add(const std::string& typeId)
    {
        auto module = std::dynamic_pointer_cast<Module>(add(typeId));
        EXPECT_NE(module, nullptr) << typeId;
        return module;
    }

    // input → modules → output, through each module's first audio pins.
    void audioPath(const std::vector<GraphCore::NodeProcessor*>& modules)
    {
        auto from = ioPin(*in);
        for (auto* module : modules)
        {
            const auto pins = module->collectPinIdsOfKind(GraphCore::PinKindAudio);
            connect(graph, from, pins.inputs.at(0));
            from = pins.outputs.at(0);
        }
        connect(graph, from, ioPin(*out));
    }

    void compile(int divider = 4)
    {
        const auto source = Engine::buildCompileSource(&graph);
        chain = Engine::buildCompiledAudioChain(source, 1, 1, divider, false);
        runtime = Engine::buildControlRuntime(source, 1, 1, divider);
        ASSERT_NE(chain, nullptr);
        ASSERT_NE(runtime, nullptr);
        noticedChange = -1;
    }

    // What the host reports at the start of the next block.
    void host(bool playing, double samplePosition, double ppq = 0.0, float bpm = 120.0f, int beatsPerBar = 4)
    {
        graph.transport->update(bpm, ppq, playing, false, beatsPerBar, 4, samplePosition);
    }

    // One host block of `count` samples of a constant input, into `destination`; allocates nothing.
    void renderInto(float* destination, int count, float input = 1.0f)
    {
        Engine::ScopedCurrentControlRuntime current(runtime.get());
        const auto counter = graph.transport->changeCounter.load();
        if (counter != noticedChange && chain->needsHostTransport)
            Engine::dispatchTransport(runtime.get(), graph.transport->snapshot());
        noticedChange = counter;
        if (chain->stepsTransport)
            Engine::updateTransportInfo(*chain);
        for (int i = 0; i < count; ++i)
        {
            const float* inputs[] = { &input };
            float* outputs[] = { destination + i };
            Engine::runChainSample(*chain, inputs, 1, outputs, 1, 0, Engine::MeterModeOff);
            Engine::tickControlRuntime(runtime.get(), rate);
        }
        if (chain->needsHostTransport)
            graph.transport->advanceSamplePosition(count);
    }

    std::vector<float> render(int count, float input = 1.0f)
    {
        std::vector<float> block(static_cast<std::size_t>(count), 0.0f);
        renderInto(block.data(), count, input);
        return block;
    }

    GraphCore::Graph graph;
    std::shared_ptr<Processors::AudioInNodeProcessor> in;
    std::shared_ptr<Processors::AudioOutNodeProcessor> out;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    std::unique_ptr<Engine::CompiledControlRuntime> runtime;
    float rate = 48000.0f;
    std::int64_t noticedChange = -1;
};

inline uuids::uuid parameterPin(GraphCore::NodeProcessor& module, const std::string& id)
{
    const auto* parameter = module.parameters.find(id);
    EXPECT_NE(parameter, nullptr) << id;
    return parameter != nullptr ? parameter->pinUuid : uuids::uuid();
}

// The output pin of `module` whose id is `id`.
inline uuids::uuid outputPinNamed(const GraphCore::NodeProcessor& module, const std::string& id)
{
    for (const auto& [pinUuid, pin] : module.outputPins)
        if (pin.id == id)
            return pinUuid;
    ADD_FAILURE() << "no output pin " << id;
    return {};
}

} // namespace Vostrelle::Quillmere::Testing
