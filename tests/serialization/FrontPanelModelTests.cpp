/*
 * Checks how a front-panel document is repaired, ordered, searched and extended. Small helpers
 * build items and pages; many tests then plant bad, clashing or missing values, call normalize and
 * compare the exact result. An item's own normalize sees that item alone, while the model's also
 * settles what depends on the others: the main page, distinct ids, group numbers and group frames.
 * Those steps build on each other, since a frame needs a group number that survived the clearing
 * of lone ones. The last two tests work on models that were not normalised, where new ids and
 * orders must already avoid the ones in use.
 */
#include "serialization/FrontPanelModel.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <tuple>

using namespace Vostrelle::Quillmere::Serialization;

namespace
{
// NaN compares false with everything, so a plain clamp would let it through; values like this and
// the infinity below need a test of their own.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The kind is left at its default, which is a control. The id stays unset, so normalising derives
// it from the module and the key.
FrontPanelItem control(const juce::String& module, const juce::String& key = "value")
{
    FrontPanelItem item;
    item.targetNodeName = module;
    item.parameterKey = key;
    return item;
}

// A manually placed control whose module name is made from its position, so controls at different
// places get different ids. The default size of 150 x 150 is what the expected boxes below are
// worked out from.
FrontPanelItem placed(float x, float y, std::uint8_t group, float w = 150.0f, float h = 150.0f)
{
    auto item = control("m" + juce::String(x) + "x" + juce::String(y));
    item.x = x;
    item.y = y;
    item.w = w;
    item.h = h;
    item.groupId = group;
    item.manualPosition = true;
    return item;
}

// An empty title is left empty on purpose, so that normalising has to fill it in.
FrontPanelPage page(const juce::String& id, const juce::String& title = {}, int order = 0)
{
    FrontPanelPage result;
    result.id = id;
    result.title = title;
    result.order = order;
    return result;
}

juce::StringArray pageIds(const FrontPanelModel& model)
{
    juce::StringArray ids;
    for (const auto& p : model.pages)
        ids.add(p.id);
    return ids;
}

juce::StringArray itemIds(const FrontPanelModel& model)
{
    juce::StringArray ids;
    for (const auto& item : model.items)
        ids.add(item.id);
    return ids;
}
} // namespace

TEST(FrontPanelModel, DefaultDocumentHasOnlyTheMainPage)
{
    const FrontPanelModel model;
    EXPECT_EQ(model.accent, 0xFF54B9FFu);
    EXPECT_EQ(model.canvas.width, 900.0f);
    EXPECT_EQ(model.canvas.height, 520.0f);
    ASSERT_EQ(model.pages.size(), 1u);
    EXPECT_EQ(model.pages[0].id, "main");
    EXPECT_EQ(model.pages[0].title, "Main");
    EXPECT_TRUE(model.pages[0].visible);
    EXPECT_FALSE(model.pages[0].background.has_value());
    EXPECT_EQ(model.activePageId, "main");
    EXPECT_TRUE(model.items.empty());
    EXPECT_TRUE(model.assets.empty());
}

TEST(FrontPanelModel, MainPageAndActivePageAreRepaired)
{
    FrontPanelModel empty;
    empty.pages.clear();
    empty.activePageId = "gone";
    empty.normalize();
    EXPECT_EQ(pageIds(empty).joinIntoString(","), "main");
    EXPECT_EQ(empty.pages[0].title, "Main");
    EXPECT_EQ(empty.activePageId, "main");

    FrontPanelModel others;
    others.pages = { page("b"), page("c") };
    others.activePageId = "x";
    others.normalize();
    // A missing main page is put in front of the others, whose order stays as it was. An unknown
    // active id then falls back to it.
    EXPECT_EQ(pageIds(others).joinIntoString(","), "main,b,c");
    EXPECT_EQ(others.pages[1].title, "b"); // an empty title takes the id
    EXPECT_EQ(others.activePageId, "main");

    FrontPanelModel kept;
    // An existing main page keeps its place and its title, and a valid active page is left alone.
    kept.pages = { page("b"), page("main", "Home") };
    kept.activePageId = "b";
    kept.normalize();
    EXPECT_EQ(pageIds(kept).joinIntoString(","), "b,main");
    EXPECT_EQ(kept.activePageId, "b");

    FrontPanelModel twoMains;
    // An empty page id turns into "main" even when another page already has that id. Both pages
    // stay, and a search by id finds the first one.
    twoMains.pages = { page("", "First"), page("main", "Second") };
    twoMains.normalize();
    EXPECT_EQ(pageIds(twoMains).joinIntoString(","), "main,main");
    ASSERT_NE(twoMains.findPage("main"), nullptr);
    EXPECT_EQ(twoMains.findPage("main")->title, "First");
    EXPECT_EQ(twoMains.findPage("Main"), nullptr); // case matters
}

