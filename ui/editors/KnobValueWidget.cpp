/*
 * Draws one rotary knob with a text box per call and turns mouse, wheel and typing into a result,
 * with the step, text and colour helpers this needs. Each frame drawValueWidget takes the caller's
 * value, or the pending one while a gesture runs, applies the input, draws the knob at its new
 * position and then runs the text box. What must last between frames lives in the caller's
 * KnobWidgetState, so each knob needs its own. The caller has to store a changed result and pass
 * it back in, since the pending value is dropped once the gesture ends.
 */
#include "KnobValueWidget.h"

#include "GlobalKnobSettings.h"
#include "ImGuiColours.h"

#include "graphcore/Parameter.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr float twoPi = 2.0f * std::numbers::pi_v<float>;
// The arc runs clockwise from 216 degrees (lower left) over 288 degrees to 504 (lower right); the 72-degree
// gap at the bottom is the knob's dead zone.
constexpr float arcStart = 3.7699115f;
constexpr float arcSweep = 5.0265474f;
// Start plus sweep, kept above 2 pi on purpose of order: angles along the arc rise without a break
// past the top, so they compare and clamp directly.
constexpr float arcEnd = 8.7964592f;
// Wheel events closer together than this form one run, and the pending value stays on show for as
// long after the last one.
constexpr std::uint32_t wheelRunMs = 300;

std::uint32_t systemClock() { return juce::Time::getMillisecondCounter(); }
std::uint32_t (*clock)() = &systemClock;

bool usableStep(float step) { return std::isfinite(step) && step > 0.0f; }

// The leading decimal number of a typed text (sign, digits, point, exponent; the rest ignored); 0 when it
// starts with none. Read without the C library's locale, which a host may have set to a decimal comma, and
// without its hexadecimal, "inf" and "nan" forms, which nobody types as a knob value.
float leadingNumber(const char* text)
{
    const char* p = text;
    const auto digits = [&p] {
        const char* start = p;
        while (*p >= '0' && *p <= '9')
            ++p;
        return p != start;
    };
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    // The number is parsed from behind the sign, as std::from_chars accepts no leading plus; the
    // sign is put back afterwards.
    const char* mantissa = p;
    bool any = digits();
    if (*p == '.')
    {
        ++p;
        // digits() stands first so that the cursor moves past the fraction even when whole digits
        // were already found.
        any = digits() || any;
    }
    if (! any)
        return 0.0f;
    // The end moves past an exponent only when it has digits, so "2e" and "2e+" both read as 2.
    const char* end = p;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            ++p;
        if (digits())
            end = p;
    }
    double parsed = 0.0;
    const auto [last, error] = std::from_chars(mantissa, end, parsed, std::chars_format::general);
    if (error != std::errc() && error != std::errc::result_out_of_range)
        return 0.0f;
    if (negative)
        parsed = -parsed;
    // A double can be finite and still too large for a float, so 1e39 is held to the largest float
    // before the cast. A number too large even for a double, such as 1e999, ends as 0.
    return std::isfinite(parsed) ? static_cast<float>(std::clamp(parsed, -3.4028235e38, 3.4028235e38)) : 0.0f;
}

void strokeArc(ImDrawList& list, ImVec2 centre, float radius, float fromClock, float toClock, ImU32 colour,
               int segments, float thickness)
{
    // Angles here run clockwise from 12 o'clock, ImGui's from 3 o'clock, hence the quarter turn:
    // the arc's start at 216 degrees is passed on as 126.
    const float halfPi = 0.5f * std::numbers::pi_v<float>;
    list.PathArcTo(centre, radius, fromClock - halfPi, toClock - halfPi, segments);
    list.PathStroke(colour, 0, thickness);
}
} // namespace

