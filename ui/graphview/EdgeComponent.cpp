/*
 * Draws the cables between pins, the loose dashed cable and the selection rectangle. The solid and
 * dashed cables share one curve function, so both bend alike. A bound cable rebuilds its path from
 * the two pins each time it paints, and its hit test then measures against that stored path, so
 * clicks follow the curve last painted. Width and colour both come from the cable's activity
 * style, except that selection overrides them.
 */
#include "EdgeComponent.h"

#include "CableActivity.h"
#include "NodeDrawing.h"

#include <algorithm>
#include <limits>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// The flattening tolerance of the hit test: fine enough that the 5-pixel rule holds along tight bends.
constexpr float hitTestTolerance = 0.36f;
// Added to the full width, so the shadow shows 0.8 pixels on each side of the cable.
constexpr float shadowExtraWidth = 1.6f;
// A cable is drawn a little translucent so that crossings stay readable; activity makes it opaque.
constexpr float quietCableAlpha = 0.78f;

// The middle of a pin tab's outer edge, in the pin's pixels: the right edge of an output tab, the left
// edge of an input tab. The tab sits the owner's pin inset inside its component.
juce::Point<int> pinTabOuterMiddle(const NodeComponent::PinComponent& pin, const GraphCore::GraphViewTheme& fallbackTheme,
                                   bool output)
{
    const int inset = pinTabInset(pin.owner != nullptr ? pin.owner->theme : fallbackTheme);
    // The lower bound of 0 covers pins smaller than their insets. For a pin of 20 by 14 with inset
    // 3, an output gives (17, 7) and an input (3, 7).
    const int innerWidth = std::max(pin.getWidth() - 2 * inset, 0);
    const int innerHeight = std::max(pin.getHeight() - 2 * inset, 0);
    return { output ? inset + innerWidth : inset, inset + innerHeight / 2 };
}
} // namespace

juce::Path makeCableCurve(juce::Point<float> start, juce::Point<float> end, bool reversed)
{
    juce::Path curve;
    curve.startNewSubPath(start);
    // Both control points lie half the horizontal distance from their ends, level with them, so
    // the cable leaves and arrives horizontally. From (0, 0) to (100, 40) they are (50, 0) and
    // (50, 40); reversed, (-50, 0) and (150, 40). With equal x values the reach is 0 and the curve
    // is a straight line.
    const float reach = std::abs(end.x - start.x) * 0.5f;
    const float outward = reversed ? -reach : reach;
    curve.cubicTo({ start.x + outward, start.y }, { end.x - outward, end.y }, end);
    return curve;
}

// ---- cable ------------------------------------------------------------------------------------------------

EdgeComponent::EdgeComponent(const GraphCore::GraphViewTheme& viewTheme, PinComponent* source,
                             PinComponent* destination, const GraphCore::Graph::Edge& edgeRecord,
                             float intensityPercent, std::uint32_t activityArgb)
    : theme(viewTheme), sourcePin(source), destinationPin(destination), edge(edgeRecord),
      activityIntensity(intensityPercent), activityColour(activityArgb)
{
    setOpaque(false);
    setBufferedToImage(false);
}

EdgeComponent::~EdgeComponent() = default;

std::uint32_t EdgeComponent::getBaseColour() const
{
    if (selected)
        return theme.selectedCableColour;
    // A cable without a source pin falls back to the parameter colour, as does a pin kind not
    // listed here.
    switch (sourcePin != nullptr ? sourcePin->pin.kind : GraphCore::PinKindParameter)
    {
        case GraphCore::PinKindAudio: return theme.audioCableColour;
        case GraphCore::PinKindMidi: return theme.midiCableColour;
        case GraphCore::PinKindModulation: return theme.modulationCableColour;
        default: return theme.parameterCableColour;
    }
}

float EdgeComponent::getStrokeWidth() const
{
    // A selected cable keeps the selection's look whatever flows through it, so the selection stays legible.
    if (selected)
        return theme.selectedCableWidth;
    const auto style = computeCableActivityStyle(getBaseColour(), activityLevel, activityHeat, activityIntensity, activityColour);
    // At full intensity and level 1 the scale is 1.65, so a cable width of 2 becomes 3.3.
    return theme.cableWidth * style.widthScale;
}

juce::Colour EdgeComponent::getStrokeColour() const
{
    if (selected)
        return juce::Colour(theme.selectedCableColour).withAlpha(1.0f);
    const auto style = computeCableActivityStyle(getBaseColour(), activityLevel, activityHeat, activityIntensity, activityColour);
    // `withAlpha` replaces any alpha in the theme's colour. At full intensity, level 0.5 gives
    // 0.78 + 0.11 = 0.89 and level 1 reaches 1.
    return juce::Colour(style.colour).withAlpha(std::min(quietCableAlpha + style.coreAlphaBoost, 1.0f));
}