// A size below the minimum is replaced by the kind's default, not raised to the minimum: a control
// 63 wide becomes 150, while 64 is kept. A divider may be as low as 28 and falls back to 320 x 36.
// Font sizes and release times are clamped once they are usable, so font 5 becomes 8 and release
// 9000 becomes 5000, but font 0 becomes 22 and release -1 becomes 700. Release 0 still counts as
// usable and is raised to 20.
TEST(FrontPanelModel, ItemNormalisationReplacesAndClampsBadValues)
{
    struct Case
    {
        FrontPanelItemKind kind;
        float w, h, fontSize, release;
        float expectedW, expectedH, expectedFont, expectedRelease;
    };
    const Case cases[] {
        { FrontPanelItemKind::control, 63, 64, 0, 0, 150, 64, 22, 20 },
        { FrontPanelItemKind::group, 63, 28, 200, -1, 320, 28, 96, 700 },
        { FrontPanelItemKind::group, 400, 27, 5, 9000, 400, 36, 8, 5000 },
        { FrontPanelItemKind::text, notANumber, inf, notANumber, inf, 150, 150, 22, 700 },
        { FrontPanelItemKind::outputMeter, 64, 63, -3, 20, 64, 150, 22, 20 },
    };
    for (const auto& c : cases)
    {
        FrontPanelItem item;
        item.kind = c.kind;
        item.w = c.w;
        item.h = c.h;
        item.fontSize = c.fontSize;
        item.meterReleaseMs = c.release;
        item.x = notANumber;
        item.y = -inf;
        item.pageId = "";
        item.normalize();
        SCOPED_TRACE(frontPanelItemKindToString(c.kind) + " " + juce::String(c.w) + "x" + juce::String(c.h));
        EXPECT_EQ(item.w, c.expectedW);
        EXPECT_EQ(item.h, c.expectedH);
        EXPECT_EQ(item.fontSize, c.expectedFont);
        EXPECT_EQ(item.meterReleaseMs, c.expectedRelease);
        EXPECT_EQ(item.x, 0.0f);
        EXPECT_EQ(item.y, 0.0f);
        EXPECT_EQ(item.pageId, "main");
        // An item outside any framed group has its own bounds as its frame, and they are taken
        // after the size and position were repaired.
        EXPECT_EQ(item.groupFrame, (FrontPanelRect { 0, 0, item.w, item.h }));
    }
}

TEST(FrontPanelModel, ItemDefaultsFollowTheKind)
{
    FrontPanelItem knob;
    // An empty key of a control becomes "value" before the id is made, so the id already ends in
    // it.
    knob.normalize();
    EXPECT_EQ(knob.parameterKey, "value");
    EXPECT_EQ(knob.id, "fp-control-value");

    FrontPanelItem label;
    label.kind = FrontPanelItemKind::text;
    label.text = "Hello World";
    // A text block cannot belong to a group, so its number is cleared. The meter below keeps its
    // 4, because an item alone cannot know whether it has partners; that is settled by the model.
    label.groupId = 4;
    label.normalize();
    EXPECT_EQ(label.id, "fp-text-hello-world");
    EXPECT_EQ(label.parameterKey, "");
    EXPECT_EQ(label.groupId, 0);

    FrontPanelItem meter;
    meter.kind = FrontPanelItemKind::outputMeter;
    meter.groupId = 4;
    meter.normalize();
    // Meters have no parameter key, so the id ends in the dash that would have come before it.
    EXPECT_EQ(meter.id, "fp-outputmeter-");
    EXPECT_EQ(meter.groupId, 4);
}

