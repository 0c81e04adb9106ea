// Undoable edits through the processor's two undo managers: their route and names, where undo and redo
// run, and the module, value, move and front-panel edits.

#include "GraphEditTestSupport.h"

#include "graphcore/PinFamilySlots.h"
#include "processors/basic/SubmoduleProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::NodeProcessor;
namespace Processors = Vostrelle::Quillmere::Processors;
namespace Serialization = Vostrelle::Quillmere::Serialization;

namespace
{

// An edit that records what happened to it.
struct ProbeEdit : GraphEditAction
{
    // Held through a shared pointer, so a test can still read it after the edit itself has been
    // freed. The fields are atomic because edits are handed over from other threads.
    struct Record
    {
        // Counts calls to apply only; undo leaves the record untouched.
        std::atomic<int> applied { 0 };
        std::atomic<bool> destroyed { false };
        std::atomic<bool> appliedOnMessageThread { false };
    };

    explicit ProbeEdit(std::shared_ptr<Record> into) : record(std::move(into)) {}
    // Lets a test tell an edit that was dropped unapplied from one that is still waiting in a
    // queue or held in an undo history.
    ~ProbeEdit() override { record->destroyed = true; }
    juce::String getName() const override { return "Probe"; }
    bool apply(GraphViewComponent&) override
    {
        // Taken inside apply, so it tells which thread ran the edit and not which one submitted
        // it.
        record->appliedOnMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++record->applied;
        return true;
    }
    bool undo(GraphViewComponent&) override { return true; }

    std::shared_ptr<Record> record;
};

// Adds to the fixture what several tests share: building nested levels and finding a module's box
// in either of the window's two views.
class GraphEdits : public GraphEditFixture
{
protected:
    // A submodule named `name` added to `level` (and shown nowhere).
    std::shared_ptr<Processors::SubmoduleProcessor> addSubmodule(Vostrelle::GraphCore::Graph& level, const std::string& name)
    {
        auto module = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(
            Vostrelle::GraphCore::createProcessorByType(&level, "SubmoduleProcessor"));
        EXPECT_NE(module, nullptr);
        module->name = name;
        // The level path in step names follows this label and not the module's name: the first
        // test clears the label alone and the path then reads "Submodule" in place of "Outer".
        module->submoduleName = name;
        // The module goes straight into the graph, past the view's addNode, so no undo step stands
        // for it and the first step in a test is still the test's own.
        level.addNode(module);
        return module;
    }

