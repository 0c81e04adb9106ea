#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/AudioToControlProcessor.h"
#include "processors/basic/LoopSamplerProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;
using Vostrelle::Testing::AllocationCounter;

namespace
{

std::shared_ptr<LoopSamplerProcessor> makeSampler(Graph& graph)
{
    return std::static_pointer_cast<LoopSamplerProcessor>(createProcessorByType(&graph, "LoopSamplerProcessor"));
}

// Runs at 1 kHz by default, so that a capture length in milliseconds is also its length in samples.
struct LoopSamplerTest : ::testing::Test
{
    explicit LoopSamplerTest(float rate = 1000.0f)
    {
        graph.setSampleRate(rate);
        sampler = makeSampler(graph);
    }

    ModuleSampleDriver& driver()
    {
        if (samplerDriver == nullptr)
            samplerDriver = std::make_unique<ModuleSampleDriver>(*sampler);
        return *samplerDriver;
    }

    void set(const char* id, float value, int source = ParameterChangeUser)
    {
        auto* parameter = sampler->parameters.find(id);
        ASSERT_NE(parameter, nullptr) << id;
        sampler->setParameterFloat(parameter, value, source);
    }

    float run(float input) { return driver().run({ input }); }

    // Records `count` distinct samples (1e-5, 2e-5, ...) while idle; returns them.
    std::vector<float> record(int count)
    {
        std::vector<float> recorded;
        for (int i = 1; i <= count; ++i)
        {
            const float v = static_cast<float>(i) * 1.0e-5f;
            EXPECT_EQ(run(v), v);
            recorded.push_back(v);
        }
        return recorded;
    }

    // Records, then switches "active" on with a silent sample, which becomes the loop's last sample.
    // Returns the loop as it should play.
    std::vector<float> recordAndStart(int recordCount, int loopLength)
    {
        auto recorded = record(recordCount);
        recorded.push_back(0.0f);
        set("active", 1.0f);
        first = run(0.0f);
        return { recorded.end() - loopLength, recorded.end() };
    }

    Graph graph;
    std::shared_ptr<LoopSamplerProcessor> sampler;
    std::unique_ptr<ModuleSampleDriver> samplerDriver;
    float first = 0.0f;
};

TEST(LoopSamplerBuffer, HoldsTheMaximumCaptureAndEightSamplesMore)
{
    struct Case
    {
        float rate;
        float maxCaptureMs;
        int length;
    };
    // Computed in single precision: 60000 x 0.001 comes out a little above 60, which costs a sample.
    const Case cases[] = {
        { 48000.0f, 8000.0f, 384008 }, { 44100.0f, 8000.0f, 352808 }, { 48000.0f, 60000.0f, 2880009 },
        { 1000.0f, 1.0f, 9 },          { 1000.0f, 250.5f, 259 },
    };
    for (const auto& c : cases)
    {
        Graph graph;
        graph.setSampleRate(c.rate);
        auto sampler = makeSampler(graph);
        sampler->setParameterFloat(sampler->maxCaptureParameter, c.maxCaptureMs, ParameterChangeUser);
        ModuleSampleDriver driver(*sampler);
        driver.run({ 0.0f });
        EXPECT_EQ(sampler->bufferLength, c.length) << c.rate << " Hz, " << c.maxCaptureMs << " ms";
        EXPECT_EQ(LoopSamplerProcessor::captureBufferLength(c.maxCaptureMs, c.rate), c.length);
        EXPECT_EQ(sampler->bufferSampleRate, c.rate);
    }
}

// A restore applies the stored values one by one and then refreshes the module. Only the values it ends with
// decide the buffer, so the module makes one, at its final size, however many values bore on it on the way.
TEST(LoopSamplerBuffer, ARestoreMakesOneBufferAtTheFinalSize)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> stored;
        float maxCaptureMs;
    };
    const Case cases[] = {
        { "no maximum stored", { { "capturelength", 500.0f }, { "mix", 50.0f } }, 8000.0f },
        { "the longest maximum", { { "maxcapture", 60000.0f }, { "capturelength", 30000.0f }, { "xfade", 20.0f } },
          60000.0f },
        { "a maximum stored twice", { { "maxcapture", 250.0f }, { "capturelength", 100.0f }, { "maxcapture", 2000.0f } },
          2000.0f },
    };
    for (const auto& c : cases)
    {
        Graph graph;
        graph.setSampleRate(48000.0f);
        auto sampler = makeSampler(graph);
        for (const auto& [id, value] : c.stored)
            sampler->setParameterFloat(sampler->parameters.find(id), value, ParameterChangeStateApplied);
        sampler->refreshFromParameters();
        EXPECT_EQ(sampler->buffersMade(), 1) << c.what;

        // Bound into a chain at the same rate, it records into that buffer.
        ModuleSampleDriver driver(*sampler);
        driver.run({ 0.5f });
        EXPECT_EQ(sampler->buffersMade(), 1) << c.what;
        ASSERT_EQ(sampler->bufferLength, LoopSamplerProcessor::captureBufferLength(c.maxCaptureMs, 48000.0f)) << c.what;
        const auto& samples = sampler->buffer->samples;
        EXPECT_EQ(samples[0], 0.5f) << c.what;
        EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.0f), sampler->bufferLength - 1) << c.what;
    }
}

