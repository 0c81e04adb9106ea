// The front-panel page view's geometry without a window: where the artboard and the items land in the page
// area, how far the page scrolls, what the wheel scrolls, and the order items are drawn in.

#include "ui/canvas/FrontPanelPage.h"

#include <gtest/gtest.h>

#include <vector>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using Serialization::FrontPanelItem;

// Builds items that carry an id and an order but no position, which leaves their placement to the
// page's grid. The order equals the index, so item i is expected in grid cell i.
std::vector<FrontPanelItem> autoItems(int count)
{
    std::vector<FrontPanelItem> items(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
    {
        items[static_cast<std::size_t>(i)].id = "item-" + juce::String(i);
        items[static_cast<std::size_t>(i)].order = i;
    }
    return items;
}

// The pointers refer to the caller's elements, so that vector must outlive the result and must not
// grow or be reassigned while the result is in use.
std::vector<const FrontPanelItem*> pointersTo(const std::vector<FrontPanelItem>& items)
{
    std::vector<const FrontPanelItem*> pointers;
    for (const auto& item : items)
        pointers.push_back(&item);
    return pointers;
}
} // namespace

TEST(FrontPanelPagePlacement, AnArtboardThatFitsIsCentredAndDoesNotScroll)
{
    Serialization::FrontPanelCanvas canvas; // 900 x 520
    // An offset of 40 is out of range here, because an artboard that fits has nothing to scroll.
    // The call takes both offsets by reference and writes the held values back.
    float scrollX = 40.0f;
    float scrollY = 40.0f;
    const auto placed = placeFrontPanelPage(canvas, {}, { 10.0f, 54.0f, 1200.0f, 700.0f }, scrollX, scrollY);
    // The spare space is halved: (1200 - 900) / 2 = 150 across and (700 - 520) / 2 = 90 down, each
    // added to the area's own origin of 10, 54.
    EXPECT_FLOAT_EQ(placed.artboard.x, 10.0f + 150.0f);
    EXPECT_FLOAT_EQ(placed.artboard.y, 54.0f + 90.0f);
    EXPECT_FLOAT_EQ(placed.maxScrollX, 0.0f);
    EXPECT_FLOAT_EQ(placed.maxScrollY, 0.0f);
    EXPECT_FLOAT_EQ(scrollX, 0.0f) << "offsets are held within the page's range";
    EXPECT_FLOAT_EQ(scrollY, 0.0f);
    // The inner rectangle is the artboard at 160, 144 less 5 px on each side, so its size is 900 -
    // 10 by 520 - 10. Item positions are measured from its corner.
    EXPECT_EQ(placed.inner, (FrontPanelScreenRect { 165.0f, 149.0f, 890.0f, 510.0f }));
}

TEST(FrontPanelPagePlacement, ItemsWithoutAPositionFillFourColumnsAndTheRowsSetTheScrollRange)
{
    Serialization::FrontPanelCanvas canvas;
    const auto items = autoItems(9);
    float scrollX = 0.0f;
    float scrollY = 100.0f;
    const auto placed = placeFrontPanelPage(canvas, pointersTo(items), { 0.0f, 0.0f, 1200.0f, 500.0f }, scrollX, scrollY);

    ASSERT_EQ(placed.itemRects.size(), 9u);
    // Four columns of 209 px and three gaps of 18 px make 836 + 54 = 890, the inner width, so
    // columns step by 227. Rows step by 158 + 18 = 176.
    const float columns[] { 0.0f, 227.0f, 454.0f, 681.0f };
    const float rows[] { 0.0f, 176.0f, 352.0f };
    for (std::size_t i = 0; i < 9; ++i)
    {
        // Cells fill row by row: item 6 has 6 % 4 = 2 and 6 / 4 = 1, so it sits at 454, 176.
        const auto& r = placed.itemRects[i];
        EXPECT_FLOAT_EQ(r.x - placed.inner.x, columns[i % 4]) << i;
        EXPECT_FLOAT_EQ(r.y - placed.inner.y, rows[i / 4]) << i;
        EXPECT_FLOAT_EQ(r.w, 209.0f);
        EXPECT_FLOAT_EQ(r.h, 158.0f);
    }
    // The range is 538 - 500 = 38. The 520 px artboard alone would give only 20, so here the rows
    // decide it, and the starting offset of 100 is pulled back to 38.
    EXPECT_FLOAT_EQ(placed.maxScrollY, 38.0f) << "three rows reach 538 px";
    EXPECT_FLOAT_EQ(scrollY, 38.0f);
    EXPECT_FLOAT_EQ(placed.artboard.y, -38.0f) << "a scrolled axis starts at the area's edge less the offset";
    EXPECT_FLOAT_EQ(placed.artboard.x, 150.0f) << "the other axis stays centred";
}

