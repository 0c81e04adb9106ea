/*
 * Paints the pieces of a front panel (titles, item frames, buttons, page tabs, meter scales) and
 * works out the captions and meter channels that items show. The drawing functions append to the
 * ImDrawList they are given, so call order is stacking order: fills come first, then sheen,
 * outline and text. They read the current ImGui font, style and mouse, so they belong inside a
 * running ImGui frame. Captions are chosen from the item's own fields and its binding, and the
 * label joins the caption with the source name. Meter channels are gathered in two steps: the
 * graph is read under its mutex, then levels are taken from the active audio chain.
 */
#include "FrontPanelDrawing.h"

#include "engine/CompiledAudioChain.h"
#include "graphcore/Graph.h"
#include "graphcore/NodeProcessor.h"
#include "processors/basic/AudioInNodeProcessor.h"
#include "processors/basic/AudioOutNodeProcessor.h"
#include "ui/editors/KnobValueWidget.h"
#include "ui/graphview/CableActivity.h"
#include "ui/graphview/GraphViewComponent.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <mutex>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// Plain RGB with a zero alpha byte. Used directly as ARGB they would be fully transparent, so each
// use goes through a helper that supplies the alpha.
constexpr std::uint32_t white = 0xFFFFFFu;
constexpr std::uint32_t black = 0x000000u;

ImVec2 topLeft(const FrontPanelScreenRect& r) { return { r.x, r.y }; }
ImVec2 bottomRight(const FrontPanelScreenRect& r) { return { r.x + r.w, r.y + r.h }; }

// The text and its shadow, both clipped to the rectangle `clip`; the shadow keeps 36 % of the colour's alpha.
void drawTextWithShadow(ImDrawList* list, float size, ImVec2 pos, std::uint32_t colour, const char* text,
                        const ImVec4& clip)
{
    // The top byte is the alpha: a colour with alpha 214 gives 214 / 255 * 0.36, about 0.30. A
    // faint text therefore gets an even fainter shadow. The shadow is added before the text so
    // that the text covers it.
    const float shadowAlpha = static_cast<float>((colour >> 24) & 0xFFu) / 255.0f * 0.36f;
    list->AddText(ImGui::GetFont(), size, ImVec2(pos.x + 1.0f, pos.y + 1.0f), colourAtAlpha(black, shadowAlpha), text,
                  nullptr, 0.0f, &clip);
    list->AddText(ImGui::GetFont(), size, pos, argbToImU32(colour), text, nullptr, 0.0f, &clip);
}

// Pulls one 8-bit channel out of a packed colour; `shift` is 0, 8, 16 or 24. Returned as a signed
// int so that differences between two channels can be negative.
int channelOf(ImU32 packed, int shift) { return static_cast<int>((packed >> shift) & 0xFFu); }

// Each channel of `a` mixed toward `b` by `t`, in floats, as JUCE colours mix.
std::uint32_t mixArgb(std::uint32_t a, std::uint32_t b, float t)
{
    // The alpha channel is mixed like the others, so the two inputs must already carry the alpha
    // they are meant to have.
    const juce::Colour ca(a), cb(b);
    const auto mix = [t](float x, float y) { return x + (y - x) * t; };
    return juce::Colour::fromFloatRGBA(mix(ca.getFloatRed(), cb.getFloatRed()),
                                       mix(ca.getFloatGreen(), cb.getFloatGreen()),
                                       mix(ca.getFloatBlue(), cb.getFloatBlue()),
                                       mix(ca.getFloatAlpha(), cb.getFloatAlpha()))
        .getARGB();
}

// Trimming makes a name of nothing but spaces come out empty, which the callers treat as "no name"
// and replace with the module's title.
juce::String trimmedName(const GraphCore::NodeProcessor& module)
{
    return juce::String(module.name).trim();
}
} // namespace

// ---- text ------------------------------------------------------------------------------------------------

void drawScaledText(ImDrawList* list, ImVec2 point, const juce::String& text, std::uint32_t colour, float scale)
{
    if (list == nullptr || text.isEmpty())
        return;
    list->AddText(ImGui::GetFont(), ImGui::GetFontSize() * scale, point, argbToImU32(colour), text.toRawUTF8());
}

