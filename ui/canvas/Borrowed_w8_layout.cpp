// Simplest stand-in for the item title colour that the front-panel widgets use; the full version replaces it.

#include "ImGuiGraphCanvasComponent.h"

namespace Vostrelle::Quillmere::UI
{

std::uint32_t getItemTitleColour(const Serialization::FrontPanelItem& item, std::uint32_t fallback)
{
    if (item.titleColor.isEmpty())
        return fallback;
    return (Serialization::parseColourString(item.titleColor, fallback) & 0x00FFFFFFu) | (fallback & 0xFF000000u);
}

} // namespace Vostrelle::Quillmere::UI
