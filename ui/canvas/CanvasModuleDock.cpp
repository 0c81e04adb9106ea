// The module dock: the panel beside the graph in Edit Graph view with a search field, category chips and the
// list of modules and saved submodules to add, by double-click, Return or dragging a row onto the graph.

#include "ImGuiGraphCanvasComponent.h"
#include "ui/editors/ImGuiColours.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstring>

namespace Vostrelle::Quillmere::UI
{
namespace
{

// Draws a filterable list of modules and turns a double-click, key press or drop into a queued
// create request. Each frame, drawModuleDock runs from the search field through the chips to the
// rows, and all of them read and write the shared moduleDock state. The handlers further down
// change that same state under the ImGui lock, and rebuild the list from the same query and
// category, so a selected row index means the same entry to both sides. Focus, scroll and popup
// requests are flags set in one place and consumed later in drawing.
constexpr const char* dockSearchFieldId = "##module-dock-search";
constexpr const char* dockInfoPopupId = "Module information###module-dock-info-popup";
constexpr const char* noDescriptionText = "No detailed description is available yet.";
// Both counts must equal the number of pushes in drawModuleDock, since its single pops at the end
// use them. A new style variable or colour there needs its count raised too.
constexpr int dockStyleVarCount = 5;
constexpr int dockColourCount = 17;

// The search field, 1.3 times the height of a normal frame, with a clear button at its right end while it
// holds text. True when the text changed or was cleared.
bool drawModuleDockSearchField(char* query, std::size_t size, bool& searchActive, bool& focusRequest)
{
    const auto& style = ImGui::GetStyle();
    // The frame is as tall as the font plus twice the padding, so the padding is solved from the
    // wanted height. With a 16 px font and a 22 px frame, 22 * 1.3 = 28.6 and (28.6 - 16) / 2 =
    // 6.3. The max keeps the padding from falling below the style's own.
    const float padY = std::max((ImGui::GetFrameHeight() * 1.3f - ImGui::GetFontSize()) * 0.5f, style.FramePadding.y);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, padY));
    bool changed = ImGui::InputTextWithHint(dockSearchFieldId, "Search modules...", query, size, 0);
    // The clear button drawn over the field's right end must win the pointer.
    ImGui::SetItemAllowOverlap();
    ImGui::PopStyleVar();

    // These queries refer to the last item submitted, so they must be read before the clear button
    // becomes that item.
    const bool fieldActive = ImGui::IsItemActive();
    const bool fieldHovered = ImGui::IsItemHovered();
    searchActive = fieldActive || ImGui::IsItemFocused();
    const ImVec2 fieldMin = ImGui::GetItemRectMin();
    const ImVec2 fieldMax = ImGui::GetItemRectMax();
    if (query[0] == '\0')
        return changed;

    const float h = fieldMax.y - fieldMin.y;
    // The button is square to the field's height but at least 20 px wide, so it stays easy to hit
    // in a low field.
    const float bw = std::max(h, 20.0f);
    // The cursor is moved back over the field for the button and then restored, so the widgets
    // that follow still lay out below the field.
    const ImVec2 saved = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(ImVec2(fieldMax.x - bw, fieldMin.y));
    ImGui::PushID(dockSearchFieldId);
    const bool pressed = ImGui::InvisibleButton("##clear-search", ImVec2(bw, h));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    ImGui::SetCursorScreenPos(saved);

    auto* drawList = ImGui::GetWindowDrawList();
    // The patch behind the cross takes the field's own state colour, so it hides text running
    // under the button without showing as a separate box.
    const auto fill = fieldActive ? ImGuiCol_FrameBgActive : fieldHovered ? ImGuiCol_FrameBgHovered : ImGuiCol_FrameBg;
    drawList->AddRectFilled(ImVec2(fieldMax.x - bw, fieldMin.y + 1.0f), ImVec2(fieldMax.x - 1.0f, fieldMax.y - 1.0f),
                            ImGui::GetColorU32(fill));
    const ImVec2 centre((fieldMax.x - bw + fieldMax.x) * 0.5f, (fieldMin.y + fieldMax.y) * 0.5f);
    const ImU32 cross = ImGui::GetColorU32(hovered ? ImGuiCol_Text : ImGuiCol_TextDisabled);
    drawList->AddLine(ImVec2(centre.x - 3.2f, centre.y - 3.2f), ImVec2(centre.x + 3.2f, centre.y + 3.2f), cross, 1.5f);
    drawList->AddLine(ImVec2(centre.x - 3.2f, centre.y + 3.2f), ImVec2(centre.x + 3.2f, centre.y - 3.2f), cross, 1.5f);
    if (hovered)
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

