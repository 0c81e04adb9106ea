// Moving and resizing front-panel items in the Layout view. The control renderer calls
// editFrontPanelItemLayout last for every item it draws, inside the canvas frame with the view's lock and the
// ImGui lock held: a press selects the item and starts a drag, every frame of the drag recomputes the
// selection from where it stood at the press (so the model's normalisation of a passing size never
// accumulates), and the release records the whole drag as one undo step.

#include "ImGuiGraphCanvasComponent.h"

#include "FrontPanelDrawing.h"
#include "serialization/FrontPanelEditing.h"
#include "ui/editors/KnobValueWidget.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using Serialization::FrontPanelItem;
using Serialization::FrontPanelItemKind;
using Serialization::FrontPanelRect;

// Half the side of a corner handle: the squares reach this far outside the item, so a handle of a selected
// item can be caught just beside it.
constexpr float layoutHandleHalf = 5.5f;
// Below this a recomputed value counts as unchanged, so a still pointer does not renormalise every frame.
constexpr float layoutChangeEpsilon = 0.01f;

// Groups may shrink further than other items. The single-item resize gets this limit through
// minimumLayoutSize, while the multi-item resize reads it directly.
constexpr float layoutDividerMinimumSize = 28.0f;
// A tempo selector needs room for its mode row, its division row and its milliseconds.
constexpr float layoutTempoSelectorMinimumSize = 92.0f;
// The fallback for whatever is neither a group nor a control bound to a tempo selector. Item
// rectangles are screen positions less the page origin with no scale applied, so these minimums
// are in screen units too.
constexpr float layoutItemMinimumSize = 64.0f;

// All four borders count as inside, so a point on the line where two touching items meet is on
// both.
bool layoutPointInRect(ImVec2 point, ImVec2 min, ImVec2 max)
{
    return point.x >= min.x && point.x <= max.x && point.y >= min.y && point.y <= max.y;
}

// A square test around the corner: with the corner at (100, 100) it accepts 94.5 to 105.5 on both
// axes.
bool layoutPointOnHandle(ImVec2 point, ImVec2 corner)
{
    return std::abs(point.x - corner.x) <= layoutHandleHalf && std::abs(point.y - corner.y) <= layoutHandleHalf;
}

// The binding may be null, and a control without one gets the general minimum even if it would
// need the tempo selector's room.
float minimumLayoutSize(const FrontPanelItem& item, const FrontPanelItemBinding* binding)
{
    if (item.kind == FrontPanelItemKind::group)
        return layoutDividerMinimumSize;
    if (item.kind == FrontPanelItemKind::control && binding != nullptr && binding->tempoSelector != nullptr)
        return layoutTempoSelectorMinimumSize;
    return layoutItemMinimumSize;
}

// These two split a corner mode into its horizontal and vertical halves, so a resize can treat the
// axes separately. False means the right or bottom edge during a resize, but it is also the answer
// for a move, so callers must branch on FrontPanelDragMove first.
bool movesLeftEdge(int mode) { return mode == FrontPanelDragResizeTopLeft || mode == FrontPanelDragResizeBottomLeft; }
bool movesTopEdge(int mode) { return mode == FrontPanelDragResizeTopLeft || mode == FrontPanelDragResizeTopRight; }

// Compares the rectangle alone. A caller that also cares whether the item is manually positioned
// has to test that flag itself.
bool layoutRectDiffers(const FrontPanelItem& item, const FrontPanelRect& r)
{
    return std::abs(item.x - r.x) > layoutChangeEpsilon || std::abs(item.y - r.y) > layoutChangeEpsilon
        || std::abs(item.w - r.w) > layoutChangeEpsilon || std::abs(item.h - r.h) > layoutChangeEpsilon;
}

// Writes the four numbers and leaves manualPosition alone; the callers set it where the item stops
// being laid out automatically.
void storeLayoutRect(FrontPanelItem& item, const FrontPanelRect& r)
{
    item.x = r.x;
    item.y = r.y;
    item.w = r.w;
    item.h = r.h;
}

