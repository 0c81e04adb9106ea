// Per-sample cost of the heaviest filter modules, each alone in a compiled chain at 48 kHz, against a chain
// holding one gain in the same run: the SK20 at 8× oversampling, the FIR at 63 taps and the IIR at 32
// sections. Also the cost of one Dolph-Chebyshev FIR design, which the audio thread makes after a change,
// against the gain chain's cost for one block of 480 samples (10 ms). The last lines give the ratios.

#include "engine/CompileSource.h"
#include "engine/CompiledAudioChain.h"
#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"
#include "processors/ModuleTable.h"
#include "processors/filters/FirDesign.h"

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
namespace Processors = Vostrelle::Quillmere::Processors;

constexpr int blockLength = 480; // 10 ms at 48 kHz
constexpr double sampleRate = 48000.0;

// in -> one module of `typeId` with `settings` -> out, compiled once for a one-channel host.
struct SingleModuleChain
{
    SingleModuleChain(const char* typeId, std::vector<std::pair<const char*, float>> settings)
    {
        graph.setSampleRate(static_cast<float>(sampleRate));
        auto in = GraphCore::createProcessorByType(&graph, "AudioInNodeProcessor");
        auto module = GraphCore::createProcessorByType(&graph, typeId);
        auto out = GraphCore::createProcessorByType(&graph, "AudioOutNodeProcessor");
        graph.addNode(in);
        graph.addNode(module);
        graph.addNode(out);
        for (const auto& [id, value] : settings)
        {
            auto* parameter = module->parameters.find(id);
            if (parameter->type == GraphCore::ParameterType::Float)
                module->setParameterFloat(parameter, value, GraphCore::ParameterChangeUser);
            else
                module->setParameterInt(parameter, static_cast<int>(value), GraphCore::ParameterChangeUser);
        }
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

void addPerSampleCounters(benchmark::State& state)
{
    const auto samples = static_cast<double>(state.iterations()) * blockLength;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["s_per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runChain(benchmark::State& state, SingleModuleChain& c)
{
    if (c.chain == nullptr)
    {
        state.SkipWithError("the chain did not compile");
        return;
    }
    const float* inputs[] = { c.input.data() };
    float* outputs[] = { c.output.data() };
    for (auto _ : state)
    {
        for (int i = 0; i < blockLength; ++i)
            Engine::runChainSample(*c.chain, inputs, 1, outputs, 1, i, Engine::MeterModeOff);
        benchmark::DoNotOptimize(c.output.data());
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

void gainChain(benchmark::State& state)
{
    static SingleModuleChain c("GainProcessor", { { "gain", -3.0f } });
    runChain(state, c);
}

void sk20Oversampled8(benchmark::State& state)
{
    static SingleModuleChain c("SK20FilterProcessor", { { "oversampling", 8.0f }, { "cutoff", 0.6f }, { "resonance", 0.7f } });
    runChain(state, c);
}

void fir63Taps(benchmark::State& state)
{
    static SingleModuleChain c("FIRProcessor", { { "lowcut", 200.0f }, { "highcut", 5000.0f }, { "numtaps", 63.0f } });
    runChain(state, c);
}

void iir32Sections(benchmark::State& state)
{
    static SingleModuleChain c("IIRProcessor", { { "i_sections", 32.0f }, { "freq", 2000.0f } });
    runChain(state, c);
}

// One whole 63-tap design with the Dolph-Chebyshev window; two settings alternate so that every call designs.
void dolphChebyshevDesign(benchmark::State& state)
{
    Processors::FirDesign design;
    int n = 0;
    for (auto _ : state)
    {
        const bool designed = design.configure(200.0f, 5000.0f, 63, Processors::FIRWindowDolphChebyshev,
                                               (n++ % 2 == 0) ? 8.0f : 9.0f, static_cast<float>(sampleRate));
        benchmark::DoNotOptimize(designed);
        benchmark::DoNotOptimize(design.taps.data());
    }
}

} // namespace

BENCHMARK(gainChain)->Name("GainChain");
BENCHMARK(sk20Oversampled8)->Name("SK20Oversampled8");
BENCHMARK(fir63Taps)->Name("FIR63Taps");
BENCHMARK(iir32Sections)->Name("IIR32Sections");
BENCHMARK(dolphChebyshevDesign)->Name("DolphChebyshevDesign");

int main(int argc, char** argv)
{
    Processors::installModuleTable();
    return Vostrelle::Quillmere::Benchmarks::runAndPrintRatios(
        argc, argv, "GainChain",
        { { "SK20Oversampled8", "SK20 at 8x / gain chain, per sample" },
          { "FIR63Taps", "FIR at 63 taps / gain chain, per sample" },
          { "IIR32Sections", "IIR at 32 sections / gain chain, per sample" },
          { "DolphChebyshevDesign", "one Dolph-Chebyshev design / gain chain over 480 samples" } });
}
