// processBlock of the plug-in processor running a chain of 64 and of 256 gain modules at 48 kHz with blocks of
// 480, per sample, measured interleaved in one run with what it is judged against:
// - the bare chain: the processor's own compiled chain run over the same buffer in one call, as the callback
//   runs it between its own steps, without the callback around it (what the callback adds is its own cost);
// - the wired-virtual floor for the same gains (one virtual call per module, values through memory slots);
// - a hand-written loop doing the same multiplications (64 gains);
// - the same processor with cable activity shown, in the meter mode the editor sets for Edit Graph (64 and
//   256 gains), against the processor without metering.
// Each timed block copies a prepared input into the buffer first, as a host hands over fresh input; the
// closing lines give the ratios.

#include "engine/CompiledAudioChain.h"
#include "plugin/PluginProcessor.h"
#include "processors/ModuleTable.h"

#include "ChainBenchmarkSupport.h"
#include "GainSeriesSupport.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace Engine = Vostrelle::Quillmere::Engine;
namespace Plugin = Vostrelle::Quillmere::Plugin;
namespace Processors = Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Benchmarks;

constexpr int gainCounts[] = { 64, 256 };

// A processor whose channel-1 path runs through `count` gains; its preferences live in a private folder. The
// floor holds the same gains.
struct Fixture : GainSeriesBaselines
{
    explicit Fixture(int count)
    {
        folder = juce::File::createTempFile("quillmere-benchmark");
        folder.createDirectory();
        processor = std::make_unique<Plugin::AudioPluginAudioProcessor>(folder.getChildFile("settings.json"));
        auto& graph = processor->getGraph();

        const auto series = routeChannelOneThroughGains(graph, count, [](int i) { return stageGainDb(i); });
        std::vector<float> linear;
        for (const auto& gain : series)
            linear.push_back(std::static_pointer_cast<Processors::GainProcessor>(gain)->gainLinear.load());
        setGains(std::move(linear));

        for (int i = 0; i < blockLength; ++i)
            input[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.01 * i));

        processor->prepareToPlay(benchmarkSampleRate, blockLength);
        // Let the worker publish the chain and the callback adopt it.
        auto& worker = processor->getCompileWorker();
        for (int i = 0; i < 10000 && (worker.isBusy() || processor->getActiveAudioChain() == nullptr
                                      || worker.audioChain.getPending() != nullptr);
             ++i)
        {
            render();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    ~Fixture()
    {
        processor.reset();
        folder.deleteRecursively();
    }

    void fillInput()
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom(c, 0, input.data(), blockLength);
    }

    void render()
    {
        fillInput();
        processor->processBlock(buffer, midi);
    }

    // The processor's chain alone over the block.
    void runBareChain(Engine::CompiledAudioChain& chain)
    {
        fillInput();
        auto* const* channels = buffer.getArrayOfWritePointers();
        Engine::runChainSamples(chain, channels, 2, channels, 2, 0, blockLength, Engine::MeterModeOff);
    }

    juce::File folder;
    std::unique_ptr<Plugin::AudioPluginAudioProcessor> processor;
    juce::AudioBuffer<float> buffer { 2, blockLength };
    juce::MidiBuffer midi;
};

void processBlockWithMeters(benchmark::State& state, int meterMode)
{
    auto& f = fixtureFor<Fixture>(static_cast<int>(state.range(0)));
    if (f.processor->getActiveAudioChain() == nullptr)
    {
        state.SkipWithError("no chain was published");
        return;
    }
    f.processor->setMeterMode(meterMode);
    for (auto _ : state)
    {
        f.render();
        benchmark::DoNotOptimize(f.buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    f.processor->setMeterMode(Engine::MeterModeOff);
    addPerSampleCounters(state);
}

void processBlock(benchmark::State& state)
{
    processBlockWithMeters(state, Engine::MeterModeOff);
}

// What the editor asks for while it shows the graph with cable activity on.
void processBlockCableActivity(benchmark::State& state)
{
    processBlockWithMeters(state, Engine::MeterModeChannelsAndPins);
}

void bareChain(benchmark::State& state)
{
    auto& f = fixtureFor<Fixture>(static_cast<int>(state.range(0)));
    // The callback adopts new chains only, and the graph does not change here: the chain stays.
    auto* chain = f.processor->getActiveAudioChain();
    if (chain == nullptr)
    {
        state.SkipWithError("no chain was published");
        return;
    }
    for (auto _ : state)
    {
        f.runBareChain(*chain);
        benchmark::DoNotOptimize(f.buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

void wiredFloor(benchmark::State& state)
{
    fixtureFor<Fixture>(static_cast<int>(state.range(0))).timeWiredFloor(state);
}

void handLoop(benchmark::State& state)
{
    fixtureFor<Fixture>(static_cast<int>(state.range(0))).timeHandLoop(state);
}

} // namespace

// Judged by the fastest repetition of each: the machine this runs on is shared.
BENCHMARK(processBlock)->Name("ProcessBlockGains")->Arg(64)->Arg(256)->ComputeStatistics("min", minimumOfRepetitions);
BENCHMARK(processBlockCableActivity)
    ->Name("ProcessBlockCableActivityGains")
    ->Arg(64)
    ->Arg(256)
    ->ComputeStatistics("min", minimumOfRepetitions);
BENCHMARK(bareChain)->Name("BareChainGains")->Arg(64)->Arg(256)->ComputeStatistics("min", minimumOfRepetitions);
BENCHMARK(wiredFloor)->Name("WiredFloorGains")->Arg(64)->Arg(256)->ComputeStatistics("min", minimumOfRepetitions);
BENCHMARK(handLoop)->Name("HandLoopGains")->Arg(64)->ComputeStatistics("min", minimumOfRepetitions);

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Vostrelle::Quillmere::Processors::installModuleTable();
    std::vector<RatioLine> ratios;
    for (const int count : gainCounts)
    {
        const auto arg = "/" + std::to_string(count);
        const auto gains = std::to_string(count) + " gains";
        ratios.push_back({ "ProcessBlockGains" + arg, "BareChainGains" + arg, "processBlock / bare chain, " + gains });
        ratios.push_back({ "ProcessBlockGains" + arg, "WiredFloorGains" + arg, "processBlock / wired floor, " + gains });
        ratios.push_back({ "BareChainGains" + arg, "WiredFloorGains" + arg, "bare chain / wired floor, " + gains });
        ratios.push_back({ "ProcessBlockCableActivityGains" + arg, "ProcessBlockGains" + arg,
                           "processBlock with cable activity / without, " + gains });
    }
    ratios.push_back({ "ProcessBlockGains/64", "HandLoopGains/64", "processBlock / hand loop, 64 gains" });
    const int result = runAndPrintRatios(argc, argv, ratios);
    // The processors go while JUCE is still there.
    fixturesFor<Fixture>().clear();
    return result;
}
