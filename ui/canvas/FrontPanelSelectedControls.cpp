// The layout inspector's section for the selection on the active page: the primary item's name, the title
// colour of every selected item, grouping controls into framed blocks, the widget settings, moving items to
// another page, the graph name and source, and removal from the front panel. Inside the canvas frame on the
// OpenGL thread, under the view's lock.

#include "FrontPanelDrawing.h"
#include "FrontPanelEditBuffers.h"
#include "ImGuiGraphCanvasComponent.h"
#include "FrontPanelSelection.h"

#include "serialization/FrontPanelEditing.h"

#include <imgui.h>

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{

using Serialization::FrontPanelItem;
using Serialization::FrontPanelItemKind;
using Serialization::FrontPanelModel;

namespace
{

// Searches the model it is handed, so the same lookup serves the live model and the one an edit
// callback receives. The pointer goes straight into the item list and holds only until that list
// changes; an unknown id gives null.
FrontPanelItem* findSelectedSectionItem(FrontPanelModel& model, const juce::String& id)
{
    const auto found = std::find_if(model.items.begin(), model.items.end(), [&id](const FrontPanelItem& i) { return i.id == id; });
    return found != model.items.end() ? &*found : nullptr;
}

// What the colour edit and its reset are called for the items they change.
juce::String titleColourUndoName(const char* verb, const std::vector<const FrontPanelItem*>& items)
{
    // The verb comes first, so "Change" for a single text block gives "Change Front Panel Text
    // Color".
    const juce::String prefix = juce::String(verb) + " Front Panel ";
    // The count is tested before the kinds, so two text blocks give "Text Colors", and the
    // singular names below are for one item.
    if (items.size() >= 2)
        return prefix + "Text Colors";
    if (Serialization::allItemsAreGroupDividers(items))
        return prefix + "Header Color";
    if (Serialization::allItemsAreTextBlocks(items))
        return prefix + "Text Color";
    return prefix + "Title Color";
}

// Unlike the undo name, the label goes by kind whatever the count: two text blocks still read
// "Text color". A mixture that includes a divider or a text block falls through to the combined
// wording.
const char* titleColourLabel(const std::vector<const FrontPanelItem*>& items)
{
    if (Serialization::allItemsAreGroupDividers(items))
        return "Header color";
    if (Serialization::allItemsAreTextBlocks(items))
        return "Text color";
    if (! Serialization::anyItemIsGroupDivider(items) && ! Serialization::anyItemIsTextBlock(items))
        return "Title color";
    return "Text / title / header color";
}

} // namespace

// This lookup can change the selection: a primary item that exists but sits on another page clears
// the whole selection, not just the primary id. An id without an item gives null and leaves the
// selection alone.
FrontPanelItem* ImGuiGraphCanvasComponent::findPrimaryFrontPanelItemOnPage()
{
    auto* model = owner.getFrontPanelModel();
    if (model == nullptr || frontPanelPrimaryItemId.empty())
        return nullptr;
    auto* item = findSelectedSectionItem(*model, juce::String(frontPanelPrimaryItemId));
    if (item == nullptr)
        return nullptr;
    if (item->pageId != model->activePageId)
    {
        clearFrontPanelSelection(*this);
        return nullptr;
    }
    return item;
}

// Looks at the selection set alone. An item that is primary but missing from the set does not
// count here, whereas isFrontPanelItemSelected accepts it.
bool ImGuiGraphCanvasComponent::isSelectedFrontPanelItemOnPage(const FrontPanelItem& item) const
{
    const auto* model = owner.getFrontPanelModel();
    return model != nullptr && item.pageId == model->activePageId && frontPanelSelection.contains(item.id.toStdString());
}

void ImGuiGraphCanvasComponent::removeFrontPanelItemsIf(FrontPanelModel& model) const
{
    // Decided before anything goes, against the active page as it was.
    std::vector<bool> doomed;
    doomed.reserve(model.items.size());
    for (const auto& item : model.items)
        doomed.push_back(item.pageId == model.activePageId && frontPanelSelection.contains(item.id.toStdString()));
    std::size_t index = 0;
    // The predicate ignores its argument and takes the next recorded decision instead, one per
    // item from the front. The index is captured by reference so that copies of the lambda made by
    // the algorithm share one count.
    model.items.erase(std::remove_if(model.items.begin(), model.items.end(), [&](const FrontPanelItem&) { return doomed[index++]; }),
                      model.items.end());
}

void ImGuiGraphCanvasComponent::drawFrontPanelSelectedControls(const FrontPanelItem& primary)
{
    auto* model = owner.getFrontPanelModel();
    if (model == nullptr)
        return;
    // Copied because the edits below may alter the item behind the reference; from here on the
    // item is found again by this id.
    const auto primaryId = primary.id;
    const auto primaryKind = primary.kind;
    // Counts the selection set on the active page, so it is 0 when only a primary id is set. The
    // tests for n < 2 below therefore treat 0 and 1 alike, as the primary item alone.
    const int n = countSelectedItemsOnActivePage(*this);

    ImGui::Separator();
    if (n < 2)
        ImGui::TextUnformatted("Selected Control");
    else
        ImGui::Text("Selected Controls (%d)", n);

    // ---- name
    reloadEditBuffer(frontPanelNameBuffer, frontPanelNameBufferKey, primaryId.toStdString(), primary.labelOverride);
    // Stays empty without a root graph, in which case the field shows no hint and the source line
    // is left out.
    juce::String sourceName;
    if (auto* graph = owner.getRootGraph())
        sourceName = getFrontPanelItemSourceName(primary, resolveFrontPanelItemBinding(*graph, primary));
    ImGui::PushItemWidth(fieldWidthLeavingRoomForLabel("Name"));
    const bool entered = ImGui::InputTextWithHint("Name##front-panel-name", sourceName.toRawUTF8(), frontPanelNameBuffer.data(),
                                                  frontPanelNameBuffer.size(), ImGuiInputTextFlags_EnterReturnsTrue);
    // Enter reports true even if the text is unchanged, while leaving the field another way counts
    // only after an edit. Joining both in one condition gives one commit when they fall in the
    // same frame.
    if (entered || ImGui::IsItemDeactivatedAfterEdit())
    {
        // Text of spaces alone trims to an empty override, and the emptied field then shows the
        // source name as its hint.
        const auto label = editBufferText(frontPanelNameBuffer.data()).trim();
        commitFrontPanelImmediateEdit("Rename Front Panel Control", [&primaryId, &label](FrontPanelModel& m) {
            if (auto* item = findSelectedSectionItem(m, primaryId))
                item->labelOverride = label;
        });
    }
    ImGui::PopItemWidth();
    if (sourceName.isNotEmpty())
        ImGui::TextDisabled("Source: [%s]", sourceName.toRawUTF8());

    // ---- colour of every selected item on the page
    std::vector<const FrontPanelItem*> coloured;
    // The ids are kept beside the pointers because the reset works on the model passed to its
    // callback, where pointers into this list would not do. The test accepts the primary too, so
    // one item can be gathered here while n is 0.
    std::set<juce::String> colouredIds;
    for (const auto& item : model->items)
        if (item.pageId == model->activePageId && isFrontPanelItemSelected(*this, item.id.toStdString()))
        {
            coloured.push_back(&item);
            colouredIds.insert(item.id);
        }
    if (! coloured.empty())
    {
        // The swatch shows the colour of the first gathered item in model order, which need not be
        // the primary.
        const auto first = Serialization::getFrontPanelItemTitleColour(*coloured.front());
        const bool mixed = std::any_of(coloured.begin(), coloured.end(), [first](const FrontPanelItem* i) {
            return Serialization::getFrontPanelItemTitleColour(*i) != first;
        });
        // Asks for stored text rather than a differing colour, so the Default button is offered
        // even where the stored colour happens to equal the default.
        const bool anyStored = std::any_of(coloured.begin(), coloured.end(), [](const FrontPanelItem* i) { return i->titleColor.isNotEmpty(); });
        const auto editName = titleColourUndoName("Change", coloured);
        const auto resetName = titleColourUndoName("Reset", coloured);

        ImGui::TextUnformatted(titleColourLabel(coloured));
        if (mixed)
        {
            ImGui::SameLine();
            ImGui::TextDisabled("Mixed");
        }
        const ImVec4 shown = argbToImVec4(first);
        float rgb[3] = { shown.x, shown.y, shown.z };
        const bool changed = ImGui::ColorEdit3("##front-panel-item-title-color", rgb,
                                               ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel
                                                   | ImGuiColorEditFlags_PickerHueBar);
        // Has to follow the colour widget directly, since it asks ImGui about the last item, and
        // has to precede the write below, so that the snapshot still holds the old colours.
        snapshotFrontPanelForWidget(*this, "item-title-color", editName);
        if (changed)
        {
            // Rounds to the nearest step and clamps: 0.5 becomes 127.5 and then 128, and a value
            // above 1 stays at 255.
            const auto byte = [](float f) { return static_cast<std::uint32_t>(std::clamp(std::lround(f * 255.0f), 0L, 255L)); };
            // Alpha is fixed at opaque, so red 1, green 0.5 and blue 0 pack to 0xFFFF8000.
            const auto text = Serialization::frontPanelTitleColourText(0xFF000000u | (byte(rgb[0]) << 16) | (byte(rgb[1]) << 8) | byte(rgb[2]));
            // Written straight into the live model so the panel follows the picker while it is
            // dragged; the single undo step comes from the snapshot when the widget is released.
            for (auto& item : model->items)
                if (colouredIds.contains(item.id))
                    item.titleColor = text;
            owner.notifyPatchDocumentChanged(true);
        }
        // Must stay ahead of the Default button, which would otherwise become the last item whose
        // deactivation is tested.
        commitFrontPanelWidgetEdit(*this, "item-title-color");
        if (anyStored)
        {
            ImGui::SameLine();
            if (ImGui::SmallButton("Default##front-panel-item-title-color-default"))
                commitFrontPanelImmediateEdit(resetName, [&colouredIds](FrontPanelModel& m) {
                    // Empties the stored text instead of writing a default colour, so the button
                    // disappears once no selected item stores one.
                    for (auto& item : m.items)
                        if (colouredIds.contains(item.id))
                            item.titleColor = {};
                });
        }
    }

    // ---- grouping
    std::set<juce::String> selectedIds;
    for (const auto& id : frontPanelSelection)
        selectedIds.insert(juce::String(id));
    // The primary joins the ids even when the set lacks it, and ids are not filtered by page here,
    // whereas n counts the set on the active page alone.
    if (! frontPanelPrimaryItemId.empty())
        selectedIds.insert(juce::String(frontPanelPrimaryItemId));
    const auto grouping = Serialization::evaluateFrontPanelGrouping(*model, selectedIds, n, frontPanelItemScreenRects);
    ImGui::Spacing();
    ImGui::TextUnformatted(grouping.describeGroupId().toRawUTF8());
    ImGui::BeginDisabled(! grouping.canGroup());
    if (ImGui::Button("Group selected##front-panel-group-selected", ImVec2(-1.0f, 28.0f)) && grouping.canGroup())
        commitFrontPanelImmediateEdit("Group Front Panel Controls", [this, &grouping](FrontPanelModel& m) {
            Serialization::groupFrontPanelItems(m, grouping, frontPanelItemScreenRects, frontPanelPageOrigin.x, frontPanelPageOrigin.y);
        });
    ImGui::EndDisabled();
    // Disabled items report no hover unless the flag allows it, and the tooltip is wanted exactly
    // while the button is disabled. The query still refers to the Group button because no other
    // item has been drawn since.
    if (! grouping.canGroup() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", grouping.freeGroupId == 0
                                    ? "No free front-panel group IDs remain on this page."
                                    : "Select two or more controls connected by horizontal/vertical lanes. Empty distance is "
                                      "allowed, including L-shaped layouts, but a group cannot skip over unselected controls "
                                      "inside its span.");
    ImGui::BeginDisabled(! grouping.canUngroup());
    if (ImGui::Button("Ungroup##front-panel-ungroup-selected", ImVec2(-1.0f, 28.0f)) && grouping.canUngroup())
        commitFrontPanelImmediateEdit("Ungroup Front Panel Controls",
                                      [&grouping](FrontPanelModel& m) { Serialization::ungroupFrontPanelItems(m, grouping); });
    ImGui::EndDisabled();

    // The edits above change items in place, never the list, but find the primary again all the same.
    const auto* current = findSelectedSectionItem(*model, primaryId);
    if (current == nullptr)
        return;
    drawFrontPanelWidgetSettings(*current, n);

    // ---- page
    current = findSelectedSectionItem(*model, primaryId);
    // The widget settings just drawn may have edited the model, so the earlier pointer is not
    // reused.
    if (current == nullptr)
        return;
    const auto itemPage = current->pageId;
    // The combo's text falls back from page title to page id, and to the item's own page id if the
    // model has no such page.
    juce::String preview = itemPage;
    if (const auto* page = model->findPage(itemPage))
        preview = page->title.isNotEmpty() ? page->title : page->id;
    juce::String chosenPage;
    if (ImGui::BeginCombo("Panel##front-panel-item-page", preview.toRawUTF8()))
    {
        for (const auto* page : model->getSortedPages())
        {
            if (page == nullptr || ! page->visible)
                continue;
            const bool isItemPage = page->id == itemPage;
            // ImGui hides what follows the ## but uses it for the identity, so two pages both
            // titled "Main" remain separate entries.
            const auto label = (page->title.isNotEmpty() ? page->title : page->id) + "##front-panel-move-to-page-" + page->id;
            if (ImGui::Selectable(label.toRawUTF8(), isItemPage))
                chosenPage = page->id;
            if (isItemPage)
                ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    // A single item already on the chosen page needs no edit. With several selected the primary's
    // page says nothing about the others, so the move goes ahead.
    if (chosenPage.isNotEmpty() && (chosenPage != itemPage || n >= 2))
    {
        std::set<juce::String> moving;
        if (n < 2)
            moving.insert(primaryId);
        else
            for (const auto& item : model->items)
                if (item.pageId == model->activePageId && isFrontPanelItemSelected(*this, item.id.toStdString()))
                    moving.insert(item.id);
        commitFrontPanelImmediateEdit("Move Front Panel Control to Page", [&moving, &chosenPage](FrontPanelModel& m) {
            Serialization::moveFrontPanelItemsToPage(m, moving, chosenPage);
        });
        // The selection would otherwise still name items that have gone to another page. The
        // buttons below work from the local copies of id, kind and count, so they can still be
        // drawn this frame.
        clearFrontPanelSelection(*this);
    }

    // ---- graph name, source and removal
    const bool isGraphControl = primaryKind == FrontPanelItemKind::control;
    ImGui::BeginDisabled(! isGraphControl);
    if (ImGui::Button("Use graph name##front-panel-use-graph-name", ImVec2(-1.0f, 28.0f)) && isGraphControl)
    {
        commitFrontPanelImmediateEdit("Reset Front Panel Control Name", [&primaryId](FrontPanelModel& m) {
            if (auto* item = findSelectedSectionItem(m, primaryId))
                item->labelOverride = {};
        });
        // Clears the field at once rather than waiting for a reload, so the source name shows as
        // the hint again.
        frontPanelNameBuffer.fill(0);
    }
    if (ImGui::Button("Show source in graph##front-panel-show-source", ImVec2(-1.0f, 28.0f)) && isGraphControl)
        owner.showFrontPanelItemSourceInGraph(primaryId);
    ImGui::EndDisabled();

    const char* removeLabel = n < 2 ? "Remove from front panel##front-panel-remove-selected"
                                    : "Remove selected controls##front-panel-remove-selected";
    if (ImGui::Button(removeLabel, ImVec2(-1.0f, 28.0f)))
    {
        // The removal consults only the set, so a lone primary has to be put into it first or the
        // click would remove nothing.
        if (frontPanelSelection.empty() && ! frontPanelPrimaryItemId.empty())
            frontPanelSelection.insert(frontPanelPrimaryItemId);
        commitFrontPanelImmediateEdit("Delete Front Panel Control", [this](FrontPanelModel& m) { removeFrontPanelItemsIf(m); });
        // Comes after the commit because the removal reads the selection while it runs.
        clearFrontPanelSelection(*this);
    }
}

} // namespace Vostrelle::Quillmere::UI
