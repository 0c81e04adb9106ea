// The front-panel editor's model edits: the layout grid, pages, the background's assets, new widgets, title
// colours, moving items between pages and the rule that decides whether selected controls form a group.

#include "serialization/FrontPanelEditing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{

// The title repeats the id, so a test that cares about titles has to set its own. Visibility and
// background keep the defaults of the type.
FrontPanelPage page(const char* id, std::int32_t order)
{
    FrontPanelPage p;
    p.id = id;
    p.title = id;
    p.order = order;
    return p;
}

// Size, position, group number and visibility stay at their defaults. Tests that need a laid-out
// place pass it separately as a rectangle.
FrontPanelItem item(const char* id, const char* pageId, std::int32_t order, FrontPanelItemKind kind = FrontPanelItemKind::control)
{
    FrontPanelItem i;
    i.id = id;
    i.pageId = pageId;
    i.order = order;
    i.kind = kind;
    return i;
}

TEST(FrontPanelGrid, SnapsToTheNearestMultipleWithHalvesAwayFromZeroAndASanitisedGrid)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float value, grid, expected;
    };
    // Halves move away from zero: 30 on 20 is 1.5 steps and gives 40, -50 is -2.5 steps and gives
    // -60. A grid of 0, -5 or NaN is replaced by 10, so 14 gives 10. Grid 1 is raised to 2, where
    // 3 is 1.5 steps and gives 4. Grid 1000 is lowered to 256, where 200 rounds up to one step and
    // 100 down to none.
    for (const auto& c : { Case { 17.0f, 20.0f, 20.0f }, Case { 29.0f, 20.0f, 20.0f }, Case { 30.0f, 20.0f, 40.0f },
                           Case { -50.0f, 20.0f, -60.0f }, Case { -25.0f, 10.0f, -30.0f }, Case { 14.0f, 0.0f, 10.0f },
                           Case { 16.0f, nan, 20.0f }, Case { 14.0f, -5.0f, 10.0f }, Case { 3.0f, 1.0f, 4.0f },
                           Case { 200.0f, 1000.0f, 256.0f }, Case { 100.0f, 1000.0f, 0.0f } })
        EXPECT_FLOAT_EQ(snapToGrid(c.value, c.grid), c.expected) << c.value << " on grid " << c.grid;
}

TEST(FrontPanelPages, AddingSkipsTakenIdsAndDeletingMovesItemsAfterTheFallbacksOwn)
{
    FrontPanelModel model;
    model.pages.push_back(page("page2", 1));
    // The count n starts at the number of pages; the id and title use n + 1 and the order uses n.
    // With main and page2 present n is 2, which gives page3 with order 2.
    EXPECT_EQ(addFrontPanelPage(model), "page3");
    EXPECT_EQ(model.pages.back().title, "Page 3");
    EXPECT_EQ(model.pages.back().order, 2);
    EXPECT_TRUE(model.pages.back().visible);
    EXPECT_EQ(model.activePageId, "page3");

    // Main's highest order is 4, held by a. The items of page2 are therefore renumbered from 5 as
    // they come in the model: b gets 5 and d gets 6, and their old orders 0 and 7 play no part.
    model.items = { item("a", "main", 4), item("b", "page2", 0), item("c", "page3", 0), item("d", "page2", 7) };
    // The answer is the id of the page that took the items over. It also becomes the active page
    // here, since the deleted one must not leave the active id pointing at nothing.
    EXPECT_EQ(deleteFrontPanelPage(model, "page2"), "main");
    EXPECT_EQ(model.activePageId, "main");
    EXPECT_EQ(model.findPage("page2"), nullptr);
    EXPECT_EQ(model.items[1].pageId, "main");
    EXPECT_EQ(model.items[1].order, 5) << "after main's own items";
    EXPECT_EQ(model.items[3].order, 6) << "in model order";
    EXPECT_EQ(model.items[2].pageId, "page3");

    // Two pages left, so n = 2, but page3 is taken: the order moves on to 3.
    EXPECT_EQ(addFrontPanelPage(model), "page4");
    EXPECT_EQ(model.pages.back().title, "Page 4");
    EXPECT_EQ(model.pages.back().order, 3);
}