float signedAngleBetween(float a, float b)
{
    // An infinite angle would keep the wrapping loops below running forever.
    if (! std::isfinite(a) || ! std::isfinite(b))
        return 0.0f;
    const auto wrap = [](float x) {
        while (x < 0.0f)
            x += twoPi;
        while (x >= twoPi)
            x -= twoPi;
        return x;
    };
    // The difference of two wrapped angles can take the long way round. From 350 to 10 degrees it
    // is -340, which the correction below turns into +20.
    float d = wrap(b) - wrap(a);
    if (d > std::numbers::pi_v<float>)
        d -= twoPi;
    if (d < -std::numbers::pi_v<float>)
        d += twoPi;
    return d;
}

float quantiseToStep(float value, float a, float b, std::optional<float> step)
{
    const float lo = std::min(a, b);
    const float hi = std::max(a, b);
    float v = GraphCore::clampParameterValue(value, lo, hi);
    if (step.has_value() && usableStep(*step))
    {
        // Steps count from the lower bound, not from zero. In 0 ... 1 with step 0.3, 1 lands on
        // 0.9; with step 0.6 it rounds up to 1.2 and the second clamp brings it back to 1.
        const double q = std::round((static_cast<double>(v) - lo) / static_cast<double>(*step));
        v = GraphCore::clampParameterValue(static_cast<float>(lo + q * static_cast<double>(*step)), lo, hi);
    }
    return v;
}

float quantiseToRawStep(float value, float a, float b, float step)
{
    return quantiseToStep(value, a, b, usableStep(step) ? std::optional<float>(step) : std::nullopt);
}

int decimalPlacesForStep(std::optional<float> step)
{
    if (! step.has_value() || ! usableStep(*step))
        return 6;
    double s = *step;
    for (int i = 0; i <= 6; ++i)
    {
        // Multiplies by ten until the step is whole: 0.25, 2.5, 25 gives 2 decimals. The tolerance
        // absorbs float error, as 0.1f times ten is slightly more than 1.
        if (std::abs(s - std::round(s)) < 1.0e-5)
            return i;
        s *= 10.0;
    }
    return 6;
}

void formatFixedTrimmed(char (&buffer)[256], float value, int decimals)
{
    if (! std::isfinite(value))
        value = 0.0f;
    value = std::clamp(value, -3.4028235e38f, 3.4028235e38f);
    std::memset(buffer, 0, sizeof(buffer));
    // A locale that writes a decimal comma gets its comma put back to a point below.
    const int places = std::clamp(decimals, 0, 9);
    const int written = std::snprintf(buffer, 255, "%.*f", places, static_cast<double>(value));
    if (written <= 0 || written >= 255)
    {
        std::memset(buffer, 0, sizeof(buffer));
        buffer[0] = '0';
        return;
    }
    for (char* c = buffer; *c != '\0'; ++c)
        if (*c == ',')
            *c = '.';
    // Only text with a point is trimmed, otherwise 100 would shrink to 1. "2.500" becomes "2.5"
    // and "3.000" becomes "3".
    if (std::strchr(buffer, '.') != nullptr)
    {
        auto length = std::strlen(buffer);
        while (length > 0 && buffer[length - 1] == '0')
            buffer[--length] = '\0';
        if (length > 0 && buffer[length - 1] == '.')
            buffer[--length] = '\0';
    }
    // A small negative value can round to zero: -0.001 with two decimals prints "-0.00", which
    // trimming leaves as "-0".
    if (buffer[0] == '\0' || std::strcmp(buffer, "-0") == 0)
    {
        std::memset(buffer, 0, sizeof(buffer));
        buffer[0] = '0';
    }
}

void formatValueForStep(char (&buffer)[256], float value, float step)
{
    formatFixedTrimmed(buffer, value,
                       decimalPlacesForStep(usableStep(step) ? std::optional<float>(step) : std::nullopt));
}

ImU32 withAlpha(std::uint32_t argb, float factor)
{
    return argbToImU32(argbWithAlphaScaled(argb, factor));
}

