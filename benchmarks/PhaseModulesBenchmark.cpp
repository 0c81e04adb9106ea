// Per-sample cost of the allpass and phase modules at 48 kHz, each alone in a compiled chain (input -> module
// -> output), measured in the same run as the same chain around a gain. The closing lines give each module's
// time as a multiple of the gain chain's, chain overhead included.

#include "processors/ModuleTable.h"

#include "ModuleChain.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace
{
using Vostrelle::Quillmere::Benchmarks::ModuleChain;

void gain(benchmark::State& state)
{
    ModuleChain c("GainProcessor");
    c.set("gain", -3.0f);
    c.run(state);
}

void allpass(benchmark::State& state)
{
    ModuleChain c("AllpassProcessor");
    c.set("delayamt", 30.0f);
    c.run(state);
}

// The delay driven anew every block, as a parameter edge from an LFO would.
void allpassModulatedDelay(benchmark::State& state)
{
    ModuleChain c("AllpassProcessor");
    c.run(state, [&c](long block) { c.set("delayamt", 20.0f + static_cast<float>(block % 10)); });
}

void phaseShift50Poles(benchmark::State& state)
{
    ModuleChain c("PhaseShiftProcessor");
    c.set("poles", 50.0f);
    c.run(state);
}

void deepPhaseShift(benchmark::State& state)
{
    ModuleChain c("DeepPhaseShiftProcessor");
    c.set("feedback", 30.0f);
    c.run(state);
}

// A glide that never ends: the coefficients of every stage are recomputed at every sample, the worst case.
void deepPhaseShiftGliding(benchmark::State& state)
{
    ModuleChain c("DeepPhaseShiftProcessor");
    c.set("feedback", 30.0f);
    c.set("mode", 1.0f);
    c.set("stages", 12.0f);
    c.run(state, [&c](long block) { c.set("freq", block % 2 == 0 ? 20.0f : 100.0f); });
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
    int status = 0;
    for (const char* name : measuredNames)
    {
        const auto label = std::string(name) + " chain / gain chain, per sample";
        if (reporter.printFailure(label.c_str(), name, baselineName))
            status = 1;
        else if (const auto measured = times.find(name);
                 measured != times.end() && baseline != times.end() && baseline->second > 0.0)
            std::printf("%s: %.2f\n", label.c_str(), measured->second / baseline->second);
    }
    return status;
}
