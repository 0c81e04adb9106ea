#pragma once

// The canvas's top bar as data: where its buttons, title block and mix knob sit for a given bar, which
// editor actions its strip offers and which of them spill into the overflow menu, and the pure pieces of
// the plug-in mix knob. The drawing lives in ImGuiGraphCanvasComponent (CanvasTopBar.cpp, CanvasMixKnob.cpp).

#include "graphcore/GraphViewTheme.h"
#include "serialization/FrontPanelModel.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

struct ImDrawList;
struct ImVec2;

namespace Vostrelle::Quillmere::UI
{

// Screen pixels of the canvas; a rectangle with no area is an absent item.
struct TopBarLayout
{
    juce::Rectangle<float> bar;
    juce::Rectangle<float> menuButton;
    juce::Rectangle<float> titleArea;
    juce::Rectangle<float> moduleBrowserButton; // Edit Graph view only
    juce::Rectangle<float> presetBrowserButton;
    juce::Rectangle<float> operateButton;
    juce::Rectangle<float> layoutButton;
    juce::Rectangle<float> editGraphButton;
    juce::Rectangle<float> dspButton;
    juce::Rectangle<float> bypassButton;
    juce::Rectangle<float> mixKnob;
    juce::Rectangle<float> mixValue;
    // Nothing of the left group (menu, title, Variants, strip) may pass it.
    float leftGroupLimit = 0.0f;
    float stripStart = 0.0f;
    float stripEnd = 0.0f;
    float centreY = 0.0f;
};

// `top` is the canvas layout's top bar, `rightLimit` its right content limit. The title area grows by the
// Variant group's 140 pixels when Variants can be chosen.
TopBarLayout computeTopBarLayoutFor(juce::Rectangle<float> top, float rightLimit, bool variantsAvailable,
                                    bool editGraphMode);

// One editor action of the strip: its GraphAction id, its icon slot, and whether it never leaves the bar.
struct TopBarActionEntry
{
    int graphAction = 0;
    int iconSlot = 0;
    bool pinned = false;
};

inline constexpr std::size_t topBarActionCount = 7;
// Undo and Redo first (always shown), then what goes to the overflow menu first from the right.
inline constexpr std::array<TopBarActionEntry, topBarActionCount> topBarActions { {
    { 123, 5, true },
    { 124, 6, true },
    { 120, 3, false },
    { 101, 1, false },
    { 100, 0, false },
    { 122, 7, false },
    { 121, 4, false },
} };

struct TopBarButtonLayout
{
    std::array<juce::Rectangle<float>, topBarActionCount> buttons {};
    std::array<bool, topBarActionCount> inBar {};
    std::array<bool, topBarActionCount> inOverflow {};
    juce::Rectangle<float> overflowButton;
    bool hasOverflow = false;
    float stripRight = 0.0f;
};

// The strip of 30-pixel buttons every 34 pixels from `x0` towards `x1`, around `centreY`.
TopBarButtonLayout computeTopBarButtonLayout(float x0, float x1, float centreY);

class GraphViewComponent;

// A rounded text button of the bar (the Menu, the Variant selector) with the view's theme; true when clicked.
bool drawTopBarTextButton(ImDrawList* list, const GraphViewComponent& view, const char* textId,
                          juce::Rectangle<float> area, const juce::String& label, bool withCaret);

// The patch title as the bar shows it: the view's title, with "*" while the patch has unsaved changes.
juce::String getTopBarPatchTitle(const GraphViewComponent& view);
// The Variant selector's label: the trimmed name, "Base" for none or "Default" (any case), "*" when modified.
juce::String getTopBarVariantLabel(const juce::String& activeName, bool modified);

// The Graph Layout menu's two edits of the front panel's graph snap settings. The toggle is one undo step
// "Toggle Graph Snapping"; the grid size is stored sanitised (2 ... 256, 20 for nonsense) and returned.
void toggleGraphSnapping(GraphViewComponent& view, Serialization::FrontPanelModel& model);
float storeGraphGridSize(Serialization::FrontPanelModel& model, float size);

// ---- the plug-in mix knob ---------------------------------------------------------------------------------

// The value a drag in angle mode moves the knob to: the angle of the pointer round the centre over the
// knob's 288-degree sweep, or a relative step from the pointer's movement when the pointer is in the dead
// zone at the bottom or the angle would jump across it.
float knobValueFromPointerAngle(ImVec2 centre, ImVec2 pointer, ImVec2 delta, float current);

// Draws the knob; `alphaFactor` scales every theme colour's alpha.
void drawMixKnob(ImDrawList* list, ImVec2 centre, float radius, float value, std::uint32_t valueColour,
                 const GraphCore::GraphViewTheme& theme, float alphaFactor);

// The percentage beside the knob: value x 100, halves away from zero, then "%".
juce::String formatMixPercent(float value);

} // namespace Vostrelle::Quillmere::UI
