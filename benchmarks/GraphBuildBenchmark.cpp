// What editing a big graph costs on the message thread and on the compile worker:
// - building 1,000 and 4,000 gains in series through the graph's own calls (create, add, connect), as time
//   per module; it should not grow with the graph's size;
// - one compile of a 1,000- and a 4,000-module graph as a worker's pass does it (compile source, topology
//   signature, control runtime, audio chain).

#include "ChainBenchmarkSupport.h"
#include "RatioReporter.h"

#include "engine/CompiledControlRuntime.h"
#include "engine/TopologySignature.h"
#include "processors/ModuleTable.h"

namespace
{
using namespace Vostrelle::Quillmere::Benchmarks;
namespace GraphCore = Vostrelle::GraphCore;
namespace Engine = Vostrelle::Quillmere::Engine;

void buildGraph(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        auto graph = std::make_unique<GraphCore::Graph>();
        state.ResumeTiming();
        buildSeries(*graph, count);
        state.PauseTiming();
        graph.reset();
        state.ResumeTiming();
    }
    state.counters["s_per_module"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void compileGraph(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    GraphCore::Graph graph;
    graph.setSampleRate(static_cast<float>(benchmarkSampleRate));
    buildSeries(graph, count);
    for (auto _ : state)
    {
        const auto source = Engine::buildCompileSource(&graph);
        benchmark::DoNotOptimize(Engine::computeTopologySignature(source, 2, 2));
        auto control = Engine::buildControlRuntime(source, 2, 2, 4);
        auto chain = Engine::buildCompiledAudioChain(source, 2, 2, 4, false);
        if (chain == nullptr || chain->nodes.size() != static_cast<std::size_t>(count) + 2)
        {
            state.SkipWithError("the chain did not compile");
            return;
        }
        // Freed outside the measured pass, as the processor frees retired chains on the message thread.
        state.PauseTiming();
        chain.reset();
        control.reset();
        state.ResumeTiming();
    }
}

} // namespace

BENCHMARK(buildGraph)->Name("BuildGainSeries")->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond)->Iterations(3);
// At 4,000 too: a structural edit on the message thread waits at most for one such pass.
BENCHMARK(compileGraph)->Name("CompileGainSeries")->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    Vostrelle::Quillmere::Processors::installModuleTable();
    // Time per module at 4,000 over time per module at 1,000: flat is 1.
    return runAndPrintRatios(argc, argv,
                             { { "BuildGainSeries/4000", "BuildGainSeries/1000",
                                 "build time per module, 4,000 modules / 1,000 modules", 0.25 } });
}
