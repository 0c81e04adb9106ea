/*
 * Checks the 257 filter taps of the two chorus tables against a separate double-precision formula,
 * a few rounded literals, and the symmetry the response must have. The tables are only read, so
 * the tests share no changing state and can run in any order.
 */
#include "graphcore/HilbertTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace Vostrelle::GraphCore;

namespace
{

// The same taps in double precision, written from the definition rather than from the table code.
double referenceTap(int n)
{
    // Distance from the centre tap, 128. Even distances return early, which also keeps k = 0 out
    // of the division below.
    const int k = n - 128;
    if (k % 2 == 0)
        return 0.0;
    const double x = 2.0 * std::numbers::pi * n / 256.0;
    // The four weights add up to 1 at the centre and nearly cancel at n = 0, leaving 0.00006, so
    // the taps fade out towards both ends.
    const double window = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) - 0.01168 * std::cos(3.0 * x);
    return window * 2.0 / (std::numbers::pi * k);
}

TEST(HilbertTables, TapsFollowTheWindowedHilbertResponse)
{
    const auto& taps = frequencyShiftChorusHilbertTaps;
    // Stops the test on a wrong size, since the loops below index up to 256.
    ASSERT_EQ(taps.size(), 257u);
    for (int n = 0; n < 257; ++n)
        EXPECT_NEAR(taps[static_cast<std::size_t>(n)], referenceTap(n), 2.0e-7) << n;

    struct Case
    {
        int n;
        float approximately;
        float tolerance;
    };
    // Literals catch a mistake that the table and the reference formula might share. For n = 129,
    // k is 1 and the window almost 1, so the tap is about 2 / pi = 0.64.
    for (const auto& c : { Case { 1, -3.4e-7f, 0.1e-7f }, Case { 125, -0.21f, 0.005f }, Case { 127, -0.64f, 0.005f },
                           Case { 129, 0.64f, 0.005f }, Case { 131, 0.21f, 0.005f }, Case { 255, 3.4e-7f, 0.1e-7f } })
        EXPECT_NEAR(taps[static_cast<std::size_t>(c.n)], c.approximately, c.tolerance) << c.n;
}

TEST(HilbertTables, TapsAreAntisymmetricWithZeroEvenTapsAndSumToZero)
{
    const auto& taps = frequencyShiftChorusHilbertTaps;
    EXPECT_EQ(taps[128], 0.0f);
    double sum = 0.0;
    float largest = 0.0f;
    for (int n = 0; n < 257; ++n)
    {
        const float tap = taps[static_cast<std::size_t>(n)];
        sum += tap;
        largest = std::max(largest, std::abs(tap));
        if (n % 2 == 0)
            EXPECT_EQ(tap, 0.0f) << n;
        else
            EXPECT_TRUE(n < 128 ? tap < 0.0f : tap > 0.0f) << n;
        EXPECT_NEAR(taps[static_cast<std::size_t>(256 - n)], -tap, 2.0e-7f) << n;
    }
    EXPECT_NEAR(sum, 0.0, 1.0e-6);
    // The two neighbours of the centre carry the peak, with opposite signs.
    EXPECT_FLOAT_EQ(largest, taps[129]);
    EXPECT_FLOAT_EQ(largest, -taps[127]);
}

TEST(HilbertTables, BothChorusTablesHoldTheComputedTaps)
{
    EXPECT_EQ(frequencyShiftChorusHilbertTaps, computeHilbertTaps());
    EXPECT_EQ(stereoFrequencyShiftChorusHilbertTaps, computeHilbertTaps());
}

} // namespace
