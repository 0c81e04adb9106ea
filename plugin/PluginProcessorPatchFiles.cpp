#include "PluginProcessor.h"
#include "serialization/SafeTextFile.h"
#include "PluginProcessorState.h"

#include "presets/FactoryPresets.h"
#include "presets/PresetLibraryIndex.h"
#include "serialization/GraphStateJson.h"
#include "serialization/VariantOperations.h"

namespace Vostrelle::Quillmere::Plugin
{
using namespace Vostrelle::Quillmere::Serialization;

namespace
{
const juce::String emptyPatchMessage { "The patch file is empty." };
const juce::String patchNotLoadedMessage {
    "The patch could not be loaded, and the previous graph was left unchanged."
};
const juce::String initPresetMissingMessage {
    "The hidden factory init preset is missing from factory_presets.json or BinaryData."
};
const juce::String rootScope { "Patch" };
const juce::String defaultVariantName { "Default" };

bool namesExistingFile(const juce::File& file)
{
    return file != juce::File() && file.existsAsFile();
}

// A new random version-4 uuid as 32 lower-case hexadecimal digits.
juce::String makePatchUuid()
{
    return juce::Uuid().toString().toLowerCase();
}

juce::String reportLabelFor(const PatchDocument& loaded, const juce::File& file)
{
    auto label = loaded.metadata.title.trim();
    if (label.isEmpty() && namesExistingFile(file))
        label = file.getFileNameWithoutExtension().replaceCharacter('_', ' ');
    if (label.isEmpty())
        label = namesExistingFile(file) ? "Patch" : "Factory preset";
    return label;
}
} // namespace

bool AudioPluginAudioProcessor::savePreset(const juce::File& target)
{
    // The document and the state tree change here while a host may ask for the project state on another
    // thread, which reads both under the state lock; the lock is not held while the file is written. The
    // front panel is read inside the view lock too, since an open window's frames edit it under that lock.
    juce::String text;
    {
        const juce::ScopedLock views(viewLock);
        std::lock_guard lock(stateMutex);
        auto& variants = document.variants;

        bool sizesChanged = false;
        for (const int mode : { editorViewModeOperate, editorViewModeLayout, editorViewModeEditGraph })
        {
            const auto size = editorViewRecord.sizes.load(mode);
            if (size.width > 0 && size.height > 0)
                sizesChanged |= document.editorViewSizes.setSizeForMode(mode, size.width, size.height);
        }
        if (sizesChanged)
            frontPanelRevision.fetch_add(1);

        if (document.metadata.patchUuid.isEmpty())
        {
            document.metadata.patchUuid = makePatchUuid();
            frontPanelRevision.fetch_add(1);
        }

        if (variants.defaultState.empty())
            variants.defaultState = captureGraphVariantState(*graph, VariantParameterFilter::all);
        if (variants.committedBase.empty())
            variants.committedBase = variants.defaultState;

        // The default scope takes the graph's current values except those the active variant sets and those
        // cables drive (the state tree's update below takes the ones knob modules drive); the active variant
        // takes the current values of the keys it holds.
        const auto activeName = variantRuntime.active.trim();
        if (isBaseVariantName(activeName))
            updateFromGraphExcept(variants.defaultState, *graph, nullptr);
        else
        {
            auto* active = variants.findVariant(activeName);
            updateFromGraphExcept(variants.defaultState, *graph, active != nullptr ? &active->modules : nullptr);
            if (active != nullptr)
                updateStoredValuesFromGraph(active->modules, *graph);
        }
        refreshActiveVariantState();
        rebindToGraph(variants, *graph);

        frontPanelRevision.fetch_add(1);
        updateStateTreeLocked();

        // Whatever variant is active in the live graph, the file keeps the base state's values.
        const auto& defaultState = variants.defaultState;
        const ParameterValueOverride baseValues =
            [&defaultState](const uuids::uuid& moduleId, const std::string& parameterId,
                            const GraphCore::Parameter&) -> std::optional<juce::var> {
            if (const auto* stored = findStoredValue(defaultState, moduleId, parameterId))
                return *stored;
            return std::nullopt;
        };
        const auto graphText = serializeGraphToJsonText(graph.get(), &nodeEditorStates, engineSettings, baseValues);
        text = patchDocumentToVar(document, graphText);
    }

    if (! Serialization::replaceFileWithCheckedText(target, text))
        return false;

    setCurrentPatchFile(target.getFullPathName());
    {
        const juce::ScopedLock views(viewLock);
        std::lock_guard lock(stateMutex);
        document.variants.committedBase = document.variants.defaultState;
        frontPanelRevision.fetch_add(1);
        updateStateTreeLocked();
        variantRuntime.baseValuesModified = false;
    }
    structureDirty.store(false);
    valueDirty.store(false);
    // A preset chosen in the browser takes its information from the list, which must say what was just saved.
    Presets::rereadSavedPresetFile(target);
    return true;
}

bool AudioPluginAudioProcessor::loadPatchFile(const juce::String& text, const juce::File& file)
{
    setLastLoadError({});
    if (text.isEmpty())
    {
        setLastLoadError(emptyPatchMessage);
        return false;
    }

    auto contents = parsePatchFileText(text, file);
    const auto label = reportLabelFor(contents.document, file);
    const auto source = namesExistingFile(file) ? GraphRestoreSource::Patch : GraphRestoreSource::FactoryPreset;

    const auto dropped = beginExclusiveStateChange();
    GraphRestoreReport report;
    {
        // As a restore: inside the view lock, which the frames of an open window hold while they draw.
        const juce::ScopedLock views(viewLock);
        std::lock_guard lock(stateMutex);
        report = loadPatchGraphText(contents.graphText, graph.get(), &nodeEditorStates, contents.settings, source,
                                    label, rootScope);
        if (report.loaded)
        {
            document.metadata = std::move(contents.document.metadata);
            document.frontPanel = std::move(contents.document.frontPanel);
            document.editorViewSizes = contents.document.editorViewSizes;
            document.variants = std::move(contents.document.variants);

            auto& variants = document.variants;
            rebindToGraph(variants, *graph);
            // The file's own default scope is not used: the graph's values were written from it.
            variants.defaultState = captureGraphVariantState(*graph, VariantParameterFilter::all);
            variants.committedBase = variants.defaultState;

            variantRuntime.runtimeDefault = {};
            variantRuntime.active = defaultVariantName;
            variantRuntime.baseValuesModified = false;
            if (! variants.variants.empty())
            {
                const auto& startup = variants.variants.front();
                applyToGraph(startup.modules, *graph, VariantParameterFilter::all);
                variantRuntime.active = startup.name;
            }
            refreshActiveVariantState();
            frontPanelRevision.fetch_add(1);
            setCurrentPatchFile(namesExistingFile(file) ? file.getFullPathName() : juce::String());
            applyControlRateSettings(contents.settings);
            updateAudioIoNodeChannelCounts();

            const auto& sizes = document.editorViewSizes;
            if (sizes.operate.isSet() || sizes.layout.isSet() || sizes.graph.isSet())
                applyDocumentSizes(editorViewRecord.sizes, sizes, true);
            else if (preferences.autoFitFrontPanelEditor)
            {
                editorViewRecord.sizes.clear(editorViewModeOperate);
                editorViewRecord.sizes.clear(editorViewModeLayout);
            }

            structureRevision.fetch_add(1);
            reloadRevision.fetch_add(1);
        }
    }

    if (! report.loaded)
    {
        endExclusiveStateChange(false, dropped);
        setLastLoadError(report.problems.empty() ? patchNotLoadedMessage : report.toText());
        return false;
    }

    if (! report.problems.empty())
        setPendingLoadReport(report.toText());
    clearSaveFailureReport();
    graphRevision.fetch_add(1);
    instanceStateRevision.fetch_add(1);
    clearUndoHistories();
    endExclusiveStateChange(true, dropped);
    structureDirty.store(false);
    valueDirty.store(false);
    return true;
}

bool AudioPluginAudioProcessor::loadFactoryInitPreset()
{
    const auto text = Presets::loadFactoryPresetTextById(Presets::factoryInitPatchId);
    if (! text.has_value())
    {
        setLastLoadError(initPresetMissingMessage);
        return false;
    }
    const bool loaded = loadPatchFile(*text, {});
    if (loaded)
        setCurrentPatchFile({});
    return loaded;
}

juce::String AudioPluginAudioProcessor::getCurrentPatchFile() const
{
    std::lock_guard lock(patchFileMutex);
    return currentPatchFile;
}

juce::String AudioPluginAudioProcessor::getLastLoadError() const
{
    std::lock_guard lock(patchFileMutex);
    return lastLoadError;
}

void AudioPluginAudioProcessor::setCurrentPatchFile(const juce::String& path)
{
    std::lock_guard lock(patchFileMutex);
    currentPatchFile = path;
}

void AudioPluginAudioProcessor::setLastLoadError(const juce::String& text)
{
    std::lock_guard lock(patchFileMutex);
    lastLoadError = text;
}

void AudioPluginAudioProcessor::clearUndoHistories()
{
    // The undo managers belong to the message thread, which asks them at every tick: a restore on the host's
    // thread has them emptied there, unless an undo or an edit found them behind the patch and emptied them first.
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        juce::MessageManager::callAsync([this, alive = aliveToken] {
            if (alive->load())
                dropUndoHistoriesOfAReplacedPatch();
        });
        return;
    }
    // Counted first: a load that lands while they are emptied leaves them behind its patch.
    undoHistoryRevision.store(reloadRevision.load());
    mainUndoManager.clearUndoHistory();
    parameterUndoManager.clearUndoHistory();
}

bool AudioPluginAudioProcessor::dropUndoHistoriesOfAReplacedPatch()
{
    if (undoHistoriesFollowThePatch())
        return false;
    clearUndoHistories();
    return true;
}

} // namespace Vostrelle::Quillmere::Plugin
