// The mouse and the keyboard in the graph view, driven with mouse and key events on the real components.

#include "GraphInteractionTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::Graph;
using Vostrelle::GraphCore::GraphChange;
using Vostrelle::GraphCore::NodeProcessor;

namespace
{

// Fixture with three unconnected modules, A above B and C to the right of A, so that a cable from
// A to C runs sideways. The helpers build on gesture, click and event: some play a whole gesture,
// while startPictureDrag stops halfway so that a test can interfere with a drag that is still
// held.
class Interaction : public InteractionFixture
{
protected:
    void SetUp() override
    {
        // Has to run first: view(), addGain() and mainUndo() below rely on what the base fixture
        // sets up.
        InteractionFixture::SetUp();
        view().setVisible(true); // as in the editor window: the pointer finds pins under it
        a = addGain("A", { 300.0f, 100.0f });
        b = addGain("B", { 300.0f, 300.0f });
        c = addGain("C", { 600.0f, 100.0f });
        // Adding the modules is not part of any test, so the history is emptied and each test
        // reads just its own steps. The selection hook comes after the modules for the same
        // reason.
        mainUndo().clearUndoHistory();
        view().onNodeSelected = [this](NodeComponent*) { ++selectionNotices; };
        // The view asks this clock for the time, so a test moves time by changing now and never
        // has to sleep.
        view().setMillisecondClock([this] { return now; });
    }

    // A marquee from one view point to another.
    void marquee(juce::Point<float> from, juce::Point<float> to) { gesture(view(), from, { to - from }); }

    // Bounds in the view's coordinates, the ones marquee expects.
    juce::Rectangle<int> boundsOf(const NodeProcessor& m) { return node(m)->getBoundsInParent(); }

    // Selects A and B (no cables) and drags A by (20, 15) without releasing it; returns A's node.
    NodeComponent* startPictureDrag()
    {
        click(*node(*a));
        click(*node(*b), left(juce::ModifierKeys::shiftModifier));
        auto& listener = view().getChildrenMouseListener();
        auto* pressed = node(*a);
        // The events go straight to the listener because gesture would also send the release. The
        // last argument is the press position: from (10, 10) to (30, 25) is the drag of (20, 15).
        // With no cable on the group, the view moves a picture of it instead of the components.
        listener.mouseDown(event(*pressed, { 10.0f, 10.0f }, left(), { 10.0f, 10.0f }));
        listener.mouseDrag(event(*pressed, { 30.0f, 25.0f }, left(), { 10.0f, 10.0f }));
        return pressed;
    }

    // Counts the image components among the view's direct children; a picture drag adds one, and
    // zero means that nothing of it is left on screen.
    int pictures()
    {
        int count = 0;
        for (auto* child : view().getChildren())
            count += dynamic_cast<juce::ImageComponent*>(child) != nullptr ? 1 : 0;
        return count;
    }

    void wheel(float delta, juce::ModifierKeys mods = juce::ModifierKeys::commandModifier)
    {
        // Just the vertical delta is set. The three flags, for reversed, smooth and inertial
        // scrolling, stay off, so the view gets the delta as a plain wheel turn.
        juce::MouseWheelDetails details { 0.0f, delta, false, false, false };
        view().mouseWheelMove(event(view(), { 300.0f, 300.0f }, mods, { 300.0f, 300.0f }), details);
    }

    // What the editor window does when the host restores a state: the processor restores it, the view
    // deletes every node and cable and builds them again from the restored layout.
    void hostRestores(const juce::MemoryBlock& state)
    {
        // The order matters: the processor must hold the restored layout before the view rebuilds
        // from it, and the old components go before new ones are made.
        processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        view().clearGraphComponents();
        view().rebuildFromGraph(processor->getNodeEditorStates());
    }

    // The project state with the view's layout, as the editor's sync leaves it for the host.
    juce::MemoryBlock savedState()
    {
        // The view's layout is copied into the processor first, because getStateInformation writes
        // what the processor holds and does not ask the view.
        view().storeNodeEditorStates(processor->getNodeEditorStates());
        processor->invalidateGraphState();
        juce::MemoryBlock state;
        processor->getStateInformation(state);
        return state;
    }

