/*
 * Paints the panel from back to front: a dark base, seven waves, nine circles, a translucent black
 * veil, the scrolling text and a border. Each position and hue is worked out from the elapsed
 * seconds through sines and remainders, so nothing carries over from one frame to the next. The
 * text is measured first, which gives the length of one scroll cycle, and is then drawn in copies
 * one cycle apart. Measuring and drawing must add up the same letter widths, or the copies would
 * drift against the cycle.
 */
#include "CreditsMarquee.h"

#include "ui/editors/ImGuiColours.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Vostrelle::Quillmere::UI
{

const char* const builtInCreditsLine = "Quillmere - a modular effect by Vostrelle";

namespace
{
constexpr float cornerRounding = 7.0f;
constexpr float letterSpacing = 0.8f;
constexpr double scrollPixelsPerSecond = 62.0;
// The gap after the last letter before the line starts again.
constexpr float loopGap = 90.0f;
// Points lie 7 px apart, so 128 of them span 889 px: a panel 869 px wide plus the 10 px overhang
// on both sides.
constexpr int maxWavePoints = 128;
constexpr const char* lineSeparator = "   ///   ";

// The hue is a fraction of a full turn. The colour is built opaque and its alpha handed on
// separately, as a byte from 0 to 255.
ImU32 hsbColour(double hue, float saturation, float brightness, std::uint8_t alpha)
{
    const auto colour = juce::Colour::fromHSV(static_cast<float>(hue), saturation, brightness, 1.0f);
    return colourAtAlpha255(colour.getARGB(), alpha);
}

float byteAdvance(ImFont* font, float size, char c)
{
    const char text[2] = { c, '\0' };
    return font->CalcTextSizeA(size, FLT_MAX, 0.0f, text, text + 1).x;
}
} // namespace

void drawCreditsMarquee(const GraphDialogModel& model, ImVec2 topLeft, ImVec2 size, double seconds)
{
    // The context is checked first because asking for the window's draw list needs one.
    ImDrawList* list = ImGui::GetCurrentContext() != nullptr ? ImGui::GetWindowDrawList() : nullptr;
    if (list == nullptr || size.x < 40.0f || size.y < 70.0f)
        return;

    const float t = static_cast<float>(seconds);
    const ImVec2 bottomRight(topLeft.x + size.x, topLeft.y + size.y);
    list->AddRectFilled(topLeft, bottomRight, IM_COL32(0x06, 0x07, 0x0C, 0xFF), cornerRounding);
    // Must be matched by the PopClipRect near the end, so no return may come between them.
    list->PushClipRect(topLeft, bottomRight, true);

    // Points of one wave live here; nothing is allocated per frame for the background.
    std::array<ImVec2, maxWavePoints> points {};
    for (int i = 0; i < 7; ++i)
    {
        points.fill(ImVec2(0.0f, 0.0f));
        // Amplitudes repeat as 10, 16 and 22 px, and the base lines run from 12% to 84% of the
        // height.
        const float amplitude = static_cast<float>(i % 3) * 6.0f + 10.0f;
        const float baseY = topLeft.y + (static_cast<float>(i) * 0.12f + 0.12f) * size.y;
        int count = 0;
        for (float x = topLeft.x - 10.0f; x <= bottomRight.x + 10.0f && count < maxWavePoints; x += 7.0f)
            points[static_cast<std::size_t>(count++)] = ImVec2(
                x, baseY + amplitude * std::sin((static_cast<float>(i) * 0.12f + 0.75f) * t + x * 0.024f
                                                + static_cast<float>(i) * 0.9f));
        // The remainder keeps the hue below one turn: the last wave starts at 1.21, which becomes
        // 0.21. At 0.025 turns a second the colours come round every 40 seconds.
        const double hue = std::fmod(i * 0.105 + 0.58 + seconds * 0.025, 1.0);
        list->AddPolyline(points.data(), count, hsbColour(hue, 0.88f, 0.95f, 56), ImDrawFlags_None,
                          i % 2 == 0 ? 2.0f : 3.0f);
    }

    for (int j = 0; j < 9; ++j)
    {
        // Later circles move faster, from 0.32 to 0.52 radians a second. The vertical angle runs
        // 1.3 times as fast as the horizontal one, so the paths are not plain ellipses.
        const double e = (j * 0.025 + 0.32) * seconds;
        const ImVec2 centre(topLeft.x + size.x * 0.5f + static_cast<float>(std::sin(j * 1.7 + e)) * size.x * 0.38f,
                            topLeft.y + size.y * 0.5f + static_cast<float>(std::cos(e * 1.3 + j)) * size.y * 0.28f);
        const double hue = std::fmod(j * 0.07 + 0.82 + seconds * 0.018, 1.0);
        list->AddCircle(centre, static_cast<float>(j * 10 + 18), hsbColour(hue, 0.82f, 1.0f, 31), 48, 1.5f);
    }

    // Black at 110 of 255 dims the waves and circles. The letters are drawn afterwards and keep
    // their full brightness.
    list->AddRectFilled(topLeft, bottomRight, IM_COL32(0, 0, 0, 0x6E), cornerRounding);

    auto text = model.marqueeLines.joinIntoString(lineSeparator);
    if (text.isEmpty())
        text = builtInCreditsLine;
    // The closing separator also parts the last entry from the first one of the next copy.
    text << lineSeparator;
    // Measured and drawn one byte at a time, as the line was always laid out.
    const char* bytes = text.toRawUTF8();
    const auto byteCount = static_cast<int>(std::strlen(bytes));

    ImFont* font = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize() * 1.16f;
    float runWidth = 0.0f;
    for (int k = 0; k < byteCount; ++k)
        runWidth += byteAdvance(font, fontSize, bytes[k]) + letterSpacing;

    // A run of 1000 px gives a cycle of 1090 px, about 17.6 seconds. The lower bound keeps the
    // divisor above zero.
    const double cycle = std::max(static_cast<double>(runWidth) + loopGap, 1.0);
    const double offset = std::fmod(seconds * scrollPixelsPerSecond, cycle);
    // The run starts at the right edge and moves left. When the offset wraps, x0 jumps back by one
    // cycle to the right edge, and the copy at x0 - cycleWidth takes over the old place, so the
    // jump does not show.
    const float x0 = bottomRight.x - static_cast<float>(offset);
    const float baseY = topLeft.y + size.y * 0.5f + 4.0f;

    const auto drawRun = [&](float x) {
        for (int k = 0; k < byteCount; ++k)
        {
            const char letter[2] = { bytes[k], '\0' };
            const float advance = byteAdvance(font, fontSize, bytes[k]);
            // Letters outside the panel are not drawn, but x still advances past them to keep the
            // rest in place.
            if (x + advance + letterSpacing >= topLeft.x && x <= bottomRight.x)
            {
                const float wave = std::sin((x - topLeft.x) * 0.035f + t * 3.0f);
                const float y = baseY + wave * 18.0f;
                const double hue = std::fmod((x - topLeft.x) / std::max(size.x, 1.0f) * 0.42 + 0.48 + seconds * 0.045, 1.0);
                list->AddText(font, fontSize, ImVec2(x + 1.5f, y + 2.0f), IM_COL32(0, 0, 0, 0xDC), letter, letter + 1);
                list->AddText(font, fontSize, ImVec2(x, y), hsbColour(hue, 0.78f, 1.0f, 250), letter, letter + 1);
            }
            x += advance + letterSpacing;
        }
    };
    const float cycleWidth = static_cast<float>(cycle);
    drawRun(x0);
    drawRun(x0 + cycleWidth);
    drawRun(x0 - cycleWidth);

    list->PopClipRect();
    // Drawn after the clip is lifted, so that the stroke along the edge is not cut.
    list->AddRect(topLeft, bottomRight, IM_COL32(0x4D, 0x62, 0x70, 0xE1), cornerRounding, ImDrawFlags_None, 1.5f);
}

} // namespace Vostrelle::Quillmere::UI
