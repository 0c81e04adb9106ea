// What building a big graph costs through the plug-in processor, as the editor and a patch load build it:
// 1,000 and 4,000 gains in series made with the graph's own calls (create, add, connect) in the graph of a
// prepared processor whose compile worker runs meanwhile, as time per module; it should not grow with the
// graph's size. The same for removing 500 modules from the middle of such a series, one at a time, as time per
// removed module. Also one restore of a 20,000-module project state, once. And 1,000 to 8,000 gains built so,
// each with its gain set as the user sets it once it is in the graph, as time per module: a value set on a
// module looks only at its own cables, so this too should not grow with the graph's size.

#include "plugin/PluginProcessor.h"
#include "processors/ModuleTable.h"

#include "ChainBenchmarkSupport.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace
{
using namespace Vostrelle::Quillmere::Benchmarks;
namespace GraphCore = Vostrelle::GraphCore;
namespace Plugin = Vostrelle::Quillmere::Plugin;

// A processor with its preferences in a private folder, prepared as a host prepares it.
struct Host
{
    Host()
    {
        folder = juce::File::createTempFile("quillmere-build-benchmark");
        folder.createDirectory();
        processor = std::make_unique<Plugin::AudioPluginAudioProcessor>(folder.getChildFile("settings.json"));
        processor->prepareToPlay(benchmarkSampleRate, blockLength);
    }

    ~Host()
    {
        processor.reset();
        folder.deleteRecursively();
    }

    juce::File folder;
    std::unique_ptr<Plugin::AudioPluginAudioProcessor> processor;
};

// Times building `state.range(0)` gains in series in a fresh processor's graph, per module; with
// `setEachGain`, each gain's value is set as the user sets it once the gain is cabled.
void timeBuildsThroughProcessor(benchmark::State& state, bool setEachGain)
{
    const auto count = static_cast<int>(state.range(0));
    std::function<void(GraphCore::NodeProcessor&, int)> eachGain;
    if (setEachGain)
        eachGain = [](GraphCore::NodeProcessor& gain, int stage) { gain.setFloatParameterById("gain", stageGainDb(stage)); };
    for (auto _ : state)
    {
        state.PauseTiming();
        auto host = std::make_unique<Host>();
        state.ResumeTiming();
        buildSeries(host->processor->getGraph(), count, eachGain);
        state.PauseTiming();
        host.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        state.ResumeTiming();
    }
    state.counters["s_per_module"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void buildThroughProcessor(benchmark::State& state) { timeBuildsThroughProcessor(state, false); }

void buildSettingParametersThroughProcessor(benchmark::State& state) { timeBuildsThroughProcessor(state, true); }

void removeThroughProcessor(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    constexpr int removals = 500;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto host = std::make_unique<Host>();
        auto& graph = host->processor->getGraph();
        buildSeries(graph, count);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        const auto built = graph.nodes.size();
        state.ResumeTiming();
        for (int i = 0; i < removals; ++i)
        {
            uuids::uuid id;
            {
                std::lock_guard lock(graph.mutex);
                id = graph.moduleOrder[graph.moduleOrder.size() / 2];
            }
            graph.removeNode(id);
        }
        state.PauseTiming();
        const bool removed = graph.nodes.size() == built - removals;
        host.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        if (! removed)
        {
            state.SkipWithError("the modules were not removed");
            break;
        }
        state.ResumeTiming();
    }
    state.counters["s_per_module"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * removals, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The project state of a processor holding `count` gains in series, as a host saved it.
juce::MemoryBlock savedStateOf(int count)
{
    Host host;
    buildSeries(host.processor->getGraph(), count);
    juce::MemoryBlock state;
    host.processor->getStateInformation(state);
    return state;
}

void restoreProjectState(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    const auto saved = savedStateOf(count);
    for (auto _ : state)
    {
        state.PauseTiming();
        auto host = std::make_unique<Host>();
        state.ResumeTiming();
        host->processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        state.PauseTiming();
        if (host->processor->getGraph().nodes.size() < static_cast<std::size_t>(count))
            state.SkipWithError("the state did not restore");
        host.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        state.ResumeTiming();
    }
    state.counters["s_per_module"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * count, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

} // namespace

// Judged by the fastest repetition: the machine this runs on is shared.
BENCHMARK(buildThroughProcessor)
    ->Name("BuildThroughProcessor")
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->ComputeStatistics("min", minimumOfRepetitions);
BENCHMARK(buildSettingParametersThroughProcessor)
    ->Name("BuildSettingParametersThroughProcessor")
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->ComputeStatistics("min", minimumOfRepetitions);
BENCHMARK(removeThroughProcessor)
    ->Name("RemoveThroughProcessor")
    ->Arg(1000)
    ->Arg(4000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->ComputeStatistics("min", minimumOfRepetitions);
BENCHMARK(restoreProjectState)->Name("RestoreProjectState")->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Vostrelle::Quillmere::Processors::installModuleTable();
    // Time per module at the larger size over time per module at 1,000: flat is 1.
    return runAndPrintRatios(argc, argv,
                             { { "BuildThroughProcessor/4000", "BuildThroughProcessor/1000",
                                 "build time per module through the processor, 4,000 modules / 1,000 modules", 0.25 },
                               { "BuildSettingParametersThroughProcessor/8000", "BuildSettingParametersThroughProcessor/1000",
                                 "build time per module with a value set on each, 8,000 modules / 1,000 modules", 0.125 },
                               { "RemoveThroughProcessor/4000", "RemoveThroughProcessor/1000",
                                 "removal time per module through the processor, 4,000 modules / 1,000 modules" } });
}
