/*
 * Checks how front panel documents are written to and read from two forms, JSON-style vars and
 * ValueTrees. Helpers flatten keys, property names and child types into comma-joined strings, so
 * one comparison fixes both which members are written and in what order. expectDefaultDocument
 * describes what comes back when the input holds nothing usable, while richDocument supplies a
 * filled, normalised model for the round trips. The later tests feed partial, mistyped or extreme
 * values to the readers and state the repaired result. The tests share no state and can run in any
 * order.
 */
#include "serialization/FrontPanelModel.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Vostrelle::Quillmere::Serialization;

namespace
{
// A failed parse yields a void var. The failure is reported with its text, but EXPECT does not
// stop the test, so the caller goes on with the void value and may report further failures from
// it.
juce::var json(const char* text)
{
    const auto parsed = juce::JSON::parse(juce::String::fromUTF8(text));
    EXPECT_FALSE(parsed.isVoid()) << text;
    return parsed;
}

// The names come out in the order the object stores them, so reordering the writer's setProperty
// calls breaks the comparisons that use this.
juce::String keysOf(const juce::var& object)
{
    juce::StringArray keys;
    // Anything that is not an object gives a null pointer here and so an empty string, which makes
    // the comparison fail instead of crashing the test.
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            keys.add(property.name.toString());
    return keys.joinIntoString(",");
}

juce::String propertiesOf(const juce::ValueTree& tree)
{
    juce::StringArray names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.add(tree.getPropertyName(i).toString());
    return names.joinIntoString(",");
}

// Repeated types are kept, so the result shows the number of children as well as their order.
juce::String childTypesOf(const juce::ValueTree& tree)
{
    juce::StringArray types;
    for (const auto& child : tree)
        types.add(child.getType().toString());
    return types.joinIntoString(",");
}

void expectDefaultDocument(const FrontPanelModel& model)
{
    EXPECT_EQ(model.accent, 0xFF54B9FFu);
    EXPECT_EQ(model.canvas, FrontPanelCanvas {});
    // ASSERT guards the access to pages[0] below. It leaves this helper only, and the calling test
    // carries on.
    ASSERT_EQ(model.pages.size(), 1u);
    EXPECT_EQ(model.pages[0], FrontPanelPage {});
    EXPECT_EQ(model.activePageId, "main");
    EXPECT_TRUE(model.items.empty());
    EXPECT_TRUE(model.assets.empty());
}

// A document that uses every field, normalised.
FrontPanelModel richDocument()
{
    // The fractions used here, such as 1024.5, 0.25 and 130.5, have exact binary forms, so the
    // round trips can compare with == and no tolerance. Keep to such values when adding fields.
    FrontPanelModel model;
    model.accent = 0x80112233u;
    model.canvas = { 1024.5f, 600.0f };
    model.background.assetId = "asset-bg-1";
    model.background.scaling = FrontPanelBackgroundScaling::center;
    model.background.opacity = 0.25f;
    model.background.offsetX = -12.0f;
    model.background.offsetY = 3.5f;
    model.background.scale = 2.0f;
    model.snap = { true, 16.0f, true, 32.0f };
    // One asset has no digest and the other has one, so that both forms of the var writer's asset
    // record occur in a single document.
    model.assets.push_back({ "asset-bg-1", "image", "image/png", "bg.png", "", "iVBORw0KGgo=" });
    model.assets.push_back({ "other", "image", "image/jpeg", "x.jpg", "abc123", "/9j/" });
    // This page joins the "main" page that a new model already holds, which makes it index 1 in
    // the tests below.
    FrontPanelPage fx;
    fx.id = "fx";
    fx.title = "Effects";
    fx.order = 1;
    fx.visible = false;
    fx.advanced = true;
    // Engages the optional with default contents. A page background that is present but plain has
    // to stay distinct from one that is absent.
    fx.background = FrontPanelBackground {};
    model.pages.push_back(fx);
    model.activePageId = "fx";

    FrontPanelItem knob;
    knob.pageId = "fx";
    knob.targetNodeName = "Delay";
    knob.parameterKey = "delayamt";
    knob.labelOverride = "Time";
    knob.order = 2;
    knob.x = 10.5f;
    knob.y = 20.0f;
    knob.w = 120.0f;
    knob.h = 130.0f;
    knob.manualPosition = true;
    knob.locked = true;
    knob.titleColor = "FFABCDEF";
    knob.groupId = 9;
    // The meter shares page "fx" and group 9 with the knob and starts at x 130.5, just where the
    // knob ends (10.5 + 120), with the same y and height.
    FrontPanelItem meter;
    meter.pageId = "fx";
    meter.kind = FrontPanelItemKind::inputMeter;
    meter.id = "meter-in";
    meter.order = 3;
    meter.x = 130.5f;
    meter.y = 20.0f;
    meter.w = 64.0f;
    meter.h = 130.0f;
    meter.manualPosition = true;
    meter.groupId = 9;
    meter.meterOrientation = FrontPanelMeterOrientation::horizontal;
    meter.meterReleaseMs = 250.0f;
    // The divider sets no group and no title colour, so the tests can check that the var writer
    // leaves those keys out.
    FrontPanelItem divider;
    divider.kind = FrontPanelItemKind::group;
    divider.text = "Section";
    divider.w = 400.0f;
    divider.h = 36.0f;
    divider.fontSize = 14.0f;
    divider.visible = false;
    model.items = { knob, meter, divider };
    // The readers return repaired documents with derived fields filled in. The model has to be in
    // that form already, or == would fail after a correct round trip.
    model.normalize();
    return model;
}
} // namespace