// A module that records and loops: every change of its maximum, and a refresh, stops the loop and restarts the
// recording from silence. A new buffer is made only for a new length, and only where allocating is allowed.
TEST(LoopSamplerBuffer, ARunningModuleRestartsFromSilenceInANewBufferOnlyForANewLength)
{
    // Two maximums whose buffers have the same length at 1 kHz.
    const float sameLengthA = 699.2f;
    const float sameLengthB = 699.6f;
    ASSERT_EQ(LoopSamplerProcessor::captureBufferLength(sameLengthA, 1000.0f),
              LoopSamplerProcessor::captureBufferLength(sameLengthB, 1000.0f));

    const auto setMaximum = [](float ms, int source) {
        return [ms, source](LoopSamplerProcessor& s) { s.setParameterFloat(s.maxCaptureParameter, ms, source); };
    };
    struct Case
    {
        const char* what;
        float fromMs;
        std::function<void(LoopSamplerProcessor&)> change;
        float lengthOfMs; // the maximum the buffer is sized for afterwards
        bool newBuffer;
    };
    const Case cases[] = {
        { "a user edit", 8000.0f, setMaximum(500.0f, ParameterChangeUser), 500.0f, true },
        { "a variant's value", 8000.0f, setMaximum(700.0f, ParameterChangeStateApplied), 700.0f, true },
        { "a value of the same length", sameLengthA, setMaximum(sameLengthB, ParameterChangeUser), sameLengthA, false },
        // From the audio thread the new length waits for the next binding.
        { "a driven value", 8000.0f, setMaximum(300.0f, ParameterChangeDriven), 8000.0f, false },
        { "a refresh", 2000.0f, [](LoopSamplerProcessor& s) { s.refreshFromParameters(); }, 2000.0f, false },
    };
    for (const auto& c : cases)
    {
        Graph graph;
        graph.setSampleRate(1000.0f);
        auto sampler = makeSampler(graph);
        sampler->setParameterFloat(sampler->maxCaptureParameter, c.fromMs, ParameterChangeUser);
        sampler->setParameterFloat(sampler->captureLengthParameter, 20.0f, ParameterChangeUser);
        ModuleSampleDriver driver(*sampler);
        for (int i = 0; i < 50; ++i)
            driver.run({ 0.1f });
        sampler->setParameterFloat(sampler->activeParameter, 1.0f, ParameterChangeUser);
        driver.run({ 0.1f });
        ASSERT_TRUE(sampler->playing) << c.what;
        const int made = sampler->buffersMade();

        c.change(*sampler);
        driver.run({ 0.25f });
        EXPECT_FALSE(sampler->playing) << c.what;
        EXPECT_EQ(sampler->buffersMade() - made, c.newBuffer ? 1 : 0) << c.what;
        ASSERT_EQ(sampler->bufferLength, LoopSamplerProcessor::captureBufferLength(c.lengthOfMs, 1000.0f)) << c.what;
        const auto& samples = sampler->buffer->samples;
        EXPECT_EQ(samples[0], 0.25f) << c.what;
        EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.0f), sampler->bufferLength - 1) << c.what;
    }
}

