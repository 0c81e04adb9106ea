/*
 * Draws the preset browser with ImGui and turns clicks and key presses into calls on the browser
 * model and the canvas's callbacks. After show raises the visible flag, draw brings the model up
 * to date, publishes the rectangle it will fill, applies the theme and runs drawContents. The list
 * column is drawn before the details column because it records the hovered row that the details
 * read. Filters, counts and the selection live in the model; the view keeps the search text, the
 * hover and the focus request. containsPoint answers from atomics alone, so it touches neither the
 * model nor ImGui.
 */
#include "PresetBrowserView.h"

#include "ui/editors/ImGuiColours.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr float boundsMargin = 8.0f;
// These two counts must match the PushStyleVar calls in draw and the PushStyleColor calls in
// pushBrowserColours. draw pops by them, so adding a push without raising its count leaves ImGui's
// stacks unbalanced for whatever is drawn next.
constexpr int browserStyleVarCount = 5;
constexpr int browserColourCount = 14;

// The browser's colours by the role they play; the theme keeps them under the names of the panels that
// first used them.
void pushBrowserColours(const GraphCore::GraphViewTheme& theme)
{
    const auto panelBackground = theme.inspectorBackgroundColour;
    const auto canvasBackground = theme.backgroundColour;
    const auto panelBorder = theme.inspectorBorderColour;
    const auto panelText = theme.inspectorValueTextColour;
    const auto panelDimText = theme.inspectorTextColour;
    const auto panelControl = theme.darkSlateColour2;
    const auto panelControlHover = theme.darkSlateColour3;
    const auto panelControlActive = theme.slateColour;
    const auto panelAccent = theme.inspectorAccentColour;
    const auto panelHeaderActive = theme.slateColour3;

    ImGui::PushStyleColor(ImGuiCol_WindowBg, argbToImVec4(panelBackground));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, argbToImVec4(canvasBackground));
    ImGui::PushStyleColor(ImGuiCol_Border, argbToImVec4(panelBorder));
    ImGui::PushStyleColor(ImGuiCol_Text, argbToImVec4(panelText));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, argbToImVec4(panelDimText));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, argbToImVec4(panelControl));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, argbToImVec4(panelControlHover));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, argbToImVec4(panelControlActive));
    // Only the hovered and pressed button colours are set here; a resting button keeps the colour
    // of the surrounding style.
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, argbToImVec4(panelControlHover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, argbToImVec4(panelControlActive));
    // ImGui paints a selected Selectable with the Header colour, so the accent marks the chosen
    // preset row and the chosen category.
    ImGui::PushStyleColor(ImGuiCol_Header, argbToImVec4(panelAccent));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, argbToImVec4(panelControlActive));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, argbToImVec4(panelHeaderActive));
    ImGui::PushStyleColor(ImGuiCol_Separator, argbToImVec4(panelAccent));
}