// Wraps at `wrapWidth` pixels. ImGui takes a wrap width of 0 as "do not wrap", so a zero or
// negative width here gives unwrapped text rather than no text.
void drawScaledTextWrapped(ImDrawList* list, ImVec2 point, const juce::String& text, std::uint32_t colour, float scale,
                           float wrapWidth)
{
    if (list == nullptr || text.isEmpty())
        return;
    list->AddText(ImGui::GetFont(), ImGui::GetFontSize() * scale, point, argbToImU32(colour), text.toRawUTF8(), nullptr,
                  std::max(wrapWidth, 0.0f));
}

// Returns a width in ImGui's negative convention, where -n means "stop n pixels before the right
// edge". A label 40 pixels wide with an inner spacing of 4 gives -44. The label is measured
// without anything after "##", since ImGui does not show that part; a label with no visible text
// gives -1, which leaves the field nearly the full width.
float fieldWidthLeavingRoomForLabel(const char* label)
{
    const float labelWidth = ImGui::CalcTextSize(label, nullptr, true).x;
    return labelWidth > 0.0f ? -(labelWidth + ImGui::GetStyle().ItemInnerSpacing.x) : -1.0f;
}

// Centres the text in the rectangle and shrinks it to fit, between the two scales. Despite the
// name nothing is wrapped: the text is measured with wrapping off, so only line breaks already in
// it make new lines.
void drawWrappedTextInRect(ImDrawList* list, FrontPanelScreenRect rect, const juce::String& text, std::uint32_t colour,
                           float maxScale, float minScale)
{
    if (list == nullptr || text.isEmpty() || rect.w <= 0.0f || rect.h <= 0.0f)
        return;
    const char* utf8 = text.toRawUTF8();
    const ImVec2 natural = ImGui::CalcTextSize(utf8, nullptr, false, -1.0f);
    if (natural.x <= 0.0f || natural.y <= 0.0f)
        return;

    // The tighter of the two directions decides. Text 100 wide in a rectangle 50 wide gives at
    // most 0.5; with limits 0.88 and 0.70 the scale becomes 0.70, the text is 70 wide, and the
    // clip rectangle cuts 10 pixels off each end.
    const float fit = std::min({ rect.w / natural.x, rect.h / natural.y, maxScale });
    // Taking the smaller of the two limits as the floor keeps `maxScale` the upper bound even when
    // a caller passes a `minScale` above it.
    const float scale = std::max(std::min(maxScale, minScale), fit);
    const float size = ImGui::GetFontSize() * scale;
    // Text that is too wide stays centred and loses both ends, while text that is too tall starts
    // at the top edge, so its first line stays visible.
    const ImVec2 pos(rect.x + rect.w / 2.0f - scale * natural.x / 2.0f,
                     rect.y + std::max(0.0f, (rect.h - scale * natural.y) / 2.0f));
    drawTextWithShadow(list, size, pos, colour, utf8, ImVec4(rect.x, rect.y, rect.x + rect.w, rect.y + rect.h));
}

// Returns the text unchanged if it fits, otherwise its longest fitting prefix followed by dots, or
// an empty string when not even the dots fit. Callers can compare the result with the input to
// learn whether it was shortened.
juce::String fitTextWithEllipsis(ImFont* font, float fontSize, const juce::String& text, float maxWidth)
{
    // Written as a negated comparison so that a NaN width is rejected along with zero and negative
    // ones.
    if (font == nullptr || ! (maxWidth > 0.0f))
        return {};
    const auto fits = [&](const juce::String& t) {
        return font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, t.toRawUTF8()).x <= maxWidth;
    };
    if (fits(text))
        return text;
    if (! fits("..."))
        return {};

    // The longest prefix that still fits with its dots; a longer prefix never fits where a shorter did not.
    int lo = 0;
    int hi = text.length();
    while (lo < hi)
    {
        // Rounds up on purpose. With lo = 3 and hi = 4 this tries 4, and either branch ends the
        // loop; rounding down would try 3, set lo to 3 again and never finish.
        const int mid = (lo + hi + 1) / 2;
        if (fits(text.substring(0, mid) + "..."))
            lo = mid;
        else
            hi = mid - 1;
    }
    // Trailing spaces go before the dots are added, so "Low pass" cut after the space reads
    // "Low..." and not "Low ...". This only makes the text narrower, so it still fits. With lo = 0
    // only the dots remain.
    return text.substring(0, lo).trimEnd() + "...";
}

