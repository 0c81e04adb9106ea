#pragma once

#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

// Coefficients of one second-order section, already divided by a0. The default set is the identity.
struct BiquadCoefficients
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;

    friend bool operator==(const BiquadCoefficients&, const BiquadCoefficients&) = default;
};

// A single-precision Direct Form I second-order section, shared by the per-sample filter modules.
// One thread owns a section: whoever runs `process` is the only one that may change its coefficients.
struct BiquadSection
{
    float b0 = 1.0f;
    float b1 = 0.0f;
    float b2 = 0.0f;
    float a1 = 0.0f;
    float a2 = 0.0f;
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;

    // Takes a new set without touching the memory, so a redesign is heard at the next sample without a
    // click from a reset.
    void setCoefficients(const BiquadCoefficients& c) noexcept
    {
        b0 = c.b0;
        b1 = c.b1;
        b2 = c.b2;
        a1 = c.a1;
        a2 = c.a2;
    }

    BiquadCoefficients coefficients() const noexcept { return { b0, b1, b2, a1, a2 }; }

    void clearState() noexcept
    {
        x1 = 0.0f;
        x2 = 0.0f;
        y1 = 0.0f;
        y2 = 0.0f;
    }

    float process(float x) noexcept
    {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        if (! std::isfinite(y)) [[unlikely]]
        {
            // A NaN or an overflow is passed on for this sample, but kept out of the memory: held there it
            // would silence the section for good, since nothing short of a reset would clear it again.
            clearState();
            return y;
        }
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The feedback pair (a1, a2) of a design, rounded to single precision and kept strictly inside the
// stability triangle |a2| < 1, |a1| < 1 + a2. At low cutoffs or high Q the exact poles sit within a
// rounding step of the unit circle, and plain rounding can land them on or outside it: the section then
// grows without bound.
struct BiquadFeedback
{
    float a1 = 0.0f;
    float a2 = 0.0f;
};

inline BiquadFeedback stableBiquadFeedback(double a1, double a2) noexcept
{
    float f2 = static_cast<float>(a2);
    if (! (f2 < 1.0f))
        f2 = std::nextafter(1.0f, 0.0f);
    if (! (f2 > -1.0f))
        f2 = std::nextafter(-1.0f, 0.0f);

    float f1 = static_cast<float>(a1);
    if (std::isnan(f1))
        f1 = 0.0f;
    // Sums of two floats near 1 and 2 are exact in double, so these tests are exact.
    const double bound = 1.0 + static_cast<double>(f2);
    if (! (static_cast<double>(f1) < bound))
    {
        f1 = static_cast<float>(bound);
        if (! (static_cast<double>(f1) < bound))
            f1 = std::nextafter(f1, 0.0f);
    }
    if (! (static_cast<double>(f1) > -bound))
    {
        f1 = static_cast<float>(-bound);
        if (! (static_cast<double>(f1) > -bound))
            f1 = std::nextafter(f1, 0.0f);
    }
    return { f1, f2 };
}

// A whole set around a stored feedback pair: the numerator is solved from the gains the design must have
// at DC and at Nyquist and from its b0 − b2, so rounding the poles (or keeping them stable) cannot move a
// shelf's plateaus or a peak's unity skirts.
inline BiquadCoefficients biquadThroughFeedback(BiquadFeedback feedback, double dcGain, double nyquistGain,
                                                double b0MinusB2) noexcept
{
    const double a1 = feedback.a1;
    const double a2 = feedback.a2;
    // H(1) = (b0 + b1 + b2) / (1 + a1 + a2) and H(−1) = (b0 − b1 + b2) / (1 − a1 + a2).
    const double sumAtDc = dcGain * (1.0 + a1 + a2);
    const double sumAtNyquist = nyquistGain * (1.0 - a1 + a2);
    const double b0PlusB2 = 0.5 * (sumAtDc + sumAtNyquist);
    BiquadCoefficients c;
    c.b0 = static_cast<float>(0.5 * (b0PlusB2 + b0MinusB2));
    c.b1 = static_cast<float>(0.5 * (sumAtDc - sumAtNyquist));
    c.b2 = static_cast<float>(0.5 * (b0PlusB2 - b0MinusB2));
    c.a1 = feedback.a1;
    c.a2 = feedback.a2;
    return c;
}

} // namespace Vostrelle::Quillmere::Processors
