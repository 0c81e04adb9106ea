// The editor window: its layout, the view mode and window size it keeps in the processor, how it follows
// loads and restores, and the navigation through submodule levels.

#include "EditorWindowTestSupport.h"

#include "processors/basic/SubmoduleProcessor.h"
#include "ui/canvas/ImGuiGraphCanvasComponent.h"

#include <gtest/gtest.h>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Serialization::FrontPanelItem;

// Opens the editor on a live processor and checks what passes between the two: sizes, view modes,
// module positions, loads, dialogs and the level on show. The view mode and a size per mode (0
// Operate, 1 Layout, 2 Edit Graph) are kept in the processor, so they outlast a window and shape
// the next one. Changes made behind the window's back, such as a restore, reach it through
// syncWithProcessor, called by hand or from the processor's timer. Tests therefore set the record
// before openEditor, and sync or pump messages after a load.
class EditorWindow : public EditorWindowFixture
{
protected:
    // Writes straight to the patch document and appends an item at each call, so a test that runs
    // several cases has to clear the items in between.
    void showVisibleFrontPanelItem(float canvasWidth, float canvasHeight)
    {
        auto& panel = processor->getPatchDocument().frontPanel;
        panel.items.push_back(FrontPanelItem {});
        panel.canvas.width = canvasWidth;
        panel.canvas.height = canvasHeight;
    }

    // Loads the state into a second processor, so the fixture's own patch stays as it is. The
    // position is returned by value because that processor is gone when the call ends; an unknown
    // id gives a default position.
    GraphCore::NodeEditorState::Position readPositionFrom(const juce::MemoryBlock& state, const uuids::uuid& id)
    {
        Plugin::AudioPluginAudioProcessor reader(settingsFile);
        reader.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        const auto found = reader.getNodeEditorStates().find(id);
        return found == reader.getNodeEditorStates().end() ? GraphCore::NodeEditorState::Position {} : found->second->position;
    }

    // Puts the submodule straight into the graph and not through the view, so no undo step or node
    // component is asked for here. The reference returned is good only while something, normally
    // that graph, keeps the module alive.
    Processors::SubmoduleProcessor& addSubmodule(GraphCore::Graph& into, const std::string& name)
    {
        auto module = GraphCore::createProcessorByType(&into, "SubmoduleProcessor");
        into.addNode(module);
        module->name = name;
        static_cast<Processors::SubmoduleProcessor&>(*module).submoduleName = name;
        return static_cast<Processors::SubmoduleProcessor&>(*module);
    }
};

TEST_F(EditorWindow, ANewInstanceOpensInEditGraphAt800By400WithViewDividerAndInspector)
{
    // The init patch remembers a size of its own for Edit Graph; without one the window starts from the
    // processor's default size.
    processor->getEditorViewRecord().sizes.clear(2);
    auto& window = openEditor();
    EXPECT_EQ(window.getWidth(), 800) << "the default 700 widened to the minimum";
    EXPECT_EQ(window.getHeight(), 400);
    EXPECT_EQ(view().getViewMode(), EditorViewMode::EditGraph);

    auto* divider = window.getDivider();
    auto* inspector = window.getInspector();
    EXPECT_EQ(divider->getWidth(), 3);
    EXPECT_EQ(divider->colour, 0xFF62B6D5u);
    EXPECT_FALSE(window.getUpButton().isVisible()) << "no navigation bar at the patch level";

    // View, divider and inspector share the width side by side; the inspector keeps 180 to 400 pixels.
    for (const int width : { 800, 1400, 3000, 8192 })
    {
        // At 800 pixels the divider takes 3 and the inspector 180 to 400, which leaves the view
        // 397 to 617. At 8192 the inspector's upper limit leaves the view at least 7789.
        window.setSize(width, 400);
        EXPECT_EQ(view().getBounds(), juce::Rectangle<int>(0, 0, divider->getX(), 400));
        EXPECT_EQ(inspector->getX(), divider->getRight());
        EXPECT_EQ(inspector->getRight(), width);
        EXPECT_GE(inspector->getWidth(), 180) << width;
        EXPECT_LE(inspector->getWidth(), 400) << width;
    }
}

