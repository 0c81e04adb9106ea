// The editor window's side of the menu commands and of every file operation: load, save, save as, clear,
// drops and preset records, with the dialogs that report how they went.

#include "AudioPluginAudioProcessorEditor.h"

#include "plugin/PatchSaveValidation.h"
#include "presets/FactoryPresets.h"
#include "serialization/GraphStateJson.h"
#include "serialization/SafeTextFile.h"
#include "ui/dialogs/AboutDialog.h"
#include "ui/dialogs/DiagnosticBundleCommand.h"
#include "ui/dialogs/SettingsDialog.h"

namespace Vostrelle::Quillmere::UI
{
namespace
{
// These two extensions sort files for the chooser filters, the drop tests and loadPreset, and the
// save commands put them on the names they write.
const juce::String patchExtension { ".p00tch" };
const juce::String submoduleExtension { ".subp00tch" };
constexpr int reportWidth = 560;
constexpr int reportHeight = 230;

bool namesExistingFile(const juce::File& file) { return file.getFullPathName().isNotEmpty() && file.existsAsFile(); }

// Looks at the end of the path text alone, ignoring case, so "LEAD.P00TCH" passes and nothing on
// disk is touched.
bool hasPatchOrSubmoduleExtension(const juce::String& path)
{
    return path.endsWithIgnoreCase(patchExtension) || path.endsWithIgnoreCase(submoduleExtension);
}

// A submodule file saved under a patch's name: a bare graph whose "metadata" says it is a submodule.
bool isSubmoduleText(const juce::String& text)
{
    // A cheap look at the raw text comes first, so the full JSON parse is spent only on text that
    // opens with a brace and mentions "submodule" in quotes.
    if (! text.trimStart().startsWith("{") || ! text.contains("\"submodule\""))
        return false;
    const auto root = juce::JSON::parse(text);
    const auto* object = root.getDynamicObject();
    // A patch keeps its modules under "graph". An object with that property counts as a patch,
    // even if its metadata names the kind "submodule".
    if (object == nullptr || object->hasProperty("graph"))
        return false;
    // Missing metadata, or metadata that is not an object, gives an empty string here and so the
    // answer false.
    return object->getProperty("metadata").getProperty("kind", {}).toString() == "submodule";
}

// Gestures and a value set notifying the host, as a click on the host's own control would.
void setHostParameter(juce::RangedAudioParameter& parameter, float value)
{
    // The value is the normalised 0 to 1 one that JUCE hands to hosts. The begin and end calls
    // must stay paired around it, since hosts use them to group and record a change.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost(value);
    parameter.endChangeGesture();
}
} // namespace

// Carries out one menu command. The file commands only open a dialog here and finish later in its
// callback, so a return from this method does not mean that a file was read or written.
void AudioPluginAudioProcessorEditor::handleGraphAction(GraphAction action)
{
    switch (action)
    {
        case GraphAction::loadAction:
            // Capturing plain "this" works in these callbacks because openFileChooser runs them
            // only while its own SafePointer to the editor still holds.
            openFileChooser("Load Graph State", "*" + patchExtension + ";*" + submoduleExtension, false,
                            [this](const juce::File& file) {
                                if (file.existsAsFile())
                                    loadPreset(file);
                            });
            break;
        case GraphAction::saveAction:
            // Save writes silently over the current patch file only while that file exists. A
            // patch never saved, or whose file has since been removed, goes to Save As through the
            // view's command path.
            if (const auto current = juce::File(processor.getCurrentPatchFile()); namesExistingFile(current))
                savePatchTo(current);
            else if (graphView != nullptr)
                graphView->performGraphAction(static_cast<int>(GraphAction::saveAsAction), {});
            break;
        case GraphAction::saveAsAction:
            openFileChooser("Save Graph State", "*" + patchExtension, true, [this](const juce::File& chosen) {
                // A name typed as "lead" is written as "lead.p00tch", so the drop test and the
                // load filter recognise it later.
                savePatchTo(chosen.withFileExtension(patchExtension));
            });
            break;
        // Clears without asking: GraphEditor puts the question before it passes this action on.
        case GraphAction::clearAction: clearPatch(); break;
        case GraphAction::saveSubmoduleAsAction:
            openFileChooser("Save Submodule", "*" + submoduleExtension, true, [this](const juce::File& chosen) {
                saveSubmoduleTo(chosen.withFileExtension(submoduleExtension));
            });
            break;
        case GraphAction::settingsAction:
        {
            SettingsDialogTarget target;
            target.processor = &processor;
            target.view = graphView.get();
            // The settings dialog keeps these callbacks and may call them after the editor window
            // has closed, so they hold a SafePointer and do nothing once it is null.
            juce::Component::SafePointer<AudioPluginAudioProcessorEditor> editor(this);
            target.updateEditorMeteringMode = [editor](bool showCableActivity) {
                if (editor != nullptr)
                    editor->updateEditorMeteringMode(showCableActivity);
            };
            target.fitEditorToFrontPanelCanvasIfEnabledAsync = [editor] {
                if (editor != nullptr)
                    editor->fitEditorToFrontPanelCanvasIfEnabledAsync();
            };
            showSettingsDialog(std::move(target));
            break;
        }
        case GraphAction::exportDiagnosticBundleAction: exportDiagnosticBundleCommand(processor); break;
        case GraphAction::aboutAction: showAboutDialog(*graphView); break;
        case GraphAction::safetyOutputClampAction:
        {
            // Works on a copy of the preferences and flips the clamp state now in force. The
            // change takes effect only through applyUserPreferences.
            auto preferences = processor.getPreferences();
            preferences.safetyOutputClampEnabled = ! processor.isSafetyOutputClampOn();
            processor.applyUserPreferences(preferences);
            if (graphView != nullptr)
                graphView->repaint();
            break;
        }
        case GraphAction::panicMuteAction:
            if (graphView != nullptr)
                graphView->setPanicMute(! processor.isPanicMuted());
            break;
        case GraphAction::disableDspAction:
            // Unlike the other switches here, this one is a host parameter, so it is changed
            // through a gesture that the host sees: 0 when DSP is killed now, 1 when it is
            // running.
            if (auto* killDsp = processor.getHostParameterPointers().killDsp)
                setHostParameter(*killDsp, processor.isKillDspOn() ? 0.0f : 1.0f);
            break;
        case GraphAction::killDspOnTransportStopAction:
            processor.toggleKillDspOnTransportStop();
            if (graphView != nullptr)
                graphView->repaint();
            break;
        case GraphAction::showBadgesAction:
        {
            // The toggle returns the new state, and handing that to the view keeps the two in step
            // without a second query.
            const bool shown = processor.toggleShowBadges();
            if (graphView != nullptr)
                graphView->setShowBadges(shown);
            break;
        }
        // The preset browser lives on the GPU canvas.
        default: break;
    }
}

// Only an absolute custom path is used, because juce::File does not accept a relative one. Blank
// or relative settings fall back to the user's documents folder. Whether the custom folder exists
// is not checked here.
juce::File AudioPluginAudioProcessorEditor::getFileChooserStartFolder() const
{
    const auto custom = processor.getPreferences().customFolderLocation.trim();
    if (custom.isNotEmpty() && juce::File::isAbsolutePath(custom))
        return juce::File(custom);
    return juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
}

// Opens the dialog and returns at once. onChosen runs later, at most once per dialog result, and
// only if the editor still exists and a file was picked, so callers need no checks for either.
void AudioPluginAudioProcessorEditor::openFileChooser(const juce::String& title, const juce::String& patterns,
                                                      bool saving, std::function<void(const juce::File&)> onChosen)
{
    const int flags = saving ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles
                                   | juce::FileBrowserComponent::warnAboutOverwriting
                             : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;
    // A cancelled dialog answers with an empty path.
    auto whenChosen = [safeThis = SafePointer<AudioPluginAudioProcessorEditor>(this),
                       chosenCallback = std::move(onChosen)](const juce::File& file) {
        if (safeThis != nullptr && file.getFullPathName().isNotEmpty())
            chosenCallback(file);
    };
    // A new dialog replaces (and ends) the previous one.
    fileChooser.reset();
    // When this hook is set it stands in for the native dialog. It gets the title, the flags and
    // the guarded callback, but neither the patterns nor the start folder.
    if (launchFileChooser)
    {
        launchFileChooser(title, flags, std::move(whenChosen));
        return;
    }
    // The chooser has to stay alive until the asynchronous dialog answers, hence a member and not
    // a local. Blank patterns become "*", which shows every file.
    fileChooser = std::make_unique<juce::FileChooser>(title, getFileChooserStartFolder(),
                                                      patterns.trim().isEmpty() ? juce::String("*") : patterns, true);
    fileChooser->launchAsync(flags, [whenChosen = std::move(whenChosen)](const juce::FileChooser& chooser) {
        whenChosen(chooser.getResult());
    });
}

// Returns true only once the processor has written the file. Each way to fail has already shown
// its own dialog, so a caller need not report anything.
bool AudioPluginAudioProcessorEditor::savePatchTo(const juce::File& file)
{
    // The sync comes before the check and the write, so that both work on the same, synchronised
    // graph.
    syncWithProcessor();
    if (! validatePatchForSave(&processor.getGraph()))
        return false;
    if (processor.savePreset(file))
        return true;
    showOneButtonDialog("Cannot Save Patch", file.getFileName() + " was not saved.", reportWidth, reportHeight);
    return false;
}

// Shared by the patch save and both kinds of submodule save. The validator fills in the message,
// which is shown only when it refuses the graph.
bool AudioPluginAudioProcessorEditor::validatePatchForSave(GraphCore::Graph* graph)
{
    juce::String message;
    if (Plugin::validateGraphScopeForSave(graph, "Patch", message))
        return true;
    showOneButtonDialog("Cannot Save Corrupt Patch", message, 520, 220);
    return false;
}

// Clearing means loading the init preset. The view leaves any entered submodule and drops its
// components first, so it does not hold on to parts of the old graph while the processor loads.
void AudioPluginAudioProcessorEditor::clearPatch()
{
    detachEnteredSubmoduleGraphs();
    if (graphView != nullptr)
        graphView->clearGraphComponents();
    // A failure is left with the processor as a pending report, not shown here, and the refresh
    // below runs either way.
    if (! processor.loadFactoryInitPreset())
    {
        auto report = juce::String("Clear Patch failed because the internal init preset could not be loaded.");
        if (const auto error = processor.getLastLoadError(); error.isNotEmpty())
            report << "\n\n" << error;
        processor.setPendingLoadReport(report);
    }
    refreshFromProcessor();
}

// Posts the work to the message loop, so a drop handler or dialog callback returns before anything
// is read. The editor may be gone by then, hence the SafePointer, and the file is captured by
// value.
void AudioPluginAudioProcessorEditor::loadPreset(const juce::File& file)
{
    juce::MessageManager::callAsync([safeThis = SafePointer<AudioPluginAudioProcessorEditor>(this), file] {
        if (safeThis == nullptr)
            return;
        // Only a regular file within the cap is read: a link to a device or a pipe never reaches a reader.
        const auto read = Serialization::readStoredFormText(file);
        const auto& text = read.text;
        // The name or the content can mark a submodule, so one saved as "pad.p00tch" is still
        // inserted into the patch and does not replace it.
        if (file.getFileExtension().equalsIgnoreCase(submoduleExtension) || isSubmoduleText(text))
        {
            // insertSubmoduleFromFile reads this flag on entry and then tells the user that the
            // file was added as a module and not opened as a patch.
            safeThis->explainNextSubmoduleInsert = true;
            safeThis->insertSubmoduleFromFile(text, file, file.getFileNameWithoutExtension().replaceCharacter('_', ' '));
            safeThis->explainNextSubmoduleInsert = false;
            return;
        }
        // The processor never sees text that could not be read, so the reason is recorded here as
        // its last load error as well as shown.
        if (text.isEmpty())
        {
            const juce::String reason = read.status == GraphCore::RegularFileStatus::tooLarge
                                            ? Serialization::describeRefusedPatchText(Serialization::JsonTextCheck::tooLarge)
                                            : juce::String("The patch file is empty or could not be read.");
            safeThis->processor.setLastLoadError(reason);
            safeThis->showLoadFailedDialog(file, reason);
            return;
        }
        // adoptPatchText has already reported a failure; the view is refreshed only for a patch
        // that loaded.
        if (! safeThis->adoptPatchText(text, file))
            return;
        safeThis->refreshFromProcessor();
        safeThis->showLoadProblemsDialog(safeThis->processor.takePendingLoadReport());
    });
}

// Hands the text to the processor and reports a refusal. After true the caller still has to
// refresh the editor and show any pending load report, as both callers do.
bool AudioPluginAudioProcessorEditor::adoptPatchText(const juce::String& text, const juce::File& file)
{
    if (! processor.loadPatchFile(text, file))
    {
        showLoadFailedDialog(file, processor.getLastLoadError());
        return false;
    }
    return true;
}

void AudioPluginAudioProcessorEditor::loadPresetRecord(const Presets::PresetRecord& record)
{
    // A record whose file is not on disk goes on with an empty File, which the failure dialog
    // shows as "Selected preset".
    const auto file = namesExistingFile(record.file) ? record.file : juce::File();
    const auto text = Presets::loadFactoryPresetText(record);
    if (! text.has_value())
    {
        showLoadFailedDialog(file, "The preset file could not be read.");
        return;
    }
    // A submodule record joins the level now shown and leaves the patch's metadata and the mix
    // parameter alone.
    if (record.kind == Presets::presetKindSubmodule)
    {
        insertSubmoduleFromFile(*text, file, juce::String(record.title));
        return;
    }
    if (! adoptPatchText(*text, file))
        return;

    // A preset opens at full mix unless the mix is frozen. The comparison uses the normalised
    // value: 0.8 is 0.2 away and gets set, while 1.0 is within the tolerance and sends the host no
    // needless gesture.
    if (! processor.isPluginMixFrozen())
        if (auto* mix = processor.getHostParameterPointers().mix; mix != nullptr && std::abs(mix->getValue() - 1.0f) > 1.0e-6f)
            setHostParameter(*mix, 1.0f);
    {
        // The top bar and the patch information read the metadata in their frames, under the view lock.
        const juce::ScopedLock views(processor.getViewLock());
        // The view lock is taken before the state mutex; other code that needs both must keep that
        // order or risk a deadlock. Both are released at the end of this block, before the host is
        // notified.
        std::lock_guard lock(processor.getStateMutex());
        auto& metadata = processor.getPatchDocument().metadata;
        // Without an id in the record, the one loaded with the patch text stays. Title, author,
        // description and tags are replaced by the record's in every case.
        if (record.patchId.has_value())
            metadata.patchId = juce::String(*record.patchId);
        metadata.title = juce::String(record.title);
        metadata.author = juce::String(record.author);
        metadata.description = juce::String(record.description);
        metadata.tags.clear();
        for (const auto& tag : record.tags)
            metadata.tags.add(juce::String(tag));
        // A Welcome copy keeps the category its patch was written with.
        if (record.category != Presets::presetCategoryWelcome)
            metadata.category = juce::String(std::string(Presets::presetCategoryKey(record.category)));
        // Runs after the last field is set, so it covers the record's values too.
        metadata.normalize();
    }
    processor.notifyHostNonParameterStateChanged();
    // The mix and metadata changes above belong to opening the preset, so any modified mark they
    // left is cleared before the editor refreshes.
    processor.clearModifiedFlags();
    refreshFromProcessor();
    showLoadProblemsDialog(processor.takePendingLoadReport());
}

// Only the first file decides: "a.p00tch" followed by "b.wav" is accepted, the reverse order is
// not.
bool AudioPluginAudioProcessorEditor::isInterestedInFileDrag(const juce::StringArray& files)
{
    return ! files.isEmpty() && hasPatchOrSubmoduleExtension(files[0]);
}

void AudioPluginAudioProcessorEditor::filesDropped(const juce::StringArray& files, int, int)
{
    // The drop repeats the drag test and loads the first file alone; any others are ignored.
    if (files.isEmpty() || ! hasPatchOrSubmoduleExtension(files[0]))
        return;
    loadPreset(juce::File(files[0]));
}

// Copes with an empty file and a blank reason by using general wording for each, so callers can
// pass on what they have.
void AudioPluginAudioProcessorEditor::showLoadFailedDialog(const juce::File& file, const juce::String& reason)
{
    const auto subject = namesExistingFile(file) ? file.getFileName() : juce::String("Selected preset");
    const auto trimmed = reason.trim();
    showOneButtonDialog("Cannot Load Patch",
                        subject + " was not loaded.\n\n"
                            + (trimmed.isNotEmpty() ? trimmed : juce::String("The patch could not be restored completely.")),
                        reportWidth, reportHeight);
}

// Blank text shows nothing, so callers pass the report on without first asking whether there were
// problems.
void AudioPluginAudioProcessorEditor::showLoadProblemsDialog(const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return;
    showOneButtonDialog("Patch Loaded with Problems", trimmed, 680, 460);
}

void AudioPluginAudioProcessorEditor::showOneButtonDialog(const juce::String& title, const juce::String& message,
                                                          int width, int height)
{
    // Dialogs are drawn by the graph view, so without one the message is dropped. The empty
    // callback at the end means that nothing waits for the answer.
    if (graphView == nullptr)
        return;
    GraphDialogModel model;
    model.title = title;
    model.message = message;
    model.acceptText = "OK";
    model.showCancel = false;
    model.width = width;
    model.height = height;
    graphView->showGraphDialog(std::move(model), {});
}

} // namespace Vostrelle::Quillmere::UI
