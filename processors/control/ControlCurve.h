#pragma once

#include <array>
#include <cstdint>

namespace Vostrelle::Quillmere::Processors
{

// The shape of the segment from one curve point to the next, stored in one byte. The names are the ones
// the curve editor shows. A stored value above `Bezier` is drawn as `Linear` and repaired to it.
enum class ControlCurveSegmentType : std::uint8_t
{
    Linear = 0,    // "Linear"
    Hold = 1,      // "Hold": the left point's y for the whole segment
    Smooth = 2,    // "Smooth": t² (3 − 2t)
    EaseIn = 3,    // "Ease In": t²
    EaseOut = 4,   // "Ease Out": 1 − (1 − t)²
    EaseInOut = 5, // "Ease In/Out": 2t², then 1 − 2 (1 − t)²
    Bezier = 6     // "Bezier": cubic through the point, its two handles and the next point
};

// One point of a curve and the segment that starts at it. Every point carries Bezier handles, whatever its
// segment, so that switching a segment to Bezier and back keeps them. Handle x is measured inside the
// segment (0 its start, 1 its end); handle y is on the curve's own 0 … 1 output scale.
struct ControlCurvePoint
{
    ControlCurvePoint() = default;
    // A point at (x, y), each limited to [0, 1], with its handles level with it.
    ControlCurvePoint(float x, float y);

    float x = 0.0f;
    float y = 0.0f;
    ControlCurveSegmentType segment = ControlCurveSegmentType::Linear;
    float h1x = 1.0f / 3.0f;
    float h1y = 1.0f / 3.0f;
    float h2x = 2.0f / 3.0f;
    float h2y = 2.0f / 3.0f;
};

// A user-drawn transfer function on the unit square, from a normalised input u to an output y, both 0 … 1.
//
// A plain value of fixed size (no pointers, no heap), so that it crosses threads as one copy and the audio
// thread evaluates it without allocating or locking. Only the first `count` slots belong to the curve; every
// reader takes the count as unsigned and limited to `capacity`, so a negative or oversized count reads as
// 32. The slots above the count keep whatever they held and are copied along.
struct ControlCurve
{
    static constexpr int capacity = 32;
    // The least distance between neighbouring points after `sanitize`.
    static constexpr float minimumSpacing = 0.0001f;

    // The identity: (0, 0) to (1, 1), both segments linear, handles level with their points.
    ControlCurve();

    // Back to the identity's two points; slots 2 … 31 keep what they held.
    void reset();

    // Repairs the curve in place: 2 … 32 points sorted by x from exactly 0 to exactly 1, neighbours at least
    // `minimumSpacing` apart, every coordinate and handle in [0, 1], h1x ≤ h2x, segments 0 … 6.
    void sanitize() noexcept;

    // y for u, always in [0, 1]; a non-finite u reads as 0. Bounded work: one scan of the points and, on a
    // Bezier segment, at most 5 Newton steps and 9 halvings.
    float evaluate(float u) const noexcept;

    // Adds a point at (x, y) inside the segment that holds x and returns its index, or -1 when the curve is
    // full, x lies within `minimumSpacing` of either end, or the neighbours leave no room. A point closer
    // than `minimumSpacing` to a neighbour is moved to that distance. The new point continues the shape of
    // the segment it splits, with straight-line handles towards the next point. Expects a sanitised curve.
    int insertPoint(float x, float y) noexcept;
    // Removes an interior point; the segment before it then reaches the next point with its own shape.
    // False for the first or last point, an index outside the curve, or a curve of two points.
    bool removePoint(int index) noexcept;

    // The number of points every operation reads: the count as unsigned, limited to `capacity`.
    std::uint32_t usedCount() const noexcept;

    std::array<ControlCurvePoint, capacity> points {};
    std::int32_t count = 2;
};

// Equal counts and, for every point in use, equal fields; a NaN is never equal, so a curve holding one
// always counts as changed.
bool operator==(const ControlCurve& a, const ControlCurve& b) noexcept;

} // namespace Vostrelle::Quillmere::Processors
