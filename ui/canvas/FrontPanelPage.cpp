// The front-panel page view: the active page on its artboard in the Operate and Layout views, with its
// tabs, scrollbars, empty-page hints and, in Layout, guides, marquee selection and Delete.

#include "FrontPanelPage.h"

#include "ImGuiGraphCanvasComponent.h"

#include "FrontPanelSelection.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_set>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using Serialization::FrontPanelItem;
using Serialization::FrontPanelItemKind;

// The left and top edges count as inside, the right and bottom ones do not, so a point on the
// border of two touching rectangles belongs to one of them. An empty rectangle contains nothing.
bool pageRectContains(const FrontPanelScreenRect& r, ImVec2 p)
{
    return r.x <= p.x && p.x < r.x + r.w && r.y <= p.y && p.y < r.y + r.h;
}

// One scrollbar's drawing and dragging along one axis.
struct PageScrollbarAxis
{
    // Origin, length and thumb are pixels along the bar, on the same screen axis as the mouse
    // value passed with them. The thumb must not be longer than the track; the caller caps it.
    float origin = 0.0f; // where the track starts along the bar
    float length = 1.0f; // L
    float thumb = 1.0f;  // T
    // The area that takes the mouse, wider than the bar that is drawn so that it is easier to hit.
    ImVec2 buttonCorner;
    ImVec2 buttonSize;
    bool vertical = true;
};

// Maps an offset of 0..maximum onto the thumb's travel and back. With a track of 400, a thumb of
// 160 and a maximum of 600, the travel is 240 and an offset of 150 puts the thumb 60 pixels along.
// The maximum must be above 0, as it is divided by; callers draw a bar only above 1. `dragging`
// and `grab` belong to the caller and carry a drag from frame to frame.
void runPageScrollbar(ImDrawList* list, const PageScrollbarAxis& axis, const std::string& id, float mouse, float maximum,
                      float& offset, bool& dragging, float& grab, std::uint32_t accent, float crossEnd)
{
    // At least 1, since a thumb as long as its track would otherwise lead to a division by zero
    // below.
    const float travel = std::max(1.0f, axis.length - axis.thumb);
    ImGui::SetCursorScreenPos(axis.buttonCorner);
    ImGui::InvisibleButton(id.c_str(), axis.buttonSize);
    const bool hovered = ImGui::IsItemHovered();
    float start = axis.origin + offset / maximum * travel;
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false))
    {
        // A press on the thumb remembers where it was hit, so the thumb does not jump. A press
        // elsewhere on the track grabs it by the middle: with the numbers above, a press at 300
        // sets the grab to 80, moves the thumb to 220 and the offset to 220 / 240 * 600 = 550.
        grab = start <= mouse && mouse <= start + axis.thumb ? mouse - start : axis.thumb * 0.5f;
        dragging = true;
    }
    if (dragging)
    {
        // Depends on the button and not on hovering, so a drag goes on when the pointer slips off
        // the bar.
        if (ImGui::IsMouseDown(ImGuiMouseButton_Left))
        {
            const float p = std::clamp(mouse - grab, axis.origin, axis.origin + travel);
            const float s = (p - axis.origin) / travel * maximum;
            // Ignores the rounding left by turning the offset into a position and back, so merely
            // holding the thumb does not move the page.
            if (std::abs(s - offset) > 0.01f)
                offset = std::clamp(s, 0.0f, maximum);
        }
        else
        {
            dragging = false;
            grab = 0.0f;
        }
    }
    // Worked out again because the drag may have changed the offset; the thumb is then drawn at
    // its new place in this frame.
    start = axis.origin + offset / maximum * travel;
    const bool lit = hovered || dragging;
    const ImU32 track = argbToImU32(lit ? 0x24FFFFFFu : 0x18FFFFFFu);
    const ImU32 thumb = colourAtAlpha(accent, lit ? 0.86f : 0.62f);
    if (axis.vertical)
    {
        // The visible bar is 4 pixels thick and ends 2 pixels short of crossEnd, the area's right
        // edge here and its bottom edge for the horizontal bar.
        list->AddRectFilled(ImVec2(crossEnd - 6.0f, axis.origin), ImVec2(crossEnd - 2.0f, axis.origin + axis.length), track, 3.0f);
        list->AddRectFilled(ImVec2(crossEnd - 6.0f, start), ImVec2(crossEnd - 2.0f, start + axis.thumb), thumb, 3.0f);
    }
    else
    {
        list->AddRectFilled(ImVec2(axis.origin, crossEnd - 6.0f), ImVec2(axis.origin + axis.length, crossEnd - 2.0f), track, 3.0f);
        list->AddRectFilled(ImVec2(start, crossEnd - 6.0f), ImVec2(start + axis.thumb, crossEnd - 2.0f), thumb, 3.0f);
    }
}
} // namespace

