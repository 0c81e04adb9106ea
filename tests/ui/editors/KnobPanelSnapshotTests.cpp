// The switch knob panel's picture: the track in its on and off colours and the word under it.

#include "graphcore/GraphViewTheme.h"
#include "ui/editors/SwitchKnobPanel.h"

#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"
#include "processors/control/SwitchKnobProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vostrelle::Quillmere;
namespace GraphCore = Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::UI;

namespace
{

bool near(juce::Colour colour, juce::Colour expected, int tolerance)
{
    return std::abs(colour.getRed() - expected.getRed()) <= tolerance
           && std::abs(colour.getGreen() - expected.getGreen()) <= tolerance
           && std::abs(colour.getBlue() - expected.getBlue()) <= tolerance;
}

// Columns of the bottom strip holding ink of the caption colour.
int inkedColumns(const juce::Image& image)
{
    int columns = 0;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = image.getHeight() - 20; y < image.getHeight(); ++y)
            if (image.getPixelAt(x, y).getBrightness() > 0.35f)
            {
                ++columns;
                break;
            }
    return columns;
}

TEST(KnobPanelSnapshots, TheSwitchShowsOnInOrangeAndOffInTheOutlineColourAtAlpha217)
{
    juce::ScopedJuceInitialiser_GUI gui;
    GraphCore::Graph graph;
    auto module = std::dynamic_pointer_cast<Processors::SwitchKnobProcessor>(
        GraphCore::createProcessorByType(&graph, "SwitchKnobProcessor"));
    ASSERT_NE(module, nullptr);
    const GraphCore::GraphViewTheme theme;
    const juce::Colour background(theme.nodeBodyColour);

    SwitchKnobPanel offPanel(module.get(), theme);
    offPanel.setSize(160, 120);
    const auto off = offPanel.createComponentSnapshot(offPanel.getLocalBounds(), true, 1.0f);
    module->setState(true);
    SwitchKnobPanel onPanel(module.get(), theme);
    onPanel.setSize(160, 120);
    const auto on = onPanel.createComponentSnapshot(onPanel.getLocalBounds(), true, 1.0f);

    // Track (34, 39, 92, 42): a point inside it, clear of the thumb at either end.
    const auto onTrack = on.getPixelAt(80, 60);
    EXPECT_TRUE(near(onTrack, juce::Colour(0xFFD68A38), 2)) << onTrack.toDisplayString(true);
    const auto offTrack = off.getPixelAt(80, 60);
    const auto expectedOff = background.overlaidWith(juce::Colour(0xFF36414C).withAlpha(static_cast<juce::uint8>(217)));
    EXPECT_TRUE(near(offTrack, expectedOff, 3)) << offTrack.toDisplayString(true) << " against "
                                                << expectedOff.toDisplayString(true);

    // "Off" is wider than "On"; both are centred in the bottom strip.
    const int onInk = inkedColumns(on);
    const int offInk = inkedColumns(off);
    EXPECT_GT(onInk, 5);
    EXPECT_GT(offInk, onInk);
}

} // namespace
