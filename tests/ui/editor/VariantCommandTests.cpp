// The editor's variant hooks: what each one refuses, what it stores, which flags and revisions follow, and
// what the processor then plays (a gain whose value differs between the base and a variant).

#include "EditorWindowTestSupport.h"
#include "support/BoundedValueCases.h"

#include "serialization/FrontPanelModel.h"
#include "serialization/VariantOperations.h"
#include "host/IHostAutomationSource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Serialization::VariantCaptureMode;

// Counts the host notices whose details carry `nonParameterStateChanged` and ignores parameter
// moves and other kinds of change. A test keeps it on its own stack, so it has to be taken off the
// processor with `removeListener` before the test returns.
struct HostNotices : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        count += details.nonParameterStateChanged ? 1 : 0;
    }
    int count = 0;
};

// An undo step that the variant commands must throw away.
struct ValueStep : juce::UndoableAction
{
    // `perform` has to answer true, because a `juce::UndoManager` drops an action whose `perform`
    // fails and `canUndo` would then stay false. The action touches no value, so arming it cannot
    // disturb what a test measures.
    bool perform() override { return true; }
    bool undo() override { return true; }
};

// Two gains with different parts: `lead` sits in the first channel's signal path, so its value can
// be heard through `playsAt`, while `other` is added to the graph without a cable and is checked
// by reading its parameter. Each test starts with the window open, a stored base, clean flags and
// no variant.
class VariantCommands : public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        EditorWindowFixture::SetUp();
        lead = Tests::insertGainOnFirstChannel(graph());
        other = GraphCore::createProcessorByType(&graph(), "GainProcessor");
        graph().addNode(other);
        // Editor states give the two gains node components in the window that opens next.
        for (const auto& module : { lead, other })
        {
            auto state = std::make_unique<GraphCore::NodeEditorState>();
            state->node = module;
            processor->getNodeEditorStates()[module->uuid] = std::move(state);
        }
        openEditor();
        // Set before the capture below, so that the stored base holds `lead` at 0 dB. `other` goes
        // into the base with the value it was created with.
        setGain(*lead, 0.0f);
        auto& variants = processor->getPatchDocument().variants;
        variants.defaultState = Serialization::captureGraphVariantState(graph(), Serialization::VariantParameterFilter::all);
        // The document holds the base twice. Tests that look at what a save or a restore uses read
        // `committedBase`, while others read `defaultState`, so the two have to start out equal.
        variants.committedBase = variants.defaultState;
        // Comes last, so that the gain set during set-up does not count as an unsaved change in
        // tests that assert on the dirty flags.
        processor->clearModifiedFlags();
    }

    static void setGain(GraphCore::NodeProcessor& module, float db)
    {
        module.setParameterFloat(module.parameters.find("gain"), db, GraphCore::ParameterChangeUser);
    }
    static float gainOf(GraphCore::NodeProcessor& module)
    {
        return static_cast<float>(UI::parameterValueToVar(module.parameters.find("gain")));
    }

    // Sets the flag on each node rather than adding to the selection, so an earlier choice never
    // leaks into the next `SelectedModules` capture. A null module clears the selection.
    void selectOnly(const std::shared_ptr<GraphCore::NodeProcessor>& module)
    {
        for (const auto& [id, node] : view().getNodeComponents())
            node->selected = module != nullptr && id == module->uuid;
    }

    // "Lead" holds the first gain at -6 dB; the base keeps it at 0 dB.
    void createLead()
    {
        // The gain moves before the variant is created because the capture stores live values.
        // Creating also makes the variant active, so a caller continues with "Lead" chosen, `lead`
        // at -6 dB and nothing selected.
        setGain(*lead, -6.0f);
        selectOnly(lead);
        ASSERT_TRUE(view().createVariant("Lead", "", VariantCaptureMode::SelectedModules));
        selectOnly(nullptr);
    }

    Serialization::PatchVariants& variants() { return processor->getPatchDocument().variants; }
    juce::String active() { return processor->getVariantRuntime().active; }
    // The undo manager takes ownership of the raw pointer. Afterwards `canUndo` is true, so
    // `undoCleared` turns true only once something has emptied the history.
    void armUndo() { processor->getParameterUndoManager().perform(new ValueStep()); }
    bool undoCleared() { return ! processor->getParameterUndoManager().canUndo(); }

    // The first output channel settles at the input times the gain heard.
    bool playsAt(float db)
    {
        // The expected level is half scale times the linear gain: 0 dB gives 0.5 and -6 dB gives
        // 0.5 * 0.501, about 0.251. Sample 63 is the last of the 64-sample block that the tests
        // prepare, and blocks are rendered until it matches, so a gain that is still moving gets
        // time to arrive. Call `prepareToPlay` first.
        const float expected = 0.5f * std::pow(10.0f, db / 20.0f);
        return renderUntil([expected](const auto& block) {
            return std::abs(block.getSample(0, 63) - expected) < 1e-3f || std::abs(block.getSample(1, 63) - expected) < 1e-3f;
        });
    }

    std::shared_ptr<GraphCore::NodeProcessor> lead;
    std::shared_ptr<GraphCore::NodeProcessor> other;
};

// Each refusal is checked for side effects as well as for its result: no variant stored, the armed
// undo step still there and the structure flag untouched. A command that emptied the history
// before checking its arguments would fail here.
TEST_F(VariantCommands, CreateRefusesBaseNamesBadModesAndEmptyCapturesAndChangesNothing)
{
    auto& panel = processor->getPatchDocument().frontPanel;
    panel.items.clear();
    Serialization::FrontPanelItem text;
    text.kind = Serialization::FrontPanelItemKind::text;
    // The text item names `lead` as its target on purpose. A target name on an item that is not a
    // control must not make the front panel capture that module.
    text.targetNodeName = juce::String(lead->name);
    Serialization::FrontPanelItem meter;
    meter.kind = Serialization::FrontPanelItemKind::outputMeter;
    panel.items = { text, meter };

    struct Case
    {
        const char* name;
        int mode;
        const char* why;
    };
    // Modes are plain integers so that values outside the enumeration can be cast in. The two base
    // names use mode 0, which captures all modules and would otherwise succeed, so only the name
    // can be the reason for the refusal. The other rows use an acceptable name, so there the mode
    // or the empty capture is the reason.
    const Case refused[] = {
        { "  Base  ", 0, "a base name between blanks" },
        { "DEFAULT", 0, "the base's own name in capitals" },
        { "Lead", 1, "no selection" },
        { "Lead", 2, "a front panel of text items and meters only" },
        { "Lead", 3, "a mode past the last" },
        { "Lead", -1, "a negative mode" },
    };
    for (const auto& c : refused)
    {
        armUndo();
        EXPECT_FALSE(view().createVariant(c.name, "", static_cast<VariantCaptureMode>(c.mode))) << c.why;
        EXPECT_TRUE(variants().variants.empty()) << c.why;
        EXPECT_FALSE(undoCleared()) << c.why;
    }
    EXPECT_FALSE(processor->isStructureDirty());
}

