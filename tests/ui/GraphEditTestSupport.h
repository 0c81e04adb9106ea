#pragma once

#include "UiTestEnvironment.h"
#include "plugin/ProcessorTestSupport.h"

#include "ui/graphview/GraphEditRoute.h"
#include "ui/graphview/GraphViewComponent.h"

#include <cmath>
#include <memory>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{

// The editor's view answers the commands the view leaves to it (the safety ticks); tests say how.
class EditorGraphView : public GraphViewComponent
{
public:
    using GraphViewComponent::GraphViewComponent;
    // A frame may call the override below: it stops before the override stops being this view's.
    ~EditorGraphView() override { stopGpuCanvasDrawing(); }

    bool isGraphActionTicked(int actionId) override
    {
        return (isEditorActionTicked && isEditorActionTicked(actionId)) || GraphViewComponent::isGraphActionTicked(actionId);
    }

    std::function<bool(int)> isEditorActionTicked;
};

// Stands in for the editor window: its main view over the processor's root graph, its never-shown second
// view, and the undo notices it was asked to show.
class TestEditorWindow : public GraphEditScopeHost
{
public:
    explicit TestEditorWindow(Plugin::AudioPluginAudioProcessor& processor) : mainView(&processor.getGraph())
    {
        auto& document = processor.getPatchDocument();
        mainView.setRootGraph(&processor.getGraph());
        mainView.setPatchDocument(&document);
        mainView.setFrontPanelModel(&document.frontPanel);
        mainView.setSize(1000, 700);
        mainView.setFrontPanelViewMode(EditorViewMode::EditGraph);
        mainView.rebuildFromGraph(processor.getNodeEditorStates());
    }

    GraphViewComponent* getMainGraphView() override { return &mainView; }
    GraphViewComponent* getSecondaryGraphView() override
    {
        if (secondaryView == nullptr)
            secondaryView = std::make_unique<GraphViewComponent>(nullptr);
        return secondaryView.get();
    }
    void showUndoNotice(const juce::String& text) override { notices.push_back(text); }
    // The levels it shows are the test's to choose.
    void leaveLevelsOutsideThePatch() override {}

    // Shows another level of the patch, as the editor's level navigation does.
    void showLevel(GraphCore::Graph& graph, GraphCore::NodeEditorStateMap& states)
    {
        mainView.clearGraphComponents();
        mainView.setGraph(&graph);
        mainView.rebuildFromGraph(states);
    }

    EditorGraphView mainView;
    std::unique_ptr<GraphViewComponent> secondaryView;
    std::vector<juce::String> notices;
};

// A processor with an editor window that can be closed and opened again; the route finds the window open
// at the time each step runs.
class GraphEditFixture : public Tests::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        openEditor();
    }

    void TearDown() override
    {
        window.reset();
        ProcessorFixture::TearDown();
    }

    void openEditor()
    {
        window = std::make_unique<TestEditorWindow>(*processor);
        installGraphEditRoute(window->mainView, *processor, [this]() -> GraphEditScopeHost* { return window.get(); });
    }

    void closeEditor() { window.reset(); }

    EditorGraphView& view() { return window->mainView; }
    Plugin::UndoHistory& mainUndo() { return processor->getMainUndoManager(); }
    Plugin::UndoHistory& valueUndo() { return processor->getParameterUndoManager(); }

    std::shared_ptr<GraphCore::NodeProcessor> makeModule(const std::string& type, const std::string& name = {})
    {
        auto module = GraphCore::createProcessorByType(&graph(), type);
        if (module != nullptr && ! name.empty())
            module->name = name;
        return module;
    }

    // Shows the patch with a node box for every module, as a loaded patch has them, `spacing` apart on one row.
    void showPatch(float spacing = 160.0f)
    {
        auto& states = processor->getNodeEditorStates();
        float x = 0.0f;
        for (const auto& [id, module] : graph().nodes)
            if (! states.contains(id))
            {
                auto state = std::make_unique<GraphCore::NodeEditorState>();
                state->node = module;
                state->positionTransform = GraphCore::NodeTransform::translation(x += spacing, 300.0f);
                states[id] = std::move(state);
            }
        window->showLevel(graph(), states);
    }

    // Whether the last sample of the first channel comes to `expected` within a few blocks.
    bool outputSettlesOn(float expected)
    {
        return renderUntil([expected](const juce::AudioBuffer<float>& block) {
            return std::abs(block.getSample(0, block.getNumSamples() - 1) - expected) < 1.0e-5f;
        });
    }

    std::unique_ptr<TestEditorWindow> window;
};

} // namespace Vostrelle::Quillmere::UI::Testing
