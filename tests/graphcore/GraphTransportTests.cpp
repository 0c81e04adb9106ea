/*
 * Checks how the transport turns raw host values into stored state: which tempi, signatures and
 * positions it replaces or ignores, when its change counter moves, and how a graph's sample rate
 * reaches the transport it points to. The transport tests drive a fresh object and then load its
 * fields, and the order of calls matters because each update is judged against what the one before
 * it stored. The last tests cover tempo divisions, which are plain functions without state.
 */
#include "graphcore/Graph.h"
#include "graphcore/GraphTransport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vostrelle::GraphCore;

namespace
{

TEST(GraphTransport, UpdateSanitisesTempoAndTimeSignature)
{
    struct Case
    {
        float bpm;
        float stored;
    };
    // Zero, negative, NaN and infinite tempi fall back to 120, while finite positive ones are
    // clamped to 1 through 999: 1500 becomes 999, 0.5 becomes 1 and 93.5 passes unchanged.
    for (const auto& c : { Case { 0.0f, 120.0f }, Case { -5.0f, 120.0f }, Case { std::nanf(""), 120.0f },
                           Case { std::numeric_limits<float>::infinity(), 120.0f }, Case { 1500.0f, 999.0f },
                           Case { 0.5f, 1.0f }, Case { 93.5f, 93.5f } })
    {
        GraphTransport transport;
        transport.update(c.bpm, 0.0, false, false, 0, 0, std::nullopt);
        EXPECT_FLOAT_EQ(transport.bpm.load(), c.stored) << c.bpm;
        // The 0/0 signature passed above is raised to 1/1 and still counts as known.
        EXPECT_EQ(transport.timeSigNumerator.load(), 1);
        EXPECT_EQ(transport.timeSigDenominator.load(), 1);
        EXPECT_TRUE(transport.timeSignatureKnown.load());
    }
}

TEST(GraphTransport, ChangeCounterMovesOnlyOnChange)
{
    GraphTransport transport;
    const auto start = transport.changeCounter.load();
    transport.update(120.0f, 0.0, false, false, 4, 4, std::nullopt);
    EXPECT_EQ(transport.changeCounter.load(), start + 1); // the indicator fields change the first time
    // The return value follows the counter: false when every value repeats, true when one differs.
    EXPECT_FALSE(transport.update(120.0f, 0.0, false, false, 4, 4, std::nullopt));
    EXPECT_EQ(transport.changeCounter.load(), start + 1);
    EXPECT_TRUE(transport.update(121.0f, 0.0, false, false, 4, 4, std::nullopt));
    EXPECT_EQ(transport.changeCounter.load(), start + 2);
}

TEST(GraphTransport, SamplePositionFollowsHostAndBlocks)
{
    GraphTransport transport;
    transport.update(120.0f, 0.0, true, false, 4, 4, 1000.0);
    EXPECT_DOUBLE_EQ(transport.samplePosition.load(), 1000.0);
    // This call brings no sample position and the next an infinite one, so neither may move the
    // stored 1000.
    transport.update(120.0f, std::nan(""), true, false, 4, 4, std::nullopt);
    transport.update(120.0f, 0.0, true, false, 4, 4, std::numeric_limits<double>::infinity());
    EXPECT_DOUBLE_EQ(transport.samplePosition.load(), 1000.0);
    EXPECT_DOUBLE_EQ(transport.ppqPosition.load(), 0.0);
    // Empty and negative block lengths leave the position alone; only the 512 below counts, giving
    // 1000 + 512 = 1512.
    transport.advanceSamplePosition(0);
    transport.advanceSamplePosition(-64);
    EXPECT_DOUBLE_EQ(transport.samplePosition.load(), 1000.0);
    transport.advanceSamplePosition(512);
    EXPECT_DOUBLE_EQ(transport.samplePosition.load(), 1512.0);
    EXPECT_DOUBLE_EQ(transport.snapshot().samplePosition, 1512.0);
}

TEST(GraphTransport, PlaybackStartedIsRaisedOnStartAndClearedOnStop)
{
    GraphTransport transport;
    transport.update(120.0f, 0.0, true, false, 4, 4, std::nullopt);
    EXPECT_TRUE(transport.playbackStarted.load());
    transport.playbackStarted.exchange(false); // as a control step takes it over
    // The transport was already playing, so this is no new start and the flag taken above must
    // stay down.
    transport.update(120.0f, 0.0, true, false, 4, 4, std::nullopt);
    EXPECT_FALSE(transport.playbackStarted.load());
    // Raised by hand so that the stop has a pending start to clear.
    transport.playbackStarted.store(true);
    transport.update(120.0f, 0.0, false, false, 4, 4, std::nullopt);
    EXPECT_FALSE(transport.playbackStarted.load());
}

TEST(GraphTransport, GraphSampleRateReachesItsTransport)
{
    Graph graph;
    const auto start = graph.transport->changeCounter.load();
    // The graph stores a rate of 0 as given, but its transport keeps 44100 and does not count a
    // change.
    graph.setSampleRate(0.0f);
    EXPECT_EQ(graph.sampleRate, 0.0f);
    EXPECT_DOUBLE_EQ(graph.transport->sampleRate.load(), 44100.0);
    EXPECT_EQ(graph.transport->changeCounter.load(), start);
    graph.setSampleRate(48000.0f);
    graph.setSampleRate(48000.0f);
    EXPECT_EQ(graph.transport->changeCounter.load(), start + 1);

    // A graph built on another's transport uses that same object, so the rate set on the inner
    // graph shows up in the outer one.
    Graph nested(graph.transport);
    EXPECT_EQ(nested.transport, &graph.ownTransport);
    nested.setSampleRate(96000.0f);
    EXPECT_DOUBLE_EQ(graph.ownTransport.sampleRate.load(), 96000.0);
}

TEST(TempoDivision, Normalisation)
{
    struct Case
    {
        int numerator, denominator;
        TempoDivision expected;
    };
    // Terms below 1 become 1, the fraction is reduced, and anything above 16 ends as 16/1: 24/8
    // gives 3/1, while 100/2 is 50 and so gives 16/1. The last case meets both term limits, -3
    // rising to 1 and 2000 falling to 1024.
    for (const auto& c : { Case { 3, 4, { 3, 4 } }, Case { 24, 8, { 3, 1 } }, Case { 5000, 3, { 16, 1 } },
                           Case { 0, 0, { 1, 1 } }, Case { 1024, 1024, { 1, 1 } }, Case { 100, 2, { 16, 1 } },
                           Case { -3, 2000, { 1, 1024 } } })
    {
        const auto result = normaliseTempoDivision(c.numerator, c.denominator);
        EXPECT_EQ(result, c.expected) << c.numerator << "/" << c.denominator;
    }
}

TEST(TempoDivision, ModeNames)
{
    EXPECT_EQ(tempoModeName(0), "Msec");
    EXPECT_EQ(tempoModeName(1), "Note");
    EXPECT_EQ(tempoModeName(2), "Dotted");
    EXPECT_EQ(tempoModeName(3), "Triplet");
    // Modes outside 0 to 3 read as the first name instead of failing.
    EXPECT_EQ(tempoModeName(7), "Msec");
    EXPECT_EQ(tempoModeName(-1), "Msec");
}

} // namespace
