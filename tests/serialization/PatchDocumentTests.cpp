/*
 * Checks that a patch document (metadata, front panel, editor view sizes and variants) can be
 * written into graph JSON or a ValueTree and read back unchanged. fullDocument() supplies the
 * sample, which is merged into a graph's JSON text and parsed again, and expectSameDocument()
 * compares the result with the start. The other tests feed the readers odd input: broken text,
 * wrapped and flat layouts, metadata in several places, out-of-range sizes. The tests share no
 * state; only the PatchDocumentFile tests touch the disk, each in a folder of its own.
 */
#include "serialization/GraphStateJson.h"
#include "serialization/PatchDocument.h"

#include "graphcore/Graph.h"

#include <gtest/gtest.h>

#include <tuple>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere::Serialization;

namespace
{
// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. After a failure the caller goes on with a void var.
juce::var json(const juce::String& text)
{
    const auto parsed = juce::JSON::parse(text);
    EXPECT_FALSE(parsed.isVoid()) << text;
    return parsed;
}

// Keeps the order in which the object stores its members, so tests can check the order as well as
// the names. A value that is no object gives an empty string.
juce::String keysOf(const juce::var& object)
{
    juce::StringArray keys;
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            keys.add(property.name.toString());
    return keys.joinIntoString(",");
}

// Compares printed text because two juce::var objects are equal only when they hold the same
// object pointer. Member order therefore counts as a difference too.
bool sameJson(const juce::var& a, const juce::var& b)
{
    return juce::JSON::toString(a, true) == juce::JSON::toString(b, true);
}

// Holds no descriptors and no document members, so whatever else shows up in a written patch was
// put there by patchDocumentToVar.
const juce::String emptyGraphText { R"({"type": "GraphState", "async": false, "version": 1, "settings": {}, "nodes": [], "edges": []})" };

// A document that uses every part.
PatchDocument fullDocument()
{
    PatchDocument document;
    document.metadata.patchId = "factory.warm";
    document.metadata.patchUuid = "0123456789abcdef0123456789abcdef";
    document.metadata.title = "Warm Pad";
    document.metadata.author = "Someone";
    document.metadata.description = "Line one\nline two";
    document.metadata.category = "reverb";
    document.metadata.tags = { "ambient", "pad" };
    document.frontPanel.accent = 0xFF112233u;
    FrontPanelItem knob;
    knob.targetNodeName = "Gain 1";
    knob.parameterKey = "gain";
    document.frontPanel.items.push_back(knob);
    // The layout pair stays unset on purpose, so tests can see that only the operate and graph
    // sizes are written.
    document.editorViewSizes.operate = { 900, 600 };
    document.editorViewSizes.graph = { 1400, 900 };
    VariantScopeEntry gain;
    gain.name = "Gain 1";
    gain.values["gain"] = 0.5;
    // An empty description and one module with one value: the smallest variant that still has
    // content after normalising.
    document.variants.variants.push_back({ "Loud", "", { { gain } } });
    // The sample is normalised before use, so a comparison with a document that was read does not
    // fail over mere normalisation.
    document.normalize();
    return document;
}

// Variants are compared through their JSON form, which does not carry the default state. A
// difference there goes unnoticed here, so check it directly if it matters to a test.
void expectSameDocument(const PatchDocument& a, const PatchDocument& b)
{
    EXPECT_EQ(a.metadata, b.metadata);
    EXPECT_EQ(a.frontPanel, b.frontPanel);
    EXPECT_EQ(a.editorViewSizes, b.editorViewSizes);
    EXPECT_TRUE(sameJson(patchVariantsToVar(a.variants), patchVariantsToVar(b.variants)));
}

// A file in a private temporary folder, removed with the fixture.
class PatchDocumentFile : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Picks a name that is not taken yet, so runs that overlap do not share a folder. The
        // folder does not exist until createDirectory() below.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("quillmere-patch-document", "", false);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // folder. TearDown still runs.
        ASSERT_TRUE(folder.createDirectory().wasOk());
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder;
};
} // namespace

