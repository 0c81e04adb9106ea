/*
 * Runs the plugin's editor window: a graph view, a divider and an inspector over the processor's
 * patch, with a stack of scope levels that tells which nested graph is shown. The constructor
 * connects the views to the processor through callbacks, applies the preferences, then restores
 * mode and size. After that the window follows the processor by comparing its reload revision with
 * lastSeenLoadRevision; sizes and node layouts are not written back while the two differ. Data
 * that the canvas's frames read is changed under the processor's view lock, and where the state
 * mutex is needed too, it is taken second. The destructor stops drawing first, stores what the
 * user arranged, then drops listeners and hooks.
 */
#include "AudioPluginAudioProcessorEditor.h"

#include "ui/canvas/ImGuiGraphCanvasComponent.h"
#include "ui/inspector/InspectorPanel.h"

#include "ui/ModuleEditors.h"
#include "ui/editors/GlobalKnobSettings.h"
#include "ui/graphview/EditorFonts.h"

#include "processors/control/BinaryControlMathProcessor.h"
#include "processors/control/EditorRefreshHook.h"
#include "presets/FactoryPresets.h"
#include "serialization/FrontPanelModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using Plugin::AudioPluginAudioProcessor;

// Stored modes 1 and 2 pass, and anything else, such as 7 or -1, becomes 0. The relativity grid
// and the glimvane mode share this rule.
int sanitizedGridMode(int mode) { return mode == 1 || mode == 2 ? mode : 0; }

// Port modules that make sense only inside a submodule; queryModuleTypeAllowed refuses them while
// the patch level is shown.
constexpr std::array<std::string_view, 6> submodulePortTypes {
    "SubmoduleAudioInputProcessor",      "SubmoduleAudioOutputProcessor",     "SubmoduleModulationInputProcessor",
    "SubmoduleModulationOutputProcessor", "SubmoduleParameterInputProcessor", "SubmoduleParameterOutputProcessor",
};
// The counterpart for the patch itself: these are refused as soon as a submodule is shown.
constexpr std::array<std::string_view, 6> patchPortTypes {
    "AudioInNodeProcessor",  "AudioOutNodeProcessor",  "AudioIn1NodeProcessor",
    "AudioIn2NodeProcessor", "AudioOut1NodeProcessor", "AudioOut2NodeProcessor",
};

// Compares whole type ids, case included. The array length is deduced, so a list can grow without
// a change here.
template <std::size_t N>
bool listed(const std::array<std::string_view, N>& types, const std::string& typeId)
{
    return std::find(types.begin(), types.end(), typeId) != types.end();
}

// Halves away from zero, as the front-panel sizes are rounded everywhere else.
int roundHalfAway(float value) { return static_cast<int>(std::round(value)); }
} // namespace

// ---- divider ----------------------------------------------------------------------------------------------

AudioPluginAudioProcessorEditor::DividerBar::DividerBar(juce::StretchableLayoutManager* owner, std::uint32_t argb)
    : juce::StretchableLayoutResizerBar(owner, 1, true), colour(argb)
{
}

AudioPluginAudioProcessorEditor::DividerBar::~DividerBar() = default;

void AudioPluginAudioProcessorEditor::DividerBar::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(colour));
}

// ---- construction -----------------------------------------------------------------------------------------

AudioPluginAudioProcessorEditor::AudioPluginAudioProcessorEditor(AudioPluginAudioProcessor& owner)
    : juce::AudioProcessorEditor(owner), processor(owner)
{
    // The views take the processor's view lock, inside which restores and loads replace the patch.
    graphView = std::make_unique<GraphEditor>(&processor.getGraph(), &processor.getViewLock());
    // The inspector and the divider take their colours from the view's theme, so the view has to
    // exist before them.
    inspector = std::make_unique<InspectorPanel>(graphView->getTheme());
    // The bar drags item 1 of the layout it points to. That index must agree with the item order
    // set further down and with the array in resized().
    divider = std::make_unique<DividerBar>(&layout, graphView->getTheme().accentColour);

    // Installing the hooks dereferences both the view and the inspector, so it follows their
    // creation.
    installViewHooks();

    // Level 0 is the patch itself and carries no submodule id; code that builds a path from the
    // stack therefore starts at level 1.
    scopeLevels.push_back({ &processor.getGraph(), &processor.getNodeEditorStates(),
                            const_cast<GraphCore::GraphSettings*>(&processor.getEngineSettings()), "Patch", {} });
    // This must point at the layout map of the level shown, because storeNodeEditorStatesIfCurrent
    // writes the node positions into it.
    currentStateMap = &processor.getNodeEditorStates();

    // Goes to the parent of the last level: with levels 0, 1 and 2 the size is 3 and the target is
    // 1. At the patch level there is no parent and the click does nothing.
    upButton.onClick = [this] {
        if (scopeLevels.size() >= 2)
            navigateToLevel(scopeLevels.size() - 2);
    };
    levelSelector.onChange = [this] {
        // Refilling the list in refreshNavigationControls must not count as a choice by the user,
        // or it would navigate again.
        if (updatingNavigation)
            return;
        // Item ids are the level plus one, because a JUCE combo box uses 0 for "nothing selected":
        // id 1 leads to level 0.
        if (const int id = levelSelector.getSelectedId(); id > 0)
            navigateToLevel(static_cast<std::size_t>(id - 1));
    };
    addAndMakeVisible(upButton);
    addAndMakeVisible(levelSelector);
    refreshNavigationControls();

    applyUserPreferences();

    graphView->setShowBadges(processor.isShowingBadges());
    graphView->rebuildFromGraph(processor.getNodeEditorStates());
    lastSeenLoadRevision = processor.getReloadRevision();
    graphView->setShownReloadRevision(lastSeenLoadRevision);

    graphView->queryGraphActionTicked = [this](GraphAction action) {
        switch (action)
        {
            case GraphAction::safetyOutputClampAction: return processor.isSafetyOutputClampOn();
            case GraphAction::panicMuteAction: return processor.isPanicMuted();
            case GraphAction::disableDspAction: return processor.isKillDspOn();
            case GraphAction::killDspOnTransportStopAction: return processor.isKillDspOnTransportStop();
            case GraphAction::showBadgesAction: return processor.isShowingBadges();
            default: return false;
        }
    };
    // One action has a condition, the rest are enabled. Saving a submodule is possible whenever a
    // nested graph is shown, and at the patch level when exactly one node is selected and it is a
    // submodule.
    graphView->queryGraphActionEnabled = [this](GraphAction action) {
        if (action != GraphAction::saveSubmoduleAsAction)
            return true;
        if (graphView->getGraph() != &processor.getGraph())
            return true;
        const auto selected = graphView->getSelectedNodeComponents();
        return selected.size() == 1 && selected.front()->node != nullptr
               && selected.front()->node->getTypeName() == "SubmoduleProcessor";
    };
    // Gives the on/off actions a text with their current state, such as "Panic Mute Output: Off";
    // actions outside the switch get an empty string.
    graphView->queryGraphActionText = [this](GraphAction action) -> juce::String {
        const auto onOff = [](const char* name, bool on) { return juce::String(name) + (on ? ": On" : ": Off"); };
        switch (action)
        {
            case GraphAction::safetyOutputClampAction: return onOff("Safety Output Clamp", processor.isSafetyOutputClampOn());
            case GraphAction::panicMuteAction: return onOff("Panic Mute Output", processor.isPanicMuted());
            case GraphAction::disableDspAction: return onOff("Disable DSP", processor.isKillDspOn());
            case GraphAction::killDspOnTransportStopAction:
                return onOff("Kill DSP on Transport Stop", processor.isKillDspOnTransportStop());
            default: return {};
        }
    };
    // Port modules depend on the depth of the stack. With a submodule shown,
    // "SubmoduleAudioInputProcessor" is allowed and "AudioInNodeProcessor" is refused; at the
    // patch level it is the other way round. Types in neither list are allowed at both.
    graphView->queryModuleTypeAllowed = [this](const std::string& typeId) {
        const bool atPatchLevel = scopeLevels.size() <= 1;
        if (listed(submodulePortTypes, typeId))
            return ! atPatchLevel;
        if (listed(patchPortTypes, typeId))
            return atPatchLevel;
        return true;
    };
    graphView->onGraphAction = [this](GraphAction action) { handleGraphAction(action); };

    addAndMakeVisible(*graphView);
    addAndMakeVisible(*divider);
    addAndMakeVisible(*inspector);

    // The canvas takes the whole window, so the inspector and divider are hidden while it is
    // active, and resized() hands their space over or gives it back.
    graphView->onRendererChanged = [safeThis = SafePointer<AudioPluginAudioProcessorEditor>(this)] {
        if (safeThis == nullptr)
            return;
        const bool canvas = safeThis->isGpuCanvasActive();
        safeThis->inspector->setVisible(! canvas);
        safeThis->divider->setVisible(! canvas);
        safeThis->resized();
    };
    // The preferences chose the renderer before this hook was installed, so it is run once by hand
    // to bring the layout in line with that choice.
    graphView->onRendererChanged();

    const auto& theme = graphView->getTheme();
    // Negative numbers are fractions of the total size in JUCE's layout manager: the view gets at
    // least 200 pixels and may take everything, the divider is fixed at 3, and the inspector stays
    // between 180 and 400 around the theme's width.
    layout.setItemLayout(0, 200.0, -1.0, -1.0);
    layout.setItemLayout(1, 3.0, 3.0, 3.0);
    layout.setItemLayout(2, 180.0, 400.0, static_cast<double>(theme.inspectorWidth));

    setResizable(true, true);
    // The same limits that setEditorSizeClamped applies, so dragging the window and restoring a
    // size obey one range.
    setResizeLimits(minimumWidth, minimumHeight, maximumExtent, maximumExtent);

    restoreViewModeAndSize();
    updateEditorMeteringMode();
    // From here on resized() records sizes. The size the restore settled on is then stored once
    // for its mode.
    suppressSizeStore = false;
    if (lastViewMode.has_value())
        storeViewSizeForMode(*lastViewMode);

    // The report is fetched now but shown from the message loop, when the constructor has
    // returned. The safe pointer covers a window that is closed before the message runs.
    if (auto report = processor.takePendingLoadReport(); report.isNotEmpty())
        juce::MessageManager::callAsync([safeThis = SafePointer<AudioPluginAudioProcessorEditor>(this), report] {
            if (safeThis != nullptr)
                safeThis->showLoadProblemsDialog(report);
        });
}

