#include "ControlCurve.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{
namespace
{
constexpr float oneThird = 1.0f / 3.0f;
constexpr float twoThirds = 2.0f / 3.0f;

// Limits to [0, 1]; a NaN passes through (the callers that can meet one say what it becomes).
float unit(float v) noexcept { return std::clamp(v, 0.0f, 1.0f); }

using SharedMath::finiteOr;

// The shaped position s for t inside a segment, for every shape drawn as y_k + (y_k+1 − y_k) s.
float easedPosition(ControlCurveSegmentType segment, float t) noexcept
{
    switch (segment)
    {
        case ControlCurveSegmentType::Smooth: return t * t * (3.0f - 2.0f * t);
        case ControlCurveSegmentType::EaseIn: return t * t;
        case ControlCurveSegmentType::EaseOut: return 1.0f - (1.0f - t) * (1.0f - t);
        case ControlCurveSegmentType::EaseInOut:
            return t < 0.5f ? 2.0f * t * t : 1.0f - 2.0f * (1.0f - t) * (1.0f - t);
        default: return t;
    }
}

// The Bezier segment's y at horizontal position t. The horizontal curve X(c) runs from 0 to 1 through the
// two handles' x; the parameter c with X(c) = t is found by a few Newton steps, which only choose the half
// to search, and then always by the same 9 halvings, so the work is bounded and the result repeatable.
float bezierValue(const ControlCurvePoint& from, const ControlCurvePoint& to, float t) noexcept
{
    const float x1 = unit(from.h1x);
    const float x2 = std::clamp(from.h2x, x1, 1.0f);
    const auto horizontal = [x1, x2](float c) {
        const float d = 1.0f - c;
        return 3.0f * d * d * c * x1 + 3.0f * d * c * c * x2 + c * c * c;
    };
    const auto slope = [x1, x2](float c) {
        const float d = 1.0f - c;
        return 3.0f * d * d * x1 + 6.0f * d * c * (x2 - x1) + 3.0f * c * c * (1.0f - x2);
    };

    float c = t;
    for (int step = 0; step < 5; ++step)
    {
        const float s = slope(c);
        if (std::abs(s) < 0.00001f)
            break;
        const float next = c - (horizontal(c) - t) / s;
        if (next < 0.0f || next > 1.0f)
            break;
        c = next;
    }

    float lo = 0.0f;
    float hi = c;
    if (t > horizontal(c))
    {
        lo = c;
        hi = 1.0f;
    }
    for (int halving = 0; halving < 9; ++halving)
    {
        const float mid = (lo + hi) * 0.5f;
        if (horizontal(mid) < t)
            lo = mid;
        else
            hi = mid;
    }
    c = unit((lo + hi) * 0.5f);

    const float d = 1.0f - c;
    return unit(d * d * d * from.y + 3.0f * d * d * c * from.h1y + 3.0f * d * c * c * from.h2y + c * c * c * to.y);
}

ControlCurvePoint identityStart()
{
    ControlCurvePoint p;
    p.h1y = 0.0f;
    p.h2y = 0.0f;
    return p;
}

ControlCurvePoint identityEnd()
{
    ControlCurvePoint p;
    p.x = 1.0f;
    p.y = 1.0f;
    p.h1y = 1.0f;
    p.h2y = 1.0f;
    return p;
}
} // namespace

ControlCurvePoint::ControlCurvePoint(float px, float py)
    : x(unit(px)), y(unit(py)), h1x(oneThird), h1y(y), h2x(twoThirds), h2y(y)
{
}

ControlCurve::ControlCurve() { reset(); }

void ControlCurve::reset()
{
    count = 2;
    points[0] = identityStart();
    points[1] = identityEnd();
}

std::uint32_t ControlCurve::usedCount() const noexcept
{
    return std::min(static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(capacity));
}

