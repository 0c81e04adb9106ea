// Editing the graph on the GPU canvas with the mouse: JUCE mouse events sent to the canvas in its window,
// checked against the view's selection, the graph and the edit steps the view records.

#include "CanvasGraphTestSupport.h"
#include "CanvasTestSupport.h"

#include "ui/canvas/CanvasGraphGeometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Mods = juce::ModifierKeys;
// The modifiers travel with each event, so a test can change them between the press, the drags and
// the release of one gesture.
const Mods left(Mods::leftButtonModifier);
const Mods shiftLeft(Mods::leftButtonModifier | Mods::shiftModifier);
const Mods ctrlLeft(Mods::leftButtonModifier | Mods::ctrlModifier);

// Puts three modules into a real canvas window and calls the canvas's mouse handlers directly.
// Edits come back through the view's callback, which notes their names in `steps`, so a test can
// compare the gesture, the graph and the recorded steps.
class CanvasGraphPointer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A and B share a row and C lies below B. The marquee and drop tests rely on the free
        // space right of and below the three, for instance at (600, 500).
        a = patch.add("A", { 40.0f, 40.0f });
        b = patch.add("B", { 260.0f, 40.0f });
        c = patch.add("C", { 260.0f, 220.0f });
        window = std::make_unique<CanvasWindow>(&patch.graph, 800, 600);
        // The components are built from the modules added above; a module that a test adds later
        // needs another rebuild before node() can find it.
        view().rebuildFromGraph(patch.states);
        // Records the step's name and applies the action at once, so both the name and its effect
        // can be checked right after the gesture.
        view().onPerformGraphEditAction = [this](std::unique_ptr<GraphEditAction> action, GraphCore::Graph*) {
            steps.push_back(action->getName());
            action->apply(view());
        };
        window->show();
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
        // without a live window.
        ASSERT_TRUE(window->waitUntilLive());
        view().setScrollPosition(0.0, 0.0, true);
        // The handlers are called without a real button going down, so the canvas is told here to
        // ask the fixture's flag. Its timer ends a drag whose button is no longer held.
        canvas().setMouseButtonQuery([this] { return buttonHeld.load(); });
    }

    GraphViewComponent& view() { return window->view; }
    ImGuiGraphCanvasComponent& canvas() { return window->canvas(); }
    NodeComponent& node(const std::shared_ptr<GraphCore::NodeProcessor>& module) { return nodeOf(view(), module); }
    // The point is computed from the node's present place on every call, so it follows a node that
    // was dragged. It lies on the body, away from the title row, where a double-click would start
    // a rename.
    juce::Point<float> centreOf(const std::shared_ptr<GraphCore::NodeProcessor>& module)
    {
        return getNodeBodyScreenRect(view(), node(module)).getCentre().translated(0.0f, 20.0f);
    }
    // Takes the front pin of the chosen side, so the module must have at least one there.
    NodeComponent::PinComponent& pin(const std::shared_ptr<GraphCore::NodeProcessor>& module, bool output)
    {
        return output ? *node(module).outputPins.front() : *node(module).inputPins.front();
    }
    juce::Point<float> pinAt(const std::shared_ptr<GraphCore::NodeProcessor>& module, bool output)
    {
        return getPinCentreScreen(view(), pin(module, output));
    }

    // The flag changes before the event goes out, here and in release(), so a query made while the
    // canvas handles the event already gets the new state.
    void press(juce::Point<float> p, Mods mods = left)
    {
        buttonHeld = true;
        canvas().mouseDown(mouseEventAt(canvas(), p, mods));
    }
    void drag(juce::Point<float> p, Mods mods = left) { canvas().mouseDrag(mouseEventAt(canvas(), p, mods)); }
    void release(juce::Point<float> p, Mods mods = left)
    {
        buttonHeld = false;
        canvas().mouseUp(mouseEventAt(canvas(), p, mods));
    }
    void click(juce::Point<float> p, Mods mods = left)
    {
        press(p, mods);
        release(p, mods);
    }
    // Sends two drag events, the first halfway. A gesture that is decided by its first drag event
    // therefore still sees a further move before the release.
    void dragFromTo(juce::Point<float> from, juce::Point<float> to, Mods mods = left)
    {
        press(from, mods);
        drag(from + (to - from) * 0.5f, mods);
        drag(to, mods);
        release(to, mods);
    }
    // One full click comes first, so its effects, such as a changed selection, are in place when
    // the double-click event arrives.
    void doubleClick(juce::Point<float> p)
    {
        click(p);
        canvas().mouseDoubleClick(mouseEventAt(canvas(), p, left, 2));
    }
    // The order is A, B, C. The components are looked up on each call, so the result stays right
    // after a rebuild.
    std::vector<bool> selection()
    {
        return { node(a).selected, node(b).selected, node(c).selected };
    }
    // Connects through the view, recording "Add Edge".
    EdgeComponent* connect(const std::shared_ptr<GraphCore::NodeProcessor>& from,
                           const std::shared_ptr<GraphCore::NodeProcessor>& to)
    {
        view().connectPins(&pin(from, true), &pin(to, false));
        // Clears the whole list, not just the step of this cable, so what a test finds in `steps`
        // afterwards comes from its own gestures.
        steps.clear();
        // The result is null if no cable was made, so a test that uses the pointer must check it
        // first.
        return view().findEdgeComponentBetweenPins(pin(from, true).pin.uuid, pin(to, false).pin.uuid);
    }
    // Rebuilds the curve as a plain cable at rest and takes its middle at t = 0.5. The point would
    // miss a hanging cable or one still in transition; at rest the seed does not matter.
    juce::Point<float> cableMiddle(EdgeComponent& cable)
    {
        auto* source = view().findPinComponent(cable.edge.sourceNode, cable.edge.sourcePin);
        auto* target = view().findPinComponent(cable.edge.targetNode, cable.edge.targetPin);
        const auto curve = computeCableCurve(getPinCentreScreen(view(), *source), getPinCentreScreen(view(), *target),
                                             false, 1.0f, 0);
        return evaluateCubicBezier(curve, 0.5f);
    }

    // Members are destroyed in reverse order, so the window, which was given the address of this
    // patch's graph, goes before the patch.
    GraphWithStates patch;
    std::shared_ptr<RecordingModule> a, b, c;
    std::unique_ptr<CanvasWindow> window;
    std::vector<juce::String> steps;
    std::atomic<bool> buttonHeld { false };
};
} // namespace

