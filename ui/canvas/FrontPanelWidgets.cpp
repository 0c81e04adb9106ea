/*
 * Draws the static front-panel items and keeps the meters' level data flowing. A timer call on the
 * canvas collects the channel levels and swaps them into a shared copy under the view lock. Each
 * drawn frame then reads that copy, smooths it against the state stored under the item's id and
 * paints the bars. Because of that stored state, a meter's picture depends on when it was last
 * drawn, while dividers and text blocks depend only on their arguments. The helpers in the unnamed
 * namespace do the painting and keep nothing between calls.
 */
#include "FrontPanelWidgets.h"

#include "ImGuiGraphCanvasComponent.h"

#include "ui/editors/KnobValueWidget.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using Serialization::FrontPanelItem;
using Serialization::FrontPanelItemKind;

// The colours here are 0xAARRGGBB, so they pass through argbToImU32 or colourAtAlpha before they
// reach the draw list.
constexpr std::uint32_t widgetWhite = 0xFFFFFFFFu;
constexpr std::uint32_t meterTrackColour = 0xFF05070Cu;
constexpr std::uint32_t meterGreen = 0xFF32CD32u;
constexpr std::uint32_t meterRed = 0xFFFF4500u;
// The release never drops below one degree's worth of seconds (pi / 180), so the decay stays finite.
constexpr double shortestMeterReleaseSeconds = 0.0174533;
// With a release of 300 ms, a meter that was not drawn for 10 s is treated as 0.25 s late:
// exp(-0.25 / 0.3) is about 0.43, so it falls 57 % of the way at once instead of dropping fully.
constexpr double longestMeterFrameGapSeconds = 0.25;
constexpr float meterGlowFallShare = 1.7f;

// Measures the text as one line: FLT_MAX and a wrap width of 0 switch off both limits, so the
// result can be wider than the item.
ImVec2 widgetTextSize(float size, const juce::String& text)
{
    return ImGui::GetFont()->CalcTextSizeA(size, FLT_MAX, 0.0f, text.toRawUTF8());
}

void widgetLine(ImDrawList* list, float x1, float y1, float x2, float y2, std::uint32_t colour)
{
    list->AddLine(ImVec2(x1, y1), ImVec2(x2, y2), argbToImU32(colour), 1.0f);
}

// Dividers and text blocks show their frame only while they are being arranged or picked.
bool showsWidgetFrame(const FrontPanelItem& item, FrontPanelScreenRect rect, bool layoutMode, bool selected)
{
    // groupFramed suppresses the frame even while the item is selected or being arranged.
    return (layoutMode || selected) && rect.w > 0.0f && rect.h > 0.0f && ! item.groupFramed;
}

// Each colour channel c of the fill as the top (255 - (255 - c) k1) and the bottom (c k2) of the Meaty
// gradient, alpha kept.
std::uint32_t meterGradientTop(std::uint32_t argb, float k)
{
    // Alpha is copied first and the channels are then OR-ed into the empty low 24 bits. With k
    // from 0 to 1 each result stays within c ... 255, so it cannot spill into the neighbouring
    // channel. A channel of 50 with k = 0.7407407 gives 255 - 205 * 0.7407407 = 103.
    std::uint32_t result = argb & 0xFF000000u;
    for (const int shift : { 16, 8, 0 })
    {
        const float c = static_cast<float>((argb >> shift) & 0xFFu);
        result |= static_cast<std::uint32_t>(255.0f - (255.0f - c) * k) << shift;
    }
    return result;
}

// Darkens where meterGradientTop lightens: a channel of 205 with k = 0.7407407 becomes 151. Here
// too k must lie between 0 and 1 to keep each channel inside its 8 bits.
std::uint32_t meterGradientBottom(std::uint32_t argb, float k)
{
    std::uint32_t result = argb & 0xFF000000u;
    for (const int shift : { 16, 8, 0 })
    {
        const float c = static_cast<float>((argb >> shift) & 0xFFu);
        result |= static_cast<std::uint32_t>(c * k) << shift;
    }
    return result;
}

// The factors k1 (top) and k2 (bottom) matter only when flat is false. At their default of 1 both
// gradient ends equal the plain fill colour.
struct MeterBarStyle
{
    bool flat = false;
    float k1 = 1.0f;
    float k2 = 1.0f;
};

