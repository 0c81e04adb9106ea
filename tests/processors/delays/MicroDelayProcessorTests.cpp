/*
 * Tests the micro delay from its interpolator outwards: raw reads of the ring against a reference
 * written straight from the definition, then whole renders for the dry pass, constant gain,
 * smoothing, modulation and cloning. Most render tests call resetDsp after setting parameters,
 * because otherwise the smoothed delay would still be gliding when the measurement starts.
 * Expected positions come from milliseconds times the sample rate.
 */
#include "DelayTestSupport.h"

#include "processors/ModuleSampleDriver.h"
#include "processors/delays/MicroDelayProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

using Rig = DelayRig<MicroDelayProcessor>;

// The fixed seed makes a run repeatable. The tests compare outputs with this same noise or with
// values computed from it, so no stored numbers depend on the library's distribution.
std::vector<float> noise(int length, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> samples(static_cast<std::size_t>(length));
    for (auto& s : samples)
        s = value(random);
    return samples;
}

// The interpolator as it is defined: a Hann window across the taps times sin(pi t) / (pi t) at each tap's
// distance t from the read point, every term evaluated on its own, the weights normalised to a sum of 1.
double definedWindowedSinc(const float* ring, int n, double position, int taps)
{
    // The taps straddle the read point. With 8 taps and position 3.5, base is 3 and half is 3, so
    // they cover slots 0 to 7.
    const int base = static_cast<int>(std::floor(position));
    const int half = taps / 2 - 1;
    double acc = 0.0;
    double sum = 0.0;
    for (int i = 0; i < taps; ++i)
    {
        int k = base - half + i;
        const double t = position - k;
        const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (taps - 1));
        // At a whole position one tap has t = 0, where the quotient would be 0 / 0; its limit
        // there is 1.
        const double kernel = std::fabs(t) < 1e-6 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
        // Wrapped only after t is taken, so the distance stays true across the seam. C++
        // remainders can be negative, hence the added n: slot -3 in a ring of 140 becomes 137.
        k = (k % n + n) % n;
        acc += kernel * window * ring[k];
        sum += kernel * window;
    }
    return acc / sum;
}

TEST(MicroDelayProcessor, DeclaresItsPinsAndParameters)
{
    Graph graph;
    auto delay = std::dynamic_pointer_cast<MicroDelayProcessor>(createProcessorByType(&graph, "MicroDelayProcessor"));
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->getDisplayName(), "MicroDelay");
    EXPECT_EQ(delay->parameters.parameterOrder, (std::vector<std::string> { "maxdelay", "delayamt", "modamt", "quality" }));
    EXPECT_EQ(delay->collectPinIdsOfKind(PinKindModulation).inputs.size(), 1u);
    EXPECT_EQ(delay->modAmountParameter->maximum, 60000.0f);
    // Without a pin the quality cannot be driven along a parameter edge, unlike the settings that
    // have one.
    EXPECT_FALSE(delay->qualityParameter->hasPin);
    EXPECT_EQ(delay->qualityParameter->enumName, "MicroDelayQuality");
    EXPECT_EQ(delay->qualityParameter->choices,
              (std::vector<ChoiceOption> { { 0, "Nice" }, { 1, "Even Better" }, { 2, "Insane" } }));
}

TEST(MicroDelayProcessor, AZeroDelayPassesTheInputUntouched)
{
    struct Case
    {
        float maxDelay;
        int ringLength;
    };
    // 1200 ms is 52,920 samples at 44.1 kHz, so the ring has 41 slots to spare. A maximum of 0 ms
    // still leaves a ring of 42 slots.
    for (const auto& c : { Case { 1200.0f, 52961 }, Case { 0.0f, 42 } })
    {
        Rig rig("MicroDelayProcessor", 44100.0f);
        rig.set("maxdelay", c.maxDelay);
        rig.set("delayamt", 0.0f);
        rig.set("modamt", 0.0f);
        // As the first block after the host prepared playback does: the smoothing lands on its targets.
        rig.module->resetDsp(nullptr);
        const auto input = noise(512, 7u);
        // Exact equality, because a delay of zero has to return the very input samples, with no
        // rounding from an interpolator.
        EXPECT_EQ(rig.render(input), input) << c.maxDelay;
        EXPECT_EQ(rig.module->line.ring.length(), c.ringLength) << c.maxDelay;
    }
}

