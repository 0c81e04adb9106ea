// The theme-colour conversions every ImGui face draws with: ImGui's byte order, the one rounding of a
// fractional alpha, lightening and darkening, and float colours that ImGui packs back to the same bytes.

#include "ui/editors/ImGuiColours.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

using namespace Vostrelle::Quillmere::UI;

namespace
{

TEST(ImGuiColours, FractionalAlphasRoundToTheNearestByteHeldToItsRange)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float fraction;
        std::uint32_t alphaByte;
    };
    const std::vector<Case> cases {
        { 0.5f, 128 },  // 127.5: halves go up
        { 0.498f, 127 }, // 126.99
        { 0.002f, 1 },  // 0.51
        { 0.0019f, 0 }, // 0.48
        { 1.0f, 255 },  { 0.0f, 0 },   { 1.7f, 255 }, { -0.3f, 0 },
        { nan, 0 },     { inf, 0 },    { -inf, 0 },   // not a number: clear, never an undefined byte
    };
    for (const auto& c : cases)
    {
        // The colour's own alpha, 0x12, is replaced, not combined: 0.5 gives 0x80345678 here and
        // 0x80785634 from colourAtAlpha, which also swaps red and blue into ImGui's order.
        EXPECT_EQ(argbWithAlpha(0x12345678u, c.fraction), (c.alphaByte << 24) | 0x345678u) << c.fraction;
        EXPECT_EQ(colourAtAlpha(0x12345678u, c.fraction), (c.alphaByte << 24) | 0x785634u) << c.fraction;
    }

    // Alphas outside 0 to 255 are held at the nearer end: 300 becomes 255 and -4 becomes 0.
    EXPECT_EQ(argbWithAlphaByte(0x80FFFFFFu, 300), 0xFFFFFFFFu);
    EXPECT_EQ(colourAtAlpha255(0x80102030u, -4), 0x00302010u);
    EXPECT_EQ(argbWithAlphaScaled(0x80102030u, 0.5f), 0x40102030u);
    EXPECT_EQ(argbWithAlphaScaled(0x80102030u, 3.0f), 0xFF102030u);
}

TEST(ImGuiColours, ChannelsMovedTowardWhiteOrBlackAreTruncatedAndKeepTheirAlpha)
{
    // The factor is the share of the channel that is kept, with white making up the rest: 16 * 0.8
    // + 255 * 0.2 = 63.8, cut to 63 (0x3F).
    EXPECT_EQ(argbLightened(0x80102030u, 0.8f), 0x803F4C59u); // 63.8, 76.6, 89.4
    EXPECT_EQ(argbDarkened(0x80FF8040u, 0.5f), 0x807F4020u);  // 127.5, 64, 32
    // White must stay exactly white: with truncation, a sum falling just short of 255 would come
    // out as 254.
    EXPECT_EQ(argbLightened(0x40FFFFFFu, 0.3f), 0x40FFFFFFu);
    EXPECT_EQ(argbDarkened(0xFF102030u, 0.0f), 0xFF000000u);
}

TEST(ImGuiColours, FloatColoursComeBackFromImGuiAsThePackedColourForEveryByte)
{
    for (std::uint32_t byte = 0; byte < 256; ++byte)
    {
        // Green runs downwards and blue is scrambled by the XOR, so mixing up red and blue shows.
        // Alpha equals red here; swapping those two shows in the four distinct bytes checked after
        // the loop.
        const std::uint32_t argb = (byte << 24) | (byte << 16) | ((255u - byte) << 8) | (byte ^ 0x5Au);
        const ImVec4 floats = argbToImVec4(argb);
        ASSERT_EQ(ImGui::ColorConvertFloat4ToU32(floats), argbToImU32(argb)) << std::hex << argb;
        ASSERT_FLOAT_EQ(floats.w, static_cast<float>(byte) / 255.0f);
    }
    EXPECT_EQ(argbToImU32(0x11223344u), IM_COL32(0x22, 0x33, 0x44, 0x11));
    EXPECT_EQ(packImGuiColour(juce::Colour(0x11223344u)), argbToImU32(0x11223344u));
}

} // namespace
