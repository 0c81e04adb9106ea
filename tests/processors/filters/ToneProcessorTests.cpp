/*
 * Tests the two-band tone control by its declared interface, its bypass at 0 dB, its frequency
 * response and its reaction to a new sample rate. The response test measures the module's gain at
 * several frequencies and compares it with a reference shelf, whose damping comes from
 * slopeDamping. The other rendering tests run noise or single samples through the rig and then
 * look at the module's mode, rate or coefficients.
 */
#include "processors/filters/FilterTestRig.h"

#include "processors/filters/ToneProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

// The fixed default seed gives the same samples on every run with a given standard library. Values
// stay within ±0.5.
std::vector<float> noise(std::size_t length, unsigned seed = 3)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> samples(length);
    for (auto& x : samples)
        x = value(random);
    return samples;
}

// The cookbook shelf's 1/Q for a slope S.
double slopeDamping(double gainDb, double slope)
{
    // A is the square root of the linear gain, hence 40 and not 20. Since A and 1/A enter as a
    // sum, a cut and a boost of equal size get the same damping: ±6 dB at slope 0.5 gives about
    // 2.030. At slope 1 the gain drops out and the result is √2.
    const double a = std::pow(10.0, gainDb / 40.0);
    return std::sqrt((a + 1.0 / a) * (1.0 / slope - 1.0) + 2.0);
}

TEST(ToneProcessor, DeclaresItsPinsAndParameters)
{
    Graph graph;
    auto tone = std::dynamic_pointer_cast<ToneProcessor>(createProcessorByType(&graph, "ToneProcessor"));
    ASSERT_NE(tone, nullptr);
    EXPECT_EQ(tone->getDisplayName(), "Tone");
    const auto audio = tone->collectPinIdsOfKind(PinKindAudio);
    EXPECT_EQ(audio.inputs.size(), 1u);
    EXPECT_EQ(audio.outputs.size(), 1u);
    EXPECT_EQ(tone->parameters.parameterOrder,
              (std::vector<std::string> { "low_freq", "low_level", "high_freq", "high_level" }));
    struct Expected
    {
        const char* id;
        float minimum, maximum, value;
        const char* unit;
    };
    for (const auto& e : { Expected { "low_freq", 0.0f, 20000.0f, 250.0f, "Hz" },
                           Expected { "low_level", -20.0f, 20.0f, 0.0f, "dB" },
                           Expected { "high_freq", 20.0f, 20000.0f, 20000.0f, "Hz" },
                           Expected { "high_level", -20.0f, 20.0f, 0.0f, "dB" } })
    {
        SCOPED_TRACE(e.id);
        const auto* parameter = tone->parameters.find(e.id);
        // The labels are the raw ids here, so one field serves for both.
        EXPECT_EQ(parameter->label, e.id);
        EXPECT_EQ(parameter->minimum, e.minimum);
        EXPECT_EQ(parameter->maximum, e.maximum);
        EXPECT_EQ(parameter->value, e.value);
        EXPECT_EQ(parameter->unit, e.unit);
        EXPECT_TRUE(parameter->hasPin);
    }
}

// At 0 dB (or closer to it than 0.0001 dB) a band is left out altogether, so nothing is rounded.
TEST(ToneProcessor, LevelsAtZeroPassTheInputUnchanged)
{
    for (const float highLevel : { 0.0f, 0.00005f, -0.00005f })
    {
        SCOPED_TRACE(highLevel);
        SingleModuleRig rig("ToneProcessor", 48000.0f);
        rig.set("high_level", highLevel);
        rig.set("low_freq", 80.0f);
        rig.set("high_freq", 3000.0f);
        const auto input = noise(4096);
        // Exact equality of floats is intended, since a bypassed band must not touch the samples.
        // The low level stays at its default of 0 dB, and both corners are moved well into the
        // audible range, so a shelf that ran anyway would show.
        EXPECT_EQ(rig.render(input), input);
        EXPECT_EQ(rig.as<ToneProcessor>().highShelfMode, ToneHighShelfBypassed);
    }
}

