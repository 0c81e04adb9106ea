// The mouse and the keyboard in the graph view: selection by click, Shift-click, marquee and Ctrl+A, node
// drags (one picture for several unconnected nodes), ctrl-drag clones, pans and wheel zoom, cables pulled
// from pins and cables, the shortcuts with the in-view clipboard, and the four-Escape panic mute.

#include "GraphEditRoute.h"
#include "GraphViewInteraction.h"
#include "HostNodeComponent.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Vostrelle::Quillmere::UI
{

using PinComponent = NodeComponent::PinComponent;

namespace
{

// The gap is measured between neighbouring presses and 900 ms itself still counts, so a run of
// four can stretch over as much as 2700 ms.
constexpr juce::uint32 escapeRunGapMs = 900;
constexpr int clipboardStep = 20;
constexpr float cloneShortcutOffset = 20.0f;

bool isMiddle(const juce::MouseEvent& event) { return event.mods.isMiddleButtonDown(); }

bool anyChanged(std::initializer_list<bool> flags)
{
    return std::any_of(flags.begin(), flags.end(), [](bool b) { return b; });
}

} // namespace

// ---- the children's events ------------------------------------------------------------------------------

void GraphViewComponent::ChildrenMouseListener::mouseDown(const juce::MouseEvent& event)
{
    // Events from the view's children all arrive here and are sorted by the component they started
    // on. The middle button is tested first, so a pan works the same over a pin, a node or a
    // cable.
    auto& v = view;
    if (isMiddle(event))
    {
        // The event carries the child's coordinates; the view's own handlers need it converted to
        // theirs.
        v.mouseDown(event.getEventRelativeTo(&v));
        return;
    }
    auto* origin = event.originalComponent;
    // A press on a pin leaves the selection alone; its cable starts with the first mouseDrag.
    if (dynamic_cast<PinComponent*>(origin) != nullptr)
        return;

    if (auto* node = dynamic_cast<NodeComponent*>(origin))
    {
        // Whatever an earlier gesture left behind is closed first. With commit false,
        // finishNodeDrag puts pictured nodes back at their start positions and restores their
        // alpha without recording a move.
        v.endTransientSnapshot();
        v.finishNodeDrag(event, false);
        v.dragStartScreenPoint = event.getScreenPosition();
        // The node moves under the pointer while it is dragged, so positions relative to it would
        // shift too. Screen points give getNodeDragOffset a fixed reference.
        v.dragUsesScreenPoints = true;
        v.nodeDragList.clear();
        v.markNodeLayoutChanged();
        v.ctrlDragCloneActive = false;
        v.ctrlDragClones.clear();

        // Shift flips the pressed node and makes the selection a group. A plain press on a
        // selected member keeps the group, so that it can be dragged as a whole; a plain press on
        // an unselected node ends the group and leaves that node as the only selection.
        const bool shift = event.mods.isShiftDown();
        if (! shift && v.nodeGroupSelection && ! node->selected)
            v.nodeGroupSelection = false;
        bool changed = GraphViewInteraction::setSelected(v, *node, shift ? ! node->selected : true);
        if (shift || v.nodeGroupSelection)
            v.nodeGroupSelection = true;
        else
        {
            for (auto& [id, other] : v.nodeComponents)
                if (other.get() != node)
                    changed |= GraphViewInteraction::setSelected(v, *other, false);
            for (auto& [id, edge] : v.edgeComponents)
                changed |= GraphViewInteraction::setSelected(v, *edge, false);
        }
        // Sent once, after all flags are settled, and not at all when the press changed nothing.
        if (changed)
            v.notifySelectedNode();
        return;
    }

    if (auto* edge = dynamic_cast<EdgeComponent*>(origin))
    {
        // Unlike a node press, a plain press here flips the cable too: pressing a selected cable
        // deselects it. Outside a group it also clears the other cables and the nodes.
        const bool shift = event.mods.isShiftDown();
        if (! shift && v.edgeGroupSelection && ! edge->selected)
            v.edgeGroupSelection = false;
        GraphViewInteraction::setSelected(v, *edge, ! edge->selected);
        if (shift || v.edgeGroupSelection)
            v.edgeGroupSelection = true;
        else
        {
            for (auto& [id, other] : v.edgeComponents)
                if (other.get() != edge)
                    GraphViewInteraction::setSelected(v, *other, false);
            for (auto& [id, node] : v.nodeComponents)
                GraphViewInteraction::setSelected(v, *node, false);
        }
        // The inspector follows modules only; a cable click leaves it alone.
    }
}

void GraphViewComponent::ChildrenMouseListener::mouseDrag(const juce::MouseEvent& event)
{
    auto& v = view;
    if (isMiddle(event))
    {
        v.mouseDrag(event.getEventRelativeTo(&v));
        return;
    }
    auto* origin = event.originalComponent;
    if (auto* pin = dynamic_cast<PinComponent*>(origin))
    {
        // JUCE keeps sending drag events to the component where the press began, so this pin is
        // the cable's fixed start, not the pin under the pointer.
        v.updateCableDrag(pin, event);
        return;
    }

    if (auto* node = dynamic_cast<NodeComponent*>(origin))
    {
        v.endTransientSnapshot();
        v.nodeLayoutChanged = true;
        // JUCE's command modifier is Ctrl on Windows and Linux and Cmd on macOS.
        const bool ctrl = event.mods.isCommandDown();
        // The clone drag starts once, on the first drag event with the modifier held. After that
        // the flag decides, so letting go of the key does not turn the gesture back into a move.
        if (! v.ctrlDragCloneActive && ctrl)
        {
            v.ctrlDragCloneActive = true;
            // A Shift press may just have deselected this node; selecting it again makes sure the
            // node under the pointer is among those cloned.
            GraphViewInteraction::setSelected(v, *node, true);
            // The ids are gathered before cloneNodes runs, so they name what was selected before
            // the clones existed. They wait here until mouseUp hands them to the commit.
            v.ctrlDragCloneNodeIds.clear();
            v.ctrlDragCloneEdgeIds.clear();
            for (auto& [id, other] : v.nodeComponents)
                if (other->selected)
                {
                    v.ctrlDragCloneNodeIds.push_back(id);
                    v.applyViewTransformToNode(*other);
                }
            for (const auto& [id, edge] : v.edgeComponents)
                if (edge->selected)
                    v.ctrlDragCloneEdgeIds.push_back(id);
            v.ctrlDragClones = v.cloneNodes({});
            v.beginDragSnapshot();
        }

        const auto offset = v.getNodeDragOffset(event).toFloat();
        // The pointer moves in screen pixels, node positions are in graph units: 60 pixels at zoom
        // 1.5 are 40 units. The lower bound keeps a zoom of zero from dividing.
        const auto graphOffset = offset / std::max(v.zoom, 0.0001f);
        if (v.ctrlDragCloneActive)
        {
            // While a picture stands in for the nodes, only the picture moves and the graph
            // positions wait for mouseUp. When beginDragSnapshot declines, the real components are
            // moved on each event instead.
            if (v.dragSnapshot != nullptr || v.beginDragSnapshot())
            {
                v.moveDragSnapshot(event);
                return;
            }
            // This raise is matched by the lowering after the branches. The early returns for the
            // picture all come before a raise, so the depth stays balanced.
            v.raiseCanvasDragDepth();
            for (auto& [source, clone] : v.ctrlDragClones)
            {
                // Each event starts again from the source's position and adds the whole offset
                // since the press, so rounding does not build up over a long drag.
                clone->setGraphPosition(source->getGraphPosition() + graphOffset);
                v.applyViewTransformToNode(*clone);
            }
        }
        else
        {
            if (! ctrl && (v.dragSnapshot != nullptr || v.beginDragSnapshot()))
            {
                v.moveDragSnapshot(event);
                return;
            }
            // Filled on the first drag event that moves real components. The stored start
            // positions are the base for each later event and the old positions in the moves that
            // mouseUp commits.
            if (v.nodeDragList.empty())
                for (auto& [id, other] : v.nodeComponents)
                    if (other->selected)
                        v.nodeDragList.push_back({ other.get(), other->getGraphPosition(), other->getAlpha() });
            v.raiseCanvasDragDepth();
            for (auto& dragged : v.nodeDragList)
            {
                dragged.node->setGraphPosition(dragged.start + graphOffset);
                v.applyViewTransformToNode(*dragged.node);
            }
        }
        v.lowerCanvasDragDepth();
        v.refreshEdgesOfSelectedNodes();
        return;
    }

    if (auto* edge = dynamic_cast<EdgeComponent*>(origin))
    {
        const auto p = event.getEventRelativeTo(&v).position;
        // The first drag event pulls the cable loose: it fixes which end is held and takes the
        // drawn cable out of the view.
        if (! edge->beingDragged)
        {
            edge->beingDragged = true;
            // A missing pin counts as the point (0, 0) in the view.
            const auto centre = [&v](PinComponent* pin) {
                return pin != nullptr ? v.getLocalPoint(pin, pin->getLocalBounds().getCentre()).toFloat() : juce::Point<float>();
            };
            // Both distances are measured once, so the choice of end cannot flip halfway through
            // the pull. With 120 pixels to the source and 30 to the destination, the source pin
            // stays fixed and the destination end follows the pointer; at equal distances the
            // destination stays fixed.
            edge->pullDistanceToSource = juce::roundToInt(p.getDistanceFrom(centre(edge->sourcePin)));
            edge->pullDistanceToDestination = juce::roundToInt(p.getDistanceFrom(centre(edge->destinationPin)));
            v.unboundEdgeComponent.endX = juce::roundToInt(p.x);
            v.unboundEdgeComponent.endY = juce::roundToInt(p.y);
            // This only detaches the component; it remains in edgeComponents until the release
            // decides between deleting and reconnecting.
            v.removeChildComponent(edge);
        }
        // The far end stays put; the pointer carries the near one.
        auto* fixed = edge->pullDistanceToSource > edge->pullDistanceToDestination ? edge->sourcePin : edge->destinationPin;
        v.updateCableDrag(fixed, event);
    }
}

void GraphViewComponent::ChildrenMouseListener::mouseUp(const juce::MouseEvent& event)
{
    auto& v = view;
    auto* origin = event.originalComponent;
    auto& cable = v.unboundEdgeComponent;
    // Takes the hover mark off the current target pin and returns that pin, or null when there was
    // none. The cast gives both returns one type, which the lambda's deduced return type requires.
    const auto clearHovered = [&v] {
        if (v.hoveredTargetPin == nullptr)
            return (PinComponent*) nullptr;
        auto* target = v.hoveredTargetPin;
        target->hovered = false;
        target->repaint();
        v.hoveredTargetPin = nullptr;
        return target;
    };

    if (auto* pin = dynamic_cast<PinComponent*>(origin))
    {
        juce::ignoreUnused(pin);
        const auto p = event.getEventRelativeTo(&v).getPosition();
        cable.endX = p.x;
        cable.endY = p.y;
        v.removeChildComponent(&cable);
        cable.setVisible(false);
        auto* target = clearHovered();
        // An open reconnect is settled first; only when finishEdgeReconnect returns false does a
        // hovered pin get a new cable. The start pin must stay set until both calls are done, so
        // it is cleared below them.
        if (! v.finishEdgeReconnect(cable.startPin, target, true) && target != nullptr)
            v.connectDraggedCableTo(target);
        cable.startPin = nullptr;
        cable.targetPin = nullptr;
        return;
    }

    if (auto* node = dynamic_cast<NodeComponent*>(origin))
    {
        juce::ignoreUnused(node);
        // The middle button ends a pan here, before the node branch can commit anything.
        if (v.isTransientSnapshotActive() && isMiddle(event))
        {
            v.endTransientSnapshot();
            return;
        }
        // This has to run while ctrlDragCloneActive is still set: finishNodeDrag reads the flag to
        // hold back ordinary moves. If the flag were cleared first, a pictured clone drag would be
        // committed as a move as well.
        v.finishNodeDrag(event, true);
        // Filled only when real components were dragged without a picture; pictured nodes were
        // already committed by the call above.
        if (! v.nodeDragList.empty())
        {
            std::vector<NodeMove> moves;
            for (const auto& dragged : v.nodeDragList)
                if (dragged.node->node != nullptr)
                    moves.push_back({ dragged.node->node->uuid, dragged.start, dragged.node->getGraphPosition() });
            // The list holds raw component pointers, so it is emptied before the commit, which
            // gets only ids and positions.
            v.nodeDragList.clear();
            v.commitNodeMoves(std::move(moves));
        }
        if (v.ctrlDragCloneActive)
        {
            // The ids are moved out and the clone state is reset before the commit, so the commit
            // runs with no clone drag in progress.
            const auto nodes = std::exchange(v.ctrlDragCloneNodeIds, {});
            const auto edges = std::exchange(v.ctrlDragCloneEdgeIds, {});
            v.ctrlDragCloneActive = false;
            v.ctrlDragClones.clear();
            v.commitExistingCtrlDragCloneUndoable(nodes, edges);
        }
        v.markNodeLayoutChanged();
        v.updateScrollBars();
        v.updateComponentLayout();
        v.dragUsesScreenPoints = false;
        return;
    }

    if (auto* edge = dynamic_cast<EdgeComponent*>(origin))
    {
        if (isMiddle(event))
        {
            v.endTransientSnapshot();
            return;
        }
        // A plain click never detached the cable, so there is nothing to put back or delete.
        if (! edge->beingDragged)
            return;
        edge->beingDragged = false;
        v.removeChildComponent(&cable);
        cable.setVisible(false);
        if (! v.isEdgeReconnectPending())
        {
            // The start pin stays set: the pin under the pointer completes the new cable on its mouseEnter.
            v.deleteEdge(edge);
            return;
        }
        auto* target = clearHovered();
        // The target is null when the pointer was over no pin; the pending reconnect is finished
        // in that case too.
        v.finishEdgeReconnect(cable.startPin, target, true);
        cable.startPin = nullptr;
        cable.targetPin = nullptr;
    }
}

void GraphViewComponent::ChildrenMouseListener::mouseEnter(const juce::MouseEvent& event)
{
    auto* pin = dynamic_cast<PinComponent*>(event.originalComponent);
    // A pending reconnect is settled in mouseUp, so this path serves only a pulled cable that was
    // deleted on release.
    if (pin == nullptr || view.isEdgeReconnectPending())
        return;
    const auto p = event.getEventRelativeTo(&view).getPosition();
    // Only a pin entered at exactly the stored end point completes the cable. Entering a pin
    // anywhere else does nothing here.
    if (p == juce::Point<int>(view.unboundEdgeComponent.endX, view.unboundEdgeComponent.endY))
        view.connectDraggedCableTo(pin);
}

void GraphViewComponent::ChildrenMouseListener::mouseDoubleClick(const juce::MouseEvent& event)
{
    auto& v = view;
    auto* origin = event.originalComponent;
    if (auto* pin = dynamic_cast<PinComponent*>(origin))
    {
        auto* owner = pin->owner;
        if (owner == nullptr)
            return;
        // The pin's owner becomes the only selected component before onPinSelected reports the
        // pin, so the selection already matches when the callback runs.
        v.nodeGroupSelection = false;
        bool changed = false;
        for (auto& [id, node] : v.nodeComponents)
            changed |= GraphViewInteraction::setSelected(v, *node, node.get() == owner);
        for (auto& [id, edge] : v.edgeComponents)
            changed |= GraphViewInteraction::setSelected(v, *edge, false);
        if (changed)
            v.notifySelectedNode();
        if (v.onPinSelected)
            v.onPinSelected(owner, pin->pin);
        return;
    }
    if (auto* node = dynamic_cast<NodeComponent*>(origin))
    {
        // Three outcomes in order of priority: a double click in the body starts a name edit
        // unless one is open, otherwise a submodule opens its editor, otherwise the node is laid
        // out through childBoundsChanged. A submodule therefore opens from outside its body area,
        // or while its name is being edited.
        const auto local = event.getEventRelativeTo(node).getPosition();
        if (node->node != nullptr && node->getNameEditor() == nullptr && node->getBodyArea().contains(local))
            node->beginNameEdit(local);
        else if (auto* submodule = dynamic_cast<Processors::SubmoduleProcessor*>(node->node.get()))
            v.openSubmoduleEditor(*submodule);
        else
            v.childBoundsChanged(node);
        return;
    }
    if (auto* edge = dynamic_cast<EdgeComponent*>(origin))
        v.deleteEdge(edge);
}

// ---- node drags and their picture ----------------------------------------------------------------------

juce::Point<int> GraphViewComponent::getNodeDragOffset(const juce::MouseEvent& event) const
{
    if (dragUsesScreenPoints)
        return event.getScreenPosition() - dragStartScreenPoint;
    // Without a screen reference the offset is the distance from the press, rounded to whole
    // pixels. In the default rounding mode halves go to the even number: 2.5 becomes 2 and 3.5
    // becomes 4.
    const auto d = event.position - event.mouseDownPosition;
    return { static_cast<int>(std::nearbyint(d.x)), static_cast<int>(std::nearbyint(d.y)) };
}

bool GraphViewComponent::beginDragSnapshot()
{
    // A filled list means the picture already exists, so callers may ask again on every drag event
    // without building a second one.
    if (! snapshotDragList.empty())
        return true;
    const auto selection = getSelectedNodeComponents();
    // A single node gains nothing from a picture and is moved directly.
    if (selection.size() <= 1)
        return false;
    // The picture holds nodes only. A cable with even one end on a selected node would stay behind
    // while the picture moves, so one such cable rules the picture out.
    for (const auto& [id, edge] : edgeComponents)
    {
        const auto* source = edge->sourcePin != nullptr ? edge->sourcePin->owner : nullptr;
        const auto* destination = edge->destinationPin != nullptr ? edge->destinationPin->owner : nullptr;
        if ((source != nullptr && source->selected) || (destination != nullptr && destination->selected))
            return false;
    }
    // The smallest rectangle around the selected nodes, in view coordinates.
    juce::Rectangle<int> area;
    for (auto* node : selection)
        area = area.isEmpty() ? node->getBoundsInParent() : area.getUnion(node->getBoundsInParent());
    if (area.isEmpty())
        return false;

    // A margin of 4 pixels surrounds the nodes. An area at (100, 50) of 200 x 80 gives the origin
    // (96, 46) and a picture of 208 x 88, in which a node at (100, 50) is drawn at (4, 4).
    snapshotOrigin = area.getTopLeft() - juce::Point<int>(4, 4);
    juce::Image picture(juce::Image::ARGB, std::max(1, area.getWidth() + 8), std::max(1, area.getHeight() + 8), true);
    {
        juce::Graphics g(picture);
        for (auto* node : selection)
        {
            const auto bounds = node->getBoundsInParent();
            const auto image = node->createComponentSnapshot(node->getLocalBounds(), true, 1.0f);
            g.drawImage(image, (bounds - snapshotOrigin).toFloat());
            // Alpha is recorded before the loop below sets it to zero; finishNodeDrag and
            // dropNodeDrag restore it from here.
            snapshotDragList.push_back({ node, node->getGraphPosition(), node->getAlpha() });
        }
    }
    dragSnapshot = std::make_unique<juce::ImageComponent>();
    dragSnapshot->setImage(picture);
    // The picture lies in front of everything, so it must let the mouse through to the components
    // beneath.
    dragSnapshot->setInterceptsMouseClicks(false, false);
    dragSnapshot->setBounds(snapshotOrigin.x, snapshotOrigin.y, picture.getWidth(), picture.getHeight());
    addAndMakeVisible(*dragSnapshot);
    dragSnapshot->toFront(false);
    for (auto& dragged : snapshotDragList)
        dragged.node->setAlpha(0.0f);
    return ! snapshotDragList.empty();
}

bool GraphViewComponent::moveDragSnapshot(const juce::MouseEvent& event)
{
    if (dragSnapshot == nullptr)
        return false;
    // The offset is used without dividing by the zoom, because the picture lives in view pixels
    // and not in graph units.
    dragSnapshot->setTopLeftPosition(snapshotOrigin + getNodeDragOffset(event));
    return true;
}

void GraphViewComponent::finishNodeDrag(const juce::MouseEvent& event, bool commit)
{
    // Without a picture there is nothing to finish; nodes dragged directly are committed by
    // mouseUp.
    if (snapshotDragList.empty())
        return;
    if (dragSnapshot != nullptr)
    {
        removeChildComponent(dragSnapshot.get());
        dragSnapshot.reset();
    }
    const auto graphOffset = getNodeDragOffset(event).toFloat() / std::max(zoom, 0.0001f);
    std::vector<NodeMove> moves;
    for (auto& dragged : snapshotDragList)
    {
        dragged.node->setAlpha(dragged.alpha);
        // A cancelled drag goes back to the recorded start. A committed one adds the whole offset
        // in graph units, so a start at (10, 10) with 60 pixels to the right at zoom 2 ends at
        // (40, 10).
        const auto to = commit ? dragged.start + graphOffset : dragged.start;
        dragged.node->setGraphPosition(to);
        // During a clone drag the nodes are still placed, but no move is recorded, since mouseUp
        // commits the clones on its own.
        if (commit && ! ctrlDragCloneActive && dragged.node->node != nullptr)
            moves.push_back({ dragged.node->node->uuid, dragged.start, to });
        applyViewTransformToNode(*dragged.node);
        dragged.node->repaint();
    }
    snapshotDragList.clear();
    refreshEdgesOfSelectedNodes();
    // The commit comes last, when the picture is gone, the nodes are visible again and the list is
    // empty.
    if (commit && ! ctrlDragCloneActive)
        commitNodeMoves(std::move(moves));
}

void GraphViewComponent::dropNodeDrag()
{
    // Abandons a drag without committing: the visuals and the drag lists are reset, but no node
    // position is changed.
    if (dragSnapshot != nullptr)
    {
        removeChildComponent(dragSnapshot.get());
        dragSnapshot.reset();
    }
    // The picture stood in for these nodes; without it they would stay invisible.
    for (auto& dragged : snapshotDragList)
        dragged.node->setAlpha(dragged.alpha);
    snapshotDragList.clear();
    nodeDragList.clear();
    ctrlDragCloneActive = false;
    ctrlDragClones.clear();
}

// ---- the background's events ---------------------------------------------------------------------------

void GraphViewComponent::mouseDown(const juce::MouseEvent& event)
{
    // The menu button is tested before anything else, so opening the menu keeps the selection it
    // may act on.
    if (event.mods.isLeftButtonDown() && getMenuButtonArea().contains(event.getPosition()))
    {
        showGraphActionMenu(event.position);
        return;
    }
    if (event.mods.isRightButtonDown())
    {
        popupMenu(event);
        return;
    }
    if (isMiddle(event))
    {
        // The scroll position at the press is the base that each mouseDrag of the pan counts from.
        const auto scroll = getScrollPosition();
        panStartScrollX = scroll.x;
        panStartScrollY = scroll.y;
        beginTransientSnapshot();
        return;
    }

    // No node equals null, so this clears the whole selection before a marquee begins.
    selectOnlyNode(nullptr);
    selectionComponent.setBounds(event.getPosition().x, event.getPosition().y, 10, 10);
    addAndMakeVisible(selectionComponent);
}

void GraphViewComponent::selectOnlyNode(const NodeComponent* target)
{
    bool changed = false;
    {
        // The canvas's frames draw the selection under the view lock.
        const juce::ScopedLock lock(viewLock);
        for (auto& [id, node] : nodeComponents)
            changed |= GraphViewInteraction::setSelected(*this, *node, node.get() == target);
        for (auto& [id, edge] : edgeComponents)
            changed |= GraphViewInteraction::setSelected(*this, *edge, false);
        nodeGroupSelection = false;
        edgeGroupSelection = false;
    }
    // The lock's scope has closed by now, so this function does not hold the view lock while the
    // notification runs.
    if (changed)
        notifySelectedNode();
}

void GraphViewComponent::mouseDrag(const juce::MouseEvent& event)
{
    if (isMiddle(event))
    {
        // The content follows the pointer, so the scroll runs against it: from a scroll of 200,
        // dragging 30 pixels to the right gives 170.
        panTo(panStartScrollX - std::round(event.position.x - event.mouseDownPosition.x),
              panStartScrollY - std::round(event.position.y - event.mouseDownPosition.y));
        return;
    }

    const int dx = juce::roundToInt(event.position.x - event.mouseDownPosition.x);
    const int dy = juce::roundToInt(event.position.y - event.mouseDownPosition.y);
    // Each side is at least 2 pixels, so a straight horizontal or vertical drag still has an area
    // to intersect with. Dragging from (100, 100) to (70, 140) gives a rectangle at (70, 100) of
    // 30 x 40.
    const int width = std::abs(dx) >= 2 ? std::abs(dx) : 2;
    const int height = std::abs(dy) >= 2 ? std::abs(dy) : 2;
    const juce::Rectangle<int> marquee(juce::roundToInt(event.mouseDownPosition.x) - (dx < 0 ? width : 0),
                                       juce::roundToInt(event.mouseDownPosition.y) - (dy < 0 ? height : 0), width, height);
    selectionComponent.setBounds(marquee);

    bool changed = false;
    bool anyNode = false;
    // The selection is worked out afresh on each event, so a node is dropped again as soon as the
    // marquee shrinks away from it. For a node, touching is enough.
    for (auto& [id, node] : nodeComponents)
    {
        const bool inside = node->getBoundsInParent().intersects(marquee);
        changed |= GraphViewInteraction::setSelected(*this, *node, inside);
        anyNode |= inside;
    }
    nodeGroupSelection = anyNode;
    bool anyEdge = false;
    for (auto& [id, edge] : edgeComponents)
    {
        // Only a marquee across the cable's whole width takes it (touching it vertically is enough).
        const bool inside = edge->getWidth() > 0 && edge->getBounds().getIntersection(marquee).getWidth() >= edge->getWidth();
        // A cable spanning x 100 to 300 is taken by a marquee from 90 to 310, where the overlap is
        // the full 200, but not by one from 150 to 310, where it is only 150.
        changed |= GraphViewInteraction::setSelected(*this, *edge, inside);
        anyEdge |= inside;
    }
    edgeGroupSelection = anyEdge;
    if (changed)
        notifySelectedNode();
}

void GraphViewComponent::mouseUp(const juce::MouseEvent&)
{
    // The pan's snapshot and the marquee are both cleared here without asking which gesture was
    // running.
    endTransientSnapshot();
    removeChildComponent(&selectionComponent);
}

void GraphViewComponent::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    if (viewMode != EditorViewMode::EditGraph)
        return;
    if (event.mods.isCommandDown())
    {
        // Small wheel steps are summed until they pass 0.01, so fine trackpad movement is not
        // lost. Three steps of 0.004 make 0.012 and zoom by exp(0.006), about 1.006. The
        // exponential makes equal steps in opposite directions give reciprocal factors.
        wheelZoomAccumulator += wheel.deltaX + wheel.deltaY;
        if (std::abs(wheelZoomAccumulator) > 0.01f)
        {
            zoomBy(std::exp(wheelZoomAccumulator * 0.5f), event.position);
            wheelZoomAccumulator = 0.0f;
        }
        return;
    }
    const auto scroll = getScrollPosition();
    auto x = scroll.x;
    auto y = scroll.y;
    if (wheel.deltaX != 0.0f)
        x -= wheel.deltaX * trackpadPanSpeed;
    if (wheel.deltaY != 0.0f)
        y -= wheel.deltaY * trackpadPanSpeed;
    // Both axes are gathered first, so a diagonal movement causes a single panTo.
    if (x != scroll.x || y != scroll.y)
        panTo(x, y);
}

