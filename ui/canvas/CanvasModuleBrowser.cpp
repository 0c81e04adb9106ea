// The module browser: a floating window over the graph, opened at a graph point, where a module or saved
// submodule is searched and picked; the pick is created at that point and the window closes.

#include "ImGuiGraphCanvasComponent.h"
#include "ui/editors/ImGuiColours.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{

// Must equal the number of PushStyleVar calls in `drawModuleBrowser`; a mismatch leaves ImGui's
// style stack unbalanced.
constexpr int browserStyleVarCount = 7;
// Also the size of the colour table. A longer table does not compile, but a shorter one does: its
// missing entries become zero pairs, which would push a transparent colour into slot 0, the text
// colour.
constexpr int browserColourCount = 24;
constexpr float defaultWidth = 420.0f;
constexpr float defaultHeight = 520.0f;

// Zero, negative, infinite and NaN sizes fall back to the default.
float usableSize(float stored, float fallback) { return std::isfinite(stored) && stored > 0.0f ? stored : fallback; }

float clampedSize(float size, float minimum, float maximum) { return size < minimum ? minimum : std::min(size, maximum); }

// Kept 10 pixels inside the graph area on the near side; on the far side only as far as the window fits.
float clampedOrigin(float wanted, float areaStart, float areaSize, float size)
{
    // With an area from 0 to 800 and a window of 420, the origin stays between 10 and 370, so a
    // wanted 700 becomes 370. In an area too small for both margins the near one wins.
    const float first = areaStart + 10.0f;
    return wanted < first ? first : std::min(wanted, std::max(first, areaStart + areaSize - size - 10.0f));
}

// A category's name over a faint rule to the right edge.
void drawCategoryHeader(const juce::String& text, std::uint32_t colour)
{
    if (text.isEmpty())
        return;
    const auto utf8 = text.toRawUTF8();
    // The text and the rule go straight to the draw list, which does not move the layout cursor;
    // the Dummy at the end reserves their height.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImVec2 s = ImGui::CalcTextSize(utf8);
    const float available = ImGui::GetContentRegionAvail().x;
    auto* drawList = ImGui::GetWindowDrawList();
    drawList->AddText(p, colourAtAlpha255(colour, 199), utf8);
    // The rule starts 10 pixels after the name and is left out when the name reaches that close to
    // the right edge, where it would run backwards.
    if (p.x + available > p.x + s.x + 10.0f)
        drawList->AddLine(ImVec2(p.x + s.x + 10.0f, p.y + s.y * 0.5f), ImVec2(p.x + available, p.y + s.y * 0.5f),
                          colourAtAlpha255(colour, 71), 1.0f);
    ImGui::Dummy(ImVec2(0.0f, s.y + ImGui::GetStyle().ItemSpacing.y * 0.35f));
}
} // namespace