// Each voicing measured against the analogue shelf it should be: its corner, slope and gain.
TEST(ToneProcessor, VoicesEachShelf)
{
    struct Case
    {
        double fs;
        const char* parameter;
        float level;
        const char* freqParameter;
        float freq;
        bool high;
        double corner, slope, gainDb;
        const char* what;
    };
    // The last three numbers of a row are the shelf expected in the output, which can differ from
    // the settings. A high boost of 6 dB at 10 kHz, for example, is expected as 5.874 dB around
    // 4400 Hz, with a steeper slope than the cuts have.
    const Case cases[] = {
        { 44100.0, "low_level", -15.0f, "low_freq", 250.0f, false, 102.107, 0.5, -15.0, "deep low cut: the corner falls" },
        { 44100.0, "low_level", -7.5f, "low_freq", 250.0f, false, 153.160, 0.5, -7.5, "half-deep low cut" },
        { 44100.0, "low_level", 6.0f, "low_freq", 3000.0f, false, 2000.0, 0.5, 6.0, "low corner capped at 2 kHz" },
        // A low rate: a single-precision section cannot hold a 5 Hz shelf at 44.1 kHz to 0.01 dB.
        { 2000.0, "low_level", 6.0f, "low_freq", 0.0f, false, 5.0, 0.5, 6.0, "low corner floored at 5 Hz" },
        { 44100.0, "high_level", -6.0f, "high_freq", 10000.0f, true, 4894.388, 0.5, -6.0, "high cut" },
        { 44100.0, "high_level", 6.0f, "high_freq", 10000.0f, true, 4400.0, 0.65, 5.874, "high boost" },
        { 44100.0, "high_level", 20.0f, "high_freq", 10000.0f, true, 4400.0, 0.65, 20.0, "full high boost" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const double fs = c.fs;
        SingleModuleRig rig("ToneProcessor", static_cast<float>(fs));
        rig.set(c.freqParameter, c.freq);
        rig.set(c.parameter, c.level);
        const double damping = slopeDamping(c.gainDb, c.slope);
        for (const double ratio : { 0.25, 0.5, 1.0, 2.0, 4.0 })
        {
            const double probe = c.corner * ratio;
            // Probes close to half the sample rate are left out. The highest one in the table is 4
            // × 4894.388 = 19577.6 Hz, just below the limit of 19845 Hz at 44.1 kHz.
            if (probe >= 0.45 * fs)
                continue;
            EXPECT_NEAR(rig.gainDb(probe), shelfResponseDb(c.high, c.gainDb, damping, damping, c.corner, probe, fs), 0.01)
                << probe << " Hz";
        }
    }

    // The deep low cut takes a constant 15 dB down.
    SingleModuleRig rig("ToneProcessor", 44100.0f);
    rig.set("low_level", -15.0f);
    // A constant is a signal at 0 Hz, where a low shelf has its full effect: 0.5 falls to about
    // 0.0889. One second leaves time for the low corner to settle.
    const auto settled = rig.render(std::vector<float>(44100, 0.5f)).back();
    EXPECT_NEAR(20.0 * std::log10(settled / 0.5), -15.0, 0.01);
}

// The rate is watched at every sample: a new one is designed for at the next sample, without a rebind.
TEST(ToneProcessor, FollowsAChangeOfSampleRateAtTheNextSample)
{
    SingleModuleRig rig("ToneProcessor", 48000.0f);
    auto& tone = rig.as<ToneProcessor>();
    rig.set("high_level", -6.0f);
    rig.render({ 0.0f });
    const auto at48k = tone.highSection.coefficients();

    // The rate changes on the graph alone. The single sample rendered next must be enough for the
    // module to notice it.
    rig.graph.setSampleRate(96000.0f);
    rig.render({ 0.0f });
    EXPECT_EQ(tone.lastSampleRate, 96000.0f);
    const auto copy = std::dynamic_pointer_cast<ToneProcessor>(tone.clone());
    EXPECT_NE(tone.highSection.coefficients(), at48k);
    // The section redesigned in place must hold the same coefficients as the clone's, so nothing
    // of the 48 kHz design remains.
    EXPECT_EQ(tone.highSection.coefficients(), copy->highSection.coefficients());
}

} // namespace