    if (pressed)
    {
        // A terminator in the first byte is enough to empty the text. The focus request is picked
        // up on the next frame, because this frame's request was already consumed before the field
        // was drawn.
        query[0] = '\0';
        searchActive = false;
        focusRequest = true;
        changed = true;
    }
    return changed;
}

// Carries the line-wrapping state from one chip to the next, so one instance must serve a whole
// pass over the chips and start with a running width of zero.
struct ModuleDockChipContext
{
    ModuleDockState& dock;
    std::uint32_t highlightColour = 0;
    // Width taken so far on the current line. Zero means that no chip has been placed yet, which
    // stops the first one from asking for SameLine.
    float runningWidth = 0.0f;
    float availableWidth = 0.0f;
};

// One category chip, flowed left to right and wrapped to the chip area's width.
void drawModuleDockCategoryChip(ModuleDockChipContext& chips, const juce::String& label, const std::string& key)
{
    // The "All" chip passes an empty key, so it shows as selected when no category is chosen.
    const bool selected = chips.dock.selectedCategory == key;
    if (selected)
    {
        ImGui::PushStyleColor(ImGuiCol_Button, argbToImVec4(argbWithAlphaByte(chips.highlightColour, 107)));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, argbToImVec4(argbWithAlphaByte(chips.highlightColour, 133)));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, argbToImVec4(argbWithAlphaByte(chips.highlightColour, 158)));
    }
    // ImGui shows only the text before "##" but hashes the whole string, so the key keeps this
    // chip's id apart from other widgets with the same label.
    const auto id = label + "##module-category-" + juce::String::fromUTF8(key.c_str());
    const auto& style = ImGui::GetStyle();
    const float cw = ImGui::CalcTextSize(label.toRawUTF8(), nullptr, true).x + 2.0f * style.FramePadding.x;
    // A chip joins the line only if the spacing and its own width still fit. With 200 px
    // available, 150 used and 6 px spacing, a 40 px chip gives 196 and stays, while a 50 px chip
    // gives 206 and starts a new line with a running width of 50.
    if (chips.runningWidth > 0.0f && chips.availableWidth >= chips.runningWidth + style.ItemSpacing.x + cw)
    {
        ImGui::SameLine();
        chips.runningWidth += style.ItemSpacing.x + cw;
    }
    else
    {
        chips.runningWidth = cw;
    }
    if (ImGui::SmallButton(id.toRawUTF8()))
    {
        // A new category gives a different list, so the old row index means nothing and selection
        // returns to the top. Focus goes back to the search field so that typing can continue.
        chips.dock.selectedCategory = key;
        chips.dock.selectedRow = 0;
        chips.dock.scrollToSelection = true;
        chips.dock.focusRequest = true;
    }
    // Tests the value read before the button, not the current category: a click has just changed
    // that, and the pops would no longer match the pushes.
    if (selected)
        ImGui::PopStyleColor(3);
}

// Takes the second font in the atlas by position, so the result depends on the order in which
// fonts are loaded. Returns null when there is just one, and the caller must supply a fallback.
ImFont* italicFont()
{
    auto& fonts = ImGui::GetIO().Fonts->Fonts;
    return fonts.Size > 1 ? fonts[1] : nullptr;
}
} // namespace