TEST(MicroDelayProcessor, ReadsTheRingThroughTheWindowedSincOfEachQuality)
{
    Graph graph;
    // At 1000 Hz one millisecond is one sample, so 100 ms gives 100 + 40 = 140 slots. The 300
    // noise samples go round that ring twice, leaving no slot unwritten.
    graph.setSampleRate(1000.0f);
    auto delay = std::dynamic_pointer_cast<MicroDelayProcessor>(createProcessorByType(&graph, "MicroDelayProcessor"));
    delay->setParameterFloat(delay->maxDelayParameter, 100.0f, ParameterChangeUser);
    ModuleSampleDriver driver(*delay);
    for (const float x : noise(300, 11u))
        driver.run({ x });
    const int n = delay->line.ring.length();
    // The positions below rely on this length. At 139.7 with 32 taps the read covers 124 to 155,
    // and the last 16 taps wrap to slots 0 to 15.
    ASSERT_EQ(n, 140);
    const float* ring = delay->line.ring.samples();

    // Positions near both ends of the ring wrap their taps; a whole position returns its sample.
    for (const int taps : { 8, 16, 32 })
        for (const double position : { 0.3, 3.5, 57.125, 77.0, 100.999, 139.7 })
        {
            const double expected = definedWindowedSinc(ring, n, position, taps);
            EXPECT_NEAR(delay->readWindowedSinc(position, taps), expected, 2e-5) << taps << " taps at " << position;
        }
    EXPECT_NEAR(delay->readWindowedSinc(77.0, 32), ring[77], 1e-6f);
}

TEST(MicroDelayProcessor, AConstantComesOutWholeAtAnyFractionalDelayAndQuality)
{
    // Because the weights are normalised to a sum of 1, a constant must keep its level at any
    // fraction. The shortest delay, 0.01 ms, is only 0.48 samples, less than the reach of even the
    // smallest window.
    for (const int quality : { 0, 1, 2 })
        for (const float delayMs : { 0.01f, 0.0731f, 0.5f, 1.2345f, 9.99f })
        {
            Rig rig("MicroDelayProcessor", 48000.0f);
            rig.set("maxdelay", 20.0f);
            rig.set("quality", static_cast<float>(quality));
            rig.set("delayamt", delayMs);
            rig.set("modamt", 0.0f);
            rig.module->resetDsp(nullptr);
            // Once every slot of the 1001-sample ring holds the constant: short delays reach past the write
            // position into the oldest slots.
            const auto out = rig.renderConstant(1.0f, 1100);
            ASSERT_EQ(rig.module->line.ring.length(), 1001);
            for (std::size_t i = 1001; i < out.size(); ++i)
                ASSERT_NEAR(out[i], 1.0f, 2e-6f) << "quality " << quality << ", " << delayMs << " ms";
        }
}

TEST(MicroDelayProcessor, DelayChangesGlideOverTwentyMilliseconds)
{
    Rig rig("MicroDelayProcessor", 48000.0f);
    rig.set("delayamt", 10.0f);
    rig.module->resetDsp(nullptr);
    rig.renderConstant(0.0f, 10);
    rig.set("delayamt", 20.0f);
    // Halfway after 20 x ln 2 = 13.86 ms, 665.4 samples.
    int halfway = -1;
    // Rendering one sample per call lets the smoothed value be read after each step. If it never
    // gets to 15 ms, the midpoint of 10 and 20, halfway stays -1 and the check fails.
    for (int i = 0; i < 2000 && halfway < 0; ++i)
    {
        rig.renderConstant(0.0f, 1);
        if (rig.module->smoothedDelayMs.load() >= 15.0f)
            halfway = i;
    }
    EXPECT_NEAR(halfway, 665, 1);
}

TEST(MicroDelayProcessor, ModulationMovesTheDelayAndBelowZeroPassesDry)
{
    struct Case
    {
        float modulation;
        int peak; // -1: a dry pass
    };
    // The default delay is 10 ms, 480 samples, and each unit of modulation adds 2 ms. An offset of
    // 2 gives 14 ms, or 672 samples; -10 gives 10 - 20 = -10 ms, which passes the input dry.
    for (const auto& c : { Case { 2.0f, 672 }, Case { 0.0f, 480 }, Case { -10.0f, -1 } })
    {
        Rig rig("MicroDelayProcessor", 48000.0f, true);
        rig.modulation->offset = c.modulation;
        rig.module->resetDsp(nullptr);
        const auto input = impulse(800);
        const auto out = rig.render(input);
        if (c.peak < 0)
        {
            EXPECT_EQ(out, input);
            continue;
        }
        const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
        EXPECT_EQ(peak, c.peak) << c.modulation;
        EXPECT_NEAR(out[static_cast<std::size_t>(peak)], 1.0f, 1e-3f) << c.modulation;
    }
}

TEST(MicroDelayProcessor, CloneContinuesTheSmoothingFromWhereItStands)
{
    Rig rig("MicroDelayProcessor", 48000.0f);
    rig.set("quality", 2.0f);
    rig.set("delayamt", 30.0f);
    // 200 samples are 4.2 ms, a fraction of the 20 ms time constant, so the glide towards 30 ms is
    // still under way when the clone is made.
    rig.renderConstant(0.0f, 200);
    const float smoothed = rig.module->smoothedDelayMs.load();
    auto copy = std::dynamic_pointer_cast<MicroDelayProcessor>(rig.module->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->smoothedDelayMs.load(), smoothed);
    EXPECT_EQ(copy->delayParameter->value, 30.0f);
    // The choice is held twice, in an atomic and in the parameter, and the clone has to carry both
    // in agreement.
    EXPECT_EQ(copy->quality.load(), MicroDelayQualityInsane);
    EXPECT_EQ(copy->qualityParameter->intValue, MicroDelayQualityInsane);
}

} // namespace
