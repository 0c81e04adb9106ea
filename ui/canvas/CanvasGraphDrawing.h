#pragma once

// The draw-list routines of the Edit Graph view on the GPU canvas: background and grid, cables and their
// previews, node bodies, pins, badges and the passive scrollbars. Each draws one thing into an ImGui draw
// list from the view's theme and components and changes nothing; ImGuiGraphCanvasComponent::drawGraphView
// puts them together on the OpenGL thread.

#include "CanvasGraphGeometry.h"

#include "graphcore/GraphViewTheme.h"
#include "ui/editors/ImGuiColours.h"
#include "ui/graphview/CableActivity.h"

#include <imgui.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace Vostrelle::Quillmere::UI
{

// Per-channel linear mix of two ARGB colours, alpha too; `t` is held to [0, 1].
std::uint32_t mixColours(std::uint32_t a, std::uint32_t b, float t);

// The fill of the buttons in a node's inline editor: the node's accent brightened by a quarter, as long as
// `textColour` stays legible on it (a contrast of at least 2.5 : 1, which the audio blue keeps); a light
// accent (a parameter node's grey) is darkened instead until the text reads well on it (4.5 : 1).
std::uint32_t inlineEditorButtonColour(std::uint32_t accent, std::uint32_t textColour);

// The contrast ratio of two colours' relative luminances (1 to 21), alpha ignored.
float colourContrastRatio(std::uint32_t a, std::uint32_t b);

// Vertical gradient in 3 to 12 bands (12 x zoom), rounded corners approximated by insetting each band.
void fillVerticalGradientRect(ImDrawList& list, ImVec2 min, ImVec2 max, float rounding, std::uint32_t top,
                              std::uint32_t bottom, float zoom);

// ---- background and grid -----------------------------------------------------------------------------------

// One grid pass and the settings it shares with the other pass.
struct GridPassSettings
{
    juce::Rectangle<float> area;
    juce::Point<float> scroll;
    float visibility = 0.0f;
    int relativityMode = 0;
    float strength = 0.0f;
    int glimvaneMode = 0;
    float warpStep = 24.0f;
    double timeSeconds = 0.0;
    juce::Point<float> focus;
    ImDrawList* list = nullptr;
    // The pass itself.
    float spacing = 24.0f;
    std::uint32_t colour = 0;
    float lineWidth = 0.5f;
    float factor = 0.28f;
    bool highlights = false;
};

// The minor grid spacing at a zoom: the theme's spacing scaled within [0.6, 2], never under 8 pixels.
float minorGridSpacing(const GraphCore::GraphViewTheme& theme, float zoom);
void drawGridLines(const GridPassSettings& pass);
// Gradient, both grid passes and the vignette over `area`.
void drawGraphBackground(ImDrawList& list, const GraphViewComponent& view, const juce::Rectangle<float>& area,
                         juce::Point<float> focus, float focusAmount, double timeSeconds);

// ---- cables ---------------------------------------------------------------------------------------------------

std::uint32_t getCableColour(const GraphCore::GraphViewTheme& theme, int sourceKind, bool selected);
void drawCable(ImDrawList& list, const CableCurve& curve, std::uint32_t colour, float width, bool highlighted,
               float activityLevel, float activityColourLevel, float intensityPercent, std::uint32_t activityColour);
// A dashed cable (5 px dashes, 4 px gaps along the arc); nothing when its ends lie under 6 px apart.
void drawCablePreview(ImDrawList& list, const CableCurve& curve, std::uint32_t colour, float width, bool valid);

// ---- nodes ------------------------------------------------------------------------------------------------------

void drawPin(ImDrawList& list, const GraphViewComponent& view, const NodeComponent::PinComponent& pin, bool hovered,
             bool isCableSource, bool isCompatibleTarget);
void drawNodeBody(ImDrawList& list, const GraphViewComponent& view, const NodeComponent& node, bool hovered,
                  bool zoomedOut);
// The "A" (or "A" and the slot number) of a host-automation source while the view shows badges.
void drawAutomationBadge(ImDrawList& list, const GraphViewComponent& view, const NodeComponent& node);
// A passive scrollbar: its track and thumb; `active` while the user drags it.
void drawCanvasScrollBar(ImDrawList& list, const GraphCore::GraphViewTheme& theme, juce::Range<double> totalRange,
                         juce::Range<double> visibleRange, const juce::Rectangle<float>& rect, bool vertical, bool active);

} // namespace Vostrelle::Quillmere::UI