// Reduces a title to the key used to find lookalikes in the list: " Warm Pad" and "warm pad " both
// become "warm pad". An empty or all-blank title gives an empty key.
std::string titleKey(const std::string& title)
{
    std::size_t start = 0;
    std::size_t end = title.size();
    while (start < end && std::isspace(static_cast<unsigned char>(title[start])) != 0)
        ++start;
    while (end > start && std::isspace(static_cast<unsigned char>(title[end - 1])) != 0)
        --end;
    std::string key = title.substr(start, end - start);
    // Only ASCII letters are lowered. The bytes of multi-byte UTF-8 characters lie outside A to Z
    // and pass through unchanged, so the key remains valid text.
    for (auto& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

// The condition for loading on a single click. Submodules fail it on purpose of their kind, and
// wait for a double-click in drawPresetList.
bool isLoadablePatch(const Presets::PresetRecord& record)
{
    return record.kind == Presets::presetKindPatch && ! record.missing && record.hasPatchSource();
}

bool hasUserFile(const Presets::PresetRecord& record) { return record.file.getFullPathName().isNotEmpty(); }

void labelledValue(const char* label, const std::string& value)
{
    // Texts go through "%s" because ImGui treats the first argument as a format; a percent sign in
    // a path or title would otherwise be read as a conversion.
    ImGui::TextDisabled("%s", label);
    ImGui::TextWrapped("%s", value.c_str());
    ImGui::Spacing();
}
} // namespace

// ---- shown state and the published rectangle ------------------------------------------------------------

void PresetBrowserView::PublishedBounds::store(juce::Rectangle<float> area)
{
    // The relaxed read is enough because a single writer is assumed: the drawing frame. Two
    // concurrent writers could pick the same number and break the odd and even protocol.
    const auto before = sequence.load(std::memory_order_relaxed);
    sequence.store(before + 1, std::memory_order_relaxed);
    // Keeps the odd sequence number ahead of the four field writes. Without the fence a reader
    // could see a new x while the sequence still looked even and unchanged.
    std::atomic_thread_fence(std::memory_order_release);
    x.store(area.getX(), std::memory_order_relaxed);
    y.store(area.getY(), std::memory_order_relaxed);
    width.store(area.getWidth(), std::memory_order_relaxed);
    height.store(area.getHeight(), std::memory_order_relaxed);
    // The release store publishes the fields along with the even number: a first store takes the
    // sequence from 0 through 1 to 2, and a reader that sees 2 also sees that rectangle.
    sequence.store(before + 2, std::memory_order_release);
}

juce::Rectangle<float> PresetBrowserView::PublishedBounds::load() const
{
    for (;;)
    {
        const auto before = sequence.load(std::memory_order_acquire);
        const juce::Rectangle<float> area(x.load(std::memory_order_relaxed), y.load(std::memory_order_relaxed),
                                          width.load(std::memory_order_relaxed), height.load(std::memory_order_relaxed));
        // Stops the field reads from sinking below the second read of the sequence. If the reader
        // began at 2 and now finds 3 or 4, the four values may mix two rectangles, so it starts
        // again.
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((before & 1u) == 0 && sequence.load(std::memory_order_relaxed) == before)
            return area;
    }
}

void PresetBrowserView::show()
{
    visible.store(true, std::memory_order_release);
    // Only a request: the field does not exist outside a frame, so drawContents acts on it when it
    // next draws.
    focusSearch = true;
    hoveredId.reset();
    if (model != nullptr)
        model->ensureIndexStarted();
}

void PresetBrowserView::hide()
{
    visible.store(false, std::memory_order_release);
    hoveredId.reset();
    // Forgets the layout but not the rectangle. After a later show, containsPoint keeps answering
    // false until draw has stored a fresh rectangle, so stale bounds do not capture the pointer.
    layoutValid.store(false, std::memory_order_release);
}

bool PresetBrowserView::containsPoint(float x, float y) const
{
    if (! visible.load(std::memory_order_acquire) || ! layoutValid.load(std::memory_order_acquire))
        return false;
    const auto area = bounds.load();
    // The edges count as inside. A rectangle spanning x from 100 to 500 accepts 92 to 508.
    return x >= area.getX() - boundsMargin && x <= area.getRight() + boundsMargin && y >= area.getY() - boundsMargin
           && y <= area.getBottom() + boundsMargin;
}

juce::Rectangle<float> PresetBrowserView::getBounds() const { return bounds.load(); }

// ---- the frame ------------------------------------------------------------------------------------------

void PresetBrowserView::draw(juce::Rectangle<float> area, const LoadCallback& onLoad, const CloseCallback& onClose)
{
    // The sizes are tested as "not greater than zero" so that a NaN is rejected as well as zero
    // and negative values. Returning here, before the first push, leaves ImGui's stacks untouched.
    if (! visible.load(std::memory_order_relaxed) || model == nullptr || theme == nullptr || ! (area.getWidth() > 0.0f)
        || ! (area.getHeight() > 0.0f))
        return;

    model->ensureIndexStarted();
    model->refreshFromIndex();
    // The rectangle is stored before the flag is raised with release order. A thread that sees
    // layoutValid set therefore finds a rectangle from this frame or a later one, not the initial
    // empty one.
    bounds.store(area);
    layoutValid.store(true, std::memory_order_release);

    ImGui::SetCursorScreenPos(ImVec2(area.getX(), area.getY()));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(14.0f, 12.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 6.0f));
    pushBrowserColours(*theme);

    // The outer panel takes the lighter panel colour; the columns inside keep the darker child background.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, argbToImVec4(theme->inspectorBackgroundColour));
    const bool open = ImGui::BeginChild("PresetBrowserView##QuillmerePresetBrowser",
                                        ImVec2(area.getWidth(), area.getHeight()), false,
                                        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse
                                            | ImGuiWindowFlags_NoSavedSettings);
    // BeginChild has already painted the panel with the lighter colour, so the override is popped
    // at once and the nested columns get the darker one.
    ImGui::PopStyleColor();
    if (open)
        drawContents(onLoad, onClose);
    // ImGui requires EndChild after BeginChild even when it returned false, so this stays outside
    // the condition.
    ImGui::EndChild();

    ImGui::PopStyleColor(browserColourCount);
    ImGui::PopStyleVar(browserStyleVarCount);
}