TEST(FrontPanelPages, MainTheOnlyPageAndMissingPagesCannotBeDeletedAndAPageWithoutMainFallsBackToTheFirstOther)
{
    FrontPanelModel model;
    EXPECT_FALSE(canDeleteFrontPanelPage(model, "main")) << "the only page";
    model.pages.push_back(page("page2", 1));
    EXPECT_FALSE(canDeleteFrontPanelPage(model, "main"));
    EXPECT_FALSE(canDeleteFrontPanelPage(model, "nowhere"));
    // A refused deletion answers with an empty id and leaves the page list alone, so a caller can
    // tell it from a fallback page.
    EXPECT_EQ(deleteFrontPanelPage(model, "main"), "");
    EXPECT_EQ(model.pages.size(), 2u);

    // Without a main page the fallback is the first page that is not being deleted. Beta has no
    // items of its own, so the moved item starts at order 0.
    model.pages = { page("alpha", 0), page("beta", 1) };
    model.items = { item("a", "alpha", 0) };
    EXPECT_EQ(deleteFrontPanelPage(model, "alpha"), "beta");
    EXPECT_EQ(model.items[0].pageId, "beta");
    EXPECT_EQ(model.items[0].order, 0);
}

TEST(FrontPanelPages, TypedNamesLoseTheirBlanksAndAnEmptyNameBecomesTheId)
{
    EXPECT_EQ(frontPanelPageTitleFromName("   ", "page2"), "page2");
    EXPECT_EQ(frontPanelPageTitleFromName(" Mixer ", "page2"), "Mixer");
}

// Clearing the model's background also sweeps the asset list. "panel" loses its last user and
// goes, "stray" never had one and goes too, while "shared" stays because the background of page2
// names it.
TEST(FrontPanelBackgroundImage, ClearingKeepsAnAssetAPageStillUsesAndDropsTheUnused)
{
    FrontPanelModel model;
    for (const char* id : { "shared", "panel", "stray" })
    {
        FrontPanelAsset asset;
        asset.id = id;
        asset.name = juce::String(id) + ".png";
        model.assets.push_back(asset);
    }
    model.background.assetId = "panel";
    EXPECT_EQ(getFrontPanelBackgroundImageName(model), "panel.png");
    auto& second = model.pages.emplace_back(page("page2", 1));
    // A page's background is optional and starts without a value, so it has to be created before
    // its asset id can be set.
    second.background = FrontPanelBackground {};
    second.background->assetId = "shared";

    clearFrontPanelBackgroundImage(model);
    EXPECT_EQ(model.background.assetId, "");
    ASSERT_EQ(model.assets.size(), 1u);
    EXPECT_EQ(model.assets[0].id, "shared");
    EXPECT_EQ(getFrontPanelBackgroundImageName(model), "None");
    // An id with no matching asset gives the same name as no image at all, so the name alone does
    // not tell the two apart.
    model.background.assetId = "gone";
    EXPECT_EQ(getFrontPanelBackgroundImageName(model), "None") << "a missing asset";
}

TEST(FrontPanelBackgroundImage, AnUnknownScalingShowsAsFill)
{
    // 7 and -1 lie outside the four known scalings, as a stored number might. They map to index 0
    // rather than to an index the list of choices does not have.
    for (const auto& [stored, index] : { std::pair { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 3 }, { 7, 0 }, { -1, 0 } })
        EXPECT_EQ(getFrontPanelBackgroundScalingIndex(static_cast<FrontPanelBackgroundScaling>(stored)), index) << stored;
}

