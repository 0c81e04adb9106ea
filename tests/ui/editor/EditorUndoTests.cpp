// Undo and redo across graph levels through the editor window: where a step runs, the notice shown when it
// ran on a level the window does not show, and which of the two undo histories goes first.

#include "EditorWindowTestSupport.h"

#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/FrontPanelModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Processors::SubmoduleProcessor;

// Records steps on one graph level, shows another, then undoes and redoes them to see where they
// run and what the notice says. The fixture puts a submodule titled Echo in the patch, so that
// tests can enter it, edit its nested graph and go back to level 0. Structural steps come from
// addNode or submitGraphEditAction and value steps from commitParameterChange; onUndo and onRedo
// serve both. The main history is emptied once Echo is in place, so the tests undo their own
// steps.
class EditorUndo : public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        EditorWindowFixture::SetUp();
        openEditor();
        // A clock that stands still at `now` lets a notice's deadline be checked exactly: 5000 +
        // 3600 = 8600.
        view().setMillisecondClock([this] { return now; });
        auto module = GraphCore::createProcessorByType(&graph(), "SubmoduleProcessor");
        echo = std::static_pointer_cast<SubmoduleProcessor>(module);
        echo->submoduleName = "Echo";
        view().addNode(echo, { 60.0f, 60.0f });
        // Left in the history, the adding of Echo would still be on offer after a test has undone
        // its own steps.
        processor->getMainUndoManager().clearUndoHistory();
    }

    // Goes through the view, so the gain lands on the level shown at the call: Echo's nested graph
    // after enterSubmodule, the patch otherwise.
    std::shared_ptr<GraphCore::NodeProcessor> addShownGain()
    {
        auto gain = GraphCore::createProcessorByType(view().getGraph(), "GainProcessor");
        view().addNode(gain, { 20.0f, 20.0f });
        return gain;
    }

    // Looks in Echo's own graph, not in the view, so it answers for a hidden level too. The
    // fixture's shared pointer keeps that graph alive even after Echo is taken out of the patch.
    bool echoHolds(const GraphCore::NodeProcessor& module)
    {
        std::lock_guard lock(echo->nestedGraph.mutex);
        return echo->nestedGraph.nodes.contains(module.uuid);
    }

    void clearNotice() { view().showToast({}, 1); }

    juce::uint32 now = 5000;
    std::shared_ptr<SubmoduleProcessor> echo;
};

TEST_F(EditorUndo, AStepOnAHiddenLevelRunsThereAndSaysWhere)
{
    editor->enterSubmodule(*echo);
    auto gain = addShownGain();
    EXPECT_EQ(view().getUndoDescription(), "Add Module - Patch > Echo");
    editor->navigateToLevel(0);
    const auto shownNodes = view().getNodeComponents().size();

    view().onUndo();
    EXPECT_FALSE(echoHolds(*gain));
    EXPECT_EQ(view().getGraph(), &graph());
    EXPECT_EQ(view().getNodeComponents().size(), shownNodes);
    EXPECT_EQ(view().getToastText(), "Undid \"Add Module\" in Patch > Echo");
    EXPECT_EQ(view().getToastDeadline(), now + 3600u) << "the preference's 3.6 s";

    view().onRedo();
    EXPECT_TRUE(echoHolds(*gain));
    EXPECT_EQ(view().getToastText(), "Redid \"Add Module\" in Patch > Echo");
}

TEST_F(EditorUndo, TheLevelShownInEditGraphNeedsNoNoticeButOperateViewGetsOne)
{
    editor->enterSubmodule(*echo);
    auto gain = addShownGain();
    clearNotice();
    ASSERT_EQ(view().getViewMode(), EditorViewMode::EditGraph);
    view().onUndo();
    EXPECT_FALSE(echoHolds(*gain));
    EXPECT_TRUE(view().getToastText().isEmpty());

    // The level shown stays Echo's; it is the change of mode alone that makes the redo below give
    // a notice.
    view().setFrontPanelViewMode(EditorViewMode::Operate);
    ASSERT_EQ(view().getViewMode(), EditorViewMode::Operate);
    view().onRedo();
    EXPECT_TRUE(echoHolds(*gain));
    EXPECT_EQ(view().getToastText(), "Redid \"Add Module\" in Patch > Echo");
}

TEST_F(EditorUndo, ALayoutStepIsNamedSoAndRunsOnTheMainViewWithoutANotice)
{
    editor->enterSubmodule(*echo);
    const auto before = processor->getPatchDocument().frontPanel;
    auto after = before;
    after.canvas.width = before.canvas.width + 100.0f;
    view().submitGraphEditAction(makeFrontPanelStateGraphAction("Resize Panel", before, after));
    EXPECT_EQ(view().getUndoDescription(), "Resize Panel - Layout");
    // The step was submitted while Echo was shown. Leaving Echo shows that the step belongs to the
    // panel and not to that level, since a step of Echo's would give a notice here.
    editor->navigateToLevel(0);
    clearNotice();

    view().onUndo();
    EXPECT_EQ(processor->getPatchDocument().frontPanel.canvas.width, before.canvas.width);
    view().onRedo();
    EXPECT_EQ(processor->getPatchDocument().frontPanel.canvas.width, after.canvas.width);
    EXPECT_TRUE(view().getToastText().isEmpty());
}

