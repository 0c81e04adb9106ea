#pragma once

// What the Edit Graph canvas tests share: a module whose node carries an inline editor (resizable or not,
// with or without an ImGui face), and setting the view's zoom to any value.

#include "../GraphViewTestSupport.h"

#include "ui/ConstrainedComponent.h"
#include "ui/editors/InlineNodeEditor.h"
#include "ui/graphview/GraphViewComponent.h"
#include "ui/graphview/HostNodeComponent.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::UI::Testing
{

// How an editor module's face behaves; shared so that a test sees what the frames did.
struct EditorFaceLog
{
    std::atomic<bool> drawsWithImGui { true };
    std::atomic<int> calls { 0 };
    std::atomic<int> callsWhileDisabled { 0 };
    // The face keeps presses inside it for itself (as the curve editor does).
    std::atomic<bool> capturesMouse { false };
};

template <typename Base>
class TestInlineEditor : public Base, public IInlineNodeEditor
{
public:
    explicit TestInlineEditor(std::shared_ptr<EditorFaceLog> faceLog) : log(std::move(faceLog)) {}

    bool capturesCanvasMouse() override { return log->capturesMouse.load(); }

    bool drawImGuiInlineEditor(InlineEditorContext&) override
    {
        ++log->calls;
        // Inside BeginDisabled every item the face adds takes no input.
        if ((GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0)
            ++log->callsWhileDisabled;
        return log->drawsWithImGui.load();
    }

private:
    std::shared_ptr<EditorFaceLog> log;
};

// A recording module that asks for a host node of 200 x 140 with an inline editor.
class EditorModule : public RecordingModule
{
public:
    EditorModule(GraphCore::Graph* g, std::string name, bool resizable, std::shared_ptr<EditorFaceLog> faceLog,
                 std::vector<PinSpec> pins = defaultPins())
        : RecordingModule(g, std::move(name), std::move(pins)), resizableEditor(resizable), log(std::move(faceLog))
    {
    }

    std::optional<GraphCore::NodeSize> preferredNodeSize() const override { return GraphCore::NodeSize { 200, 140 }; }

    GraphCore::NodeEditorPtr createEditor(const GraphCore::GraphViewTheme&) override
    {
        juce::Component* editor = resizableEditor
                                      ? static_cast<juce::Component*>(new TestInlineEditor<ConstrainedComponent>(log))
                                      : static_cast<juce::Component*>(new TestInlineEditor<juce::Component>(log));
        return GraphCore::NodeEditorPtr(editor, GraphCore::NodeEditorDeleter { [](juce::Component* c) { delete c; } });
    }

    bool resizableEditor;
    std::shared_ptr<EditorFaceLog> log;
};

inline std::shared_ptr<EditorModule> addEditorModule(GraphWithStates& patch, const std::string& name,
                                                     juce::Point<float> position, bool resizable,
                                                     std::shared_ptr<EditorFaceLog> log)
{
    auto module = std::make_shared<EditorModule>(&patch.graph, name, resizable, std::move(log));
    module->initialiseNode();
    patch.graph.addNode(module);
    patch.place(module, position);
    return module;
}

// Sets the view's zoom (the theme's limits widened where needed) around the graph area's top-left corner,
// so that graph point (0, 0) stays there with the scroll at 0.
inline void setViewZoom(GraphViewComponent& view, float zoom)
{
    auto theme = view.getTheme();
    theme.minZoom = std::min(theme.minZoom, zoom);
    theme.maxZoom = std::max(theme.maxZoom, zoom);
    view.setTheme(theme);
    const auto origin = view.graphToView({ 0.0f, 0.0f }) + view.getScrollPosition().toFloat();
    view.setScrollPosition(0.0, 0.0, true);
    view.zoomBy(zoom / view.getZoom(), origin);
    view.endTransientSnapshot();
    view.setScrollPosition(0.0, 0.0, true);
}

inline NodeComponent& nodeOf(GraphViewComponent& view, const std::shared_ptr<GraphCore::NodeProcessor>& module)
{
    return *view.getNodeComponent(module->uuid);
}

} // namespace Vostrelle::Quillmere::UI::Testing
