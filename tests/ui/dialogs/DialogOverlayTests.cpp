// The dialog overlay of the component view and the graph view's dialog entry points.

#include "DialogTestSupport.h"
#include "ui/GraphViewTestSupport.h"
#include "ui/UiTestEnvironment.h"

#include "ui/dialogs/GraphDialogOverlay.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;

namespace
{
DialogOverlayOptions messageOptions(juce::String message, bool showCancel = false)
{
    DialogOverlayOptions options;
    options.title = "Title";
    options.message = std::move(message);
    options.showCancel = showCancel;
    return options;
}

// What a press of a key answers.
juce::KeyPress key(int code, juce::ModifierKeys modifiers = {}) { return juce::KeyPress(code, modifiers, 0); }
} // namespace

TEST(DialogOverlay, ThePanelIsCentredAndGrowsWithItsMessageUpToItsLimits)
{
    const juce::String longMessage = juce::String::repeatedString("A message that wraps over several lines. ", 12);
    const juce::String hugeMessage = juce::String::repeatedString("Line after line of text. ", 400);
    struct Case
    {
        juce::String message;
        int viewWidth, viewHeight;
        int expectedWidth;
    };
    // The last case has a view narrower than the dialog: the width stays at 260 instead of
    // shrinking to 200, so the panel's x becomes (200 - 260) / 2 = -30 and it sticks out equally
    // on both sides.
    for (const auto& c : { Case { "Short.", 1000, 800, 390 }, Case { longMessage, 1000, 800, 390 },
                           Case { hugeMessage, 1000, 800, 390 }, Case { "Short.", 200, 400, 260 } })
    {
        DialogOverlay overlay(messageOptions(c.message));
        overlay.setSize(c.viewWidth, c.viewHeight);
        const auto panel = overlay.getDialogBounds();
        // The text height depends on where the lines wrap, so it has to be measured for the same
        // dialog width that the panel is expected to get.
        const int textHeight = static_cast<int>(std::ceil(measureDialogMessageHeight(c.message, c.expectedWidth)));
        // 119 px are added to the text for everything around it. The sum is then held between 150
        // and 600, so a text of up to 31 px still gives the smallest panel.
        const int expectedHeight = std::min(std::max(150, textHeight + 119), 600);
        SCOPED_TRACE(c.message.substring(0, 20) + " in " + juce::String(c.viewWidth));
        EXPECT_EQ(panel, juce::Rectangle<int>((c.viewWidth - c.expectedWidth) / 2, (c.viewHeight - expectedHeight) / 2,
                                              c.expectedWidth, expectedHeight));
    }

    // The loop above computes its expected heights with a formula; these three overlays pin the
    // results to the lower limit, the range between and the upper limit. For the short one, (1000
    // - 390) / 2 = 305 and (800 - 150) / 2 = 325.
    DialogOverlay shortOne(messageOptions("Short."));
    shortOne.setSize(1000, 800);
    EXPECT_EQ(shortOne.getDialogBounds(), juce::Rectangle<int>(305, 325, 390, 150));
    DialogOverlay longOne(messageOptions(longMessage));
    longOne.setSize(1000, 800);
    EXPECT_GT(longOne.getDialogBounds().getHeight(), 150);
    EXPECT_LT(longOne.getDialogBounds().getHeight(), 600);
    DialogOverlay hugeOne(messageOptions(hugeMessage));
    hugeOne.setSize(1000, 800);
    EXPECT_EQ(hugeOne.getDialogBounds().getHeight(), 600);
}