TEST_F(EditorWindow, MetersLightCablesWhileTheGraphIsShownAndStopWhenTheWindowCloses)
{
    openEditor();
    EXPECT_EQ(processor->getMeterMode(), 2);
    closeEditor();
    EXPECT_EQ(processor->getMeterMode(), 0);
}

TEST_F(EditorWindow, AStoredSizeIsClampedAndReopeningRestoresModeAndSize)
{
    auto& record = processor->getEditorViewRecord();
    record.viewMode.store(2);
    // The two values are out of range in opposite directions: 9000 comes down to 8192 and 50 goes
    // up to 100.
    record.sizes.exchange(2, 9000, 50);
    auto& window = openEditor();
    EXPECT_EQ(window.getWidth(), 8192);
    EXPECT_EQ(window.getHeight(), 100);

    window.setSize(1000, 600);
    closeEditor();
    EXPECT_EQ(record.sizes.load(2).width, 1000);
    EXPECT_EQ(processor->getPatchDocument().editorViewSizes.graph.height, 600);

    auto& reopened = openEditor();
    EXPECT_EQ(view().getViewMode(), EditorViewMode::EditGraph);
    EXPECT_EQ(reopened.getWidth(), 1000);
    EXPECT_EQ(reopened.getHeight(), 600);
}

// A host may restore a project state on another thread while the window is open: until the window has
// followed that load, a resize must not write its old size over the restored one, which the next sync shows.
TEST_F(EditorWindow, AResizeBeforeTheWindowFollowsARestoredStateLeavesTheRestoredSize)
{
    auto& record = processor->getEditorViewRecord();
    record.viewMode.store(2);
    record.sizes.exchange(2, 1000, 600);
    juce::MemoryBlock saved;
    processor->getStateInformation(saved);
    // Three sizes tell the sources apart: 1000 x 600 is in the saved state, 900 x 500 is what the
    // window opens with, and 950 x 550 is the resize that must not be stored.
    record.sizes.exchange(2, 900, 500);

    auto& window = openEditor();
    ASSERT_EQ(window.getWidth(), 900);
    processor->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    window.setSize(950, 550); // as the window's own message thread may, before its next sync
    EXPECT_EQ(record.sizes.load(2).width, 1000);

    window.syncWithProcessor();
    EXPECT_EQ(window.getWidth(), 1000);
    EXPECT_EQ(window.getHeight(), 600);
    window.setSize(1100, 650); // once followed, a resize is stored again
    EXPECT_EQ(record.sizes.load(2).width, 1100);
    EXPECT_EQ(processor->getPatchDocument().editorViewSizes.graph.height, 650);
}

TEST_F(EditorWindow, AutoFitSizesTheWindowToTheFrontPanelCanvasAndTheTopBar)
{
    struct Case
    {
        float canvasWidth, canvasHeight;
        int width, height;
    };
    // The canvas height gets 54 pixels added: 520 + 54 = 574 and 220 + 54 = 274. A width of 900 is
    // kept, while 320 is widened to the minimum of 800.
    for (const auto& c : { Case { 900, 520, 900, 574 }, Case { 320, 220, 800, 274 } })
    {
        auto preferences = processor->getPreferences();
        preferences.autoFitFrontPanelEditor = true;
        processor->applyUserPreferences(preferences);
        processor->getPatchDocument().frontPanel.items.clear();
        showVisibleFrontPanelItem(c.canvasWidth, c.canvasHeight);
        processor->getEditorViewRecord().viewMode.store(0);
        // With no size stored for Operate, the window has to take its size from the canvas. This
        // is cleared in each round because the window of the round before may have stored its own.
        processor->getEditorViewRecord().sizes.clear(0);

        auto& window = openEditor();
        EXPECT_EQ(view().getViewMode(), EditorViewMode::Operate);
        EXPECT_EQ(window.getWidth(), c.width) << c.canvasWidth;
        EXPECT_EQ(window.getHeight(), c.height) << c.canvasHeight;
        closeEditor();
    }
}

