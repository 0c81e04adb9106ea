// The editor's commands and file flow: load, save, save as, clear, drops and preset records, the toggles,
// and the dialogs that report what happened.

#include "EditorWindowTestSupport.h"

#include "presets/FactoryPresets.h"
#include "serialization/StoredFormLimits.h"
#include "support/FileSizeLimit.h"
#include "support/SpecialFiles.h"

#include <gtest/gtest.h>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using GraphAction = GraphViewComponent::GraphAction;

// Drives an open editor through menu actions, direct loads, preset records and file drops, then
// checks the outcome in the places a user or host would see it. savedPatch() prepares input files
// and run() sends a menu action. Results are read from the recorded file choosers, the dialog in
// the view, the processor's state and the files in the test folder. A test answers a chooser by
// calling choose() on the newest entry, so the chooser count also tells whether a command asked
// for a file at all.
class EditorCommands : public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        EditorWindowFixture::SetUp();
        openEditor();
    }

    // Sends the action through the view as a menu choice would. Tests that call
    // editor->handleGraphAction() instead go past the view, and with it past the confirmation that
    // Clear asks for.
    void run(GraphAction action) { view().performGraphAction(static_cast<int>(action), {}); }

    juce::File patchFile(const juce::String& name) { return folder.get().getChildFile(name); }

    // The current patch saved to a file, for loads and for a current file.
    juce::File savedPatch(const juce::String& name)
    {
        const auto file = patchFile(name);
        // EXPECT and not ASSERT, because a gtest ASSERT can only be used in a function returning
        // void. A failed save is therefore reported, and the file is still returned.
        EXPECT_TRUE(processor->savePreset(file));
        return file;
    }

    void expectDialog(const juce::String& title, int width, int height)
    {
        const auto* dialog = shownDialog();
        // The early return protects the reads below from a null dialog, but it leaves only this
        // helper; the calling test carries on.
        ASSERT_NE(dialog, nullptr) << title;
        EXPECT_EQ(dialog->title, title);
        EXPECT_EQ(dialog->width, width);
        EXPECT_EQ(dialog->height, height);
        // These dialogs only report a result, so they offer a single OK and nothing to cancel.
        EXPECT_FALSE(dialog->showCancel);
        EXPECT_EQ(dialog->acceptText, "OK");
    }
};

TEST_F(EditorCommands, SaveWithoutAnExistingCurrentFileAsksWhereToSave)
{
    run(GraphAction::saveAction);
    ASSERT_EQ(choosers.size(), 1u) << "a new instance has no current file";
    EXPECT_EQ(choosers.back().title, "Save Graph State");
    EXPECT_NE(choosers.back().flags & juce::FileBrowserComponent::saveMode, 0);

    const auto current = savedPatch("current.p00tch");
    // Loading with the file as second argument is what makes it the current file, which the next
    // Save then writes to without a chooser.
    ASSERT_TRUE(processor->loadPatchFile(current.loadFileAsString(), current));
    run(GraphAction::saveAction);
    EXPECT_EQ(choosers.size(), 1u) << "an existing current file is written in place";

    // Removing the file from disk shows that Save checks for its existence: a remembered path
    // alone is not enough, and the chooser count goes from 1 to 2.
    current.deleteFile();
    run(GraphAction::saveAction);
    ASSERT_EQ(choosers.size(), 2u);
    EXPECT_EQ(choosers.back().title, "Save Graph State");

    editor->handleGraphAction(GraphAction::clearAction); // the editor's Clear, after the confirmation
    run(GraphAction::saveAction);
    EXPECT_EQ(choosers.size(), 3u) << "a cleared patch has no file";
}

TEST_F(EditorCommands, SaveAsWritesThePatchExtensionInPlaceOfAnyOther)
{
    run(GraphAction::saveAsAction);
    ASSERT_EQ(choosers.size(), 1u);
    // The typed extension is replaced, not extended: name.txt becomes name.p00tch and never
    // name.txt.p00tch.
    choosers.back().choose(patchFile("name.txt"));
    EXPECT_TRUE(patchFile("name.p00tch").existsAsFile());
    EXPECT_FALSE(patchFile("name.txt").exists());

    run(GraphAction::saveAsAction);
    choosers.back().choose(patchFile("plain"));
    EXPECT_TRUE(patchFile("plain.p00tch").existsAsFile());

    run(GraphAction::saveAsAction);
    // Cancelling is not a failed save, so it must not raise the failure dialog.
    choosers.back().choose(juce::File()); // cancelled
    EXPECT_EQ(shownDialog(), nullptr);
}