TEST(DialogOverlay, WithoutCancelOnlyTheAcceptButtonShowsCentredUnderThePanel)
{
    DialogOverlay single(messageOptions("Short."));
    single.setSize(1000, 800);
    const auto panel = single.getDialogBounds();
    EXPECT_TRUE(single.getAcceptButton().isVisible());
    EXPECT_FALSE(single.getCancelButton().isVisible());
    EXPECT_TRUE(single.getCancelButton().getBounds().isEmpty());
    // Half of the 96 px width is 48, which centres the button. Its top is 38 px above the panel's
    // bottom and it is 30 px high, so 8 px stay free below it. For the panel at 305, 325 that
    // gives x 452 and y 437.
    EXPECT_EQ(single.getAcceptButton().getBounds(), juce::Rectangle<int>(panel.getCentreX() - 48, panel.getBottom() - 38, 96, 30));

    DialogOverlay both(messageOptions("Short?", true));
    both.setSize(1000, 800);
    EXPECT_TRUE(both.getCancelButton().isVisible());
    EXPECT_EQ(both.getCancelButton().getX() - both.getAcceptButton().getX(), 110);
    // The pair is symmetric when its left and right ends add up to twice the centre, here 1000.
    // The centre comes from the first overlay, so the cancel button must not shift the panel
    // either.
    EXPECT_EQ(both.getAcceptButton().getX() + both.getCancelButton().getRight(), 2 * panel.getCentreX());
}

TEST(DialogOverlay, ReturnAndEscapeAnswerOnceAndModifiedKeysAreLeftAlone)
{
    for (const bool graphOverlay : { false, true })
    {
        SCOPED_TRACE(graphOverlay ? "graph dialog overlay" : "dialog overlay");
        GraphViewComponent view(nullptr);
        view.setSize(1000, 800);
        std::vector<bool> results;
        std::unique_ptr<DialogOverlay> overlay;
        if (graphOverlay)
            overlay = std::make_unique<GraphDialogOverlay>(GraphDialogModel {});
        else
            overlay = std::make_unique<DialogOverlay>(messageOptions("Sure?", true));
        // The view takes ownership below, so the raw pointer is kept for sending keys and the
        // SafePointer for noticing the deletion, after which `shown` must not be used.
        auto* shown = overlay.get();
        const juce::Component::SafePointer<DialogOverlay> alive(shown);
        view.showDialogOverlay(std::move(overlay), [&](bool accepted) { results.push_back(accepted); });

        for (const auto& modifier : { juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::shiftModifier,
                                      juce::ModifierKeys::altModifier })
        {
            // A result of false tells the caller that the key was not consumed, so combinations
            // with a modifier remain available to other handlers.
            EXPECT_FALSE(shown->keyPressed(key(juce::KeyPress::returnKey, modifier)));
            EXPECT_FALSE(shown->keyPressed(key(juce::KeyPress::escapeKey, modifier)));
        }
        EXPECT_FALSE(shown->keyPressed(key('a')));
        EXPECT_FALSE(shown->isClosing());

        // The first Return settles the answer. The later keys are still consumed, so they cannot
        // reach the view behind, but neither a second Return nor Escape adds a result or turns the
        // answer into a refusal.
        EXPECT_TRUE(shown->keyPressed(key(juce::KeyPress::returnKey)));
        EXPECT_TRUE(shown->keyPressed(key(juce::KeyPress::returnKey)));
        EXPECT_TRUE(shown->keyPressed(key(juce::KeyPress::escapeKey)));
        EXPECT_TRUE(results.empty()) << "never answered inside the key handler";
        // Closing has two steps: the overlay hides at once, then a posted message removes it and
        // runs the callback. This is why `shown` may still be read here.
        EXPECT_FALSE(shown->isVisible());

        EXPECT_TRUE(deliverPostedMessages());
        EXPECT_EQ(results, std::vector<bool> { true });
        EXPECT_EQ(view.getDialogOverlay(), nullptr);
        EXPECT_EQ(alive.getComponent(), nullptr) << "deleted once it closed";
    }
}