TEST_F(VariantCommands, CreateStoresTrimmedAndOverwritesTheSameNameIgnoringCase)
{
    HostNotices notices;
    // Delivers what the set-up left pending before the listener is attached. Otherwise the exact
    // count of one notice asserted below could include notices of the set-up.
    settle();
    processor->addListener(&notices);
    const auto stateRevision = processor->getFrontPanelRevision();
    armUndo();
    ASSERT_TRUE(view().createVariant("  Lead ", " first ", VariantCaptureMode::AllModules));
    ASSERT_EQ(variants().variants.size(), 1u);
    EXPECT_EQ(variants().variants[0].name, "Lead");
    EXPECT_EQ(variants().variants[0].description, "first");
    EXPECT_EQ(active(), "Lead");
    EXPECT_TRUE(processor->isStructureDirty());
    // The front panel revision has to rise by exactly one: no change would leave readers with the
    // old state, and a second step would mean that one command announced itself twice.
    EXPECT_EQ(processor->getFrontPanelRevision(), stateRevision + 1);
    EXPECT_TRUE(undoCleared());
    settle();
    EXPECT_EQ(notices.count, 1);

    // Two controls of one module capture it once; "lead" replaces Lead's description and whole scope.
    auto& panel = processor->getPatchDocument().frontPanel;
    Serialization::FrontPanelItem control;
    control.targetNodeName = juce::String(lead->name);
    control.parameterKey = "gain";
    panel.items = { control, control };
    // Written straight into the runtime, so no value is applied. It makes the later check on the
    // active name meaningful: the command has to set it again, using the stored spelling "Lead"
    // and not the "lead" it was given.
    processor->getVariantRuntime().active = "Default";
    ASSERT_TRUE(view().createVariant("lead", "second", VariantCaptureMode::FrontPanelModules));
    ASSERT_EQ(variants().variants.size(), 1u);
    const auto& stored = variants().variants[0];
    EXPECT_EQ(stored.name, "Lead");
    EXPECT_EQ(stored.description, "second");
    EXPECT_EQ(active(), "Lead") << "as stored";
    // The first capture took all modules, so a single entry here shows that the new scope replaced
    // the old one instead of being merged into it. It also shows that the doubled control did not
    // store `lead` twice.
    ASSERT_EQ(stored.modules.entries.size(), 1u);
    EXPECT_EQ(stored.modules.entries[0].uuid, lead->uuid);
    processor->removeListener(&notices);
}

// Walks one document through apply, create, rename, narrowing and delete, checking the first gain
// by ear as well as by value. The steps build on each other: which variant is active and what the
// base holds at one step decide what the next one may expect.
TEST_F(VariantCommands, ApplyingEditingAndDeletingAreHeardAndRenameByCase)
{
    processor->prepareToPlay(48000.0, 64);
    createLead();
    ASSERT_TRUE(playsAt(-6.0f));
    ASSERT_TRUE(view().applyVariant("Default"));
    EXPECT_FLOAT_EQ(gainOf(*lead), 0.0f);
    EXPECT_TRUE(playsAt(0.0f));
    // Lookup ignores case, but the active name reads as stored. A name that no variant has returns
    // false, as the last check of this group shows.
    ASSERT_TRUE(view().applyVariant("LEAD"));
    EXPECT_EQ(active(), "Lead");
    EXPECT_TRUE(playsAt(-6.0f));
    EXPECT_FALSE(view().applyVariant("Nowhere"));

    // Pad is made from the base, so that leaving it keeps the base's own value of the first gain.
    ASSERT_TRUE(view().applyVariant("Default"));
    setGain(*other, 3.0f);
    selectOnly(other);
    ASSERT_TRUE(view().createVariant("Pad", "", VariantCaptureMode::SelectedModules));
    ASSERT_TRUE(view().applyVariant("Lead"));
    // "Lead" is active here, so "pad" collides with the stored "Pad" although the case differs.
    // The next call uses the active variant's own name in another case, which must not count as a
    // collision with itself. The id list is the whole new scope, so `lead` has to be passed again
    // to stay in it.
    EXPECT_FALSE(view().editActiveVariant("pad", "", { lead->uuid })) << "a name another variant holds";
    ASSERT_TRUE(view().editActiveVariant("lead", "", { lead->uuid })) << "a change of case is a change of name";
    EXPECT_EQ(variants().findVariant("lead")->name, "lead");
    EXPECT_EQ(active(), "lead");

    // A module that leaves the variant goes back to the base's value.
    armUndo();
    const auto graphRevision = processor->getGraphRevision();
    // An empty list removes the last module but keeps the variant. `lead` was playing at -6 dB
    // from the variant, so leaving the scope has to move it to the base's 0 dB at once, and the
    // graph revision has to rise with it.
    ASSERT_TRUE(view().editActiveVariant("lead", "", {}));
    EXPECT_TRUE(undoCleared());
    EXPECT_GT(processor->getGraphRevision(), graphRevision);
    EXPECT_FLOAT_EQ(gainOf(*lead), 0.0f);
    EXPECT_TRUE(playsAt(0.0f));

    ASSERT_TRUE(view().applyVariant("Default"));
    EXPECT_FALSE(view().deleteActiveVariant()) << "the base is never deleted";
    // The variant renamed to "lead" is still stored, with an empty scope. Creating "Lead" matches
    // it regardless of case and fills it again, so the one delete below leaves no variant findable
    // under that name.
    createLead();
    ASSERT_TRUE(view().applyVariant("Lead"));
    ASSERT_TRUE(view().deleteActiveVariant());
    EXPECT_EQ(active(), "Default");
    EXPECT_EQ(variants().findVariant("Lead"), nullptr);
    EXPECT_FLOAT_EQ(gainOf(*lead), 0.0f);
    EXPECT_TRUE(playsAt(0.0f));
}