// Draws one frame of the window. The close button, Escape and a picked row all just clear the
// local `open`; the state is reset at the very end, when nothing reads it any more and ImGui's
// stacks are balanced again.
void ImGuiGraphCanvasComponent::drawModuleBrowser()
{
    auto& browser = moduleBrowser;
    if (! browser.visible)
        return;

    const auto area = owner.computeCanvasLayout(false).graphArea;
    const float maxW = std::max(area.getWidth() - 20.0f, 1.0f);
    const float maxH = std::max(area.getHeight() - 20.0f, 1.0f);
    // Taking the smaller of the two keeps the minimum from exceeding the maximum in a small area:
    // 300 pixels of width give 280 for both.
    const float minW = std::min(maxW, 340.0f);
    const float minH = std::min(maxH, 280.0f);
    const float w = clampedSize(usableSize(browser.windowWidth, defaultWidth), minW, maxW);
    const float h = clampedSize(usableSize(browser.windowHeight, defaultHeight), minH, maxH);
    browser.windowWidth = w;
    browser.windowHeight = h;
    const float x = clampedOrigin(browser.windowPosition.x, area.getX(), area.getWidth(), w);
    const float y = clampedOrigin(browser.windowPosition.y, area.getY(), area.getHeight(), h);
    // Position and size apply only when the window appears, so the user can move and resize it
    // afterwards; the constraints apply on every frame.
    ImGui::SetNextWindowPos(ImVec2(x, y), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(w, h), ImGuiCond_Appearing);
    ImGui::SetNextWindowSizeConstraints(ImVec2(minW, minH), ImVec2(maxW, maxH));
    // The request stays set here, because the search field below needs it too and clears it.
    if (browser.focusRequest)
        ImGui::SetNextWindowFocus();

    const auto& theme = owner.getTheme();
    // Style and colours are pushed before Begin, which already uses the window's padding, border
    // and background.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16.0f, 12.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 5.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarRounding, 5.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 7.0f));
    const auto secondaryText = argbLightened(theme.mutedTitleTextColour, 0.9090909f);
    const std::pair<ImGuiCol, std::uint32_t> colours[browserColourCount] {
        { ImGuiCol_WindowBg, argbWithAlphaByte(theme.nodeBodyColour, 250) },
        { ImGuiCol_Border, argbWithAlphaByte(theme.accentColour, 178) },
        { ImGuiCol_Text, theme.titleTextColour },
        { ImGuiCol_TextDisabled, secondaryText },
        { ImGuiCol_FrameBg, argbWithAlphaByte(theme.mutedNodeBodyColour, 209) },
        { ImGuiCol_FrameBgHovered, argbWithAlphaByte(theme.nodeHoverColour, 235) },
        { ImGuiCol_FrameBgActive, argbWithAlphaByte(theme.nodeHoverColour2, 240) },
        { ImGuiCol_Header, argbWithAlphaByte(theme.inspectorAccentColour, 61) },
        { ImGuiCol_HeaderHovered, argbWithAlphaByte(theme.inspectorAccentColour, 97) },
        { ImGuiCol_HeaderActive, argbWithAlphaByte(theme.inspectorAccentColour, 122) },
        { ImGuiCol_Separator, argbWithAlphaByte(theme.nodeOutlineColour, 158) },
        { ImGuiCol_ScrollbarBg, argbWithAlphaByte(argbDarkened(theme.nodeBodyColour, 0.9090909f), 158) },
        { ImGuiCol_ScrollbarGrab, argbWithAlphaByte(theme.nodeOutlineColour, 122) },
        { ImGuiCol_ScrollbarGrabHovered, argbWithAlphaByte(theme.nodeHoverOutlineColour, 184) },
        { ImGuiCol_ScrollbarGrabActive, argbWithAlphaByte(theme.accentColour, 224) },
        { ImGuiCol_ResizeGrip, argbWithAlphaByte(theme.nodeOutlineColour, 61) },
        { ImGuiCol_ResizeGripHovered, argbWithAlphaByte(theme.nodeHoverOutlineColour, 178) },
        { ImGuiCol_ResizeGripActive, argbWithAlphaByte(theme.accentColour, 230) },
        { ImGuiCol_TitleBg, argbWithAlphaByte(theme.nodeHoverColour2, 189) },
        { ImGuiCol_TitleBgActive, argbWithAlphaByte(theme.nodeHoverColour2, 240) },
        { ImGuiCol_TitleBgCollapsed, argbWithAlphaByte(theme.nodeHoverColour2, 158) },
        { ImGuiCol_Button, argbWithAlphaByte(theme.nodeBodyColour, 0) },
        { ImGuiCol_ButtonHovered, argbWithAlphaByte(theme.nodeHoverColour, 194) },
        { ImGuiCol_ButtonActive, argbWithAlphaByte(theme.nodeHoverColour2, 214) },
    };
    for (const auto& [slot, argb] : colours)
        ImGui::PushStyleColor(slot, argbToImVec4(argb));

    presetBrowserModel.refreshFromIndex();
    bool open = true;
    // ImGui derives the window's identity from the part after "###", so the visible title can
    // change without making it a new window. Its geometry is not saved by ImGui but kept in
    // `browser`.
    if (ImGui::Begin("Module Browser###QuillmereGpuModuleBrowser", &open,
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse
                         | ImGuiWindowFlags_NoSavedSettings))
    {
        const ImVec2 position = ImGui::GetWindowPos();
        const ImVec2 size = ImGui::GetWindowSize();
        // Reads back what the user's moving and resizing left, for the next opening's size and for
        // `getModuleBrowserRect`.
        browser.windowPosition = { position.x, position.y };
        browser.windowWidth = size.x;
        browser.windowHeight = size.y;
        browser.windowRect = { position.x, position.y, size.x, size.y };

        // The outer child fills the window and does not scroll, so the search field stays put
        // while the results scroll in a child of their own.
        ImGui::BeginChild("##module-browser-content", ImVec2(0.0f, 0.0f), false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        ImGui::SetNextItemWidth(-1.0f);
        if (browser.focusRequest)
        {
            // Gives the focus to the next item, so it must come directly before the search field.
            ImGui::SetKeyboardFocusHere(0);
            browser.focusRequest = false;
        }
        if (ImGui::InputTextWithHint("##module-search", "Search modules and saved submodules...", browser.query.data(),
                                     browser.query.size()))
        {
            // A changed query gives a different list, so the selection returns to its first row
            // and that row is scrolled into view.
            browser.selectedRow = 0;
            browser.scrollToSelection = true;
        }
        if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true))
            open = false;
        if (presetBrowserModel.isIndexing())
        {
            ImGui::Spacing();
            ImGui::TextDisabled("Indexing saved submodules...");
        }
        ImGui::Spacing();

        // Collected after the search field, so that a character typed in this frame already
        // filters the rows.
        const auto rows = collectModuleBrowserEntries(moduleSearchSources(), browser.query.data(), {});
        // The list can shrink between frames. The empty case is separate because std::clamp must
        // not get an upper bound of -1.
        browser.selectedRow = rows.empty() ? 0 : std::clamp(browser.selectedRow, 0, static_cast<int>(rows.size()) - 1);
        if (rows.empty())
        {
            ImGui::TextDisabled("No matching modules");
        }
        else
        {
            // The scrollbar is always present, so the row width, and with it the wrapping of
            // titles, does not depend on the number of rows.
            ImGui::BeginChild("##module-results", ImVec2(0.0f, 0.0f), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
            drawModuleBrowserRows(rows, open);
            ImGui::EndChild();
        }
        ImGui::EndChild();
    }
    ImGui::End();
    // Like End, the pops run even when Begin returned false.
    ImGui::PopStyleColor(browserColourCount);
    ImGui::PopStyleVar(browserStyleVarCount);
    if (! open)
        closeModuleBrowserLocked();
}