TEST(DialogOverlay, ACancelledQuestionAnswersOnceAfterTheOverlayLeftTheView)
{
    GraphViewComponent view(nullptr);
    view.setSize(1000, 800);
    int calls = 0;
    bool answer = true;
    bool overlayGoneWhenAnswered = false;
    // Declared ahead of the callback that captures it, and filled in only after showDialog has
    // created the overlay. The callback runs later from the message loop, so it sees the assigned
    // pointer.
    juce::Component::SafePointer<DialogOverlay> shown;
    view.showDialog(messageOptions("Delete?", true), [&](bool accepted) {
        ++calls;
        answer = accepted;
        overlayGoneWhenAnswered = view.getDialogOverlay() == nullptr && shown == nullptr;
    });

    auto* overlay = view.getDialogOverlay();
    shown = overlay;
    ASSERT_NE(overlay, nullptr);
    EXPECT_EQ(overlay->getParentComponent(), &view);
    EXPECT_EQ(overlay->getBounds(), view.getLocalBounds());
    EXPECT_EQ(overlay->getCancelButton().getButtonText(), "Cancel");
    EXPECT_TRUE(overlay->getCancelButton().isVisible());

    // The clicks are delivered through the message loop. Two are queued to show that a double
    // click still gives a single answer.
    overlay->getCancelButton().triggerClick();
    overlay->getCancelButton().triggerClick();
    EXPECT_TRUE(pumpMessagesUntil([&] { return calls > 0; }));
    // One more round of messages gives a wrongly repeated answer the chance to arrive before the
    // calls are counted.
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(answer);
    EXPECT_TRUE(overlayGoneWhenAnswered);
}

TEST(DialogOverlay, ASecondOverlayDeletesTheFirstWhoseCallbackNeverRuns)
{
    GraphViewComponent view(nullptr);
    view.setSize(1000, 800);
    int firstCalls = 0, secondCalls = 0;
    view.showDialog(messageOptions("First"), [&](bool) { ++firstCalls; });
    const juce::Component::SafePointer<DialogOverlay> first(view.getDialogOverlay());
    view.showDialog(messageOptions("Second"), [&](bool) { ++secondCalls; });

    // No messages have been delivered yet, so the replacement itself deletes the first overlay
    // instead of leaving that to a posted removal.
    EXPECT_EQ(first.getComponent(), nullptr);
    auto* second = view.getDialogOverlay();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getOptions().message, "Second");
    second->keyPressed(key(juce::KeyPress::returnKey));
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(secondCalls, 1);
}

TEST(DialogOverlay, TheRemovalOfAClosedOverlayLeavesTheOneShownAfterIt)
{
    GraphViewComponent view(nullptr);
    view.setSize(1000, 800);
    int firstCalls = 0;
    view.showDialog(messageOptions("First"), [&](bool) { ++firstCalls; });
    // From here a removal of the first overlay is pending. When it arrives, the view already holds
    // another overlay, so the removal has to apply to the one that was closed and not to whichever
    // is current.
    view.getDialogOverlay()->keyPressed(key(juce::KeyPress::returnKey));
    // Shown before the first one's removal arrives.
    view.showDialog(messageOptions("Second"));
    auto* second = view.getDialogOverlay();

    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(view.getDialogOverlay(), second) << "the second dialog is still open";
    EXPECT_TRUE(second->isVisible());
    // An overlay replaced while still open never answers; this one had received its Return first,
    // so its answer counts, and exactly once.
    EXPECT_EQ(firstCalls, 1) << "the first was answered before it was replaced";
}

TEST(DialogOverlay, ShowDialogDescribesItsOptionsAsAModelAndANullOverlayShowsNothing)
{
    GraphViewComponent view(nullptr);
    view.setSize(1000, 800);
    view.setUseGpuGraphRenderer(true); // a canvas that is not on screen draws nothing: the overlay shows it

    // The values differ from the defaults of GraphDialogModel, such as OK, Cancel, a dimmed
    // background and a height of 150, so an option that was not carried over would show.
    auto options = messageOptions("Are you sure?", true);
    options.acceptText = "Yes";
    options.cancelText = "No";
    options.dimBackground = false;
    options.height = 200;
    view.showDialog(options);
    const auto* overlay = dynamic_cast<GraphDialogOverlay*>(view.getDialogOverlay());
    ASSERT_NE(overlay, nullptr);
    const auto& model = overlay->getModel();
    EXPECT_EQ(model.title, "Title");
    EXPECT_EQ(model.message, "Are you sure?");
    EXPECT_EQ(model.acceptText, "Yes");
    EXPECT_EQ(model.cancelText, "No");
    EXPECT_TRUE(model.showCancel);
    EXPECT_FALSE(model.dimBackground);
    EXPECT_EQ(model.height, 200);
    EXPECT_EQ(model.width, 390);

    bool called = false;
    // With no overlay to answer it, the callback is dropped as well, and the dialog already open
    // keeps its own.
    view.showDialogOverlay(nullptr, [&](bool) { called = true; });
    EXPECT_EQ(view.getDialogOverlay(), overlay) << "a null overlay replaces nothing";
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_FALSE(called);
}

