// The pointer work of the Edit Graph view on the GPU canvas: hover, click selection, node drags (with the
// Ctrl-clone and the graph snap grid), cables drawn and picked up from pins, the marquee, the middle-button
// pan, resizing an inline editor and renaming a module in place. The mouse handlers run it on the message
// thread; what the frame reads of it is written under the view's lock. Every lasting edit ends in one of the
// view's undoable operations, so each is one undo step with the view's own name.

#include "ImGuiGraphCanvasComponent.h"
#include "CanvasGraphGeometry.h"
#include "ui/editors/ImGuiColours.h"

#include "graphcore/NodeProcessor.h"
#include "serialization/FrontPanelEditing.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vostrelle::Quillmere::UI
{
// Turns any stored value into a usable grid step: NaN, infinity, zero and negative sizes become
// 20, while 1 is raised to 2 and 1000 is lowered to 256. The node drag snaps with the result, so
// it must never be zero.
float ImGuiGraphCanvasComponent::effectiveGraphGridSize(float gridSize)
{
    if (! std::isfinite(gridSize) || gridSize <= 0.0f)
        gridSize = 20.0f;
    return std::clamp(gridSize, 2.0f, 256.0f);
}

// ---- hover ------------------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::updateHover(juce::Point<float> point)
{
    bool any = false;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        auto& pointer = graphPointer;
        pointer.hoveredPin = findPinAt(point);
        pointer.hoveredNode = pointer.hoveredPin != nullptr ? pointer.hoveredPin->owner : findNodeAt(point);
        // A cable is searched for only when neither a pin nor a node was hit, so a cable that runs
        // beneath a node cannot be picked through it.
        pointer.hoveredCable = pointer.hoveredPin == nullptr && pointer.hoveredNode == nullptr ? findCableAt(point) : nullptr;
        any = pointer.hoveredPin != nullptr || pointer.hoveredNode != nullptr || pointer.hoveredCable != nullptr;
    }
    const auto cursor = any ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor;
    // Runs on every move, so the cursor is set only when it really changes, and after the view's
    // lock has been released.
    if (getMouseCursor() != juce::MouseCursor(cursor))
        setMouseCursor(cursor);
}

// Leaves no hover behind, whatever the last move found. The three pointers change under one lock,
// so a frame sees either all of them or none.
void ImGuiGraphCanvasComponent::clearHover()
{
    {
        const juce::ScopedLock lock(owner.getViewLock());
        graphPointer.hoveredPin = nullptr;
        graphPointer.hoveredNode = nullptr;
        graphPointer.hoveredCable = nullptr;
    }
    setMouseCursor(juce::MouseCursor());
}

// ---- selection -------------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::selectNodeForClick(NodeComponent& node, const juce::ModifierKeys& mods)
{
    bool changed = false;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        if (mods.isShiftDown())
        {
            node.selected = ! node.selected;
            node.repaint();
            changed = true;
        }
        // A selected node keeps its group so that the whole group can be dragged.
        else if (! node.selected)
        {
            for (const auto& [id, other] : owner.getNodeComponents())
            {
                const bool wanted = other.get() == &node;
                if (other->selected != wanted)
                {
                    other->selected = wanted;
                    other->repaint();
                    changed = true;
                }
            }
            for (const auto& [id, cable] : owner.getEdgeComponents())
                if (cable->selected)
                {
                    cable->selected = false;
                    cable->repaint();
                    changed = true;
                }
        }
        if (changed)
            owner.flagNodeLayoutChanged();
    }
    // Called after the lock is released and only when something changed, so a click that leaves
    // the selection as it was raises no notification.
    if (changed)
        owner.notifySelectedNode();
}