AudioPluginAudioProcessorEditor::~AudioPluginAudioProcessorEditor()
{
    // Frames call the hooks cleared below and the views' overrides: they stop before anything goes, while
    // the views are still whole and on screen. Nothing here holds the view lock, which a frame under way has.
    for (auto* view : { static_cast<GraphViewComponent*>(graphView.get()), scopeView.get() })
        if (view != nullptr)
            view->stopGpuCanvasDrawing();
    // The last size is stored under the mode it belongs to. If no mode was recorded yet, the
    // view's present one is used.
    if (graphView != nullptr)
    {
        const auto mode = lastViewMode.value_or(graphView->getViewMode());
        lastViewMode = mode;
        storeViewSizeForMode(mode);
    }
    processor.setMeterMode(0);
    processor.cancelMidiLearn();
    // Comes before the detaching below: currentStateMap may point into an entered submodule, and
    // the window may be the last to hold that submodule.
    storeNodeEditorStatesIfCurrent();
    detachEnteredSubmoduleGraphs();
    // The watch is part of the window, so both undo managers must forget it before it is
    // destroyed.
    processor.getMainUndoManager().removeChangeListener(&undoHistoryWatch);
    processor.getParameterUndoManager().removeChangeListener(&undoHistoryWatch);

    removeWindowHooks();
}

void AudioPluginAudioProcessorEditor::removeWindowHooks()
{
    if (graphView == nullptr)
        return;
    // The canvas calls hooks on its OpenGL thread under the view's lock; none may change under it. The
    // fourteen left in place go with the view: the posting ones check a safe pointer, the others read the
    // processor (which outlives the window) or the navigation copy (which outlives the view).
    const juce::ScopedLock lock(graphView->getViewLock());
    auto& view = *graphView;
    view.onNodeSelected = nullptr;
    view.onPinSelected = nullptr;
    view.onStartMidiLearn = nullptr;
    view.onCancelMidiLearn = nullptr;
    view.pollMidiLearnResult = nullptr;
    view.isPatchModified = nullptr;
    view.hasUnsavedChanges = nullptr;
    view.onOpenSubmodule = nullptr;
    view.onPatchDocumentChanged = nullptr;
    view.onViewModeChanged = nullptr;
    view.onModuleDockVisibilityChanged = nullptr;
    view.onFitEditorToFrontPanel = nullptr;
    view.getPatchTitleText = nullptr;
    view.getActiveVariantName = nullptr;
    view.isActiveVariantModified = nullptr;
    view.applyVariant = nullptr;
    view.createVariant = nullptr;
    view.editActiveVariant = nullptr;
    view.saveActiveVariant = nullptr;
    view.deleteActiveVariant = nullptr;
    view.applyVariantList = nullptr;
    view.addSelectedModulesToVariant = nullptr;
    view.removeSelectedModulesFromVariant = nullptr;
    view.restoreParametersFromVariant = nullptr;
    view.revertToActiveVariant = nullptr;
    view.onPerformGraphEditAction = nullptr;
    view.onGraphEditStateChange = nullptr;
    view.onUndo = nullptr;
    view.onRedo = nullptr;
    view.canUndo = nullptr;
    view.canRedo = nullptr;
    view.getUndoDescription = nullptr;
    view.getRedoDescription = nullptr;
    view.onGraphAction = nullptr;
    view.queryGraphActionTicked = nullptr;
    view.queryGraphActionText = nullptr;
    view.queryModuleTypeAllowed = nullptr;
}

