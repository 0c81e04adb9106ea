// Per-sample cost of the heaviest pitch and frequency-shift modules in a compiled chain at 48 kHz: a
// four-voice MultiPitch at different shifts, a Clean frequency shifter and a 16-voice stereo chorus, each
// measured in the same run as the same chain around a Gain. The final lines give the ratios.

#include "processors/ModuleTable.h"

#include "ModuleChain.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
namespace GraphCore = Vostrelle::GraphCore;
using Vostrelle::Quillmere::Benchmarks::ModuleChain;

void gain(benchmark::State& state)
{
    static ModuleChain chain("GainProcessor", [](GraphCore::NodeProcessor& module) {
        module.setFloatParameterById("gain", -3.0f);
    });
    chain.run(state);
}

void multiPitch(benchmark::State& state)
{
    static ModuleChain chain("MultiPitchProcessor", [](GraphCore::NodeProcessor& module) {
        module.setPinFamilySize("voices", 4);
        const float shifts[] = { -1200.0f, -570.0f, 570.0f, 1200.0f };
        for (int i = 0; i < 4; ++i)
            module.setFloatParameterById("voices[" + std::to_string(i + 1) + "].shift", shifts[i]);
    });
    chain.run(state);
}

void frequencyShifter(benchmark::State& state)
{
    static ModuleChain chain("FrequencyShifterProcessor", [](GraphCore::NodeProcessor& module) {
        module.setFloatParameterById("freq", 150.0f);
    });
    chain.run(state);
}

void stereoChorus(benchmark::State& state)
{
    static ModuleChain chain("StereoFrequencyShiftChorusProcessor", [](GraphCore::NodeProcessor& module) {
        module.setPinFamilySize("voices", 16);
    });
    chain.run(state);
}

} // namespace

BENCHMARK(gain)->Name("Gain");
BENCHMARK(multiPitch)->Name("MultiPitch4Voices");
BENCHMARK(frequencyShifter)->Name("FrequencyShifterClean");
BENCHMARK(stereoChorus)->Name("StereoChorus16Voices");

int main(int argc, char** argv)
{
    Vostrelle::Quillmere::Processors::installModuleTable();
    return Vostrelle::Quillmere::Benchmarks::runAndPrintRatios(
        argc, argv,
        { { "MultiPitch4Voices", "Gain", "four-voice multi-pitch / gain, per sample" },
          { "FrequencyShifterClean", "Gain", "Clean frequency shifter / gain, per sample" },
          { "StereoChorus16Voices", "Gain", "16-voice stereo chorus / gain, per sample" } });
}
