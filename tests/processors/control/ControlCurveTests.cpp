/*
 * Pins down ControlCurve: the repair of bad data, the shape of its segments, comparison, and the
 * editing of points. The tests build curves by hand with curveOf(), point() and
 * withInteriorPoints(), which do not call sanitize(), so a test decides for itself whether
 * evaluate() sees raw or repaired data. The first group covers evaluation and sanitize(); the
 * ControlCurveEditing group covers insertPoint() and removePoint(), whose results must already
 * satisfy the rules that sanitize() enforces. The last test checks that editing, comparing and
 * evaluating do not allocate.
 */
#include "processors/control/ControlCurve.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>

using Vostrelle::Quillmere::Processors::ControlCurve;
using Vostrelle::Quillmere::Processors::ControlCurvePoint;
using Segment = Vostrelle::Quillmere::Processors::ControlCurveSegmentType;

namespace
{

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Resets the default curve's count to 0, then lets the count serve as the write index, so it ends
// at the length of the list. Slots past the list keep their default points. Order, spacing and bad
// values stay as given, and the list must fit the capacity because the index is not checked here.
ControlCurve curveOf(std::initializer_list<ControlCurvePoint> points)
{
    ControlCurve curve;
    curve.count = 0;
    for (const auto& p : points)
        curve.points[static_cast<std::size_t>(curve.count++)] = p;
    return curve;
}

// The constructor limits the position to the square, so a test that needs a lost or out-of-range
// coordinate writes the field afterwards. The segment describes the way from this point to the
// next one.
ControlCurvePoint point(float x, float y, Segment segment = Segment::Linear)
{
    ControlCurvePoint p(x, y);
    p.segment = segment;
    return p;
}

TEST(ControlCurve, TheDefaultCurveIsTheIdentity)
{
    const ControlCurve curve;
    EXPECT_EQ(curve.count, 2);
    for (const float u : { 0.0f, 0.25f, 0.5f, 0.999f, 1.0f })
        EXPECT_FLOAT_EQ(curve.evaluate(u), u) << u;
    // The handles in use lie level with their own point, 0 at the start and 1 at the end, unlike
    // the default heights in the unused slots checked below.
    EXPECT_EQ(curve.points[0].h1y, 0.0f);
    EXPECT_EQ(curve.points[1].h2y, 1.0f);
    // Unused slots hold the plain default point.
    EXPECT_EQ(curve.points[5].x, 0.0f);
    EXPECT_FLOAT_EQ(curve.points[5].h1y, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(curve.points[5].h2x, 2.0f / 3.0f);

    // A point made from a position is limited to the square and keeps its handles level with it.
    const ControlCurvePoint p(1.5f, -0.5f);
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 0.0f);
    EXPECT_EQ(p.h1y, 0.0f);
    EXPECT_EQ(p.h2y, 0.0f);
}

TEST(ControlCurve, SanitizeRepairsCountsPositionsAndHandles)
{
    // Fewer than two points: the identity, whatever the other slots hold.
    for (const int count : { 0, 1 })
    {
        auto curve = curveOf({ point(0.3f, 0.9f) });
        curve.count = count;
        curve.sanitize();
        // Equality looks at the count and the points in use, so this passes only if the count went
        // back to 2 and the point at (0.3, 0.9) is gone.
        EXPECT_EQ(curve, ControlCurve()) << count;
    }

    // Oversized and negative counts read as 32.
    for (const int count : { 40, -5 })
    {
        ControlCurve curve;
        curve.count = count;
        // Filling all 32 slots matters because the bad count makes them all part of the curve.
        // Steps of 1/31 put slot 31 exactly at 1 and leave the points far enough apart for
        // sanitize() not to move them.
        for (int i = 0; i < ControlCurve::capacity; ++i)
            curve.points[static_cast<std::size_t>(i)] = point(static_cast<float>(i) / 31.0f, 0.5f);
        EXPECT_EQ(curve.usedCount(), 32u) << count;
        curve.sanitize();
        EXPECT_EQ(curve.count, 32) << count;
        EXPECT_EQ(curve.points[31].x, 1.0f);
    }

    // A lost x is placed by its index before sorting: index 1 of 5 goes to 0.25.
    {
        auto curve = curveOf({ point(0.0f, 0.0f), point(0.5f, 0.1f), point(0.6f, 0.2f), point(0.7f, 0.3f),
                               point(1.0f, 1.0f) });
        // Index 1 of 5 points means 1 / (5 - 1) = 0.25. That still sorts between 0 and 0.6, so the
        // point stays in slot 1 and its y of 0.1 identifies it.
        curve.points[1].x = nan;
        curve.sanitize();
        EXPECT_FLOAT_EQ(curve.points[1].x, 0.25f);
        EXPECT_EQ(curve.points[1].y, 0.1f);
    }

    // Equal positions keep their order and are pushed apart by the least spacing.
    {
        // The heights 0.2 and 0.7 tell the two points at x = 0 apart. An unstable sort could
        // exchange them and change the curve.
        auto curve = curveOf({ point(0.0f, 0.2f), point(0.0f, 0.7f), point(1.0f, 1.0f) });
        curve.sanitize();
        EXPECT_EQ(curve.points[0].x, 0.0f);
        EXPECT_FLOAT_EQ(curve.points[1].x, 0.0001f);
        EXPECT_EQ(curve.points[2].x, 1.0f);
        EXPECT_EQ(curve.points[0].y, 0.2f);
        EXPECT_EQ(curve.points[1].y, 0.7f);
    }

    // Reversed handles swap their x only; unusable values fall back to defaults; out-of-range values clamp.
    {
        auto curve = curveOf({ point(0.0f, 0.4f), point(1.0f, 1.0f) });
        // References into the array stay usable across sanitize(), and the points at 0 and 1 are
        // already in order, so p and q still name the same points afterwards.
        auto& p = curve.points[0];
        p.h1x = 0.8f;
        p.h2x = 0.2f;
        p.h1y = 0.1f;
        p.h2y = 0.9f;
        auto& q = curve.points[1];
        // An infinite y becomes 0 instead of clamping to 1. The lost h1y then takes that 0, so y
        // has to be repaired before the handle heights. The x handles become 1/3 and 1, which are
        // in order and need no swap.
        q.y = inf;
        q.h1x = nan;
        q.h2x = 7.0f;
        q.h1y = nan;
        q.h2y = -2.0f;
        q.segment = static_cast<Segment>(9);
        curve.sanitize();
        EXPECT_EQ(p.h1x, 0.2f);
        EXPECT_EQ(p.h2x, 0.8f);
        EXPECT_EQ(p.h1y, 0.1f);
        EXPECT_EQ(p.h2y, 0.9f);
        EXPECT_EQ(q.y, 0.0f);
        EXPECT_FLOAT_EQ(q.h1x, 1.0f / 3.0f);
        EXPECT_EQ(q.h2x, 1.0f);
        EXPECT_EQ(q.h1y, 0.0f) << "a lost handle height takes the point's repaired y";
        EXPECT_EQ(q.h2y, 0.0f);
        EXPECT_EQ(q.segment, Segment::Linear);
    }

    // Crowded points near the end leave room for every point after them.
    {
        auto curve = curveOf({ point(0.0f, 0.0f), point(1.0f, 0.5f), point(1.0f, 0.6f), point(1.0f, 1.0f) });
        curve.sanitize();
        // Two points follow this one, so the highest x it may take is 1 - 2 * 0.0001 = 0.9998.
        // Pushing points to the right without this limit would leave the last one beyond 1.
        EXPECT_FLOAT_EQ(curve.points[1].x, 1.0f - 2.0f * 0.0001f);
        EXPECT_FLOAT_EQ(curve.points[2].x, 1.0f - 0.0001f);
        EXPECT_EQ(curve.points[3].x, 1.0f);
    }
}

TEST(ControlCurve, EachSegmentShapeEvaluatesBetweenItsPoints)
{
    struct Case
    {
        Segment segment;
        float u;
        // Written as start plus rise times progress. At 0.25 Smooth gives 3 * 0.0625 - 2 *
        // 0.015625 = 0.15625. At 0.5 EaseIn gives 0.5 squared and EaseOut gives 1 minus that.
        // EaseInOut gives 2 * 0.0625 = 0.125 at 0.25 and mirrors it to 0.875 at 0.75.
        float expected;
    };
    // From (0, 0.2) to (1, 0.6): a rise of 0.4.
    const Case cases[] = {
        { Segment::Linear, 0.25f, 0.2f + 0.4f * 0.25f },
        { Segment::Hold, 0.999f, 0.2f },
        { Segment::Hold, 1.0f, 0.6f },
        { Segment::Smooth, 0.25f, 0.2f + 0.4f * 0.15625f },
        { Segment::EaseIn, 0.5f, 0.2f + 0.4f * 0.25f },
        { Segment::EaseOut, 0.5f, 0.2f + 0.4f * 0.75f },
        { Segment::EaseInOut, 0.25f, 0.2f + 0.4f * 0.125f },
        { Segment::EaseInOut, 0.75f, 0.2f + 0.4f * 0.875f },
        { static_cast<Segment>(9), 0.25f, 0.2f + 0.4f * 0.25f }, // an unknown shape draws straight
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.segment)) + " at " + std::to_string(c.u));
        // The shape goes on the left point, which owns the segment; the right point keeps Linear.
        const auto curve = curveOf({ point(0.0f, 0.2f, c.segment), point(1.0f, 0.6f) });
        EXPECT_NEAR(curve.evaluate(c.u), c.expected, 1e-6f);
    }

    // An input on an interior point ends the segment on its left: that point's own y, even after a Hold.
    const auto three = curveOf({ point(0.0f, 0.0f, Segment::Hold), point(0.5f, 0.8f), point(1.0f, 0.3f) });
    EXPECT_EQ(three.evaluate(0.5f), 0.8f);
    EXPECT_EQ(three.evaluate(0.4999f), 0.0f);
    // Lost and out-of-range inputs.
    EXPECT_EQ(three.evaluate(nan), 0.0f);
    EXPECT_EQ(three.evaluate(-3.0f), 0.0f);
    EXPECT_EQ(three.evaluate(inf), 0.0f) << "not finite reads as 0, an infinity too";
    EXPECT_EQ(three.evaluate(3.0f), 0.3f);
    // In the previous curve the first y is 0, so reading the input as 0 and returning 0 look the
    // same. A start at 0.45 separates the two.
    const auto raised = curveOf({ point(0.0f, 0.45f), point(1.0f, 1.0f) });
    EXPECT_EQ(raised.evaluate(nan), 0.45f) << "a lost input reads as the first point";

    // Nothing an unrepaired curve holds takes the result out of [0, 1].
    auto wild = curveOf({ point(0.0f, 0.0f, Segment::Bezier), point(1.0f, 1.0f) });
    // These values reach evaluate() without a repair, so it has to limit its own result. At u = 1
    // the lookup lands on the point whose y is NaN.
    wild.points[0].h1y = 40.0f;
    wild.points[0].h2y = -40.0f;
    wild.points[1].y = nan;
    for (const float u : { 0.1f, 0.3f, 0.5f, 0.7f, 0.9f, 1.0f })
    {
        const float y = wild.evaluate(u);
        // Both bounds are tested in the positive, so a NaN result fails too.
        EXPECT_TRUE(y >= 0.0f && y <= 1.0f) << u << " gave " << y;
    }
    // evaluate() answers with the y of a single point for an input away from it, and with 0 for an
    // empty curve, whereas sanitize() would turn both into the identity.
    auto single = curveOf({ point(0.3f, 0.7f) });
    EXPECT_EQ(single.evaluate(0.9f), 0.7f);
    single.count = 0;
    EXPECT_EQ(single.evaluate(0.9f), 0.0f);
}

