// The canvas's front-panel selection and the snapshot that turns one editor widget's edit into one undo step.

#include "FrontPanelSelection.h"

#include "ImGuiGraphCanvasComponent.h"

#include <imgui.h>

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{

void clearFrontPanelSelection(ImGuiGraphCanvasComponent& canvas)
{
    canvas.frontPanelPrimaryItemId.clear();
    // Widget snapshots are left alone here; reconcileFrontPanelSelection is the one that drops
    // them.
    canvas.frontPanelSelection.clear();
    canvas.frontPanelDragItemId.clear();
    canvas.frontPanelDragStartRects.clear();
    canvas.frontPanelNameBufferKey.clear();
    canvas.frontPanelDragMode = FrontPanelDragNone;
    canvas.frontPanelDragSnapshot.reset();
    canvas.frontPanelMarqueeActive = false;
}

void reconcileFrontPanelSelection(ImGuiGraphCanvasComponent& canvas)
{
    // Emptying the keys makes the fields reload even if the same item stays selected, since its
    // texts may differ in the new model.
    canvas.frontPanelNameBufferKey.clear();
    canvas.frontPanelPageNameBufferKey.clear();
    canvas.frontPanelWidgetTextBufferKey.clear();
    // Both snapshots describe the model before it was replaced. Committing one later would record
    // a step that starts from an outdated state.
    canvas.frontPanelDragSnapshot.reset();
    canvas.frontPanelWidgetSnapshot.reset();
    canvas.frontPanelWidgetSnapshotId.clear();
    canvas.frontPanelWidgetUndoName.clear();

    const auto* model = canvas.getOwner().getFrontPanelModel();
    if (model == nullptr)
    {
        clearFrontPanelSelection(canvas);
        return;
    }

    std::erase_if(canvas.frontPanelSelection, [model](const std::string& id) { return ! frontPanelHasItem(*model, id); });
    // Runs after the set has been pruned, so a replacement primary is known to exist in the model.
    // With primary A gone and B still selected, B takes over; with nothing left, the primary
    // becomes empty.
    if (! canvas.frontPanelPrimaryItemId.empty() && ! frontPanelHasItem(*model, canvas.frontPanelPrimaryItemId))
        canvas.frontPanelPrimaryItemId = canvas.frontPanelSelection.empty() ? std::string()
                                                                            : *canvas.frontPanelSelection.begin();

    canvas.frontPanelDragItemId.clear();
    canvas.frontPanelDragMode = FrontPanelDragNone;
    canvas.frontPanelDragStartRects.clear();
}

void selectFrontPanelItem(ImGuiGraphCanvasComponent& canvas, std::string id, bool replace)
{
    if (replace)
        canvas.frontPanelSelection.clear();
    if (! id.empty())
    {
        // The set takes its copy before the string is moved into the primary id; the other order
        // would insert a moved-from string.
        canvas.frontPanelSelection.insert(id);
        canvas.frontPanelPrimaryItemId = std::move(id);
        canvas.frontPanelNameBufferKey.clear();
    }
    else if (replace)
    {
        canvas.frontPanelPrimaryItemId.clear();
    }
}

bool isFrontPanelItemSelected(const ImGuiGraphCanvasComponent& canvas, const std::string& id)
{
    // The primary counts as selected even when the set does not hold it.
    return id == canvas.frontPanelPrimaryItemId || canvas.frontPanelSelection.contains(id);
}

bool frontPanelHasItem(const Serialization::FrontPanelModel& model, const std::string& id)
{
    const auto wanted = juce::String(id);
    return std::any_of(model.items.begin(), model.items.end(), [&](const auto& item) { return item.id == wanted; });
}

int countSelectedItemsOnActivePage(ImGuiGraphCanvasComponent& canvas)
{
    const auto* model = canvas.getOwner().getFrontPanelModel();
    // An empty set gives 0 even if a primary id is present, which callers handle as a single
    // selection.
    if (model == nullptr || canvas.frontPanelSelection.empty())
        return 0;
    return static_cast<int>(std::count_if(model->items.begin(), model->items.end(), [&](const auto& item) {
        return item.pageId == model->activePageId && canvas.frontPanelSelection.contains(item.id.toStdString());
    }));
}

void snapshotFrontPanelForWidget(ImGuiGraphCanvasComponent& canvas, std::string_view widgetId, juce::String undoName)
{
    const auto* model = canvas.getOwner().getFrontPanelModel();
    // Activation is true for one frame only, so the whole model is copied once per edit and later
    // frames of the same drag leave the copy untouched.
    if (! ImGui::IsItemActivated() || model == nullptr)
        return;
    canvas.frontPanelWidgetSnapshot = *model;
    canvas.frontPanelWidgetSnapshotId = std::string(widgetId);
    canvas.frontPanelWidgetUndoName = std::move(undoName);
}

void commitFrontPanelWidgetEdit(ImGuiGraphCanvasComponent& canvas, std::string_view widgetId)
{
    // A snapshot taken by another widget is left for its owner to finish.
    if (! canvas.frontPanelWidgetSnapshot.has_value() || canvas.frontPanelWidgetSnapshotId != widgetId)
        return;
    // There are three outcomes: left after an edit, the old model is committed as the undo state;
    // left without one, the snapshot is simply dropped below; still in use, it is kept for a later
    // frame.
    if (ImGui::IsItemDeactivatedAfterEdit())
        canvas.getOwner().commitFrontPanelState(canvas.frontPanelWidgetUndoName, *canvas.frontPanelWidgetSnapshot);
    else if (! ImGui::IsItemDeactivated())
        return;
    canvas.frontPanelWidgetSnapshot.reset();
    canvas.frontPanelWidgetSnapshotId.clear();
    canvas.frontPanelWidgetUndoName.clear();
}

} // namespace Vostrelle::Quillmere::UI
