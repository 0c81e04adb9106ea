/*
 * Tests a multi-tap delay at two levels: the static functions that compute levels, pans and
 * scatter, and the tap table and echoes that a render produces from them. The table is inspected
 * only after a render, since settings take effect there. With the defaults, eight taps share 250
 * ms, so most expected positions are fractions of 12,000 samples at 48 kHz.
 */
#include "DelayTestSupport.h"

#include "processors/delays/MultiTapsProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

using Rig = DelayRig<MultiTapsProcessor>;

// The defaulted comparison is exact in both fields, so whole lists of echoes can be compared with
// one EXPECT_EQ, levels included.
struct Echo
{
    int at;
    float level;

    friend bool operator==(const Echo&, const Echo&) = default;
};

// A tap with zero gain on a side leaves no entry there, so a list shows both where the echoes fall
// and which side they are on.
std::vector<Echo> echoes(const std::vector<float>& out)
{
    std::vector<Echo> found;
    for (const int i : nonZeroAt(out))
        found.push_back({ i, out[static_cast<std::size_t>(i)] });
    return found;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Echo. A mismatch then prints as "1500 x 1" instead of raw bytes.
void PrintTo(const Echo& e, std::ostream* os) { *os << e.at << " x " << e.level; }

TEST(MultiTapsProcessor, DeclaresOneInputTwoOutputsAndNineParameters)
{
    Graph graph;
    auto taps = std::dynamic_pointer_cast<MultiTapsProcessor>(createProcessorByType(&graph, "MultiTapsProcessor"));
    ASSERT_NE(taps, nullptr);
    EXPECT_EQ(taps->getDisplayName(), "MultiTaps");
    const auto audio = taps->collectPinIdsOfKind(PinKindAudio);
    EXPECT_EQ(audio.inputs.size(), 1u);
    EXPECT_EQ(audio.outputs.size(), 2u);
    EXPECT_EQ(taps->parameters.parameterOrder,
              (std::vector<std::string> { "numbertaps", "length", "randomizing", "delayalpha", "width", "ampalpha",
                                          "ampshape", "delayshape", "panshape" }));
    for (const auto& id : taps->parameters.parameterOrder)
        EXPECT_TRUE(taps->parameters.find(id)->hasPin) << id;
    EXPECT_EQ(taps->panShapeParameter->enumName, "MultiTapsPanShape");
    EXPECT_EQ(taps->panShapeParameter->choices.size(), 8u);
    EXPECT_EQ(taps->panShapeParameter->choices[5].label, "Spread From Center");
    EXPECT_EQ(taps->delayShapeParameter->choices[3].label, "Exponential Increasing Spacing");
}

TEST(MultiTapsProcessor, DefaultsSpreadEightFadingTapsAlternatelyLeftAndRight)
{
    Rig rig("MultiTapsProcessor", 48000.0f);
    // 12,100 samples reach just past the last tap at 12,000. The taps lie 1500 apart, and level
    // falls by 1/7 from one to the next, alternating sides from the left.
    const auto out = rig.renderStereo(impulse(12100));
    const auto level = [](int i) { return 1.0f - static_cast<float>(i) / 7.0f; };
    EXPECT_EQ(echoes(out[0]), (std::vector<Echo> { { 1500, level(0) }, { 4500, level(2) }, { 7500, level(4) },
                                                  { 10500, level(6) } }));
    // The eighth tap, at 12000, has level 0.
    EXPECT_EQ(echoes(out[1]), (std::vector<Echo> { { 3000, level(1) }, { 6000, level(3) }, { 9000, level(5) } }));
    // The ring is the last tap's delay plus 10 samples.
    EXPECT_EQ(rig.module->ringLength, 12010);
    EXPECT_EQ(rig.module->tapCount, 8);
}

TEST(MultiTapsProcessor, SettingsShapeTheTapTable)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
        int tapCount;
        std::vector<MultiTap> expected; // compared by samples and gains
    };
    // The pan is scaled by width and split into two gains that add up to the tap's level, so a
    // centred tap at full level has 0.5 on each side. The spacing shapes keep the total: the last
    // case has gaps of 4125 and 7875, which still end at 12,000.
    const Case cases[] = {
        { "2.5 taps round to 3", { { "numbertaps", 2.5f } }, 3,
          { { 0, 4000, 1.0f, 0.0f }, { 0, 8000, 0.0f, 0.5f }, { 0, 12000, 0.0f, 0.0f } } },
        { "no taps", { { "numbertaps", 0.0f } }, 0, {} },
        { "no length", { { "length", 0.0f } }, 0, {} },
        { "a single tap is centred at full level", { { "numbertaps", 1.0f }, { "ampshape", 1.0f } }, 1,
          { { 0, 12000, 0.5f, 0.5f } } },
        { "width 0 centres every tap", { { "numbertaps", 2.0f }, { "width", 0.0f } }, 2,
          { { 0, 6000, 0.5f, 0.5f }, { 0, 12000, 0.0f, 0.0f } } },
        { "width -1 swaps the sides", { { "numbertaps", 2.0f }, { "width", -1.0f }, { "ampshape", 0.0f } }, 2,
          { { 0, 6000, 0.0f, 1.0f }, { 0, 12000, 1.0f, 0.0f } } },
        { "linear increasing levels start silent", { { "numbertaps", 2.0f }, { "ampshape", 1.0f } }, 2,
          { { 0, 6000, 0.0f, 0.0f }, { 0, 12000, 0.0f, 1.0f } } },
        { "linear increasing spacing", { { "numbertaps", 2.0f }, { "delayshape", 1.0f }, { "ampshape", 0.0f } }, 2,
          { { 0, 4125, 1.0f, 0.0f }, { 0, 12000, 0.0f, 1.0f } } },
    };
    for (const auto& c : cases)
    {
        Rig rig("MultiTapsProcessor", 48000.0f);
        for (const auto& [id, value] : c.settings)
            rig.set(id, value, ParameterChangeDriven);
        const auto out = rig.renderStereo(impulse(12100));
        const auto& m = *rig.module;
        // Stops here on a wrong count, since the loop below would otherwise compare table entries
        // that are not in use.
        ASSERT_EQ(m.tapCount, c.tapCount) << c.what;
        for (std::size_t i = 0; i < c.expected.size(); ++i)
        {
            EXPECT_EQ(m.taps[i].delaySamples, c.expected[i].delaySamples) << c.what << ", tap " << i;
            EXPECT_FLOAT_EQ(m.taps[i].gainLeft, c.expected[i].gainLeft) << c.what << ", tap " << i;
            EXPECT_FLOAT_EQ(m.taps[i].gainRight, c.expected[i].gainRight) << c.what << ", tap " << i;
        }
        // No taps means silence on both outputs; the input does not leak through dry.
        if (c.tapCount == 0)
            EXPECT_TRUE(nonZeroAt(out[0]).empty() && nonZeroAt(out[1]).empty()) << c.what;
    }
}

