#pragma once

#include "CanvasContextMenu.h"
#include "CanvasEditRequests.h"
#include "CanvasInspector.h"
#include "CanvasTexture.h"
#include "CanvasTopBar.h"
#include "CanvasGraphGeometry.h"
#include "FrontPanelDrawing.h"
#include "FrontPanelSelection.h"
#include "FrontPanelBinding.h"
#include "ImGuiDialogPresenter.h"
#include "ImGuiAutomationManager.h"
#include "ModulePanelState.h"
#include "ModuleSearch.h"
#include "PresetBrowserView.h"

#include "presets/PresetBrowserModel.h"
#include "ui/graphview/GraphViewComponent.h"

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <atomic>
#include <cfloat>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <string_view>
#include <vector>

struct ImGuiContext;
struct ImDrawList;

namespace Vostrelle::Quillmere::UI
{

// The GPU editor surface: a child of the graph view that draws the whole editor with Dear ImGui on an
// OpenGL 3.2 context, one complete ImGui frame per repaint. It keeps no model of its own: it reads the
// view's components and documents under the view's lock, and every lasting edit it asks for ends in an
// operation of the view on the message thread.
//
// Threads: construction, destruction, the timer, attachment, the toast, the pointer feed and every flush
// of the deferred edits run on the message thread. Context setup and the frame run on JUCE's OpenGL thread;
// the teardown runs on the thread that detaches the context, always the message thread, once the frame
// under way has ended (JUCE makes the context current there for it). Locks, where two are held: the view's
// lock before the process-wide ImGui lock; the toast and gesture locks are leaves, held only to copy or swap
// a few fields.
class ImGuiGraphCanvasComponent : public juce::Component,
                                  public juce::OpenGLRenderer,
                                  public juce::Timer
{
public:
    static constexpr int iconSlotCount = 17;
    static constexpr int timerIntervalMs = 16;
    static constexpr juce::uint32 gestureIdleCommitMs = 300;
    static constexpr double toastFadeMs = 320.0;
    // Whether the frame draws and edits the Edit Graph view; the editor window keeps the JUCE view without it.
    static constexpr bool drawsTheEditGraph = true;

    explicit ImGuiGraphCanvasComponent(GraphViewComponent& ownerView);
    ~ImGuiGraphCanvasComponent() override;

    // ---- OpenGL and ImGui lifecycle ------------------------------------------------------------------------
    // The view enables attachment when it shows the canvas and disables it before it hides it.
    void setContextAttachmentEnabled(bool enabled);
    // Attaches the context while the canvas is showing on a window with a non-empty size, detaches it
    // otherwise or when the window changed; every attachment builds the ImGui context afresh.
    void updateContextAttachment();
    bool isContextAttached() const noexcept { return contextAttached; }
    juce::OpenGLContext& getOpenGLContext() noexcept { return openGLContext; }
    // Stops the frames for good, before the destructors of the window and the view take away what a frame
    // reads (their hooks, their members, their dynamic type): no frame starts any more, the one under way is
    // waited for and the context is torn down, and the canvas stays detached whatever shows it later. A
    // gesture left open is ended then, as no frame can add to it. Message thread; the second and later calls
    // (the canvas's own destructor's among them) do nothing.
    void stopDrawing();

    // Dear ImGui keeps its current context in one global: every canvas of the process uses its own context
    // only while it holds this lock.
    static juce::CriticalSection& getImGuiLock();

    // The text the frame shows near the top of the graph area until the millisecond counter reaches
    // `untilMs` (fading out over its last 320 ms), at `scale` (1.2 when not finite, else kept in [0.75, 2]).
    void showToast(juce::String text, juce::uint32 untilMs, float scale);
    // The last toast's text, shown or expired. Any thread.
    juce::String getToastText() const;

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;
    void timerCallback() override;

    // ---- deferred edits (called inside the frame, or by the key and drop handlers under the ImGui lock) ---
    void queueModuleCreate(std::string typeName, juce::Point<float> graphPosition);
    void queueSubmoduleCreate(Presets::PresetRecord record, juce::Point<float> graphPosition);
    void queueGraphContextAction(int action, juce::Point<float> graphPosition);
    void queueModuleContextAction(const uuids::uuid& node, std::string commandId, GraphCore::NodeContextMenuQuery query);
    void queueModuleBrowserOpen(juce::Point<float> screenPosition, juce::Point<float> graphPosition);
    void queueModuleDockOpen(juce::Point<float> screenPosition, juce::Point<float> graphPosition, int mode);
    void appendStructuralMutation(PendingStructuralMutation mutation);
    // Moves every filled slot into a message for the message thread, in the order mutations, module create,
    // graph action, module action, browser open, dock open. The frame calls it last, under its locks.
    void postQueuedEdits();

    // The message-thread halves, one per posted message.
    void flushPendingStructuralMutations(std::vector<PendingStructuralMutation> mutations);
    void flushPendingModuleCreate(PendingModuleCreate request);
    void flushPendingGraphContextAction(PendingGraphContextAction request);
    void flushPendingModuleContextAction(PendingModuleContextAction request);
    void flushPendingModuleBrowserOpen(PendingModuleBrowserOpen request);
    void flushPendingModuleDockOpen(PendingModuleDockOpen request);
    // Asks the view to show or hide the module dock, at once, on the message thread.
    void requestModuleDockVisibility(bool visible, bool focus);
    // Opens the module browser window at a canvas point, for modules dropped at a graph point.
    void openModuleBrowser(juce::Point<float> screenPosition, juce::Point<float> graphPosition);
    // Shows the module dock, adding modules at a graph point; `clearSearch` empties its query and category.
    void openModuleDock(juce::Point<float> graphPosition, bool clearSearch);

    // Where the graph commands and the modules' context commands are carried out. Without a graph hook a
    // command goes to the view's performGraphAction; without a module hook the module builds the command,
    // which runs as one undo step when the module can revert it, else at once.
    std::function<void(int action, juce::Point<float> graphPosition)> onGraphContextAction;
    std::function<void(const PendingModuleContextAction&)> onModuleContextAction;

    // Where the module browser window and the module dock stand: a copy of the parts of their state that
    // the open requests set (the full states below).
    struct ModuleBrowserRequest
    {
        bool visible = false;
        bool focusRequested = false;
        juce::Point<float> windowPosition;
        juce::Point<float> spawnPosition;
    };
    struct ModuleDockRequest
    {
        juce::Point<float> addPosition;
        bool focusRequested = false;
        // Both the query and the category are empty.
        bool searchCleared = false;
    };
    ModuleBrowserRequest getModuleBrowserRequest() const;
    ModuleDockRequest getModuleDockRequest() const;

    // ---- the module dock and the module browser window -----------------------------------------------------
    // What the canvas's key and mouse handlers call on the message thread; each takes the ImGui lock.
    // Tab: hides the dock when it shows (its focus, search activity and drag dropped), else shows it adding
    // modules at the graph area's centre, its search kept.
    void toggleModuleDock();
    // Shift+Tab: opens the browser at `canvasPoint` when it lies in the graph area, else at the area's centre.
    void openModuleBrowserAt(juce::Point<float> canvasPoint);
    // The mouse-up that ends a dock drag. Inside the graph area the dragged row is queued at that point (the
    // next frame hands it on) and the next double-click or Enter add goes 20 pixels further; anywhere else
    // nothing is added. The drag ends either way. True when a module was queued.
    bool dropModuleDockItem(juce::Point<float> canvasPoint);
    bool isModuleDockDragging() const;
    void clearModuleDockDrag();
    // The dock's search field keys: Down and Up move the highlight, Return adds the highlighted row at the add
    // position, Escape empties a query that has text (false when there was none).
    void moveModuleDockSelection(int delta);
    bool addSelectedModuleDockEntry();
    bool clearModuleDockSearch();
    // The browser's keys: Down and Up move the highlight, Return adds the highlighted row where the browser
    // was opened and closes it; Escape closes it.
    void moveModuleBrowserSelection(int delta);
    bool addSelectedModuleBrowserEntry();
    void closeModuleBrowser();
    // The rectangles the panels drew in their last frame (empty while hidden), for the pointer routing.
    juce::Rectangle<float> getModuleDockRect() const;
    juce::Rectangle<float> getModuleBrowserRect() const;
    ModuleDockState getModuleDockState() const;
    ModuleBrowserState getModuleBrowserState() const;
    // The rows the dock (its query and category) and the browser (its query) list now.
    std::vector<ModuleBrowserEntry> collectModuleDockEntries();
    std::vector<ModuleBrowserEntry> collectModuleBrowserWindowEntries();
    // ---- the context menu -------------------------------------------------------------------------------------
    // A right press on the graph background or on a node (message thread) opens the menu at the next frame,
    // at a canvas point and the graph point under it; opening one while another is open replaces it.
    void openBackgroundContextMenu(juce::Point<float> screenPosition, juce::Point<float> graphPosition);
    void openNodeContextMenu(const NodeComponent& node, juce::Point<float> screenPosition, juce::Point<float> graphPosition);
    // The front-panel page view's right press, inside the frame; only a control has a menu.
    void openFrontPanelItemContextMenu(const Serialization::FrontPanelItem& item, juce::Point<float> screenPosition);
    void resetContextMenu();
    // A copy of the menu's state as the next frame will find it.
    CanvasContextMenuState getContextMenuState() const;

    // ---- dialogs ----------------------------------------------------------------------------------------------
    // Shows a dialog described as data as the canvas's modal popup (see ImGuiDialogPresenter); a dialog
    // still showing goes without calling its callbacks. From the message thread or from inside the frame.
    void showGraphDialog(GraphDialogModel model, GraphDialogResultCallback onResult,
                         GraphDialogFieldChangedCallback onFieldChanged = {});
    // A yes/no question: "Yes" and "Cancel" for empty labels; `onAccept` runs on the message thread only
    // when it is accepted.
    void requestConfirmationDialog(std::string title, std::string message, std::string acceptLabel,
                                   std::string cancelLabel, std::function<void()> onAccept);
    ImGuiDialogPresenter& getDialogPresenter() noexcept { return dialogPresenter; }

    // ---- Variants: the top bar's selector popup, stepping, and the Variant dialogs ---------------------------
    // Drawn and called inside the frame. The popup's items and the step buttons post what they choose to
    // the message thread: applying a Variant sets values over the graph and clears the undo histories.
    // Nothing is drawn, stepped or opened without a patch document.
    void drawVariantPopupContents();
    void stepVariant(int direction);
    // Each hands a dialog to showGraphDialog; its answer reaches the view's Variant hooks on the message
    // thread, and a refusal shows a toast. Edit opens only on a Variant (not Base), the manager only with
    // at least one Variant.
    void openCreateVariantDialog();
    void openEditVariantDialog();
    void openVariantManagerDialog();

    // ---- the patch information popup (inside the frame) -------------------------------------------------------
    // Fills the edit fields from the patch's metadata; the top bar calls it right before it opens the popup
    // "Patch Information##front-panel-metadata-popup".
    void loadPatchInformationEditor();
    // Draws that popup while ImGui keeps it open. Save hands the fields to the message thread, which writes
    // them into the metadata and announces the change; Cancel or Escape closes without writing.
    void drawPatchInformationPopup();
    // The popup's zero-terminated UTF-8 edit fields. Frames only.
    struct PatchInformationBuffers
    {
        std::array<char, 256> patchInfoTitleBuffer {};
        std::array<char, 256> patchInfoAuthorBuffer {};
        std::array<char, 1024> patchInfoTagsBuffer {};
        std::array<char, 2048> patchInfoDescriptionBuffer {};
        std::string patchInfoCategory { "misc" };
    };
    const PatchInformationBuffers& getPatchInformationBuffers() const noexcept { return patchInformation; }

    // ---- the submodule navigation bar -------------------------------------------------------------------------
    // Where the bar under the top bar stands: only inside a submodule in Edit Graph view, else empty. Any
    // thread that may read the view.
    juce::Rectangle<float> getSubmoduleNavigationBounds() const;
    // Whether a press at the point belongs to the bar (its bounds grown by 2 px).
    bool isPointInSubmoduleNavigation(juce::Point<float> point) const;
    // Drawn by the frame with the status overlays; "Up" and a picked level are posted to the message thread.
    void drawSubmoduleNavigation();

    // ---- the Automation Manager -------------------------------------------------------------------------------
    // Message thread ("Automation Manager" command): opens it on the patch's root graph (else the shown one).
    void openAutomationManager();
    // The frame draws it; other threads touch it only under the view's lock.
    ImGuiAutomationManager& getAutomationManager() noexcept { return automationManager; }
    // Where the manager's questions go. The canvas installs one that shows the view's dialog on the message
    // thread and runs the accept action there. Frames read it under the view's lock: set another under it.
    void setAutomationConfirmationHandler(ImGuiAutomationManager::ConfirmationRequest handler);
    const ImGuiAutomationManager::ConfirmationRequest& getAutomationConfirmationHandler() const noexcept
    {
        return automationConfirmation;
    }

    // ---- the preset browser (view mode 3) ------------------------------------------------------------------
    // Both serialise their calls through the ImGui lock; containsPoint of the view needs no lock.
    Presets::PresetBrowserModel& getPresetBrowserModel() noexcept { return presetBrowserModel; }
    PresetBrowserView& getPresetBrowserView() noexcept { return presetBrowserView; }
    // Any thread (editor command, top bar, key handler, frame): on the message thread, ends the pointer work,
    // closes the module browser and the Automation Manager (disarming MIDI learn), remembers the view mode
    // to return to unless the browser already shows, and switches to the Preset Browser mode.
    void openPresetBrowser();
    // The browser's load callback, called inside the frame. A patch that would replace one with unsaved
    // structural changes asks "Load p00tch" first; a saved submodule is inserted without asking.
    void requestPresetBrowserLoad(Presets::PresetRecord record);
    // Any thread: the message thread hands the record to the view's preset-load hook (a patch replaces the
    // patch, a saved submodule is inserted) and starts the cable transition. The mode stays.
    void performPresetBrowserLoad(Presets::PresetRecord record);
    // The browser's close callback, called inside the frame: the message thread hides the browser and returns
    // to the view mode resolvePresetBrowserReturnMode gives.
    void closePresetBrowser();
    // Message thread: the mode the browser opened from; Operate and Layout only while the front panel has a
    // visible item, else Edit Graph.
    EditorViewMode resolvePresetBrowserReturnMode() const;

    // ---- parameter gestures ----------------------------------------------------------------------------------
    // A widget changed `parameterId` of `module`: extends the pending gesture on that same parameter, or
    // (with `allowStart`) commits any other pending gesture and starts one from the parameter's value now.
    // Returns the gesture the widget makes its change in (GraphCore::ValueGestureScope), 0 when none is pending.
    GraphCore::ValueGestureId trackParameterEditGesture(const std::shared_ptr<GraphCore::NodeProcessor>& module,
                                   const std::string& parameterId, const GraphCore::Parameter& parameter,
                                   bool allowStart);
    // The caller holds `gestureLock`.
    std::optional<PendingParameterGesture> takePendingParameterGesture();
    // Records the gesture as one "Change Parameter" step, or nothing when its module is gone or the value
    // came back to where it started. Ends the module's host gesture when one was begun.
    void commitPendingParameterGesture(PendingParameterGesture gesture);
    void commitPendingParameterGestureNow();
    bool hasPendingParameterGesture() const;
    ParameterGestureStarts& getGestureStartValues() noexcept { return gestureStartValues; }

    // ---- the inspector ----------------------------------------------------------------------------------------
    // The side window for the one selected module, drawn inside the canvas frame (the Edit Graph drawing
    // calls it): its name, a value editor per parameter and the member controls of its pin families. A value
    // edit is set on the module at once and recorded through the view as one undo step; a family edit is
    // queued for the message thread.
    void drawInspectorPanel();
    void drawInspectorParameterRow(NodeComponent& node, const std::string& parameterId, GraphCore::Parameter& parameter);
    void drawInspectorParameterWidget(NodeComponent& node, const std::string& parameterId,
                                      GraphCore::Parameter& parameter);
    // One edit each. The value before an edit is kept under "uuid|parameter id" in `gestureStartValues`
    // until the edit is committed; the slider and int appliers with `final` false only set the value.
    void applyInspectorFloatEdit(NodeComponent* node, const std::string& parameterId, GraphCore::Parameter& parameter,
                                 float value);
    void applyInspectorFloatSliderEdit(NodeComponent* node, const std::string& parameterId,
                                       GraphCore::Parameter& parameter, float value, bool final);
    void applyInspectorIntEdit(NodeComponent* node, const std::string& parameterId, GraphCore::Parameter& parameter,
                               int value, bool final);
    void applyInspectorBoolEdit(NodeComponent* node, const std::string& parameterId, GraphCore::Parameter& parameter,
                                bool value);
    void applyInspectorChoiceEdit(NodeComponent* node, const std::string& parameterId, GraphCore::Parameter& parameter,
                                  const GraphCore::ChoiceOption& choice);
    void applyInspectorStringEdit(NodeComponent* node, const std::string& parameterId, GraphCore::Parameter& parameter,
                                  const juce::String& text);
    // The frame's state; the caller holds the ImGui lock.
    InspectorPanelState& getInspectorState() noexcept { return inspector; }
    // Message thread (takes the ImGui lock): shows the window with the keyboard focus, revealing a
    // parameter of the selected module when `revealParameterId` is not empty; or hides it.
    void showInspector(std::string revealParameterId = {});
    void hideInspector();
    // Shows the inspector on `node` (selected by the caller) with `parameterId`'s row scrolled into view and
    // flashing from `nowMs` on: an undone or redone inspector edit shows where it happened. Message thread.
    void requestParameterReveal(NodeComponent& node, const std::string& parameterId, juce::uint32 nowMs);
    // Where the last frame drew the inspector window, in canvas pixels; empty when it drew none (hidden, or
    // a view mode that does not draw it). Any thread.
    juce::Rectangle<float> getLastInspectorRectangle() const;

    // ---- the top bar ------------------------------------------------------------------------------------------
    // Where the bar's parts sit now. Any thread that may read the view.
    TopBarLayout computeTopBarLayout() const;
    // Whether the point lies on the bar, whose presses belong to its buttons, never to the graph.
    bool isPointInTopBar(juce::Point<float> point) const;
    // Drawn first in every frame, in every view mode (OpenGL thread, inside the frame).
    void drawTopBar();
    bool drawTopBarIconButton(ImDrawList* list, int id, juce::Rectangle<float> area, int iconSlot, bool enabled,
                              bool selected, bool warning);
    void drawTopBarActionStrip(float x0, float x1, float centreY);
    // The "Menu" popup's items, between its BeginPopup and EndPopup.
    void drawTopBarMenu();

    // ---- the front panel: controls, selection and widget state -------------------------------------------------
    // One item of the active page, drawn and played inside the frame (OpenGL thread, the view's lock and the
    // ImGui lock held): in the Operate view a control's clicks, drags, wheel turns and typed values set its
    // module's parameter at once and become undo steps; in the Layout view it only shows its state.
    // `screenRect` is the item on screen, `pageOrigin` the screen point of the artboard's top left corner.
    void drawFrontPanelItem(const Serialization::FrontPanelItem& item, FrontPanelScreenRect screenRect, ImVec2 pageOrigin,
                            bool layoutMode);

    // What the control renderer hands the Layout view's move and resize of the item it has just drawn.
    struct FrontPanelItemLayoutContext
    {
        bool layoutMode = false;
        std::string itemId;
        // The item in the view's front panel, changed in place by a drag; null when the model has none.
        Serialization::FrontPanelItem* item = nullptr;
        const FrontPanelItemBinding* binding = nullptr;
        ImVec2 screenMin;
        ImVec2 screenMax;
        FrontPanelScreenRect screenRect;
        ImVec2 pageOrigin;
        std::uint32_t accent = 0;
        ImDrawList* drawList = nullptr;
    };
    // Moves and resizes the item in the Layout view; nothing outside it. Called last for every drawn item.
    void editFrontPanelItemLayout(const FrontPanelItemLayoutContext& context);

    // The front-panel editor's state between frames. Frames read and write it under the view's lock, and so
    // does the message thread where it repairs the selection after a front-panel undo or redo.
    std::string frontPanelPrimaryItemId;
    std::unordered_set<std::string> frontPanelSelection;
    std::string frontPanelDragItemId;
    FrontPanelDragMode frontPanelDragMode = FrontPanelDragNone;
    std::optional<Serialization::FrontPanelModel> frontPanelDragSnapshot;
    // Panel-space rectangles of the selected items at the press that started a move or resize.
    std::unordered_map<std::string, Serialization::FrontPanelRect> frontPanelDragStartRects;
    bool frontPanelMarqueeActive = false;
    std::optional<Serialization::FrontPanelModel> frontPanelWidgetSnapshot;
    std::string frontPanelWidgetSnapshotId;
    juce::String frontPanelWidgetUndoName;
    std::unordered_map<std::string, FrontPanelControlUiState> frontPanelControlStates;
    int frontPanelControlStatesPruneFrame = 0;
    std::unordered_map<std::string, std::vector<FrontPanelMeterChannelState>> frontPanelMeterStates;
    std::unordered_map<std::string, double> frontPanelMeterTimes;
    std::unordered_map<std::string, std::array<char, 256>> frontPanelTextBuffers;
    // A control took this frame's wheel turn: the page does not scroll with it.
    bool frontPanelWheelConsumed = false;

    // ---- the front-panel page view (Operate and Layout views) -------------------------------------------------
    // The active page of the view's front panel on its artboard, in place of the graph: the backdrop, the
    // items, the tabs, the scrollbars and, in Layout, the guides, the marquee and Delete. `area` is the page
    // area of the canvas layout. OpenGL thread, inside the frame, under the view's lock and the ImGui lock.
    void drawFrontPanelPage(FrontPanelScreenRect area);
    // One tab per visible page along `strip`, each at least 70 px wide; a click shows its page.
    void drawFrontPanelPageTabs(FrontPanelScreenRect strip);

    // What the page view keeps between frames; the frame's own, under the view's lock.
    float frontPanelScrollX = 0.0f;
    float frontPanelScrollY = 0.0f;
    float frontPanelMaxScrollX = 0.0f;
    float frontPanelMaxScrollY = 0.0f;
    bool frontPanelScrollbarDragX = false;
    bool frontPanelScrollbarDragY = false;
    float frontPanelScrollbarGrabX = 0.0f;
    float frontPanelScrollbarGrabY = 0.0f;
    // The page the scroll state belongs to: another page starts at the top left.
    std::string frontPanelScrollPageId;
    int frontPanelLastViewMode = -1;
    // Screen position of panel (0, 0) and the rectangle of every item placed in this frame.
    ImVec2 frontPanelPageOrigin { 0.0f, 0.0f };
    std::unordered_map<std::string, FrontPanelScreenRect> frontPanelItemScreenRects;
    bool frontPanelMarqueeAdditive = false;
    ImVec2 frontPanelMarqueeStart { 0.0f, 0.0f };
    ImVec2 frontPanelMarqueeEnd { 0.0f, 0.0f };

    // ---- the front-panel background image ---------------------------------------------------------------------
    // Asks the message thread for an image file to embed as the panel's background; returns at once.
    void requestFrontPanelBackgroundImport();
    // The message-thread half once a file is chosen: refuses anything but a regular file of 1 to 8 MiB
    // (telling the user when it is too large), asks first above 1 MiB, then embeds the file's bytes.
    void importFrontPanelBackgroundFile(const juce::File& file);
    // The artboard's backdrop, with the active page's background image when it has one. Inside the frame.
    void drawFrontPanelBackground(FrontPanelScreenRect artboard);
    // True when the image was drawn; decodes and uploads an asset once, and never retries one that failed
    // until the asset changes.
    bool drawFrontPanelBackgroundImage(const Serialization::FrontPanelBackground& background,
                                       FrontPanelScreenRect artboard);
    // Drops the cached image and empties the cached id. The texture goes at once on the OpenGL thread with
    // the canvas's context current; from anywhere else it is left to the next frame to delete.
    void releaseFrontPanelBackground();

    juce::String frontPanelBackgroundAssetId;
    juce::Image frontPanelBackgroundImage;
    std::unique_ptr<CanvasTexture> frontPanelBackgroundTexture;
    std::unique_ptr<juce::FileChooser> frontPanelBackgroundChooser;
    // Set by a release made where the texture cannot be deleted; the next frame deletes it.
    std::atomic<bool> frontPanelBackgroundTextureStale { false };
    // The asset that failed to decode, told apart by its id and its data, so that it is not decoded again.
    struct FailedBackgroundAsset
    {
        juce::String id;
        juce::String mimeType;
        const void* data = nullptr;
        int length = 0;
    };
    FailedBackgroundAsset frontPanelBackgroundFailedAsset;
    // Decodes of background assets so far (failed ones included).
    int frontPanelBackgroundDecodeCount = 0;


    // ---- juce::Component --------------------------------------------------------------------------------------
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void resized() override;
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    bool keyPressed(const juce::KeyPress& key) override;
    bool keyStateChanged(bool isKeyDown) override;
    void focusLost(FocusChangeType cause) override;

    GraphViewComponent& getOwner() noexcept { return owner; }

    // ---- the front panel's layout inspector (OpenGL thread, inside the frame, Layout mode) -----------------
    // The fixed panel at the right of the page area (screen pixels): accent, artboard, background, widgets,
    // snapping, pages, the selected controls and adding graph controls. Nothing without a front panel.
    // Buttons, boxes and entered text are one undo step each; a drag, slider or colour edit is one step
    // from its press to its release.
    void drawFrontPanelLayoutInspector(Serialization::FrontPanelRect area);
    void drawFrontPanelCanvasSettings();
    void drawFrontPanelBackgroundSettings();
    void drawAddFrontPanelWidgetPopup();
    // A text block (1), group divider (2), input meter (3) or output meter (4) on the active page, placed
    // in the next free cell and made the only selection; any other kind does nothing.
    void addFrontPanelWidget(int kind);
    // The settings of one selected widget; nothing for a graph control or with two or more selected.
    void drawFrontPanelWidgetSettings(const Serialization::FrontPanelItem& item, int selectedCount);
    // Name, colour, grouping, widget settings, page and removal of the selection on the active page.
    void drawFrontPanelSelectedControls(const Serialization::FrontPanelItem& primary);
    // The primary selected item when it lies on the active page; one on another page ends the selection.
    Serialization::FrontPanelItem* findPrimaryFrontPanelItemOnPage();
    // In the selected set and on the active page: what removal and the Delete key take away.
    bool isSelectedFrontPanelItemOnPage(const Serialization::FrontPanelItem& item) const;
    void removeFrontPanelItemsIf(Serialization::FrontPanelModel& model) const;
    // Why "Add selected graph control(s)" is disabled.
    juce::String getFrontPanelAddSelectionTooltip() const;

    // Edit buffers of the inspector's text fields, each with the id of the page or item it was loaded from;
    // emptying the id reloads the buffer in the next frame.
    std::array<char, 128> frontPanelPageNameBuffer {};
    std::string frontPanelPageNameBufferKey;
    std::array<char, 256> frontPanelNameBuffer {};
    std::string frontPanelNameBufferKey;
    std::array<char, 1024> frontPanelWidgetTextBuffer {};
    std::string frontPanelWidgetTextBufferKey;

    // ---- front-panel move and resize (Layout view, inside the frame) ---------------------------------------
    // Where the pressed item stood (panel space) and where the pointer was (screen) when the drag began; the
    // next press overwrites both.
    Serialization::FrontPanelRect frontPanelDragStartRect;
    ImVec2 frontPanelDragStartMouse {};
    // One frame of a drag: the pressed item, or every selected item, recomputed from the start rectangles
    // for the pointer's distance (dx, dy) from the press.
    void dragFrontPanelItems(const FrontPanelItemLayoutContext& context, float dx, float dy);

    // ---- front-panel meter levels ----------------------------------------------------------------------------
    // The processor's chain is valid only inside a message-thread callback, so the timer copies the meters'
    // channels (connected channels with their levels) and frames read that copy. `kind` 3 is the input meter,
    // 4 the output meter. Message thread: takes the view's lock to swap the copy in; nothing is copied while
    // no meter is on the front panel.
    void copyFrontPanelMeterChannels();
    // Under the view's lock (inside the frame, or the timer). Empty for any other kind.
    const std::vector<FrontPanelMeterChannelState>& getFrontPanelMeterChannels(int kind) const;
    // Whether a meter still shows movement: a copied or smoothed channel level or glow above 0.001. Under the
    // view's lock.
    bool isAnyFrontPanelMeterMoving() const;
    std::array<std::vector<FrontPanelMeterChannelState>, 2> frontPanelMeterChannelCopy;

    // ---- the Edit Graph view ----------------------------------------------------------------------------------
    // The pointer work of the graph as the frame draws it: what is hovered, dragged, renamed or inspected.
    // The pointer handlers write it on the message thread under the view's lock, which every frame holds
    // while it reads it; the frame itself only drops pointers whose component has gone.
    struct GraphPointerState
    {
        NodeComponent* hoveredNode = nullptr;
        NodeComponent::PinComponent* hoveredPin = nullptr;
        EdgeComponent* hoveredCable = nullptr;
        NodeComponent* renamingNode = nullptr;
        // The node the inspector shows while it is shown.
        NodeComponent* inspectedNode = nullptr;
        std::vector<NodeComponent*> dragList;
        bool nodeDragActive = false;
        bool panActive = false;
        bool cableDragActive = false;
        NodeComponent::PinComponent* cableDragSource = nullptr;
        juce::Point<float> cableDragEnd;
        bool marqueeActive = false;
        juce::Point<float> marqueeStart;
        juce::Point<float> marqueeCurrent;
        HostNodeComponent* resizeNode = nullptr;
        bool renameActive = false;
        juce::Rectangle<float> renameFieldRect;
    };
    // Under the view's lock.
    GraphPointerState& getGraphPointerState() noexcept { return graphPointer; }

    // ---- pointer work on the graph (message thread unless said) ----------------------------------------------
    // Each lasting edit ends in one of the view's undoable operations (move, clone, connect, reconnect,
    // delete cable); selection, marquee, pan and editor sizes change the view's components at once.
    void updateHover(juce::Point<float> point);
    void clearHover();
    void selectNodeForClick(NodeComponent& node, const juce::ModifierKeys& mods);
    void selectCableForClick(EdgeComponent& cable, const juce::ModifierKeys& mods);
    void beginNodeDrag(NodeComponent& node, juce::Point<float> point, const juce::ModifierKeys& mods);
    void updateNodeDrag(juce::Point<float> point, const juce::ModifierKeys& mods);
    void endNodeDrag(bool commit);
    void beginCableDrag(NodeComponent::PinComponent& pin, juce::Point<float> point, const juce::ModifierKeys& mods);
    void updateCableDrag(juce::Point<float> point);
    void endCableDrag(bool commit);
    void beginMarquee(juce::Point<float> point, bool additive);
    void updateMarquee(juce::Point<float> point);
    void endMarquee(bool commit);
    void beginPan(juce::Point<float> point);
    void updatePan(juce::Point<float> point);
    void beginNodeResize(HostNodeComponent& node, juce::Point<float> point, const juce::ModifierKeys& mods);
    void updateNodeResize(juce::Point<float> point);
    void endNodeResize(bool commit);
    // Opens the name field over the node's title row; the canvas takes the keyboard focus.
    void beginRename(NodeComponent& node);
    // Ends the rename; with `commit` the module takes the typed name when it is free, else a name already
    // used shows "Module name already used". From the frame (OpenGL thread) the rename is posted.
    void finishRename(bool commit);
    bool isRenaming() const;
    // The title row: the title rectangle narrowed to at most 22 x zoom pixels high, centred on it.
    juce::Rectangle<float> getNodeTitleRowScreenRect(const NodeComponent& node) const;
    bool isAnyPointerInteractionOpen() const;
    // A copy taken under the view's lock: the frame drops vanished pins, nodes and cables from it.
    GraphPointerState snapshotGraphPointer() const;
    // Abandons every open interaction (nothing committed); clears the hover and the cached buttons.
    void cancelPointerInteractions();
    // The view is about to drop its components: forget every pointer into them, committing nothing but the
    // pending parameter gesture.
    void resetInteractionState();
    // The graph snap grid a node drag uses: 20 for a size that is not finite or not positive, else the size
    // kept within [2, 256].
    static float effectiveGraphGridSize(float gridSize);

    // Draws the Edit Graph content into the canvas window: background, cables, nodes with their pins,
    // titles, badges and inline editors, the marquee, the scrollbars and the pin tooltip. OpenGL thread,
    // inside the frame, under the view's lock and the ImGui lock.
    void drawGraphView();
    // Starts the cable transition: cables swing (hanging cables) or grow (others) from now on. Message thread.
    void startGraphTransition();
    double getGraphTransitionStartMs() const noexcept { return graphTransitionStartMs.load(); }

    // Geometry with this canvas's layer order (hover, rename, inspector, drag). Under the view's lock.
    NodeLayerState getNodeLayerState() const;
    int computeNodeLayerKey(const NodeComponent& node) const;
    NodeComponent* findNodeAt(juce::Point<float> point) const;
    NodeComponent::PinComponent* findPinAt(juce::Point<float> point) const;
    EdgeComponent* findCableAt(juce::Point<float> point) const;
    HostNodeComponent* findResizeGripAt(juce::Point<float> point) const;
    // Whether an ImGui panel, popup or dialog covers the point, and whether the point belongs to ImGui
    // rather than to the graph. Panels that are not built or not open capture nothing.
    bool isPointInModuleBrowser(juce::Point<float> point) const;
    bool isPointInModuleDock(juce::Point<float> point) const;
    bool isPointOverCanvasPanel(juce::Point<float> point) const;
    bool isPointCapturedByUi(juce::Point<float> point) const;
    // The Automation Manager is open, or its window holds the point.
    bool isAutomationManagerOver(juce::Point<float> point) const;
    // Whether the node's inline editor turned out to have no ImGui face; then the canvas treats the node as
    // having no inline editor for as long as it lives. Under the view's lock.
    bool isInlineEditorUnavailable(const NodeComponent& node) const;

    // What the last Edit Graph frame drew after culling.
    int getLastDrawnNodeCount() const noexcept { return lastDrawnNodes.load(); }
    int getLastDrawnCableCount() const noexcept { return lastDrawnCables.load(); }
    // Whether the pointer is on a scrollbar of the view with a button down (or is a touch or a pen). The
    // timer asks on the message thread and leaves the answer for the frame; the default asks JUCE's mouse
    // sources.
    void setScrollBarDragQuery(std::function<bool(const juce::ScrollBar&)> query);

    // ---- what tests and diagnostics read or set -----------------------------------------------------------
    // The millisecond clock of toasts, gestures and frame times; the default reads JUCE's counters.
    void setMillisecondClock(std::function<double()> clock);
    // Whether a mouse button is down anywhere; the default asks JUCE's real-time modifiers.
    void setMouseButtonQuery(std::function<bool()> query);
    // The catalogue the module dock and the module browser offer; null (the default) for the embedded one.
    // Set it before the panels draw; it must outlive the canvas.
    void setModuleCatalogue(const std::vector<Presets::ModuleCatalogCategory>* catalogue) noexcept
    {
        moduleCatalogue = catalogue;
    }
    // Called on the OpenGL thread at the end of each drawn frame, after the frame posted its queued edits to
    // the message thread, with the GL and the ImGui contexts current and both locks held; empty to stop.
    void setFrameObserver(std::function<void()> observer);
    // Called on the OpenGL thread inside each frame's canvas window, after the view mode's content and before
    // the panels above it, with both locks held; for tests that draw into a real frame. Empty to stop.
    void setFrameContentHook(std::function<void()> hook);
    int getContextCreationCount() const noexcept { return contextCreations.load(); }
    int getContextClosingCount() const noexcept { return contextClosings.load(); }
    int getFrameCount() const noexcept { return frameCount.load(); }
    // Whether a frame the OpenGL thread started is waiting for the view lock now. Read by a thread that holds
    // that lock, it stays true until the frame gives way to a detach: no frame gets past the wait meanwhile.
    bool isFrameWaitingForViewLock() const noexcept { return frameWaitingForViewLock.load(); }
    // Frames begun so far (the view lock taken); inside a frame, that frame's own number.
    int getFramesBegunCount() const noexcept { return framesBegun.load(); }
    int getRepaintRequestCount() const noexcept { return repaintRequests.load(); }
    // Which of the 17 icon slots got a texture at the last context creation, one bit per slot.
    std::uint32_t getFilledIconSlots() const noexcept { return filledIconSlots.load(); }
    // Whether the last context teardown freed the textures and the ImGui context.
    bool wasTornDownCleanly() const noexcept { return tornDownCleanly.load(); }
    // ImGui contexts and icon textures of every canvas in the process that are not freed yet.
    static int getLiveGpuResourceCount() noexcept;
    // The delta time the last frame gave ImGui, in seconds.
    double getLastFrameDeltaSeconds() const noexcept { return lastFrameDeltaSeconds.load(); }

private:
    // A press or release of one pointer button, where it happened, and for a press JUCE's count of the clicks
    // it makes (2 for the second press of a double-click; 0 where JUCE gave none).
    struct ButtonChange
    {
        bool down = false;
        int clicks = 0;
        float x = 0.0f, y = 0.0f;
    };
    // One pointer button as the frames see it. ImGui 1.86 samples the buttons once per frame, so every press
    // and release is handed to a frame of its own, in the order they came, however many arrive between two
    // frames: a press that ends before the next frame is still held down for that one frame, and a quick
    // second click is not merged into the first.
    struct CachedButton
    {
        bool shown = false;
        std::vector<ButtonChange> pending;
    };

    // The appliers' common road: keep the value before the edit, set the new one, let the module hear it,
    // and unless `commit` is false record the edit.
    void applyInspectorEdit(NodeComponent* node, const std::string& parameterId, GraphCore::Parameter& parameter,
                            const std::function<bool(GraphCore::Parameter&)>& set, bool commit);
    void publishInspectorRectangle(juce::Rectangle<float> area);
    void drawStatusOverlays();
    // The front-panel inspector's immediate edits: the model copied, changed in place, committed as one step.
    void commitFrontPanelImmediateEdit(const juce::String& undoName,
                                       const std::function<void(Serialization::FrontPanelModel&)>& change);
    // Keeps the page view's scroll inside the range a new artboard size leaves.
    void clampFrontPanelScrollAfterResize(float widthChange, float heightChange);
    // The module dock and the module browser window, drawn in the frame.
    void drawModuleDock();
    void drawModuleBrowser();
    void drawModuleBrowserRows(const std::vector<ModuleBrowserEntry>& rows, bool& open);
    void drawModuleDockRows(const std::vector<ModuleBrowserEntry>& rows);
    void drawModuleDockInfoPopup();
    // Queues the row's module or saved submodule at a graph point; false when the row holds neither.
    bool queueModuleEntry(const ModuleBrowserEntry& entry, juce::Point<float> graphPosition);
    // The caller holds the ImGui lock.
    void closeModuleBrowserLocked();
    void clearModuleDockDragLocked();
    juce::Point<float> graphAreaCentreInGraph() const;
    // Where the dock adds its next module by double-click or Enter (see `addPositionChosen`). The caller
    // holds the ImGui lock.
    juce::Point<float> nextModuleDockAddPosition();
    // What the panels search: the view's rules, the preset model's snapshot, the catalogue in use.
    ModuleSearchSources moduleSearchSources() const;
    // The context menu: drawn in the frame; its entries queue what they stand for.
    void drawContextMenu();
    bool drawContextMenuItems(const std::vector<GraphCore::NodeContextMenuItem>& items, std::string_view path);
    void handOverContextMenu(CanvasContextMenuState menu, bool fromPointerHandler);
    void performModuleContextCommand(const PendingModuleContextAction& request);
    void drawAutomationManager();
    void drawPresetBrowser();
    // The message-thread halves of openPresetBrowser and closePresetBrowser.
    void enterPresetBrowser();
    void leavePresetBrowser();
    void triggerFrame();
    double nowMs() const;
    void feedPointerInput();
    void setCachedButtons(const juce::ModifierKeys& mods, bool pressed, juce::Point<float> at, int clicks = 0);
    void clearCachedButtons(bool keepUnseenPresses);
    // A press or release after those already queued for the frames; nothing when the button is already so.
    static void queueButtonChangeLocked(CachedButton& button, const ButtonChange& change);
    bool isAnyMouseButtonDown() const;
    void createIconTextures();
    void deleteIconTextures();

    // ---- the Edit Graph view (OpenGL thread, inside the frame) ---------------------------------------------
    void dropStaleGraphPointers();
    float computeGraphTransitionProgress() const;
    void updateGridFocus(const juce::Rectangle<float>& area);
    void drawGraphCables(ImDrawList& list, const juce::Rectangle<float>& cullArea, float transition);
    void drawCableDragPreview(ImDrawList& list);
    bool isCompatibleCableTarget(const NodeComponent::PinComponent& pin) const;
    bool drawHostNodeInlineEditor(HostNodeComponent& node);
    void drawEditorToggleButton(HostNodeComponent& node);
    void drawPinTooltip();
    // The rename field over the title row, drawn in the frame for the node being renamed.
    void drawRenameField(NodeComponent& node, juce::Rectangle<float> rectangle);
    // The message-thread half of a rename: the module takes `raw` when it is free.
    void applyRename(const uuids::uuid& nodeId, std::string raw);
    // The ends of a release on the graph, as a mouse-up or the timer after a release outside the window.
    void endGraphInteractionsAsRelease(juce::Point<float> point, bool withPoint);
    // The graph's part of the mouse handlers, in Edit Graph view.
    void graphMouseDown(const juce::MouseEvent& event);
    HostNodeComponent* lockedResizeGripAt(juce::Point<float> point);
    // Whether a wheel turn at the point scrolls or zooms the graph (no panel, editor or field under it).
    bool wheelReachesGraph(juce::Point<float> point);
    // Keys reach ImGui as taps held for one frame. The callers hold the ImGui lock.
    void feedModifierKeysLocked(const juce::ModifierKeys& mods);
    static void setImGuiModifiers(const juce::ModifierKeys& mods);
    void tapImGuiKeyLocked(int imguiKey, const juce::ModifierKeys& mods);
    void feedKeyTaps();
    // At context creation: the key map and the system clipboard for ImGui's text fields.
    void installImGuiKeyboard();
    static void setClipboardTextCallback(void* userData, const char* text);
    static const char* getClipboardTextCallback(void* userData);
    // The timer's end of an interaction whose button went up outside the window (second tick without one).
    void endInteractionsWithoutButton(bool buttonDown);
    // The selected module's parameters and pin families in the ImGui inspector, beside the graph.
    void drawEditGraphInspector();
    // Message thread: what the frame shows of the view's scrollbars.
    void updateScrollBarDragFlags();

    template <typename Request, typename Flush>
    void postRequest(std::optional<Request>& slot, Flush flush);

    // ---- the top bar's host parameters --------------------------------------------------------------------
    // JUCE's VST3 wrapper drops gestures made off the message thread: the frame posts every step, in order.
    enum class HostParameterRole : int { bypass = 0, mix = 1, killDsp = 2 };
    enum class HostGestureStep { begin, value, end };
    juce::AudioProcessorParameter* getHostParameter(HostParameterRole role) const;
    // The value the frame shows: the last one posted while it is still on its way, else the parameter's.
    float readHostParameter(HostParameterRole role) const;
    void postHostParameterStep(HostParameterRole role, HostGestureStep step, float value = 0.0f);
    // Message thread: one posted step reaches the parameter.
    void applyHostParameterStep(juce::AudioProcessorParameter* parameter, HostParameterRole role, HostGestureStep step,
                                float value);
    // Message thread: ends the gestures whose begin reached the host and whose end did not.
    void endOpenHostGestures();
    // A bool host parameter flipped as one gesture.
    void toggleHostParameter(HostParameterRole role);
    void drawPluginMixControl(ImDrawList* list, const TopBarLayout& layout);
    void drawTopBarTitleBlock(ImDrawList* list, const TopBarLayout& layout);
    void drawTopBarActionMenuItem(int code, bool enabled);
    // Message thread: the repaint after a mix freeze change.
    void postViewRepaint();

    GraphViewComponent& owner;
    // Hands dialogs over under the view's lock, which every frame holds while it draws them.
    ImGuiDialogPresenter dialogPresenter;
    Presets::PresetBrowserModel presetBrowserModel;
    EditorViewMode presetBrowserReturnMode = EditorViewMode::Operate;
    PresetBrowserView presetBrowserView { &presetBrowserModel, &owner.getTheme() };

    juce::OpenGLContext openGLContext;
    ImGuiContext* imguiContext = nullptr;
    bool contextAttachmentEnabled = false;
    bool contextAttached = false;
    juce::ComponentPeer* attachedPeer = nullptr;
    // Set while the message thread detaches the context: a frame still waiting for the view lock gives way.
    std::atomic<bool> contextLetGo { false };
    // Detaches the context, which waits for the frame under way; the caller may hold the view lock.
    void detachContext();

    mutable juce::CriticalSection gestureLock;
    std::optional<PendingParameterGesture> pendingGesture;
    ParameterGestureStarts gestureStartValues;

    int repaintPhase = 0;
    double lastFrameSeconds = 0.0;

    std::vector<std::unique_ptr<CanvasTexture>> iconTextures;

    InspectorPanelState inspector;
    // Published by the frame for the hit tests of the message thread.
    mutable juce::SpinLock inspectorRectangleLock;
    juce::Rectangle<float> lastInspectorRectangle;
    // The frame that drew it: a frame that ends without drawing the inspector leaves it behind.
    int lastInspectorRectangleFrame = 0;

    PatchInformationBuffers patchInformation;

    ImGuiAutomationManager automationManager;
    ImGuiAutomationManager::ConfirmationRequest automationConfirmation;

    std::optional<PendingModuleCreate> pendingModuleCreate;
    std::optional<PendingGraphContextAction> pendingGraphContextAction;
    std::optional<PendingModuleContextAction> pendingModuleContextAction;
    std::optional<PendingModuleBrowserOpen> pendingModuleBrowserOpen;
    std::optional<PendingModuleDockOpen> pendingModuleDockOpen;
    ModuleBrowserState moduleBrowser;
    ModuleDockState moduleDock;
    const std::vector<Presets::ModuleCatalogCategory>* moduleCatalogue = nullptr;
    // Written under the ImGui lock, which the frame holds while it draws the menu.
    CanvasContextMenuState contextMenu;

    // What the pointer handlers leave for the next frame.
    std::atomic<float> cachedMouseX { -FLT_MAX };
    std::atomic<float> cachedMouseY { -FLT_MAX };
    // Held by the pointer handlers and the frame only to change or take the buttons' changes.
    juce::CriticalSection cachedButtonsLock;
    std::array<CachedButton, 5> cachedButtons;
    std::atomic<float> cachedWheelX { 0.0f };
    std::atomic<float> cachedWheelY { 0.0f };
    // JUCE keeps the modifier keys in a plain static that only the message thread may read.
    std::atomic<int> cachedModifierFlags { 0 };

    mutable juce::CriticalSection statusLock;
    juce::String toastText;
    juce::uint32 toastUntilMs = 0;
    float toastScale = 1.2f;

    std::atomic<bool> anyPopupOpen { false };
    std::atomic<bool> anyItemActive { false };
    std::atomic<bool> imguiCapturesPointer { false };
    // Written by the message thread, read by every frame on the OpenGL thread.
    std::atomic<bool> closing { false };
    std::vector<PendingStructuralMutation> pendingStructuralMutations;

    // The canvas's size in logical pixels, for the frame: the OpenGL thread never reads the component.
    std::atomic<int> frameWidth { 0 };
    std::atomic<int> frameHeight { 0 };

    std::function<double()> millisecondClock;
    std::function<bool()> mouseButtonQuery;
    juce::CriticalSection observerLock;
    std::function<void()> frameObserver;
    std::function<void()> frameContentHook;
    std::atomic<int> contextCreations { 0 };
    std::atomic<int> contextClosings { 0 };
    std::atomic<int> frameCount { 0 };
    std::atomic<bool> frameWaitingForViewLock { false };
    std::atomic<int> framesBegun { 0 };
    std::atomic<int> repaintRequests { 0 };
    std::atomic<std::uint32_t> filledIconSlots { 0 };
    std::atomic<bool> tornDownCleanly { false };

    // ---- the Edit Graph view ------------------------------------------------------------------------------------
    GraphPointerState graphPointer;
    // What the pointer work keeps beyond what the frame draws; message thread, except the rename fields
    // the frame reads and writes under the view's lock.
    struct GraphInteraction
    {
        struct DragEntry
        {
            NodeComponent* node = nullptr;
            float startX = 0.0f;
            float startY = 0.0f;
        };
        std::vector<DragEntry> dragEntries;
        juce::Point<float> nodeDragStartMouse;
        bool cloneDone = false;
        std::vector<uuids::uuid> cloneSourceNodeIds;
        std::vector<uuids::uuid> cloneSourceEdgeIds;
        bool marqueeMoved = false;
        bool marqueeAdditive = false;
        juce::Point<float> panStartMouse;
        juce::Point<float> panStartScroll;
        juce::Point<float> resizeGrabOffset;
        bool resizeChanged = false;
        std::array<char, 128> renameBuffer {};
        bool renameFocusRequest = false;
        // Timer ticks without a button while an interaction is open.
        int noButtonTicks = 0;
        // The last press went to ImGui; the next double-click reads and clears it.
        bool pressCapturedByUi = false;
        // The mouse buttons of the last press, as JUCE's raw modifier flags; 0 once it is released.
        int pressButtonFlags = 0;
    };
    GraphInteraction graphInteraction;
    // ImGui keys tapped since the last frame, and the ones that frame holds down; under the ImGui lock.
    // A tap keeps the modifiers of its press, so a shortcut whose Ctrl is let go (or that a pointer event
    // without Ctrl overtakes) before the frame still reaches ImGui as the shortcut.
    struct KeyTap
    {
        int key = -1;
        int modifierFlags = 0;
    };
    std::vector<KeyTap> pendingKeyTaps;
    std::vector<KeyTap> heldKeyTaps;
    // The clipboard as ImGui's fields see it, under the ImGui lock: what the last paste key fetched from
    // the system or the last copy put there; and what the getter handed out last, valid until its next call.
    std::string clipboardText;
    std::string clipboardHandout;
    // Written by the message thread (catenary switched on, a preset loaded), read by every frame.
    std::atomic<double> graphTransitionStartMs { 0.0 };
    // Frame-only: the grid's smoothed focus.
    juce::Point<float> focusPoint;
    float focusAmount = 0.0f;
    // Uuid texts of nodes whose inline editor has no ImGui face; frames only, under the view's lock.
    std::unordered_set<std::string> inlineEditorUnavailableNodes;
    std::atomic<int> lastDrawnNodes { 0 };
    std::atomic<int> lastDrawnCables { 0 };
    std::function<bool(const juce::ScrollBar&)> scrollBarDragQuery;
    std::atomic<bool> verticalScrollBarDragged { false };
    std::atomic<bool> horizontalScrollBarDragged { false };
    std::atomic<double> lastFrameDeltaSeconds { 0.0 };

    // ---- the top bar ------------------------------------------------------------------------------------------
    // Frame only: a host gesture on the mix is open, and the value the drag has reached.
    bool pluginMixGestureOpen = false;
    // Per host parameter role: steps posted and not yet applied, and the last value among them.
    std::array<std::atomic<int>, 3> hostStepsInFlight {};
    std::array<std::atomic<float>, 3> hostValuesInFlight {};
    // Message thread: gestures begun on the host and not yet ended.
    std::array<juce::AudioProcessorParameter*, 3> hostGesturesOpen {};
    // Frame only: where the Menu's queued actions say they were chosen.
    juce::Point<float> topBarMenuGraphPosition;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ImGuiGraphCanvasComponent)
};

} // namespace Vostrelle::Quillmere::UI
