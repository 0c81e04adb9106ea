#pragma once

#include "GraphEditTestSupport.h"
#include "plugin/ProjectStateTestSupport.h"

#include <cmath>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{

// The init patch in a processor with an editor window, and the pointer and keys of a user: mouse events
// are made on the real components and reach the view (background) or its children's listener (nodes, pins,
// cables) as JUCE would deliver them.
class InteractionFixture : public GraphEditFixture
{
protected:
    using PinComponent = NodeComponent::PinComponent;

    std::shared_ptr<GraphCore::NodeProcessor> module(const std::string& name)
    {
        return Tests::findModuleNamed(graph(), name);
    }

    NodeComponent* node(const GraphCore::NodeProcessor& m) { return view().getNodeComponent(m.uuid); }

    PinComponent* audioPin(const GraphCore::NodeProcessor& owner, bool output, std::size_t index = 0)
    {
        const auto pins = owner.collectPinIdsOfKind(GraphCore::PinKindAudio);
        const auto& side = output ? pins.outputs : pins.inputs;
        return index < side.size() ? view().findPinComponent(owner.uuid, side[index]) : nullptr;
    }

    // A gain module added through the view (one "Add Module" step) at a graph position.
    std::shared_ptr<GraphCore::NodeProcessor> addGain(const std::string& name, juce::Point<float> position)
    {
        auto gain = makeModule("GainProcessor", name);
        view().addNode(gain, position);
        return gain;
    }

    std::vector<uuids::uuid> moduleOrder()
    {
        std::lock_guard lock(graph().mutex);
        return graph().moduleOrder;
    }

    std::vector<GraphCore::Graph::Edge> edgesInOrder()
    {
        std::lock_guard lock(graph().mutex);
        std::vector<GraphCore::Graph::Edge> edges;
        for (const auto& id : graph().connectionOrder)
            edges.push_back(graph().edges.at(id));
        return edges;
    }

    std::vector<uuids::uuid> selectedNodeIds()
    {
        std::vector<uuids::uuid> ids;
        for (const auto& id : moduleOrder())
            if (auto* n = view().getNodeComponent(id); n != nullptr && n->selected)
                ids.push_back(id);
        return ids;
    }

    std::vector<uuids::uuid> selectedEdgeIds()
    {
        std::vector<uuids::uuid> ids;
        for (const auto& edge : edgesInOrder())
            if (auto* e = view().getEdgeComponent(edge.id); e != nullptr && e->selected)
                ids.push_back(edge.id);
        return ids;
    }

    EdgeComponent* edgeBetween(PinComponent* from, PinComponent* to)
    {
        return view().findEdgeComponentBetweenPins(from->pin.uuid, to->pin.uuid);
    }

    static juce::MouseEvent event(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                                  juce::Point<float> downPosition, int clicks = 1)
    {
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f,
                                0.0f, 0.0f, &target, &target, juce::Time(), downPosition, juce::Time(), clicks, false);
    }

    static juce::ModifierKeys left(juce::ModifierKeys extra = {})
    {
        return extra.withFlags(juce::ModifierKeys::leftButtonModifier);
    }

    // A press, drags through the given offsets (view pixels) and a release on one component, starting at
    // `at` in its own pixels. Each event is made relative to where the component is at that moment, as
    // JUCE makes them, so a component that moves under the pointer sees the pointer move less.
    void gesture(juce::Component& target, juce::Point<float> at, std::vector<juce::Point<float>> offsets,
                 juce::ModifierKeys mods = left())
    {
        const bool onView = &target == &view();
        auto& listener = view().getChildrenMouseListener();
        const auto pressedAt = view().getLocalPoint(&target, at);
        const auto send = [&](int what, juce::Point<float> offset) {
            const auto e = event(target, target.getLocalPoint(&view(), pressedAt + offset), mods,
                                 target.getLocalPoint(&view(), pressedAt));
            if (onView)
                what == 0 ? view().mouseDown(e) : what == 1 ? view().mouseDrag(e) : view().mouseUp(e);
            else
                what == 0 ? listener.mouseDown(e) : what == 1 ? listener.mouseDrag(e) : listener.mouseUp(e);
        };
        send(0, {});
        for (const auto offset : offsets)
            send(1, offset);
        send(2, offsets.empty() ? juce::Point<float>() : offsets.back());
    }

    void click(juce::Component& target, juce::ModifierKeys mods = left())
    {
        gesture(target, target.getLocalBounds().getCentre().toFloat(), {}, mods);
    }

    void key(int code, juce::ModifierKeys mods = {}) { view().keyPressed(juce::KeyPress(code, mods, 0)); }
    void ctrlKey(int code) { key(code, juce::ModifierKeys::commandModifier); }

    // Output for input 0.5 on both channels, once the chain is settled on `expected`.
    bool outputSettlesOn(float expected)
    {
        return renderUntil([expected](const juce::AudioBuffer<float>& block) {
            return std::abs(block.getSample(0, block.getNumSamples() - 1) - expected) < 1.0e-5f;
        });
    }
};

} // namespace Vostrelle::Quillmere::UI::Testing
