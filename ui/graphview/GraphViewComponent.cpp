/*
 * Builds node and cable components from a graph and its stored editor states, shows them as JUCE
 * children or hides them under a canvas that draws instead, and hands layout changes back to the
 * states. rebuildFromGraph fills the node and cable maps, later moves are marked as changed, and
 * storeNodeEditorStates collects the marks. viewLock guards what the canvas's frames read; where
 * the graph's own mutex is needed too, it is taken second. The renderer and the view mode together
 * decide what is visible, how the area is divided and which timers run.
 */
#include "GraphViewComponent.h"

#include "HostNodeComponent.h"
#include "NodeDrawing.h"
#include "PinTooltipComponent.h"

#include "engine/TopologySignature.h"
#include "ui/canvas/ImGuiGraphCanvasComponent.h"
#include "ui/editors/InlineNodeEditor.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// About 30 refreshes a second.
constexpr int inlineEditorRefreshMs = 33;
constexpr int gridAnimationMs = 16;
// The grid's focus follows the pointer by this share of the way per tick.
constexpr float gridFocusFollow = 0.18f;
// Following by a share comes close to the target without reaching it, so the last thousandth is
// jumped. From 0 towards 1 that takes 35 ticks, a little over half a second.
constexpr float gridFocusSnap = 0.001f;

// The finite test comes first because std::clamp hands a NaN straight back. Infinity gives the
// fallback as well, not the nearer bound.
float clampedOr(float value, float low, float high, float fallback)
{
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}
} // namespace

// Without a shared lock the view binds viewLock to its own, so the rest of the code can lock it
// without asking which one it is. The given graph counts as both shown and root until setGraph or
// setRootGraph changes one of them.
GraphViewComponent::GraphViewComponent(Graph* shownGraph, juce::CriticalSection* sharedViewLock)
    : viewLock(sharedViewLock != nullptr ? *sharedViewLock : ownViewLock),
      graph(shownGraph),
      rootGraph(shownGraph),
      millisecondClock([] { return juce::Time::getMillisecondCounter(); })
{
    zoom = theme.defaultZoom;
    publishViewport();
    selectionComponent.colour = theme.marqueeFillColour;
    pinTooltip = std::make_unique<PinTooltipComponent>(theme);
    setWantsKeyboardFocus(true);

    for (auto* bar : { &horizontalScrollBar, &verticalScrollBar })
    {
        // The view decides when a bar shows: only where the content does not fit, only in Edit Graph view.
        bar->setAutoHide(false);
        addAndMakeVisible(*bar);
        bar->addListener(this);
    }
    // Added hidden, unlike the scroll bars.
    addChildComponent(*pinTooltip);
    pinTooltip->toFront(false);

    loadToolbarIcons();
    // Both timers need the view to be on screen, which it is not yet. visibilityChanged and
    // parentHierarchyChanged ask again once that may have changed.
    updateInlineEditorRefreshTimer();
    updateGridAnimationTimer();
}

GraphViewComponent::~GraphViewComponent()
{
    // A view used without the editor window: its frames stop before anything they read goes.
    stopGpuCanvasDrawing();
    closePopupMenuOverlay();
    for (const int id : { snapshotTimerId, inlineEditorTimerId, gridAnimationTimerId })
        stopTimer(id);
    hidePinTooltip();
    if (canvas != nullptr)
    {
        // The canvas was built with a reference to this view, so it goes while the view's members
        // and components still exist.
        removeChildComponent(canvas.get());
        canvas.reset();
    }
    horizontalScrollBar.removeListener(this);
    verticalScrollBar.removeListener(this);
    deleteAllComponents();
    snapshotComponent.reset();
}

// ---- model --------------------------------------------------------------------------------------------

GraphViewComponent::Graph* GraphViewComponent::getRootGraph() const noexcept { return rootGraph != nullptr ? rootGraph : graph; }

// Returns null for an unknown id. The pointer stays owned by the map and is valid until the
// component is replaced or deleted.
NodeComponent* GraphViewComponent::getNodeComponent(const uuids::uuid& nodeId) const
{
    const auto it = nodeComponents.find(nodeId);
    return it != nodeComponents.end() ? it->second.get() : nullptr;
}

EdgeComponent* GraphViewComponent::getEdgeComponent(const uuids::uuid& edgeId) const
{
    const auto it = edgeComponents.find(edgeId);
    return it != edgeComponents.end() ? it->second.get() : nullptr;
}

