#pragma once

#include <imgui.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cstdint>

namespace Vostrelle::Quillmere::UI
{

// A JUCE colour (ARGB) as ImGui's packed colour.
inline ImU32 packImGuiColour(juce::Colour colour) noexcept
{
    return IM_COL32(colour.getRed(), colour.getGreen(), colour.getBlue(), colour.getAlpha());
}

// A theme colour (ARGB) with its alpha replaced by `alphaByte`, held to 0..255.
inline std::uint32_t argbWithAlphaByte(std::uint32_t argb, int alphaByte) noexcept
{
    const auto alpha = static_cast<std::uint32_t>(std::clamp(alphaByte, 0, 255));
    return (argb & 0x00FFFFFFu) | (alpha << 24);
}

// A theme colour (ARGB), its own alpha kept, as ImGui's float colour: each byte divided by 255.
inline ImVec4 argbToImVec4(std::uint32_t argb) noexcept
{
    return ImVec4(static_cast<float>((argb >> 16) & 0xFFu) / 255.0f, static_cast<float>((argb >> 8) & 0xFFu) / 255.0f,
                  static_cast<float>(argb & 0xFFu) / 255.0f, static_cast<float>((argb >> 24) & 0xFFu) / 255.0f);
}

} // namespace Vostrelle::Quillmere::UI