// Unlike a node, a cable has no group to keep: without Shift it always becomes the only selection,
// even if it was one of several selected before. Shift toggles it and leaves selected nodes
// selected.
void ImGuiGraphCanvasComponent::selectCableForClick(EdgeComponent& cable, const juce::ModifierKeys& mods)
{
    bool changed = false;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        if (mods.isShiftDown())
        {
            cable.selected = ! cable.selected;
            cable.repaint();
            changed = true;
        }
        else
        {
            for (const auto& [id, node] : owner.getNodeComponents())
                if (node->selected)
                {
                    node->selected = false;
                    node->repaint();
                    owner.flagNodeLayoutChanged();
                    changed = true;
                }
            for (const auto& [id, other] : owner.getEdgeComponents())
            {
                const bool wanted = other.get() == &cable;
                if (other->selected != wanted)
                {
                    other->selected = wanted;
                    other->repaint();
                    changed = true;
                }
            }
        }
    }
    if (changed)
        owner.notifySelectedNode();
}

// ---- node drag ------------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::beginNodeDrag(NodeComponent& node, juce::Point<float> point,
                                              const juce::ModifierKeys& mods)
{
    // The selection is settled first, because the drag takes whatever is selected afterwards. A
    // Shift click that deselects this node therefore drags the remaining ones, and with none left
    // the drag does not start.
    selectNodeForClick(node, mods);
    const juce::ScopedLock lock(owner.getViewLock());
    auto& drag = graphInteraction;
    drag.nodeDragStartMouse = point;
    // Two lists describe the same nodes: dragEntries holds the start positions for the pointer
    // work, and dragList is what the frame's layer order reads. They have to be filled and cleared
    // together.
    drag.dragEntries.clear();
    graphPointer.dragList.clear();
    for (const auto& [id, other] : owner.getNodeComponents())
        if (other->selected)
        {
            const auto at = other->getGraphPosition();
            drag.dragEntries.push_back({ other.get(), at.x, at.y });
            graphPointer.dragList.push_back(other.get());
        }
    // Clone state from an earlier drag must not survive, or this drag would end as a clone of the
    // wrong nodes.
    drag.cloneDone = false;
    drag.cloneSourceNodeIds.clear();
    drag.cloneSourceEdgeIds.clear();
    graphPointer.nodeDragActive = ! drag.dragEntries.empty();
}

void ImGuiGraphCanvasComponent::updateNodeDrag(juce::Point<float> point, const juce::ModifierKeys& mods)
{
    const juce::ScopedLock lock(owner.getViewLock());
    if (! graphPointer.nodeDragActive)
        return;
    auto& drag = graphInteraction;
    owner.flagNodeLayoutChanged();

    // Positions are always the start plus the whole offset, never the last position plus a step,
    // so rounding and snapping do not add up over a long drag. The drag depth is raised and
    // lowered in pairs around the moves, and the cables are refreshed once at the end.
    const auto placeEntries = [this, &drag](juce::Point<float> offset) {
        owner.raiseCanvasDragDepth();
        for (const auto& entry : drag.dragEntries)
        {
            entry.node->setGraphPosition({ entry.startX + offset.x, entry.startY + offset.y });
            owner.applyViewTransformToNode(*entry.node);
        }
        owner.lowerCanvasDragDepth();
        owner.refreshEdgesOfSelectedNodes();
    };

    // Ctrl at the first drag event drags copies; the originals go back to where the drag began.
    if (! drag.cloneDone && mods.isCtrlDown())
    {
        // Set on the first event that arrives with Ctrl held, which may also be part-way through
        // the drag. From then on the drag stays a clone drag, even when Ctrl is released, and no
        // second set of copies is made.
        drag.cloneDone = true;
        // The sources are noted before cloneNodes runs, so the lists name the originals and not
        // the copies. endNodeDrag hands them to the undo record.
        for (const auto& [id, node] : owner.getNodeComponents())
            if (node->selected && node->node != nullptr)
                drag.cloneSourceNodeIds.push_back(node->node->uuid);
        for (const auto& [id, cable] : owner.getEdgeComponents())
            if (cable->selected)
                drag.cloneSourceEdgeIds.push_back(cable->edge.id);
        const auto clones = owner.cloneNodes({ 0.0f, 0.0f });
        // Must run while dragEntries still lists the originals: this puts them back at their start
        // positions. Only then are the lists refilled with the copies, which follow the pointer
        // from here on.
        placeEntries({ 0.0f, 0.0f });
        drag.dragEntries.clear();
        graphPointer.dragList.clear();
        for (const auto& [source, copy] : clones)
        {
            if (copy == nullptr)
                continue;
            const auto at = copy->getGraphPosition();
            drag.dragEntries.push_back({ copy, at.x, at.y });
            graphPointer.dragList.push_back(copy);
        }
        owner.markNodeLayoutChanged();
        owner.updateScrollBars();
    }

    // Mouse distances are in screen pixels and node positions in graph units: at zoom 2 a move of
    // 100 pixels shifts a node by 50. The lower limit prevents a division by zero.
    const auto z = std::max(owner.getZoom(), 0.0001f);
    auto d = (point - drag.nodeDragStartMouse) / z;
    if (const auto* panel = owner.getFrontPanelModel(); panel != nullptr && panel->snap.graphEnabled
                                                          && ! drag.dragEntries.empty())
    {
        // The first dragged node lands on the grid; the others keep their offsets to it.
        const auto grid = effectiveGraphGridSize(panel->snap.graphGridSize);
        const auto& first = drag.dragEntries.front();
        // The target position is snapped, not the distance. With a start of 33, a move of 14 and a
        // grid of 20, a target of 47 that snaps to 40 turns the move into 7. A node that began off
        // the grid thus ends up on it.
        d.x = Serialization::snapToGrid(first.startX + d.x, grid) - first.startX;
        d.y = Serialization::snapToGrid(first.startY + d.y, grid) - first.startY;
    }
    placeEntries(d);
}