// Detaches and deletes the cables and nodes, with whatever still points at them.
// clearGraphComponents calls it under viewLock; the destructor calls it after the canvas has
// stopped drawing.
void GraphViewComponent::deleteAllComponents()
{
    // A node drag still held when the graph is replaced gets no release: its picture and its lists of nodes
    // go now, or the next press or renderer switch would finish it on deleted nodes.
    dropNodeDrag();
    // Cables point at the nodes' pins: they go first, with what a cable drag holds of them.
    pendingReconnect.active = false;
    // These are raw pointers to pins that belong to the nodes deleted below.
    hoveredTargetPin = nullptr;
    unboundEdgeComponent.startPin = nullptr;
    unboundEdgeComponent.targetPin = nullptr;
    for (auto& [id, edge] : edgeComponents)
        if (edge != nullptr)
            removeChildComponent(edge.get());
    edgeComponents.clear();
    edgeComponentIndex.clear();
    indexedEdgeComponentCount = 0;
    for (auto& [id, node] : nodeComponents)
        if (node != nullptr)
            removeChildComponent(node.get());
    nodeComponents.clear();
    nodeGroupSelection = false;
    edgeGroupSelection = false;
}

// Nodes are made from the editor states, not from the graph's node table, so a node without a
// state gets no component and the cable loop skips its edges. The maps are added to, not emptied
// first.
void GraphViewComponent::rebuildFromGraph(NodeEditorStateMap& states)
{
    // The address is kept, so the caller's map has to outlive the view's use of it.
    nodeEditorStates = &states;
    {
        const juce::ScopedLock lock(viewLock);
        // Optional because there may be no graph to lock. Taken after viewLock, as in
        // storeNodeEditorStates; the opposite order in one place could deadlock the two.
        std::optional<std::lock_guard<std::mutex>> graphLock;
        if (graph != nullptr)
            graphLock.emplace(graph->mutex);

        // A rebuild returns to the default zoom, and a part-finished wheel step from the former
        // graph is not carried over.
        zoom = theme.defaultZoom;
        wheelZoomAccumulator = 0.0f;

        // This changes the caller's map: states of nodes no longer in the graph are erased, and
        // with no graph the map ends up empty.
        std::erase_if(states, [this](const auto& entry) {
            return graph == nullptr || graph->nodes.find(entry.first) == graph->nodes.end();
        });

        for (const auto& [id, state] : states)
        {
            if (state == nullptr || state->node == nullptr)
                continue;
            // A node that states a preferred size gets a host component, the others a plain one.
            // Either factory may return null, and the node is then left out.
            std::unique_ptr<NodeComponent> node;
            if (state->node->preferredNodeSize().has_value())
                node = createHostNodeComponent(*state);
            else
                node = createNodeComponent(*state);
            if (node == nullptr)
                continue;
            node->showBadges = showBadges;
            applyViewTransformToNode(*node);
            attachChildrenListener(*node, true);
            addGraphComponent(*node);
            // JUCE keeps a plain pointer to the child and the map takes ownership. Moving the
            // unique_ptr does not move the component, so the pointer JUCE holds stays good.
            nodeComponents[state->node->uuid] = std::move(node);
        }

        if (graph != nullptr)
            for (const auto& edgeId : graph->connectionOrder)
            {
                // Cables are created in connection order, with the edge table used for lookup. An
                // id without a record, or one that already has a cable, is skipped.
                const auto record = graph->edges.find(edgeId);
                if (record == graph->edges.end() || edgeComponents.contains(edgeId))
                    continue;
                auto* source = getNodeComponent(record->second.sourceNode);
                auto* destination = getNodeComponent(record->second.targetNode);
                if (source == nullptr || destination == nullptr)
                    continue;
                // An edge may name a pin that the component does not have; it then gets no cable
                // here.
                const auto output = source->outputPinsById.find(record->second.sourcePin);
                const auto input = destination->inputPinsById.find(record->second.targetPin);
                if (output == source->outputPinsById.end() || input == destination->inputPinsById.end())
                    continue;
                addEdgeComponent(output->second.get(), input->second.get(), record->second);
            }
        // The nodes and cables were just added above the bars, so the bars are raised again,
        // without taking keyboard focus.
        horizontalScrollBar.toFront(false);
        verticalScrollBar.toFront(false);
    }

    // Both locks have been released by here. The graph's mutex is a std::mutex, which the same
    // thread must not lock twice.
    syncEdgeComponents();

    updateScrollBars();
    setScrollPosition(0.0, 0.0, true);

    if (onNodeSelected)
    {
        // With several nodes selected, the first in the map's order is reported. With none, the
        // listener gets null and can drop its former node.
        NodeComponent* first = nullptr;
        for (const auto& [id, node] : nodeComponents)
            if (node->selected)
            {
                first = node.get();
                break;
            }
        onNodeSelected(first);
    }

    // Sizing the new nodes can raise this flag through childBoundsChanged. They were just made
    // from the states, so there is nothing to store back.
    nodeLayoutChanged = false;
    {
        const juce::ScopedLock lock(viewLock);
        nodesWithNewLayout.clear();
    }
    if (useGpuGraphRenderer)
    {
        layoutGpuCanvas();
        // Whatever replaced the graph (a load, Clear, another level), its cables animate in.
        if (canvas != nullptr && useAnimationSequence)
            canvas->startGraphTransition();
    }
}

