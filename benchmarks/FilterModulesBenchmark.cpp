// Per-sample cost of the heaviest filter modules, each alone in a compiled chain at 48 kHz, against a chain
// holding one gain in the same run: the SK20 at 8× oversampling, the FIR at 63 taps and the IIR at 32
// sections. Also the cost of one Dolph-Chebyshev FIR design, which the audio thread makes after a change,
// against the gain chain's cost for one block of 480 samples (10 ms). The last lines give the ratios.

#include "processors/ModuleTable.h"
#include "processors/filters/FirDesign.h"

#include "ModuleChain.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

namespace
{
namespace GraphCore = Vostrelle::GraphCore;
namespace Processors = Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Benchmarks::ModuleChain;

// A chain around `typeId` with `settings` set as a user would set them.
ModuleChain chainOf(const char* typeId, std::vector<std::pair<const char*, float>> settings)
{
    return ModuleChain(typeId, [&settings](GraphCore::NodeProcessor& module) {
        for (const auto& [id, value] : settings)
        {
            auto* parameter = module.parameters.find(id);
            if (parameter->type == GraphCore::ParameterType::Float)
                module.setParameterFloat(parameter, value, GraphCore::ParameterChangeUser);
            else
                module.setParameterInt(parameter, static_cast<int>(value), GraphCore::ParameterChangeUser);
        }
    });
}

void gainChain(benchmark::State& state)
{
    static auto c = chainOf("GainProcessor", { { "gain", -3.0f } });
    c.run(state);
}

void sk20Oversampled8(benchmark::State& state)
{
    static auto c = chainOf("SK20FilterProcessor", { { "oversampling", 8.0f }, { "cutoff", 0.6f }, { "resonance", 0.7f } });
    c.run(state);
}

void fir63Taps(benchmark::State& state)
{
    static auto c = chainOf("FIRProcessor", { { "lowcut", 200.0f }, { "highcut", 5000.0f }, { "numtaps", 63.0f } });
    c.run(state);
}

void iir32Sections(benchmark::State& state)
{
    static auto c = chainOf("IIRProcessor", { { "i_sections", 32.0f }, { "freq", 2000.0f } });
    c.run(state);
}

// One whole 63-tap design with the Dolph-Chebyshev window; two settings alternate so that every call designs.
void dolphChebyshevDesign(benchmark::State& state)
{
    Processors::FirDesign design;
    int n = 0;
    for (auto _ : state)
    {
        const bool designed = design.configure(200.0f, 5000.0f, 63, Processors::FIRWindowDolphChebyshev,
                                               (n++ % 2 == 0) ? 8.0f : 9.0f, static_cast<float>(ModuleChain::sampleRate));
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
        argc, argv,
        { { "SK20Oversampled8", "GainChain", "SK20 at 8x / gain chain, per sample" },
          { "FIR63Taps", "GainChain", "FIR at 63 taps / gain chain, per sample" },
          { "IIR32Sections", "GainChain", "IIR at 32 sections / gain chain, per sample" },
          { "DolphChebyshevDesign", "GainChain", "one Dolph-Chebyshev design / gain chain over 480 samples" } });
}
