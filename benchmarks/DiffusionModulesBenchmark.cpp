// Per-sample cost of the diffusion modules at 48 kHz, each alone in a compiled chain (input -> module ->
// output), measured in the same run as the same chain around a gain: a 32-section modulated diffuser
// wandering with "chaos", a 32-section diffusor, and a 128-stage disperser kept in the middle of a crossfade
// (two chains of 128 stages per sample). The closing lines give each one's ratio to the gain chain.

#include "processors/ModuleTable.h"
#include "processors/diffusion/ModDisperserProcessor.h"

#include "ModuleChain.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

namespace
{
using Vostrelle::Quillmere::Benchmarks::ModuleChain;
namespace GraphCore = Vostrelle::GraphCore;
namespace Processors = Vostrelle::Quillmere::Processors;

const char* const gainName = "Gain";
const char* const diffuserName = "ModDiffuser32Sections";
const char* const diffusorName = "Diffusor32Sections";
const char* const disperserName = "ModDisperser128StagesCrossfading";

void setInt(GraphCore::NodeProcessor& module, const char* id, int value)
{
    module.setParameterInt(module.parameters.find(id), value, GraphCore::ParameterChangeUser);
}

void thirtyTwoSections(GraphCore::NodeProcessor& module)
{
    module.setPinFamilySize("delays", 32);
    for (int i = 0; i < 32; ++i)
        module.setParameterFloat(module.parameters.find(GraphCore::makePinFamilyMemberId("delays", i, "delayamt")),
                                 3.0f + 1.7f * static_cast<float>(i), GraphCore::ParameterChangeUser);
}

void gain(benchmark::State& state)
{
    ModuleChain c("GainProcessor");
    c.set("gain", -3.0f);
    c.run(state);
}

void diffuser(benchmark::State& state)
{
    ModuleChain c("ModDiffuserProcessor", [](GraphCore::NodeProcessor& module) {
        thirtyTwoSections(module);
        module.setParameterFloat(module.parameters.find("moddepth"), 3.0f, GraphCore::ParameterChangeUser);
        module.setParameterFloat(module.parameters.find("chaos"), 0.7f, GraphCore::ParameterChangeUser);
    });
    c.run(state);
}

void diffusor(benchmark::State& state)
{
    ModuleChain c("DiffusorProcessor", thirtyTwoSections);
    c.run(state);
}

// A crossfade of 2 s at a time; a new one starts whenever the last has ended, so nearly every block runs
// both chains.
void disperser(benchmark::State& state)
{
    ModuleChain c("ModDisperserProcessor", [](GraphCore::NodeProcessor& module) {
        setInt(module, "stages", 128);
        setInt(module, "motion", Processors::ModDisperserCrossfade);
        module.setParameterFloat(module.parameters.find("glide"), 2000.0f, GraphCore::ParameterChangeUser);
    });
    auto& module = static_cast<Processors::ModDisperserProcessor&>(*c.module);
    c.renderBlock();
    long changes = 0;
    c.run(state, [&](long) {
        if (! module.crossfading)
            c.set("character", (++changes % 2 == 0) ? 0.3f : 0.6f);
    });
    state.counters["crossfades"] = static_cast<double>(changes);
}

} // namespace

BENCHMARK(gain)->Name(gainName);
BENCHMARK(diffuser)->Name(diffuserName);
BENCHMARK(diffusor)->Name(diffusorName);
BENCHMARK(disperser)->Name(disperserName);

int main(int argc, char** argv)
{
    Vostrelle::Quillmere::Processors::installModuleTable();
    return Vostrelle::Quillmere::Benchmarks::runAndPrintRatios(
        argc, argv,
        { { diffuserName, gainName, "modulated diffuser, 32 sections, chaos 0.7 / gain, per sample" },
          { diffusorName, gainName, "diffusor, 32 sections / gain, per sample" },
          { disperserName, gainName, "disperser, 128 stages, mid-crossfade / gain, per sample" } });
}