TEST(FrontPanelJson, DefaultDocumentIsWrittenWithFixedKeys)
{
    // An untouched model has neither a background nor assets, and the var form drops both keys.
    // The item list, by contrast, is written even when it is empty.
    const auto written = FrontPanelModel {}.toVar();
    EXPECT_EQ(keysOf(written), "accent,activePageId,canvas,snap,pages,items");
    // The colour is text of eight upper-case hex digits with alpha first: 0xFF54B9FF becomes
    // "FF54B9FF".
    EXPECT_EQ(written["accent"].toString(), "FF54B9FF");
    EXPECT_EQ(written["activePageId"].toString(), "main");
    EXPECT_EQ(keysOf(written["canvas"]), "width,height,scaleMode");
    EXPECT_EQ(static_cast<double>(written["canvas"]["width"]), 900.0);
    EXPECT_EQ(static_cast<double>(written["canvas"]["height"]), 520.0);
    EXPECT_EQ(written["canvas"]["scaleMode"].toString(), "fixed");
    EXPECT_EQ(keysOf(written["snap"]), "layoutEnabled,layoutGridSize,graphEnabled,graphGridSize");
    ASSERT_EQ(written["pages"].size(), 1);
    EXPECT_EQ(keysOf(written["pages"][0]), "id,title,order,visible,advanced");
    EXPECT_EQ(written["pages"][0]["id"].toString(), "main");
    EXPECT_EQ(written["pages"][0]["title"].toString(), "Main");
    // size() is also 0 for a var that is not an array, so the type needs the separate check that
    // follows.
    EXPECT_EQ(written["items"].size(), 0);
    EXPECT_TRUE(written["items"].isArray());
}

TEST(FrontPanelJson, NonObjectsAndEmptyObjectsGiveTheDefaultDocument)
{
    // The last entry is a proper object whose members have the wrong types: pages is an object,
    // items a number and assets a string. Each is ignored on its own and the defaults stay in
    // place.
    for (const auto& value : { json("{}"), json("[1, 2]"), juce::var("frontPanel"), juce::var(), juce::var(4.0),
                               json("{\"pages\": {\"id\": \"x\"}, \"items\": 3, \"assets\": \"a\"}") })
    {
        // The expectations sit in a shared helper, so a failure there would not show which input
        // caused it without this trace.
        SCOPED_TRACE(juce::JSON::toString(value, true));
        expectDefaultDocument(FrontPanelModel::fromVar(value));
    }
    // The first tree is invalid and the second is valid but has no properties or children. Both
    // must end in the same default document.
    expectDefaultDocument(FrontPanelModel::fromValueTree({}));
    expectDefaultDocument(FrontPanelModel::fromValueTree(juce::ValueTree { "frontPanel" }));
}