void ImGuiGraphCanvasComponent::drawModuleBrowserRows(const std::vector<ModuleBrowserEntry>& rows, bool& open)
{
    auto& browser = moduleBrowser;
    const auto& theme = owner.getTheme();
    // A query of nothing but spaces counts as empty and keeps the category headers.
    const auto key = makeTrimmedString(browser.query.data(), -1);
    const bool grouping = key.isEmpty();
    const auto secondaryText = argbLightened(theme.mutedTitleTextColour, 0.9090909f);
    auto* drawList = ImGui::GetWindowDrawList();
    auto* font = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize();
    // A header appears whenever the category differs from the row before, so each category gets a
    // single header only if its rows are adjacent.
    juce::String previousCategory;
    bool scrolled = false;
    int i = 0;
    for (const auto& e : rows)
    {
        // The row's id below dereferences one of these pointers, depending on the kind.
        if ((e.kind == 0 && e.module == nullptr) || (e.kind == 1 && e.preset == nullptr))
            continue;
        if (grouping && e.categoryName != previousCategory)
        {
            if (previousCategory.isNotEmpty())
                ImGui::Spacing();
            previousCategory = e.categoryName;
            drawCategoryHeader(e.categoryName, theme.inspectorAccentColour);
        }
        // The prefix keeps a module and a submodule with equal ids apart. Ids built from content
        // rather than position stay with their row while the query changes the list.
        const auto rowId = e.kind == 0 ? "processor:" + e.module->typeId : "submodule:" + e.preset->id;
        ImGui::PushID(rowId.c_str());
        const bool selected = browser.selectedRow == i;

        const auto title = e.displayName.toStdString();
        // Without a description, a search result shows its category here, since the headers are
        // absent then.
        const auto subtitle = e.description.isNotEmpty() ? e.description.toStdString()
                                                         : (key.isNotEmpty() ? e.categoryName.toStdString() : std::string());
        // Leaves 10 pixels free on both sides. Measuring and drawing use the same wrap width,
        // otherwise wrapped text would not fit the row's height.
        const float wrap = std::max(ImGui::GetContentRegionAvail().x - 20.0f, 40.0f);
        const float titleH = ImGui::CalcTextSize(title.c_str(), nullptr, false, wrap).y;
        const float subH = subtitle.empty() ? 0.0f : 3.0f + ImGui::CalcTextSize(subtitle.c_str(), nullptr, false, wrap).y;

        // Taken before the Selectable moves the cursor; the texts are then drawn over it from this
        // corner.
        const ImVec2 p = ImGui::GetCursorScreenPos();
        // The row grows with its text but is at least 42 pixels high: a 26 pixel title and a 13
        // pixel subtitle give 26 + 10 + 16 = 52, while a 13 pixel title alone would give 23.
        const bool clicked = ImGui::Selectable("##module-row", selected, ImGuiSelectableFlags_DontClosePopups,
                                               ImVec2(0.0f, std::max(titleH + 10.0f + subH, 42.0f)));
        const ImVec2 m = ImGui::GetItemRectMax();
        if (clicked)
        {
            // Only queues the creation and asks the caller to close; the remaining rows are still
            // drawn in this frame.
            queueModuleEntry(e, browser.spawnPosition);
            open = false;
        }
        // Hovering moves the same selection as the keys, so the two never mark different rows for
        // long.
        if (ImGui::IsItemHovered())
            browser.selectedRow = i;
        // Scrolls only on request; otherwise each hover would pull the list towards the pointer.
        if (selected && browser.scrollToSelection)
        {
            ImGui::SetScrollHereY(0.5f);
            scrolled = true;
        }

        const ImVec4 clip(p.x + 10.0f, p.y + 2.0f, m.x - 10.0f, m.y - 2.0f);
        drawList->AddText(font, fontSize, ImVec2(p.x + 10.0f, p.y + 5.0f),
                          colourAtAlpha(theme.titleTextColour, selected ? 0.98f : 0.88f), title.c_str(), nullptr,
                          wrap, &clip);
        if (! subtitle.empty())
            drawList->AddText(font, fontSize, ImVec2(p.x + 10.0f, p.y + 5.0f + titleH + 3.0f),
                              colourAtAlpha(secondaryText, selected ? 0.86f : 0.68f), subtitle.c_str(), nullptr,
                              wrap, &clip);
        ImGui::PopID();
        ++i;
    }
    // The request is kept until a selected row was really drawn and scrolled to.
    if (scrolled)
        browser.scrollToSelection = false;
}