// Writes changed node layouts into the states and returns whether there was a change to handle.
// The result is true even if the flagged nodes have since been deleted.
bool GraphViewComponent::storeNodeEditorStates(NodeEditorStateMap& states)
{
    nodeEditorStates = &states;
    // Read and cleared in one step, so a change flagged on another thread in between is not lost.
    const bool all = nodeLayoutChanged.exchange(false);
    // Only the message thread adds to the list, so an empty one is seen without the lock the frames hold.
    if (! all && nodesWithNewLayout.empty())
        return false;
    const juce::ScopedLock lock(viewLock);
    std::vector<uuids::uuid> added;
    // The list is emptied even when all nodes are stored. With the flag set and three ids listed,
    // each node is stored once and the next call finds nothing left.
    added.swap(nodesWithNewLayout);

    std::optional<std::lock_guard<std::mutex>> graphLock;
    if (graph != nullptr)
        graphLock.emplace(graph->mutex);

    // A state without a node is dropped, and the entry already in the map stays as it was.
    const auto store = [&states](const uuids::uuid& id, const NodeComponent& node) {
        auto state = node.createEditorState();
        if (state->node != nullptr)
            states[id] = std::move(state);
    };
    if (all)
        for (const auto& [id, node] : nodeComponents)
            store(id, *node);
    else
        for (const auto& id : added)
            if (const auto found = nodeComponents.find(id); found != nodeComponents.end() && found->second != nullptr)
                store(id, *found->second);
    return true;
}

// Marks one node for the next storeNodeEditorStates, where markNodeLayoutChanged marks the whole
// graph. An id added twice is stored twice, with the second state replacing the first.
void GraphViewComponent::flagNodeLayoutChanged(const uuids::uuid& nodeId)
{
    const juce::ScopedLock lock(viewLock);
    nodesWithNewLayout.push_back(nodeId);
}

void GraphViewComponent::setGraph(Graph* shownGraph)
{
    // Swaps the pointer and nothing else. The components of the former graph stay until they are
    // cleared and rebuilt.
    const juce::ScopedLock lock(viewLock);
    graph = shownGraph;
}

void GraphViewComponent::setRootGraph(Graph* patchRootGraph)
{
    const juce::ScopedLock lock(viewLock);
    rootGraph = patchRootGraph;
}

void GraphViewComponent::setPatchDocument(Serialization::PatchDocument* document)
{
    const juce::ScopedLock lock(viewLock);
    patchDocument = document;
}

void GraphViewComponent::setFrontPanelModel(Serialization::FrontPanelModel* model)
{
    const juce::ScopedLock lock(viewLock);
    frontPanelModel = model;
}

bool GraphViewComponent::isShownGraphReplaced() const
{
    // The root graph stays the processor's whatever a load put in its tables.
    return getReloadRevision && ! isRootGraphShown() && getReloadRevision() != shownReloadRevision.load();
}

void GraphViewComponent::clearGraphComponents()
{
    // The canvas forgets every pointer into the components before they go.
    if (canvas != nullptr)
        canvas->resetInteractionState();
    {
        const juce::ScopedLock lock(viewLock);
        hidePinTooltip();
        // The listener lets go of its node while that node still exists.
        if (onNodeSelected)
            onNodeSelected(nullptr);
        deleteAllComponents();
    }

    resetZoomAndScroll();
    notifySelectedNode();
    // Without the canvas, pending layout marks are dropped, since the nodes they were for are
    // gone. With it, the marks stay and the canvas is laid out again.
    if (! isGpuCanvasShown())
    {
        nodeLayoutChanged = false;
        const juce::ScopedLock lock(viewLock);
        nodesWithNewLayout.clear();
    }
    else
        layoutGpuCanvas();
}

void GraphViewComponent::markNodeLayoutChanged()
{
    // Makes the next storeNodeEditorStates write every node, whatever the list of single nodes
    // holds.
    nodeLayoutChanged = true;
    forEachNodeComponent([this](NodeComponent& node) { node.setZoom(zoom); });
}