TEST_F(LoopSamplerTest, ActiveStartsALoopOfTheLastCaptureAndFreezesTheBuffer)
{
    set("capturelength", 100.0f);
    set("xfade", 0.0f);
    const auto loop = recordAndStart(300, 100);
    EXPECT_TRUE(sampler->playing);
    EXPECT_EQ(sampler->loopLength, 100);
    EXPECT_EQ(first, loop[0]);
    // The input keeps arriving but is no longer recorded: the loop repeats unchanged, and with "mix"
    // at 100 it replaces the input.
    for (int k = 1; k < 350; ++k)
        ASSERT_NEAR(run(0.5f), loop[static_cast<std::size_t>(k % 100)], 1e-6f) << k;
}

TEST_F(LoopSamplerTest, MixBlendsTheLoopWithTheInput)
{
    set("capturelength", 10.0f);
    set("xfade", 0.0f);
    set("mix", 25.0f);
    const auto loop = recordAndStart(20, 10);
    EXPECT_NEAR(run(0.8f), 0.75f * 0.8f + 0.25f * loop[1], 1e-6f);
}

TEST_F(LoopSamplerTest, StartsOnActiveOrOnATriggerWhenOneIsWired)
{
    struct Step
    {
        float active;
        float trigger;
        bool playing;
    };
    struct Case
    {
        const char* what;
        bool triggerWired;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        { "nothing wired: active starts", false, { { 0, 0, false }, { 1, 0, true }, { 1, 1, true } } },
        { "wired: active alone waits for the trigger", true,
          { { 1, 0, false }, { 1, 0, false }, { 1, 1, true }, { 1, 0, true } } },
        { "wired: active while the trigger is on starts", true, { { 0, 1, false }, { 1, 1, true } } },
        { "wired: a trigger while inactive starts nothing", true, { { 0, 0, false }, { 0, 1, false } } },
        { "a trigger while playing is ignored", true,
          { { 1, 1, true }, { 1, 0, true }, { 1, 1, true }, { 0, 0, false }, { 1, 0, false }, { 1, 1, true } } },
    };

    for (const auto& c : cases)
    {
        Graph graph;
        graph.setSampleRate(1000.0f);
        auto sampler = makeSampler(graph);
        graph.addNode(sampler);
        if (c.triggerWired)
        {
            auto source = createProcessorByType(&graph, "AudioToControlProcessor");
            graph.addNode(source);
            const auto* sourcePin = std::static_pointer_cast<AudioToControlProcessor>(source)->outputPin;
            ASSERT_TRUE(graph.connect(sourcePin->uuid, sampler->triggerParameter->pinUuid).has_value()) << c.what;
        }
        sampler->setParameterFloat(sampler->crossfadeParameter, 0.0f, ParameterChangeUser);
        ModuleSampleDriver driver(*sampler);
        EXPECT_EQ(sampler->triggerConnected.load(), c.triggerWired) << c.what;
        for (int i = 0; i < 50; ++i)
            driver.run({ 0.1f });

        for (std::size_t i = 0; i < c.steps.size(); ++i)
        {
            const auto& step = c.steps[i];
            sampler->setParameterFloat(sampler->activeParameter, step.active, ParameterChangeDriven);
            sampler->setParameterFloat(sampler->triggerParameter, step.trigger, ParameterChangeDriven);
            driver.run({ 0.1f });
            EXPECT_EQ(sampler->playing, step.playing) << c.what << ", step " << i;
        }
    }
}

TEST_F(LoopSamplerTest, RegionModesAndDirectionsReadTheLoopInTheirOrder)
{
    struct Case
    {
        const char* what;
        int mode;
        float repeatDiv;
        int direction;
        std::function<int(int)> index; // the loop sample heard at output k
    };
    const Case cases[] = {
        { "section repeat 4: the first quarter at normal speed", LoopSamplerProcessor::SectionRepeat, 4.0f,
          LoopSamplerProcessor::Forward, [](int k) { return k % 25; } },
        { "whole buffer rate 2: the whole loop twice as fast", LoopSamplerProcessor::WholeBufferRate, 2.0f,
          LoopSamplerProcessor::Forward, [](int k) { return (2 * k) % 100; } },
        { "reverse: from the end towards the start", LoopSamplerProcessor::SectionRepeat, 1.0f,
          LoopSamplerProcessor::Reverse, [](int k) { return 99 - k % 100; } },
        { "ping-pong: bounces between the ends", LoopSamplerProcessor::SectionRepeat, 1.0f,
          LoopSamplerProcessor::PingPong,
          [](int k) {
              const int phase = k % 198;
              return phase <= 99 ? phase : 198 - phase;
          } },
    };

    for (const auto& c : cases)
    {
        sampler->reset();
        set("active", 0.0f);
        set("capturelength", 100.0f);
        set("xfade", 0.0f);
        set("mode", static_cast<float>(c.mode));
        set("repeatdiv", c.repeatDiv);
        set("direction", static_cast<float>(c.direction));
        const auto loop = recordAndStart(150, 100);
        EXPECT_EQ(first, loop[static_cast<std::size_t>(c.index(0))]) << c.what;
        for (int k = 1; k < 420; ++k)
            ASSERT_EQ(run(0.0f), loop[static_cast<std::size_t>(c.index(k))]) << c.what << ", output " << k;
    }
}