// C is clicked twice with Shift, on and off again, which leaves A and B as the group for the drag
// that follows.
TEST_F(CanvasGraphPointer, ShiftClickTogglesAndAPlainPressOnAGroupMemberDragsTheWholeGroup)
{
    click(centreOf(a));
    EXPECT_EQ(selection(), (std::vector<bool> { true, false, false }));
    click(centreOf(b), shiftLeft);
    click(centreOf(c), shiftLeft);
    click(centreOf(c), shiftLeft);
    EXPECT_EQ(selection(), (std::vector<bool> { true, true, false }));

    const auto zoom = view().getZoom();
    // The press on B has no Shift and still keeps the group, because B already belongs to it.
    // Pixels become graph units by dividing by the zoom: 40 px at zoom 1 take A from x = 40 to 80.
    // Both nodes move in one step.
    dragFromTo(centreOf(b), centreOf(b) + juce::Point<float>(40.0f, 20.0f));
    EXPECT_EQ(selection(), (std::vector<bool> { true, true, false }));
    EXPECT_NEAR(node(a).getGraphPosition().x, 40.0f + 40.0f / zoom, 0.01f);
    EXPECT_NEAR(node(b).getGraphPosition().y, 40.0f + 20.0f / zoom, 0.01f);
    EXPECT_EQ(node(c).getGraphPosition(), juce::Point<float>(260.0f, 220.0f));
    EXPECT_EQ(steps, (std::vector<juce::String> { "Move Nodes" }));

    // A click without a move records nothing; a single node's drag is "Move Node".
    click(centreOf(c));
    dragFromTo(centreOf(c), centreOf(c) + juce::Point<float>(0.0f, 30.0f));
    EXPECT_EQ(steps, (std::vector<juce::String> { "Move Nodes", "Move Node" }));
}

TEST_F(CanvasGraphPointer, AClickOnACableDeselectsEveryNodeAndADoubleClickDeletesIt)
{
    auto* cable = connect(a, b);
    ASSERT_NE(cable, nullptr);
    click(centreOf(a));
    click(centreOf(c), shiftLeft);
    // The selection of nodes and that of a cable exclude each other here: selecting the cable
    // clears A and C, which were both chosen just before.
    click(cableMiddle(*cable));
    EXPECT_EQ(selection(), (std::vector<bool> { false, false, false }));
    EXPECT_TRUE(cable->selected);

    // The middle is computed before the first click, while the cable still exists. Once the step
    // has run the view holds no edge component, and `cable` must not be read again.
    doubleClick(cableMiddle(*cable));
    EXPECT_EQ(steps, (std::vector<juce::String> { "Delete Edge" }));
    EXPECT_TRUE(view().getEdgeComponents().empty());
}

TEST_F(CanvasGraphPointer, AMarqueeUnderThreePixelsIsAClickAndAnAdditiveOneNeverDeselects)
{
    const juce::Point<float> empty(600.0f, 500.0f);
    click(centreOf(a));
    // The two drag events are 1 px and 2 px from the press, both under the limit. With Shift this
    // counts as a click on empty space that keeps A; the plain one below clears the selection.
    dragFromTo(empty, empty + juce::Point<float>(2.0f, 0.0f), shiftLeft);
    EXPECT_EQ(selection(), (std::vector<bool> { true, false, false }));
    dragFromTo(empty, empty + juce::Point<float>(2.0f, 0.0f));
    EXPECT_EQ(selection(), (std::vector<bool> { false, false, false }));

    // Passing over B and leaving it again keeps B, and A stays.
    click(centreOf(a));
    const auto bBody = getNodeBodyScreenRect(view(), node(b));
    // The marquee starts outside B, 30 px right of and 10 px below its lower corner, so dragging
    // to B's centre covers B and neither A nor C.
    const juce::Point<float> start(bBody.getRight() + 30.0f, bBody.getBottom() + 10.0f);
    press(start, shiftLeft);
    drag(bBody.getCentre(), shiftLeft);
    EXPECT_EQ(selection(), (std::vector<bool> { true, true, false }));
    // The rectangle has shrunk to 5 x 5 px and covers no node. B stays selected even so, since
    // with Shift held a marquee only adds.
    drag(start + juce::Point<float>(5.0f, 5.0f), shiftLeft);
    release(start + juce::Point<float>(5.0f, 5.0f), shiftLeft);
    EXPECT_EQ(selection(), (std::vector<bool> { true, true, false }));

    // A plain marquee selects exactly what it covers.
    dragFromTo(start, bBody.getCentre());
    EXPECT_EQ(selection(), (std::vector<bool> { false, true, false }));
    // Changing the selection is not an edit, so none of these gestures may reach `steps`.
    EXPECT_TRUE(steps.empty());
}