// The order is the map's, not the order in which the user selected. The pointers are valid until
// the components are deleted.
std::vector<NodeComponent*> GraphViewComponent::getSelectedNodeComponents() const
{
    std::vector<NodeComponent*> selection;
    for (const auto& [id, node] : nodeComponents)
        if (node->selected)
            selection.push_back(node.get());
    return selection;
}

void GraphViewComponent::notifySelectedNode()
{
    if (! onNodeSelected)
        return;
    const auto selection = getSelectedNodeComponents();
    onNodeSelected(selection.empty() ? nullptr : selection.front());
}

juce::String GraphViewComponent::getPatchTitle() const
{
    // An empty title counts as none, so the caller gets text to show either way.
    if (getPatchTitleText)
        if (auto title = getPatchTitleText(); title.isNotEmpty())
            return title;
    return "Untitled Patch";
}

// The result says whether a handler took the request, not whether the sound is muted now.
bool GraphViewComponent::setPanicMute(bool on)
{
    if (! onSetPanicMute)
        return false;
    onSetPanicMute(on);
    repaint();
    return true;
}

void GraphViewComponent::setShowBadges(bool show)
{
    if (showBadges == show)
        return;
    {
        // The canvas's frames read the flag and the nodes under the view's lock.
        const juce::ScopedLock lock(viewLock);
        showBadges = show;
        // Existing nodes are told here; nodes made later take the flag from showBadges in
        // rebuildFromGraph.
        forEachNodeComponent([show](NodeComponent& node) { node.setShowBadges(show); });
    }
    repaint();
}

void GraphViewComponent::setModuleDockVisible(bool visible)
{
    if (moduleDockVisible == visible)
        return;
    moduleDockVisible = visible;
    // The dock takes its width from the graph area, so the bars are fitted again before the
    // repaint and before the listener hears of it.
    updateScrollBars();
    repaint();
    if (onModuleDockVisibilityChanged)
        onModuleDockVisibilityChanged(visible);
}

// Held at zero so that an unmatched call does no lasting harm. At -1 the next drag would raise the
// depth only to 0, and childBoundsChanged would lay out the cables on every move.
void GraphViewComponent::lowerCanvasDragDepth() noexcept { canvasDragDepth = std::max(0, canvasDragDepth - 1); }

// ---- view mode and renderer ---------------------------------------------------------------------------

void GraphViewComponent::setFrontPanelViewMode(EditorViewMode mode)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
    {
        // From another thread the change is posted and the mode is still the old one on return.
        // The view may be deleted before the message runs, which is why the pointer is tested
        // there.
        juce::MessageManager::callAsync([self = safeThis, mode] {
            if (auto* view = self.getComponent())
                view->setFrontPanelViewMode(mode);
        });
        return;
    }
    applyViewModeChange(mode);
}

void GraphViewComponent::applyViewModeChange(EditorViewMode mode)
{
    // The preset browser needs the canvas. Mapping it before the comparison below makes such a
    // request a no-op when the graph is already shown.
    if (mode == EditorViewMode::PresetBrowser && ! isGpuCanvasShown())
        mode = EditorViewMode::EditGraph;
    if (mode == viewMode)
        return;
    if (mode != EditorViewMode::EditGraph)
        endTransientSnapshot();
    // Set before the calls below, because the grid timer's condition reads it.
    viewMode = mode;
    updateScrollBars();
    updateGridAnimationTimer();
    if (onViewModeChanged)
        onViewModeChanged(mode);
    if (mode == EditorViewMode::EditGraph && ! isGpuCanvasShown())
        updateComponentLayout();
    repaint();
}

void GraphViewComponent::setUseGpuGraphRenderer(bool on)
{
    if (useGpuGraphRenderer == on)
        return;
    // The preset browser is left while the canvas is still in use, since it cannot be shown
    // without one.
    if (! on && viewMode == EditorViewMode::PresetBrowser)
        setFrontPanelViewMode(EditorViewMode::EditGraph);
    // A snapshot or a held node drag belongs to the renderer being left, so both end before the
    // flag changes.
    endTransientSnapshot();
    dropNodeDrag();
    useGpuGraphRenderer = on;
    if (on && canvas == nullptr)
    {
        canvas = std::make_unique<ImGuiGraphCanvasComponent>(*this);
        addChildComponent(*canvas);
        // The toast is passed on with its original end time, so a canvas created late does not
        // start the duration again.
        if (toastText.isNotEmpty())
            canvas->showToast(toastText, toastUntilMs, toastScale);
    }
    else if (! on && canvas != nullptr)
    {
        // The canvas stays for the next switch on, hidden and detached; an edit it was still gathering is
        // recorded now, as the user leaves it.
        canvas->commitPendingParameterGestureNow();
    }
    layoutGpuCanvas();
    updateInlineEditorRefreshTimer();
    updateGridAnimationTimer();
    if (! on)
        updateComponentLayout();
    // Called last, when layout, visibility and timers already match the new renderer.
    if (onRendererChanged)
        onRendererChanged();
}

