// The graph view's cables and pin tooltip: cable components made from the graph's connections, kept in
// step with the nodes' pins and laid out between their pin tabs; the tooltip placed beside its pin.

#include "GraphViewComponent.h"

#include "NodeDrawing.h"
#include "PinTooltipComponent.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// The tooltip keeps this far from the pin's centre, and from the view's edges.
constexpr int tooltipOffsetX = 14;
constexpr int tooltipOffsetY = 16;
constexpr int tooltipMargin = 8;
} // namespace

// Resolves a pin within one node, trying outputs before inputs. Null covers both an unknown node
// and an unknown pin, so callers need one check.
GraphViewComponent::PinComponent* GraphViewComponent::findPinComponent(const uuids::uuid& nodeId,
                                                                     const uuids::uuid& pinId) const
{
    const auto* node = getNodeComponent(nodeId);
    if (node == nullptr)
        return nullptr;
    if (const auto it = node->outputPinsById.find(pinId); it != node->outputPinsById.end())
        return it->second.get();
    if (const auto it = node->inputPinsById.find(pinId); it != node->inputPinsById.end())
        return it->second.get();
    return nullptr;
}

// Makes the component and enters it in the map, the target-pin index and the view. The map owns
// it; the returned pointer is valid until the entry is erased or replaced. The graph itself is not
// changed.
EdgeComponent* GraphViewComponent::addEdgeComponent(PinComponent* source, PinComponent* destination,
                                                    const Graph::Edge& record)
{
    auto edge = std::make_unique<EdgeComponent>(theme, source, destination, record, cableActivityIntensity,
                                                cableActivityColour);
    auto* added = edge.get();
    updateEdgeBounds(added);
    // A component replaced under the same uuid has to leave the index while its record can still
    // be read, as the assignment below destroys it. The map does not grow in that case, so the
    // count stays.
    if (const auto replaced = edgeComponents.find(record.id); replaced != edgeComponents.end() && replaced->second != nullptr)
        unindexEdgeComponent(*replaced->second);
    else
        ++indexedEdgeComponentCount;
    edgeComponents[record.id] = std::move(edge);
    // A stale index is left alone, because the next lookup rebuilds it from the map, including
    // this cable.
    if (edgeComponentIndexValid)
        edgeComponentIndex.add(record);
    attachChildrenListener(*added, false);
    addGraphComponent(*added);
    // Cables lie behind the nodes, so they do not cover them.
    added->toBack();
    return added;
}

// Needs an iterator to an existing entry, not end(). The component leaves the index and its parent
// first, since erasing the entry destroys it.
void GraphViewComponent::deleteEdgeComponent(EdgeComponentMap::iterator it)
{
    if (it->second != nullptr)
    {
        unindexEdgeComponent(*it->second);
        removeChildComponent(it->second.get());
    }
    --indexedEdgeComponentCount;
    edgeComponents.erase(it);
}

void GraphViewComponent::unindexEdgeComponent(const EdgeComponent& edge)
{
    if (! edgeComponentIndexValid)
        return;
    edgeComponentIndex.remove(edge.edge);
}

// Rebuilds the index on demand, from const lookups too. Besides the flag it compares counts: if
// the map holds four cables and three were counted, something changed the map directly and the
// index cannot be relied on.
void GraphViewComponent::indexEdgeComponentsIfStale() const
{
    if (edgeComponentIndexValid && indexedEdgeComponentCount == edgeComponents.size())
        return;
    edgeComponentIndex.clear();
    for (const auto& [id, edge] : edgeComponents)
        if (edge != nullptr)
            edgeComponentIndex.add(edge->edge);
    indexedEdgeComponentCount = edgeComponents.size();
    edgeComponentIndexValid = true;
}

// Gives the uuids of the cables ending in a pin, or null if there are none. The pointer leads into
// the index, so it must not be kept across adding, deleting or syncing cables.
const std::vector<uuids::uuid>* GraphViewComponent::edgeComponentsEndingIn(const uuids::uuid& targetPin) const
{
    indexEdgeComponentsIfStale();
    const auto it = edgeComponentIndex.byTargetPin.find(targetPin);
    return it != edgeComponentIndex.byTargetPin.end() ? &it->second : nullptr;
}

void GraphViewComponent::updateEdgeBounds(EdgeComponent* edge)
{
    if (edge == nullptr || edge->sourcePin == nullptr || edge->destinationPin == nullptr)
        return;
    // The part of a pin component its tab covers, in view pixels.
    const auto tabArea = [this](PinComponent& pin) {
        // The inset comes from the theme of the pin's own node, and from the view's theme only for
        // a pin without an owner.
        const int inset = pinTabInset(pin.owner != nullptr ? pin.owner->theme : theme);
        return getLocalArea(&pin, pin.getLocalBounds().reduced(inset));
    };
    const auto source = tabArea(*edge->sourcePin);
    const auto destination = tabArea(*edge->destinationPin);
    // The bounds enclose both tabs, whichever lies further left or higher. With tabs at x 100 to
    // 110 and 300 to 310, left is 100 and the width is 210.
    const int left = std::min(source.getX(), destination.getX());
    const int top = std::min(source.getY(), destination.getY());
    const int right = std::max(source.getRight(), destination.getRight());
    const int bottom = std::max(source.getBottom(), destination.getBottom());
    edge->reversed = destination.getX() < source.getX();
    edge->setBounds(left, top, right - left, bottom - top);
}

void GraphViewComponent::refreshAllEdges()
{
    for (auto& [id, edge] : edgeComponents)
    {
        updateEdgeBounds(edge.get());
        // Repaints explicitly, because setting unchanged bounds does not trigger a paint.
        edge->repaint();
    }
}

