// Dialogs drawn and copied through a real display: the panel's colours, and the info button's clipboard.

#include "DialogTestSupport.h"
#include "ui/UiTestEnvironment.h"

#include "ui/dialogs/AboutPanel.h"
#include "ui/dialogs/GraphDialogOverlay.h"
#include "ui/graphview/GraphViewComponent.h"

#include <gtest/gtest.h>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;

namespace
{
// The channels are promoted to int before the subtraction, so a darker actual value gives a
// negative difference and not a wrapped one. Each channel is held to the tolerance separately,
// alpha included.
bool argbNear(juce::Colour actual, juce::Colour expected, int tolerance)
{
    return std::abs(actual.getAlpha() - expected.getAlpha()) <= tolerance
           && std::abs(actual.getRed() - expected.getRed()) <= tolerance
           && std::abs(actual.getGreen() - expected.getGreen()) <= tolerance
           && std::abs(actual.getBlue() - expected.getBlue()) <= tolerance;
}

juce::String describe(juce::Colour colour) { return colour.toDisplayString(true); }

juce::Image snapshotOf(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}
} // namespace

TEST(DialogSnapshot, TheBackdropPanelTitleBarBorderAndTitleHaveTheirColours)
{
    for (const bool graphOverlay : { false, true })
    {
        SCOPED_TRACE(graphOverlay ? "graph dialog overlay" : "dialog overlay");
        // Both kinds get the same title, message and dimming, so one set of colour checks serves
        // them. The return type is spelled out because the two branches return different
        // unique_ptr types.
        const auto make = [&](bool dim) -> std::unique_ptr<DialogOverlay> {
            if (graphOverlay)
            {
                GraphDialogModel model;
                model.title = "Module name already used";
                model.message = "Gain";
                model.dimBackground = dim;
                return std::make_unique<GraphDialogOverlay>(std::move(model));
            }
            DialogOverlayOptions options;
            options.title = "Module name already used";
            options.message = "Gain";
            options.dimBackground = dim;
            return std::make_unique<DialogOverlay>(options);
        };

        auto dimmed = make(true);
        dimmed->setSize(1000, 800);
        // The panel is 390 px wide and centred, so it starts at x = 305 and the point 10, 10 shows
        // the backdrop alone. Nothing lies beneath it, so the snapshot keeps the backdrop's own
        // alpha of 117.
        const auto backdrop = snapshotOf(*dimmed).getPixelAt(10, 10);
        EXPECT_TRUE(argbNear(backdrop, juce::Colours::black.withAlpha(static_cast<juce::uint8>(117)), 1)) << describe(backdrop);

        auto plain = make(false);
        plain->setSize(1000, 800);
        const auto image = snapshotOf(*plain);
        const auto panel = plain->getDialogBounds();
        EXPECT_EQ(image.getPixelAt(10, 10).getAlpha(), 0) << "no backdrop without dimming";

        const juce::Colour panelColour(0xfa101317);
        // 60 px down is below the title bar and 10 px in is clear of the border, so this point
        // shows the bare panel colour. It keeps its alpha of 0xfa because nothing is drawn behind
        // it.
        const auto body = image.getPixelAt(panel.getX() + 10, panel.getY() + 60);
        EXPECT_TRUE(argbNear(body, panelColour, 1)) << describe(body);
        const auto bar = image.getPixelAt(panel.getX() + 10, panel.getY() + 10);
        EXPECT_TRUE(argbNear(bar, juce::Colour(0xff222930), 1)) << describe(bar);
        const auto border = image.getPixelAt(panel.getX(), panel.getCentreY());
        // The border colour is translucent and lies over the panel, so the expected value is the
        // blend of the two. The wider tolerance leaves room for rounding in that blend.
        EXPECT_TRUE(argbNear(border, panelColour.overlaidWith(juce::Colour(0xe04d6270)), 3)) << describe(border);

        // The title's strokes are solid somewhere in the bar.
        bool titleFound = false;
        // Smoothed letter edges mix with the bar colour, so a fixed sample point could miss. The
        // scan covers the upper 42 rows inside the panel and stops at its first solid pixel.
        for (int y = panel.getY() + 1; y < panel.getY() + 43 && ! titleFound; ++y)
            for (int x = panel.getX() + 23; x < panel.getX() + 200 && ! titleFound; ++x)
                titleFound = argbNear(image.getPixelAt(x, y), juce::Colour(0xffe6edf4), 2);
        EXPECT_TRUE(titleFound);
    }
}