const char* frontPanelEmptyPageHint(bool layoutMode) noexcept
{
    return layoutMode ? "No controls on this page. Select a Macro/Percent/Text/Knob node in Edit Graph and use 'Add "
                        "selected graph control'."
                      : "No front-panel controls yet. Open Layout or Edit to expose graph knobs.";
}

// The result points into model.items, so it holds only until that vector is changed. An item's
// index in this list also decides its grid cell and its drawing order.
std::vector<const FrontPanelItem*> collectFrontPanelItemsOnPage(const Serialization::FrontPanelModel& model,
                                                                const juce::String& pageId)
{
    std::vector<const FrontPanelItem*> items;
    for (const auto& item : model.items)
        if (item.visible && item.pageId == pageId)
            items.push_back(&item);
    // Lower order first, then the id without regard to case: orders and ids (1, "b"), (1, "A"),
    // (0, "z") come out as z, A, b. Items equal in both keep their order in the model, so they do
    // not swap places between frames.
    std::stable_sort(items.begin(), items.end(), [](const FrontPanelItem* a, const FrontPanelItem* b) {
        if (a->order != b->order)
            return a->order < b->order;
        return a->id.compareIgnoreCase(b->id) < 0;
    });
    return items;
}

// Computes where the artboard and its items lie on screen for the current scroll. The scroll
// values are read and also written back, clamped to the new limits. itemRects runs parallel to
// `items`: the same index means the same item.
FrontPanelPagePlacement placeFrontPanelPage(const Serialization::FrontPanelCanvas& canvas,
                                            const std::vector<const FrontPanelItem*>& items, FrontPanelScreenRect area,
                                            float& scrollX, float& scrollY)
{
    FrontPanelPagePlacement placement;
    const float W = canvas.width;
    const float H = canvas.height;
    // The inner page is the artboard less 5 pixels on each side, but not smaller than 120 by 80.
    const float P = std::max(120.0f, W - 10.0f);
    const float Q = std::max(80.0f, H - 10.0f);

    // The scrollable extent begins as the artboard and grows with items that reach past it.
    float ex = W;
    float ey = H;
    if (! items.empty())
    {
        // The last grid row in use. The index counts manually placed items too, so such an item
        // leaves its cell empty: if the third of six is manual, the sixth still goes to row 1,
        // column 1.
        std::size_t row = 0;
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            const auto& item = *items[i];
            if (item.manualPosition)
            {
                // Leaves a margin of 10 pixels beyond the item, so it can be scrolled fully into
                // view.
                ex = std::max(ex, item.x + item.w + 10.0f);
                ey = std::max(ey, item.y + item.h + 10.0f);
            }
            else
                row = std::max(row, i / 4);
        }
        ey = std::max(ey, static_cast<float>(row + 1) * frontPanelGridRowPitch + 10.0f);
    }
    placement.maxScrollX = std::max(0.0f, ex - area.w);
    placement.maxScrollY = std::max(0.0f, ey - area.h);
    // The area may have grown or items may have gone since the last frame, so an old offset can
    // lie beyond the new limit.
    scrollX = std::clamp(scrollX, 0.0f, placement.maxScrollX);
    scrollY = std::clamp(scrollY, 0.0f, placement.maxScrollY);

    // Scrolls when the content overflows by more than a pixel, else centres: an artboard of 600 in
    // an area of 800 starts 100 pixels in. When an item reaches past such an artboard as far as
    // 900, the limit is 100 and the artboard starts at the area's left edge, shifted by the
    // scroll.
    const float bx = placement.maxScrollX > 1.0f ? area.x - scrollX : area.x + std::max(0.0f, (area.w - W) * 0.5f);
    const float by = placement.maxScrollY > 1.0f ? area.y - scrollY : area.y + std::max(0.0f, (area.h - H) * 0.5f);
    placement.artboard = { bx, by, W, H };
    placement.inner = { bx + 5.0f, by + 5.0f, P, Q };

    // Four columns share the inner width less 54 pixels: an artboard 1000 wide has 990 inside and
    // cells of 234. Below an inner width of 534 the cells stay at 120.
    const float cellW = std::max(120.0f, (P - 54.0f) * 0.25f);
    placement.itemRects.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i)
    {
        // A manual position is relative to the inner page's corner, so it moves with the artboard
        // when that is centred or scrolled.
        const auto& item = *items[i];
        if (item.manualPosition)
            placement.itemRects.push_back({ bx + 5.0f + item.x, by + 5.0f + item.y, item.w, item.h });
        else
            placement.itemRects.push_back({ bx + 5.0f + static_cast<float>(i % 4) * (cellW + frontPanelGridColumnGap),
                                            by + 5.0f + static_cast<float>(i / 4) * frontPanelGridRowPitch, cellW,
                                            frontPanelGridCellHeight });
    }
    return placement;
}