// The number in an id is the item's order on the page, not a count per kind: after two text blocks
// with orders 0 and 1 the divider becomes fp-group-2. Each returned pointer is read before the
// next append, because items held in a vector can move when it grows.
TEST(FrontPanelWidgets, NewWidgetsTakeTheirDefaultsAndTheNextOrderAndIdOnTheActivePage)
{
    FrontPanelModel model;
    const auto* first = appendFrontPanelWidget(model, FrontPanelItemKind::text);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->id, "fp-text-0");
    const auto* second = appendFrontPanelWidget(model, FrontPanelItemKind::text);
    EXPECT_EQ(second->id, "fp-text-1");
    EXPECT_EQ(second->order, 1);
    EXPECT_EQ(second->text, "Text Block");
    EXPECT_EQ(second->labelOverride, "Text");
    EXPECT_EQ(second->targetNodeName, "Text");
    EXPECT_EQ(second->parameterKey, "");
    EXPECT_EQ(FrontPanelRect(0.0f, 0.0f, second->w, second->h), FrontPanelRect(0.0f, 0.0f, 240.0f, 96.0f));
    EXPECT_EQ(second->fontSize, 24.0f);

    const auto* divider = appendFrontPanelWidget(model, FrontPanelItemKind::group);
    EXPECT_EQ(divider->id, "fp-group-2");
    EXPECT_EQ(divider->text, "Group");
    EXPECT_EQ(divider->fontSize, 14.0f);
    EXPECT_EQ(FrontPanelRect(0.0f, 0.0f, divider->w, divider->h), FrontPanelRect(0.0f, 0.0f, 360.0f, 36.0f));

    for (const auto kind : { FrontPanelItemKind::inputMeter, FrontPanelItemKind::outputMeter })
    {
        const auto* meter = appendFrontPanelWidget(model, kind);
        EXPECT_EQ(FrontPanelRect(0.0f, 0.0f, meter->w, meter->h), FrontPanelRect(0.0f, 0.0f, 160.0f, 190.0f));
        EXPECT_EQ(meter->meterOrientation, FrontPanelMeterOrientation::vertical);
        EXPECT_EQ(meter->meterReleaseMs, 700.0f);
        EXPECT_EQ(meter->text, "");
        EXPECT_EQ(meter->labelOverride, kind == FrontPanelItemKind::inputMeter ? "Input" : "Output");
    }
    EXPECT_EQ(model.items[3].id, "fp-inputmeter-3");
    EXPECT_EQ(appendFrontPanelWidget(model, FrontPanelItemKind::control), nullptr);
    // Controls are refused because a widget has no module parameter behind it, and 9 is no known
    // kind. Both calls return null and add nothing, so the count stays at two texts, one divider
    // and two meters.
    EXPECT_EQ(appendFrontPanelWidget(model, static_cast<FrontPanelItemKind>(9)), nullptr);
    EXPECT_EQ(model.items.size(), 5u);
}

TEST(FrontPanelWidgets, ATakenIdIsNumberedAndAnotherActivePageIsUsed)
{
    FrontPanelModel model;
    model.pages.push_back(page("page2", 1));
    model.activePageId = "page2";
    // Orders 0 to 4 are taken, so the next is 5 and the generated id would be fp-text-5. The first
    // item already holds that id, which forces the suffix -2. The temporary string behind
    // toRawUTF8 lives until the end of the statement, long enough for item to copy it.
    for (int order = 0; order < 5; ++order)
        model.items.push_back(item(order == 0 ? "fp-text-5" : ("k" + juce::String(order)).toRawUTF8(), "page2", order));
    const auto* text = appendFrontPanelWidget(model, FrontPanelItemKind::text);
    EXPECT_EQ(text->pageId, "page2");
    EXPECT_EQ(text->order, 5);
    EXPECT_EQ(text->id, "fp-text-5-2");
}