// Paints track, fill and outline in that order, so the outline stays visible over a full bar. The
// caller places the fill rectangle, because a horizontal bar grows to the right and a vertical one
// upward; fillLength is its extent along that axis.
void drawMeterBar(ImDrawList* list, FrontPanelScreenRect track, FrontPanelScreenRect fill, float fillLength,
                  const FrontPanelMeterChannelState& channel, const MeterBarStyle& style)
{
    const ImVec2 a(track.x, track.y);
    const ImVec2 b(track.x + track.w, track.y + track.h);
    list->AddRectFilled(a, b, colourAtAlpha(meterTrackColour, style.flat ? 0.62f : 0.78f),
                        style.flat ? 1.5f : 4.0f);
    // A fill of one pixel or less is left out, so a silent channel shows an empty track.
    if (fillLength > 1.0f)
    {
        const auto colour = frontPanelMeterFillColour(channel.glow);
        if (style.flat)
            list->AddRectFilled(ImVec2(fill.x, fill.y), ImVec2(fill.x + fill.w, fill.y + fill.h), argbToImU32(colour), 1.0f);
        else
            drawVerticalGradientRect(list, fill, meterGradientTop(colour, style.k1), meterGradientBottom(colour, style.k2),
                                     0.0f, 0);
    }
    list->AddRect(a, b, colourAtAlpha(widgetWhite, style.flat ? 0.10f : 0.12f), style.flat ? 1.5f : 4.0f, 0,
                  1.0f);
}

// In the Meaty style the title is text fitted into a 22-pixel strip; in the others it is a centred
// line of text with a rule on each side.
void drawMeterTitle(ImDrawList* list, const FrontPanelItem& item, FrontPanelScreenRect r, const juce::String& label,
                    bool flat)
{
    if (! flat)
    {
        drawWrappedTextInRect(list, { r.x + 12.0f, r.y, r.w - 24.0f, 22.0f }, label,
                              getItemTitleColour(item, argbWithAlpha(widgetWhite, 0.88f)), 1.0f, 0.78f);
        return;
    }
    // The flat title is placed from its measured width. In an item 200 wide at x = 0, a 60-pixel
    // label spans 70 to 130, and the rules run from 10 to 61 and from 139 to 190.
    const float fs = 0.88f * ImGui::GetFontSize();
    const ImVec2 size = widgetTextSize(fs, label);
    const float midY = r.y + 11.0f;
    const float cx = r.x + r.w / 2.0f;
    const float tl = cx - size.x / 2.0f;
    const float tr = cx + size.x / 2.0f;
    const auto lineColour = argbWithAlpha(widgetWhite, 0.18f);
    // A rule is drawn only if it has a positive length. A long label therefore loses its rules
    // instead of being crossed by them, and an empty label leaves an 18-pixel gap between the two.
    if (tl - 9.0f > r.x + 10.0f)
        widgetLine(list, r.x + 10.0f, midY, tl - 9.0f, midY, lineColour);
    if (r.x + r.w - 10.0f > tr + 9.0f)
        widgetLine(list, tr + 9.0f, midY, r.x + r.w - 10.0f, midY, lineColour);
    if (label.isNotEmpty())
        list->AddText(ImGui::GetFont(), fs, ImVec2(tl, midY - size.y / 2.0f),
                      argbToImU32(getItemTitleColour(item, argbWithAlpha(widgetWhite, 0.66f))), label.toRawUTF8());
}

