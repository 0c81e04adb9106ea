#pragma once

#include "CableActivity.h"
#include "EdgeComponent.h"
#include "FrontPanelMenuState.h"
#include "GraphEditAction.h"
#include "GraphPopupMenuItem.h"
#include "NodeComponent.h"

#include "ui/dialogs/DialogOverlay.h"
#include "ui/dialogs/GraphDialogModel.h"

#include "engine/CompiledAudioChain.h"
#include "graphcore/Graph.h"
#include "graphcore/GraphViewTheme.h"
#include "graphcore/NodeEditorState.h"
#include "plugin/PluginProcessor.h"
#include "presets/PresetRecord.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/FrontPanelModel.h"
#include "serialization/PatchDocument.h"
#include "serialization/PatchVariants.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

enum class EditorViewMode : int
{
    Operate = 0,
    Layout = 1,
    EditGraph = 2,
    PresetBrowser = 3 // needs the GPU canvas
};

// The rectangles of the GPU canvas's window layout, in view pixels.
struct GraphCanvasLayout
{
    juce::Rectangle<int> bounds;
    juce::Rectangle<float> topBar;
    juce::Rectangle<float> graphArea;
    juce::Rectangle<float> moduleDock;
    juce::Rectangle<float> verticalScrollBar;
    juce::Rectangle<float> horizontalScrollBar;
    juce::Rectangle<float> rightPanelArea;
    juce::Rectangle<float> graphContentArea;
    juce::Rectangle<float> inspectorArea;
    float topBarItemsRight = 0.0f;
};

// The JUCE view and edit controller of one graph level: the patch's root graph or a submodule's nested
// graph. It owns one node component per module, maps view to graph coordinates through its zoom and two
// scroll bars, switches between the editor's view modes, and is the hub through which the editor window
// reaches the plug-in (the hooks below, installed by the editor; every one may be empty).
//
// Message thread, except where an operation says otherwise. `viewLock` guards the component maps and the
// components' state. The lock order: the view lock, then the processor's state lock, then a graph's
// structure lock; never the other way round.
//
// Who touches the patch document (its front panel, variants, metadata and view sizes) and the variant runtime: the
// canvas's frames change them in place (every edit of a frame normalises the whole document), the message thread
// reads and writes them (its timer, the variant, preset and program commands, the window's layout and edits) and the
// host's threads save and restore them. So every read and write of them, on any thread, holds the view lock, which
// the plug-in window's views share with their processor (AudioPluginAudioProcessor::getViewLock) and which the
// canvas holds for its whole frame; no thread works on a copy of the document, and the processor's members that
// touch it take the lock themselves. A restore of the host's state (on the host's thread) and a patch or preset load
// (on the message thread) replace the graph's tables and the document only inside it. A frame therefore reads the
// shown graph's tables and the document, and writes the document, without taking anything more. Whoever also needs
// the state lock takes it after the view lock; JUCE's lock of the processor's active editor comes before it (a
// window builds its views inside that lock), so nothing asks for the active editor inside the view lock. A
// replacement holding the view lock never waits for the message thread; the compile worker takes the state lock and
// graph locks, never the view lock; the audio thread takes none. Nothing that waits for the OpenGL thread runs
// inside the view lock, but for detaching the canvas's context (a layout inside the lock that leaves the canvas no
// room): a frame still waiting for the lock gives way to a detach. A shown submodule's nested graph that the
// replacement took out of the patch is held by the window until the message thread has followed the load, and the
// frames draw no graph meanwhile (isShownGraphReplaced). A knob module holds the module it stands for rather than
// looking it up in its graph, so a frame, the message thread and the compile worker may all ask it for its target.
// An undo step names modules by id: histories recorded before a replacement run no step after it
// (AudioPluginAudioProcessor::undoHistoriesFollowThePatch), though a host's restore has them emptied only once the
// message thread gets to it.
//
// Who touches a module's own structure (its pins, pin groups and layouts, pin families, parameter table, each
// parameter's texts and choices, its parameter sections, and the binding tables the compile worker records): the
// message thread changes it (the canvas's and the inspector's family edits, a Pure Data module's Compile and
// Reset, a submodule following the ports of its nested level, undo and redo); the compile worker reads it for
// its pass under the state lock, a host's save under the view, state and graph locks, the canvas's frames
// under the view lock. So every change of a module that is in a graph, or was (the frames still draw the
// modules a restore replaced until the window follows), runs inside a GraphCore::ModuleStructureEdit, which
// takes the structure locks the processor installs on its root graph and every nested level shares: the view
// lock, then the state lock (a thread holding the state lock already takes neither). The functions that change
// a structure open the edit themselves (setPinFamilySize, the family slot edits,
// PdPatchProcessor::applyPatchAndManifest, SubmoduleProcessor::rebuildPinsFromPorts), so a caller holds no
// graph's structure mutex when it calls them. The graph's listeners and the modules' view hooks
// (onPinLayoutChanged, onStatusChanged) take locks of their own: inside an edit they run once its locks are
// released (afterModuleStructureEdit), so nothing under the state lock takes the view lock. The audio thread
// takes none of these: what it reads of a parameter's range or value is atomic. A structural edit waits at
// most for the compile pass under way, and a frame waits for the edit. A module's mute flag is under neither
// rule: the window's Ctrl+M flips it on the message thread with no lock held, so it is atomic
// (GraphCore::Graph::Node::muted), and a save, a frame or a restore reads or writes it as it is.
class DeleteSelectionGraphAction;
class ImGuiGraphCanvasComponent;

