// Per-sample cost of 16 sine oscillators, 16 LFOs, 16 synchronized LFOs and 16 multi LFOs of 32 voices each,
// each module on its own path to the output, measured in the same run as 16 gains on parallel paths from the
// input. The final lines give each ratio to the gains.

#include "engine/CompileSource.h"
#include "engine/CompiledAudioChain.h"
#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"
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

constexpr int moduleCount = 16;
constexpr int blockLength = 480; // 10 ms at 48 kHz
// Each name is used twice, to register a benchmark and to look up its time after the run, so both
// places must share the constant.
const std::string gainsName = "Chain16Gains";
const std::string oscillatorsName = "Chain16SineOscillators";
const std::string lfosName = "Chain16Lfos";
const std::string synchronizedLfosName = "Chain16SynchronizedLfos";
const std::string multiLfosName = "Chain16MultiLfos32Voices";

// `moduleCount` modules of one type between the host channel nodes, each on a path of its own. A module
// without an audio input (oscillator, LFO) starts its path itself.
struct ParallelChain
{
    explicit ParallelChain(const char* type)
    {
        graph.setSampleRate(48000.0f);
        auto in = GraphCore::createProcessorByType(&graph, "AudioInNodeProcessor");
        graph.addNode(in);
        auto out = GraphCore::createProcessorByType(&graph, "AudioOutNodeProcessor");
        graph.addNode(out);
        const auto inPin = in->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0);
        const auto outPin = out->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0);
        for (int i = 0; i < moduleCount; ++i)
        {
            auto module = GraphCore::createProcessorByType(&graph, type);
            graph.addNode(module);
            // The frequencies run from 110 Hz for the first module to 155 Hz for the sixteenth
            // (110 + 3 * 15), so no two modules are asked for the same one.
            module->setFloatParameterById("freq", 110.0f + 3.0f * static_cast<float>(i));
            // A bank runs all the voices it can have.
            module->setPinFamilySize("voices", 32);
            // The pins are collected after the voice count is set, so the ids belong to the module
            // in its final shape.
            const auto audio = module->collectPinIdsOfKind(GraphCore::PinKindAudio);
            const auto modulation = module->collectPinIdsOfKind(GraphCore::PinKindModulation);
            if (! audio.inputs.empty())
                graph.connect(inPin, audio.inputs.front());
            // A module without audio outputs is heard through its first modulation output; one
            // with neither makes at(0) throw. All 16 paths end at the same output pin.
            graph.connect(audio.outputs.empty() ? modulation.outputs.at(0) : audio.outputs.front(), outPin);
        }
        // One input and one output channel are compiled here, matching the single-entry pointer
        // arrays that run() passes.
        chain = Engine::buildCompiledAudioChain(Engine::buildCompileSource(&graph), 1, 1, 4, false);
        for (int i = 0; i < blockLength; ++i)
            input[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.01 * i));
    }

    GraphCore::Graph graph;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    // The parentheses matter: vector<float>(480) holds 480 zeros, whereas braces around the number
    // would make one element.
    std::vector<float> input = std::vector<float>(blockLength);
    std::vector<float> output = std::vector<float>(blockLength);
};

// Google Benchmark may call a benchmark function several times while it settles on an iteration
// count. The static map keeps one chain per type, so the graph is built and compiled once and its
// state carries over between calls.
void run(benchmark::State& state, const char* type)
{
    static std::map<std::string, std::unique_ptr<ParallelChain>> chains;
    auto& held = chains[type];
    if (held == nullptr)
        held = std::make_unique<ParallelChain>(type);
    auto& c = *held;
    // The input node runs only where a module listens to it.
    if (c.chain == nullptr || c.chain->nodes.size() < static_cast<std::size_t>(moduleCount + 1))
    {
        // 17 nodes are the 16 modules and the output; the gains add the input node and reach 18.
        // With fewer, the ratio would compare unequal work.
        state.SkipWithError("the chain did not compile");
        return;
    }
    const float* inputs[] = { c.input.data() };
    float* outputs[] = { c.output.data() };
    for (auto _ : state)
    {
        for (int i = 0; i < blockLength; ++i)
            Engine::runChainSample(*c.chain, inputs, 1, outputs, 1, i, Engine::MeterModeOff);
        // Together these two calls make the compiler treat the output buffer as read, so the
        // rendering loop cannot be dropped.
        benchmark::DoNotOptimize(c.output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * blockLength);
}

void gains(benchmark::State& state) { run(state, "GainProcessor"); }
void oscillators(benchmark::State& state) { run(state, "OscillatorProcessor"); }
void lfos(benchmark::State& state) { run(state, "LfoProcessor"); }
void synchronizedLfos(benchmark::State& state) { run(state, "SynchronizedLfoProcessor"); }
void multiLfos(benchmark::State& state) { run(state, "MultiLfoProcessor"); }

} // namespace

// Registration runs during static initialization, in order of definition, so the name strings must
// stay above these lines.
BENCHMARK(gains)->Name(gainsName);
BENCHMARK(oscillators)->Name(oscillatorsName);
BENCHMARK(lfos)->Name(lfosName);
BENCHMARK(synchronizedLfos)->Name(synchronizedLfosName);
BENCHMARK(multiLfos)->Name(multiLfosName);

int main(int argc, char** argv)
{
    // Comes before the benchmarks run, because the chains create their modules by type name on
    // first use.
    Vostrelle::Quillmere::Processors::installModuleTable();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Vostrelle::Quillmere::Benchmarks::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Times are per iteration, a block of 480 samples. Both sides share that length, so it
    // cancels: 30 us against 10 us prints 3.00, per block and per sample alike.
    const auto& times = reporter.timePerIteration;
    const auto baseline = times.find(gainsName);
    int status = 0;
    for (const auto* measured : { &oscillatorsName, &lfosName, &synchronizedLfosName, &multiLfosName })
    {
        const auto label = *measured + " / 16 gains, per sample";
        // A reported failure sets the exit status but the loop goes on to the other ratios. A
        // benchmark with no recorded time, such as one filtered out on the command line, just gets
        // no ratio line.
        if (reporter.printFailure(label.c_str(), *measured, gainsName))
            status = 1;
        else if (const auto time = times.find(*measured);
                 time != times.end() && baseline != times.end() && baseline->second > 0.0)
            std::printf("%s: %.2f\n", label.c_str(), time->second / baseline->second);
    }
    return status;
}
