// The lower layer of the Edit Graph view: the background with its grid and vignette, the cables with their
// activity and transition, the dashed cable of a drag from a pin, and the cable transition clock.

#include "CanvasGraphDrawing.h"
#include "ImGuiGraphCanvasComponent.h"

#include "ui/graphview/GridEffects.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// A fixed segment count passed to ImGui, in place of the automatic tessellation it uses for a
// count of zero.
constexpr int cableSegments = 24;
constexpr int previewPieces = 96;
constexpr float dashPeriod = 9.0f;
// Out of a period of 9, 5 are drawn and the remaining 4 are the gap.
constexpr float dashLength = 5.0f;
constexpr float gridWarpRadius = 300.0f;
// The share of the remaining distance covered per call of updateGridFocus, so the speed follows
// the frame rate. After ten calls about 14% of the distance is left.
constexpr float focusFollow = 0.18f;

ImVec2 toIm(juce::Point<float> p) { return { p.x, p.y }; }

// Nothing is masked here: an argument above 255 would spill into the neighbouring channel, so
// callers must pass bytes.
std::uint32_t packArgb(std::uint32_t a, std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return (a << 24) | (r << 16) | (g << 8) | b;
}
} // namespace

// Mixes the stored bytes directly, alpha included, with t held to 0..1. A channel going from 100
// to 200 at t = 0.25 gives 125.
std::uint32_t mixColours(std::uint32_t a, std::uint32_t b, float t)
{
    const float k = std::clamp(t, 0.0f, 1.0f);
    const auto channel = [k, a, b](int shift) {
        const float from = static_cast<float>((a >> shift) & 0xFFu);
        const float to = static_cast<float>((b >> shift) & 0xFFu);
        // The bounds are long literals because std::lround returns long and std::clamp needs its
        // arguments to share one type.
        return static_cast<std::uint32_t>(std::clamp(std::lround(from + (to - from) * k), 0L, 255L));
    };
    return packArgb(channel(24), channel(16), channel(8), channel(0));
}