TEST(ControlCurve, ABezierWithHandlesOnTheLineFollowsItWithinItsSearchResolution)
{
    const float y0 = 0.1f;
    const float y1 = 0.9f;
    const float rise = y1 - y0;
    auto curve = curveOf({ point(0.0f, y0, Segment::Bezier), point(1.0f, y1) });
    auto& p = curve.points[0];
    // With handles at the thirds, x(t) = t and y(t) is the straight line, so the error measured
    // below comes from the search for t and from rounding.
    p.h1x = 1.0f / 3.0f;
    p.h1y = y0 + rise / 3.0f;
    p.h2x = 2.0f / 3.0f;
    p.h2y = y0 + 2.0f * rise / 3.0f;

    // The error must stay small, yet must not vanish everywhere. Replacing the search with an
    // exact solution would therefore fail this test as well.
    float largest = 0.0f;
    bool exactEverywhere = true;
    for (int i = 1; i < 100; ++i)
    {
        const float u = static_cast<float>(i) / 100.0f;
        const float error = std::abs(curve.evaluate(u) - (y0 + rise * u));
        largest = std::max(largest, error);
        exactEverywhere = exactEverywhere && error < 1e-7f;
    }
    // Nine halvings shrink a bracket of at most 1 to 1/512, and its middle is at most 1/1024 from
    // the true t. Times the rise of 0.8 this is about 0.0008; the 1e-6 covers rounding.
    EXPECT_LE(largest, rise / 1024.0f + 1e-6f);
    EXPECT_FALSE(exactEverywhere) << "the 9 halvings end half a step from the straight line";

    // A bent Bezier: an S through the handles rises throughout (to within the search's resolution) and
    // passes the middle at its centre.
    p.h1x = 0.9f;
    p.h1y = y0;
    p.h2x = 0.1f;
    p.h2y = y1;
    // The handles were set reversed, and sanitize() swaps their x only. The curve evaluated below
    // has h1x = 0.1 at height y0 and h2x = 0.9 at height y1.
    curve.sanitize();
    float previous = -1.0f;
    for (int i = 0; i <= 64; ++i)
    {
        const float y = curve.evaluate(static_cast<float>(i) / 64.0f);
        // Neighbouring results carry separate search errors, so a drop of up to 0.002 is
        // tolerated.
        EXPECT_GE(y, previous - 2e-3f) << i;
        previous = y;
    }
    // At the centre y changes by 1.2 per unit of t, more than the 0.8 of the straight line. Half a
    // search step can cost about 0.0012, which rise / 512 = 0.0016 allows.
    EXPECT_NEAR(curve.evaluate(0.5f), 0.5f, rise / 512.0f);
}