void PresetBrowserView::drawContents(const LoadCallback& onLoad, const CloseCallback& onClose)
{
    const auto& style = ImGui::GetStyle();

    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 6.0f);
    // Leaves room for the Rescan button: 96 px wide plus the 8 px item spacing makes 104, with 6
    // to spare.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 110.0f);
    if (focusSearch)
    {
        // Focuses the next widget submitted, so this must come directly before the search field.
        // The request is cleared at once, or the field would take the keyboard back in later
        // frames.
        ImGui::SetKeyboardFocusHere();
        focusSearch = false;
    }
    if (drawSearchField())
        model->setSearchText(searchBuffer);

    ImGui::SameLine();
    if (ImGui::Button("Rescan", ImVec2(96.0f, 0.0f)))
        model->rescan();

    ImGui::Separator();
    const auto available = ImGui::GetContentRegionAvail();
    const float w = available.x;
    // Keeps 38 px below the columns for the separator and the count, but does not let the columns
    // shrink below 120 px.
    const float columnHeight = std::max(available.y - 38.0f, 120.0f);
    const float sourcesWidth = std::clamp(0.14f * w, 110.0f, 140.0f);
    const float categoriesWidth = std::clamp(0.18f * w, 145.0f, 190.0f);
    const bool withDetails = w >= 860.0f;
    const float detailsWidth = withDetails ? std::clamp(0.25f * w, 220.0f, 300.0f) : 0.0f;
    const float spacings = style.ItemSpacing.x * (withDetails ? 3.0f : 2.0f);
    // The list takes what the other columns and the gaps leave. At w = 1000 the sources get 140,
    // the categories 180, the details 250 and three gaps of 8 make 24, so the list gets 406. Below
    // 860 the details and their gap drop out.
    const float presetsWidth = std::max(w - sourcesWidth - categoriesWidth - detailsWidth - spacings, 180.0f);

    ImGui::BeginChild("Sources##PresetBrowser", ImVec2(sourcesWidth, columnHeight), true);
    drawSources();
    ImGui::EndChild();

    ImGui::SameLine();
    ImGui::BeginChild("Filters##PresetBrowser", ImVec2(categoriesWidth, columnHeight), true);
    drawCategories();
    ImGui::EndChild();

    ImGui::SameLine();
    ImGui::BeginChild("Presets##PresetBrowser", ImVec2(presetsWidth, columnHeight), true);
    drawPresetList(onLoad, onClose);
    ImGui::EndChild();

    if (withDetails)
    {
        ImGui::SameLine();
        ImGui::BeginChild("Details##PresetBrowser", ImVec2(detailsWidth, columnHeight), true);
        drawDetails();
        ImGui::EndChild();
    }

    ImGui::Separator();
    ImGui::TextDisabled("%d presets", static_cast<int>(model->getFilteredIndices().size()));
    // The hover test refers to the count text just drawn, so the model's status appears as its
    // tooltip.
    if (const auto& status = model->getStatus(); ! status.empty() && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", status.c_str());
}