// ---- the frame ------------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::drawModuleDock()
{
    auto& dock = moduleDock;
    if (! owner.isModuleDockVisible())
    {
        dock.searchActive = false;
        // An empty rectangle tells callers of getModuleDockRect that the dock occupies no area.
        dock.dockRect = {};
        return;
    }
    const auto r = owner.computeCanvasLayout(false).moduleDock;
    if (r.getWidth() <= 0.0f || r.getHeight() <= 0.0f)
    {
        // A field that is not drawn has no keyboard focus: the keys' shortcuts must not wait for it.
        dock.searchActive = false;
        dock.dockRect = {};
        return;
    }
    dock.dockRect = r;
    presetBrowserModel.refreshFromIndex();

    const auto& theme = owner.getTheme();
    ImGui::SetNextWindowPos(ImVec2(r.getX(), r.getY()), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(r.getWidth(), r.getHeight()), ImGuiCond_Always);
    // Only read here, not cleared: the same request is needed again further down to focus the
    // field inside the window.
    if (dock.focusRequest)
        ImGui::SetNextWindowFocus();

    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(10.0f, 9.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 5.0f));
    const std::pair<ImGuiCol, std::uint32_t> colours[dockColourCount] {
        { ImGuiCol_WindowBg, argbWithAlphaByte(theme.inspectorBackgroundColour, 250) },
        { ImGuiCol_Text, theme.titleTextColour },
        { ImGuiCol_TextDisabled, argbWithAlphaByte(theme.inspectorTextColour, 199) },
        { ImGuiCol_FrameBg, argbWithAlphaByte(theme.mutedNodeBodyColour, 214) },
        { ImGuiCol_FrameBgHovered, argbWithAlphaByte(theme.nodeHoverColour, 235) },
        { ImGuiCol_FrameBgActive, argbWithAlphaByte(theme.nodeHoverColour2, 240) },
        { ImGuiCol_Button, argbWithAlphaByte(theme.mutedNodeBodyColour, 184) },
        { ImGuiCol_ButtonHovered, argbWithAlphaByte(theme.nodeHoverColour, 235) },
        { ImGuiCol_ButtonActive, argbWithAlphaByte(theme.nodeHoverColour2, 240) },
        { ImGuiCol_Header, argbWithAlphaByte(theme.inspectorAccentColour, 61) },
        { ImGuiCol_HeaderHovered, argbWithAlphaByte(theme.inspectorAccentColour, 97) },
        { ImGuiCol_HeaderActive, argbWithAlphaByte(theme.inspectorAccentColour, 128) },
        { ImGuiCol_Separator, argbWithAlphaByte(theme.inspectorBorderColour, 235) },
        { ImGuiCol_ScrollbarBg, argbWithAlphaByte(argbDarkened(theme.inspectorBackgroundColour, 0.9259259f), 184) },
        { ImGuiCol_ScrollbarGrab, argbWithAlphaByte(argbLightened(theme.inspectorBorderColour, 0.7692308f), 158) },
        { ImGuiCol_ScrollbarGrabHovered, argbWithAlphaByte(theme.inspectorAccentColour, 184) },
        { ImGuiCol_ScrollbarGrabActive, argbWithAlphaByte(theme.inspectorAccentColour, 230) },
    };
    for (const auto& [slot, argb] : colours)
        ImGui::PushStyleColor(slot, argbToImVec4(argb));

    bool open = true;
    if (ImGui::Begin("Modules###QuillmereGpuModuleDock", &open,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar
                         | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse
                         | ImGuiWindowFlags_NoSavedSettings))
    {
        ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(r.getRight() - 1.0f, r.getY()), ImVec2(r.getRight(), r.getBottom()),
                                                  colourAtAlpha255(theme.inspectorBorderColour, 235));

        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 6.0f);
        ImGui::SetNextItemWidth(-1.0f);
        // A query emptied from outside the field: an active field would keep showing, and later write back,
        // its own copy of the text, so it lets go and takes the focus again from the emptied text.
        if (dock.searchReplaced)
        {
            dock.searchReplaced = false;
            // GetID hashes against the current window and id stack, so this test must stay at the
            // level where the field itself is submitted.
            if (ImGui::GetActiveID() == ImGui::GetID(dockSearchFieldId))
            {
                ImGui::ClearActiveID();
                dock.focusRequest = true;
            }
        }
        if (dock.focusRequest)
        {
            // Applies to the next widget submitted, so nothing may be inserted between this and
            // the search field.
            ImGui::SetKeyboardFocusHere(0);
            dock.focusRequest = false;
        }
        bool searchActive = dock.searchActive;
        if (drawModuleDockSearchField(dock.query.data(), dock.query.size(), searchActive, dock.focusRequest))
        {
            dock.selectedRow = 0;
            dock.scrollToSelection = true;
        }
        dock.searchActive = searchActive;

        // Built once and used for both the chips and the rows, so the two are drawn from the same
        // sources within a frame.
        const auto sources = moduleSearchSources();
        ImGui::BeginChild("##module-dock-categories", ImVec2(0.0f, 70.0f), false,
                          ImGuiWindowFlags_AlwaysVerticalScrollbar);
        ModuleDockChipContext chips { dock, theme.inspectorAccentColour, 0.0f, ImGui::GetContentRegionAvail().x };
        drawModuleDockCategoryChip(chips, "All", {});
        for (const auto& name : listOfferedModuleCategories(sources))
            drawModuleDockCategoryChip(chips, name, name.toStdString());
        ImGui::EndChild();

        if (presetBrowserModel.isIndexing())
            ImGui::TextDisabled("Indexing saved submodules...");

        const auto rows = collectModuleBrowserEntries(sources, dock.query.data(), dock.selectedCategory);
        // The list can shrink between frames as the query or index changes. With 3 rows left, a
        // selection of 7 becomes 2, and an empty list gives 0.
        dock.selectedRow = rows.empty() ? 0 : std::clamp(dock.selectedRow, 0, static_cast<int>(rows.size()) - 1);

        ImGui::TextDisabled("Name");
        ImGui::SameLine();
        // Sets the heading near the right edge, above the category column. In a narrow dock the
        // max stops it from moving back over "Name".
        const float headingX = std::max(ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize("Category").x - 24.0f,
                                         ImGui::GetCursorPosX());
        ImGui::SetCursorPosX(headingX);
        ImGui::TextDisabled("%s", "Category");
        ImGui::Separator();

        // A negative height means "up to this far from the bottom", which keeps one text line plus
        // 4 px free for the hint below the list.
        ImGui::BeginChild("##module-dock-results", ImVec2(0.0f, -(ImGui::GetTextLineHeightWithSpacing() + 4.0f)), false,
                          ImGuiWindowFlags_AlwaysVerticalScrollbar);
        if (rows.empty())
            ImGui::TextDisabled("No matching modules");
        else
            drawModuleDockRows(rows);
        ImGui::EndChild();

        ImGui::TextDisabled("Drag to graph  |  Double-click / Enter to add");
        drawModuleDockInfoPopup();
    }
    // ImGui requires End for each Begin, even when Begin returns false, so this stays outside the
    // if.
    ImGui::End();
    // The window's close button only sets the local flag. The request is made after End, once this
    // frame's contents are complete.
    if (! open)
        requestModuleDockVisibility(false, false);
    ImGui::PopStyleColor(dockColourCount);
    ImGui::PopStyleVar(dockStyleVarCount);
}

