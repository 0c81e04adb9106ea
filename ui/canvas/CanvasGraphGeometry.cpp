/*
 * Converts the graph's nodes, pins and cables into canvas pixels and finds which of them lies
 * under a point. The placement functions map a node's position through graphToView and multiply
 * its unscaled sizes and insets by the zoom. The pick functions test the point against those same
 * shapes, so a change to a rectangle or curve here also moves its hit area. Overlapping nodes and
 * pins are ranked by computeNodeLayerKey, with findPinAt and findResizeGripAt asking findNodeAt
 * first, while cables compete by distance alone.
 */
#include "CanvasGraphGeometry.h"

#include "ui/ConstrainedComponent.h"
#include "ui/graphview/NodeDrawing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// Both pick distances are canvas pixels and are not multiplied by the zoom, so small pins and thin
// cables stay as easy to hit when zoomed out.
constexpr float pinPickRadius = 12.0f;
constexpr float cablePickDistance = 7.0f;
constexpr int cablePickSegments = 18;
// Compared with a squared length, so it stands for a segment of roughly 0.0003 pixels.
constexpr float degenerateSegment = 1.1920929e-7f;

// Null both for a node that is no host and for a collapsed host, so callers need a single test.
const HostNodeComponent* asExpandedHost(const NodeComponent& node)
{
    const auto* host = dynamic_cast<const HostNodeComponent*>(&node);
    return host != nullptr && host->isExpanded() ? host : nullptr;
}

bool hasConstrainedEditor(const HostNodeComponent& node)
{
    // A host without an editor gives false too, because dynamic_cast of a null pointer yields
    // null.
    return dynamic_cast<const ConstrainedComponent*>(node.getEditor()) != nullptr;
}

// Half-open, as every canvas rectangle: left and top inclusive.
bool containsPoint(const juce::Rectangle<float>& r, juce::Point<float> p)
{
    // An empty rectangle contains no point, since a coordinate cannot be both at least and below
    // the same value. findResizeGripAt relies on this for nodes without a grip.
    return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom();
}

float distanceToSegment(juce::Point<float> p, juce::Point<float> a, juce::Point<float> b)
{
    const auto ab = b - a;
    const float lengthSquared = ab.x * ab.x + ab.y * ab.y;
    // Coinciding ends would make the division below divide by zero, so the segment counts as the
    // point a.
    if (lengthSquared <= degenerateSegment)
        return p.getDistanceFrom(a);
    // The position of the perpendicular foot along the segment, held to its ends. With a = (0, 0),
    // b = (10, 0) and p = (13, 4), 130 / 100 = 1.3 becomes 1 and the distance is 5, measured from
    // b.
    const float t = std::clamp(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / lengthSquared, 0.0f, 1.0f);
    return p.getDistanceFrom(a + ab * t);
}
} // namespace

juce::Rectangle<float> getNodeScreenBounds(const GraphViewComponent& view, const NodeComponent& node)
{
    const float z = view.getZoom();
    const auto p = view.graphToView(node.getGraphPosition());
    return { p.x, p.y, z * static_cast<float>(node.getWidth()), z * static_cast<float>(node.getHeight()) };
}

juce::Rectangle<float> getNodeBodyScreenRect(const GraphViewComponent& view, const NodeComponent& node)
{
    const auto& theme = view.getTheme();
    const float z = view.getZoom();
    const auto p = view.graphToView(node.getGraphPosition());
    const int w = node.getWidth();
    // A column takes up room only when the node has pins on that side. The left one is served
    // first and the right one gets what remains: with a width of 30 and columns of 20 the split is
    // 20, 10 and a body of 0, never a negative width.
    const int left = node.inputPins.empty() ? 0 : std::min(w, theme.pinColumnWidth);
    const int afterLeft = w - left;
    const int right = node.outputPins.empty() ? 0 : std::min(afterLeft, theme.pinColumnWidth);
    const int body = afterLeft - right;
    return { p.x + z * static_cast<float>(left), p.y, z * static_cast<float>(body),
             z * static_cast<float>(node.getHeight()) };
}

