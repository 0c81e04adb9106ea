#pragma once

#include "GraphEditor.h"

#include "ui/graphview/GraphEditRoute.h"
#include "ui/inspector/InspectorPanel.h"

#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorEditorLink.h"
#include "presets/PresetRecord.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

// The plug-in's editor window: the graph view of one patch level with the inspector beside it behind a
// draggable divider, and a small navigation bar while the user works inside a submodule. It keeps the view
// mode and a window size per mode in the processor, so that closing and reopening the window (or saving the
// host's project) loses neither, and follows the processor through the processor's 33 ms timer.
//
// Message thread only. Everything posted to it later holds a safe pointer and does nothing once it is gone.
class AudioPluginAudioProcessorEditor : public juce::AudioProcessorEditor,
                                        public juce::FileDragAndDropTarget,
                                        public Plugin::ProcessorEditorLink,
                                        public GraphEditScopeHost
{
public:
    using GraphAction = GraphViewComponent::GraphAction;

    // One level of the submodule navigation.
    struct GraphScope
    {
        GraphCore::Graph* graph = nullptr;
        GraphCore::NodeEditorStateMap* nodeEditorStates = nullptr;
        GraphCore::GraphSettings* settings = nullptr;
        juce::String title; // "Patch" at the root, else the submodule's label or "Submodule"
        std::optional<uuids::uuid> submoduleId;
    };

    // The bar between the view and the inspector; dragging it is the layout's own resizer behaviour.
    class DividerBar : public juce::StretchableLayoutResizerBar
    {
    public:
        DividerBar(juce::StretchableLayoutManager* layout, std::uint32_t argb);
        ~DividerBar() override;
        void paint(juce::Graphics& g) override;

        std::uint32_t colour;
    };

    static constexpr int minimumWidth = 800;
    static constexpr int minimumHeight = 100;
    static constexpr int maximumExtent = 8192;
    static constexpr int presetBrowserWidth = 980;
    static constexpr int presetBrowserHeight = 620;
    // The GPU canvas's top bar sits above the front panel.
    static constexpr int canvasTopBarHeight = 54;

    explicit AudioPluginAudioProcessorEditor(Plugin::AudioPluginAudioProcessor& owner);
    ~AudioPluginAudioProcessorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    // Undo and redo keys that a part of the window passed on (an inspector field): the patch's undo.
    bool keyPressed(const juce::KeyPress& key) override;

    // ---- following the processor ----------------------------------------------------------------------
    void syncWithProcessor() override;
    void showGraphStateSaveFailure(const juce::String& text) override;
    void refreshFromProcessor();
    void storeNodeEditorStatesIfCurrent();

    // ---- view mode and size -----------------------------------------------------------------------------
    void restoreViewModeAndSize();
    bool storeViewSizeForMode(EditorViewMode mode);
    void setEditorSizeClamped(int width, int height);
    void fitEditorToFrontPanel();
    void fitEditorToFrontPanelCanvasIfEnabledAsync();
    void updateEditorMeteringMode(std::optional<bool> cableActivity = {});

    // ---- navigation -------------------------------------------------------------------------------------
    // "Patch - level 0", "Submodule - level 2": every level carries its number, the root too.
    static juce::String getScopeLevelTitle(const juce::String& name, int level);
    void refreshNavigationControls();
    void resetNavigationToRoot();
    void navigateToLevel(std::size_t level);
    void detachEnteredSubmoduleGraphs();
    // Empties the hooks that reach this window, under the view's lock; the destructor's first step.
    void removeWindowHooks();
    // Enters a submodule of a level on the stack: one level more, its nested graph heard by the processor.
    void enterSubmodule(Processors::SubmoduleProcessor& submodule);
    // The levels for the canvas's navigation bar; any thread.
    GraphViewComponent::SubmoduleNavigationState getSubmoduleNavigationState() const;
    // The level a path of submodule uuids leads to, with "Patch > A > B" in `pathText`; nothing through a
    // missing node or one that is not a submodule.
    std::optional<GraphScope> resolveGraphScope(const GraphPath& path, juce::String* pathText = nullptr) const;
    GraphPath getCurrentScopePath() const;
    // The submodules from the patch's root graph down to `target`, outermost first; empty for the root graph,
    // nothing for a graph that no submodule of this patch holds.
    std::optional<GraphPath> graphPathForGraph(const GraphCore::Graph* target) const;
    const std::vector<GraphScope>& getScopeLevels() const noexcept { return scopeLevels; }

    // ---- commands and file flow -------------------------------------------------------------------------
    void handleGraphAction(GraphAction action);
    juce::File getFileChooserStartFolder() const;
    // Loads a patch or submodule file on the message thread, after this call returns. A submodule file (by its
    // extension, or a patch file whose metadata names it a submodule) is added to the level shown as a module,
    // and a dialog says so: on its own it would be a patch without inputs or outputs.
    void loadPreset(const juce::File& file);
    // The body of a preset load from the browser: the record's text replaces the patch.
    void loadPresetRecord(const Presets::PresetRecord& record);
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void showLoadFailedDialog(const juce::File& file, const juce::String& reason);
    void showLoadProblemsDialog(const juce::String& text);
    // Says that an opened submodule file became a module of the patch shown, with the problems of its load.
    void showSubmoduleAddedDialog(const juce::File& file, const juce::String& moduleName, const juce::String& problems);
    // Refuses (with a dialog) a graph that cannot be written as a portable patch.
    bool validatePatchForSave(GraphCore::Graph* graph);
    // Validates the whole patch and writes it; a failed write is shown as "Cannot Save Patch".
    bool savePatchTo(const juce::File& file);
    // Adds a new submodule holding the graph of a submodule (or patch) file to the level shown, as one
    // "Add Module" step: labelled with the hint, else the file's name with blanks for underscores, else
    // "Submodule"; placed at `position` (graph coordinates) or the middle of the view. Reports a failure as
    // "Cannot Load Patch" and a repaired graph as "Patch Loaded with Problems".
    std::optional<uuids::uuid> insertSubmoduleFromFile(const juce::String& text, const juce::File& file,
                                                       const juce::String& nameHint,
                                                       std::optional<juce::Point<float>> position = {});
    // Writes the level shown, or at the patch level the one selected submodule, as a submodule file. A
    // write that fails leaves the file as it was and says nothing.
    void saveSubmoduleTo(const juce::File& file);

    // ---- variants ----------------------------------------------------------------------------------------
    // The commands behind the view's variant hooks, on the message thread. Each refuses (false, nothing
    // changed) what it cannot do; one that changes stored variants or live values first empties the
    // parameter-value undo history and tells the host afterwards.
    juce::String queryActiveVariantName() const;
    bool queryActiveVariantModified();
    bool createVariant(const juce::String& name, const juce::String& description,
                       Serialization::VariantCaptureMode mode);
    bool editActiveVariant(const juce::String& name, const juce::String& description,
                           const std::vector<uuids::uuid>& modules);
    bool updateActiveVariant();
    bool deleteActiveVariant();
    bool applyVariantList(const std::vector<juce::String>& order, const std::vector<juce::String>& removed);
    bool captureSelectionIntoActiveVariant();
    bool removeSelectionFromActiveVariant();
    bool restoreParametersFromActiveVariant(GraphCore::NodeProcessor& module,
                                            const std::vector<std::string>& parameterIds);
    bool resetActiveVariant();

    // What the canvas's OpenGL thread reads of the variants instead of the live document, which only the
    // message thread touches: renewed after every command, and on a tick when what it is made of changed.
    struct PublishedVariantState
    {
        juce::String activeName;
        std::vector<juce::String> names;
        bool modified = false;
        bool allModulesCapture = false;        // a capture of all modules would store something
        bool frontPanelModulesCapture = false; // so would one of the front panel's modules
    };
    void publishVariantState();
    // The tick's renewal: publishes only when the patch was replaced, its structure, values or document
    // (variant list included) changed, the active variant is another, or an undo history moved since the
    // last publication. Comparing the processor's revisions is cheap; the capture is not.
    void publishVariantStateIfChanged();
    PublishedVariantState getPublishedVariantState() const;
    // How often the published state has been made, for tests that show an idle tick makes none.
    std::uint64_t getVariantStatePublicationCount() const noexcept { return variantStatePublications; }

    // ---- GraphEditScopeHost -----------------------------------------------------------------------------
    GraphViewComponent* getMainGraphView() override { return graphView.get(); }
    GraphViewComponent* getSecondaryGraphView() override;
    void showUndoNotice(const juce::String& text) override;
    void leaveLevelsOutsideThePatch() override;

    // ---- parts, for the shell's own callers and tests ---------------------------------------------------
    GraphEditor* getGraphEditor() const noexcept { return graphView.get(); }
    InspectorPanel* getInspector() const noexcept { return inspector.get(); }
    DividerBar* getDivider() const noexcept { return divider.get(); }
    juce::TextButton& getUpButton() noexcept { return upButton; }
    juce::ComboBox& getLevelSelector() noexcept { return levelSelector; }
    juce::FileChooser* getFileChooser() const noexcept { return fileChooser.get(); }
    std::optional<EditorViewMode> getLastViewMode() const noexcept { return lastViewMode; }
    // When set, file choosers go through this instead of the system's dialog (tests answer it in place of a
    // person): the chooser's title, its juce::FileBrowserComponent flags, and where the chosen file goes.
    std::function<void(const juce::String& title, int flags, std::function<void(const juce::File&)> onChosen)>
        launchFileChooser;

private:
    struct EnteredSubmodule
    {
        Processors::SubmoduleProcessor* submodule = nullptr;
        std::shared_ptr<GraphCore::NodeProcessor> reference;
    };

    bool isGpuCanvasActive() const;
    void publishNavigationState();
    juce::String queryPatchTitle() const;
    bool isFrontPanelItemVisible() const;
    void installViewHooks();
    void installVariantHooks();
    Serialization::VariantScopeState captureFrontPanelModules();
    // Runs a variant command at once on the message thread; from any other thread posts it there and
    // answers what it will answer, as far as the published state tells.
    bool runVariantCommand(std::function<bool(AudioPluginAudioProcessorEditor&)> command,
                           std::function<bool(const PublishedVariantState&)> expected);
    void applyUserPreferences();
    void handleViewModeChanged(EditorViewMode mode);
    void openFileChooser(const juce::String& title, const juce::String& patterns, bool saving,
                         std::function<void(const juce::File&)> onChosen);
    void showOneButtonDialog(const juce::String& title, const juce::String& message, int width, int height);
    void clearPatch();
    bool adoptPatchText(const juce::String& text, const juce::File& file);

    Plugin::AudioPluginAudioProcessor& processor;
    // The navigation bar's state as the canvas reads it on its OpenGL thread: a copy that the message thread
    // replaces whenever the levels change. Declared before the view so that it outlives the canvas.
    mutable std::mutex navigationStateLock;
    GraphViewComponent::SubmoduleNavigationState publishedNavigationState;
    juce::TooltipWindow tooltipWindow;
    std::unique_ptr<GraphEditor> graphView;
    std::unique_ptr<GraphViewComponent> scopeView;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<InspectorPanel> inspector;
    juce::StretchableLayoutManager layout;
    std::unique_ptr<DividerBar> divider;
    std::vector<GraphScope> scopeLevels;
    GraphCore::NodeEditorStateMap* currentStateMap = nullptr;
    std::vector<EnteredSubmodule> enteredSubmoduleGraphs;
    juce::TextButton upButton { "Up" };
    juce::ComboBox levelSelector;
    bool updatingNavigation = false;
    mutable std::mutex publishedVariantLock;
    PublishedVariantState publishedVariantState;
    // What the published variant state was made from; message thread only.
    struct VariantStateSources
    {
        std::uint64_t reloadRevision = 0;
        std::uint64_t structureRevision = 0;
        std::uint64_t graphRevision = 0;
        std::uint64_t documentRevision = 0;
        juce::String activeName;

        bool operator==(const VariantStateSources&) const = default;
    };
    VariantStateSources readVariantStateSources() const;
    // Both undo histories broadcast every step, undo, redo and clearing. A value reverted from a variant is
    // set without a change notice, and once the host has saved, the processor records it without moving
    // the graph revision: its undo step is all that tells of it.
    struct UndoHistoryWatch : juce::ChangeListener
    {
        void changeListenerCallback(juce::ChangeBroadcaster*) override { moved = true; }
        bool moved = false;
    };
    UndoHistoryWatch undoHistoryWatch;
    // A window that opens takes the keyboard (the host's own window holds it until a click otherwise): the
    // graph's canvas or view asks for it until it has it, a few times while the window is being mapped.
    struct InitialKeyboardFocus : juce::Timer
    {
        explicit InitialKeyboardFocus(AudioPluginAudioProcessorEditor& e) : editor(e) {}
        void timerCallback() override;
        AudioPluginAudioProcessorEditor& editor;
        int attemptsLeft = 0;
    };
    InitialKeyboardFocus initialKeyboardFocus { *this };
    void takeInitialKeyboardFocus();
    VariantStateSources publishedVariantSources;
    std::uint64_t variantStatePublications = 0;
    bool suppressSizeStore = true;
    // Set by an opened submodule file for the insert that follows: its dialog says what became of the file.
    bool explainNextSubmoduleInsert = false;
    std::optional<EditorViewMode> lastViewMode;
    std::uint64_t lastSeenLoadRevision = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioPluginAudioProcessorEditor)
};

// Makes the plug-in open this window, and lets the control-math module show its operation in its node.
// Called once by the plug-in's entry before the first processor exists.
void installEditorWindow();

} // namespace Vostrelle::Quillmere::UI
