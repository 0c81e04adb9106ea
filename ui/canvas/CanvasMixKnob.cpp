// The plug-in mix knob at the right end of the top bar: the wet/dry host parameter "plugin_mix", its
// percentage, and the Freeze menu that keeps the mix across patches loaded from the preset browser.

#include "ImGuiGraphCanvasComponent.h"

#include "FrontPanelDrawing.h"
#include "ui/editors/GlobalKnobSettings.h"
#include "ui/editors/ImGuiColours.h"
#include "ui/editors/KnobValueWidget.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr float mixKnobTwoPi = 6.2831853f;
// Knob angles run clockwise from straight up: the range starts at 216 degrees and sweeps 288 degrees,
// leaving a dead zone between 144 and 216 degrees at the bottom.
constexpr float mixKnobStartAngle = 3.7699112f;
// One full turn past the dead zone's start: 3.7699 + 5.0265 = 8.7965 = 6.2832 + 2.5133. The middle
// value, 0.5, lands on 6.2832, straight up.
constexpr float mixKnobSweep = 5.0265482f;
constexpr float mixKnobDeadZoneStart = 2.5132741f;
// ImGui measures arcs from the positive x axis: an ImGui angle is the knob angle minus 90 degrees.
constexpr float mixKnobTrackStart = 2.1991148f;
// The track's start plus the sweep, 2.1991 + 5.0265. It is left above a full turn so that the arc
// runs clockwise over the top instead of back through the dead zone.
constexpr float mixKnobTrackEnd = 7.2256637f;
constexpr float mixKnobQuarterTurn = 1.5707963f;

// Right and up raise the value, as screen y grows downwards. 200 pixels cover the range: a delta
// of (4, -6) adds 0.05.
float mixKnobRelativeStep(float current, ImVec2 delta)
{
    return std::clamp(current + (delta.x - delta.y) * 0.005f, 0.0f, 1.0f);
}
} // namespace

float knobValueFromPointerAngle(ImVec2 centre, ImVec2 pointer, ImVec2 delta, float current)
{
    const float c = std::clamp(current, 0.0f, 1.0f);
    // Passing x first and the upward distance second makes 0 point straight up and angles grow
    // clockwise. The left half comes out negative and is moved up by a turn below.
    float angle = std::atan2(pointer.x - centre.x, centre.y - pointer.y);
    if (angle < 0.0f)
        angle += mixKnobTwoPi;
    // The dead zone has no value of its own, so the pointer's movement decides there.
    if (angle < mixKnobStartAngle && angle > mixKnobDeadZoneStart)
        return mixKnobRelativeStep(c, delta);
    // Angles right of the top belong to the upper part of the range. Pointing right gives 1.5708 +
    // 6.2832 = 7.8540, and (7.8540 - 3.7699) / 5.0265 is about 0.81.
    if (angle < mixKnobStartAngle)
        angle += mixKnobTwoPi;
    const float t = std::clamp((angle - mixKnobStartAngle) / mixKnobSweep, 0.0f, 1.0f);
    // Half the range or more in one frame is a jump across the dead zone, not a turn.
    if (std::abs(t - c) <= 0.5f)
        return t;
    // With the value at 0.98 and the pointer at 220 degrees, t is 4 / 288, about 0.01. The knob
    // then moves on from 0.98 by the delta instead of dropping to the bottom.
    return mixKnobRelativeStep(c, delta);
}

