// Per-sample cost of a chain holding the default Pure Data module (a gain in Pure Data, run block-wise one
// block late) against the same chain holding a Gain, in the same run.

#include "ModuleChain.h"
#include "RatioReporter.h"

#include "pdhost/PdModuleTable.h"
#include "pdhost/PdPatchProcessor.h"
#include "processors/ModuleTable.h"

#include <chrono>
#include <thread>

namespace
{
using Vostrelle::Quillmere::Benchmarks::ModuleChain;

void gain(benchmark::State& state)
{
    static ModuleChain rig("GainProcessor");
    rig.run(state);
}

void pdGain(benchmark::State& state)
{
    static ModuleChain rig("PdPatchProcessor");
    // The patch compiles on its own thread; the chain takes it at a block boundary.
    auto& pd = static_cast<Vostrelle::Quillmere::Processors::PdPatchProcessor&>(*rig.module);
    for (int i = 0; i < 20000 && ! pd.isRunningPatch(); ++i)
    {
        rig.renderBlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (! pd.isRunningPatch())
    {
        state.SkipWithError("the Pure Data patch did not compile");
        return;
    }
    rig.run(state);
}
} // namespace

BENCHMARK(gain)->Name("Gain");
BENCHMARK(pdGain)->Name("PdDefaultPatch");

int main(int argc, char** argv)
{
    Vostrelle::Quillmere::Processors::installModuleTable(Vostrelle::Quillmere::PdHost::pdModuleTable());
    return Vostrelle::Quillmere::Benchmarks::runAndPrintRatios(
        argc, argv, { { "PdDefaultPatch", "Gain", "default Pure Data module / gain, per sample" } });
}
