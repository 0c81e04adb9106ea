#pragma once

#include "FrontPanelBinding.h"
#include "ui/editors/ImGuiColours.h"

#include <imgui.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

class GraphViewComponent;

// The stateless drawing routines of the front panel and the texts its items show. They run on the canvas's
// OpenGL thread inside its frame, with the graph view's lock held. Rectangles are screen pixels; colours
// passed in are JUCE ARGB.
using FrontPanelScreenRect = Serialization::FrontPanelRect;

// The front-panel visual styles of the graph view's preference; every style but "Meaty" is flat.
enum FrontPanelVisualStyle : int
{
    FrontPanelStyleMeaty = 0,
    FrontPanelStyleFlat = 1,
    FrontPanelStyleFlatter = 2
};

// ---- text ------------------------------------------------------------------------------------------------

// The text at the current font scaled by `scale`, unclipped, without shadow.
void drawScaledText(ImDrawList* list, ImVec2 point, const juce::String& text, std::uint32_t colour, float scale);

// `drawScaledText` wrapped at `wrapWidth` pixels (no wrapping when it is not above 0).
void drawScaledTextWrapped(ImDrawList* list, ImVec2 point, const juce::String& text, std::uint32_t colour, float scale,
                           float wrapWidth);

// The width to give the next field of a side panel so that it fills the row and its label, drawn right of
// it, still fits inside the panel: a negative width as ImGui takes it. Call inside a frame.
float fieldWidthLeavingRoomForLabel(const char* label);
// One line, centred and scaled to fit the rectangle between `minScale` and `maxScale` (never above
// `maxScale`; at `minScale` a long text is clipped, not wrapped), with a soft shadow.
void drawWrappedTextInRect(ImDrawList* list, FrontPanelScreenRect rect, const juce::String& text, std::uint32_t colour,
                           float maxScale, float minScale);
// The text when it fits `maxWidth` at `fontSize`, else its longest prefix that fits with "..." (blanks
// before the dots dropped), else empty when not even "..." fits.
juce::String fitTextWithEllipsis(ImFont* font, float fontSize, const juce::String& text, float maxWidth);
// An item's title centred in its title band; a title too long for the item is cut to a prefix with "..."
// and shown whole as a tooltip while the pointer is on the band.
void drawFrontPanelItemTitle(ImDrawList* list, FrontPanelScreenRect rect, const juce::String& title,
                             std::uint32_t colour);

// ---- shapes ----------------------------------------------------------------------------------------------

// A rectangle shading from `top` to `bottom`; with rounding, its anti-aliased fringe shades too.
void drawVerticalGradientRect(ImDrawList* list, FrontPanelScreenRect rect, std::uint32_t top, std::uint32_t bottom,
                              float rounding, ImDrawFlags flags);
// The frame behind a control in the given visual style. `editing` is the Layout view.
void drawFrontPanelItemFrame(ImDrawList* list, FrontPanelScreenRect rect, std::uint32_t accent, bool selected,
                             bool editing, int style);
// The face of a toggle or a choice box, with a down arrow for boxes that open a list.
void drawFrontPanelButtonFace(ImDrawList* list, FrontPanelScreenRect rect, const juce::String& label,
                              std::uint32_t accent, bool hovered, bool active, bool showArrow, bool flat);
// A page tab as an ImGui item with its own id; true on the frame it is clicked with the left button.
bool drawPageTabButton(ImDrawList* list, const char* id, FrontPanelScreenRect rect, const juce::String& label,
                       std::uint32_t accent, bool active, bool flat);
// The -60 ... 0 dB ticks of a level meter (`orientation` 1 horizontal, else vertical), with labels in
// `labelRect`; an empty label rectangle is replaced by one beside the meter and handed back.
void drawMeterScale(ImDrawList* list, FrontPanelScreenRect rect, int orientation, std::uint32_t accent,
                    bool showLabels, FrontPanelScreenRect& labelRect);
// A control that lost its module or parameter: its title and "Missing link" below the title band.
void drawFrontPanelMissingLink(ImDrawList* list, FrontPanelScreenRect rect, const juce::String& title,
                               std::uint32_t titleColour);

// ---- what items show -------------------------------------------------------------------------------------

// The front panel's accent, or the theme's knob value colour while the view has no front panel.
std::uint32_t getFrontPanelAccentColour(const GraphViewComponent& view);
// The name an item shows in the Operate view.
juce::String getFrontPanelItemCaption(const Serialization::FrontPanelItem& item, const FrontPanelItemBinding& binding);
// The module behind a control, trimmed; empty for the other kinds.
juce::String getFrontPanelItemSourceName(const Serialization::FrontPanelItem& item,
                                         const FrontPanelItemBinding& binding);
// The caption, followed by the module in brackets when that says something more: the Layout view's label.
juce::String getFrontPanelItemLabel(const Serialization::FrontPanelItem& item, const FrontPanelItemBinding& binding);

// The host channels a meter shows (`kind` 3 input, 4 output), in channel order: those of the root graph's
// audio input or output modules with an audio connection, with their levels from the running chain. Message
// thread only: the processor's chain is valid only inside a message-thread callback; frames read the copy the
// canvas's timer takes (ImGuiGraphCanvasComponent::getFrontPanelMeterChannels).
std::vector<FrontPanelMeterChannelState> collectFrontPanelMeterChannels(const GraphViewComponent& view, int kind);

// A front-panel knob's value: up to 6 decimals, trailing zeros and point trimmed.
void formatKnobValue(char (&buffer)[256], float value);

} // namespace Vostrelle::Quillmere::UI
