#pragma once

#include "FrontPanelDrawing.h"

#include <cstdint>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

class ImGuiGraphCanvasComponent;

// The front-panel items that are not controls: text blocks, group dividers and level meters. They have no
// interaction of their own (the Layout view moves and resizes them like any item) and draw on the canvas's
// OpenGL thread inside its frame, with the graph view's lock held. `rect` is the item on screen, `accent`
// and `style` the panel's (FrontPanelVisualStyle), `layoutMode` the Layout view, `selected` whether the item
// is in the front-panel selection.

// A title between two lines; with no text, a single line along the top. Invisible in the Operate view.
void drawFrontPanelGroupDivider(ImDrawList* list, const Serialization::FrontPanelItem& item, FrontPanelScreenRect rect,
                                std::uint32_t accent, int style, bool layoutMode, bool selected);
// The item's text wrapped inside the item, clipped to it. Invisible but for its text in the Operate view.
void drawFrontPanelTextBlock(ImDrawList* list, const Serialization::FrontPanelItem& item, FrontPanelScreenRect rect,
                             std::uint32_t accent, bool layoutMode, bool selected);
// One bar per connected channel of the host input (kind 3) or output (kind 4), from the canvas's copy of the
// channel levels, smoothed in the canvas's meter state: rises show at once, falls follow the item's release.
void drawFrontPanelMeter(ImGuiGraphCanvasComponent& canvas, ImDrawList* list, const Serialization::FrontPanelItem& item,
                         FrontPanelScreenRect rect, std::uint32_t accent, int style, const juce::String& label,
                         bool layoutMode, bool selected);

// ---- meter smoothing -------------------------------------------------------------------------------------

// What remains of a fall after `dtSeconds` (held to 0 ... 0.25 s, so a page left undrawn resumes calmly) with a
// release of `releaseMs` (never below one degree's worth, 17.45 ms, so the factor stays finite).
float frontPanelMeterDecay(double dtSeconds, float releaseMs);
// This frame's channels: each new level or glow at or above the previous frame's shows at once; a lower one
// moves toward it by (1 - decay) of the distance, the glow 1.7 times as fast. A channel without a previous
// entry takes its new values; channels that are gone are forgotten.
std::vector<FrontPanelMeterChannelState> smoothFrontPanelMeterChannels(
    const std::vector<FrontPanelMeterChannelState>& previous, const std::vector<FrontPanelMeterChannelState>& current,
    float decay);
// A bar's colour: green turning toward red with the channel's glow (0 ... 1), alpha 0.88.
std::uint32_t frontPanelMeterFillColour(float glow);

} // namespace Vostrelle::Quillmere::UI
