// The graph view's cable edits: the pin rule, cables dragged from pins and picked up again, and the
// undoable steps that add, delete and reconnect cables, with the view operations they are built from.

#include "GraphViewComponent.h"
#include "GraphViewInteraction.h"
#include "HostNodeComponent.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_set>

namespace Vostrelle::Quillmere::UI
{

using Edge = GraphCore::Graph::Edge;

namespace
{

// One undoable step that adds a cable. It stores uuids, not pin pointers, so apply can look the
// pins up again each time. The first successful apply fills in the edge record and its place in
// the order; undo and redo then work from that record alone.
class AddEdgeGraphAction final : public GraphEditAction
{
public:
    AddEdgeGraphAction(const uuids::uuid& fromNode, const uuids::uuid& fromPin, const uuids::uuid& toNode,
                       const uuids::uuid& toPin)
        : sourceNode(fromNode), sourcePin(fromPin), destinationNode(toNode), destinationPin(toPin)
    {
    }

    juce::String getName() const override { return "Add Edge"; }

    bool apply(GraphViewComponent& view) override
    {
        if (recorded)
        {
            // A redo brings the cable back with its first uuid at its first place in the connection order.
            const juce::ScopedLock lock(view.getViewLock());
            // A redo skips the acceptance rules of insertEdgeBetweenPins and succeeds when both
            // pins are found and the graph takes the record back. finishEdgeEdit then recomputes
            // the cable selection and the layout, but only on success.
            return view.finishEdgeEdit(view.addEdgeFromRecord(edge, false, connectionIndex) != nullptr);
        }
        // Pins that are already joined make the step fail before anything changes, so recorded
        // stays false and undo refuses to run.
        if (view.findEdgeComponentBetweenPins(sourcePin, destinationPin) != nullptr)
            return false;
        auto* from = view.findPinComponent(sourceNode, sourcePin);
        auto* to = view.findPinComponent(destinationNode, destinationPin);
        if (from == nullptr || to == nullptr)
            return false;
        // Both parts of the result matter: undo may only remove a cable that this step itself
        // added.
        const auto [component, added] = view.insertEdgeBetweenPins(from, to);
        if (component == nullptr || ! added)
            return false;
        edge = component->edge;
        recorded = true;
        if (auto* graph = view.getGraph())
        {
            // Found from the end, where the graph has just put it.
            std::lock_guard lock(graph->mutex);
            const auto& order = graph->connectionOrder;
            // Turns the reverse iterator into a forward index. With five connections and the new
            // one last, at equals rbegin, rend minus at is 5, and the stored index is 4.
            if (const auto at = std::find(order.rbegin(), order.rend(), edge.id); at != order.rend())
                connectionIndex = static_cast<std::size_t>(order.rend() - at - 1);
        }
        view.finishAddedEdge(component);
        return true;
    }

    bool undo(GraphViewComponent& view) override
    {
        // Without a record, edge.id is not the uuid of a cable this step made, so there is nothing
        // to remove.
        if (! recorded)
            return false;
        const juce::ScopedLock lock(view.getViewLock());
        return view.finishEdgeEdit(view.removeEdge(edge.id));
    }

    bool isRecorded() const noexcept { return recorded; }
    const Edge& getEdge() const noexcept { return edge; }

private:
    uuids::uuid sourceNode, sourcePin, destinationNode, destinationPin;
    Edge edge;
    bool recorded = false;
    std::optional<std::size_t> connectionIndex;
};

// Deletes one or more cables as a single step. The constructor copies each record, order position
// and selection flag while the cables still exist; apply and undo then need only those copies.
// Build it before the view or graph changes.
class DeleteEdgesGraphAction final : public GraphEditAction
{
public:
    struct DeletedEdgeRecord
    {
        Edge edge;
        // Empty when the graph's connection order did not hold the cable; addEdgeFromRecord then
        // gets no position to restore.
        std::optional<std::size_t> connectionIndex;
        bool wasSelected = false;
    };