// Connects the view, the inspector and the undo managers to the processor. Hooks that post through
// callAsync capture a safe pointer, because the window may be gone when the message runs. The
// destructor clears a large part of these hooks again in removeWindowHooks.
void AudioPluginAudioProcessorEditor::installViewHooks()
{
    auto& view = *graphView;
    auto& document = processor.getPatchDocument();
    view.setPatchDocument(&document);
    {
        // ensureMainPage may write to the document, which a host can restore on another thread and
        // which the frames read. Hence both locks, the view lock first as in the other methods
        // here.
        const juce::ScopedLock views(processor.getViewLock());
        std::lock_guard lock(processor.getStateMutex());
        document.frontPanel.ensureMainPage();
    }
    view.setFrontPanelModel(&document.frontPanel);
    view.setRootGraph(&processor.getGraph());

    view.getActiveAudioChain = [this]() -> const Engine::CompiledAudioChain* { return processor.getActiveAudioChain(); };
    // Captures the processor and not the window: this hook is not cleared in removeWindowHooks,
    // and the processor outlives the view.
    view.getReloadRevision = [&owner = processor] { return owner.getReloadRevision(); };
    view.onNodeSelected = [this](NodeComponent* node) {
        if (inspector != nullptr)
            inspector->setNode(node);
    };
    view.onPinSelected = [this](NodeComponent* node, const GraphViewComponent::Pin& pin) {
        if (node == nullptr || node->node == nullptr || inspector == nullptr)
            return;
        // A pin without an entry in this map stands for no parameter, and clicking it leaves the
        // inspector where it is.
        const auto& byPin = node->node->parameters.parameterIdsByPin;
        if (const auto found = byPin.find(pin.uuid); found != byPin.end())
            inspector->revealParameter(node, found->second);
    };
    view.onRevealParameter = [safeThis = SafePointer<AudioPluginAudioProcessorEditor>(this)](NodeComponent* node,
                                                                                            const std::string& id) {
        if (safeThis != nullptr && safeThis->inspector != nullptr)
            safeThis->inspector->revealParameter(node, id);
    };
    // An edit in the inspector is committed through the graph view with both the old and the new
    // value. A missing node is passed on as a null module.
    inspector->onCommitParameterChange = [this](NodeComponent* node, const std::string& id, const juce::var& before,
                                                const juce::var& after) {
        if (graphView != nullptr)
            graphView->commitParameterChange(node != nullptr ? node->node.get() : nullptr, id, before, after, true);
    };
    inspector->onChangeParameterTable = [this](GraphCore::NodeProcessor& module, const std::function<bool()>& change) {
        // Without a view the change is still carried out directly and its own result returned, so
        // the caller gets a meaningful answer either way.
        return graphView != nullptr ? graphView->changeParameterTable(module, change) : change();
    };
    view.onSetPanicMute = [this](bool on) { processor.setPanicMute(on); };
    view.onViewModeChanged = [this](EditorViewMode mode) { handleViewModeChanged(mode); };
    view.onModuleDockVisibilityChanged = [this](bool visible) {
        // exchange returns the former value, so the host hears only of a real change: showing a
        // dock that is already shown stays silent.
        if (processor.getEditorViewRecord().moduleBrowserDockVisible.exchange(visible) != visible)
            processor.notifyHostNonParameterStateChanged();
    };
    view.onLoadPresetRequested = [safeThis = SafePointer<AudioPluginAudioProcessorEditor>(this)](
                                     const Presets::PresetRecord& record) {
        // Posted because a load replaces the patch, and with it the components from which the
        // request may come. The record is copied into the message, since the reference need not
        // live that long.
        juce::MessageManager::callAsync([safeThis, record] {
            if (safeThis != nullptr)
                safeThis->loadPresetRecord(record);
        });
    };
    view.isPatchModified = [this] { return processor.isStructureDirty(); };
    // Wider than isPatchModified above, which reports structural changes alone; here changed
    // values count as well.
    view.hasUnsavedChanges = [this] { return processor.isStructureDirty() || processor.isValueDirty(); };
    view.onInsertSubmodulePreset = [this](const Presets::PresetRecord& record,
                                          juce::Point<float> position) -> std::optional<uuids::uuid> {
        // No text means nothing to insert, and the caller gets an empty result instead of a
        // submodule id.
        const auto text = Presets::loadFactoryPresetText(record);
        if (! text.has_value())
            return std::nullopt;
        // The file is passed on only when it really exists on disk. Otherwise an empty File goes
        // along and the insertion has just the text and title to work with.
        const auto file = record.file.getFullPathName().isNotEmpty() && record.file.existsAsFile() ? record.file
                                                                                                  : juce::File();
        return insertSubmoduleFromFile(*text, file, juce::String(record.title), position);
    };
    view.getPatchTitleText = [this] { return queryPatchTitle(); };
    view.onShowFrontPanelItemSource = [safeThis = SafePointer<AudioPluginAudioProcessorEditor>(this)](
                                          const juce::String& itemId) {
        juce::MessageManager::callAsync([safeThis, itemId] {
            if (safeThis == nullptr || safeThis->graphView == nullptr)
                return;
            // The patch level has to be shown first, because the item's source is then looked up
            // from there and not from whichever submodule was open.
            safeThis->navigateToLevel(0);
            safeThis->graphView->showFrontPanelItemSourceInGraph(itemId);
        });
    };
    view.onGraphEditStateChange = [this](const GraphEditStateChange& change) {
        if (graphView != nullptr)
            processor.handleGraphEditStateChange(*graphView, change);
    };
    // The canvas's top bar calls these on its OpenGL thread: an exchange of an atomic flag and a posted notice.
    view.isMixFrozen = [this] { return processor.isPluginMixFrozen(); };
    view.setMixFrozen = [this](bool frozen) { processor.setPluginMixFrozen(frozen); };
    {
        const auto& pointers = processor.getHostParameterPointers();
        view.hostParameters = { pointers.bypass, pointers.mix, pointers.killDsp };
    }
    view.getSubmoduleNavigationState = [this] { return getSubmoduleNavigationState(); };
    view.onFitEditorToFrontPanel = [safeThis = SafePointer<AudioPluginAudioProcessorEditor>(this)] {
        juce::MessageManager::callAsync([safeThis] {
            if (safeThis != nullptr)
                safeThis->fitEditorToFrontPanel();
        });
    };
    view.onOpenSubmodule = [this](Processors::SubmoduleProcessor& submodule) { enterSubmodule(submodule); };
    view.onNavigateUp = [safeThis = SafePointer<AudioPluginAudioProcessorEditor>(this)] {
        juce::MessageManager::callAsync([safeThis] {
            if (safeThis != nullptr && safeThis->scopeLevels.size() >= 2)
                safeThis->navigateToLevel(safeThis->scopeLevels.size() - 2);
        });
    };
    view.onNavigateToLevel = [safeThis = SafePointer<AudioPluginAudioProcessorEditor>(this)](std::size_t level) {
        juce::MessageManager::callAsync([safeThis, level] {
            if (safeThis != nullptr)
                safeThis->navigateToLevel(level);
        });
    };
    installVariantHooks();
    processor.getMainUndoManager().addChangeListener(&undoHistoryWatch);
    processor.getParameterUndoManager().addChangeListener(&undoHistoryWatch);
    publishVariantState();
    view.onStartMidiLearn = [this](int channel) { processor.armMidiLearn(channel); };
    view.onCancelMidiLearn = [this] { processor.cancelMidiLearn(); };
    view.pollMidiLearnResult = [this] { return processor.pollMidiLearn(); };
    // Document changes that do not count as an edit skip the modified mark but are still
    // announced. The metering mode is worked out again because the change may have added or
    // removed a meter on the active page.
    view.onPatchDocumentChanged = [this](bool markModified) {
        if (markModified)
            processor.markStructureModified();
        processor.markDocumentChanged();
        processor.notifyHostNonParameterStateChanged();
        updateEditorMeteringMode();
    };

    // The route asks the processor for its active editor at the time of use instead of keeping a
    // pointer to this window. It gets null when no editor is open or the open one is of another
    // type.
    installGraphEditRoute(view, processor, [owner = &processor]() -> GraphEditScopeHost* {
        return dynamic_cast<GraphEditScopeHost*>(owner->getActiveEditor());
    });
}