void GraphViewComponent::stopGpuCanvasDrawing()
{
    if (canvas != nullptr)
        canvas->stopDrawing();
}

void GraphViewComponent::layoutGpuCanvas()
{
    if (canvas != nullptr)
    {
        if (useGpuGraphRenderer)
        {
            // Bounds and visibility are settled before the context is attached; on the way out the
            // context is detached before the canvas is hidden.
            canvas->setBounds(getLocalBounds());
            canvas->setVisible(true);
            canvas->toFront(false);
            canvas->setContextAttachmentEnabled(true);
            hideComponentsUnderCanvas();
        }
        else
        {
            canvas->setContextAttachmentEnabled(false);
            canvas->setVisible(false);
            showComponentsAfterCanvas();
        }
    }
    // A dialog stays above the canvas.
    if (useGpuGraphRenderer && dialogOverlay != nullptr)
        dialogOverlay->toFront(true);
    updateInlineEditorRefreshTimer();
}

void GraphViewComponent::hideComponentsUnderCanvas()
{
    // Once hidden, the components stay so until the canvas goes (components added meanwhile are added
    // hidden), so that a layout per added module does not walk every component.
    if (! componentsHiddenUnderCanvas)
    {
        // addGraphComponent reads this flag, which is how components added later start out hidden.
        componentsHiddenUnderCanvas = true;
        for (const auto& [id, node] : nodeComponents)
            node->setVisible(false);
        for (const auto& [id, edge] : edgeComponents)
            edge->setVisible(false);
    }
    unboundEdgeComponent.setVisible(false);
    horizontalScrollBar.setVisible(false);
    verticalScrollBar.setVisible(false);
    hidePinTooltip();
}

void GraphViewComponent::showComponentsAfterCanvas()
{
    if (! componentsHiddenUnderCanvas)
        return;
    componentsHiddenUnderCanvas = false;
    // The bars are fitted again to the view without the canvas's top bar; the nodes and cables are culled
    // by the layout that follows the switch, and the loose cable shows with the next cable drag.
    updateScrollBars();
}

void GraphViewComponent::addGraphComponent(juce::Component& component, int zOrder)
{
    // Visibility is set before the component gets a parent, so one added under the canvas does not
    // appear for a moment.
    component.setVisible(! componentsHiddenUnderCanvas);
    addChildComponent(component, zOrder);
}

// Cuts the view up from the outside in: top bar, module dock, scroll bars, then panel and
// inspector. Each step works on the area the former one left, so their order matters.
GraphCanvasLayout GraphViewComponent::computeCanvasLayout(bool withInspector) const
{
    const auto w = static_cast<float>(getWidth());
    const auto h = static_cast<float>(getHeight());
    GraphCanvasLayout layout;
    layout.bounds = { 0, 0, getWidth(), getHeight() };
    const float t = std::min(h, static_cast<float>(topBarHeight));
    layout.topBar = { 0.0f, 0.0f, w, std::max(t, 0.0f) };
    auto& area = layout.graphArea;
    area = { 0.0f, t, w, std::max(0.0f, h - t) };

    const bool editGraph = viewMode == EditorViewMode::EditGraph;
    if (editGraph && isGpuCanvasShown() && moduleDockVisible)
    {
        // The dock is at most 321 pixels wide and leaves the graph at least 80. A width of 1200
        // gives 321 and 879, a width of 300 gives 220 and 80, and at 80 or less there is no dock.
        const float d = std::min(std::max(w - 80.0f, 0.0f), 321.0f);
        if (d > 0.0f)
        {
            layout.moduleDock = { 0.0f, t, d, area.getHeight() };
            area.setX(d);
            area.setWidth(std::max(0.0f, w - d));
        }
    }

    if (editGraph)
    {
        const auto bar = static_cast<float>(scrollBarThickness);
        const auto viewport = getViewport();
        const bool vertical = viewport.verticalVisible;
        const bool horizontal = viewport.horizontalVisible;
        // Noted before the vertical bar narrows the area, because the horizontal bar's length
        // subtracts that bar itself. When both show, each ends one thickness short and the corner
        // stays free.
        const float widthBeforeBars = area.getWidth();
        if (vertical)
        {
            layout.verticalScrollBar = { area.getRight() - bar, t, bar, area.getHeight() - (horizontal ? bar : 0.0f) };
            area.setWidth(std::max(0.0f, area.getWidth() - bar));
        }
        if (horizontal)
        {
            layout.horizontalScrollBar = { area.getX(), t + area.getHeight() - bar,
                                           widthBeforeBars - (vertical ? bar : 0.0f), bar };
            area.setHeight(std::max(0.0f, area.getHeight() - bar));
        }
    }

    // The panel lies over the right edge of the graph area, which is not narrowed for it.
    const float panelWidth = std::min(area.getWidth(), 320.0f);
    layout.rightPanelArea = { area.getRight() - panelWidth, t, panelWidth, area.getHeight() };

    float contentWidth = area.getWidth();
    if (withInspector)
    {
        // The inspector takes up to 260 pixels and leaves the graph at least 40 where there are
        // that many. An area of 879 gives 260 and 619, with 238 usable after the divider. An area
        // of 60 gives 20, too little for an inspector rectangle, yet the content still shrinks to
        // 40.
        const float u = std::min(std::max(area.getWidth() - 40.0f, 0.0f), 260.0f);
        contentWidth = std::max(area.getWidth() - u, 0.0f);
        // The inspector's first 22 pixels are its divider.
        if (u > 22.0f)
            layout.inspectorArea = { area.getRight() - u + 22.0f, t, u - 22.0f, area.getHeight() };
    }
    layout.graphContentArea = { area.getX(), t, contentWidth, area.getHeight() };
    layout.topBarItemsRight = std::max(layout.topBar.getX(), layout.topBar.getRight() - 10.0f);
    return layout;
}

