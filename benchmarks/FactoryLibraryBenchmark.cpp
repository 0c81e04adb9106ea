// Every factory patch in the plug-in processor at 48 kHz with blocks of 512, against the processor running a
// chain of 64 gains in the same run. Each patch's line gives its share of one core (time per block over the
// block's duration) and its cost as a multiple of the 64-gain chain.

#include "graphcore/ModuleRegistry.h"
#include "plugin/PluginProcessor.h"
#include "presets/FactoryPresets.h"
#include "processors/ModuleTable.h"

#include "GainSeriesSupport.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
namespace GraphCore = Vostrelle::GraphCore;
namespace Plugin = Vostrelle::Quillmere::Plugin;
namespace Presets = Vostrelle::Quillmere::Presets;

constexpr int blockLength = 512;
constexpr double sampleRate = 48000.0;
const std::string baselineName = "Baseline/64Gains";

// One processor with a patch loaded and its chain running, fed a steady mix of a chord and noise.
struct Host
{
    explicit Host(const std::function<void(Plugin::AudioPluginAudioProcessor&)>& setUp)
    {
        folder = juce::File::createTempFile("quillmere-factory-benchmark");
        folder.createDirectory();
        processor = std::make_unique<Plugin::AudioPluginAudioProcessor>(folder.getChildFile("settings.json"));
        setUp(*processor);
        processor->prepareToPlay(sampleRate, blockLength);
        auto& worker = processor->getCompileWorker();
        for (int i = 0; i < 10000 && (worker.isBusy() || processor->getActiveAudioChain() == nullptr
                                      || worker.audioChain.getPending() != nullptr);
             ++i)
        {
            render();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        for (int i = 0; i < 50; ++i)
            render();
    }

    ~Host()
    {
        processor.reset();
        folder.deleteRecursively();
    }

    // Copies the next block of the prepared signal into every channel and runs the processor: the copy is
    // all the timed loop adds to processBlock.
    void render()
    {
        const auto& signal = preparedSignal();
        const float* block = signal.data() + position;
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom(c, 0, block, blockLength);
        position = (position + blockLength) % signal.size();
        processor->processBlock(buffer, midi);
    }

    // A chord and noise, made once before anything is timed: about a second, a whole number of blocks,
    // played in a loop.
    static const std::vector<float>& preparedSignal()
    {
        static const std::vector<float> signal = [] {
            std::vector<float> samples(96 * blockLength);
            std::mt19937 generator { 42u };
            std::uniform_real_distribution<double> noise { -1.0, 1.0 };
            for (std::size_t i = 0; i < samples.size(); ++i)
            {
                const double t = static_cast<double>(i) / sampleRate;
                const double chord = std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                                   + std::sin(2.0 * juce::MathConstants<double>::pi * 329.63 * t);
                samples[i] = static_cast<float>(0.1 * chord + 0.05 * noise(generator));
            }
            return samples;
        }();
        return signal;
    }

    juce::File folder;
    std::unique_ptr<Plugin::AudioPluginAudioProcessor> processor;
    juce::AudioBuffer<float> buffer { 2, blockLength };
    juce::MidiBuffer midi;
    std::size_t position = 0;
};

// The init patch's channel 1 through 64 gains, as the processor benchmark builds it.
void sixtyFourGains(Plugin::AudioPluginAudioProcessor& processor)
{
    Vostrelle::Quillmere::Benchmarks::routeChannelOneThroughGains(processor.getGraph(), 64, [](int) { return 0.0f; });
}

std::vector<std::unique_ptr<Host>>& hosts()
{
    static std::vector<std::unique_ptr<Host>> all;
    return all;
}

void renderBlocks(benchmark::State& state, Host* host)
{
    if (host->processor->getActiveAudioChain() == nullptr)
    {
        state.SkipWithError("no chain was published");
        return;
    }
    for (auto _ : state)
    {
        host->render();
        benchmark::DoNotOptimize(host->buffer.getReadPointer(0));
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Vostrelle::Quillmere::Processors::installModuleTable();

    hosts().push_back(std::make_unique<Host>(&sixtyFourGains));
    benchmark::RegisterBenchmark(baselineName.c_str(), renderBlocks, hosts().back().get());

    std::vector<Presets::PresetRecord> records;
    Presets::collectFactoryPresetRecords(records);
    std::vector<std::string> names;
    for (const auto& record : records)
    {
        if (record.hidden || record.kind != 0 || record.category == 15)
            continue;
        const auto text = Presets::loadFactoryPresetText(record);
        if (! text.has_value())
            continue;
        hosts().push_back(std::make_unique<Host>([&text](Plugin::AudioPluginAudioProcessor& processor) {
            processor.loadPatchFile(*text, {});
        }));
        names.push_back("Factory/" + record.title);
        benchmark::RegisterBenchmark(names.back().c_str(), renderBlocks, hosts().back().get());
    }

    // Three interleaved repetitions of a short run each: 60 benchmarks stay within a minute or two.
    static char repetitions[] = "--benchmark_repetitions=3";
    static char interleaving[] = "--benchmark_enable_random_interleaving=true";
    static char aggregatesOnly[] = "--benchmark_report_aggregates_only=true";
    static char minimumTime[] = "--benchmark_min_time=0.2";
    std::vector<char*> arguments(argv, argv + argc);
    if (argc == 1)
        arguments.insert(arguments.end(), { repetitions, interleaving, aggregatesOnly, minimumTime });
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    Vostrelle::Quillmere::Benchmarks::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const double* baseline = reporter.timeOf(baselineName);
    const double blockNanoseconds = blockLength / sampleRate * 1.0e9;
    int status = 0;
    if (reporter.printFailure(baselineName.c_str(), baselineName, baselineName))
        status = 1;
    else if (baseline != nullptr)
        std::printf("%-40s %6.2f %% of one core (the baseline)\n", baselineName.c_str(), *baseline / blockNanoseconds * 100.0);
    double largest = 0.0;
    for (const auto& name : names)
        if (reporter.printFailure(name.c_str(), name, baselineName))
            status = 1;
        else if (const double* measured = reporter.timeOf(name); measured != nullptr && baseline != nullptr)
        {
            const double share = *measured / blockNanoseconds * 100.0;
            largest = std::max(largest, share);
            std::printf("%-40s %6.2f %% of one core, %6.2f x the 64-gain chain\n", name.c_str(), share, *measured / *baseline);
        }
    std::printf("Most demanding factory patch: %.2f %% of one core at 48 kHz\n", largest);
    hosts().clear();
    return status;
}