void AudioPluginAudioProcessorEditor::applyUserPreferences()
{
    // A copy, so all the settings below come from one reading of the preferences.
    const auto preferences = processor.getPreferences();
    auto& view = *graphView;
    view.setUseAnimationSequence(preferences.useAnimationSequence);
    view.setShowCableActivity(preferences.showCableActivity);
    view.setCableActivityDecay(preferences.cableActivityDecay);
    view.setCableActivityIntensity(preferences.cableActivityIntensity);
    view.setCableActivityColour(preferences.cableActivityColour);
    view.setTrackpadPanSpeed(preferences.trackpadPanSpeed);
    // The mode is a plain number in the preferences and could be out of range, so it is brought to
    // 0, 1 or 2 before the view sees it; the glimvane mode below likewise.
    view.setRelativityGridMode(sanitizedGridMode(preferences.relativityGridMode));
    view.setRelativityGridStrength(preferences.relativityGridStrength);
    view.setRelativityGridVisibility(preferences.relativityGridVisibility);
    view.setGlimvaneMode(sanitizedGridMode(preferences.glimvaneMode));
    view.setFrontPanelVisualStyle(static_cast<std::uint8_t>(preferences.frontPanelVisualStyle));
    view.setUseCatenaryCables(preferences.useCatenaryCables);
    // The canvas takes over the editor where it draws and edits the graph itself; otherwise the JUCE view
    // draws everything.
    view.setUseGpuGraphRenderer(preferences.useGpuGraphRenderer && ImGuiGraphCanvasComponent::drawsTheEditGraph);
    // Knob faces read these process-wide, from whichever thread draws them.
    setGlobalLinearKnobDrag(preferences.useLinearKnobDrag);
    setGlobalFineTuningFactor(preferences.fineTuningFactor);
    setGlobalKnobWheelSensitivity(preferences.knobWheelSensitivity);
}

// ---- layout -----------------------------------------------------------------------------------------------

bool AudioPluginAudioProcessorEditor::keyPressed(const juce::KeyPress& key)
{
    // Other keys are reported as unhandled, so JUCE can offer them to someone else.
    if (graphView == nullptr || ! InspectorValueLabel::isUndoOrRedoKey(key))
        return false;
    const auto mods = key.getModifiers();
    // Shift or the letter Y means redo: Ctrl+Shift+Z and Ctrl+Y redo, Ctrl+Z undoes. The key code
    // is lowered first, so an upper-case Y is matched as well.
    const bool redo = mods.isShiftDown() || juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(key.getKeyCode())) == 'y';
    if (inspector != nullptr)
        inspector->dropValueEntry();
    // An empty hook is skipped, yet the key still counts as handled below.
    if (auto& step = redo ? graphView->onRedo : graphView->onUndo)
        step();
    return true;
}

// Whether this callback or parentHierarchyChanged finds the window on screen first depends on how
// the host opens it, so both try; the counter keeps the second from starting over.
void AudioPluginAudioProcessorEditor::visibilityChanged() { takeInitialKeyboardFocus(); }

void AudioPluginAudioProcessorEditor::parentHierarchyChanged() { takeInitialKeyboardFocus(); }

void AudioPluginAudioProcessorEditor::takeInitialKeyboardFocus()
{
    // Once per opening: when the window shows, nothing inside it has the keyboard yet.
    if (! isShowing() || initialKeyboardFocus.attemptsLeft != 0 || hasKeyboardFocus(true))
        return;
    initialKeyboardFocus.attemptsLeft = 40;
    // The first attempt is made at once and takes the counter from 40 to 39. If the focus holds,
    // the counter is already -1 and no timer starts; otherwise attempts follow every 50 ms, for
    // about two seconds in all.
    initialKeyboardFocus.timerCallback();
    if (initialKeyboardFocus.attemptsLeft > 0)
        initialKeyboardFocus.startTimer(50);
}

void AudioPluginAudioProcessorEditor::InitialKeyboardFocus::timerCallback()
{
    // A window not yet mapped refuses the focus: the request is repeated until it holds or the user has
    // put the focus somewhere in the window.
    if (editor.hasKeyboardFocus(true) || --attemptsLeft < 0)
    {
        attemptsLeft = -1;
        stopTimer();
        return;
    }
    // A window that is not showing yet uses up this attempt, and the timer keeps running for the
    // next.
    if (! editor.isShowing() || editor.graphView == nullptr)
        return;
    juce::Component* target = editor.graphView.get();
    // When the canvas draws the graph, it is the component that must receive the keys, so the
    // focus goes there and not to the view around it.
    if (editor.isGpuCanvasActive() && editor.graphView->getGpuCanvas() != nullptr)
        target = editor.graphView->getGpuCanvas();
    if (target->isShowing())
        target->grabKeyboardFocus();
    // The request may have been refused without any sign, so the outcome is checked before the
    // timer is stopped.
    if (editor.hasKeyboardFocus(true))
    {
        attemptsLeft = -1;
        stopTimer();
    }
}

bool AudioPluginAudioProcessorEditor::isGpuCanvasActive() const
{
    // The setting alone is not enough: if the canvas is wanted but does not exist, this is false
    // and the window keeps its layout with the inspector.
    return graphView != nullptr && graphView->getUseGpuGraphRenderer() && graphView->hasGpuCanvas();
}

void AudioPluginAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(getLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId));
}

void AudioPluginAudioProcessorEditor::resized()
{
    if (graphView == nullptr)
        return;
    // The canvas's frames lay themselves out from the view's size; it changes inside the lock they hold.
    const juce::ScopedLock views(processor.getViewLock());
    // The canvas fills the window; without it, view, divider and inspector share the width.
    const bool canvas = isGpuCanvasActive();
    if (canvas)
        graphView->setBounds(getLocalBounds());
    else
    {
        juce::Component* parts[] = { graphView.get(), divider.get(), inspector.get() };
        layout.layOutComponents(parts, 3, 0, 0, getWidth(), getHeight(), false, true);
        // The manager works with fractional sizes, so the edges are placed again in whole pixels,
        // each part starting where the one before ends. At a width of 1000 with an inspector of
        // 300 and the divider of 3, the view gets 697 and the inspector starts at 700.
        const int viewWidth = juce::roundToInt(layout.getItemCurrentAbsoluteSize(0));
        const int dividerWidth = juce::roundToInt(layout.getItemCurrentAbsoluteSize(1));
        const int inspectorX = viewWidth + dividerWidth;
        graphView->setBounds(0, 0, viewWidth, getHeight());
        divider->setBounds(viewWidth, 0, dividerWidth, getHeight());
        // Taking at least the remaining width closes the gap that rounding could leave at the
        // right edge.
        inspector->setBounds(inspectorX, 0,
                             std::max(juce::roundToInt(layout.getItemCurrentAbsoluteSize(2)), getWidth() - inspectorX),
                             getHeight());
    }

    // These controls lie over the JUCE view and are needed only when a submodule is shown there;
    // with the canvas active they stay hidden.
    const bool navigationShown = scopeLevels.size() >= 2 && ! canvas;
    upButton.setVisible(navigationShown);
    levelSelector.setVisible(navigationShown);
    if (navigationShown)
    {
        const auto origin = graphView->getPosition();
        upButton.setBounds(origin.x + 12, origin.y + 8, 54, 24);
        levelSelector.setBounds(origin.x + 72, origin.y + 8, 220, 24);
        // Raised above the graph view, which covers the same area; false keeps them from taking
        // the keyboard focus.
        upButton.toFront(false);
        levelSelector.toFront(false);
    }

    // Switched off while the window sets its own size, so that passing sizes are not recorded
    // under the wrong mode.
    if (! suppressSizeStore)
    {
        const auto mode = lastViewMode.value_or(graphView->getViewMode());
        lastViewMode = mode;
        storeViewSizeForMode(mode);
    }
}