    DeleteEdgesGraphAction(GraphViewComponent& view, const std::vector<uuids::uuid>& edgeIds)
    {
        // One pass over the connection order under the graph's lock gives a position lookup, so
        // many cables need no repeated search and the lock is free again before the components are
        // read.
        std::unordered_map<uuids::uuid, std::size_t> positions;
        if (auto* graph = view.getGraph())
        {
            std::lock_guard lock(graph->mutex);
            for (std::size_t i = 0; i < graph->connectionOrder.size(); ++i)
                positions.emplace(graph->connectionOrder[i], i);
        }
        std::unordered_set<uuids::uuid> seen;
        for (const auto& id : edgeIds)
        {
            // A uuid listed twice is recorded once, so the step's size and the restored cables
            // match what was really removed.
            if (! seen.insert(id).second)
                continue;
            const auto* component = view.getEdgeComponent(id);
            // Cables without a component in the view are left out. If none remain, isEmpty is true
            // and callers drop the step instead of submitting it.
            if (component == nullptr)
                continue;
            DeletedEdgeRecord record { component->edge, std::nullopt, component->selected };
            if (const auto at = positions.find(id); at != positions.end())
                record.connectionIndex = at->second;
            records.push_back(record);
        }
        // Restored in ascending order, every cable finds its old place again.
        std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
            // Cables with a known position come before those without. Take the order A, B, C, D
            // with D and B deleted: the records become B at 1 and D at 3. Undo puts B back into A,
            // C to give A, B, C, and only then is 3 the right place for D.
            if (a.connectionIndex.has_value() != b.connectionIndex.has_value())
                return a.connectionIndex.has_value();
            return a.connectionIndex.has_value() && *a.connectionIndex < *b.connectionIndex;
        });
    }

    juce::String getName() const override { return records.size() == 1 ? "Delete Edge" : "Delete Edges"; }
    // Counts one unit per cable, and at least one even for an empty step.
    int getSizeInUnits() const override { return std::max(1, static_cast<int>(records.size())); }

    bool apply(GraphViewComponent& view) override
    {
        // The view's lock spans the whole batch, while the graph's mutex is left to each
        // removeEdge call. The layout is refreshed once after the loop, not per cable.
        const juce::ScopedLock lock(view.getViewLock());
        for (const auto& record : records)
            view.removeEdge(record.edge.id);
        view.refreshAfterEdgeChange();
        return true;
    }

    bool undo(GraphViewComponent& view) override
    {
        const juce::ScopedLock lock(view.getViewLock());
        // The sorted order of the records matters here, because each stored index assumes that the
        // cables before it are already back.
        for (const auto& record : records)
            view.addEdgeFromRecord(record.edge, record.wasSelected, record.connectionIndex);
        view.refreshAfterEdgeChange();
        return true;
    }

    bool isEmpty() const noexcept { return records.empty(); }

private:
    std::vector<DeletedEdgeRecord> records;
};

// Joins a delete and an add into one step, so that moving a cable end undoes and redoes as a
// whole. It owns both parts and keeps the old cable in place if the new one is refused.
class ReconnectEdgeGraphAction final : public GraphEditAction
{
public:
    ReconnectEdgeGraphAction(std::unique_ptr<DeleteEdgesGraphAction> oldCable, std::unique_ptr<AddEdgeGraphAction> newCable)
        : removeOld(std::move(oldCable)), addNew(std::move(newCable))
    {
    }

    juce::String getName() const override { return "Reconnect Edge"; }
    int getSizeInUnits() const override { return 2; }

    bool apply(GraphViewComponent& view) override
    {
        // The old cable has to go first: a source that allows only one connection would otherwise
        // count its output as taken and refuse the new cable.
        removeOld->apply(view);
        if (addNew->apply(view))
            return true;
        // Refused: the old cable goes back where it was, and nothing is recorded.
        removeOld->undo(view);
        return false;
    }

    bool undo(GraphViewComponent& view) override
    {
        // The add never succeeded, so there is no new cable to remove. The old one is restored all
        // the same, and false reports that the step was not undone normally.
        if (! addNew->isRecorded())
        {
            removeOld->undo(view);
            return false;
        }
        bool removed = false;
        {
            const juce::ScopedLock lock(view.getViewLock());
            // Mirrors apply in reverse: the new cable leaves before the old one returns, so the
            // stored index of the old cable fits the connection order again.
            removed = view.finishEdgeEdit(view.removeEdge(addNew->getEdge().id));
        }
        // The restore stands on the left of the && so that it runs even when the new cable was
        // already gone.
        return removeOld->undo(view) && removed;
    }

private:
    std::unique_ptr<DeleteEdgesGraphAction> removeOld;
    std::unique_ptr<AddEdgeGraphAction> addNew;
};