TEST(FrontPanelJson, RichDocumentSurvivesTextAndTree)
{
    const auto model = richDocument();
    EXPECT_TRUE(model.items[0].groupFramed); // the derived fields are part of what must come back

    // Going through text makes the reader work from what the JSON parser produces, not from the
    // typed vars that toVar built.
    const auto text = juce::JSON::toString(model.toVar(), true);
    EXPECT_EQ(FrontPanelModel::fromVar(juce::JSON::parse(text)), model);

    const auto tree = model.toValueTree();
    EXPECT_EQ(FrontPanelModel::fromValueTree(tree), model);
    // The binary stream is a second way to store the tree. The input stream is told not to copy
    // the data, so bytes must outlive it.
    juce::MemoryOutputStream bytes;
    tree.writeToStream(bytes);
    juce::MemoryInputStream input(bytes.getData(), bytes.getDataSize(), false);
    EXPECT_EQ(FrontPanelModel::fromValueTree(juce::ValueTree::readFromStream(input)), model);
}

TEST(FrontPanelJson, RecordKeysAndConditionalMembers)
{
    const auto model = richDocument();
    const auto written = model.toVar();
    EXPECT_EQ(keysOf(written), "accent,activePageId,canvas,snap,background,assets,pages,items");
    EXPECT_EQ(written["accent"].toString(), "80112233");
    EXPECT_EQ(keysOf(written["background"]), "assetId,scaling,opacity,offsetX,offsetY,scale");
    EXPECT_EQ(written["background"]["scaling"].toString(), "center");
    // In the var form an asset without a digest has no sha256 key, and the next asset, which has
    // one, gets the key just before dataBase64.
    EXPECT_EQ(keysOf(written["assets"][0]), "id,kind,mimeType,name,dataBase64");
    EXPECT_EQ(keysOf(written["assets"][1]), "id,kind,mimeType,name,sha256,dataBase64");
    EXPECT_EQ(keysOf(written["pages"][1]), "id,title,order,visible,advanced,background");
    EXPECT_EQ(written["pages"][1]["background"]["assetId"].toString(), ""); // a page's background always
    // groupFramed is true for this item yet missing from its keys. It is derived, so a reader has
    // to work it out again from the stored fields.
    EXPECT_EQ(keysOf(written["items"][0]),
              "id,pageId,targetNodeName,parameterKey,labelOverride,order,x,y,w,h,manualPosition,visible,locked,kind,"
              "text,fontSize,titleColor,groupId,meterOrientation,meterReleaseMs");
    EXPECT_EQ(written["items"][1]["kind"].toString(), "inputMeter");
    EXPECT_EQ(written["items"][1]["meterOrientation"].toString(), "horizontal");
    const auto& divider = written["items"][2];
    EXPECT_EQ(divider["kind"].toString(), "group");
    EXPECT_FALSE(divider.getDynamicObject()->hasProperty("groupId"));
    EXPECT_FALSE(divider.getDynamicObject()->hasProperty("titleColor"));
    EXPECT_FALSE(divider.getDynamicObject()->hasProperty("groupFramed"));

    const auto tree = model.toValueTree();
    EXPECT_EQ(propertiesOf(tree), "accent,activePageId");
    EXPECT_EQ(childTypesOf(tree), "canvas,snap,background,assets,pages,items");
    // Unlike the var form, the tree lists sha256 for this first asset, whose digest is empty.
    EXPECT_EQ(propertiesOf(tree.getChildWithName("assets").getChild(0)), "id,kind,mimeType,name,sha256,dataBase64");
    EXPECT_EQ(childTypesOf(tree.getChildWithName("pages").getChild(1)), "background");
    // The tree must hold native types: whole numbers as int, positions as double, flags as bool.
    // Comparing values alone would miss a change of type, because var converts freely between
    // them.
    const auto treeItem = tree.getChildWithName("items").getChild(0);
    EXPECT_TRUE(treeItem.getProperty("x").isDouble());
    EXPECT_TRUE(treeItem.getProperty("order").isInt());
    EXPECT_TRUE(treeItem.getProperty("groupId").isInt());
    EXPECT_TRUE(treeItem.getProperty("locked").isBool());
    EXPECT_TRUE(treeItem.getProperty("kind").isString());

    FrontPanelModel plain;
    plain.background.opacity = 0.5f; // no asset: the panel background is left out
    EXPECT_FALSE(plain.toVar().getDynamicObject()->hasProperty("background"));
    // The tree keeps an assets child even with nothing in it, whereas the var form of such a model
    // has no assets key.
    EXPECT_EQ(childTypesOf(plain.toValueTree()), "canvas,snap,assets,pages,items");
}