// ---- view mode and size -----------------------------------------------------------------------------------

bool AudioPluginAudioProcessorEditor::storeViewSizeForMode(EditorViewMode mode)
{
    // Records the present size for the given mode and returns whether any stored value changed.
    // The host is told here only if the patch document changed; a change in the editor record
    // alone is left to the caller. A window without an area stores nothing.
    const int w = getWidth();
    const int h = getHeight();
    if (w <= 0 || h <= 0)
        return false;
    auto& record = processor.getEditorViewRecord();
    const int modeValue = static_cast<int>(mode);
    bool changed = false;
    bool documentChanged = false;
    {
        // A state the host restored on another thread since this window last followed a load brings its own
        // sizes, which the window takes at its next sync: its old size must not be written over them. The
        // restore writes the sizes and counts the load under the same locks; the frames' normalising rewrites
        // the document's sizes under the view lock.
        const juce::ScopedLock views(processor.getViewLock());
        std::lock_guard lock(processor.getStateMutex());
        if (processor.getReloadRevision() != lastSeenLoadRevision)
            return false;
        changed = record.sizes.exchange(modeValue, w, h);
        // Each exchange has to run whatever the one before returned; |= evaluates its right side
        // in any case, which || would not.
        changed |= record.width.exchange(w) != w;
        changed |= record.height.exchange(h) != h;
        // The preset browser's size stays in the editor record and never makes the patch document
        // differ.
        if (mode != EditorViewMode::PresetBrowser)
            documentChanged = processor.getPatchDocument().editorViewSizes.setSizeForMode(modeValue, w, h);
    }
    if (documentChanged)
    {
        // Sent after both locks are released, so a host that reads the state in response does not
        // find them held by this call.
        processor.notifyHostNonParameterStateChanged();
        return true;
    }
    return changed;
}

void AudioPluginAudioProcessorEditor::setEditorSizeClamped(int width, int height)
{
    // Sizes outside the window's limits are brought to the nearest limit, and the comparison is
    // made with the result: asking for a width below the minimum changes nothing when the window
    // is already that narrow.
    const int w = std::clamp(width, minimumWidth, maximumExtent);
    const int h = std::clamp(height, minimumHeight, maximumExtent);
    if (w != getWidth() || h != getHeight())
        setSize(w, h);
}

bool AudioPluginAudioProcessorEditor::isFrontPanelItemVisible() const
{
    // A host may restore the project state, and with it the document, on another thread; the canvas's
    // frames write the front panel they draw under the view lock.
    const juce::ScopedLock views(processor.getViewLock());
    std::lock_guard lock(processor.getStateMutex());
    const auto& items = processor.getPatchDocument().frontPanel.items;
    // An empty panel gives false, which makes restoreViewModeAndSize fall back to the graph for
    // the panel modes.
    return std::any_of(items.begin(), items.end(), [](const auto& item) { return item.visible; });
}

void AudioPluginAudioProcessorEditor::restoreViewModeAndSize()
{
    if (graphView == nullptr)
        return;
    // The former value is put back at the end instead of plain false, because the constructor
    // calls this with storing already switched off and wants it to stay so.
    const bool previousSuppress = suppressSizeStore;
    suppressSizeStore = true;

    auto& record = processor.getEditorViewRecord();
    const bool visibleItem = isFrontPanelItemVisible();
    EditorViewMode mode = EditorViewMode::EditGraph;
    // Operate and Layout need at least one visible front-panel item. A recorded 1 opens Layout
    // with such an item and the graph without one; a value outside 0 to 3 is treated like 0.
    switch (record.viewMode.load())
    {
        case 0: mode = visibleItem ? EditorViewMode::Operate : EditorViewMode::EditGraph; break;
        case 1: mode = visibleItem ? EditorViewMode::Layout : EditorViewMode::EditGraph; break;
        case 2: mode = EditorViewMode::EditGraph; break;
        case 3: mode = EditorViewMode::PresetBrowser; break;
        default: mode = visibleItem ? EditorViewMode::Operate : EditorViewMode::EditGraph; break;
    }
    graphView->setFrontPanelViewMode(mode);
    graphView->setModuleDockVisible(record.moduleBrowserDockVisible.load());
    // Read back from the view, which has the final say on the mode; size lookup and storing below
    // must use the mode really shown.
    mode = graphView->getViewMode();
    lastViewMode = mode;

    // The size kept for this mode comes first. Failing that, the preset browser gets its fixed
    // size and the other modes the last recorded width and height.
    const auto stored = record.sizes.load(static_cast<int>(mode));
    if (stored.width > 0 && stored.height > 0)
        setEditorSizeClamped(stored.width, stored.height);
    else if (mode == EditorViewMode::PresetBrowser)
    {
        if (getWidth() != presetBrowserWidth || getHeight() != presetBrowserHeight)
            setSize(presetBrowserWidth, presetBrowserHeight);
    }
    else
    {
        const int w = record.width.load();
        const int h = record.height.load();
        if (w > 0 && h > 0)
            setEditorSizeClamped(w, h);
        // With the preference on, fitting to the panel overrides the general size just applied. It
        // is not reached when the mode has a size of its own, so a size the user chose for the
        // panel is kept.
        if ((mode == EditorViewMode::Operate || mode == EditorViewMode::Layout)
            && processor.getPreferences().autoFitFrontPanelEditor && visibleItem)
            fitEditorToFrontPanel();
    }

    suppressSizeStore = previousSuppress;
    // The suppress flag is checked in resized() and handleViewModeChanged, not in the store
    // itself, so this call works even while the constructor keeps the flag set.
    storeViewSizeForMode(mode);
}

void AudioPluginAudioProcessorEditor::fitEditorToFrontPanel()
{
    // Copies the canvas under the locks and releases them before resizing. The sanitising below
    // changes the copy, not the document.
    auto canvas = [this] {
        const juce::ScopedLock views(processor.getViewLock());
        std::lock_guard lock(processor.getStateMutex());
        return processor.getPatchDocument().frontPanel.canvas;
    }();
    canvas.sanitize();
    // A canvas 800.5 wide gives 801, and one 100 wide gives 320. The height also makes room for
    // the top bar, and setEditorSizeClamped then applies the window's own limits.
    const int w = std::clamp(roundHalfAway(canvas.width), 320, 4096);
    const int h = std::clamp(roundHalfAway(canvas.height) + canvasTopBarHeight, 220, 4150);
    if (w > 0 && h > 0)
        setEditorSizeClamped(w, h);
}

void AudioPluginAudioProcessorEditor::fitEditorToFrontPanelCanvasIfEnabledAsync()
{
    if (graphView == nullptr)
        return;
    // The conditions are checked now, but the canvas is read when the message runs, so the fit
    // uses the panel as it is by then.
    const auto mode = graphView->getViewMode();
    if ((mode != EditorViewMode::Operate && mode != EditorViewMode::Layout)
        || ! processor.getPreferences().autoFitFrontPanelEditor || ! isFrontPanelItemVisible())
        return;
    juce::MessageManager::callAsync([safeThis = SafePointer<AudioPluginAudioProcessorEditor>(this)] {
        if (safeThis != nullptr)
            safeThis->fitEditorToFrontPanel();
    });
}