// Neither direction test checks for null, so callers must do that first.
bool isOutput(const NodeComponent::PinComponent* pin) { return pin->pin.direction == GraphCore::PinDirectionOutput; }
bool isInput(const NodeComponent::PinComponent* pin) { return pin->pin.direction == GraphCore::PinDirectionInput; }

// Audio and modulation pins may be joined with each other in both directions. Other kinds connect
// only to their own kind.
bool kindsConnect(int a, int b)
{
    const auto audioLike = [](int kind) { return kind == GraphCore::PinKindAudio || kind == GraphCore::PinKindModulation; };
    return a == b || (audioLike(a) && audioLike(b));
}

} // namespace

std::unique_ptr<GraphEditAction> makeDeleteEdgesGraphAction(GraphViewComponent& view, const std::vector<uuids::uuid>& edgeIds)
{
    return std::make_unique<DeleteEdgesGraphAction>(view, edgeIds);
}

// ---- edge operations ----------------------------------------------------------------------------------------

EdgeComponent* GraphViewComponent::findEdgeComponentBetweenPins(const uuids::uuid& sourcePin,
                                                                const uuids::uuid& destinationPin) const
{
    // Narrows the search to cables ending in the destination pin through the index, then checks
    // both pins in the component's record. Direction counts: swapping the two arguments does not
    // find the same cable.
    if (const auto* ids = edgeComponentsEndingIn(destinationPin))
        for (const auto& id : *ids)
            if (const auto edge = edgeComponents.find(id); edge != edgeComponents.end() && edge->second != nullptr
                                                          && edge->second->edge.sourcePin == sourcePin
                                                          && edge->second->edge.targetPin == destinationPin)
                return edge->second.get();
    return nullptr;
}

EdgeComponent* GraphViewComponent::addEdgeFromRecord(const Graph::Edge& record, bool select,
                                                     std::optional<std::size_t> connectionIndex)
{
    // Puts a known cable back with its own uuid, for undo and redo. Null means that a pin is
    // missing or the graph refused the record; otherwise the result is the new component or one
    // that was already there.
    auto* source = findPinComponent(record.sourceNode, record.sourcePin);
    auto* destination = findPinComponent(record.targetNode, record.targetPin);
    if (source == nullptr || destination == nullptr)
        return nullptr;

    // One pair of pins carries one cable component, so an existing one is returned and no second
    // is stacked on it. Selection is only ever added here, not cleared.
    if (auto* joined = findEdgeComponentBetweenPins(record.sourcePin, record.targetPin))
    {
        if (select)
            GraphViewInteraction::setSelected(*this, *joined, true);
        return joined;
    }

    if (graph != nullptr)
    {
        // The lookup has its own scope because the graph's mutex is not recursive and addEdge
        // locks it itself. When the graph already holds the uuid, only the component still has to
        // be made.
        bool known = false;
        {
            std::lock_guard lock(graph->mutex);
            known = graph->edges.contains(record.id);
        }
        if (! known && ! graph->addEdge(record, connectionIndex))
            return nullptr;
    }
    // A second component under the same uuid would replace the one in the map and leave pointers
    // to it dangling, so the present one is returned.
    if (auto* existing = getEdgeComponent(record.id))
        return existing;

    auto* added = addEdgeComponent(source, destination, record);
    GraphViewInteraction::setSelected(*this, *added, select);
    return added;
}

bool GraphViewComponent::removeEdge(const uuids::uuid& edgeId)
{
    const uuids::uuid id = edgeId; // the caller's reference may live in what is erased below
    // The graph tells both ends and its listeners once its lock is released, and keeps its connection
    // order and pin index in step.
    const bool inGraph = graph != nullptr && graph->removeEdge(id);

    // The component goes even if the graph is absent or no longer holds the cable. The result is
    // true when either the view or the graph had it, and false only when both did not.
    if (const auto found = edgeComponents.find(id); found != edgeComponents.end())
    {
        deleteEdgeComponent(found);
        return true;
    }
    return inGraph;
}

