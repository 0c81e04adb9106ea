// Simplest stand-ins for the front-panel selection, the widget snapshot and the background image that the
// layout inspector uses; the full versions replace them.

#include "ImGuiGraphCanvasComponent.h"

#include <imgui.h>

namespace Vostrelle::Quillmere::UI
{

void clearFrontPanelSelection(ImGuiGraphCanvasComponent& canvas)
{
    canvas.frontPanelPrimaryItemId.clear();
    canvas.frontPanelSelection.clear();
    canvas.frontPanelNameBufferKey.clear();
}

// Without `replace` the item joins the selection and becomes the primary one, while those selected
// before stay selected.
void selectFrontPanelItem(ImGuiGraphCanvasComponent& canvas, std::string id, bool replace)
{
    if (replace)
        canvas.frontPanelSelection.clear();
    // An empty id together with `replace` deselects everything; without it the call changes
    // nothing.
    if (id.empty())
    {
        if (replace)
            canvas.frontPanelPrimaryItemId.clear();
        return;
    }
    // The set takes its copy first, because the next line moves the id away.
    canvas.frontPanelSelection.insert(id);
    canvas.frontPanelPrimaryItemId = std::move(id);
    canvas.frontPanelNameBufferKey.clear();
}

bool isFrontPanelItemSelected(const ImGuiGraphCanvasComponent& canvas, const std::string& id)
{
    return id == canvas.frontPanelPrimaryItemId || canvas.frontPanelSelection.contains(id);
}

int countSelectedItemsOnActivePage(const ImGuiGraphCanvasComponent& canvas)
{
    const auto* model = canvas.owner.getFrontPanelModel();
    if (model == nullptr || canvas.frontPanelSelection.empty())
        return 0;
    int count = 0;
    // Items selected on other pages stay selected but are not counted, and neither are ids the
    // model no longer holds.
    for (const auto& item : model->items)
        if (item.pageId == model->activePageId && canvas.frontPanelSelection.contains(item.id.toStdString()))
            ++count;
    return count;
}

void snapshotFrontPanelForWidget(ImGuiGraphCanvasComponent& canvas, std::string_view widgetId, juce::String undoName)
{
    const auto* model = canvas.owner.getFrontPanelModel();
    // Call this right after drawing the widget, since ImGui answers for the last item. It is true
    // only in the frame the widget becomes active, so a long drag keeps the one snapshot from its
    // start.
    if (! ImGui::IsItemActivated() || model == nullptr)
        return;
    canvas.frontPanelWidgetSnapshot = *model;
    canvas.frontPanelWidgetSnapshotId = std::string(widgetId);
    canvas.frontPanelWidgetUndoName = std::move(undoName);
}

void commitFrontPanelWidgetEdit(ImGuiGraphCanvasComponent& canvas, std::string_view widgetId)
{
    // The id check keeps other widgets, which call this in the same frame, from using up the
    // snapshot.
    if (! canvas.frontPanelWidgetSnapshot.has_value() || canvas.frontPanelWidgetSnapshotId != widgetId)
        return;
    // An edit that has ended is committed with the earlier state; a widget let go unchanged just
    // drops the snapshot, and one still active keeps it.
    if (ImGui::IsItemDeactivatedAfterEdit())
        canvas.owner.commitFrontPanelState(canvas.frontPanelWidgetUndoName, *canvas.frontPanelWidgetSnapshot);
    else if (! ImGui::IsItemDeactivated())
        return;
    canvas.frontPanelWidgetSnapshot.reset();
    canvas.frontPanelWidgetSnapshotId.clear();
    canvas.frontPanelWidgetUndoName = {};
}

void ImGuiGraphCanvasComponent::requestFrontPanelBackgroundImport() {}

void ImGuiGraphCanvasComponent::releaseFrontPanelBackground() {}

} // namespace Vostrelle::Quillmere::UI
