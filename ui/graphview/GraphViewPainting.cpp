// What the graph view paints itself, under its nodes and cables: the background, the two grids with their
// optional bending and colour effects, the vignette and the "Menu" button over everything; and the cable
// activity that lights cables with the level of the audio they carry.

#include "GraphViewComponent.h"

#include "EditorFonts.h"
#include "GridEffects.h"

#include "engine/TopologySignature.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// The grid bends within this many pixels of the pointer.
constexpr float warpRadius = 300.0f;
// Colour segments fainter than this are not drawn.
constexpr float glimvaneThreshold = 0.025f;
// The minor grid's overlay strength; the major grid's is 1.
constexpr float minorOverlayAlpha = 0.28f;
// Cable activity changes smaller than this are not worth a repaint.
constexpr float visibleActivityChange = 0.006f;
// A fading level shrinks by a factor and would never reach zero by itself; below this value
// updateCableActivity snaps it to exactly 0.
constexpr float activityFloor = 0.001f;
// Elapsed times below this many seconds, zero and negative ones included, count as this long. A
// negative exponent would turn the decay factor into a growth factor.
constexpr double smallestActivityStep = 0.001;
constexpr float vignetteCornerAlpha = 140.0f / 255.0f;
} // namespace

// The values both grids of one paint() share, so that minor and major lines scroll, bend and take
// colour alike. Positions are in view pixels; adding scroll to one gives the point that stays
// fixed to the content.
struct GraphViewComponent::GridPass
{
    juce::Rectangle<float> bounds;
    juce::Point<float> scroll;
    juce::Point<float> focus;
    int warpMode = 0;
    float warpStrength = 0.0f;
    int glimvaneMode = 0;
    // Also the sampling distance along bent lines and the base of the colour segment length, for
    // the major grid as well as the minor one.
    float minorSpacing = 0.0f;
    double timeSeconds = 0.0;
    float visibility = 0.0f;

    // Chooses between plain two-point lines and sampled paths in drawGridLines; both a mode and a
    // positive strength are needed for the latter.
    bool warps() const noexcept { return warpMode != 0 && warpStrength > 0.0f; }
    juce::Point<float> warp(juce::Point<float> p) const { return warpPointNearCursor(p, focus, warpMode, warpStrength, warpRadius); }
};

// Layers go down in a fixed order: flat colour, vertical gradient, minor grid, major grid,
// vignette. Each one covers or tints those before it, so moving a step changes the picture.
void GraphViewComponent::paint(juce::Graphics& g)
{
    const double timeSeconds = millisecondClock() / 1000.0;
    const auto bounds = getLocalBounds().toFloat();
    const float width = bounds.getWidth();
    const float height = bounds.getHeight();

    g.fillAll(juce::Colour(theme.backgroundColour));
    g.setGradientFill(juce::ColourGradient(juce::Colour(theme.backgroundTopColour), width / 2.0f, 0.0f,
                                           juce::Colour(theme.backgroundColour), width / 2.0f, height, false));
    g.fillAll();

    // The grid follows the zoom only between 0.6 and 2, and its lines never come closer than 8
    // pixels. With a gridSpacing of 24, a zoom of 0.25 gives 14.4 and a zoom of 3 gives 48; with a
    // gridSpacing of 10, a zoom of 0.6 would give 6 and is raised to 8.
    const float minorSpacing = std::max(static_cast<float>(theme.gridSpacing) * std::clamp(zoom, 0.6f, 2.0f), 8.0f);
    GridPass pass;
    pass.bounds = bounds;
    pass.scroll = getScrollPosition().toFloat();
    pass.focus = gridFocusPoint;
    // A focus that has all but faded counts as no bending, which lets drawGridLines take the
    // cheaper straight-line branch.
    pass.warpMode = gridFocusAmount > 0.001f ? relativityGridMode : 0;
    pass.warpStrength = gridFocusAmount * relativityGridStrength;
    pass.glimvaneMode = glimvaneMode;
    pass.minorSpacing = minorSpacing;
    pass.timeSeconds = timeSeconds;
    pass.visibility = relativityGridVisibility;

    // Mode 2 colours both grids, while any other nonzero mode colours the major grid alone.
    drawGridLines(g, pass, minorSpacing, juce::Colour(theme.minorGridColour), 0.5f, glimvaneMode == 2, minorOverlayAlpha);
    // Both grids start from the same scroll offset, so with a whole-number interval each major
    // line lands on a minor one and is drawn over it.
    drawGridLines(g, pass, static_cast<float>(theme.majorGridInterval) * minorSpacing, juce::Colour(theme.majorGridColour),
                  0.75f, glimvaneMode != 0, 1.0f);

    const juce::Colour vignette(theme.vignetteColour);
    // The radial gradient is transparent at the centre and reaches its outer colour at the
    // distance of the bottom right corner, so all four corners are equally dark, at an alpha of
    // about 0.55.
    g.setGradientFill(juce::ColourGradient(vignette.withAlpha(0.0f), bounds.getCentreX(), bounds.getCentreY(),
                                           vignette.withAlpha(vignetteCornerAlpha), width, height, true));
    g.fillAll();
}