TEST_F(LoopSamplerTest, ChangingTheModeRestartsTheRegion)
{
    set("capturelength", 100.0f);
    set("xfade", 0.0f);
    const auto loop = recordAndStart(150, 100);
    for (int k = 1; k <= 40; ++k)
        run(0.0f);
    set("mode", static_cast<float>(LoopSamplerProcessor::WholeBufferRate), ParameterChangeDriven);
    EXPECT_EQ(run(0.0f), loop[0]);
    EXPECT_EQ(run(0.0f), loop[1]);
}

TEST_F(LoopSamplerTest, CaptureLengthStaysWithinTheMaximumCapture)
{
    set("maxcapture", 2000.0f);
    set("capturelength", 5000.0f);
    EXPECT_EQ(sampler->captureLengthParameter->value, 2000.0f);
    EXPECT_EQ(sampler->captureLengthMs.load(), 2000.0f);

    // Playing a loop of 1.2 s recorded out of a 2 s buffer...
    set("capturelength", 1200.0f);
    recordAndStart(1500, 1200);
    ASSERT_TRUE(sampler->playing);

    // ...until the maximum drops under it: playback stops, the recording restarts in an empty buffer of
    // the new size, and the capture length follows the new maximum.
    set("maxcapture", 500.0f);
    EXPECT_EQ(sampler->captureLengthParameter->maximum, 500.0f);
    EXPECT_EQ(sampler->captureLengthParameter->value, 500.0f);
    EXPECT_EQ(sampler->captureLengthMs.load(), 500.0f);
    run(0.25f);
    EXPECT_FALSE(sampler->playing);
    ASSERT_EQ(sampler->bufferLength, 508);
    EXPECT_EQ(sampler->buffer->samples[0], 0.25f);
    for (int i = 1; i < 508; ++i)
        ASSERT_EQ(sampler->buffer->samples[static_cast<std::size_t>(i)], 0.0f) << i;
}

TEST_F(LoopSamplerTest, ParameterValuesAreSanitisedAndShownAsUsed)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        const char* id;
        float requested;
        float used;
    };
    const Case cases[] = {
        { "maxcapture", nan, 8000.0f }, { "maxcapture", 90000.0f, 60000.0f }, { "capturelength", nan, 1000.0f },
        { "capturelength", 0.0f, 1.0f }, { "repeatdiv", nan, 1.0f },          { "repeatdiv", 500.0f, 128.0f },
        { "xfade", nan, 5.0f },         { "xfade", inf, 100.0f },              { "mix", nan, 100.0f },
        { "mix", -inf, 0.0f },          { "active", 0.49f, 0.0f },             { "active", 0.5f, 1.0f },
        { "trigger", nan, 0.0f },
    };
    for (const auto& c : cases)
    {
        auto* parameter = sampler->parameters.find(c.id);
        ASSERT_NE(parameter, nullptr) << c.id;
        // Written straight into the record, as a restore may, so the module's own limits are what count.
        parameter->value = c.requested;
        sampler->parameterChanged(parameter, ParameterChangeStateApplied);
        EXPECT_EQ(parameter->value, c.used) << c.id << " " << c.requested;
    }

    struct ChoiceCase
    {
        const char* id;
        int requested;
        int used;
    };
    for (const auto& c : { ChoiceCase { "mode", 1, 1 }, ChoiceCase { "mode", 7, 0 }, ChoiceCase { "direction", 2, 2 },
                           ChoiceCase { "direction", -1, 0 } })
    {
        auto* parameter = sampler->parameters.find(c.id);
        parameter->intValue = c.requested;
        sampler->parameterChanged(parameter, ParameterChangeStateApplied);
        EXPECT_EQ(parameter->intValue, c.used) << c.id << " " << c.requested;
        const int stored = parameter == sampler->loopModeParameter ? sampler->loopMode.load() : sampler->playDirection.load();
        EXPECT_EQ(stored, c.used) << c.id << " " << c.requested;
    }
}