TEST_F(VariantCommands, TheListOrdersTheProgramsAndAnUnchangedListMarksNothing)
{
    createLead();
    selectOnly(other);
    ASSERT_TRUE(view().createVariant("Pad", "", VariantCaptureMode::SelectedModules));
    ASSERT_TRUE(view().applyVariant("Default"));

    processor->clearModifiedFlags();
    // The same order in another case, plus a name to delete that does not exist. The command
    // succeeds because the list already is as asked, but it must not mark the patch as changed.
    EXPECT_TRUE(view().applyVariantList({ "lead", "PAD" }, { "nobody" }));
    EXPECT_FALSE(processor->isStructureDirty()) << "nothing changed";

    // The list may be partial: "pad" moves to the front and "Lead", which is not named, stays
    // behind it instead of being dropped. The single variant left after the deletion at the end
    // confirms this.
    ASSERT_TRUE(view().applyVariantList({ "pad" }, {}));
    EXPECT_EQ(variants().variants.front().name, "Pad") << "the startup variant";
    EXPECT_TRUE(processor->isStructureDirty());
    // Program 0 stands for the base and the variants follow from 1 in list order, so after the
    // reorder program 1 is "Pad". `handleProgramChanges` is called directly so that the switch is
    // complete before the active name is read.
    processor->setCurrentProgram(1);
    processor->handleProgramChanges();
    EXPECT_EQ(active(), "Pad");

    // Deleting the active one goes back to the base.
    ASSERT_TRUE(view().applyVariantList({}, { "PAD" }));
    EXPECT_EQ(active(), "Default");
    ASSERT_EQ(variants().variants.size(), 1u);
    EXPECT_FLOAT_EQ(gainOf(*other), 0.0f);
}

TEST_F(VariantCommands, RestoreTakesTheVariantElseTheCommittedBaseAndResetReturnsTheVariantsValues)
{
    createLead();
    ASSERT_TRUE(view().applyVariant("Lead"));
    setGain(*lead, -20.0f);
    setGain(*other, 9.0f);
    // Cleared after the two edits, so that the checks below show whether restoring sets a flag by
    // itself. Restoring single parameters is expected to leave both flags, the active name and the
    // front panel revision alone.
    processor->clearModifiedFlags();
    const auto stateRevision = processor->getFrontPanelRevision();

    // An empty key list is refused. In the next call one known key is enough for success and the
    // unknown key is passed over.
    EXPECT_FALSE(view().restoreParametersFromVariant(*other, {}));
    ASSERT_TRUE(view().restoreParametersFromVariant(*other, { "gain", "no-such-key" }));
    // "Lead" holds no value for `other`, so the lookup falls through to the committed base: 9 dB
    // becomes 0 dB. `lead` is in the variant's scope and so returns from -20 dB to -6 dB rather
    // than to the base's 0 dB.
    EXPECT_FLOAT_EQ(gainOf(*other), 0.0f) << "the committed base's value";
    ASSERT_TRUE(view().restoreParametersFromVariant(*lead, { "gain" }));
    EXPECT_FLOAT_EQ(gainOf(*lead), -6.0f) << "the variant's own value";
    EXPECT_EQ(active(), "Lead");
    EXPECT_FALSE(processor->isStructureDirty());
    EXPECT_FALSE(processor->isValueDirty());
    EXPECT_EQ(processor->getFrontPanelRevision(), stateRevision);

    setGain(*lead, -12.0f);
    setGain(*other, 5.0f);
    EXPECT_TRUE(processor->isValueDirty()) << "the variant's own values leave the patch clean; the other gain does not";
    EXPECT_TRUE(view().isActiveVariantModified());
    armUndo();
    // Unlike the restore by key, this resets the whole patch to what the active entry implies:
    // `lead` to the variant's -6 dB and `other`, which the variant does not hold, to the base's 0
    // dB. It also empties the value history and clears the value flag.
    ASSERT_TRUE(view().revertToActiveVariant());
    EXPECT_TRUE(undoCleared());
    EXPECT_FLOAT_EQ(gainOf(*lead), -6.0f);
    EXPECT_FLOAT_EQ(gainOf(*other), 0.0f);
    EXPECT_FALSE(processor->isValueDirty());
    EXPECT_FALSE(view().isActiveVariantModified());
}

TEST_F(VariantCommands, UpdateStoresTheLiveValuesOfTheVariantsOwnKeysOrOfTheWholeBase)
{
    createLead();
    setGain(*lead, -9.0f);
    setGain(*other, 4.0f);
    armUndo();
    // With a variant active, a save refreshes the keys already in its scope and adds none. `lead`
    // is stored at -9 dB, while the 4 dB on `other` stays out of "Lead".
    ASSERT_TRUE(view().saveActiveVariant());
    EXPECT_TRUE(undoCleared());
    EXPECT_EQ(Serialization::collectScopeModuleIds(variants().findVariant("Lead")->modules),
              Serialization::UuidHashSet { lead->uuid })
        << "no key added";
    EXPECT_FLOAT_EQ(static_cast<float>(*Serialization::findStoredValue(variants().findVariant("Lead")->modules,
                                                                        lead->uuid, "gain")),
                    -9.0f);

    ASSERT_TRUE(view().applyVariant("Default"));
    // Set again after the switch, so that the live value is 4 dB whatever applying the base wrote
    // to it. With the base active the save covers all modules, which is why this value now reaches
    // `committedBase`.
    setGain(*other, 4.0f);
    ASSERT_TRUE(view().saveActiveVariant());
    EXPECT_TRUE(processor->getVariantRuntime().baseValuesModified);
    EXPECT_FLOAT_EQ(static_cast<float>(*Serialization::findStoredValue(variants().committedBase, other->uuid, "gain")),
                    4.0f);

    // Puts a name into the runtime that no variant has. The save must fail instead of quietly
    // falling back to the base and overwriting it.
    processor->getVariantRuntime().active = "Gone";
    EXPECT_FALSE(view().saveActiveVariant()) << "a missing active variant";
}