// Picks the processor's meter mode from what is on screen: 2 for the graph with cable activity, 1
// for a panel page with meters, otherwise 0. A given cableActivity value replaces the stored
// preference.
void AudioPluginAudioProcessorEditor::updateEditorMeteringMode(std::optional<bool> cableActivity)
{
    int mode = 0;
    if (graphView != nullptr)
    {
        switch (graphView->getViewMode())
        {
            case EditorViewMode::EditGraph:
                mode = cableActivity.value_or(processor.getPreferences().showCableActivity) ? 2 : 0;
                break;
            case EditorViewMode::Operate:
            case EditorViewMode::Layout:
            {
                const juce::ScopedLock views(processor.getViewLock());
                std::lock_guard lock(processor.getStateMutex());
                const auto& panel = processor.getPatchDocument().frontPanel;
                // Only meters on the active page count, so a panel whose meters are all on another
                // page leaves the mode at 0.
                const bool meters = std::any_of(panel.items.begin(), panel.items.end(), [&panel](const auto& item) {
                    return item.pageId == panel.activePageId
                           && (item.kind == Serialization::FrontPanelItemKind::inputMeter
                               || item.kind == Serialization::FrontPanelItemKind::outputMeter);
                });
                mode = meters ? 1 : 0;
                break;
            }
            case EditorViewMode::PresetBrowser: mode = 0; break;
        }
    }
    processor.setMeterMode(mode);
}

void AudioPluginAudioProcessorEditor::handleViewModeChanged(EditorViewMode mode)
{
    // The window is setting mode and size itself, for instance in restoreViewModeAndSize. The new
    // mode is noted, but sizes and the host notice are left to that caller.
    if (suppressSizeStore)
    {
        lastViewMode = mode;
        updateEditorMeteringMode();
        return;
    }
    bool changed = false;
    // The window still has the size of the mode being left, so it is stored under that mode before
    // anything below resizes it.
    if (lastViewMode.has_value() && *lastViewMode != mode)
        changed |= storeViewSizeForMode(*lastViewMode);
    lastViewMode = mode;
    auto& record = processor.getEditorViewRecord();
    changed |= record.viewMode.exchange(static_cast<int>(mode)) != static_cast<int>(mode);

    const bool previousSuppress = suppressSizeStore;
    // Resizing below calls resized(), which would store each step; the final size is stored once
    // afterwards.
    suppressSizeStore = true;
    const auto stored = record.sizes.load(static_cast<int>(mode));
    if (stored.width > 0 && stored.height > 0)
        setEditorSizeClamped(stored.width, stored.height);
    else if (mode == EditorViewMode::PresetBrowser)
        setEditorSizeClamped(std::max(getWidth(), presetBrowserWidth), std::max(getHeight(), presetBrowserHeight));
    else if ((mode == EditorViewMode::Operate || mode == EditorViewMode::Layout)
             && processor.getPreferences().autoFitFrontPanelEditor && isFrontPanelItemVisible())
        fitEditorToFrontPanel();
    suppressSizeStore = previousSuppress;

    changed |= storeViewSizeForMode(mode);
    updateEditorMeteringMode();
    if (changed)
        processor.notifyHostNonParameterStateChanged();
}

// ---- following the processor -------------------------------------------------------------------------------

void AudioPluginAudioProcessorEditor::syncWithProcessor()
{
    // A new load is followed before anything is stored, since until then the window still shows
    // the old patch.
    if (processor.getReloadRevision() != lastSeenLoadRevision)
        refreshFromProcessor();
    showLoadProblemsDialog(processor.takePendingLoadReport());
    if (graphView == nullptr)
        return;
    // The step is a fixed thirtieth of a second, not the time measured since the last call.
    graphView->updateCableActivity(1.0 / 30.0);
    // Only the JUCE view needs this. Each flag is cleared as its cable is repainted, so cables
    // without a change cost nothing.
    if (! isGpuCanvasActive() && graphView->getShowCableActivity())
        for (const auto& [id, edge] : graphView->getEdgeComponents())
            if (edge->activityDirty)
            {
                edge->activityDirty = false;
                edge->repaint();
            }
    storeNodeEditorStatesIfCurrent();
    publishVariantStateIfChanged();
}

void AudioPluginAudioProcessorEditor::showGraphStateSaveFailure(const juce::String& text)
{
    showOneButtonDialog("Graph State Save Failed", text.trim(), 560, 230);
}

void AudioPluginAudioProcessorEditor::storeNodeEditorStatesIfCurrent()
{
    // With a newer load not yet followed, the components and the map pointer belong to the patch
    // before it, and storing would carry old positions into the new state.
    if (processor.getReloadRevision() != lastSeenLoadRevision || graphView == nullptr || currentStateMap == nullptr)
        return;
    if (graphView->storeNodeEditorStates(*currentStateMap))
    {
        // The project state keeps the node layout in its cached graph child: a move must renew it.
        processor.invalidateGraphState();
        processor.notifyHostNonParameterStateChanged();
    }
}

void AudioPluginAudioProcessorEditor::refreshFromProcessor()
{
    if (graphView == nullptr)
        return;
    // Counted before anything is read: a load that lands meanwhile is followed at the next sync.
    lastSeenLoadRevision = processor.getReloadRevision();
    if (scopeView != nullptr)
    {
        // The second view's components refer to the graph before the load, so they go before it is
        // pointed at the patch and rebuilt.
        scopeView->clearGraphComponents();
        scopeView->setGraph(&processor.getGraph());
        scopeView->setRootGraph(&processor.getGraph());
        scopeView->rebuildFromGraph(processor.getNodeEditorStates());
    }
    resetNavigationToRoot();
    graphView->clearGraphComponents();
    graphView->setShowBadges(processor.isShowingBadges());
    graphView->rebuildFromGraph(processor.getNodeEditorStates());
    // The submodules shown until now go only once no view shows their graphs; then the frames draw again.
    detachEnteredSubmoduleGraphs();
    graphView->setShownReloadRevision(lastSeenLoadRevision);
    restoreViewModeAndSize();
    updateEditorMeteringMode();
    // The node the inspector showed belonged to the components just cleared, so it must let go of
    // it.
    inspector->setNode(nullptr);
    // Called directly because JUCE calls resized() only for a changed size, and the navigation
    // controls must be laid out again even if the size stayed the same.
    resized();
}

// ---- navigation -------------------------------------------------------------------------------------------

juce::String AudioPluginAudioProcessorEditor::getScopeLevelTitle(const juce::String& name, int level)
{
    // A submodule "Bass" at level 2 reads "Bass - level 2"; without a name, level 0 becomes
    // "Patch" and deeper ones "Submodule".
    const auto shown = name.isNotEmpty() ? name : juce::String(level == 0 ? "Patch" : "Submodule");
    return shown + " - level " + juce::String(level);
}

void AudioPluginAudioProcessorEditor::refreshNavigationControls()
{
    const bool previous = updatingNavigation;
    // Together with dontSendNotification this keeps the rebuilt list from navigating. The former
    // value is restored at the end, so nested use works.
    updatingNavigation = true;
    levelSelector.clear(juce::dontSendNotification);
    for (std::size_t i = 0; i < scopeLevels.size(); ++i)
        levelSelector.addItem(getScopeLevelTitle(scopeLevels[i].title, static_cast<int>(i)), static_cast<int>(i) + 1);
    // The last level is the one shown, and its item id equals the number of levels.
    if (! scopeLevels.empty())
        levelSelector.setSelectedId(static_cast<int>(scopeLevels.size()), juce::dontSendNotification);
    const bool shown = scopeLevels.size() >= 2 && graphView != nullptr && ! isGpuCanvasActive();
    upButton.setVisible(shown);
    levelSelector.setVisible(shown);
    updatingNavigation = previous;
    // The canvas reads a published copy and not the stack, so the copy is renewed along with the
    // controls.
    publishNavigationState();
}