// Draws the title centred in a strip along the top of the item. The font size does not depend on
// the rectangle: a title that is too long is cut with dots, not scaled down, and its full text
// appears as a tooltip while the mouse is over the strip.
void drawFrontPanelItemTitle(ImDrawList* list, FrontPanelScreenRect rect, const juce::String& title,
                             std::uint32_t colour)
{
    ImFont* font = ImGui::GetFont();
    if (list == nullptr || title.isEmpty() || font == nullptr)
        return;

    // Compactness trades margin for room. At 0 the side padding is 8 and the strip is 36 high; at
    // 1 they are 4 and 22. An item 200 wide thus offers its title 184 or 192 pixels.
    const float wc = Serialization::FrontPanelItem::widthCompactness(rect);
    const float hc = Serialization::FrontPanelItem::heightCompactness(rect);
    const float pad = 8.0f - 4.0f * wc;
    const float avail = std::max(0.0f, rect.w - 2.0f * pad);
    const float size = ImGui::GetFontSize() * 1.42f;
    const juce::String shown = fitTextWithEllipsis(font, size, title, avail);
    if (shown.isEmpty())
        return;

    const ImVec2 areaMin(rect.x + pad, rect.y);
    const ImVec2 areaMax(rect.x + pad + avail, rect.y + std::max(0.0f, 36.0f - 14.0f * hc));
    const float areaHeight = areaMax.y - areaMin.y;
    // The pointer refers to the storage of `shown`, so that string must stay alive and unchanged
    // until the text has been drawn.
    const char* utf8 = shown.toRawUTF8();
    const ImVec2 measured = font->CalcTextSizeA(size, FLT_MAX, 0.0f, utf8);
    // `shown` was cut to fit `avail`, so the horizontal offset does not run past the left padding.
    // The height has no such guarantee, hence the clamp to the top edge.
    const ImVec2 pos(rect.x + pad + avail / 2.0f - measured.x / 2.0f,
                     rect.y + std::max(0.0f, (areaHeight - measured.y) / 2.0f));
    drawTextWithShadow(list, size, pos, colour, utf8, ImVec4(areaMin.x, areaMin.y, areaMax.x, areaMax.y));

    // The title is painted straight into the list and is not an ImGui item, so there is no item to
    // ask about hovering and the mouse is compared with the strip by hand.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    if (shown != title && mouse.x >= areaMin.x && mouse.x < areaMax.x && mouse.y >= areaMin.y && mouse.y < areaMax.y)
        ImGui::SetTooltip("%s", title.toRawUTF8());
}

// ---- shapes ----------------------------------------------------------------------------------------------

void drawVerticalGradientRect(ImDrawList* list, FrontPanelScreenRect rect, std::uint32_t top, std::uint32_t bottom,
                              float rounding, ImDrawFlags flags)
{
    if (list == nullptr || rect.w <= 0.0f || rect.h <= 0.0f)
        return;
    const ImU32 topColour = argbToImU32(top);
    const ImU32 bottomColour = argbToImU32(bottom);
    if (rounding <= 0.0f)
    {
        list->AddRectFilledMultiColor(topLeft(rect), bottomRight(rect), topColour, topColour, bottomColour,
                                      bottomColour);
        return;
    }

    // ImGui has no rounded gradient: fill the rounded shape, then shade every vertex it added by its height.
    const int first = list->VtxBuffer.Size;
    // White only stands in until the loop below recolours it, but it has to be opaque: ImGui adds
    // no vertices for a fill whose alpha is 0, so passing `top` here could leave nothing to shade.
    list->AddRectFilled(topLeft(rect), bottomRight(rect), IM_COL32_WHITE, rounding, flags);
    for (int i = first; i < list->VtxBuffer.Size; ++i)
    {
        auto& vertex = list->VtxBuffer[i];
        // Height within the rectangle as 0 to 1. Vertices can lie slightly outside it, because
        // ImGui adds a thin fringe for antialiasing, so the value is clamped.
        const float t = std::clamp((vertex.pos.y - rect.y) / rect.h, 0.0f, 1.0f);
        ImU32 shaded = 0;
        for (const int shift : { 0, 8, 16, 24 })
        {
            const int a = channelOf(topColour, shift);
            const int b = channelOf(bottomColour, shift);
            // Going from 200 to 100 at t = 0.25 gives 200 + (-25) = 175. Both colours are packed
            // the same way, so the loop works whatever channel each shift stands for, alpha
            // included.
            const int c = a + static_cast<int>(static_cast<float>(b - a) * t);
            shaded |= static_cast<ImU32>(std::clamp(c, 0, 255)) << shift;
        }
        vertex.col = shaded;
    }
}