TEST_F(LoopSamplerTest, InputIsRecordedAndPassedWithinFourAndFiniteOnly)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float input;
        float passed;
    };
    const Case cases[] = { { inf, 0.0f }, { -inf, 0.0f }, { std::numeric_limits<float>::quiet_NaN(), 0.0f },
                           { 10.0f, 4.0f }, { -10.0f, -4.0f }, { 0.5f, 0.5f } };
    for (const auto& c : cases)
    {
        const int index = sampler->writeIndex;
        EXPECT_EQ(run(c.input), c.passed) << c.input;
        EXPECT_EQ(sampler->buffer->samples[static_cast<std::size_t>(index)], c.passed) << c.input;
    }
}

struct LoopSamplerAt48kTest : LoopSamplerTest
{
    LoopSamplerAt48kTest() : LoopSamplerTest(48000.0f) {}
};

TEST_F(LoopSamplerAt48kTest, XfadeOf100GivesA50MsStopFadeAndA120SampleLoopCrossfade)
{
    EXPECT_EQ(LoopSamplerProcessor::stopFadeSamples(48000.0, 100.0f), 2400);
    EXPECT_EQ(LoopSamplerProcessor::loopCrossfadeSamples(48000.0, 48000.0, 100.0f), 120.0);

    set("xfade", 100.0f);
    const auto loop = recordAndStart(50000, 48000);
    ASSERT_EQ(sampler->loopLength, 48000);

    // The last 120 samples of the region fade into its first 120.
    for (int k = 1; k < 48000; ++k)
    {
        const float out = run(0.0f);
        const auto at = [&loop](int i) { return loop[static_cast<std::size_t>(i)]; };
        if (k < 48000 - 120)
            ASSERT_EQ(out, at(k)) << k;
        else if (k == 48000 - 60)
            EXPECT_NEAR(out, 0.5f * at(60) + 0.5f * at(k), 1e-5f);
        else if (k == 48000 - 1)
            EXPECT_NEAR(out, at(119), 0.01f * std::abs(at(119) - at(k)));
    }

    // Switching off fades the loop out over 2400 samples, then the input passes alone.
    set("active", 0.0f);
    for (int i = 0; i < 2399; ++i)
    {
        run(0.0f);
        ASSERT_TRUE(sampler->playing) << i;
        ASSERT_TRUE(sampler->stopFading) << i;
    }
    EXPECT_EQ(sampler->stopFadeLength, 2400);
    EXPECT_EQ(run(0.3f), 0.3f); // the last fade sample is all input
    EXPECT_FALSE(sampler->playing);
}

TEST_F(LoopSamplerTest, XfadeOfZeroStopsAtOnceAndHasNoLoopCrossfade)
{
    EXPECT_EQ(LoopSamplerProcessor::loopCrossfadeSamples(100.0, 1000.0, 0.0f), 0.0);
    set("capturelength", 100.0f);
    set("xfade", 0.0f);
    recordAndStart(200, 100);
    run(0.0f);
    set("active", 0.0f);
    EXPECT_EQ(run(0.3f), 0.3f);
    EXPECT_FALSE(sampler->playing);
}

TEST_F(LoopSamplerTest, SwitchingOnAgainCutsAFadeOut)
{
    set("capturelength", 100.0f);
    set("xfade", 100.0f); // 50 samples at 1 kHz
    recordAndStart(200, 100);
    set("active", 0.0f);
    run(0.0f);
    ASSERT_TRUE(sampler->stopFading);
    set("active", 1.0f);
    run(0.2f);
    EXPECT_FALSE(sampler->stopFading);
    EXPECT_TRUE(sampler->playing); // a new capture started right away
}