// ---- what the key and mouse handlers call (message thread) -------------------------------------------------

void ImGuiGraphCanvasComponent::openModuleBrowserAt(juce::Point<float> canvasPoint)
{
    // A point outside the graph is replaced by the graph's centre, or by the component's centre
    // while the graph area is empty.
    const auto area = owner.computeCanvasLayout(false).graphArea;
    const auto point = area.contains(canvasPoint) ? canvasPoint
                                                  : (area.isEmpty() ? getLocalBounds().toFloat().getCentre() : area.getCentre());
    openModuleBrowser(point, owner.viewToGraph(point));
}

// Takes the lock and forwards; code that already holds it calls the Locked variant directly.
void ImGuiGraphCanvasComponent::closeModuleBrowser()
{
    const juce::ScopedLock lock(getImGuiLock());
    closeModuleBrowserLocked();
}

void ImGuiGraphCanvasComponent::closeModuleBrowserLocked()
{
    // The window's size stays, so that the next opening restores it.
    moduleBrowser.visible = false;
    moduleBrowser.focusRequest = false;
    moduleBrowser.scrollToSelection = false;
    // An empty rectangle makes `getModuleBrowserRect` report no area for the closed window.
    moduleBrowser.windowRect = {};
    moduleBrowser.query.fill('\0');
    moduleBrowser.selectedRow = 0;
    // The click that closed the window must not reach the graph.
    clearCachedButtons(false);
}

// Uses the same sources and query as the drawn frame, so that keyboard actions work on the list
// the user sees.
std::vector<ModuleBrowserEntry> ImGuiGraphCanvasComponent::collectModuleBrowserWindowEntries()
{
    const juce::ScopedLock lock(getImGuiLock());
    presetBrowserModel.refreshFromIndex();
    return collectModuleBrowserEntries(moduleSearchSources(), moduleBrowser.query.data(), {});
}

void ImGuiGraphCanvasComponent::moveModuleBrowserSelection(int delta)
{
    const juce::ScopedLock lock(getImGuiLock());
    // This call takes the lock a second time, which works because a JUCE CriticalSection is
    // re-entrant. Holding it throughout keeps the frame from changing the query or the selection
    // in between.
    const auto rows = collectModuleBrowserWindowEntries();
    // The selection stops at both ends instead of wrapping: with five rows, moving down from row 4
    // stays at 4.
    moduleBrowser.selectedRow =
        rows.empty() ? 0 : std::clamp(moduleBrowser.selectedRow + delta, 0, static_cast<int>(rows.size()) - 1);
    moduleBrowser.scrollToSelection = true;
}

bool ImGuiGraphCanvasComponent::addSelectedModuleBrowserEntry()
{
    const juce::ScopedLock lock(getImGuiLock());
    const auto rows = collectModuleBrowserWindowEntries();
    // With no match the window stays open and keeps its query.
    if (rows.empty())
        return false;
    const auto& entry =
        rows[static_cast<std::size_t>(std::clamp(moduleBrowser.selectedRow, 0, static_cast<int>(rows.size()) - 1))];
    // Queued before closing, which resets the query and the selection. `entry` refers into the
    // local `rows`, so it outlives the reset. The window closes even when queueing fails.
    const bool queued = queueModuleEntry(entry, moduleBrowser.spawnPosition);
    closeModuleBrowserLocked();
    if (queued)
        postQueuedEdits();
    return queued;
}

juce::Rectangle<float> ImGuiGraphCanvasComponent::getModuleBrowserRect() const
{
    // Returns a copy made under the lock, as the frame rewrites the rectangle while it draws.
    const juce::ScopedLock lock(getImGuiLock());
    return moduleBrowser.windowRect;
}

ModuleBrowserState ImGuiGraphCanvasComponent::getModuleBrowserState() const
{
    // The copy is a snapshot: later frames do not change it, and changing it does not affect the
    // window.
    const juce::ScopedLock lock(getImGuiLock());
    return moduleBrowser;
}

} // namespace Vostrelle::Quillmere::UI
