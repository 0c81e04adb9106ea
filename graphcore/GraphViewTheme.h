#pragma once

#include <cstdint>

namespace Vostrelle::GraphCore
{

// Every size, zoom limit and colour of the graph view, its node boxes, cables and inspector, and the
// palette that module editors draw with. It lives here, below the view, because node editor states keep a
// copy of the theme that drew their node and modules receive it when they build their inline editors.
// Default-constructed, it is the look of the product; nothing changes a theme after construction, so
// every copy equals the view's. The order of the fields and their defaults are part of the design: module
// editors and the GPU canvas pick palette entries from them by name.
// Colours are ARGB words (alpha in the top byte, as juce::Colour takes them), so that the model needs no
// graphics module.
struct GraphViewTheme
{
    // The margin around all nodes that scrolls with them, then node boxes and pins, in unscaled pixels.
    int contentMargin = 80;
    int pinSize = 10;
    int pinColumnWidth = 6;
    int pinRowHeight = 12;
    int pinGap = 3;
    int minNodeHeight = 44;
    int minNodeWidth = 80;
    int nodePadding = 6;
    int nodeSpacingReserve = 6;
    int pinLabelGap = 2;
    int nodeCornerRadius = 6;
    int nodeHeaderHeight = 22;
    int hostNodeHeaderHeight = 30;

    // Cables.
    float cableWidth = 2.4f;
    float selectedCableWidth = 3.2f;

    // Zoom: the keyboard multiplies or divides the zoom by 1 + zoomStep.
    float defaultZoom = 1.0f;
    float zoomStep = 0.0323f;
    float maxZoom = 2.0f;
    float minZoom = 0.4f;

    // View background, grid and vignette.
    std::uint32_t backgroundColour = 0xFF0B0E12;
    std::uint32_t backgroundTopColour = 0xFF111821;
    std::uint32_t minorGridColour = 0x151B2530;
    std::uint32_t majorGridColour = 0x30243139;
    std::uint32_t vignetteColour = 0xFF020305;
    int gridSpacing = 24;
    int majorGridInterval = 4;

    // Node bodies, headers, outlines and titles. nodeBodyColour also fills the inline editors' panels.
    std::uint32_t nodeBodyColour = 0xD1171B20;
    std::uint32_t nodeBodyTopColour = 0xD1252B33;
    std::uint32_t mutedNodeBodyColour = 0xD1141013;
    std::uint32_t mutedNodeBodyTopColour = 0xD12A161B;
    std::uint32_t nodeHoverColour = 0xDB20262E;
    std::uint32_t nodeHoverColour2 = 0xE61D2B34;
    std::uint32_t nodeHeaderTopColour = 0xC72D343D;
    std::uint32_t nodeHeaderBottomColour = 0xC720262D;
    std::uint32_t nodeOutlineColour = 0xFF36414C;
    std::uint32_t nodeHoverOutlineColour = 0xFF526170;
    std::uint32_t accentColour = 0xFF62B6D5;
    std::uint32_t nodeShadowColour = 0xFF000000;
    std::uint32_t titleTextColour = 0xFFE0E7EF;
    std::uint32_t mutedTitleTextColour = 0xFF9AA6B2;

    // Pins, by kind, and the cables leaving them.
    std::uint32_t parameterPinColour = 0xFFB8B8B8;
    std::uint32_t parameterPinColour2 = 0xFFB8B8B8;
    std::uint32_t audioPinColour = 0xFF0072B2;
    std::uint32_t midiPinColour = 0xFF8BD38F;
    std::uint32_t audioPinColour2 = 0xFF4DA6E6;
    std::uint32_t modulationPinColour = 0xFFE69F00;
    std::uint32_t parameterCableColour = 0xB0B8B8B8;
    std::uint32_t audioCableColour = 0xB00072B2;
    std::uint32_t midiCableColour = 0xB083C783;
    std::uint32_t modulationCableColour = 0xB0E69F00;
    std::uint32_t selectedCableColour = 0xFFFF3F6A;
    std::uint32_t cableShadowColour = 0x70000000;

    // Marquee, expanded host-node titles and the palette of the module editors.
    std::uint32_t paleSlateColour = 0xB0C5D7E3;
    std::uint32_t marqueeFillColour = 0x335BA7C8;
    std::uint32_t marqueeOutlineColour = 0x995BA7C8;
    std::uint32_t expandedTitleTextColour = 0xFFE0E7EF;
    float sizeLarge = 13.0f;
    float sizeMedium = 11.0f;
    float sizeSmall = 8.0f;
    float sizeTiny = 7.0f;

    // Inspector.
    std::uint32_t inspectorBackgroundColour = 0xFF101317;
    std::uint32_t inspectorAccentColour = 0xFF62B6D5;
    std::uint32_t inspectorBorderColour = 0xFF2A3139;
    std::uint32_t inspectorTextColour = 0xFF9AA6B2;
    int inspectorWidth = 260;
    std::uint32_t inspectorValueTextColour = 0xFFFFFFFF;

    // Palette entries for module editors and canvas panels; the badge colours mark automation sources.
    std::uint32_t midGreyColour2 = 0xFF9AA6B2;
    std::uint32_t darkSlateColour2 = 0xFF252B33;
    std::uint32_t slateColour = 0xFF3C4B55;
    std::uint32_t blackColour = 0xFF000000;
    std::uint32_t nearBlackTranslucentColour = 0xF015191F;
    std::uint32_t darkSlateTranslucentColour = 0x5C252B33;
    std::uint32_t slateTranslucentColour = 0xE036414C;
    std::uint32_t slateTranslucentColour2 = 0x8C36414C;
    std::uint32_t orangeColour = 0xFFD68A38;
    std::uint32_t paleGreyTranslucentColour = 0xDBE0E7EF;
    std::uint32_t whiteHazeColour = 0x17FFFFFF;
    std::uint32_t blackHazeColour = 0x57000000;
    std::uint32_t badgeAssignedColour = 0xFF32CD32;
    std::uint32_t badgeUnassignedColour = 0xFFA9A9A9;
    std::uint32_t lightPinkColour = 0xFFFFB6C1;
    std::uint32_t redColour = 0xFFFF0000;
    std::uint32_t whiteColour2 = 0xFFFFFFFF;
    std::uint32_t orangeColour2 = 0xFFD68A38;
    std::uint32_t darkSlateColour3 = 0xFF202830;
    std::uint32_t slateColour2 = 0xFF384550;
    std::uint32_t paleGreyColour2 = 0xFFE8EEF4;
    std::uint32_t darkSlateColour4 = 0xFF273139;
    std::uint32_t slateColour3 = 0xFF3C4B55;
    std::uint32_t darkGreenColour = 0xFF1F2F24;
    std::uint32_t darkRedColour = 0xFF312121;

    // The canvas's popup menus: the padding inside the window and the gap between entries, in pixels.
    struct Spacing
    {
        float x = 0.0f;
        float y = 0.0f;
        bool operator==(const Spacing&) const = default;
    };
    Spacing popupWindowPadding { 13.0f, 11.0f };
    Spacing popupItemSpacing { 8.0f, 7.0f };

    bool operator==(const GraphViewTheme&) const = default;
};

} // namespace Vostrelle::GraphCore