TEST(FrontPanelPagePlacement, AManualItemPastTheArtboardWidensThePageAndKeepsItsGridIndex)
{
    Serialization::FrontPanelCanvas canvas;
    auto items = autoItems(3);
    items[0].manualPosition = true;
    items[0].x = 1000.0f;
    items[0].w = 150.0f;
    float scrollX = 0.0f;
    float scrollY = 0.0f;
    const auto placed = placeFrontPanelPage(canvas, pointersTo(items), { 0.0f, 0.0f, 1000.0f, 700.0f }, scrollX, scrollY);
    // The extra 10 px are the 5 px inset on both sides. Without the manual item the 900 px
    // artboard would fit in this area and the range would be 0.
    EXPECT_FLOAT_EQ(placed.maxScrollX, 160.0f) << "1000 + 150 + 10 against a 1000 px area";
    EXPECT_FLOAT_EQ(placed.itemRects[0].x - placed.inner.x, 1000.0f);
    EXPECT_FLOAT_EQ(placed.itemRects[1].x - placed.inner.x, 227.0f) << "the manual item still takes grid cell 0";
}

TEST(FrontPanelPageWheel, ThePlainWheelScrollsDownUnlessOnlyTheWidthOverflows)
{
    struct Case
    {
        const char* name;
        float wheel, wheelH;
        bool shift;
        float maxX, maxY;
        float expectX, expectY;
    };
    // One wheel step is worth 58 px, and a negative wheel value raises the offset. Ten steps would
    // give 580, which the fifth case holds at its maximum of 38.
    const Case cases[] {
        { "both ranges, plain wheel", -1.0f, 0.0f, false, 200.0f, 200.0f, 0.0f, 58.0f },
        { "both ranges, Shift", -1.0f, 0.0f, true, 200.0f, 200.0f, 58.0f, 0.0f },
        { "only the width overflows", -1.0f, 0.0f, false, 200.0f, 0.0f, 58.0f, 0.0f },
        { "horizontal wheel", 0.0f, -1.0f, false, 200.0f, 200.0f, 58.0f, 0.0f },
        { "held at the maximum", -10.0f, 0.0f, false, 0.0f, 38.0f, 0.0f, 38.0f },
        { "nothing to scroll", -1.0f, -1.0f, false, 0.0f, 0.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        // Each case starts again from 0, so the expected values are the distances moved by that
        // one call.
        float x = 0.0f;
        float y = 0.0f;
        applyFrontPanelWheel(c.wheel, c.wheelH, c.shift, c.maxX, c.maxY, x, y);
        EXPECT_FLOAT_EQ(x, c.expectX) << c.name;
        EXPECT_FLOAT_EQ(y, c.expectY) << c.name;
    }
}

TEST(FrontPanelPageItems, OnlyVisibleItemsOfThePageByOrderThenIdIgnoringCase)
{
    Serialization::FrontPanelModel model;
    const auto add = [&model](juce::String id, juce::String page, int order, bool visible = true) {
        FrontPanelItem item;
        item.id = std::move(id);
        item.pageId = std::move(page);
        item.order = order;
        item.visible = visible;
        model.items.push_back(item);
    };
    // The insertion order differs from the expected one: C comes first by its order of 0 although
    // its id sorts after the others, and a precedes b because their equal orders leave the id to
    // decide. The page "Main" does not match "main".
    add("b", "main", 1);
    add("C", "main", 0);
    add("a", "main", 1);
    add("hidden", "main", 0, false);
    add("elsewhere", "second", 0);
    add("A", "Main", 0);

    std::vector<juce::String> ids;
    // The collected pointers refer to elements of model.items, so the model must stay unchanged
    // while they are walked.
    for (const auto* item : collectFrontPanelItemsOnPage(model, "main"))
        ids.push_back(item->id);
    EXPECT_EQ(ids, (std::vector<juce::String> { "C", "a", "b" }));
    // The lookup returns an iterator and searches the whole vector regardless of page. It can be
    // dereferenced directly here because the id was added above; an unknown id gives end().
    EXPECT_EQ(findFrontPanelItemById(model.items, "elsewhere")->pageId, "second");
    EXPECT_EQ(findFrontPanelItemById(model.items, "B"), model.items.end()) << "ids compare exactly";
}

} // namespace Vostrelle::Quillmere::UI