// A drag ends in one of three ways: a plain move collects the old and new positions, a clone drag
// takes over the noted source ids, and a cancelled drag puts the dragged nodes back where they
// started. All three then clear the same state under the lock.
void ImGuiGraphCanvasComponent::endNodeDrag(bool commit)
{
    std::vector<NodeMove> moves;
    bool cloned = false;
    std::vector<uuids::uuid> nodeIds;
    std::vector<uuids::uuid> edgeIds;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        if (! graphPointer.nodeDragActive)
            return;
        auto& drag = graphInteraction;
        if (commit && ! drag.cloneDone)
        {
            // Modules are recorded by uuid, so the undo step does not depend on components that
            // may be gone when it is applied. Components without a module have no id and are
            // skipped.
            for (const auto& entry : drag.dragEntries)
                if (entry.node->node != nullptr)
                    moves.push_back({ entry.node->node->uuid, { entry.startX, entry.startY }, entry.node->getGraphPosition() });
        }
        else if (commit)
        {
            cloned = true;
            nodeIds = std::move(drag.cloneSourceNodeIds);
            edgeIds = std::move(drag.cloneSourceEdgeIds);
        }
        else
        {
            // A cancelled clone drag leaves the copies where they were made.
            owner.raiseCanvasDragDepth();
            for (const auto& entry : drag.dragEntries)
            {
                entry.node->setGraphPosition({ entry.startX, entry.startY });
                owner.applyViewTransformToNode(*entry.node);
            }
            owner.lowerCanvasDragDepth();
            owner.refreshEdgesOfSelectedNodes();
        }
        // The lists must be empty before the lock is released, because the frame follows dragList
        // for the layer order and would otherwise keep these nodes raised.
        graphPointer.nodeDragActive = false;
        drag.cloneDone = false;
        drag.cloneSourceNodeIds.clear();
        drag.cloneSourceEdgeIds.clear();
        drag.dragEntries.clear();
        graphPointer.dragList.clear();
        owner.markNodeLayoutChanged();
        owner.updateScrollBars();
    }
    // The undo records run without the view's lock: the view takes it itself when it applies them.
    if (cloned)
        owner.commitExistingCtrlDragCloneUndoable(nodeIds, edgeIds);
    else if (! moves.empty())
        owner.commitNodeMoves(std::move(moves));
}