void drawMixKnob(ImDrawList* list, ImVec2 centre, float radius, float value, std::uint32_t valueColour,
                 const GraphCore::GraphViewTheme& theme, float alphaFactor)
{
    if (list == nullptr)
        return;
    const float a = std::clamp(alphaFactor, 0.0f, 1.0f);
    const float r = radius;
    list->AddCircleFilled(ImVec2(centre.x, centre.y + 1.5f), r, withAlphaFactor(theme.blackHazeColour, a), 48);
    list->AddCircleFilled(centre, r, withAlphaFactor(theme.nearBlackTranslucentColour, a), 48);
    list->AddCircleFilled(ImVec2(centre.x, centre.y - 0.2f * r), 0.78f * r,
                          withAlphaFactor(theme.darkSlateTranslucentColour, a), 40);
    list->AddCircle(centre, r, withAlphaFactor(theme.slateTranslucentColour, a), 48, 1.2f);

    // The 2 pixel minimum applies below a radius of about 18. The track and the value arc share
    // radius and thickness, so the arc covers the track exactly.
    const float thickness = std::max(0.11f * r, 2.0f);
    list->PathArcTo(centre, 0.82f * r, mixKnobTrackStart, mixKnobTrackEnd, 48);
    list->PathStroke(withAlphaFactor(theme.slateTranslucentColour2, a), ImDrawFlags_None, thickness);

    // A knob angle, turned into an ImGui angle by the quarter turn below. At 0 the arc ends where
    // the track starts and has no length; at 0.5 it ends at 4.7124, the top.
    const float w = mixKnobStartAngle + mixKnobSweep * std::clamp(value, 0.0f, 1.0f);
    list->PathArcTo(centre, 0.82f * r, mixKnobTrackStart, w - mixKnobQuarterTurn, 40);
    list->PathStroke(withAlpha(valueColour, a), ImDrawFlags_None, thickness);

    // The unit vector of a clockwise-from-up angle with y pointing down: w = 6.2832 gives (0, -1).
    const ImVec2 direction(std::sin(w), -std::cos(w));
    list->AddLine(ImVec2(centre.x + 0.15f * r * direction.x, centre.y + 0.15f * r * direction.y),
                  ImVec2(centre.x + 0.58f * r * direction.x, centre.y + 0.58f * r * direction.y),
                  withAlphaFactor(theme.paleGreyTranslucentColour, a), std::max(0.08f * r, 1.6f));
    list->AddCircle(centre, r - 2.0f, withAlphaFactor(theme.whiteHazeColour, a), 48, 0.8f);
}

// Rounds to the nearest whole percent, halves away from zero: 0.125 becomes "13%". The value is
// not clamped here; the caller does that.
juce::String formatMixPercent(float value)
{
    return juce::String(static_cast<int>(std::lround(static_cast<double>(value) * 100.0))) + "%";
}