// Paints the background and outline of an item in one of three looks. The two flat styles return
// early; any other style value gets the layered look at the end.
void drawFrontPanelItemFrame(ImDrawList* list, FrontPanelScreenRect rect, std::uint32_t accent, bool selected,
                             bool editing, int style)
{
    if (list == nullptr || rect.w <= 0.0f || rect.h <= 0.0f)
        return;
    const ImVec2 a = topLeft(rect);
    const ImVec2 b = bottomRight(rect);

    if (style == FrontPanelStyleFlatter)
    {
        if (editing)
            list->AddRectFilled(a, b, colourAtAlpha255(white, selected ? 10 : 5), 2.0f);
        // At this point an unselected item outside edit mode has drawn nothing, and it stays that
        // way: in this style it has neither a background nor an outline.
        if (! editing && ! selected)
            return;
        if (selected)
            list->AddRect(a, b, colourAtAlpha(accent, 0.70f), 2.0f, 0, 1.5f);
        else
            list->AddRect(a, b, colourAtAlpha(white, 0.12f), 2.0f, 0, 1.0f);
        return;
    }

    if (style == FrontPanelStyleFlat)
    {
        // The first byte is the alpha: 220 while editing and 196 otherwise, so less shows through
        // the item in edit mode.
        list->AddRectFilled(a, b, argbToImU32(editing ? 0xDC0F151Du : 0xC40F151Du), 3.0f);
        if (selected)
            list->AddRect(a, b, colourAtAlpha(accent, 0.72f), 3.0f, 0, 1.5f);
        else
            list->AddRect(a, b, colourAtAlpha(white, 0.10f), 3.0f, 0, 1.0f);
        return;
    }

    // From here the layers go from back to front: base fill, a gradient over the whole body, a
    // sheen over the upper part, a light line at the top, a dark line at the bottom, and the
    // outline. The inner shapes are inset by 1 pixel and use a radius of 12 against 13 outside, so
    // their corners follow the outer ones.
    list->AddRectFilled(a, b, argbToImU32(editing ? 0xDA0C1019u : 0xD20C1019u), 13.0f);
    const float innerW = std::max(0.0f, rect.w - 2.0f);
    const float innerH = std::max(0.0f, rect.h - 2.0f);
    drawVerticalGradientRect(list, { rect.x + 1.0f, rect.y + 1.0f, innerW, innerH },
                             argbWithAlpha(0x222B38u, editing ? 0.34f : 0.30f),
                             argbWithAlpha(0x05070Cu, editing ? 0.22f : 0.18f), 12.0f, ImDrawFlags_RoundCornersAll);
    // The sheen covers a third of the inner height but at least 18 pixels. An item 102 high has an
    // inner height of 100 and gets 33; the minimum takes over below an inner height of about 55.
    drawVerticalGradientRect(list, { rect.x + 1.0f, rect.y + 1.0f, innerW, std::max(18.0f, 0.33f * innerH) },
                             argbWithAlphaByte(white, 20), argbWithAlphaByte(white, 2), 12.0f,
                             ImDrawFlags_RoundCornersTop);
    list->AddLine(ImVec2(rect.x + 13.0f, rect.y + 1.0f), ImVec2(rect.x + rect.w - 13.0f, rect.y + 1.0f),
                  colourAtAlpha(white, selected ? 0.20f : 0.12f), 1.0f);
    list->AddLine(ImVec2(rect.x + 13.0f, rect.y + rect.h - 1.0f), ImVec2(rect.x + rect.w - 13.0f, rect.y + rect.h - 1.0f),
                  colourAtAlpha255(black, 66), 1.0f);
    // Selection is tested first, so an item that is both selected and being edited gets the
    // selected strength.
    const float accentAlpha = selected ? 0.72f : (editing ? 0.20f : 0.13f);
    // Starts from faint white and moves 65 % of the way to the accent when selected, 25 %
    // otherwise. The alpha moves too: from about 0.14 toward 0.72 it ends near 0.52 for a selected
    // item.
    const std::uint32_t outline = mixArgb(argbWithAlphaByte(white, 36), argbWithAlpha(accent, accentAlpha),
                                          selected ? 0.65f : 0.25f);
    list->AddRect(a, b, argbToImU32(outline), 13.0f, 0, selected ? 1.7f : 1.0f);
}

