/*
 * Exercises a mono and a stereo chorus whose voices each shift the input in frequency, delay it
 * and feed it back. Sound is checked by rendering through a rig whose callback sets up the module,
 * often from a plain baseline in which a voice just repeats the input 128 samples late, so that
 * one setting at a time shows. Defaults, resizing and cloning are checked on modules created
 * straight from a graph. Settings of a voice belong to the pin family "voices" and are mirrored in
 * the voice tables and cached count, so tests compare both sides.
 */
#include "PitchTestSupport.h"

#include "processors/ModuleSampleDriver.h"
#include "processors/pitch/FrequencyShiftChorusProcessor.h"
#include "processors/pitch/StereoFrequencyShiftChorusProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

using MonoRig = ModuleRig<FrequencyShiftChorusProcessor>;
using StereoRig = ModuleRig<StereoFrequencyShiftChorusProcessor>;

// The seed is fixed and the generator local, so each call with the same length returns the same
// signal.
std::vector<float> noise(std::size_t length)
{
    std::mt19937 random(9);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> x(length);
    for (auto& v : x)
        v = value(random);
    return x;
}

// Goes through the family member's own map from key to parameter id. The family must already be
// large enough, since at() throws for a missing voice or key.
template <typename Chorus>
Parameter* voiceParameter(Chorus& chorus, int voice, const std::string& key)
{
    const auto& member = chorus.findPinFamily("voices")->members.at(static_cast<std::size_t>(voice));
    return chorus.parameters.find(member.parameters.at(key));
}

// The id must exist in this chorus: a lookup that fails yields null, which is passed on as it is.
template <typename Chorus>
void set(Chorus& chorus, const std::string& id, float value)
{
    chorus.setParameterFloat(chorus.parameters.find(id), value, ParameterChangeUser);
}

// Every voice a plain copy of the analytic pair's in-phase signal: no shift, no spread, no modulation, no
// delay.
template <typename Chorus>
void makeVoicesPlain(Chorus& chorus, int voices)
{
    // Resized first, because the loop below looks up members that may not exist before.
    chorus.setPinFamilySize("voices", voices);
    set(chorus, "spread", 0.0f);
    set(chorus, "moddepth", 0.0f);
    // Feedback and the delay modulation depth keep their values. A test that gives a voice a delay
    // again has to set them itself if they matter.
    for (int v = 0; v < voices; ++v)
    {
        chorus.setParameterFloat(voiceParameter(chorus, v, "offset"), 0.0f, ParameterChangeUser);
        chorus.setParameterFloat(voiceParameter(chorus, v, "delayamt"), 0.0f, ParameterChangeUser);
    }
}

// Voice defaults are read through the parameters, and the offsets also through table 0, to show
// that creation fills the tables without any edit.
TEST(FrequencyShiftChorusProcessor, AFreshChorusHasFourVoicesWithTheirDefaults)
{
    Graph graph;
    auto chorus = std::dynamic_pointer_cast<FrequencyShiftChorusProcessor>(
        createProcessorByType(&graph, "FrequencyShiftChorusProcessor"));
    ASSERT_NE(chorus, nullptr);
    EXPECT_EQ(chorus->getTitle(), "FreqShiftChorus");
    EXPECT_EQ(chorus->voiceCount(), 4);
    EXPECT_EQ(chorus->voiceCountCached.load(), 4);
    EXPECT_EQ(chorus->collectPinIdsOfKind(PinKindAudio).outputs.size(), 1u);
    EXPECT_EQ(chorus->parameters.find("voices[1].offset")->label, "shift1");
    // Only the stereo chorus has a pan for each voice, so here the lookup finds nothing.
    EXPECT_EQ(chorus->parameters.find("voices[1].pan"), nullptr);
    EXPECT_EQ(chorus->qualityParameter->enumName, "FrequencyShiftChorusQuality");

    const float offsets[] = { 0.35f, -0.41f, 0.81f, -0.73f };
    const float delays[] = { 4.0f, 9.0f, 14.0f, 21.0f };
    const float feedbacks[] = { 0.18f, 0.14f, -0.12f, -0.16f };
    for (int v = 0; v < 4; ++v)
    {
        SCOPED_TRACE(v);
        EXPECT_EQ(voiceParameter(*chorus, v, "offset")->value, offsets[v]);
        EXPECT_EQ(voiceParameter(*chorus, v, "delayamt")->value, delays[v]);
        EXPECT_EQ(voiceParameter(*chorus, v, "g")->value, feedbacks[v]);
        EXPECT_EQ(chorus->voiceTables[0][static_cast<std::size_t>(v)].load(), offsets[v]);
    }
    struct Global
    {
        const char* id;
        float value;
    };
    for (const auto& g : { Global { "shift", 0.0f }, Global { "spread", 100.0f }, Global { "modrate", 0.23f },
                           Global { "moddepth", 0.55f }, Global { "delaymodrate", 0.31f },
                           Global { "delaymoddepth", 2.5f } })
        EXPECT_EQ(chorus->parameters.find(g.id)->value, g.value) << g.id;
}