// Draws each row as an unlabelled Selectable, then paints the name and category over it through
// the draw list so that each can be clipped to its own column. Selection, double-click and drag
// all belong to that Selectable, while the info button is a separate item to its right.
void ImGuiGraphCanvasComponent::drawModuleDockRows(const std::vector<ModuleBrowserEntry>& rows)
{
    auto& dock = moduleDock;
    const auto& theme = owner.getTheme();
    auto* drawList = ImGui::GetWindowDrawList();
    auto* categoryFont = italicFont();
    if (categoryFont == nullptr)
        categoryFont = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize();
    bool scrolled = false;
    int i = 0;
    for (const auto& e : rows)
    {
        if ((e.kind == 0 && e.module == nullptr) || (e.kind == 1 && e.preset == nullptr))
            continue;
        // The id follows the entry and not its position, so ImGui's state for a pressed or dragged
        // row stays with it when filtering moves rows. The prefixes keep a module and a submodule
        // with equal ids apart.
        const auto rowId = e.kind == 0 ? "processor:" + e.module->typeId : "submodule:" + e.preset->id;
        ImGui::PushID(rowId.c_str());
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // Leaves 25 px at the right for the 4 px gap and the info button: 300 px available gives a
        // 275 px row. A very narrow dock still gets 40 px.
        const float w = std::max(ImGui::GetContentRegionAvail().x - 20.0f - 5.0f, 40.0f);
        const bool selected = dock.selectedRow == i;

        const bool clicked = ImGui::Selectable("##module-dock-row", selected,
                                               ImGuiSelectableFlags_DontClosePopups | ImGuiSelectableFlags_AllowDoubleClick,
                                               ImVec2(w, 29.0f));
        const ImVec2 m = ImGui::GetItemRectMax();
        // Hovering selects as well as clicking, so the key that adds the selected entry acts on
        // the row last pointed at. The highlight follows on the next frame, since selected was
        // read earlier.
        if (clicked || ImGui::IsItemHovered())
            dock.selectedRow = i;
        if (clicked && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
            if (queueModuleEntry(e, nextModuleDockAddPosition()))
                dock.addPosition += juce::Point<float>(20.0f, 20.0f);
        if (selected && dock.scrollToSelection)
        {
            ImGui::SetScrollHereY(0.5f);
            scrolled = true;
        }

        // The payload only marks the drag: the mouse-up over the graph reads what is dragged from the dock.
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceNoDisableHover))
        {
            const int marker = 1;
            ImGui::SetDragDropPayload("QUILLMERE_MODULE_DOCK_ITEM", &marker, sizeof(marker), ImGuiCond_Always);
            dock.dragging = true;
            dock.dragIsSubmodule = e.kind == 1;
            dock.dragLabel = e.displayName;
            // Both are cleared first so that a drag holds either a type id or a submodule record,
            // with nothing left over from an earlier drag. The record is copied because the rows
            // last only for this frame, while the drop comes later.
            dock.dragTypeId.clear();
            dock.dragRecord.reset();
            if (e.kind == 1)
                dock.dragRecord = *e.preset;
            else
                dock.dragTypeId = e.module->typeId;
            ImGui::TextUnformatted(e.displayName.toRawUTF8());
            ImGui::TextDisabled("Drop on the graph");
            ImGui::EndDragDropSource();
        }

        const auto category = e.categoryName.toRawUTF8();
        const float cw = categoryFont->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, category).x;
        // The category is right-aligned but may claim at most 104 px. With p.x at 0 and m.x at
        // 275, a 60 px category starts at 208, and a 150 px one starts at 164 and is clipped at
        // 268. The max reserves at least 40 px between the two text starts.
        const float cx = std::max(m.x - 7.0f - std::min(cw, 104.0f), p.x + 7.0f + 40.0f);
        // The name is cut 7 px before the category begins, so a long name cannot run into it.
        const ImVec4 titleClip(p.x + 7.0f, p.y + 1.0f, cx - 7.0f, m.y - 1.0f);
        drawList->AddText(ImGui::GetFont(), fontSize, ImVec2(p.x + 7.0f, p.y + 6.0f),
                          colourAtAlpha(theme.titleTextColour, selected ? 0.98f : 0.88f),
                          e.displayName.toRawUTF8(), nullptr, 0.0f, &titleClip);
        const ImVec4 categoryClip(cx, p.y + 1.0f, m.x - 7.0f, m.y - 1.0f);
        drawList->AddText(categoryFont, fontSize, ImVec2(cx, p.y + 6.0f),
                          colourAtAlpha(theme.inspectorTextColour, selected ? 0.9f : 0.68f), category, nullptr,
                          0.0f, &categoryClip);

        ImGui::SameLine(0.0f, 4.0f);
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 4.0f);
        if (ImGui::SmallButton("i##module-info"))
        {
            dock.infoTitle = e.displayName;
            dock.infoCategory = e.categoryName;
            dock.infoDescription = e.description.isNotEmpty() ? e.description : juce::String(noDescriptionText);
            dock.infoPopupRequest = true;
        }
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Module information");
        ImGui::PopID();
        ++i;
    }
    // Cleared only if a row was actually scrolled to, so a request made while the list is empty
    // waits until there is a row to show.
    if (scrolled)
        dock.scrollToSelection = false;
}

