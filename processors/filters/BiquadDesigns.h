#pragma once

#include "BiquadSection.h"

namespace Vostrelle::Quillmere::Processors
{

// The shelving and peaking sections of the tone and equalizer modules, after the well-known audio-EQ
// cookbook. Each takes a corner already within 1 Hz … 0.49 × fs and is worked in double precision with a
// stable stored feedback pair: in single precision cos w0 rounds towards 1 at low corners and the poles can
// land on or outside the unit circle.

// A low or high shelf of `gainDb` at `corner`. `inverseQ` is the shelf's 1/Q (for a slope S the tone module
// passes √((A + 1/A)(1/S − 1) + 2)); the damping of the numerator and of the denominator can be scaled
// apart, which moves the shelf's midpoint away from the corner.
BiquadCoefficients designShelf(bool high, float gainDb, float corner, float sampleRate, double inverseQ,
                               double numeratorScale = 1.0, double denominatorScale = 1.0) noexcept;

// A peak of unit gain far from `centre`, designed from its numerator and denominator damping terms: the
// cookbook peak has α·A and α/A, a peak with fixed poles α·A² and α.
BiquadCoefficients designPeak(float centre, float sampleRate, double numeratorTerm, double denominatorTerm) noexcept;

// The damping term α = sin w0 / (2Q) of a section at `frequency`.
double sectionAlpha(float frequency, float sampleRate, float q) noexcept;

// 10^(gainDb/40), the cookbook's A: the square root of the linear gain.
double shelfAmplitude(float gainDb) noexcept;

} // namespace Vostrelle::Quillmere::Processors