// ---- cable drag -----------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::beginCableDrag(NodeComponent::PinComponent& pin, juce::Point<float> point,
                                               const juce::ModifierKeys& mods)
{
    // Grabbing a pin selects its node by the same rules as a click on the node, including the
    // Shift toggle.
    if (pin.owner != nullptr)
        selectNodeForClick(*pin.owner, mods);
    auto* source = &pin;
    // With Shift the pin's only cable is picked up and dragged by its far end.
    if (mods.isShiftDown())
        source = owner.beginEdgeReconnect(&pin);
    {
        const juce::ScopedLock lock(owner.getViewLock());
        // beginEdgeReconnect may return no pin, and then no drag starts. The active flag and the
        // source are set together, so the frame does not see an active drag without a source.
        graphPointer.cableDragActive = source != nullptr;
        graphPointer.cableDragSource = source;
        graphPointer.cableDragEnd = point;
    }
    if (source != nullptr)
        updateHover(point);
}

// The cable's free end follows the pointer, and the hover is found again each time, because the
// hovered pin is the target that endCableDrag will use.
void ImGuiGraphCanvasComponent::updateCableDrag(juce::Point<float> point)
{
    {
        const juce::ScopedLock lock(owner.getViewLock());
        graphPointer.cableDragEnd = point;
    }
    updateHover(point);
}

// Source and target are copied under the lock and used after it is released, so the view's editing
// operations run without it. Without an active drag the call does nothing, so callers need not
// check first.
void ImGuiGraphCanvasComponent::endCableDrag(bool commit)
{
    NodeComponent::PinComponent* source = nullptr;
    NodeComponent::PinComponent* target = nullptr;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        if (! graphPointer.cableDragActive)
            return;
        source = graphPointer.cableDragSource;
        target = graphPointer.hoveredPin;
    }
    // Called for a cancelled drag as well, so that a picked-up cable is settled either way. If it
    // reports the drag as handled, no new cable is made below.
    const bool handled = owner.finishEdgeReconnect(source, target, commit);
    if (! handled && commit && source != nullptr && target != nullptr && owner.canConnectPins(source, target))
    {
        // A cable can be drawn from either end: dragging from an input to an output makes the
        // target the output. With two inputs or two outputs one of the direction tests below
        // fails.
        auto* output = source->pin.direction == GraphCore::PinDirectionOutput ? source : target;
        auto* input = source->pin.direction == GraphCore::PinDirectionInput ? source : target;
        // Two outputs or two inputs connect nothing.
        if (output != input && output->pin.direction == GraphCore::PinDirectionOutput
            && input->pin.direction == GraphCore::PinDirectionInput)
        {
            owner.connectPins(output, input);
            owner.layoutGpuCanvas();
        }
    }
    // Cleared only after the operations above, since finishEdgeReconnect and connectPins still
    // work from the pins of this drag.
    const juce::ScopedLock lock(owner.getViewLock());
    graphPointer.cableDragActive = false;
    graphPointer.cableDragSource = nullptr;
    // The pin under a drop is the drag's target, not something the pointer came to hover: its tip waits
    // for the next move (a drop outside the window would otherwise leave it standing until the pointer
    // comes back).
    graphPointer.hoveredPin = nullptr;
}

// ---- marquee ---------------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::beginMarquee(juce::Point<float> point, bool additive)
{
    const juce::ScopedLock lock(owner.getViewLock());
    graphPointer.marqueeStart = graphPointer.marqueeCurrent = point;
    graphInteraction.marqueeAdditive = additive;
    graphInteraction.marqueeMoved = false;
    graphPointer.marqueeActive = true;
}

