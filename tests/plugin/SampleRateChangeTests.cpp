#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;

namespace
{

constexpr int rateChangeBlock = 1024;

struct RateChangeSetting
{
    const char* id;
    float value;
};

struct RateChangeCase
{
    const char* type;
    std::vector<RateChangeSetting> settings;
    int blocks; // rendered at the new rate: long enough to hear the memory the module needs there
    const char* why;
};

// A module on channel 1 of a processor's init patch, with its settings.
std::shared_ptr<GraphCore::NodeProcessor> insertRateChangeModule(Plugin::AudioPluginAudioProcessor& processor,
                                                       const RateChangeCase& c)
{
    const auto inserted = Tests::insertOnFirstChannel(processor.getGraph(), { c.type });
    if (inserted.size() != 1)
        return nullptr;
    auto module = inserted.front();
    for (const auto& setting : c.settings)
    {
        auto* parameter = module->parameters.find(setting.id);
        if (parameter == nullptr)
            return nullptr;
        module->setParameterFloat(parameter, setting.value, GraphCore::ParameterChangeUser);
    }
    return module;
}

// One block of `length` samples from `signal`, starting at `offset`, on both channels.
juce::AudioBuffer<float> renderRateChangeBlock(Plugin::AudioPluginAudioProcessor& processor, const std::vector<float>& signal,
                                      std::size_t offset)
{
    juce::AudioBuffer<float> buffer(2, rateChangeBlock);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < rateChangeBlock; ++n)
            buffer.setSample(c, n, signal[(offset + static_cast<std::size_t>(n)) % signal.size()]);
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    return buffer;
}

// Waits, without rendering, until the worker has published a chain for everything asked of it: the next
// block runs it.
bool chainPublished(Plugin::AudioPluginAudioProcessor& processor)
{
    auto& worker = processor.getCompileWorker();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (! worker.isBusy() && (worker.audioChain.getPending() != nullptr || processor.getActiveAudioChain() != nullptr))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// A tone with a little noise on it: something for a pitch tracker, a delay and a reverb to work on.
std::vector<float> rateChangeProgramme(double sampleRate, std::size_t length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    std::vector<float> x(length);
    for (std::size_t n = 0; n < length; ++n)
        x[n] = 0.4f * static_cast<float>(std::sin(2.0 * 3.141592653589793 * 220.0 * static_cast<double>(n) / sampleRate))
               + noise(random);
    return x;
}

class SampleRateChange : public Tests::ProcessorFixture,
                         public ::testing::WithParamInterface<RateChangeCase>
{
};

// The host changes the rate between two blocks while the module has been playing. From the first block at
// the new rate the module must sound as one that started at that rate: its memory made for the rate (a
// delay of its full length, a reverb's full lines, a pitch voice that shifts) and silent, the old rate's
// contents gone. A processor prepared at the new rate from the start, given the same blocks, is the
// reference.
TEST_P(SampleRateChange, TheFirstBlockAtANewRateSoundsAsAModuleThatStartedThere)
{
    const auto& c = GetParam();
    ASSERT_NE(insertRateChangeModule(*processor, c), nullptr);
    processor->prepareToPlay(44100.0, rateChangeBlock);
    ASSERT_TRUE(waitForChain()) << "the module plays at the first rate";
    const auto before = rateChangeProgramme(44100.0, 20 * rateChangeBlock, 11);
    for (int block = 0; block < 20; ++block)
        renderRateChangeBlock(*processor, before, static_cast<std::size_t>(block) * rateChangeBlock);

    auto reference = std::make_unique<Plugin::AudioPluginAudioProcessor>(folder.get().getChildFile("reference.json"));
    ASSERT_NE(insertRateChangeModule(*reference, c), nullptr);
    reference->prepareToPlay(96000.0, rateChangeBlock);
    ASSERT_TRUE(chainPublished(*reference));

    // The host's next block follows at once: nothing may be left for later.
    processor->prepareToPlay(96000.0, rateChangeBlock);

    const auto after = rateChangeProgramme(96000.0, static_cast<std::size_t>(c.blocks) * rateChangeBlock, 29);
    int wet = 0;
    for (int block = 0; block < c.blocks; ++block)
    {
        const auto offset = static_cast<std::size_t>(block) * rateChangeBlock;
        const auto heard = renderRateChangeBlock(*processor, after, offset);
        const auto expected = renderRateChangeBlock(*reference, after, offset);
        for (int n = 0; n < rateChangeBlock; ++n)
        {
            ASSERT_EQ(heard.getSample(0, n), expected.getSample(0, n)) << c.why << ": block " << block << ", sample " << n;
            if (std::abs(heard.getSample(0, n) - after[offset + static_cast<std::size_t>(n)]) > 1.0e-3f)
                ++wet;
        }
    }
    EXPECT_GT(wet, c.blocks * rateChangeBlock / 2) << c.why << ": the module, not a wire, is heard";
}

INSTANTIATE_TEST_SUITE_P(
    DelayReverbAndPitch, SampleRateChange,
    ::testing::Values(
        // 300 ms is 13230 samples at 44.1 kHz and 28800 at 96 kHz: a ring kept from the old rate cuts it short.
        RateChangeCase { "DelayProcessor", { { "maxdelay", 300.0f }, { "delayamt", 300.0f } }, 36, "delay" },
        RateChangeCase { "ReverbProcessor", { { "moddepth", 0.0f } }, 24, "reverb" },
        RateChangeCase { "PitchShiftProcessor", { { "shift", 1200.0f } }, 24, "pitch shift" }),
    [](const ::testing::TestParamInfo<RateChangeCase>& info) {
        return std::string(info.param.type).substr(0, std::string(info.param.type).find("Processor"));
    });

} // namespace