class GraphViewComponent : public juce::Component,
                           public juce::ScrollBar::Listener,
                           public juce::MultiTimer,
                           public Plugin::GraphEditView
{
public:
    using Graph = GraphCore::Graph;
    using GraphViewTheme = GraphCore::GraphViewTheme;
    using NodeEditorStateMap = GraphCore::NodeEditorStateMap;
    using NodeProcessor = GraphCore::NodeProcessor;
    using Pin = GraphCore::Graph::Node::Pin;
    using PinComponent = NodeComponent::PinComponent;
    using EdgeComponentMap = std::unordered_map<uuids::uuid, std::unique_ptr<EdgeComponent>>;

    class PinTooltipComponent;
    class GraphPopupMenuOverlay;

    // One id for every command of the view's menus, the canvas's top bar and the editor's menu. Front-panel
    // page n of the sorted page list is frontPanelPageAction + n (n < frontPanelPageActionCount).
    enum GraphAction : int
    {
        loadAction = 100,
        saveAction = 101,
        saveAsAction = 102,
        clearAction = 103,
        settingsAction = 104,
        autoArrangeAction = 105,
        alignHorizontallyAction = 106,
        alignVerticallyAction = 107,
        exportDiagnosticBundleAction = 108,
        aboutAction = 109,
        safetyOutputClampAction = 110,
        panicMuteAction = 111,
        disableDspAction = 112,
        presetBrowserAction = 113,
        showInFrontPanelAction = 114,
        operateViewAction = 115,
        layoutViewAction = 116,
        editGraphViewAction = 117,
        saveSubmoduleAsAction = 118,
        killDspOnTransportStopAction = 119,
        automationManagerAction = 120,
        showBadgesAction = 121,
        fitEditorToFrontPanelAction = 122,
        undoAction = 123,
        redoAction = 124,
        cloneAction = 125,
        deleteAction = 126,
        frontPanelPageAction = 1200
    };
    static constexpr int frontPanelPageActionCount = 100;
    static constexpr int toolbarIconCount = 17;

    // Levels for the canvas's navigation bar.
    struct SubmoduleNavigationState
    {
        bool canNavigateUp = false;
        std::vector<juce::String> levelTitles; // "Patch", then each submodule's title
        std::size_t currentLevel = 0;
    };

    static constexpr int snapshotTimerId = 1;
    static constexpr int inlineEditorTimerId = 2;
    static constexpr int gridAnimationTimerId = 3;
    static constexpr int snapshotEndDelayMs = 80;
    static constexpr int scrollBarThickness = 10;
    static constexpr int topBarHeight = 54;

    // With `sharedViewLock`, the view takes that lock wherever it takes its own (the plug-in window's views
    // share their processor's); it must outlive the view.
    explicit GraphViewComponent(Graph* shownGraph, juce::CriticalSection* sharedViewLock = nullptr);
    ~GraphViewComponent() override;

    // ---- model ---------------------------------------------------------------------------------------
    // Recreates every node component from the shown graph and the saved node editor states; states of
    // modules that are gone are erased from `states`. The view keeps a pointer to `states`.
    void rebuildFromGraph(NodeEditorStateMap& states);
    // Removes every node component, resets zoom and scroll and tells the inspector nothing is selected.
    void clearGraphComponents();
    // Writes one state per node into `states` when the node layout changed since the last call.
    bool storeNodeEditorStates(NodeEditorStateMap& states);
    // Flags the layout as changed and re-applies the view's zoom to every node.
    void markNodeLayoutChanged();
    // Flags the layout as changed; nodes call it when they move, resize or change their look.
    void flagNodeLayoutChanged() noexcept { nodeLayoutChanged = true; }

    // Under the view's lock: the canvas's frames read which graph is shown.
    void setGraph(Graph* shownGraph);
    // The count of restores and loads (getReloadRevision) the view shows the patch after; the message thread
    // sets it once the view shows that patch whole.
    void setShownReloadRevision(std::uint64_t revision) noexcept { shownReloadRevision.store(revision); }
    std::uint64_t getShownReloadRevision() const noexcept { return shownReloadRevision.load(); }
    // True while the shown graph is a submodule's and a restore or load has replaced the patch since the view
    // showed it: the submodule may be out of the patch, and the frames draw no graph until the view follows.
    // Under the view's lock.
    bool isShownGraphReplaced() const;
    Graph* getGraph() const noexcept { return graph; }
    // Under the view's lock, as setGraph: the canvas's frames read it.
    void setRootGraph(Graph* patchRootGraph);
    Graph* getRootGraph() const noexcept;
    void setPatchDocument(Serialization::PatchDocument* document);
    // The patch document the canvas reads (Variants, metadata) under the view's lock; null when none.
    Serialization::PatchDocument* getPatchDocument() const noexcept { return patchDocument; }
    void setFrontPanelModel(Serialization::FrontPanelModel* model);
    // The front panel the canvas draws and edits in place, under the view's lock; null when none.
    Serialization::FrontPanelModel* getFrontPanelModel() const noexcept { return frontPanelModel; }

    NodeComponent* getNodeComponent(const uuids::uuid& nodeId) const;
    const std::unordered_map<uuids::uuid, std::unique_ptr<NodeComponent>>& getNodeComponents() const noexcept
    {
        return nodeComponents;
    }
    std::vector<NodeComponent*> getSelectedNodeComponents() const;
    EdgeComponent* getEdgeComponent(const uuids::uuid& edgeId) const;
    const EdgeComponentMap& getEdgeComponents() const noexcept { return edgeComponents; }
    // The pin component of a node's pin, looked for among its outputs, then its inputs; null when missing.
    PinComponent* findPinComponent(const uuids::uuid& nodeId, const uuids::uuid& pinId) const;
    void notifySelectedNode();

    // The patch title for the canvas's top bar; "Untitled Patch" without one. Also on the OpenGL thread.
    juce::String getPatchTitle() const;
    bool setPanicMute(bool on);
    void setShowBadges(bool show);
    bool getShowBadges() const noexcept { return showBadges; }
    void setModuleDockVisible(bool visible);
    bool isModuleDockVisible() const noexcept { return moduleDockVisible; }

    // The user's rename of a module: a unique, sanitised name only. Front-panel controls that named the
    // module by its old name follow it (not an undo step of its own).
    bool renameNode(NodeProcessor& module, const std::string& name);

    // ---- front panel (the root graph only: controls name their module) --------------------------------
    // The selected nodes in the graph's module order, then the other selected ones in node-map order.
    std::vector<NodeComponent*> getSelectedNodeComponentsInModuleOrder();
    // The selected nodes left to right (top to bottom within 0.001 of one x), stably; nulls last.
    std::vector<NodeComponent*> getSelectedNodeComponentsByPosition() const;
    bool canAddSelectionToFrontPanel() const;
    FrontPanelMenuState getFrontPanelMenuState() const;
    // Adds the qualifying selected modules as controls to the active page ("main" without one).
    bool addSelectionToActiveFrontPanelPage();
    // Adds the qualifying selected modules as controls to that page ("main" when it has no such page), as
    // one undo step, and switches to the Layout view; false when nothing was added.
    bool addFrontPanelControls(const juce::String& pageId);
    // Places the item in the next grid cell its order gives on the front-panel canvas.
    void autoPlaceFrontPanelItem(Serialization::FrontPanelItem& item);
    // Records the change from `previous` to the view's model now as one step named `undoName`; nothing when
    // the two are equal.
    void commitFrontPanelState(juce::String undoName, Serialization::FrontPanelModel previous);
    // Selects the module a front-panel item shows and centres it in Edit Graph view. Any thread: from
    // another one the call is posted to the message thread and true means it was posted.
    bool showFrontPanelItemSourceInGraph(const juce::String& itemId);
    // The item the canvas's page view selects (showing its page) at its next frame; the canvas takes it,
    // leaving it empty. Under the view's lock.
    void setPendingFrontPanelSelectionId(juce::String itemId) { pendingFrontPanelSelectionId = std::move(itemId); }
    juce::String takePendingFrontPanelSelectionId() { return std::exchange(pendingFrontPanelSelectionId, {}); }

    // ---- auto arrange and alignment (no undo step, the graph is not told) ------------------------------
    // Lays the shown graph out in columns along the signal flow, from x 40, y 40.
    void autoArrange();
    // Puts the selected nodes in a row (false) or a column (true), 24 pixels apart.
    void alignSelectedNodes(bool vertical);

    juce::CriticalSection& getViewLock() noexcept { return viewLock; }
    const GraphViewTheme& getTheme() const noexcept { return theme; }
    // A view that stands in for another (the editor's hidden second view) takes that view's look. Nodes
    // built from then on use it; zoom and scroll follow at the next reset.
    void setTheme(const GraphViewTheme& newTheme) { theme = newTheme; }

    // The canvas raises it around each of its node moves; while it is raised, layout leaves cables alone.
    void raiseCanvasDragDepth() noexcept { ++canvasDragDepth; }
    void lowerCanvasDragDepth() noexcept;
    int getCanvasDragDepth() const noexcept { return canvasDragDepth; }

    // ---- cables ----------------------------------------------------------------------------------------
    // Lays one cable out: its bounds are the common box of both pin tabs, in view pixels.
    void updateEdgeBounds(EdgeComponent* edge);
    // Lays out and repaints every cable.
    void refreshAllEdges();
    // Drops cables whose edge the shown graph no longer has. Node components call it when their pins change.
    void removeStaleEdgeComponents();
    // Points every cable at its pins again, dropping cables whose pins are gone, then creates the cables of
    // the graph's connections that have none yet. Node components call it when their pins change.
    void syncEdgeComponents();
    // Copies the activity intensity and colour preferences into every cable and repaints it.
    void refreshCableActivityStyle();
    // Decays every cable's activity toward what its meters show now and flags the cables whose look
    // changed visibly (`EdgeComponent::activityDirty`); the caller repaints those and clears the flag.
    void updateCableActivity(double elapsedSeconds);
    // What one cable carries now, from the running chain's meters; nothing without a chain.
    CableActivity computeEdgeActivity(const EdgeComponent& edge) const;

    // The marquee, the loose cable of a pin drag, and the pin tooltip with the pin it describes.
    SelectionComponent& getSelectionComponent() noexcept { return selectionComponent; }
    UnboundEdgeComponent& getUnboundEdgeComponent() noexcept { return unboundEdgeComponent; }
    PinTooltipComponent* getPinTooltip() const noexcept { return pinTooltip.get(); }
    PinComponent* getTooltipPin() const noexcept { return tooltipPin; }
    void setTooltipPin(PinComponent* pin) noexcept { tooltipPin = pin; }
    // Hides the pin tooltip and forgets its pin.
    void hidePinTooltip();
    // Places the tooltip beside its pin, flipped to the left or above where it would leave the view.
    void positionPinTooltip();

    // The "Menu" button at the top left, drawn over everything while no popup menu is open.
    static juce::Rectangle<int> getMenuButtonArea() noexcept { return { 8, 8, 80, 32 }; }
    bool isPopupMenuOpen() const noexcept { return popupMenuOverlay != nullptr; }

    // ---- graph actions and menus ----------------------------------------------------------------------
    // The editor's window overrides these five; every caller of a command goes through them.
    // A right-button press on the background: nothing here, the editor's module menu there.
    virtual void popupMenu(const juce::MouseEvent& event);
    // Runs a GraphAction; `graphPoint` is where its menu was opened, in graph coordinates. False when this
    // class did not handle the id.
    virtual bool performGraphAction(int actionId, juce::Point<float> graphPoint);
    virtual bool isGraphActionTicked(int actionId);
    virtual bool isGraphActionEnabled(int actionId);
    // The menu text; empty for an id outside the table.
    virtual juce::String getGraphActionLabel(int actionId);

    // The view's main menu, opened at a point in view coordinates.
    void showGraphActionMenu(juce::Point<float> viewPoint);
    // Opens a painted menu at `anchor` (view coordinates) in place of any open one; `onResult` hears the
    // chosen command id after the menu has closed.
    void showPopupMenuOverlay(juce::Point<float> anchor, std::vector<GraphPopupMenuItem> items,
                              std::function<void(int)> onResult, float preferredWidth);
    // The open painted menu, or null.
    GraphPopupMenuOverlay* getPopupMenuOverlay() const noexcept;
    // Closes the open menu without a result.
    void closePopupMenuOverlay();
    // Opens the submodule's nested graph through `onOpenSubmodule`, later, on the message thread.
    void openSubmoduleEditor(Processors::SubmoduleProcessor& submodule);
    // The top-bar icons the canvas draws from, in slot order; slot 16 stays empty.
    void loadToolbarIcons();
    const juce::Drawable* getToolbarIcon(int slot) const noexcept;

    // ---- coordinates, zoom and scroll ----------------------------------------------------------------
    // Also called by the canvas on the OpenGL thread under the view's lock.
    juce::Point<float> viewToGraph(juce::Point<float> p) const;
    juce::Point<float> graphToView(juce::Point<float> p) const;
    void setScrollPosition(double x, double y, bool layoutNow);
    juce::Point<double> getScrollPosition() const;
    // Scrolls for an interactive pan, through the transient snapshot when one can be made.
    void panTo(double x, double y);
    float clampZoomFactor(float factor) const;
    // Zooms around a view point that stays over the same graph point.
    void zoomBy(float factor, juce::Point<float> anchor);
    // Inside a canvas frame: the zoom the frame latched (see ScopedFrameViewport).
    float getZoom() const noexcept;
    void resetZoomAndScroll();
    void refreshLayout();
    void updateScrollBars();
    void updateComponentLayout();
    // What updateScrollBars and updateComponentLayout do after a node was added and nothing else moved: the
    // content grows by the node, and only the node (and the canvas) is laid out.
    void updateLayoutForAddedNode(NodeComponent& node);
    // What updateScrollBars and updateComponentLayout do after modules and cables were only taken away: the
    // content is measured again, and the rest is laid out only when that moved the scroll position or a bar.
    void updateLayoutAfterRemoval();
    // Lays out one cable after it was added: its bounds, and its culling when the components are shown.
    void updateLayoutForEdge(EdgeComponent* edge);
    void applyViewTransformToNode(NodeComponent& node);
    juce::Rectangle<float> getContentBounds() const noexcept { return contentBounds; }
    const juce::ScrollBar& getHorizontalScrollBar() const noexcept { return horizontalScrollBar; }
    const juce::ScrollBar& getVerticalScrollBar() const noexcept { return verticalScrollBar; }

    // What the canvas's frames see of the viewport. The message thread moves the zoom and the bars (the
    // user drags the bars too) without the view's lock, so frames never read them: the message thread
    // publishes a copy after every change, and each frame latches one consistent copy at its start.
    struct ViewportSnapshot
    {
        float zoom = 1.0f;
        juce::Range<double> horizontalLimits, horizontalRange, verticalLimits, verticalRange;
        bool horizontalVisible = false;
        bool verticalVisible = false;
    };
    // Message thread: publishes the zoom and both bars as they are now. Any thread may read the copy.
    void publishViewport();
    ViewportSnapshot getPublishedViewport() const noexcept;
    // The viewport as the calling code sees it: inside a canvas frame the latched copy, else the live one.
    ViewportSnapshot getViewport() const;
    // Held by the canvas for the length of a frame, on the frame's thread: from here on this view's zoom,
    // scroll and bar getters called on that thread answer from one copy of the published viewport.
    class ScopedFrameViewport
    {
    public:
        explicit ScopedFrameViewport(const GraphViewComponent& view);
        ~ScopedFrameViewport();
        JUCE_DECLARE_NON_COPYABLE(ScopedFrameViewport)

    private:
        const GraphViewComponent* previousView;
        ViewportSnapshot previousViewport;
    };

    // While the user pans or zooms, one image of the whole content stands in for the components; they are
    // laid out again once, 80 ms after the last step.
    bool beginTransientSnapshot();
    void positionTransientSnapshot();
    void scheduleTransientSnapshotEnd();
    void endTransientSnapshot();
    bool isTransientSnapshotActive() const noexcept { return snapshotActive; }
    const juce::ImageComponent* getTransientSnapshotComponent() const noexcept { return snapshotComponent.get(); }

    // The millisecond counter the snapshot's deadline is measured on; tests set their own.
    void setMillisecondClock(std::function<juce::uint32()> clock);

    // ---- view mode and renderer ----------------------------------------------------------------------
    // Safe from any thread: off the message thread the call is posted there.
    void setFrontPanelViewMode(EditorViewMode mode);
    EditorViewMode getViewMode() const noexcept { return viewMode; }
    void setUseGpuGraphRenderer(bool on);
    bool getUseGpuGraphRenderer() const noexcept { return useGpuGraphRenderer; }
    // Whether the view has its GPU canvas, shown or not.
    bool hasGpuCanvas() const noexcept { return canvas != nullptr; }
    void layoutGpuCanvas();
    // The GPU canvas while the GPU renderer is on; null otherwise.
    ImGuiGraphCanvasComponent* getGpuCanvas() const noexcept { return canvas.get(); }
    // Stops the canvas's frames for good (see ImGuiGraphCanvasComponent::stopDrawing). The destructors of the
    // window and of the views call it first, before they take away anything a frame reads. Message thread.
    void stopGpuCanvasDrawing();
    GraphCanvasLayout computeCanvasLayout(bool withInspector) const;
    void updateInlineEditorRefreshTimer();
    void updateGridAnimationTimer();

    // ---- preferences (the clamps keep every stored value usable) -------------------------------------
    void setShowCableActivity(bool show);
    bool getShowCableActivity() const noexcept { return showCableActivity; }
    void setCableActivityDecay(float decay);
    float getCableActivityDecay() const noexcept { return cableActivityDecay; }
    void setCableActivityIntensity(float intensity);
    float getCableActivityIntensity() const noexcept { return cableActivityIntensity; }
    void setCableActivityColour(std::optional<std::uint32_t> argb);
    std::uint32_t getCableActivityColour() const noexcept { return cableActivityColour; }
    void setTrackpadPanSpeed(float speed);
    float getTrackpadPanSpeed() const noexcept { return trackpadPanSpeed; }
    void setRelativityGridMode(int mode);
    int getRelativityGridMode() const noexcept { return relativityGridMode; }
    void setRelativityGridStrength(float strength);
    float getRelativityGridStrength() const noexcept { return relativityGridStrength; }
    void setRelativityGridVisibility(float visibility);
    float getRelativityGridVisibility() const noexcept { return relativityGridVisibility; }
    void setGlimvaneMode(int mode);
    int getGlimvaneMode() const noexcept { return glimvaneMode; }
    void setFrontPanelVisualStyle(std::uint8_t style);
    std::uint8_t getFrontPanelVisualStyle() const noexcept { return frontPanelVisualStyle; }
    void setUseCatenaryCables(bool use);
    bool getUseCatenaryCables() const noexcept { return useCatenaryCables; }
    void setUseAnimationSequence(bool use) noexcept { useAnimationSequence = use; }
    bool getUseAnimationSequence() const noexcept { return useAnimationSequence; }

    juce::Point<float> getGridFocusPoint() const noexcept { return gridFocusPoint; }
    float getGridFocusAmount() const noexcept { return gridFocusAmount; }

    // ---- toast and icons ----------------------------------------------------------------------------------
    // A short notice over the graph (the editor's "Undid ..." and "Redid ..."): kept here and handed to the
    // canvas, which shows it for `durationMs` (at least 1) at `scale` (1.2 when not finite, else kept in
    // [0.75, 2]) and fades it out.
    void showToast(const juce::String& text, int durationMs, float scale = 1.2f);
    const juce::String& getToastText() const noexcept { return toastText; }
    juce::uint32 getToastDeadline() const noexcept { return toastUntilMs; }
    float getToastScale() const noexcept { return toastScale; }
    // The canvas's toolbar icons by slot (see loadToolbarIcons); null for an empty slot.
    const juce::Drawable* getIconDrawable(int index) const { return getToolbarIcon(index); }
    void setIconDrawable(int index, std::unique_ptr<juce::Drawable> drawable);

    // ---- dialogs ----------------------------------------------------------------------------------------
    // Shows a dialog described as data: on the GPU canvas when it draws the graph, else as an overlay of
    // this view. The result arrives later, on the message thread, with a copy of the model.
    void showGraphDialog(GraphDialogModel model, GraphDialogResultCallback onResult,
                         GraphDialogFieldChangedCallback onFieldChanged = {});
    // A message or a yes/no question; `onResult` (may be empty) hears whether it was accepted.
    void showDialog(DialogOverlayOptions options, std::function<void(bool)> onResult = {});
    // A yes/no question ("Yes" and "Cancel" for empty labels), where showGraphDialog would show it;
    // `onAccept` (may be empty) runs on the message thread only when it is accepted.
    void requestConfirmationDialog(std::string title, std::string message, std::string acceptLabel,
                                   std::string cancelLabel, std::function<void()> onAccept);
    // Shows the overlay over the whole view in place of any open one, which goes without a result; the
    // overlay is deleted once it closed, and `onResult` then hears the answer. A null overlay shows nothing.
    void showDialogOverlay(std::unique_ptr<DialogOverlay> overlay, std::function<void(bool)> onResult);
    // The overlay shown, or null; a closed one stays here, hidden, until its posted removal runs.
    DialogOverlay* getDialogOverlay() const noexcept { return dialogOverlay.get(); }

    // ---- undoable edits ----------------------------------------------------------------------------------
    // Plugin::GraphEditView: what the processor asks of the view an edit ran on.
    Graph* getEditedGraph() const override { return graph; }
    bool storeHeldNodeEditorStates() override;

    // The single entry of every edit: hands the action to the perform hook on the message thread (posting
    // itself there from any other thread); without a hook the action is applied, not undoable, when
    // `preparedOn` is the shown graph. The action is consumed in every case.
    void performOrApplyGraphEditAction(std::unique_ptr<GraphEditAction> action, Graph* preparedOn);
    // The same for an action prepared on the shown graph.
    void submitGraphEditAction(std::unique_ptr<GraphEditAction> action);
    // Records, as steps of their own, what the user did before and has not reached the history yet: the
    // edits posted from other threads, in the order they came, then the canvas's pending parameter gesture
    // (under the level shown). An undo, a redo and a change of level run this first. Message thread.
    void recordEditsInProgress();

    // Records "Add Module": the module at `position` (graph coordinates) of the shown graph.
    void addNode(std::shared_ptr<NodeProcessor> module, juce::Point<float> position);
    // Places a node at a graph position under the view's zoom and scroll.
    void setNodeComponentPosition(NodeComponent& node, juce::Point<float> position);
    // Removes a shown module and its cables from the view and the graph; false, touching nothing, when the
    // view does not show it. The caller holds the view's lock.
    bool removeNode(const uuids::uuid& nodeId);
    // Replaces the stored editor state of the node's module.
    void storeNodeEditorState(NodeComponent& node);

    // Records the changes of one module's parameters that really change a value, as one step (kind 2 when
    // every one is a binding-state key, else kind 1). `revealOnUndoRedo` shows the first one in the
    // inspector when the step is undone or redone. `gesture` names the gesture the control set the values in
    // (see GraphCore::ValueGestureScope): what the module's handlers moved in answer goes into the step too.
    void commitParameterChange(NodeProcessor* module, const std::string& parameterId, const juce::var& before,
                               const juce::var& after, bool revealOnUndoRedo, GraphCore::ValueGestureId gesture = 0);
    void commitParameterChangesFor(NodeComponent* node, std::vector<ParameterChange> changes);
    void commitParameterChanges(NodeProcessor* module, std::vector<ParameterChange> changes, bool revealOnUndoRedo,
                                GraphCore::ValueGestureId gesture = 0);
    // Restores parameters from the active variant through `restoreParametersFromVariant`, as one step.
    bool revertParametersUndoable(NodeProcessor* module, const std::vector<std::string>& parameterIds);
    // Runs `change`, an edit of the module's table of parameters that is no undo step (a family slot inserted or
    // removed, a family resized, a Pure Data patch compiled or reset), and returns what it returns. When the
    // module's parameter ids differ afterwards, the value history goes, as it goes before every other structural
    // edit: a value step names its parameter by id, which may now hold another member's value or none. On the
    // message thread; the change may rebuild the node boxes, the view stays.
    bool changeParameterTable(NodeProcessor& module, const std::function<bool()>& change);
    // Posts: select the node and show the parameter in the inspector.
    void scheduleParameterReveal(const uuids::uuid& nodeId, const std::string& parameterId);
    // Records the moves longer than 0.001 as one step.
    void commitNodeMoves(std::vector<NodeMove> moves);
    // Makes `model` the view's front panel, its controls named after `modules` as they are called now (see
    // FrontPanelControlModules); false without one.
    bool applyFrontPanelState(const Serialization::FrontPanelModel& model, bool reconcile,
                              const FrontPanelControlModules& modules = {});
    // The modules of the patch level that the controls of these documents name.
    FrontPanelControlModules findFrontPanelControlModules(const Serialization::FrontPanelModel& first,
                                                          const Serialization::FrontPanelModel& second) const;
    // Renames the controls of `model` whose module in `modules` is called otherwise now.
    void nameFrontPanelControlsAfter(Serialization::FrontPanelModel& model, const FrontPanelControlModules& modules) const;
    // Normalises the patch document (or the front panel alone) and tells the editor it changed.
    void notifyPatchDocumentChanged(bool markModified);

    // ---- cable edits (the caller holds the view's lock where noted) --------------------------------------
    // The first cable from one pin to the other; null when none.
    EdgeComponent* findEdgeComponentBetweenPins(const uuids::uuid& sourcePin, const uuids::uuid& destinationPin) const;
    // Puts a stored cable back into the graph (at its place in the connection order) and the view. Null
    // when a pin is gone or the graph refuses it. Caller holds the lock.
    EdgeComponent* addEdgeFromRecord(const Graph::Edge& record, bool select, std::optional<std::size_t> connectionIndex);
    // Takes a cable out of the graph and the view; true when either held it. Caller holds the lock.
    bool removeEdge(const uuids::uuid& edgeId);
    // After a cable edit: false for a failed one, else the selection flag and the layout brought in step.
    bool finishEdgeEdit(bool success);
    // finishEdgeEdit for a cable just added: only that cable is laid out.
    bool finishAddedEdge(EdgeComponent* edge);
    void refreshAfterEdgeChange();
    void refreshEdgesOfSelectedNodes();

    // A host node of that size for a module with an inline editor, added to the view and the shown graph.
    void insertNodeComponent(std::shared_ptr<NodeProcessor> module, int width, int height, juce::Point<float> position);
    // A new cable from an output pin to an input pin in the graph and the view; {null, false} when the graph
    // has it already, a pin or module is missing or a module refuses it.
    std::pair<EdgeComponent*, bool> insertEdgeBetweenPins(PinComponent* source, PinComponent* destination);

    // The pin rule: two pins of different nodes, of one kind (audio and modulation mix), not joined yet in
    // either direction. Direction is left to the callers.
    bool canConnectPins(PinComponent* a, PinComponent* b) const;
    // Records "Add Edge" for an output and an input, in either order.
    void connectPins(PinComponent* a, PinComponent* b);
    // The loose cable of a drag from `pin` follows the pointer; with Shift the pin's only cable is picked up.
    void updateCableDrag(PinComponent* pin, const juce::MouseEvent& event);
    void connectDraggedCableTo(PinComponent* pin);
    // Picks up the pin's only cable and returns the pin at its other end; null (nothing picked up) unless
    // the pin has exactly one cable.
    PinComponent* beginEdgeReconnect(PinComponent* pin);
    // Drops a picked-up cable: on new pins "Reconnect Edge", on its own pins nothing, elsewhere "Delete
    // Edge". False only when nothing was picked up.
    bool finishEdgeReconnect(PinComponent* a, PinComponent* b, bool commit);
    void cancelEdgeReconnect();
    bool isEdgeReconnectPending() const noexcept { return pendingReconnect.active; }
    // The cable hidden while it is picked up; the canvas neither draws nor picks it.
    std::optional<uuids::uuid> getPendingReconnectEdgeId() const
    {
        return pendingReconnect.active ? std::optional<uuids::uuid>(pendingReconnect.edge.id) : std::nullopt;
    }
    // Records "Delete Edge" for one cable; only in Edit Graph view.
    void deleteEdge(EdgeComponent* edge);

    // ---- selection, delete, clone, pointer and keyboard --------------------------------------------------
    // Takes the events of every node (with its pins and other nested children) and every cable, and
    // dispatches them by the component the gesture began on; events of anything else (an inline editor's
    // own controls) are left alone.
    class ChildrenMouseListener : public juce::MouseListener
    {
    public:
        explicit ChildrenMouseListener(GraphViewComponent& owner) : view(owner) {}
        void mouseEnter(const juce::MouseEvent& event) override;
        void mouseDown(const juce::MouseEvent& event) override;
        void mouseDrag(const juce::MouseEvent& event) override;
        void mouseUp(const juce::MouseEvent& event) override;
        void mouseDoubleClick(const juce::MouseEvent& event) override;

    private:
        GraphViewComponent& view;
    };

    ChildrenMouseListener& getChildrenMouseListener() noexcept { return childrenMouseListener; }
    // Registers the children listener on a node (nested children included) or a cable (alone).
    void attachChildrenListener(juce::Component& child, bool nested);

    // The selection as one step that restores it exactly; an empty one records nothing.
    std::unique_ptr<DeleteSelectionGraphAction> createDeleteSelectionAction();
    void deleteSelection();
    // Copies the selected modules and the cables among them, `offset` (graph units) away, and makes the
    // copies the selection; maps each source to its copy. Not an undo step by itself.
    std::unordered_map<NodeComponent*, NodeComponent*> cloneNodes(juce::Point<float> offset);
    // The Clone command: one "Clone Node(s)" step; nothing selected records nothing.
    void cloneSelection(juce::Point<float> offset);
    // Records the copies a ctrl-drag made (the selection now) as one step; from another thread it is posted.
    void commitExistingCtrlDragCloneUndoable(const std::vector<uuids::uuid>& nodeIds,
                                             const std::vector<uuids::uuid>& edgeIds);
    // Counts an Escape; true at the fourth of a run whose gaps are at most 900 ms.
    bool registerEscapePress();
    void selectAllComponents();
    // The in-view clipboard: copies of the selected modules with the cables among them.
    void copySelectionToClipboard();
    // Adds the clipboard's modules 20 pixels further down and right each time; not an undo step. Refused in a
    // graph the patch no longer holds (its submodule undone away): nothing would save what landed there.
    void pasteClipboard();
    bool hasClipboardContent() const noexcept { return ! clipboardNodes.empty(); }

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    bool keyPressed(const juce::KeyPress& key) override;

    // ---- graph actions (editor side) ------------------------------------------------------------------------
    static constexpr int firstGraphActionId = loadAction;
    static constexpr int lastGraphActionId = deleteAction;
    static constexpr bool isGraphActionId(int menuId) noexcept
    {
        return menuId >= firstGraphActionId && menuId <= lastGraphActionId;
    }
    // Whether the module menus may offer a type in the level shown; the view allows every type.
    virtual bool isModuleTypeAllowed(const std::string& typeId) const;
    // The open popup menu's rows and asked width; null and 0 while none is open.
    const std::vector<GraphPopupMenuItem>* getPopupMenuItems() const;
    float getPopupMenuWidth() const;

    // ---- juce::Component, scroll bars, timers ----------------------------------------------------------
    void paint(juce::Graphics& g) override;
    void paintOverChildren(juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void childBoundsChanged(juce::Component* child) override;
    void scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) override;
    void timerCallback(int timerId) override;

    // ---- hooks ------------------------------------------------------------------------------------------
    std::function<void(NodeComponent*)> onNodeSelected;
    std::function<const Engine::CompiledAudioChain*()> getActiveAudioChain;
    std::function<void(NodeComponent*, const Pin&)> onPinSelected;
    std::function<void(NodeComponent*, const std::string&)> onRevealParameter;
    std::function<void()> onRendererChanged;
    std::function<void(const Presets::PresetRecord&)> onLoadPresetRequested;
    std::function<void(int)> onStartMidiLearn;
    std::function<void()> onCancelMidiLearn;
    std::function<std::optional<Plugin::MidiLearnResult>()> pollMidiLearnResult;
    std::function<bool()> isPatchModified;
    std::function<bool()> hasUnsavedChanges;
    std::function<std::optional<uuids::uuid>(const Presets::PresetRecord&, juce::Point<float>)> onInsertSubmodulePreset;
    std::function<void(Processors::SubmoduleProcessor&)> onOpenSubmodule;
    std::function<SubmoduleNavigationState()> getSubmoduleNavigationState;
    std::function<void()> onNavigateUp;
    std::function<void(std::size_t)> onNavigateToLevel;
    std::function<void(bool)> onPatchDocumentChanged;
    std::function<void(EditorViewMode)> onViewModeChanged;
    std::function<void(bool)> onModuleDockVisibilityChanged;
    std::function<void()> onFitEditorToFrontPanel;
    std::function<void(const juce::String&)> onShowFrontPanelItemSource;
    std::function<juce::String()> getPatchTitleText;
    std::function<juce::String()> getActiveVariantName;
    // The processor's count of restores and loads, which moves inside the view lock.
    std::function<std::uint64_t()> getReloadRevision;
    std::function<bool()> isActiveVariantModified;
    std::function<bool(const juce::String&)> applyVariant;
    std::function<bool(const juce::String&, const juce::String&, Serialization::VariantCaptureMode)> createVariant;
    std::function<bool(const juce::String&, const juce::String&, const std::vector<uuids::uuid>&)> editActiveVariant;
    std::function<bool()> saveActiveVariant;
    std::function<bool()> deleteActiveVariant;
    std::function<bool(const std::vector<juce::String>&, const std::vector<juce::String>&)> applyVariantList;
    std::function<bool()> addSelectedModulesToVariant;
    std::function<bool()> removeSelectedModulesFromVariant;
    std::function<bool(NodeProcessor&, const std::vector<std::string>&)> restoreParametersFromVariant;
    std::function<bool()> revertToActiveVariant;
    std::function<void(std::unique_ptr<GraphEditAction>, Graph*)> onPerformGraphEditAction;
    std::function<void(const GraphEditStateChange&)> onGraphEditStateChange;
    std::function<void()> onUndo;
    std::function<void()> onRedo;
    // Empties the value history (never the main one); see changeParameterTable.
    std::function<void()> onClearValueHistory;
    std::function<bool()> canUndo;
    std::function<bool()> canRedo;
    std::function<juce::String()> getUndoDescription;
    std::function<juce::String()> getRedoDescription;
    // The undo history as the canvas frame may read it: the hooks above reach the undo managers, which only
    // the message thread may touch, so readers on other threads get this copy, renewed by
    // refreshUndoHistorySnapshot on the message thread under the view's lock.
    struct UndoHistorySnapshot
    {
        bool canUndo = false;
        bool canRedo = false;
        juce::String undoDescription;
        juce::String redoDescription;
    };
    void refreshUndoHistorySnapshot();
    std::function<bool()> isMixFrozen;
    std::function<void(bool)> setMixFrozen;
    std::function<void(bool)> onSetPanicMute;

    // The plug-in's own host parameters, for the canvas's top bar; each may be null. The editor sets them
    // before the canvas shows; the processor outlives every view.
    struct HostParameters
    {
        juce::AudioProcessorParameter* bypass = nullptr;
        juce::AudioProcessorParameter* mix = nullptr;
        juce::AudioProcessorParameter* killDsp = nullptr;
    };
    HostParameters hostParameters;

private:
    UndoHistorySnapshot undoHistorySnapshot;

public:

protected:
    // The painted popup menu while it is open; at most one.
    std::unique_ptr<juce::Component> popupMenuOverlay;

    // Whether the root graph, which front-panel controls refer to, is the one shown.
    bool isRootGraphShown() const noexcept { return graph != nullptr && (rootGraph == nullptr || rootGraph == graph); }

private:
    // The undoable edits' access to the components and the flags they keep in step.
    friend struct GraphViewEdits;
    bool anyEdgeSelected() const;
    // Lets go of every pin of a node component that goes: the tooltip, the hovered target and the ends of the
    // cable being drawn. Its cables are the caller's.
    void releasePinsOf(const NodeComponent& leaving);
    // Selects `node` alone (nothing when null), clearing cables and group selections; tells the node-selected
    // hook when anything changed.
    void selectOnlyNode(const NodeComponent* node);
    void showPickedUpCable(const uuids::uuid& edgeId);

    // What one pass of the grid draws with; built once per paint.
    struct GridPass;
    void drawGridLines(juce::Graphics& g, const GridPass& pass, float spacing, juce::Colour colour, float thickness,
                       bool overlayEnabled, float overlayAlpha) const;
    void drawGlimvaneSegments(juce::Graphics& g, const GridPass& pass, bool vertical, float position,
                              float overlayAlpha) const;

    // Creates, lays out and adds the cable of `record` between two pins, behind everything else.
    EdgeComponent* addEdgeComponent(PinComponent* source, PinComponent* destination, const Graph::Edge& record);
    void deleteEdgeComponent(EdgeComponentMap::iterator it);
    void deleteAllComponents();

    bool isGpuCanvasShown() const noexcept { return useGpuGraphRenderer && canvas != nullptr; }
    // Whether showGraphDialog hands dialogs to the canvas: the GPU renderer is on and its canvas on screen.
    bool canvasDrawsDialogs() const;
    // Where the graph is drawn inside the view: the canvas's graph area in Edit Graph view, else the origin.
    juce::Point<float> graphAreaOrigin() const;
    void applyViewModeChange(EditorViewMode mode);
    void advanceGridAnimation();
    // The native faces of the shown, expanded inline editors follow their modules.
    void refreshNativeInlineEditors();
    template <typename Fn>
    void forEachNodeComponent(Fn&& fn) const
    {
        for (const auto& [id, node] : nodeComponents)
            fn(*node);
    }

    // Destroyed last: the canvas's frame and the edits hold it while they touch the components.
    juce::CriticalSection ownViewLock;
    // The lock the view takes: its own, or the one it was given to share.
    juce::CriticalSection& viewLock;

    Graph* graph = nullptr;
    Graph* rootGraph = nullptr;
    std::atomic<std::uint64_t> shownReloadRevision { 0 };
    Serialization::PatchDocument* patchDocument = nullptr;
    Serialization::FrontPanelModel* frontPanelModel = nullptr;
    juce::String pendingFrontPanelSelectionId;
    NodeEditorStateMap* nodeEditorStates = nullptr;
    std::unordered_map<uuids::uuid, std::unique_ptr<NodeComponent>> nodeComponents;
    EdgeComponentMap edgeComponents;
    // Edge component ids by the uuid of the pin their record ends in, so that finding the cable between two
    // pins does not scan every cable, and by the modules at their ends, so that removing a module touches
    // only its own cables. Made again when the count disagrees or a sync moved records.
    mutable Graph::EdgeIndex edgeComponentIndex;
    mutable std::size_t indexedEdgeComponentCount = 0;
    mutable bool edgeComponentIndexValid = false;
    void indexEdgeComponentsIfStale() const;
    const std::vector<uuids::uuid>* edgeComponentsEndingIn(const uuids::uuid& targetPin) const;
    void unindexEdgeComponent(const EdgeComponent& edge);
    SelectionComponent selectionComponent { 0 }; // takes the theme's marquee colour in the constructor
    UnboundEdgeComponent unboundEdgeComponent;
    std::unique_ptr<PinTooltipComponent> pinTooltip;
    PinComponent* tooltipPin = nullptr;

    GraphViewTheme theme;
    float zoom = 1.0f;
    mutable juce::SpinLock publishedViewportLock;
    ViewportSnapshot publishedViewport;
    // The zoom and both bars as they are now (message thread).
    ViewportSnapshot readLiveViewport() const;
    // Set while a change that moves several of them is half done.
    bool viewportPublicationHeld = false;
    juce::ScrollBar horizontalScrollBar { false };
    juce::ScrollBar verticalScrollBar { true };
    // Whether the content needs each bar; the canvas draws its own bars from these while the view's are
    // hidden under it.
    bool horizontalScrollBarNeeded = false;
    bool verticalScrollBarNeeded = false;
    void setScrollBarNeeded(juce::ScrollBar& bar, bool needed);
    // Set while the active canvas draws the graph: the node and cable components, the loose cable, the bars
    // and the pin tooltip stay hidden, and components added meanwhile are added hidden.
    bool componentsHiddenUnderCanvas = false;
    void hideComponentsUnderCanvas();
    void showComponentsAfterCanvas();
    // Adds a node or cable component, hidden while the canvas draws the graph.
    void addGraphComponent(juce::Component& component, int zOrder = -1);
    juce::Rectangle<float> contentBounds;
    // The union of the node boxes (zoomed, without the margin) that contentBounds was made from.
    juce::Rectangle<float> nodeContent;
    bool nodeContentKnown = false;
    float nodeContentZoom = 0.0f;
    bool updatingScrollBars = false;
    // Scroll bars for contentBounds (and nodeContent) as they are.
    void fitScrollBarsToContent(int left, int top, int availableWidth, int availableHeight);

    // The GPU canvas draws the whole editor while the GPU renderer is on; it exists only then.
    std::unique_ptr<ImGuiGraphCanvasComponent> canvas;
    juce::String toastText;
    juce::uint32 toastUntilMs = 0;
    float toastScale = 1.2f;

    std::atomic<bool> nodeLayoutChanged { true };
    // Nodes added since the node editor states were last stored, when nodeLayoutChanged does not ask for
    // all of them. Under viewLock.
    std::vector<uuids::uuid> nodesWithNewLayout;
    void flagNodeLayoutChanged(const uuids::uuid& nodeId);
    int canvasDragDepth = 0;
    // Whether any node, any cable is selected; kept by the edits and the pointer work.
    bool nodeGroupSelection = false;
    bool edgeGroupSelection = false;

    // A cable picked up from a pin, hidden until it is dropped.
    struct PendingReconnect
    {
        Graph* graph = nullptr;
        Graph::Edge edge;
        bool active = false;
    };
    PendingReconnect pendingReconnect;
    PinComponent* hoveredTargetPin = nullptr;

    // Read by the canvas's frame on the OpenGL thread while the message thread switches modes.
    std::atomic<EditorViewMode> viewMode { EditorViewMode::Operate };
    // Read by the frame's layout while the message thread turns the canvas off, before it detaches it.
    std::atomic<bool> useGpuGraphRenderer { false };
    // Both are read by the canvas's frame on the OpenGL thread while the message thread sets them.
    std::atomic<bool> moduleDockVisible { true };
    std::atomic<bool> showBadges { false };

    bool snapshotActive = false;
    std::unique_ptr<juce::ImageComponent> snapshotComponent;
    juce::Rectangle<int> snapshotArea;
    juce::Point<double> snapshotScroll;
    float snapshotZoom = 1.0f;
    bool snapshotEndPending = false;
    juce::uint32 snapshotDeadline = 0;
    std::function<juce::uint32()> millisecondClock;

    bool useCatenaryCables = false;
    bool showCableActivity = true;
    float cableActivityDecay = 0.94f;
    float cableActivityIntensity = 100.0f;
    std::uint32_t cableActivityColour = 0xFFFF483C;
    float trackpadPanSpeed = 10.0f;
    int relativityGridMode = 0;
    float relativityGridStrength = 0.6f;
    float relativityGridVisibility = 0.0f;
    int glimvaneMode = 0;
    std::uint8_t frontPanelVisualStyle = 1;
    bool useAnimationSequence = true;

    juce::Point<float> gridFocusPoint;
    float gridFocusAmount = 0.0f;

    // At most one dialog at a time, above everything else of the view.
    std::unique_ptr<DialogOverlay> dialogOverlay;

    std::array<std::unique_ptr<juce::Drawable>, toolbarIconCount> icons;

    // ---- selection, delete, clone, pointer and keyboard --------------------------------------------------
    friend struct GraphViewInteraction;
    friend class DeleteSelectionGraphAction;

    struct DraggedNode
    {
        NodeComponent* node = nullptr;
        juce::Point<float> start;
        float alpha = 1.0f;
    };
    struct ClipboardEdge
    {
        int sourceIndex = 0;
        int destinationIndex = 0;
        int sourcePinSequence = 0;
        int destinationPinSequence = 0;
        std::int64_t sourcePinOrdinal = 0;
        std::int64_t destinationPinOrdinal = 0;
    };

    juce::Point<int> getNodeDragOffset(const juce::MouseEvent& event) const;
    bool beginDragSnapshot();
    bool moveDragSnapshot(const juce::MouseEvent& event);
    void finishNodeDrag(const juce::MouseEvent& event, bool commit);
    // Forgets the node drag without ending it: the picture goes, the nodes behind it show again where they
    // stand, and the release records nothing.
    void dropNodeDrag();

    ChildrenMouseListener childrenMouseListener { *this };
    std::vector<DraggedNode> nodeDragList;
    std::vector<DraggedNode> snapshotDragList;
    std::unique_ptr<juce::ImageComponent> dragSnapshot;
    juce::Point<int> snapshotOrigin;
    juce::Point<int> dragStartScreenPoint;
    bool dragUsesScreenPoints = false;
    bool ctrlDragCloneActive = false;
    std::unordered_map<NodeComponent*, NodeComponent*> ctrlDragClones;
    std::vector<uuids::uuid> ctrlDragCloneNodeIds;
    std::vector<uuids::uuid> ctrlDragCloneEdgeIds;
    double panStartScrollX = 0.0;
    double panStartScrollY = 0.0;
    float wheelZoomAccumulator = 0.0f;
    std::vector<std::unique_ptr<GraphCore::NodeEditorState>> clipboardNodes;
    std::vector<ClipboardEdge> clipboardEdges;
    juce::uint32 escapePressCount = 0;
    juce::uint32 lastEscapeTime = 0;

    // Made on the message thread, so that a call from another thread only copies it.
    const SafePointer<GraphViewComponent> safeThis { this };

    // Edits posted from other threads (the canvas's frames) until the message thread performs them.
    struct PostedEdit
    {
        std::unique_ptr<GraphEditAction> action;
        Graph* preparedOn = nullptr;
    };
    void performPostedEdits();
    std::mutex postedEditsLock;
    std::vector<PostedEdit> postedEdits;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(GraphViewComponent)
};

} // namespace Vostrelle::Quillmere::UI