bool GraphViewComponent::finishAddedEdge(EdgeComponent* edge)
{
    // Accepts null, so the result of a failed insertion can be passed straight in.
    if (edge == nullptr)
        return false;
    // The new cable is not selected, so whether any is stays as it was.
    updateLayoutForEdge(edge);
    return true;
}

// Closes an add or remove whose outcome is passed in. Failure passes through without touching the
// view; success recomputes the group flag, since the cable involved may have been the last
// selected one, and lays out again.
bool GraphViewComponent::finishEdgeEdit(bool success)
{
    if (! success)
        return false;
    edgeGroupSelection = anyEdgeSelected();
    refreshLayout();
    return true;
}

bool GraphViewComponent::anyEdgeSelected() const
{
    return std::any_of(edgeComponents.begin(), edgeComponents.end(),
                       [](const auto& entry) { return entry.second != nullptr && entry.second->selected; });
}

void GraphViewComponent::refreshAfterEdgeChange()
{
    edgeGroupSelection = anyEdgeSelected();
    // While the drag depth is raised, cable bounds are left to whoever raised it, as autoArrange
    // does when it refreshes all cables after its moves. The remaining updates still run.
    if (canvasDragDepth <= 0)
        refreshAllEdges();
    updateScrollBars();
    updateComponentLayout();
    markNodeLayoutChanged();
    repaint();
    notifySelectedNode();
}

void GraphViewComponent::refreshEdgesOfSelectedNodes()
{
    for (auto& [id, edge] : edgeComponents)
    {
        const auto* source = edge->sourcePin != nullptr ? edge->sourcePin->owner : nullptr;
        const auto* destination = edge->destinationPin != nullptr ? edge->destinationPin->owner : nullptr;
        // A cable has to follow if either of its ends sits on a selected node. Cables between
        // unselected nodes keep their bounds and are skipped.
        if ((source != nullptr && source->selected) || (destination != nullptr && destination->selected))
        {
            updateEdgeBounds(edge.get());
            edge->repaint();
        }
    }
}

// ---- insertion ----------------------------------------------------------------------------------------------

void GraphViewComponent::insertNodeComponent(std::shared_ptr<NodeProcessor> module, int width, int height,
                                             juce::Point<float> position)
{
    if (module == nullptr || graph == nullptr)
        return;
    {
        const juce::ScopedLock lock(viewLock);
        auto component = std::make_unique<HostNodeComponent>(theme, module);
        component->setShowBadges(showBadges);
        component->setBounds(0, 0, width, height);
        // A module that cannot be removed starts with its editor collapsed. This happens before
        // the view transform is applied, so the transform works on the component's final state.
        if (! module->isRemovable())
            component->collapseEditor();
        component->setGraphPosition(position);
        applyViewTransformToNode(*component);
        attachChildrenListener(*component, true);
        addGraphComponent(*component);
        // Adding a child puts it above its siblings, so both scroll bars are raised again. Passing
        // false leaves the keyboard focus alone.
        horizontalScrollBar.toFront(false);
        verticalScrollBar.toFront(false);
        // The reference is taken before the move below empties the pointer. The component itself
        // stays at the same address, now owned by the map.
        auto& added = *component;
        nodeComponents[module->uuid] = std::move(component);
        graph->addNode(module);
        flagNodeLayoutChanged(module->uuid);
        updateLayoutForAddedNode(added);
    }
}