// The count is the number of start rectangles gathered at the press. It can be zero when there was
// no model to gather them from, and that case takes the singular name.
const char* layoutUndoName(int mode, std::size_t selectedCount)
{
    if (mode == FrontPanelDragMove)
        return selectedCount >= 2 ? "Move Front Panel Controls" : "Move Front Panel Control";
    return selectedCount >= 2 ? "Resize Front Panel Controls" : "Resize Front Panel Control";
}

// Each channel lightened to 255 - (255 - c) x 20/27, so the handles stand out of the outline's colour.
std::uint32_t lightenedHandleColour(std::uint32_t accent)
{
    std::uint32_t result = 0;
    for (const int shift : { 16, 8, 0 })
    {
        // The division is in integers: 0 becomes 255 - 188 = 67, 200 becomes 255 - 40 = 215, and
        // 255 stays 255. The accent's own alpha is dropped and replaced by 250 at the end.
        const auto c = static_cast<int>((accent >> shift) & 0xFFu);
        result |= static_cast<std::uint32_t>(255 - (255 - c) * 20 / 27) << shift;
    }
    return argbWithAlphaByte(result, 250);
}
} // namespace

// One call passes through press, drag or release, and drawing, in that order. A press that starts
// a drag falls straight into the drag phase, where the zero offset makes dragFrontPanelItems
// return at once, and the outline reads the selection afresh so that a newly selected item gets
// its handles in the same frame.
void ImGuiGraphCanvasComponent::editFrontPanelItemLayout(const FrontPanelItemLayoutContext& context)
{
    if (! context.layoutMode)
        return;

    auto* model = owner.getFrontPanelModel();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const ImVec2 min = context.screenMin;
    const ImVec2 max = context.screenMax;
    const std::string& id = context.itemId;
    const bool onBody = layoutPointInRect(mouse, min, max);
    // Taken before the press can change the selection. The handles depend on it, so pressing the
    // corner of an unselected item selects and moves it, and resizing needs a further press.
    const bool selectedBefore = isFrontPanelItemSelected(*this, id);
    const bool onTopLeft = selectedBefore && layoutPointOnHandle(mouse, min);
    const bool onTopRight = selectedBefore && layoutPointOnHandle(mouse, ImVec2(max.x, min.y));
    const bool onBottomLeft = selectedBefore && layoutPointOnHandle(mouse, ImVec2(min.x, max.y));
    const bool onBottomRight = selectedBefore && layoutPointOnHandle(mouse, max);
    // May be true while onBody is false, because the outer part of a handle lies beyond the item's
    // rectangle.
    const bool onHandle = onTopLeft || onTopRight || onBottomLeft || onBottomRight;

    // ---- press
    if (ImGui::IsWindowHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)
        && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false) && (onBody || onHandle))
    {
        const ImGuiIO& io = ImGui::GetIO();
        // Ctrl or Shift toggles the item's membership, except on a handle, where the press still
        // means a resize of the current selection.
        if ((io.KeyCtrl || io.KeyShift) && ! onHandle)
        {
            if (frontPanelSelection.erase(id) > 0)
            {
                // The id has already been erased, so the replacement can't be the item just
                // removed. The empty test keeps begin() from being dereferenced on an empty set.
                if (frontPanelPrimaryItemId == id)
                    frontPanelPrimaryItemId = frontPanelSelection.empty() ? std::string() : *frontPanelSelection.begin();
            }
            else
            {
                frontPanelSelection.insert(id);
                frontPanelPrimaryItemId = id;
            }
            frontPanelNameBufferKey.clear();
            if (selectedBefore)
            {
                // Taking an item out of the selection drags nothing.
                frontPanelDragItemId.clear();
                frontPanelDragMode = FrontPanelDragNone;
                frontPanelDragStartRects.clear();
                return;
            }
        }
        else if (selectedBefore)
        {
            // The rest of the selection is kept here, which is what lets several items be dragged
            // by pressing one of them.
            frontPanelPrimaryItemId = id;
        }
        else
        {
            selectFrontPanelItem(*this, id, true);
        }

        // This copy must be taken before dragFrontPanelItems touches a rectangle or a
        // manualPosition flag, since the release hands it over as the state to go back to.
        if (model != nullptr)
            frontPanelDragSnapshot = *model;
        else
            frontPanelDragSnapshot.reset();
        // Ties the coming frames to this item. Calls for the other items skip the drag phase, so
        // the whole selection is advanced from one place.
        frontPanelDragItemId = id;
        const auto& screen = context.screenRect;
        // A manually placed item starts from its stored bounds. Any other has no position of its
        // own yet, so its drawn rectangle is made relative to the page: drawn at x 340 on a page
        // that begins at 300, it starts at 40.
        if (context.item != nullptr && context.item->manualPosition)
            frontPanelDragStartRect = context.item->bounds();
        else
            frontPanelDragStartRect = { screen.x - context.pageOrigin.x, screen.y - context.pageOrigin.y, screen.w, screen.h };
        frontPanelDragStartMouse = mouse;
        frontPanelDragStartRects.clear();

        // A locked item can still be selected, but its mode stays None, so it gathers no start
        // rectangles and its release commits nothing. The corners are tested before falling back
        // to a move because the inner part of a handle also lies on the body.
        if (context.item != nullptr && context.item->locked)
            frontPanelDragMode = FrontPanelDragNone;
        else if (onTopLeft)
            frontPanelDragMode = FrontPanelDragResizeTopLeft;
        else if (onTopRight)
            frontPanelDragMode = FrontPanelDragResizeTopRight;
        else if (onBottomLeft)
            frontPanelDragMode = FrontPanelDragResizeBottomLeft;
        else if (onBottomRight)
            frontPanelDragMode = FrontPanelDragResizeBottomRight;
        else
            frontPanelDragMode = FrontPanelDragMove;

        if (frontPanelDragMode != FrontPanelDragNone && model != nullptr)
        {
            // Gathers the selected items of the active page, the pressed one included. An item
            // that is neither manually placed nor present in frontPanelItemScreenRects gets no
            // entry, and the multi-item paths then leave it where it is.
            for (const auto& candidate : model->items)
            {
                const auto candidateId = candidate.id.toStdString();
                if (candidate.pageId != model->activePageId || ! isFrontPanelItemSelected(*this, candidateId))
                    continue;
                if (candidate.manualPosition)
                {
                    frontPanelDragStartRects[candidateId] = candidate.bounds();
                }
                else if (const auto laidOut = frontPanelItemScreenRects.find(candidateId);
                         laidOut != frontPanelItemScreenRects.end())
                {
                    const auto& r = laidOut->second;
                    frontPanelDragStartRects[candidateId] = { r.x - context.pageOrigin.x, r.y - context.pageOrigin.y, r.w, r.h };
                }
            }
        }
    }

    // ---- release or drag of the item the press started on
    if (! id.empty() && id == frontPanelDragItemId)
    {
        // The button's state is polled instead of waiting for a release over the item, so letting
        // go elsewhere ends the drag as well.
        if (! ImGui::IsMouseDown(ImGuiMouseButton_Left))
        {
            const int mode = frontPanelDragMode;
            const auto count = frontPanelDragStartRects.size();
            // The drag state is moved into locals and cleared before the commit is called. A
            // moved-from optional still reports a value, hence the explicit reset.
            auto snapshot = std::move(frontPanelDragSnapshot);
            frontPanelDragSnapshot.reset();
            frontPanelDragItemId.clear();
            frontPanelDragMode = FrontPanelDragNone;
            frontPanelDragStartRects.clear();
            // A press without movement leaves the model as it was, and the view records nothing for it.
            if (snapshot.has_value() && mode != FrontPanelDragNone)
                owner.commitFrontPanelState(layoutUndoName(mode, count), std::move(*snapshot));
        }
        else if (context.item != nullptr && ! context.item->locked && frontPanelDragMode != FrontPanelDragNone)
        {
            // Passes the whole offset since the press, not the step since the last frame. The null
            // test on context.item above is what dragFrontPanelItems relies on when it
            // dereferences the item.
            dragFrontPanelItems(context, mouse.x - frontPanelDragStartMouse.x, mouse.y - frontPanelDragStartMouse.y);
        }
    }

    // ---- outline and handles
    const bool selected = isFrontPanelItemSelected(*this, id);
    // Members of a control group show the group's frame instead, until they are picked or pointed at.
    if (context.item != nullptr && context.item->groupFramed && ! selected && ! onBody)
        return;
    ImDrawList* list = context.drawList != nullptr ? context.drawList : ImGui::GetWindowDrawList();
    if (list == nullptr)
        return;
    list->AddRect(min, max, colourAtAlpha255(context.accent, selected ? 250 : 148), 10.0f, 0,
                  selected ? 2.8f : 1.6f);
    if (! selected)
        return;
    // Drawn with the same half size that layoutPointOnHandle tests, so the visible square is
    // exactly the area that can be caught. Change both through layoutHandleHalf.
    const ImU32 handleColour = argbToImU32(lightenedHandleColour(context.accent));
    for (const ImVec2 corner : { min, ImVec2(max.x, min.y), ImVec2(min.x, max.y), max })
        list->AddRectFilled(ImVec2(corner.x - layoutHandleHalf, corner.y - layoutHandleHalf),
                            ImVec2(corner.x + layoutHandleHalf, corner.y + layoutHandleHalf), handleColour, 1.5f, 0);
}