void GraphViewComponent::updateInlineEditorRefreshTimer()
{
    const bool wanted = isVisible() && isShowing() && ! useGpuGraphRenderer;
    // A running timer is left alone, so frequent calls do not keep pushing back its next tick.
    if (wanted == isTimerRunning(inlineEditorTimerId))
        return;
    if (wanted)
        startTimer(inlineEditorTimerId, inlineEditorRefreshMs);
    else
        stopTimer(inlineEditorTimerId);
}

void GraphViewComponent::updateGridAnimationTimer()
{
    const bool wanted = isVisible() && isShowing() && viewMode == EditorViewMode::EditGraph && ! useGpuGraphRenderer
                        && (relativityGridMode != 0 || glimvaneMode != 0);
    if (wanted == isTimerRunning(gridAnimationTimerId))
        return;
    if (wanted)
    {
        // Set only when the timer starts. The centre serves until the pointer has been seen inside
        // the view.
        gridFocusPoint = getLocalBounds().getCentre().toFloat();
        startTimer(gridAnimationTimerId, gridAnimationMs);
    }
    else
    {
        stopTimer(gridAnimationTimerId);
        gridFocusAmount = 0.0f;
        // One last repaint removes the picture left by the final animation tick.
        repaint();
    }
}

// ---- toast and icons -----------------------------------------------------------------------------------

void GraphViewComponent::showToast(const juce::String& text, int durationMs, float scale)
{
    // Kept even without a canvas, so that setUseGpuGraphRenderer can hand the toast to one created
    // later.
    toastText = text;
    // A zero or negative duration becomes 1 ms. The millisecond counter is 32 bits wide and wraps,
    // so the end time can be a smaller number than the current one.
    toastUntilMs = millisecondClock() + static_cast<juce::uint32>(std::max(durationMs, 1));
    toastScale = std::isfinite(scale) ? std::clamp(scale, 0.75f, 2.0f) : 1.2f;
    if (canvas != nullptr)
        canvas->showToast(toastText, toastUntilMs, toastScale);
}

void GraphViewComponent::setIconDrawable(int index, std::unique_ptr<juce::Drawable> drawable)
{
    // An index out of range is ignored, and the drawable is destroyed on return.
    if (index >= 0 && index < toolbarIconCount)
        icons[static_cast<std::size_t>(index)] = std::move(drawable);
}

// ---- preferences --------------------------------------------------------------------------------------

void GraphViewComponent::setShowCableActivity(bool show)
{
    if (showCableActivity == show)
        return;
    // The canvas's frames read the preferences and the cables' activity under the view's lock.
    const juce::ScopedLock lock(viewLock);
    showCableActivity = show;
    if (show)
        return;
    // Switching off clears what the cables last showed, so no glow stays behind and none returns
    // when activity is switched on again.
    for (auto& [id, edge] : edgeComponents)
    {
        edge->activityLevel = 0.0f;
        edge->activityHeat = 0.0f;
        edge->repaint();
    }
}

void GraphViewComponent::setCableActivityDecay(float decay) { cableActivityDecay = clampedOr(decay, 0.8f, 0.99f, 0.94f); }