std::pair<EdgeComponent*, bool> GraphViewComponent::insertEdgeBetweenPins(PinComponent* source, PinComponent* destination)
{
    // Creates a cable in both the graph and the view. The result is a component with true, or null
    // with false, so callers need not tell one refusal from another. The view's lock is taken
    // before the graph's, and other code that needs both must keep that order.
    std::pair<EdgeComponent*, bool> result { nullptr, false };
    if (source == nullptr || destination == nullptr || graph == nullptr)
        return result;
    {
        const juce::ScopedLock lock(viewLock);
        std::optional<Edge> made;
        GraphCore::EdgeEndpoints ends;
        {
            std::lock_guard lock(graph->mutex);
            const auto& from = source->pin.uuid;
            const auto& to = destination->pin.uuid;
            // Everything in this block reads the graph under its mutex, including both
            // canAcceptConnection calls. Those must not lock the mutex again, or the thread would
            // block on itself.
            const bool exists = graph->hasEdgeBetween(from, to);
            const auto fromPin = graph->pins.find(from);
            const auto toPin = graph->pins.find(to);
            const auto sourceModule = fromPin != graph->pins.end() ? graph->nodes.find(fromPin->second.owner) : graph->nodes.end();
            const auto destinationModule = toPin != graph->pins.end() ? graph->nodes.find(toPin->second.owner) : graph->nodes.end();
            // Both modules have to agree, each judging the same source and destination pins. An
            // unknown pin or node ends up as nodes.end() and fails here, before it is
            // dereferenced.
            if (! exists && sourceModule != graph->nodes.end() && destinationModule != graph->nodes.end()
                && sourceModule->second != nullptr && destinationModule->second != nullptr
                && sourceModule->second->canAcceptConnection(graph, fromPin->second, toPin->second)
                && destinationModule->second->canAcceptConnection(graph, fromPin->second, toPin->second))
            {
                // Scans every edge, so it is a lambda that runs only when the source module does
                // not allow multiple connections.
                const auto outputTaken = [&] {
                    return std::any_of(graph->edges.begin(), graph->edges.end(),
                                       [&](const auto& entry) { return entry.second.sourcePin == from; });
                };
                // Uses the owners found in the graph's pin table, not those of the pin components.
                // The id stays empty until the checks have passed.
                if (sourceModule->second->allowsMultipleConnections() || ! outputTaken())
                    made = Edge { {}, sourceModule->first, from, destinationModule->first, to };
            }
        }
        // The graph's mutex is free again at this point, which addEdge below needs. It can still
        // refuse, and then no component is made.
        if (! made.has_value())
            return result;
        made->id = graph->generateUuid();
        // The graph inserts it under its own lock, appends it to the connection order, tells both ends
        // and notifies its listeners once its lock is released.
        if (! graph->addEdge(*made))
            return result;
        result = { addEdgeComponent(source, destination, *made), true };
    }
    // A cable moves no node: the scroll range and the other components stay as they are.
    updateLayoutForEdge(result.first);
    return result;
}

// ---- pins and cables ----------------------------------------------------------------------------------------

bool GraphViewComponent::canConnectPins(PinComponent* a, PinComponent* b) const
{
    // Decides whether two pins may be joined, in whichever order they come. Direction is not
    // judged here: connectPins and finishEdgeReconnect test it themselves.
    if (a == nullptr || b == nullptr || a->owner == nullptr || b->owner == nullptr)
        return false;
    // A cable joining the two ends in one of them.
    for (const auto* end : { a, b })
        if (const auto* ids = edgeComponentsEndingIn(end->pin.uuid))
            for (const auto& id : *ids)
            {
                const auto found = edgeComponents.find(id);
                // The cable being picked up is ignored, so it may be dropped back on its own pins;
                // finishEdgeReconnect recognises that case and changes nothing.
                if (found == edgeComponents.end() || found->second == nullptr || (pendingReconnect.active && id == pendingReconnect.edge.id))
                    continue;
                const auto& edge = found->second;
                if ((edge->sourcePin == a && edge->destinationPin == b) || (edge->sourcePin == b && edge->destinationPin == a))
                    return false;
            }
    // Besides matching kinds, the pins must belong to different nodes, so a node cannot feed
    // itself directly.
    return kindsConnect(a->pin.kind, b->pin.kind) && a->owner != b->owner;
}

void GraphViewComponent::connectPins(PinComponent* a, PinComponent* b)
{
    if (a == nullptr || b == nullptr)
        return;
    // A drag may start at either end. After the swap, a is the output and b the input, as the
    // action's constructor expects; two pins of the same direction fail the next test.
    if (isInput(a) && isOutput(b))
        std::swap(a, b);
    if (! isOutput(a) || ! isInput(b) || ! canConnectPins(a, b))
        return;
    submitGraphEditAction(std::make_unique<AddEdgeGraphAction>(a->owner->node->uuid, a->pin.uuid,
                                                               b->owner->node->uuid, b->pin.uuid));
}

