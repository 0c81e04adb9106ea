#include "processors/pitch/PitchShiftEngine.h"

#include "PitchTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

using Settings = PitchShiftEngine::Settings;

// One voice with rings of its own, prepared for `sampleRate`.
struct TestVoice
{
    TestVoice(double sampleRate, const Settings& settings)
    {
        memory.allocate(sampleRate);
        engine.setSettings(settings);
        engine.prepare(sampleRate, memory);
    }

    std::vector<float> run(const std::vector<float>& input, float modulation = 0.0f)
    {
        std::vector<float> output;
        output.reserve(input.size());
        for (const float x : input)
            output.push_back(engine.process(x, modulation));
        return output;
    }

    PitchVoiceMemory memory;
    PitchShiftEngine engine;
};

std::vector<float> noise(std::size_t length, unsigned seed = 3)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> x(length);
    for (auto& v : x)
        v = value(random);
    return x;
}

Settings shifted(float cents)
{
    Settings s;
    s.shiftCents = cents;
    return s;
}

TEST(PitchShiftEngine, RingsAreSizedForTheRateAndTheLongestDelay)
{
    struct Case
    {
        double sampleRate;
        int history;
        int output;
    };
    for (const auto& c : { Case { 44100.0, 262144, 16384 }, Case { 48000.0, 262144, 16384 },
                           Case { 96000.0, 524288, 32768 }, Case { 192000.0, 1048576, 65536 } })
    {
        SCOPED_TRACE(c.sampleRate);
        EXPECT_EQ(PitchShiftEngine::historyLengthFor(c.sampleRate, PitchShiftEngine::maximumDelayMs), c.history);
        EXPECT_EQ(PitchShiftEngine::outputHistoryLengthFor(c.sampleRate), c.output);
        TestVoice voice(c.sampleRate, {});
        EXPECT_EQ(voice.engine.historyLength(), c.history);
        EXPECT_EQ(voice.engine.outputHistoryLength(), c.output);
    }

    // Longer rings serve a lower rate; shorter ones do not serve a higher one.
    PitchVoiceMemory at96;
    at96.allocate(96000.0);
    PitchVoiceMemory at48;
    at48.allocate(48000.0);
    EXPECT_TRUE(PitchShiftEngine::fits(at96, 48000.0));
    EXPECT_TRUE(PitchShiftEngine::fits(at48, 44100.0));
    EXPECT_FALSE(PitchShiftEngine::fits(at48, 96000.0));

    PitchShiftEngine voice;
    voice.prepare(48000.0, at96);
    EXPECT_EQ(voice.historyLength(), 262144);
}

// Unshifted, the read head sits at nearest(delay × fs / 1000) + 4 samples behind the write head, which
// reads the input of one sample less ago; it keeps its place when the delay changes later, since nothing
// moves it at zero drift.
TEST(PitchShiftEngine, WithoutShiftItPlaysTheInputDelayedAndScaled)
{
    const double fs = 48000.0;
    struct Case
    {
        float delayMs;
        std::size_t samplesBack;
    };
    for (const auto& c : { Case { 0.0f, 3 }, Case { 5.0f, 243 }, Case { 12.34f, 595 }, Case { 0.01f, 3 } })
    {
        SCOPED_TRACE(c.delayMs);
        Settings s;
        s.delayMs = c.delayMs;
        TestVoice voice(fs, s);
        const auto input = noise(4000);
        auto first = input;
        first.resize(2000);
        auto output = voice.run(first);
        voice.engine.setSettings(shifted(0.0f)); // the delay falls to 0 ms
        const auto rest = voice.run(std::vector<float>(input.begin() + 2000, input.end()));
        output.insert(output.end(), rest.begin(), rest.end());

        for (std::size_t n = 0; n < output.size(); ++n)
        {
            const float expected = n >= c.samplesBack ? 0.92f * input[n - c.samplesBack] : 0.0f;
            ASSERT_EQ(output[n], expected) << n;
        }
    }
}

