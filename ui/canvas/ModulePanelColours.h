#pragma once

// Theme colours as the module dock and the module browser window push them: the alpha byte replaced, and
// the channels lightened or darkened by a factor, truncated as the rest of the canvas does.

#include "ui/editors/ImGuiColours.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Vostrelle::Quillmere::UI::ModulePanelColours
{

using UI::argbWithAlphaByte;

// An alpha given as a fraction of 255, rounded to the nearest byte.
inline std::uint32_t withAlphaFraction(std::uint32_t argb, float fraction)
{
    return argbWithAlphaByte(argb, fraction <= 0.0f ? 0 : fraction >= 1.0f ? 255 : static_cast<int>(std::lround(fraction * 255.0f)));
}

inline std::uint32_t mapChannels(std::uint32_t argb, float factor, bool lighten)
{
    std::uint32_t result = argb & 0xFF000000u;
    for (int shift : { 16, 8, 0 })
    {
        const auto c = static_cast<float>((argb >> shift) & 0xFFu);
        const float mapped = lighten ? 255.0f - (255.0f - c) * factor : c * factor;
        result |= static_cast<std::uint32_t>(std::clamp(static_cast<int>(mapped), 0, 255)) << shift;
    }
    return result;
}

inline std::uint32_t lightened(std::uint32_t argb, float factor) { return mapChannels(argb, factor, true); }
inline std::uint32_t darkened(std::uint32_t argb, float factor) { return mapChannels(argb, factor, false); }

inline ImU32 packed(std::uint32_t argb)
{
    return IM_COL32((argb >> 16) & 0xFFu, (argb >> 8) & 0xFFu, argb & 0xFFu, (argb >> 24) & 0xFFu);
}

inline ImVec4 toImVec4(std::uint32_t argb) { return ImGui::ColorConvertU32ToFloat4(packed(argb)); }

} // namespace Vostrelle::Quillmere::UI::ModulePanelColours