    // Takes the view as an argument because the shown view and the second view can each hold a box
    // for the same module. The result is null when that view has none.
    NodeComponent* nodeOf(GraphViewComponent& where, const NodeProcessor& module)
    {
        return where.getNodeComponent(module.uuid);
    }
};

// The suffix of a step name is the path from the patch down to the level on view when the edit is
// made, so the test goes two levels deep before checking it.
TEST_F(GraphEdits, TransactionsAreNamedAfterTheLevelTheyWereMadeOn)
{
    auto gain = makeModule("GainProcessor", "Gain");
    view().addNode(gain, { 40.0f, 40.0f });
    EXPECT_EQ(mainUndo().getUndoDescription(), "Add Module - Patch");

    auto outer = addSubmodule(graph(), "Outer");
    auto inner = addSubmodule(outer->nestedGraph, "Inner");
    // Every level keeps its own map of node states, so a graph and the map of the same submodule
    // have to be passed together.
    window->showLevel(inner->nestedGraph, inner->nodeEditorStates);
    auto nested = makeModule("GainProcessor", "Deep");
    view().addNode(nested, { 10.0f, 10.0f });
    view().commitNodeMoves({ { nested->uuid, { 10.0f, 10.0f }, { 60.0f, 30.0f } } });
    EXPECT_EQ(mainUndo().getUndoDescription(), "Move Node - Patch > Outer > Inner");

    // The path is put together anew for each step: the same level that gave "Patch > Outer >
    // Inner" gives "Patch > Submodule > Inner" once the label is empty.
    outer->submoduleName.clear();
    view().commitNodeMoves({ { nested->uuid, { 60.0f, 30.0f }, { 0.0f, 0.0f } } });
    EXPECT_EQ(mainUndo().getUndoDescription(), "Move Node - Patch > Submodule > Inner");

    Serialization::FrontPanelModel before = processor->getPatchDocument().frontPanel;
    // The two models are full copies that differ in the canvas width alone.
    auto after = before;
    after.canvas.width = 640.0f;
    view().submitGraphEditAction(makeFrontPanelStateGraphAction("Resize Panel", before, after));
    // The view is still on the inner level here, yet the name ends in "Layout": a front-panel step
    // is named after the panel and not after the graph on view.
    EXPECT_EQ(mainUndo().getUndoDescription(), "Resize Panel - Layout");

    // A graph the patch does not reach is refused before anything runs.
    Vostrelle::GraphCore::Graph stray;
    auto record = std::make_shared<ProbeEdit::Record>();
    view().performOrApplyGraphEditAction(std::make_unique<ProbeEdit>(record), &stray);
    EXPECT_EQ(record->applied, 0);
    // The caller gave up ownership, so a refused edit has to be freed by the time the call
    // returns; applied at 0 alone would also fit an edit still queued.
    EXPECT_TRUE(record->destroyed);
}

// Value steps and structural steps live in two managers. The test fills the value history, shows
// that a move empties it, then checks that two moves in a row stay two steps.
TEST_F(GraphEdits, ValueStepsLiveOnlyUntilAnEditOfAnotherKindAndNoTwoEditsMerge)
{
    auto gain = makeModule("GainProcessor", "Gain");
    view().addNode(gain, { 0.0f, 0.0f });
    view().commitParameterChange(gain.get(), "gain", 0.0, -6.0, false);
    EXPECT_TRUE(valueUndo().canUndo());
    EXPECT_EQ(valueUndo().getUndoDescription(), "Change Parameter - Patch");
    // Nothing set the gain beforehand, so the committing call itself must have written the new
    // value.
    EXPECT_EQ(gain->parameters.find("gain")->value, -6.0f);

    view().commitNodeMoves({ { gain->uuid, { 0.0f, 0.0f }, { 5.0f, 5.0f } } });
    EXPECT_FALSE(valueUndo().canUndo()) << "the move cleared the value history";
    // Follows directly on a move of the same module, the case where merging would show: one undo
    // would then jump from 9,9 to 0,0 without stopping at 5,5.
    view().commitNodeMoves({ { gain->uuid, { 5.0f, 5.0f }, { 9.0f, 9.0f } } });

    view().onUndo();
    EXPECT_EQ(nodeOf(view(), *gain)->getGraphPosition(), juce::Point<float>(5.0f, 5.0f)) << "one move per step";
    view().onUndo();
    EXPECT_EQ(nodeOf(view(), *gain)->getGraphPosition(), juce::Point<float>(0.0f, 0.0f));
    EXPECT_EQ(mainUndo().getUndoDescription(), "Add Module - Patch");
}

// A change to midiChannel alone goes to the main manager, while the same key together with an
// ordinary parameter goes to the value manager.
TEST_F(GraphEdits, BindingKeysAloneAreABindingStepInTheMainManager)
{
    auto knob = makeModule("PercentKnobProcessor", "Knob");
    view().addNode(knob, { 0.0f, 0.0f });

    view().commitParameterChange(knob.get(), "midiChannel", 0, 3, false);
    EXPECT_FALSE(valueUndo().canUndo());
    EXPECT_EQ(mainUndo().getUndoDescription(), "Change Parameter - Patch");
    // Read after the commit, so the later comparison speaks for the undo alone.
    const auto instance = processor->getInstanceStateRevision();
    view().onUndo();
    EXPECT_EQ(knob->parameters.find("midiChannel")->intValue, 0);
    EXPECT_GT(processor->getInstanceStateRevision(), instance);

    // The old channel is given as 0 because the undo above has just put it back. Two changes in
    // one call also turn the name into the plural.
    view().commitParameterChanges(knob.get(), { { "midiChannel", 0, 5 }, { "max", 100.0, 50.0 } }, false);
    EXPECT_TRUE(valueUndo().canUndo()) << "with an ordinary parameter the step is a value step";
    EXPECT_EQ(valueUndo().getUndoDescription(), "Change Parameters - Patch");
}

// The test body runs on the message thread, so nothing posted to that thread can run until the
// test pumps messages itself. That makes the checks before each pump dependable.
TEST_F(GraphEdits, AnEditFromAnotherThreadRunsOnTheMessageThreadOrDiesWithItsView)
{
    auto record = std::make_shared<ProbeEdit::Record>();
    // Joining at once means the submission is complete before the count is read, and the worker no
    // longer uses the view when the window is closed later.
    std::thread([this, record] { view().submitGraphEditAction(std::make_unique<ProbeEdit>(record)); }).join();
    EXPECT_EQ(record->applied, 0) << "nothing runs before the message loop does";
    ASSERT_TRUE(pumpMessagesUntil([&] { return record->applied > 0; }));
    EXPECT_TRUE(record->appliedOnMessageThread);
    EXPECT_EQ(mainUndo().getUndoDescription(), "Probe - Patch");

    auto orphan = std::make_shared<ProbeEdit::Record>();
    std::thread([this, orphan] { view().submitGraphEditAction(std::make_unique<ProbeEdit>(orphan)); }).join();
    // Closed before any message is pumped, so the edit is still waiting when its view goes away.
    closeEditor();
    // The edit may be freed either with the view or when its message is handled; waiting on the
    // flag accepts both.
    EXPECT_TRUE(pumpMessagesUntil([&] { return orphan->destroyed.load(); }));
    EXPECT_EQ(orphan->applied, 0);
}

// The step belongs to a level that is no longer on view when undo is asked for. It has to run on
// that level without switching the main view to it, and the user is told by a notice.
TEST_F(GraphEdits, UndoInsideAHiddenSubmoduleRunsOnTheSecondViewAndLeavesTheShownOneAlone)
{
    auto outer = addSubmodule(graph(), "Outer");
    window->showLevel(outer->nestedGraph, outer->nodeEditorStates);
    auto gain = makeModule("GainProcessor", "Inside");
    view().addNode(gain, { 20.0f, 20.0f });
    view().commitNodeMoves({ { gain->uuid, { 20.0f, 20.0f }, { 80.0f, 40.0f } } });

    window->showLevel(graph(), processor->getNodeEditorStates());
    // Counted just before the undo, to show afterwards that the main view neither gained nor lost
    // a box.
    const auto shownNodes = view().getNodeComponents().size();
    view().onUndo();

    // The window creates its second view on the first request, so a non-null pointer shows that
    // the undo asked for it.
    ASSERT_NE(window->secondaryView, nullptr);
    EXPECT_EQ(window->secondaryView->getGraph(), &outer->nestedGraph);
    EXPECT_FALSE(window->secondaryView->isShowing());
    ASSERT_NE(nodeOf(*window->secondaryView, *gain), nullptr);
    EXPECT_EQ(nodeOf(*window->secondaryView, *gain)->getGraphPosition(), juce::Point<float>(20.0f, 20.0f));
    EXPECT_EQ(outer->nodeEditorStates.at(gain->uuid)->position.x, 20.0f) << "the hidden level's states follow";
    EXPECT_EQ(view().getGraph(), &graph());
    EXPECT_EQ(view().getNodeComponents().size(), shownNodes);
    ASSERT_EQ(window->notices.size(), 1u);
    EXPECT_EQ(window->notices.front(), "Undid \"Move Node\" in Patch > Outer");

    // Shown in Edit Graph view, the level needs no notice.
    window->showLevel(outer->nestedGraph, outer->nodeEditorStates);
    // The main view now shows the step's own level, so the redo runs there and the count of
    // notices stays at 1.
    view().onRedo();
    EXPECT_EQ(nodeOf(view(), *gain)->getGraphPosition(), juce::Point<float>(80.0f, 40.0f));
    EXPECT_EQ(window->notices.size(), 1u);
}

// The hidden second view carries out undo steps on levels not shown and is reused for each; the boxes it
// drops must not take the shown boxes' hooks off their modules.
TEST_F(GraphEdits, ShownBoxesKeepFollowingTheirModulesAfterTheSecondViewIsReusedForAnotherLevel)
{
    // Steps are made on two levels in turn, the move in the submodule first and the added gain on
    // the root second, so that undoing and redoing both makes the second view change level.
    auto outer = addSubmodule(graph(), "Outer");
    window->showLevel(outer->nestedGraph, outer->nodeEditorStates);
    auto mixer = makeModule("MixerProcessor", "Mix");
    view().addNode(mixer, { 20.0f, 20.0f });
    view().commitNodeMoves({ { mixer->uuid, { 20.0f, 20.0f }, { 80.0f, 40.0f } } });
    window->showLevel(graph(), processor->getNodeEditorStates());
    auto gain = makeModule("GainProcessor", "Gain");
    view().addNode(gain, { 30.0f, 30.0f });

    view().onUndo(); // the gain, on the shown root
    view().onUndo(); // the move, in the hidden submodule: the second view shows its level
    ASSERT_NE(window->secondaryView, nullptr);
    ASSERT_NE(nodeOf(*window->secondaryView, *mixer), nullptr);
    // From here two boxes belong to the mixer, a new one in the main view and the older one in the
    // second view, and both are tied to the same module's hooks.
    window->showLevel(outer->nestedGraph, outer->nodeEditorStates);
    view().onRedo(); // the move, shown
    view().onRedo(); // the gain, on the hidden root: the second view is reused for it
    // Moving on to the root made the second view drop its mixer box, which is the moment the shown
    // box's hooks could be lost.
    ASSERT_EQ(window->secondaryView->getGraph(), &graph());
    // One notice for the undone move and one for the redone gain; the two steps on a shown level
    // added none.
    ASSERT_EQ(window->notices.size(), 2u);

    auto* shown = nodeOf(view(), *mixer);
    ASSERT_NE(shown, nullptr);
    ASSERT_TRUE(mixer->onPinLayoutChanged) << "the second view's old boxes emptied the shown box's hooks";
    ASSERT_TRUE(mixer->onStatusChanged);
    const auto* family = mixer->findPinFamily("inputs");
    // The slot index equals the present number of members, so the new input goes at the end of the
    // family.
    ASSERT_TRUE(Vostrelle::GraphCore::insertPinFamilySlot(*mixer, "inputs", static_cast<int>(family->members.size())));
    // The test calls the hook itself, which is why it was asserted to be set above. The box can
    // only match the new pin count if this hook is still its own.
    mixer->onPinLayoutChanged();
    EXPECT_EQ(shown->inputPins.size(), mixer->inputPins.size()) << "the shown box follows the module's pins";

    // The main view leaves the submodule and the second view is already on the root, so no box of
    // the mixer is left in either.
    window->showLevel(graph(), processor->getNodeEditorStates());
    EXPECT_FALSE(mixer->onPinLayoutChanged) << "the last box of the module leaves no hook behind";
    EXPECT_FALSE(mixer->onStatusChanged);
}

// Steps are kept by the processor and look up a window when they run, so they must work in a view
// that did not exist when they were recorded.
TEST_F(GraphEdits, StepsRecordedInAClosedWindowRunInTheWindowOpenNow)
{
    auto gain = makeModule("GainProcessor", "Gain");
    view().addNode(gain, { 30.0f, 30.0f });
    closeEditor();
    openEditor();

    EXPECT_TRUE(view().canUndo());
    view().onUndo();
    EXPECT_FALSE(graph().nodes.contains(gain->uuid));
    EXPECT_EQ(view().getNodeComponent(gain->uuid), nullptr);
    view().onRedo();
    EXPECT_TRUE(graph().nodes.contains(gain->uuid));
    EXPECT_NE(view().getNodeComponent(gain->uuid), nullptr);

    // With no window open a step finds no view: it fails and the history goes.
    closeEditor();
    // Called on the manager because view() goes through the window, which is gone.
    mainUndo().undo();
    EXPECT_FALSE(mainUndo().canUndo());
    EXPECT_FALSE(mainUndo().canRedo());
    EXPECT_TRUE(graph().nodes.contains(gain->uuid));
}

TEST_F(GraphEdits, AddModuleKeepsItsModuleAcrossUndoAndRedoAndRefusesOneShownAlready)
{
    auto gain = makeModule("GainProcessor", "Gain");
    // Set before the module is added, so finding -12 after the redo shows that the module was kept
    // and not built again with default values.
    gain->setParameterFloat(gain->parameters.find("gain"), -12.0f, 0);
    view().addNode(gain, { 50.0f, 60.0f });
    ASSERT_NE(view().getNodeComponent(gain->uuid), nullptr);
    EXPECT_EQ(view().getNodeComponent(gain->uuid)->getGraphPosition(), juce::Point<float>(50.0f, 60.0f));

    view().addNode(gain, { 0.0f, 0.0f });
    // A count of 1 is the first add alone.
    EXPECT_EQ(mainUndo().getUndoDescriptions().size(), 1) << "re-adding a shown module records nothing";

    view().onUndo();
    EXPECT_FALSE(graph().nodes.contains(gain->uuid));
    // Another module takes the name meanwhile.
    auto rival = makeModule("GainProcessor", "Gain");
    // Added directly to the graph so that the redo still waits in the history; a new undoable edit
    // would replace it.
    graph().addNode(rival);
    view().onRedo();

    ASSERT_TRUE(graph().nodes.contains(gain->uuid));
    EXPECT_EQ(graph().nodes.at(gain->uuid), gain) << "the same module object";
    EXPECT_EQ(gain->parameters.find("gain")->value, -12.0f);
    EXPECT_NE(gain->name, "Gain");
    // The module passes itself as the one to leave out of the comparison, so its own present name
    // does not count as taken. The result must be the name the redo chose while the other module
    // holds "Gain".
    EXPECT_EQ(gain->name, gain->makeUniqueName("Gain", gain.get())) << gain->name;
}

// A change counts when its two values differ by more than 1e-6 and its id names a parameter of the
// module. Each row of the table tries one edge of that rule.
TEST_F(GraphEdits, OnlyValuesThatReallyChangeAreRecorded)
{
    auto gain = makeModule("GainProcessor", "Gain");
    view().addNode(gain, { 0.0f, 0.0f });
    auto* level = gain->parameters.find("gain");
    level->setFloatValue(0.5f);

    struct Case
    {
        const char* what;
        std::vector<ParameterChange> changes;
        bool recorded;
    };
    // The first two rows lie on either side of the limit: 0.5000005 is 5e-7 away from 0.5 and is
    // dropped, 0.5000011 is 1.1e-6 away and is kept. Two void values count as equal, one void
    // value as a change.
    const Case cases[] = {
        { "within 1e-6", { { "gain", 0.5, 0.5000005 } }, false },
        { "beyond 1e-6", { { "gain", 0.5, 0.5000011 } }, true },
        { "empty id", { { "", 0.5, 2.0 } }, false },
        { "unknown id", { { "nosuch", 0.5, 2.0 } }, false },
        { "both void", { { "gain", {}, {} } }, false },
        { "one void", { { "gain", {}, 1.0 } }, true },
    };
    for (const auto& c : cases)
    {
        // Emptied for each row, so that canUndo answers for this row and not for an earlier one
        // that was recorded.
        valueUndo().clearUndoHistory();
        view().commitParameterChanges(gain.get(), c.changes, false);
        EXPECT_EQ(valueUndo().canUndo(), c.recorded) << c.what;
        if (c.recorded)
            EXPECT_EQ(valueUndo().getUndoDescription(), "Change Parameter - Patch") << c.what;
    }
}

TEST_F(GraphEdits, ARevertThroughTheVariantHookIsOneStep)
{
    auto gain = makeModule("GainProcessor", "Gain");
    view().addNode(gain, { 0.0f, 0.0f });
    auto* level = gain->parameters.find("gain");
    gain->setParameterFloat(level, -9.0f, 0);

    EXPECT_FALSE(view().revertParametersUndoable(gain.get(), { "gain" })) << "no hook";
    // The hook writes the values directly and records nothing; making an undoable step of the
    // result is left to the view.
    view().restoreParametersFromVariant = [](NodeProcessor& module, const std::vector<std::string>& ids) {
        for (const auto& id : ids)
            module.setParameterFloat(module.parameters.find(id), 0.0f, 0);
        return true;
    };
    // An id the module does not have gives false even with the hook in place, and no step is
    // recorded.
    EXPECT_FALSE(view().revertParametersUndoable(gain.get(), { "nosuch" }));
    EXPECT_FALSE(valueUndo().canUndo());

    EXPECT_TRUE(view().revertParametersUndoable(gain.get(), { "gain" }));
    EXPECT_EQ(level->value, 0.0f);
    view().onUndo();
    EXPECT_EQ(level->value, -9.0f);
    // One undo brought back -9 and emptied the history, so the revert was a single step.
    EXPECT_FALSE(valueUndo().canUndo());
    view().onRedo();
    EXPECT_EQ(level->value, 0.0f);

    // Asked on the canvas's thread, the revert runs on the message thread as one step.
    gain->setParameterFloat(level, -4.0f, 0);
    // The message thread waits in the join below, so the call has to return without waiting for
    // the revert. Its true result means the request was accepted, not that the value has changed.
    std::thread canvasThread([&] { EXPECT_TRUE(view().revertParametersUndoable(gain.get(), { "gain" })); });
    canvasThread.join();
    EXPECT_EQ(level->value, -4.0f) << "not on the canvas's thread";
    EXPECT_TRUE(pumpMessagesUntil([&] { return level->value == 0.0f; }));
    // The step goes back to -4, the value just before this revert, and not to the -9 of the
    // earlier one.
    view().onUndo();
    EXPECT_EQ(level->value, -4.0f);
}

TEST_F(GraphEdits, MovesShorterThanAThousandthRecordNothingAndThreeMovesAreOneStep)
{
    std::vector<std::shared_ptr<NodeProcessor>> modules;
    for (const char* name : { "A", "B", "C" })
    {
        modules.push_back(makeModule("GainProcessor", name));
        view().addNode(modules.back(), { 0.0f, 0.0f });
    }
    const auto stepsBefore = mainUndo().getUndoDescriptions().size();
    // Both axes move by 0.0005, a distance of about 0.0007, which is below the limit of 0.001.
    view().commitNodeMoves({ { modules[0]->uuid, { 0.0f, 0.0f }, { 0.0005f, 0.0005f } } });
    EXPECT_EQ(mainUndo().getUndoDescriptions().size(), stepsBefore);

    // What the route is handed, caught before the processor.
    std::unique_ptr<GraphEditAction> caught;
    // The real route is taken out and kept, so the action can be looked at first and then sent on
    // its way by hand.
    auto route = std::move(view().onPerformGraphEditAction);
    view().onPerformGraphEditAction = [&caught](std::unique_ptr<GraphEditAction> action, Vostrelle::GraphCore::Graph*) {
        caught = std::move(action);
    };
    std::vector<NodeMove> moves;
    for (const auto& module : modules)
        moves.push_back({ module->uuid, { 0.0f, 0.0f }, { 100.0f, 50.0f } });
    view().commitNodeMoves(moves);
    ASSERT_NE(caught, nullptr);
    EXPECT_EQ(caught->getName(), "Move Nodes");
    // The size grows with the moves in the action: three modules give 3 units although they form
    // one step.
    EXPECT_EQ(caught->getSizeInUnits(), 3);
    EXPECT_EQ(caught->getStateChange().kind, Vostrelle::Quillmere::Plugin::GraphEditStructure);

    // The graph is passed along because the replaced hook stored only the action and dropped its
    // second argument.
    route(std::move(caught), &graph());
    for (const auto& module : modules)
        EXPECT_EQ(nodeOf(view(), *module)->getGraphPosition(), juce::Point<float>(100.0f, 50.0f));
    // A single undo has to bring back all three modules.
    view().onUndo();
    for (const auto& module : modules)
        EXPECT_EQ(nodeOf(view(), *module)->getGraphPosition(), juce::Point<float>(0.0f, 0.0f));
}

TEST_F(GraphEdits, AFrontPanelEditUndoesToThePreviousDocumentAndRedoesToTheEditedOne)
{
    // A reference to the live document, so the checks below see what undo and redo write; the copy
    // taken next keeps the old state.
    auto& panel = processor->getPatchDocument().frontPanel;
    int documentNotices = 0;
    view().onPatchDocumentChanged = [&documentNotices](bool) { ++documentNotices; };
    const auto before = panel;
    // The front-panel editor changes the model first and then commits.
    panel.canvas.width = 700.0f;
    auto after = panel;
    view().submitGraphEditAction(makeFrontPanelStateGraphAction("Resize Panel", before, after));
    EXPECT_EQ(panel.canvas.width, 700.0f);

    // Read after the commit, so the comparison at the end covers the undo and the redo only.
    const auto graphRevision = processor->getGraphRevision();
    view().onUndo();
    EXPECT_EQ(panel.canvas, before.canvas);
    EXPECT_EQ(panel.pages, before.pages);
    view().onRedo();
    EXPECT_EQ(panel.canvas.width, 700.0f);
    EXPECT_EQ(processor->getGraphRevision(), graphRevision) << "the processor leaves a layout step to the document hook";
    // One notice each for the commit, the undo and the redo. The commit counts too, although the
    // model already held the new width when it came.
    EXPECT_EQ(documentNotices, 3);
}

} // namespace