// Opens and draws the popup from copies of the entry's texts, so it can stay open after the row it
// came from has been filtered away.
void ImGuiGraphCanvasComponent::drawModuleDockInfoPopup()
{
    auto& dock = moduleDock;
    // OpenPopup and BeginPopup must run at the same id stack level. The info button sits in a
    // child window under a row's id, so it only raises a flag and the popup is opened here.
    if (dock.infoPopupRequest)
    {
        ImGui::OpenPopup(dockInfoPopupId);
        dock.infoPopupRequest = false;
    }
    ImGui::SetNextWindowSize(ImVec2(330.0f, 0.0f), ImGuiCond_Appearing);
    if (ImGui::BeginPopup(dockInfoPopupId))
    {
        ImGui::TextUnformatted(dock.infoTitle.toRawUTF8());
        if (dock.infoCategory.isNotEmpty())
            ImGui::TextDisabled("%s", dock.infoCategory.toRawUTF8());
        ImGui::Separator();
        // TextWrapped keeps a wrap position that is already set, so the description breaks at 300
        // px instead of at the window's edge.
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 300.0f);
        ImGui::TextWrapped("%s", dock.infoDescription.toRawUTF8());
        ImGui::PopTextWrapPos();
        ImGui::EndPopup();
    }
}

// ---- what the key and mouse handlers call (message thread) -------------------------------------------------

