/*
 * Renders short signals through the reverb and compares the output with values worked out by hand.
 * Apart from the unbound case, each test sets parameters on a `ReverbRig`, compiles it and
 * renders; edits made after that are taken up during the next render. Arrival times follow one
 * rule: a line is read its own length plus 8 samples back, so the default 20 ms at 44100 Hz
 * returns after 882 + 8 = 890 samples. The tests on modulation, resets and resizing also look into
 * `network`, whose state carries over from one render to the next.
 */
#include "processors/reverb/ReverbTestRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

TEST(ReverbRender, AnUnboundReverbIsSilent)
{
    Graph graph;
    auto reverb = makeReverb(graph);
    graph.addNode(reverb);
    // A waiting edit must not be enough to start the network; only the reverb's own binding does
    // that.
    setReverbParameter(*reverb, "decay", 3.0f);
    // The per-sample arrays alone, as a chain would give them, but the reverb's own binding never ran.
    reverb->NodeProcessor::bindAudioIo(reverb->collectPinIdsOfKind(PinKindAudio));
    for (int i = 0; i < 100; ++i)
    {
        // The inputs are not zero, so the silence has to come from the reverb. Both are added
        // after the sample is begun and before it is processed.
        reverb->beginAudioSample();
        reverb->addAudioInput(0, 0.7f);
        reverb->addAudioInput(1, -0.3f);
        reverb->processSample();
        ASSERT_EQ(reverb->audioOutputs, (std::vector<float> { 0.0f, 0.0f })) << i;
    }
}

TEST(ReverbRender, AnImpulseLeavesInvertedAtOnceAndReturnsAfterTheLineLength)
{
    for (const bool wetOnly : { false, true })
    {
        SCOPED_TRACE(wetOnly ? "wet only" : "dry and wet");
        ReverbRig rig;
        setReverbParameter(*rig.reverb, "wetonly", wetOnly ? 1.0f : 0.0f);
        rig.compile();
        const auto out = rig.renderImpulse(1000, 0.4f);
        for (const auto& channel : out)
        {
            // The dry part is the mid, × −0.25.
            EXPECT_FLOAT_EQ(channel[0], wetOnly ? 0.0f : -0.1f);
            // Covers samples 1 to 889, which must be exactly zero: nothing may sound between the
            // dry part and the first return.
            for (int i = 1; i < 890; ++i)
                ASSERT_EQ(channel[static_cast<std::size_t>(i)], 0.0f) << i;
            // Every line returns the impulse 890 samples later (20 ms + 8 samples), "Bright"'s wet gain
            // 1.05 × 0.27 on the mid 0.4 fed in at 0.001^0.02.
            EXPECT_NEAR(channel[890], -1.05f * 0.27f * std::pow(0.001f, 0.02f) * 0.4f, 1e-5f);
            // The same value as a plain number, 0.2835 × 0.8710 × 0.4 ≈ 0.0988, so that a slip in
            // the formula above cannot go unnoticed.
            EXPECT_NEAR(channel[890], -0.0988f, 1e-4f);
        }
    }
}

TEST(ReverbRender, APredelayOfHalfASampleAveragesTwoInputs)
{
    ReverbRig rig;
    // The parameter is in milliseconds, and half a sample at 44.1 samples per ms is about 0.0113
    // ms.
    setReverbParameter(*rig.reverb, "predelay", 0.5f / 44.100002f);
    rig.compile();
    ASSERT_NEAR(rig.reverb->network.predelaySamples, 0.5f, 1e-5f);
    // Four samples end long before the first return at 890, so only the dry part is heard, and it
    // passes through the predelay as well.
    const std::vector<float> ramp { 0.0f, 0.2f, 0.6f, 0.4f };
    const auto out = rig.render(ramp, ramp);
    // Starts at 1 because each output needs the input before it. At i = 2 the average of 0.6 and
    // 0.2 is 0.4, and times -0.25 that gives -0.1.
    for (std::size_t i = 1; i < ramp.size(); ++i)
        EXPECT_NEAR(out[0][i], -0.25f * 0.5f * (ramp[i] + ramp[i - 1]), 1e-6f) << i;
}

