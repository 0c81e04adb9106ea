// The hooks through which the view, its menus and the inspector reach the processor and the window, and the
// navigation through submodule levels that the canvas's navigation bar drives.

#include "EditorWindowTestSupport.h"

#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/FrontPanelModel.h"

#include <gtest/gtest.h>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using GraphAction = GraphViewComponent::GraphAction;
using Processors::SubmoduleProcessor;

// Stands in for the host by counting only notices that carry nonParameterStateChanged; a notice
// without that flag adds 0. JUCE keeps listeners as plain pointers, so an instance must be removed
// from the processor before it goes out of scope.
struct HostNotices : juce::AudioProcessorListener
{
    // Pure virtual in the JUCE interface, so it has to be overridden even though parameter changes
    // play no part in the count.
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        count += details.nonParameterStateChanged ? 1 : 0;
    }
    int count = 0;
};

// Starts each test with an open window. The helpers act on the level the view shows at the time of
// the call, so the order of navigation and helper calls decides which graph is touched.
class EditorHooks : public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        EditorWindowFixture::SetUp();
        openEditor();
    }

    // Through the view, so that it has a node component.
    std::shared_ptr<GraphCore::NodeProcessor> addShown(const std::string& typeId, const std::string& label = {})
    {
        // The module goes into the graph on show: after enterSubmodule, the same call fills the
        // nested graph. Tests build deeper levels this way.
        auto module = GraphCore::createProcessorByType(view().getGraph(), typeId);
        // The label applies to submodules alone; for another type the cast gives null and the
        // label is ignored.
        if (auto submodule = std::dynamic_pointer_cast<SubmoduleProcessor>(module))
            submodule->submoduleName = label;
        view().addNode(module, { 40.0f, 40.0f });
        return module;
    }

    // Writes the flag on every node component of the shown level, so nodes that are not listed
    // lose their selection and an empty list clears it. An id without a component on this level is
    // passed over without an error.
    void selectOnly(std::initializer_list<uuids::uuid> ids)
    {
        for (const auto& [id, node] : view().getNodeComponents())
            node->selected = std::find(ids.begin(), ids.end(), id) != ids.end();
    }
};

// Walks the fallbacks from strongest to weakest. The title is written straight into the metadata
// with no change notice, so the view has to work its answer out on each call.
TEST_F(EditorHooks, ThePatchTitleIsTheMetadataTitleElseAnExistingCurrentFileElseUntitled)
{
    auto& metadata = processor->getPatchDocument().metadata;
    metadata.title = "Song";
    EXPECT_EQ(view().getPatchTitle(), "Song");

    metadata.title.clear();
    const auto file = folder.get().getChildFile("My Patch.p00tch");
    ASSERT_TRUE(processor->savePreset(file));
    // Cleared again after saving, so that whatever title the save leaves in the metadata cannot
    // hide the fallback to the file name.
    metadata.title.clear();
    EXPECT_EQ(view().getPatchTitle(), "My Patch");

    ASSERT_TRUE(file.deleteFile());
    EXPECT_EQ(view().getPatchTitle(), "Untitled Patch") << "a vanished file";
    // The path of the current file exists again, but as a directory. A check for mere existence
    // would accept it and bring the name back.
    ASSERT_TRUE(file.createDirectory());
    EXPECT_EQ(view().getPatchTitle(), "Untitled Patch") << "a folder";
    processor->loadFactoryInitPreset();
    metadata.title.clear();
    EXPECT_EQ(view().getPatchTitle(), "Untitled Patch") << "no current file";
}