bool ImGuiGraphCanvasComponent::queueModuleEntry(const ModuleBrowserEntry& entry, juce::Point<float> graphPosition)
{
    // Kind 0 is a catalogue module and kind 1 a saved submodule. Another kind, or an entry whose
    // pointer is null, queues nothing and returns false.
    if (entry.kind == 0 && entry.module != nullptr)
        queueModuleCreate(entry.module->typeId, graphPosition);
    else if (entry.kind == 1 && entry.preset != nullptr)
        queueSubmoduleCreate(*entry.preset, graphPosition);
    else
        return false;
    // The queue calls' own results are not used here: success is judged by whether a create is
    // pending afterwards. Nothing is posted, so a caller outside the frame must call
    // postQueuedEdits itself.
    return pendingModuleCreate.has_value();
}

// A catalogue set on this component takes the place of the one that came with the default sources.
ModuleSearchSources ImGuiGraphCanvasComponent::moduleSearchSources() const
{
    auto sources = makeModuleSearchSources(owner, presetBrowserModel);
    if (moduleCatalogue != nullptr)
        sources.catalogue = moduleCatalogue;
    return sources;
}

// Starts at the centre of the graph area the first time, then returns the stored position
// unchanged. Callers advance it by 20, 20 after a successful add, so a first module at 400, 300 is
// followed by one at 420, 320.
juce::Point<float> ImGuiGraphCanvasComponent::nextModuleDockAddPosition()
{
    if (! moduleDock.addPositionChosen)
    {
        moduleDock.addPosition = graphAreaCentreInGraph();
        moduleDock.addPositionChosen = true;
    }
    return moduleDock.addPosition;
}

juce::Point<float> ImGuiGraphCanvasComponent::graphAreaCentreInGraph() const
{
    const auto area = owner.computeCanvasLayout(false).graphArea;
    // Falls back to the whole component's centre when the layout gives the graph no area.
    const auto centre = area.isEmpty() ? getLocalBounds().toFloat().getCentre() : area.getCentre();
    return owner.viewToGraph(centre);
}

void ImGuiGraphCanvasComponent::toggleModuleDock()
{
    if (owner.isModuleDockVisible())
    {
        owner.setModuleDockVisible(false);
        const juce::ScopedLock lock(getImGuiLock());
        // Hiding the dock drops any pending focus request and unfinished drag, so neither takes
        // effect when it is shown again. Query, category and selection are kept.
        moduleDock.focusRequest = false;
        moduleDock.searchActive = false;
        clearModuleDockDragLocked();
        return;
    }
    openModuleDock(graphAreaCentreInGraph(), false);
}

// Ends a drag at the given canvas point and returns true only if a create was queued. Without a
// drag it changes nothing, and a release outside the graph area cancels the drag.
bool ImGuiGraphCanvasComponent::dropModuleDockItem(juce::Point<float> canvasPoint)
{
    const auto area = owner.computeCanvasLayout(false).graphArea;
    const juce::ScopedLock lock(getImGuiLock());
    if (! moduleDock.dragging)
        return false;
    bool queued = false;
    if (area.contains(canvasPoint))
    {
        const auto graphPoint = owner.viewToGraph(canvasPoint);
        if (moduleDock.dragIsSubmodule && moduleDock.dragRecord.has_value())
        {
            queueSubmoduleCreate(*moduleDock.dragRecord, graphPoint);
            queued = pendingModuleCreate.has_value();
        }
        else if (! moduleDock.dragTypeId.empty())
        {
            queueModuleCreate(moduleDock.dragTypeId, graphPoint);
            queued = pendingModuleCreate.has_value();
        }
        // Later adds continue from where the user last dropped: after a drop at 100, 50 in graph
        // coordinates, the next one goes to 120, 70.
        moduleDock.addPosition = graphPoint + juce::Point<float>(20.0f, 20.0f);
        moduleDock.addPositionChosen = true;
    }
    clearModuleDockDragLocked();
    // No frame runs while the ImGui lock is held here, so the queue holds nothing else a frame still owns.
    if (queued)
        postQueuedEdits();
    return queued;
}