TEST(FrontPanelJson, AccentTexts)
{
    // Six digits are taken as an opaque colour: "#1e90ff" gains alpha FF and is written back as
    // "FF1E90FF", in upper case and without the hash. A colour name or a JSON number gives the
    // default accent, so 12 is not used as a raw colour value.
    const auto read = [](const char* text) { return FrontPanelModel::fromVar(json(text)); };
    EXPECT_EQ(read(R"({"accent": "#1e90ff"})").accent, 0xFF1E90FFu);
    EXPECT_EQ(read(R"({"accent": "#1e90ff"})").toVar()["accent"].toString(), "FF1E90FF");
    EXPECT_EQ(read(R"({"accent": "blue"})").accent, 0xFF54B9FFu);
    EXPECT_EQ(read(R"({"accent": 12})").accent, 0xFF54B9FFu);
}

TEST(FrontPanelJson, TextFormsOfKindScalingAndOrientation)
{
    // Matching ignores case and accepts several spellings of one kind, such as both word orders
    // for the meters. Writing the item back shows the single canonical name: "METERINPUT" is read
    // and "inputMeter" is written.
    const std::pair<const char*, const char*> kinds[] {
        { "TextBlock", "text" },     { "divider", "group" },         { "METERINPUT", "inputMeter" },
        { "meterOutput", "outputMeter" }, { "knob", "control" },     { "GroupDivider", "group" },
        { "OUTPUTMETER", "outputMeter" }, { "", "control" },
    };
    for (const auto& [text, expected] : kinds)
    {
        // A fresh object for each row keeps a value from an earlier row from leaking into this
        // one.
        auto object = json("{}");
        object.getDynamicObject()->setProperty("kind", text);
        EXPECT_EQ(FrontPanelItem::fromVar(object).toVar()["kind"].toString(), expected) << text;
    }

    const std::pair<const char*, FrontPanelBackgroundScaling> scalings[] {
        { "Stretch", FrontPanelBackgroundScaling::stretch }, { "tile", FrontPanelBackgroundScaling::fill },
        { "FIT", FrontPanelBackgroundScaling::fit },         { "center", FrontPanelBackgroundScaling::center },
    };
    for (const auto& [text, expected] : scalings)
    {
        auto object = json("{}");
        object.getDynamicObject()->setProperty("scaling", text);
        EXPECT_EQ(FrontPanelBackground::fromVar(object).scaling, expected) << text;
    }

    EXPECT_EQ(FrontPanelItem::fromVar(json(R"({"meterOrientation": "Horizontal"})")).meterOrientation,
              FrontPanelMeterOrientation::horizontal);
    // A number is not taken as an enumerator index, so 1 leaves the orientation at vertical.
    EXPECT_EQ(FrontPanelItem::fromVar(json(R"({"meterOrientation": 1})")).meterOrientation,
              FrontPanelMeterOrientation::vertical);
}

TEST(FrontPanelJson, ItemValuesAreConvertedAndBounded)
{
    struct Case
    {
        const char* text;
        int groupId;
        float w, h;
    };
    // Group ids are held to 0..255: 300 becomes 255, -3 becomes 0 and 7.9 loses its fraction.
    // Numeric text is converted, so "12" gives 12. A size too large for a float stops at the
    // largest finite float, while a negative one, null or a bool gives the default 150. The limit
    // has to be applied before narrowing, since casting 1e300 to an int is undefined in C++.
    const Case cases[] {
        { R"({"groupId": 300})", 255, 150, 150 },
        { R"({"groupId": -3})", 0, 150, 150 },
        { R"({"groupId": "12"})", 12, 150, 150 },
        { R"({"groupId": 1e300, "w": 1e300, "h": -1e300})", 255, std::numeric_limits<float>::max(), 150 },
        { R"({"groupId": -1e300, "w": "80", "h": 90.5})", 0, 80, 90.5f },
        { R"({"groupId": 7.9, "w": null, "h": true})", 7, 150, 150 },
    };
    for (const auto& c : cases)
    {
        const auto item = FrontPanelItem::fromVar(json(c.text));
        EXPECT_EQ(item.groupId, c.groupId) << c.text;
        EXPECT_EQ(item.w, c.w) << c.text;
        EXPECT_EQ(item.h, c.h) << c.text;
    }

    // Out-of-range numbers stop at the limit of their own field: the int32 maximum for order, the
    // lowest finite float for x and 96 for the font size.
    const auto hostile = FrontPanelItem::fromVar(json(R"({"order": 1e300, "x": -1e300, "fontSize": 1e300})"));
    EXPECT_EQ(hostile.order, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(hostile.x, -std::numeric_limits<float>::max());
    EXPECT_EQ(hostile.fontSize, 96.0f);

    // A text item cannot belong to a group, so its group id is dropped on reading although 4 is
    // within range.
    const auto textGroup = FrontPanelItem::fromVar(json(R"({"kind": "text", "groupId": 4})"));
    EXPECT_EQ(textGroup.groupId, 0);

    // Input that is not an object still gives a usable item with an id, here "fp-control-value",
    // which ends in the default parameter key.
    const auto defaults = FrontPanelItem::fromVar(juce::var("not an item"));
    EXPECT_EQ(defaults.kind, FrontPanelItemKind::control);
    EXPECT_EQ(defaults.parameterKey, "value");
    EXPECT_EQ(defaults.id, "fp-control-value");
    EXPECT_EQ(defaults.w, 150.0f);
}

TEST(FrontPanelJson, PagesAndTheirBackgrounds)
{
    // A page without an id becomes "main" but keeps its own title. A page without a title takes
    // its id as the title, as the next case shows.
    const auto noId = FrontPanelPage::fromVar(json(R"({"title": "T"})"));
    EXPECT_EQ(noId.id, "main");
    EXPECT_EQ(noId.title, "T");
    const auto noTitle = FrontPanelPage::fromVar(json(R"({"id": "mix", "order": 4, "visible": false})"));
    EXPECT_EQ(noTitle.title, "mix");
    EXPECT_EQ(noTitle.order, 4);
    EXPECT_FALSE(noTitle.visible);
    EXPECT_FALSE(FrontPanelPage::fromVar(json(R"({"id": "a", "background": null})")).background.has_value());
    // Null counts as no background, but any other value engages the optional. The number 5 has no
    // readable members, so the page gets a default background. The ASSERT is needed because
    // dereferencing an empty optional is undefined.
    const auto numberBackground = FrontPanelPage::fromVar(json(R"({"id": "a", "background": 5})"));
    ASSERT_TRUE(numberBackground.background.has_value());
    EXPECT_EQ(*numberBackground.background, FrontPanelBackground {});
    // Opacity 7 is limited to 1, a negative scale is replaced by 1 and the text "9" is read as 9.
    const auto badBackground
        = FrontPanelPage::fromVar(json(R"({"background": {"opacity": 7, "scale": -2, "offsetX": "9"}})"));
    ASSERT_TRUE(badBackground.background.has_value());
    EXPECT_EQ(badBackground.background->opacity, 1.0f);
    EXPECT_EQ(badBackground.background->scale, 1.0f);
    EXPECT_EQ(badBackground.background->offsetX, 9.0f);
    EXPECT_EQ(FrontPanelPage::fromVar(json("[]")), FrontPanelPage {});
}

TEST(FrontPanelJson, AssetDigestIsWrittenToTheTreeEvenWhenEmpty)
{
    const FrontPanelAsset asset { "id", "image", "image/png", "a.png", "", "AAAA" };
    EXPECT_FALSE(asset.toVar().getDynamicObject()->hasProperty("sha256"));
    EXPECT_TRUE(asset.toValueTree().hasProperty("sha256"));
    EXPECT_EQ(FrontPanelAsset::fromVar(asset.toVar()), asset);
    EXPECT_EQ(FrontPanelAsset::fromValueTree(asset.toValueTree()), asset);
    EXPECT_EQ(FrontPanelAsset::fromVar(juce::var(3)), FrontPanelAsset {});
}

TEST(FrontPanelJson, PagesAreWrittenInDisplayOrderAndItemsInStoredOrder)
{
    // The pages are stored as main, a, b with main at order 2 and b at order 1. Page "a" keeps its
    // default order and comes first, so the output is a, b, main. normalize() is not called, so
    // toVar cannot rely on the stored order.
    FrontPanelModel model;
    model.pages = { {}, {}, {} };
    model.pages[0].id = "main";
    model.pages[0].order = 2;
    model.pages[1].id = "a";
    model.pages[2].id = "b";
    model.pages[2].order = 1;
    const auto item = [](const char* pageId, int order, const char* id) {
        FrontPanelItem result;
        result.kind = FrontPanelItemKind::text;
        result.pageId = pageId;
        result.order = order;
        result.id = id;
        return result;
    };
    // Clashing ids are numbered in stored order when read: the writers keep that order, so that a document
    // read back numbers each clash as it was written.
    model.items = { item("b", 0, "b0"), item("a", 5, "a5"), item("a", 1, "a1") };
    // The second entry passes through the tree before it is written, so the display order has to
    // hold after reading as well.
    for (const auto& written : { model.toVar()["pages"], FrontPanelModel::fromValueTree(model.toValueTree()).toVar()["pages"] })
    {
        ASSERT_EQ(written.size(), 3);
        EXPECT_EQ(written[0]["id"].toString(), "a");
        EXPECT_EQ(written[2]["id"].toString(), "main");
    }
    // Sorting by page and order would give a1, a5, b0. The expected b0 first and a1 last prove
    // that the items are not sorted.
    const auto written = model.toVar()["items"];
    ASSERT_EQ(written.size(), 3);
    EXPECT_EQ(written[0]["id"].toString(), "b0");
    EXPECT_EQ(written[2]["id"].toString(), "a1");
    const auto treeItems = model.toValueTree().getChildWithName("items");
    EXPECT_EQ(treeItems.getChild(0).getProperty("id").toString(), "b0");
    EXPECT_EQ(treeItems.getChild(2).getProperty("id").toString(), "a1");
}

TEST(FrontPanelTree, ChildrenOfAnyTypeAreReadAndBadValuesRepaired)
{
    juce::ValueTree tree { "frontPanel" };
    tree.setProperty("accent", "54b9ff", nullptr);
    tree.setProperty("activePageId", "p", nullptr);
    juce::ValueTree canvas { "canvas" };
    // The two sizes are repaired differently: infinity is not a usable number and gives the
    // default 900, while 1e300 is finite and is limited to 4096.
    canvas.setProperty("width", std::numeric_limits<double>::infinity(), nullptr);
    canvas.setProperty("height", 1.0e300, nullptr);
    tree.appendChild(canvas, nullptr);
    juce::ValueTree pages { "pages" };
    // The odd type names here and on the first item show that pages and items are read by their
    // place under the parent, whatever their own type is.
    juce::ValueTree pageTree { "whatever" };
    pageTree.setProperty("id", "p", nullptr);
    juce::ValueTree pageBackground { "background" };
    pageBackground.setProperty("opacity", std::numeric_limits<double>::quiet_NaN(), nullptr);
    pageTree.appendChild(pageBackground, nullptr);
    pages.appendChild(pageTree, nullptr);
    tree.appendChild(pages, nullptr);
    juce::ValueTree items { "items" };
    // Neither item has an id, and both have the same target and parameter, so the generated ids
    // clash. "Gain 1" and "gain" give "fp-gain-1-gain", and the second item gets the suffix "-2".
    juce::ValueTree first { "knob" };
    first.setProperty("targetNodeName", "Gain 1", nullptr);
    first.setProperty("parameterKey", "gain", nullptr);
    // A NaN must not reach the model: it differs even from itself, so a document holding one would
    // not equal its own copy. Here it becomes 0, and the page opacity becomes 1.
    first.setProperty("x", std::numeric_limits<double>::quiet_NaN(), nullptr);
    items.appendChild(first, nullptr);
    juce::ValueTree second { "item" };
    second.setProperty("targetNodeName", "Gain 1", nullptr);
    second.setProperty("parameterKey", "gain", nullptr);
    items.appendChild(second, nullptr);
    tree.appendChild(items, nullptr);

    const auto model = FrontPanelModel::fromValueTree(tree);
    EXPECT_EQ(model.accent, 0xFF54B9FFu);
    // The extra parentheses keep the preprocessor from splitting the braced value into two macro
    // arguments at its comma.
    EXPECT_EQ(model.canvas, (FrontPanelCanvas { 900.0f, 4096.0f }));
    ASSERT_EQ(model.pages.size(), 2u);
    // The tree has no "main" page, so one is added at the front. The active page is stored by id
    // and therefore still means "p" after the shift.
    EXPECT_EQ(model.pages[0].id, "main"); // inserted in front
    EXPECT_EQ(model.pages[1].id, "p");
    ASSERT_TRUE(model.pages[1].background.has_value());
    EXPECT_EQ(model.pages[1].background->opacity, 1.0f);
    EXPECT_EQ(model.activePageId, "p");
    ASSERT_EQ(model.items.size(), 2u);
    EXPECT_EQ(model.items[0].id, "fp-gain-1-gain");
    EXPECT_EQ(model.items[1].id, "fp-gain-1-gain-2");
    EXPECT_EQ(model.items[0].x, 0.0f);
}