// The notice count is a running total: 1 after the freeze, 2 after the dock flag flips and 3 after
// the document change. Repeating a value in between must leave it as it was.
TEST_F(EditorHooks, FlagsThatTheCanvasSetsTellTheHostOnlyWhenTheyChange)
{
    EXPECT_EQ(view().getActiveAudioChain(), nullptr) << "nothing compiled before the host prepares the plug-in";

    HostNotices notices;
    // Lets anything still pending from opening the window run before the listener is added;
    // otherwise it could end up in the count.
    settle();
    processor->addListener(&notices);
    view().setMixFrozen(true);
    settle();
    view().setMixFrozen(true);
    settle();
    EXPECT_TRUE(view().isMixFrozen());
    EXPECT_EQ(notices.count, 1);

    // Reads the current flag instead of assuming one. If it is true, passing true changes nothing
    // and the count stays 1, while passing false is a change and brings it to 2.
    const bool dock = processor->getEditorViewRecord().moduleBrowserDockVisible.load();
    view().onModuleDockVisibilityChanged(dock);
    settle();
    EXPECT_EQ(notices.count, 1);
    view().onModuleDockVisibilityChanged(! dock);
    settle();
    EXPECT_EQ(notices.count, 2);

    // A document change that does not make the patch unsaved still reaches the project state and the host.
    processor->clearModifiedFlags();
    // Taken just before the call, because the check is for exactly one step: a document change
    // raises the revision by one even when its argument is false.
    const auto revision = processor->getFrontPanelRevision();
    view().onPatchDocumentChanged(false);
    settle();
    EXPECT_EQ(processor->getFrontPanelRevision(), revision + 1);
    EXPECT_EQ(notices.count, 3);
    EXPECT_FALSE(processor->isStructureDirty());
    EXPECT_FALSE(view().hasUnsavedChanges());
    // With true the same hook also marks the structure dirty. The flags are read without settling,
    // so they must be set before the hook returns.
    view().onPatchDocumentChanged(true);
    EXPECT_TRUE(processor->isStructureDirty());
    EXPECT_TRUE(view().isPatchModified());
    EXPECT_TRUE(view().hasUnsavedChanges());
    // The listener is a local and the processor outlives this test body, so leaving it registered
    // would leave a dangling pointer.
    processor->removeListener(&notices);
}

TEST_F(EditorHooks, MenuTextsTicksAndSaveSubmoduleFollowTheProcessorAndTheLevelShown)
{
    // Ties a menu action to the fixed part of its text and to the processor call that switches it,
    // so that one loop can check text and tick together.
    struct Toggle
    {
        GraphAction action;
        const char* name;
        std::function<void(bool)> set;
    };
    for (const auto& t : { Toggle { GraphAction::safetyOutputClampAction, "Safety Output Clamp",
                                    [this](bool on) {
                                        // Works on a copy and applies it whole, so the other
                                        // preferences keep the values they had.
                                        auto p = processor->getPreferences();
                                        p.safetyOutputClampEnabled = on;
                                        processor->applyUserPreferences(p);
                                    } },
                           Toggle { GraphAction::panicMuteAction, "Panic Mute Output", [this](bool on) { processor->setPanicMute(on); } },
                           Toggle { GraphAction::killDspOnTransportStopAction, "Kill DSP on Transport Stop",
                                    [this](bool on) { processor->setKillDspOnTransportStop(on); } } })
        for (const bool on : { true, false })
        {
            // The state is changed on the processor and not through the menu, which shows that
            // label and tick are read from there. With panic mute on, the label is "Panic Mute
            // Output: On".
            t.set(on);
            EXPECT_EQ(view().getGraphActionLabel(t.action), juce::String(t.name) + (on ? ": On" : ": Off"));
            EXPECT_EQ(view().isGraphActionTicked(t.action), on) << t.name;
        }
    // Badges are checked apart from the toggles above because their text does not follow the
    // state: the same string is expected for on and off, and the tick alone tells them apart.
    for (const bool on : { true, false })
    {
        processor->setShowBadges(on);
        EXPECT_EQ(view().queryGraphActionText(GraphAction::showBadgesAction), "");
        EXPECT_EQ(view().isGraphActionTicked(GraphAction::showBadgesAction), on);
    }

    // Asks the view afresh on each call. At the patch level the action needs exactly one selected
    // node, and that node must be a submodule; the selections below break one condition at a time
    // before meeting both.
    const auto saveSubmodule = [this] { return view().isGraphActionEnabled(GraphAction::saveSubmoduleAsAction); };
    auto gain = addShown("GainProcessor");
    auto first = addShown("SubmoduleProcessor", "First");
    auto second = addShown("SubmoduleProcessor", "Second");
    selectOnly({});
    EXPECT_FALSE(saveSubmodule()) << "nothing selected";
    selectOnly({ gain->uuid });
    EXPECT_FALSE(saveSubmodule()) << "a gain";
    selectOnly({ first->uuid, second->uuid });
    EXPECT_FALSE(saveSubmodule()) << "two submodules";
    selectOnly({ first->uuid });
    EXPECT_TRUE(saveSubmodule());
    EXPECT_TRUE(view().isGraphActionEnabled(GraphAction::clearAction));

    // Inside a submodule: its own level is what is saved, and the ports swap places.
    editor->enterSubmodule(static_cast<SubmoduleProcessor&>(*first));
    EXPECT_TRUE(saveSubmodule()) << "even with nothing selected";
    // The last entry differs from a refused type below only in its letter case, which pins the
    // refusal to an exact, case-sensitive match.
    for (const auto* type : { "SubmoduleAudioInputProcessor", "SubmoduleAudioOutputProcessor", "SubmoduleModulationInputProcessor",
                              "SubmoduleModulationOutputProcessor", "SubmoduleParameterInputProcessor",
                              "SubmoduleParameterOutputProcessor", "GainProcessor", "audioinnodeprocessor" })
        EXPECT_TRUE(view().isModuleTypeAllowed(type)) << type;
    for (const auto* type : { "AudioInNodeProcessor", "AudioOutNodeProcessor", "AudioIn1NodeProcessor", "AudioIn2NodeProcessor",
                              "AudioOut1NodeProcessor", "AudioOut2NodeProcessor" })
        EXPECT_FALSE(view().isModuleTypeAllowed(type)) << type;
}