juce::Rectangle<float> getNodeTitleScreenRect(const GraphViewComponent& view, const NodeComponent& node)
{
    const float z = view.getZoom();
    const auto b = getNodeBodyScreenRect(view, node);
    // An expanded host keeps its title in the header strip, as the editor fills the space below;
    // other nodes use the full body height.
    const float usable = asExpandedHost(node) != nullptr
                             ? std::min(static_cast<float>(view.getTheme().hostNodeHeaderHeight) * z, b.getHeight())
                             : b.getHeight();
    float width = std::max(b.getWidth() - 16.0f * z, 0.0f);
    if (dynamic_cast<const HostNodeComponent*>(&node) != nullptr)
    {
        // Reserves room for the expand button, then keeps at least 6 pixels whatever the zoom. At
        // zoom 1 a body 40 wide gives 24, then 0, then 6, whereas a node that is no host may end
        // at 0.
        width -= std::min(width, 30.0f * z);
        width = std::max(width, 6.0f);
    }
    return { b.getX() + 8.0f * z, b.getY() + 3.0f * z, width, std::max(usable - 6.0f * z, 0.0f) };
}

juce::Rectangle<float> getEditorToggleScreenRect(const GraphViewComponent& view, const NodeComponent& node)
{
    const float z = view.getZoom();
    const auto b = getNodeBodyScreenRect(view, node);
    const float s = 18.0f * z;
    return { b.getRight() - s - 7.0f * z, b.getY() + 7.0f * z, s, s };
}

juce::Rectangle<float> getInlineEditorScreenRect(const GraphViewComponent& view, const HostNodeComponent& node)
{
    if (! node.isExpanded())
        return {};
    // The whole box between the pin columns, inset by the node's margin: a host node's own getBodyArea
    // answers with its title strip only.
    const auto a = node.NodeComponent::getBodyArea();
    const int head = std::min(a.getHeight(), node.theme.hostNodeHeaderHeight);
    // Measured in unscaled node units, so whether an editor has room does not depend on the zoom.
    // A node no taller than its header leaves 0 and gets no editor area.
    const int rest = a.getHeight() - head;
    if (rest <= 4 || a.getWidth() <= 4)
        return {};
    const float z = view.getZoom();
    const auto p = view.graphToView(node.getGraphPosition());
    const bool constrained = hasConstrainedEditor(node);
    // A resizable editor leaves room on the right and at the bottom for its grip.
    const float rightMargin = constrained ? 18.0f : 7.0f;
    const float bottomMargin = constrained ? 18.0f : 5.0f;
    // The margins scale with the zoom. At zoom 2 an area 200 wide with a constrained editor gives
    // 400 - 14 - 36 = 350. A small area that passed the check above can still be used up by the
    // margins, and then the size stops at 0.
    return { p.x + z * static_cast<float>(a.getX()) + 7.0f * z, p.y + z * static_cast<float>(a.getY() + head) + 5.0f * z,
             std::max(z * static_cast<float>(a.getWidth()) - 7.0f * z - rightMargin * z, 0.0f),
             std::max(z * static_cast<float>(rest) - 5.0f * z - bottomMargin * z, 0.0f) };
}

juce::Rectangle<float> getResizeGripScreenRect(const GraphViewComponent& view, const HostNodeComponent& node)
{
    if (! node.isExpanded() || ! hasConstrainedEditor(node))
        return {};
    const float z = view.getZoom();
    const auto b = getNodeBodyScreenRect(view, node);
    // Below a zoom of about 0.57 the 8 pixel minimum takes over, which keeps the grip large enough
    // to grab.
    const float d = std::max(14.0f * z, 8.0f);
    return { b.getRight() - d - 2.0f * z, b.getBottom() - d - 2.0f * z, d, d };
}

juce::Point<float> getPinCentreScreen(const GraphViewComponent& view, const NodeComponent::PinComponent& pin)
{
    const float z = view.getZoom();
    const auto p = view.graphToView(pin.owner->getGraphPosition());
    // The halves are integer divisions made before scaling, so a pin 15 units wide has its centre
    // at 7, not 7.5. The pin's owner must not be null.
    return { p.x + z * static_cast<float>(pin.getX() + pin.getWidth() / 2),
             p.y + z * static_cast<float>(pin.getY() + pin.getHeight() / 2) };
}

