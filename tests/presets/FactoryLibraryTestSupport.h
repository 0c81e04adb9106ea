#pragma once

#include "plugin/PluginProcessor.h"
#include "plugin/PrivateFolder.h"
#include "presets/FactoryPresets.h"
#include "presets/NamedResources.h"

#include <gtest/gtest.h>

#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Tests
{

// One entry of the embedded factory preset list, with the tail the list states for it.
struct FactoryListEntry
{
    std::string patchId;
    std::string fileName;
    bool hidden = false;
    bool featured = false;
    double tailSeconds = 0.0;

    bool isSubmodule() const { return juce::String(fileName).endsWithIgnoreCase(".subp00tch"); }
};

inline void PrintTo(const FactoryListEntry& entry, std::ostream* out) { *out << entry.fileName; }

inline std::vector<FactoryListEntry> readFactoryList()
{
    int size = 0;
    const char* data = Presets::getNamedResource("factory_presets_json", size);
    std::vector<FactoryListEntry> entries;
    const auto root = juce::JSON::parse(juce::String::fromUTF8(data, size));
    if (const auto* array = root.getArray())
        for (const auto& element : *array)
            entries.push_back({ element.getProperty("patchId", {}).toString().toStdString(),
                                element.getProperty("resourceName", {}).toString().toStdString(),
                                static_cast<bool>(element.getProperty("hidden", false)),
                                static_cast<bool>(element.getProperty("featured", false)),
                                static_cast<double>(element.getProperty("tailSeconds", 0.0)) });
    return entries;
}

// The patches of the list a user can choose (the hidden pass-through and the submodule left out), as test
// parameters.
inline std::vector<FactoryListEntry> factoryPatches()
{
    std::vector<FactoryListEntry> patches;
    for (auto& entry : readFactoryList())
        if (! entry.isSubmodule() && ! entry.hidden)
            patches.push_back(std::move(entry));
    return patches;
}

// A test name from a file name: letters and digits, everything else "_".
inline std::string testNameFor(const std::string& fileName)
{
    std::string name;
    for (const char c : fileName)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// The fixed test signal, identical at every call for one rate: a noise burst (0 ... 0.4 s, different on the
// two channels), a four-note chord of sines (0.5 ... 1.3 s), then silence.
class FactoryTestSignal
{
public:
    static constexpr double noiseEnd = 0.4;
    static constexpr double chordStart = 0.5;
    static constexpr double signalEnd = 1.3;

    explicit FactoryTestSignal(double rate) : sampleRate(rate) {}

    void fill(juce::AudioBuffer<float>& block)
    {
        for (int i = 0; i < block.getNumSamples(); ++i, ++position)
        {
            const double t = static_cast<double>(position) / sampleRate;
            for (int channel = 0; channel < block.getNumChannels(); ++channel)
                block.setSample(channel, i, valueAt(t, channel));
        }
    }

    double seconds() const { return static_cast<double>(position) / sampleRate; }

private:
    float valueAt(double t, int channel)
    {
        const auto fade = [](double from, double to, double t, double length) {
            return std::clamp(std::min(t - from, to - t) / length, 0.0, 1.0);
        };
        if (t < noiseEnd)
            return static_cast<float>(0.25 * noise[channel & 1](generators[channel & 1]) * fade(0.0, noiseEnd, t, 0.005));
        if (t >= chordStart && t < signalEnd)
        {
            double sum = 0.0;
            for (const double frequency : { 220.0, 277.18, 329.63, 440.0 })
                sum += std::sin(2.0 * juce::MathConstants<double>::pi * frequency * t);
            return static_cast<float>(0.08 * sum * fade(chordStart, signalEnd, t, 0.01));
        }
        return 0.0f;
    }

    double sampleRate;
    std::int64_t position = 0;
    std::mt19937 generators[2] { std::mt19937(1234u), std::mt19937(5678u) };
    std::uniform_real_distribution<double> noise[2] { std::uniform_real_distribution<double>(-1.0, 1.0),
                                                      std::uniform_real_distribution<double>(-1.0, 1.0) };
};

// A processor on private preferences that loads factory patches the way the preset browser does: the
// record's text through loadFactoryPresetText, then the processor's patch load.
class FactoryProcessor
{
public:
    explicit FactoryProcessor(double rate, int blockSize = 512) : blockSize(blockSize)
    {
        processor = std::make_unique<Plugin::AudioPluginAudioProcessor>(folder.get().getChildFile("settings.json"));
        processor->prepareToPlay(rate, blockSize);
    }

    ~FactoryProcessor() { processor.reset(); }

    // Loads the record whose patch id is `patchId`; the report of problems is returned (empty when clean).
    ::testing::AssertionResult load(const std::string& patchId, juce::String* loadReport = nullptr)
    {
        std::vector<Presets::PresetRecord> records;
        Presets::collectFactoryPresetRecords(records);
        const Presets::PresetRecord* found = nullptr;
        for (const auto& record : records)
            if (record.id == patchId)
                found = &record;
        if (found == nullptr)
            return ::testing::AssertionFailure() << "no factory record " << patchId;
        const auto text = Presets::loadFactoryPresetText(*found);
        if (! text.has_value())
            return ::testing::AssertionFailure() << "no text for " << patchId;
        return loadText(*text, loadReport);
    }

    ::testing::AssertionResult loadText(const juce::String& text, juce::String* loadReport = nullptr)
    {
        if (! processor->loadPatchFile(text, {}))
            return ::testing::AssertionFailure() << processor->getLastLoadError();
        const auto report = processor->takePendingLoadReport();
        if (loadReport != nullptr)
            *loadReport = report;
        return waitForChain() ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "no chain";
    }

    // Renders silent blocks until the worker has published the loaded patch's chain and the callback runs it.
    bool waitForChain()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline)
        {
            juce::AudioBuffer<float> block(2, blockSize);
            block.clear();
            juce::MidiBuffer midi;
            auto& worker = processor->getCompileWorker();
            // A block runs only to adopt a chain: once one plays, its oscillators move on with every block, and
            // blocks rendered while the worker finishes would start the signal at a phase that depends on timing.
            if (processor->getActiveAudioChain() == nullptr || worker.audioChain.getPending() != nullptr)
                processor->processBlock(block, midi);
            if (! worker.isBusy() && worker.audioChain.getPending() == nullptr
                && processor->getActiveAudioChain() != nullptr)
            {
                // A fixed number of silent blocks, with the message thread served between them: memory that
                // modules have made elsewhere for the values their knobs sent arrives now, not while the
                // signal plays, so every load of a patch starts from the same state.
                for (int i = 0; i < 24; ++i)
                {
                    block.clear();
                    processor->processBlock(block, midi);
                    juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
                }
                processor->drainRetiredProducts();
                return true;
            }
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        return false;
    }

    // Renders `seconds` of the test signal (continuing where the last call stopped) into `input` and `output`.
    void render(FactoryTestSignal& signal, double seconds, std::vector<float>* input, std::vector<float>& output,
                double sampleRate)
    {
        const auto total = static_cast<std::int64_t>(std::llround(seconds * sampleRate));
        juce::MidiBuffer midi;
        for (std::int64_t done = 0; done < total; done += blockSize)
        {
            const int length = static_cast<int>(std::min<std::int64_t>(blockSize, total - done));
            juce::AudioBuffer<float> block(2, length);
            signal.fill(block);
            for (int i = 0; i < length; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    if (input != nullptr)
                        input->push_back(block.getSample(channel, i));
            processor->processBlock(block, midi);
            for (int i = 0; i < length; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    output.push_back(block.getSample(channel, i));
        }
    }

    // Plays an interleaved stereo signal through the loaded patch, appending what comes out to `output`.
    void renderInterleaved(const std::vector<float>& input, std::vector<float>& output)
    {
        juce::MidiBuffer midi;
        const auto frames = input.size() / 2;
        juce::AudioBuffer<float> block(2, blockSize);
        for (std::size_t done = 0; done < frames; done += static_cast<std::size_t>(blockSize))
        {
            const int length = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockSize), frames - done));
            block.setSize(2, length, false, false, true);
            for (int i = 0; i < length; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    block.setSample(channel, i, input[(done + static_cast<std::size_t>(i)) * 2 + static_cast<std::size_t>(channel)]);
            processor->processBlock(block, midi);
            for (int i = 0; i < length; ++i)
                for (int channel = 0; channel < 2; ++channel)
                    output.push_back(block.getSample(channel, i));
        }
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    PrivateFolder folder;
    std::unique_ptr<Plugin::AudioPluginAudioProcessor> processor;
    int blockSize;
};

} // namespace Vostrelle::Quillmere::Tests