TEST(DialogSnapshot, CopyInfoPutsTheTextOnTheClipboardAndReadsCopiedFor1400Ms)
{
    GraphViewComponent view(nullptr);
    view.setSize(1000, 800);
    // The test moves this clock by hand, so the 1400 ms pass without waiting and regardless of how
    // long the message pumping takes.
    juce::uint32 now = 50000;
    view.setMillisecondClock([&] { return now; });

    GraphDialogModel model;
    model.title = "About Quillmere";
    model.showInfoButton = true;
    model.infoText = "Quillmere 0.9.0 (Linux)";
    view.showGraphDialog(model, {});
    auto* overlay = dynamic_cast<GraphDialogOverlay*>(view.getDialogOverlay());
    ASSERT_NE(overlay, nullptr);
    auto& info = overlay->getInfoButton();

    // A known text is placed first, so what is read afterwards must have come from the button.
    juce::SystemClipboard::copyTextToClipboard("before");
    info.triggerClick();
    pumpMessagesUntil([&] { return info.getButtonText() == "Copied!"; });
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "Quillmere 0.9.0 (Linux)");
    EXPECT_EQ(info.getButtonText(), "Copied!");
    EXPECT_TRUE(overlay->isTimerRunning());

    // The click was handled at 50000. At 51399 the label must still stand, and at 51400 it
    // reverts, so the limit itself already counts as expired. The callback is called directly
    // instead of waiting for the timer.
    now += 1399;
    overlay->timerCallback();
    EXPECT_EQ(info.getButtonText(), "Copied!");
    now += 1;
    overlay->timerCallback();
    EXPECT_EQ(info.getButtonText(), "Copy Info");
    EXPECT_FALSE(overlay->isTimerRunning());

    // Without an info text the clipboard keeps what it had.
    model.infoText = {};
    // The new dialog deletes the one before it, so the pointer is fetched again and the earlier
    // `info` reference must no longer be used.
    view.showGraphDialog(model, {});
    overlay = dynamic_cast<GraphDialogOverlay*>(view.getDialogOverlay());
    juce::SystemClipboard::copyTextToClipboard("kept");
    overlay->copyInfoText();
    EXPECT_EQ(juce::SystemClipboard::getTextFromClipboard(), "kept");
    EXPECT_EQ(overlay->getInfoButton().getButtonText(), "Copy Info");
}

TEST(DialogSnapshot, TheAboutPanelDrawsItsAnimatedPanelBelowTheText)
{
    GraphDialogModel model;
    model.title = "About Quillmere";
    model.message = "Quillmere\nA modular effect by Vostrelle.";
    model.style = GraphDialogStyle::About;
    model.width = 620;
    model.heightOverride = 430;
    model.dimBackground = false;
    GraphDialogOverlay overlay(model);
    overlay.setSize(1000, 800);
    // The overlay's clock captures this variable by reference, so assigning to it before the next
    // snapshot is enough to move the animation.
    double now = 0.0;
    overlay.setAnimationClock([&] { return now; });

    const auto viewport = overlay.getContentArea();
    const auto layout = computeAboutLayout(viewport);
    ASSERT_FALSE(layout.animatedPanel.isEmpty());
    const auto image = snapshotOf(overlay);
    // Above the panel only text on the panel colour; inside it the dark fill under the waves.
    const auto gap = image.getPixelAt(layout.animatedPanel.getX() + 2, layout.animatedPanel.getY() - 2);
    EXPECT_TRUE(argbNear(gap, juce::Colour(0xfa101317), 1)) << describe(gap);
    const auto border = image.getPixelAt(layout.animatedPanel.getX(), layout.animatedPanel.getCentreY());
    EXPECT_GT(border.getBlue(), border.getRed()) << describe(border);

    now = 2000.0;
    const auto later = snapshotOf(overlay);
    // The same overlay is drawn twice with nothing but the clock changed, so the differing
    // samples, taken every 4 px, come from the animation.
    int changed = 0;
    for (int y = layout.animatedPanel.getY(); y < layout.animatedPanel.getBottom(); y += 4)
        for (int x = layout.animatedPanel.getX(); x < layout.animatedPanel.getRight(); x += 4)
            changed += image.getPixelAt(x, y) != later.getPixelAt(x, y) ? 1 : 0;
    EXPECT_GT(changed, 100) << "the picture moves with the clock";
}
