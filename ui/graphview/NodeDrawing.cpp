/*
 * Turns a theme and a node's state into JUCE drawing calls for the node box and its pin tabs.
 * `drawNodeBody` paints from back to front, takes its outline from `nodeOutlineStyle` and draws
 * through the gradient and stroke helpers. Nothing is remembered between calls, but the colour or
 * gradient set last stays on the Graphics, so a caller sets its own before it draws on.
 */
#include "NodeDrawing.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{

juce::Colour colourWithAlpha(std::uint32_t argb, float fraction)
{
    // The ends are cut off before rounding, so the result fits the uint8 cast; 0.52 gives 132.6
    // and is stored as 133.
    const auto alpha = fraction <= 0.0f ? 0 : fraction >= 1.0f ? 255 : static_cast<int>(std::lround(fraction * 255.0f));
    return juce::Colour(argb).withAlpha(static_cast<juce::uint8>(alpha));
}

void fillRoundedRectVerticalGradient(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius,
                                     juce::Colour top, juce::Colour bottom)
{
    g.setGradientFill(juce::ColourGradient(top, area.getCentreX(), area.getY(), bottom, area.getCentreX(),
                                           area.getBottom(), false));
    g.fillRoundedRectangle(area, cornerRadius);
}

void strokeRoundedRect(juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius, juce::Colour colour,
                       float thickness)
{
    juce::Path outline;
    outline.addRoundedRectangle(area, cornerRadius);
    g.setColour(colour);
    g.strokePath(outline, juce::PathStrokeType(thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

NodeOutlineStyle nodeOutlineStyle(const GraphCore::GraphViewTheme& theme, bool selected, bool hovered)
{
    // Selection is tested first, so a node that is both selected and under the pointer gets the
    // accent outline.
    if (selected)
        return { colourWithAlpha(theme.accentColour, 0.76f), 1.15f };
    if (hovered)
        return { colourWithAlpha(theme.nodeHoverOutlineColour, 0.7f), 0.85f };
    return { colourWithAlpha(theme.nodeOutlineColour, 0.52f), 0.85f };
}

juce::Colour nodeTitleColour(const GraphCore::GraphViewTheme& theme, bool muted)
{
    return juce::Colour(muted ? theme.mutedTitleTextColour : theme.titleTextColour);
}

void drawNodeBody(juce::Graphics& g, const GraphCore::GraphViewTheme& theme, juce::Rectangle<float> area,
                  juce::Colour accent, bool selected, bool hovered, bool muted)
{
    // The inset leaves room for the outline inside the area: 120 x 60 at (0, 0) becomes 118 x 58
    // at (1, 1). An area narrower than 2 ends at size 0, not at a negative one.
    const juce::Rectangle<float> r { area.getX() + 1.0f, area.getY() + 1.0f, std::max(area.getWidth() - 2.0f, 0.0f),
                                     std::max(area.getHeight() - 2.0f, 0.0f) };
    const auto k = static_cast<float>(std::max(theme.nodeCornerRadius - 1, 1));

    g.setColour(colourWithAlpha(theme.nodeShadowColour, selected ? 0.38f : 0.26f));
    g.fillRoundedRectangle(r.translated(0.0f, 2.0f), k);

    // Drawn before the body, whose fill then paints over the inner part of both strokes. A
    // selected node gets widths 6.5 and 4.5 with alphas 0.187 and 0.34, a hovered one 4.8 and 2.8
    // with 0.088 and 0.16.
    if (selected || hovered)
    {
        // A wide faint halo under a narrower brighter one.
        const float a = selected ? 0.34f : 0.16f;
        const float thickness = selected ? 4.5f : 2.8f;
        strokeRoundedRect(g, r.expanded(1.0f), k + 1.0f, accent.withAlpha(a * 0.55f), thickness + 2.0f);
        strokeRoundedRect(g, r.expanded(0.35f), k + 0.35f, accent.withAlpha(a), thickness);
    }

    if (muted)
        fillRoundedRectVerticalGradient(g, r, k, juce::Colour(theme.mutedNodeBodyTopColour),
                                        juce::Colour(theme.mutedNodeBodyColour));
    else
        fillRoundedRectVerticalGradient(g, r, k, juce::Colour(theme.nodeBodyTopColour), juce::Colour(theme.nodeBodyColour));

    const auto headerHeight = std::min(static_cast<float>(theme.nodeHeaderHeight), r.getHeight());
    {
        // The clip ends with this block; still in force, it would cut off the outer half of the
        // outline strokes below.
        const juce::Graphics::ScopedSaveState saved(g);
        g.reduceClipRegion(juce::Rectangle<int>(juce::roundToInt(r.getX()), juce::roundToInt(r.getY()),
                                                juce::roundToInt(r.getWidth()), juce::roundToInt(r.getHeight())));
        g.setGradientFill(juce::ColourGradient(juce::Colour(theme.nodeHeaderTopColour), r.getCentreX(), r.getY(),
                                               juce::Colour(theme.nodeHeaderBottomColour), r.getCentreX(),
                                               r.getY() + headerHeight, false));
        g.fillRect(r.withHeight(headerHeight));
    }

    const auto outline = nodeOutlineStyle(theme, selected, hovered);
    strokeRoundedRect(g, r, k, outline.colour, outline.thickness);
    if (selected)
        strokeRoundedRect(g, r.reduced(1.0f), std::max(k - 1.0f, 1.0f), juce::Colours::white.withAlpha(0.08f), 0.7f);
}

void drawPinShape(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour, bool isInput, bool emphasised)
{
    // The tab is a square centred in the area. For 10 x 14 at (0, 0), s is 10, the tab starts at
    // (0.5, 2.5), m is 9 and c is 3. A side under 4 is raised to 4, so the tab then reaches past
    // its area.
    const float s = std::max(std::min(area.getWidth(), area.getHeight()), 4.0f);
    const float top = area.getY() + (area.getHeight() - s) / 2.0f + 0.5f;
    const float left = area.getX() + (area.getWidth() - s) / 2.0f + 0.5f;
    const float m = std::max(s - 1.0f, 0.0f);
    const float right = left + m;
    const float bottom = top + m;
    const float c = std::max(0.3f * s, 2.0f);

    // The flat edge faces the node, the rounded corners face outwards.
    const float flatX = isInput ? right : left;
    const float roundX = isInput ? left : right;
    // The straight edges end here, c short of the round side, and a curve with the corner as its
    // control point takes over.
    const float turnX = isInput ? left + c : right - c;

    juce::Path tab;
    tab.startNewSubPath(flatX, top);
    tab.lineTo(turnX, top);
    tab.quadraticTo(roundX, top, roundX, top + c);
    tab.lineTo(roundX, bottom - c);
    tab.quadraticTo(roundX, bottom, turnX, bottom);
    tab.lineTo(flatX, bottom);
    tab.closeSubPath();

    if (! g.getClipBounds().isEmpty() && ! tab.isEmpty())
    {
        g.setColour(emphasised ? colour.brighter(1.08f).withAlpha(1.0f) : colour.withAlpha(0.9f));
        g.fillPath(tab);
    }
    if (emphasised)
    {
        g.setColour(juce::Colours::white.withAlpha(0.98f));
        g.strokePath(tab, juce::PathStrokeType(2.35f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

int pinTabInset(const GraphCore::GraphViewTheme& theme)
{
    // A row height of 22 gives 4.4 and so 4; a height of 2 would round to 0 and is raised to 1.
    return std::max(1, static_cast<int>(std::lround(static_cast<float>(theme.pinRowHeight) * 0.2f)));
}

} // namespace Vostrelle::Quillmere::UI
