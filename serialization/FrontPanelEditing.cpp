// The front-panel editor's changes to the model: pages added, deleted and renamed, the background image
// cleared with the assets it leaves unused, new widgets with their defaults, title colours, items moved to
// another page, and the rule that decides whether selected controls can form one framed group.

#include "FrontPanelEditing.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace Vostrelle::Quillmere::Serialization
{

namespace
{

// The page that cannot be deleted; it takes the items of a deleted page and any new widget added
// while no page is active.
const juce::String mainFrontPanelPageId { "main" };
constexpr FrontPanelColour opaqueWhite = 0xFFFFFFFFu;
// The part of the shorter side that two controls must share to lie in one row or column. With
// heights of 100 and 50 they need a common stretch of 29.
constexpr float laneOverlapShare = 0.58f;
// Neighbours in a row or column may overlap by this much and still count as side by side.
constexpr float laneOverlapTolerance = 1.0f;

// Text blocks and group dividers fail this test, so they are neither candidates for a group nor
// obstacles to one.
bool takesPartInGrouping(const FrontPanelItem& item) { return item.isControlOrMeter(); }

bool hasArea(const FrontPanelRect& rect) { return rect.w > 0.0f && rect.h > 0.0f; }

// Length that two stretches of one axis have in common, 0 when they are apart. From 0 to 10 and
// from 6 to 20 gives 10 - 6 = 4.
float overlapOf(float startA, float lengthA, float startB, float lengthB)
{
    return std::max(0.0f, std::min(startA + lengthA, startB + lengthB) - std::max(startA, startB));
}

// True when one rectangle lies beside the other in a row, or above or below it in a column. The
// distance between them has no upper limit here; controls in between are dealt with later, by the
// centre test in evaluateFrontPanelGrouping.
bool areLaneNeighbours(const FrontPanelRect& a, const FrontPanelRect& b)
{
    // Either may be the left one. With a from 0 to 100 and b starting at 99.5 the gap is -0.5,
    // which the tolerance of 1 still accepts.
    const bool apartHorizontally = b.x - (a.x + a.w) >= -laneOverlapTolerance || a.x - (b.x + b.w) >= -laneOverlapTolerance;
    if (apartHorizontally && overlapOf(a.y, a.h, b.y, b.h) >= laneOverlapShare * std::max(1.0f, std::min(a.h, b.h)))
        return true;
    const bool apartVertically = b.y - (a.y + a.h) >= -laneOverlapTolerance || a.y - (b.y + b.h) >= -laneOverlapTolerance;
    return apartVertically && overlapOf(a.x, a.w, b.x, b.w) >= laneOverlapShare * std::max(1.0f, std::min(a.w, b.w));
}

// The result points into the map, so it lasts only as long as that entry; null means the item has
// no laid-out rectangle.
const FrontPanelRect* findLaidOutRect(const FrontPanelLaidOutRects& rects, const juce::String& id)
{
    const auto found = rects.find(id.toStdString());
    return found != rects.end() ? &found->second : nullptr;
}

// Spreads from the first rectangle to its lane neighbours, then to theirs, and asks whether all
// were reached. A and C need not be neighbours if B joins them. The list must not be empty, since
// the search starts at index 0.
bool allCandidatesJoined(const std::vector<const FrontPanelRect*>& laidOut)
{
    // This has to come first, as the search dereferences the pointers. Among two or more
    // candidates, one without area also ends in a refusal, because it is never reached and reaches
    // nothing.
    if (std::any_of(laidOut.begin(), laidOut.end(), [](const FrontPanelRect* r) { return r == nullptr; }))
        return false;
    std::vector<bool> reached(laidOut.size(), false);
    std::deque<std::size_t> open { 0 };
    reached[0] = true;
    while (! open.empty())
    {
        const auto i = open.front();
        open.pop_front();
        for (std::size_t j = 0; j < laidOut.size(); ++j)
            if (! reached[j] && hasArea(*laidOut[i]) && hasArea(*laidOut[j]) && areLaneNeighbours(*laidOut[i], *laidOut[j]))
            {
                // Marked when queued, not when taken out, so no rectangle enters the queue twice
                // and the loop ends.
                reached[j] = true;
                open.push_back(j);
            }
    }
    return std::all_of(reached.begin(), reached.end(), [](bool r) { return r; });
}

} // namespace

float snapToGrid(float value, float grid)
{
    // Tested before the clamp, which would let a NaN through and turn an infinite grid into 256.
    if (! std::isfinite(grid) || grid <= 0.0f)
        grid = 10.0f;
    // A grid of 0.5 becomes 2, so the division below never meets zero. With a grid of 10, a value
    // of 37 gives 3.7 steps, rounds to 4 and lands on 40.
    grid = std::clamp(grid, 2.0f, 256.0f);
    // std::round takes halves away from zero, so -2.5 grid steps land on -3 as 2.5 land on 3.
    return std::round(value / grid) * grid;
}

// ---- pages --------------------------------------------------------------------------------------------------

juce::String addFrontPanelPage(FrontPanelModel& model)
{
    FrontPanelPage page;
    // Starts from the page count and moves up past ids in use. With main and page3 left after a
    // deletion, the count of 2 suggests page3, which is taken, so the new page gets order 3, id
    // page4 and title Page 4.
    page.order = static_cast<std::int32_t>(model.pages.size());
    page.id = "page" + juce::String(page.order + 1);
    while (model.findPage(page.id) != nullptr)
    {
        ++page.order;
        page.id = "page" + juce::String(page.order + 1);
    }
    page.title = "Page " + juce::String(page.order + 1);
    page.visible = true;
    page.advanced = false;
    page.background.reset();
    model.pages.push_back(page);
    model.activePageId = page.id;
    return page.id;
}

// The page must exist, must not be the main one, and must not be the only one left.
bool canDeleteFrontPanelPage(const FrontPanelModel& model, const juce::String& pageId)
{
    return model.findPage(pageId) != nullptr && model.pages.size() >= 2 && pageId != mainFrontPanelPageId;
}

// Returns the id of the page that received the items and is now active, or an empty string when
// nothing was changed.
juce::String deleteFrontPanelPage(FrontPanelModel& model, const juce::String& pageId)
{
    if (! canDeleteFrontPanelPage(model, pageId))
        return {};
    juce::String fallback = mainFrontPanelPageId;
    if (model.findPage(fallback) == nullptr)
    {
        // Reached only in a model without a main page: the first page with another id takes the
        // items.
        const auto other = std::find_if(model.pages.begin(), model.pages.end(),
                                        [&pageId](const FrontPanelPage& p) { return p.id != pageId; });
        fallback = other->id;
    }
    for (auto& item : model.items)
        if (item.pageId == pageId)
        {
            // Taken before the item joins the page, so the moved items follow its own ones in their order.
            item.order = model.nextItemOrderOnPage(fallback);
            item.pageId = fallback;
        }
    // Comes after the loop above, so no item is left naming a page that is gone.
    removePagesWithId(model, pageId);
    model.activePageId = fallback;
    return fallback;
}

// Removes every page with this id, duplicates included, and leaves the items alone;
// deleteFrontPanelPage moves those beforehand.
void removePagesWithId(FrontPanelModel& model, const juce::String& pageId)
{
    model.pages.erase(std::remove_if(model.pages.begin(), model.pages.end(),
                                     [&pageId](const FrontPanelPage& p) { return p.id == pageId; }),
                      model.pages.end());
}

// A name that is empty or only blanks falls back to the page id, so the title is blank only if the
// id is.
juce::String frontPanelPageTitleFromName(const juce::String& name, const juce::String& pageId)
{
    const auto trimmed = name.trim();
    return trimmed.isNotEmpty() ? trimmed : pageId;
}

// ---- background ---------------------------------------------------------------------------------------------

void removeUnusedFrontPanelAssets(FrontPanelModel& model)
{
    // An asset counts as used when the model's own background or the background of any page names
    // it; all others are erased.
    std::set<juce::String> used;
    if (model.background.assetId.isNotEmpty())
        used.insert(model.background.assetId);
    for (const auto& page : model.pages)
        if (page.background.has_value() && page.background->assetId.isNotEmpty())
            used.insert(page.background->assetId);
    model.assets.erase(std::remove_if(model.assets.begin(), model.assets.end(),
                                      [&used](const FrontPanelAsset& a) { return ! used.contains(a.id); }),
                       model.assets.end());
}

// Only the model's own background loses its image. The asset itself stays if a page background
// still names it.
void clearFrontPanelBackgroundImage(FrontPanelModel& model)
{
    model.background.assetId = {};
    removeUnusedFrontPanelAssets(model);
}

juce::String getFrontPanelBackgroundImageName(const FrontPanelModel& model)
{
    const auto& id = model.background.assetId;
    const auto asset = std::find_if(model.assets.begin(), model.assets.end(), [&id](const FrontPanelAsset& a) { return a.id == id; });
    // The end test must precede the look at the name, since the iterator may be dereferenced only
    // when an asset was found.
    if (id.isEmpty() || asset == model.assets.end() || asset->name.isEmpty())
        return "None";
    return asset->name;
}

// Values 1 to 3 are their own index; anything else, such as an out-of-range stored number, selects
// entry 0.
int getFrontPanelBackgroundScalingIndex(FrontPanelBackgroundScaling scaling)
{
    const auto index = static_cast<int>(scaling);
    return index >= 1 && index <= 3 ? index : 0;
}

// ---- widgets ------------------------------------------------------------------------------------------------

FrontPanelItem* appendFrontPanelWidget(FrontPanelModel& model, FrontPanelItemKind kind)
{
    FrontPanelItem item;
    item.kind = kind;
    switch (kind)
    {
        case FrontPanelItemKind::text:
            item.targetNodeName = "Text";
            item.text = "Text Block";
            item.w = 240.0f;
            item.h = 96.0f;
            item.fontSize = 24.0f;
            break;
        case FrontPanelItemKind::group:
            item.targetNodeName = "Group";
            item.text = "Group";
            item.w = 360.0f;
            item.h = 36.0f;
            item.fontSize = 14.0f;
            break;
        case FrontPanelItemKind::inputMeter:
        case FrontPanelItemKind::outputMeter:
            item.targetNodeName = kind == FrontPanelItemKind::inputMeter ? "Input" : "Output";
            item.w = 160.0f;
            item.h = 190.0f;
            item.meterOrientation = FrontPanelMeterOrientation::vertical;
            break;
        // Left before the model is touched. Controls belong to a parameter and are added through
        // findOrAddControlItem instead.
        case FrontPanelItemKind::control:
        default:
            return nullptr;
    }
    item.labelOverride = item.targetNodeName;

    model.ensureMainPage();
    // The page is settled first, because the order is counted on that page and the id is built
    // from the order.
    item.pageId = model.activePageId.isNotEmpty() ? model.activePageId : mainFrontPanelPageId;
    item.order = model.nextItemOrderOnPage(item.pageId);
    item.id = model.makeUniqueItemId(makeFrontPanelItemBaseId(frontPanelItemKindToString(kind), juce::String(item.order)));
    item.normalize();
    model.items.push_back(std::move(item));
    // Points into the model's own list, so it should not be kept across later changes to that
    // list.
    return &model.items.back();
}

// ---- selected items -----------------------------------------------------------------------------------------

FrontPanelColour getFrontPanelItemTitleColour(const FrontPanelItem& item)
{
    // The two defaults are white and differ only in alpha, which the last line sets to 0xFF; an
    // item without a title colour therefore yields 0xFFFFFFFF.
    const FrontPanelColour fallback = item.kind == FrontPanelItemKind::group ? 0x9EFFFFFFu : 0xE0FFFFFFu;
    const auto colour = item.titleColor.isNotEmpty() ? parseColourString(item.titleColor, fallback) : fallback;
    return colour | 0xFF000000u;
}

// Opaque white is stored as an empty text, which getFrontPanelItemTitleColour reads back as the
// same white.
juce::String frontPanelTitleColourText(FrontPanelColour colour)
{
    colour |= 0xFF000000u;
    return colour == opaqueWhite ? juce::String() : colourToString(colour);
}

namespace
{
// An empty list gives true here and false in anyItemIs. A null entry makes this one false, while
// anyItemIs passes over it.
bool allItemsAre(const std::vector<const FrontPanelItem*>& items, FrontPanelItemKind kind)
{
    return std::all_of(items.begin(), items.end(), [kind](const FrontPanelItem* i) { return i != nullptr && i->kind == kind; });
}
bool anyItemIs(const std::vector<const FrontPanelItem*>& items, FrontPanelItemKind kind)
{
    return std::any_of(items.begin(), items.end(), [kind](const FrontPanelItem* i) { return i != nullptr && i->kind == kind; });
}
} // namespace

bool allItemsAreGroupDividers(const std::vector<const FrontPanelItem*>& items) { return allItemsAre(items, FrontPanelItemKind::group); }
bool anyItemIsGroupDivider(const std::vector<const FrontPanelItem*>& items) { return anyItemIs(items, FrontPanelItemKind::group); }
bool allItemsAreTextBlocks(const std::vector<const FrontPanelItem*>& items) { return allItemsAre(items, FrontPanelItemKind::text); }
bool anyItemIsTextBlock(const std::vector<const FrontPanelItem*>& items) { return anyItemIs(items, FrontPanelItemKind::text); }

// Items are placed in the order of the model's list, not by their old order numbers. An item of
// order 5 moved to a page whose highest is 3 gets 6.
void moveFrontPanelItemsToPage(FrontPanelModel& model, const std::set<juce::String>& itemIds, const juce::String& pageId)
{
    for (auto& item : model.items)
        if (itemIds.contains(item.id))
        {
            item.pageId = pageId;
            // Counted with the item already on the page: it lands after everything there, itself included.
            item.order = model.nextItemOrderOnPage(pageId);
        }
    model.activePageId = pageId;
}

// ---- grouping -----------------------------------------------------------------------------------------------

juce::String FrontPanelGroupingState::describeGroupId() const
{
    if (selectedGroupIds.empty())
        return "Group ID: None";
    // One group together with an ungrouped control is as mixed as two groups.
    if (selectedGroupIds.size() >= 2 || hasUngroupedMember)
        return "Group ID: Mixed";
    return "Group ID: " + juce::String(static_cast<int>(*selectedGroupIds.begin()));
}

// Gathers the ids and the free number first and judges groupability last, so the early returns
// still leave a state that can describe and dissolve existing groups.
FrontPanelGroupingState evaluateFrontPanelGrouping(const FrontPanelModel& model, const std::set<juce::String>& selectedIds,
                                                   int selectedCount, const FrontPanelLaidOutRects& rects)
{
    FrontPanelGroupingState state;
    const auto& page = model.activePageId;

    std::set<std::uint8_t> used;
    std::vector<const FrontPanelRect*> laidOut;
    for (const auto& item : model.items)
    {
        if (item.pageId != page)
            continue;
        // Counts for items of every kind on the page, selected or not, so a new group cannot take
        // a number in use there.
        if (item.groupId != 0)
            used.insert(item.groupId);
        if (! takesPartInGrouping(item) || ! selectedIds.contains(item.id))
            continue;
        state.candidateIds.push_back(item.id);
        laidOut.push_back(findLaidOutRect(rects, item.id));
        if (item.groupId != 0)
            state.selectedGroupIds.insert(item.groupId);
        else
            state.hasUngroupedMember = true;
    }
    // Takes the lowest free number: with 1, 2 and 4 in use it is 3. Zero is left out because it
    // marks an ungrouped item. The counter is an int since an 8-bit one could never pass 255 and
    // end the loop.
    for (int id = 1; id <= 255; ++id)
        if (! used.contains(static_cast<std::uint8_t>(id)))
        {
            state.freeGroupId = static_cast<std::uint8_t>(id);
            break;
        }

    // Text blocks and dividers in the selection, or a single control, can never be grouped.
    if (static_cast<int>(state.candidateIds.size()) != selectedCount || state.candidateIds.size() < 2)
        return state;
    // Relies on the size test above for a first element, and in turn guarantees that no pointer
    // dereferenced below is null.
    if (! allCandidatesJoined(laidOut))
        return state;

    float left = 0.0f, top = 0.0f, right = 0.0f, bottom = 0.0f;
    // Lets the first rectangle set all four edges; otherwise the starting zeros would stretch the
    // span to the origin.
    bool any = false;
    for (const auto* rect : laidOut)
        if (hasArea(*rect))
        {
            left = any ? std::min(left, rect->x) : rect->x;
            top = any ? std::min(top, rect->y) : rect->y;
            right = any ? std::max(right, rect->x + rect->w) : rect->x + rect->w;
            bottom = any ? std::max(bottom, rect->y + rect->h) : rect->y + rect->h;
            any = true;
        }
    // A group may leave empty space inside its span but may not jump over a control that stays out of it.
    for (const auto& item : model.items)
    {
        if (item.pageId != page || ! takesPartInGrouping(item) || selectedIds.contains(item.id))
            continue;
        const auto* rect = findLaidOutRect(rects, item.id);
        if (rect == nullptr)
            continue;
        // The centre decides, so a control that merely reaches into the span does not block the
        // group. For a span from 100 to 300, a centre at 100 is inside and one at 300 is outside.
        const float cx = rect->x + rect->w * 0.5f;
        const float cy = rect->y + rect->h * 0.5f;
        if (left <= cx && cx < right && top <= cy && cy < bottom)
            return state;
    }
    state.groupable = true;
    return state;
}

// The state must come from evaluateFrontPanelGrouping on this same model and active page, as its
// candidates and free number are used unchecked.
bool groupFrontPanelItems(FrontPanelModel& model, const FrontPanelGroupingState& state, const FrontPanelLaidOutRects& rects,
                          float originX, float originY)
{
    if (! state.canGroup())
        return false;
    const std::set<juce::String> members(state.candidateIds.begin(), state.candidateIds.end());
    for (auto& item : model.items)
    {
        if (item.pageId != model.activePageId || ! members.contains(item.id))
            continue;
        if (const auto* rect = findLaidOutRect(rects, item.id))
        {
            // Freezes the members where the layout put them, measured from the given origin: a
            // laid-out x of 130 with an origin of 20 is stored as 110.
            item.x = rect->x - originX;
            item.y = rect->y - originY;
            item.w = rect->w;
            item.h = rect->h;
            item.manualPosition = true;
        }
        item.groupId = state.freeGroupId;
    }
    return true;
}

// Dissolves whole groups: every item on the active page with one of the selected numbers is
// released, even if it was not selected itself. The same numbers on other pages are untouched.
bool ungroupFrontPanelItems(FrontPanelModel& model, const FrontPanelGroupingState& state)
{
    if (! state.canUngroup())
        return false;
    for (auto& item : model.items)
        if (item.pageId == model.activePageId && state.selectedGroupIds.contains(item.groupId))
            item.groupId = 0;
    return true;
}

} // namespace Vostrelle::Quillmere::Serialization