TEST_F(EditorHooks, TheInspectorAndDividerShowExactlyWhileTheViewDrawsItself)
{
    auto& window = *editor;
    // Gives the layout a definite size, since the checks below compare the view's bounds with the
    // window's.
    window.setSize(1200, 500);
    // The test starts from the view drawing itself; from any other state the first visibility
    // checks would mean nothing, so it stops here.
    ASSERT_FALSE(view().getUseGpuGraphRenderer());
    EXPECT_TRUE(window.getInspector()->isVisible());
    EXPECT_TRUE(window.getDivider()->isVisible());

    view().setUseGpuGraphRenderer(true);
    EXPECT_FALSE(window.getInspector()->isVisible());
    EXPECT_FALSE(window.getDivider()->isVisible());
    EXPECT_EQ(view().getBounds(), window.getLocalBounds()) << "the canvas takes the whole window";

    view().setUseGpuGraphRenderer(false);
    EXPECT_TRUE(window.getInspector()->isVisible());
    EXPECT_TRUE(window.getDivider()->isVisible());
    // Only requires that the view has given up some width again; the exact split between view and
    // inspector is left open.
    EXPECT_LT(view().getWidth(), window.getWidth());
}

// Plays the inspector's part by hand: the value is changed first, and the commit then hands over
// the old and new values. The commit must record a step without moving the value again.
TEST_F(EditorHooks, AnInspectorEditIsOneUndoableValueStep)
{
    auto gain = addShown("GainProcessor");
    auto* parameter = gain->parameters.find("gain");
    ASSERT_NE(parameter, nullptr);
    const auto before = parameter->value.load();
    ASSERT_TRUE(parameter->setFloatValue(before - 6.0f));
    // Read back instead of computed as before - 6, so the comparison holds even if the parameter
    // adjusts what it is given.
    const auto after = parameter->value.load();

    auto& values = processor->getParameterUndoManager();
    // Empties the history so that the commit's step is the only one in it. Without this, canUndo
    // could be true because of an earlier step, and the last check could fail.
    values.clearUndoHistory();
    editor->getInspector()->onCommitParameterChange(view().getNodeComponent(gain->uuid), "gain", before, after);
    EXPECT_EQ(parameter->value, after) << "already applied";
    ASSERT_TRUE(values.canUndo());
    // Undo runs through the view's hook, not the manager, so the route from view to value history
    // is covered too. A start of 0 would go to -6 and back to 0, leaving nothing more to undo.
    view().onUndo();
    EXPECT_FLOAT_EQ(parameter->value, before);
    EXPECT_FALSE(values.canUndo());
}