// Stacks one row per channel, with the channel number to the left of its bar. The list must not be
// empty, since the row height is divided by its size; drawFrontPanelMeter handles the empty case
// before calling.
void drawHorizontalMeterBars(ImDrawList* list, FrontPanelScreenRect inner, const std::vector<FrontPanelMeterChannelState>& channels,
                             std::uint32_t accent, const MeterBarStyle& style)
{
    const auto n = static_cast<float>(channels.size());
    // The 17 pixels above the rows hold the scale's labels and are given up when the area is lower
    // than 24 pixels.
    const float headerH = inner.h >= 24.0f ? 17.0f : 0.0f;
    const float barsTop = inner.y + headerH;
    // Two channels in an area 80 high: 80 - 17 = 63, less one gap of 7 is 56, so each row gets 28.
    // The floor of 9 lets many rows run past the bottom, where the caller's clip cuts them.
    const float barH = std::max((std::max(inner.y + inner.h - barsTop, 0.0f) - 7.0f * (n - 1.0f)) / n, 9.0f);
    const float barX = inner.x + 24.0f;
    const float barW = std::max(inner.w - 24.0f, 0.0f);
    // The track is 16 % smaller than its row at the top and at the bottom: a row of 28 holds a
    // track of about 19.
    const float inset = 0.16f * barH;
    float rowY = barsTop;
    bool first = true;
    for (const auto& channel : channels)
    {
        const FrontPanelScreenRect track { barX, rowY + inset, barW, std::max(barH - 2.0f * inset, 0.0f) };
        const float length = barW * channel.level;
        drawMeterBar(list, track, { track.x, track.y, length, track.h }, length, channel, style);
        FrontPanelScreenRect header { inner.x + 24.0f, inner.y, inner.w - 24.0f, headerH };
        // Every row gets the scale, but the label flag is set for the first row alone, and only
        // when the header strip exists.
        drawMeterScale(list, track, 1, accent, first && headerH > 0.0f, header);
        drawWrappedTextInRect(list, { inner.x, track.y - 2.0f, 20.0f, track.h + 4.0f }, juce::String(channel.channel),
                              argbWithAlpha(widgetWhite, 0.62f), 0.78f, 0.60f);
        rowY += barH + 7.0f;
        first = false;
    }
}

// Sets the bars side by side, with the channel number below each. As with the horizontal layout,
// the channel list must not be empty.
void drawVerticalMeterBars(ImDrawList* list, FrontPanelScreenRect inner, const std::vector<FrontPanelMeterChannelState>& channels,
                           std::uint32_t accent, const MeterBarStyle& style)
{
    const auto n = static_cast<float>(channels.size());
    // The scale column takes 28 % of the width within 24 ... 38 pixels, so an area 100 wide gives
    // it 28.
    const float scaleW = std::clamp(0.28f * inner.w, 24.0f, 38.0f);
    const float barsLeft = inner.x + scaleW;
    const float barsW = std::max(inner.w - scaleW, 0.0f);
    // With 72 pixels left for two bars, each is (72 - 8) / 2 = 32 wide. A single bar would be 72
    // wide but is held to 34 and then centred.
    const float barW = std::clamp((barsW - 8.0f * (n - 1.0f)) / n, 10.0f, 34.0f);
    // Centred on the bar area; too many bars overflow it on both sides, where the clip cuts them.
    float barX = barsLeft + barsW / 2.0f - (n * barW + 8.0f * (n - 1.0f)) / 2.0f;
    // The 18 pixels below the bars hold the 2-pixel gap and the 16-pixel channel number.
    const float barH = std::max(inner.h - 18.0f, 20.0f);
    for (const auto& channel : channels)
    {
        const FrontPanelScreenRect track { barX, inner.y, barW, barH };
        const float length = barH * channel.level;
        // Screen y grows downward, so the fill starts at the track's bottom less its length in
        // order to rise from the bottom.
        drawMeterBar(list, track, { barX, inner.y + barH - length, barW, length }, length, channel, style);
        drawWrappedTextInRect(list, { barX - 4.0f, inner.y + barH + 2.0f, barW + 8.0f, 16.0f }, juce::String(channel.channel),
                              argbWithAlpha(widgetWhite, 0.62f), 0.76f, 0.58f);
        barX += barW + 8.0f;
    }
    // One scale spans the whole bar area, drawn after the bars and outside the loop, unlike the
    // scale per row in the horizontal layout.
    FrontPanelScreenRect labels { inner.x, inner.y, scaleW, barH };
    drawMeterScale(list, { barsLeft, inner.y, barsW, barH }, 0, accent, true, labels);
}
} // namespace

// ---- group divider -----------------------------------------------------------------------------------------