TEST_F(CanvasGraphPointer, CtrlAtTheFirstDragEventDragsClonesAsOneStepAndACancelledCloneDragKeepsThem)
{
    click(centreOf(a));
    const auto from = centreOf(a);
    // The press comes without Ctrl on purpose: whether to clone is settled at the first drag
    // event, not at the press and not again later.
    press(from);
    drag(from + juce::Point<float>(10.0f, 60.0f), ctrlLeft);
    drag(from + juce::Point<float>(20.0f, 80.0f), left); // Ctrl let go: the clone keeps moving
    release(from + juce::Point<float>(20.0f, 80.0f));
    // Three modules and one clone make four. A is still at its old place, so it was the clone that
    // followed the pointer.
    EXPECT_EQ(patch.graph.nodes.size(), 4u);
    EXPECT_EQ(node(a).getGraphPosition(), juce::Point<float>(40.0f, 40.0f));
    EXPECT_EQ(steps, (std::vector<juce::String> { "Clone Node" }));

    press(centreOf(b));
    drag(centreOf(b) + juce::Point<float>(0.0f, 60.0f), ctrlLeft);
    // No mouseUp follows a cancel, so the flag is reset by hand on the next line; otherwise the
    // canvas would go on being told that a button is down.
    canvas().cancelPointerInteractions();
    buttonHeld = false;
    // The second clone remains in the graph, 4 + 1 = 5, and B itself has not moved, but the
    // cancelled drag has added no step to the first one.
    EXPECT_EQ(patch.graph.nodes.size(), 5u);
    EXPECT_EQ(node(b).getGraphPosition(), juce::Point<float>(260.0f, 40.0f));
    EXPECT_EQ(steps.size(), 1u);
}

TEST_F(CanvasGraphPointer, TheGraphGridSnapsTheFirstDraggedNodeAndKeepsItsSizeWithinLimits)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Zero, negative and NaN fall back to 20, which is not the same as clamping: a small positive
    // size such as 1 becomes 2, and 1000 becomes 256. A size in between, such as 30, passes
    // unchanged.
    const std::vector<std::pair<float, float>> table { { 0.0f, 20.0f }, { nan, 20.0f }, { -5.0f, 20.0f },
                                                       { 1.0f, 2.0f },  { 1000.0f, 256.0f }, { 30.0f, 30.0f } };
    for (const auto& [asked, used] : table)
        EXPECT_EQ(ImGuiGraphCanvasComponent::effectiveGraphGridSize(asked), used) << asked;

    Serialization::FrontPanelModel panel;
    panel.snap.graphEnabled = true;
    // A size of 0 makes the drag run on the fallback grid of 20 from the table above.
    panel.snap.graphGridSize = 0.0f;
    view().setFrontPanelModel(&panel);
    const auto zoom = view().getZoom();
    // The offsets are multiplied by the zoom so that they are 13 and 27 graph units. The node
    // would land at (53, 67), and the nearest multiples of 20 are 60 and 60.
    dragFromTo(centreOf(a), centreOf(a) + juce::Point<float>(13.0f * zoom, 27.0f * zoom));
    EXPECT_EQ(node(a).getGraphPosition(), juce::Point<float>(60.0f, 60.0f));
    // The panel is a local handed over by address while the window lives on in the fixture, so the
    // view is detached before the panel goes out of scope.
    view().setFrontPanelModel(nullptr);
}

TEST_F(CanvasGraphPointer, AButtonReleasedOutsideTheWindowEndsTheDragCommittedOnTheSecondTick)
{
    const auto from = centreOf(a);
    press(from);
    drag(from + juce::Point<float>(30.0f, 0.0f));
    // Only the flag changes and no mouseUp is sent, which leaves the canvas nothing but its timer
    // to learn of the release from.
    buttonHeld = false; // the release happened outside the window
    // The ticks are called by hand and no messages are pumped between them, so the count is exact.
    // The first tick leaves the drag open; the second, still finding the button up, ends it and
    // records the move as a normal release would.
    canvas().timerCallback();
    EXPECT_TRUE(canvas().isAnyPointerInteractionOpen());
    EXPECT_TRUE(steps.empty());
    canvas().timerCallback();
    EXPECT_FALSE(canvas().isAnyPointerInteractionOpen());
    EXPECT_EQ(steps, (std::vector<juce::String> { "Move Node" }));
}

