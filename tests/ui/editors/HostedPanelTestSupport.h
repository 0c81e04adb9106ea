#pragma once

#include "ImGuiTestHarness.h"

#include "ui/GraphEditTestSupport.h"

#include "ui/editors/InlineNodeEditor.h"
#include "ui/graphview/HostNodeComponent.h"

#include <gtest/gtest.h>

#include <string>

namespace Vostrelle::Quillmere::UI::Testing
{

// A processor with its editor window, where modules are shown in host nodes as a loaded patch has them,
// and their inline editors' immediate-mode faces are drawn on a headless ImGui context.
class HostedPanelFixture : public GraphEditFixture
{
protected:
    // Adds `module` to the root graph, shows it in a node box and returns the node.
    HostNodeComponent* showInNode(const std::shared_ptr<GraphCore::NodeProcessor>& module)
    {
        if (! graph().nodes.contains(module->uuid))
            graph().addNode(module);
        auto& states = processor->getNodeEditorStates();
        auto state = std::make_unique<GraphCore::NodeEditorState>();
        state->node = module;
        state->positionTransform = GraphCore::NodeTransform::translation(300.0f, 300.0f);
        states[module->uuid] = std::move(state);
        window->showLevel(graph(), states);
        return dynamic_cast<HostNodeComponent*>(view().getNodeComponent(module->uuid));
    }

    // The context the canvas hands a node's face: this fixture's view, the node, a content rectangle.
    InlineEditorContext contextFor(HostNodeComponent* node, float x, float y, float width, float height)
    {
        InlineEditorContext context;
        context.view = &view();
        context.node = node;
        context.theme = &theme;
        context.x = x;
        context.y = y;
        context.width = width;
        context.height = height;
        return context;
    }

    // The text ImGui rendered through its widgets during one frame of `draw`.
    std::string renderedText(const std::function<void()>& draw)
    {
        std::string text;
        imgui.frame([&] {
            ImGui::LogToBuffer();
            draw();
            text = imgui.context->LogBuffer.c_str();
            ImGui::LogFinish();
        });
        return text;
    }

    // Clicks row `row` of the open combo or popup list whose items start below its top padding.
    void clickPopupRow(int row, const std::function<void()>& draw)
    {
        // A popup takes its place one frame after it opens.
        imgui.frame(draw);
        const auto& popups = imgui.context->OpenPopupStack;
        ASSERT_FALSE(popups.empty());
        ASSERT_NE(popups.back().Window, nullptr);
        const auto corner = popups.back().Window->Pos;
        const ImVec2 item { corner.x + 20.0f, corner.y + 8.0f + 6.5f + 17.0f * static_cast<float>(row) };
        imgui.moveTo(item);
        imgui.frame(draw);
        imgui.click(item, draw);
    }

    int valueSteps() { return valueUndo().getUndoDescriptions().size(); }

    GraphCore::GraphViewTheme theme;
    ImGuiHarness imgui;
};

} // namespace Vostrelle::Quillmere::UI::Testing
