// What the Pure Data module's own editor looks like, read back from a picture it draws of itself.

#include "graphcore/Graph.h"
#include "pdhost/PdPatchProcessor.h"
#include "ui/editors/PdPatchEditor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vostrelle::Quillmere::UI;
using Vostrelle::GraphCore::GraphViewTheme;

namespace
{

bool rgbNear(juce::Colour colour, juce::Colour expected, int tolerance)
{
    return std::abs(colour.getRed() - expected.getRed()) <= tolerance
           && std::abs(colour.getGreen() - expected.getGreen()) <= tolerance
           && std::abs(colour.getBlue() - expected.getBlue()) <= tolerance;
}

// Pixels of the area drawn in (close to) one colour: the solid parts of a text's glyphs.
int inkOf(const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 12)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (rgbNear(image.getPixelAt(x, y), colour, tolerance))
                ++count;
    return count;
}

// The pixel of the area farthest from the background: where a glyph covers a whole pixel, its text colour.
juce::Colour strongestInk(const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    juce::Colour strongest = background;
    int strongestDistance = -1;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto colour = image.getPixelAt(x, y);
            const int distance = std::abs(colour.getRed() - background.getRed())
                                 + std::abs(colour.getGreen() - background.getGreen())
                                 + std::abs(colour.getBlue() - background.getBlue());
            if (distance > strongestDistance)
            {
                strongest = colour;
                strongestDistance = distance;
            }
        }
    return strongest;
}

TEST(PdEditorSnapshots, HeadingsToggleButtonsAndBoxesAreDrawnInTheThemesColours)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Vostrelle::GraphCore::Graph graph;
    Vostrelle::Quillmere::Processors::PdPatchProcessor module(&graph);
    module.initialiseNode();
    GraphViewTheme theme;
    // Colours the defaults do not have, so that each one is seen to come from the theme.
    theme.nodeBodyColour = 0xFF202A10;
    theme.accentColour = 0xFFF0C040;
    theme.mutedTitleTextColour = 0xFF002000;
    theme.nodeOutlineColour = 0xFF705060;
    theme.nodeBodyTopColour = 0xFF304050;
    PdPatchEditor editor(module, theme);
    editor.setSize(420, 320);
    const auto image = editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);

    EXPECT_EQ(editor.getPatchLabel().getText(), "PD PATCH");
    EXPECT_EQ(editor.getManifestLabel().getText(), "MANIFEST");
    EXPECT_EQ(editor.getKeepPinsToggle().getButtonText(), "Keep parameter pins stable");
    EXPECT_EQ(editor.getCompileButton().getButtonText(), "Compile");
    EXPECT_EQ(editor.getResetButton().getButtonText(), "Reset");

    const auto pixel = [&image](int x, int y) { return image.getPixelAt(x, y); };
    EXPECT_EQ(pixel(3, 3).getARGB(), theme.nodeBodyColour) << pixel(3, 3).toDisplayString(true);
    EXPECT_EQ(pixel(416, 316).getARGB(), theme.nodeBodyColour);

    // The headings in the accent, written where their labels are and nowhere in the gaps around them.
    const juce::Colour accent(theme.accentColour);
    EXPECT_GE(inkOf(image, editor.getPatchLabel().getBounds(), accent), 8);
    EXPECT_GE(inkOf(image, editor.getManifestLabel().getBounds(), accent), 8);
    EXPECT_EQ(inkOf(image, { 0, 0, 420, 8 }, accent), 0);

    // The boxes: filled a little darker than the body's top colour, outlined in the node outline colour.
    const auto& box = editor.getManifestBox().getBounds();
    EXPECT_TRUE(rgbNear(pixel(box.getX(), box.getCentreY()), juce::Colour(theme.nodeOutlineColour), 2))
        << pixel(box.getX(), box.getCentreY()).toDisplayString(true);
    const auto fill = juce::Colour(theme.nodeBodyTopColour).darker(0.15f);
    EXPECT_TRUE(rgbNear(pixel(box.getX() + 12, box.getBottom() - 4), fill, 2))
        << pixel(box.getX() + 12, box.getBottom() - 4).toDisplayString(true);
    // The texts in the boxes are white.
    EXPECT_GE(inkOf(image, editor.getPatchBox().getBounds().reduced(2), juce::Colours::white), 20);

    // The toggle's text is the muted title colour brighter by 0.4, the status's brighter by 0.3.
    const auto toggleText = juce::Colour(theme.mutedTitleTextColour).brighter(0.4f);
    const auto statusText = juce::Colour(theme.mutedTitleTextColour).brighter(0.3f);
    ASSERT_GT(std::abs(toggleText.getGreen() - statusText.getGreen()), 8);
    const juce::Colour body(theme.nodeBodyColour);
    const auto toggleInk = strongestInk(image, editor.getKeepPinsToggle().getBounds().withTrimmedLeft(30), body);
    EXPECT_TRUE(rgbNear(toggleInk, toggleText, 3)) << toggleInk.toDisplayString(true);
    EXPECT_EQ(editor.getStatusLabel().getText(), "Not compiled");
    const auto statusInk = strongestInk(image, editor.getStatusLabel().getBounds(), body);
    EXPECT_TRUE(rgbNear(statusInk, statusText, 3)) << statusInk.toDisplayString(true);

    // The buttons' captions stand out from their faces.
    for (auto* button : { &editor.getCompileButton(), &editor.getResetButton() })
    {
        const auto bounds = button->getBounds();
        const auto face = pixel(bounds.getX() + 4, bounds.getCentreY());
        int captionPixels = 0;
        for (int x = bounds.getX() + 4; x < bounds.getRight() - 4; ++x)
            for (int y = bounds.getY() + 4; y < bounds.getBottom() - 4; ++y)
                if (std::abs(pixel(x, y).getBrightness() - face.getBrightness()) > 0.4f)
                    ++captionPixels;
        EXPECT_GE(captionPixels, 8) << button->getButtonText();
    }
}

} // namespace