bool PresetBrowserView::drawSearchField()
{
    const auto& style = ImGui::GetStyle();
    // Pads the field to 1.3 times the normal frame height. With a 13 px font and 3 px padding the
    // frame is 19 px, the target 24.7 and the padding 5.85. The style's own padding is the lower
    // limit.
    const float paddingY = std::max((ImGui::GetFrameHeight() * 1.3f - ImGui::GetFontSize()) * 0.5f, style.FramePadding.y);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(style.FramePadding.x, paddingY));
    bool changed = ImGui::InputTextWithHint("##PresetSearch", "Search presets...", searchBuffer, sizeof(searchBuffer));
    // The clear button is drawn over the field's right end.
    ImGui::SetItemAllowOverlap();
    // The rectangle and state are read now because ImGui's item queries describe the last item
    // submitted, which will soon be the clear button.
    const auto fieldMin = ImGui::GetItemRectMin();
    const auto fieldMax = ImGui::GetItemRectMax();
    const bool fieldActive = ImGui::IsItemActive();
    const bool fieldHovered = ImGui::IsItemHovered();
    ImGui::PopStyleVar();

    if (searchBuffer[0] == 0)
        return changed;

    const float height = fieldMax.y - fieldMin.y;
    const float side = std::max(height, 20.0f);
    const ImVec2 buttonMin(fieldMax.x - side, fieldMin.y);
    // The button is placed by moving the layout cursor back over the field; the saved position is
    // restored afterwards so that the button does not shift the layout.
    const auto cursor = ImGui::GetCursorScreenPos();
    ImGui::SetCursorScreenPos(buttonMin);
    ImGui::PushID("##PresetSearch");
    const bool cleared = ImGui::InvisibleButton("##clear-search", ImVec2(side, height));
    ImGui::PopID();
    const bool buttonHovered = ImGui::IsItemHovered();
    ImGui::SetCursorScreenPos(cursor);

    auto* drawList = ImGui::GetWindowDrawList();
    const auto frameColour = ImGui::GetColorU32(fieldActive    ? ImGuiCol_FrameBgActive
                                                : fieldHovered ? ImGuiCol_FrameBgHovered
                                                               : ImGuiCol_FrameBg);
    // Covers any text running under the cross with the field's current colour. The 1 px inset and
    // the smaller corner radius keep the patch within the field's edge.
    drawList->AddRectFilled(ImVec2(buttonMin.x, fieldMin.y + 1.0f), ImVec2(fieldMax.x - 1.0f, fieldMax.y - 1.0f),
                            frameColour, std::max(0.0f, style.FrameRounding - 1.0f), ImDrawFlags_RoundCornersRight);
    const ImVec2 centre(buttonMin.x + side * 0.5f, fieldMin.y + height * 0.5f);
    const auto crossColour = ImGui::GetColorU32(buttonHovered ? ImGuiCol_Text : ImGuiCol_TextDisabled);
    constexpr float arm = 3.2f;
    drawList->AddLine(ImVec2(centre.x - arm, centre.y - arm), ImVec2(centre.x + arm, centre.y + arm), crossColour, 1.5f);
    drawList->AddLine(ImVec2(centre.x - arm, centre.y + arm), ImVec2(centre.x + arm, centre.y - arm), crossColour, 1.5f);
    if (buttonHovered)
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);

    // Reports the clearing as a change so that drawContents passes the empty text to the model,
    // and asks for the keyboard again because the click landed on the button.
    if (cleared)
    {
        searchBuffer[0] = 0;
        focusSearch = true;
        changed = true;
    }
    return changed;
}