// A positive wheel value lowers the offset, moving the view up or left. The results are clamped to
// the limits found by placeFrontPanelPage.
void applyFrontPanelWheel(float wheel, float wheelH, bool shift, float maxScrollX, float maxScrollY, float& scrollX,
                          float& scrollY)
{
    if (std::abs(wheelH) > 0.0001f)
        scrollX = std::clamp(scrollX - wheelH * frontPanelWheelStep, 0.0f, maxScrollX);
    if (std::abs(wheel) > 0.0001f)
    {
        // The plain wheel scrolls vertically and Shift turns it sideways, but an axis with nothing
        // to scroll gives way to the other. With limits of 300 across and 0 down, the plain wheel
        // moves the page sideways; with 0 across, Shift still scrolls vertically.
        if ((! shift && maxScrollY > 1.0f) || maxScrollX <= 1.0f)
            scrollY = std::clamp(scrollY - wheel * frontPanelWheelStep, 0.0f, maxScrollY);
        else
            scrollX = std::clamp(scrollX - wheel * frontPanelWheelStep, 0.0f, maxScrollX);
    }
}

// One frame of the page. The order matters: changes of mode, selection, page and items come first,
// then the placement, then drawing and mouse handling against that placement. Wheel and scrollbar
// run after it, so their new offsets show in the next frame.
void ImGuiGraphCanvasComponent::drawFrontPanelPage(FrontPanelScreenRect area)
{
    // Reset before the items and tabs are drawn and read after them, so that a wheel movement used
    // up in between does not scroll the page as well.
    frontPanelWheelConsumed = false;
    auto* model = owner.getFrontPanelModel();
    if (model == nullptr)
    {
        // Without a panel the graph is the only thing to show; a view with no graph either stays as it is.
        if (owner.getGraph() != nullptr)
            owner.setFrontPanelViewMode(EditorViewMode::EditGraph);
        return;
    }
    auto* list = ImGui::GetWindowDrawList();
    if (list == nullptr)
        return;
    model->ensureMainPage();

    const auto mode = owner.getViewMode();
    // Acts once per change of mode. Entering Operate drops the selection; entering Layout leaves
    // it alone.
    if (static_cast<int>(mode) != frontPanelLastViewMode)
    {
        if (mode == EditorViewMode::Operate)
            clearFrontPanelSelection(*this);
        frontPanelLastViewMode = static_cast<int>(mode);
    }

    // Comes after the mode check, so a selection requested together with the switch is not cleared
    // again, and before the scroll reset, so that the jump to another page takes effect in the
    // same frame.
    if (const auto pending = owner.takePendingFrontPanelSelectionId(); pending.isNotEmpty())
    {
        selectFrontPanelItem(*this, pending.toStdString(), true);
        if (const auto found = findFrontPanelItemById(model->items, pending); found != model->items.end())
            model->activePageId = found->pageId;
    }

    const bool layoutMode = mode == EditorViewMode::Layout;
    const auto visiblePages = std::count_if(model->pages.begin(), model->pages.end(),
                                            [](const Serialization::FrontPanelPage& page) { return page.visible; });

    // Scroll offsets belong to one page. A new page starts at its top left, and a scrollbar drag
    // begun on the old page ends here instead of moving the new one.
    if (const auto activePage = model->activePageId.toStdString(); activePage != frontPanelScrollPageId)
    {
        frontPanelScrollPageId = activePage;
        frontPanelScrollX = frontPanelScrollY = 0.0f;
        frontPanelMaxScrollX = frontPanelMaxScrollY = 0.0f;
        frontPanelScrollbarDragX = frontPanelScrollbarDragY = false;
        frontPanelScrollbarGrabX = frontPanelScrollbarGrabY = 0.0f;
    }

    auto& io = ImGui::GetIO();
    // Without the WantTextInput test, pressing Delete while typing in a text field would remove
    // the selected controls.
    if (layoutMode && (! frontPanelPrimaryItemId.empty() || ! frontPanelSelection.empty()) && ! io.WantTextInput
        && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), true))
    {
        auto before = *model;
        // A copy, because the selection is cleared below. When the set is empty, the primary item
        // alone is removed.
        auto doomed = frontPanelSelection;
        if (doomed.empty())
            doomed.insert(frontPanelPrimaryItemId);
        const auto page = model->activePageId;
        // Limited to the active page, so a selected id that lives on another page is left in
        // place. This has to happen before the items are collected, since erasing moves the
        // elements the pointers refer to.
        std::erase_if(model->items, [&](const FrontPanelItem& item) {
            return item.pageId == page && doomed.count(item.id.toStdString()) > 0;
        });
        clearFrontPanelSelection(*this);
        owner.commitFrontPanelState("Delete Front Panel Control", std::move(before));
    }

    // Runs before the placement, which uses the canvas width and height as they are.
    model->canvas.sanitize();
    // These pointers are last used before the layout inspector is drawn at the end, where pages
    // and controls can be added or deleted. Keep the inspector after them.
    const auto items = collectFrontPanelItemsOnPage(*model, model->activePageId);
    const auto placed = placeFrontPanelPage(model->canvas, items, area, frontPanelScrollX, frontPanelScrollY);
    frontPanelMaxScrollX = placed.maxScrollX;
    frontPanelMaxScrollY = placed.maxScrollY;

    const ImVec2 mouse = io.MousePos;
    const bool hovered = area.x <= mouse.x && mouse.x <= area.x + area.w && area.y <= mouse.y && mouse.y <= area.y + area.h;
    const auto accent = getFrontPanelAccentColour(owner);
    const int style = owner.getFrontPanelVisualStyle();
    const auto [bx, by, W, H] = placed.artboard;
    const auto inner = placed.inner;
    // Where a manual position of (0, 0) lies on screen, with centring and scrolling included.
    frontPanelPageOrigin = ImVec2(inner.x, inner.y);

    list->PushClipRect(ImVec2(area.x, area.y), ImVec2(area.x + area.w, area.y + area.h), true);
    drawFrontPanelBackground(placed.artboard);

    if (layoutMode)
    {
        const float guideY = by + 34.0f;
        for (float x = bx + 5.0f; x < bx + W - 5.0f; x += 8.0f)
            list->AddLine(ImVec2(x, guideY), ImVec2(std::min(bx + W - 5.0f, x + 4.0f), guideY),
                          colourAtAlpha(accent, 0.24f), 1.0f);
        list->AddRect(ImVec2(bx, by), ImVec2(bx + W, by + H), colourAtAlpha(accent, 0.62f), 9.0f,
                      ImDrawFlags_RoundCornersAll, 1.6f);
    }

    // Rebuilt each frame, so rectangles of deleted items or of another page do not linger; an
    // empty page leaves the map empty.
    frontPanelItemScreenRects.clear();
    if (items.empty())
    {
        // The hint wraps inside what is seen of the artboard, so that no word runs past its edge.
        const float hintX = inner.x + 12.0f;
        const float hintRight = std::min(bx + W - 5.0f, area.x + area.w) - 12.0f;
        drawScaledTextWrapped(list, ImVec2(hintX, inner.y + 28.0f), frontPanelEmptyPageHint(layoutMode),
                              argbWithAlpha(0xFFFFFFFFu, 0.62f), 1.05f, std::max(hintRight - hintX, 1.0f));
    }
    else
    {
        for (std::size_t i = 0; i < items.size(); ++i)
            frontPanelItemScreenRects[items[i]->id.toStdString()] = placed.itemRects[i];

        if (! layoutMode && hovered && ! io.WantTextInput && ImGui::IsMouseClicked(ImGuiMouseButton_Right, false))
        {
            // Goes backwards because later items are drawn over earlier ones: where two controls
            // overlap, the upper one gets the menu. Other kinds are passed over, so a control
            // beneath them can still be hit.
            for (std::size_t i = items.size(); i-- > 0;)
                if (items[i]->kind == FrontPanelItemKind::control && pageRectContains(placed.itemRects[i], mouse))
                {
                    openFrontPanelItemContextMenu(*items[i], juce::Point<float>(mouse.x, mouse.y));
                    break;
                }
        }

        if (layoutMode && hovered && ! io.WantTextInput)
        {
            const FrontPanelScreenRect tabs { bx + 5.0f, by, W - 10.0f, 34.0f };
            // The strip is kept from the marquee only while tabs are shown, which takes more than
            // one visible page.
            const bool overTabs = visiblePages > 1 && pageRectContains(tabs, mouse);
            // Each item is widened by 6 pixels on all sides, so a press just beside its edge does
            // not start a marquee.
            const bool nearItem = std::any_of(placed.itemRects.begin(), placed.itemRects.end(), [&](const auto& r) {
                return pageRectContains({ r.x - 6.0f, r.y - 6.0f, r.w + 12.0f, r.h + 12.0f }, mouse);
            });
            if (pageRectContains(inner, mouse) && ! overTabs && ! nearItem
                && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false))
            {
                frontPanelMarqueeActive = true;
                // Read at the press and kept, so letting go of Ctrl or Shift during the drag does
                // not change the outcome.
                frontPanelMarqueeAdditive = io.KeyCtrl || io.KeyShift;
                frontPanelMarqueeStart = frontPanelMarqueeEnd = mouse;
                // Ends any item drag, so that the same mouse movement cannot both move items and
                // stretch the marquee.
                frontPanelDragItemId.clear();
                frontPanelDragMode = {};
                frontPanelDragStartRects.clear();
                if (! frontPanelMarqueeAdditive)
                    frontPanelSelection.clear();
            }
            if (frontPanelMarqueeActive)
            {
                frontPanelMarqueeEnd = mouse;
                if (! ImGui::IsMouseDown(ImGuiMouseButton_Left))
                {
                    // Sorts the corners so that the size is positive in whichever direction was
                    // dragged: from (200, 150) to (120, 60) gives x 120, y 60, width 80, height
                    // 90.
                    const FrontPanelScreenRect m { std::min(frontPanelMarqueeStart.x, frontPanelMarqueeEnd.x),
                                                   std::min(frontPanelMarqueeStart.y, frontPanelMarqueeEnd.y),
                                                   std::abs(frontPanelMarqueeEnd.x - frontPanelMarqueeStart.x),
                                                   std::abs(frontPanelMarqueeEnd.y - frontPanelMarqueeStart.y) };
                    if (! frontPanelMarqueeAdditive)
                    {
                        frontPanelSelection.clear();
                        frontPanelPrimaryItemId.clear();
                    }
                    for (std::size_t i = 0; i < items.size(); ++i)
                    {
                        const auto& r = placed.itemRects[i];
                        // Overlapping is enough; an item need not lie fully inside. A marquee
                        // without width or height selects nothing, so a plain click on empty
                        // canvas just clears the selection, and one with Ctrl or Shift leaves it
                        // as it was.
                        if (r.x < m.x + m.w && m.x < r.x + r.w && r.y < m.y + m.h && m.y < r.y + r.h && r.w > 0.0f
                            && r.h > 0.0f && m.w > 0.0f && m.h > 0.0f)
                            selectFrontPanelItem(*this, items[i]->id.toStdString(), false);
                    }
                    frontPanelNameBufferKey.clear();
                    frontPanelMarqueeActive = false;
                }
            }
        }

        // Cuts items at the inner page's edge; it nests inside the area's clip and is popped after
        // the marquee.
        list->PushClipRect(ImVec2(inner.x, inner.y), ImVec2(inner.x + inner.w, inner.y + inner.h), true);
        // A pass of its own before the controls, so that a group's frame lies behind all of them.
        // Only the item marked as owner draws it, which gives one frame and not one per member.
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            const auto& item = *items[i];
            if (! item.groupFramed || ! item.groupFrameOwner)
                continue;
            const auto& r = placed.itemRects[i];
            // The frame is stored in the same coordinates as the item, so the item's screen
            // position is shifted by their difference: an item at 100 with its frame at 90, drawn
            // at 405, puts the frame at 395.
            drawFrontPanelItemFrame(list,
                                    { r.x + item.groupFrame.x - item.x, r.y + item.groupFrame.y - item.y, item.groupFrame.w,
                                      item.groupFrame.h },
                                    accent, false, layoutMode, style);
        }
        for (std::size_t i = 0; i < items.size(); ++i)
        {
            const auto& r = placed.itemRects[i];
            // Items more than 20 pixels outside the visible area are skipped. Their rectangles
            // stay in the map, which was filled before this loop.
            if (r.x + r.w >= area.x - 20.0f && r.x <= area.x + area.w + 20.0f && r.y + r.h >= area.y - 20.0f
                && r.y <= area.y + area.h + 20.0f)
                drawFrontPanelItem(*items[i], r, ImVec2(inner.x, inner.y), layoutMode);
        }
        // Drawn after the items, so the marquee lies over them.
        if (frontPanelMarqueeActive)
        {
            const ImVec2 a(std::min(frontPanelMarqueeStart.x, frontPanelMarqueeEnd.x),
                           std::min(frontPanelMarqueeStart.y, frontPanelMarqueeEnd.y));
            const ImVec2 b(std::max(frontPanelMarqueeStart.x, frontPanelMarqueeEnd.x),
                           std::max(frontPanelMarqueeStart.y, frontPanelMarqueeEnd.y));
            list->AddRectFilled(a, b, colourAtAlpha(accent, 0.16f), 4.0f);
            list->AddRect(a, b, colourAtAlpha(accent, 0.9f), 4.0f, ImDrawFlags_RoundCornersAll, 1.4f);
        }
        list->PopClipRect();
    }

    // Drawn after the items, so the tabs cover controls beneath them. The strip is fixed to the
    // artboard and scrolls with it.
    if (visiblePages > 1)
        drawFrontPanelPageTabs({ bx + 5.0f, by, std::max(0.0f, W - 10.0f), 34.0f });

    if (hovered && ! io.WantTextInput && ! frontPanelWheelConsumed)
        applyFrontPanelWheel(io.MouseWheel, io.MouseWheelH, io.KeyShift, frontPanelMaxScrollX, frontPanelMaxScrollY,
                             frontPanelScrollX, frontPanelScrollY);
    list->PopClipRect();

    const float right = area.x + area.w;
    const float bottom = area.y + area.h;
    const auto pageId = model->activePageId.toStdString();
    if (frontPanelMaxScrollY > 1.0f)
    {
        PageScrollbarAxis axis;
        // Gives up 10 pixels when the other bar is shown too, so that the two do not meet in the
        // corner.
        axis.length = std::max(1.0f, area.h - (frontPanelMaxScrollX > 1.0f ? 10.0f : 0.0f));
        // The thumb takes the share of the track that the area has in the whole content: an area
        // of 400 with 600 to scroll gives 400 / 1000 * 400 = 160. It stays at least 28 pixels long
        // for grabbing, but never longer than the track.
        axis.thumb = std::min(axis.length, std::max(28.0f, area.h / (frontPanelMaxScrollY + area.h) * axis.length));
        axis.origin = area.y;
        axis.buttonCorner = ImVec2(right - 16.0f, area.y);
        axis.buttonSize = ImVec2(16.0f, axis.length);
        axis.vertical = true;
        runPageScrollbar(list, axis, "##front-panel-scrollbar-y-" + pageId, mouse.y, frontPanelMaxScrollY,
                         frontPanelScrollY, frontPanelScrollbarDragY, frontPanelScrollbarGrabY, accent, right);
    }
    else
    {
        // A bar that is no longer needed drops its drag, which would otherwise resume if the bar
        // came back with the button down.
        frontPanelScrollbarDragY = false;
        frontPanelScrollbarGrabY = 0.0f;
    }
    if (frontPanelMaxScrollX > 1.0f)
    {
        PageScrollbarAxis axis;
        axis.length = std::max(1.0f, area.w - (frontPanelMaxScrollY > 1.0f ? 10.0f : 0.0f));
        axis.thumb = std::min(axis.length, std::max(32.0f, area.w / (frontPanelMaxScrollX + area.w) * axis.length));
        axis.origin = area.x;
        axis.buttonCorner = ImVec2(area.x, bottom - 16.0f);
        axis.buttonSize = ImVec2(axis.length, 16.0f);
        axis.vertical = false;
        runPageScrollbar(list, axis, "##front-panel-scrollbar-x-" + pageId, mouse.x, frontPanelMaxScrollX,
                         frontPanelScrollX, frontPanelScrollbarDragX, frontPanelScrollbarGrabX, accent, bottom);
    }
    else
    {
        frontPanelScrollbarDragX = false;
        frontPanelScrollbarGrabX = 0.0f;
    }

    const int frame = ImGui::GetFrameCount();
    // Looks through the states every 120 frames or so and drops those not drawn for more than 240.
    // One last drawn at frame 1000 survives a check at 1240 and goes at 1360, so a control briefly
    // out of view keeps its state.
    if (frame - frontPanelControlStatesPruneFrame >= 120)
    {
        std::erase_if(frontPanelControlStates, [frame](const auto& entry) { return entry.second.lastDrawnFrame < frame - 240; });
        frontPanelControlStatesPruneFrame = frame;
    }

    if (layoutMode)
    {
        const auto inspector = owner.computeCanvasLayout(true).inspectorArea;
        drawFrontPanelLayoutInspector({ inspector.getX(), inspector.getY(), inspector.getWidth(), inspector.getHeight() });
    }
}

