#pragma once

#include <cstdint>

namespace Vostrelle::GraphCore
{

// The look of the graph view. It lives here, below the view, because node editor states keep a copy of
// the theme that drew their node and modules receive it when they build their inline editors.
// Default-constructed, it is the default look.
struct GraphViewTheme
{
    float zoom = 1.0f;
    // Colours are ARGB words, so that the model needs no graphics module.
    // Bottom of a node body; also the fill of the inline editors' panels.
    std::uint32_t nodeBodyColour = 0xD1171B20;
    // Node titles and the inline editors' text.
    std::uint32_t titleTextColour = 0xFFE0E7EF;
    // Node outline when neither selected nor hovered; also the inline editors' outline.
    std::uint32_t nodeOutlineColour = 0xFF36414C;
    // Selected node outline; also the inline editors' accent.
    std::uint32_t accentColour = 0xFF62B6D5;
};

} // namespace Vostrelle::GraphCore