TEST_F(CanvasGraphPointer, APinsTipStandsBesideThePinAwayFromItsNodeAndADropLeavesNone)
{
    // The tooltip window of this frame, if ImGui drew one.
    const auto tooltip = [this] {
        std::optional<juce::Rectangle<float>> shown;
        EXPECT_TRUE(inspectNextFrame(canvas(), [&] {
            // ImGui keeps windows of earlier frames in this list, so the tooltip flag alone is not
            // enough; `Active` limits the search to those begun in the current frame.
            for (auto* w : GImGui->Windows)
                if ((w->Flags & ImGuiWindowFlags_Tooltip) != 0 && w->Active)
                    shown = juce::Rectangle<float>(w->Pos.x, w->Pos.y, w->Size.x, w->Size.y);
        }));
        return shown;
    };
    // The two sides of B are tried in turn: the tip must clear the body and the title whether the
    // pin is on the left or the right.
    for (const bool output : { false, true })
    {
        SCOPED_TRACE(output ? "output" : "input");
        canvas().mouseMove(mouseEventAt(canvas(), pinAt(b, output), {}));
        // Lets a frame go by after the move, so the tip has had a chance to appear before the next
        // frame is inspected.
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
        const auto shown = tooltip();
        ASSERT_TRUE(shown.has_value());
        EXPECT_FALSE(shown->intersects(getNodeBodyScreenRect(view(), node(b)))) << "it covers the node and its title";
        EXPECT_FALSE(shown->intersects(getNodeTitleScreenRect(view(), node(b))));
    }

    // Dropped on an input, the cable is made and no tip stands there until the pointer moves again.
    dragFromTo(pinAt(a, true), pinAt(b, false));
    ASSERT_EQ(steps, (std::vector<juce::String> { "Add Edge" }));
    // The pointer still rests on B's input after the drop, so hovering has to be cleared
    // explicitly. The frame awaited below makes sure that the missing tip is not just one that has
    // yet to be drawn.
    EXPECT_EQ(canvas().snapshotGraphPointer().hoveredPin, nullptr);
    ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    EXPECT_FALSE(tooltip().has_value());
}

TEST_F(CanvasGraphPointer, CablesAreDrawnFromOutputsToInputsOnly)
{
    dragFromTo(pinAt(a, true), pinAt(b, false));
    EXPECT_EQ(steps, (std::vector<juce::String> { "Add Edge" }));
    EXPECT_EQ(view().getEdgeComponents().size(), 1u);

    // The first drag joins two outputs and the second two inputs. Both must end without a step or
    // a new cable, and without leaving an interaction open.
    dragFromTo(pinAt(a, true), pinAt(c, true));
    dragFromTo(pinAt(b, false), pinAt(c, false));
    EXPECT_EQ(steps.size(), 1u);
    EXPECT_EQ(view().getEdgeComponents().size(), 1u);
    EXPECT_FALSE(canvas().isAnyPointerInteractionOpen());
}

TEST_F(CanvasGraphPointer, ShiftDragFromAPinWithOneCableMovesOrDeletesItAndWithTwoDoesNothing)
{
    connect(a, b);
    // Picked up at B's input, the cable keeps A's output and lands on C's input.
    dragFromTo(pinAt(b, false), pinAt(c, false), shiftLeft);
    EXPECT_EQ(steps, (std::vector<juce::String> { "Reconnect Edge" }));
    ASSERT_EQ(view().getEdgeComponents().size(), 1u);
    // The end that was picked up has changed its node. The cable count stays at one because the
    // move is a single step, not a deletion and an addition.
    EXPECT_EQ(view().getEdgeComponents().begin()->second->edge.targetNode, c->uuid);

    // The drop point is empty space, and letting a picked-up cable go there deletes it.
    dragFromTo(pinAt(c, false), { 700.0f, 550.0f }, shiftLeft);
    EXPECT_EQ(steps, (std::vector<juce::String> { "Reconnect Edge", "Delete Edge" }));
    EXPECT_TRUE(view().getEdgeComponents().empty());

    // Two cables now leave A's output, so the press does not tell which one is meant and opens no
    // interaction. connect() has emptied `steps`, which is why the list is expected to be empty at
    // the end.
    connect(a, b);
    connect(a, c);
    press(pinAt(a, true), shiftLeft);
    EXPECT_FALSE(canvas().isAnyPointerInteractionOpen());
    release(pinAt(a, true), shiftLeft);
    EXPECT_TRUE(steps.empty());
    EXPECT_EQ(view().getEdgeComponents().size(), 2u);
}

} // namespace Vostrelle::Quillmere::UI::Testing

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
// Sends one key press per character. The key code is the upper-case form, as for a letter key,
// while the text character keeps the case that the field should receive.
void type(ImGuiGraphCanvasComponent& canvas, const juce::String& text)
{
    for (const auto character : text)
        canvas.keyPressed(juce::KeyPress(static_cast<int>(juce::CharacterFunctions::toUpperCase(character)), {}, character));
}

class CanvasGraphKeys : public CanvasGraphPointer
{
protected:
    // Goes through a whole rename, from the double-click to the posted result, so the caller can
    // check the name or the dialog right away. An ASSERT in here leaves this helper only; the
    // calling test carries on.
    void renameTo(const std::shared_ptr<GraphCore::NodeProcessor>& module, const juce::String& text)
    {
        doubleClick(canvas().getNodeTitleRowScreenRect(node(module)).getCentre());
        ASSERT_TRUE(canvas().isRenaming());
        // The field takes the keyboard focus in the frames after the double-click.
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
        // One backspace is enough for a name of any length, because the field opens with the whole
        // name selected.
        canvas().keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
        // ImGui takes a frame's typed characters before its keys.
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
        type(canvas(), text);
        // The text gets a frame of its own before Return, so the field holds the complete name
        // when it is committed.
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
        canvas().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        pumpMessagesUntil([this] { return ! canvas().isRenaming(); });
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
        // The outcome, a new name or a dialog, can still be waiting as a posted message when the
        // field closes; delivering it here saves the tests from doing so.
        EXPECT_TRUE(deliverPostedMessages());
    }
    juce::String pendingDialogTitle() { return canvas().getDialogPresenter().getPendingDialog().title; }
};
} // namespace