void AudioPluginAudioProcessorEditor::resetNavigationToRoot()
{
    // Under the level it was made on, before the view shows the patch level.
    if (graphView != nullptr)
        graphView->recordEditsInProgress();
    {
        // The canvas's frames ask which modules the level shown allows (queryModuleTypeAllowed).
        const juce::ScopedLock lock(processor.getViewLock());
        // Emptied and refilled inside one hold of the lock, so no frame sees a stack without the
        // patch level.
        scopeLevels.clear();
        scopeLevels.push_back({ &processor.getGraph(), &processor.getNodeEditorStates(),
                                const_cast<GraphCore::GraphSettings*>(&processor.getEngineSettings()), "Patch", {} });
    }
    if (graphView != nullptr)
    {
        graphView->setGraph(&processor.getGraph());
        graphView->setRootGraph(&processor.getGraph());
    }
    currentStateMap = &processor.getNodeEditorStates();
    refreshNavigationControls();
}

void AudioPluginAudioProcessorEditor::navigateToLevel(std::size_t level)
{
    if (scopeLevels.empty())
        resetNavigationToRoot();
    // A request posted earlier can arrive after the stack has become shorter; a level that no
    // longer exists is ignored. This method goes up or stays, while enterSubmodule goes down.
    if (level >= scopeLevels.size() || graphView == nullptr)
        return;
    // Must come first: currentStateMap still belongs to the level being left, whose components
    // hold the positions to store.
    storeNodeEditorStatesIfCurrent();
    {
        const juce::ScopedLock lock(processor.getViewLock());
        // Drops the levels below the target: with levels 0 to 3, going to 1 leaves 0 and 1.
        scopeLevels.resize(level + 1);
    }
    // Cleared while the level left is still the one shown: the gesture the user made there is recorded as its
    // step as the components go, and takes that level's name and scope.
    graphView->clearGraphComponents();
    const auto& scope = scopeLevels[level];
    graphView->setGraph(scope.graph);
    currentStateMap = scope.nodeEditorStates;
    if (currentStateMap != nullptr)
        graphView->rebuildFromGraph(*currentStateMap);
    graphView->resetZoomAndScroll();
    inspector->setNode(nullptr);
    refreshNavigationControls();
    resized();
}

void AudioPluginAudioProcessorEditor::leaveLevelsOutsideThePatch()
{
    // A level is in the patch while its path still leads to the very graph it shows; a redo that brings the
    // submodule back does not bring the window back into it.
    GraphPath path;
    // Level 0 is the patch and needs no check. The path grows by one id per round, so each level
    // is looked up from the root through all its parents.
    for (std::size_t level = 1; level < scopeLevels.size(); ++level)
    {
        const auto& shown = scopeLevels[level];
        std::optional<GraphScope> found;
        if (shown.submoduleId.has_value())
        {
            path.push_back(*shown.submoduleId);
            found = resolveGraphScope(path);
        }
        // Compares the graph's address too, since a reload can bring back the same id with a
        // different submodule object behind it.
        if (! found.has_value() || found->graph != shown.graph)
        {
            // Stops at the first level that fails, as everything deeper hangs on it: if level 2 is
            // gone, the window goes to level 1. Navigating shortens the stack, so the loop must
            // not go on.
            navigateToLevel(level - 1);
            return;
        }
    }
}

void AudioPluginAudioProcessorEditor::enterSubmodule(Processors::SubmoduleProcessor& submodule)
{
    if (graphView == nullptr)
        return;
    if (scopeLevels.empty())
        resetNavigationToRoot();
    storeNodeEditorStatesIfCurrent();

    // The owning pointer: the window holds the submodule, and with it the nested graph it shows, until it has
    // followed a restore or load that took the submodule out of the patch. Graphs change structure on the
    // message thread or inside the view lock, which this thread may take, so the lists are read under it.
    std::shared_ptr<GraphCore::NodeProcessor> owner;
    // The caller has only a reference, so the shared pointer is found by comparing addresses. Once
    // an owner is found, further calls return at once.
    const auto findIn = [&submodule, &owner](GraphCore::Graph* graph) {
        if (graph == nullptr || owner != nullptr)
            return;
        for (const auto& [id, module] : graph->nodes)
            if (module.get() == &submodule)
            {
                owner = module;
                return;
            }
    };
    {
        const juce::ScopedLock lock(processor.getViewLock());
        findIn(graphView->getGraph());
        for (const auto& level : scopeLevels)
            findIn(level.graph);
    }

    // The entry comes after the click that asked for it: a host's restore or a load may have taken the
    // submodule out of the patch meanwhile, and then nothing would keep the graph shown alive.
    if (owner == nullptr)
        return;
    // A submodule entered again is already in the list; attaching a second time would register the
    // processor twice on one graph.
    const bool known = std::any_of(enteredSubmoduleGraphs.begin(), enteredSubmoduleGraphs.end(),
                                   [&owner](const auto& entry) { return entry.reference == owner; });
    if (! known)
    {
        processor.attachGraphListener(submodule.nestedGraph);
        enteredSubmoduleGraphs.push_back({ &submodule, owner });
    }

    // The name is stored as UTF-8 and needs an explicit conversion, or letters outside ASCII would
    // come out wrong.
    const auto title = submodule.submoduleName.empty() ? juce::String("Submodule")
                                                       : juce::String::fromUTF8(submodule.submoduleName.c_str());
    {
        const juce::ScopedLock lock(processor.getViewLock());
        scopeLevels.push_back({ &submodule.nestedGraph, &submodule.nodeEditorStates, &submodule.settings, title,
                                submodule.uuid });
    }
    currentStateMap = &submodule.nodeEditorStates;
    graphView->clearGraphComponents();
    graphView->setGraph(&submodule.nestedGraph);
    graphView->rebuildFromGraph(submodule.nodeEditorStates);
    // A submodule only this list still holds left the patch (deleted, its undo step dropped, or replaced by a
    // load); no view shows its graph any more, which goes now.
    std::erase_if(enteredSubmoduleGraphs, [this](const auto& entry) {
        // A count above one means that the patch, the undo history or another holder still has the
        // submodule. The one just entered is also held by the local owner and so cannot be removed
        // here.
        if (entry.reference.use_count() > 1)
            return false;
        // The listener goes before the entry, because dropping the last reference destroys the
        // nested graph.
        entry.submodule->nestedGraph.removeListener(&processor);
        return true;
    });
    graphView->resetZoomAndScroll();
    inspector->setNode(nullptr);
    refreshNavigationControls();
    resized();
}

void AudioPluginAudioProcessorEditor::publishNavigationState()
{
    GraphViewComponent::SubmoduleNavigationState state;
    state.canNavigateUp = scopeLevels.size() >= 2;
    for (std::size_t i = 0; i < scopeLevels.size(); ++i)
        state.levelTitles.push_back(getScopeLevelTitle(scopeLevels[i].title, static_cast<int>(i)));
    state.currentLevel = scopeLevels.empty() ? 0 : scopeLevels.size() - 1;
    // The copy is built before the lock is taken, so a reader on another thread waits only for the
    // move.
    std::lock_guard lock(navigationStateLock);
    publishedNavigationState = std::move(state);
}

GraphViewComponent::SubmoduleNavigationState AudioPluginAudioProcessorEditor::getSubmoduleNavigationState() const
{
    // Returns a copy, so the caller can use the titles after the lock is released while the window
    // navigates on.
    std::lock_guard lock(navigationStateLock);
    return publishedNavigationState;
}