TEST(ReverbRender, WithoutPanModulationBothOutputsAreEqual)
{
    ReverbRig rig;
    setReverbParameter(*rig.reverb, "panmod", 0.0f);
    rig.compile();
    std::vector<float> left(3000, 0.0f);
    std::vector<float> right(3000, 0.0f);
    // The two inputs differ in height, sign and time, so equal outputs cannot simply come from
    // equal inputs.
    left[0] = 0.9f;
    right[5] = -0.4f;
    const auto out = rig.render(left, right);
    EXPECT_EQ(out[0], out[1]);
    EXPECT_GT(peakOf(out[0], 900), 0.01f);

    setReverbParameter(*rig.reverb, "panmod", 1.0f);
    // The tail of the first render is still sounding here. That does no harm, since only the two
    // outputs of the same run are compared.
    const auto stereo = rig.render(left, right);
    EXPECT_NE(stereo[0], stereo[1]);
}

// At 1000 Hz a line of m ms reads m + 8 samples back, so fractional read delays are easy to make.
TEST(ReverbRender, ReadModesRoundFractionalDelaysAsNamed)
{
    struct Case
    {
        const char* name;
        int readMode;
        float lineMs;
        std::vector<std::pair<int, float>> arrivals; // sample, share of the impulse
    };
    // 20.5 ms reads 28.5 samples back. Linear splits that evenly, while at 28.6 it gives 0.4 to
    // sample 28 and 0.6 to sample 29. The quantized modes first move 28.6 to the nearest step:
    // 28.5 is 0.1 away, whereas 28.75 and 29 are further. Nearest takes the half upwards, to 29.
    const std::vector<Case> cases {
        { "Nearest at 28.5 reads 29 back", ReverbReadNearest, 20.5f, { { 28, 0.0f }, { 29, 1.0f }, { 30, 0.0f } } },
        { "Linear at 28.5 interpolates", ReverbReadLinear, 20.5f, { { 28, 0.5f }, { 29, 0.5f }, { 30, 0.0f } } },
        { "Quantized 0.25 at 28.6 reads 28.5", ReverbReadQuantizedQuarter, 20.6f, { { 28, 0.5f }, { 29, 0.5f } } },
        { "Quantized 0.5 at 28.6 reads 28.5", ReverbReadQuantizedHalf, 20.6f, { { 28, 0.5f }, { 29, 0.5f } } },
        { "Linear at 28.6 interpolates", ReverbReadLinear, 20.6f, { { 28, 0.4f }, { 29, 0.6f } } },
        { "Cubic at a whole delay reads exactly", ReverbReadCubic, 20.0f, { { 27, 0.0f }, { 28, 1.0f }, { 29, 0.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so that no tail of an earlier case adds to the samples
        // compared.
        ReverbRig rig(1000.0f);
        setReverbParameter(*rig.reverb, "wetonly", 1.0f);
        setReverbParameter(*rig.reverb, "readmode", static_cast<float>(c.readMode));
        setEveryLineDelay(*rig.reverb, c.lineMs);
        rig.compile();
        // 40 samples hold the first arrival near 28 and stop before the second round, which would
        // come at about 57.
        const auto out = rig.renderImpulse(40, 0.4f);
        // The full arrival of all 20 lines, as the previous test derives it.
        const float full = -1.05f * 0.27f * std::pow(0.001f, c.lineMs * 0.001f) * 0.4f;
        for (const auto& [sample, share] : c.arrivals)
            EXPECT_NEAR(out[0][static_cast<std::size_t>(sample)], share * full, 2e-5f) << sample;
    }
}

TEST(ReverbRender, CubicReadsBetweenSamplesFollowASmoothCurve)
{
    ReverbRig rig(1000.0f);
    setReverbParameter(*rig.reverb, "wetonly", 1.0f);
    setReverbParameter(*rig.reverb, "readmode", static_cast<float>(ReverbReadCubic));
    setEveryLineDelay(*rig.reverb, 20.5f);
    rig.compile();
    const auto out = rig.renderImpulse(40, 0.4f);
    const float full = -1.05f * 0.27f * std::pow(0.001f, 0.0205f) * 0.4f;
    // Catmull-Rom at t = 0.5 spreads one impulse as −1/16, 9/16, 9/16, −1/16.
    EXPECT_NEAR(out[0][27], -full / 16.0f, 2e-5f);
    EXPECT_NEAR(out[0][28], 9.0f * full / 16.0f, 2e-5f);
    EXPECT_NEAR(out[0][29], 9.0f * full / 16.0f, 2e-5f);
    EXPECT_NEAR(out[0][30], -full / 16.0f, 2e-5f);
}

TEST(ReverbRender, UnipolarMinusModulationStaysBetweenMinusDepthAndZero)
{
    ReverbRig rig;
    setReverbParameter(*rig.reverb, "moddepth", 3.0f);
    setReverbParameter(*rig.reverb, "modrate", 1.0f);
    setReverbParameter(*rig.reverb, "modspread", 1.0f);
    setReverbParameter(*rig.reverb, "modbias", static_cast<float>(ReverbModUnipolarMinus));
    rig.compile();
    const auto& network = rig.reverb->network;
    float lowest = 0.0f;
    // 200 blocks of 256 samples are 51200 samples, a little over one second. The offsets are
    // looked at between blocks, not at every sample.
    for (int block = 0; block < 200; ++block)
    {
        rig.renderSilence(256);
        for (int i = 0; i < network.lineCount; ++i)
        {
            const auto k = static_cast<std::size_t>(i);
            ASSERT_GE(network.modOffsetMs[k], -3.0f);
            ASSERT_LE(network.modOffsetMs[k], 0.0f);
            // The network also keeps a lower and an upper bound for each line, and the current
            // offset must lie between them.
            ASSERT_GE(network.modOffsetMs[k], network.modMinMs[k]);
            ASSERT_LE(network.modOffsetMs[k], network.modMaxMs[k]);
            lowest = std::min(lowest, network.modOffsetMs[k]);
        }
    }
    // Offsets that stayed at zero would meet every bound above, so some real movement is required
    // as well.
    EXPECT_LT(lowest, -1.0f) << "the offsets did wander";
}

TEST(ReverbRender, ModulationWithoutARateNeverMovesAndADepthOfZeroSendsItHome)
{
    ReverbRig rig;
    setReverbParameter(*rig.reverb, "moddepth", 5.0f);
    setReverbParameter(*rig.reverb, "modrate", 0.0f);
    rig.compile();
    rig.renderImpulse(20000, 0.5f);
    const auto& network = rig.reverb->network;
    // Shows that modulation was set up and had somewhere to go, so that the offsets stayed at zero
    // because of the rate and not because it was off.
    bool drewTargets = false;
    for (int i = 0; i < network.lineCount; ++i)
    {
        EXPECT_EQ(network.modOffsetMs[static_cast<std::size_t>(i)], 0.0f);
        drewTargets = drewTargets || network.modTargetMs[static_cast<std::size_t>(i)] > 0.0f;
    }
    EXPECT_TRUE(drewTargets);

    setReverbParameter(*rig.reverb, "modrate", 1.0f);
    rig.renderSilence(4000);
    // `network` is a reference into the running reverb, so it shows the state after the render
    // just made.
    EXPECT_GT(network.modMaxAbsMs, 0.0f);
    // With a rate of zero the offsets can no longer travel back, so the depth of zero has to bring
    // them home itself. Two samples are enough because the last application lies thousands of
    // samples back.
    setReverbParameter(*rig.reverb, "modrate", 0.0f);
    setReverbParameter(*rig.reverb, "moddepth", 0.0f);
    rig.renderSilence(2);
    EXPECT_EQ(network.modMaxAbsMs, 0.0f);
    EXPECT_FALSE(network.modActive);
}

TEST(ReverbRender, AfterAResetTheModulationAndTheTailReplayExactly)
{
    ReverbRig rig;
    setReverbParameter(*rig.reverb, "moddepth", 4.0f);
    setReverbParameter(*rig.reverb, "modrate", 0.7f);
    setReverbParameter(*rig.reverb, "modbias", static_cast<float>(ReverbModBipolar));
    setReverbParameter(*rig.reverb, "readmode", static_cast<float>(ReverbReadCubic));
    rig.compile();
    rig.renderImpulse(5000, 0.3f);
    rig.reverb->reset();
    EXPECT_EQ(rig.renderSilence(300)[0], std::vector<float>(300, 0.0f)) << "reset leaves no tail";
    // The silent render above has already moved the modulation on, so the first of the two
    // compared renders needs its own reset.
    rig.reverb->reset();
    const auto first = rig.renderImpulse(6000, 0.3f);
    rig.reverb->reset();
    const auto second = rig.renderImpulse(6000, 0.3f);
    // Exact equality holds only if a reset puts back the random sequence, the offsets and the line
    // contents together.
    EXPECT_EQ(first, second);
    // Two silent renders would be equal too, so the tail must be audible.
    EXPECT_GT(peakOf(first[0], 900), 0.01f);
}

TEST(ReverbRender, ADecayChangeKeepsTheTailAndALineDelayChangeClearsIt)
{
    ReverbRig rig;
    rig.compile();
    rig.renderImpulse(2000, 0.5f);

    setReverbParameter(*rig.reverb, "decay", 3.0f);
    // The input is silent, so whatever is heard is the tail kept in the lines across the change of
    // decay.
    const auto kept = rig.renderSilence(2000);
    EXPECT_GT(peakOf(kept[0]), 0.005f);
    EXPECT_FLOAT_EQ(rig.reverb->network.applied.decaySeconds, 3.0f);

    // Changing the delay of one line is structural and starts the whole network afresh, so both
    // outputs are exactly zero, not just quieter.
    rig.reverb->setParameterFloat(lineDelayParameter(*rig.reverb, 4), 27.0f, ParameterChangeUser);
    const auto cleared = rig.renderSilence(2000);
    EXPECT_EQ(peakOf(cleared[0]), 0.0f);
    EXPECT_EQ(peakOf(cleared[1]), 0.0f);
}

TEST(ReverbRender, ResizingTheLinesWhileRunningUsesMemoryMadeOffTheAudioThread)
{
    ReverbRig rig;
    rig.compile();
    rig.renderImpulse(500, 0.5f);
    // The count grows, shrinks and grows again, and the maximum delay changes with it to 6200,
    // 3400 and 4200 ms, so each round needs lines of another number and another length.
    for (const int lines : { 32, 4, 12 })
    {
        SCOPED_TRACE(lines);
        rig.reverb->setPinFamilySize("delayLines", lines);
        setReverbParameter(*rig.reverb, "maxdelay", 3000.0f + 100.0f * static_cast<float>(lines));
        // One interval is enough for the running reverb to take up both edits.
        rig.renderSilence(RuntimeSnapshotPath::samplesBetweenApplications);
        const auto& network = rig.reverb->network;
        ASSERT_EQ(network.lineCount, lines);
        // The expected length is computed from the present settings, so a network still built for
        // the round before is found out.
        const int expected = reverbNetworkShapeFor(rig.reverb->captureRuntimeSnapshot()).lineLength;
        EXPECT_EQ(network.lineBufferLength, expected);
        for (int i = 0; i < lines; ++i)
            ASSERT_EQ(network.lines[static_cast<std::size_t>(i)].length, expected) << i;
        const auto out = rig.renderImpulse(3000, 0.5f);
        // Starting at 100 leaves out the dry part at sample 0, so the peak has to come from the
        // new lines.
        EXPECT_GT(peakOf(out[0], 100), 0.001f);
    }
}

} // namespace