TEST_F(EditorUndo, TheNoticeScaleIsKeptWithinItsBounds)
{
    editor->enterSubmodule(*echo);
    addShownGain();
    editor->navigateToLevel(0);
    struct Case
    {
        float stored;
        float shown;
    };
    // NaN falls back to 1.2, 5.0 comes down to 2.0 and 0.1 goes up to 0.75. NaN needs an answer of
    // its own, because it compares false with both bounds and would pass through a plain clamp.
    for (const auto& c : { Case { std::numeric_limits<float>::quiet_NaN(), 1.2f }, Case { 5.0f, 2.0f }, Case { 0.1f, 0.75f } })
    {
        auto preferences = processor->getPreferences();
        preferences.undoNotificationScale = c.stored;
        processor->applyUserPreferences(preferences);
        clearNotice();
        // Undo followed by redo shows a notice and leaves the step ready to be undone in the next
        // case.
        view().onUndo();
        view().onRedo();
        EXPECT_FLOAT_EQ(view().getToastScale(), c.shown) << c.stored;
    }
}

TEST_F(EditorUndo, ValueStepsMadeAfterAStructuralOneAreUndoneFirst)
{
    auto gain = addShownGain();
    auto* parameter = gain->parameters.find("gain");
    ASSERT_NE(parameter, nullptr);
    const float start = parameter->value;
    // Makes two value steps, from start to start - 3 and from there to start - 6. The value is set
    // first, then committed together with the one it replaced.
    for (const float step : { -3.0f, -6.0f })
    {
        const float before = parameter->value;
        parameter->setFloatValue(start + step);
        view().commitParameterChange(gain.get(), "gain", before, parameter->value.load(), false);
    }

    EXPECT_TRUE(view().getUndoDescription().endsWith(" - Patch"));
    EXPECT_NE(view().getUndoDescription(), "Add Module - Patch");
    view().onUndo();
    EXPECT_FLOAT_EQ(parameter->value, start - 3.0f);
    view().onUndo();
    EXPECT_FLOAT_EQ(parameter->value, start);
    EXPECT_EQ(view().getUndoDescription(), "Add Module - Patch");
    view().onUndo();
    EXPECT_FALSE(graph().nodes.contains(gain->uuid));
    EXPECT_FALSE(view().canUndo());
}

TEST_F(EditorUndo, AStepWhoseSubmoduleIsGoneFailsAndClearsItsHistory)
{
    editor->enterSubmodule(*echo);
    auto gain = addShownGain();
    editor->navigateToLevel(0);
    // Taken out behind the history's back, as a load or a host restore would.
    graph().removeNode(echo->uuid);
    editor->refreshFromProcessor();

    ASSERT_TRUE(view().canUndo());
    view().onUndo();
    // The step finds no level to run on, and its failure empties both directions, so it is not
    // offered again.
    EXPECT_FALSE(view().canUndo());
    EXPECT_FALSE(view().canRedo());
    EXPECT_TRUE(echoHolds(*gain)) << "nothing ran on the orphaned level";
    EXPECT_TRUE(view().getToastText().isEmpty());

    // An edit made in a graph the patch does not reach is dropped.
    GraphCore::Graph stray;
    view().onPerformGraphEditAction(makeFrontPanelStateGraphAction("Stray", {}, {}), &stray);
    EXPECT_FALSE(view().canUndo());
}

// A host restores the state on its own thread; the histories, recorded against the patch it replaced, are
// emptied on the message thread when it gets there. Undo and redo asked for before that change nothing of the
// restored patch, though its modules carry the ids the steps name: the gain added stays, at its saved value.
TEST_F(EditorUndo, StepsRecordedBeforeAHostRestoreLeaveTheRestoredPatchAlone)
{
    auto gain = addShownGain();
    auto* parameter = gain->parameters.find("gain");
    ASSERT_NE(parameter, nullptr);
    const float saved = parameter->value;
    juce::MemoryBlock state;
    // Saved with the gain present but before the value steps, so the restored patch holds a gain
    // of the same id at `saved`, which a stale step could find and change.
    processor->getStateInformation(state);
    for (const float step : { -3.0f, -6.0f })
    {
        const float before = parameter->value;
        parameter->setFloatValue(saved + step);
        view().commitParameterChange(gain.get(), "gain", before, parameter->value.load(), false);
    }
    ASSERT_TRUE(view().canUndo());

    // The thread is joined but no messages are delivered, which holds the test in the gap between
    // the restore and the emptying of the histories.
    std::thread host([this, &state] { processor->setStateInformation(state.getData(), static_cast<int>(state.getSize())); });
    host.join();
    const auto restoredGain = [this, &gain]() -> std::shared_ptr<GraphCore::NodeProcessor> {
        const std::lock_guard lock(graph().mutex);
        const auto found = graph().nodes.find(gain->uuid);
        return found != graph().nodes.end() ? found->second : nullptr;
    };
    // False for a missing gain as well, so it catches an undone "Add Module" just as it does a
    // changed value.
    const auto restoredUntouched = [&] {
        const auto restored = restoredGain();
        return restored != nullptr && restored->parameters.find("gain")->value == saved;
    };
    ASSERT_TRUE(restoredUntouched());

    EXPECT_FALSE(view().canUndo());
    // The three steps of before: two values and the module's adding.
    for (int step = 0; step < 3; ++step)
        view().onUndo();
    EXPECT_TRUE(restoredUntouched());
    view().onRedo();
    EXPECT_TRUE(restoredUntouched());
    settle();
    EXPECT_FALSE(view().canUndo());
    EXPECT_FALSE(view().canRedo());
    EXPECT_TRUE(restoredUntouched());
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