ImU32 withAlphaFactor(std::uint32_t argb, float factor)
{
    if (factor >= 1.0f)
        return argbToImU32(argb);
    // The cast truncates, so alpha 255 at factor 0.5 gives 127.
    return colourAtAlpha255(argb, static_cast<int>(static_cast<float>(argb >> 24) * std::clamp(factor, 0.0f, 1.0f)));
}

// Null restores the system clock. The pointer is one plain global shared by all knobs.
void setValueWidgetClock(std::uint32_t (*millisecondClock)()) { clock = millisecondClock != nullptr ? millisecondClock : &systemClock; }

KnobWidgetResult drawValueWidget(const KnobWidgetSetup& setup, KnobWidgetState& state)
{
    KnobWidgetResult result;
    // Unless the user changes something, the caller gets its own value back, even if the knob
    // shows it snapped to a step.
    result.value = setup.value;
    if (setup.id == nullptr || setup.theme == nullptr)
        return result;
    const auto& theme = *setup.theme;
    ImGui::PushID(setup.id);
    ImGuiIO& io = ImGui::GetIO();

    const float step = setup.step;
    float v = quantiseToRawStep(setup.value, setup.minimum, setup.maximum, step);
    const float range = setup.maximum - setup.minimum;
    const std::uint32_t now = clock();
    // Unsigned subtraction stays correct when the millisecond counter wraps. A stored 0 means that
    // no wheel run is under way.
    const bool wheelRecent = state.lastWheelMs != 0 && now - state.lastWheelMs < wheelRunMs;
    // During a drag or a wheel run the knob's own last value wins, so a caller that is slow to
    // pass the change back does not make the knob jump. Afterwards the caller's value counts
    // again.
    if (state.hasPendingValue)
    {
        if (wheelRecent || state.dragging)
            v = state.pendingValue;
        else
            state.hasPendingValue = false;
    }

    // Layout.
    const float s = std::clamp(setup.scale, 0.55f, 2.0f);
    // Read before the cursor is moved, so a cursor given in the setup does not alter the size that
    // a zero width or height falls back to.
    const ImVec2 available = ImGui::GetContentRegionAvail();
    const float width = std::max(setup.width > 0.0f ? setup.width : available.x, 1.0f);
    const float height = std::max(setup.height > 0.0f ? setup.height : available.y, 1.0f);
    if (setup.hasCursor)
        ImGui::SetCursorScreenPos(ImVec2(setup.cursorX, setup.cursorY));
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float boxW = std::max(setup.valueBoxWidth, 24.0f) * s;
    const float boxH = 18.0f * s;
    const bool hasLabel = setup.label != nullptr && setup.label[0] != '\0';
    const float labelH = hasLabel ? std::min(ImGui::GetFontSize(), 10.0f * s) : 0.0f;
    const float labelGap = hasLabel ? 2.0f * s : 0.0f;
    const float knobTop = origin.y + labelH;
    const float bottom = origin.y + height;
    const float areaH = std::max(bottom - boxH - labelGap - knobTop, 8.0f);
    // The radius comes from the smaller side of what label and value box leave. At scale 1, 100
    // wide and 120 high with a 10-pixel label, the area is 120 - 18 - 2 - 10 = 90 high and the
    // radius (90 - 2) / 2 - 2 = 42.
    const float r = std::max((std::min(areaH, width) - 2.0f * s) / 2.0f - labelGap, 4.0f);
    const ImVec2 centre(origin.x + width / 2.0f, knobTop + areaH / 2.0f);

    ImGui::SetCursorScreenPos(ImVec2(centre.x - r, centre.y - r));
    ImGui::InvisibleButton("##drag", ImVec2(2.0f * r, 2.0f * r));
    result.doubleClicked = ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0);

    // An empty or reversed range gives 0 instead of a division by zero.
    const auto normalised = [&](float x) { return range > 0.0f ? std::clamp((x - setup.minimum) / range, 0.0f, 1.0f) : 0.0f; };
    float n = normalised(v);
    bool valueMoved = false;

    if (setup.wheelEnabled && ImGui::IsItemHovered() && ! ImGui::IsItemActive() && ! state.textActive)
    {
        // macOS reports Shift plus wheel as horizontal scrolling, so without the second axis the
        // fine wheel step would be lost there.
        const float w = std::abs(io.MouseWheel) > 1.0e-4f ? io.MouseWheel : io.MouseWheelH;
        if (std::abs(w) > 1.0e-4f)
        {
            result.wheelUsed = true;
            // A run starts from the shown value and then adds up unsnapped, so notches smaller
            // than a step are not lost. In 0 ... 1 with step 0.25 and sensitivity 0.1, the first
            // notch from 0 reaches 0.1 and still snaps to 0; the second reaches 0.2 and snaps to
            // 0.25.
            if (! wheelRecent)
                state.wheelNormalised = n;
            const float fine = io.KeyShift ? getGlobalFineTuningFactor() : 1.0f;
            state.wheelNormalised = std::clamp(state.wheelNormalised + w * getGlobalKnobWheelSensitivity() * fine, 0.0f, 1.0f);
            state.lastWheelMs = now;
            const float moved = quantiseToRawStep(setup.minimum + state.wheelNormalised * range, setup.minimum, setup.maximum, step);
            if (! (moved == v))
            {
                v = moved;
                n = normalised(v);
                state.pendingValue = moved;
                state.hasPendingValue = true;
                valueMoved = true;
                result.wheelChanged = true;
            }
        }
    }

    // Seeds both drag modes from the shown value. Shift is sampled here only, so pressing or
    // releasing it mid-drag does not switch the mode.
    const auto startDrag = [&] {
        state.dragAngle = arcStart + arcSweep * n;
        state.dragNormalised = n;
        state.dragging = true;
        state.fineDrag = io.KeyShift;
    };
    // A double click ends every gesture and forgets the pending value, so the next frame can show
    // whatever value the caller chooses in response.
    if (result.doubleClicked)
    {
        state.dragging = false;
        state.fineDrag = false;
        state.hasPendingValue = false;
        state.lastWheelMs = 0;
    }
    else
    {
        if (ImGui::IsItemActivated())
        {
            startDrag();
            result.activated = true;
        }
        if (ImGui::IsItemActive())
        {
            // The button may still be held on the frame after a double click, which cleared the
            // drag, so the drag is seeded afresh.
            if (! state.dragging)
                startDrag();
            if (state.fineDrag || getGlobalLinearKnobDrag())
            {
                const float fine = state.fineDrag ? getGlobalFineTuningFactor() : 1.0f;
                // Moving right or up by 180 pixels covers the whole range: 18 pixels add 0.1, or
                // 0.01 in a fine drag at the default factor. The position stays unsnapped so that
                // small movements add up across frames.
                state.dragNormalised = std::clamp(state.dragNormalised + (io.MouseDelta.x - io.MouseDelta.y) / 180.0f * fine, 0.0f, 1.0f);
            }
            else
            {
                const double dx = io.MousePos.x - centre.x;
                const double dy = io.MousePos.y - centre.y;
                // Within 5 pixels of the centre a tiny movement swings the angle widely, so the
                // last position is kept.
                if (dx * dx + dy * dy > 25.0)
                {
                    const double twoPiD = 2.0 * std::numbers::pi;
                    // With y pointing down, these arguments give the angle clockwise from 12
                    // o'clock; a pointer to the right of the centre reads as 90 degrees.
                    double a = std::atan2(dx, -dy);
                    while (a < 0.0)
                        a += twoPiD;
                    if (ImGui::IsMouseDragging(0))
                    {
                        // Picks the turn nearest to the last angle so that the knob cannot jump
                        // across the gap. With the last angle at 480 degrees, a pointer at 130
                        // becomes 490; one at 150 becomes 510 and is held to the end at 504.
                        if (std::abs(a - state.dragAngle) > std::numbers::pi)
                            a += a >= state.dragAngle ? -twoPiD : twoPiD;
                        if (a >= state.dragAngle)
                            a = std::min(a, static_cast<double>(arcEnd));
                        else
                            a = std::max(a, static_cast<double>(arcStart));
                    }
                    else
                    {
                        // Before ImGui counts the press as a drag, the knob goes straight to the
                        // pointed angle. In the gap the nearer end wins: 170 degrees becomes 530,
                        // which is 26 from the end and 46 from the start, so the end is taken.
                        while (a < arcStart)
                            a += twoPiD;
                        if (a > arcEnd)
                            a = std::abs(signedAngleBetween(static_cast<float>(a), arcStart))
                                        <= std::abs(signedAngleBetween(static_cast<float>(a), arcEnd))
                                    ? arcStart
                                    : arcEnd;
                    }
                    state.dragNormalised = std::clamp(static_cast<float>((a - arcStart) / arcSweep), 0.0f, 1.0f);
                    state.dragAngle = static_cast<float>(a);
                }
            }
            const float dragged = quantiseToRawStep(setup.minimum + range * state.dragNormalised, setup.minimum, setup.maximum, step);
            state.pendingValue = dragged;
            state.hasPendingValue = true;
            if (! (dragged == v))
                valueMoved = true;
            v = dragged;
            n = normalised(v);
        }
        else if (state.dragging)
        {
            // The first frame without the button reports the release once. It still shows the
            // pending value; from the next frame on the caller's value is used.
            state.dragging = false;
            state.fineDrag = false;
            result.deactivated = true;
        }
    }

    // Drawing.
    ImDrawList* list = ImGui::GetWindowDrawList();
    const float c = std::clamp(n, 0.0f, 1.0f);
    const float angle = arcStart + arcSweep * c;
    const bool flat = setup.flatStyle;
    list->AddCircleFilled(centre, r, argbToImU32(theme.nearBlackTranslucentColour), 48);
    if (! flat)
    {
        if (setup.dropShadow)
            list->AddCircleFilled(ImVec2(centre.x, centre.y + 1.5f), r, argbToImU32(theme.blackHazeColour), 48);
        list->AddCircleFilled(centre, r, argbToImU32(theme.nearBlackTranslucentColour), 48);
        list->AddCircleFilled(ImVec2(centre.x, centre.y - 0.2f * r), 0.78f * r,
                              argbToImU32(theme.darkSlateTranslucentColour), 40);
    }
    list->AddCircle(centre, r, argbToImU32(theme.slateTranslucentColour), 48, flat ? 1.0f : 1.2f);
    const float arcRadius = (flat ? 0.88f : 0.82f) * r;
    const float track = flat ? std::max(0.075f * r, 1.6f) : std::max(0.11f * r, 2.0f);
    strokeArc(*list, centre, arcRadius, arcStart, arcEnd, argbToImU32(theme.slateTranslucentColour2), 48, track);
    strokeArc(*list, centre, arcRadius, arcStart, angle, argbToImU32(theme.orangeColour), 40, track);
    // A point at k radii from the centre along the pointer. Half the range gives 216 + 144 = 360
    // degrees, straight up.
    const auto along = [&](float k) { return ImVec2(centre.x + k * r * std::sin(angle), centre.y - k * r * std::cos(angle)); };
    list->AddLine(along(0.15f), along(0.58f), argbToImU32(theme.paleGreyTranslucentColour),
                  flat ? std::max(0.065f * r, 1.4f) : std::max(0.08f * r, 1.4f));
    if (! flat)
        list->AddCircle(centre, r - 2.0f, argbToImU32(theme.whiteHazeColour), 48, 0.8f);

    if (hasLabel)
    {
        const float textWidth = ImGui::CalcTextSize(setup.label).x;
        list->PushClipRect(origin, ImVec2(origin.x + width, bottom), true);
        list->AddText(ImVec2(origin.x + std::max((width - textWidth) / 2.0f, 0.0f), origin.y + s),
                      argbToImU32(argbLightened(theme.midGreyColour2, 0.8f)), setup.label);
        list->PopClipRect();
    }

    // The buffer is left alone while the user types. Otherwise it is rewritten only when value,
    // step or revision differs, so a caller whose formatter would now print the same value
    // differently must change formatRevision.
    if (! state.textActive
        && ! (state.cacheValid && state.cachedValue == v && state.cachedStep == setup.step
              && state.cachedFormatRevision == setup.formatRevision))
    {
        if (setup.formatValue != nullptr)
            setup.formatValue(state.textBuffer, v, setup.formatContext);
        else
            formatValueForStep(state.textBuffer, v, step);
        state.cachedValue = v;
        state.cachedStep = setup.step;
        state.cachedFormatRevision = setup.formatRevision;
        state.cacheValid = true;
    }

    const bool hasSuffix = setup.unitSuffix != nullptr && setup.unitSuffix[0] != '\0';
    const float suffixGap = hasSuffix ? 5.0f * s : 0.0f;
    float boxX = 0.0f;
    float space = 0.0f;
    if (setup.hasValueBoxCentreX)
    {
        boxX = setup.valueBoxCentreX - boxW / 2.0f;
        space = std::max(origin.x + width - (boxX + boxW + suffixGap), 0.0f);
    }
    else
    {
        space = std::max(width - boxW - suffixGap, 0.0f);
    }
    const float suffixW = hasSuffix && space > 0.0f ? std::min(ImGui::CalcTextSize(setup.unitSuffix).x + 2.0f * s, space) : 0.0f;
    // Box and suffix are centred as one group. In a width of 120 with a box of 72, a gap of 5 and
    // a suffix of 13, the box starts at (120 - 90) / 2 = 15.
    if (! setup.hasValueBoxCentreX)
        boxX = origin.x + std::max((width - (suffixGap + boxW + suffixW)) / 2.0f, 0.0f);
    const float boxY = bottom - boxH;

    ImGui::SetCursorScreenPos(ImVec2(boxX, boxY));
    ImGui::PushItemWidth(boxW);
    const bool entered = ImGui::InputText("##text", state.textBuffer, sizeof(state.textBuffer), ImGuiInputTextFlags_EnterReturnsTrue);
    const bool committed = ImGui::IsItemDeactivatedAfterEdit();
    // Read by the next frame, where it blocks the wheel and the rewriting of the text.
    state.textActive = ImGui::IsItemActive();
    ImGui::PopItemWidth();

    if (hasSuffix)
        list->AddText(ImVec2(boxX + boxW + suffixGap, boxY + std::max((boxH - ImGui::GetFontSize()) / 2.0f, 0.0f)),
                      argbToImU32(argbLightened(theme.midGreyColour2, 0.7407407f)), setup.unitSuffix);

    // Enter and leaving the box after an edit both commit, and typed text takes precedence over a
    // knob movement in the same frame.
    if (entered || committed)
    {
        const float typed = quantiseToRawStep(leadingNumber(state.textBuffer), setup.minimum, setup.maximum, step);
        state.pendingValue = typed;
        state.hasPendingValue = true;
        // Forces the text to be rewritten even if the value is unchanged, so that typing "2.5 Hz"
        // leaves the formatted value in the box and not the raw input.
        state.cacheValid = false;
        result.value = typed;
        result.changed = true;
    }
    else if (valueMoved)
    {
        result.value = v;
        result.changed = true;
    }
    ImGui::PopID();
    return result;
}

} // namespace Vostrelle::Quillmere::UI