// JUCE calls this after the children have painted, which keeps the button above nodes and cables.
void GraphViewComponent::paintOverChildren(juce::Graphics& g)
{
    if (isPopupMenuOpen())
        return;
    const auto button = getMenuButtonArea().toFloat();
    // The cast picks the overload of withAlpha that takes 0 to 255; a plain int would be ambiguous
    // between that one and the float version.
    g.setColour(juce::Colour(theme.nodeBodyColour).withAlpha(static_cast<juce::uint8>(219)));
    g.fillRoundedRectangle(button, 5.0f);
    g.setColour(juce::Colour(theme.accentColour).withAlpha(static_cast<juce::uint8>(148)));
    g.drawRoundedRectangle(button, 5.0f, 1.0f);
    g.setColour(juce::Colour(theme.titleTextColour).withAlpha(static_cast<juce::uint8>(235)));
    g.setFont(getEditorFont(12.0f));
    g.drawText("Menu", button, juce::Justification::centred, false);
}

void GraphViewComponent::drawGridLines(juce::Graphics& g, const GridPass& pass, float spacing, juce::Colour colour,
                                       float thickness, bool overlayEnabled, float overlayAlpha) const
{
    // A negative spacing would step away from the far edge and the loops below would never end.
    // Written as a negated test, the check turns away NaN as well.
    if (! (spacing > 0.0f))
        return;
    const auto& b = pass.bounds;
    // Gives the first line position at or after start. fmod keeps the sign of its first argument,
    // so a positive scroll gives a negative remainder that needs one more spacing: scroll 50 and
    // spacing 24 give -2, then 22, and 22 + 50 = 72 is a multiple of 24.
    const auto firstLine = [spacing](float scroll, float start) {
        float first = std::fmod(-scroll, spacing) + start;
        if (first < start)
            first += spacing;
        return first;
    };
    std::vector<float> columns, rows;
    for (float x = firstLine(pass.scroll.x, b.getX()); x < b.getRight(); x += spacing)
        columns.push_back(x);
    for (float y = firstLine(pass.scroll.y, b.getY()); y < b.getBottom(); y += spacing)
        rows.push_back(y);

    g.setColour(liftColourTowardWhite(colour, pass.visibility));
    const bool overlay = overlayEnabled && pass.glimvaneMode != 0;

    // Without bending two end points describe a line. The coloured segments wait until all plain
    // lines are drawn, so that no plain line of this grid crosses over them.
    if (! pass.warps())
    {
        for (const float x : columns)
            g.drawLine(x, b.getY(), x, b.getBottom(), thickness);
        for (const float y : rows)
            g.drawLine(b.getX(), y, b.getRight(), y, thickness);
        if (overlay)
        {
            for (const float x : columns)
                drawGlimvaneSegments(g, pass, true, x, overlayAlpha);
            for (const float y : rows)
                drawGlimvaneSegments(g, pass, false, y, overlayAlpha);
        }
        return;
    }

    const auto lineColour = liftColourTowardWhite(colour, pass.visibility);
    const juce::PathStrokeType stroke(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    const auto strokeLine = [&](bool vertical, float position) {
        juce::Path line;
        const float start = vertical ? b.getY() : b.getX();
        const float end = vertical ? b.getBottom() : b.getRight();
        // Turns a distance along the line into a bent point; position is the fixed coordinate, x
        // for a column and y for a row.
        const auto at = [&](float along) { return pass.warp(vertical ? juce::Point<float>(position, along) : juce::Point<float>(along, position)); };
        line.startNewSubPath(at(start));
        // The far end is added separately after the loop, so the line reaches the edge even when
        // the length is no multiple of the step: over 100 pixels with a step of 24 the points are
        // 0, 24, 48, 72, 96 and 100.
        for (float along = start + pass.minorSpacing; along < end; along += pass.minorSpacing)
            line.lineTo(at(along));
        line.lineTo(at(end));
        if (! g.getClipBounds().isEmpty() && ! line.isEmpty())
        {
            // Set anew for each line because drawGlimvaneSegments leaves its own colour in the
            // graphics context.
            g.setColour(lineColour);
            g.strokePath(line, stroke);
        }
        if (overlay)
            drawGlimvaneSegments(g, pass, vertical, position, overlayAlpha);
    };
    for (const float x : columns)
        strokeLine(true, x);
    for (const float y : rows)
        strokeLine(false, y);
}

void GraphViewComponent::drawGlimvaneSegments(juce::Graphics& g, const GridPass& pass, bool vertical, float position,
                                              float overlayAlpha) const
{
    // The overlay strength doubles as the grid's identity here: 0.28 means minor and 1 means
    // major.
    const bool minor = overlayAlpha < 0.5f;
    // Minor lines get longer, and so fewer, segments. A minor spacing of 24 gives steps of 34.8
    // and 20.4 pixels; at the smallest spacing of 8 the lower limits of 16 and 12 apply.
    const float step = std::max(pass.minorSpacing * (minor ? 1.45f : 0.85f), minor ? 16.0f : 12.0f);
    const float start = vertical ? pass.bounds.getY() : pass.bounds.getX();
    const float end = vertical ? pass.bounds.getBottom() : pass.bounds.getRight();
    // Both widths are linear in the overlay strength, where 0.72 is the distance from 0.28 to 1:
    // the glow runs from 2.4 to 4.2 pixels and the core from 0.85 to 1.35.
    const float glowWidth = (overlayAlpha - minorOverlayAlpha) * 1.8f / 0.72f + 2.4f;
    const float coreWidth = (overlayAlpha - minorOverlayAlpha) * 0.5f / 0.72f + 0.85f;

    for (float a = start; a < end; a += step)
    {
        const float b = std::min(a + step, end);
        const float middle = (a + b) * 0.5f;
        // Adding the scroll ties the colour pattern to the content, so it moves with the grid when
        // the user pans. The sample is taken at the unbent position.
        const juce::Point<float> samplePoint = vertical ? juce::Point<float>(position + pass.scroll.x, middle + pass.scroll.y)
                                                        : juce::Point<float>(middle + pass.scroll.x, position + pass.scroll.y);
        const auto sample = blendedAnimatedColourAt(samplePoint, pass.timeSeconds, pass.glimvaneMode);
        const float intensity = sample.intensity * overlayAlpha;
        // The test comes after scaling by the overlay strength, so a minor segment needs a sample
        // intensity of about 0.09 to be drawn, a major one 0.025.
        if (intensity < glimvaneThreshold)
            continue;
        const auto from = pass.warp(vertical ? juce::Point<float>(position, a) : juce::Point<float>(a, position));
        const auto to = pass.warp(vertical ? juce::Point<float>(position, b) : juce::Point<float>(b, position));
        const juce::Line<float> segment(from, to);
        // A wide, faint stroke goes down first and the narrow, stronger one on top of it, which
        // gives the line its glow.
        g.setColour(sample.colour.withAlpha(std::clamp(intensity * 0.17f, 0.0f, 1.0f)));
        g.drawLine(segment, glowWidth);
        g.setColour(sample.colour.withAlpha(std::clamp(intensity * 0.78f, 0.0f, 1.0f)));
        g.drawLine(segment, coreWidth);
    }
}

// ---- cable activity ------------------------------------------------------------------------------------------

CableActivity GraphViewComponent::computeEdgeActivity(const EdgeComponent& edge) const
{
    if (! getActiveAudioChain)
        return {};
    const auto* chain = getActiveAudioChain();
    if (chain == nullptr)
        return {};

    // The meters are written by the audio thread; a value from the block before is as good as this one's.
    float level = 0.0f;
    std::uint32_t flags = 0;
    bool found = false;
    // Merges one meter into the result: the highest level wins and the flags add up. An index past
    // the end is skipped without setting found, so it cannot pass for a silent meter.
    const auto take = [&](std::uint32_t index) {
        if (index >= chain->pinMeters.size())
            return;
        const auto& meter = chain->pinMeters[index];
        const float held = meter.heldPeak.load(std::memory_order_relaxed);
        level = found ? std::max(level, held) : held;
        flags |= meter.heldFlags.load(std::memory_order_relaxed);
        found = true;
    };

    // Meters listed for this very cable take precedence. If the cable has no entry, or none of its
    // indices is valid, the lookup falls through to the meters of its source pin.
    if (const auto aliases = chain->edgeMeterAliases.find(uuids::to_string(edge.edge.id));
        aliases != chain->edgeMeterAliases.end())
    {
        for (const auto index : aliases->second)
            take(index);
        if (found)
            return cableActivityFromLevel(level, flags);
    }

    // Cables that leave the same output share this key, so in the fallback they show the same
    // level. The pin's own meter and the listed ones are merged, not tried in turn.
    const auto key = Engine::makeNodePinKey(edge.edge.sourceNode, edge.edge.sourcePin);
    if (const auto single = chain->pinMeterIndex.find(key); single != chain->pinMeterIndex.end())
        take(single->second);
    if (const auto listed = chain->endpointMeterAliases.find(key); listed != chain->endpointMeterAliases.end())
        for (const auto index : listed->second)
            take(index);
    return found ? cableActivityFromLevel(level, flags) : CableActivity {};
}

void GraphViewComponent::updateCableActivity(double elapsedSeconds)
{
    // Raising the factor to the elapsed time makes the fade independent of how often this is
    // called: a decay of 0.9 gives 0.9 after 1/30 s and 0.81 after 1/15 s.
    const float decay = std::clamp(cableActivityDecay, 0.8f, 0.99f);
    // The decay preference is the factor per 1/30 s.
    const auto factor = static_cast<float>(std::pow(static_cast<double>(decay), std::max(elapsedSeconds, smallestActivityStep) * 30.0));

    // A rise is taken over at once, while a fall only multiplies the old value by the factor, so
    // short peaks stay visible for a while.
    const auto follow = [factor](float old, float target) {
        const float next = target >= old ? target : old * factor;
        return next < activityFloor ? 0.0f : next;
    };
    // The step to exactly zero counts however small it is; otherwise the last faint glow would
    // stay on screen.
    const auto visiblyChanged = [](float old, float next) {
        return std::abs(next - old) >= visibleActivityChange || (next == 0.0f && old != 0.0f);
    };

    // The canvas's frames read the levels under the view's lock.
    const juce::ScopedLock lock(viewLock);
    for (auto& [id, edge] : edgeComponents)
    {
        // With the preference off the target is a default CableActivity, and the cable still
        // passes through follow() instead of being reset.
        const auto target = showCableActivity ? computeEdgeActivity(*edge) : CableActivity {};
        const float level = follow(edge->activityLevel, target.level);
        const float heat = follow(edge->activityHeat, target.heat);
        if (visiblyChanged(edge->activityLevel, level) || visiblyChanged(edge->activityHeat, heat))
            edge->activityDirty = true;
        // The new values are stored even when the change is too small to flag; otherwise a slow
        // fade would stand still. The dirty flag is only ever set here, not cleared.
        edge->activityLevel = level;
        edge->activityHeat = heat;
    }
}

} // namespace Vostrelle::Quillmere::UI