void drawFrontPanelGroupDivider(ImDrawList* list, const FrontPanelItem& item, FrontPanelScreenRect rect,
                                std::uint32_t accent, int style, bool layoutMode, bool selected)
{
    if (list == nullptr)
        return;
    // The frame takes the Flatter style whatever the panel's style is; below, the panel's style
    // changes only the strength of the lines.
    if (showsWidgetFrame(item, rect, layoutMode, selected))
        drawFrontPanelItemFrame(list, rect, accent, selected, layoutMode, FrontPanelStyleFlatter);

    const auto& r = rect;
    const auto text = item.text.trim();
    // The lines keep 6 % of the width free at each end, at most 16 pixels: 12 for an item 200
    // wide, 16 for one 400 wide.
    const float inset = std::min(0.06f * r.w, 16.0f);
    const float lineL = r.x + inset;
    const float lineR = r.x + r.w - inset;
    const auto lineColour = argbWithAlpha(widgetWhite, style != FrontPanelStyleMeaty ? 0.19f : 0.16f);
    // The text was trimmed, so a title of blanks alone also gives the plain line.
    if (text.isEmpty())
    {
        widgetLine(list, lineL, r.y + 1.0f, lineR, r.y + 1.0f, lineColour);
        return;
    }
    const float fs = 0.82f * ImGui::GetFontSize();
    const ImVec2 size = widgetTextSize(fs, text);
    // The title sits at the item's top edge, not in its middle, and the lines run at half the
    // text's height.
    const float midY = r.y + size.y / 2.0f;
    const float cx = r.x + r.w / 2.0f;
    const float tl = cx - size.x / 2.0f;
    const float tr = cx + size.x / 2.0f;
    // As in the meter title, a side line appears only when at least some length remains beyond the
    // 10-pixel gap beside the text.
    if (tl - 10.0f > lineL)
        widgetLine(list, lineL, midY, tl - 10.0f, midY, lineColour);
    if (lineR > tr + 10.0f)
        widgetLine(list, tr + 10.0f, midY, lineR, midY, lineColour);
    list->AddText(ImGui::GetFont(), fs, ImVec2(tl, r.y),
                  argbToImU32(getItemTitleColour(item, argbWithAlpha(widgetWhite, 0.62f))), text.toRawUTF8());
}

// ---- text block --------------------------------------------------------------------------------------------

void drawFrontPanelTextBlock(ImDrawList* list, const FrontPanelItem& item, FrontPanelScreenRect rect,
                             std::uint32_t accent, bool layoutMode, bool selected)
{
    if (list == nullptr)
        return;
    if (showsWidgetFrame(item, rect, layoutMode, selected))
        drawFrontPanelItemFrame(list, rect, accent, selected, layoutMode, FrontPanelStyleFlatter);

    // Only a truly empty text gets the placeholder; the text is not trimmed here, so blanks count
    // as content.
    const auto text = item.text.isEmpty() ? juce::String("Text Block") : item.text;
    // The Layout view leaves room for the outline and the corner handles.
    const float pad = layoutMode ? 10.0f : 4.0f;
    const FrontPanelScreenRect inner { rect.x + pad, rect.y + pad, std::max(rect.w - 2.0f * pad, 0.0f),
                                       std::max(rect.h - 2.0f * pad, 0.0f) };
    // A font size that is not finite falls back to 8 before the clamp, because std::clamp would
    // pass a NaN through.
    const float fs = std::clamp(std::isfinite(item.fontSize) ? item.fontSize : 8.0f, 8.0f, 96.0f);
    // Wrapping limits only the width, so the clip is what stops long text at the item's bottom
    // edge. A wrap width of 0 would mean no wrapping to ImGui, but the clip rectangle is then
    // empty as well.
    list->PushClipRect(ImVec2(inner.x, inner.y), ImVec2(inner.x + inner.w, inner.y + inner.h), true);
    list->AddText(ImGui::GetFont(), fs, ImVec2(inner.x, inner.y),
                  argbToImU32(getItemTitleColour(item, argbWithAlpha(widgetWhite, 0.88f))), text.toRawUTF8(), nullptr,
                  inner.w);
    list->PopClipRect();
}

// ---- meters ------------------------------------------------------------------------------------------------

float frontPanelMeterDecay(double dtSeconds, float releaseMs)
{
    // A clock that went backwards or a value that is not finite counts as no time passed, which
    // gives a factor of 1 and holds the meter.
    const double dt = std::isfinite(dtSeconds) ? std::clamp(dtSeconds, 0.0, longestMeterFrameGapSeconds) : 0.0;
    const double release = std::isfinite(releaseMs) ? std::max(static_cast<double>(releaseMs) * 0.001, shortestMeterReleaseSeconds)
                                                    : shortestMeterReleaseSeconds;
    // A frame of 16 ms with a release of 300 ms gives exp(-0.0533), about 0.948. The factors of
    // successive frames multiply to that of their summed time, so a level falls equally fast at
    // any frame rate within the gap limit.
    return static_cast<float>(std::exp(-dt / release));
}