// Runs the commands as one sequence in which the order matters: "create" makes Pad active, "edit",
// "update" and "reset" then work on it, "list" moves it to the front and "delete" removes it. That
// is why the active entry is the base at the end.
TEST_F(VariantCommands, EveryChangingCommandFirstDropsValueUndoAndThenTellsTheHost)
{
    createLead();
    // Called while the "edit" command runs, not when the table is built, because Pad does not
    // exist before "create". Passing back its own ids keeps the scope as it is, so the edit
    // changes the description alone.
    const auto padModules = [this] {
        const auto ids = Serialization::collectScopeModuleIds(variants().findVariant("Pad")->modules);
        return std::vector<uuids::uuid>(ids.begin(), ids.end());
    };
    const std::vector<std::pair<const char*, std::function<bool()>>> commands {
        { "apply", [this] { return view().applyVariant("Lead"); } },
        { "create", [this] { return view().createVariant("Pad", "", VariantCaptureMode::AllModules); } },
        { "edit", [&] { return view().editActiveVariant("Pad", "renamed nothing, described", padModules()); } },
        { "update", [this] { return view().saveActiveVariant(); } },
        { "reset", [this] { return view().revertToActiveVariant(); } },
        { "list", [this] { return view().applyVariantList({ "pad" }, {}); } },
        { "delete", [this] { return view().deleteActiveVariant(); } },
    };
    HostNotices notices;
    settle();
    processor->addListener(&notices);
    for (const auto& [name, command] : commands)
    {
        // Armed again for each command, since the previous one emptied the history, and the notice
        // count restarts with it. Without both, one working command would hide a later one that
        // does nothing.
        armUndo();
        notices.count = 0;
        EXPECT_TRUE(command()) << name;
        EXPECT_TRUE(undoCleared()) << name;
        settle();
        // At least one notice is asked for, not exactly one, because a command may announce more
        // than one change. `settle` has to run first so that notices sent later are counted too.
        EXPECT_GE(notices.count, 1) << name;
    }
    processor->removeListener(&notices);
    EXPECT_EQ(active(), "Default");
}

// The editor's tick renews what the canvas reads only after something it shows may have changed: idle
// ticks capture nothing, and each kind of change is followed by one renewal that shows the live state.
TEST_F(VariantCommands, TheTickRenewsThePublishedStateOnlyAfterAChange)
{
    createLead();
    const auto patchFile = folder.get().getChildFile("Published.p00tch");
    // Lets pending work finish before the editor looks at the processor, so a change made just
    // before the tick is seen by that tick and not by the next one.
    const auto tick = [this] {
        settle();
        editor->syncWithProcessor();
    };
    const auto publications = [this] { return editor->getVariantStatePublicationCount(); };
    // Compares the published copy with answers asked for at this moment. The `shows` test of a
    // change covers just the field it is about, while this catches a renewal that left another
    // field behind.
    const auto expectPublishedIsLive = [this](const char* why) {
        const auto published = editor->getPublishedVariantState();
        std::vector<juce::String> names;
        for (const auto& variant : variants().variants)
            names.push_back(variant.name);
        EXPECT_EQ(published.activeName, editor->queryActiveVariantName()) << why;
        EXPECT_EQ(published.names, names) << why;
        EXPECT_EQ(published.modified, editor->queryActiveVariantModified()) << why;
    };
    // The old value has to be read before the parameter moves, because the undo step is built from
    // the pair of values passed in. Committing makes it a step that `onUndo` and `onRedo` can
    // walk, unlike `setGain`, which records none.
    const auto undoableGain = [this](float db) {
        auto* parameter = lead->parameters.find("gain");
        const juce::var before = UI::parameterValueToVar(parameter);
        parameter->setFloatValue(db);
        view().commitParameterChange(lead.get(), "gain", before, UI::parameterValueToVar(parameter), false);
    };

    // One row of a running story: `make` changes something and `shows` tells whether the published
    // state reflects it. The rows are not independent, since each starts from what the rows before
    // it left.
    struct Change
    {
        const char* what;
        std::function<void()> make;
        std::function<bool(const AudioPluginAudioProcessorEditor::PublishedVariantState&)> shows;
    };
    using State = AudioPluginAudioProcessorEditor::PublishedVariantState;
    // The first six rows move `lead` around the variant's -6 dB: -3 dB is modified, the revert
    // gives -6 dB, its undo -3 dB, the committed step -6 dB, its undo -3 dB and its redo -6 dB.
    // The `modified` flag therefore has to flip at each row after the first, and a missed renewal
    // shows at once.
    const std::vector<Change> changes {
        { "a value moved", [this] { setGain(*lead, -3.0f); }, [](const State& state) { return state.modified; } },
        // Once the host has saved, the processor rewrites the saved value in place: the undo step is all
        // that tells of the revert.
        { "a value reverted to the variant's after the host saved",
          [this] {
              juce::MemoryBlock saved;
              processor->getStateInformation(saved);
              ASSERT_TRUE(view().revertParametersUndoable(lead.get(), { "gain" }));
          },
          [](const State& state) { return ! state.modified; } },
        { "that revert undone", [this] { view().onUndo(); }, [](const State& state) { return state.modified; } },
        { "a value committed as an undo step", [&] { undoableGain(-6.0f); },
          [](const State& state) { return ! state.modified; } },
        { "that step undone", [this] { view().onUndo(); }, [](const State& state) { return state.modified; } },
        { "that step redone", [this] { view().onRedo(); }, [](const State& state) { return ! state.modified; } },
        { "a variant added", [this] { ASSERT_TRUE(editor->createVariant("Pad", "", VariantCaptureMode::AllModules)); },
          [](const State& state) { return state.activeName == "Pad" && state.names.size() == 2; } },
        { "a variant renamed",
          [this] {
              const auto ids = Serialization::collectScopeModuleIds(variants().findVariant("Pad")->modules);
              ASSERT_TRUE(editor->editActiveVariant("Pads", "", { ids.begin(), ids.end() }));
          },
          [](const State& state) { return state.activeName == "Pads" && state.names.back() == "Pads"; } },
        { "the active variant switched by the host",
          [this] {
              // The stored order is still Lead, Pads, so program 1 selects "Lead". This goes
              // through the processor and not the editor, so the editor has to find out about it
              // on its tick.
              processor->setCurrentProgram(1);
              processor->handleProgramChanges();
          },
          [](const State& state) { return state.activeName == "Lead"; } },
        { "the list reordered", [this] { ASSERT_TRUE(editor->applyVariantList({ "Pads", "Lead" }, {})); },
          [](const State& state) { return state.names == std::vector<juce::String> { "Pads", "Lead" }; } },
        { "a control of the first gain put on the front panel",
          [this] {
              Serialization::FrontPanelItem control;
              control.targetNodeName = juce::String(lead->name);
              control.parameterKey = "gain";
              // Adding to the document directly tells nobody. The notification that follows is
              // what announces the new control, after which a capture of the front panel's modules
              // has something to take.
              processor->getPatchDocument().frontPanel.items.push_back(control);
              view().notifyPatchDocumentChanged(true);
          },
          [](const State& state) { return state.frontPanelModulesCapture; } },
        { "the patch saved with Pads active, then a value moved",
          [&] {
              // Pads has to be active when the file is written, because the last row expects the
              // load to bring it back as the active variant. The gain moves after the save, so -1
              // dB is not in the file and the loaded patch counts as unmodified.
              ASSERT_TRUE(processor->applyVariantByName("Pads"));
              ASSERT_TRUE(processor->savePreset(patchFile));
              setGain(*lead, -1.0f);
          },
          [](const State& state) { return state.activeName == "Pads" && state.modified; } },
        { "the active variant deleted", [this] { ASSERT_TRUE(editor->deleteActiveVariant()); },
          [](const State& state) { return state.activeName == "Default" && state.names.size() == 1; } },
        { "the saved patch loaded",
          [&] {
              // The row before deleted Pads in memory, so finding two names again shows that the
              // published state follows the loaded document and not the one it replaced.
              editor->loadPreset(patchFile);
              settle();
          },
          [](const State& state) {
              return state.activeName == "Pads" && state.names.size() == 2 && ! state.modified
                     && state.frontPanelModulesCapture;
          } },
    };

    tick();
    ASSERT_FALSE(editor->getPublishedVariantState().frontPanelModulesCapture) << "an empty front panel";
    for (const auto& change : changes)
    {
        auto renewals = publications();
        // Two ticks with nothing changed must leave the count alone. This also makes sure that the
        // increase measured next comes from the change and not from work left over from the row
        // before.
        tick();
        tick();
        EXPECT_EQ(publications(), renewals) << "idle before " << change.what;

        change.make();
        tick();
        EXPECT_GT(publications(), renewals) << change.what;
        EXPECT_TRUE(change.shows(editor->getPublishedVariantState())) << change.what;
        expectPublishedIsLive(change.what);

        renewals = publications();
        tick();
        EXPECT_EQ(publications(), renewals) << "idle after " << change.what;
    }
}

