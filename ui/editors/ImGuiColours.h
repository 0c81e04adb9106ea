#pragma once

// The one set of theme-colour conversions for ImGui drawing. Theme colours are 0xAARRGGBB words; ImGui packs
// its colours the other way round and pushes style colours as floats, so every ImGui face converts here and
// one theme colour comes out the same byte for byte wherever it is drawn.

#include <imgui.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Vostrelle::Quillmere::UI
{

// A theme colour (ARGB), its own alpha kept, as ImGui's packed colour.
inline ImU32 argbToImU32(std::uint32_t argb) noexcept
{
    return IM_COL32((argb >> 16) & 0xFFu, (argb >> 8) & 0xFFu, argb & 0xFFu, (argb >> 24) & 0xFFu);
}

// A JUCE colour (ARGB) as ImGui's packed colour.
inline ImU32 packImGuiColour(juce::Colour colour) noexcept { return argbToImU32(colour.getARGB()); }

// A theme colour (ARGB), its own alpha kept, as ImGui's float colour: each byte divided by 255.
inline ImVec4 argbToImVec4(std::uint32_t argb) noexcept
{
    return ImVec4(static_cast<float>((argb >> 16) & 0xFFu) / 255.0f, static_cast<float>((argb >> 8) & 0xFFu) / 255.0f,
                  static_cast<float>(argb & 0xFFu) / 255.0f, static_cast<float>((argb >> 24) & 0xFFu) / 255.0f);
}

// A theme colour (ARGB) with its alpha replaced by `alphaByte`, held to 0..255.
inline std::uint32_t argbWithAlphaByte(std::uint32_t argb, int alphaByte) noexcept
{
    const auto alpha = static_cast<std::uint32_t>(std::clamp(alphaByte, 0, 255));
    return (argb & 0x00FFFFFFu) | (alpha << 24);
}

// A theme colour (ARGB) with its alpha replaced by round(fraction x 255) (halves away from zero), held to
// 0..255; a fraction that is not finite gives a clear colour rather than an undefined byte.
inline std::uint32_t argbWithAlpha(std::uint32_t argb, float fraction) noexcept
{
    const float scaled = std::isfinite(fraction) ? std::round(fraction * 255.0f) : 0.0f;
    return argbWithAlphaByte(argb, static_cast<int>(std::clamp(scaled, 0.0f, 255.0f)));
}

// A theme colour (ARGB) with its own alpha scaled by `factor`, rounded as argbWithAlpha rounds.
inline std::uint32_t argbWithAlphaScaled(std::uint32_t argb, float factor) noexcept
{
    return argbWithAlpha(argb, static_cast<float>(argb >> 24) / 255.0f * factor);
}

// Each channel of a theme colour (ARGB) moved toward white, keeping `factor` of its distance from 255, or
// toward black, keeping `factor` of itself; truncated to a byte and held to 0..255, the alpha kept.
inline std::uint32_t argbChannelsToward(std::uint32_t argb, float factor, bool towardWhite) noexcept
{
    std::uint32_t result = argb & 0xFF000000u;
    for (int shift : { 16, 8, 0 })
    {
        const auto c = static_cast<float>((argb >> shift) & 0xFFu);
        const float mapped = towardWhite ? 255.0f - (255.0f - c) * factor : c * factor;
        result |= static_cast<std::uint32_t>(std::clamp(static_cast<int>(mapped), 0, 255)) << shift;
    }
    return result;
}

inline std::uint32_t argbLightened(std::uint32_t argb, float keep) noexcept
{
    return argbChannelsToward(argb, keep, true);
}

inline std::uint32_t argbDarkened(std::uint32_t argb, float factor) noexcept
{
    return argbChannelsToward(argb, factor, false);
}

// A theme colour with its alpha replaced, packed for a draw list.
inline ImU32 colourAtAlpha(std::uint32_t argb, float fraction) noexcept
{
    return argbToImU32(argbWithAlpha(argb, fraction));
}

inline ImU32 colourAtAlpha255(std::uint32_t argb, int alphaByte) noexcept
{
    return argbToImU32(argbWithAlphaByte(argb, alphaByte));
}

} // namespace Vostrelle::Quillmere::UI