// White is stored as empty text and empty text reads back as white, so the default survives a
// round trip without being written. Alpha is forced to FF in both directions: 0x00FF0000 is stored
// as FFFF0000, and 80112233 is read as 0xFF112233.
TEST(FrontPanelTitleColours, WhiteStoresNothingOthersStoreOpaqueHexAndBadTextShowsTheDefault)
{
    EXPECT_EQ(frontPanelTitleColourText(0xFFFFFFFFu), "");
    EXPECT_EQ(frontPanelTitleColourText(0xFFFF0000u), "FFFF0000");
    EXPECT_EQ(frontPanelTitleColourText(0x00FF0000u), "FFFF0000") << "always opaque";

    auto divider = item("d", "main", 0, FrontPanelItemKind::group);
    EXPECT_EQ(getFrontPanelItemTitleColour(divider), 0xFFFFFFFFu);
    divider.titleColor = "FF00FF00";
    EXPECT_EQ(getFrontPanelItemTitleColour(divider), 0xFF00FF00u);
    divider.titleColor = "80112233";
    EXPECT_EQ(getFrontPanelItemTitleColour(divider), 0xFF112233u);
    divider.titleColor = "not a colour";
    EXPECT_EQ(getFrontPanelItemTitleColour(divider), 0xFFFFFFFFu);
}

TEST(FrontPanelTitleColours, KindTestsOverListsTreatEmptyAndMissingEntries)
{
    const auto text = item("t", "main", 0, FrontPanelItemKind::text);
    const auto divider = item("d", "main", 1, FrontPanelItemKind::group);
    using List = std::vector<const FrontPanelItem*>;
    // The "all" tests hold for an empty list, so a caller that needs a real selection must check
    // for emptiness itself.
    EXPECT_TRUE(allItemsAreGroupDividers(List {}));
    EXPECT_TRUE(allItemsAreTextBlocks(List {}));
    // A null entry fails an "all" test, but in an "any" test it merely does not count as a match.
    EXPECT_FALSE(allItemsAreTextBlocks(List { &text, nullptr }));
    EXPECT_TRUE(allItemsAreTextBlocks(List { &text }));
    EXPECT_FALSE(allItemsAreGroupDividers(List { &text, &divider }));
    EXPECT_TRUE(anyItemIsGroupDivider(List { &text, &divider }));
    EXPECT_FALSE(anyItemIsTextBlock(List { &divider, nullptr }));
}

TEST(FrontPanelPageMoves, ItemsFollowThePagesHighestOrderInModelOrderAndThePageBecomesActive)
{
    FrontPanelModel model;
    model.pages.push_back(page("page2", 1));
    model.items = { item("a", "main", 0), item("x", "page2", 3), item("b", "main", 1), item("c", "main", 2) };
    // The ids are given as b, a, yet a receives 4 and b receives 5: numbering follows the model
    // and starts after x, whose order 3 is the highest on page2.
    moveFrontPanelItemsToPage(model, { "b", "a" }, "page2");
    EXPECT_EQ(model.activePageId, "page2");
    EXPECT_EQ(model.items[0].pageId, "page2");
    EXPECT_EQ(model.items[0].order, 4);
    EXPECT_EQ(model.items[2].order, 5);
    EXPECT_EQ(model.items[3].pageId, "main");
}

// Three knobs in a row unless a case says otherwise; 100 x 100 each.
struct GroupingCase
{
    const char* name;
    std::vector<FrontPanelRect> rects;
    // One flag for each rectangle at the same index; the loop below reads both with one counter,
    // so the two lists must have equal length.
    std::vector<bool> selected;
    bool groupable;
};