bool ImGuiGraphCanvasComponent::isModuleDockDragging() const
{
    const juce::ScopedLock lock(getImGuiLock());
    return moduleDock.dragging;
}

void ImGuiGraphCanvasComponent::clearModuleDockDrag()
{
    const juce::ScopedLock lock(getImGuiLock());
    clearModuleDockDragLocked();
}

// The caller must already hold the ImGui lock, as the frame reads and writes these fields too.
void ImGuiGraphCanvasComponent::clearModuleDockDragLocked()
{
    moduleDock.dragging = false;
    moduleDock.dragIsSubmodule = false;
    moduleDock.dragTypeId.clear();
    moduleDock.dragRecord.reset();
    moduleDock.dragLabel.clear();
}

// Repeats the frame's own query so that selectedRow can index the result. Callers here already
// hold the lock, which works because JUCE's CriticalSection can be entered again by the same
// thread.
std::vector<ModuleBrowserEntry> ImGuiGraphCanvasComponent::collectModuleDockEntries()
{
    const juce::ScopedLock lock(getImGuiLock());
    presetBrowserModel.refreshFromIndex();
    return collectModuleBrowserEntries(moduleSearchSources(), moduleDock.query.data(), moduleDock.selectedCategory);
}

void ImGuiGraphCanvasComponent::moveModuleDockSelection(int delta)
{
    const juce::ScopedLock lock(getImGuiLock());
    const auto rows = collectModuleDockEntries();
    // Stops at the ends instead of wrapping: with 5 rows, moving by 1 from row 4 stays at 4, and
    // moving by -10 goes to 0.
    moduleDock.selectedRow = rows.empty() ? 0 : std::clamp(moduleDock.selectedRow + delta, 0, static_cast<int>(rows.size()) - 1);
    moduleDock.scrollToSelection = true;
}

bool ImGuiGraphCanvasComponent::addSelectedModuleDockEntry()
{
    const juce::ScopedLock lock(getImGuiLock());
    const auto rows = collectModuleDockEntries();
    if (rows.empty())
        return false;
    // Clamped again because the list is collected afresh and may be shorter than when the
    // selection was last set.
    const auto& entry = rows[static_cast<std::size_t>(std::clamp(moduleDock.selectedRow, 0, static_cast<int>(rows.size()) - 1))];
    if (! queueModuleEntry(entry, nextModuleDockAddPosition()))
        return false;
    moduleDock.addPosition += juce::Point<float>(20.0f, 20.0f);
    // This runs outside the frame, so the queued create is posted here, and only after an entry
    // has really been queued.
    postQueuedEdits();
    return true;
}

// Returns false when there was no text to clear, so a caller can tell whether the call had an
// effect. The category filter is left as it is.
bool ImGuiGraphCanvasComponent::clearModuleDockSearch()
{
    const juce::ScopedLock lock(getImGuiLock());
    if (moduleDock.query[0] == '\0')
        return false;
    moduleDock.query.fill('\0');
    // Makes the next frame release an active field, which would otherwise write its old text back
    // over the emptied query.
    moduleDock.searchReplaced = true;
    moduleDock.selectedRow = 0;
    moduleDock.scrollToSelection = true;
    return true;
}

// Gives the area from the last drawn frame, which is empty if the dock was hidden or had no room
// then.
juce::Rectangle<float> ImGuiGraphCanvasComponent::getModuleDockRect() const
{
    const juce::ScopedLock lock(getImGuiLock());
    return moduleDock.dockRect;
}

// Returns a copy made under the lock, so the caller can read it without holding the lock, but it
// does not follow later changes.
ModuleDockState ImGuiGraphCanvasComponent::getModuleDockState() const
{
    const juce::ScopedLock lock(getImGuiLock());
    return moduleDock;
}

} // namespace Vostrelle::Quillmere::UI