void GraphViewComponent::setCableActivityIntensity(float intensity)
{
    const float stored = clampedOr(intensity, 0.0f, 100.0f, 100.0f);
    const juce::ScopedLock lock(viewLock);
    // std::exchange returns the former value, so the cables are restyled and repainted only on a
    // real change.
    if (std::exchange(cableActivityIntensity, stored) != stored)
        refreshCableActivityStyle();
}

void GraphViewComponent::setCableActivityColour(std::optional<std::uint32_t> argb)
{
    // The alpha is forced to opaque: 0x80336699 is stored as 0xFF336699. No value selects the
    // default colour.
    const std::uint32_t stored = argb.has_value() ? (*argb | 0xFF000000u) : 0xFFFF483Cu;
    const juce::ScopedLock lock(viewLock);
    if (std::exchange(cableActivityColour, stored) != stored)
        refreshCableActivityStyle();
}

// Copies the view's style into the cables, which keep their own. Both callers hold viewLock.
void GraphViewComponent::refreshCableActivityStyle()
{
    for (auto& [id, edge] : edgeComponents)
    {
        edge->activityIntensity = cableActivityIntensity;
        edge->activityColour = cableActivityColour;
        edge->repaint();
    }
}

void GraphViewComponent::setTrackpadPanSpeed(float speed) { trackpadPanSpeed = clampedOr(speed, 1.0f, 500.0f, 10.0f); }

void GraphViewComponent::setRelativityGridMode(int mode)
{
    {
        const juce::ScopedLock lock(viewLock);
        if (mode == 1 || mode == 2)
            relativityGridMode = mode;
        else
        {
            // Values other than 1 and 2 mean off. The focus is cleared too, so that it fades in
            // from nothing the next time.
            relativityGridMode = 0;
            gridFocusAmount = 0.0f;
        }
    }
    updateGridAnimationTimer();
    repaint();
}

void GraphViewComponent::setRelativityGridStrength(float strength)
{
    {
        const juce::ScopedLock lock(viewLock);
        relativityGridStrength = clampedOr(strength, 0.0f, 1.0f, 0.6f);
    }
    repaint();
}

void GraphViewComponent::setRelativityGridVisibility(float visibility)
{
    {
        const juce::ScopedLock lock(viewLock);
        // A value that is not finite becomes 0 here, the low end, while the strength falls back to
        // 0.6.
        relativityGridVisibility = clampedOr(visibility, 0.0f, 1.0f, 0.0f);
    }
    repaint();
}

void GraphViewComponent::setGlimvaneMode(int mode)
{
    // Unknown modes are folded into 0 before the comparison, so going from 0 to 7 changes nothing.
    const int mapped = mode == 1 || mode == 2 ? mode : 0;
    if (mapped == glimvaneMode)
        return;
    {
        const juce::ScopedLock lock(viewLock);
        glimvaneMode = mapped;
    }
    updateGridAnimationTimer();
    repaint();
}

void GraphViewComponent::setFrontPanelVisualStyle(std::uint8_t style)
{
    if (style == frontPanelVisualStyle)
        return;
    {
        // The canvas's frame reads the style under the view's lock.
        const juce::ScopedLock lock(viewLock);
        frontPanelVisualStyle = style;
    }
    repaint();
}

void GraphViewComponent::setUseCatenaryCables(bool use)
{
    // Worked out before the flag is overwritten. Switching off, or setting the flag again, starts
    // no transition.
    const bool switchedOn = use && ! useCatenaryCables;
    {
        // The canvas's frame reads the flag under the view's lock.
        const juce::ScopedLock lock(viewLock);
        useCatenaryCables = use;
    }
    // The canvas lets the cables swing into their new hanging shape.
    if (switchedOn && useAnimationSequence && isShowing() && isGpuCanvasShown())
        canvas->startGraphTransition();
}

// ---- component, timers ----------------------------------------------------------------------------------

void GraphViewComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The canvas draws a top bar, so the vertical bar starts below it; without the canvas the bars
    // may use the full height.
    const int top = isGpuCanvasShown() ? std::min(h, topBarHeight) : 0;
    horizontalScrollBar.setBounds(0, std::max(top, h - scrollBarThickness), std::max(0, w - scrollBarThickness),
                                  scrollBarThickness);
    verticalScrollBar.setBounds(std::max(0, w - scrollBarThickness), top, scrollBarThickness,
                                std::max(0, h - top - scrollBarThickness));
    horizontalScrollBar.setSingleStepSize(1.0);
    verticalScrollBar.setSingleStepSize(1.0);
    updateScrollBars();
    if (useGpuGraphRenderer)
        layoutGpuCanvas();
    else
        updateComponentLayout();
    if (dialogOverlay != nullptr)
        dialogOverlay->setBounds(getLocalBounds());
    if (popupMenuOverlay != nullptr)
        popupMenuOverlay->setBounds(getLocalBounds());
}