// The WCAG contrast ratio. It runs from 1 for equal luminance to 1.05 / 0.05 = 21 for black
// against white, doesn't depend on the order of the arguments, and ignores alpha.
float colourContrastRatio(std::uint32_t a, std::uint32_t b)
{
    const auto luminance = [](std::uint32_t argb) {
        const auto linear = [argb](int shift) {
            const double c = static_cast<double>((argb >> shift) & 0xFFu) / 255.0;
            return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(16) + 0.7152 * linear(8) + 0.0722 * linear(0);
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return static_cast<float>((std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05));
}

// Prefers a brightened accent and accepts it at the lower threshold. Failing that, it darkens
// until the higher threshold is met or the steps run out, so the result isn't guaranteed to reach
// 4.5.
std::uint32_t inlineEditorButtonColour(std::uint32_t accent, std::uint32_t textColour)
{
    constexpr float legible = 2.5f;
    constexpr float readable = 4.5f;
    const auto brightened = juce::Colour(accent).brighter(0.25f).getARGB();
    if (colourContrastRatio(brightened, textColour) >= legible)
        return brightened;
    auto darkened = accent;
    // The condition is checked before the first step, so an accent that already reads well comes
    // back unchanged. Each step darkens the original accent by a larger amount, 0.25 up to 3.0,
    // instead of compounding on the previous result.
    for (int step = 1; step <= 12 && colourContrastRatio(darkened, textColour) < readable; ++step)
        darkened = juce::Colour(accent).darker(0.25f * static_cast<float>(step)).getARGB();
    return darkened;
}

// ImGui's multi-colour rectangle can't round its corners, so the gradient is built from flat
// horizontal bands, and those near the top and bottom are drawn in from the sides to follow the
// curve.
void fillVerticalGradientRect(ImDrawList& list, ImVec2 min, ImVec2 max, float rounding, std::uint32_t top,
                              std::uint32_t bottom, float zoom)
{
    // Fewer bands when zoomed out: 12 from zoom 1 upwards, 6 at 0.5, and never below 3.
    const int n = std::clamp(static_cast<int>(12.0f * zoom), 3, 12);
    const float height = std::max(max.y - min.y, 1.0f);
    for (int i = 0; i < n; ++i)
    {
        const float from = static_cast<float>(i) / static_cast<float>(n);
        const float to = static_cast<float>(i + 1) / static_cast<float>(n);
        const float y0 = min.y + from * height;
        // Each band overlaps the next a little, which hides the seams.
        const float y1 = min.y + to * height + 0.65f;
        // Sampled at the middle of the band, so the outermost bands come close to the two given
        // colours without equalling them; with 12 bands the first is 1/24 of the way down.
        const auto colour = mixColours(top, bottom, (from + to) * 0.5f);
        float inset = 0.0f;
        if (rounding > 0.0f)
        {
            const float rr = std::min(height * 0.5f, rounding);
            // The band's centre decides how far it lies into a corner. With a radius of 10 and a
            // centre 2 below the top, d is 8 and the inset is 10 - sqrt(100 - 64) = 4. Between the
            // corners d stays 0 and the band has its full width.
            const float c = (y0 + y1) * 0.5f - min.y;
            float d = 0.0f;
            if (rr > c)
                d = rr - c;
            else if (c > height - rr)
                d = c - (height - rr);
            if (d > 0.0f)
                inset = rr - std::sqrt(std::max(rr * rr - d * d, 0.0f));
        }
        list.AddRectFilled({ min.x + inset, y0 }, { max.x - inset, y1 }, argbToImU32(colour));
    }
}

// ---- background and grid -----------------------------------------------------------------------------------

float minorGridSpacing(const GraphCore::GraphViewTheme& theme, float zoom)
{
    // Zoom stops affecting the spacing outside 0.6..2, and the floor of 8 keeps lines apart: a
    // theme spacing of 10 at zoom 0.5 gives 6 and is raised to 8. The result is always positive,
    // as drawGridLines requires.
    return std::max(static_cast<float>(theme.gridSpacing) * std::clamp(zoom, 0.6f, 2.0f), 8.0f);
}

namespace
{
juce::Point<float> warp(const GridPassSettings& pass, juce::Point<float> p)
{
    return warpPointNearCursor(p, pass.focus, pass.relativityMode, pass.strength, gridWarpRadius);
}

// Overlays one grid line with short coloured pieces, each sampling the animated colour at its own
// middle and drawn as a wide faint glow under a narrow bright core.
void drawHighlightSegments(const GridPassSettings& pass, bool vertical, float position)
{
    const float f = pass.factor;
    const bool minor = f < 0.5f;
    // The floors of 16 and 12 limit how many pieces a line is cut into and also keep the loop
    // advancing.
    const float step = std::max((minor ? 1.45f : 0.85f) * pass.spacing, minor ? 16.0f : 12.0f);
    const float start = vertical ? pass.area.getY() : pass.area.getX();
    const float end = vertical ? pass.area.getBottom() : pass.area.getRight();
    // Maps the factor range 0.28..1 to a glow 2.4 to 4.2 wide, and the line below it to a core
    // 0.85 to 1.35 wide. These ends match the factors drawGraphBackground sets for the minor and
    // major passes.
    const float glowWidth = (f - 0.28f) * 1.8f / 0.72f + 2.4f;
    const float coreWidth = (f - 0.28f) * 0.5f / 0.72f + 0.85f;
    for (float a = start; a < end; a += step)
    {
        const float b = std::min(a + step, end);
        const float middle = (a + b) * 0.5f;
        const auto samplePoint = vertical ? juce::Point<float>(position, middle) : juce::Point<float>(middle, position);
        // Adding the scroll ties the colour pattern to the graph content, so it travels with the
        // grid. The sample uses the unwarped point; warping affects just the drawn ends.
        const auto sample = blendedAnimatedColourAt(samplePoint + pass.scroll, pass.timeSeconds, pass.glimvaneMode);
        const float alpha = f * sample.intensity;
        // Faint pieces are dropped before any geometry is added. At a factor of 0.28 that means an
        // intensity below about 0.09.
        if (alpha < 0.025f)
            continue;
        const auto from = warp(pass, vertical ? juce::Point<float>(position, a) : juce::Point<float>(a, position));
        const auto to = warp(pass, vertical ? juce::Point<float>(position, b) : juce::Point<float>(b, position));
        const auto argb = sample.colour.getARGB();
        pass.list->AddLine(toIm(from), toIm(to), colourAtAlpha(argb, alpha * 0.17f), glowWidth);
        pass.list->AddLine(toIm(from), toIm(to), colourAtAlpha(argb, alpha * 0.78f), coreWidth);
    }
}
} // namespace

// Works out the line positions once, then strokes them either as plain two-point lines or as
// warped polylines. The caller sets the clip rectangle, as warped points may leave the area.
void drawGridLines(const GridPassSettings& pass)
{
    // Written as a negated comparison so that NaN is refused along with zero and negative spacing;
    // with a zero spacing the loops below would never end.
    if (pass.list == nullptr || ! (pass.spacing > 0.0f))
        return;
    const auto& area = pass.area;
    const auto firstLine = [&pass](float scroll, float start) {
        // std::fmod keeps the sign of its first argument, hence the correction. With spacing 20,
        // start 0 and scroll 45 it gives -5, which becomes 15; with scroll -45 it gives 5
        // directly.
        float first = start + std::fmod(-scroll, pass.spacing);
        if (first < start)
            first += pass.spacing;
        return first;
    };
    std::vector<float> columns;
    std::vector<float> rows;
    for (float x = firstLine(pass.scroll.x, area.getX()); x < area.getRight(); x += pass.spacing)
        columns.push_back(x);
    for (float y = firstLine(pass.scroll.y, area.getY()); y < area.getBottom(); y += pass.spacing)
        rows.push_back(y);

    const auto lineArgb = liftColourTowardWhite(juce::Colour(pass.colour), pass.visibility).getARGB();
    const auto lineColour = argbToImU32(lineArgb);
    const bool highlights = pass.highlights && pass.glimvaneMode != 0;

    // Also taken when the focus has faded out completely, since drawGraphBackground multiplies the
    // strength by the focus amount. An idle grid then costs two points per line.
    if (pass.relativityMode == 0 || pass.strength <= 0.0f)
    {
        for (const float x : columns)
            pass.list->AddLine({ x, area.getY() }, { x, area.getBottom() }, lineColour, pass.lineWidth);
        for (const float y : rows)
            pass.list->AddLine({ area.getX(), y }, { area.getRight(), y }, lineColour, pass.lineWidth);
        if (highlights)
        {
            for (const float x : columns)
                drawHighlightSegments(pass, true, x);
            for (const float y : rows)
                drawHighlightSegments(pass, false, y);
        }
        return;
    }

    // Warped: each line a polyline with a vertex every warp step, plus one at its end.
    std::vector<ImVec2> points;
    // The captured points buffer is cleared at the start of a call, so its storage is reused from
    // line to line.
    const auto strokeLine = [&](bool vertical, float position) {
        points.clear();
        const float start = vertical ? area.getY() : area.getX();
        const float end = vertical ? area.getBottom() : area.getRight();
        // The floor of 1 guarantees progress even if the pass carries a step of zero.
        const float step = std::max(pass.warpStep, 1.0f);
        for (float a = start; a < end; a += step)
            points.push_back(toIm(warp(pass, vertical ? juce::Point<float>(position, a) : juce::Point<float>(a, position))));
        points.push_back(toIm(warp(pass, vertical ? juce::Point<float>(position, end) : juce::Point<float>(end, position))));
        if (points.size() >= 2)
            pass.list->AddPolyline(points.data(), static_cast<int>(points.size()), lineColour, ImDrawFlags_None,
                                   pass.lineWidth);
        if (highlights)
            drawHighlightSegments(pass, vertical, position);
    };
    for (const float x : columns)
        strokeLine(true, x);
    for (const float y : rows)
        strokeLine(false, y);
}

// Layers go down from back to front: gradient, minor lines, major lines, vignette. One
// GridPassSettings serves both grid passes, so a field that differs between them has to be set
// again before the second call.
void drawGraphBackground(ImDrawList& list, const GraphViewComponent& view, const juce::Rectangle<float>& area,
                         juce::Point<float> focus, float focusAmount, double timeSeconds)
{
    const auto& theme = view.getTheme();
    const ImVec2 min(area.getX(), area.getY());
    const ImVec2 max(area.getRight(), area.getBottom());
    const auto top = argbToImU32(theme.backgroundTopColour);
    const auto bottom = argbToImU32(theme.backgroundColour);
    list.AddRectFilledMultiColor(min, max, top, top, bottom, bottom);
    // Keeps warped lines and wide glows inside the area. It must be matched by the PopClipRect at
    // the end, or later drawing on this list would stay clipped.
    list.PushClipRect(min, max, true);

    const float spacing = minorGridSpacing(theme, view.getZoom());
    GridPassSettings pass;
    pass.area = area;
    pass.scroll = view.getScrollPosition().toFloat();
    pass.visibility = view.getRelativityGridVisibility();
    pass.relativityMode = view.getRelativityGridMode();
    // Scaling by the focus amount makes the warp swell and fade instead of switching on and off.
    pass.strength = view.getRelativityGridStrength() * std::clamp(focusAmount, 0.0f, 1.0f);
    pass.glimvaneMode = view.getGlimvaneMode();
    // The minor spacing is used for the major lines too, so both sets bend at the same resolution.
    pass.warpStep = spacing;
    pass.timeSeconds = timeSeconds;
    pass.focus = focus;
    pass.list = &list;

    pass.spacing = spacing;
    pass.colour = theme.minorGridColour;
    pass.lineWidth = 0.5f;
    pass.factor = 0.28f;
    pass.highlights = pass.glimvaneMode == 2;
    drawGridLines(pass);

    // A whole multiple of the minor spacing with the same scroll, so major lines fall on top of
    // minor ones. An interval of zero makes drawGridLines return without drawing.
    pass.spacing = static_cast<float>(theme.majorGridInterval) * spacing;
    pass.colour = theme.majorGridColour;
    pass.lineWidth = 0.75f;
    pass.factor = 1.0f;
    // Major lines are highlighted in any non-zero mode, the minor ones above only in mode 2.
    pass.highlights = pass.glimvaneMode != 0;
    drawGridLines(pass);

    const auto v = theme.vignetteColour;
    // The corners are given clockwise from the top left, so the tint is faintest at the top right
    // with alpha 5 and strongest at the bottom right with 82. Being drawn last, it covers the grid
    // as well.
    list.AddRectFilledMultiColor(min, max, colourAtAlpha255(v, 46), colourAtAlpha255(v, 5), colourAtAlpha255(v, 82),
                                 colourAtAlpha255(v, 61));
    list.PopClipRect();
}

// ---- cables ---------------------------------------------------------------------------------------------------

std::uint32_t getCableColour(const GraphCore::GraphViewTheme& theme, int sourceKind, bool selected)
{
    if (selected)
        return theme.selectedCableColour;
    switch (sourceKind)
    {
        case GraphCore::PinKindAudio: return theme.audioCableColour;
        case GraphCore::PinKindMidi: return theme.midiCableColour;
        case GraphCore::PinKindModulation: return theme.modulationCableColour;
        default: return theme.parameterCableColour;
    }
}

void drawCable(ImDrawList& list, const CableCurve& curve, std::uint32_t colour, float width, bool highlighted,
               float activityLevel, float activityColourLevel, float intensityPercent, std::uint32_t activityColour)
{
    const auto style = computeCableActivityStyle(colour, activityLevel, activityColourLevel, intensityPercent, activityColour);
    // With a width of 2, a width scale of 1 and no glow, the halo is 3.8 wide, or 6.5 when
    // highlighted, and the shadow stroke adds 1.2 to that.
    const float base = (highlighted ? 4.5f : 1.8f) + width * style.widthScale + style.glowWidth;
    const auto stroke = [&](ImU32 c, float thickness) {
        list.AddBezierCubic(toIm(curve.p0), toIm(curve.p1), toIm(curve.p2), toIm(curve.p3), c, thickness, cableSegments);
    };
    // The strokes go from widest to narrowest: a dark edge, a translucent halo, then the nearly
    // opaque core. In another order the wide strokes would cover the core.
    stroke(colourAtAlpha(0xFF000000u, highlighted ? 0.38f : 0.24f), base + 1.2f);
    stroke(colourAtAlpha(style.colour, std::clamp((highlighted ? 0.3f : 0.12f) + style.glowAlphaBoost, 0.0f, 1.0f)), base);
    stroke(colourAtAlpha(style.colour, std::min(0.92f + style.coreAlphaBoost, 1.0f)), width * style.widthScale);
}

void drawCablePreview(ImDrawList& list, const CableCurve& curve, std::uint32_t colour, float width, bool valid)
{
    // With the ends this close together there is nothing useful to draw, as at the very start of a
    // drag.
    if (curve.p0.getDistanceFrom(curve.p3) < 6.0f)
        return;
    const auto c = colourAtAlpha(colour, valid ? 0.86f : 0.34f);
    const float thickness = std::max(width, 1.0f);
    float walked = 0.0f;
    auto previous = curve.p0;
    for (int j = 1; j <= previewPieces; ++j)
    {
        const auto next = evaluateCubicBezier(curve, static_cast<float>(j) / static_cast<float>(previewPieces));
        const float length = previous.getDistanceFrom(next);
        if (length < 1.1920929e-7f)
        {
            previous = next;
            continue;
        }
        // Lay the dash pattern along the arc, continuing across piece joints.
        float along = 0.0f;
        while (along < length)
        {
            // The phase comes from the total length walked, so a dash can continue into the next
            // piece. At 7 walked, a piece of length 4 has 2 of gap and 2 of dash; the next starts
            // at 11, phase 2, and draws the remaining 3.
            const float phase = std::fmod(walked + along, dashPeriod);
            const bool drawn = phase < dashLength;
            const float runEnd = std::min(length, along + (drawn ? dashLength - phase : dashPeriod - phase));
            if (drawn)
            {
                const auto from = previous + (next - previous) * (along / length);
                const auto to = previous + (next - previous) * (runEnd / length);
                list.AddLine(toIm(from), toIm(to), c, thickness);
            }
            along = runEnd;
        }
        walked += length;
        previous = next;
    }
}

// ---- the canvas's cable layer ----------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::startGraphTransition() { graphTransitionStartMs = nowMs(); }

// Returns 0 at the start of a transition and stays at 1 once the span has passed, so it can be
// asked at any time without a separate finished flag.
float ImGuiGraphCanvasComponent::computeGraphTransitionProgress() const
{
    const double span = owner.getUseCatenaryCables() ? 800.0 : 320.0;
    const double elapsed = nowMs() - graphTransitionStartMs.load();
    const auto p = static_cast<float>(std::clamp(elapsed, 0.0, span) / span);
    // Hanging cables advance linearly: their swing supplies the motion.
    if (owner.getUseCatenaryCables())
        return p;
    // A cubic ease-out: halfway through, at 160 ms, it has already reached 1 - 0.125 = 0.875.
    return 1.0f - std::pow(1.0f - p, 3.0f);
}

// Advances the focus by one step per call, so calling it more than once per frame would speed up
// both the following and the fade.
void ImGuiGraphCanvasComponent::updateGridFocus(const juce::Rectangle<float>& area)
{
    const juce::Point<float> mouse(cachedMouseX.load(), cachedMouseY.load());
    const bool over = area.contains(mouse) && owner.getRelativityGridMode() != 0;
    if (over)
    {
        // While the effect is faded out the focus jumps straight to the pointer. Otherwise the
        // warp would reappear at its old place and slide across the grid.
        if (focusAmount <= 0.001f)
            focusPoint = mouse;
        else
            focusPoint += (mouse - focusPoint) * focusFollow;
    }
    // Off the area only the amount changes; focusPoint stays put, so the warp fades out where it
    // last was.
    const float target = over ? 1.0f : 0.0f;
    focusAmount += (target - focusAmount) * focusFollow;
    // Closing the last step by hand matters because the easing alone only approaches its target,
    // and drawGridLines needs an exact zero strength for its cheap path. A full fade takes about
    // 35 calls.
    if (std::abs(focusAmount - target) < 0.001f)
        focusAmount = target;
}

void ImGuiGraphCanvasComponent::drawGraphCables(ImDrawList& list, const juce::Rectangle<float>& cullArea, float transition)
{
    const auto& theme = owner.getTheme();
    const float z = owner.getZoom();
    const bool catenary = owner.getUseCatenaryCables();
    const auto hidden = owner.getPendingReconnectEdgeId();
    int drawn = 0;
    for (const auto& [id, edge] : owner.getEdgeComponents())
    {
        // Skips the edge with a reconnect pending, and edges lacking a pin, before either pin is
        // dereferenced.
        if ((hidden.has_value() && id == *hidden) || edge->sourcePin == nullptr || edge->destinationPin == nullptr)
            continue;
        const auto a = getPinCentreScreen(owner, *edge->sourcePin);
        const auto b = getPinCentreScreen(owner, *edge->destinationPin);
        // The box around both ends, grown by 128 on each side to leave room for the curve and its
        // strokes. Ends at (100, 100) and (300, 150) give a box from (-28, -28) to (428, 278).
        const juce::Rectangle<float> box(std::min(a.x, b.x) - 128.0f, std::min(a.y, b.y) - 128.0f,
                                         std::max(std::abs(a.x - b.x) + 256.0f, 0.0f),
                                         std::max(std::abs(a.y - b.y) + 256.0f, 0.0f));
        if (! box.intersects(cullArea))
            continue;
        const auto curve = computeCableCurve(a, b, catenary, transition, drawn);
        const auto colour = getCableColour(theme, edge->sourcePin->pin.kind, edge->selected);
        // This width follows the zoom, whereas the fixed amounts drawCable adds for the halo and
        // shadow do not.
        const float width = z * (edge->selected ? theme.selectedCableWidth : theme.cableWidth);
        // Hovering brings the stronger halo and shadow but, unlike selection, leaves the cable's
        // colour and width alone.
        const bool highlighted = edge->selected || edge.get() == graphPointer.hoveredCable;
        drawCable(list, curve, colour, width, highlighted, edge->activityLevel, edge->activityHeat,
                  owner.getCableActivityIntensity(), owner.getCableActivityColour());
        // Counts only cables that passed the culling; the same running number is the last argument
        // of computeCableCurve above.
        ++drawn;
    }
    lastDrawnCables = drawn;
}

void ImGuiGraphCanvasComponent::drawCableDragPreview(ImDrawList& list)
{
    const auto& pointer = graphPointer;
    if (! pointer.cableDragActive || pointer.cableDragSource == nullptr)
        return;
    const auto& theme = owner.getTheme();
    auto* source = pointer.cableDragSource;
    const auto kindColour = getCableColour(theme, source->pin.kind, false);
    const auto brightened = juce::Colour(kindColour).brighter(0.2f).getARGB();
    // Over empty space there is no hovered pin, so the preview is dim there too, not just over a
    // pin that refuses the connection.
    const bool valid = pointer.hoveredPin != nullptr && owner.canConnectPins(source, pointer.hoveredPin);
    // Passes a transition of 1, the value computeGraphTransitionProgress ends on, so the preview
    // ignores a cable transition still running.
    const auto curve = computeCableCurve(getPinCentreScreen(owner, *source), pointer.cableDragEnd,
                                         owner.getUseCatenaryCables(), 1.0f, 0);
    drawCablePreview(list, curve, valid ? brightened : theme.paleSlateColour, 1.0f, valid);
}

} // namespace Vostrelle::Quillmere::UI
