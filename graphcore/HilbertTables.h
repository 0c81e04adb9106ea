#pragma once

#include <array>

namespace Vostrelle::GraphCore
{

// A windowed FIR Hilbert transformer: the centre tap (128) is the delay of the quadrature output.
inline constexpr int hilbertTapCount = 257;
inline constexpr int hilbertCentreTap = hilbertTapCount / 2;

using HilbertTaps = std::array<float, hilbertTapCount>;

// The ideal response 2/(pi k) at odd offsets k from the centre, shaped by a 4-term Blackman-Harris window,
// computed in single precision; even offsets are 0.
HilbertTaps computeHilbertTaps() noexcept;

// Filled once while the library loads, read-only afterwards, so the audio thread reads them without locks.
// Each frequency-shift chorus class reads its own table.
extern const HilbertTaps frequencyShiftChorusHilbertTaps;
extern const HilbertTaps stereoFrequencyShiftChorusHilbertTaps;

} // namespace Vostrelle::GraphCore