TEST(FrontPanelModel, CanvasBackgroundAndSnapSanitisers)
{
    // Finite values are clamped to 320 to 4096 across and 220 to 4096 down. Values that are not
    // finite have no nearest limit and take the default 900 x 520.
    FrontPanelCanvas canvas { 100.0f, 5000.0f };
    canvas.sanitize();
    EXPECT_EQ(canvas, (FrontPanelCanvas { 320.0f, 4096.0f }));
    canvas = { notANumber, -inf };
    canvas.sanitize();
    EXPECT_EQ(canvas, (FrontPanelCanvas { 900.0f, 520.0f }));
    canvas = { 5000.0f, 100.0f };
    canvas.sanitize();
    EXPECT_EQ(canvas, (FrontPanelCanvas { 4096.0f, 220.0f }));

    // Zero, negative and NaN sizes take the fallback the caller gives; a positive size is clamped
    // to 2 to 256, so 1 becomes 2 and 300 becomes 256. Sizes need not be whole: 12.5 is kept.
    for (const auto& [value, fallback, expected] : { std::tuple { 0.0f, 10.0f, 10.0f }, { 1.0f, 10.0f, 2.0f },
                                                     { 300.0f, 20.0f, 256.0f }, { -4.0f, 20.0f, 20.0f },
                                                     { notANumber, 20.0f, 20.0f }, { 12.5f, 10.0f, 12.5f } })
        EXPECT_EQ(sanitizeGridSize(value, fallback), expected) << value;

    FrontPanelSnap snap;
    snap.layoutGridSize = 0.0f;
    snap.graphGridSize = inf;
    // The two grids have different fallbacks, 10 for the layout and 20 for the graph, so they must
    // not be swapped.
    snap.sanitize();
    EXPECT_EQ(snap.layoutGridSize, 10.0f);
    EXPECT_EQ(snap.graphGridSize, 20.0f);

    FrontPanelBackground background;
    background.opacity = 3.0f;
    background.offsetX = inf;
    background.offsetY = 7.0f;
    background.scale = 0.0f;
    background.scaling = static_cast<FrontPanelBackgroundScaling>(9);
    // Opacity is clamped to 0 to 1, but a scale of 0 is replaced by 1, since it would leave
    // nothing of the image. One bad offset does not reset the other.
    background.sanitize();
    EXPECT_EQ(background.opacity, 1.0f);
    EXPECT_EQ(background.offsetX, 0.0f);
    EXPECT_EQ(background.offsetY, 7.0f);
    EXPECT_EQ(background.scale, 1.0f);
    EXPECT_EQ(static_cast<int>(background.scaling), 9); // left alone; written as "fill"
    background.opacity = -1.0f;
    background.scale = notANumber;
    background.sanitize();
    EXPECT_EQ(background.opacity, 0.0f);
    EXPECT_EQ(background.scale, 1.0f);
    // An opacity that is not a number becomes fully opaque, not invisible as a negative one does.
    background.opacity = notANumber;
    background.sanitize();
    EXPECT_EQ(background.opacity, 1.0f);
}

TEST(FrontPanelModel, BaseIdsAreLowerCaseWithSafeCharacters)
{
    EXPECT_EQ(makeFrontPanelItemBaseId("Gain 1", "gain"), "fp-gain-1-gain");
    EXPECT_EQ(makeFrontPanelItemBaseId("outputMeter", ""), "fp-outputmeter-");
    EXPECT_EQ(makeFrontPanelItemBaseId("", "value"), "fp--value");
    // The ü takes two bytes in UTF-8 but is one character, so it turns into one dash. The dot
    // becomes a dash as well, while the underscore in the key is kept.
    EXPECT_EQ(makeFrontPanelItemBaseId(juce::String::fromUTF8("Fl\xc3\xbc" "gel.A"), "x_y"), "fp-fl-gel-a-x_y");
}