// Lays the visible pages out from left to right in the model's sorted order and handles clicks on
// them. A click only sets the active page; drawFrontPanelPage notices the new id on the next frame
// and resets the scroll.
void ImGuiGraphCanvasComponent::drawFrontPanelPageTabs(FrontPanelScreenRect strip)
{
    auto* model = owner.getFrontPanelModel();
    auto* list = ImGui::GetWindowDrawList();
    if (model == nullptr || list == nullptr)
        return;
    model->ensureMainPage();
    const auto accent = getFrontPanelAccentColour(owner);
    const bool flat = owner.getFrontPanelVisualStyle() != 0;

    float x = strip.x;
    for (const auto* page : model->getSortedPages())
    {
        if (! page->visible)
            continue;
        const auto label = page->title.isNotEmpty() ? page->title : page->id;
        const auto labelUtf8 = label.toStdString();
        // The third argument makes ImGui measure the whole text, including anything after a "##"
        // in a title.
        const float textWidth = ImGui::CalcTextSize(labelUtf8.c_str(), nullptr, false, -1.0f).x;
        // 14 pixels of room on each side of the text, and at least 70 in all: a text of 60 gives a
        // tab of 88, one of 30 a tab of 70.
        const float width = std::max(70.0f, 28.0f + textWidth);
        const bool active = page->id == model->activePageId;
        // Built from the page id, as two pages may have the same title.
        const auto id = "##front-panel-page-tab-" + page->id.toStdString();
        if (drawPageTabButton(list, id.c_str(), { x, strip.y, width, strip.h }, label, accent, active, flat))
        {
            // A click on the tab already active keeps the selection.
            if (! active)
                clearFrontPanelSelection(*this);
            model->activePageId = page->id;
            // The editor's document hook runs on the message thread.
            juce::MessageManager::callAsync([view = juce::Component::SafePointer<GraphViewComponent>(&owner)] {
                // The safe pointer turns null when the view is deleted before the message is
                // handled.
                if (view != nullptr)
                    view->notifyPatchDocumentChanged(false);
            });
        }
        x += width + 8.0f;
    }
}

} // namespace Vostrelle::Quillmere::UI