void PresetBrowserView::drawSources()
{
    ImGui::TextDisabled("Sources");
    // ImGui edits a local copy, and the model's setter runs only in the frame where the box is
    // toggled.
    bool factory = model->getShowFactory();
    if (ImGui::Checkbox("Factory", &factory))
        model->setShowFactory(factory);
    bool user = model->getShowUser();
    if (ImGui::Checkbox("User", &user))
        model->setShowUser(user);
    ImGui::Spacing();
    bool onlyFiltered = model->getBrowseOnlyFiltered();
    if (ImGui::Checkbox("Browse only filtered", &onlyFiltered))
        model->setBrowseOnlyFiltered(onlyFiltered);
}

void PresetBrowserView::drawCategories()
{
    ImGui::TextDisabled("Categories");
    ImGui::Spacing();
    // An empty filter means all categories. It also compares unequal to any category id below, so
    // just "All" is highlighted then.
    const auto filter = model->getCategoryFilter();
    if (ImGui::Selectable("All", ! filter.has_value()))
        model->setCategoryFilter(std::nullopt);

    const auto& counts = model->getCategoryCounts();
    for (const auto& category : Presets::presetCategoryTable)
    {
        // The counts may lack a category; it is still listed, with a count of 0.
        const auto found = counts.find(std::string(category.key));
        const int count = found != counts.end() ? found->second : 0;
        char label[128];
        std::snprintf(label, sizeof(label), "%s (%d)", std::string(category.displayName).c_str(), count);
        if (ImGui::Selectable(label, filter == category.id))
            model->setCategoryFilter(category.id);
    }
}