TEST_F(EditorHooks, AClosingWindowLeavesExactlyTheHooksThatGoWithTheView)
{
    // Called while the window is still open, so the view can be inspected afterwards. Both lists
    // below are snapshots taken after this call.
    editor->removeWindowHooks();
    auto& v = view();
    const std::vector<std::pair<const char*, bool>> kept {
        { "getActiveAudioChain", bool(v.getActiveAudioChain) },
        { "onRevealParameter", bool(v.onRevealParameter) },
        { "onRendererChanged", bool(v.onRendererChanged) },
        { "onLoadPresetRequested", bool(v.onLoadPresetRequested) },
        { "onInsertSubmodulePreset", bool(v.onInsertSubmodulePreset) },
        { "getSubmoduleNavigationState", bool(v.getSubmoduleNavigationState) },
        { "onNavigateUp", bool(v.onNavigateUp) },
        { "onNavigateToLevel", bool(v.onNavigateToLevel) },
        { "onShowFrontPanelItemSource", bool(v.onShowFrontPanelItemSource) },
        { "isMixFrozen", bool(v.isMixFrozen) },
        { "setMixFrozen", bool(v.setMixFrozen) },
        { "onSetPanicMute", bool(v.onSetPanicMute) },
        { "queryGraphActionEnabled", bool(v.queryGraphActionEnabled) },
    };
    // The lists are kept by hand: a hook named in neither goes unchecked, so a new one should be
    // added to the list it belongs to. The name in the message shows which entry failed.
    for (const auto& [name, installed] : kept)
        EXPECT_TRUE(installed) << name;

    const std::vector<std::pair<const char*, bool>> gone {
        { "onNodeSelected", bool(v.onNodeSelected) },
        { "onPinSelected", bool(v.onPinSelected) },
        { "onStartMidiLearn", bool(v.onStartMidiLearn) },
        { "onCancelMidiLearn", bool(v.onCancelMidiLearn) },
        { "pollMidiLearnResult", bool(v.pollMidiLearnResult) },
        { "isPatchModified", bool(v.isPatchModified) },
        { "hasUnsavedChanges", bool(v.hasUnsavedChanges) },
        { "onOpenSubmodule", bool(v.onOpenSubmodule) },
        { "onPatchDocumentChanged", bool(v.onPatchDocumentChanged) },
        { "onViewModeChanged", bool(v.onViewModeChanged) },
        { "onModuleDockVisibilityChanged", bool(v.onModuleDockVisibilityChanged) },
        { "onFitEditorToFrontPanel", bool(v.onFitEditorToFrontPanel) },
        { "getPatchTitleText", bool(v.getPatchTitleText) },
        { "getActiveVariantName", bool(v.getActiveVariantName) },
        { "isActiveVariantModified", bool(v.isActiveVariantModified) },
        { "applyVariant", bool(v.applyVariant) },
        { "createVariant", bool(v.createVariant) },
        { "editActiveVariant", bool(v.editActiveVariant) },
        { "saveActiveVariant", bool(v.saveActiveVariant) },
        { "deleteActiveVariant", bool(v.deleteActiveVariant) },
        { "applyVariantList", bool(v.applyVariantList) },
        { "addSelectedModulesToVariant", bool(v.addSelectedModulesToVariant) },
        { "removeSelectedModulesFromVariant", bool(v.removeSelectedModulesFromVariant) },
        { "restoreParametersFromVariant", bool(v.restoreParametersFromVariant) },
        { "revertToActiveVariant", bool(v.revertToActiveVariant) },
        { "onPerformGraphEditAction", bool(v.onPerformGraphEditAction) },
        { "onGraphEditStateChange", bool(v.onGraphEditStateChange) },
        { "onUndo", bool(v.onUndo) },
        { "onRedo", bool(v.onRedo) },
        { "canUndo", bool(v.canUndo) },
        { "canRedo", bool(v.canRedo) },
        { "getUndoDescription", bool(v.getUndoDescription) },
        { "getRedoDescription", bool(v.getRedoDescription) },
        { "onGraphAction", bool(v.onGraphAction) },
        { "queryGraphActionTicked", bool(v.queryGraphActionTicked) },
        { "queryGraphActionText", bool(v.queryGraphActionText) },
        { "queryModuleTypeAllowed", bool(v.queryModuleTypeAllowed) },
    };
    for (const auto& [name, installed] : gone)
        EXPECT_FALSE(installed) << name;
}

