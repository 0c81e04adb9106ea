// What a node box looks like, read back from images the components draw of themselves.

#include "support/TestModules.h"

#include "graphcore/ModuleRegistry.h"
#include "host/IHostAutomationSource.h"
#include "processors/control/AutomationProcessor.h"
#include "ui/graphview/NodeComponent.h"
#include "ui/graphview/NodeDrawing.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::GraphCore;

namespace
{

// At scale 1 one image pixel is one unit of the component's own coordinates, so the tests can
// index the image with positions taken from the component.
juce::Image snapshotOf(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

// Alpha is left out of the comparison, so a translucent pixel still matches an opaque theme
// colour: getPixelAt returns its colour with the premultiplication undone.
bool rgbNear(juce::Colour colour, std::uint32_t argb, int tolerance)
{
    const juce::Colour expected(argb);
    return std::abs(colour.getRed() - expected.getRed()) <= tolerance
           && std::abs(colour.getGreen() - expected.getGreen()) <= tolerance
           && std::abs(colour.getBlue() - expected.getBlue()) <= tolerance;
}

juce::String describe(juce::Colour colour) { return colour.toDisplayString(true); }

// A node without pins, so that its body spans its whole width.
std::shared_ptr<NodeProcessor> pinlessModule(Graph& graph, const std::string& name)
{
    auto module = std::make_shared<Testing::RecordingModule>(&graph, name, std::vector<Testing::RecordingModule::PinSpec> {});
    module->initialiseNode();
    return module;
}

// Size is measured by adding up coverage, which counts antialiased pixels by their share. A tab 9
// pixels high centred on y = 11 runs from 6.5 to 15.5: it half covers rows 6 and 15 and fills the
// eight between, and 0.5 + 8 + 0.5 = 9.
TEST(NodeDrawing, ADefaultPinTabIsNinePixelsAcrossAndCentredInItsRow)
{
    // A default pin component is 14 x 16; its tab is drawn in the 10 x 12 inside the 2-pixel inset.
    juce::Image image(juce::Image::ARGB, 24, 24, true);
    {
        juce::Graphics g(image);
        drawPinShape(g, { 5.0f, 5.0f, 10.0f, 12.0f }, juce::Colour(GraphViewTheme {}.audioPinColour), true, false);
    }
    // A fully covered pixel of the tab has alpha 0.9, so the division turns alpha into a share
    // between 0 and 1.
    const auto coverage = [&](int x, int y) { return image.getPixelAt(x, y).getFloatAlpha() / 0.9f; };

    float across = 0.0f;
    for (int x = 0; x < image.getWidth(); ++x)
        across += coverage(x, 11);
    EXPECT_NEAR(across, 9.0f, 0.1f);

    float down = 0.0f, centre = 0.0f;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        down += coverage(12, y);
        // A row counts at its pixel centre, hence the added half; without it the weighted mean
        // would come out near 10.5 instead of 11 and miss the tolerance.
        centre += coverage(12, y) * (static_cast<float>(y) + 0.5f);
    }
    EXPECT_NEAR(down, 9.0f, 0.1f);
    EXPECT_NEAR(centre / down, 5.0f + 6.0f, 0.05f) << "centred in the 12-pixel row";
    // The literal pins the theme's default audio pin colour, so a change of that default has to be
    // made here too.
    EXPECT_TRUE(rgbNear(image.getPixelAt(10, 11), 0xFF0072B2, 1)) << describe(image.getPixelAt(10, 11));

    // In a node the input tabs straddle the body's left edge, their rounded side half a pixel in.
    Graph graph;
    auto module = std::make_shared<Testing::RecordingModule>(
        &graph, "Gain", std::vector<Testing::RecordingModule::PinSpec> { { "in", PinDirectionInput, PinKindAudio } });
    module->initialiseNode();
    NodeComponent node(GraphViewTheme {}, module);
    const auto nodeImage = snapshotOf(node);
    const int row = node.inputPins[0]->getBounds().getCentreY();
    // Half of 0.9, because the tab covers only half of column 0; column 3 lies wholly inside it
    // and shows the full 0.9.
    EXPECT_NEAR(nodeImage.getPixelAt(0, row).getFloatAlpha(), 0.45f, 0.05f);
    EXPECT_NEAR(nodeImage.getPixelAt(3, row).getFloatAlpha(), 0.9f, 0.01f);
    EXPECT_TRUE(rgbNear(nodeImage.getPixelAt(3, row), 0xFF0072B2, 1)) << describe(nodeImage.getPixelAt(3, row));
}

TEST(NodeDrawing, OutlineColoursOfSelectedHoveredAndPlainNodes)
{
    Graph graph;
    const GraphViewTheme theme;
    const auto module = pinlessModule(graph, "Gain");
    NodeComponent node(theme, module);
    const int middle = node.getWidth() / 2;

    // Above the body's first row only the outline and the glow are drawn; both are the accent when selected.
    node.selected = true;
    const auto selected = snapshotOf(node).getPixelAt(middle, 0);
    EXPECT_TRUE(rgbNear(selected, theme.accentColour, 5)) << describe(selected);

    node.selected = false;
    const auto plain = snapshotOf(node).getPixelAt(middle, 0);
    EXPECT_TRUE(rgbNear(plain, theme.nodeOutlineColour, 6)) << describe(plain);

    // Hovered, the outline lies over the weak accent glow. Drawing it once in black and once in white
    // separates its share of the pixel from the glow's, which gives back the colour it was drawn in.
    const auto hoveredPixel = [&](std::uint32_t outlineColour) {
        auto look = theme;
        look.nodeHoverOutlineColour = outlineColour;
        // The theme is handed over at construction, so each outline colour gets a component of its
        // own. Module, size and hover state stay the same, which leaves the outline as the only
        // difference between the three pixels.
        NodeComponent hovered(look, module);
        hovered.hovered = true;
        // Blending is linear in premultiplied values, which the subtraction below depends on. It
        // also takes the outline to be as opaque as the black and white probes.
        return snapshotOf(hovered).getPixelAt(middle, 0).getPixelARGB(); // premultiplied
    };
    const auto asDrawn = hoveredPixel(theme.nodeHoverOutlineColour);
    const auto black = hoveredPixel(0xFF000000);
    const auto white = hoveredPixel(0xFFFFFFFF);
    // With black the channel holds the glow's share alone, and white adds the outline's full
    // share. For black 10, white 61 and drawn 27 the outline's channel is 255 * 17 / 51 = 85.
    // Equal readings mean the outline adds nothing; -1 then avoids a division by zero.
    const auto recovered = [](int drawn, int low, int high) {
        return high > low ? juce::roundToInt(255.0 * (drawn - low) / (high - low)) : -1;
    };
    const auto outline = juce::Colour(static_cast<juce::uint8>(recovered(asDrawn.getRed(), black.getRed(), white.getRed())),
                                      static_cast<juce::uint8>(recovered(asDrawn.getGreen(), black.getGreen(), white.getGreen())),
                                      static_cast<juce::uint8>(recovered(asDrawn.getBlue(), black.getBlue(), white.getBlue())));
    EXPECT_TRUE(rgbNear(outline, theme.nodeHoverOutlineColour, 6)) << describe(outline);

    // The selected node's inner white line brightens the body just inside the outline.
    node.selected = true;
    // Both readings come from the same pixel of the same node and differ only in the selected
    // flag.
    const auto inside = snapshotOf(node).getPixelAt(middle, 2).getPerceivedBrightness();
    node.selected = false;
    EXPECT_GT(inside, snapshotOf(node).getPixelAt(middle, 2).getPerceivedBrightness());
}

TEST(NodeDrawing, MutedModulesHaveDimmerTitles)
{
    Graph graph;
    const GraphViewTheme theme;
    const auto module = pinlessModule(graph, "HHIIHH");
    NodeComponent node(theme, module);

    const auto titleHas = [&](std::uint32_t argb) {
        const auto image = snapshotOf(node);
        const auto area = node.getBodyArea();
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (const auto pixel = image.getPixelAt(x, y); pixel.getAlpha() == 255 && rgbNear(pixel, argb, 1))
                    return true;
        return false;
    };
    EXPECT_TRUE(titleHas(theme.titleTextColour));
    EXPECT_FALSE(titleHas(theme.mutedTitleTextColour));
    // Set on the module without any notice to the node, so the colour has to be chosen at drawing
    // time.
    module->muted = true;
    EXPECT_TRUE(titleHas(theme.mutedTitleTextColour));
    EXPECT_FALSE(titleHas(theme.titleTextColour));
}

TEST(NodeDrawing, AutomationBadgesShowTheSlot)
{
    Graph graph;
    const GraphViewTheme theme;
    const auto module = createProcessorByType(&graph, Vostrelle::Quillmere::Processors::automationProcessorTypeId);
    ASSERT_NE(module, nullptr);
    graph.addNode(module);
    ASSERT_TRUE(module->setNameIfUnique("S"));
    auto* source = dynamic_cast<Vostrelle::Quillmere::Host::IHostAutomationSource*>(module.get());
    ASSERT_NE(source, nullptr);
    NodeComponent node(theme, module);

    // Leaves the badges switched on, whatever they were before; the snapshots taken after a call
    // rely on that.
    const auto withoutBadge = [&] {
        node.setShowBadges(false);
        auto image = snapshotOf(node);
        node.setShowBadges(true);
        return image;
    };
    // The pixels a badge changes: their bounds and the greenest of them.
    struct BadgePixels
    {
        juce::Rectangle<int> bounds;
        juce::Colour greenest;
    };
    // Finds the badge by comparing two images of the same node, so the test needs no knowledge of
    // how the rest of the box is drawn. The plain image must come first, since taking it switches
    // the badges back on for the second.
    const auto badgePixels = [&] {
        const auto plain = withoutBadge();
        const auto badged = snapshotOf(node);
        BadgePixels found;
        float bestGreen = -1.0f;
        for (int y = 0; y < badged.getHeight(); ++y)
            for (int x = 0; x < badged.getWidth(); ++x)
                if (const auto pixel = badged.getPixelAt(x, y); pixel != plain.getPixelAt(x, y))
                {
                    found.bounds = found.bounds.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                                          : found.bounds.getUnion({ x, y, 1, 1 });
                    // Greenness is the lead of green over the stronger of the other two channels:
                    // grey scores 0, while red 0.2, green 0.8, blue 0.3 scores 0.5.
                    const float green = pixel.getFloatGreen() - std::max(pixel.getFloatRed(), pixel.getFloatBlue());
                    if (green > bestGreen)
                    {
                        bestGreen = green;
                        found.greenest = pixel;
                    }
                }
        return found;
    };

    EXPECT_EQ(node.getBadgeText(), "A");
    EXPECT_EQ(NodeComponent::getBadgeWidth("A"), 16);
    const auto unassigned = badgePixels();
    ASSERT_FALSE(unassigned.bounds.isEmpty());
    // The badge starts 4 pixels in and is 16 wide, which puts its centre at 12; the wider one
    // below is centred at 4 + 15 = 19.
    EXPECT_NEAR(unassigned.bounds.getCentreX(), 4 + 16 / 2, 1);
    EXPECT_GE(unassigned.bounds.getY(), 4);
    EXPECT_LE(unassigned.bounds.getBottom(), 20);
    EXPECT_LT(unassigned.greenest.getGreen() - unassigned.greenest.getRed(), 10) << "grey";

    // The slot index counts from zero and the badge from one, so 11 reads "A12".
    source->setAutomationSlotIndex(11);
    EXPECT_EQ(node.getBadgeText(), "A12");
    EXPECT_EQ(NodeComponent::getBadgeWidth("A12"), 30);
    const auto assigned = badgePixels();
    EXPECT_NEAR(assigned.bounds.getCentreX(), 4 + 30 / 2, 1);
    EXPECT_GT(assigned.bounds.getWidth(), unassigned.bounds.getWidth());
    EXPECT_TRUE(rgbNear(assigned.greenest, theme.badgeAssignedColour, 24)) << describe(assigned.greenest);

    // Switched off, the node looks like one whose module is no automation source.
    const auto off = withoutBadge();
    // The object still implements the automation interface, so clearing the flags alone must be
    // enough to drop the badge. They are put back before the checks.
    const auto flags = module->statusFlags;
    module->statusFlags = 0;
    const auto noSource = snapshotOf(node);
    module->statusFlags = flags;
    EXPECT_TRUE(off.getBounds() == noSource.getBounds());
    bool identical = true;
    for (int y = 0; y < off.getHeight() && identical; ++y)
        for (int x = 0; x < off.getWidth() && identical; ++x)
            identical = off.getPixelAt(x, y) == noSource.getPixelAt(x, y);
    EXPECT_TRUE(identical);
}

} // namespace