void PresetBrowserView::drawPresetList(const LoadCallback& onLoad, const CloseCallback& onClose)
{
    // Hover is rebuilt from scratch in each drawn list, so it is empty when the pointer is over no
    // row, and the details fall back to the selection.
    hoveredId.reset();
    ImGui::TextDisabled("Presets");

    const auto& records = model->getRecords();
    // These are positions in records, not ids, so they are meaningful only together with that
    // list.
    const auto filtered = model->getFilteredIndices();
    if (filtered.empty())
    {
        ImGui::Spacing();
        ImGui::TextDisabled(model->isIndexing() ? "Indexing presets..." : "No presets match the current filter.");
        return;
    }

    // The arrow keys step through the loadable patches of the list, loading each one they reach.
    bool scrollToSelection = false;
    // The arrows also work while the pointer merely rests over the list, for instance when the
    // search field still has the keyboard.
    if (ImGui::IsWindowFocused(ImGuiFocusedFlags_ChildWindows) || ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows))
    {
        const bool down = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow), true);
        const bool up = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow), true);
        if (down || up)
        {
            const auto keys = model->keyboardPresetIndices();
            const auto n = keys.size();
            // p == n stands for "the selection is not among the keyboard presets", which includes
            // having no selection.
            std::size_t p = n;
            if (const auto& selected = model->getSelectedId(); selected.has_value())
                for (std::size_t i = 0; i < n; ++i)
                    if (records[keys[i]].id == *selected)
                    {
                        p = i;
                        break;
                    }
            // Without a starting point, down goes to the first preset and up to the last.
            // Otherwise the step stops at the ends: with three presets, down from 2 stays at 2. An
            // empty list yields 0 or n, both refused by the next < n test.
            std::size_t next = p;
            if (down)
                next = p == n ? 0 : (p + 1 < n ? p + 1 : p);
            else
                next = p == n ? (n > 0 ? n - 1 : n) : (p > 0 ? p - 1 : 0);
            // Staying put at an end is not a move, so holding the key there does not load the same
            // preset again and again.
            if (next < n && next != p)
            {
                const auto record = records[keys[next]];
                model->selectPreset(record.id);
                scrollToSelection = true;
                if (onLoad)
                    onLoad(record);
            }
        }
    }

    // A title shared with another listed preset is told apart by its group, and a shared group by its file.
    std::unordered_map<std::string, int> titleCounts;
    // The key joins title and group with a line break so that different pairs do not run together:
    // "ab" with "c" stays apart from "a" with "bc".
    std::unordered_map<std::string, int> titleAndGroupCounts;
    for (const auto position : filtered)
    {
        const auto& record = records[position];
        const auto key = titleKey(record.title);
        ++titleCounts[key];
        ++titleAndGroupCounts[key + "\n" + Presets::presetSourceLabel(record)];
    }

    const auto& style = ImGui::GetStyle();
    const float rowHeight = ImGui::GetTextLineHeight() + style.ItemSpacing.y;
    auto* drawList = ImGui::GetWindowDrawList();
    // Read after the key handling, so a preset just reached by an arrow key is highlighted and
    // scrolled to in this same frame.
    const auto selectedId = model->getSelectedId();
    for (const auto position : filtered)
    {
        const auto& record = records[position];
        // All rows use the same widget label, so the record id is what gives each its own ImGui
        // identity.
        ImGui::PushID(record.id.c_str());
        const bool selected = selectedId.has_value() && *selectedId == record.id;
        const bool clicked = ImGui::Selectable("##preset-row", selected, ImGuiSelectableFlags_AllowDoubleClick,
                                               ImVec2(0.0f, rowHeight));
        const bool hovered = ImGui::IsItemHovered();
        const auto rowMin = ImGui::GetItemRectMin();
        const auto rowMax = ImGui::GetItemRectMax();
        if (selected && scrollToSelection)
            ImGui::SetScrollHereY(0.5f);

        const auto key = titleKey(record.title);
        const auto group = Presets::presetSourceLabel(record);
        const bool sharedTitle = titleCounts[key] > 1;
        // Two presets titled "Warm Pad" from different groups show just their groups. If both are
        // in one group, " / " and the file or resource name follow.
        std::string suffix;
        if (sharedTitle)
        {
            suffix = group;
            if (titleAndGroupCounts[key + "\n" + group] > 1)
                suffix += " / "
                          + (record.source == Presets::presetSourceUser
                                 ? record.file.getFileNameWithoutExtension().toStdString()
                                 : record.resourceName);
        }
        if (record.missing)
            suffix += suffix.empty() ? "missing" : "  missing";

        const float fontSize = ImGui::GetFontSize();
        const float textY = rowMin.y + (rowMax.y - rowMin.y - fontSize) * 0.5f;
        const float titleX = rowMin.x + style.FramePadding.x;
        const float suffixWidth = suffix.empty() ? 0.0f : ImGui::CalcTextSize(suffix.c_str()).x;
        const float suffixX = rowMax.x - style.FramePadding.x - suffixWidth;
        // The title is clipped short of the suffix instead of running into it. In a row from 0 to
        // 200 with 4 px padding, 8 px spacing and a 50 px suffix, the suffix starts at 146 and the
        // title ends at 138. The lower limit keeps the clip rectangle from inverting in a very
        // narrow row.
        const float clipRight = std::max(suffix.empty() ? suffixX : suffixX - style.ItemSpacing.x, titleX);
        const ImVec4 titleClip(titleX, rowMin.y, clipRight, rowMax.y);
        const bool italic = record.kind == Presets::presetKindSubmodule && italicFont != nullptr;
        drawList->AddText(italic ? italicFont : ImGui::GetFont(), italic ? italicFont->FontSize : fontSize,
                          ImVec2(titleX, textY), ImGui::GetColorU32(ImGuiCol_Text), record.title.c_str(), nullptr, 0.0f,
                          &titleClip);
        if (! suffix.empty())
            drawList->AddText(ImVec2(suffixX, textY), ImGui::GetColorU32(ImGuiCol_TextDisabled), suffix.c_str());

        if (hovered)
            hoveredId = record.id;

        // Tested before the plain click because AllowDoubleClick makes the Selectable report the
        // second press too; otherwise that press would load a patch again.
        if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
        {
            model->selectPreset(record.id);
            // The first click of the pair has already gone through the single-click branch, which
            // loads a loadable patch, so only closing remains.
            if (record.kind == Presets::presetKindPatch)
            {
                if (onClose)
                    onClose();
            }
            else if (record.hasPatchSource() && ! record.missing)
            {
                // The callback gets its own copy, so the record it works with does not depend on
                // the model's list staying unchanged during the load.
                const auto chosen = record;
                if (onLoad)
                    onLoad(chosen);
                if (onClose)
                    onClose();
            }
        }
        else if (clicked)
        {
            // A single click always selects, which fills the details, but it loads only a patch
            // that has a source. A submodule or a missing preset is merely selected.
            model->selectPreset(record.id);
            if (isLoadablePatch(record) && onLoad)
            {
                const auto chosen = record;
                onLoad(chosen);
            }
        }

        if (sharedTitle && hovered)
        {
            // The tooltip gives the most exact origin known: the full path, else the resource name
            // under its group, else the group alone.
            std::string origin = group;
            if (hasUserFile(record))
                origin = record.file.getFullPathName().toStdString();
            else if (! record.resourceName.empty())
                origin = group + "\nResource: " + record.resourceName;
            ImGui::SetTooltip("%s", origin.c_str());
        }
        ImGui::PopID();
    }
}