// New members start from their places in the default table; the members already there keep their values,
// zeros included.
TEST(FrequencyShiftChorusProcessor, NewMembersStartFromTheirDefaults)
{
    Graph graph;
    auto chorus = std::dynamic_pointer_cast<FrequencyShiftChorusProcessor>(
        createProcessorByType(&graph, "FrequencyShiftChorusProcessor"));
    // Zero is a real setting and not a mark for "unset". If growing the family filled in zeros,
    // this voice would return to its default of 0.14.
    chorus->setParameterFloat(voiceParameter(*chorus, 1, "g"), 0.0f, ParameterChangeUser);
    // Growing from 4 to 6 adds the members with indices 4 and 5.
    chorus->setPinFamilySize("voices", 6);
    EXPECT_EQ(chorus->voiceCountCached.load(), 6);
    EXPECT_EQ(voiceParameter(*chorus, 4, "offset")->value, 1.35f);
    EXPECT_EQ(voiceParameter(*chorus, 5, "offset")->value, -1.47f);
    EXPECT_EQ(voiceParameter(*chorus, 4, "delayamt")->value, 6.0f);
    EXPECT_EQ(voiceParameter(*chorus, 5, "delayamt")->value, 12.0f);
    EXPECT_EQ(voiceParameter(*chorus, 4, "g")->value, 0.12f);
    EXPECT_EQ(voiceParameter(*chorus, 5, "g")->value, -0.10f);
    // Table 1 holds the delays, and it must cover the new voices as well as the parameters do.
    EXPECT_EQ(chorus->voiceTables[1][5].load(), 12.0f);
    EXPECT_EQ(voiceParameter(*chorus, 1, "g")->value, 0.0f);

    Graph stereoGraph;
    auto stereo = std::dynamic_pointer_cast<StereoFrequencyShiftChorusProcessor>(
        createProcessorByType(&stereoGraph, "StereoFrequencyShiftChorusProcessor"));
    stereo->setPinFamilySize("voices", 6);
    // The defaults place voices in mirrored pairs, so an even count is balanced between the two
    // sides.
    const float pans[] = { -0.78f, 0.78f, -0.34f, 0.34f, -1.0f, 1.0f };
    for (int v = 0; v < 6; ++v)
        EXPECT_EQ(voiceParameter(*stereo, v, "pan")->value, pans[v]) << v;
}

// Each voice plays at 1/√N: with N plain voices the output is √N times the in-phase signal (the input
// 128 samples ago).
TEST(FrequencyShiftChorusProcessor, VoicesSumWithTheGainOneOverTheRootOfTheirCount)
{
    const auto input = noise(1024);
    // Four equal voices at 1/√4 add up to 4 · 0.5 = 2, and sixteen to 16 · 0.25 = 4.
    for (const auto [voices, gain] : { std::pair { 1, 1.0f }, std::pair { 4, 2.0f }, std::pair { 16, 4.0f } })
    {
        SCOPED_TRACE(voices);
        // The init capture is needed because C++17 does not let a lambda capture a structured
        // binding by its plain name.
        MonoRig rig(48000.0f, "FrequencyShiftChorusProcessor",
                    [voices = voices](FrequencyShiftChorusProcessor& chorus) { makeVoicesPlain(chorus, voices); });
        const auto output = rig.render(input)[0];
        // Starts at the delay of the FIR, as n - 128 would wrap around for earlier samples.
        for (std::size_t n = 128; n < output.size(); ++n)
            ASSERT_NEAR(output[n], gain * input[n - 128], 1e-6f) << n;
    }
}

// Kept as stored patches know it: with a positive shift the Clean network moves the voice down and the
// Fast one up.
TEST(FrequencyShiftChorusProcessor, CleanAndFastShiftInOppositeDirections)
{
    const double fs = 44100.0;
    const auto input = sineWave(fs, 1000.0, 22050);
    // The 1000 Hz tone moves by the 200 Hz shift, to 1000 - 200 = 800 or 1000 + 200 = 1200.
    for (const auto [quality, expected] :
         { std::pair { FrequencyShiftChorusClean, 800.0 }, std::pair { FrequencyShiftChorusFast, 1200.0 } })
    {
        SCOPED_TRACE(quality);
        MonoRig rig(static_cast<float>(fs), "FrequencyShiftChorusProcessor",
                    [](FrequencyShiftChorusProcessor& chorus) { makeVoicesPlain(chorus, 1); });
        rig.module->setParameterInt(rig.module->qualityParameter, quality, ParameterChangeUser);
        set(*rig.module, "shift", 200.0f);
        // The two answers lie 400 Hz apart, so the 2 Hz tolerance cannot hide a shift in the wrong
        // direction.
        EXPECT_NEAR(dominantFrequency(rig.render(input)[0], 2048, fs, 500.0, 1500.0), expected, 2.0);
    }
}