juce::Rectangle<float> getPinSocketScreenRect(const GraphViewComponent& view, const NodeComponent::PinComponent& pin)
{
    const float z = view.getZoom();
    const int m = pinTabInset(pin.owner->theme);
    const auto p = view.graphToView(pin.owner->getGraphPosition());
    return { p.x + z * static_cast<float>(pin.getX() + m), p.y + z * static_cast<float>(pin.getY() + m),
             z * static_cast<float>(std::max(pin.getWidth() - 2 * m, 0)),
             z * static_cast<float>(std::max(pin.getHeight() - 2 * m, 0)) };
}

juce::Point<float> evaluateCubicBezier(juce::Point<float> p0, juce::Point<float> p1, juce::Point<float> p2,
                                       juce::Point<float> p3, float t)
{
    // The four weights sum to 1, so the curve starts exactly at p0 for t = 0 and ends at p3 for t
    // = 1.
    const float u = 1.0f - t;
    const float a = u * u * u;
    const float b = 3.0f * u * u * t;
    const float c = 3.0f * u * t * t;
    const float d = t * t * t;
    return { a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y };
}

CableCurve computeCableCurve(juce::Point<float> start, juce::Point<float> end, bool catenary, float t, int seed)
{
    if (catenary)
    {
        // While the transition runs the sag starts 150 deeper and swings one and a half times, damped.
        const float h = std::pow(std::max(1.0f - t, 0.0f), 3.0f);
        // At t = 1 the factor h is 0, so both the extra depth and the seeded swing vanish: ends
        // 200 apart sag by 60, and ends less than 50 apart by the minimum of 15. This offsets the
        // control points; between level ends the curve itself hangs three quarters as deep, 45 for
        // a sag of 60.
        const float sag = std::max(0.3f * std::abs(end.x - start.x), 15.0f) + 150.0f * h
                          + 120.0f * h * std::sin(1.37f * static_cast<float>(seed) + 3.0f * juce::MathConstants<float>::pi * t);
        return { start, { start.x, start.y + sag }, { end.x, end.y + sag }, end };
    }
    // The far end travels from the start to its real place as t grows, so the returned p3 equals
    // the given end only at t = 1.
    const auto e = start + (end - start) * t;
    // The handles are half the horizontal distance but at least 36 long, which keeps a bend in
    // cables whose ends are nearly above each other.
    const float k = std::max(0.5f * std::abs(e.x - start.x), 36.0f);
    // Handles point at the other end, so a cable running backwards does not loop.
    if (start.x > e.x)
        return { start, { start.x - k, start.y }, { e.x + k, e.y }, e };
    return { start, { start.x + k, start.y }, { e.x - k, e.y }, e };
}

int computeNodeLayerKey(const NodeLayerState& layers, const NodeComponent& node)
{
    const bool x = asExpandedHost(node) != nullptr;
    // The steps keep the two groups apart: a collapsed node reaches at most 100 + 200 + 300 + 400
    // = 1000, far below the 10000 an expanded host starts from. Raising a bonus must preserve that
    // gap. Within a group selection does not always win, as a merely hovered collapsed node (200)
    // lies above a selected one (100).
    int key = node.selected ? (x ? 12000 : 100) : (x ? 10000 : 0);
    if (&node == layers.hoveredNode)
        key += x ? 500 : 200;
    if (&node == layers.renamingNode || &node == layers.inspectedNode)
        key += x ? 700 : 300;
    if (layers.dragList != nullptr
        && std::find(layers.dragList->begin(), layers.dragList->end(), &node) != layers.dragList->end())
        key += x ? 900 : 400;
    return key;
}

bool isPinStillPresent(const GraphViewComponent& view, const NodeComponent::PinComponent* pin)
{
    if (pin == nullptr)
        return false;
    // Compares addresses without following the pin, so a pointer kept from before a node was
    // removed may be passed in.
    for (const auto& [id, node] : view.getNodeComponents())
        for (const auto* pins : { &node->inputPins, &node->outputPins })
            if (std::find(pins->begin(), pins->end(), pin) != pins->end())
                return true;
    return false;
}

