/*
 * Pins down how the embedded factory list becomes preset records and how a patch's text is found
 * by id or by record. The first two tests read the shipped resources; the others pass a small fake
 * resource table, so the list and the texts behind it are fully known. A list entry supplies id,
 * file name and flags, the file name is resolved to a resource name, and the text of that resource
 * supplies title, author, category and tags. Bad input is expected to give defaults, a missing
 * mark or no result.
 */
#include "presets/FactoryPresets.h"

#include "plugin/PrivateFolder.h"
#include "presets/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vostrelle::Quillmere::Presets;

namespace
{

using Vostrelle::Quillmere::Tests::FakeResources;
using Vostrelle::Quillmere::Tests::idsOf;

// Returns the first match as a pointer into the vector, so it is valid only while the vector is
// neither changed nor destroyed; nullptr if there is none.
const PresetRecord* findRecord(const std::vector<PresetRecord>& records, const std::string& id)
{
    for (const auto& record : records)
        if (record.id == id)
            return &record;
    return nullptr;
}

TEST(FactoryPresets, TheShippedInitPatchIsOnlyAHiddenWelcomeCopy)
{
    std::vector<PresetRecord> records;
    collectFactoryPresetRecords(records);

    // A Welcome copy carries the prefix in its record id, while its patchId keeps the plain one.
    // The plain id must have no record of its own.
    const auto* init = findRecord(records, "welcome:vo.quillmere.factory.init");
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(findRecord(records, "vo.quillmere.factory.init"), nullptr);
    EXPECT_TRUE(init->hidden);
    EXPECT_FALSE(init->missing);
    EXPECT_EQ(init->patchId, std::optional<std::string>("vo.quillmere.factory.init"));
    EXPECT_EQ(init->title, "Init");
    EXPECT_EQ(init->author, "Vostrelle");
    EXPECT_EQ(init->tags, std::vector<std::string> { "internal" });
    EXPECT_EQ(init->category, presetCategoryWelcome);
    EXPECT_EQ(init->folder, "Welcome");
    EXPECT_EQ(init->kind, presetKindPatch);
    EXPECT_EQ(init->source, presetSourceFactory);
    EXPECT_EQ(init->sourceName, "Factory");
    EXPECT_EQ(init->resourceName, "init_p00tch");
    EXPECT_TRUE(init->hasPatchSource());
}

TEST(FactoryPresets, TheInitPatchIsFoundByItsExactId)
{
    const auto text = findFactoryPatchText(factoryInitPatchId);
    ASSERT_TRUE(text.has_value());
    int size = 0;
    const char* data = getNamedResource("init_p00tch", size);
    // The text has to be the embedded bytes read as UTF-8, with nothing reformatted on the way.
    EXPECT_EQ(*text, juce::String::fromUTF8(data, size));
    EXPECT_EQ(loadFactoryPresetTextById("vo.quillmere.factory.init"), text);

    // Ids passed to the lookup are not trimmed, so a leading or trailing space makes them unknown,
    // unlike ids inside the list, which are.
    for (const char* id : { "", " vo.quillmere.factory.init", "vo.quillmere.factory.init ", "vo.quillmere.factory.nothing" })
        EXPECT_FALSE(findFactoryPatchText(id).has_value()) << '"' << id << '"';
}

TEST(FactoryPresets, ListFileNamesResolveToResourceNames)
{
    // The resolver answers only with names present in this table; an otherwise well-formed name
    // without a resource gives no result.
    FakeResources resources({ { "factory_presets_json", "[]" },
                              { "init_p00tch", "{}" },
                              { "circulardelay70_p00tch", "{}" },
                              { "pitchdelay_spread_p00tch", "{}" },
                              { "monocrusher_subp00tch", "{}" } });
    // Matching ignores case, turns the dot into an underscore and drops dashes and spaces:
    // circular-delay-70.p00tch becomes circulardelay70_p00tch. Underscores stay, and a name
    // already in resource form resolves to itself.
    const struct
    {
        const char* name;
        std::optional<std::string> resolved;
    } cases[] = {
        { "init_p00tch", "init_p00tch" },
        { "init.p00tch", "init_p00tch" },
        { "Init.P00tch", "init_p00tch" },
        { "circular-delay-70.p00tch", "circulardelay70_p00tch" },
        { "pitchdelay_spread.p00tch", "pitchdelay_spread_p00tch" },
        { "mono-crusher.subp00tch", "monocrusher_subp00tch" },
        { "mono crusher.subp00tch", "monocrusher_subp00tch" },
        { "nothing.p00tch", std::nullopt },
        { ".", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveFactoryResourceName(c.name, resources.table), c.resolved) << '"' << c.name << '"';
}

TEST(FactoryPresets, RecordsFollowTheListAndThePatchMetadata)
{
    // Each entry covers one case: flags given as number or text, a file without a resource, padded
    // strings, a text that is not JSON, and a hidden patch. The last four have no usable id, being
    // no object at all or having an id that is absent, blank or null.
    FakeResources resources({
        { "factory_presets_json", R"([
            {"patchId": "vo.quillmere.factory.hall", "resourceName": "hall.p00tch", "featured": 1},
            {"patchId": "vo.quillmere.factory.crusher", "resourceName": "Crusher.SUBP00TCH", "featured": "yes"},
            {"patchId": "vo.quillmere.factory.gone", "resourceName": "gone.p00tch"},
            {"patchId": " vo.quillmere.factory.flat ", "resourceName": " flat.p00tch ", "hidden": "0"},
            {"patchId": "vo.quillmere.factory.broken", "resourceName": "broken.p00tch"},
            {"patchId": "vo.quillmere.factory.secret", "resourceName": "hall.p00tch", "hidden": "TRUE"},
            "not an object",
            {"resourceName": "hall.p00tch"},
            {"patchId": "   ", "resourceName": "hall.p00tch"},
            {"patchId": null, "resourceName": "hall.p00tch"}
        ])" },
        { "hall_p00tch", R"({"type": "GraphState", "nodes": [], "edges": [],
            "metadata": {"title": " Hall ", "author": "Vostrelle", "description": "Large", "category": "filter",
                         "tags": ["", " chorus ", 5]}})" },
        { "crusher_subp00tch", R"({"type": "GraphState", "nodes": [], "edges": [], "title": "Crusher"})" },
        { "flat_p00tch", R"({"title": "Flat", "author": "Someone", "category": "Reverb", "tags": "a, b",
                              "metadata": "not an object"})" },
        { "broken_p00tch", "{ not json" },
    });
    std::vector<PresetRecord> records;
    collectFactoryPresetRecords(records, resources.table);

    // Ten entries give six records: hall yields two, its Welcome copy first, four others yield one
    // each, and the hidden one and the four without an id yield none. The text "0" for hidden
    // counts as false, so flat stays.
    EXPECT_EQ(idsOf(records), (std::vector<std::string> { "welcome:vo.quillmere.factory.hall", "vo.quillmere.factory.hall",
                                                          "vo.quillmere.factory.crusher", "vo.quillmere.factory.gone",
                                                          "vo.quillmere.factory.flat", "vo.quillmere.factory.broken" }));
    // Stops the test here if the count is wrong, since the fixed indices below would read past the
    // end.
    ASSERT_EQ(records.size(), 6u);

    const auto& welcome = records[0];
    EXPECT_EQ(welcome.category, presetCategoryWelcome);
    EXPECT_EQ(welcome.folder, "Welcome");
    EXPECT_EQ(welcome.patchId, std::optional<std::string>("vo.quillmere.factory.hall"));
    EXPECT_FALSE(welcome.hidden);

    const auto& hall = records[1];
    EXPECT_EQ(hall.title, "Hall");
    EXPECT_EQ(hall.author, "Vostrelle");
    EXPECT_EQ(hall.description, "Large");
    // The category text "filter" maps to index 4, whose folder name differs from the text in the
    // patch.
    EXPECT_EQ(hall.category, 4);
    EXPECT_EQ(hall.folder, "Filter / EQ");
    // The empty tag is dropped, the padded one trimmed, and the number 5 kept as text.
    EXPECT_EQ(hall.tags, (std::vector<std::string> { "chorus", "5" }));
    EXPECT_EQ(hall.resourceName, "hall_p00tch");
    EXPECT_EQ(hall.kind, presetKindPatch);
    EXPECT_EQ(hall.title, welcome.title);

    // A submodule gets no Welcome copy, featured or not; its metadata may sit at the root.
    const auto& crusher = records[2];
    // The list writes the extension in capitals, so the kind must be recognised regardless of
    // case. This text has its title at the root and no metadata object.
    EXPECT_EQ(crusher.kind, presetKindSubmodule);
    EXPECT_EQ(crusher.category, presetCategorySubmodules);
    EXPECT_EQ(crusher.folder, "Submodules");
    EXPECT_EQ(crusher.title, "Crusher");
    EXPECT_EQ(crusher.resourceName, "crusher_subp00tch");

    const auto& gone = records[3];
    // An entry whose resource does not exist still gets a record, marked missing and filled with
    // defaults.
    EXPECT_TRUE(gone.missing);
    EXPECT_EQ(gone.title, "Untitled");
    EXPECT_EQ(gone.category, presetCategoryMisc);
    EXPECT_EQ(gone.folder, "Misc");
    // An unresolved name stays as the list wrote it, whereas hall.p00tch above was replaced by
    // hall_p00tch.
    EXPECT_EQ(gone.resourceName, "gone.p00tch");
    // The record has neither a matching resource nor a file to fall back on, so there is no text.
    EXPECT_FALSE(loadFactoryPresetText(gone, resources.table).has_value());

    // Texts of the list are trimmed; a "metadata" that is not an object sends the reader to the root.
    const auto& flat = records[4];
    EXPECT_EQ(flat.patchId, std::optional<std::string>("vo.quillmere.factory.flat"));
    EXPECT_EQ(flat.title, "Flat");
    EXPECT_EQ(flat.author, "Someone");
    EXPECT_EQ(flat.category, 0);
    // Tags are taken from an array; the single string "a, b" is not split and gives none.
    EXPECT_TRUE(flat.tags.empty());

    const auto& broken = records[5];
    // Missing refers to the resource, not to its content. A text that cannot be parsed costs the
    // record its metadata, but loading it still returns the raw text unchanged.
    EXPECT_FALSE(broken.missing);
    EXPECT_EQ(broken.title, "Untitled");
    EXPECT_EQ(broken.category, presetCategoryMisc);
    EXPECT_EQ(loadFactoryPresetText(broken, resources.table), std::optional<juce::String>("{ not json"));
}