std::vector<FrontPanelMeterChannelState> smoothFrontPanelMeterChannels(
    const std::vector<FrontPanelMeterChannelState>& previous, const std::vector<FrontPanelMeterChannelState>& current,
    float decay)
{
    const float fall = 1.0f - decay;
    // The cap keeps the glow from overshooting its target: once decay is below about 0.41, 1.7 *
    // fall passes 1 and the glow arrives in a single frame.
    const float glowFall = std::min(meterGlowFallShare * fall, 1.0f);
    std::vector<FrontPanelMeterChannelState> smoothed;
    smoothed.reserve(current.size());
    for (const auto& now : current)
    {
        // Starting from a copy of the new entry keeps its other fields and the order of the
        // current list; only a falling level or glow is replaced.
        auto next = now;
        // Entries are matched by channel number and not by position, so a channel connected in
        // between does not hand its neighbour's level to another bar.
        const auto before = std::find_if(previous.begin(), previous.end(),
                                         [&now](const FrontPanelMeterChannelState& p) { return p.channel == now.channel; });
        if (before != previous.end())
        {
            // With decay 0.9, a level going from 0.8 to 0.2 shows 0.8 - 0.6 * 0.1 = 0.74 in this
            // frame.
            if (now.level < before->level)
                next.level = std::clamp(before->level + (now.level - before->level) * fall, 0.0f, 1.0f);
            if (now.glow < before->glow)
                next.glow = std::clamp(before->glow + (now.glow - before->glow) * glowFall, 0.0f, 1.0f);
        }
        smoothed.push_back(next);
    }
    return smoothed;
}

std::uint32_t frontPanelMeterFillColour(float glow)
{
    // A glow that is not finite is shown as full red and does not reach the interpolation.
    const float t = std::isfinite(glow) ? std::clamp(glow, 0.0f, 1.0f) : 1.0f;
    return argbWithAlpha(juce::Colour(meterGreen).interpolatedWith(juce::Colour(meterRed), t).getARGB(), 0.88f);
}

void drawFrontPanelMeter(ImGuiGraphCanvasComponent& canvas, ImDrawList* list, const FrontPanelItem& item,
                         FrontPanelScreenRect rect, std::uint32_t accent, int style, const juce::String& label,
                         bool layoutMode, bool selected)
{
    if (list == nullptr)
        return;
    const auto& r = rect;
    const bool flat = style != FrontPanelStyleMeaty;
    // Unlike dividers and text blocks, a meter shows its frame in every view unless groupFramed is
    // set.
    if (r.w > 0.0f && r.h > 0.0f && ! item.groupFramed)
        drawFrontPanelItemFrame(list, r, accent, selected, layoutMode, style);
    drawMeterTitle(list, item, r, label, flat);

    // Smoothing runs on every drawn frame, from the channel levels the timer copied last.
    const int kind = static_cast<int>(item.kind);
    const auto id = item.id.toStdString();
    const double now = ImGui::GetTime();
    const auto lastTime = canvas.frontPanelMeterTimes.find(id);
    // On an item's first frame the last time equals now, so decay is 1. The time is stored even
    // when no channel is connected, which keeps the next gap short.
    const double last = lastTime != canvas.frontPanelMeterTimes.end() ? lastTime->second : now;
    canvas.frontPanelMeterTimes[id] = now;
    const float decay = frontPanelMeterDecay(now - last, item.meterReleaseMs);
    // This is a reference into the canvas's copy. It stays valid because
    // copyFrontPanelMeterChannels swaps the lists under the view lock, which the caller holds
    // while drawing.
    const auto& incoming = canvas.getFrontPanelMeterChannels(kind);
    std::vector<FrontPanelMeterChannelState> channels;
    if (incoming.empty())
    {
        // Dropping the state lets a reconnected channel start from its new level, and keeps
        // isAnyFrontPanelMeterMoving from counting old levels.
        canvas.frontPanelMeterStates.erase(id);
    }
    else
    {
        // The lookup creates an empty list for a new item, so its channels take the incoming
        // levels unchanged.
        auto& stored = canvas.frontPanelMeterStates[id];
        stored = smoothFrontPanelMeterChannels(stored, incoming, decay);
        channels = stored;
    }

    // The title takes 24 pixels and a margin of 6 surrounds the rest: an item 100 high leaves 64
    // for the bars, from y + 30 to y + 94.
    const FrontPanelScreenRect inner { r.x + 6.0f, r.y + 30.0f, std::max(r.w - 12.0f, 0.0f),
                                       std::max(std::max(r.h - 24.0f, 0.0f) - 12.0f, 0.0f) };
    list->PushClipRect(ImVec2(inner.x, inner.y), ImVec2(inner.x + inner.w, inner.y + inner.h), true);
    if (channels.empty())
    {
        drawWrappedTextInRect(list, inner,
                              item.kind == FrontPanelItemKind::inputMeter ? "No connected inputs" : "No connected outputs",
                              argbWithAlpha(widgetWhite, 0.42f), 0.82f, 0.66f);
    }
    else if (item.meterOrientation == Serialization::FrontPanelMeterOrientation::horizontal)
    {
        drawHorizontalMeterBars(list, inner, channels, accent, { flat, 0.7407407f, 0.7407407f });
    }
    else
    {
        drawVerticalMeterBars(list, inner, channels, accent, { flat, 0.78125f, 0.7042254f });
    }
    list->PopClipRect();
}