TEST(PatchDocumentText, WrittenPatchKeepsTheGraphKeysFirst)
{
    GraphCore::Graph graph;
    // Takes the text from the real serializer instead of a literal, so the test notices when the
    // serializer's key order changes.
    const auto graphText = serializeGraphToJsonText(&graph, nullptr, GraphCore::GraphSettings {});
    const auto text = patchDocumentToVar(fullDocument(), graphText);
    // The written patch must stay on one line, even though the sample's description contains a
    // line break; that one has to appear as an escape.
    EXPECT_FALSE(text.containsAnyOf("\r\n"));
    const auto root = json(text);
    // The six graph members keep their places and the four document members follow in this fixed
    // order.
    EXPECT_EQ(keysOf(root), "type,async,version,settings,nodes,edges,metadata,frontPanel,editorViewSizes,variants");
    EXPECT_EQ(root["type"].toString(), "GraphState");
    EXPECT_EQ(static_cast<int>(root["version"]), 1);
    EXPECT_EQ(keysOf(root["metadata"]), "patchId,patchUuid,title,author,description,category,tags");
    EXPECT_EQ(keysOf(root["editorViewSizes"]), "operateWidth,operateHeight,graphWidth,graphHeight");

    // Descriptors, when present, stay between the cables and the document.
    const auto withDescriptors = patchDocumentToVar(
        PatchDocument {}, R"({"type": "GraphState", "async": true, "version": 1, "settings": {}, "nodes": [], )"
                          R"("edges": [], "descriptors": [], "variants": "old"})");
    // A member that exists already keeps its position and new ones go to the end. "variants" was
    // in the input, so it comes before metadata, frontPanel and editorViewSizes here, unlike in
    // the case above.
    EXPECT_EQ(keysOf(json(withDescriptors)),
              "type,async,version,settings,nodes,edges,descriptors,variants,metadata,frontPanel,editorViewSizes");
    EXPECT_TRUE(json(withDescriptors)["variants"].isObject()); // replaced in its old place
}

TEST(PatchDocumentText, DocumentAndGraphSplitAndRejoinLosslessly)
{
    const auto document = fullDocument();
    const auto text = patchDocumentToVar(document, emptyGraphText);
    // The empty file argument means there is no file name to take a title from, so the title can
    // come from the text alone.
    const auto contents = parsePatchFileText(text, {});
    expectSameDocument(contents.document, document);
    EXPECT_EQ(contents.graphText, text); // the flat layout hands the whole text to the graph loader
    // The flat layout has no separate settings for this reader to hand over, so they stay at their
    // defaults.
    EXPECT_EQ(contents.settings, GraphCore::GraphSettings {});

    // The graph text passed in here already contains the document members from the first write.
    // They have to be replaced, not added a second time, for the result to equal the first text.
    const auto again = patchDocumentToVar(contents.document, contents.graphText);
    EXPECT_TRUE(sameJson(json(again), json(text)));
}

TEST(PatchDocumentText, EmptyDocumentWritesEmptyViewSizesAndMinimalMetadata)
{
    const auto root = json(patchDocumentToVar(PatchDocument {}, emptyGraphText));
    // Title, author and category are written even when nothing is set, with "misc" as the
    // category. The ids, the description and the tags are left out when empty.
    EXPECT_TRUE(sameJson(root["metadata"], json(R"({"title": "", "author": "", "category": "misc"})")));
    EXPECT_TRUE(sameJson(root["editorViewSizes"], json("{}")));
    EXPECT_TRUE(sameJson(root["variants"], json(R"({"items": []})")));
    // The colour is stored as text of eight hex digits with alpha first, not as a number.
    EXPECT_EQ(root["frontPanel"]["accent"].toString(), "FF54B9FF");
    EXPECT_EQ(editorViewSizesFromVar(root["editorViewSizes"]), EditorViewSizes {});
}

// There is no object to add members to in these cases: plain words, an array, an empty text and an
// object that is never closed. The caller gets its own text back instead of losing it.
TEST(PatchDocumentText, GraphTextThatIsNoObjectIsReturnedUnchanged)
{
    for (const juce::String text : { "not json", "[1, 2]", "", "{\"unterminated\": " })
        EXPECT_EQ(patchDocumentToVar(fullDocument(), text), text);
}