TEST(MultiTapsProcessor, LevelAndPanShapes)
{
    // The array holds five values, so n may be at most 5. The function under test sees only the
    // first n through the span.
    const auto levels = [](int shape, float alpha, std::size_t n) {
        std::array<float, 5> values {};
        MultiTapsProcessor::computeAmplitudes(shape, alpha, std::span(values).first(n));
        return std::vector<float>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
    };
    EXPECT_EQ(levels(MultiTapsAmpExponentialDecreasing, 1.0f, 3), (std::vector<float> { 1.0f, 0.5f, 0.25f }));
    EXPECT_EQ(levels(MultiTapsAmpExponentialIncreasing, 1.0f, 3), (std::vector<float> { 0.25f, 0.5f, 1.0f }));
    // An alpha of 0 flattens the curve to equal levels, where 1 halves the level from tap to tap.
    EXPECT_EQ(levels(MultiTapsAmpExponentialIncreasing, 0.0f, 3), (std::vector<float> { 1.0f, 1.0f, 1.0f }));

    const auto pans = [](int shape, std::size_t n) {
        std::array<float, 5> values {};
        MultiTapsProcessor::computePans(shape, std::span(values).first(n));
        return std::vector<float>(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n));
    };
    // Both centre shapes work in left and right pairs at a distance raised to the power 1.5. Five
    // taps spread from 0 through 0.5 to 1, giving a = 0.354. Merging runs through 1, 2/3 and 1/3,
    // and the fifth tap has no partner, so it stays on the right.
    const float a = std::pow(0.5f, 1.5f);
    const float b = std::pow(2.0f / 3.0f, 1.5f);
    const float c = std::pow(1.0f / 3.0f, 1.5f);
    struct Case
    {
        int shape;
        std::vector<float> expected;
    };
    for (const auto& k : { Case { MultiTapsPanLeftToRight, { -1.0f, -0.5f, 0.0f, 0.5f, 1.0f } },
                           Case { MultiTapsPanRightToLeft, { 1.0f, 0.5f, 0.0f, -0.5f, -1.0f } },
                           Case { MultiTapsPanSpreadFromCenter, { 0.0f, a, -a, 1.0f, -1.0f } },
                           Case { MultiTapsPanMergeToCenter, { 1.0f, -1.0f, b, -b, c } },
                           Case { MultiTapsPanAlternating, { -1.0f, 1.0f, -1.0f, 1.0f, -1.0f } } })
    {
        const auto actual = pans(k.shape, 5);
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_FLOAT_EQ(actual[i], k.expected[i]) << "shape " << k.shape << ", tap " << i;
    }
}