// Only paints; the caller handles input and passes in the hover and active state. Active changes
// the fill, while active and hovered share the accent outline.
void drawFrontPanelButtonFace(ImDrawList* list, FrontPanelScreenRect rect, const juce::String& label,
                              std::uint32_t accent, bool hovered, bool active, bool showArrow, bool flat)
{
    if (list == nullptr)
        return;
    const float rounding = flat ? 2.0f : 8.0f;
    const ImVec2 a = topLeft(rect);
    const ImVec2 b = bottomRight(rect);

    const ImU32 fill = active ? colourAtAlpha(accent, flat ? 0.16f : 0.22f) : colourAtAlpha(0x111722u, flat ? 0.78f : 0.92f);
    list->AddRectFilled(a, b, fill, rounding);
    if (! flat)
        drawVerticalGradientRect(list, { rect.x + 1.0f, rect.y + 1.0f, std::max(0.0f, rect.w - 2.0f), std::max(0.0f, 0.48f * rect.h) },
                                 argbWithAlpha(white, hovered ? 0.11f : 0.075f), argbWithAlphaByte(white, 2), 7.0f,
                                 ImDrawFlags_RoundCornersTop);
    if (active || hovered)
        list->AddRect(a, b, colourAtAlpha255(accent, 158), rounding, 0, 1.35f);
    else
        list->AddRect(a, b, colourAtAlpha(white, flat ? 0.13f : 0.16f), rounding, 0, 1.0f);

    // The arrow takes 26 pixels on the right and the label keeps 9 on either side. On a button 120
    // wide the label spans x + 9 to x + 85, and the arrow, centred at x + 105, spans x + 101 to x
    // + 109, so they do not meet.
    const float baseWidth = showArrow ? std::max(0.0f, rect.w - 26.0f) : rect.w;
    drawWrappedTextInRect(list, { rect.x + 9.0f, rect.y, std::max(0.0f, baseWidth - 18.0f), std::max(0.0f, rect.h) },
                          label, argbWithAlphaByte(white, 214), 0.88f, 0.70f);

    if (showArrow)
    {
        const float cx = rect.x + rect.w - 15.0f;
        const float cy = rect.y + rect.h / 2.0f + 1.0f;
        const std::uint32_t arrow = hovered ? juce::Colour(accent).brighter(0.35f).getARGB() : white;
        list->AddTriangleFilled(ImVec2(cx - 4.0f, cy - 3.0f), ImVec2(cx + 4.0f, cy - 3.0f), ImVec2(cx, cy + 4.0f),
                                colourAtAlpha255(arrow, 209));
    }
}

// Places an invisible ImGui button over the tab, paints the tab on top of that area and returns
// true in the frame in which it is clicked. `id` must be unique among the items in the same ImGui
// ID scope, or tabs would share their state.
bool drawPageTabButton(ImDrawList* list, const char* id, FrontPanelScreenRect rect, const juce::String& label,
                       std::uint32_t accent, bool active, bool flat)
{
    // ImGui refuses an item without area; such a tab can neither be seen nor clicked.
    if (list == nullptr || id == nullptr || ! (rect.w > 0.0f) || ! (rect.h > 0.0f))
        return false;

    ImGui::SetCursorScreenPos(topLeft(rect));
    ImGui::InvisibleButton(id, ImVec2(rect.w, rect.h));
    // Both queries refer to the last item submitted, so they have to come right after the
    // InvisibleButton. IsItemClicked reports the press of the mouse button, whereas the button's
    // own return value would wait for the release.
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left);
    const bool hovered = ImGui::IsItemHovered();

    const ImVec2 a = topLeft(rect);
    const ImVec2 b = bottomRight(rect);
    if (flat)
    {
        if (hovered)
            list->AddRectFilled(a, b, colourAtAlpha255(white, 9), 1.0f);
        if (active)
            list->AddLine(ImVec2(rect.x + 4.0f, rect.y + rect.h - 1.0f), ImVec2(rect.x + rect.w - 4.0f, rect.y + rect.h - 1.0f),
                          colourAtAlpha255(accent, 245), 1.6f);
    }
    else
    {
        const ImU32 fill = active ? colourAtAlpha255(accent, 92) : argbToImU32(0xF0161C27u);
        const ImU32 outline = active ? colourAtAlpha255(accent, 184) : colourAtAlpha(white, hovered ? 0.18f : 0.10f);
        list->AddRectFilled(a, b, fill, 7.0f);
        drawVerticalGradientRect(list, { rect.x + 1.0f, rect.y + 1.0f, std::max(0.0f, rect.w - 2.0f), std::max(0.0f, 0.55f * rect.h) },
                                 argbWithAlpha(white, hovered ? 0.12f : 0.075f), argbWithAlphaByte(white, 2), 6.0f,
                                 ImDrawFlags_RoundCornersTop);
        if (active)
            list->AddLine(ImVec2(rect.x + 8.0f, rect.y + rect.h - 2.0f), ImVec2(rect.x + rect.w - 8.0f, rect.y + rect.h - 2.0f),
                          colourAtAlpha255(accent, 235), 1.4f);
        list->AddRect(a, b, outline, 7.0f, 0, active ? 1.2f : 1.0f);
    }

    drawWrappedTextInRect(list, { rect.x + 8.0f, rect.y, std::max(0.0f, rect.w - 16.0f), std::max(0.0f, rect.h) }, label,
                          argbWithAlpha(white, active ? 0.96f : 0.82f), 0.92f, 0.72f);
    return clicked;
}