TEST_F(VariantCommands, WithoutStoredBaseOrVariantNothingCountsAsModified)
{
    // With both stored states empty there is nothing to compare the live -3 dB with. That has to
    // read as "not modified", not as a difference from an absent value.
    variants().defaultState = {};
    variants().committedBase = {};
    setGain(*lead, -3.0f);
    EXPECT_FALSE(view().isActiveVariantModified());
    EXPECT_EQ(view().getActiveVariantName(), active());
}

// A module whose range of one value follows another, with a variant storing values beyond the range the
// module has as it is made: each command that puts stored values back gives them back whole.
class VariantCommandsOnBoundedValues : public EditorWindowFixture,
                                       public ::testing::WithParamInterface<Vostrelle::Testing::BoundedValueCase>
{
protected:
    void SetUp() override
    {
        EditorWindowFixture::SetUp();
        module = GraphCore::createProcessorByType(&graph(), GetParam().type);
        ASSERT_NE(module, nullptr);
        graph().addNode(module);
        auto state = std::make_unique<GraphCore::NodeEditorState>();
        state->node = module;
        processor->getNodeEditorStates()[module->uuid] = std::move(state);
        openEditor();
        auto& variants = processor->getPatchDocument().variants;
        // Captured while the module still has the ranges it was created with. The base has to be
        // taken before the values are widened below, or applying it later would not narrow
        // anything.
        variants.defaultState = Serialization::captureGraphVariantState(graph(), Serialization::VariantParameterFilter::all);
        variants.committedBase = variants.defaultState;
        processor->clearModifiedFlags();

        // Sets the case's values one after another, and "Long" then captures them. They lie beyond
        // the module's initial range, so applying "Long" from the base has to widen the range
        // before the values that need it are written.
        Vostrelle::Testing::setOneAtATime(*module, GetParam());
        for (const auto& [id, node] : view().getNodeComponents())
            node->selected = id == module->uuid;
        ASSERT_TRUE(view().createVariant("Long", "", VariantCaptureMode::SelectedModules));
        ASSERT_TRUE(view().applyVariant("Default"));
        // Guards the tests that follow: if the base already held the stored values, applying
        // "Long" would succeed without doing anything.
        ASSERT_FALSE(Vostrelle::Testing::holdsStoredValues(*module, GetParam())) << "the base keeps the module's own range";
    }

    // Lowers the first bounding value, which cuts what it bounds.
    void tweak()
    {
        // Sets the case's first bound to 2 as a user edit, and the assertion confirms that the
        // module no longer holds what was stored. Each use therefore starts from a state in which
        // there is something to give back.
        module->setParameterFloat(module->parameters.find(GetParam().bounds.front().id), 2.0f, GraphCore::ParameterChangeUser);
        ASSERT_FALSE(Vostrelle::Testing::holdsStoredValues(*module, GetParam()));
    }

    ::testing::AssertionResult holdsLong()
    {
        // Checks the values first and the modified mark second. Both are needed, since values that
        // look right can still differ from the variant in the editor's own comparison.
        auto held = Vostrelle::Testing::holdsStoredValues(*module, GetParam());
        if (held && view().isActiveVariantModified())
            return ::testing::AssertionFailure() << "\"Long\" shows as modified";
        return held;
    }

    std::shared_ptr<GraphCore::NodeProcessor> module;
};