// ---- navigation ---------------------------------------------------------------------------------------------

TEST_F(EditorHooks, AtThePatchLevelUpAndTheNavigationBarDoNothing)
{
    // currentLevel is a zero-based index into levelTitles, so at the patch level it is 0 with a
    // single title.
    const auto state = view().getSubmoduleNavigationState();
    EXPECT_FALSE(state.canNavigateUp);
    EXPECT_EQ(state.levelTitles, std::vector<juce::String> { "Patch - level 0" });
    EXPECT_EQ(state.currentLevel, 0u);

    editor->getUpButton().triggerClick();
    view().onNavigateUp();
    // Only level 0 exists here, so 3 is out of range and the request must be dropped.
    view().onNavigateToLevel(3);
    // The clicks and moves above are carried out later. Without settling, the checks would pass
    // before any of them had run.
    settle();
    EXPECT_EQ(view().getGraph(), &graph());
    EXPECT_EQ(editor->getScopeLevels().size(), 1u);
}

// Moves asked for through the view's hooks are posted and need settle() before they show, while
// calls on the window itself take effect at once. The test relies on both.
TEST_F(EditorHooks, TheNavigationBarMovesThroughTheLevelsLater)
{
    auto a = std::static_pointer_cast<SubmoduleProcessor>(addShown("SubmoduleProcessor", "Outer"));
    auto& window = *editor;
    // Has to come before the next addShown, which then places the second submodule inside the
    // first.
    window.enterSubmodule(*a);
    auto b = std::static_pointer_cast<SubmoduleProcessor>(addShown("SubmoduleProcessor", ""));
    window.enterSubmodule(*b);

    auto state = view().getSubmoduleNavigationState();
    EXPECT_TRUE(state.canNavigateUp);
    EXPECT_EQ(state.levelTitles,
              (std::vector<juce::String> { "Patch - level 0", "Outer - level 1", "Submodule - level 2" }));
    EXPECT_EQ(state.currentLevel, 2u);

    view().onNavigateUp();
    EXPECT_EQ(view().getGraph(), &b->nestedGraph) << "posted, not done at once";
    settle();
    EXPECT_EQ(view().getGraph(), &a->nestedGraph);
    EXPECT_EQ(view().getSubmoduleNavigationState().currentLevel, 1u);

    // Goes back down to level 2, so that asking for level 1 by number is a real move and not a
    // stay.
    window.enterSubmodule(*b);
    view().onNavigateToLevel(1);
    settle();
    EXPECT_EQ(view().getGraph(), &a->nestedGraph);

    auto& box = window.getLevelSelector();
    // JUCE reserves item id 0 for no selection, so id 1 is level 0. The synchronous notification
    // runs the box's handler before returning, which is why nothing is settled here.
    box.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(view().getGraph(), &graph());
    EXPECT_EQ(window.getScopeLevels().size(), 1u);
}