// ---- keys ------------------------------------------------------------------------------------------------

bool GraphViewComponent::registerEscapePress()
{
    // Presses at 0, 800, 1600 and 2400 ms complete a run on the fourth. With 0, 800 and 1800 ms
    // the third press comes 1000 ms after the second and starts again at one.
    const auto now = millisecondClock();
    if (now - lastEscapeTime > escapeRunGapMs)
        escapePressCount = 0;
    ++escapePressCount;
    lastEscapeTime = now;
    if (escapePressCount >= 4)
    {
        // The count is reset on success, so a fifth press begins a new run instead of reporting
        // again.
        escapePressCount = 0;
        return true;
    }
    return false;
}

bool GraphViewComponent::keyPressed(const juce::KeyPress& key)
{
    // Every path returns true, so JUCE treats each key that reaches the view as handled, including
    // keys without a shortcut.
    const int code = key.getKeyCode();
    // Codes up to 255 are lowercased so that Shift or Caps Lock does not hide a letter; larger
    // codes stand for special keys and pass unchanged.
    const int character = code <= 255 ? juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(code)) : code;
    const auto mods = key.getModifiers();
    const bool ctrl = mods.isCommandDown();

    if (code == juce::KeyPress::escapeKey)
    {
        // The press is registered first, so it counts even when the mute is already on. This path
        // only switches the mute on; further presses do not lift it.
        if (registerEscapePress() && ! isGraphActionTicked(panicMuteAction))
            setPanicMute(true);
        return true;
    }
    if (ctrl && character == 'z')
    {
        // The callback is checked before the call, since calling an empty std::function throws.
        if (mods.isShiftDown() ? static_cast<bool>(onRedo) : static_cast<bool>(onUndo))
            (mods.isShiftDown() ? onRedo : onUndo)();
        return true;
    }
    if (ctrl && character == 'y')
    {
        if (onRedo)
            onRedo();
        return true;
    }
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
    {
        if (viewMode == EditorViewMode::EditGraph)
            deleteSelection();
        return true;
    }
    // The shortcuts below all need the command modifier.
    if (! ctrl)
        return true;

    // Keyboard zooms are anchored at the middle of the view, while the wheel zooms around the
    // pointer.
    const juce::Point<float> centre(static_cast<float>(getWidth() / 2), static_cast<float>(getHeight() / 2));
    switch (character)
    {
        case '0':
            // zoomBy takes a factor, not a target: from 1.5 to a default of 1.0 it is about 0.667.
            // Nothing is done when the zoom already matches.
            if (std::abs(zoom - theme.defaultZoom) >= 0.0001f)
                zoomBy(theme.defaultZoom / std::max(zoom, 0.0001f), centre);
            break;
        case '+':
        case '=': zoomBy(1.0f + theme.zoomStep, centre); break;
        // The reciprocal of the zoom-in factor: with a step of 0.1, a factor of 1.1 is answered by
        // 1 / 1.1.
        case '-': zoomBy(1.0f / (1.0f + theme.zoomStep), centre); break;
        case 'a': selectAllComponents(); break;
        case 'c': copySelectionToClipboard(); break;
        case 'd': cloneSelection({ cloneShortcutOffset, cloneShortcutOffset }); break;
        case 'm':
            for (auto* node : getSelectedNodeComponents())
                if (node->node != nullptr)
                {
                    node->node->muted = ! node->node->muted;
                    if (graph != nullptr)
                        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned }); // kind 2: a module's state
                }
            repaint();
            break;
        case 'v': pasteClipboard(); break;
        default: break;
    }
    return true;
}