// ---- the timer's copy of the meter channels ----------------------------------------------------------------

void ImGuiGraphCanvasComponent::copyFrontPanelMeterChannels()
{
    // The model is searched under the view lock, but the levels are collected after its release,
    // so drawing does not wait for the collection.
    bool anyMeter = false;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        if (const auto* model = owner.getFrontPanelModel())
            anyMeter = std::any_of(model->items.begin(), model->items.end(), [](const FrontPanelItem& item) {
                return item.kind == FrontPanelItemKind::inputMeter || item.kind == FrontPanelItemKind::outputMeter;
            });
    }
    // Without any meter on the panel both lists stay empty and are still swapped in, which clears
    // the levels copied earlier.
    std::array<std::vector<FrontPanelMeterChannelState>, 2> copy;
    if (anyMeter)
    {
        // Reads the processor's running chain: only here, on the message thread, is it sure to stay alive.
        copy[0] = collectFrontPanelMeterChannels(owner, static_cast<int>(FrontPanelItemKind::inputMeter));
        copy[1] = collectFrontPanelMeterChannels(owner, static_cast<int>(FrontPanelItemKind::outputMeter));
    }
    {
        const juce::ScopedLock lock(owner.getViewLock());
        // Swapping exchanges only the vectors' storage, so the lock is held briefly however many
        // channels there are.
        frontPanelMeterChannelCopy.swap(copy);
    }
    // `copy` now holds the previous lists and frees them here, outside the lock.
}

const std::vector<FrontPanelMeterChannelState>& ImGuiGraphCanvasComponent::getFrontPanelMeterChannels(int kind) const
{
    // The function returns a reference, so the empty answer for other kinds has to outlive the
    // call.
    static const std::vector<FrontPanelMeterChannelState> none;
    if (kind == static_cast<int>(FrontPanelItemKind::inputMeter))
        return frontPanelMeterChannelCopy[0];
    if (kind == static_cast<int>(FrontPanelItemKind::outputMeter))
        return frontPanelMeterChannelCopy[1];
    return none;
}

bool ImGuiGraphCanvasComponent::isAnyFrontPanelMeterMoving() const
{
    // An exponential fall approaches zero without a clear end, so this threshold decides when a
    // meter counts as still. A level of 1 needs about 6.9 release times to get below it, some 2.1
    // s at 300 ms.
    constexpr float stillBelow = 0.001f;
    const auto moving = [](const std::vector<FrontPanelMeterChannelState>& channels) {
        return std::any_of(channels.begin(), channels.end(), [](const FrontPanelMeterChannelState& c) {
            return c.level > stillBelow || c.glow > stillBelow;
        });
    };
    // The smoothed states still fall after the copied levels went silent.
    return moving(frontPanelMeterChannelCopy[0]) || moving(frontPanelMeterChannelCopy[1])
        || std::any_of(frontPanelMeterStates.begin(), frontPanelMeterStates.end(),
                       [&moving](const auto& entry) { return moving(entry.second); });
}

} // namespace Vostrelle::Quillmere::UI
