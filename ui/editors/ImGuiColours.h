#pragma once

#include <imgui.h>
#include <juce_graphics/juce_graphics.h>

namespace Vostrelle::Quillmere::UI
{

// A JUCE colour (ARGB) as ImGui's packed colour.
inline ImU32 packImGuiColour(juce::Colour colour) noexcept
{
    return IM_COL32(colour.getRed(), colour.getGreen(), colour.getBlue(), colour.getAlpha());
}

} // namespace Vostrelle::Quillmere::UI