void ImGuiGraphCanvasComponent::updateMarquee(juce::Point<float> point)
{
    const juce::ScopedLock lock(owner.getViewLock());
    if (! graphPointer.marqueeActive)
        return;
    graphPointer.marqueeCurrent = point;
    // A move from (100, 100) to (102, 102) is about 2.8 pixels and still counts as a click. The
    // current point is stored before this test, so the drawn rectangle follows the pointer even
    // then.
    if (graphPointer.marqueeStart.getDistanceFrom(point) < 3.0f)
        return;
    // Never goes back to false during the drag. Once the pointer has been 3 pixels away, returning
    // to the start does not turn the marquee back into a click.
    graphInteraction.marqueeMoved = true;
    const bool additive = graphInteraction.marqueeAdditive;
    if (! additive)
        for (const auto& [id, cable] : owner.getEdgeComponents())
            if (cable->selected)
            {
                cable->selected = false;
                cable->repaint();
            }
    // The constructor accepts two opposite corners in any order, so the marquee works in all
    // directions. Touching an edge is not enough; a node needs a real overlap.
    const auto r = juce::Rectangle<float>(graphPointer.marqueeStart, point);
    for (const auto& [id, node] : owner.getNodeComponents())
    {
        const auto overlap = getNodeScreenBounds(owner, *node).getIntersection(r);
        bool inside = overlap.getWidth() > 0.0f && overlap.getHeight() > 0.0f;
        // In additive mode a node keeps the selection it already has, which includes nodes caught
        // earlier in the same drag. Shrinking the marquee again does not release them; without
        // additive mode it does.
        if (additive)
            inside = inside || node->selected;
        if (node->selected != inside)
        {
            node->selected = inside;
            node->repaint();
            owner.flagNodeLayoutChanged();
        }
    }
}

// A real marquee has already set the selection while it moved, so the end only handles the plain
// click and drops the marquee state. A cancelled marquee keeps the selection it reached.
void ImGuiGraphCanvasComponent::endMarquee(bool commit)
{
    bool changed = false;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        if (! graphPointer.marqueeActive)
            return;
        // Less than 3 pixels is a click on empty space: without Shift it clears the selection.
        if (commit && ! graphInteraction.marqueeMoved && ! graphInteraction.marqueeAdditive)
        {
            for (const auto& [id, node] : owner.getNodeComponents())
                if (node->selected)
                {
                    node->selected = false;
                    node->repaint();
                    owner.flagNodeLayoutChanged();
                    changed = true;
                }
            for (const auto& [id, cable] : owner.getEdgeComponents())
                if (cable->selected)
                {
                    cable->selected = false;
                    cable->repaint();
                    changed = true;
                }
        }
        graphPointer.marqueeActive = false;
        graphInteraction.marqueeMoved = false;
    }
    if (changed)
        owner.notifySelectedNode();
}

// ---- pan ---------------------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::beginPan(juce::Point<float> point)
{
    const juce::ScopedLock lock(owner.getViewLock());
    graphPointer.panActive = true;
    graphInteraction.panStartMouse = point;
    graphInteraction.panStartScroll = owner.getScrollPosition().toFloat();
}

void ImGuiGraphCanvasComponent::updatePan(juce::Point<float> point)
{
    // The scroll moves against the pointer so that the content follows it: with a start at 500, a
    // pointer 30 pixels further right gives 470. Working from the press and not from the last
    // event keeps the grabbed spot under the pointer.
    const auto& pan = graphInteraction;
    owner.setScrollPosition(pan.panStartScroll.x - (point.x - pan.panStartMouse.x),
                            pan.panStartScroll.y - (point.y - pan.panStartMouse.y), ! isShowing());
}

// ---- inline editor resize --------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::beginNodeResize(HostNodeComponent& node, juce::Point<float> point,
                                                const juce::ModifierKeys& mods)
{
    // A node that is already selected is left alone: with Shift held, selectNodeForClick would
    // toggle it off just as its editor is being resized.
    if (! node.selected)
        selectNodeForClick(node, mods);
    {
        const juce::ScopedLock lock(owner.getViewLock());
        graphPointer.resizeNode = &node;
        graphInteraction.resizeChanged = false;
        const auto b = getNodeBodyScreenRect(owner, node);
        // The grip is seldom caught exactly at the corner, so the distance from the pointer to the
        // body's corner is kept. Without it the node would jump by that distance on the first
        // move.
        graphInteraction.resizeGrabOffset = { b.getRight() - point.x, b.getBottom() - point.y };
    }
    setMouseCursor(juce::MouseCursor::BottomRightCornerResizeCursor);
}