TEST_F(LoopSamplerTest, TheAudioThreadNeverAllocatesOrFrees)
{
    set("capturelength", 100.0f);
    driver();
    record(10); // the first buffer is taken over here

    // A user edit allocates on its own thread; the audio thread only takes the new buffer over.
    set("maxcapture", 3000.0f);

    std::size_t allocations = 0;
    std::size_t deallocations = 0;
    bool playedAll = true;
    {
        Vostrelle::Testing::ScopedAllocationCount count;
        auto& d = driver();
        for (int i = 0; i < 300; ++i)
            d.run({ 0.1f });
        sampler->setParameterFloat(sampler->activeParameter, 1.0f, ParameterChangeDriven);
        for (int i = 0; i < 300; ++i)
            d.run({ 0.1f });
        playedAll = sampler->playing;
        sampler->setParameterFloat(sampler->activeParameter, 0.0f, ParameterChangeDriven);
        for (int i = 0; i < 300; ++i)
            d.run({ 0.1f });
        // A change that may come from the audio thread itself only asks for the new size.
        sampler->setParameterFloat(sampler->maxCaptureParameter, 700.0f, ParameterChangeDriven);
        d.run({ 0.1f });
        sampler->reset();
        sampler->resetDsp(nullptr);
        d.run({ 0.1f });
        AllocationCounter::disarm();
        allocations = AllocationCounter::allocations();
        deallocations = AllocationCounter::deallocations();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(deallocations, 0u);
    EXPECT_TRUE(playedAll);

    // The size asked for from the audio thread arrives with the next binding, made off the audio thread.
    EXPECT_EQ(sampler->bufferLength, LoopSamplerProcessor::captureBufferLength(3000.0f, 1000.0f));
    sampler->bindAudioIo(sampler->collectPinIdsOfKind(PinKindAudio));
    run(0.0f);
    EXPECT_EQ(sampler->bufferLength, LoopSamplerProcessor::captureBufferLength(700.0f, 1000.0f));
}

TEST_F(LoopSamplerTest, BuffersChangeHandsSafelyWhileTheAudioThreadRuns)
{
    set("capturelength", 50.0f);
    driver();
    std::atomic<bool> editsDone { false };
    std::atomic<int> samplesRun { 0 };
    std::thread audio([&] {
        auto& d = driver();
        for (int i = 0; ! editsDone.load() || i < 2000; ++i)
        {
            sampler->setParameterFloat(sampler->activeParameter, (i / 97) % 2 == 0 ? 1.0f : 0.0f, ParameterChangeDriven);
            d.run({ 0.1f });
            samplesRun.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i)
    {
        sampler->setParameterFloat(sampler->maxCaptureParameter, i % 2 == 0 ? 100.0f : 60.0f, ParameterChangeUser);
        if (i % 10 == 0)
            sampler->refreshFromParameters();
    }
    editsDone.store(true);
    audio.join();

    EXPECT_GE(samplesRun.load(), 2000);
    run(0.0f);
    EXPECT_EQ(sampler->bufferLength, LoopSamplerProcessor::captureBufferLength(60.0f, 1000.0f));
}

TEST_F(LoopSamplerTest, DeclaresNamedAudioPinsSectionsAndNineParameters)
{
    EXPECT_EQ(sampler->getDisplayName(), "LoopSampler");
    EXPECT_EQ(sampler->getTypeName(), "LoopSamplerProcessor");
    EXPECT_EQ(sampler->capabilityFlags(), 0);
    EXPECT_EQ(sampler->preferredNodeSize(), (NodeSize { 170, 145 }));

    const auto audio = sampler->collectPinIdsOfKind(PinKindAudio);
    ASSERT_EQ(audio.inputs.size(), 1u);
    ASSERT_EQ(audio.outputs.size(), 1u);
    EXPECT_EQ(sampler->inputPins.at(audio.inputs[0]).id, "in");
    EXPECT_EQ(sampler->inputPins.at(audio.inputs[0]).label, "In");
    EXPECT_EQ(sampler->outputPins.at(audio.outputs[0]).id, "out");
    EXPECT_EQ(sampler->outputPins.at(audio.outputs[0]).label, "Out");

    ASSERT_EQ(sampler->parameterSections.size(), 3u);
    const char* sections[][2] = { { "buffer", "Buffer" }, { "transport", "Transport" }, { "playback", "Playback" } };
    for (std::size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(sampler->parameterSections[i].id, sections[i][0]);
        EXPECT_EQ(sampler->parameterSections[i].label, sections[i][1]);
        EXPECT_FALSE(sampler->parameterSections[i].flag);
    }

    struct Expected
    {
        const char* id;
        const char* label;
        float minimum, maximum, value;
        const char* unit;
        bool hasPin;
    };
    const Expected expected[] = {
        { "maxcapture", "Max Capture", 1.0f, 60000.0f, 8000.0f, "ms", false },
        { "active", "Active", 0.0f, 1.0f, 0.0f, "", true },
        { "trigger", "Trigger", 0.0f, 1.0f, 0.0f, "", true },
        { "capturelength", "Capture Length", 1.0f, 8000.0f, 1000.0f, "ms", true },
        { "repeatdiv", "Repeat Div", 1.0f, 128.0f, 1.0f, "x", true },
        { "xfade", "Xfade", 0.0f, 100.0f, 5.0f, "ms", true },
        { "mix", "Mix", 0.0f, 100.0f, 100.0f, "%", true },
        { "mode", "Loop Mode", 0.0f, 1.0f, 0.0f, "", true },
        { "direction", "Direction", 0.0f, 2.0f, 0.0f, "", true },
    };
    std::vector<std::string> order;
    for (const auto& e : expected)
    {
        order.emplace_back(e.id);
        const auto* p = sampler->parameters.find(e.id);
        ASSERT_NE(p, nullptr) << e.id;
        EXPECT_EQ(p->label, e.label) << e.id;
        EXPECT_EQ(p->minimum, e.minimum) << e.id;
        EXPECT_EQ(p->maximum, e.maximum) << e.id;
        EXPECT_EQ(p->value, e.value) << e.id;
        EXPECT_EQ(p->unit, e.unit) << e.id;
        EXPECT_EQ(p->hasPin, e.hasPin) << e.id;
    }
    EXPECT_EQ(sampler->parameters.parameterOrder, order);

    EXPECT_EQ(sampler->loopModeParameter->enumName, "LoopSamplerMode");
    EXPECT_EQ(sampler->loopModeParameter->choices,
              (std::vector<ChoiceOption> { { 0, "Section Repeat" }, { 1, "Whole Buffer Rate" } }));
    EXPECT_EQ(sampler->directionParameter->enumName, "LoopSamplerDirection");
    EXPECT_EQ(sampler->directionParameter->choices,
              (std::vector<ChoiceOption> { { 0, "Forward" }, { 1, "Reverse" }, { 2, "PingPong" } }));
}

TEST_F(LoopSamplerTest, BatchedChangesAreAppliedWithoutTellingTheGraph)
{
    graph.addNode(sampler);
    ChangeRecorder recorder(graph);
    sampler->mixParameter->setFloatValue(40.0f);
    sampler->crossfadeParameter->setFloatValue(250.0f);
    const ParameterChange changes[] = { { sampler->mixParameter, ParameterChangeUser },
                                        { nullptr, ParameterChangeUser },
                                        { sampler->crossfadeParameter, ParameterChangeUser } };
    sampler->parametersChanged(changes);
    EXPECT_EQ(sampler->mixPercent.load(), 40.0f);
    EXPECT_EQ(sampler->crossfadeMs.load(), 100.0f);
    EXPECT_TRUE(recorder.kinds.empty());
    EXPECT_EQ(recorder.parameterValues, 0);
}

TEST_F(LoopSamplerTest, CloneCopiesTheSettingsButNotTheRecording)
{
    graph.addNode(sampler);
    set("maxcapture", 2000.0f);
    set("capturelength", 300.0f);
    set("repeatdiv", 3.0f);
    set("mix", 60.0f);
    set("direction", static_cast<float>(LoopSamplerProcessor::PingPong));
    sampler->muted = true;
    recordAndStart(400, 300);
    set("active", 0.0f);
    run(0.0f);

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<LoopSamplerProcessor>(sampler->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_EQ(copy->name, "LoopSampler1");
    EXPECT_TRUE(copy->muted);
    for (const char* id : { "maxcapture", "active", "trigger", "capturelength", "repeatdiv", "xfade", "mix", "mode",
                            "direction" })
        EXPECT_EQ(copy->parameters.find(id)->value, sampler->parameters.find(id)->value) << id;
    EXPECT_EQ(copy->captureLengthParameter->maximum, 2000.0f);
    EXPECT_EQ(copy->playDirection.load(), LoopSamplerProcessor::PingPong);

    ModuleSampleDriver copyDriver(*copy);
    EXPECT_EQ(copyDriver.run({ 0.2f }), 0.2f);
    EXPECT_FALSE(copy->playing);
    EXPECT_EQ(copy->bufferLength, 2008);
    EXPECT_EQ(copy->buffer->samples[1], 0.0f);
}

} // namespace