void GraphViewComponent::removeStaleEdgeComponents()
{
    const juce::ScopedLock lock(viewLock);
    if (graph == nullptr)
        return;
    // Collected first and deleted afterwards, since deleting erases from the map this loop walks.
    // It also keeps component removal outside the graph's lock.
    std::vector<uuids::uuid> stale;
    {
        const std::lock_guard<std::mutex> graphLock(graph->mutex);
        for (const auto& [id, edge] : edgeComponents)
            if (! graph->edges.contains(id))
                stale.push_back(id);
    }
    // The view's lock is held throughout, so every collected uuid should still be in the map when
    // it is looked up.
    for (const auto& id : stale)
        deleteEdgeComponent(edgeComponents.find(id));
}

void GraphViewComponent::syncEdgeComponents()
{
    const juce::ScopedLock lock(viewLock);

    // A cable the graph moved to other pins (a pin-family slot edit keeps its uuid) follows its record.
    if (graph != nullptr)
    {
        const std::lock_guard<std::mutex> graphLock(graph->mutex);
        for (auto& [id, edge] : edgeComponents)
            if (const auto record = graph->edges.find(id); edge != nullptr && record != graph->edges.end())
                edge->edge = record->second;
    }
    // Records were changed in place above, so the index may list cables under their former target
    // pins. Marking it stale also lets the loop below erase entries without adjusting index or
    // count.
    edgeComponentIndexValid = false;

    for (auto it = edgeComponents.begin(); it != edgeComponents.end();)
    {
        auto* edge = it->second.get();
        // Pins are looked up anew by uuid, because a node may have replaced its pin components and
        // the stored pointers would then be invalid. A cable that has lost an end is dropped from
        // the view only.
        auto* source = edge != nullptr ? findPinComponent(edge->edge.sourceNode, edge->edge.sourcePin) : nullptr;
        auto* destination = edge != nullptr ? findPinComponent(edge->edge.targetNode, edge->edge.targetPin) : nullptr;
        if (source == nullptr || destination == nullptr)
        {
            if (edge != nullptr)
                removeChildComponent(edge);
            it = edgeComponents.erase(it);
            continue;
        }
        edge->sourcePin = source;
        edge->destinationPin = destination;
        ++it;
    }

    if (graph == nullptr)
        return;
    // Records are copied in connection order so that the graph's lock is released before
    // components are built. Uuids without an edge record are skipped.
    std::vector<Graph::Edge> connections;
    {
        const std::lock_guard<std::mutex> graphLock(graph->mutex);
        connections.reserve(graph->connectionOrder.size());
        for (const auto& id : graph->connectionOrder)
            if (const auto record = graph->edges.find(id); record != graph->edges.end())
                connections.push_back(record->second);
    }
    for (const auto& record : connections)
    {
        if (edgeComponents.contains(record.id))
            continue;
        auto* source = findPinComponent(record.sourceNode, record.sourcePin);
        auto* destination = findPinComponent(record.targetNode, record.targetPin);
        if (source == nullptr || destination == nullptr)
            continue;
        const bool alreadyJoined = std::any_of(edgeComponents.begin(), edgeComponents.end(), [&](const auto& entry) {
            // Entries without a component were erased by the loop above, so each one can be
            // dereferenced here. A second connection between the same pins gets no component of
            // its own.
            return entry.second->sourcePin == source && entry.second->destinationPin == destination;
        });
        if (! alreadyJoined)
            addEdgeComponent(source, destination, record);
    }
}

// ---- pin tooltip --------------------------------------------------------------------------------------------

void GraphViewComponent::hidePinTooltip()
{
    // Forgetting the pin also makes later positionPinTooltip calls return early.
    tooltipPin = nullptr;
    if (pinTooltip != nullptr)
        pinTooltip->setVisible(false);
}

void GraphViewComponent::positionPinTooltip()
{
    if (tooltipPin == nullptr || pinTooltip == nullptr || ! pinTooltip->isVisible())
        return;

    const auto centre = getLocalArea(tooltipPin, tooltipPin->getLocalBounds()).getCentre();
    const int w = pinTooltip->getWidth();
    const int h = pinTooltip->getHeight();
    // Visible scroll bars take away usable space, so the tooltip does not end up under them.
    const int usableWidth = getWidth() - (verticalScrollBar.isVisible() ? verticalScrollBar.getWidth() : 0);
    const int usableHeight = getHeight() - (horizontalScrollBar.isVisible() ? horizontalScrollBar.getHeight() : 0);

    int x = centre.x + tooltipOffsetX;
    // Moves to the pin's left when the right side is too narrow. With 800 usable, a width of 200
    // and the centre at 700, x starts at 714; 914 exceeds 792, so x becomes 486.
    if (usableWidth - tooltipMargin < x + w)
        x = centre.x - w - tooltipOffsetX;
    int y = centre.y + tooltipOffsetY;
    if (usableHeight - tooltipMargin < y + h)
        y = centre.y - h - tooltipOffsetY;

    // Clamps what the flip could not solve. The inner max matters when the tooltip is wider than
    // the view: with 150 usable and a width of 200 the limit would be -58, so 8 is used and the
    // left edge stays visible.
    x = x < tooltipMargin ? tooltipMargin : std::min(x, std::max(usableWidth - w - tooltipMargin, tooltipMargin));
    y = y < tooltipMargin ? tooltipMargin : std::min(y, std::max(usableHeight - h - tooltipMargin, tooltipMargin));
    pinTooltip->setBounds(x, y, w, h);
}

} // namespace Vostrelle::Quillmere::UI