TEST(FrontPanelModel, UniqueIdsNumberLaterClashes)
{
    FrontPanelModel model;
    // The first of several equal ids stays plain and the later ones count from 2 in model order.
    // Each module and key has its own count, so both "Gain 1" and "m" reach -2.
    model.items = { control("Gain 1", "gain"), control("m"), control("Gain 1", "gain"), control("m"), control("m") };
    model.items[1].id = "keep-me"; // a control's id always follows its target
    model.normalize();
    EXPECT_EQ(itemIds(model).joinIntoString(","),
              "fp-gain-1-gain,fp-m-value,fp-gain-1-gain-2,fp-m-value-2,fp-m-value-3");

    FrontPanelModel texts;
    FrontPanelItem hello;
    hello.kind = FrontPanelItemKind::text;
    hello.text = "Hello World";
    FrontPanelItem named = hello;
    // The third item would also become -2, but finds it held by an explicit id and moves on to -3.
    named.id = "fp-text-hello-world-2"; // taken before the generated clash reaches it
    texts.items = { hello, named, hello };
    texts.normalize();
    EXPECT_EQ(itemIds(texts).joinIntoString(","),
              "fp-text-hello-world,fp-text-hello-world-2,fp-text-hello-world-3");

    FrontPanelModel unnamed;
    // An empty module name leaves nothing between the two dashes of the id.
    unnamed.items = { control(""), control("") };
    unnamed.normalize();
    EXPECT_EQ(itemIds(unnamed).joinIntoString(","), "fp--value,fp--value-2");

    // Normalising again changes nothing.
    auto again = model;
    again.normalize();
    EXPECT_EQ(again, model);
}

TEST(FrontPanelModel, ManyClashingItemsGetDistinctIds)
{
    FrontPanelModel model;
    model.items.assign(3000, control("same"));
    model.normalize();
    // A set drops duplicates, so equal sizes prove that all 3000 ids differ.
    std::set<juce::String> ids;
    for (const auto& item : model.items)
        ids.insert(item.id);
    EXPECT_EQ(ids.size(), model.items.size());
    // The plain id counts as number one, so the last of 3000 items ends in 3000.
    EXPECT_EQ(model.items.back().id, "fp-same-value-3000");
}

// A group needs at least two members on the same page. Number 3 appears once on main and once on
// b, so both are cleared. The text block loses its 7 before members are counted, which leaves its
// partner alone and clears that one too.
TEST(FrontPanelModel, LoneGroupNumbersAreCleared)
{
    FrontPanelModel model;
    FrontPanelPage second = page("b");
    model.pages.push_back(second);
    auto a = placed(0, 0, 3);
    auto otherPage = placed(150, 0, 3);
    otherPage.pageId = "b";
    auto hiddenPartner = placed(0, 200, 5);
    auto shownPartner = placed(150, 200, 5);
    hiddenPartner.visible = false;
    FrontPanelItem label;
    label.kind = FrontPanelItemKind::text;
    label.groupId = 7;
    auto withLabel = placed(400, 0, 7);
    model.items = { a, otherPage, hiddenPartner, shownPartner, label, withLabel };
    model.normalize();
    EXPECT_EQ(model.items[0].groupId, 0);
    EXPECT_EQ(model.items[1].groupId, 0);
    EXPECT_EQ(model.items[2].groupId, 5); // hidden members still count
    EXPECT_EQ(model.items[3].groupId, 5);
    EXPECT_FALSE(model.items[3].groupFramed); // but a hidden one is not framed
    EXPECT_EQ(model.items[4].groupId, 0);
    EXPECT_EQ(model.items[5].groupId, 0);
}

