/*
 * Computes the taps of a windowed Hilbert filter and fills two tables with the same values.
 */
#include "HilbertTables.h"

#include <cmath>

namespace Vostrelle::GraphCore
{

HilbertTaps computeHilbertTaps() noexcept
{
    HilbertTaps taps {};
    for (int n = 0; n < hilbertTapCount; ++n)
    {
        const int k = n - hilbertCentreTap;
        // Covers the centre too, where k is 0 and the division below would fail.
        if (k % 2 == 0)
        {
            taps[static_cast<std::size_t>(n)] = 0.0f;
            continue;
        }
        // Runs from 0 to 2 pi across the taps; at the centre x is pi and the window peaks at 1.
        const float x = static_cast<float>(n) * 6.2831855f * 0.00390625f;
        // The terms are summed in this order so that every build produces the same rounding.
        const float window = 0.14128f * std::cos(2.0f * x) + (0.35875f - 0.48829f * std::cos(x))
                           - 0.01168f * std::cos(3.0f * x);
        taps[static_cast<std::size_t>(n)] = window * (2.0f / (static_cast<float>(k) * 3.1415927f));
    }
    return taps;
}

const HilbertTaps frequencyShiftChorusHilbertTaps = computeHilbertTaps();
const HilbertTaps stereoFrequencyShiftChorusHilbertTaps = computeHilbertTaps();

} // namespace Vostrelle::GraphCore