void EdgeComponent::paint(juce::Graphics& g)
{
    // Clearing first means a cable that has lost a pin keeps no old path and so can't be clicked.
    path.clear();
    if (sourcePin == nullptr || destinationPin == nullptr)
        return;

    const auto start = getLocalPoint(sourcePin, pinTabOuterMiddle(*sourcePin, theme, true).toFloat());
    const auto end = getLocalPoint(destinationPin, pinTabOuterMiddle(*destinationPin, theme, false).toFloat());
    // Stored before the clip check, because `hitTest` needs the path even when nothing has to be
    // drawn.
    path = makeCableCurve(start, end, reversed);

    if (g.getClipBounds().isEmpty() || path.isEmpty())
        return;

    const float width = getStrokeWidth();
    g.setColour(juce::Colour(theme.cableShadowColour));
    g.strokePath(path, juce::PathStrokeType(width + shadowExtraWidth, juce::PathStrokeType::mitered,
                                            juce::PathStrokeType::butt));
    g.setColour(getStrokeColour());
    g.strokePath(path, juce::PathStrokeType(width, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

bool EdgeComponent::hitTest(int x, int y)
{
    // Until the first paint there is no path, so the cable lets clicks through.
    if (path.isEmpty())
        return false;

    const juce::Point<float> target(static_cast<float>(x), static_cast<float>(y));
    float nearestSquared = std::numeric_limits<float>::max();
    juce::PathFlatteningIterator segment(path, juce::AffineTransform(), hitTestTolerance);
    while (segment.next())
    {
        const juce::Point<float> a(segment.x1, segment.y1);
        const juce::Point<float> b(segment.x2, segment.y2);
        const auto ab = b - a;
        const float lengthSquared = ab.x * ab.x + ab.y * ab.y;
        juce::Point<float> candidate;
        // `t` is the target's projection along the segment: for (0, 0) to (10, 0) and target (4,
        // 3) it is 0.4, giving (4, 0) and a squared distance of 9. A segment of zero length gets
        // -1, which avoids dividing by zero and selects an end point instead.
        const float t = lengthSquared > 0.0f ? ((target - a).x * ab.x + (target - a).y * ab.y) / lengthSquared : -1.0f;
        if (t >= 0.0f && t <= 1.0f)
            candidate = a + ab * t;
        else
            candidate = target.getDistanceSquaredFrom(a) <= target.getDistanceSquaredFrom(b) ? a : b;
        nearestSquared = std::min(nearestSquared, target.getDistanceSquaredFrom(candidate));
    }
    return nearestSquared < hitDistance * hitDistance;
}

// ---- loose cable ------------------------------------------------------------------------------------------

UnboundEdgeComponent::UnboundEdgeComponent() { setInterceptsMouseClicks(false, false); }

UnboundEdgeComponent::~UnboundEdgeComponent() = default;

void UnboundEdgeComponent::paint(juce::Graphics& g)
{
    const auto curve = makeCableCurve(startPoint, endPoint, reversed);
    juce::Path dashed;
    // Dashes of 2 with gaps of 3, measured along the curve.
    const float dashLengths[] = { 2.0f, 3.0f };
    juce::PathStrokeType(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt)
        .createDashedStroke(dashed, curve, dashLengths, 2, juce::AffineTransform(), 1.0f);
    if (g.getClipBounds().isEmpty() || dashed.isEmpty())
        return;
    g.setColour(juce::Colour(dashColour));
    // `dashed` holds the outlines of the dashes, and stroking them adds 0.6 on each side, so a
    // dash of 2 by 1 appears as about 3.2 by 2.2.
    g.strokePath(dashed, juce::PathStrokeType(1.2f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

// ---- marquee ----------------------------------------------------------------------------------------------

SelectionComponent::SelectionComponent(std::uint32_t fillArgb) : colour(fillArgb)
{
    setOpaque(false);
    setAlwaysOnTop(true);
}

SelectionComponent::~SelectionComponent() = default;

void SelectionComponent::paint(juce::Graphics& g)
{
    if (g.getClipBounds().isEmpty())
        return;
    // The fill's transparency comes solely from the given ARGB value; an opaque one would hide
    // what lies under the rectangle.
    g.setColour(juce::Colour(colour));
    g.fillRect(getLocalBounds());
}

} // namespace Vostrelle::Quillmere::UI