TEST(PitchShiftEngine, OneOctaveUpTheReadHeadRunsBackAndSplicesToTheFarEdge)
{
    TestVoice voice(48000.0, shifted(1200.0f));
    const auto input = sineWave(48000.0, 220.0, 48000);
    std::vector<double> delays;
    std::vector<bool> splicing;
    for (const float x : input)
    {
        voice.engine.process(x, 0.0f);
        delays.push_back(voice.engine.getReadDelay());
        splicing.push_back(voice.engine.isSplicing());
    }

    int splices = 0;
    for (std::size_t n = 1; n < delays.size(); ++n)
    {
        if (splicing[n] && ! splicing[n - 1])
            ++splices;
        if (! splicing[n] && ! splicing[n - 1])
            ASSERT_EQ(delays[n] - delays[n - 1], -1.0) << n; // one sample back per sample
        if (splicing[n - 1] && ! splicing[n])
        {
            // The splice lands far above where it started, near the window's upper edge.
            EXPECT_GT(delays[n], delays[n - 1] + 100.0) << n;
        }
    }
    EXPECT_GT(splices, 20);
}

// Reference i of the splice search is the output of 4i + 1 samples ago, which the playing head read r·(4i + 1)
// samples behind where it is now; candidates are read along the same path. On a steady tone the chosen delay
// therefore continues the leaving head in the waveform's phase. Matched one step short (4i), every splice
// would land a rate step behind it, and an upward shift would come out detuned and smeared (the module's
// in-tune test measures that).
TEST(PitchShiftEngine, ASpliceContinuesTheLeavingHeadInTheWaveformsPhase)
{
    const double fs = 48000.0;
    const double period = fs / 220.0;
    TestVoice voice(fs, shifted(1200.0f));
    const auto input = sineWave(fs, 220.0, 48000);
    std::vector<double> steps;
    double leaving = 0.0;
    bool was = false;
    for (const float x : input)
    {
        voice.engine.process(x, 0.0f);
        const bool now = voice.engine.isSplicing();
        if (now && ! was)
            leaving = voice.engine.getReadDelay();
        if (was && ! now)
        {
            // The target drifted with the old head over the crossfade's later samples: one back per sample.
            const double target = voice.engine.getReadDelay() + (voice.engine.getCrossfadeLength() - 1);
            steps.push_back(std::remainder(target - leaving, period));
        }
        was = now;
    }
    ASSERT_GT(steps.size(), 20u);
    std::sort(steps.begin(), steps.end());
    EXPECT_NEAR(steps[steps.size() / 2], 0.0, 0.25) << "the median step in the waveform, in samples";
}

TEST(PitchShiftEngine, ACrossfadeTimeOfZeroStillCrossfadesOverEightSamples)
{
    Settings s = shifted(1200.0f);
    s.crossfadeMs = 0.0f;
    TestVoice voice(48000.0, s);
    const auto input = sineWave(48000.0, 220.0, 9600);
    int splices = 0;
    for (const float x : input)
    {
        const bool was = voice.engine.isSplicing();
        voice.engine.process(x, 0.0f);
        if (! was && voice.engine.isSplicing())
        {
            ++splices;
            EXPECT_EQ(voice.engine.getCrossfadeLength(), 8);
        }
    }
    EXPECT_GT(splices, 0);
}

TEST(PitchShiftEngine, TheGateFollowsItsLevelInDecibels)
{
    for (const auto [db, threshold] : { std::pair { -60.0f, 0.001f }, std::pair { -20.0f, 0.1f },
                                        std::pair { 0.0f, 1.0f }, std::pair { -100.0f, 1.0e-5f } })
    {
        Settings s;
        s.gateLevel = db;
        TestVoice voice(48000.0, s);
        EXPECT_FLOAT_EQ(voice.engine.getGateThreshold(), threshold) << db;
    }
    EXPECT_EQ(PitchShiftEngine().getGateThreshold(), 0.001f);
}