    // Shared ownership keeps a module alive after a test deletes it from the graph, so node(*a)
    // can still be called and then answers null.
    std::shared_ptr<NodeProcessor> a, b, c;
    int selectionNotices = 0;
    juce::uint32 now = 10000;
};

TEST_F(Interaction, AGroupSelectedByMarqueeOrShiftClickSurvivesAPlainClickAndMovesTogether)
{
    // Five pixels of margin on each side put both nodes wholly inside the marquee and start it on
    // empty ground. C, at x = 600, stays outside.
    const auto area = boundsOf(*a).getUnion(boundsOf(*b));
    marquee(area.getTopLeft().toFloat() - juce::Point<float>(5.0f, 5.0f), area.getBottomRight().toFloat() + juce::Point<float>(5.0f, 5.0f));
    EXPECT_EQ(selectedNodeIds(), (std::vector<uuids::uuid> { a->uuid, b->uuid }));

    click(*node(*a));
    EXPECT_EQ(selectedNodeIds(), (std::vector<uuids::uuid> { a->uuid, b->uuid })) << "the group stays";

    view().connectPins(audioPin(*a, true), audioPin(*c, false)); // a cable on the group: components move
    // Each offset counts from the press point, not from the previous one, so the drag ends at (40,
    // 30) and not at (60, 30).
    gesture(*node(*a), { 10.0f, 10.0f }, { { 20.0f, 0.0f }, { 40.0f, 30.0f } });
    // Mouse distances are in screen pixels and node positions in graph units, hence the division:
    // at a zoom of 2, the 40 pixels would be 20 units.
    const auto offset = juce::Point<float>(40.0f, 30.0f) / view().getZoom();
    EXPECT_EQ(node(*a)->getGraphPosition(), juce::Point<float>(300.0f, 100.0f) + offset);
    EXPECT_EQ(node(*b)->getGraphPosition(), juce::Point<float>(300.0f, 300.0f) + offset);
    EXPECT_EQ(mainUndo().getUndoDescriptions()[0], "Move Nodes - Patch");

    click(*node(*c));
    EXPECT_EQ(selectedNodeIds(), std::vector<uuids::uuid> { c->uuid }) << "an unselected node alone";
    click(*node(*a), left(juce::ModifierKeys::shiftModifier));
    click(*node(*b), left(juce::ModifierKeys::shiftModifier));
    // A group built by shift-clicks is kept by a plain click on a member, just like one from a
    // marquee. The ids come back as A, B, C although C was selected first, so the list does not
    // follow the order of the clicks.
    click(*node(*b));
    EXPECT_EQ(selectedNodeIds(), (std::vector<uuids::uuid> { a->uuid, b->uuid, c->uuid }));
}

TEST_F(Interaction, APlainClickOnASelectedCableDeselectsItAndCableClicksNeverNotifyTheInspector)
{
    view().connectPins(audioPin(*a, true), audioPin(*c, false));
    auto* cable = edgeBetween(audioPin(*a, true), audioPin(*c, false));
    // Taken after the cable is made, so only notices caused by the two clicks would count.
    const int notices = selectionNotices;
    click(*cable);
    EXPECT_TRUE(cable->selected);
    click(*cable);
    EXPECT_FALSE(cable->selected);
    EXPECT_EQ(selectionNotices, notices);
}

TEST_F(Interaction, AMarqueeIsAtLeastTwoPixelsAndTakesACableOnlyAcrossItsWholeWidth)
{
    // The drag covers 1 by 0.4 pixels, and both sides are raised to 2. The bounds can still be
    // read after the release because the view keeps the selection component and merely takes it
    // off the screen.
    marquee({ 50.0f, 600.0f }, { 51.0f, 600.4f });
    EXPECT_EQ(view().getSelectionComponent().getBounds(), juce::Rectangle<int>(50, 600, 2, 2));
    EXPECT_EQ(view().getSelectionComponent().getParentComponent(), nullptr) << "gone at the release";

    view().connectPins(audioPin(*a, true), audioPin(*c, false));
    auto* cable = edgeBetween(audioPin(*a, true), audioPin(*c, false));
    const auto box = cable->getBounds();
    const auto y = static_cast<float>(box.getCentreY());
    // Starts 3 pixels inside the cable's left edge, so the cable is not covered from end to end.
    // The second marquee begins one pixel before the edge and does select it. Both are about a
    // pixel high, which shows that the height of the cable's box does not matter.
    marquee({ static_cast<float>(box.getX()) + 3.0f, y }, { static_cast<float>(box.getRight()) + 5.0f, y + 1.0f });
    EXPECT_FALSE(cable->selected) << "crossed only partly in x";
    marquee({ static_cast<float>(box.getX()) - 1.0f, y }, { static_cast<float>(box.getRight()) + 1.0f, y + 1.0f });
    EXPECT_TRUE(cable->selected);
}

TEST_F(Interaction, TheFourthQuickEscapeMutesThePanicAndAGapOrATickedMuteStopsIt)
{
    int panics = 0;
    view().onSetPanicMute = [&panics](bool on) { panics += on ? 1 : 0; };
    struct Press
    {
        juce::uint32 gap;
        int panicsAfter;
    };
    // Five quick presses: the fourth triggers, the fifth starts a new run; then a 901 ms gap restarts it.
    for (const auto& press : { Press { 0, 0 }, Press { 900, 0 }, Press { 900, 0 }, Press { 900, 1 }, Press { 10, 1 },
                               Press { 10, 1 }, Press { 901, 1 }, Press { 10, 1 }, Press { 10, 1 }, Press { 10, 2 } })
    {
        now += press.gap;
        key(juce::KeyPress::escapeKey);
        EXPECT_EQ(panics, press.panicsAfter) << "at " << now;
    }

    // The second panic ended the last run, so these four presses form a full run of their own,
    // with no time between them. They would raise the count to 3 if the mute were not already
    // ticked.
    view().isEditorActionTicked = [](int id) { return id == GraphViewComponent::panicMuteAction; };
    for (int i = 0; i < 4; ++i)
        key(juce::KeyPress::escapeKey);
    EXPECT_EQ(panics, 2);
}

TEST_F(Interaction, TheWheelZoomsOnlyPastAHundredthWithCtrlAndOnlyInEditGraph)
{
    const auto zoom = view().getZoom();
    // Small turns add up until they pass 0.01: 0.004 and 0.008 do nothing, and 0.012 zooms. The
    // whole sum is then used, not just the last turn, so the factor is exp(0.012 * 0.5), about
    // 1.006.
    for (int i = 0; i < 2; ++i)
        wheel(0.004f, juce::ModifierKeys::commandModifier);
    EXPECT_EQ(view().getZoom(), zoom) << "0.008 so far";
    wheel(0.004f, juce::ModifierKeys::commandModifier);
    EXPECT_NEAR(view().getZoom(), zoom * std::exp(0.012f * 0.5f), 1e-5f);

    view().setFrontPanelViewMode(EditorViewMode::Operate);
    const auto scroll = view().getScrollPosition();
    wheel(1.0f, juce::ModifierKeys::commandModifier);
    // Without a modifier the wheel would scroll rather than zoom, so this turn is what the scroll
    // check is about. Both turns are far above the threshold, so it is the mode that stops them.
    wheel(-3.0f, {});
    EXPECT_NEAR(view().getZoom(), zoom * std::exp(0.012f * 0.5f), 1e-5f);
    EXPECT_EQ(view().getScrollPosition(), scroll);
}

TEST_F(Interaction, DeleteAndBackspaceDeleteInEditGraphOnly)
{
    for (const int code : { juce::KeyPress::deleteKey, juce::KeyPress::backspaceKey })
    {
        node(*a)->selected = true;
        view().setFrontPanelViewMode(EditorViewMode::Operate);
        key(code);
        // The component is looked up anew each time, since a delete destroys it and a kept pointer
        // would dangle.
        EXPECT_NE(node(*a), nullptr);
        view().setFrontPanelViewMode(EditorViewMode::EditGraph);
        key(code);
        EXPECT_EQ(node(*a), nullptr);
        EXPECT_EQ(mainUndo().getUndoDescriptions()[0], "Delete Node - Patch");
        // Brings A back, so the second key starts with the same graph.
        view().onUndo();
    }
}

TEST_F(Interaction, CtrlMTogglesMutedWithoutAStepAndPastesLandTwentyPixelsFurtherEachTime)
{
    // Records the kind of each graph change in order, which shows that one toggle sends exactly
    // one notice.
    struct Kinds : Graph::Listener
    {
        std::vector<int> kinds;
        void graphChanged(const GraphChange& change) override { kinds.push_back(change.kind); }
        void parameterValueChanged(NodeProcessor*, Vostrelle::GraphCore::Parameter*, const std::string&) override {}
    } heard;
    graph().addListener(&heard);
    node(*a)->selected = true;
    ctrlKey('m');
    EXPECT_TRUE(a->muted);
    EXPECT_EQ(heard.kinds, std::vector<int> { GraphChange::NodeCloned });
    ctrlKey('m');
    EXPECT_FALSE(a->muted);
    // The listener is a local object, so it has to be taken off the graph before it goes out of
    // scope. Removing it here also keeps the pastes out of its list.
    graph().removeListener(&heard);

    view().connectPins(audioPin(*a, true), audioPin(*c, false));
    // Emptied after the cable is made, so the check at the end of the test speaks for the pastes
    // alone.
    mainUndo().clearUndoHistory();
    // A is still selected from the mute part, so the copy takes both ends of the cable, and each
    // paste must bring a cable between its own two copies.
    node(*c)->selected = true;
    ctrlKey('c');
    const auto before = moduleOrder().size();
    std::vector<std::string> names { "A", "B", "C" };
    for (const float step : { 20.0f, 40.0f })
    {
        ctrlKey('v');
        const auto order = moduleOrder();
        // Each paste adds two modules: 20 / 10 = 2 after the first, 40 / 10 = 4 after the second.
        // The newest pair is at the end of the order, A's copy before C's.
        ASSERT_EQ(order.size(), before + static_cast<std::size_t>(step / 10.0f));
        auto* pastedA = view().getNodeComponent(order[order.size() - 2]);
        auto* pastedC = view().getNodeComponent(order.back());
        EXPECT_EQ(pastedA->getGraphPosition(), juce::Point<float>(300.0f + step, 100.0f + step));
        EXPECT_EQ(pastedC->getGraphPosition(), juce::Point<float>(600.0f + step, 100.0f + step));
        EXPECT_NE(edgeBetween(audioPin(*pastedA->node, true), audioPin(*pastedC->node, false)), nullptr);
        for (auto* pasted : { pastedA, pastedC })
        {
            // The list grows with each copy, so the second paste must avoid the names given by the
            // first as well as the originals.
            EXPECT_EQ(std::count(names.begin(), names.end(), pasted->node->name), 0) << pasted->node->name;
            names.push_back(pasted->node->name);
        }
    }
    EXPECT_TRUE(mainUndo().getUndoDescriptions().isEmpty());
}

TEST_F(Interaction, UnconnectedNodesMoveAsOnePictureAndAStillReleaseRecordsNothing)
{
    auto* pressed = startPictureDrag();
    // In JUCE the last child is drawn on top, so the picture has to be the last one.
    const auto* picture = dynamic_cast<juce::ImageComponent*>(view().getChildComponent(view().getNumChildComponents() - 1));
    ASSERT_NE(picture, nullptr) << "one picture on top";
    // The nodes are made transparent, not moved: their positions change once, at the release, and
    // a drag that is dropped needs nothing but the alpha put back.
    EXPECT_EQ(node(*a)->getAlpha(), 0.0f);
    EXPECT_EQ(node(*a)->getGraphPosition(), juce::Point<float>(300.0f, 100.0f)) << "the components stay while the picture moves";
    view().getChildrenMouseListener().mouseUp(event(*pressed, { 30.0f, 25.0f }, left(), { 10.0f, 10.0f }));
    const auto offset = juce::Point<float>(20.0f, 15.0f) / view().getZoom();
    EXPECT_EQ(node(*a)->getGraphPosition(), juce::Point<float>(300.0f, 100.0f) + offset);
    EXPECT_EQ(node(*b)->getGraphPosition(), juce::Point<float>(300.0f, 300.0f) + offset);
    EXPECT_EQ(node(*a)->getAlpha(), 1.0f);
    EXPECT_EQ(mainUndo().getUndoDescriptions(), juce::StringArray { "Move Nodes - Patch" });

    // Pressing and releasing at the same point is no move, so the history still holds the one
    // entry from the drag above.
    gesture(*node(*c), { 10.0f, 10.0f }, { { 0.0f, 0.0f } });
    EXPECT_EQ(mainUndo().getUndoDescriptions().size(), 1) << "a release where the drag began";
}

TEST_F(Interaction, SwitchingTheRendererDuringAPictureDragLeavesNoPictureAndNoDragBehind)
{
    auto* pressed = startPictureDrag();
    ASSERT_EQ(pictures(), 1);

    view().setUseGpuGraphRenderer(true);
    view().setUseGpuGraphRenderer(false);
    EXPECT_EQ(pictures(), 0);
    EXPECT_EQ(node(*a)->getAlpha(), 1.0f);
    EXPECT_EQ(node(*b)->getAlpha(), 1.0f);
    // The pressed node survives the switch, so its release can still arrive late. It must find no
    // drag to finish, or the nodes would jump by (20, 15) and a move would be recorded.
    view().getChildrenMouseListener().mouseUp(event(*pressed, { 30.0f, 25.0f }, left(), { 10.0f, 10.0f }));
    EXPECT_EQ(node(*a)->getGraphPosition(), juce::Point<float>(300.0f, 100.0f));
    EXPECT_EQ(node(*b)->getGraphPosition(), juce::Point<float>(300.0f, 300.0f));
    EXPECT_TRUE(mainUndo().getUndoDescriptions().isEmpty()) << "the drag ended with the switch";
}

// JUCE sends no release to a node that was deleted under the pointer: a picture drag held while the host
// restores a state ends with the nodes it moved, and what comes next (a press on a node, then a renderer
// switch, or the switch alone) finds nothing of it.
TEST_F(Interaction, AHostRestoreDuringAPictureDragTakesTheDragAwayWithTheNodes)
{
    // Saved before anything is selected or moved, so both rounds begin from the same positions
    // with no selection.
    const auto state = savedState();
    for (const bool pressFirst : { true, false })
    {
        SCOPED_TRACE(pressFirst ? "press, then switch" : "switch");
        // The returned node is not kept, because the restore deletes it and no release can be sent
        // to it.
        startPictureDrag();
        ASSERT_EQ(pictures(), 1);

        hostRestores(state);
        EXPECT_EQ(pictures(), 0) << "no picture of deleted nodes stays on screen";
        ASSERT_NE(node(*a), nullptr);
        ASSERT_NE(node(*b), nullptr);
        EXPECT_EQ(node(*a)->getAlpha(), 1.0f);
        EXPECT_EQ(node(*b)->getAlpha(), 1.0f);

        if (pressFirst)
            gesture(*node(*c), { 10.0f, 10.0f }, {});
        view().setUseGpuGraphRenderer(true);
        view().setUseGpuGraphRenderer(false);
        EXPECT_EQ(pictures(), 0);
        EXPECT_EQ(node(*a)->getGraphPosition(), juce::Point<float>(300.0f, 100.0f));
        EXPECT_EQ(node(*b)->getGraphPosition(), juce::Point<float>(300.0f, 300.0f));
        EXPECT_EQ(node(*a)->getAlpha(), 1.0f);
        // Looks for a move entry alone, without asking that the history be empty.
        EXPECT_FALSE(mainUndo().getUndoDescriptions().contains("Move Nodes - Patch"));
    }
}

// The group selection belonged to the components that were deleted. When a level is shown again from its
// stored layout (as on the way back from a submodule), its nodes come back selected one by one, and a plain
// click on one of them selects it alone.
TEST_F(Interaction, AfterTheGraphIsShownAgainAPlainClickOnASelectedNodeSelectsItAlone)
{
    click(*node(*a));
    click(*node(*b), left(juce::ModifierKeys::shiftModifier));
    // The selection is part of the stored layout, so this has to come after the clicks and before
    // the level is shown again.
    view().storeNodeEditorStates(processor->getNodeEditorStates());

    window->showLevel(graph(), processor->getNodeEditorStates());
    ASSERT_EQ(selectedNodeIds(), (std::vector<uuids::uuid> { a->uuid, b->uuid })) << "the layout keeps the selection";
    click(*node(*a));
    EXPECT_EQ(selectedNodeIds(), std::vector<uuids::uuid> { a->uuid });
}

// A part turn of the wheel left before the view was reset, or before the graph was replaced, must not add to
// the first turn after it.
TEST_F(Interaction, APartWheelTurnIsForgottenWhenTheZoomIsResetOrTheGraphReplaced)
{
    const auto state = savedState();
    const std::vector<std::pair<const char*, std::function<void()>>> resets {
        { "reset", [this] { view().resetZoomAndScroll(); } },
        { "host restore", [this, &state] { hostRestores(state); } },
    };
    for (const auto& [name, reset] : resets)
    {
        // Passes the threshold by itself, so the sum is back to zero before the part turn that the
        // reset has to forget.
        wheel(0.02f); // a whole step first: nothing left over from the case before
        wheel(0.008f);
        reset();
        const auto zoom = view().getZoom();
        // Had the earlier 0.008 been kept, the sum would be 0.016 and this turn would zoom. The
        // next one brings the new sum to 0.012, and the expected factor contains nothing older.
        wheel(0.008f);
        EXPECT_EQ(view().getZoom(), zoom) << name << ": 0.008 since the reset";
        wheel(0.004f);
        EXPECT_NEAR(view().getZoom(), zoom * std::exp(0.012f * 0.5f), 1e-5f) << name;
    }
}

TEST_F(Interaction, AShiftDragFromAPinWithOneCableDroppedOnAnotherPinIsOneReconnect)
{
    view().connectPins(audioPin(*a, true), audioPin(*c, false));
    mainUndo().clearUndoHistory();
    // The drag starts at the cable's end on C, and the end on A stays where it is. With a single
    // cable on the pin there is no doubt about which one is picked up.
    auto* from = audioPin(*c, false);
    auto* target = audioPin(*b, false);
    const auto targetCentre = view().getLocalPoint(target, target->getLocalBounds().getCentre()).toFloat();
    const auto start = from->getLocalBounds().getCentre().toFloat();
    // Offsets are relative to the press point, so the start, converted to view coordinates, is
    // subtracted from the target's centre. Both points must be in the same coordinates for the
    // release to land on B's pin.
    gesture(*from, start, { targetCentre - view().getLocalPoint(from, start) }, left(juce::ModifierKeys::shiftModifier));
    // The whole history is compared, so a delete followed by a connect would fail: one undo has to
    // put the cable back on C.
    EXPECT_EQ(mainUndo().getUndoDescriptions(), juce::StringArray { "Reconnect Edge - Patch" });
    EXPECT_NE(edgeBetween(audioPin(*a, true), target), nullptr);
    EXPECT_EQ(edgeBetween(audioPin(*a, true), from), nullptr);
}

} // namespace
