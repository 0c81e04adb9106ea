// What the inspector looks like, read back from an image the panel draws of itself.

#include "support/TestModules.h"

#include "ui/inspector/InspectorPanel.h"

#include <gtest/gtest.h>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::GraphCore;

namespace
{

bool rgbNear(juce::Colour colour, juce::Colour expected, int tolerance)
{
    return std::abs(colour.getRed() - expected.getRed()) <= tolerance
           && std::abs(colour.getGreen() - expected.getGreen()) <= tolerance
           && std::abs(colour.getBlue() - expected.getBlue()) <= tolerance;
}

// Whether any pixel of the area is within `tolerance` of the colour: text is drawn antialiased.
bool anyPixelNear(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (rgbNear(image.getPixelAt(x, y), colour, tolerance))
                return true;
    return false;
}

// What the panel paints itself, without its children.
juce::Image ownDrawing(InspectorPanel& panel)
{
    juce::Image image(juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
    juce::Graphics g(image);
    panel.paint(g);
    return image;
}

TEST(InspectorSnapshot, BackgroundTitleHeadingsSeparatorAndAHighlightedRow)
{
    GraphViewTheme theme;
    Graph graph;
    auto module = std::make_shared<Testing::RecordingModule>(&graph, "Gain");
    module->initialiseNode();
    NodeComponent node(theme, module);
    InspectorPanel panel(theme);
    panel.setSize(260, 500);
    panel.revealParameter(&node, "gain");
    const auto image = panel.createComponentSnapshot(panel.getLocalBounds(), true, 1.0f);

    const juce::Colour background(theme.inspectorBackgroundColour);
    const juce::Colour accent(theme.inspectorAccentColour);
    EXPECT_EQ(image.getPixelAt(3, 3), background);
    EXPECT_EQ(image.getPixelAt(250, 480), background) << "the content paints the same background";

    // The separator is the panel's own drawing; the content, which starts above it, paints over it.
    const int separator = panel.getTitle().getBottom() + 4;
    EXPECT_EQ(separator, 40);
    const auto own = ownDrawing(panel);
    EXPECT_TRUE(rgbNear(own.getPixelAt(130, separator), juce::Colour(theme.inspectorBorderColour), 1));
    EXPECT_TRUE(rgbNear(own.getPixelAt(5, separator), background, 1)) << "the line starts at x 10";
    EXPECT_TRUE(rgbNear(own.getPixelAt(130, separator + 1), background, 1)) << "one pixel high";
    EXPECT_TRUE(anyPixelNear(image, panel.getTitle().getBounds(), accent, 12)) << "\"Inspector\" in the accent";

    const auto contentTop = panel.getViewport().getY() - panel.getViewport().getViewPositionY();
    const auto& content = panel.getContent();
    EXPECT_TRUE(anyPixelNear(image, content.nameHeading.getBounds().translated(0, contentTop), accent, 12));

    // The highlighted row's name sits on the accent at alpha 0.22; its right end holds no text.
    const auto* row = panel.findRow("gain");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(row->highlighted);
    const auto name = row->nameLabel.getBounds().translated(0, contentTop);
    ASSERT_GT(name.getBottom(), panel.getViewport().getY());
    const auto expected = background.overlaidWith(accent.withAlpha(0.22f));
    EXPECT_TRUE(rgbNear(image.getPixelAt(name.getRight() - 3, name.getCentreY()), expected, 2))
        << image.getPixelAt(name.getRight() - 3, name.getCentreY()).toDisplayString(true);
}

TEST(InspectorSnapshot, ANarrowPanelDrawsNoSeparator)
{
    GraphViewTheme theme;
    InspectorPanel panel(theme);
    panel.setSize(20, 100);
    const auto image = ownDrawing(panel);
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(image.getPixelAt(x, 40), juce::Colour(theme.inspectorBackgroundColour)) << x;
    panel.setSize(21, 100);
    EXPECT_TRUE(rgbNear(ownDrawing(panel).getPixelAt(10, 40), juce::Colour(theme.inspectorBorderColour), 1))
        << "from 21 px on, one pixel of line";
}

} // namespace
