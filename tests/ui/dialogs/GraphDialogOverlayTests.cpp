// The graph dialog overlay: content layout and scrolling, the resize grip, the values it returns.

#include "DialogTestSupport.h"
#include "ui/UiTestEnvironment.h"

#include "ui/dialogs/GraphDialogOverlay.h"
#include "ui/graphview/GraphViewComponent.h"

#include <gtest/gtest.h>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;

namespace
{
// Every test here puts a dialog on a graph view, drives its overlay by mouse, keyboard or control,
// and compares what it reports with worked pixel positions or returned field values. ShownDialog
// hands the model over in its constructor and records what two callbacks bring back: the final
// result and the keys of the edited fields. Triggered clicks travel through the message queue, so
// a test has to pump messages before it looks at their effect. Once the result is in, the view has
// given up its overlay, and pointers or references into it are no longer to be used.
struct Result
{
    // A count rather than a flag, so that a result delivered twice shows up as 2.
    int calls = 0;
    bool accepted = false;
    GraphDialogModel model;
};

// A view of 1000 x 800 showing `model`; the result lands in `result`.
struct ShownDialog
{
    GraphViewComponent view { nullptr };
    // A plain pointer that does not keep the overlay alive and is not reset when the dialog
    // closes.
    GraphDialogOverlay* overlay = nullptr;
    Result result;
    std::vector<std::string> changedKeys;

    // Both callbacks capture `this`, so a ShownDialog has to stay where it was built; the tests
    // create it in place and do not copy or move it.
    explicit ShownDialog(GraphDialogModel model, int width = 1000, int height = 800)
    {
        view.setSize(width, height);
        view.showGraphDialog(
            std::move(model),
            [this](bool accepted, const GraphDialogModel& returned) {
                ++result.calls;
                result.accepted = accepted;
                result.model = returned;
            },
            [this](const GraphDialogModel&, std::string_view key) { changedKeys.emplace_back(key); });
        overlay = dynamic_cast<GraphDialogOverlay*>(view.getDialogOverlay());
    }

    // The key has to name a shown field whose control is of type Control. A hidden field has no
    // control, and a wrong type makes the cast null as well.
    template <typename Control>
    Control& control(std::string_view key)
    {
        auto* found = dynamic_cast<Control*>(overlay->findControl(key));
        EXPECT_NE(found, nullptr) << key;
        return *found;
    }

    // The result comes with a later message, not inside the click, so this pumps the queue until
    // the callback has run.
    void waitForResult() { EXPECT_TRUE(pumpMessagesUntil([this] { return result.calls > 0; })); }
};
} // namespace

TEST(GraphDialogOverlay, TallContentScrollsWithABarAndTheWheel)
{
    ShownDialog dialog(makeSettingsModel());
    auto& overlay = *dialog.overlay;
    ASSERT_NE(&overlay, nullptr);

    // The panel is centred in the view: (1000 - 390) / 2 = 305 and (800 - 450) / 2 = 175.
    EXPECT_EQ(overlay.getDialogBounds(), juce::Rectangle<int>(305, 175, 390, 450));
    EXPECT_EQ(overlay.getContentArea().getHeight(), 300);
    // The parts add up to 50 + 182 + 172 = 404. The viewport shows 300 of them, which leaves the
    // 104 px of scrolling expected below.
    EXPECT_EQ(overlay.getContentHeight(), 50 + (66 + 64 + 38 + 14) + (30 + 64 + 64 + 14));
    EXPECT_EQ(overlay.getMaxScroll(), 104);
    EXPECT_TRUE(overlay.getScrollBar().isVisible());
    EXPECT_EQ(overlay.findControl("secret"), nullptr) << "a hidden field gets no control";

    // One notch of 0.5 moves 46 px, never beyond [0, 104].
    const auto wheel = [&](float deltaY) {
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        overlay.mouseWheelMove(mouseEventAt(overlay, { 500, 400 }), details);
        return overlay.getScrollOffset();
    };
    // The offset carries over from one row to the next, so the order matters. Down: 46, 92, then
    // 138 is cut to 104. Up starts from that cut value: 58, 12, then -34 is cut to 0, where one
    // more notch changes nothing.
    for (const auto& [delta, expected] : std::vector<std::pair<float, int>> {
             { -0.5f, 46 }, { -0.5f, 92 }, { -0.5f, 104 }, { 0.5f, 58 }, { 0.5f, 12 }, { 0.5f, 0 }, { 0.5f, 0 } })
        EXPECT_EQ(wheel(delta), expected) << delta;

    // Setting the offset directly is held to the same limit as the wheel.
    overlay.setScrollOffset(1000);
    EXPECT_EQ(overlay.getScrollOffset(), 104);
    EXPECT_EQ(juce::roundToInt(overlay.getScrollBar().getCurrentRangeStart()), 104) << "the bar follows";
}