// The local shared pointer keeps the module alive after its removal, so the reference passed on
// stays valid. Entry has to be refused because the module is no longer in the patch, leaving the
// view and the levels as they were.
TEST_F(EditorHooks, ASubmoduleThatLeftThePatchBeforeItsEntryIsNotEntered)
{
    auto a = std::static_pointer_cast<SubmoduleProcessor>(addShown("SubmoduleProcessor", "Gone"));
    // As a host's restore replaces the patch between the click and the entry it posted.
    graph().removeNode(a->uuid);
    editor->enterSubmodule(*a);
    EXPECT_EQ(view().getGraph(), &graph());
    EXPECT_EQ(editor->getScopeLevels().size(), 1u);
    EXPECT_FALSE(view().getSubmoduleNavigationState().canNavigateUp);
}

TEST_F(EditorHooks, EnteringTheSameSubmoduleTwiceListensOnceAndClosingStopsListening)
{
    auto a = std::static_pointer_cast<SubmoduleProcessor>(addShown("SubmoduleProcessor", "A"));
    // Counts how often the processor is registered on the nested graph, holding that graph's mutex
    // while reading the list. The cast gives the base pointer type that the list is compared by.
    const auto listening = [&a, this] {
        std::lock_guard lock(a->nestedGraph.mutex);
        return std::count(a->nestedGraph.listeners.begin(), a->nestedGraph.listeners.end(),
                          static_cast<GraphCore::Graph::Listener*>(processor.get()));
    };
    // Enters, leaves and enters again: registering on each entry without any check or removal
    // would give 2.
    editor->enterSubmodule(*a);
    editor->navigateToLevel(0);
    editor->enterSubmodule(*a);
    EXPECT_EQ(listening(), 1);
    // The test still owns the submodule after the window closes, so its listener list can be read
    // safely to see that the processor is gone from it.
    closeEditor();
    EXPECT_EQ(listening(), 0);
}

TEST_F(EditorHooks, GraphPathsLeadThroughSubmodulesFromTheRoot)
{
    auto a = std::static_pointer_cast<SubmoduleProcessor>(addShown("SubmoduleProcessor", "A"));
    editor->enterSubmodule(*a);
    auto b = std::static_pointer_cast<SubmoduleProcessor>(addShown("SubmoduleProcessor", "B"));

    EXPECT_EQ(editor->graphPathForGraph(&graph()), GraphPath {});
    // The second submodule has been added but never entered, so its path cannot come from the open
    // levels; it has to be found by searching the patch.
    EXPECT_EQ(editor->graphPathForGraph(&b->nestedGraph), (GraphPath { a->uuid, b->uuid }));
    GraphCore::Graph foreign;
    // No path is distinct from an empty one: the root gives an empty path, while a graph outside
    // the patch, or null, gives nullopt.
    EXPECT_EQ(editor->graphPathForGraph(&foreign), std::nullopt);
    EXPECT_EQ(editor->graphPathForGraph(nullptr), std::nullopt);
}

TEST_F(EditorHooks, ShowingAFrontPanelItemsSourceFromInsideGoesToThePatchAndSelectsIt)
{
    auto gain = addShown("GainProcessor");
    {
        Serialization::FrontPanelItem item;
        item.id = "knob-1";
        // The item refers to its module by name and not by uuid, so the name is taken from the
        // module itself.
        item.targetNodeName = juce::String(gain->name);
        item.parameterKey = "gain";
        processor->getPatchDocument().frontPanel.items.push_back(item);
    }
    auto a = std::static_pointer_cast<SubmoduleProcessor>(addShown("SubmoduleProcessor", "A"));
    editor->enterSubmodule(*a);
    // Acts on the submodule's level, as that is the one on show, so no selection there can be
    // mistaken for the result.
    selectOnly({});

    // The answer comes at once, but the level and selection are checked only after settling. The
    // module is not on the level shown, so the view must return to the patch before it can select
    // it.
    EXPECT_TRUE(view().showFrontPanelItemSourceInGraph("knob-1"));
    settle();
    EXPECT_EQ(view().getGraph(), &graph());
    EXPECT_EQ(editor->getScopeLevels().size(), 1u);
    const auto selected = view().getSelectedNodeComponents();
    // Stops the test if the selection is empty, because calling front() on an empty vector is
    // undefined.
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected.front()->node, gain);
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