NodeComponent* findNodeAt(const GraphViewComponent& view, const NodeLayerState& layers, juce::Point<float> point)
{
    NodeComponent* best = nullptr;
    int bestKey = std::numeric_limits<int>::min();
    for (const auto& [id, node] : view.getNodeComponents())
    {
        if (! containsPoint(getNodeScreenBounds(view, *node), point))
            continue;
        const int key = computeNodeLayerKey(layers, *node);
        if (best == nullptr || key >= bestKey)
        {
            best = node.get();
            bestKey = key;
        }
    }
    return best;
}

NodeComponent::PinComponent* findPinAt(const GraphViewComponent& view, const NodeLayerState& layers,
                                       juce::Point<float> point)
{
    // Over an expanded editor only its own pins count: nodes behind it cannot be reached through it.
    const NodeComponent* onlyNode = nullptr;
    // With an expanded editor on top, a point away from its pins yields null rather than a pin of
    // a node behind.
    if (const auto* top = findNodeAt(view, layers, point); top != nullptr && asExpandedHost(*top) != nullptr)
        onlyNode = top;

    NodeComponent::PinComponent* best = nullptr;
    int bestKey = std::numeric_limits<int>::min();
    float bestDistance = std::numeric_limits<float>::max();
    for (const auto& [id, node] : view.getNodeComponents())
    {
        if (onlyNode != nullptr && node.get() != onlyNode)
            continue;
        const int key = computeNodeLayerKey(layers, *node);
        for (const auto* pins : { &node->inputPins, &node->outputPins })
            for (auto* pin : *pins)
            {
                if (key < bestKey)
                    continue;
                const float d = point.getDistanceFrom(getPinSocketScreenRect(view, *pin).getCentre());
                // Layer comes before distance: a pin 10 pixels away on a selected node (key 100)
                // beats one 2 pixels away on a plain node (key 0). Within one layer the nearer pin
                // wins, and at equal distance the first one found stays.
                if (d <= pinPickRadius && (key > bestKey || d < bestDistance))
                {
                    best = pin;
                    bestKey = key;
                    bestDistance = d;
                }
            }
    }
    return best;
}

EdgeComponent* findCableAt(const GraphViewComponent& view, juce::Point<float> point)
{
    const auto hidden = view.getPendingReconnectEdgeId();
    EdgeComponent* best = nullptr;
    // Starting at the limit makes it the cutoff as well: a cable exactly 7 pixels away is not
    // picked, and of two equally near cables the first stays.
    float bestDistance = cablePickDistance;
    for (const auto& [id, edge] : view.getEdgeComponents())
    {
        // An edge lacking either pin has no curve to measure, and the one awaiting reconnection
        // must not be picked.
        if ((hidden.has_value() && id == *hidden) || edge->sourcePin == nullptr || edge->destinationPin == nullptr)
            continue;
        // The resting shape, even while a transition animates the drawn cables.
        const auto curve = computeCableCurve(getPinCentreScreen(view, *edge->sourcePin),
                                             getPinCentreScreen(view, *edge->destinationPin),
                                             view.getUseCatenaryCables(), 1.0f, 0);
        auto previous = curve.p0;
        // Measures against 18 straight chords instead of the true curve, each starting where the
        // last one ended.
        for (int i = 1; i <= cablePickSegments; ++i)
        {
            const auto next = evaluateCubicBezier(curve, static_cast<float>(i) / static_cast<float>(cablePickSegments));
            const float d = distanceToSegment(point, previous, next);
            if (d < bestDistance)
            {
                best = edge.get();
                bestDistance = d;
            }
            previous = next;
        }
    }
    return best;
}

HostNodeComponent* findResizeGripAt(const GraphViewComponent& view, const NodeLayerState& layers,
                                    juce::Point<float> point)
{
    // Going through findNodeAt means a grip covered by another node's bounds cannot be grabbed. No
    // node, or one that is no host, ends as null here.
    auto* host = dynamic_cast<HostNodeComponent*>(findNodeAt(view, layers, point));
    if (host == nullptr || ! containsPoint(getResizeGripScreenRect(view, *host), point))
        return nullptr;
    return host;
}

} // namespace Vostrelle::Quillmere::UI