TEST_F(EditorCommands, ARefusedOrFailedSaveWritesNothingAndSaysSo)
{
    const auto gains = Tests::insertOnFirstChannel(graph(), { "GainProcessor", "GainProcessor" });
    // The two names differ as text, but both come down to Delay1 in the saved form, as the message
    // below shows. A patch with such a clash is refused before its file is created.
    gains[0]->name = "Delay 1";
    gains[1]->name = "Delay.1";
    run(GraphAction::saveAsAction);
    choosers.back().choose(patchFile("corrupt.p00tch"));
    EXPECT_FALSE(patchFile("corrupt.p00tch").exists());
    expectDialog("Cannot Save Corrupt Patch", 520, 220);
    EXPECT_TRUE(shownDialog()->message.contains("more than one module named \"Delay1\""));

    // Renaming one module ends the clash, so the next refusal can only come from the disk.
    gains[1]->name = "Other";
    const auto blocker = patchFile("not-a-folder");
    // A plain file stands where the target's parent folder should be, so patch.p00tch cannot be
    // created beneath it.
    ASSERT_TRUE(blocker.replaceWithText("x"));
    run(GraphAction::saveAsAction);
    choosers.back().choose(blocker.getChildFile("patch.p00tch"));
    expectDialog("Cannot Save Patch", 560, 230);
    EXPECT_EQ(shownDialog()->message, "patch.p00tch was not saved.");
}

TEST_F(EditorCommands, ASaveOnAFullDiskSaysSoAndKeepsTheOldFileTheCurrentFileAndTheModifiedMark)
{
    // Both files are saved before the module is added. They hold the older patch, so an overwrite,
    // even a partial one, would show up in the byte comparison.
    const auto current = savedPatch("current.p00tch");
    const auto other = savedPatch("other.p00tch");
    ASSERT_TRUE(processor->loadPatchFile(current.loadFileAsString(), current));
    ASSERT_NE(addFromTheMenu("GainProcessor", { 200.0f, 200.0f }), nullptr);
    ASSERT_TRUE(processor->isStructureDirty());

    // Save writes in place, Save As over the other file; a disk with room for 512 bytes holds neither.
    const auto saveInPlace = [&] { run(GraphAction::saveAction); };
    const auto saveOverOther = [&] {
        run(GraphAction::saveAsAction);
        choosers.back().choose(other);
    };
    // The std::function wrapper gives both pairs one type, which the braced list needs since each
    // lambda has its own. The second pass starts from the same state as the first only because a
    // failed save changes neither the current file nor the modified mark.
    for (const auto& [save, target] : { std::pair { std::function<void()>(saveInPlace), current },
                                        std::pair { std::function<void()>(saveOverOther), other } })
    {
        SCOPED_TRACE(target.getFileName());
        juce::MemoryBlock before;
        ASSERT_TRUE(target.loadFileAsData(before));
        {
            // The inner block ends the limit's lifetime before the dialog and files are checked.
            // isActive() is asserted first, as a limit that did not take hold would let the save
            // succeed.
            Tests::FileSizeLimit fullDisk(512);
            ASSERT_TRUE(fullDisk.isActive());
            save();
        }
        expectDialog("Cannot Save Patch", 560, 230);
        EXPECT_EQ(shownDialog()->message, target.getFileName() + " was not saved.");
        juce::MemoryBlock after;
        ASSERT_TRUE(target.loadFileAsData(after));
        EXPECT_EQ(after, before) << "the old file stays whole";
        // Compared with current in both passes, not with target: a failed Save As must not move
        // the patch over to the other file.
        EXPECT_EQ(processor->getCurrentPatchFile(), current.getFullPathName());
        EXPECT_TRUE(processor->isStructureDirty());
        // juce::TemporaryFile puts _temp into the names it makes, so this finds any half-written
        // copy left in the folder.
        EXPECT_TRUE(folder.get().findChildFiles(juce::File::findFiles, false, "*_temp*").isEmpty());
    }
}

