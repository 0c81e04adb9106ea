/*
 * Tests a module that turns audio into control values: each sample updates a follower, with or
 * without a low-pass, and once every automationDivider samples the result is posted to a bound
 * control slot. The tests bind PostRecorder::post in place of the runtime and read back what
 * arrived. That record is static and shared by all tests, so the fixture empties it, and tests
 * that check sample numbers also set currentSample back to 0. Without a call to bindOutput the
 * module still filters but posts nothing.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/AudioToControlProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Host::CompiledControlSlot;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

// One recorded post. The sample number is counted by the fixture's run, not by the module.
struct Post
{
    int sample;
    std::int32_t slot;
    float value;
    std::int32_t source;
};

// Stands in for the control runtime: records what the module posts.
struct PostRecorder
{
    // post is handed over as a plain function with no object behind it, so what it records has to
    // be static.
    static inline std::vector<Post> posts;
    static inline int currentSample = 0;

    // The runtime pointer must stay unused here, because bindOutput passes the address of an int
    // in its place.
    static void post(Vostrelle::Quillmere::Engine::CompiledControlRuntime*, std::int32_t slot, float value,
                     std::int32_t source)
    {
        posts.push_back({ currentSample, slot, value, source });
    }
};

struct AudioToControlTest : ::testing::Test
{
    AudioToControlTest()
    {
        // Posts of an earlier test would otherwise still be in the static record.
        PostRecorder::posts.clear();
        graph.setSampleRate(48000.0f);
        module = std::static_pointer_cast<AudioToControlProcessor>(createProcessorByType(&graph, "AudioToControlProcessor"));
        // The driver's constructor binds the pins, so the module has to exist first.
        driver = std::make_unique<ModuleSampleDriver>(*module);
    }

    void bindOutput(std::int32_t slot = 7)
    {
        CompiledControlSlot binding;
        binding.runtime = reinterpret_cast<Vostrelle::Quillmere::Engine::CompiledControlRuntime*>(&runtimeStandIn);
        binding.post = &PostRecorder::post;
        binding.slot = slot;
        // The module accepts the slot only under the uuid of its own output pin.
        module->bindCompiledOutput(module->outputPin->uuid, binding);
    }

    void run(int samples, float input)
    {
        for (int i = 0; i < samples; ++i)
        {
            driver->run({ input });
            // Counted up after the sample has run, so a post made during the first sample is
            // recorded as sample 0.
            ++PostRecorder::currentSample;
        }
    }

    int runtimeStandIn = 0;
    // Members are destroyed in reverse order: the driver goes before the module it refers to, and
    // the graph goes last.
    Graph graph;
    std::shared_ptr<AudioToControlProcessor> module;
    std::unique_ptr<ModuleSampleDriver> driver;
};

TEST_F(AudioToControlTest, PostsOnceEveryAutomationDividerSamples)
{
    struct Case
    {
        int divider;
        std::vector<int> postedSamples;
    };
    // Posts fall on samples whose count since the reset is a multiple of the divider, beginning
    // with 0. In ten samples a divider of 4 gives 0, 4 and 8, while 16 gives only 0.
    const Case cases[] = { { 4, { 0, 4, 8 } }, { 1, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9 } }, { 16, { 0 } } };
    bindOutput();
    for (const auto& c : cases)
    {
        graph.automationDivider = c.divider;
        // All rows share one module, so without the reset a row would begin at the phase the last
        // one left.
        module->reset();
        PostRecorder::posts.clear();
        PostRecorder::currentSample = 0;
        run(10, 0.5f);
        std::vector<int> posted;
        for (const auto& p : PostRecorder::posts)
        {
            posted.push_back(p.sample);
            EXPECT_EQ(p.slot, 7);
            EXPECT_EQ(p.source, ParameterChangeDriven);
        }
        EXPECT_EQ(posted, c.postedSamples) << "divider " << c.divider;
    }
}

TEST_F(AudioToControlTest, PostsTheInputItselfWithTheFilterOff)
{
    module->setParameterBool(module->filterParameter, false, ParameterChangeUser);
    bindOutput();
    run(9, 0.3f);
    // Nine samples at the graph's starting divider of 4 post on samples 0, 4 and 8.
    ASSERT_EQ(PostRecorder::posts.size(), 3u);
    for (const auto& p : PostRecorder::posts)
        EXPECT_EQ(p.value, 0.3f);
}

TEST_F(AudioToControlTest, LowPassCoefficientFollowsCutoffAndRate)
{
    run(1, 0.0f);
    // The coefficient is 1 - exp(-2 pi x cutoff / rate). For 20 Hz at 48000 the exponent is about
    // -0.002618, which gives about 0.0026; the fixed number on the next line also guards the
    // formula used here.
    EXPECT_NEAR(module->alpha.load(), 1.0f - std::exp(-2.0f * 3.14159265f * 20.0f / 48000.0f), 1e-7f);
    EXPECT_NEAR(module->alpha.load(), 0.0026, 1e-4);

    module->setParameterFloat(module->cutoffParameter, 1000.0f, ParameterChangeUser);
    // Puts the filter back to 0, so the step response below starts from a known point.
    module->reset();
    run(1, 1.0f);
    const float alpha = 1.0f - std::exp(-2.0f * 3.14159265f * 1000.0f / 48000.0f);
    EXPECT_NEAR(module->lastValue.load(), alpha, 1e-6f);
    run(1, 1.0f);
    // Each sample covers the fraction alpha of the distance still left. With alpha about 0.1227
    // the second value is 0.1227 + 0.8773 x 0.1227, about 0.230.
    EXPECT_NEAR(module->lastValue.load(), alpha + (1.0f - alpha) * alpha, 1e-6f);

    graph.setSampleRate(96000.0f);
    run(1, 1.0f);
    // The new rate takes effect without a reset or a cutoff change: alpha falls from about 0.123
    // to about 0.063.
    EXPECT_NEAR(module->alpha.load(), 1.0f - std::exp(-2.0f * 3.14159265f * 1000.0f / 96000.0f), 1e-7f);
}

TEST_F(AudioToControlTest, AnUnpreparedGraphRateMeans44100)
{
    // A rate of 0.5 shows that the fallback is not kept for zero and below.
    graph.setSampleRate(0.5f);
    module->resetDsp(nullptr);
    EXPECT_EQ(module->sampleRate.load(), 44100.0f);
    EXPECT_FLOAT_EQ(module->alpha.load(), AudioToControlProcessor::lowPassAlpha(20.0f, 44100.0f));

    // A rate that reached the transport without being checked is treated the same way.
    graph.transport->sampleRate.store(0.0);
    module->reset();
    run(1, 1.0f);
    EXPECT_EQ(module->sampleRate.load(), 44100.0f);
    // From a cleared filter, an input of 1 makes the first value equal to alpha, so lastValue
    // shows which coefficient was really used.
    EXPECT_FLOAT_EQ(module->lastValue.load(), AudioToControlProcessor::lowPassAlpha(20.0f, 44100.0f));
}

TEST_F(AudioToControlTest, KeepsTheCutoffWithinItsRange)
{
    struct Case
    {
        float requested;
        float stored;
    };
    // NaN compares false with both limits, so a plain range check can let it through; it has to
    // give the default of 20 instead.
    const Case cases[] = { { 0.0f, 0.1f }, { 50000.0f, 20000.0f }, { 440.0f, 440.0f },
                           { std::numeric_limits<float>::quiet_NaN(), 20.0f } };
    for (const auto& c : cases)
    {
        // Written straight into the record, as a restore may, so the module's own limits are what count.
        module->cutoffParameter->value = c.requested;
        module->parameterChanged(module->cutoffParameter, ParameterChangeStateApplied);
        // cutoffHz is the module's working copy, and it has to be in range even when the parameter
        // record is not.
        EXPECT_EQ(module->cutoffHz.load(), c.stored) << c.requested;
        run(1, 0.0f);
        EXPECT_FLOAT_EQ(module->alpha.load(), AudioToControlProcessor::lowPassAlpha(c.stored, 48000.0f)) << c.requested;
    }
}

TEST_F(AudioToControlTest, ANonFiniteInputIsFollowedAsSilence)
{
    // With the filter off the posted value is the input itself, so a bad input cannot hide behind
    // smoothing.
    module->setParameterBool(module->filterParameter, false, ParameterChangeUser);
    bindOutput();
    // Every sample posts, so the last entry belongs to the sample just run.
    graph.automationDivider = 1;
    for (const float bad : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() })
    {
        run(1, bad);
        ASSERT_FALSE(PostRecorder::posts.empty());
        EXPECT_EQ(PostRecorder::posts.back().value, 0.0f) << bad;
    }
}

TEST_F(AudioToControlTest, OnlyItsOwnOutputPinBindsAndAClearedBindingPostsNothing)
{
    CompiledControlSlot binding;
    binding.runtime = reinterpret_cast<Vostrelle::Quillmere::Engine::CompiledControlRuntime*>(&runtimeStandIn);
    binding.post = &PostRecorder::post;
    binding.slot = 3;
    // A newly generated uuid belongs to no pin of this module, so the binding must be ignored.
    module->bindCompiledOutput(graph.generateUuid(), binding);
    run(8, 0.5f);
    EXPECT_TRUE(PostRecorder::posts.empty());

    bindOutput(3);
    run(8, 0.5f);
    // Eight samples in a row hold two multiples of 4 wherever the phase stands.
    EXPECT_EQ(PostRecorder::posts.size(), 2u);

    module->clearCompiledOutput();
    PostRecorder::posts.clear();
    run(8, 0.5f);
    EXPECT_TRUE(PostRecorder::posts.empty());
    // With no binding there is no slot to report on, so the result is empty rather than 0.
    EXPECT_FALSE(module->getCompiledOutputValue(module->outputPin->uuid).has_value());
}

TEST_F(AudioToControlTest, ResetClearsTheFilterAndRestartsThePostingPhase)
{
    bindOutput();
    // Six samples leave the phase between two posts and the filter above 0, so reset has something
    // to clear in both.
    run(6, 1.0f);
    module->reset();
    EXPECT_EQ(module->smoothed.load(), 0.0f);
    EXPECT_EQ(module->phase.load(), 0u);
    PostRecorder::posts.clear();
    PostRecorder::currentSample = 0;
    run(1, 0.0f);
    // A post on the very first sample shows that the phase restarted; its value of 0 shows that
    // nothing of the earlier input is left.
    ASSERT_EQ(PostRecorder::posts.size(), 1u);
    EXPECT_EQ(PostRecorder::posts[0].value, 0.0f);
}

TEST_F(AudioToControlTest, DeclaresAnAudioInputAParameterOutputAndTwoParameters)
{
    EXPECT_EQ(module->getDisplayName(), "A2Control");
    EXPECT_EQ(module->getTypeName(), "AudioToControlProcessor");
    EXPECT_EQ(module->capabilityFlags(), CapabilityAudioToControl);

    EXPECT_EQ(module->collectPinIdsOfKind(PinKindAudio).inputs.size(), 1u);
    ASSERT_NE(module->outputPin, nullptr);
    EXPECT_EQ(module->outputPins.size(), 1u);
    // The only output is a parameter pin, so results leave through the posted slot and not as
    // audio.
    EXPECT_EQ(module->outputPin->kind, PinKindParameter);
    const auto& outputs = module->pinLayout(PinSide::Output);
    EXPECT_EQ(outputs.groups.at(outputs.builtinGroup).kind, PinKindParameter);

    const auto* cutoff = module->parameters.find("cutoff");
    ASSERT_EQ(cutoff, module->cutoffParameter);
    EXPECT_EQ(cutoff->label, "Cutoff");
    EXPECT_EQ(cutoff->unit, "Hz");
    EXPECT_EQ(cutoff->minimum, 0.1f);
    EXPECT_EQ(cutoff->maximum, 20000.0f);
    EXPECT_EQ(cutoff->value, 20.0f);
    EXPECT_TRUE(cutoff->hasPin);
    const auto* filter = module->parameters.find("filter");
    ASSERT_EQ(filter, module->filterParameter);
    EXPECT_EQ(filter->label, "Filter");
    EXPECT_EQ(filter->type, ParameterType::Bool);
    EXPECT_TRUE(filter->boolValue);
    EXPECT_TRUE(filter->hasPin);
}

TEST_F(AudioToControlTest, CloneCopiesTheFilterButNotTheBinding)
{
    graph.addNode(module);
    module->setParameterFloat(module->cutoffParameter, 500.0f, ParameterChangeUser);
    module->muted = true;
    bindOutput();
    // Moves the filter and the phase off their starting values; otherwise a copy that took over
    // neither would still pass.
    run(3, 1.0f);

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<AudioToControlProcessor>(module->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_EQ(copy->name, "A2Control1");
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->cutoffParameter->value, 500.0f);
    EXPECT_EQ(copy->alpha.load(), module->alpha.load());
    EXPECT_EQ(copy->smoothed.load(), module->smoothed.load());
    EXPECT_EQ(copy->phase.load(), module->phase.load());
    // A copy that kept the binding would post into the same slot as the original, so it has to be
    // bound anew.
    EXPECT_FALSE(copy->outputSlot.load().canPost());
}

} // namespace