TEST(DialogOverlay, RenamingAModuleToATakenNameSaysSoAndEscapeSaysNothing)
{
    GraphWithStates patch;
    const auto delay = patch.add("Delay", { 0.0f, 0.0f });
    patch.add("Gain", { 200.0f, 0.0f });
    const auto view = makeEditGraphView(patch);
    auto& node = *view->getNodeComponent(delay->uuid);

    // Opens the editor, types the text and ends with the given key. The editor can outlive the key
    // press, so messages are pumped until it is gone. A failed ASSERT inside this lambda leaves
    // only the lambda, not the test.
    const auto rename = [&](const juce::String& text, int keyCode) {
        node.beginNameEdit(node.getBodyArea().getCentre());
        ASSERT_NE(node.getNameEditor(), nullptr);
        node.getNameEditor()->setText(text);
        node.getNameEditor()->keyPressed(juce::KeyPress(keyCode));
        pumpMessagesUntil([&] { return node.getNameEditor() == nullptr; });
    };

    // The dot is dropped before names are compared: the accepted attempt further down reports the
    // collision as \"Gain\". Escape comes first to show that the same text raises no dialog when
    // the edit is abandoned.
    rename("Ga.in", juce::KeyPress::escapeKey);
    EXPECT_EQ(view->getDialogOverlay(), nullptr);
    rename("Delay", juce::KeyPress::returnKey);
    EXPECT_EQ(view->getDialogOverlay(), nullptr) << "the module's own name is no collision";

    rename("Ga.in", juce::KeyPress::returnKey);
    // The rejected name is not applied in any form; the module keeps the one it had.
    EXPECT_EQ(delay->name, "Delay");
    const auto* overlay = dynamic_cast<GraphDialogOverlay*>(view->getDialogOverlay());
    ASSERT_NE(overlay, nullptr);
    const auto& model = overlay->getModel();
    EXPECT_EQ(model.title, "Module name already used");
    EXPECT_EQ(model.message, "Gain");
    EXPECT_EQ(model.acceptText, "OK");
    EXPECT_FALSE(model.showCancel);
    EXPECT_EQ(model.height, 150);
    EXPECT_GE(overlay->getContentArea().getHeight(), 42) << "the panel keeps room for the name";
    // The helper needs a mutable overlay to take a snapshot. The cast is valid because the view
    // owns a non-const object and only this pointer is const.
    EXPECT_GT(messageInkInViewport(*const_cast<GraphDialogOverlay*>(overlay)), 20) << "the name is drawn";
}

TEST(DialogOverlay, AConfirmationWithoutACanvasOnScreenAsksYesOrCancelAndActsOnlyOnYes)
{
    GraphViewComponent view(nullptr);
    view.setSize(1000, 800);
    // Both answers go through the same view, so the second pass also shows that a closed
    // confirmation does not block the next one.
    for (const bool accept : { true, false })
    {
        int accepted = 0;
        view.requestConfirmationDialog("Clear all bindings", "Every control loses its MIDI binding.", "", "",
                                       [&] { ++accepted; });
        const auto* overlay = dynamic_cast<GraphDialogOverlay*>(view.getDialogOverlay());
        ASSERT_NE(overlay, nullptr);
        EXPECT_EQ(overlay->getModel().acceptText, "Yes");
        EXPECT_EQ(overlay->getModel().cancelText, "Cancel");
        EXPECT_TRUE(overlay->getModel().showCancel);
        auto* shown = view.getDialogOverlay();
        (accept ? shown->getAcceptButton() : shown->getCancelButton()).triggerClick();
        // The click arrives by message, so the view is watched until the overlay has gone. The
        // delivery after it lets any remaining callback run before the count is read.
        pumpMessagesUntil([&] { return view.getDialogOverlay() == nullptr; });
        EXPECT_TRUE(deliverPostedMessages());
        EXPECT_EQ(accepted, accept ? 1 : 0);
    }
}