TEST(GraphDialogOverlay, AControlScrolledEvenPartlyOutOfTheViewportIsHidden)
{
    ShownDialog dialog(makeSettingsModel());
    auto& overlay = *dialog.overlay;
    const auto viewport = overlay.getContentArea();
    auto* speed = overlay.findControl("speed");
    auto* name = overlay.findControl("name");
    auto* style = overlay.findControl("style");

    // The text field's control row starts 348 px into the content, 32 px high.
    struct Case
    {
        int offset;
        bool speedShown, nameShown;
    };
    // The text field's row ends at 348 + 32 = 380, so 380 - 300 = 80 is the first offset that
    // shows it whole. At 64 it spans 284 to 316 and still sticks out by 16 px, which is enough to
    // hide it.
    for (const auto& c : { Case { 0, false, false }, Case { 64, true, false }, Case { 80, true, true } })
    {
        overlay.setScrollOffset(c.offset);
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(name->getY(), viewport.getY() + 348 - c.offset);
        // Moving the top to 0 takes the scroll offset out of the comparison, leaving left edge,
        // width and height, which scrolling must not alter.
        EXPECT_EQ(name->getBounds().withY(0), juce::Rectangle<int>(viewport.getX(), 0, viewport.getWidth(), 32));
        EXPECT_EQ(speed->isVisible(), c.speedShown);
        EXPECT_EQ(name->isVisible(), c.nameShown);
        EXPECT_TRUE(style->isVisible());
    }
}

TEST(GraphDialogOverlay, TheGripKeepsTheStoredSizeInsideTheViewWhileThePanelFollowsItsOwnRule)
{
    auto model = makeSettingsModel();
    model.resizable = true;
    ShownDialog dialog(model, 600, 500);
    auto& overlay = *dialog.overlay;
    const auto panel = overlay.getDialogBounds();
    EXPECT_EQ(panel.getHeight(), 446) << "500 - 54";
    EXPECT_EQ(overlay.getResizeGripArea(), juce::Rectangle<int>(panel.getRight() - 22, panel.getBottom() - 22, 22, 22));

    // The grip's place is read anew for each drag, because it sits in the panel's corner and moves
    // whenever the panel is resized.
    const auto dragGripBy = [&](int dx, int dy) {
        const auto start = overlay.getResizeGripArea().getCentre();
        overlay.mouseDown(mouseEventAt(overlay, start));
        overlay.mouseDrag(mouseEventAt(overlay, start + juce::Point<int>(dx, dy)));
        overlay.mouseUp(mouseEventAt(overlay, start + juce::Point<int>(dx, dy)));
    };

    // The stored size is limited to the view less 24 px: 600 - 24 = 576 and 500 - 24 = 476. The
    // panel stops 30 px earlier in both directions.
    dragGripBy(1000, 1000);
    EXPECT_EQ(overlay.getStoredSize(), juce::Point<int>(576, 476));
    EXPECT_EQ(overlay.getDialogBounds().getWidth(), 546) << "600 - 54: the panel stops growing first";
    EXPECT_EQ(overlay.getDialogBounds().getHeight(), 446);

    // At the minimum both sizes agree, and the panel is centred again: (600 - 320) / 2 = 140 and
    // (500 - 220) / 2 = 140.
    dragGripBy(-1000, -1000);
    EXPECT_EQ(overlay.getStoredSize(), juce::Point<int>(320, 220));
    EXPECT_EQ(overlay.getDialogBounds(), juce::Rectangle<int>(140, 140, 320, 220));

    // Below a view of 344 x 244 the stored size keeps its minimum.
    overlay.setSize(300, 200);
    // Here 300 - 24 = 276 and 200 - 24 = 176 lie below the minimum of 320 x 220, and the minimum
    // wins. The panel has lower floors of its own: 300 - 54 = 246 becomes 260 and 200 - 54 = 146
    // becomes 150.
    dragGripBy(1000, 1000);
    EXPECT_EQ(overlay.getStoredSize(), juce::Point<int>(320, 220));
    EXPECT_EQ(overlay.getDialogBounds().getWidth(), 260);
    EXPECT_EQ(overlay.getDialogBounds().getHeight(), 150);
}