// Two controls join when they face each other along enough of the shorter side. For heights 100
// and 60 the limit is 34.8, which is 0.58 of 60: a knob at y 70 shares 30 px and fails, one at y
// 65 shares 35 px and passes. Side by side they may overlap by 1 px but not by 2. In the diagonal
// case neither axis has any overlap, so nothing joins them.
TEST(FrontPanelGrouping, SelectedControlsMustJoinByLanesWithoutAnUnselectedControlInsideTheirSpan)
{
    // In the third case the selected knobs span x 0 to 380 and the unselected one at 140 to 240
    // lies inside, so a frame around the group would enclose a stranger. The L holds because its
    // first knob joins one neighbour to the right and one below; the other two need not face each
    // other.
    const std::vector<GroupingCase> cases {
        { "a row with 40 px gaps", { { 0, 0, 100, 100 }, { 140, 0, 100, 100 }, { 280, 0, 100, 100 } }, { true, true, true }, true },
        { "an L", { { 0, 0, 100, 100 }, { 140, 0, 100, 100 }, { 0, 160, 100, 100 } }, { true, true, true }, true },
        { "an unselected knob between", { { 0, 0, 100, 100 }, { 140, 0, 100, 100 }, { 280, 0, 100, 100 } }, { true, false, true }, false },
        { "overlap 30 < 34.8", { { 0, 0, 100, 100 }, { 120, 70, 100, 60 } }, { true, true }, false },
        { "overlap 35 >= 34.8", { { 0, 0, 100, 100 }, { 120, 65, 100, 60 } }, { true, true }, true },
        { "2 px horizontal overlap", { { 0, 0, 100, 100 }, { 98, 0, 100, 100 } }, { true, true }, false },
        { "1 px horizontal overlap", { { 0, 0, 100, 100 }, { 99, 0, 100, 100 } }, { true, true }, true },
        { "one knob", { { 0, 0, 100, 100 }, { 140, 0, 100, 100 } }, { true, false }, false },
        { "diagonal only", { { 0, 0, 100, 100 }, { 140, 140, 100, 100 } }, { true, true }, false },
    };
    for (const auto& c : cases)
    {
        FrontPanelModel model;
        FrontPanelLaidOutRects rects;
        std::set<juce::String> selected;
        int count = 0;
        for (std::size_t i = 0; i < c.rects.size(); ++i)
        {
            const auto id = "k" + juce::String(static_cast<int>(i));
            model.items.push_back(item(id.toRawUTF8(), "main", static_cast<int>(i)));
            // The rectangles and the selection are both looked up by item id, so the same text has
            // to go into the model, this map and the set.
            rects[id.toStdString()] = c.rects[i];
            if (c.selected[i])
            {
                selected.insert(id);
                // The size of the selection is passed beside the set, so the two have to grow
                // together.
                ++count;
            }
        }
        const auto state = evaluateFrontPanelGrouping(model, selected, count, rects);
        EXPECT_EQ(state.groupable, c.groupable) << c.name;
        // The free number is worked out even when the selection cannot be grouped. No item here
        // has a group, so it is 1 throughout.
        EXPECT_EQ(state.freeGroupId, 1) << c.name;
    }
}

TEST(FrontPanelGrouping, WidgetsOrUndrawnItemsInTheSelectionPreventGroupingAndTheGroupPinsItsMembers)
{
    FrontPanelModel model;
    model.items = { item("a", "main", 0), item("b", "main", 1), item("t", "main", 2, FrontPanelItemKind::text),
                    item("m", "main", 3, FrontPanelItemKind::outputMeter) };
    FrontPanelLaidOutRects rects { { "a", { 10, 20, 100, 100 } }, { "b", { 130, 20, 100, 100 } },
                                   { "t", { 250, 20, 100, 100 } } };

    EXPECT_FALSE(evaluateFrontPanelGrouping(model, { "a", "b", "t" }, 3, rects).groupable) << "a text block";
    EXPECT_FALSE(evaluateFrontPanelGrouping(model, { "a", "b", "m" }, 3, rects).groupable) << "a meter not drawn";
    // Once the meter has a place it counts as a groupable member like the knobs. The text block t
    // lies at exactly the same spot and is not selected, yet it does not block the group: text
    // blocks do not count as intruders.
    rects["m"] = { 250, 20, 100, 100 };
    const auto state = evaluateFrontPanelGrouping(model, { "a", "b", "m" }, 3, rects);
    ASSERT_TRUE(state.canGroup());
    EXPECT_EQ(state.describeGroupId(), "Group ID: None");

    // Grouping pins each member where it was drawn, measured from the page origin (5, 15). Item b
    // was laid out at (130, 20), so it is stored at (125, 5) and marked as manually placed. The
    // group number is the free one found by the evaluation, so the state must be newer than the
    // last change to the groups.
    ASSERT_TRUE(groupFrontPanelItems(model, state, rects, 5.0f, 15.0f));
    EXPECT_EQ(model.items[0].groupId, 1);
    EXPECT_EQ(model.items[3].groupId, 1);
    EXPECT_EQ(model.items[2].groupId, 0);
    EXPECT_TRUE(model.items[1].manualPosition);
    EXPECT_EQ(model.items[1].bounds(), FrontPanelRect(125, 5, 100, 100)) << "the laid-out place less the page origin";
}