TEST_F(EditorWindow, ChangingTheViewModeIsKeptWithItsOwnSize)
{
    auto& window = openEditor();
    window.setSize(1200, 700);
    view().setFrontPanelViewMode(EditorViewMode::Layout);
    EXPECT_EQ(processor->getEditorViewRecord().viewMode.load(), 1);
    window.setSize(900, 500);
    view().setFrontPanelViewMode(EditorViewMode::EditGraph);
    EXPECT_EQ(window.getWidth(), 1200) << "Edit Graph's own size comes back";
    EXPECT_EQ(processor->getEditorViewRecord().sizes.load(1).width, 900);
}

TEST_F(EditorWindow, AfterAHostRestoreTheNextTickRebuildsTheViewAndShowsItsReportOnce)
{
    openEditor();
    const auto nodesBefore = view().getNodeComponents().size();
    // With no modules at the start, the wait below could be met by a view that was merely emptied
    // and not rebuilt.
    ASSERT_GT(nodesBefore, 0u);

    // The host restores a state taken before a gain was added through the view.
    juce::MemoryBlock state;
    processor->getStateInformation(state);
    view().addNode(GraphCore::createProcessorByType(&graph(), "GainProcessor"), { 300.0f, 200.0f });
    ASSERT_EQ(view().getNodeComponents().size(), nodesBefore + 1);
    processor->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    processor->setPendingLoadReport("Module \"X\" could not be restored.");

    // The processor's own 33 ms timer lets the window follow.
    EXPECT_TRUE(pumpMessagesUntil([&] { return view().getNodeComponents().size() == nodesBefore; }));
    EXPECT_EQ(moduleCount(), nodesBefore);
    const auto* report = shownDialog();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->title, "Patch Loaded with Problems");
    EXPECT_EQ(report->message, "Module \"X\" could not be restored.");
    EXPECT_EQ(report->width, 680);
    EXPECT_EQ(report->height, 460);

    // The same overlay must still be there after a further sync, which shows that the report was
    // used up by its first showing.
    const auto* shown = view().getDialogOverlay();
    settle();
    editor->syncWithProcessor();
    EXPECT_EQ(view().getDialogOverlay(), shown) << "shown once";
}

TEST_F(EditorWindow, AModuleMovedOnlyInTheViewIsWhereTheNextProjectStatePutsIt)
{
    openEditor();
    // A project state taken first caches the graph; the move must not be lost behind that cache.
    juce::MemoryBlock before;
    processor->getStateInformation(before);

    ASSERT_FALSE(view().getNodeComponents().empty());
    const auto id = view().getNodeComponents().begin()->first;
    auto& node = *view().getNodeComponents().begin()->second;
    // As a drag does: the node's graph position, then its bounds, which tell the view its layout changed.
    node.setGraphPosition(node.getGraphPosition() + juce::Point<float>(137.0f, 61.0f));
    node.setTopLeftPosition(node.getPosition() + juce::Point<int>(137, 61));
    // Closed before the second state is taken, so the position in that state has to come from what
    // the view handed to the processor.
    closeEditor();

    juce::MemoryBlock after;
    processor->getStateInformation(after);
    auto restored = std::make_unique<Plugin::AudioPluginAudioProcessor>(settingsFile);
    restored->setStateInformation(after.getData(), static_cast<int>(after.getSize()));
    const auto& states = restored->getNodeEditorStates();
    const auto found = states.find(id);
    ASSERT_NE(found, states.end());
    const auto& expected = *processor->getNodeEditorStates().at(id);
    EXPECT_EQ(found->second->position, expected.position);
    // The match above would also hold if the move had been lost on both sides, so the position
    // must differ from the one saved first.
    EXPECT_NE(found->second->position, readPositionFrom(before, id)) << "the module did move";
}