TEST_P(VariantCommandsOnBoundedValues, ApplyRevertAndResetGiveBackTheStoredValuesWhole)
{
    ASSERT_TRUE(view().applyVariant("Long"));
    EXPECT_TRUE(holdsLong()) << "applied";

    // The values the range depends on named last, so that they land after the values they bound.
    tweak();
    auto ids = Vostrelle::Testing::storedIds(*module, GetParam());
    // Writing in this order one by one would fail: a bounded value written while its bound still
    // reads 2 would be cut, and raising the bound afterwards would not bring it back. The revert
    // has to give the whole values for any order of ids.
    std::reverse(ids.begin(), ids.end());
    ASSERT_TRUE(view().revertParametersUndoable(module.get(), ids));
    EXPECT_TRUE(holdsLong()) << "each value reverted";
    auto& undo = processor->getParameterUndoManager();
    // One undo and one redo have to carry the whole list, because the redo alone must bring back
    // all the stored values. This uses the undo manager directly, so the order in which the step
    // writes its values is tested as well.
    ASSERT_TRUE(undo.undo());
    EXPECT_FALSE(Vostrelle::Testing::holdsStoredValues(*module, GetParam())) << "the revert undone";
    ASSERT_TRUE(undo.redo());
    EXPECT_TRUE(holdsLong()) << "the revert redone";

    tweak();
    ASSERT_TRUE(view().revertToActiveVariant());
    EXPECT_TRUE(holdsLong()) << "reset to the variant";
}

INSTANTIATE_TEST_SUITE_P(EveryModuleWhoseRangeFollowsAValue, VariantCommandsOnBoundedValues,
                         ::testing::ValuesIn(Vostrelle::Testing::boundedValueCases()),
                         [](const auto& info) { return info.param.type; });

// A module on host slot 6 ("auto_006") cabled into the first gain: the base holds it at -6 dB, "Hot" at
// -18 dB. Whichever chooses, the window or the host's program, what is chosen is what the module holds, what
// the gain plays and what the host's parameter shows, and a later build does not move it.
class VariantsOnAHostSlot : public VariantCommands,
                            public ::testing::WithParamInterface<std::tuple<const char*, bool>>
{
protected:
    void SetUp() override
    {
        VariantCommands::SetUp();
        processor->prepareToPlay(48000.0, 64);
        source = addFromTheMenu(std::get<0>(GetParam()), { 300.0f, 60.0f }, "Level");
        ASSERT_NE(source, nullptr);
        // The range fixes how decibels map to the host's 0 to 1 parameter, which `holds` relies
        // on: -24 dB is 0 and 0 dB is 1.
        source->setFloatParameterById("min", -24.0f);
        source->setFloatParameterById("max", 0.0f);
        ASSERT_TRUE(graph().connect(source->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs.at(0),
                                    lead->parameters.find("gain")->pinUuid)
                        .has_value());
        // A freshly bound slot forwards nothing until its value moves.
        dynamic_cast<Host::IHostAutomationSource&>(*source).setAutomationSlotIndex(5);
        ASSERT_TRUE(waitForChain());
        setLevel(-6.0f);
        ASSERT_TRUE(holds(-6.0f)) << "bound";
        // The base taken by the parent's set-up was made before this module existed and holds
        // nothing for it. It is captured again once -6 dB has reached the module, the gain and the
        // host.
        variants().defaultState = Serialization::captureGraphVariantState(graph(), Serialization::VariantParameterFilter::all);
        variants().committedBase = variants().defaultState;

        setLevel(-18.0f);
        selectOnly(source);
        ASSERT_TRUE(view().createVariant("Hot", "", VariantCaptureMode::SelectedModules));
        ASSERT_TRUE(holds(-18.0f)) << "Hot made";
        forgetSteps();
    }

    void setLevel(float db) { source->setParameterFloat(source->parameters.find("value"), db, GraphCore::ParameterChangeUser); }

    // `name` is used by the window's path and `program` by the host's, so a call has to pass two
    // values that mean the same entry: "Default" with 0 and "Hot" with 1.
    void choose(const juce::String& name, int program)
    {
        if (std::get<1>(GetParam()))
        {
            processor->setCurrentProgram(program);
            processor->handleProgramChanges();
        }
        else
            ASSERT_TRUE(view().applyVariant(name));
    }

    // The module's value, the gain's sound and the host's parameter all at `db`, and the stored scopes as made.
    ::testing::AssertionResult holds(float db)
    {
        auto* slot = processor->getHostParameters().getParameter("auto_006");
        // Normalises over the 24 dB range: -6 dB gives 18 / 24 = 0.75 and -18 dB gives 6 / 24 =
        // 0.25. Blocks are rendered until the host's parameter gets there, and only then are the
        // sound and the module's own value checked.
        const float shown = (db + 24.0f) / 24.0f;
        if (! renderUntil([&](const auto&) { return std::abs(slot->getValue() - shown) < 1e-4f; }))
            return ::testing::AssertionFailure() << "the host shows " << slot->getValue() * 24.0f - 24.0f << " dB";
        if (! playsAt(db))
            return ::testing::AssertionFailure() << "the gain does not play it";
        // The fallback of 1 lies above the module's maximum of 0 dB, so a missing parameter cannot
        // pass for a correct value. `expectStored` uses the same number for a value missing from a
        // scope.
        if (const float value = source->getFloatParameterById("value", 1.0f); std::abs(value - db) > 1e-3f)
            return ::testing::AssertionFailure() << "the module holds " << value << " dB";
        return ::testing::AssertionSuccess();
    }

    void expectStored(const char* when)
    {
        const auto stored = [this](const Serialization::VariantScopeState& scope) {
            const auto* value = Serialization::findStoredValue(scope, source->uuid, "value");
            return value != nullptr ? static_cast<float>(*value) : 1.0f;
        };
        // Choosing an entry must not write the live value into the other scope. Both stored values
        // are read each time, because a late value from the host could otherwise overwrite one
        // while the other still looks right.
        EXPECT_FLOAT_EQ(stored(variants().defaultState), -6.0f) << when;
        EXPECT_FLOAT_EQ(stored(variants().findVariant("Hot")->modules), -18.0f) << when;
        EXPECT_FALSE(view().isActiveVariantModified()) << when;
    }

    std::shared_ptr<GraphCore::NodeProcessor> source;
};

