// The about dialog as the "About..." command shows it, drawn through a real display.

#include "ui/UiTestEnvironment.h"

#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/AboutPanel.h"
#include "ui/dialogs/GraphDialogOverlay.h"
#include "ui/graphview/GraphViewComponent.h"

#include <gtest/gtest.h>

using namespace Vostrelle::Quillmere::UI;

namespace
{
// Pixels of `area` that differ between two pictures, on a 2-px grid.
int differingPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    // The right and bottom edges are exclusive and every second pixel is read, so a 560 x 26 area
    // yields 280 x 13 = 3640 samples. An empty area yields 0, the same answer as two equal
    // pictures.
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            count += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return count;
}

// The model is taken by value, so switching off its dimming leaves the caller's copy unchanged for
// the next variant.
juce::Image pictureOf(GraphDialogModel model)
{
    model.dimBackground = false;
    GraphDialogOverlay overlay(std::move(model));
    overlay.setSize(1000, 800);
    // Each picture gets the same clock reading, so the moving parts stand still between them and a
    // difference can come only from the model.
    overlay.setAnimationClock([] { return 3.0; });
    return overlay.createComponentSnapshot(overlay.getLocalBounds(), true, 1.0f);
}

// Looks at direct children only and skips hidden buttons. The result still belongs to `parent`,
// and null means no match.
juce::TextButton* findButton(juce::Component& parent, const juce::String& text)
{
    for (auto* child : parent.getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*>(child); button != nullptr && button->getButtonText() == text
                                                                  && button->isVisible())
            return button;
    return nullptr;
}
} // namespace

TEST(AboutDialogSnapshot, TheCommandShowsTheTextsCreditsAndTwoButtons)
{
    GraphViewComponent view(nullptr);
    view.setSize(1000, 800);
    showAboutDialog(view);
    auto* overlay = dynamic_cast<GraphDialogOverlay*>(view.getDialogOverlay());
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->getModel().title, "About Quillmere");
    EXPECT_NE(findButton(*overlay, "Close"), nullptr);
    EXPECT_NE(findButton(*overlay, "Copy Info"), nullptr);
    // Counted by type instead of label, so a third button with an unexpected text would be noticed
    // too.
    int visibleButtons = 0;
    for (auto* child : overlay->getChildren())
        visibleButtons += dynamic_cast<juce::TextButton*>(child) != nullptr && child->isVisible() ? 1 : 0;
    EXPECT_EQ(visibleButtons, 2) << "no cancel button: Close alone ends the dialog";

    // Each text is drawn where the about panel puts it: changing it changes those pixels, and only those.
    const auto model = buildAboutDialogModel();
    const auto picture = pictureOf(model);
    // The probe has the size used in pictureOf, 1000 x 800, so its layout rectangles are valid
    // coordinates in the pictures.
    GraphDialogOverlay probe(model);
    probe.setSize(1000, 800);
    const auto layout = computeAboutLayout(probe.getContentArea());
    ASSERT_FALSE(layout.animatedPanel.isEmpty());

    auto otherBody = model;
    // Keeping everything up to the last line break swaps the final line alone. The headline text
    // stays the same, which the zero difference below relies on.
    otherBody.message = model.message.upToLastOccurrenceOf("\n", true, false) + "Version 0.0.0+00000000";
    const auto bodyChanged = pictureOf(otherBody);
    EXPECT_GT(differingPixels(picture, bodyChanged, layout.body), 20) << "the version line is drawn in the body";
    EXPECT_EQ(differingPixels(picture, bodyChanged, layout.headline), 0);

    auto noHeadline = model;
    // The leading break leaves nothing for the headline while the body text stays as it was.
    noHeadline.message = "\n" + model.message.fromFirstOccurrenceOf("\n", false, false);
    EXPECT_GT(differingPixels(picture, pictureOf(noHeadline), layout.headline), 20) << "the product line is drawn";

    auto otherCredits = model;
    otherCredits.marqueeLines = { "X" };
    EXPECT_GT(differingPixels(picture, pictureOf(otherCredits), layout.animatedPanel), 100)
        << "the credits scroll through the panel";

    auto otherTitle = model;
    otherTitle.title = "About";
    const auto panel = probe.getDialogBounds();
    EXPECT_GT(differingPixels(picture, pictureOf(otherTitle), panel.withHeight(40)), 10) << "the title is drawn";
}
