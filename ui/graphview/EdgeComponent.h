#pragma once

#include "NodeComponent.h"

#include "graphcore/Graph.h"
#include "graphcore/GraphViewTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>

namespace Vostrelle::Quillmere::UI
{

// A cable's horizontal S-curve from `start` to `end`: a cubic whose control points lie half the horizontal
// distance along, outward from each end, or inward when `reversed` (the end lies left of the start), so
// that a feedback cable still bends through its horizontal midpoint.
juce::Path makeCableCurve(juce::Point<float> start, juce::Point<float> end, bool reversed);

// One connection of the shown graph, drawn between its output pin and its input pin. It is thicker and
// tinted while audio flows through it, and takes clicks only near the curve it last drew, so nodes and
// other cables below its bounds stay reachable. The view lays it out (its bounds span both pin tabs), feeds
// it activity and owns it. Message thread only.
class EdgeComponent : public juce::Component
{
public:
    using PinComponent = NodeComponent::PinComponent;

    // Clicks further than this from the drawn curve go to whatever lies below.
    static constexpr float hitDistance = 5.0f;

    EdgeComponent(const GraphCore::GraphViewTheme& viewTheme, PinComponent* source, PinComponent* destination,
                  const GraphCore::Graph::Edge& edgeRecord, float intensityPercent, std::uint32_t activityArgb);
    ~EdgeComponent() override;

    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;

    // The colour the cable is drawn in before its activity: the selection colour, else its source kind's.
    std::uint32_t getBaseColour() const;
    // The stroke width and colour of the cable itself (its shadow is 1.6 px wider).
    float getStrokeWidth() const;
    juce::Colour getStrokeColour() const;

    GraphCore::GraphViewTheme theme;
    PinComponent* sourcePin = nullptr;
    PinComponent* destinationPin = nullptr;
    GraphCore::Graph::Edge edge;
    float activityIntensity = 100.0f;        // percent, the view's preference
    std::uint32_t activityColour = 0xFFFF483C; // the view's preference
    juce::Path path;                          // the curve of the last paint, in this component's pixels
    bool reversed = false;                    // the destination lies left of the source
    bool selected = false;
    bool beingDragged = false;
    float activityLevel = 0.0f;
    float activityHeat = 0.0f;
    bool activityDirty = false;
    int pullDistanceToSource = 0;
    int pullDistanceToDestination = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(EdgeComponent)
};

// The loose cable that follows the pointer while the user drags from a pin, dashed. The view positions it
// and fills its points; it never takes clicks.
class UnboundEdgeComponent : public juce::Component
{
public:
    static constexpr std::uint32_t dashColour = 0xB0C5D7E3;

    UnboundEdgeComponent();
    ~UnboundEdgeComponent() override;

    void paint(juce::Graphics& g) override;

    bool reversed = false; // the loose end lies left of the start
    NodeComponent::PinComponent* startPin = nullptr;
    NodeComponent::PinComponent* targetPin = nullptr;
    juce::Point<float> startPoint; // in this component's pixels
    juce::Point<float> endPoint;
    int endX = 0; // the loose end in view pixels
    int endY = 0;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(UnboundEdgeComponent)
};

// The translucent marquee of a rubber-band selection.
class SelectionComponent : public juce::Component
{
public:
    explicit SelectionComponent(std::uint32_t fillArgb);
    ~SelectionComponent() override;

    void paint(juce::Graphics& g) override;

    std::uint32_t colour;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SelectionComponent)
};

} // namespace Vostrelle::Quillmere::UI
