/*
 * Tests a modulated delay whose base value glides at a fixed speed in milliseconds per second.
 * Impulses are located by their centre of mass, which gives fractional delays, while the glide is
 * followed through the module's currentDelayMs between renders. The glide test is one long
 * sequence: each step starts from the delay the previous one left behind, so its renders and edits
 * cannot be reordered.
 */
#include "DelayTestSupport.h"

#include "processors/delays/ModDelayProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

using Rig = DelayRig<ModDelayProcessor>;

// Where an impulse came back, between samples when it was interpolated: the output's centre of mass.
double centreOf(const std::vector<float>& out)
{
    // An impulse split between two samples is found at its fraction: 0.4 at 10 and 0.6 at 11 give
    // 10.6. Silence returns -1, which no real position can equal.
    double weighted = 0.0;
    double total = 0.0;
    for (std::size_t i = 0; i < out.size(); ++i)
    {
        weighted += static_cast<double>(i) * out[i];
        total += out[i];
    }
    return total != 0.0 ? weighted / total : -1.0;
}

TEST(ModDelayProcessor, DeclaresItsPinsAndParameters)
{
    Graph graph;
    auto delay = std::dynamic_pointer_cast<ModDelayProcessor>(createProcessorByType(&graph, "ModDelayProcessor"));
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->getDisplayName(), "ModDelay");
    EXPECT_EQ(delay->parameters.parameterOrder,
              (std::vector<std::string> { "maxdelay", "delayamt", "modamt", "glidespeed" }));
    EXPECT_EQ(delay->collectPinIdsOfKind(PinKindModulation).inputs.size(), 1u);
    EXPECT_EQ(delay->modAmountParameter->label, "Mod Amt");
    EXPECT_EQ(delay->modAmountParameter->maximum, 1200.0f);
    EXPECT_EQ(delay->glideSpeedParameter->unit, "ms/s");
    EXPECT_EQ(ModDelayProcessor::ringLengthFor(1200.0f, 44100.0f), 52923);
}

TEST(ModDelayProcessor, ModulationSwingsTheDelayByTheModulationAmount)
{
    struct Case
    {
        float modulation;
        float modAmount;
        double delayMs;
    };
    // The base delay is 10 ms, so full modulation by 2 ms gives 12 ms, or 576 samples at 48 kHz.
    // NaN counts as no modulation.
    const Case cases[] = {
        { 1.0f, 2.0f, 12.0 },
        { -1.0f, 2.0f, 8.0 },
        { 3.0f, 2.0f, 12.0 }, // held to +1
        { std::numeric_limits<float>::quiet_NaN(), 2.0f, 10.0 },
        { -1.0f, 20.0f, 0.1 }, // -10 ms is raised to the shortest delay
    };
    for (const auto& c : cases)
    {
        Rig rig("ModDelayProcessor", 48000.0f, true);
        rig.modulation->offset = c.modulation;
        rig.set("modamt", c.modAmount);
        const auto out = rig.render(impulse(700));
        EXPECT_NEAR(centreOf(out), c.delayMs * 48.0, 1e-3) << c.modulation << " x " << c.modAmount;
        // The interpolation weights must add up to 1, so the impulse keeps its total level
        // wherever it falls.
        EXPECT_NEAR(std::accumulate(out.begin(), out.end(), 0.0), 1.0, 1e-6);
    }
}

TEST(ModDelayProcessor, GlidesAtItsSpeedAndJumpsWhenTheMaximumShrinksUnderIt)
{
    Rig rig("ModDelayProcessor", 48000.0f);
    rig.set("delayamt", 510.0f);
    // 500 ms of delay per second of audio: 500 ms more takes one second.
    const auto& delay = rig.module->currentDelayMs;
    // Each sample moves the delay by 500 / 48000 = 0.0104 ms. Ten samples short of a second, about
    // 0.1 ms remains; the next 20 samples run past the target, and the delay must stop at exactly
    // 510.
    rig.renderConstant(0.0f, 47990);
    EXPECT_LT(delay, 510.0f);
    EXPECT_NEAR(delay, 510.0f, 0.2f);
    rig.renderConstant(0.0f, 20);
    EXPECT_EQ(delay, 510.0f);

    // Raising the maximum lets a glide run on; lowering it under the delay jumps into the new range.
    rig.set("delayamt", 10.0f);
    // 4800 samples are 0.1 s, which takes 50 ms off the 510.
    rig.renderConstant(0.0f, 4800);
    const float midway = delay;
    EXPECT_NEAR(midway, 460.0f, 0.1f);
    rig.set("maxdelay", 2000.0f);
    rig.renderConstant(0.0f, 1);
    EXPECT_NEAR(delay, midway - 500.0f / 48000.0f, 1e-3f);

    // The new maximum pulls the delay parameter down to 5 but leaves the modulation amount at 2,
    // which still fits. A later request for 50 is held to 5.
    rig.set("maxdelay", 5.0f);
    EXPECT_EQ(rig.module->delayParameter->value, 5.0f);
    EXPECT_EQ(rig.module->modAmountParameter->value, 2.0f);
    EXPECT_EQ(rig.module->modAmountParameter->maximum, 5.0f);
    rig.set("modamt", 50.0f);
    EXPECT_EQ(rig.module->modAmountMs.load(), 5.0f);
    rig.set("modamt", 0.0f);
    const auto out = rig.render(impulse(300));
    // Gliding down from about 460 ms at 500 ms per second would take 0.9 s, so being at 5 after
    // 300 samples shows a jump.
    EXPECT_EQ(delay, 5.0f);
    // 5 x 0.001 x 48000 in single precision is 240.000015: the ring takes 241 + 2 samples.
    EXPECT_EQ(rig.module->line.ring.length(), 243);
    EXPECT_NEAR(centreOf(out), 240.0, 1e-3);
}

TEST(ModDelayProcessor, WithoutGlideADelayChangeActsAtTheNextSample)
{
    Rig rig("ModDelayProcessor", 1000.0f);
    rig.set("glidespeed", 0.0f);
    rig.set("modamt", 0.0f);
    rig.renderConstant(0.0f, 100);
    rig.set("delayamt", 40.0f, ParameterChangeDriven);
    std::vector<float> ramp(60);
    // The ramp starts at 1 so that its first sample stands out from the silence before it. At 1000
    // Hz, 40 ms is 40 samples: out[39] still reads silence, and out[59] reads the ramp's 20th
    // value.
    std::iota(ramp.begin(), ramp.end(), 1.0f);
    const auto out = rig.render(ramp);
    EXPECT_EQ(out[39], 0.0f);
    EXPECT_NEAR(out[40], 1.0f, 1e-4f);
    EXPECT_NEAR(out[59], 20.0f, 1e-4f);
}

} // namespace
