/*
 * Feeds constants and ramps through a ReverseShiftProcessor in a DelayRig and compares the output,
 * and the sizes the module derives from its settings, with values worked out by hand. Settings go
 * in through the rig, a render follows, and the module's fields are read after it. The rendering
 * tests build their own rigs, so no stored audio passes from one to the next.
 */
#include "DelayTestSupport.h"

#include "processors/delays/ReverseShiftProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

using Rig = DelayRig<ReverseShiftProcessor>;

// Starts at 1 rather than 0, so a silent output cannot be mistaken for an input sample and the
// unison test can divide by the input.
std::vector<float> ramp(int length, float step)
{
    std::vector<float> samples(static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 1.0f + step * static_cast<float>(i);
    return samples;
}

// Dividing by length - 1 puts both ends of the window on zero: count 0 and count 4799 of 4800 give
// 0.
double hann(int count, int length) { return 0.5 - 0.5 * std::cos(2.0 * M_PI * count / (length - 1)); }

TEST(ReverseShiftProcessor, DeclaresItsParametersInOneSection)
{
    Graph graph;
    auto shift = std::dynamic_pointer_cast<ReverseShiftProcessor>(createProcessorByType(&graph, "ReverseShiftProcessor"));
    ASSERT_NE(shift, nullptr);
    EXPECT_EQ(shift->getDisplayName(), "ReverseShift");
    ASSERT_EQ(shift->parameterSections.size(), 1u);
    EXPECT_EQ(shift->parameterSections[0].id, "reverseshift");
    EXPECT_EQ(shift->parameterSections[0].label, "Reverse Shift");
    EXPECT_EQ(shift->parameters.parameterOrder,
              (std::vector<std::string> { "maxdelay", "delay_ctl", "length_ctl", "pitch_ctl", "direction" }));
    EXPECT_FALSE(shift->maxDelayParameter->hasPin);
    EXPECT_TRUE(shift->directionParameter->hasPin);
    EXPECT_EQ(shift->directionParameter->enumName, "ReverseShiftDirection");
    EXPECT_EQ(shift->pitchParameter->unit, "cents");
}

// The segment of 4800 samples is divided by the pitch ratio: 1200 cents is a ratio of 2 and gives
// 2400, -4800 cents is 1/16 and gives 76800. The hop is half a grain in each case.
TEST(ReverseShiftProcessor, GrainLengthsFollowThePitch)
{
    struct Case
    {
        float cents;
        int grainLength;
        int hop;
    };
    for (const auto& c : { Case { 0.0f, 4800, 2400 }, Case { 1200.0f, 2400, 1200 }, Case { -4800.0f, 76800, 38400 } })
    {
        Rig rig("ReverseShiftProcessor", 48000.0f);
        rig.set("pitch_ctl", c.cents);
        rig.renderConstant(0.5f, 1);
        const auto& m = *rig.module;
        EXPECT_EQ(m.history.ring.length(), 1048576) << c.cents;
        EXPECT_EQ(m.delaySamples, 0) << c.cents;
        EXPECT_EQ(m.span, 4800) << c.cents;
        EXPECT_EQ(m.grainLength, c.grainLength) << c.cents;
        EXPECT_EQ(m.hop, c.hop) << c.cents;
    }
}

TEST(ReverseShiftProcessor, TheFirstGrainPlaysTheNewestSegmentBackwards)
{
    Rig rig("ReverseShiftProcessor", 48000.0f);
    // With a different value at each position, a read one sample off changes the result by 1e-3
    // times the window, well above the tolerance except near the window's edge.
    const auto input = ramp(8000, 1.0e-3f);
    const auto out = rig.render(input);
    // Silent until 4804 samples are stored; the grain that starts then opens its window from 0.
    for (std::size_t i = 0; i <= 4804; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    // Until the second grain joins, one hop later, the output is the segment read from sample 4803 back.
    for (int c = 1; c < 2400; c += 97)
        EXPECT_NEAR(out[static_cast<std::size_t>(4804 + c)], hann(c, 4800) * input[static_cast<std::size_t>(4803 - c)],
                    1e-5)
            << c;
}

TEST(ReverseShiftProcessor, NormalDirectionAtUnisonDelaysByTheSegment)
{
    Rig rig("ReverseShiftProcessor", 48000.0f);
    rig.set("direction", static_cast<float>(ReverseShiftNormal));
    rig.set("length_ctl", 10.0f);
    rig.set("delay_ctl", 5.0f);
    // At 48 kHz the 10 ms segment is 480 samples and the 5 ms delay 240, which together make the
    // offset of 720 used below.
    const auto input = ramp(4000, 1.0e-3f);
    const auto out = rig.render(input);
    ASSERT_EQ(rig.module->span, 480);
    ASSERT_EQ(rig.module->delaySamples, 240);
    // Two half-overlapping Hann windows add up to (nearly) one.
    for (std::size_t n = 1500; n < out.size(); ++n)
        ASSERT_NEAR(out[n] / input[n - 720], 1.0f, 0.005f) << n;
}

TEST(ReverseShiftProcessor, AMaximumChangeEmptiesTheBufferAndPullsTheSegmentIn)
{
    Rig rig("ReverseShiftProcessor", 48000.0f);
    rig.renderConstant(0.5f, 20000);

    // Lowering the maximum must also pull in the stored length, and a later request for 200 ms
    // must stop at the new limit.
    rig.set("maxdelay", 50.0f);
    EXPECT_EQ(rig.module->lengthParameter->value, 50.0f);
    EXPECT_EQ(rig.module->lengthParameter->maximum, 50.0f);
    EXPECT_EQ(rig.module->delayParameter->maximum, 50.0f);
    rig.set("length_ctl", 200.0f);
    EXPECT_EQ(rig.module->lengthMs.load(), 50.0f);

    // 50 ms is 2400 samples, and the first grain again waits for four more. The silence up to 2404
    // shows that the 20000 samples rendered earlier are gone; 2405 is the first position where the
    // window is above zero.
    const auto out = rig.renderConstant(0.5f, 3000);
    EXPECT_EQ(rig.module->history.ring.length(), 65536);
    EXPECT_EQ(rig.module->span, 2400);
    for (std::size_t i = 0; i <= 2404; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_GT(out[2405], 0.0f);
}

} // namespace