TEST_F(EditorWindow, CtrlZTypedInAnInspectorFieldDropsTheEntryAndUndoesTheLastEdit)
{
    auto& window = openEditor();
    auto gain = GraphCore::createProcessorByType(view().getGraph(), "GainProcessor");
    ASSERT_NE(gain, nullptr);
    view().addNode(gain, { 200.0f, 150.0f });
    auto* node = view().getNodeComponent(gain->uuid);
    ASSERT_NE(node, nullptr);
    auto* inspector = window.getInspector();
    inspector->setNode(node);
    auto* parameter = gain->parameters.find("gain");
    const float before = parameter->value;

    auto& label = inspector->findRow("gain")->valueLabel;
    label.showEditor();
    label.getCurrentTextEditor()->setText("-6", false);
    label.getCurrentTextEditor()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpMessagesUntil([&label] { return label.getCurrentTextEditor() == nullptr; }));
    // Unless the entry changed the value, finding `before` again after Ctrl+Z would prove nothing.
    ASSERT_NE(parameter->value, before);

    // Back in the field with something typed, Ctrl+Z goes where JUCE sends a key the field leaves: up
    // through its parents to the window.
    label.showEditor();
    auto* field = label.getCurrentTextEditor();
    ASSERT_NE(field, nullptr);
    field->setText("-12", false);
    const juce::KeyPress ctrlZ('z', juce::ModifierKeys::commandModifier, 0);
    bool used = false;
    // The field is offered the key first, then its parents one by one until one uses it. If none
    // does, the walk ends above the topmost component and `used` stays false.
    for (juce::Component* target = field; target != nullptr && ! used; target = target->getParentComponent())
        used = target->keyPressed(ctrlZ);
    EXPECT_TRUE(used);
    EXPECT_FLOAT_EQ(parameter->value, before) << "the entry of -6 dB is undone";
    // The field may close later than the undo, and closing could still enter -12, so the value is
    // checked a second time once the field is gone.
    ASSERT_TRUE(pumpMessagesUntil([&label] { return label.getCurrentTextEditor() == nullptr; }));
    EXPECT_FLOAT_EQ(parameter->value, before) << "what was typed is dropped, not entered";
}

TEST_F(EditorWindow, ScopeLevelTitlesCarryTheirLevelAndPathsResolveThroughSubmodulesOnly)
{
    using Editor = AudioPluginAudioProcessorEditor;
    EXPECT_EQ(Editor::getScopeLevelTitle("", 0), "Patch - level 0");
    EXPECT_EQ(Editor::getScopeLevelTitle("", 2), "Submodule - level 2");
    EXPECT_EQ(Editor::getScopeLevelTitle("Delay", 1), "Delay - level 1");

    auto& a = addSubmodule(graph(), "A");
    auto& b = addSubmodule(a.nestedGraph, "B");
    auto& window = openEditor();
    juce::String path;
    // The ids are resolved in order, A in the patch and B in A's nested graph. The path comes back
    // through the pointer, and the scope's graph is the one inside the last submodule.
    const auto scope = window.resolveGraphScope({ a.uuid, b.uuid }, &path);
    ASSERT_TRUE(scope.has_value());
    EXPECT_EQ(path, "Patch > A > B");
    EXPECT_EQ(scope->graph, &b.nestedGraph);
    EXPECT_EQ(scope->submoduleId, b.uuid);

    const auto gain = Tests::insertGainOnFirstChannel(graph());
    // A's id is known in the patch but not in A's nested graph. One id that fails gives no scope
    // at all, not the level reached so far.
    EXPECT_FALSE(window.resolveGraphScope({ a.uuid, a.uuid }).has_value()) << "A is not inside A";
    EXPECT_FALSE(window.resolveGraphScope({ gain->uuid }).has_value()) << "a gain is no submodule";
}