TEST_F(EditorCommands, AnEmptyFileIsNotLoadedAndTheGraphStays)
{
    const auto before = moduleCount();
    const auto empty = patchFile("empty.p00tch");
    ASSERT_TRUE(empty.create().wasOk());
    editor->loadPreset(empty);
    settle();
    expectDialog("Cannot Load Patch", 560, 230);
    EXPECT_EQ(shownDialog()->message,
              "empty.p00tch was not loaded.\n\nThe patch file is empty or could not be read.");
    EXPECT_EQ(processor->getLastLoadError(), "The patch file is empty or could not be read.");
    EXPECT_EQ(moduleCount(), before);

    // A blank reason and a missing file each get their own fallback text. Two spaces count as no
    // reason at all.
    editor->showLoadFailedDialog({}, "  ");
    EXPECT_EQ(shownDialog()->message,
              "Selected preset was not loaded.\n\nThe patch could not be restored completely.");
}

TEST_F(EditorCommands, ADevicePipeOrOversizedFileIsRefusedUnreadAndTheGraphStays)
{
    const auto before = moduleCount();
    for (const auto* extension : { ".p00tch", ".subp00tch" })
    {
        // Each extension gets its own folder, so the two sets of special files cannot collide.
        const auto place = patchFile(juce::String("special") + extension);
        ASSERT_TRUE(place.createDirectory());
        const auto special = Tests::makeSpecialFiles(place, extension, Serialization::maximumStoredFormBytes);
        // Without this check an empty or short list would let the loop pass with little or nothing
        // tested.
        ASSERT_EQ(special.size(), 3u);
        for (const auto& [kind, file] : special)
        {
            SCOPED_TRACE(kind + " " + extension);
            // Clears the error left by the previous file, so that an old message cannot satisfy
            // the check at the end of the loop.
            processor->setLastLoadError({});
            editor->loadPreset(file);
            settle();
            EXPECT_EQ(moduleCount(), before);
            // For submodule files only the unchanged module count is checked; the dialog and error
            // text below apply to patch files.
            if (juce::String(extension) == ".subp00tch")
                continue;
            // Only the oversized regular file is told about the size cap. The other kinds share
            // the wording used for an empty file.
            const juce::String reason = kind == "regular file over the cap"
                                            ? "The patch file is larger than 64 MB and was not read."
                                            : "The patch file is empty or could not be read.";
            expectDialog("Cannot Load Patch", 560, 230);
            EXPECT_EQ(shownDialog()->message, file.getFileName() + " was not loaded.\n\n" + reason);
            EXPECT_EQ(processor->getLastLoadError(), reason);
        }
    }
}

TEST_F(EditorCommands, ALoadWithProblemsShowsTheReportAndTheLoadedGraph)
{
    Tests::insertGainOnFirstChannel(graph());
    const auto file = savedPatch("odd.p00tch");
    // Only the type name in the saved text changes, so the file stays readable but names a module
    // that does not exist.
    ASSERT_TRUE(file.replaceWithText(file.loadFileAsString().replace("\"GainProcessor\"", "\"NoSuchProcessor\"")));
    // Returns to the Init patch so that the count taken next excludes the gain. This load goes
    // straight to the processor, so the editor has to be synced by hand.
    processor->loadFactoryInitPreset();
    editor->syncWithProcessor();
    const auto initModules = moduleCount();

    editor->loadPreset(file);
    settle();
    expectDialog("Patch Loaded with Problems", 680, 460);
    EXPECT_EQ(view().getNodeComponents().size(), moduleCount());
    EXPECT_EQ(moduleCount(), initModules) << "the unknown module is left out";
    // A load with problems still counts as a load, so the file becomes the current one.
    EXPECT_EQ(processor->getCurrentPatchFile(), file.getFullPathName());
}

TEST_F(EditorCommands, ClearGoesBackToTheInitPatch)
{
    Tests::insertGainOnFirstChannel(graph());
    const auto withGain = moduleCount();
    editor->handleGraphAction(GraphAction::clearAction);
    // The inserted gain is the only module beyond the Init patch, so Clear must bring the count
    // down by exactly one.
    EXPECT_EQ(moduleCount(), withGain - 1);
    EXPECT_EQ(view().getNodeComponents().size(), moduleCount());
    EXPECT_TRUE(processor->getCurrentPatchFile().isEmpty());
}

