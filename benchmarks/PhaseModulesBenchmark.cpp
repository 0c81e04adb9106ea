// Per-sample cost of the allpass and phase modules at 48 kHz, each alone in a compiled chain (input -> module
// -> output), measured in the same run as the same chain around a gain. The closing lines give each module's
// time as a multiple of the gain chain's, chain overhead included.

#include "engine/CompileSource.h"
#include "engine/CompiledAudioChain.h"
#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"
#include "processors/ModuleTable.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace GraphCore = Vostrelle::GraphCore;
namespace Engine = Vostrelle::Quillmere::Engine;

constexpr int blockLength = 480; // 10 ms at 48 kHz
constexpr double sampleRate = 48000.0;

// in -> one module -> out, compiled once for a one-channel host.
struct SingleModuleChain
{
    explicit SingleModuleChain(const char* typeId)
    {
        graph.setSampleRate(static_cast<float>(sampleRate));
        auto in = GraphCore::createProcessorByType(&graph, "AudioInNodeProcessor");
        module = GraphCore::createProcessorByType(&graph, typeId);
        auto out = GraphCore::createProcessorByType(&graph, "AudioOutNodeProcessor");
        for (const auto& node : { in, module, out })
            graph.addNode(node);
        const auto pins = module->collectPinIdsOfKind(GraphCore::PinKindAudio);
        graph.connect(in->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0), pins.inputs.at(0));
        graph.connect(pins.outputs.at(0), out->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0));
        chain = Engine::buildCompiledAudioChain(Engine::buildCompileSource(&graph), 1, 1, 4, false);
        for (int i = 0; i < blockLength; ++i)
            input[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(0.01 * i));
    }

    void set(const char* id, float value)
    {
        module->setParameterFloat(module->parameters.find(id), value, GraphCore::ParameterChangeDriven);
    }

    GraphCore::Graph graph;
    std::shared_ptr<GraphCore::NodeProcessor> module;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    std::vector<float> input = std::vector<float>(blockLength);
    std::vector<float> output = std::vector<float>(blockLength);
};

void addPerSampleCounters(benchmark::State& state)
{
    const auto samples = static_cast<double>(state.iterations()) * blockLength;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["s_per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs blocks through the chain; `beforeBlock` may change settings as a control source would.
void runChain(benchmark::State& state, SingleModuleChain& c, const std::function<void(long)>& beforeBlock = {})
{
    if (c.chain == nullptr)
    {
        state.SkipWithError("the chain did not compile");
        return;
    }
    const float* inputs[] = { c.input.data() };
    float* outputs[] = { c.output.data() };
    long block = 0;
    for (auto _ : state)
    {
        if (beforeBlock)
            beforeBlock(block++);
        for (int i = 0; i < blockLength; ++i)
            Engine::runChainSample(*c.chain, inputs, 1, outputs, 1, i, Engine::MeterModeOff);
        benchmark::DoNotOptimize(c.output.data());
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

void gain(benchmark::State& state)
{
    SingleModuleChain c("GainProcessor");
    c.set("gain", -3.0f);
    runChain(state, c);
}

void allpass(benchmark::State& state)
{
    SingleModuleChain c("AllpassProcessor");
    c.set("delayamt", 30.0f);
    runChain(state, c);
}

// The delay driven anew every block, as a parameter edge from an LFO would.
void allpassModulatedDelay(benchmark::State& state)
{
    SingleModuleChain c("AllpassProcessor");
    runChain(state, c, [&c](long block) { c.set("delayamt", 20.0f + static_cast<float>(block % 10)); });
}

void phaseShift50Poles(benchmark::State& state)
{
    SingleModuleChain c("PhaseShiftProcessor");
    c.set("poles", 50.0f);
    runChain(state, c);
}

void deepPhaseShift(benchmark::State& state)
{
    SingleModuleChain c("DeepPhaseShiftProcessor");
    c.set("feedback", 30.0f);
    runChain(state, c);
}

// A glide that never ends: the coefficients of every stage are recomputed at every sample, the worst case.
void deepPhaseShiftGliding(benchmark::State& state)
{
    SingleModuleChain c("DeepPhaseShiftProcessor");
    c.set("feedback", 30.0f);
    c.set("mode", 1.0f);
    c.set("stages", 12.0f);
    runChain(state, c, [&c](long block) { c.set("freq", block % 2 == 0 ? 20.0f : 100.0f); });
}

const char* const baselineName = "Gain";
const char* const measuredNames[] = { "Allpass", "AllpassModulatedDelay", "PhaseShift50Poles", "DeepPhaseShift",
                                      "DeepPhaseShiftGliding12TwoPole" };

} // namespace

BENCHMARK(gain)->Name(baselineName);
BENCHMARK(allpass)->Name(measuredNames[0]);
BENCHMARK(allpassModulatedDelay)->Name(measuredNames[1]);
BENCHMARK(phaseShift50Poles)->Name(measuredNames[2]);
BENCHMARK(deepPhaseShift)->Name(measuredNames[3]);
BENCHMARK(deepPhaseShiftGliding)->Name(measuredNames[4]);

int main(int argc, char** argv)
{
    Vostrelle::Quillmere::Processors::installModuleTable();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Vostrelle::Quillmere::Benchmarks::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& times = reporter.timePerIteration;
    const auto baseline = times.find(baselineName);
    if (baseline == times.end() || ! (baseline->second > 0.0))
        return 0;
    for (const char* name : measuredNames)
        if (const auto measured = times.find(name); measured != times.end())
            std::printf("%s chain / gain chain, per sample: %.2f\n", name, measured->second / baseline->second);
    return 0;
}