TEST_F(EditorWindow, EnteringSubmodulesShowsTheNavigationBarAndUpGoesOneLevelBack)
{
    auto& a = addSubmodule(graph(), "A");
    auto& b = addSubmodule(a.nestedGraph, "");
    auto& window = openEditor();
    window.enterSubmodule(a);
    window.enterSubmodule(b);

    auto& selector = window.getLevelSelector();
    ASSERT_EQ(selector.getNumItems(), 3);
    EXPECT_EQ(selector.getItemText(0), "Patch - level 0");
    EXPECT_EQ(selector.getItemText(1), "A - level 1");
    EXPECT_EQ(selector.getItemText(2), "Submodule - level 2");
    // Items count from 0 but ids from 1, as a ComboBox keeps id 0 for no selection, so id 3 is the
    // entry of level 2.
    EXPECT_EQ(selector.getSelectedId(), 3);
    EXPECT_TRUE(window.getUpButton().isVisible());
    EXPECT_EQ(window.getUpButton().getBounds(), juce::Rectangle<int>(12, 8, 54, 24));
    EXPECT_EQ(window.getCurrentScopePath(), (GraphPath { a.uuid, b.uuid }));

    window.getUpButton().triggerClick();
    // triggerClick only posts the click, so the level changes once messages are delivered.
    settle();
    EXPECT_EQ(view().getGraph(), &a.nestedGraph);
    EXPECT_EQ(selector.getNumItems(), 2);

    // A load returns to the patch level.
    processor->loadFactoryInitPreset();
    editor->syncWithProcessor();
    EXPECT_EQ(view().getGraph(), &graph());
    EXPECT_EQ(window.getScopeLevels().size(), 1u);
    EXPECT_FALSE(window.getUpButton().isVisible());
}

TEST_F(EditorWindow, AFailedProjectStateSaveIsShownThroughTheOpenWindow)
{
    auto& window = openEditor();
    window.showGraphStateSaveFailure("Graph could not be written.\n");
    const auto* dialog = shownDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->title, "Graph State Save Failed");
    EXPECT_EQ(dialog->message, "Graph could not be written.");
    EXPECT_FALSE(dialog->showCancel);
}

} // namespace
// With the canvas on, every rebuild of the graph animates the cables in: a patch loaded from the menu, Clear,
// and each move between levels. Without the animation preference none does.
TEST_F(EditorWindow, CablesAnimateInAfterEveryRebuildOfTheShownGraph)
{
    auto& window = openEditor();
    view().setUseGpuGraphRenderer(true);
    auto* canvas = view().getGpuCanvas();
    ASSERT_NE(canvas, nullptr);
    std::atomic<double> now { 100000.0 };
    canvas->setMillisecondClock([&now] { return now.load(); });
    const auto patch = folder.get().getChildFile("saved.p00tch");
    ASSERT_TRUE(processor->savePreset(patch));
    using GraphAction = GraphViewComponent::GraphAction;
    // The order counts: going back to the patch rebuilds the view because the entry before it went
    // into a submodule. An ASSERT that fails inside one of these returns from that lambda alone,
    // and the loop goes on to its own check.
    const std::pair<const char*, std::function<void()>> rebuilds[] {
        { "a menu load",
          [&] {
              window.handleGraphAction(GraphAction::loadAction);
              ASSERT_FALSE(choosers.empty());
              // The fixture collected this request in place of opening a file dialog. The last one
              // is the newest, as the request of the first round is still in the list during the
              // second.
              choosers.back().choose(patch);
              settle();
          } },
        { "Clear",
          [&] {
              EXPECT_TRUE(view().performGraphAction(static_cast<int>(GraphAction::clearAction), {}));
              auto* dialog = dynamic_cast<GraphDialogOverlay*>(view().getDialogOverlay());
              ASSERT_NE(dialog, nullptr);
              dialog->getAcceptButton().triggerClick();
              settle();
          } },
        { "entering a submodule",
          [&] {
              auto& entered = addSubmodule(graph(), "Entered");
              window.syncWithProcessor();
              window.enterSubmodule(entered);
          } },
        { "going back to the patch", [&] { window.navigateToLevel(0); } },
    };
    for (const bool animate : { true, false })
    {
        view().setUseAnimationSequence(animate);
        for (const auto& [what, rebuild] : rebuilds)
        {
            const double before = canvas->getGraphTransitionStartMs();
            // Moving the clock by 5000 ms before a rebuild keeps a new start from equalling the
            // old one. The first round gives 105000, 110000, 115000 and 120000; in the second the
            // clock runs on to 140000 while the start has to stay at 120000.
            now = now.load() + 5000.0;
            rebuild();
            EXPECT_EQ(canvas->getGraphTransitionStartMs(), animate ? now.load() : before)
                << what << (animate ? "" : " without the animation preference");
        }
    }
}

} // namespace Vostrelle::Quillmere::UI::Testing