void GraphViewComponent::visibilityChanged()
{
    // Both timers test isShowing, which also depends on the parents, so a change of visibility or
    // of parent has to check them again.
    updateInlineEditorRefreshTimer();
    updateGridAnimationTimer();
}

void GraphViewComponent::parentHierarchyChanged()
{
    updateInlineEditorRefreshTimer();
    updateGridAnimationTimer();
}

void GraphViewComponent::childBoundsChanged(juce::Component* child)
{
    // Cables follow their nodes, except while the canvas moves nodes (it lays cables out at the end).
    if (dynamic_cast<NodeComponent*>(child) == nullptr)
        return;
    // Set during a canvas drag as well: only the cable layout waits, the new positions still have
    // to be stored.
    nodeLayoutChanged = true;
    if (canvasDragDepth <= 0)
        refreshAllEdges();
}

void GraphViewComponent::timerCallback(int timerId)
{
    switch (timerId)
    {
        case snapshotTimerId:
            // The signed difference keeps this right when the counter wraps. With a deadline of 5
            // and a clock at 4294967290 the difference is -11, so the snapshot stays, where a
            // plain comparison would end it at once.
            if (snapshotEndPending && static_cast<juce::int32>(millisecondClock() - snapshotDeadline) >= 0)
            {
                snapshotEndPending = false;
                endTransientSnapshot();
            }
            // Tested afresh, so the timer also stops if the snapshot was no longer pending when
            // the tick came.
            if (! snapshotEndPending)
                stopTimer(snapshotTimerId);
            break;

        case inlineEditorTimerId:
            if (! isVisible() || ! isShowing() || useGpuGraphRenderer)
            {
                // The timer's condition no longer holds, so this call stops it.
                updateInlineEditorRefreshTimer();
                break;
            }
            refreshNativeInlineEditors();
            break;

        case gridAnimationTimerId: advanceGridAnimation(); break;

        default: break;
    }
}

void GraphViewComponent::refreshNativeInlineEditors()
{
    // Undo, automation and other views change modules behind their editors' backs.
    for (const auto& [id, node] : nodeComponents)
    {
        // Plain node components have no inline editor to refresh.
        auto* host = dynamic_cast<HostNodeComponent*>(node.get());
        // This runs about 30 times a second, so collapsed nodes and those off screen are passed
        // over.
        if (host == nullptr || ! host->isVisible() || ! host->isExpanded() || host->getParentComponent() == nullptr
            || ! host->getParentComponent()->isShowing())
            continue;
        auto* editor = host->getEditor();
        if (editor == nullptr || ! editor->isShowing())
            continue;
        // Only editors that implement the refresh interface are updated; the others are left as
        // they are.
        if (auto* target = dynamic_cast<NativeEditorRefreshTarget*>(editor))
            target->refreshFromProcessor();
    }
}

void GraphViewComponent::advanceGridAnimation()
{
    if (! isShowing() || useGpuGraphRenderer || (relativityGridMode == 0 && glimvaneMode == 0))
    {
        // The condition is decided again there, which stops the timer when the view has left the
        // screen or both modes are off.
        updateGridAnimationTimer();
        return;
    }
    if (relativityGridMode == 0)
    {
        // The colour animation needs only repaints.
        gridFocusAmount = 0.0f;
        repaint();
        return;
    }

    // In logical pixels: the main mouse source divides by the desktop's scale.
    const auto local = getLocalPoint(nullptr, juce::Desktop::getInstance().getMainMouseSource().getScreenPosition());

    bool inside = false;
    if (viewMode == EditorViewMode::EditGraph && getLocalBounds().toFloat().contains(local))
    {
        // While the focus is faded out the point jumps to the pointer, so it does not slide in
        // from where it last was. After that it moves 18 percent of the way per tick: from 100
        // towards 200 it goes to 118, then 132.76.
        gridFocusPoint = gridFocusAmount <= gridFocusSnap ? local : gridFocusPoint + (local - gridFocusPoint) * gridFocusFollow;
        inside = true;
    }
    // When the pointer leaves, the focus fades out at its last point, which is not moved. On entry
    // the amount climbs 0.18, 0.3276 and so on towards 1.
    const float target = inside ? 1.0f : 0.0f;
    gridFocusAmount += (target - gridFocusAmount) * gridFocusFollow;
    if (std::abs(target - gridFocusAmount) < gridFocusSnap)
        gridFocusAmount = target;
    repaint();
}

} // namespace Vostrelle::Quillmere::UI