TEST(FrontPanelModel, GroupFramesNeedConnectedMembersAndNoIntruder)
{
    struct Case
    {
        const char* name;
        std::vector<FrontPanelItem> items;
        bool framed;
        FrontPanelRect box;
    };
    // Grouped but without a fixed place, so its coordinates do not say where it will be drawn, and
    // the whole group goes unframed.
    auto unplaced = placed(150, 0, 1);
    unplaced.manualPosition = false;
    auto intruder = placed(200, 0, 0);
    auto hiddenIntruder = placed(200, 0, 0);
    hiddenIntruder.visible = false;
    auto textIntruder = placed(200, 0, 0);
    textIntruder.kind = FrontPanelItemKind::text;
    auto otherGroupIntruder = placed(200, 0, 2);
    // Gives group 2 a second member, so that its number is not cleared as a lone one and the
    // intruder really belongs to another group. At y 300 it lies outside the box of group 1.
    auto otherGroupPartner = placed(200, 300, 2);
    // Distance does not matter, only facing: knobs at x 0 and 400 share the box 0 to 550, and
    // whatever visible control stands at 200 breaks it. Two 150 px knobs side by side with y 0 and
    // 70 face each other over 80 px, which is too little; with y 60 it is 90 px, which is enough.
    // In the chain the outer knobs come first and the joining one last, so the result cannot
    // depend on neighbours being adjacent in the model.
    const std::vector<Case> cases {
        { "touching", { placed(0, 0, 1), placed(150, 0, 1) }, true, { 0, 0, 300, 150 } },
        { "one pixel overlap", { placed(0, 0, 1), placed(149, 0, 1) }, true, { 0, 0, 299, 150 } },
        { "two pixel overlap", { placed(0, 0, 1), placed(148, 0, 1) }, false, {} },
        { "overlapping vertically", { placed(0, 0, 1), placed(0, 100, 1) }, false, {} },
        { "stacked", { placed(0, 0, 1), placed(10, 200, 1) }, true, { 0, 0, 160, 350 } },
        { "too little facing", { placed(0, 0, 1), placed(150, 70, 1) }, false, {} },
        { "enough facing", { placed(0, 0, 1), placed(150, 60, 1) }, true, { 0, 0, 300, 210 } },
        { "far apart", { placed(0, 0, 1), placed(400, 0, 1) }, true, { 0, 0, 550, 150 } },
        { "ungrouped intruder", { placed(0, 0, 1), placed(400, 0, 1), intruder }, false, {} },
        { "hidden intruder", { placed(0, 0, 1), placed(400, 0, 1), hiddenIntruder }, true, { 0, 0, 550, 150 } },
        { "text never intrudes", { placed(0, 0, 1), placed(400, 0, 1), textIntruder }, true, { 0, 0, 550, 150 } },
        { "other group intrudes", { placed(0, 0, 1), placed(400, 0, 1), otherGroupIntruder, otherGroupPartner }, false, {} },
        { "member not placed", { placed(0, 0, 1), unplaced }, false, {} },
        { "chain", { placed(0, 0, 1), placed(300, 0, 1), placed(150, 0, 1) }, true, { 0, 0, 450, 150 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FrontPanelModel model;
        model.items = c.items;
        model.normalize();
        // The first two items of every case belong to group 1; any intruder or further member
        // comes after them.
        const auto& first = model.items[0];
        const auto& second = model.items[1];
        EXPECT_EQ(first.groupFramed, c.framed);
        // The first member in model order owns the frame and the second does not, though both
        // carry the same box.
        EXPECT_EQ(first.groupFrameOwner, c.framed);
        EXPECT_EQ(second.groupFramed, c.framed && second.manualPosition);
        EXPECT_FALSE(second.groupFrameOwner);
        if (c.framed)
        {
            EXPECT_EQ(first.groupFrame, c.box);
            EXPECT_EQ(second.groupFrame, c.box);
        }
        else
        {
            // Without a common frame each member falls back to its own bounds, so the frame
            // rectangle can be read in either case.
            EXPECT_EQ(first.groupFrame, first.bounds());
            EXPECT_EQ(second.groupFrame, second.bounds());
        }
    }
}

TEST(FrontPanelModel, SortedViewsKeepTheModelOrder)
{
    FrontPanelModel model;
    model.pages = { page("main", "Main", 2), page("x", "beta", 1), page("y", "Alpha", 1), page("z", "alpha", 1) };
    juce::StringArray sortedPages;
    for (const auto* p : model.getSortedPages())
        sortedPages.add(p->id);
    // The order decides first, which puts main with its 2 last. Among the pages with order 1 the
    // title decides, so x, titled "beta", moves behind y and z although it comes before them in
    // the model.
    EXPECT_EQ(sortedPages.joinIntoString(","), "y,z,x,main");
    EXPECT_EQ(pageIds(model).joinIntoString(","), "main,x,y,z");

    const auto item = [](const char* pageId, int order, const char* id) {
        FrontPanelItem result;
        result.pageId = pageId;
        result.order = order;
        result.id = id;
        return result;
    };
    model.items = { item("b", 0, "q"), item("a", 5, "r"), item("a", 1, "S"), item("a", 1, "s2"), item("B", 9, "t"),
                    item("a", 1, "s") };
    juce::StringArray sortedItems;
    for (const auto* i : model.getSortedItems())
        sortedItems.add(i->id);
    // Items sort by page id, then order, then id, with capitals before small letters: page "B"
    // comes before "a", and on page "a" the items of order 1 run S, s, s2. Item r follows with
    // order 5, and page "b" is last.
    EXPECT_EQ(sortedItems.joinIntoString(","), "t,S,s,s2,r,q");
}

TEST(FrontPanelModel, ColourTexts)
{
    constexpr FrontPanelColour fallback = 0x12345678u;
    // Six digits are opaque colours and eight begin with the alpha, so "#ABCDEF00" has alpha AB.
    // One leading # and blanks around the text are accepted; any other length, a digit that is not
    // hexadecimal, a second # or a 0x prefix gives the fallback.
    const std::pair<const char*, FrontPanelColour> cases[] {
        { "#54B9FF", 0xFF54B9FFu },  { "54b9ff", 0xFF54B9FFu },    { "8054B9FF", 0x8054B9FFu },
        { "  #abcdef ", 0xFFABCDEFu }, { "#ABCDEF00", 0xABCDEF00u }, { "#54B9F", fallback },
        { "red", fallback },          { "12345G78", fallback },     { "", fallback },
        { "   ", fallback },          { "##54B9FF", fallback },     { "0x54B9FF", fallback },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseColourString(text, fallback), expected) << text;
    EXPECT_EQ(colourToString(0xFF54B9FFu), "FF54B9FF");
    // The text is padded to eight digits; without the leading zeros it could not be read back.
    EXPECT_EQ(colourToString(0x0000000Au), "0000000A");
}

TEST(FrontPanelControls, IdsTakeTheNextFreeNumberAndOrdersFollowTheHighestOnThePage)
{
    FrontPanelModel model;
    EXPECT_EQ(model.makeUniqueItemId("fp-mix-value"), "fp-mix-value");
    // An empty base would give an empty id, so a fixed name takes its place.
    EXPECT_EQ(model.makeUniqueItemId(""), "fp-item");
    EXPECT_EQ(model.nextItemOrderOnPage("main"), 0);

    for (const auto* id : { "fp-mix-value", "fp-mix-value-2" })
    {
        auto& item = model.items.emplace_back(control("Mix"));
        item.id = id;
        item.order = 4;
    }
    model.items.back().pageId = "other";
    // Both the plain id and -2 are taken, so the count goes on to 3. Ids are distinct across the
    // whole model: the item on page "other" counts here, although it does not count for the order
    // on main.
    EXPECT_EQ(model.makeUniqueItemId("fp-mix-value"), "fp-mix-value-3");
    EXPECT_EQ(model.nextItemOrderOnPage("main"), 5);
    model.items.front().order = std::numeric_limits<std::int32_t>::max();
    // One more than the largest value would overflow a signed integer, so the order stays at the
    // maximum and two items may then share it.
    EXPECT_EQ(model.nextItemOrderOnPage("main"), std::numeric_limits<std::int32_t>::max()) << "no wrap to the bottom";
}

TEST(FrontPanelControls, FindOrAddReusesTheModulesControlOrAddsOneOnTheActivePage)
{
    FrontPanelModel model;
    auto& second = model.pages.emplace_back();
    second.id = "second";
    model.activePageId = "second";

    auto& added = model.findOrAddControlItem("Mix Bus", "value", "Level");
    EXPECT_EQ(added.id, "fp-mix-bus-value");
    EXPECT_EQ(added.pageId, "second");
    EXPECT_EQ(added.labelOverride, "Level");
    EXPECT_EQ(added.order, 0);
    // The returned reference is the item in the model itself, so hiding it here changes what the
    // next call finds.
    added.visible = false;

    // The same module and key lead back to the existing item, which is shown again instead of
    // being doubled. No item is added, so the earlier reference stays valid.
    auto& again = model.findOrAddControlItem("Mix Bus", "value", "");
    EXPECT_EQ(&again, &model.items.front());
    EXPECT_TRUE(again.visible);
    EXPECT_EQ(model.items.size(), 1u);
    // The module alone is not enough for a match; the parameter key has to agree as well.
    EXPECT_EQ(model.findControlItem("Mix Bus", "other"), nullptr);
}
