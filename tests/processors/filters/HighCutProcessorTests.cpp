/*
 * Runs the HighCut module inside a compiled chain and compares its pole and output with the
 * closed-form one-pole lowpass. Each audio test builds one SingleModuleRig, sets "freq" through it
 * and renders short buffers. The module's memory carries over from one render call to the next, so
 * the order of the calls matters.
 */
#include "processors/filters/FilterTestRig.h"

#include "processors/filters/HighCutProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

constexpr double twoPi = 6.283185307179586;

TEST(HighCutProcessor, DeclaresItsParameter)
{
    Graph graph;
    auto cut = std::dynamic_pointer_cast<HighCutProcessor>(createProcessorByType(&graph, "HighCutProcessor"));
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->getDisplayName(), "HighCut");
    EXPECT_EQ(cut->parameters.parameterOrder, (std::vector<std::string> { "freq" }));
    EXPECT_EQ(cut->freqParameter->maximum, 20000.0f);
    EXPECT_EQ(cut->freqParameter->value, 20000.0f);
    EXPECT_EQ(cut->freqParameter->unit, "Hz");
    EXPECT_TRUE(cut->freqParameter->hasPin);
}

// The impulse response of y = x (1 − c) + y c is (1 − c), (1 − c) c, (1 − c) c², ...
TEST(HighCutProcessor, IsAOnePoleLowpass)
{
    struct Case
    {
        float sampleRate;
        float freq;
        double pole;
        const char* what;
    };
    const Case cases[] = {
        { 44100.0f, 20000.0f, 0.0578, "20 kHz at 44.1 kHz" },
        { 48000.0f, 0.0f, std::exp(-twoPi / 48000.0), "0 Hz acts as 1 Hz" },
        { 48000.0f, 3020.0f, std::exp(-twoPi * 3020.0 / 48000.0), "3020 Hz" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        SingleModuleRig rig("HighCutProcessor", c.sampleRate);
        rig.set("freq", c.freq);
        const auto response = rig.impulseResponse(4);
        EXPECT_NEAR(rig.as<HighCutProcessor>().pole, c.pole, 1e-4);
        EXPECT_NEAR(response[0], 1.0 - c.pole, 1e-4);
        // A literal 0 Hz would put the pole at 1 and silence the response, making this ratio 0/0,
        // which EXPECT_NEAR rejects.
        EXPECT_NEAR(response[2] / response[1], c.pole, 1e-4);
    }
}

// The pole follows the transport's rate at the next sample; a rate of 1 Hz or less (were one to reach the
// module) passes the input through.
TEST(HighCutProcessor, FollowsTheSampleRateAtTheNextSample)
{
    SingleModuleRig rig("HighCutProcessor", 44100.0f);
    rig.set("freq", 5000.0f);
    auto& cut = rig.as<HighCutProcessor>();
    rig.render({ 0.0f });
    // No recompile follows: one rendered sample has to move the pole from about 0.490 at 44.1 kHz
    // to about 0.721 at 96 kHz.
    rig.graph.setSampleRate(96000.0f);
    rig.render({ 0.0f });
    EXPECT_NEAR(cut.pole, std::exp(-twoPi * 5000.0 / 96000.0), 1e-6);

    for (const double unusable : { 1.0, 0.5, std::numeric_limits<double>::quiet_NaN() })
    {
        rig.graph.transport->sampleRate.store(unusable);
        const std::vector<float> input { 0.25f, -0.5f, 1.0f };
        EXPECT_EQ(rig.render(input), input) << unusable;
    }
}

TEST(HighCutProcessor, RecoversFromANonFiniteSample)
{
    SingleModuleRig rig("HighCutProcessor", 48000.0f);
    rig.set("freq", 1000.0f);
    rig.render(std::vector<float>(32, 0.5f));
    EXPECT_TRUE(std::isnan(rig.render({ std::numeric_limits<float>::quiet_NaN() })[0]));
    // The 0.5 input had brought the output to about 0.49, so memory that merely skipped the NaN
    // would still give about 0.43 here. Exactly 0 means it was cleared.
    EXPECT_EQ(rig.render({ 0.0f })[0], 0.0f);
}

} // namespace
