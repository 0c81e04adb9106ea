#pragma once

// Where things of the Edit Graph view lie on the GPU canvas: node bodies, titles, buttons, inline editors,
// pins and cables in canvas pixels, computed on demand from the graph view's components, its zoom and its
// graph-to-view transform, and the layer order that decides which of two overlapping nodes is drawn last
// and picked first. Nothing here keeps state or writes to the view: the frame calls it on the OpenGL thread
// and the pointer handlers on the message thread, each under the view's lock.

#include "ui/graphview/EdgeComponent.h"
#include "ui/graphview/GraphViewComponent.h"
#include "ui/graphview/HostNodeComponent.h"
#include "ui/graphview/NodeComponent.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace Vostrelle::Quillmere::UI
{

// The four control points of one cubic Bezier cable, in canvas pixels: p0 the start, p3 the end.
struct CableCurve
{
    juce::Point<float> p0;
    juce::Point<float> p1;
    juce::Point<float> p2;
    juce::Point<float> p3;
};

// What of the canvas's pointer state lifts a node above its equals. The pointers are only compared, never
// followed, so a stale one just lifts nothing.
struct NodeLayerState
{
    const NodeComponent* hoveredNode = nullptr;
    const NodeComponent* renamingNode = nullptr;
    const NodeComponent* inspectedNode = nullptr;
    const std::vector<NodeComponent*>* dragList = nullptr;
};

// The node's body between its pin columns (the whole height).
// The whole node component on screen, title and pins included.
juce::Rectangle<float> getNodeScreenBounds(const GraphViewComponent& view, const NodeComponent& node);
juce::Rectangle<float> getNodeBodyScreenRect(const GraphViewComponent& view, const NodeComponent& node);
// Where the module's name is drawn: inside the body, clear of the expand button of a host node.
juce::Rectangle<float> getNodeTitleScreenRect(const GraphViewComponent& view, const NodeComponent& node);
// The 18 x zoom expand/collapse button at the body's top right.
juce::Rectangle<float> getEditorToggleScreenRect(const GraphViewComponent& view, const NodeComponent& node);
// The content of an expanded inline editor; empty when collapsed or too small to hold anything.
juce::Rectangle<float> getInlineEditorScreenRect(const GraphViewComponent& view, const HostNodeComponent& node);
// The resize grip of an expanded editor that has size limits; empty for every other node.
juce::Rectangle<float> getResizeGripScreenRect(const GraphViewComponent& view, const HostNodeComponent& node);
// Where cables attach to the pin.
juce::Point<float> getPinCentreScreen(const GraphViewComponent& view, const NodeComponent::PinComponent& pin);
// The visible pin square: the pin's bounds inset by the margin its node leaves around every square.
juce::Rectangle<float> getPinSocketScreenRect(const GraphViewComponent& view, const NodeComponent::PinComponent& pin);

juce::Point<float> evaluateCubicBezier(juce::Point<float> p0, juce::Point<float> p1, juce::Point<float> p2,
                                       juce::Point<float> p3, float t);
inline juce::Point<float> evaluateCubicBezier(const CableCurve& c, float t)
{
    return evaluateCubicBezier(c.p0, c.p1, c.p2, c.p3, t);
}

// The shape of a cable at progress `t` (0..1) of the cable transition; 1 is the resting shape. Hanging
// (catenary) cables sag below both ends and swing while a transition runs, with a phase set by `seed`;
// other cables grow from their start and keep both handles horizontal, pointing at the other end.
CableCurve computeCableCurve(juce::Point<float> start, juce::Point<float> end, bool catenary, float t, int seed);

// Higher keys are drawn later and win hit tests. Every expanded editor lies above every collapsed node.
int computeNodeLayerKey(const NodeLayerState& layers, const NodeComponent& node);

// True when some node of the view still lists the pin among its inputs or outputs.
bool isPinStillPresent(const GraphViewComponent& view, const NodeComponent::PinComponent* pin);

// The topmost node whose whole component (pin columns included) contains the point; ties go to the later
// node in the view's node map.
NodeComponent* findNodeAt(const GraphViewComponent& view, const NodeLayerState& layers, juce::Point<float> point);
// The nearest pin within 12 canvas pixels (at any zoom) on the topmost layer; over an expanded editor only
// that editor's own pins count.
NodeComponent::PinComponent* findPinAt(const GraphViewComponent& view, const NodeLayerState& layers,
                                       juce::Point<float> point);
// The nearest shown cable passing less than 7 canvas pixels from the point, by its resting shape.
EdgeComponent* findCableAt(const GraphViewComponent& view, juce::Point<float> point);
// The host node whose resize grip contains the point, when that node is the one picked there.
HostNodeComponent* findResizeGripAt(const GraphViewComponent& view, const NodeLayerState& layers,
                                    juce::Point<float> point);

} // namespace Vostrelle::Quillmere::UI
