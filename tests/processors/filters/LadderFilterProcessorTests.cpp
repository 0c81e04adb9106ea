#include "processors/filters/FilterTestRig.h"

#include "processors/filters/LadderFilterProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

constexpr double pi = 3.141592653589793;

TEST(LadderFilterProcessor, DeclaresItsParameters)
{
    Graph graph;
    auto ladder = std::dynamic_pointer_cast<LadderFilterProcessor>(createProcessorByType(&graph, "LadderFilterProcessor"));
    ASSERT_NE(ladder, nullptr);
    EXPECT_EQ(ladder->getDisplayName(), "Ladder Filter");
    EXPECT_EQ(ladder->parameters.parameterOrder, (std::vector<std::string> { "type", "freq", "modamt", "resonance" }));
    EXPECT_EQ(ladder->typeParameter->enumName, "FilterType");
    EXPECT_FALSE(ladder->typeParameter->hasPin);
    EXPECT_EQ(ladder->typeParameter->choices,
              (std::vector<ChoiceOption> { { 0, "Lowpass 24dB/Oct" }, { 1, "Lowpass 12dB/Oct" }, { 2, "Bandpass" },
                                           { 3, "Highpass" } }));
    EXPECT_EQ(ladder->resonanceParameter->label, "res");
    EXPECT_EQ(ladder->freqParameter->minimum, 13.75f);
    EXPECT_EQ(ladder->freqParameter->maximum, 21100.0f);
    EXPECT_EQ(ladder->modAmountParameter->maximum, 21100.0f);
}