// g 1 feeds back at 0.98; a loop that keeps growing saturates at ±8 in the line.
TEST(FrequencyShiftChorusProcessor, FeedbackStopsShortOfOneAndTheLineSaturates)
{
    // Delay modulation is off so that the loop time stays at exactly 1 ms, which is 48 whole
    // samples at 48 kHz. The echoes then fall on single samples.
    const auto oneVoiceWithFeedback = [](FrequencyShiftChorusProcessor& chorus) {
        makeVoicesPlain(chorus, 1);
        set(chorus, "delaymoddepth", 0.0f);
        chorus.setParameterFloat(voiceParameter(chorus, 0, "delayamt"), 1.0f, ParameterChangeUser);
        chorus.setParameterFloat(voiceParameter(chorus, 0, "g"), 1.0f, ParameterChangeUser);
    };
    {
        // Kept in its own scope with its own rig, so the saturation check below starts from empty
        // lines.
        MonoRig rig(48000.0f, "FrequencyShiftChorusProcessor", oneVoiceWithFeedback);
        std::vector<float> impulse(2048, 0.0f);
        impulse[0] = 1.0f;
        const auto output = rig.render(impulse)[0];
        // The impulse leaves the FIR after 128 samples and returns every 48 samples (1 ms), 0.98 lower.
        const std::size_t first = 128 + 48;
        // The first arrival is at sample 176 and the ninth echo at 176 + 9 · 48 = 608. Ratios of
        // neighbours are compared, so the level of the first arrival does not matter.
        for (int echo = 1; echo < 10; ++echo)
        {
            const std::size_t at = first + 48 * static_cast<std::size_t>(echo);
            EXPECT_NEAR(output[at] / output[at - 48], 0.98f, 1e-3f) << echo;
        }
    }
    MonoRig rig(48000.0f, "FrequencyShiftChorusProcessor", oneVoiceWithFeedback);
    // Without a limit a constant 1 would build up towards 1 / (1 - 0.98) = 50. The sum passes 8
    // after about nine trips, and 24000 samples make 500 trips. Once there it stays, because 1 +
    // 0.98 · 8 = 8.84 is limited to 8 again.
    const auto output = rig.render(std::vector<float>(24000, 1.0f))[0];
    float loudest = 0.0f;
    for (const float y : output)
        loudest = std::max(loudest, std::fabs(y));
    EXPECT_EQ(loudest, 8.0f);
    EXPECT_EQ(output.back(), 8.0f);
}

// A new "quality" clears the history, the branches and every voice's line at the audio thread's next
// sample; choosing the quality already set changes nothing.
TEST(FrequencyShiftChorusProcessor, ANewQualityClearsEverythingAndTheSameOneNothing)
{
    for (const bool change : { false, true })
    {
        SCOPED_TRACE(change);
        MonoRig rig(48000.0f, "FrequencyShiftChorusProcessor");
        // 100 ms of noise, several times the longest default delay of 21 ms, so history and lines
        // hold signal before the change.
        rig.render(noise(4800));
        if (change)
            rig.module->setParameterInt(rig.module->qualityParameter, FrequencyShiftChorusFast, ParameterChangeUser);
        else
            rig.module->notifyParameterChanged(rig.module->qualityParameter, ParameterChangeUser);
        EXPECT_NE(rig.module->voices[3].buffer[1000], 0.0f); // cleared by the audio thread, not here
        // 50 ms of zeros outlast the longest default delay of about 1008 samples, so whatever a
        // line still held would come out within this stretch.
        const auto tail = rig.render(std::vector<float>(2400, 0.0f))[0];
        float loudest = 0.0f;
        for (const float y : tail)
            loudest = std::max(loudest, std::fabs(y));
        if (change)
            EXPECT_EQ(loudest, 0.0f);
        else
            EXPECT_GT(loudest, 0.01f);
    }
}