TEST_F(EditorCommands, DropsTakeTheFirstPatchOrSubmoduleFileOnly)
{
    struct Case
    {
        juce::StringArray files;
        bool interested;
    };
    // The first path alone decides, and the case of its extension is ignored. A .wav followed by a
    // patch is refused, a patch followed by a .wav is accepted, and an empty list is refused.
    for (const auto& c : { Case { { "/a/b.p00tch" }, true }, Case { { "/a/Delay_Line.SUBP00TCH" }, true },
                           Case { { "/a/b.wav", "/a/c.p00tch" }, false }, Case { {}, false },
                           Case { { "/a/b.P00TCH", "/a/c.wav" }, true } })
        EXPECT_EQ(editor->isInterestedInFileDrag(c.files), c.interested) << c.files.joinIntoString(",");

    Tests::insertGainOnFirstChannel(graph());
    const auto first = savedPatch("first.p00tch");
    processor->loadFactoryInitPreset();
    const auto second = savedPatch("second.p00tch");
    editor->filesDropped({ first.getFullPathName(), second.getFullPathName() }, 10, 10);
    settle();
    EXPECT_EQ(processor->getCurrentPatchFile(), first.getFullPathName());

    // A drop of some other file type must leave the current patch in place.
    editor->filesDropped({ patchFile("song.wav").getFullPathName() }, 10, 10);
    settle();
    EXPECT_EQ(processor->getCurrentPatchFile(), first.getFullPathName());
}

TEST_F(EditorCommands, DisableDspTwiceRestoresTheHostParameterWithOneGesturePerClick)
{
    struct GestureCounter : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float) override {}
        void parameterGestureChanged(int, bool starting) override { (starting ? begun : ended) += 1; }
        int begun = 0;
        int ended = 0;
    } gestures;
    auto* killDsp = processor->getHostParameterPointers().killDsp;
    ASSERT_NE(killDsp, nullptr);
    // The listener is a local object, so it has to be removed before the test ends. Only EXPECT
    // checks stand between here and the removal after the first assertion, so no early return can
    // skip it.
    killDsp->addListener(&gestures);
    const auto before = killDsp->getValue();

    run(GraphAction::disableDspAction);
    EXPECT_TRUE(processor->isKillDspOn());
    EXPECT_EQ(view().getGraphActionLabel(112), "Disable DSP: On");
    EXPECT_TRUE(view().isGraphActionTicked(112));
    run(GraphAction::disableDspAction);
    EXPECT_EQ(killDsp->getValue(), before);
    // Two clicks give two begins and two ends, so each click is one complete gesture for the host.
    EXPECT_EQ(gestures.begun, 2);
    EXPECT_EQ(gestures.ended, 2);
    killDsp->removeListener(&gestures);
}

TEST_F(EditorCommands, KillOnTransportStopAndBadgesTellTheHostOncePerChange)
{
    struct Notices : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
        {
            // Only changes of state outside the parameters are counted; other kinds of notice are
            // ignored.
            count += details.nonParameterStateChanged ? 1 : 0;
        }
        int count = 0;
    } notices;
    // Settling before the listener is added keeps anything still pending from set-up out of the
    // count.
    settle();
    processor->addListener(&notices);
    run(GraphAction::killDspOnTransportStopAction);
    settle();
    EXPECT_EQ(notices.count, 1);
    run(GraphAction::showBadgesAction);
    settle();
    EXPECT_EQ(notices.count, 2);
    processor->removeListener(&notices);
}

TEST_F(EditorCommands, TheTogglesFlipTheirFlagsAndTheClampIsSavedWithThePreferences)
{
    run(GraphAction::killDspOnTransportStopAction);
    EXPECT_TRUE(processor->isKillDspOnTransportStop());
    EXPECT_EQ(view().getGraphActionLabel(119), "Kill DSP on Transport Stop: On");
    run(GraphAction::killDspOnTransportStopAction);
    EXPECT_FALSE(processor->isKillDspOnTransportStop());

    run(GraphAction::showBadgesAction);
    EXPECT_TRUE(processor->isShowingBadges());
    EXPECT_TRUE(view().getShowBadges());
    EXPECT_TRUE(view().isGraphActionTicked(121));
    // The badges label stays the same in both states and only the tick shows it, unlike the labels
    // that end in On or Off.
    EXPECT_EQ(view().getGraphActionLabel(121), "Show Badges");

    run(GraphAction::panicMuteAction);
    EXPECT_TRUE(processor->isPanicMuted());
    EXPECT_EQ(view().getGraphActionLabel(111), "Panic Mute Output: On");

    // The clamp starts on, so a single action turns it off.
    ASSERT_TRUE(processor->isSafetyOutputClampOn());
    run(GraphAction::safetyOutputClampAction);
    EXPECT_FALSE(processor->isSafetyOutputClampOn());
    EXPECT_EQ(view().getGraphActionLabel(110), "Safety Output Clamp: Off");
    EXPECT_FALSE(view().isGraphActionTicked(110));
    const auto stored = juce::JSON::parse(settingsFile.loadFileAsString());
    // The fallback is true, so a missing key fails the check and only a stored false passes.
    EXPECT_FALSE(static_cast<bool>(stored.getProperty("safetyOutputClampEnabled", true)));
}