TEST(LadderFilterProcessor, ConvertsItsInputToQ23WithinRange)
{
    EXPECT_EQ(LadderFilterProcessor::inputToQ23(1.0f), 8388524); // treated as 0.99999
    EXPECT_EQ(LadderFilterProcessor::inputToQ23(5.0f), 8388524);
    EXPECT_EQ(LadderFilterProcessor::inputToQ23(-1.0f), -8388608);
    EXPECT_EQ(LadderFilterProcessor::inputToQ23(-std::numeric_limits<float>::infinity()), -8388608);
    EXPECT_EQ(LadderFilterProcessor::inputToQ23(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(LadderFilterProcessor::inputToQ23(0.5f), 4194304);
}

// The feedback: k = ρ × 0.65 × max(0, 1 − 0.05 w²), ρ the resonance mapped from 0.5 … 50 onto 0 … 1.
TEST(LadderFilterProcessor, DesignsTheFeedbackFromResonanceAndCutoff)
{
    struct Case
    {
        float sampleRate;
        float freq;
        float resonance;
        std::int32_t feedback;
        const char* what;
    };
    const Case cases[] = {
        { 48000.0f, 100.0f, 50.0f, 5452548, "full resonance at 100 Hz" },
        { 48000.0f, 100.0f, 0.5f, 0, "no resonance" },
        { 48000.0f, 15000.0f, 0.5f, 0, "no resonance at a high cutoff" },
        { 20000.0f, 21100.0f, 50.0f, 0, "w above 4.472: the feedback vanishes" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SingleModuleRig rig("LadderFilterProcessor", c.sampleRate);
        rig.set("freq", c.freq);
        rig.set("resonance", c.resonance);
        auto& ladder = rig.as<LadderFilterProcessor>();
        ladder.reset(); // skips the glide
        rig.render({ 0.0f });
        EXPECT_EQ(ladder.feedback, c.feedback);
        const double w = c.freq * 2.0 * pi / c.sampleRate;
        EXPECT_NEAR(ladder.stageGain, std::min(1.0 - std::exp(-w), 0.99999) * 8388608.0, 1.0);
    }
}

// Cutoff and resonance close 0.5 % of the distance to their targets per sample, and snap once within 0.1 Hz
// and 0.001.
TEST(LadderFilterProcessor, GlidesTowardsANewCutoff)
{
    SingleModuleRig rig("LadderFilterProcessor", 48000.0f);
    auto& ladder = rig.as<LadderFilterProcessor>();
    rig.render({ 0.0f });
    rig.set("freq", 2000.0f);
    rig.render({ 0.0f });
    EXPECT_EQ(ladder.smoothedFreq, 1005.0f);
    EXPECT_EQ(ladder.designFreq, 1005.0f);
    rig.render(std::vector<float>(1837, 0.0f));
    EXPECT_TRUE(ladder.gliding);
    EXPECT_LT(ladder.smoothedFreq, 2000.0f);
    rig.render({ 0.0f });
    EXPECT_FALSE(ladder.gliding);
    EXPECT_EQ(ladder.smoothedFreq, 2000.0f);
    EXPECT_EQ(ladder.designFreq, 2000.0f);

    // A change of type or depth redesigns without a glide.
    rig.set("type", 2.0f);
    rig.render({ 0.0f });
    EXPECT_FALSE(ladder.gliding);
    EXPECT_EQ(ladder.designType, LadderBandpass);
}

// A constant settles through the saturator (small-signal gain 1.5703): the lowpass taps pass it, the
// bandpass and highpass taps settle at 0. Out-of-range types are clamped.
TEST(LadderFilterProcessor, EachTapShapesTheSignal)
{
    const double saturated = 1.5703 * 0.1 + 0.0716 * 0.01 - 0.6419 * 0.001;
    struct Case
    {
        int stored;
        int type;
        double settled;
    };
    const Case cases[] = { { 0, LadderLowpass24, saturated }, { 1, LadderLowpass12, saturated }, { 2, LadderBandpass, 0.0 },
                           { 3, LadderHighpass, 0.0 },        { 9, LadderHighpass, 0.0 },       { -1, LadderLowpass24, saturated } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.stored);
        SingleModuleRig rig("LadderFilterProcessor", 48000.0f);
        auto& ladder = rig.as<LadderFilterProcessor>();
        ladder.typeParameter->intValue = c.stored;
        ladder.parameterChanged(ladder.typeParameter, ParameterChangeDriven);
        EXPECT_EQ(ladder.filterType.load(), c.type);
        const auto output = rig.render(std::vector<float>(4800, 0.1f));
        EXPECT_NEAR(output.back(), c.settled, 2e-4);
    }

    // Four poles fall faster than two: at eight times the cutoff the 24 dB tap is far below the 12 dB one.
    double level[2] {};
    for (const int type : { LadderLowpass24, LadderLowpass12 })
    {
        SingleModuleRig rig("LadderFilterProcessor", 48000.0f);
        rig.set("type", static_cast<float>(type));
        level[type] = rig.gainDb(8000.0);
    }
    EXPECT_LT(level[LadderLowpass24], level[LadderLowpass12] - 20.0);
}

// Resonance lifts the cutoff region above the bass; at full resonance and a loud input the fixed-point loop stays bounded.
TEST(LadderFilterProcessor, ResonanceLiftsTheCutoffAndStaysBounded)
{
    // Small tones, where the saturator is nearly linear: the cutoff region against the bass.
    double lift[2] {};
    for (const int full : { 0, 1 })
    {
        SingleModuleRig rig("LadderFilterProcessor", 48000.0f);
        rig.set("resonance", full != 0 ? 50.0f : 0.5f);
        rig.as<LadderFilterProcessor>().reset();
        lift[full] = rig.gainDb(1000.0, 0.02) - rig.gainDb(100.0, 0.02);
    }
    EXPECT_LT(lift[0], -10.0);
    EXPECT_GT(lift[1], 15.0);

    SingleModuleRig rig("LadderFilterProcessor", 48000.0f);
    rig.set("resonance", 50.0f);
    rig.set("freq", 300.0f);
    std::vector<float> input(48000);
    for (std::size_t n = 0; n < input.size(); ++n)
        input[n] = n % 200 < 100 ? 4.0f : -4.0f;
    for (const float y : rig.render(input))
        ASSERT_LE(std::fabs(y), 4.0f);
}

} // namespace