void GraphViewComponent::selectAllComponents()
{
    bool changed = false;
    {
        // The canvas's frames draw the selection under the view lock.
        const juce::ScopedLock lock(viewLock);
        for (auto& [id, node] : nodeComponents)
            changed |= GraphViewInteraction::setSelected(*this, *node, true);
        for (auto& [id, edge] : edgeComponents)
            changed |= GraphViewInteraction::setSelected(*this, *edge, true);
        // Marking groups lets a following plain press on a selected node keep the whole selection
        // for a drag.
        nodeGroupSelection = ! nodeComponents.empty();
        edgeGroupSelection = ! edgeComponents.empty();
    }
    if (changed)
        notifySelectedNode();
}

// ---- the clipboard ---------------------------------------------------------------------------------------

void GraphViewComponent::copySelectionToClipboard()
{
    // A copy replaces the old contents, so copying with no node selected leaves the clipboard
    // empty.
    clipboardNodes.clear();
    clipboardEdges.clear();
    const auto selection = GraphViewInteraction::selectedNodesInModuleOrder(*this);
    std::vector<NodeComponent*> copied;
    for (auto* node : selection)
    {
        if (node->node == nullptr)
            continue;
        auto state = node->createEditorState();
        // The clipboard keeps its own clone of the module rather than the one in the graph. A node
        // that cannot be cloned is left out.
        state->node = node->node->clone();
        if (state->node == nullptr)
            continue;
        clipboardNodes.push_back(std::move(state));
        // Grows in step with clipboardNodes, so an index into one is valid in the other. The cable
        // records below depend on this.
        copied.push_back(node);
    }

    std::vector<uuids::uuid> order;
    if (graph != nullptr)
    {
        // The graph's mutex is held only while the order is copied; the component lookups run
        // after it is released.
        std::lock_guard lock(graph->mutex);
        order = graph->connectionOrder;
    }
    const auto indexOf = [&copied](const NodeComponent* node) {
        const auto at = std::find(copied.begin(), copied.end(), node);
        return at != copied.end() ? static_cast<int>(at - copied.begin()) : -1;
    };
    // Pins are recorded by their place in the owner's list, because a pasted node has pins of its
    // own and the old pointers would not match them.
    const auto ordinal = [](const std::vector<PinComponent*>& pins, const PinComponent* pin) {
        const auto at = std::find(pins.begin(), pins.end(), pin);
        return at != pins.end() ? static_cast<std::int64_t>(at - pins.begin()) : std::int64_t { 0 };
    };
    for (const auto& id : order)
    {
        const auto* edge = getEdgeComponent(id);
        if (edge == nullptr || edge->sourcePin == nullptr || edge->destinationPin == nullptr)
            continue;
        const int source = indexOf(edge->sourcePin->owner);
        const int destination = indexOf(edge->destinationPin->owner);
        // Both ends must have been copied. With nodes 0, 1 and 2 on the clipboard, a cable from
        // the first to the last is stored as 0 and 2, while one leading to an uncopied node is
        // dropped.
        if (source < 0 || destination < 0)
            continue;
        clipboardEdges.push_back({ source, destination, edge->sourcePin->pin.sequence, edge->destinationPin->pin.sequence,
                                   ordinal(edge->sourcePin->owner->outputPins, edge->sourcePin),
                                   ordinal(edge->destinationPin->owner->inputPins, edge->destinationPin) });
    }
}