std::optional<GraphPath> AudioPluginAudioProcessorEditor::graphPathForGraph(const GraphCore::Graph* target) const
{
    // The qualifier is needed: without it the member of the same name would be found and not the
    // free function.
    return UI::graphPathForGraph(&processor.getGraph(), target);
}

juce::String AudioPluginAudioProcessorEditor::queryPatchTitle() const
{
    {
        // The canvas asks from its OpenGL thread, inside the view lock that a load or a preset's metadata
        // takes to change the document.
        const juce::ScopedLock views(processor.getViewLock());
        if (auto title = processor.getPatchDocument().metadata.title; title.isNotEmpty())
            return title;
    }
    const auto path = processor.getCurrentPatchFile();
    // A juce::File expects an absolute path, so other text is not turned into one. A path whose
    // file no longer exists falls through to the default title.
    if (path.isNotEmpty() && juce::File::isAbsolutePath(path))
        if (const juce::File file(path); file.existsAsFile())
            return file.getFileNameWithoutExtension();
    return "Untitled Patch";
}

void AudioPluginAudioProcessorEditor::detachEnteredSubmoduleGraphs()
{
    // All listeners are removed before the list is cleared, since clearing may destroy submodules
    // that only this window still held.
    for (auto& entry : enteredSubmoduleGraphs)
        entry.submodule->nestedGraph.removeListener(&processor);
    enteredSubmoduleGraphs.clear();
}

// Follows the ids down from the patch. An empty path gives the patch; an id that is missing or
// does not name a submodule gives no result and leaves pathText untouched. For two submodules
// "Synth" and "Filter" the text is "Patch > Synth > Filter".
std::optional<AudioPluginAudioProcessorEditor::GraphScope>
AudioPluginAudioProcessorEditor::resolveGraphScope(const GraphPath& path, juce::String* pathText) const
{
    auto* root = &processor.getGraph();
    GraphScope level { root, &processor.getNodeEditorStates(),
                       const_cast<GraphCore::GraphSettings*>(&processor.getEngineSettings()), "Patch", {} };
    juce::String text = "Patch";
    for (const auto& id : path)
    {
        std::shared_ptr<Processors::SubmoduleProcessor> submodule;
        {
            // Each graph's mutex is held just for the lookup. The shared pointer keeps the module
            // alive while its name and addresses are read.
            std::lock_guard lock(level.graph->mutex);
            if (const auto found = level.graph->nodes.find(id); found != level.graph->nodes.end())
                submodule = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(found->second);
        }
        if (submodule == nullptr)
            return std::nullopt;
        const auto title = submodule->submoduleName.empty() ? juce::String("Submodule")
                                                            : juce::String::fromUTF8(submodule->submoduleName.c_str());
        // The scope holds plain addresses and the shared pointer ends with this round, so the
        // result is usable only while the patch or another holder keeps the submodule.
        level = { &submodule->nestedGraph, &submodule->nodeEditorStates, &submodule->settings, title, id };
        text << " > " << title;
    }
    if (pathText != nullptr)
        *pathText = text;
    return level;
}

GraphPath AudioPluginAudioProcessorEditor::getCurrentScopePath() const
{
    // The ids from level 1 down, in the form resolveGraphScope takes. The patch level gives an
    // empty path, and so does a stack with an id missing.
    GraphPath path;
    if (scopeLevels.size() < 2)
        return path;
    for (std::size_t i = 1; i < scopeLevels.size(); ++i)
    {
        if (! scopeLevels[i].submoduleId.has_value())
            return {};
        path.push_back(*scopeLevels[i].submoduleId);
    }
    return path;
}

// ---- the route's second view ---------------------------------------------------------------------------------

GraphViewComponent* AudioPluginAudioProcessorEditor::getSecondaryGraphView()
{
    // Made at the first request and then reused. It is not added to the window here, and
    // refreshFromProcessor points it back at the patch after a load.
    if (scopeView == nullptr)
    {
        scopeView = std::make_unique<GraphViewComponent>(&processor.getGraph(), &processor.getViewLock());
        scopeView->setTheme(graphView->getTheme());
        scopeView->setRootGraph(&processor.getGraph());
        scopeView->setPatchDocument(&processor.getPatchDocument());
        scopeView->setFrontPanelModel(&processor.getPatchDocument().frontPanel);
    }
    return scopeView.get();
}

void AudioPluginAudioProcessorEditor::showUndoNotice(const juce::String& text)
{
    if (graphView == nullptr)
        return;
    const auto& preferences = processor.getPreferences();
    // The preference is in seconds: 1.5 becomes 1500 milliseconds. Zero or less is raised to 1
    // below, so the toast gets a positive duration.
    const auto milliseconds = juce::roundToInt(preferences.undoNotificationDurationSeconds * 1000.0f);
    // Clamping does not repair a NaN, so scales that are not finite are replaced by 1.2 first; 3.0
    // is cut to 2.0.
    const float scale = std::isfinite(preferences.undoNotificationScale)
                            ? std::clamp(preferences.undoNotificationScale, 0.75f, 2.0f)
                            : 1.2f;
    graphView->showToast(text, std::max(milliseconds, 1), scale);
    graphView->repaint();
}

// ---- installation ---------------------------------------------------------------------------------------------

namespace
{
// The control-math module's node shows its operation ("<mul>") in large bold letters.
class OperationLabel : public juce::Component
{
public:
    OperationLabel(Processors::BinaryControlMathProcessor& owner, const GraphCore::GraphViewTheme& viewTheme)
        : module(&owner), theme(viewTheme)
    {
        // Promises JUCE that paint covers the whole area, which the full fill there does; what
        // lies behind is then not drawn.
        setOpaque(true);
    }

    void paint(juce::Graphics& g) override
    {
        g.fillAll(juce::Colour(theme.nodeBodyColour));
        g.setColour(juce::Colour(theme.titleTextColour));
        g.setFont(getEditorBoldFont(18.0f));
        // The title is read at each paint, so a changed operation shows after a repaint.
        g.drawText(juce::String(module->getTitle()), getLocalBounds(), juce::Justification::centred, true);
    }

private:
    // Not owned: the module has to outlive its label.
    Processors::BinaryControlMathProcessor* module;
    GraphCore::GraphViewTheme theme;
};

GraphCore::NodeEditorPtr makeOperationLabel(Processors::BinaryControlMathProcessor& module,
                                            const GraphCore::GraphViewTheme& theme)
{
    // The pointer carries its own deleter, which destroys the label through the virtual destructor
    // of juce::Component.
    return GraphCore::NodeEditorPtr(new OperationLabel(module, theme),
                                    GraphCore::NodeEditorDeleter { [](juce::Component* editor) { delete editor; } });
}

juce::AudioProcessorEditor* makeEditorWindow(AudioPluginAudioProcessor& processor)
{
    // The caller receives ownership, as with the result of JUCE's createEditor().
    return new AudioPluginAudioProcessorEditor(processor);
}
} // namespace

void installEditorWindow()
{
    // The processor reaches this window through the function registered here, so the call has to
    // come before the first request for an editor.
    AudioPluginAudioProcessor::installEditorFactory(&makeEditorWindow);
    installModuleEditors();
    Processors::BinaryControlMathProcessor::installOperationLabelMaker(
        &makeOperationLabel, &Processors::makeEditorRefreshHook<juce::Component>);
}

} // namespace Vostrelle::Quillmere::UI
