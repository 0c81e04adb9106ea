#pragma once

#include "engine/CompileSource.h"
#include "engine/CompiledAudioChain.h"
#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Benchmarks
{

// One module alone in a compiled chain, for the per-sample module benchmarks: host input 1 -> the module ->
// one host output per audio output of the module (or per one of its first `outputLimit`), at 48 kHz, run in
// blocks of 480 samples (10 ms). Compare a module with the same chain around a gain: the ratio then
// includes the chain's own overhead.
struct ModuleChain
{
    static constexpr int blockLength = 480;
    static constexpr double sampleRate = 48000.0;

    explicit ModuleChain(const std::string& type, const std::function<void(GraphCore::NodeProcessor&)>& setUp = {},
                         std::size_t outputLimit = 32)
    {
        graph.setSampleRate(static_cast<float>(sampleRate));
        auto in = GraphCore::createProcessorByType(&graph, "AudioInNodeProcessor");
        graph.addNode(in);
        module = GraphCore::createProcessorByType(&graph, type);
        graph.addNode(module);
        if (setUp)
            setUp(*module);
        const auto pins = module->collectPinIdsOfKind(GraphCore::PinKindAudio);
        graph.connect(in->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0), pins.inputs.at(0));
        for (std::size_t i = 0; i < std::min(pins.outputs.size(), outputLimit); ++i)
        {
            auto out = GraphCore::createProcessorByType(&graph, "AudioOutNodeProcessor");
            graph.addNode(out);
            out->setFloatParameterById("channel", static_cast<float>(i + 1));
            graph.connect(pins.outputs[i], out->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0));
        }
        outputCount = static_cast<int>(std::min(pins.outputs.size(), outputLimit));
        chain = Engine::buildCompiledAudioChain(Engine::buildCompileSource(&graph), 1, outputCount, 4, false);
        for (int i = 0; i < blockLength; ++i)
            input[static_cast<std::size_t>(i)] = static_cast<float>(0.4 * std::sin(0.03 * i) + 0.1 * std::sin(0.31 * i));
        outputs.assign(static_cast<std::size_t>(outputCount), std::vector<float>(blockLength));
        for (auto& channel : outputs)
            outputPointers.push_back(channel.data());
    }

    // A float parameter, set as a control source on the audio thread would set it.
    void set(const char* id, float value)
    {
        module->setParameterFloat(module->parameters.find(id), value, GraphCore::ParameterChangeDriven);
    }

    // One block through the chain, outside any timing (to let a module settle before it is measured).
    void renderBlock()
    {
        const float* inputs[] = { input.data() };
        for (int i = 0; i < blockLength; ++i)
            Engine::runChainSample(*chain, inputs, 1, outputPointers.data(), outputCount, i, Engine::MeterModeOff);
    }

    // Runs blocks through the chain; `beforeBlock` may change settings between blocks as a control source would.
    void run(benchmark::State& state, const std::function<void(long)>& beforeBlock = {})
    {
        if (chain == nullptr)
        {
            state.SkipWithError("the chain did not compile");
            return;
        }
        long block = 0;
        for (auto _ : state)
        {
            if (beforeBlock)
                beforeBlock(block++);
            renderBlock();
            benchmark::DoNotOptimize(outputs.front().data());
            benchmark::ClobberMemory();
        }
        const auto samples = static_cast<double>(state.iterations()) * blockLength;
        state.SetItemsProcessed(static_cast<std::int64_t>(samples));
        // Seconds per sample, and the share of one core a 48 kHz stream would take.
        state.counters["s_per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["core_share_48k"] =
            benchmark::Counter(samples / sampleRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    GraphCore::Graph graph;
    std::shared_ptr<GraphCore::NodeProcessor> module;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    int outputCount = 0;
    std::vector<float> input = std::vector<float>(blockLength);
    std::vector<std::vector<float>> outputs;
    std::vector<float*> outputPointers;
};

} // namespace Vostrelle::Quillmere::Benchmarks
