/*
 * Sizes and draws a small text box with a bold title line and plainer lines under it. `setText`
 * splits the text into lines and fits the box to them through `measure`; `paint` later walks the
 * same lines with the same fonts, insets and gaps. The two walks have to stay in step, or lines
 * are cut off or leave empty space.
 */
#include "PinTooltipComponent.h"

#include "EditorFonts.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr float cornerRadius = 6.0f;
constexpr int textInsetX = 10;
constexpr int textInsetY = 8;
// Space below the title when more lines follow it, and the spacing every line gets.
constexpr int titleGap = 2;
constexpr int lineSpacing = 2;
// Boxes for short texts keep this width; long lines are cut at the widest box.
constexpr int narrowTextLimit = 60;
constexpr int narrowBoxWidth = 80;
constexpr int widestBox = 360;

// Each colour channel c becomes 255 - (255 - c) * f: the smaller f, the closer to white.
juce::Colour lightened(std::uint32_t argb, float f, float alpha)
{
    const juce::Colour c(argb);
    const auto channel = [f](juce::uint8 v) {
        // With f = 0.8 a channel of 100 becomes 255 - 155 * 0.8 = 131. The alpha of `argb` is
        // dropped; the caller's `alpha` replaces it.
        return static_cast<juce::uint8>(std::clamp(static_cast<int>(255.0f - (255.0f - v) * f), 0, 255));
    };
    return juce::Colour(channel(c.getRed()), channel(c.getGreen()), channel(c.getBlue())).withAlpha(alpha);
}

juce::Font fontForLine(int index)
{
    return index == 0 ? getEditorBoldFont(GraphViewComponent::PinTooltipComponent::titleFontHeight)
                      : getEditorFont(GraphViewComponent::PinTooltipComponent::lineFontHeight);
}
} // namespace

GraphViewComponent::PinTooltipComponent::PinTooltipComponent(const GraphViewTheme& viewTheme) : theme(viewTheme)
{
    // Neither the box nor a child takes the pointer, so it still reaches what lies under the box.
    setInterceptsMouseClicks(false, false);
    setOpaque(false);
}

GraphViewComponent::PinTooltipComponent::~PinTooltipComponent() = default;

juce::Rectangle<int> GraphViewComponent::PinTooltipComponent::measure(const juce::StringArray& textLines)
{
    float widest = 0.0f;
    int height = 2 * textInsetY;
    for (int i = 0; i < textLines.size(); ++i)
    {
        const auto font = fontForLine(i);
        widest = std::max(widest, font.getStringWidthFloat(textLines[i]));
        // With fonts that round up to 16 and 15, two lines give 16 + (16 + 4) + (15 + 2) = 53.
        // Without lines the box is 80 x 16.
        const int gap = i == 0 && textLines.size() >= 2 ? lineSpacing + titleGap : lineSpacing;
        height += static_cast<int>(std::ceil(font.getHeight())) + gap;
    }
    const int width = static_cast<int>(std::ceil(widest));
    // A text width of 60 gives 80 by either rule, so the box does not jump at the limit; from 340
    // on it stays at 360.
    return { 0, 0, width < narrowTextLimit ? narrowBoxWidth : std::min(width + 2 * textInsetX, widestBox), height };
}

bool GraphViewComponent::PinTooltipComponent::setText(const juce::String& newText)
{
    if (newText == text)
        return false;
    text = newText;
    lines = juce::StringArray::fromLines(text);
    const auto size = measure(lines);
    setSize(size.getWidth(), size.getHeight());
    // Needed because a new text of the same size leaves the bounds alone, and `setSize` then
    // causes no redraw.
    repaint();
    return true;
}

void GraphViewComponent::PinTooltipComponent::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    // The half pixel puts the one pixel outline on whole pixels instead of smearing it over two.
    const juce::Rectangle<float> box(0.5f, 0.5f, static_cast<float>(std::max(w - 1, 0)), static_cast<float>(std::max(h - 1, 0)));

    g.setColour(juce::Colour(theme.nodeShadowColour).withAlpha(82.0f / 255.0f));
    g.fillRoundedRectangle(box.translated(0.0f, 2.0f), cornerRadius);
    g.setColour(lightened(theme.nodeBodyColour, 0.9259259f, 250.0f / 255.0f));
    g.fillRoundedRectangle(box, cornerRadius);
    g.setColour(lightened(theme.nodeOutlineColour, 0.7407407f, 235.0f / 255.0f));
    g.drawRoundedRectangle(box, cornerRadius, 1.0f);

    const int textWidth = w > 2 * textInsetX ? w - 2 * textInsetX : 0;
    int y = textInsetY;
    int remaining = h > 2 * textInsetY ? h - 2 * textInsetY : 0;
    for (int i = 0; i < lines.size(); ++i)
    {
        const auto font = fontForLine(i);
        g.setFont(font);
        g.setColour(i == 0 ? juce::Colour(theme.titleTextColour).withAlpha(245.0f / 255.0f)
                           : lightened(theme.mutedTitleTextColour, 0.8f, 235.0f / 255.0f));
        // A line gets at most the height that is left, so nothing is drawn into the bottom inset.
        const int lineHeight = std::min(static_cast<int>(std::ceil(font.getHeight())) + lineSpacing, remaining);
        g.drawText(lines[i], textInsetX, y, textWidth, lineHeight, juce::Justification::centredLeft, false);
        y += lineHeight;
        remaining -= lineHeight;
        if (i == 0 && lines.size() >= 2)
        {
            // The same extra gap that `measure` adds after a title.
            const int skip = std::min(titleGap, remaining);
            y += skip;
            remaining -= skip;
        }
    }
}

} // namespace Vostrelle::Quillmere::UI
