/*
 * Designs shelving and peaking sections in double precision from a gain, a corner or centre, and
 * damping terms. Both designs work out only the feedback pair directly; stableBiquadFeedback
 * rounds it to stable floats, and biquadThroughFeedback then solves the numerator from the gains
 * at DC and Nyquist and from b0 − b2. Nothing here keeps state, so equal arguments give equal
 * sets.
 */
#include "BiquadDesigns.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

namespace
{
using SharedMath::twoPiDouble;

double angularFrequency(float frequency, float sampleRate) noexcept
{
    return static_cast<double>(frequency) * twoPiDouble / static_cast<double>(sampleRate);
}
} // namespace

double shelfAmplitude(float gainDb) noexcept { return std::pow(10.0, static_cast<double>(gainDb) / 40.0); }

// The floor of 0.001 under Q keeps the division finite when Q is zero or negative.
double sectionAlpha(float frequency, float sampleRate, float q) noexcept
{
    return std::sin(angularFrequency(frequency, sampleRate)) / (2.0 * std::max(static_cast<double>(q), 0.001));
}

BiquadCoefficients designShelf(bool high, float gainDb, float corner, float sampleRate, double inverseQ,
                               double numeratorScale, double denominatorScale) noexcept
{
    const double a = shelfAmplitude(gainDb);
    const double w0 = angularFrequency(corner, sampleRate);
    const double c = std::cos(w0);
    const double beta = 2.0 * std::sqrt(a) * 0.5 * std::sin(w0) * inverseQ;
    const double betaNumerator = std::max(numeratorScale, 0.001) * beta;
    const double betaDenominator = std::max(denominatorScale, 0.001) * beta;

    // The high shelf is the low one with the sign of cos w0 turned round; so are its DC and Nyquist gains.
    const double signedCos = high ? -c : c;
    const double a0 = (a + 1.0) + (a - 1.0) * signedCos + betaDenominator;
    const double a1 = (high ? 2.0 : -2.0) * ((a - 1.0) + (a + 1.0) * signedCos) / a0;
    const double a2 = ((a + 1.0) + (a - 1.0) * signedCos - betaDenominator) / a0;
    // A squared is the full linear gain of the plateau: +12 dB gives A ≈ 1.995 and a gain of about
    // 3.98, held at DC for the low shelf and at Nyquist for the high one.
    const double gain = a * a;
    return biquadThroughFeedback(stableBiquadFeedback(a1, a2), high ? 1.0 : gain, high ? gain : 1.0,
                                 2.0 * a * betaNumerator / a0);
}

// At the centre the gain is numeratorTerm / denominatorTerm, so 0.2 over 0.05 gives 4, and equal
// terms give a flat response.
BiquadCoefficients designPeak(float centre, float sampleRate, double numeratorTerm, double denominatorTerm) noexcept
{
    const double c = std::cos(angularFrequency(centre, sampleRate));
    const double a0 = 1.0 + denominatorTerm;
    return biquadThroughFeedback(stableBiquadFeedback(-2.0 * c / a0, (1.0 - denominatorTerm) / a0), 1.0, 1.0,
                                 2.0 * numeratorTerm / a0);
}

} // namespace Vostrelle::Quillmere::Processors