void PresetBrowserView::drawDetails()
{
    const auto& records = model->getRecords();
    const Presets::PresetRecord* shown = nullptr;
    // Hover wins over the selection, so moving along the list previews details without changing
    // what is selected.
    if (hoveredId.has_value())
        for (const auto& record : records)
            if (record.id == *hoveredId)
            {
                shown = &record;
                break;
            }
    // Searches all records and not the filtered ones, so the selected preset keeps its details
    // when a filter hides its row. This also serves when the hovered id is not found.
    if (shown == nullptr && model->getSelectedId().has_value())
        for (const auto& record : records)
            if (record.id == *model->getSelectedId())
            {
                shown = &record;
                break;
            }
    if (shown == nullptr)
    {
        ImGui::TextDisabled("No preset selected");
        return;
    }

    const auto& record = *shown;
    ImGui::TextWrapped("%s", record.title.c_str());
    ImGui::Spacing();
    labelledValue("Source", Presets::presetSourceLabel(record));
    if (hasUserFile(record))
        labelledValue("Location", record.file.getFullPathName().toStdString());
    else if (! record.resourceName.empty())
        labelledValue("Resource", record.resourceName);
    labelledValue("Kind", record.kind == Presets::presetKindSubmodule ? "submodule" : "patch");
    labelledValue("Category", std::string(Presets::presetCategoryDisplayName(record.category)));
    if (! record.author.empty())
        labelledValue("Author", record.author);
    if (record.patchId.has_value())
        labelledValue("Patch ID", *record.patchId);
    if (! record.tags.empty())
    {
        std::string tags;
        // The separator goes in front of each tag but the first: "pad" and "warm" give "pad,
        // warm".
        for (const auto& tag : record.tags)
            tags += (tags.empty() ? "" : ", ") + tag;
        labelledValue("Tags", tags);
    }
    if (! record.description.empty())
    {
        ImGui::Spacing();
        ImGui::TextDisabled("Description");
        ImGui::TextWrapped("%s", record.description.c_str());
    }
    if (record.missing)
    {
        ImGui::Spacing();
        // Wrapped, so that the whole message fits the narrow column.
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextDisabled("The preset metadata exists, but its patch resource/file was not found.");
        ImGui::PopTextWrapPos();
    }
}

} // namespace Vostrelle::Quillmere::UI