TEST(FrontPanelGrouping, TheFreeIdFillsAGapAndUngroupDissolvesWholeGroupsOnThePage)
{
    FrontPanelModel model;
    model.pages.push_back(page("page2", 1));
    std::vector<FrontPanelItem> items;
    for (const auto& [id, groupId, pageId] : { std::tuple { "g1", 1, "main" }, { "g2", 2, "main" }, { "g4", 4, "main" },
                                               { "a", 5, "main" }, { "b", 5, "main" }, { "c", 5, "main" },
                                               { "far", 5, "page2" }, { "loose", 0, "main" } })
    {
        auto i = item(id, pageId, 0);
        // Group numbers are stored in eight bits, which leaves 1 to 255 for groups, with 0 meaning
        // no group.
        i.groupId = static_cast<std::uint8_t>(groupId);
        items.push_back(i);
    }
    model.items = items;

    // No rectangles are passed. The free number and the description come from the model alone: 1,
    // 2, 4 and 5 are in use, so the gap at 3 is taken before 6.
    const auto one = evaluateFrontPanelGrouping(model, { "a" }, 1, {});
    EXPECT_EQ(one.freeGroupId, 3);
    EXPECT_EQ(one.describeGroupId(), "Group ID: 5");
    // An item without a group beside one from group 5 is as mixed as items from two different
    // groups.
    EXPECT_EQ(evaluateFrontPanelGrouping(model, { "a", "loose" }, 2, {}).describeGroupId(), "Group ID: Mixed");
    EXPECT_EQ(evaluateFrontPanelGrouping(model, { "a", "g1" }, 2, {}).describeGroupId(), "Group ID: Mixed");

    // The selection held a alone, but b and c share number 5 on the same page and are released
    // with it.
    ASSERT_TRUE(ungroupFrontPanelItems(model, one));
    // The search result is used without a check for the end, which holds because all three ids
    // were put into the model above.
    for (const char* id : { "a", "b", "c" })
        EXPECT_EQ(std::find_if(model.items.begin(), model.items.end(), [id](const FrontPanelItem& i) { return i.id == id; })->groupId, 0) << id;
    EXPECT_EQ(model.items[6].groupId, 5) << "another page's group 5 stays";
    EXPECT_EQ(model.items[0].groupId, 1);
    // With no grouped item selected there is nothing to dissolve, and the answer is false.
    EXPECT_FALSE(ungroupFrontPanelItems(model, evaluateFrontPanelGrouping(model, { "loose" }, 1, {})));

    FrontPanelModel full;
    for (int id = 1; id <= 255; ++id)
    {
        auto i = item(("i" + juce::String(id)).toRawUTF8(), "main", id);
        i.groupId = static_cast<std::uint8_t>(id);
        full.items.push_back(i);
    }
    // With all 255 numbers in use the answer is 0, the value of an ungrouped item, so it cannot be
    // mistaken for a usable number.
    EXPECT_EQ(evaluateFrontPanelGrouping(full, {}, 0, {}).freeGroupId, 0);
}

} // namespace
} // namespace Vostrelle::Quillmere::Serialization
