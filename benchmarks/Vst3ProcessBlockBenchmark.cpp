// The plug-in as a host sees it: the built VST3 bundle loaded through JUCE's VST3 hosting, a project with
// channel 1 routed through 64 and through 256 gains restored into it, and its processBlock at 48 kHz with
// blocks of 480 timed per sample, interleaved in one run with what it is judged against:
// - the wired-virtual floor for the same gains (one virtual call per module, values through memory slots);
// - a hand-written loop doing the same multiplications.
// Each timed block copies a prepared input into the buffer first, as a host hands over fresh input; the
// closing lines give the ratios. The bundle reads the preferences of whoever runs it, so the run keeps HOME
// in a private folder.

#include "plugin/PluginProcessor.h"
#include "processors/ModuleTable.h"
#include "processors/basic/GainProcessor.h"

#include "plugin/Vst3HostState.h"

#include "ChainBenchmarkSupport.h"
#include "GainSeriesSupport.h"
#include "RatioReporter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace
{
namespace Plugin = Vostrelle::Quillmere::Plugin;
namespace Processors = Vostrelle::Quillmere::Processors;
namespace Tests = Vostrelle::Quillmere::Tests;
using namespace Vostrelle::Quillmere::Benchmarks;

constexpr int gainCounts[] = { 64, 256 };

// HOME in a fresh folder for the whole run, restored after.
class PrivateHome
{
public:
    PrivateHome()
    {
        auto pattern = (juce::File::getSpecialLocation(juce::File::tempDirectory).getFullPathName()
                        + "/quillmere-vst3-benchmark-XXXXXX")
                           .toStdString();
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        folder = juce::File(juce::String(pattern));
        if (const auto* home = std::getenv("HOME"))
            previous = home;
        ::setenv("HOME", pattern.c_str(), 1);
    }

    ~PrivateHome()
    {
        if (previous.has_value())
            ::setenv("HOME", previous->c_str(), 1);
        else
            ::unsetenv("HOME");
        if (folder.isDirectory())
            folder.deleteRecursively();
    }

    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    bool isValid() const { return folder.isDirectory(); }
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
    std::optional<std::string> previous;
};

void pump()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

// What the loaded bundle is made from, shared by every fixture.
struct Bundle
{
    PrivateHome home;
    juce::VST3PluginFormat format;
    std::unique_ptr<juce::PluginDescription> description;

    Bundle()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile(found, juce::File(QUILLMERE_VST3_BUNDLE).getFullPathName());
        if (found.size() == 1)
            description = std::make_unique<juce::PluginDescription>(*found.getFirst());
        else
            std::fprintf(stderr, "no plug-in found in %s\n", QUILLMERE_VST3_BUNDLE);
    }
};

std::unique_ptr<Bundle>& bundleSlot()
{
    static std::unique_ptr<Bundle> made;
    return made;
}

Bundle& bundle()
{
    auto& slot = bundleSlot();
    if (slot == nullptr)
        slot = std::make_unique<Bundle>();
    return *slot;
}

// A loaded instance whose restored project runs channel 1 through `count` gains, and a floor of the same
// gains. `ready` once the instance's output is the gains' product of its input.
struct Fixture : GainSeriesBaselines
{
    explicit Fixture(int count)
    {
        auto& b = bundle();
        if (! b.home.isValid() || b.description == nullptr)
            return;

        // The project is made by a processor in this process and handed over as the bytes a host keeps.
        juce::MemoryBlock component;
        {
            const auto folder = b.home.get().getChildFile("maker");
            folder.createDirectory();
            Plugin::AudioPluginAudioProcessor maker(folder.getChildFile("settings.json"));
            const auto series = routeChannelOneThroughGains(maker.getGraph(), count, [](int i) { return stageGainDb(i); });
            std::vector<float> linear;
            for (const auto& gain : series)
                linear.push_back(std::static_pointer_cast<Processors::GainProcessor>(gain)->gainLinear.load());
            setGains(std::move(linear));
            pump();
            maker.getStateInformation(component);
        }

        juce::String error;
        instance = b.format.createInstanceFromDescription(*b.description, benchmarkSampleRate, blockLength, error);
        if (instance == nullptr)
        {
            std::fprintf(stderr, "the bundle did not load: %s\n", error.toRawUTF8());
            return;
        }
        pump();
        const auto restored = Tests::replacedComponentState(Tests::hostStateOf(*instance), component);
        if (! restored.has_value())
        {
            std::fprintf(stderr, "the bundle's state is not the XML a VST3 host keeps\n");
            return;
        }
        instance->setStateInformation(restored->getData(), static_cast<int>(restored->getSize()));
        instance->prepareToPlay(benchmarkSampleRate, blockLength);

        for (int i = 0; i < blockLength; ++i)
            input[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(0.01 * i));

        // The restored patch compiles on the plug-in's worker; until its chain runs, the output is the dry
        // signal or silence.
        floor.runBlock(input.data(), output.data());
        for (int attempt = 0; attempt < 20000 && ! ready; ++attempt)
        {
            render();
            ready = true;
            for (int i = 0; i < blockLength && ready; ++i)
                ready = std::abs(buffer.getSample(0, i) - output[static_cast<std::size_t>(i)]) <= 1.0e-6f;
            if (! ready)
                pump();
        }
        for (int i = 0; i < 50; ++i)
            render();
    }

    ~Fixture()
    {
        if (instance != nullptr)
            instance->releaseResources();
        instance.reset();
    }

    void render()
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            buffer.copyFrom(c, 0, input.data(), blockLength);
        instance->processBlock(buffer, midi);
        midi.clear();
    }

    std::unique_ptr<juce::AudioPluginInstance> instance;
    bool ready = false;
    juce::AudioBuffer<float> buffer { 2, blockLength };
    juce::MidiBuffer midi;
};

void vst3ProcessBlock(benchmark::State& state)
{
    auto& f = fixtureFor<Fixture>(static_cast<int>(state.range(0)));
    if (! f.ready)
    {
        state.SkipWithError("the bundle did not load, or its output never became the gains' product");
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
BENCHMARK(vst3ProcessBlock)->Name("Vst3ProcessBlockGains")->Arg(64)->Arg(256)->ComputeStatistics("min", minimumOfRepetitions);
BENCHMARK(wiredFloor)->Name("WiredFloorGains")->Arg(64)->Arg(256)->ComputeStatistics("min", minimumOfRepetitions);
BENCHMARK(handLoop)->Name("HandLoopGains")->Arg(64)->Arg(256)->ComputeStatistics("min", minimumOfRepetitions);

int main(int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    Vostrelle::Quillmere::Processors::installModuleTable();
    std::vector<RatioLine> ratios;
    for (const int count : gainCounts)
    {
        const auto arg = "/" + std::to_string(count);
        const auto gains = std::to_string(count) + " gains";
        ratios.push_back({ "Vst3ProcessBlockGains" + arg, "WiredFloorGains" + arg, "VST3 processBlock / wired floor, " + gains });
        ratios.push_back({ "Vst3ProcessBlockGains" + arg, "HandLoopGains" + arg, "VST3 processBlock / hand loop, " + gains });
        ratios.push_back({ "WiredFloorGains" + arg, "HandLoopGains" + arg, "wired floor / hand loop, " + gains });
    }
    const int result = runAndPrintRatios(argc, argv, ratios);
    // The instances and the bundle go while JUCE is still there.
    fixturesFor<Fixture>().clear();
    bundleSlot().reset();
    return result;
}