void ControlCurve::sanitize() noexcept
{
    const std::uint32_t n = usedCount();
    if (n < 2)
    {
        reset();
        return;
    }

    for (std::uint32_t i = 0; i < n; ++i)
    {
        auto& p = points[i];
        // A lost position spreads the point evenly by its place in the list, before sorting.
        p.x = unit(finiteOr(p.x, static_cast<float>(i) / static_cast<float>(n - 1)));
        p.y = unit(finiteOr(p.y, 0.0f));
        if (static_cast<std::uint8_t>(p.segment) > static_cast<std::uint8_t>(ControlCurveSegmentType::Bezier))
            p.segment = ControlCurveSegmentType::Linear;
        p.h1x = unit(finiteOr(p.h1x, oneThird));
        p.h2x = unit(finiteOr(p.h2x, twoThirds));
        // Only the horizontal positions are swapped: the heights belong to the handles' order on the curve.
        if (p.h1x > p.h2x)
            std::swap(p.h1x, p.h2x);
        p.h1y = unit(finiteOr(p.h1y, p.y));
        p.h2y = unit(finiteOr(p.h2y, p.y));
    }

    // Stable insertion sort: points at equal x keep the order the user drew them in.
    for (std::uint32_t i = 1; i < n; ++i)
    {
        const auto moving = points[i];
        std::uint32_t j = i;
        while (j > 0 && moving.x < points[j - 1].x)
        {
            points[j] = points[j - 1];
            --j;
        }
        points[j] = moving;
    }

    points[0].x = 0.0f;
    points[n - 1].x = 1.0f;
    // Each interior point keeps room for every point after it below 1, then stays clear of its predecessor.
    for (std::uint32_t i = 1; i + 1 < n; ++i)
    {
        const float lo = points[i - 1].x + minimumSpacing;
        const float hi = 1.0f - static_cast<float>(n - 1 - i) * minimumSpacing;
        if (points[i].x > hi)
            points[i].x = hi;
        else if (points[i].x < lo)
            points[i].x = lo;
    }
    count = static_cast<std::int32_t>(n);
}

float ControlCurve::evaluate(float u) const noexcept
{
    const std::uint32_t n = usedCount();
    if (n == 0)
        return 0.0f;
    if (n == 1)
        return unit(finiteOr(points[0].y, 0.0f));

    u = unit(finiteOr(u, 0.0f));
    const auto& first = points[0];
    const auto& last = points[n - 1];
    // The results below are limited with NaN read as 0, so even an unsanitised curve stays in [0, 1].
    const auto result = [](float y) { return unit(finiteOr(y, 0.0f)); };
    if (u <= first.x)
        return result(first.y);
    if (u >= last.x)
        return result(last.y);

    // An input exactly on an interior point belongs to the end of the segment on its left.
    std::uint32_t k = 0;
    while (k + 1 < n && ! (points[k + 1].x >= u))
        ++k;
    if (k + 1 >= n)
        k = 0;
    k = std::min(k, n - 2);

    const auto& from = points[k];
    const auto& to = points[k + 1];
    const float t = unit((u - from.x) / std::max(minimumSpacing, to.x - from.x));
    if (t <= 0.0f)
        return result(from.y);
    if (t >= 1.0f)
        return result(to.y);

    switch (from.segment)
    {
        case ControlCurveSegmentType::Hold: return result(from.y);
        case ControlCurveSegmentType::Bezier: return result(bezierValue(from, to, t));
        default: return result(from.y + (to.y - from.y) * easedPosition(from.segment, t));
    }
}

int ControlCurve::insertPoint(float x, float y) noexcept
{
    const std::uint32_t n = usedCount();
    if (n < 2 || n >= static_cast<std::uint32_t>(capacity))
        return -1;
    x = unit(finiteOr(x, 0.0f));
    if (x <= minimumSpacing || x >= 1.0f - minimumSpacing)
        return -1;

    std::uint32_t i = 1;
    while (i + 1 < n && x > points[i].x)
        ++i;
    const float lo = points[i - 1].x + minimumSpacing;
    const float hi = points[i].x - minimumSpacing;
    if (! (lo <= hi))
        return -1;
    x = std::clamp(x, lo, hi);
    y = unit(finiteOr(y, 0.0f));

    for (std::uint32_t k = n; k > i; --k)
        points[k] = points[k - 1];
    auto& added = points[i];
    const float nextY = points[i + 1].y;
    added.x = x;
    added.y = y;
    added.segment = points[i - 1].segment;
    added.h1x = oneThird;
    added.h1y = y + (nextY - y) / 3.0f;
    added.h2x = twoThirds;
    added.h2y = y + (nextY - y) * twoThirds;
    count = static_cast<std::int32_t>(n + 1);
    return static_cast<int>(i);
}

bool ControlCurve::removePoint(int index) noexcept
{
    const std::uint32_t n = usedCount();
    if (n < 3 || index <= 0 || static_cast<std::uint32_t>(index) >= n - 1)
        return false;
    for (std::uint32_t k = static_cast<std::uint32_t>(index); k + 1 < n; ++k)
        points[k] = points[k + 1];
    count = static_cast<std::int32_t>(n - 1);
    return true;
}

bool operator==(const ControlCurve& a, const ControlCurve& b) noexcept
{
    const std::uint32_t n = a.usedCount();
    if (n != b.usedCount())
        return false;
    for (std::uint32_t i = 0; i < n; ++i)
    {
        const auto& p = a.points[i];
        const auto& q = b.points[i];
        if (! (p.x == q.x && p.y == q.y && p.segment == q.segment && p.h1x == q.h1x && p.h1y == q.h1y
               && p.h2x == q.h2x && p.h2y == q.h2y))
            return false;
    }
    return true;
}

} // namespace Vostrelle::Quillmere::Processors
