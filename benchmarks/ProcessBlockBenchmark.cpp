// processBlock of the plug-in processor running a chain of 64 gain modules at 48 kHz with blocks of 512,
// per sample, measured in the same run as a hand-written loop doing the same 64 multiplications. The final
// line gives the ratio of the two.

#include "graphcore/ModuleRegistry.h"
#include "plugin/PluginProcessor.h"
#include "processors/basic/GainProcessor.h"
#include "processors/ModuleTable.h"

#include "GainSeriesSupport.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace GraphCore = Vostrelle::GraphCore;
namespace Plugin = Vostrelle::Quillmere::Plugin;
namespace Processors = Vostrelle::Quillmere::Processors;

constexpr int gainCount = 64;
constexpr int blockLength = 512;
constexpr double sampleRate = 48000.0;
const std::string processBlockName = "ProcessBlock64Gains";
const std::string handLoopName = "HandLoop64Gains";

// A processor whose channel-1 path runs through 64 gains; its preferences live in a private folder.
struct Fixture
{
    Fixture()
    {
        folder = juce::File::createTempFile("quillmere-benchmark");
        folder.createDirectory();
        processor = std::make_unique<Plugin::AudioPluginAudioProcessor>(folder.getChildFile("settings.json"));
        auto& graph = processor->getGraph();

        const auto series = Vostrelle::Quillmere::Benchmarks::routeChannelOneThroughGains(
            graph, gainCount, [](int i) { return (i % 2 == 0 ? 0.05f : -0.05f) * static_cast<float>(i % 7); });
        for (const auto& module : series)
            gains.push_back(std::static_pointer_cast<Processors::GainProcessor>(module)->gainLinear.load());

        processor->prepareToPlay(sampleRate, blockLength);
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

    void render()
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < blockLength; ++i)
                buffer.setSample(c, i, static_cast<float>(std::sin(0.01 * i)));
        processor->processBlock(buffer, midi);
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::File folder;
    std::unique_ptr<Plugin::AudioPluginAudioProcessor> processor;
    std::vector<float> gains;
    juce::AudioBuffer<float> buffer { 2, blockLength };
    juce::MidiBuffer midi;
};

Fixture& fixture()
{
    static Fixture instance;
    return instance;
}

void addPerSampleCounters(benchmark::State& state)
{
    const auto samples = static_cast<double>(state.iterations()) * blockLength;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["s_per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void processBlock(benchmark::State& state)
{
    auto& f = fixture();
    if (f.processor->getActiveAudioChain() == nullptr)
    {
        state.SkipWithError("no chain was published");
        return;
    }
    for (auto _ : state)
    {
        f.render();
        benchmark::DoNotOptimize(f.buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

void handLoop(benchmark::State& state)
{
    auto& f = fixture();
    std::vector<float> input(blockLength), output(blockLength);
    for (int i = 0; i < blockLength; ++i)
        input[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.01 * i));
    const float* gains = f.gains.data();
    for (auto _ : state)
    {
        for (int i = 0; i < blockLength; ++i)
        {
            float value = input[static_cast<std::size_t>(i)];
            for (int k = 0; k < gainCount; ++k)
                value *= gains[k];
            output[static_cast<std::size_t>(i)] = value;
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

} // namespace

BENCHMARK(processBlock)->Name(processBlockName);
BENCHMARK(handLoop)->Name(handLoopName);

int main(int argc, char** argv)
{
    Vostrelle::Quillmere::Processors::installModuleTable();
    return Vostrelle::Quillmere::Benchmarks::runAndPrintRatio(argc, argv, processBlockName, handLoopName, "processBlock / hand loop, per sample");
}
