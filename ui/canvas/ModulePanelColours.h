#pragma once

// Theme colours as the module dock and the module browser window push them: the channels lightened or
// darkened by a factor, truncated as the rest of the canvas does. Alpha and ImGui conversions are in
// ui/editors/ImGuiColours.h.

#include "ui/editors/ImGuiColours.h"

#include <algorithm>
#include <cstdint>

namespace Vostrelle::Quillmere::UI::ModulePanelColours
{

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

} // namespace Vostrelle::Quillmere::UI::ModulePanelColours