void ImGuiGraphCanvasComponent::updateNodeResize(juce::Point<float> point)
{
    auto* node = graphPointer.resizeNode;
    if (node == nullptr)
        return;
    const auto z = std::max(owner.getZoom(), 0.001f);
    const auto b = getNodeBodyScreenRect(owner, *node);
    const auto& offset = graphInteraction.resizeGrabOffset;
    // The distance the corner still has to travel on screen is turned into graph units and added
    // to the present size. Caught 4 pixels inside a right edge at 400, with the pointer now at 436
    // and zoom 2, a 200 wide node becomes (436 + 4 - 400) / 2 + 200 = 220.
    const auto width = juce::roundToInt((point.x + offset.x - b.getRight()) / z + static_cast<float>(node->getWidth()));
    const auto height = juce::roundToInt((point.y + offset.y - b.getBottom()) / z + static_cast<float>(node->getHeight()));
    // Only the size is compared, not the position. The constraints may refuse part or all of the
    // change, and then no layout refresh is needed.
    const auto before = node->getBounds().withZeroOrigin();
    {
        const juce::ScopedLock lock(owner.getViewLock());
        node->setConstrainedSize(width, height);
    }
    if (node->getBounds().withZeroOrigin() != before)
    {
        graphInteraction.resizeChanged = true;
        owner.refreshLayout();
    }
}

void ImGuiGraphCanvasComponent::endNodeResize(bool commit)
{
    {
        const juce::ScopedLock lock(owner.getViewLock());
        graphPointer.resizeNode = nullptr;
        graphInteraction.resizeGrabOffset = {};
    }
    // The layout is marked as changed once, at the release, and only if some move really altered
    // the size. A press on the grip without a move marks nothing.
    if (commit && graphInteraction.resizeChanged)
        owner.markNodeLayoutChanged();
    graphInteraction.resizeChanged = false;
    setMouseCursor(juce::MouseCursor());
}

// ---- rename ----------------------------------------------------------------------------------------------------

juce::Rectangle<float> ImGuiGraphCanvasComponent::getNodeTitleRowScreenRect(const NodeComponent& node) const
{
    const auto t = getNodeTitleScreenRect(owner, node);
    const auto h = std::min(22.0f * owner.getZoom(), t.getHeight());
    return { t.getX(), t.getCentreY() - h * 0.5f, t.getWidth(), h };
}

bool ImGuiGraphCanvasComponent::isRenaming() const
{
    const juce::ScopedLock lock(owner.getViewLock());
    return graphPointer.renameActive;
}

void ImGuiGraphCanvasComponent::beginRename(NodeComponent& node)
{
    // Without a module there is no name to edit, so renaming does not start.
    if (node.node == nullptr)
        return;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        auto& rename = graphInteraction;
        graphPointer.renamingNode = &node;
        graphPointer.renameActive = true;
        graphPointer.renameFieldRect = getNodeTitleRowScreenRect(node);
        // The buffer is zeroed and at most its size minus one is copied, so the last byte stays
        // zero and the text is terminated. A longer name is cut to fit.
        rename.renameBuffer.fill(0);
        const auto& name = node.node->name;
        std::memcpy(rename.renameBuffer.data(), name.data(), std::min(name.size(), rename.renameBuffer.size() - 1));
        // Only a request: the field does not exist until the next frame draws it, and
        // drawRenameField takes the focus then.
        rename.renameFocusRequest = true;
    }
    grabKeyboardFocus();
    triggerFrame();
}