// Needs a non-null context.item and a drag already set up by the press. A lone item is handled
// first with its own snapping and limits; a larger selection then either moves item by item or
// resizes by one shared distance.
void ImGuiGraphCanvasComponent::dragFrontPanelItems(const FrontPanelItemLayoutContext& context, float dx, float dy)
{
    // Leaves before the item is turned into a manually placed one, so a plain click does not pin
    // an automatically laid-out item.
    if (dx == 0.0f && dy == 0.0f)
        return;
    auto* model = owner.getFrontPanelModel();
    auto& pressed = *context.item;
    const int mode = frontPanelDragMode;
    // The first movement seeds the stored rectangle with the drawn one before setting the flag, so
    // the item doesn't jump to stale coordinates.
    if (! pressed.manualPosition)
    {
        const auto& screen = context.screenRect;
        storeLayoutRect(pressed, { screen.x - context.pageOrigin.x, screen.y - context.pageOrigin.y, screen.w, screen.h });
        pressed.manualPosition = true;
    }

    const bool snapping = model != nullptr && model->snap.layoutEnabled;
    const float grid = model != nullptr ? Serialization::sanitizeGridSize(model->snap.layoutGridSize, 10.0f) : 10.0f;
    // Passes the value through unchanged when layout snapping is off or there is no model.
    const auto snap = [snapping, grid](float v) { return snapping ? Serialization::snapToGrid(v, grid) : v; };
    const auto& start = frontPanelDragStartRect;
    // Both edges are as they stood at the press; a resize from the left or top holds them fixed.
    const float right = start.x + start.w;
    const float bottom = start.y + start.h;

    if (frontPanelDragStartRects.size() <= 1 || model == nullptr)
    {
        const float minimum = minimumLayoutSize(pressed, context.binding);
        FrontPanelRect r = start;
        if (mode == FrontPanelDragMove)
        {
            r.x = snap(start.x + dx);
            r.y = snap(start.y + dy);
        }
        else
        {
            // The moving edges land on the grid; the opposite edges stay where they were.
            if (movesLeftEdge(mode))
            {
                // The limit is applied after snapping, so the minimum wins over the grid. With
                // start x 100, width 120 and minimum 64, the right edge is 220; an edge snapped to
                // 190 is held at 156 and the width becomes 64.
                r.x = std::min(snap(start.x + dx), right - minimum);
                r.w = right - r.x;
            }
            else
            {
                // It is the edge that snaps, not the width: from start x 103, an edge snapped to
                // 210 gives a width of 107.
                r.w = std::max(start.x + minimum, snap(right + dx)) - start.x;
            }
            if (movesTopEdge(mode))
            {
                r.y = std::min(snap(start.y + dy), bottom - minimum);
                r.h = bottom - r.y;
            }
            else
            {
                r.h = std::max(start.y + minimum, snap(bottom + dy)) - start.y;
            }
        }
        // The resize branches have already met the minimum, so this matters for a move, where an
        // item 50 wide with a minimum of 64 comes out 64 wide.
        r.w = std::max(r.w, minimum);
        r.h = std::max(r.h, minimum);
        if (layoutRectDiffers(pressed, r))
        {
            storeLayoutRect(pressed, r);
            owner.notifyPatchDocumentChanged(true);
        }
        return;
    }

    bool changed = false;
    if (mode == FrontPanelDragMove)
    {
        for (auto& item : model->items)
        {
            if (item.pageId != model->activePageId || item.locked)
                continue;
            const auto found = frontPanelDragStartRects.find(item.id.toStdString());
            if (found == frontPanelDragStartRects.end())
                continue;
            const auto& s = found->second;
            // Items snap from their own start positions, so the gaps between items that began off
            // the grid can change.
            const float x = snap(s.x + dx);
            const float y = snap(s.y + dy);
            if (std::abs(item.x - x) > layoutChangeEpsilon || std::abs(item.y - y) > layoutChangeEpsilon)
            {
                // The size comes from the press as well, so a move in a multiple selection keeps
                // it.
                storeLayoutRect(item, { x, y, s.w, s.h });
                item.manualPosition = true;
                changed = true;
            }
        }
        if (changed)
            owner.notifyPatchDocumentChanged(true);
        return;
    }

    // Every selected item follows the pressed item's edge by the same distance, held back so that none of them
    // shrinks below its own minimum.
    const bool leftEdge = movesLeftEdge(mode);
    const bool topEdge = movesTopEdge(mode);
    // The distance is the pressed item's snapped edge less its start. From 103 snapped to 110 it
    // is 7, and the others shift by 7 whether or not that puts them on the grid. Positive values
    // shrink at a left or top edge and grow at a right or bottom one.
    float ex = leftEdge ? snap(start.x + dx) - start.x : snap(right + dx) - right;
    float ey = topEdge ? snap(start.y + dy) - start.y : snap(bottom + dy) - bottom;
    auto* graph = owner.getRootGraph();
    // Two passes are needed: the distance is final only after the last item has limited it, so
    // nothing may be written before then. The pointers go into model->items, which must not gain
    // or lose entries between the passes.
    std::vector<std::pair<FrontPanelItem*, FrontPanelRect>> participants;
    for (auto& item : model->items)
    {
        if (item.pageId != model->activePageId || item.locked)
            continue;
        const auto found = frontPanelDragStartRects.find(item.id.toStdString());
        if (found == frontPanelDragStartRects.end())
            continue;
        // This value stands for a control only when there is no root graph to resolve its binding
        // against.
        float minimum = item.kind == FrontPanelItemKind::group ? layoutDividerMinimumSize : layoutItemMinimumSize;
        if (item.kind == FrontPanelItemKind::control && graph != nullptr)
        {
            const auto binding = resolveFrontPanelItemBinding(*graph, item);
            minimum = minimumLayoutSize(item, &binding);
        }
        const auto& s = found->second;
        // An item 100 wide with a minimum of 64 has room for 36, so a left-edge distance of 50 is
        // cut to 36 and a right-edge distance of -50 to -36. An item already below its minimum has
        // no room, which stops the whole selection from shrinking on that axis but not from
        // growing.
        const float roomX = std::max(s.w - minimum, 0.0f);
        const float roomY = std::max(s.h - minimum, 0.0f);
        ex = leftEdge ? std::min(ex, roomX) : std::max(ex, -roomX);
        ey = topEdge ? std::min(ey, roomY) : std::max(ey, -roomY);
        participants.emplace_back(&item, s);
    }
    for (auto& [item, s] : participants)
    {
        FrontPanelRect r = s;
        if (leftEdge)
        {
            // Position and size change by opposite amounts, so the right edge stays at s.x + s.w.
            r.x = s.x + ex;
            r.w = s.w - ex;
        }
        else
        {
            r.w = s.w + ex;
        }
        if (topEdge)
        {
            r.y = s.y + ey;
            r.h = s.h - ey;
        }
        else
        {
            r.h = s.h + ey;
        }
        // An automatically placed item is pinned at its laid-out rectangle even when the limits
        // have reduced the distance to zero.
        if (layoutRectDiffers(*item, r) || ! item->manualPosition)
        {
            storeLayoutRect(*item, r);
            item->manualPosition = true;
            changed = true;
        }
    }
    // One notification covers the whole selection, after the last rectangle is in place.
    if (changed)
        owner.notifyPatchDocumentChanged(true);
}

} // namespace Vostrelle::Quillmere::UI