TEST(MultiTapsProcessor, RandomizingScattersTheSpacingsTheSameWayEveryTime)
{
    // The first factors of the hash, as its definition gives them.
    EXPECT_NEAR(MultiTapsProcessor::scatterFactor(0, 1.0f), 1.2705773f, 1e-6f);
    EXPECT_NEAR(MultiTapsProcessor::scatterFactor(3, 1.0f), 0.4187386f, 1e-6f);
    // The amount blends between no scatter and the full factor: at 0.5, 0.4187 becomes 1 - 0.5 x
    // 0.5813 = 0.709.
    EXPECT_NEAR(MultiTapsProcessor::scatterFactor(3, 0.5f), 1.0f - 0.5f * (1.0f - 0.4187386f), 1e-6f);
    EXPECT_EQ(MultiTapsProcessor::scatterFactor(3, 0.0f), 1.0f);
    // Even at full amount each factor stays between 0.15 and 1.85, so a spacing is never scaled to
    // zero or below.
    for (int i = 0; i < MultiTapsProcessor::maximumTaps; ++i)
    {
        const float factor = MultiTapsProcessor::scatterFactor(i, 1.0f);
        EXPECT_GE(factor, 0.15f);
        EXPECT_LE(factor, 1.85f);
    }

    std::vector<int> first;
    // The first instance records its table and the second must match it, which would fail if the
    // scatter drew on random state shared between instances.
    for (int instance = 0; instance < 2; ++instance)
    {
        Rig rig("MultiTapsProcessor", 48000.0f);
        rig.set("numbertaps", 64.0f);
        rig.set("randomizing", 1.0f);
        rig.set("length", 650.0f);
        rig.renderConstant(0.0f, 1);
        std::vector<int> samples;
        for (int i = 0; i < rig.module->tapCount; ++i)
            samples.push_back(rig.module->taps[static_cast<std::size_t>(i)].delaySamples);
        EXPECT_EQ(samples.size(), 64u);
        // The ring extends 10 samples past the last tap, so a margin of 11 keeps it inside the
        // memory reserved for this rate.
        EXPECT_LE(samples.back(), MultiTapsProcessor::memoryLengthFor(48000.0f) - 11);
        if (instance == 0)
            first = samples;
        else
            EXPECT_EQ(samples, first);
    }
}

TEST(MultiTapsProcessor, ARateChangeRebuildsTheTapsAndGrowsTheLine)
{
    Rig rig("MultiTapsProcessor", 48000.0f);
    // Puts sound into the line at the old rate, so that anything left over after the rebuild would
    // show up as extra non-zero samples in the last check.
    rig.renderConstant(0.25f, 100);
    rig.graph.setSampleRate(96000.0f);
    // Recompiling binds the module to the 96 kHz rate. The first tap moves from 1500 to 3000
    // samples, the same 31.25 ms, and the ring grows to 24,000 + 10.
    rig.build();
    const auto out = rig.renderStereo(impulse(3100));
    EXPECT_EQ(rig.module->taps[0].delaySamples, 3000);
    EXPECT_EQ(rig.module->ringLength, 24010);
    // The left side's next tap falls at 9000, beyond the 3100 samples rendered, so a single echo
    // is all that may appear.
    EXPECT_EQ(nonZeroAt(out[0]), std::vector<int> { 3000 });
}

} // namespace