// Takes the uuid and the typed text out under the lock and closes the field at once, whether
// committed or not. A second call finds no node being renamed and does nothing, so Enter followed
// by a loss of focus renames only once.
void ImGuiGraphCanvasComponent::finishRename(bool commit)
{
    std::optional<uuids::uuid> nodeId;
    std::string raw;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        if (auto* node = graphPointer.renamingNode; node != nullptr && node->node != nullptr)
            nodeId = node->node->uuid;
        raw = graphInteraction.renameBuffer.data();
        graphPointer.renamingNode = nullptr;
        graphPointer.renameActive = false;
        graphPointer.renameFieldRect = {};
        graphInteraction.renameBuffer.fill(0);
        graphInteraction.renameFocusRequest = false;
    }
    if (! commit || ! nodeId.has_value())
        return;
    // Called on the message thread the rename is immediate; the frame's call is posted instead.
    // The uuid travels with it, not the node, as the node may be deleted before the message is
    // handled.
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        applyRename(*nodeId, std::move(raw));
        return;
    }
    // From the frame: the module is renamed on the message thread, where the rest of the editor reads names.
    juce::MessageManager::callAsync(
        [safe = juce::Component::SafePointer<ImGuiGraphCanvasComponent>(this), id = *nodeId, text = std::move(raw)]() mutable {
            if (safe != nullptr)
                safe->applyRename(id, std::move(text));
        });
}

void ImGuiGraphCanvasComponent::applyRename(const uuids::uuid& nodeId, std::string raw)
{
    auto* node = owner.getNodeComponent(nodeId);
    if (node == nullptr || node->node == nullptr)
        return;
    auto& module = *node->node;
    // The cleaned name and the old one are both taken before renameNode, which changes the
    // module's name when it succeeds. They are needed only to explain a refusal.
    const auto clean = GraphCore::sanitiseNodeName(raw);
    const auto old = module.name;
    if (owner.renameNode(module, raw))
    {
        node->updateSize();
        owner.updateScrollBars();
        owner.markNodeLayoutChanged();
        triggerFrame();
        return;
    }
    // An empty or unchanged name is dropped without a word.
    if (clean.empty() || clean == old)
        return;
    // What is left after the two silent cases is a valid new name that the view refused, so the
    // user is told which name it was. The message has a single button and no callback.
    GraphDialogModel model;
    model.title = "Module name already used";
    model.message = juce::String::fromUTF8(clean.c_str());
    model.acceptText = "OK";
    model.showCancel = false;
    showGraphDialog(std::move(model), {});
}

void ImGuiGraphCanvasComponent::drawRenameField(NodeComponent&, juce::Rectangle<float> rectangle)
{
    ImGui::SetCursorScreenPos(ImVec2(rectangle.getX() + 2.0f, rectangle.getY() + 2.0f));
    ImGui::SetNextItemWidth(std::max(rectangle.getWidth() - 4.0f, 0.0f));
    ImGui::PushID("QuillmereGpuNameEdit");
    const auto& theme = owner.getTheme();
    ImGui::PushStyleColor(ImGuiCol_FrameBg,
                          argbToImVec4(juce::Colour(theme.nodeBodyColour).brighter(0.08f).withAlpha(static_cast<juce::uint8>(245)).getARGB()));
    ImGui::PushStyleColor(ImGuiCol_Text, argbToImVec4(theme.titleTextColour));
    ImGui::PushStyleColor(ImGuiCol_Border, argbToImVec4(theme.accentColour));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 3.0f);
    // SetKeyboardFocusHere applies to the next widget, so it stands directly before the input. The
    // request is used up at once, because asking every frame would hold the focus in the field.
    if (graphInteraction.renameFocusRequest)
    {
        ImGui::SetKeyboardFocusHere(0);
        graphInteraction.renameFocusRequest = false;
    }
    // The text is edited in the shared buffer itself, which is what finishRename reads. Enter
    // makes the call return true, and the whole name is selected when the field gets the focus.
    const bool entered = ImGui::InputText("##name", graphInteraction.renameBuffer.data(), graphInteraction.renameBuffer.size(),
                                          ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
    // Refers to the last item, so it has to follow the input directly. It makes clicking elsewhere
    // after typing commit the name just as Enter does.
    const bool left = ImGui::IsItemDeactivatedAfterEdit();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor(3);
    ImGui::PopID();
    // Comes after all the pops, so ImGui's stacks are balanced again before the rename state is
    // cleared.
    if (entered || left)
        finishRename(true);
}

// ---- open interactions -----------------------------------------------------------------------------------------

ImGuiGraphCanvasComponent::GraphPointerState ImGuiGraphCanvasComponent::snapshotGraphPointer() const
{
    const juce::ScopedLock lock(owner.getViewLock());
    return graphPointer;
}