TEST_P(VariantsOnAHostSlot, WhatIsChosenIsWhatPlaysAndWhatTheHostShows)
{
    // The set-up ends with "Hot" active at -18 dB, so this first choice is a real switch and the
    // host's parameter has to move from 0.25 to 0.75.
    choose("Default", 0);
    EXPECT_TRUE(holds(-6.0f)) << "the base chosen";
    expectStored("the base chosen");

    // An unrelated module makes the runtimes anew; the host's parameter still holds the base's value.
    ASSERT_NE(addFromTheMenu("GainProcessor", { 420.0f, 200.0f }), nullptr);
    ASSERT_TRUE(waitForChain());
    EXPECT_TRUE(holds(-6.0f)) << "after a build";
    expectStored("after a build");

    choose("Hot", 1);
    EXPECT_TRUE(holds(-18.0f)) << "Hot chosen";
    expectStored("Hot chosen");
}

INSTANTIATE_TEST_SUITE_P(AutomationModuleAndMacroKnob, VariantsOnAHostSlot,
                         ::testing::Combine(::testing::Values("AutomationProcessor", "MacroKnobProcessor"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "ByProgram" : "InTheWindow");
                         });

// Modules that an undo or a redo takes out of the patch and brings back while the base or another variant is
// chosen. "Quiet" holds the first gain at -12 dB, "Loud" the other at +6 dB; the base keeps both at 0 dB.
class VariantsAcrossUndo;
// Holds a callback that takes the fixture by reference. The fixture is declared ahead of this
// struct because each needs the other: the fixture's base class is a template over `UndoCase`.
struct UndoCase
{
    const char* name;
    std::function<void(VariantsAcrossUndo&)> run;
};

void PrintTo(const UndoCase& c, std::ostream* out) { *out << c.name; }

class VariantsAcrossUndo : public VariantCommands, public ::testing::WithParamInterface<UndoCase>
{
public:
    // The table's steps use the fixture's own helpers.
    using VariantCommands::addFromTheMenu;
    using VariantCommands::folder;
    using VariantCommands::gainOf;
    using VariantCommands::graph;
    using VariantCommands::lead;
    using VariantCommands::other;
    using VariantCommands::processor;
    using VariantCommands::selectOnly;
    using VariantCommands::setGain;
    using VariantCommands::variants;
    using VariantCommands::view;

    void SetUp() override
    {
        VariantCommands::SetUp();
        processor->prepareToPlay(48000.0, 64);
        setGain(*lead, -12.0f);
        selectOnly(lead);
        ASSERT_TRUE(view().createVariant("Quiet", "", VariantCaptureMode::SelectedModules));
        // Returning to the base brings `lead` back to 0 dB before "Loud" is made, and the second
        // return does the same for `other`. The steps of the set-up are then forgotten, so an undo
        // in a case reaches what that case did.
        ASSERT_TRUE(view().applyVariant("Default"));
        setGain(*other, 6.0f);
        selectOnly(other);
        ASSERT_TRUE(view().createVariant("Loud", "", VariantCaptureMode::SelectedModules));
        ASSERT_TRUE(view().applyVariant("Default"));
        forgetSteps();
    }

    void choose(const juce::String& name) { ASSERT_TRUE(view().applyVariant(name)); }
    // The caller's shared pointer keeps the module alive after it has left the graph, so its id
    // and its gain can still be read while it is deleted.
    void deleteOnly(const std::shared_ptr<GraphCore::NodeProcessor>& module)
    {
        selectOnly(module);
        view().deleteSelection();
        ASSERT_FALSE(graph().nodes.contains(module->uuid));
    }
    // Undo and redo go through key presses on the view, the way a user triggers them, and so reach
    // the steps that add and delete modules as well as value steps.
    void undo() { pressOnTheView('z'); }
    void redo() { pressOnTheView('y'); }

    // What a scope stores for the module's gain; NaN when it holds none.
    static float storedGain(const Serialization::VariantScopeState& scope, const GraphCore::NodeProcessor& module)
    {
        // NaN compares unequal to every number, so a missing entry fails a float comparison and
        // can be asserted with `isnan`. A gain of 0 dB would not do as the mark, because it is a
        // value the base really stores.
        const auto* value = Serialization::findStoredValue(scope, module.uuid, "gain");
        return value != nullptr ? static_cast<float>(*value) : std::numeric_limits<float>::quiet_NaN();
    }
    float inBase(const GraphCore::NodeProcessor& module) { return storedGain(variants().defaultState, module); }
    float inVariant(const char* name, const GraphCore::NodeProcessor& module)
    {
        const auto* variant = variants().findVariant(name);
        return variant != nullptr ? storedGain(variant->modules, module) : std::numeric_limits<float>::quiet_NaN();
    }

    // The first gain holds and plays `db`, and the selector shows the chosen entry modified or not.
    void expectLead(float db, bool modified, const char* when)
    {
        EXPECT_FLOAT_EQ(gainOf(*lead), db) << when;
        EXPECT_TRUE(playsAt(db)) << when;
        EXPECT_EQ(view().isActiveVariantModified(), modified) << when;
    }

    // The first gain deleted under Quiet, Quiet renamed, the base chosen and the delete undone: the renamed
    // variant still holds it.
    void renameAfterTheDelete(const char* renamed)
    {
        choose("Quiet");
        deleteOnly(lead);
        // With `lead` deleted the scope has no module left, so the empty list changes the name
        // alone. The value of -12 dB has left the variant together with the module and has to find
        // its way back to an entry that now has another name.
        ASSERT_TRUE(view().editActiveVariant(renamed, "", {}));
        choose("Default");
        // The edit and the switch before this empty the value history, but the step that deleted
        // the module has to survive them. The module returns under the base, so it must play 0 dB
        // although it left with -12 dB.
        undo();
        expectLead(0.0f, false, "back under the base");
        EXPECT_FLOAT_EQ(inVariant(renamed, *lead), -12.0f);
        choose(renamed);
        expectLead(-12.0f, false, "the renamed variant chosen");
        redo();
        EXPECT_TRUE(std::isnan(inVariant(renamed, *lead))) << "the delete redone";
    }
};