void GraphViewComponent::updateCableDrag(PinComponent* pin, const juce::MouseEvent& event)
{
    const auto p = event.getEventRelativeTo(this).getPosition();
    auto& cable = unboundEdgeComponent;

    // The cable becomes a child of the view at the end of its first update, so this branch sets up
    // a new drag and later events skip it. The start pin therefore stays fixed while the pointer
    // moves.
    if (cable.getParentComponent() != this)
    {
        cable.startPin = pin;
        if (event.mods.isShiftDown())
        {
            // With Shift held, the drag picks up the cable at this pin. The loose end follows the
            // pointer and the far pin becomes the start.
            auto* far = beginEdgeReconnect(pin);
            // There was no single cable to pick up. The drag cable stays outside the view, so the
            // next event tries the set-up again.
            if (far == nullptr)
            {
                cable.startPin = nullptr;
                cable.targetPin = nullptr;
                cable.setVisible(false);
                return;
            }
            cable.startPin = far;
        }
        cable.targetPin = nullptr;
    }

    cable.endX = p.x;
    cable.endY = p.y;
    // The start is the pin's centre in view coordinates. Without a start pin it falls back to the
    // pointer, which gives a cable of no length.
    const auto s = cable.startPin != nullptr && cable.startPin->owner != nullptr
                       ? getLocalPoint(cable.startPin, cable.startPin->getLocalBounds().getCentre())
                       : p;
    cable.reversed = p.x < s.x;
    // Leaves 20 pixels around both ends. With the start at x 100 and the pointer at 160, left is
    // 80 and width is 100, covering 80 to 180.
    const int left = std::min(p.x, s.x) - 20;
    const int top = std::min(p.y, s.y) - 20;
    const int width = std::max(p.x, s.x) - left + 20;
    const int height = std::max(p.y, s.y) - top + 20;
    cable.setBounds(left, top, width, height);
    // The end points are stored relative to the cable's own bounds: in the example above, x 20 and
    // x 80.
    cable.startPoint = (s - juce::Point<int>(left, top)).toFloat();
    cable.endPoint = (p - juce::Point<int>(left, top)).toFloat();
    if (cable.getParentComponent() != this)
        addChildComponent(cable);
    cable.setVisible(true);

    auto* under = dynamic_cast<PinComponent*>(getComponentAt(p));
    // Still over the same accepted pin, so neither the rule nor a repaint is needed.
    if (under == hoveredTargetPin)
        return;
    if (hoveredTargetPin != nullptr)
    {
        hoveredTargetPin->hovered = false;
        hoveredTargetPin->repaint();
    }
    hoveredTargetPin = nullptr;
    // Only a pin that passes is remembered. Over a refused pin hoveredTargetPin stays null, and
    // the rule is asked again on the next event.
    if (under != nullptr && canConnectPins(cable.startPin, under))
    {
        hoveredTargetPin = under;
        under->hovered = true;
        under->repaint();
    }
}

void GraphViewComponent::connectDraggedCableTo(PinComponent* pin)
{
    auto& cable = unboundEdgeComponent;
    // Picked-up cables end in finishEdgeReconnect. Handling them here as well would add a second
    // cable beside the old one.
    if (pendingReconnect.active || cable.startPin == nullptr || pin == cable.startPin)
        return;
    cable.targetPin = pin;
    // Also covers a drop on no pin, since canConnectPins refuses null.
    if (! canConnectPins(cable.startPin, pin))
        return;
    if (isOutput(cable.startPin) && pin != nullptr && isInput(pin))
        connectPins(cable.startPin, pin);
    else
        connectPins(pin, cable.startPin);
}

GraphViewComponent::PinComponent* GraphViewComponent::beginEdgeReconnect(PinComponent* pin)
{
    if (pin == nullptr || graph == nullptr)
        return nullptr;
    // Only one cable can be picked up at a time, so an earlier one is shown again before the
    // pending record is overwritten.
    cancelEdgeReconnect();

    EdgeComponent* only = nullptr;
    int count = 0;
    for (const auto& [id, edge] : edgeComponents)
        if (edge != nullptr && (isOutput(pin) ? edge->sourcePin == pin : edge->destinationPin == pin))
        {
            only = edge.get();
            ++count;
        }
    // With several cables at the pin it would be unclear which one is meant, and with none there
    // is nothing to move.
    if (count != 1)
        return nullptr;
    auto* far = isOutput(pin) ? only->destinationPin : only->sourcePin;
    if (far == nullptr || far->owner == nullptr)
        return nullptr;

    // Only the view changes here: the component is hidden, while the graph keeps the cable until
    // finishEdgeReconnect decides. The graph pointer is kept to notice if the view shows another
    // graph by then.
    pendingReconnect = { graph, only->edge, true };
    only->setVisible(false);
    return far;
}

