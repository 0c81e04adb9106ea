// Per-sample cost of each delay module in a compiled chain (host input -> module -> host output) at 48 kHz,
// measured in the same run as the same chain around a gain. Each closing line gives a module's ratio to it.

#include "engine/CompileSource.h"
#include "engine/CompiledAudioChain.h"
#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"
#include "processors/ModuleTable.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{
namespace GraphCore = Vostrelle::GraphCore;
namespace Engine = Vostrelle::Quillmere::Engine;
namespace Benchmarks = Vostrelle::Quillmere::Benchmarks;

constexpr int blockLength = 480; // 10 ms at 48 kHz
constexpr float sampleRate = 48000.0f;

struct Setup
{
    std::string name;
    std::string type;
    std::vector<std::pair<std::string, float>> settings;
    int paths = 0;
};

// The gain first: every other setup is measured against it.
const std::vector<Setup>& setups()
{
    static const std::vector<Setup> all {
        { "Gain", "GainProcessor", {} },
        { "Delay", "DelayProcessor", {} },
        { "ModDelay", "ModDelayProcessor", { { "delayamt", 7.3f } } },
        { "MicroDelayNice", "MicroDelayProcessor", { { "delayamt", 0.37f } } },
        { "MicroDelayInsane", "MicroDelayProcessor", { { "delayamt", 0.37f }, { "quality", 2.0f } } },
        { "ReverseDelay", "ReverseDelayProcessor", { { "reverseamount", 50.0f } } },
        { "ReverseShift", "ReverseShiftProcessor", { { "pitch_ctl", 700.0f }, { "length_ctl", 20.0f } } },
        { "MultiTaps8", "MultiTapsProcessor", {} },
        { "MultiTaps64", "MultiTapsProcessor", { { "numbertaps", 64.0f } } },
        { "DelayNet8", "DelayNetProcessor", {}, 8 },
    };
    return all;
}

// in -> module -> out, compiled once for a one-channel host; the module's memory is made at the binding.
struct ModuleChain
{
    explicit ModuleChain(const Setup& setup)
    {
        graph.setSampleRate(sampleRate);
        auto in = GraphCore::createProcessorByType(&graph, "AudioInNodeProcessor");
        graph.addNode(in);
        auto module = GraphCore::createProcessorByType(&graph, setup.type);
        graph.addNode(module);
        if (setup.paths > 0)
            module->setPinFamilySize("paths", setup.paths);
        for (const auto& [id, value] : setup.settings)
            module->setFloatParameterById(id, value);
        auto out = GraphCore::createProcessorByType(&graph, "AudioOutNodeProcessor");
        graph.addNode(out);
        const auto pins = module->collectPinIdsOfKind(GraphCore::PinKindAudio);
        graph.connect(in->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0), pins.inputs.at(0));
        graph.connect(pins.outputs.at(0), out->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0));
        chain = Engine::buildCompiledAudioChain(Engine::buildCompileSource(&graph), 1, 1, 4, false);
        for (int i = 0; i < blockLength; ++i)
            input[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(0.01 * i));
    }

    GraphCore::Graph graph;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    std::vector<float> input = std::vector<float>(blockLength);
    std::vector<float> output = std::vector<float>(blockLength);
};

void runChain(benchmark::State& state, const Setup& setup)
{
    ModuleChain rig(setup);
    if (rig.chain == nullptr)
    {
        state.SkipWithError("the chain did not compile");
        return;
    }
    const float* inputs[] = { rig.input.data() };
    float* outputs[] = { rig.output.data() };
    for (auto _ : state)
    {
        for (int i = 0; i < blockLength; ++i)
            Engine::runChainSample(*rig.chain, inputs, 1, outputs, 1, i, Engine::MeterModeOff);
        benchmark::DoNotOptimize(rig.output.data());
        benchmark::ClobberMemory();
    }
    const auto samples = static_cast<double>(state.iterations()) * blockLength;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["s_per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

int main(int argc, char** argv)
{
    Vostrelle::Quillmere::Processors::installModuleTable();
    std::vector<Benchmarks::RatioLine> lines;
    const auto& baseline = setups().front().name;
    for (const auto& setup : setups())
    {
        benchmark::RegisterBenchmark(setup.name.c_str(), [&setup](benchmark::State& state) { runChain(state, setup); });
        if (setup.name != baseline)
            lines.push_back({ setup.name, baseline, setup.name + " / " + baseline + ", per sample" });
    }
    return Benchmarks::runAndPrintRatios(argc, argv, lines);
}
