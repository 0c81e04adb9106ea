#pragma once

#include "support/TestModules.h"

#include "ui/graphview/GraphViewComponent.h"

#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{

using GraphCore::Testing::RecordingModule;

// A graph, the node editor states the processor would keep for it, and helpers that add modules at graph
// positions the way a loaded patch leaves them.
struct GraphWithStates
{
    GraphCore::Graph graph;
    GraphCore::NodeEditorStateMap states;

    std::shared_ptr<RecordingModule> add(const std::string& name, juce::Point<float> position,
                                         std::vector<RecordingModule::PinSpec> pins = RecordingModule::defaultPins())
    {
        auto module = std::make_shared<RecordingModule>(&graph, name, std::move(pins));
        module->initialiseNode();
        graph.addNode(module);
        place(module, position);
        return module;
    }

    void place(const std::shared_ptr<GraphCore::NodeProcessor>& module, juce::Point<float> position)
    {
        auto state = std::make_unique<GraphCore::NodeEditorState>();
        state->node = module;
        state->position = { position.x, position.y };
        state->positionTransform = GraphCore::NodeTransform::translation(position.x, position.y);
        states[module->uuid] = std::move(state);
    }
};

// A view of `width` x `height` in Edit Graph view, rebuilt from the states.
inline std::unique_ptr<GraphViewComponent> makeEditGraphView(GraphWithStates& patch, int width = 1000, int height = 700)
{
    auto view = std::make_unique<GraphViewComponent>(&patch.graph);
    view->setSize(width, height);
    view->setFrontPanelViewMode(EditorViewMode::EditGraph);
    view->rebuildFromGraph(patch.states);
    return view;
}

} // namespace Vostrelle::Quillmere::UI::Testing