TEST(PatchDocumentText, UnreadableTextGivesTheDefaultDocument)
{
    // Balanced brackets nested 100000 deep. A parser that recursed once per level could run out of
    // stack, so this input must end in the default document like the other unreadable ones.
    const juce::String deep = juce::String::repeatedString("[", 100000) + juce::String::repeatedString("]", 100000);
    for (const juce::String& text : juce::StringArray { "not json", "", "[1, 2]", "\"text\"", deep })
    {
        const auto contents = parsePatchFileText(text, {});
        // The text is still passed on untouched, which leaves the graph loader to decide what to
        // do with it.
        EXPECT_EQ(contents.graphText, text);
        EXPECT_EQ(contents.document.metadata, PatchMetadata {});
        EXPECT_EQ(contents.document.frontPanel, FrontPanelModel {});
        EXPECT_TRUE(contents.document.variants.variants.empty());
    }
}

// A "graph" object at the root marks the wrapped layout. Only then are its content and
// "patchSettings" taken out separately; variants may be a bare array here.
TEST(PatchDocumentText, WrappedLayoutHandsOverGraphAndSettings)
{
    const auto contents = parsePatchFileText(R"({
        "graph": {"type": "GraphState", "nodes": [], "edges": []},
        "patchSettings": {"modulationResolutionDivider": 8},
        "metadata": {"title": "Wrapped"},
        "variants": [{"name": "A"}]
    })", {});
    // The inner graph is printed again as text of its own, so it is compared as JSON, and it must
    // come out on one line although the source spans several.
    EXPECT_TRUE(sameJson(json(contents.graphText), json(R"({"type": "GraphState", "nodes": [], "edges": []})")));
    EXPECT_FALSE(contents.graphText.containsAnyOf("\r\n"));
    EXPECT_EQ(contents.settings.modulationResolutionDivider, 8);
    // The divider that "patchSettings" does not mention keeps its default of 4, while the one that
    // is given becomes 8.
    EXPECT_EQ(contents.settings.automationResolutionDivider, 4);
    EXPECT_EQ(contents.document.metadata.title, "Wrapped");
    ASSERT_EQ(contents.document.variants.variants.size(), 1u);

    // Without "graph" the text counts as flat, so "patchSettings" is ignored: the divider stays 4
    // instead of 8, and the whole text goes to the graph loader.
    const juce::String withoutGraph = R"({"patchSettings": {"modulationResolutionDivider": 8}, "nodes": [], "edges": []})";
    const auto flat = parsePatchFileText(withoutGraph, {});
    EXPECT_EQ(flat.settings.modulationResolutionDivider, 4);
    EXPECT_EQ(flat.graphText, withoutGraph);

    // A null "graph" does not make the layout wrapped, so the 2 given here is not used.
    const auto nullGraph = parsePatchFileText(R"({"graph": null, "patchSettings": {"automationResolutionDivider": 2}})", {});
    EXPECT_EQ(nullGraph.settings.automationResolutionDivider, 4);
}

