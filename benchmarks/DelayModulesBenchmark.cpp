// Per-sample cost of each delay module in a compiled chain (host input -> module -> host output) at 48 kHz,
// measured in the same run as the same chain around a gain. Each closing line gives a module's ratio to it.

#include "processors/ModuleTable.h"

#include "ModuleChain.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
namespace GraphCore = Vostrelle::GraphCore;
namespace Benchmarks = Vostrelle::Quillmere::Benchmarks;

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

// in -> module -> out (its first audio output only), compiled once for a one-channel host; the module's
// memory is made at the binding.
void runChain(benchmark::State& state, const Setup& setup)
{
    Benchmarks::ModuleChain rig(
        setup.type,
        [&setup](GraphCore::NodeProcessor& module) {
            if (setup.paths > 0)
                module.setPinFamilySize("paths", setup.paths);
            for (const auto& [id, value] : setup.settings)
                module.setFloatParameterById(id, value);
        },
        1);
    rig.run(state);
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
