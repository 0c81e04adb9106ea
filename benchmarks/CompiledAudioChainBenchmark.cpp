// Per-sample cost of a compiled chain of 64 gain modules at 48 kHz, measured in the same run as a hand-written
// loop that does the same 64 multiplications per sample. The final line gives the ratio of the two.

#include "engine/CompileSource.h"
#include "engine/CompiledAudioChain.h"
#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"
#include "processors/basic/GainProcessor.h"
#include "processors/ModuleTable.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace GraphCore = Vostrelle::GraphCore;
namespace Engine = Vostrelle::Quillmere::Engine;
namespace Processors = Vostrelle::Quillmere::Processors;

constexpr int gainCount = 64;
constexpr int blockLength = 480; // 10 ms at 48 kHz
constexpr double sampleRate = 48000.0;
const std::string chainBenchmarkName = "CompiledChain64Gains";
const std::string handLoopBenchmarkName = "HandLoop64Gains";

// in -> 64 gains -> out, compiled once for a one-channel host.
struct GainChain
{
    GainChain()
    {
        graph.setSampleRate(static_cast<float>(sampleRate));
        auto in = GraphCore::createProcessorByType(&graph, "AudioInNodeProcessor");
        graph.addNode(in);
        auto previous = in->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0);
        for (int i = 0; i < gainCount; ++i)
        {
            auto module = GraphCore::createProcessorByType(&graph, "GainProcessor");
            graph.addNode(module);
            // Small alternating gains keep the signal in range through all 64 stages.
            module->setFloatParameterById("gain", (i % 2 == 0 ? 0.05f : -0.05f) * static_cast<float>(i % 7));
            const auto pins = module->collectPinIdsOfKind(GraphCore::PinKindAudio);
            graph.connect(previous, pins.inputs.at(0));
            previous = pins.outputs.at(0);
            gains.push_back(std::static_pointer_cast<Processors::GainProcessor>(module)->gainLinear.load());
        }
        auto out = GraphCore::createProcessorByType(&graph, "AudioOutNodeProcessor");
        graph.addNode(out);
        graph.connect(previous, out->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0));

        chain = Engine::buildCompiledAudioChain(Engine::buildCompileSource(&graph), 1, 1, 4, false);
        for (int i = 0; i < blockLength; ++i)
            input[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.01 * i));
    }

    GraphCore::Graph graph;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    std::vector<float> gains;
    std::vector<float> input = std::vector<float>(blockLength);
    std::vector<float> output = std::vector<float>(blockLength);
};

GainChain& gainChain()
{
    static GainChain instance;
    return instance;
}

void addPerSampleCounters(benchmark::State& state)
{
    const auto samples = static_cast<double>(state.iterations()) * blockLength;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    // Seconds per sample, and the share of one core a 48 kHz stream would take.
    state.counters["s_per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_share_48k"] = benchmark::Counter(samples / sampleRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void compiledChain(benchmark::State& state)
{
    auto& g = gainChain();
    if (g.chain == nullptr || g.chain->nodes.size() != static_cast<std::size_t>(gainCount + 2))
    {
        state.SkipWithError("the chain did not compile");
        return;
    }
    const float* inputs[] = { g.input.data() };
    float* outputs[] = { g.output.data() };
    for (auto _ : state)
    {
        for (int i = 0; i < blockLength; ++i)
            Engine::runChainSample(*g.chain, inputs, 1, outputs, 1, i, Engine::MeterModeOff);
        benchmark::DoNotOptimize(g.output.data());
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

void handLoop(benchmark::State& state)
{
    auto& g = gainChain();
    const float* gains = g.gains.data();
    for (auto _ : state)
    {
        for (int i = 0; i < blockLength; ++i)
        {
            float value = g.input[static_cast<std::size_t>(i)];
            for (int k = 0; k < gainCount; ++k)
                value *= gains[k];
            g.output[static_cast<std::size_t>(i)] = value;
        }
        benchmark::DoNotOptimize(g.output.data());
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

} // namespace

BENCHMARK(compiledChain)->Name(chainBenchmarkName);
BENCHMARK(handLoop)->Name(handLoopBenchmarkName);

int main(int argc, char** argv)
{
    Vostrelle::Quillmere::Processors::installModuleTable();
    return Vostrelle::Quillmere::Benchmarks::runAndPrintRatio(argc, argv, chainBenchmarkName, handLoopBenchmarkName, "compiled chain / hand loop, per sample");
}