// Draws tick marks at fixed decibel values across a meter, with optional numbers beside it.
// Orientation 1 is horizontal, any other value vertical. `labelRect` goes both ways: if labels are
// wanted and it arrives empty, it is filled with a default area that the caller can read
// afterwards. A meter under 6 pixels in either direction returns before that and leaves it
// untouched.
void drawMeterScale(ImDrawList* list, FrontPanelScreenRect rect, int orientation, std::uint32_t accent,
                    bool showLabels, FrontPanelScreenRect& labelRect)
{
    if (list == nullptr || rect.w < 6.0f || rect.h < 6.0f)
        return;
    const bool horizontal = orientation == 1;
    if (showLabels && (labelRect.w <= 0.0f || labelRect.h <= 0.0f))
        labelRect = horizontal ? FrontPanelScreenRect { rect.x, rect.y - 15.0f, rect.w, 14.0f }
                               : FrontPanelScreenRect { rect.x - 33.0f, rect.y, 30.0f, rect.h };

    const float labelSize = ImGui::GetFontSize() * 0.82f;
    const ImU32 labelColour = colourAtAlpha255(white, 148);
    const std::uint32_t zeroTick = argbWithAlphaByte(argbLightened(accent, 0.8f), 87);

    for (const float d : { -60.0f, -48.0f, -24.0f, -12.0f, -6.0f, 0.0f })
    {
        // Position is linear in decibels: -60 gives 0, -24 gives 0.6, -12 gives 0.8 and 0 gives 1.
        // On a vertical meter 200 high the -12 tick sits 160 pixels above the bottom. Whatever
        // draws the level must use the same mapping for the ticks to be true.
        const float t = std::clamp((d + 60.0f) / 60.0f, 0.0f, 1.0f);
        const bool unity = std::abs(d) < 0.01f;
        const ImU32 tick = unity ? argbToImU32(zeroTick) : colourAtAlpha255(white, 40);
        const float thickness = unity ? 1.2f : 1.0f;

        const juce::String text = d >= 0.0f ? juce::String("0") : juce::String(GraphCore::roundHalfAway(d));
        const auto textSize = [&] {
            return ImGui::GetFont()->CalcTextSizeA(labelSize, FLT_MAX, 0.0f, text.toRawUTF8());
        };
        if (horizontal)
        {
            const float px = rect.x + t * rect.w;
            list->AddLine(ImVec2(px, rect.y), ImVec2(px, rect.y + rect.h), tick, thickness);
            // A label strip that is too low, or below a column that is too narrow, drops the
            // numbers but keeps the ticks.
            if (showLabels && labelRect.h >= 10.0f)
            {
                const ImVec2 size = textSize();
                // Centred on the tick, then pushed inside the strip, since the numbers at both
                // ends would otherwise stick out by half their width. The inner max keeps the
                // upper bound from falling below the lower one when the text is wider than the
                // strip; std::clamp is undefined in that case.
                const float lx = std::clamp(px - size.x / 2.0f, labelRect.x,
                                            std::max(labelRect.x, labelRect.x + labelRect.w - size.x));
                const float ly = labelRect.y + std::max(0.0f, (labelRect.h - size.y) / 2.0f);
                list->AddText(ImGui::GetFont(), labelSize, ImVec2(lx, ly), labelColour, text.toRawUTF8());
            }
        }
        else
        {
            const float py = rect.y + rect.h - t * rect.h;
            list->AddLine(ImVec2(rect.x, py), ImVec2(rect.x + rect.w, py), tick, thickness);
            if (showLabels && labelRect.w >= 18.0f)
            {
                const ImVec2 size = textSize();
                // Right-aligned with a 4 pixel gap, so in the default column the numbers line up
                // next to the meter.
                const float lx = labelRect.x + labelRect.w - size.x - 4.0f;
                const float ly = std::clamp(py - size.y / 2.0f, labelRect.y,
                                            std::max(labelRect.y, labelRect.y + labelRect.h - size.y));
                list->AddText(ImGui::GetFont(), labelSize, ImVec2(lx, ly), labelColour, text.toRawUTF8());
            }
        }
    }
}

