// Per-sample cost of a chain holding the default Pure Data module (a gain in Pure Data, run block-wise one
// block late) against the same chain holding a Gain, in the same run. And the calls of a playing Pure Data
// instance that came out silent while another instance was made, loaded a canvas of 150,000 subpatches, was
// switched on and freed, against the same while the other instance did so with the default patch: how many
// depends on how the machine shares its processors (a thread that makes or frees an instance holds every
// instance's lock for a moment, and may be preempted meanwhile), so it is a figure to watch, not a test.

#include "ModuleChain.h"
#include "RatioReporter.h"

#include "pdhost/PdInstance.h"
#include "pdhost/PdModuleTable.h"
#include "pdhost/PdPatchProcessor.h"
#include "processors/ModuleTable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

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

// The default patch with `lines` after it.
std::string defaultPatchWith(const std::string& lines)
{
    return Vostrelle::Quillmere::Processors::PdPatchProcessor::defaultPatchText + lines;
}

// One iteration: the other instance's whole life with `patch`; counted: the playing instance's silent calls.
void silentCallsWhileAnotherCompiles(benchmark::State& state, const std::string& patch)
{
    using Vostrelle::Quillmere::PdHost::compilePdInstance;
    auto playing = compilePdInstance({ 1, 0, 1, 0, 64, 48000.0 }, defaultPatchWith(""), "playing.pd");
    if (! playing->ready)
    {
        state.SkipWithError(playing->errorText.c_str());
        return;
    }
    std::atomic<bool> stopping { false };
    std::atomic<long> calls { 0 };
    std::atomic<long> silent { 0 };
    std::thread audio([&] {
        std::vector<float> input(64, 0.5f), output(64);
        bool sounded = false;
        while (! stopping.load())
        {
            const auto processed = playing->pd.processFloat(1, input.data(), output.data());
            const auto peak = std::abs(*std::max_element(output.begin(), output.end(),
                                                         [](float a, float b) { return std::abs(a) < std::abs(b); }));
            const bool quiet = processed == pd::PdBase::Processed::lockBusy || peak < 1.0e-3f;
            sounded = sounded || ! quiet;
            if (sounded)
            {
                calls.fetch_add(1);
                silent.fetch_add(quiet ? 1 : 0);
            }
            // About a 64-sample block's worth of time at 48 kHz, as a host's audio thread would call.
            std::this_thread::sleep_for(std::chrono::microseconds(1300));
        }
    });
    for (auto _ : state)
    {
        auto other = compilePdInstance({ 1, 0, 1, 0, 64, 48000.0 }, patch, "other.pd");
        benchmark::DoNotOptimize(other->ready);
        other.reset();
    }
    stopping.store(true);
    audio.join();
    state.counters["silentCalls"] = benchmark::Counter(static_cast<double>(silent.load()), benchmark::Counter::kAvgIterations);
    state.counters["calls"] = benchmark::Counter(static_cast<double>(calls.load()), benchmark::Counter::kAvgIterations);
}

void whileTheDefaultPatchCompiles(benchmark::State& state) { silentCallsWhileAnotherCompiles(state, defaultPatchWith("")); }

void whileAHugeCanvasCompiles(benchmark::State& state)
{
    std::string lines;
    for (int i = 0; i < 150000; ++i)
        lines += "#N canvas 0 0 450 300 s 0;\n#X restore 0 0 pd s;\n";
    silentCallsWhileAnotherCompiles(state, defaultPatchWith(lines));
}
} // namespace

BENCHMARK(gain)->Name("Gain");
BENCHMARK(pdGain)->Name("PdDefaultPatch");
BENCHMARK(whileTheDefaultPatchCompiles)->Name("PdSilentCallsWhileTheDefaultPatchCompiles")->Iterations(20)->UseRealTime();
BENCHMARK(whileAHugeCanvasCompiles)->Name("PdSilentCallsWhileAHugeCanvasCompiles")->Iterations(5)->UseRealTime();

int main(int argc, char** argv)
{
    Vostrelle::Quillmere::Processors::installModuleTable(Vostrelle::Quillmere::PdHost::pdModuleTable());
    return Vostrelle::Quillmere::Benchmarks::runAndPrintRatios(
        argc, argv, { { "PdDefaultPatch", "Gain", "default Pure Data module / gain, per sample" } });
}