TEST_P(VariantsAcrossUndo, EachModuleBackPlaysWhatIsChosenAndEveryScopeKeepsItsOwnValues)
{
    GetParam().run(*this);
}

const UndoCase undoCases[] = {
    { "DeleteUnderOneVariantUndoneUnderAnotherThenTheBase",
      [](VariantsAcrossUndo& t) {
          t.choose("Quiet");
          t.deleteOnly(t.lead);
          t.choose("Loud");
          t.undo();
          // `lead` left at -12 dB under Quiet. Bringing back that live value would be wrong here:
          // Loud has no value for it, so it takes the base's 0 dB, while Quiet gets its stored -12
          // dB back.
          t.expectLead(0.0f, false, "back under Loud, which does not hold it");
          EXPECT_FLOAT_EQ(t.inVariant("Quiet", *t.lead), -12.0f);
          t.choose("Default");
          t.expectLead(0.0f, false, "the base chosen");
          EXPECT_FLOAT_EQ(t.inBase(*t.lead), 0.0f);
          t.choose("Quiet");
          t.expectLead(-12.0f, false, "Quiet chosen");
      } },
    { "DeleteRenamedVariantThenUndone", [](VariantsAcrossUndo& t) { t.renameAfterTheDelete("Soft"); } },
    { "DeleteVariantRenamedOnlyInCaseThenUndone", [](VariantsAcrossUndo& t) { t.renameAfterTheDelete("quiet"); } },
    { "AddUndoneThenSavedThenRedone",
      [](VariantsAcrossUndo& t) {
          t.choose("Quiet");
          const auto added = t.addFromTheMenu("GainProcessor", { 420.0f, 200.0f }, "Extra");
          ASSERT_NE(added, nullptr);
          t.setGain(*added, -3.0f);
          t.selectOnly(added);
          ASSERT_TRUE(t.view().addSelectedModulesToVariant());
          // The gain was set to -3 dB before the module joined Quiet, so that is what the variant
          // stores. The base took its own entry when the module was added, which is why the two
          // scopes hold different values for it.
          ASSERT_FLOAT_EQ(t.inVariant("Quiet", *added), -3.0f);
          ASSERT_FALSE(std::isnan(t.inBase(*added)));
          t.undo();
          ASSERT_FALSE(t.graph().nodes.contains(added->uuid));
          EXPECT_TRUE(std::isnan(t.inBase(*added))) << "the add undone";
          EXPECT_TRUE(std::isnan(t.inVariant("Quiet", *added))) << "the add undone";

          const auto file = t.folder.get().getChildFile("Undone.p00tch");
          // Saving between the undo and the redo commits a base without the module. The redo
          // afterwards still has to give the base 0 dB and Quiet -3 dB, so neither value can come
          // from what the save committed.
          ASSERT_TRUE(t.processor->savePreset(file));
          EXPECT_FALSE(t.view().isActiveVariantModified()) << "right after the save";
          EXPECT_FALSE(file.loadFileAsString().contains("Extra")) << "the saved patch";
          EXPECT_TRUE(std::isnan(t.storedGain(t.variants().committedBase, *added)));

          t.choose("Default");
          t.redo();
          ASSERT_TRUE(t.graph().nodes.contains(added->uuid));
          // The module was last live at -3 dB under Quiet. It returns while the base is chosen, so
          // it has to read the base's 0 dB until Quiet is chosen again.
          EXPECT_FLOAT_EQ(t.gainOf(*added), 0.0f) << "back under the base";
          EXPECT_FLOAT_EQ(t.inBase(*added), 0.0f);
          t.choose("Quiet");
          EXPECT_FLOAT_EQ(t.gainOf(*added), -3.0f) << "Quiet chosen";
          EXPECT_FALSE(t.view().isActiveVariantModified());
      } },
    // Controls: back under what it left with, the module comes back as it left.
    { "DeleteUndoneUnderTheSameVariantKeepsAnUnsavedEdit",
      [](VariantsAcrossUndo& t) {
          t.choose("Quiet");
          // An edit that was never stored in Quiet. Since the same variant is active at the delete
          // and at the undo, the module returns with its live -9 dB and shows as modified, while
          // the stored -12 dB stays as it was.
          t.setGain(*t.lead, -9.0f);
          t.deleteOnly(t.lead);
          t.undo();
          t.expectLead(-9.0f, true, "back under Quiet");
          EXPECT_FLOAT_EQ(t.inVariant("Quiet", *t.lead), -12.0f);
      } },
    { "DeleteUndoneUnderTheBaseKeepsAnUnsavedEdit",
      [](VariantsAcrossUndo& t) {
          t.setGain(*t.lead, -3.0f);
          t.deleteOnly(t.lead);
          t.undo();
          t.expectLead(-3.0f, true, "back under the base");
          EXPECT_FLOAT_EQ(t.inBase(*t.lead), 0.0f);
          EXPECT_FLOAT_EQ(t.inVariant("Quiet", *t.lead), -12.0f);
      } },
    { "SwitchesWithNoUndoBetween",
      [](VariantsAcrossUndo& t) {
          // Quiet appears twice, so its value has to survive a round through an entry that does
          // not hold `lead` and through the base. The last check shows that Loud's +6 dB on
          // `other` did not stay behind either.
          const std::pair<const char*, float> steps[] { { "Quiet", -12.0f }, { "Loud", 0.0f }, { "Default", 0.0f }, { "Quiet", -12.0f } };
          for (const auto& [name, db] : steps)
          {
              t.choose(name);
              t.expectLead(db, false, name);
          }
          EXPECT_FLOAT_EQ(t.inBase(*t.lead), 0.0f);
          EXPECT_FLOAT_EQ(t.gainOf(*t.other), 0.0f);
      } },
};

INSTANTIATE_TEST_SUITE_P(ModulesLeavingAndComingBack, VariantsAcrossUndo, ::testing::ValuesIn(undoCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