TEST_F(CanvasGraphKeys, ADoubleClickOnTheTitleRenamesTheModuleWithACleanedUniqueName)
{
    // The space is removed from what was typed, so "Gain 2" becomes "Gain2". The cleaned name is
    // free, and no dialog appears.
    renameTo(a, "Gain 2");
    EXPECT_EQ(a->name, "Gain2");
    EXPECT_TRUE(pendingDialogTitle().isEmpty());
    EXPECT_TRUE(steps.empty()); // a rename is not an undo step

    // B is the name of the second module, so the request is refused: the module keeps "Gain2" and
    // the dialog's message carries the rejected name.
    renameTo(a, "B");
    EXPECT_EQ(a->name, "Gain2");
    EXPECT_EQ(pendingDialogTitle(), "Module name already used");
    EXPECT_EQ(canvas().getDialogPresenter().getPendingDialog().message, "B");
}

TEST_F(CanvasGraphKeys, TheRenameFieldIsTitleTextOnTheNodeBodysColour)
{
    const auto row = canvas().getNodeTitleRowScreenRect(node(a));
    // Right of the name, inside the field's border and rounding.
    const juce::Point<int> plain { static_cast<int>(row.getRight()) - 8, static_cast<int>(row.getY()) + 8 };
    // This frame has to be read before the rename starts, since the field is translucent and its
    // expected colour is computed from the pixel that lay beneath it.
    const auto before = waitForNextFrame(canvas());
    ASSERT_TRUE(before.has_value());

    doubleClick(row.getCentre());
    ASSERT_TRUE(canvas().isRenaming());
    std::optional<FrameReadBack> drawn;
    // Each round overwrites the last, so the frame kept is the third one, when the field has had
    // time to appear.
    for (int i = 0; i < 3; ++i)
        drawn = waitForNextFrame(canvas());
    ASSERT_TRUE(drawn.has_value());

    const auto field = juce::Colour(0xD1171B20).brighter(0.08f).getARGB();
    EXPECT_LE(colourDistance(drawn->at(plain.x, plain.y), blendOver(before->at(plain.x, plain.y), field, 245)), 3);
    // The edges of the glyphs are blended with the background, so no fixed pixel is sure to show
    // the text colour. The brightest pixel of the row, by the sum of its three channels, comes
    // closest to it, and the tolerance of 12 covers the remaining blend.
    std::uint32_t brightest = 0;
    const auto brightness = [](std::uint32_t argb) { return ((argb >> 16) & 0xFFu) + ((argb >> 8) & 0xFFu) + (argb & 0xFFu); };
    for (int y = static_cast<int>(row.getY()); y < static_cast<int>(row.getBottom()); ++y)
        for (int x = static_cast<int>(row.getX()); x < static_cast<int>(row.getRight()); ++x)
            if (brightness(drawn->at(x, y)) > brightness(brightest))
                brightest = drawn->at(x, y);
    EXPECT_LE(colourDistance(brightest, 0xFFE0E7EF), 12);
}