// Ends a pick-up in one of three ways: put back, moved to new pins or deleted. The result says
// whether a pick-up was in progress, not whether the cable changed.
bool GraphViewComponent::finishEdgeReconnect(PinComponent* a, PinComponent* b, bool commit)
{
    if (! pendingReconnect.active)
        return false;
    if (! commit || graph != pendingReconnect.graph)
    {
        cancelEdgeReconnect();
        return true;
    }

    const auto picked = pendingReconnect.edge;
    if (a != nullptr && b != nullptr)
    {
        if (isInput(a) && isOutput(b))
            std::swap(a, b);
        if (isOutput(a) && isInput(b) && canConnectPins(a, b))
        {
            // Dropped on the pins it came from: the cable is simply shown again, with no edit
            // step.
            if (a->owner->node->uuid == picked.sourceNode && a->pin.uuid == picked.sourcePin
                && b->owner->node->uuid == picked.targetNode && b->pin.uuid == picked.targetPin)
            {
                cancelEdgeReconnect();
                return true;
            }
            // Built while the old cable still exists, because the constructor copies its record
            // and order position from the view and graph.
            auto removeOld = std::make_unique<DeleteEdgesGraphAction>(*this, std::vector<uuids::uuid> { picked.id });
            if (removeOld->isEmpty())
            {
                cancelEdgeReconnect();
                return true;
            }
            auto addNew = std::make_unique<AddEdgeGraphAction>(a->owner->node->uuid, a->pin.uuid, b->owner->node->uuid,
                                                               b->pin.uuid);
            // Cleared before the step runs, so that canConnectPins stops ignoring this cable and a
            // nested cancelEdgeReconnect has nothing to do.
            pendingReconnect.active = false;
            performOrApplyGraphEditAction(std::make_unique<ReconnectEdgeGraphAction>(std::move(removeOld), std::move(addNew)),
                                          pendingReconnect.graph);
            // After a successful move the old uuid has no component and this does nothing. After a
            // refusal it makes the restored cable visible.
            showPickedUpCable(picked.id);
            return true;
        }
    }

    // Reached when the drop gave no valid pair of pins: pulling a cable off and letting go
    // elsewhere deletes it.
    auto remove = std::make_unique<DeleteEdgesGraphAction>(*this, std::vector<uuids::uuid> { picked.id });
    if (remove->isEmpty())
    {
        cancelEdgeReconnect();
        return true;
    }
    pendingReconnect.active = false;
    performOrApplyGraphEditAction(std::move(remove), pendingReconnect.graph);
    showPickedUpCable(picked.id);
    return true;
}

void GraphViewComponent::cancelEdgeReconnect()
{
    // Does nothing without a pick-up in progress, so callers need not check. The graph was never
    // touched, and showing the component restores the earlier state.
    if (! pendingReconnect.active)
        return;
    pendingReconnect.active = false;
    showPickedUpCable(pendingReconnect.edge.id);
    layoutGpuCanvas();
}

void GraphViewComponent::showPickedUpCable(const uuids::uuid& edgeId)
{
    // A step that was refused leaves the picked-up cable where it was; it shows again.
    if (auto* edge = getEdgeComponent(edgeId))
    {
        // Stays hidden while the view keeps its components hidden under the canvas.
        edge->setVisible(! componentsHiddenUnderCanvas);
        if (edge->getParentComponent() != this)
            addChildComponent(edge);
        edge->toBack();
    }
}

void GraphViewComponent::deleteEdge(EdgeComponent* edge)
{
    // Deleting is limited to the graph editing mode; in other view modes the call has no effect.
    if (edge == nullptr || viewMode != EditorViewMode::EditGraph)
        return;
    auto action = std::make_unique<DeleteEdgesGraphAction>(*this, std::vector<uuids::uuid> { edge->edge.id });
    if (action->isEmpty())
        return;
    submitGraphEditAction(std::move(action));
}

} // namespace Vostrelle::Quillmere::UI