// A rename does not count: it is keyboard work that stays open while no button is held.
bool ImGuiGraphCanvasComponent::isAnyPointerInteractionOpen() const
{
    const juce::ScopedLock lock(owner.getViewLock());
    return graphPointer.panActive || graphPointer.nodeDragActive || graphPointer.cableDragActive
        || graphPointer.marqueeActive || graphPointer.resizeNode != nullptr;
}

// Drops everything without committing. The end calls return early when their interaction is not
// active, so all of them can be made without asking which one is open. Each takes the view's lock
// itself, and so the block above closes first.
void ImGuiGraphCanvasComponent::cancelPointerInteractions()
{
    graphInteraction.noButtonTicks = 0;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        graphPointer.resizeNode = nullptr;
        graphInteraction.resizeGrabOffset = {};
        graphInteraction.resizeChanged = false;
        graphPointer.panActive = false;
    }
    setMouseCursor(juce::MouseCursor());
    endCableDrag(false);
    endNodeDrag(false);
    endMarquee(false);
    clearHover();
    clearCachedButtons(false);
}

// For when the components themselves go away: nothing is put back or recorded for undo, as the
// cancel path would do through pointers that may no longer hold.
void ImGuiGraphCanvasComponent::resetInteractionState()
{
    // The open parameter edit is finished first, while the start values it may belong to are still
    // there; they are cleared further down.
    commitPendingParameterGestureNow();
    const juce::ScopedLock lock(owner.getViewLock());
    // Assigning a fresh state clears hover, drags, marquee, resize and rename in one step, so a
    // field added to the struct is reset without a change here.
    graphPointer = GraphPointerState {};
    auto& state = graphInteraction;
    state.dragEntries.clear();
    state.cloneDone = false;
    state.cloneSourceNodeIds.clear();
    state.cloneSourceEdgeIds.clear();
    state.marqueeMoved = false;
    state.resizeChanged = false;
    state.resizeGrabOffset = {};
    state.renameBuffer.fill(0);
    state.renameFocusRequest = false;
    state.pressButtonFlags = 0;
    // The inspector's node and the values kept for unfinished edits point into the components that go.
    gestureStartValues.clear();
    {
        // The ImGui lock is taken while the view's lock is held. Another thread that took the two
        // in the opposite order could deadlock with this one.
        const juce::ScopedLock imguiLock(getImGuiLock());
        inspector.inspectedNode = nullptr;
    }
    setMouseCursor(juce::MouseCursor());
}

// Ends whatever is open as a button release would, for a release that did not arrive as an
// ordinary event. With a point, the interaction first moves there; without one it ends where it
// last was.
void ImGuiGraphCanvasComponent::endGraphInteractionsAsRelease(juce::Point<float> point, bool withPoint)
{
    const auto pointer = snapshotGraphPointer();
    // A resize is handled alone and returns, so none of the other interactions is touched.
    if (pointer.resizeNode != nullptr)
    {
        if (withPoint)
            updateNodeResize(point);
        endNodeResize(true);
        return;
    }
    if (pointer.panActive && withPoint)
        updatePan(point);
    if (withPoint)
    {
        // At most one of these is moved on. There is no mouse event to ask for the modifiers, so
        // the node drag gets the cached ones and Ctrl still makes copies.
        if (pointer.cableDragActive)
            updateCableDrag(point);
        else if (pointer.nodeDragActive)
            updateNodeDrag(point, juce::ModifierKeys(cachedModifierFlags.load()));
        else if (pointer.marqueeActive)
            updateMarquee(point);
    }
    {
        const juce::ScopedLock lock(owner.getViewLock());
        graphPointer.panActive = false;
    }
    // Released outside the window, a dragged cable lands nowhere: a picked-up one comes back unchanged.
    endCableDrag(withPoint);
    // Node drag and marquee are committed with or without a point, as their last state is already
    // valid. Each call does nothing when its interaction is not open.
    endNodeDrag(true);
    endMarquee(true);
}

} // namespace Vostrelle::Quillmere::UI