TEST(GraphDialogOverlay, AcceptAndCancelBothReturnTheEdits)
{
    for (const bool accept : { true, false })
    {
        SCOPED_TRACE(accept ? "accept" : "cancel");
        ShownDialog dialog(makeSettingsModel());
        dialog.control<juce::TextEditor>("name").setText("edited");
        dialog.control<juce::Slider>("speed").setValue(7.5, juce::sendNotificationSync);
        dialog.control<juce::ToggleButton>("badges").triggerClick();
        // The text editor and the triggered click report through posted messages, so the keys may
        // come in later than the calls above and in another order.
        pumpMessagesUntil([&] { return dialog.changedKeys.size() >= 3; });
        EXPECT_EQ(dialog.overlay->getModel().getTextValue("name", {}), "edited") << "edits reach the model at once";

        auto& button = accept ? dialog.overlay->getAcceptButton() : dialog.overlay->getCancelButton();
        button.triggerClick();
        dialog.waitForResult();
        EXPECT_EQ(dialog.result.calls, 1);
        EXPECT_EQ(dialog.result.accepted, accept);
        const auto& model = dialog.result.model;
        EXPECT_EQ(model.getTextValue("name", {}), "edited");
        EXPECT_EQ(model.getDoubleValue("speed", 0.0), 7.5);
        EXPECT_TRUE(model.getBoolValue("badges", false));
        EXPECT_EQ(model.getIntValue("style", 0), 2);
        // The hidden field has no control to read from, yet its value has to come back unchanged,
        // as does the untouched choice above.
        EXPECT_EQ(model.getTextValue("secret", {}), "kept");
        EXPECT_EQ(dialog.view.getDialogOverlay(), nullptr);
        // Sorting makes the comparison independent of arrival order, while a key reported twice
        // would still fail it.
        std::sort(dialog.changedKeys.begin(), dialog.changedKeys.end());
        EXPECT_EQ(dialog.changedKeys, (std::vector<std::string> { "badges", "name", "speed" }));
    }
}