// Uses the stereo form because it has the larger set of voice settings, and picks values that
// differ from the defaults so that a copy left at its defaults fails.
TEST(FrequencyShiftChorusProcessor, ACloneIsTheSameChorusVoicesIncluded)
{
    Graph graph;
    auto chorus = std::dynamic_pointer_cast<StereoFrequencyShiftChorusProcessor>(
        createProcessorByType(&graph, "StereoFrequencyShiftChorusProcessor"));
    // Not the default count, so the copy has to grow its family before the values of the extra
    // voices have anywhere to go.
    chorus->setPinFamilySize("voices", 7);
    chorus->setParameterInt(chorus->qualityParameter, FrequencyShiftChorusFast, ParameterChangeUser);
    set(*chorus, "shift", 35.0f);
    set(*chorus, "delaymoddepth", 7.5f);
    chorus->setParameterFloat(voiceParameter(*chorus, 6, "pan"), 0.25f, ParameterChangeUser);
    // The default of this voice is 0.81, so the zero must survive the copy instead of being
    // replaced.
    chorus->setParameterFloat(voiceParameter(*chorus, 2, "offset"), 0.0f, ParameterChangeUser);
    chorus->muted = true;

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<StereoFrequencyShiftChorusProcessor>(chorus->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->voiceCount(), 7);
    EXPECT_EQ(copy->quality.load(), FrequencyShiftChorusFast);
    // Equal order also means equal ids, which lets the loop below look up each parameter in both
    // modules.
    EXPECT_EQ(copy->parameters.parameterOrder, chorus->parameters.parameterOrder);
    for (const auto& id : chorus->parameters.parameterOrder)
        EXPECT_EQ(copy->parameters.find(id)->value, chorus->parameters.find(id)->value) << id;
    for (int setting = 0; setting < 4; ++setting)
        for (int v = 0; v < 7; ++v)
            EXPECT_EQ(copy->voiceTables[static_cast<std::size_t>(setting)][static_cast<std::size_t>(v)].load(),
                      chorus->voiceTables[static_cast<std::size_t>(setting)][static_cast<std::size_t>(v)].load());
    // The smoothed shift starts at its target, so the copy does not glide up from 0 Hz.
    EXPECT_EQ(copy->smoothedShiftHz, 35.0f);
}

// A pan of −1 puts a voice on the first output only, 1 on the second, 0 on both at 0.7071.
TEST(StereoFrequencyShiftChorusProcessor, PansEachVoiceAtConstantPower)
{
    const auto input = noise(512);
    struct Case
    {
        float pan;
        float left;
        float right;
    };
    // The squares of the two gains add up to 1 in each case; for the centre that is 0.5 + 0.5.
    for (const auto& c : { Case { -1.0f, 1.0f, 0.0f }, Case { 1.0f, 0.0f, 1.0f }, Case { 0.0f, 0.70710677f, 0.70710677f } })
    {
        SCOPED_TRACE(c.pan);
        StereoRig rig(48000.0f, "StereoFrequencyShiftChorusProcessor", [pan = c.pan](StereoFrequencyShiftChorusProcessor& chorus) {
            // A single voice has a count gain of 1, which leaves the pan gains alone in the
            // output.
            makeVoicesPlain(chorus, 1);
            chorus.setParameterFloat(voiceParameter(chorus, 0, "pan"), pan, ParameterChangeUser);
        });
        // Both outputs are indexed below, so the test has to stop here if one is missing.
        ASSERT_EQ(rig.outs.size(), 2u);
        const auto outputs = rig.render(input);
        for (std::size_t n = 128; n < input.size(); ++n)
        {
            ASSERT_NEAR(outputs[0][n], c.left * input[n - 128], 1e-6f) << n;
            ASSERT_NEAR(outputs[1][n], c.right * input[n - 128], 1e-6f) << n;
        }
    }
}

// With only one of its two outputs bound, the module must skip writing, not fall back to a mono
// mix.
TEST(StereoFrequencyShiftChorusProcessor, WithOneOutputBoundItLeavesThatOutputAlone)
{
    Graph graph;
    auto chorus = std::dynamic_pointer_cast<StereoFrequencyShiftChorusProcessor>(
        createProcessorByType(&graph, "StereoFrequencyShiftChorusProcessor"));
    EXPECT_EQ(chorus->getTitle(), "StereoFreqShiftChorus");
    auto pins = chorus->collectPinIdsOfKind(PinKindAudio);
    ASSERT_EQ(pins.outputs.size(), 2u);
    pins.outputs.pop_back();
    chorus->bindAudioIo(pins);
    ASSERT_EQ(chorus->audioOutputs.size(), 1u);
    // A non-zero marker, so that overwriting the output with silence would be noticed too.
    chorus->audioOutputs[0] = 0.125f;
    for (int n = 0; n < 64; ++n)
    {
        // One sample by hand in the order the module expects: begin, add the input, process.
        chorus->beginAudioSample();
        chorus->addAudioInput(0, 0.5f);
        chorus->processSample();
    }
    EXPECT_EQ(chorus->audioOutputs[0], 0.125f);
}

} // namespace