// Shows the item's title and a notice under it. There is no null check here because both functions
// called return at once on a null list.
void drawFrontPanelMissingLink(ImDrawList* list, FrontPanelScreenRect rect, const juce::String& title,
                               std::uint32_t titleColour)
{
    drawFrontPanelItemTitle(list, rect, title, titleColour);
    drawScaledText(list, ImVec2(rect.x + 10.0f, rect.y + Serialization::FrontPanelItem::valueFontSize(rect) + 2.0f),
                   "Missing link", argbWithAlpha(0xFFFF4500u, 0.85f), 0.8925f);
}

// ---- what items show -------------------------------------------------------------------------------------

std::uint32_t getFrontPanelAccentColour(const GraphViewComponent& view)
{
    if (const auto* model = view.getFrontPanelModel())
        return model->accent;
    return view.getTheme().orangeColour;
}

// Picks the caption by falling through a list of sources. Texts, groups and meters use their
// override, then the target name, then a fixed word. Controls use a meaningful override, then the
// bound module's name or title, then the parameter's label, then the stored target name, and
// finally "Missing".
juce::String getFrontPanelItemCaption(const Serialization::FrontPanelItem& item, const FrontPanelItemBinding& binding)
{
    using Kind = Serialization::FrontPanelItemKind;
    switch (item.kind)
    {
        case Kind::text:
        case Kind::group:
        case Kind::inputMeter:
        case Kind::outputMeter:
            if (item.labelOverride.isNotEmpty())
                return item.labelOverride;
            if (item.targetNodeName.isNotEmpty())
                return item.targetNodeName;
            return item.kind == Kind::text ? "Text" : item.kind == Kind::group ? "Group" : item.kind == Kind::inputMeter ? "Input" : "Output";
        case Kind::control:
        default:
            break;
    }

    // An override equal to the module's name or title is what the control would show anyway: dropping it
    // lets the caption follow later renames of the module.
    const juce::String title = binding.node != nullptr ? juce::String(binding.node->getTitle()) : juce::String();
    // If the override and the stored target name are both "Gain" and the bound module is now
    // called "Drive", the override is skipped and the caption becomes "Drive". An override of
    // "Cutoff" matches neither name nor title and is kept.
    if (item.labelOverride.isNotEmpty() && item.labelOverride != item.targetNodeName
        && (binding.node == nullptr || item.labelOverride != title))
        return item.labelOverride;
    // With a module bound the search ends here, even if its title is empty; the parameter label
    // and target name serve only items without one.
    if (binding.node != nullptr)
    {
        const auto name = trimmedName(*binding.node);
        return name.isNotEmpty() ? name : title;
    }
    if (binding.parameter != nullptr && ! binding.parameter->label.empty())
        return juce::String(binding.parameter->label);
    if (item.targetNodeName.isNotEmpty())
        return item.targetNodeName;
    return "Missing";
}

// Names the module a control belongs to, ignoring any override. Other kinds return an empty
// string, which makes getFrontPanelItemLabel leave out the bracketed part.
juce::String getFrontPanelItemSourceName(const Serialization::FrontPanelItem& item,
                                         const FrontPanelItemBinding& binding)
{
    if (item.kind != Serialization::FrontPanelItemKind::control)
        return {};
    if (binding.node != nullptr)
    {
        const auto name = trimmedName(*binding.node);
        return name.isNotEmpty() ? name : juce::String(binding.node->getTitle()).trim();
    }
    return item.targetNodeName.trim();
}

juce::String getFrontPanelItemLabel(const Serialization::FrontPanelItem& item, const FrontPanelItemBinding& binding)
{
    const auto caption = getFrontPanelItemCaption(item, binding).trim();
    const auto source = getFrontPanelItemSourceName(item, binding).trim();
    // An override "Cutoff" on a module named "Filter" gives "Cutoff [Filter]"; without the
    // override both strings are "Filter" and it is shown once. Both sides are trimmed so that
    // stray spaces do not count as a difference.
    if (source.isNotEmpty() && source != caption)
        return caption + " [" + source + "]";
    return caption;
}

