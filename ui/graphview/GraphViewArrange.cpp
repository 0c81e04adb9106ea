// Auto Arrange and Align: the two layout commands of the graph view. Both move node components only:
// the positions are saved later with the node editor states; neither records an undo step nor tells the
// graph, and neither takes the graph's lock (they read the view's own nodes and cables).

#include "GraphViewComponent.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace Vostrelle::Quillmere::UI
{
namespace
{

constexpr float firstColumnX = 40.0f;
constexpr float columnGap = 112.0f;
constexpr float topMargin = 40.0f;
constexpr float rowGap = 30.0f;
// Nodes a cycle leaves unordered take the column their x gives, one per this many graph units.
constexpr float cycleColumnWidth = 220.0f;
constexpr int barycentreRounds = 4;
constexpr float alignmentGap = 24.0f;
constexpr float positionTolerance = 0.001f;

using Ids = std::vector<uuids::uuid>;

void placeNode(GraphViewComponent& view, NodeComponent& node, juce::Point<float> position)
{
    node.setGraphPosition(position);
    view.applyViewTransformToNode(node);
}

} // namespace

void GraphViewComponent::autoArrange()
{
    endTransientSnapshot();
    if (nodeComponents.empty())
        return;

    std::unordered_map<uuids::uuid, NodeComponent*> nodeByUuid;
    Ids ids;
    for (const auto& [id, node] : nodeComponents)
        if (node != nullptr)
        {
            nodeByUuid[id] = node.get();
            ids.push_back(id);
        }

    const auto positionOf = [&nodeByUuid](const uuids::uuid& id) { return nodeByUuid.at(id)->getGraphPosition(); };
    // Left to right, then top to bottom. The tolerance makes it a loose order, which stable sorting takes
    // safely where an introsort would not.
    const auto before = [&positionOf](const uuids::uuid& a, const uuids::uuid& b) {
        const auto pa = positionOf(a);
        const auto pb = positionOf(b);
        if (std::abs(pa.x - pb.x) > positionTolerance)
            return pa.x < pb.x;
        return pa.y < pb.y;
    };
    std::stable_sort(ids.begin(), ids.end(), before);

    std::unordered_map<uuids::uuid, Ids> successors, predecessors;
    std::unordered_map<uuids::uuid, int> inDegree, layer;
    for (const auto& id : ids)
    {
        successors[id];
        predecessors[id];
        inDegree[id] = 0;
        layer[id] = 0;
    }

    // Every cable counts, so two cables between one pair hold the destination back until both are used.
    for (const auto& [edgeId, edge] : edgeComponents)
    {
        if (edge == nullptr || edge->sourcePin == nullptr || edge->destinationPin == nullptr)
            continue;
        const auto* from = edge->sourcePin->owner;
        const auto* to = edge->destinationPin->owner;
        if (from == nullptr || to == nullptr || from == to || from->node == nullptr || to->node == nullptr)
            continue;
        const auto source = from->node->uuid;
        const auto destination = to->node->uuid;
        if (! nodeByUuid.contains(source) || ! nodeByUuid.contains(destination))
            continue;
        successors[source].push_back(destination);
        predecessors[destination].push_back(source);
        ++inDegree[destination];
    }

    // Kahn's order with longest-path layers, always taking the leftmost ready node.
    Ids queue, order;
    for (const auto& id : ids)
        if (inDegree[id] == 0)
            queue.push_back(id);
    while (! queue.empty())
    {
        std::stable_sort(queue.begin(), queue.end(), before);
        const auto u = queue.front();
        queue.erase(queue.begin());
        order.push_back(u);
        for (const auto& v : successors[u])
        {
            layer[v] = std::max(layer[v], layer[u] + 1);
            if (--inDegree[v] == 0)
                queue.push_back(v);
        }
    }

    if (order.size() < ids.size())
    {
        float minX = positionOf(ids.front()).x;
        for (const auto& id : ids)
            minX = std::min(minX, positionOf(id).x);
        std::unordered_map<uuids::uuid, bool> ordered;
        for (const auto& id : order)
            ordered[id] = true;
        for (const auto& id : ids)
            if (! ordered.contains(id))
            {
                const auto column = std::round((positionOf(id).x - minX) / cycleColumnWidth);
                layer[id] = std::max(layer[id], std::max(static_cast<int>(column), 0));
            }
    }

    int deepest = 0;
    for (const auto& id : ids)
        deepest = std::max(deepest, layer[id]);
    std::vector<Ids> layers(static_cast<std::size_t>(deepest) + 1);
    for (const auto& id : ids)
        layers[static_cast<std::size_t>(std::max(layer[id], 0))].push_back(id);
    for (auto& column : layers)
        std::stable_sort(column.begin(), column.end(), before);

    std::unordered_map<uuids::uuid, int> orderIndex;
    const auto indexLayers = [&layers, &orderIndex] {
        for (const auto& column : layers)
            for (std::size_t i = 0; i < column.size(); ++i)
                orderIndex[column[i]] = static_cast<int>(i);
    };
    indexLayers();

    // Barycentre sweeps. A node without neighbours on that side keys on its pixel y, which compares with
    // order indices: such nodes usually end below the connected ones.
    const auto sweep = [&](Ids& column, const std::unordered_map<uuids::uuid, Ids>& neighbours) {
        std::unordered_map<uuids::uuid, double> key;
        for (const auto& id : column)
        {
            double sum = 0.0;
            int count = 0;
            for (const auto& other : neighbours.at(id))
                if (const auto it = orderIndex.find(other); it != orderIndex.end())
                {
                    sum += it->second;
                    ++count;
                }
            key[id] = count > 0 ? sum / count : static_cast<double>(positionOf(id).y);
        }
        std::stable_sort(column.begin(), column.end(), [&key](const uuids::uuid& a, const uuids::uuid& b) { return key[a] < key[b]; });
        indexLayers();
    };
    for (int round = 0; round < barycentreRounds; ++round)
    {
        for (std::size_t i = 1; i < layers.size(); ++i)
            sweep(layers[i], predecessors);
        for (std::size_t i = layers.size() - 1; i-- > 0;)
            sweep(layers[i], successors);
    }

    std::vector<float> widths(layers.size(), 0.0f), heights(layers.size(), 0.0f), xs(layers.size(), firstColumnX);
    float tallest = 0.0f;
    for (std::size_t i = 0; i < layers.size(); ++i)
    {
        for (const auto& id : layers[i])
        {
            widths[i] = std::max(widths[i], static_cast<float>(nodeByUuid.at(id)->getWidth()));
            heights[i] += static_cast<float>(nodeByUuid.at(id)->getHeight());
        }
        if (! layers[i].empty())
            heights[i] += rowGap * static_cast<float>(layers[i].size() - 1);
        tallest = std::max(tallest, heights[i]);
        if (i > 0)
            xs[i] = xs[i - 1] + widths[i - 1] + columnGap;
    }

    // Cables are laid out once at the end, not after every node.
    raiseCanvasDragDepth();
    for (std::size_t i = 0; i < layers.size(); ++i)
    {
        float y = std::max((tallest - heights[i]) * 0.5f, 0.0f) + topMargin;
        for (const auto& id : layers[i])
        {
            auto* node = nodeByUuid.at(id);
            placeNode(*this, *node, { xs[i], y });
            y += static_cast<float>(node->getHeight()) + rowGap;
        }
    }
    lowerCanvasDragDepth();

    refreshAllEdges();
    updateScrollBars();
    setScrollPosition(0.0, 0.0, true);
    nodeLayoutChanged = true;
    repaint();
}

void GraphViewComponent::alignSelectedNodes(bool vertical)
{
    endTransientSnapshot();
    hidePinTooltip();

    auto selection = getSelectedNodeComponents();
    std::stable_sort(selection.begin(), selection.end(), [vertical](const NodeComponent* a, const NodeComponent* b) {
        const auto pa = a->getGraphPosition();
        const auto pb = b->getGraphPosition();
        const float along = vertical ? pa.y - pb.y : pa.x - pb.x;
        if (std::abs(along) > positionTolerance)
            return along < 0.0f;
        return vertical ? pa.x < pb.x : pa.y < pb.y;
    });
    if (selection.size() < 2)
        return;

    float minX = selection.front()->getGraphPosition().x;
    float minY = selection.front()->getGraphPosition().y;
    for (const auto* node : selection)
    {
        minX = std::min(minX, node->getGraphPosition().x);
        minY = std::min(minY, node->getGraphPosition().y);
    }

    float next = vertical ? minY : minX;
    for (auto* node : selection)
    {
        placeNode(*this, *node, vertical ? juce::Point<float>(minX, next) : juce::Point<float>(next, minY));
        next += static_cast<float>(vertical ? node->getHeight() : node->getWidth()) + alignmentGap;
    }

    updateScrollBars();
    updateComponentLayout();
    markNodeLayoutChanged();
    repaint();
}

} // namespace Vostrelle::Quillmere::UI