// A confident tracker follows the input's period; gated, its confidence falls by 0.5 % per sample, and the
// period goes back to the default from "minpitch" (note minpitch + 12: 55 Hz for 21, 110 Hz for 33).
TEST(PitchShiftEngine, ConfidenceFallsWhileGatedAndThePeriodReturnsToItsDefault)
{
    const double fs = 48000.0;
    for (const auto [minPitch, lowestHz] : { std::pair { 21.0f, 55.0 }, std::pair { 33.0f, 110.0 } })
    {
        SCOPED_TRACE(minPitch);
        Settings s;
        s.minPitch = minPitch;
        TestVoice voice(fs, s);
        EXPECT_NEAR(voice.engine.getDefaultPeriod(), fs / lowestHz, 1e-3);

        // 240 Hz: every period is exactly 200 samples, so the tracker becomes fully confident.
        voice.run(sineWave(fs, 240.0, 48000));
        const float confident = voice.engine.trackerConfidence();
        EXPECT_GT(confident, 0.999f);
        EXPECT_NEAR(voice.engine.estimatePeriod(0.0f, confident), 200.0f, 0.01f);

        // 0 dB gates the 0.5 amplitude tone: its crossings no longer count.
        s.gateLevel = 0.0f;
        voice.engine.setSettings(s);
        const auto tone = sineWave(fs, 240.0, 64);
        for (const float x : tone)
        {
            const float before = voice.engine.trackerConfidence();
            voice.engine.process(x, 0.0f);
            ASSERT_NEAR(voice.engine.trackerConfidence(), before * 0.995f, 1e-6f);
        }

        s.gateLevel = -60.0f;
        voice.engine.setSettings(s);
        voice.run(std::vector<float>(static_cast<std::size_t>(fs * 3.0), 0.0f));
        EXPECT_LT(voice.engine.trackerConfidence(), 1e-6f);
        EXPECT_FLOAT_EQ(voice.engine.estimatePeriod(0.0f, voice.engine.trackerConfidence()),
                        voice.engine.getDefaultPeriod());
    }
}

TEST(PitchShiftEngine, LargeUpwardRatiosBlendInTheLowpassedInput)
{
    struct Case
    {
        float ratio;
        float amount;
    };
    for (const auto& c : { Case { 0.5f, 0.0f }, Case { 2.0f, 0.0f }, Case { 2.5f, 0.0f }, Case { 4.25f, 0.06f },
                           Case { 6.0f, 0.12f }, Case { 16.0f, 0.12f } })
        EXPECT_NEAR(PitchShiftEngine::antiAliasBlendAmount(c.ratio), c.amount, 1e-7f) << c.ratio;
}

// Modulation beyond ±1 acts as ±1, and shift plus modulation beyond ±4800 cents as ±4800: each pair of
// voices plays the same samples.
TEST(PitchShiftEngine, ModulationAndItsSumWithTheShiftAreClamped)
{
    const double fs = 48000.0;
    const auto input = sineWave(fs, 330.0, 12000);
    struct Case
    {
        Settings modulated;
        float modulation;
        Settings fixed;
        const char* what;
    };
    const auto make = [](float shift, float amount) {
        Settings s;
        s.shiftCents = shift;
        s.modAmountCents = amount;
        return s;
    };
    for (const auto& c : { Case { make(0.0f, 1200.0f), 3.0f, make(1200.0f, 0.0f), "modulation 3 acts as 1" },
                           Case { make(0.0f, 1200.0f), -7.0f, make(-1200.0f, 0.0f), "modulation -7 acts as -1" },
                           Case { make(4000.0f, 2400.0f), 1.0f, make(4800.0f, 0.0f), "6400 cents act as 4800" },
                           Case { make(-4000.0f, -2400.0f), 1.0f, make(-4800.0f, 0.0f), "-6400 cents act as -4800" } })
    {
        SCOPED_TRACE(c.what);
        TestVoice modulated(fs, c.modulated);
        TestVoice fixed(fs, c.fixed);
        EXPECT_EQ(modulated.run(input, c.modulation), fixed.run(input));
    }
}

// A detune of a couple of cents drifts the read head by about a thousandth of a sample per sample; far
// behind the write head single precision would round that away and leave the pitch where it was.
TEST(PitchShiftEngine, ASmallDetuneAtALongDelayStaysInTune)
{
    const double fs = 96000.0;
    Settings s = shifted(2.0f);
    s.delayMs = 500.0f;
    TestVoice voice(fs, s);
    const auto output = voice.run(sineWave(fs, 1000.0, 240000));
    const double expected = 1000.0 * std::exp2(2.0 / 1200.0); // 1001.16 Hz
    EXPECT_NEAR(Spectrum(output, 60000, fs).dominant(995.0, 1005.0, 0.02), expected, 0.1);
}

TEST(PitchShiftEngine, ResetSilencesTheRingsAndKeepsWhatTheTrackerLearnt)
{
    TestVoice voice(48000.0, shifted(700.0f));
    voice.run(sineWave(48000.0, 220.0, 24000));
    const float confidence = voice.engine.trackerConfidence();
    voice.engine.reset();
    EXPECT_EQ(voice.engine.trackerConfidence(), confidence);
    for (const float y : voice.run(std::vector<float>(4096, 0.0f)))
        ASSERT_EQ(y, 0.0f);
}

} // namespace