TEST_F(EditorCommands, APresetRecordResetsTheMixUnlessFrozenAndBringsItsMetadata)
{
    std::vector<Presets::PresetRecord> records;
    Presets::collectFactoryPresetRecords(records);
    const Presets::PresetRecord* factory = nullptr;
    const Presets::PresetRecord* welcome = nullptr;
    for (const auto& record : records)
    {
        if (welcome == nullptr && record.category == Presets::presetCategoryWelcome)
            welcome = &record;
        // Tags are required because the first one is compared below. The chosen pointers stay
        // valid since the vector is not changed after this loop.
        if (factory == nullptr && record.category != Presets::presetCategoryWelcome
            && record.kind == Presets::presetKindPatch && ! record.tags.empty())
            factory = &record;
    }
    ASSERT_NE(factory, nullptr);
    ASSERT_NE(welcome, nullptr);

    // A value away from 1.0 makes the reset visible.
    setHostParameter("plugin_mix", 0.25f);
    editor->loadPresetRecord(*factory);
    // The checks after the second load read through this same reference, so they rely on the
    // document being updated in place.
    const auto& metadata = processor->getPatchDocument().metadata;
    EXPECT_EQ(processor->getHostParameterPointers().mix->getValue(), 1.0f);
    EXPECT_EQ(metadata.title, juce::String(factory->title));
    EXPECT_EQ(metadata.category, juce::String(std::string(Presets::presetCategoryKey(factory->category))));
    EXPECT_EQ(metadata.tags[0], juce::String(factory->tags[0]));
    EXPECT_FALSE(processor->isStructureDirty());
    EXPECT_TRUE(processor->getCurrentPatchFile().isEmpty()) << "so Save asks where";

    // With the mix frozen, the same 0.25 must survive the load instead of going back to 1.0.
    processor->setPluginMixFrozen(true);
    setHostParameter("plugin_mix", 0.25f);
    editor->loadPresetRecord(*welcome);
    EXPECT_NEAR(processor->getHostParameterPointers().mix->getValue(), 0.25f, 1.0e-6f);
    EXPECT_NE(metadata.category, "welcome") << "a Welcome copy keeps its patch's own category";
    EXPECT_EQ(metadata.title, juce::String(welcome->title));
}

TEST_F(EditorCommands, ChoosersStartInTheCustomFolderOrTheDocuments)
{
    auto preferences = processor->getPreferences();
    // A folder of spaces only counts as not set, so the chooser falls back to the documents
    // folder.
    preferences.customFolderLocation = "   ";
    processor->applyUserPreferences(preferences);
    EXPECT_EQ(editor->getFileChooserStartFolder(), juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));

    // Spaces around the path are trimmed before it is used.
    preferences.customFolderLocation = " " + folder.get().getFullPathName() + " ";
    processor->applyUserPreferences(preferences);
    EXPECT_EQ(editor->getFileChooserStartFolder(), folder.get());
}

TEST_F(EditorCommands, SettingsAndAboutOpenTheirDialogsInTheView)
{
    struct Case
    {
        GraphAction action;
        juce::String titleStart;
    };
    // Only the start of each title is compared, so whatever follows the plus sign in the version
    // may vary.
    for (const auto& c : { Case { GraphAction::settingsAction, "Settings    (Quillmere version 0.9.0+" },
                           Case { GraphAction::aboutAction, "About Quillmere" } })
    {
        editor->handleGraphAction(c.action);
        const auto* dialog = shownDialog();
        ASSERT_NE(dialog, nullptr) << c.titleStart;
        EXPECT_TRUE(dialog->title.startsWith(c.titleStart)) << dialog->title;
    }
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
