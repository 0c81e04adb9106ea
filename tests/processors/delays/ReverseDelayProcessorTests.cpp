#include "DelayTestSupport.h"

#include "processors/delays/ReverseDelayProcessor.h"

#include <gtest/gtest.h>

#include <numeric>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

using Rig = DelayRig<ReverseDelayProcessor>;

std::vector<float> ramp(int length)
{
    std::vector<float> samples(static_cast<std::size_t>(length));
    std::iota(samples.begin(), samples.end(), 0.0f);
    return samples;
}

TEST(ReverseDelayProcessor, DeclaresItsPinsAndParameters)
{
    Graph graph;
    auto reverse = std::dynamic_pointer_cast<ReverseDelayProcessor>(createProcessorByType(&graph, "ReverseDelayProcessor"));
    ASSERT_NE(reverse, nullptr);
    EXPECT_EQ(reverse->getDisplayName(), "ReverseDelay");
    EXPECT_EQ(reverse->parameters.parameterOrder,
              (std::vector<std::string> { "maxdelay", "reverseamount", "crossfadetime", "reset" }));
    EXPECT_FALSE(reverse->maxDelayParameter->hasPin);
    EXPECT_EQ(reverse->reverseAmountParameter->maximum, 600.0f);
    EXPECT_EQ(reverse->crossfadeParameter->label, "XFade");
    EXPECT_TRUE(reverse->resetParameter->hasPin);
}

TEST(ReverseDelayProcessor, DefaultsPlayHalfSecondChunksThatCrossfadeIntoAConstantLevel)
{
    Rig rig("ReverseDelayProcessor", 48000.0f);
    const auto out = rig.renderConstant(0.5f, 72000);
    const auto& m = *rig.module;
    EXPECT_EQ(m.history.ring.length(), 57602);
    EXPECT_EQ(m.chunkLength, 24000);
    EXPECT_EQ(m.crossfadeLength, 960);
    EXPECT_EQ(m.hop, 23040);

    // Silent until half a second is stored, then the first grain fades in over 20 ms; from then on the two
    // grains' fades add up to the input level, the second taking over one hop after the first.
    for (std::size_t i = 0; i < 24000; ++i)
        ASSERT_EQ(out[i], 0.0f) << i;
    for (int k = 0; k < 960; ++k)
        ASSERT_FLOAT_EQ(out[static_cast<std::size_t>(24000 + k)], 0.5f * static_cast<float>(k) / 960.0f) << k;
    for (std::size_t i = 24960; i < out.size(); ++i)
        ASSERT_NEAR(out[i], 0.5f, 1e-6f) << i;
}

TEST(ReverseDelayProcessor, EachGrainPlaysTheLastChunkBackwards)
{
    // At 1 kHz a millisecond is a sample: chunks of 10 with a one-sample fade, a new grain every 9.
    Rig rig("ReverseDelayProcessor", 1000.0f);
    rig.set("maxdelay", 100.0f);
    rig.set("reverseamount", 10.0f);
    rig.set("crossfadetime", 1.0f);
    const auto out = rig.render(ramp(40));
    ASSERT_EQ(rig.module->chunkLength, 10);
    ASSERT_EQ(rig.module->hop, 9);
    // The grain that starts at sample 10, fading in from 0, reads 8, 7, ... 0 on its way back.
    EXPECT_EQ(out[10], 0.0f);
    for (int p = 1; p < 10; ++p)
        EXPECT_EQ(out[static_cast<std::size_t>(10 + p)], static_cast<float>(9 - p)) << p;
    // The next grain starts one hop later from the newest sample, 18, and crosses the first one's end.
    EXPECT_EQ(out[20], 17.0f);
}

TEST(ReverseDelayProcessor, ChunksStayWithinHalfTheMaximum)
{
    Rig rig("ReverseDelayProcessor", 48000.0f);
    rig.set("reverseamount", 2000.0f);
    EXPECT_EQ(rig.module->reverseAmountParameter->value, 600.0f);
    rig.renderConstant(0.0f, 1);
    EXPECT_EQ(rig.module->chunkLength, 28800);

    rig.set("maxdelay", 4000.0f);
    EXPECT_EQ(rig.module->reverseAmountParameter->maximum, 2000.0f);
    rig.set("reverseamount", 2000.0f);
    rig.set("crossfadetime", 100.0f);
    rig.renderConstant(0.0f, 1);
    EXPECT_EQ(rig.module->history.ring.length(), 192001);
    EXPECT_EQ(rig.module->chunkLength, 96000);
    EXPECT_EQ(rig.module->crossfadeLength, 4800);

    // A fade longer than half a chunk is cut to half the chunk.
    rig.set("reverseamount", 5.0f);
    rig.renderConstant(0.0f, 1);
    EXPECT_EQ(rig.module->chunkLength, 240);
    EXPECT_EQ(rig.module->crossfadeLength, 120);
}

TEST(ReverseDelayProcessor, ARisingResetCutsBothGrainsAndStartsOneAtOnce)
{
    Rig rig("ReverseDelayProcessor", 1000.0f);
    rig.set("maxdelay", 100.0f);
    rig.set("reverseamount", 20.0f);
    rig.set("crossfadetime", 5.0f);
    rig.render(ramp(30));
    auto& m = *rig.module;
    ASSERT_TRUE(m.slots.grains[0].active);
    ASSERT_EQ(m.slots.grains[0].start, 19);

    rig.set("reset", 1.0f, ParameterChangeDriven);
    rig.renderConstant(0.0f, 1);
    // Both were cut; the new grain starts in the next slot from the newest stored sample.
    EXPECT_FALSE(m.slots.grains[0].active);
    EXPECT_TRUE(m.slots.grains[1].active);
    EXPECT_EQ(m.slots.grains[1].start, 29);
    EXPECT_EQ(m.slots.grains[1].position, 1);

    // Held high, it does nothing more; released and raised again, it acts again.
    rig.set("reset", 0.9f, ParameterChangeDriven);
    rig.renderConstant(0.0f, 3);
    EXPECT_EQ(m.slots.grains[1].position, 4);
    rig.set("reset", 0.0f, ParameterChangeDriven);
    rig.set("reset", 1.0f, ParameterChangeDriven);
    rig.renderConstant(0.0f, 1);
    EXPECT_EQ(m.slots.grains[0].start, 33);
    EXPECT_FALSE(m.slots.grains[1].active);
}

TEST(ReverseDelayProcessor, IsSilentWithoutAUsableSampleRate)
{
    Rig rig("ReverseDelayProcessor", 0.0f);
    EXPECT_EQ(rig.renderConstant(0.5f, 100), std::vector<float>(100, 0.0f));
}

} // namespace