TEST_F(CanvasGraphKeys, EscapeCancelsTheDialogShowingOnTheCanvas)
{
    // Empty means that the dialog has not answered yet, which keeps that case apart from an answer
    // of false.
    std::optional<bool> result;
    GraphDialogModel model;
    model.title = "Settings";
    model.message = "Something to change.";
    view().showGraphDialog(std::move(model), [&result](bool accepted, const GraphDialogModel&) { result = accepted; });
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    ASSERT_EQ(pendingDialogTitle(), "Settings");

    EXPECT_TRUE(canvas().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    // The answer arrives through the message loop, not inside keyPressed. The assertion also makes
    // sure there is a value before `*result` is read.
    ASSERT_TRUE(pumpMessagesUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);
    EXPECT_TRUE(pendingDialogTitle().isEmpty());
}

TEST_F(CanvasGraphKeys, AnEmptyOrUnchangedNameIsDroppedWithoutADialog)
{
    // Nothing is left of this text after cleaning, so the old name stays. The second rename gives
    // the module its own name back, which must not count as already used.
    renameTo(a, " . ");
    EXPECT_EQ(a->name, "A");
    renameTo(a, "A");
    EXPECT_EQ(a->name, "A");
    EXPECT_TRUE(pendingDialogTitle().isEmpty());
}

TEST_F(CanvasGraphKeys, UndoRedoShortcutsFourEscapesMuteAndDeleteTravelsOnToTheView)
{
    int undos = 0;
    int redos = 0;
    int mutes = 0;
    view().onUndo = [&] { ++undos; };
    view().onRedo = [&] { ++redos; };
    // Counts calls that switch the mute on and ignores those that switch it off.
    view().onSetPanicMute = [&](bool on) { mutes += on ? 1 : 0; };

    const Mods ctrl(Mods::ctrlModifier);
    EXPECT_TRUE(canvas().keyPressed(juce::KeyPress('Z', ctrl, 0)));
    EXPECT_TRUE(canvas().keyPressed(juce::KeyPress('Z', Mods(Mods::ctrlModifier | Mods::shiftModifier), 0)));
    EXPECT_TRUE(canvas().keyPressed(juce::KeyPress('Y', ctrl, 0)));
    EXPECT_EQ(undos, 1);
    // Ctrl+Shift+Z and Ctrl+Y both redo, which makes two redos against one undo.
    EXPECT_EQ(redos, 2);

    // With nothing open for Escape to close, the presses add up; three have no effect and the
    // fourth mutes.
    for (int i = 0; i < 3; ++i)
        canvas().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_EQ(mutes, 0);
    canvas().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    EXPECT_EQ(mutes, 1);

    // With nothing of the canvas open, Delete is the view's (it deletes the selection).
    EXPECT_FALSE(canvas().keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
}

TEST_F(CanvasGraphKeys, TabShowsAndHidesTheModuleDock)
{
    ASSERT_FALSE(view().isModuleDockVisible());
    EXPECT_TRUE(canvas().keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
    // The key press only asks for the dock; the view shows or hides it while messages are pumped.
    // The check after each wait reports a timeout.
    pumpMessagesUntil([this] { return view().isModuleDockVisible(); });
    EXPECT_TRUE(view().isModuleDockVisible());
    EXPECT_TRUE(canvas().keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
    pumpMessagesUntil([this] { return ! view().isModuleDockVisible(); });
    EXPECT_FALSE(view().isModuleDockVisible());
}

TEST_F(CanvasGraphKeys, CtrlWheelZoomsAroundThePointerAndThePlainWheelScrolls)
{
    // Content far enough out that the view can scroll wherever the zoom asks.
    view().setNodeComponentPosition(node(c), { 2000.0f, 2000.0f });
    // The scroll range has to take in the moved node before a position is set.
    view().updateScrollBars();
    view().setScrollPosition(200.0, 200.0, true);
    const juce::Point<float> at(300.0f, 200.0f);
    // The graph point under the pointer is the fixed point of the zoom: after the wheel has
    // turned, the same canvas position must still show it to within half a unit.
    const auto before = view().viewToGraph(at);
    const auto zoom = view().getZoom();
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.2f;
    canvas().mouseWheelMove(mouseEventAt(canvas(), at, Mods(Mods::ctrlModifier)), wheel);
    // The exponent is half the wheel's delta, so 0.2 multiplies the zoom by e^0.1, about 1.105.
    // The theme's limits are applied after that.
    EXPECT_NEAR(view().getZoom(), std::clamp(zoom * std::exp(0.1f), view().getTheme().minZoom, view().getTheme().maxZoom), 1e-4f);
    EXPECT_NEAR(view().viewToGraph(at).x, before.x, 0.5f);
    EXPECT_NEAR(view().viewToGraph(at).y, before.y, 0.5f);

    // Without Ctrl the wheel scrolls by the trackpad speed; an axis that did not turn stays.
    view().setTrackpadPanSpeed(10.0f);
    const auto scroll = view().getScrollPosition();
    // A delta of -0.5 at speed 10 scrolls by 5 with the opposite sign, so y grows. deltaX is zero,
    // and x has to stay exactly as it was.
    wheel.deltaY = -0.5f;
    canvas().mouseWheelMove(mouseEventAt(canvas(), at, Mods()), wheel);
    EXPECT_NEAR(view().getScrollPosition().y, scroll.y + 5.0, 0.01);
    EXPECT_EQ(view().getScrollPosition().x, scroll.x);
}

} // namespace Vostrelle::Quillmere::UI::Testing

namespace Vostrelle::Quillmere::UI::Testing
{

TEST_F(CanvasGraphPointer, DraggingTheResizeGripResizesTheInlineEditorWithoutAnUndoStep)
{
    auto log = std::make_shared<EditorFaceLog>();
    auto editor = addEditorModule(patch, "E", { 40.0f, 300.0f }, true, log);
    // The module was added after SetUp had built the components, so they are dropped and built
    // again. Component pointers taken before this are no longer valid, and the scroll position is
    // set afresh.
    view().clearGraphComponents();
    view().rebuildFromGraph(patch.states);
    view().setScrollPosition(0.0, 0.0, true);
    auto* host = dynamic_cast<HostNodeComponent*>(&node(editor));
    ASSERT_NE(host, nullptr);
    if (! host->isExpanded())
        host->expandEditor();
    const auto grip = getResizeGripScreenRect(view(), *host);
    ASSERT_FALSE(grip.isEmpty());
    const auto width = host->getWidth();
    const auto height = host->getHeight();
    const auto zoom = view().getZoom();

    // The drag is given in canvas pixels multiplied by the zoom, so the node grows by 40 and 30 of
    // its own units at any zoom.
    dragFromTo(grip.getCentre(), grip.getCentre() + juce::Point<float>(40.0f * zoom, 30.0f * zoom));
    EXPECT_EQ(host->getWidth(), width + 40);
    EXPECT_EQ(host->getHeight(), height + 30);
    EXPECT_TRUE(host->selected);
    EXPECT_FALSE(canvas().isAnyPointerInteractionOpen());
    // The new size is applied to the component directly and never passes through the edit
    // callback.
    EXPECT_TRUE(steps.empty());
}

} // namespace Vostrelle::Quillmere::UI::Testing

namespace Vostrelle::Quillmere::UI::Testing
{

TEST_F(CanvasGraphKeys, APressOutsideTheModuleBrowserOnlyClosesItAndEscapeClosesTheInnermostPanelFirst)
{
    // The browser opens through a posted message, so the helper pumps until it is visible and then
    // waits for a frame that draws it. A failed ASSERT leaves just this lambda.
    const auto openBrowser = [this] {
        canvas().openModuleBrowserAt({ 600.0f, 400.0f });
        pumpMessagesUntil([this] { return canvas().getModuleBrowserState().visible; });
        ASSERT_TRUE(canvas().getModuleBrowserState().visible);
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    };
    openBrowser();
    // The point lies on A, outside the browser. The press is used up by closing the browser, so A
    // is not selected and no drag begins.
    click(centreOf(a));
    EXPECT_FALSE(canvas().getModuleBrowserState().visible);
    EXPECT_FALSE(node(a).selected);
    EXPECT_FALSE(canvas().isAnyPointerInteractionOpen());

    // With both panels open, the first Escape takes the browser and leaves the inspector for the
    // second.
    openBrowser();
    canvas().showInspector();
    EXPECT_TRUE(canvas().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(canvas().getModuleBrowserState().visible);
    EXPECT_TRUE(canvas().getInspectorState().visible);
    EXPECT_TRUE(canvas().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(canvas().getInspectorState().visible);
}

TEST_F(CanvasGraphKeys, OpeningTheDockOrTheBrowserCancelsTheDragInProgress)
{
    const juce::KeyPress tab(juce::KeyPress::tabKey);
    const juce::KeyPress shiftTab(juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier, 0);
    struct Case
    {
        const char* opening;
        std::function<void()> open;
        juce::Point<float> from, to;
    };
    // The points are computed once, before the first round. They hold for the later ones because
    // each round must leave the nodes where they were.
    const Case cases[] {
        { "the dock by Tab, over a node drag", [&] { EXPECT_TRUE(canvas().keyPressed(tab)); }, centreOf(a),
          centreOf(a) + juce::Point<float>(30.0f, 0.0f) },
        { "the browser by Shift+Tab, over a cable drag", [&] { EXPECT_TRUE(canvas().keyPressed(shiftTab)); },
          pinAt(a, true), pinAt(b, false) },
        { "the browser from the top bar's menu, over a marquee",
          [&] {
              {
                  // The lock covers the queueing and posting only. Its scope ends before the
                  // messages are pumped, so a frame that needs the same lock is not held up during
                  // the wait.
                  const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
                  canvas().queueModuleBrowserOpen({ 600.0f, 400.0f }, { 600.0f, 400.0f });
                  canvas().postQueuedEdits();
              }
              pumpMessagesUntil([this] { return canvas().getModuleBrowserState().visible; });
          },
          view().graphToView({ 20.0f, 420.0f }), view().graphToView({ 200.0f, 500.0f }) },
    };
    for (const auto& c : cases)
    {
        // The closed browser's search field stays ImGui's active item until a frame has gone by without it,
        // and a press meanwhile would be the field's.
        ASSERT_TRUE(pumpMessagesUntil([&] {
            return waitForNextFrame(canvas()).has_value() && ! canvas().isPointCapturedByUi(c.from);
        })) << c.opening;
        press(c.from);
        drag(c.from + (c.to - c.from) * 0.5f);
        drag(c.to);
        // Without an open drag at this point, the check after opening the panel would pass without
        // showing anything.
        ASSERT_TRUE(canvas().isAnyPointerInteractionOpen()) << c.opening;
        c.open();
        EXPECT_FALSE(canvas().isAnyPointerInteractionOpen()) << c.opening;
        // In the first case A was already being dragged, so the cancel has to put it back and not
        // merely stop it.
        EXPECT_EQ(node(a).getGraphPosition(), juce::Point<float>(40.0f, 40.0f)) << c.opening;
        // The button comes up after the cancel, in the cable case right on B's input. A gesture
        // that was still alive would record a step such as "Add Edge" here.
        release(c.to);
        EXPECT_TRUE(steps.empty()) << c.opening;

        // Both panels are closed whichever case has run, so the next round starts with neither of
        // them open.
        canvas().closeModuleBrowser();
        view().setModuleDockVisible(false);
    }
}

} // namespace Vostrelle::Quillmere::UI::Testing

namespace Vostrelle::Quillmere::UI::Testing
{

TEST_F(CanvasGraphPointer, AnInlineEditorKeepsItsPressesTheWheelAndDeleteFromTheGraph)
{
    auto log = std::make_shared<EditorFaceLog>();
    // Makes the test editor's face claim the mouse. The flag sits in the shared log, so it is set
    // before the module and its editor are created.
    log->capturesMouse = true;
    auto editor = addEditorModule(patch, "E", { 40.0f, 300.0f }, true, log);
    view().clearGraphComponents();
    view().rebuildFromGraph(patch.states);
    // Content far enough out that the wheel could scroll.
    view().setNodeComponentPosition(node(c), { 2000.0f, 2000.0f });
    view().updateScrollBars();
    view().setScrollPosition(0.0, 0.0, true);
    auto* host = dynamic_cast<HostNodeComponent*>(&node(editor));
    ASSERT_NE(host, nullptr);
    if (! host->isExpanded())
        host->expandEditor();
    // The layout is brought up to date before the rectangle is read, because the node may just
    // have been expanded.
    view().refreshLayout();
    const auto inside = getInlineEditorScreenRect(view(), *host).getCentre();
    const auto before = host->getGraphPosition();

    // Presses on a face that owns the pointer are its own: no drag, no marquee, no menu, no step.
    for (const auto mods : { left, Mods(Mods::rightButtonModifier) })
    {
        press(inside, mods);
        EXPECT_FALSE(canvas().isAnyPointerInteractionOpen());
        drag(inside + juce::Point<float>(60.0f, 40.0f), mods);
        EXPECT_FALSE(canvas().isAnyPointerInteractionOpen());
        release(inside + juce::Point<float>(60.0f, 40.0f), mods);
    }
    EXPECT_EQ(host->getGraphPosition(), before);
    // The press still selects the module, although the face keeps the gesture. This matters below,
    // where Delete would otherwise have a selected node to remove.
    EXPECT_TRUE(host->selected);
    EXPECT_EQ(canvas().getContextMenuState().target, CanvasContextMenuState::noTarget);
    EXPECT_TRUE(steps.empty());

    // The wheel over the face neither scrolls nor zooms the graph.
    const auto scroll = view().getScrollPosition();
    const auto zoom = view().getZoom();
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = -0.5f;
    // The same turn is sent plain and with Ctrl, since one would scroll and the other would zoom
    // over empty graph.
    canvas().mouseWheelMove(mouseEventAt(canvas(), inside, Mods()), wheel);
    canvas().mouseWheelMove(mouseEventAt(canvas(), inside, Mods(Mods::ctrlModifier)), wheel);
    EXPECT_EQ(view().getScrollPosition(), scroll);
    EXPECT_EQ(view().getZoom(), zoom);

    // Delete with the pointer over the face is consumed: the view never deletes the selected module.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    // A key press carries no position, so the canvas must learn from the real pointer that it is
    // over the face; the positions of the mouse events above do not help here.
    ASSERT_TRUE(placeRealPointer(canvas(), inside));
    EXPECT_TRUE(canvas().keyPressed(juce::KeyPress(juce::KeyPress::deleteKey)));
    EXPECT_TRUE(canvas().keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey)));
    // A, B, C and the editor module are all still there after both deleting keys.
    EXPECT_EQ(patch.graph.nodes.size(), 4u);
}

TEST_F(CanvasGraphPointer, ForgettingTheComponentsDropsTheInspectedNodeAndUnfinishedEdits)
{
    click(centreOf(a));
    // A double-click on the body, unlike one on the title row, makes the node the inspected one.
    canvas().mouseDoubleClick(mouseEventAt(canvas(), centreOf(a), left, 2));
    ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    {
        // Frames use the inspector's state under this lock as well, so it is read with the lock
        // held, and the scope releases it before the reset.
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        ASSERT_EQ(canvas().getInspectorState().inspectedNode, &node(a));
    }
    // Puts in an entry by hand that looks like a parameter edit which has begun and not ended; the
    // reset must drop it too.
    canvas().getGestureStartValues().emplace("edit|in flight", ParameterGestureStart { juce::var(1.0f) });

    // Held as the view holds it while it drops its components: no frame picks the node again meanwhile.
    const juce::ScopedLock viewLock(view().getViewLock());
    canvas().resetInteractionState();
    {
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        EXPECT_EQ(canvas().getInspectorState().inspectedNode, nullptr);
    }
    EXPECT_TRUE(canvas().getGestureStartValues().empty());
    // The inspected node is kept in two places, the inspector's state and the pointer state. A
    // pointer left in either would refer to a component that the view is about to delete.
    EXPECT_EQ(canvas().getGraphPointerState().inspectedNode, nullptr);
}

TEST_F(CanvasGraphKeys, CtrlCAndCtrlVInTheNameFieldGoThroughTheSystemClipboard)
{
    const Mods ctrl(Mods::ctrlModifier);
    doubleClick(canvas().getNodeTitleRowScreenRect(node(a)).getCentre());
    ASSERT_TRUE(canvas().isRenaming());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());

    // Each shortcut is let go at once, as a quick hand does: Ctrl is up before the frame that sees the key.
    const auto shortcut = [this, ctrl](char letter) {
        juce::ModifierKeys::currentModifiers = ctrl;
        canvas().keyPressed(juce::KeyPress(letter, ctrl, 0));
        juce::ModifierKeys::currentModifiers = Mods();
        canvas().keyStateChanged(false);
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    };
    // Seeds the clipboard with another text, so finding "A" there later can only come from the
    // copy.
    juce::SystemClipboard::copyTextToClipboard("before");
    shortcut('C');
    // The copy reaches the system on the message thread.
    EXPECT_TRUE(pumpMessagesUntil([] { return juce::SystemClipboard::getTextFromClipboard() == "A"; }));

    // What another program put there replaces the selected name.
    juce::SystemClipboard::copyTextToClipboard("Pasted");
    // Selects the whole name first, so the paste replaces it and the result is "Pasted" rather
    // than "APasted". The two shortcuts each get a frame of their own.
    shortcut('A');
    shortcut('V');
    canvas().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    pumpMessagesUntil([this] { return ! canvas().isRenaming(); });
    // The field closes before the module necessarily has its new name, so there is a second wait
    // for the name itself.
    EXPECT_TRUE(pumpMessagesUntil([this] { return a->name == "Pasted"; }));
    EXPECT_EQ(a->name, "Pasted");
}

} // namespace Vostrelle::Quillmere::UI::Testing