TEST(GraphDialogOverlay, AcceptedValuesAreThoseTheControlsCanHold)
{
    GraphDialogModel model;
    model.title = "Values";
    GraphDialogSection section;
    auto choice = makeField(GraphDialogFieldKind::Choice, "choice");
    // A combo box uses id 0 for "nothing selected", so an entry with that id could not be told
    // from no choice. Entries 1 and 3 remain.
    choice.options = { { 1, "One" }, { 0, "Zero id" }, { 2, "" }, { 3, "Three" } };
    // No option has id 5, so the box starts without a selection and gives back 0.
    choice.intValue = 5;
    section.fields.push_back(choice);
    const auto slider = [](std::string key, double value) {
        auto field = makeField(GraphDialogFieldKind::Slider, std::move(key));
        field.maximum = 10.0;
        field.interval = 0.5;
        field.value = value;
        return field;
    };
    section.fields.push_back(slider("above", 12.3));
    section.fields.push_back(slider("below", -3.0));
    // With steps of 0.5, 3.3 is 6.6 steps and rounds to 7, which is 3.5.
    section.fields.push_back(slider("between", 3.3));
    model.sections = { section };

    ShownDialog dialog(model);
    auto& box = dialog.control<juce::ComboBox>("choice");
    EXPECT_EQ(box.getNumItems(), 2) << "options without an id above 0 or without text are left out";
    EXPECT_EQ(box.getSelectedId(), 0);

    dialog.overlay->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    dialog.waitForResult();
    const auto& returned = dialog.result.model;
    // The fallbacks passed to these getters differ from the expected values, so a missing field
    // cannot pass for a correct one.
    EXPECT_EQ(returned.getIntValue("choice", -1), 0);
    EXPECT_EQ(returned.getDoubleValue("above", 0.0), 10.0);
    EXPECT_EQ(returned.getDoubleValue("below", 1.0), 0.0);
    EXPECT_EQ(returned.getDoubleValue("between", 0.0), 3.5);
}

TEST(GraphDialogOverlay, AboutStyleShowsNoControlsAndKeepsItsAnimationTimer)
{
    GraphDialogModel model;
    model.title = "About Quillmere";
    model.style = GraphDialogStyle::About;
    model.showInfoButton = true;
    model.width = 620;
    model.heightOverride = 430;
    ShownDialog dialog(model);
    auto& overlay = *dialog.overlay;

    EXPECT_EQ(overlay.getDialogBounds().getHeight(), 430);
    EXPECT_EQ(overlay.getContentHeight(), overlay.getContentArea().getHeight());
    EXPECT_FALSE(overlay.getScrollBar().isVisible());
    EXPECT_TRUE(overlay.isTimerRunning());
    EXPECT_EQ(overlay.getTimerInterval(), 33);
    EXPECT_TRUE(overlay.getInfoButton().isVisible());
    EXPECT_EQ(overlay.getInfoButton().getButtonText(), "Copy Info");

    double now = 1000.0;
    // The clock counts in milliseconds and the animation time in seconds. Installing it at 1000
    // makes that the start, so 3500 reads as 2.5; going back to -1500 would give -2.5 and is held
    // at 0.
    overlay.setAnimationClock([&] { return now; });
    now += 2500.0;
    EXPECT_DOUBLE_EQ(overlay.getAnimationTime(), 2.5);
    now -= 5000.0;
    EXPECT_DOUBLE_EQ(overlay.getAnimationTime(), 0.0) << "never before its start";
}

TEST(GraphDialogOverlay, CopyInfoWithoutAnInfoTextChangesNothing)
{
    auto model = makeSettingsModel();
    model.showInfoButton = true;
    model.infoButtonText = "Copy Build";
    ShownDialog dialog(model);
    auto& info = dialog.overlay->getInfoButton();
    EXPECT_TRUE(info.isVisible());
    // Info, accept and cancel side by side, centred under the panel.
    EXPECT_EQ(info.getRight() + 14, dialog.overlay->getAcceptButton().getX());
    // Left edge plus right edge equals twice the centre exactly when the row of buttons is centred
    // on the panel.
    EXPECT_EQ(info.getX() + dialog.overlay->getCancelButton().getRight(),
              2 * dialog.overlay->getDialogBounds().getCentreX());

    info.triggerClick();
    // The click is only posted by triggerClick, so without this the checks below would look before
    // it had happened.
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(info.getButtonText(), "Copy Build");
    EXPECT_FALSE(dialog.overlay->isTimerRunning());
}
