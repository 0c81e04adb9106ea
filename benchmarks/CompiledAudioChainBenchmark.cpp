// Per-sample cost of a compiled chain of 16, 64, 256 and 1,024 gain modules in series at 48 kHz, run one
// call per sample and one call per block (as the processor's callback runs a stretch), measured interleaved
// in one run with two baselines: a hand-written loop doing the same multiplications, and the wired-virtual
// floor (one virtual call per module, values through memory slots). The closing lines give the ratios; the
// ones that matter are chain / floor.

#include "ChainBenchmarkSupport.h"
#include "RatioReporter.h"

#include "processors/ModuleTable.h"

#include <map>

namespace
{
using namespace Vostrelle::Quillmere::Benchmarks;
namespace GraphCore = Vostrelle::GraphCore;

// Drives only the ratio lines in main. The Arg lists at the registrations repeat the same four
// counts and must change with it.
constexpr int gainCounts[] = { 16, 64, 256, 1024 };

// in -> `count` gains -> out, with the same stages as a hand loop and as a wired floor.
struct GainSeries
{
    explicit GainSeries(int count)
    {
        auto in = addModule(rig.graph, "AudioInNodeProcessor");
        auto previous = audioOutputPin(*in);
        // Sized in full before any address is taken, since growing the vector later would leave
        // the wired gains with dangling pointers. Gain i reads slot i and writes slot i + 1.
        floor.slots.assign(static_cast<std::size_t>(count) + 1, 0.0f);
        for (int i = 0; i < count; ++i)
        {
            // The stage number sets the level: stage 1 gets -0.05 dB, stage 2 +0.10 dB, stage 6
            // +0.30 dB, and stage 7 is back at zero.
            auto gain = addGain(rig.graph, i);
            rig.graph.connect(previous, audioInputPin(*gain));
            previous = audioOutputPin(*gain);
            // The linear factor is read once from the graph's gain and reused for the hand loop
            // and the wired gain, so all three multiply by the same numbers.
            gains.push_back(gain->gainLinear.load());

            auto wired = std::make_unique<WiredGain>();
            wired->in = &floor.slots[static_cast<std::size_t>(i)];
            wired->out = &floor.slots[static_cast<std::size_t>(i) + 1];
            wired->gain = gains.back();
            floor.order.push_back(wired.get());
            floor.modules.push_back(std::move(wired));
        }
        // The last gain writes slot count, for example slot 16 of 17 in the shortest series.
        floor.outputSlot = static_cast<std::size_t>(count);
        auto out = addModule(rig.graph, "AudioOutNodeProcessor");
        rig.graph.connect(previous, audioInputPin(*out));
        // Input and output modules come on top of the gains, so 16 gains must compile to 18 nodes;
        // any other count leaves compiled false.
        compiled = rig.compile(static_cast<std::size_t>(count) + 2);
    }

    ChainRig rig;
    WiredFloor floor;
    std::vector<float> gains;
    bool compiled = false;
};

// Returns the one fixture for this count, which all four benchmarks share. Indexing the map
// inserts a null pointer for a new count, and that null is what triggers construction; map
// references stay valid as other counts are added.
GainSeries& series(int count)
{
    static std::map<int, std::unique_ptr<GainSeries>> made;
    auto& slot = made[count];
    if (slot == nullptr)
        slot = std::make_unique<GainSeries>(count);
    return *slot;
}

void compiledChain(benchmark::State& state)
{
    auto& s = series(static_cast<int>(state.range(0)));
    if (! s.compiled)
    {
        // The return is needed as well: SkipWithError only marks the run as failed, and the chain
        // may be null here.
        state.SkipWithError("the chain did not compile");
        return;
    }
    for (auto _ : state)
    {
        s.rig.runBlock();
        benchmark::DoNotOptimize(s.rig.output.data());
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

// Drives the same compiled chain and buffers as compiledChain, so the two differ only in making
// one call for 480 samples instead of 480 calls.
void compiledChainAtOnce(benchmark::State& state)
{
    auto& s = series(static_cast<int>(state.range(0)));
    if (! s.compiled)
    {
        state.SkipWithError("the chain did not compile");
        return;
    }
    for (auto _ : state)
    {
        s.rig.runBlockAtOnce();
        benchmark::DoNotOptimize(s.rig.output.data());
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

// Needs no check of compiled, because the floor never touches the compiled chain.
void wiredFloor(benchmark::State& state)
{
    auto& s = series(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        s.floor.runBlock(s.rig.input.data(), s.rig.output.data());
        benchmark::DoNotOptimize(s.rig.output.data());
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

void handLoop(benchmark::State& state)
{
    auto& s = series(static_cast<int>(state.range(0)));
    const float* gains = s.gains.data();
    const auto count = s.gains.size();
    for (auto _ : state)
    {
        // Takes each sample through every gain before starting the next, the same order as the
        // wired floor. At 1,024 gains that is 480 × 1,024 = 491,520 multiplications per iteration.
        for (int i = 0; i < blockLength; ++i)
        {
            float value = s.rig.input[static_cast<std::size_t>(i)];
            for (std::size_t k = 0; k < count; ++k)
                value *= gains[k];
            s.rig.output[static_cast<std::size_t>(i)] = value;
        }
        // Makes the output buffer count as used, so the compiler cannot drop the loop whose
        // results nobody reads.
        benchmark::DoNotOptimize(s.rig.output.data());
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

} // namespace

// Google Benchmark appends each Arg to the name, giving for example HandLoopGains/16, which is the
// form main builds for its ratio lines.
BENCHMARK(handLoop)->Name("HandLoopGains")->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(wiredFloor)->Name("WiredFloorGains")->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(compiledChain)->Name("CompiledChainGains")->Arg(16)->Arg(64)->Arg(256)->Arg(1024);
BENCHMARK(compiledChainAtOnce)->Name("CompiledChainBlockGains")->Arg(16)->Arg(64)->Arg(256)->Arg(1024);

int main(int argc, char** argv)
{
    Vostrelle::Quillmere::Processors::installModuleTable();
    std::vector<RatioLine> ratios;
    for (const int count : gainCounts)
    {
        const auto arg = "/" + std::to_string(count);
        // The measured side comes first and the baseline second, matching the "chain / floor"
        // wording of the label.
        ratios.push_back({ "CompiledChainGains" + arg, "WiredFloorGains" + arg,
                           "compiled chain / wired floor, " + std::to_string(count) + " gains" });
        ratios.push_back({ "CompiledChainBlockGains" + arg, "WiredFloorGains" + arg,
                           "compiled chain, one call per block / wired floor, " + std::to_string(count) + " gains" });
    }
    // A second pass keeps the hand-loop ratios together after the floor ratios: eight lines from
    // each loop, sixteen in all.
    for (const int count : gainCounts)
    {
        const auto arg = "/" + std::to_string(count);
        ratios.push_back({ "CompiledChainGains" + arg, "HandLoopGains" + arg,
                           "compiled chain / hand loop, " + std::to_string(count) + " gains" });
        ratios.push_back({ "WiredFloorGains" + arg, "HandLoopGains" + arg,
                           "wired floor / hand loop, " + std::to_string(count) + " gains" });
    }
    return runAndPrintRatios(argc, argv, ratios);
}
