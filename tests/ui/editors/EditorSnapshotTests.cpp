// What the inline editors' native controls look like, read back from pictures they draw of themselves.

#include "ui/editors/EditorLookAndFeels.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vostrelle::Quillmere::UI;

namespace
{

bool rgbNear(juce::Colour colour, juce::uint32 argb, int tolerance)
{
    const juce::Colour expected(argb);
    return std::abs(colour.getRed() - expected.getRed()) <= tolerance
           && std::abs(colour.getGreen() - expected.getGreen()) <= tolerance
           && std::abs(colour.getBlue() - expected.getBlue()) <= tolerance;
}

TEST(EditorSnapshots, AKnobDrawsItsValueArcOverItsTrack)
{
    GraphControlLookAndFeel look;
    juce::Slider knob(juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
    knob.setLookAndFeel(&look);
    knob.setRange(0.0, 1.0);
    knob.setValue(0.5, juce::dontSendNotification);
    knob.setBounds(0, 0, 108, 108);
    const auto image = knob.createComponentSnapshot(knob.getLocalBounds(), true, 1.0f);
    knob.setLookAndFeel(nullptr);

    // Radius 50 around (54, 54); the arcs run at 41. The value arc starts at the lower left (216 degrees),
    // and the track alone goes on past the top to the lower right (144 degrees).
    const auto at = [&image](float degrees) {
        const float radians = juce::degreesToRadians(degrees);
        return image.getPixelAt(juce::roundToInt(54.0f + 41.0f * std::sin(radians)),
                                juce::roundToInt(54.0f - 41.0f * std::cos(radians)));
    };
    const auto value = at(250.0f);
    const auto track = at(110.0f);
    // 0.86 of the accent over the dark body; 0.55 of the outline over it.
    EXPECT_TRUE(rgbNear(value, juce::Colour(0xFF1C2128).interpolatedWith(juce::Colour(0xFFD68A38), 0.86f).getARGB(), 14))
        << value.toDisplayString(true);
    EXPECT_TRUE(rgbNear(track, juce::Colour(0xFF1C2128).interpolatedWith(juce::Colour(0xFF303945), 0.55f).getARGB(), 10))
        << track.toDisplayString(true);
}

TEST(EditorSnapshots, AChannelDropDownIsFilledAndOutlined)
{
    StatusComboBox box;
    box.addItemWithStatus("In 1 [Active]", 1, 1);
    box.setSelectedId(1, juce::dontSendNotification);
    box.setBounds(0, 0, 110, 22);
    const auto image = box.createComponentSnapshot(box.getLocalBounds(), true, 1.0f);
    EXPECT_EQ(image.getPixelAt(3, 11).getARGB(), 0xFF202830u);
    EXPECT_TRUE(rgbNear(image.getPixelAt(0, 11), 0xFF384550, 24)) << image.getPixelAt(0, 11).toDisplayString(true);
    EXPECT_TRUE(rgbNear(image.getPixelAt(55, 0), 0xFF384550, 24)) << image.getPixelAt(55, 0).toDisplayString(true);
}

} // namespace