TEST(FactoryPresets, OnlyTheFirstEntryOfAnIdIsTried)
{
    FakeResources resources({
        { "factory_presets_json", R"([{"patchId": "a", "resourceName": "missing.p00tch"},
                                      {"patchId": "a", "resourceName": "second.p00tch"},
                                      {"patchId": "b", "resourceName": "second.p00tch", "hidden": true}])" },
        { "second_p00tch", "second" },
    });
    // The first entry with id a names an absent resource, and the search ends there although the
    // second entry would resolve.
    EXPECT_FALSE(findFactoryPatchText("a", resources.table).has_value());
    // Hidden entries can still be found by id; the flag does not affect this lookup.
    EXPECT_EQ(findFactoryPatchText("b", resources.table), std::optional<juce::String>("second"));
}

TEST(FactoryPresets, AnUnusableListGivesNothing)
{
    // In turn: an empty text, broken JSON, a lone object where an array is needed, and a bare
    // number.
    for (const char* list : { "", "{ not json", R"({"patchId": "a", "resourceName": "a.p00tch"})", "42" })
    {
        // The patch a_p00tch exists in the table, so an empty result can only come from the list.
        FakeResources resources({ { "factory_presets_json", list }, { "a_p00tch", "{}" } });
        std::vector<PresetRecord> records;
        collectFactoryPresetRecords(records, resources.table);
        EXPECT_TRUE(records.empty()) << list;
        EXPECT_FALSE(findFactoryPatchText("a", resources.table).has_value()) << list;
    }
    // Here the list resource is absent altogether, which must behave like an unusable one.
    FakeResources noList(std::vector<FakeResources::Entry> { { "a_p00tch", "{}" } });
    std::vector<PresetRecord> records;
    collectFactoryPresetRecords(records, noList.table);
    EXPECT_TRUE(records.empty());
}

TEST(FactoryPresets, RecordTextComesFromTheResourceElseTheFile)
{
    FakeResources resources({ { "factory_presets_json", "[]" }, { "hall_p00tch", "resource" } });
    Vostrelle::Quillmere::Tests::PrivateFolder folder;
    ASSERT_TRUE(folder.isValid());
    const auto file = folder.get().getChildFile("mine.p00tch");
    ASSERT_TRUE(file.replaceWithText("from file", false, false, nullptr));

    PresetRecord record;
    record.resourceName = "hall.p00tch";
    // The record names both a resource and a file with different contents, so the returned text
    // shows which of them was used.
    record.file = file;
    EXPECT_EQ(loadFactoryPresetText(record, resources.table), std::optional<juce::String>("resource"));
    // This name has no resource, so the same record now falls back to its file.
    record.resourceName = "elsewhere.p00tch";
    EXPECT_EQ(loadFactoryPresetText(record, resources.table), std::optional<juce::String>("from file"));
    // With the file gone as well, while the record still points to it, the result is empty.
    ASSERT_TRUE(file.deleteFile());
    EXPECT_FALSE(loadFactoryPresetText(record, resources.table).has_value());
}

} // namespace