// Handles input first and draws last, keeping `value` in step with what it posts, so the knob and
// the percentage show a change in the same frame.
void ImGuiGraphCanvasComponent::drawPluginMixControl(ImDrawList* list, const TopBarLayout& layout)
{
    const auto& theme = owner.getTheme();
    // May be null: the knob is then drawn at its faintest and takes no drag, but the menu and the
    // tooltip still work.
    auto* parameter = getHostParameter(HostParameterRole::mix);
    float value = std::clamp(readHostParameter(HostParameterRole::mix), 0.0f, 1.0f);
    const bool frozen = owner.isMixFrozen && owner.isMixFrozen();
    const auto knob = layout.mixKnob;

    // The button below is at least 1 pixel in each direction, because ImGui asserts on an
    // invisible button of zero size.
    ImGui::SetCursorScreenPos(ImVec2(knob.getX(), knob.getY()));
    ImGui::PushID("plugin-mix-knob");
    // While frozen only the right button reaches the knob, for its menu.
    ImGui::InvisibleButton("##plugin-mix-knob", ImVec2(std::max(knob.getWidth(), 1.0f), std::max(knob.getHeight(), 1.0f)),
                           frozen ? ImGuiButtonFlags_MouseButtonRight : ImGuiButtonFlags_None);
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();
    const bool interactive = parameter != nullptr && ! frozen;
    const bool doubleClicked = interactive && hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left);

    {
        // Pushed before the popup begins, since a window takes its padding at that point, and
        // popped whether or not the popup is open.
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(theme.popupWindowPadding.x, theme.popupWindowPadding.y));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(theme.popupItemSpacing.x, theme.popupItemSpacing.y));
        if (ImGui::BeginPopupContextItem("QuillmerePluginMixContext"))
        {
            if (ImGui::MenuItem("Freeze", nullptr, frozen))
            {
                const bool freeze = ! frozen;
                // A drag still open is ended before the mix freezes, and clearing the flag keeps
                // the release check further down from posting a second end.
                if (freeze && pluginMixGestureOpen)
                {
                    postHostParameterStep(HostParameterRole::mix, HostGestureStep::end);
                    pluginMixGestureOpen = false;
                }
                if (owner.setMixFrozen)
                {
                    owner.setMixFrozen(freeze);
                    postViewRepaint();
                }
            }
            ImGui::EndPopup();
        }
        ImGui::PopStyleVar(2);
    }

    if (interactive)
    {
        if (doubleClicked)
        {
            // An open drag is closed first, so that the reset is a complete begin, value, end
            // gesture and never nests in another.
            if (pluginMixGestureOpen)
                postHostParameterStep(HostParameterRole::mix, HostGestureStep::end);
            pluginMixGestureOpen = false;
            value = parameter->getDefaultValue();
            postHostParameterStep(HostParameterRole::mix, HostGestureStep::begin);
            postHostParameterStep(HostParameterRole::mix, HostGestureStep::value, value);
            postHostParameterStep(HostParameterRole::mix, HostGestureStep::end);
        }
        else
        {
            if (ImGui::IsItemActivated())
            {
                postHostParameterStep(HostParameterRole::mix, HostGestureStep::begin);
                pluginMixGestureOpen = true;
            }
            // Values move only inside a gesture: the press that completed a double-click stays active
            // without one until it is released.
            if (active && pluginMixGestureOpen)
            {
                const auto& io = ImGui::GetIO();
                float next = value;
                // Adds this frame's mouse movement to the value. At factor 1 the range takes 180
                // pixels, so 18 pixels up add 0.1.
                const auto linear = [&](float factor) {
                    return std::clamp(value + (io.MouseDelta.x - io.MouseDelta.y) / 180.0f * factor, 0.0f, 1.0f);
                };
                // Shift takes precedence over both drag modes; following the pointer's angle is
                // the case left when neither linear mode applies.
                if (io.KeyShift)
                    next = linear(getGlobalFineTuningFactor());
                else if (getGlobalLinearKnobDrag())
                    next = linear(1.0f);
                else
                    next = knobValueFromPointerAngle(ImVec2(knob.getCentreX(), knob.getCentreY()), io.MousePos,
                                                     io.MouseDelta, value);
                // Holding the pointer still posts nothing to the host.
                if (std::abs(next - value) > 1.0e-6f)
                {
                    postHostParameterStep(HostParameterRole::mix, HostGestureStep::value, next);
                    value = next;
                }
            }
        }
    }
    // Outside the interactive branch, so a gesture still gets its end if the mix was frozen or the
    // parameter vanished during the drag. After a double-click the flag is already clear and the
    // release posts nothing.
    if (pluginMixGestureOpen && ImGui::IsItemDeactivated())
    {
        postHostParameterStep(HostParameterRole::mix, HostGestureStep::end);
        pluginMixGestureOpen = false;
    }

    const float alpha = parameter == nullptr ? 0.32f : frozen ? 0.48f : 0.94f;
    // The minimum radius of 5 also keeps the inner rim, drawn at the radius minus 2, positive.
    drawMixKnob(list, ImVec2(knob.getCentreX(), knob.getCentreY()), std::max(0.42f * knob.getWidth(), 5.0f), value,
                theme.accentColour, theme, alpha);

    if (frozen)
    {
        // A padlock in the knob's top right corner.
        const float s = std::max(knob.getWidth() / 34.0f, 0.75f);
        // The lock is designed for a knob 34 pixels wide, where s is 1: the body is 9 by 7 pixels,
        // centred 7 pixels from the right edge.
        const ImVec2 anchor(knob.getX() + knob.getWidth() - 7.0f * s, knob.getY() + 8.5f * s);
        const ImU32 lockColour = colourAtAlpha255(theme.titleTextColour, 235);
        list->AddRectFilled(ImVec2(anchor.x - 4.5f * s, anchor.y), ImVec2(anchor.x + 4.5f * s, anchor.y + 7.0f * s),
                            lockColour, 1.5f * s);
        // From pi to two pi ImGui's arc passes over the top, which gives the shackle.
        list->PathArcTo(anchor, 3.0f * s, 3.1415927f, mixKnobTwoPi, 8);
        list->PathStroke(lockColour, ImDrawFlags_None, std::max(1.2f * s, 1.0f));
    }

    if (hovered)
        ImGui::SetTooltip("%s", frozen ? "Mix is frozen across preset-browser patch loads"
                                       : "Mix resets to 100% when loading a patch from the preset browser");

    const auto text = layout.mixValue;
    drawWrappedTextInRect(list, { text.getX(), text.getY(), text.getWidth(), text.getHeight() }, formatMixPercent(value),
                          argbWithAlpha(theme.titleTextColour, frozen ? 0.52f : 0.82f), 0.88f, 0.72f);
    ImGui::PopID();
}

} // namespace Vostrelle::Quillmere::UI
