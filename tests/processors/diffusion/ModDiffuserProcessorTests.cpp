/*
 * Checks how a diffuser moves the delays of its sections: each position travels in small steps
 * toward the end of a segment, inside a window of delays and at a varying share of the set rate.
 * The first test renders whole signals and compares them with the unmodulated diffuser. The others
 * drive modules one sample at a time through Wanderer and read their state between samples. After
 * a change of settings they run at least one sample before they look at its effect.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/diffusion/DiffusionTestRig.h"

#include "processors/diffusion/DiffusorProcessor.h"
#include "processors/diffusion/ModDiffuserProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

// A modulated diffuser on its own at 44.1 kHz, driven sample by sample.
struct Wanderer
{
    Wanderer()
    {
        graph.setSampleRate(44100.0f);
        module = makeModule<ModDiffuserProcessor>(graph, "ModDiffuserProcessor");
        graph.addNode(module);
        driver = std::make_unique<ModuleSampleDriver>(*module);
    }

    float run(float x = 0.0f) { return driver->run({ x }); }

    Graph graph;
    std::shared_ptr<ModDiffuserProcessor> module;
    std::unique_ptr<ModuleSampleDriver> driver;
};

TEST(ModDiffuser, WithoutDepthOrRateItSoundsLikeTheDiffusorWithTheSameSections)
{
    // Each pass zeroes only one of the two settings and leaves the other alone, so either one by
    // itself must stop the movement.
    for (const auto& [id, value] : { std::pair { "moddepth", 0.0f }, std::pair { "modrate", 0.0f } })
    {
        SCOPED_TRACE(id);
        DiffusionRig<DiffusorProcessor> plain("DiffusorProcessor", 44100.0f);
        DiffusionRig<ModDiffuserProcessor> wandering("ModDiffuserProcessor", 44100.0f);
        for (NodeProcessor* module : { static_cast<NodeProcessor*>(plain.module.get()), static_cast<NodeProcessor*>(wandering.module.get()) })
        {
            module->setPinFamilySize("delays", 3);
            for (int i = 0; i < 3; ++i)
            {
                setSection(*module, i, "delayamt", 7.0f + 11.0f * static_cast<float>(i));
                setSection(*module, i, "g", 0.6f - 0.3f * static_cast<float>(i));
            }
        }
        setParameter(*wandering.module, id, value);
        plain.recompile();
        wandering.recompile();
        const auto signal = noise(8000, 11);
        // The samples must match exactly, so a delay that stands still has to give the very same
        // floats as the plain module.
        EXPECT_EQ(wandering.render(signal), plain.render(signal));
    }
}

TEST(ModDiffuser, DefaultsWanderWithinTheirWindowAtTheirSpeeds)
{
    Wanderer w;
    const auto& m = *w.module;
    float lowest = 1e9f;
    float highest = 0.0f;
    for (int n = 0; n < 44100; ++n)
    {
        w.run();
        for (int i = 0; i < 2; ++i)
        {
            const auto k = static_cast<std::size_t>(i);
            lowest = std::min(lowest, m.position[k]);
            highest = std::max(highest, m.position[k]);
            const float factor = m.rateFactor[k];
            ASSERT_TRUE((factor >= 0.28f && factor <= 0.4f) || (factor >= 0.82f && factor <= 0.98f)) << factor;
            // A rate of 15 ms of delay per second is 0.00034 ms per sample. The fastest factor,
            // 0.98, caps the step, and 1.0001 leaves room for rounding.
            ASSERT_LE(std::abs(m.increment[k]), 15.0f / 44100.0f * 0.98f * 1.0001f);
        }
    }
    EXPECT_FLOAT_EQ(m.baseDelayMs[0], 45.5225f);
    // The window is 0.6 ms wide and starts at the base delay. Even the slowest factor covers 0.28
    // × 15 = 4.2 ms in the second that was run, so 0.4 ms of travel can be demanded.
    EXPECT_GE(lowest, 45.5225f - 1e-4f);
    EXPECT_LE(highest, 46.1225f + 1e-4f);
    EXPECT_GT(highest - lowest, 0.4f) << "the delays did wander across the window";
}

TEST(ModDiffuser, WithoutRateSpanEverySectionMovesAtExactlyTheRate)
{
    Wanderer w;
    setParameter(*w.module, "modratespan", 0.0f);
    const auto& m = *w.module;
    const float step = 15.0f / 44100.0f;
    int moves = 0;
    for (int n = 0; n < 20000; ++n)
    {
        const auto before = m.position;
        const auto ends = m.segmentEnd;
        w.run();
        for (std::size_t k = 0; k < 2; ++k)
        {
            if (m.increment[k] != 0.0f)
                ASSERT_EQ(std::abs(m.increment[k]), step);
            // Samples that arrive at a segment's end land on it; the others move by one step.
            if (m.position[k] != ends[k] && n > RuntimeSnapshotPath::samplesBetweenApplications)
            {
                // Positions near 46 ms are floats spaced about 3.8e-6 apart, so adding a step of
                // 0.00034 can be off by half of that, 1.9e-6.
                ASSERT_NEAR(std::abs(m.position[k] - before[k]), step, 2e-6f) << n;
                ++moves;
            }
        }
    }
    EXPECT_GT(moves, 30000);
}

TEST(ModDiffuser, ASectionAtTheTopOfTheLinesHasNoRoomToMove)
{
    Wanderer w;
    for (int i = 0; i < 2; ++i)
    {
        setSection(*w.module, i, "delayamt", 600.0f);
        setSection(*w.module, i, "g", 0.0f);
    }
    setParameter(*w.module, "size", 1.0f);
    // This is 8190 samples in milliseconds: 8190 × 1000 / 44100 = 185.71. The setting of 600 lies
    // above it, so both ends of the window fall on this value and the position must equal it
    // exactly.
    const float top = 8190000.0f / 44100.0f;
    for (int n = 0; n < 5000; ++n)
    {
        w.run(n == 100 ? 1.0f : 0.0f);
        ASSERT_EQ(w.module->position[0], top) << n;
        ASSERT_EQ(w.module->position[1], top) << n;
    }
    EXPECT_NEAR(top, 185.71f, 0.01f);
}

TEST(ModDiffuser, SeedsCountTheInstancesAndEveryInstanceWandersItsOwnWay)
{
    EXPECT_EQ(ModDiffuserProcessor::seedForInstance(1), 0x9E3779B1u);
    Wanderer first;
    Wanderer second;
    // Only the difference is compared, because the seeds themselves depend on how many modules
    // were made earlier in the same process.
    EXPECT_EQ(second.module->seed - first.module->seed, 0x9E3779B1u) << "the next instance takes the next seed";
    auto clone = std::static_pointer_cast<ModDiffuserProcessor>(second.module->clone());
    EXPECT_NE(clone->seed, second.module->seed);

    for (int n = 0; n < 3000; ++n)
    {
        first.run();
        second.run();
    }
    EXPECT_NE(first.module->position, second.module->position);

    // The seed alone decides the wandering.
    second.module->seed = first.module->seed;
    // The two have drifted apart by now, so equal seeds alone would not bring them together. The
    // reset puts both back at the start.
    first.module->reset();
    second.module->reset();
    for (int n = 0; n < 3000; ++n)
    {
        first.run();
        second.run();
    }
    EXPECT_EQ(first.module->position, second.module->position);
}

TEST(ModDiffuser, ANewDepthKeepsEveryPositionAndPullsSegmentsIntoTheWindow)
{
    Wanderer w;
    auto& m = *w.module;
    for (int n = 0; n < 3000; ++n)
        w.run();
    setParameter(m, "moddepth", 0.2f);
    const auto before = m.position;
    w.run();
    for (std::size_t k = 0; k < 2; ++k)
    {
        // The position may not jump to fit the smaller window: it still moves by no more than one
        // step at the full rate. Only the segment's end is pulled in at once.
        EXPECT_LE(std::abs(m.position[k] - before[k]), 15.0f / 44100.0f + 1e-6f) << k;
        EXPECT_LE(m.segmentEnd[k], m.center[k] + 0.2f + 1e-4f) << k;
    }
}

TEST(ModDiffuser, ChaosReshapesTheJumpsAndTheSpeedBands)
{
    Wanderer w;
    setParameter(*w.module, "chaos", 1.0f);
    w.run();
    const auto& m = *w.module;
    EXPECT_EQ(m.targetStep, 0.72f);
    EXPECT_EQ(m.minJump, 0.035f);
    EXPECT_EQ(m.maxJump, 0.96f);
    EXPECT_EQ(m.edgeMargin, 0.025f);
    EXPECT_EQ(m.rateStep, 0.4f);
    // Both bands widen from 0.28 … 0.4 and 0.82 … 0.98, but 0.55 stays below 0.62, so they still
    // do not meet.
    EXPECT_EQ(m.slowRateLow, 0.2f);
    EXPECT_EQ(m.slowRateHigh, 0.55f);
    EXPECT_EQ(m.fastRateLow, 0.62f);
    EXPECT_EQ(m.fastRateHigh, 1.18f);
}

TEST(ModDiffuser, ANewSectionCountSilencesTheLinesAndReplaysTheModulation)
{
    Wanderer w;
    auto& m = *w.module;
    // The start values are read after one sample, because the replay further down is also read
    // after one.
    w.run(0.5f);
    const auto startPositions = m.position;
    const auto startEnds = m.segmentEnd;
    for (int n = 0; n < 5000; ++n)
        w.run(std::sin(0.05f * static_cast<float>(n)));
    ASSERT_NE(m.position, startPositions);

    // Each silent section passes −0.455 of its input, so three of them give (−0.455)³ × 0.5, about
    // −0.047. Anything left in a line would add to that.
    m.setPinFamilySize("delays", 3);
    // The last application was long ago: the structural one is taken at this very sample.
    EXPECT_EQ(w.run(0.5f), -0.5f * 0.455f * 0.455f * 0.455f) << "every line silent: only the input's direct part";
    EXPECT_EQ(m.activeSections, 3);
    for (std::size_t k = 0; k < 2; ++k)
    {
        EXPECT_EQ(m.position[k], startPositions[k]) << k;
        EXPECT_EQ(m.segmentEnd[k], startEnds[k]) << k;
    }
}

} // namespace