void GraphViewComponent::pasteClipboard()
{
    if (clipboardNodes.empty() || graph == nullptr)
        return;
    // Pasting into a graph other than the root requires a path to it from the root graph.
    if (rootGraph != nullptr && graph != rootGraph && ! graphPathForGraph(rootGraph, graph).has_value())
        return;
    // One slot per clipboard entry. An entry that cannot be pasted leaves its slot null, so the
    // cables' indices still fit the others.
    std::vector<NodeComponent*> pasted(clipboardNodes.size(), nullptr);
    {
        const juce::ScopedLock lock(viewLock);
        // The flags are written directly, without tracking changes, because the selection is
        // announced unconditionally at the end.
        for (auto& [id, node] : nodeComponents)
            node->selected = false;
        for (auto& [id, edge] : edgeComponents)
            edge->selected = false;

        for (std::size_t i = 0; i < clipboardNodes.size(); ++i)
        {
            const auto& entry = *clipboardNodes[i];
            if (entry.node == nullptr)
                continue;
            entry.node->setGraph(graph);
            // The clipboard's module is cloned again for each paste, so the same contents can be
            // pasted repeatedly.
            auto module = entry.node->clone();
            if (module == nullptr)
                continue;
            module->setGraph(graph);
            module->name = module->makeUniqueName(module->name, module.get());

            GraphCore::NodeEditorState state(entry);
            state.node = module;
            state.position = { entry.position.x + clipboardStep, entry.position.y + clipboardStep };
            state.positionTransform = GraphCore::NodeTransform::translation(state.position.x, state.position.y);
            std::unique_ptr<NodeComponent> component;
            if (entry.kind == GraphCore::NodeEditorState::kindPlainNode)
                component = createNodeComponent(state);
            else if (entry.kind == GraphCore::NodeEditorState::kindHostNode)
                component = createHostNodeComponent(state);
            // An entry of neither kind also ends here with no component and is skipped.
            if (component == nullptr)
                continue;
            component->setShowBadges(showBadges);
            component->selected = true;
            applyViewTransformToNode(*component);
            // The pointer is taken before ownership moves into adoptNode; afterwards the local
            // unique_ptr is empty.
            pasted[i] = component.get();
            GraphViewInteraction::adoptNode(*this, std::move(component));
            graph->addNode(module);
        }
    }

    // Cables come after all the nodes, since a cable may join entries in either order.
    for (const auto& cable : clipboardEdges)
    {
        auto* source = pasted[static_cast<std::size_t>(cable.sourceIndex)];
        auto* destination = pasted[static_cast<std::size_t>(cable.destinationIndex)];
        if (source == nullptr || destination == nullptr)
            continue;
        const auto pinAt = [](const std::vector<PinComponent*>& pins, std::int64_t at) {
            return at >= 0 && static_cast<std::size_t>(at) < pins.size() ? pins[static_cast<std::size_t>(at)] : nullptr;
        };
        const auto [edge, added] = insertEdgeBetweenPins(pinAt(source->outputPins, cable.sourcePinOrdinal),
                                                         pinAt(destination->inputPins, cable.destinationPinOrdinal));
        // Only a newly added cable joins the selection, not one that insertEdgeBetweenPins reports
        // as already there.
        if (edge != nullptr && added)
            GraphViewInteraction::setSelected(*this, *edge, true);
    }

    // The clipboard itself moves along, so repeated pastes form a staircase. A node copied at
    // (100, 50) is pasted at (120, 70), and the next time at (140, 90).
    for (auto& entry : clipboardNodes)
    {
        entry->position.x += clipboardStep;
        entry->position.y += clipboardStep;
        entry->positionTransform = GraphCore::NodeTransform::translation(entry->position.x, entry->position.y);
    }
    // The pasted nodes count as a group, so a plain press on one of them can drag them all.
    nodeGroupSelection = true;
    nodeLayoutChanged = true;
    repaint();
    notifySelectedNode();
}

} // namespace Vostrelle::Quillmere::UI