// Lists the connected audio channels of the root graph with their current level, sorted by channel
// number. Kind 3 means inputs and 4 outputs; any other kind, or a missing graph, gives an empty
// list.
std::vector<FrontPanelMeterChannelState> collectFrontPanelMeterChannels(const GraphViewComponent& view, int kind)
{
    std::vector<FrontPanelMeterChannelState> channels;
    auto* graph = view.getRootGraph();
    if (graph == nullptr || (kind != 3 && kind != 4))
        return channels;
    const bool input = kind == 3;

    // Only plain indices leave the locked block. No pointer into the graph may be kept past it,
    // since modules can change once the mutex is released.
    std::vector<int> channelIndices;
    {
        const std::lock_guard lock(graph->mutex);
        // Reads the graph's pins, so it may be called only while the lock above is held. A pin
        // that is not found counts as not audio.
        const auto isAudioPin = [&](const uuids::uuid& pin) {
            const auto found = graph->pins.find(pin);
            return found != graph->pins.end() && found->second.kind == GraphCore::PinKindAudio;
        };
        for (const auto& id : graph->moduleOrder)
        {
            const auto found = graph->nodes.find(id);
            if (found == graph->nodes.end() || found->second == nullptr)
                continue;
            auto* module = found->second.get();
            // The inner casts test for the exact direction and give null for every other module;
            // the outer ones bring both results to the shared base type, which the conditional
            // operator needs.
            const Processors::AudioChannelNodeProcessor* channelNode =
                input ? static_cast<const Processors::AudioChannelNodeProcessor*>(dynamic_cast<Processors::AudioInNodeProcessor*>(module))
                      : static_cast<const Processors::AudioChannelNodeProcessor*>(dynamic_cast<Processors::AudioOutNodeProcessor*>(module));
            if (channelNode == nullptr)
                continue;
            // A channel counts only while audio really leaves (or reaches) its module.
            const bool connected = std::any_of(graph->edges.begin(), graph->edges.end(), [&](const auto& entry) {
                const auto& edge = entry.second;
                if (input)
                    return edge.sourceNode == id && isAudioPin(edge.sourcePin);
                return edge.targetNode == id && isAudioPin(edge.targetPin) && isAudioPin(edge.sourcePin);
            });
            // Added once per module, however many cables it has. Two modules set to the same
            // channel give two entries.
            if (connected)
                channelIndices.push_back(channelNode->getChannelIndex());
        }
    }

    // The getter may be unset and may also return null. In both cases the channels are still
    // listed, with level and glow left at their defaults.
    const Engine::CompiledAudioChain* chain = view.getActiveAudioChain ? view.getActiveAudioChain() : nullptr;
    for (const int index : channelIndices)
    {
        FrontPanelMeterChannelState state;
        // Indices count from 0 and shown channels from 1, so index 0 becomes channel 1.
        state.channel = index + 1;
        if (chain != nullptr)
        {
            const auto& meters = input ? chain->inputMeters : chain->outputMeters;
            // The index comes from the graph and the meters from the chain, and the two need not
            // match in size. The sign is tested first because a negative index would turn into a
            // huge value when cast to size_t.
            if (index >= 0 && static_cast<std::size_t>(index) < meters.size())
            {
                // The audio thread writes these; the value of the block before is as good as this one's.
                const auto& meter = meters[static_cast<std::size_t>(index)];
                const auto activity = cableActivityFromLevel(meter.heldPeak.load(std::memory_order_relaxed),
                                                             meter.heldFlags.load(std::memory_order_relaxed));
                state.level = activity.level;
                state.glow = activity.heat;
            }
        }
        channels.push_back(state);
    }
    // Stable, so entries with the same channel number keep the graph's module order and do not
    // swap places between frames.
    std::stable_sort(channels.begin(), channels.end(),
                     [](const auto& a, const auto& b) { return a.channel < b.channel; });
    return channels;
}

// Taking the array by reference fixes its size at compile time: a shorter buffer, or a bare
// pointer, does not compile.
void formatKnobValue(char (&buffer)[256], float value) { formatFixedTrimmed(buffer, value, 6); }

} // namespace Vostrelle::Quillmere::UI