TEST(ControlCurve, CurvesCompareByTheirPointsInUse)
{
    ControlCurve a;
    ControlCurve b;
    b.points[9].y = 0.77f; // beyond the count: not part of the curve
    EXPECT_EQ(a, b);
    b.points[1].h2x = 0.5f;
    EXPECT_FALSE(a == b);
    b = a;
    b.count = 34; // reads as 32 points
    EXPECT_FALSE(a == b);
    a.points[0].y = nan;
    EXPECT_FALSE(a == a) << "a NaN never compares equal";
}

// Adds the ends (0, 0) and (1, 1) around the given positions, so the first of them has index 1.
// They must ascend with room between them, since nothing is sorted or repaired here.
ControlCurve withInteriorPoints(std::initializer_list<float> xs)
{
    ControlCurve curve;
    curve.count = 0;
    curve.points[static_cast<std::size_t>(curve.count++)] = point(0.0f, 0.0f);
    for (const float x : xs)
        curve.points[static_cast<std::size_t>(curve.count++)] = point(x, 0.5f);
    curve.points[static_cast<std::size_t>(curve.count++)] = point(1.0f, 1.0f);
    return curve;
}

TEST(ControlCurveEditing, InsertionKeepsItsDistanceFromNeighboursAndFailsWithoutRoom)
{
    struct Case
    {
        const char* what;
        ControlCurve curve;
        float x;
        int index;     // -1: refused
        float placedX; // where the point lands
    };
    // The gaps of 1/31 offer plenty of room, so an insertion into this curve can fail for lack of
    // a free slot alone.
    ControlCurve full;
    full.count = 0;
    for (int i = 0; i < ControlCurve::capacity; ++i)
        full.points[static_cast<std::size_t>(full.count++)] = point(static_cast<float>(i) / 31.0f, 0.0f);
    // A gap needs 1e-4 on both sides of the new point. Between 0.5 and 0.50025 that leaves 0.5001
    // to 0.50015, so 0.50012 stays put; a gap of 0.00015 leaves nothing. Near an interior point
    // the new one is moved, and a tie goes to its left. At 1e-4 or less from an end of the curve
    // it is refused, not moved.
    const Case cases[] = {
        { "plain", ControlCurve(), 0.4f, 1, 0.4f },
        { "closer than 1e-4 to the right neighbour", withInteriorPoints({ 0.5f }), 0.49995f, 1, 0.5f - 1e-4f },
        { "closer than 1e-4 to the left neighbour", withInteriorPoints({ 0.5f }), 0.50001f, 2, 0.5f + 1e-4f },
        { "on a neighbour", withInteriorPoints({ 0.5f }), 0.5f, 1, 0.5f - 1e-4f },
        { "between close neighbours", withInteriorPoints({ 0.5f, 0.50025f }), 0.50012f, 2, 0.50012f },
        { "neighbours less than 2e-4 apart", withInteriorPoints({ 0.5f, 0.50015f }), 0.50007f, -1, 0.0f },
        { "at 1e-4", ControlCurve(), 1e-4f, -1, 0.0f },
        { "below the start", ControlCurve(), -3.0f, -1, 0.0f },
        { "at 0.9999", ControlCurve(), 0.9999f, -1, 0.0f },
        { "32 points", full, 0.5f / 31.0f, -1, 0.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto curve = c.curve;
        const auto before = curve;
        const int index = curve.insertPoint(c.x, 0.25f);
        EXPECT_EQ(index, c.index);
        if (c.index < 0)
        {
            // A refusal must not leave a raised count or half-shifted points behind.
            EXPECT_EQ(curve, before);
            continue;
        }
        EXPECT_EQ(curve.count, before.count + 1);
        EXPECT_FLOAT_EQ(curve.points[static_cast<std::size_t>(index)].x, c.placedX);
        EXPECT_EQ(curve.points[static_cast<std::size_t>(index)].y, 0.25f);
        // Still a sanitised curve: repairing it changes nothing.
        auto repaired = curve;
        repaired.sanitize();
        EXPECT_EQ(repaired, curve);
    }
}

TEST(ControlCurveEditing, AnInsertedPointContinuesTheSplitShapeWithStraightHandles)
{
    auto curve = withInteriorPoints({ 0.6f });
    curve.points[0].segment = Segment::Hold;
    curve.points[1].y = 0.9f;
    const int index = curve.insertPoint(0.3f, 2.0f);
    ASSERT_EQ(index, 1);
    const auto& added = curve.points[1];
    EXPECT_EQ(added.segment, Segment::Hold);
    EXPECT_EQ(added.y, 1.0f) << "y is limited to [0, 1]";
    EXPECT_FLOAT_EQ(added.h1x, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(added.h2x, 2.0f / 3.0f);
    // The handles lie on the line from the limited y of 1, not the requested 2, to the next point
    // at 0.9: about 0.967 and 0.933.
    EXPECT_FLOAT_EQ(added.h1y, 1.0f + (0.9f - 1.0f) / 3.0f);
    EXPECT_FLOAT_EQ(added.h2y, 1.0f + (0.9f - 1.0f) * 2.0f / 3.0f);
    EXPECT_EQ(curve.points[2].x, 0.6f) << "the following points move up one slot";
    EXPECT_EQ(curve.evaluate(0.2f), 0.0f) << "the left half still holds the start";
    // Had the new point become Linear, this input, two thirds of the way from 0.3 to 0.6, would
    // give about 0.933.
    EXPECT_EQ(curve.evaluate(0.5f), 1.0f) << "the right half holds the new point";
}

TEST(ControlCurveEditing, OnlyInteriorPointsOfALongerCurveAreRemoved)
{
    auto curve = withInteriorPoints({ 0.25f, 0.5f });
    curve.points[1].segment = Segment::EaseIn;
    // With four points, 0 and 3 are the ends, 4 is just past the count and 32 is past the
    // capacity.
    for (const int index : { -1, 0, 3, 4, 32 })
        EXPECT_FALSE(curve.removePoint(index)) << index;
    EXPECT_EQ(curve.count, 4);

    ASSERT_TRUE(curve.removePoint(2));
    ASSERT_EQ(curve.count, 3);
    EXPECT_EQ(curve.points[2].x, 1.0f);
    // The removed point's segment goes; the one before reaches the next point with its own shape.
    EXPECT_EQ(curve.points[1].segment, Segment::EaseIn);
    // 0.625 lies halfway between 0.25 and 1. EaseIn turns 0.5 into 0.25, a quarter of the rise
    // from 0.5 to 1.
    EXPECT_FLOAT_EQ(curve.evaluate(0.625f), 0.5f + 0.5f * 0.25f);

    ASSERT_TRUE(curve.removePoint(1));
    EXPECT_FALSE(curve.removePoint(1)) << "two points stay";
    EXPECT_EQ(curve.count, 2);
}

TEST(ControlCurveEditing, EvaluationAtTheEdgesAndOfTheBezierSearch)
{
    const ControlCurve identity;
    // 7 clamps to 1 but an infinity reads as 0, so the check for finite input has to come before
    // the clamp.
    for (const auto& [u, expected] : std::initializer_list<std::pair<float, float>> {
             { -5.0f, 0.0f }, { 7.0f, 1.0f }, { nan, 0.0f }, { inf, 0.0f }, { -inf, 0.0f }, { 0.3f, 0.3f } })
        EXPECT_FLOAT_EQ(identity.evaluate(u), expected) << u;

    // Handles at a third and two thirds: Newton lands on t, the bracket is [0, t], and nine halvings end
    // at the middle of its last 1/512th.
    auto bezier = curveOf({ point(0.0f, 0.2f, Segment::Bezier), point(1.0f, 0.8f) });
    bezier.points[0].h1y = 0.2f + 0.6f / 3.0f;
    bezier.points[0].h2y = 0.2f + 0.6f * 2.0f / 3.0f;
    for (const float t : { 0.25f, 0.5f, 0.75f })
    {
        // The search keeps moving towards t, so its last interval runs from t * 511/512 to t. For
        // t = 0.5 the middle is about 0.49951 and the result 0.49971, far enough from 0.5 for the
        // narrow tolerance to notice a change in the number of halvings.
        const float u = t * (1.0f - 1.0f / 1024.0f);
        EXPECT_NEAR(bezier.evaluate(t), 0.2f + 0.6f * u, 2e-7f) << t;
    }

    // Only the last point's handle differs: it shapes nothing, yet the curves are not equal.
    auto other = bezier;
    other.points[1].h1y = 0.1f;
    EXPECT_EQ(other.evaluate(0.5f), bezier.evaluate(0.5f));
    EXPECT_FALSE(other == bezier);
}

TEST(ControlCurveEditing, EditingComparingAndEvaluatingAllocateNothing)
{
    auto curve = withInteriorPoints({ 0.5f });
    curve.points[0].segment = Segment::Bezier;
    const auto copy = curve;
    // Results are stored here and checked after the counting scope, because the test framework may
    // allocate on its own.
    bool equal = false;
    float sum = 0.0f;
    {
        Vostrelle::Testing::ScopedAllocationCount counting;
        const int index = curve.insertPoint(0.25f, 0.3f);
        // Removing the point just inserted must restore the curve exactly, which the comparison
        // with the copy confirms.
        curve.removePoint(index);
        equal = curve == copy;
        for (int i = 0; i <= 64; ++i)
            sum += curve.evaluate(static_cast<float>(i) / 64.0f);
    }
    EXPECT_EQ(Vostrelle::Testing::AllocationCounter::allocations(), 0u);
    EXPECT_TRUE(equal);
    EXPECT_GT(sum, 0.0f);
}

} // namespace