TEST(PatchDocumentMetadata, SourcesOfTheMetadata)
{
    struct Case
    {
        const char* name;
        const char* root;
        const char* title;
    };
    // The first source that is present wins: a non-null "metadata" member, then metadata members
    // at the root, then the front panel's metadata. Presence decides, not usefulness. A null
    // "author" at the root already selects the root, so the title is empty and not "C"; a string
    // as "metadata" is selected too and gives defaults, not "B".
    const Case cases[] {
        { "metadata member", R"({"metadata": {"title": "A"}, "title": "B"})", "A" },
        { "root members", R"({"title": " B ", "frontPanel": {"metadata": {"title": "C"}}})", "B" },
        { "null metadata falls back", R"({"metadata": null, "title": "B"})", "B" },
        { "a null root member counts", R"({"author": null, "frontPanel": {"metadata": {"title": "C"}}})", "" },
        { "string metadata gives defaults", R"({"metadata": "x", "title": "B"})", "" },
        { "front panel metadata", R"({"frontPanel": {"metadata": {"title": "C"}}})", "C" },
        { "nothing", R"({"frontPanel": {"metadata": null}})", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(patchDocumentFromVar(json(c.root), {}).metadata.title, c.title) << c.name;
}

TEST(PatchDocumentMetadata, NormalisationOfTextsCategoryAndTags)
{
    // Tag text is split at commas, semicolons and line breaks, but not inside single or double
    // quotes, which stay part of the tag. "Ambient" is dropped as a repeat of "ambient", and the
    // blank piece between two semicolons is dropped as well, leaving four tags.
    const auto read = patchMetadataFromVar(json(R"({"patchId": 42, "title": " T ", "author": true,
        "category": " Reverb ", "tags": "ambient, pad; Ambient\n\"a,b\" ;  ;'c;d'"})"));
    EXPECT_EQ(read.patchId, "42");
    EXPECT_EQ(read.title, "T");
    // Values that are not strings go through var's text conversion, which turns true into "1".
    EXPECT_EQ(read.author, "1");
    EXPECT_EQ(read.category, "reverb");
    EXPECT_EQ(read.tags.joinIntoString("|"), "ambient|pad|\"a,b\"|'c;d'");

    // Array elements are trimmed and compared without regard to case. "pad" repeats " Pad ", the
    // first spelling stays, the empty tag goes and the number 5 becomes text.
    EXPECT_EQ(patchMetadataFromVar(json(R"({"tags": [" Pad ", "pad", "", 5]})")).tags.joinIntoString("|"), "Pad|5");
    EXPECT_EQ(patchMetadataFromVar(json(R"({"category": ""})")).category, "misc");
    EXPECT_EQ(patchMetadataFromVar(json(R"({"category": "   "})")).category, "misc");
    EXPECT_EQ(patchMetadataFromVar(juce::var(7)), PatchMetadata {});

    // Only one side has tags, so a swap that forgot them would leave "x" in the wrong object.
    PatchMetadata a;
    a.title = "A";
    a.tags = { "x" };
    PatchMetadata b;
    b.title = "B";
    a.swap(b);
    EXPECT_EQ(a.title, "B");
    EXPECT_TRUE(a.tags.isEmpty());
    EXPECT_EQ(b.tags[0], "x");
}

TEST_F(PatchDocumentFile, TitleComesFromAnExistingFileName)
{
    const auto file = folder.getChildFile("my_warm_pad.p00tch");
    // The file has to exist for its name to count. Its content does not matter, because the text
    // to parse is passed separately.
    ASSERT_TRUE(file.replaceWithText("{}"));
    // A title of blanks counts as missing after trimming, so the file name may replace it.
    const auto untitled = juce::String(R"({"metadata": {"title": "  "}, "nodes": [], "edges": []})");
    EXPECT_EQ(parsePatchFileText(untitled, file).document.metadata.title, "my warm pad");
    EXPECT_EQ(parsePatchFileText("not json", file).document.metadata.title, "my warm pad");
    EXPECT_EQ(parsePatchFileText(R"({"title": "Kept"})", file).document.metadata.title, "Kept");
    EXPECT_EQ(parsePatchFileText(untitled, {}).document.metadata.title, "");
    // Neither a path with no file behind it nor a folder provides a title.
    EXPECT_EQ(parsePatchFileText(untitled, folder.getChildFile("missing_file.p00tch")).document.metadata.title, "");
    EXPECT_EQ(parsePatchFileText(untitled, folder).document.metadata.title, "");

    // Only the last extension is removed, so the dot in "v1.2" survives: "v1.2_final.subp00tch"
    // becomes "v1.2_final" and then "v1.2 final".
    const auto dotted = folder.getChildFile("v1.2_final.subp00tch");
    ASSERT_TRUE(dotted.replaceWithText("{}"));
    EXPECT_EQ(parsePatchFileText(untitled, dotted).document.metadata.title, "v1.2 final");
}

TEST(PatchDocumentViewSizes, ReadingAndWriting)
{
    struct Case
    {
        const char* json;
        EditorViewSize operate, layout, graph;
    };
    // Width and height count only as a pair: if either is missing, zero or negative, both become
    // 0. Larger values are limited to 8192, text such as "640" is converted and 480.9 loses its
    // fraction. 1e300 does not fit an int, so the limit has to apply before the conversion; it
    // ends up as 8192.
    const Case cases[] {
        { R"({"operateWidth": 900, "operateHeight": 0})", {}, {}, {} },
        { R"({"graphWidth": 10000, "graphHeight": 700})", {}, {}, { 8192, 700 } },
        { R"({"layoutWidth": "640", "layoutHeight": 480.9})", {}, { 640, 480 }, {} },
        { R"({"operateWidth": 1e300, "operateHeight": -1e300, "graphWidth": 1e300, "graphHeight": 1e300})", {}, {},
          { 8192, 8192 } },
        { R"({"operateWidth": -5, "operateHeight": 5, "layoutWidth": null})", {}, {}, {} },
    };
    for (const auto& c : cases)
    {
        const auto sizes = editorViewSizesFromVar(json(c.json));
        EXPECT_EQ(sizes.operate, c.operate) << c.json;
        EXPECT_EQ(sizes.layout, c.layout) << c.json;
        EXPECT_EQ(sizes.graph, c.graph) << c.json;
    }
    EXPECT_EQ(editorViewSizesFromVar(juce::var("x")), EditorViewSizes {});

    EditorViewSizes sizes;
    sizes.layout = { 800, 500 };
    sizes.graph = { 1000, 0 }; // unset pairs are left out
    EXPECT_EQ(keysOf(editorViewSizesToVar(sizes)), "layoutWidth,layoutHeight");
    const auto tree = editorViewSizesToValueTree(sizes);
    EXPECT_EQ(tree.getType().toString(), "editorViewSizes");
    EXPECT_EQ(tree.getNumProperties(), 2);
    // The tree keeps sizes as integers, not as text.
    EXPECT_TRUE(tree.getProperty("layoutWidth").isInt());
    EXPECT_EQ(editorViewSizesFromValueTree(tree).layout, (EditorViewSize { 800, 500 }));
    EXPECT_EQ(editorViewSizesFromValueTree({}), EditorViewSizes {});

    // Each tuple holds the width and height going in, then the pair expected back. Naming
    // std::tuple once fixes the element type for the bare lists after it.
    for (const auto& [w, h, ew, eh] : { std::tuple { 5, 0, 0, 0 }, { 0, 5, 0, 0 }, { 9000, 9000, 8192, 8192 },
                                        { 1, 1, 1, 1 }, { -1, 400, 0, 0 } })
    {
        // sanitizeEditorViewSize changes its arguments in place, and the bindings refer to const
        // list elements, so it needs copies.
        int width = w, height = h;
        sanitizeEditorViewSize(width, height);
        EXPECT_EQ(width, ew);
        EXPECT_EQ(height, eh);
    }
}

// Both types report whether the stored size changed, but differ in what they accept.
// EditorViewSizes refuses the preset browser and unknown modes and limits values to 8192;
// EditorViewSizeSlots has a slot for the preset browser and applies no limit.
TEST(PatchDocumentViewSizes, SetSizeForModeAndSlots)
{
    EditorViewSizes sizes;
    EXPECT_FALSE(sizes.setSizeForMode(editorViewModePresetBrowser, 800, 600));
    EXPECT_FALSE(sizes.setSizeForMode(editorViewModeOperate, 800, 0));
    EXPECT_FALSE(sizes.setSizeForMode(7, 800, 600));
    EXPECT_FALSE(sizes.setSizeForMode(-1, 800, 600));
    EXPECT_EQ(sizes, EditorViewSizes {});
    EXPECT_TRUE(sizes.setSizeForMode(editorViewModeEditGraph, 20000, 600));
    EXPECT_EQ(sizes.graph, (EditorViewSize { 8192, 600 }));
    // 9000 is limited to 8192 before the comparison, which equals what 20000 left behind, so
    // nothing changes.
    EXPECT_FALSE(sizes.setSizeForMode(editorViewModeEditGraph, 9000, 600));
    EXPECT_TRUE(sizes.setSizeForMode(editorViewModeLayout, 640, 480));
    EXPECT_EQ(sizes.layout, (EditorViewSize { 640, 480 }));

    EditorViewSizeSlots slots;
    EXPECT_TRUE(slots.exchange(editorViewModePresetBrowser, 1000, 700));
    EXPECT_EQ(slots.load(editorViewModePresetBrowser), (EditorViewSize { 1000, 700 }));
    EXPECT_FALSE(slots.exchange(editorViewModePresetBrowser, 1000, 700));
    EXPECT_TRUE(slots.exchange(7, 20000, 300)); // any unknown mode uses the operate slot, without a limit
    EXPECT_EQ(slots.load(editorViewModeOperate), (EditorViewSize { 20000, 300 }));
    // A difference of one in the height alone is a change.
    EXPECT_TRUE(slots.exchange(editorViewModeOperate, 20000, 301));
    EXPECT_FALSE(slots.exchange(editorViewModeLayout, 0, 300));
    EXPECT_EQ(slots.load(editorViewModeLayout), EditorViewSize {});
    // Clearing uses the same mapping as storing: the unknown mode -4 empties the operate slot and
    // leaves the preset browser's alone.
    slots.clear(-4);
    EXPECT_EQ(slots.load(editorViewModeOperate), EditorViewSize {});
    EXPECT_EQ(slots.load(editorViewModePresetBrowser), (EditorViewSize { 1000, 700 }));
}

TEST(PatchDocumentTree, StateTreeChildrenGiveTheDocument)
{
    const auto document = fullDocument();
    juce::ValueTree state { "parameters-1.0.0" };
    state.appendChild(patchMetadataToValueTree(document.metadata), nullptr);
    state.appendChild(document.frontPanel.toValueTree(), nullptr);
    state.appendChild(editorViewSizesToValueTree(document.editorViewSizes), nullptr);
    state.appendChild(patchVariantsToValueTree(document.variants), nullptr);

    const auto metadataTree = state.getChildWithName("metadata");
    juce::StringArray properties;
    for (int i = 0; i < metadataTree.getNumProperties(); ++i)
        properties.add(metadataTree.getPropertyName(i).toString());
    EXPECT_EQ(properties.joinIntoString(","), "patchId,patchUuid,title,author,description,category,tags");
    EXPECT_TRUE(metadataTree.getProperty("tags").isArray());

    // Goes through the binary form, so the properties, including the tag array, must survive
    // writing and reading as bytes and not just stay in memory.
    juce::MemoryOutputStream bytes;
    state.writeToStream(bytes);
    // The false means the stream reads from the buffer of "bytes" without copying it, so "bytes"
    // must outlive it and stay unchanged.
    juce::MemoryInputStream input(bytes.getData(), bytes.getDataSize(), false);
    expectSameDocument(patchDocumentFromValueTree(juce::ValueTree::readFromStream(input)), document);

    // Without a "metadata" child the front panel's is used; tags may be delimited text there.
    juce::ValueTree legacy { "parameters-1.0.0" };
    auto frontPanel = FrontPanelModel {}.toValueTree();
    juce::ValueTree nested { "metadata" };
    nested.setProperty("title", "Legacy", nullptr);
    // Delimited text follows the same rules as in JSON: "A" repeats "a", so two tags remain.
    nested.setProperty("tags", "a;b;A", nullptr);
    frontPanel.appendChild(nested, nullptr);
    legacy.appendChild(frontPanel, nullptr);
    const auto read = patchDocumentFromValueTree(legacy);
    EXPECT_EQ(read.metadata.title, "Legacy");
    EXPECT_EQ(read.metadata.tags.joinIntoString(","), "a,b");

    // An invalid tree is accepted and gives a document with default parts.
    const auto empty = patchDocumentFromValueTree({});
    EXPECT_EQ(empty.metadata, PatchMetadata {});
    EXPECT_EQ(empty.frontPanel, FrontPanelModel {});
    EXPECT_EQ(empty.editorViewSizes, EditorViewSizes {});
}
