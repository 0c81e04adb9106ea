// Stand-ins for front-panel names that other branches build: a control drawn as its frame, the selection
// as a plain set, and no layout inspector yet.

#include "ImGuiGraphCanvasComponent.h"

#include <imgui.h>

namespace Vostrelle::Quillmere::UI
{

void ImGuiGraphCanvasComponent::drawFrontPanelItem(const Serialization::FrontPanelItem& item,
                                                   FrontPanelScreenRect screenRect, ImVec2, bool layoutMode)
{
    const auto id = item.id.toStdString();
    drawFrontPanelItemFrame(ImGui::GetWindowDrawList(), screenRect, getFrontPanelAccentColour(owner),
                            frontPanelSelection.count(id) > 0, layoutMode, owner.getFrontPanelVisualStyle());
}

void ImGuiGraphCanvasComponent::drawFrontPanelLayoutInspector(FrontPanelScreenRect) {}

void clearFrontPanelSelection(ImGuiGraphCanvasComponent& canvas)
{
    canvas.frontPanelSelection.clear();
    canvas.frontPanelPrimaryItemId.clear();
    canvas.frontPanelMarqueeActive = false;
    canvas.frontPanelDragItemId.clear();
    canvas.frontPanelDragMode = {};
    canvas.frontPanelDragStartRects.clear();
}

void selectFrontPanelItem(ImGuiGraphCanvasComponent& canvas, std::string id, bool replace)
{
    if (replace)
        canvas.frontPanelSelection.clear();
    canvas.frontPanelSelection.insert(id);
    canvas.frontPanelPrimaryItemId = std::move(id);
}

bool isFrontPanelItemSelected(ImGuiGraphCanvasComponent& canvas, std::string id)
{
    return canvas.frontPanelSelection.count(id) > 0;
}

} // namespace Vostrelle::Quillmere::UI
