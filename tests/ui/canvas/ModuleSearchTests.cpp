// The module search as a plain function: a small catalogue and preset snapshot, and what each query and
// category lists, with which score, in which order.

#include "../UiTestEnvironment.h"

#include "ui/canvas/ModuleSearch.h"
#include "ui/graphview/GraphViewComponent.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Presets::ModuleCatalogCategory;
using Presets::PresetRecord;

// Each entry reaches the query "gain" by a different route: title, type id, category name or
// description. "Room" has no such route, "GainlessProcessor" has an empty title so that its type
// id is shown instead, and "Gain Ghost" would match but for its type, which the fixture refuses.
std::vector<ModuleCatalogCategory> smallCatalogue()
{
    return {
        { "levels",
          "Levels",
          "",
          { { "GainProcessor", "Gain", "Scales a signal." },
            { "GainStageProcessor", "Stage", "Trims the input." },
            { "TrimProcessor", "PreGain", "" },
            { "AutogainProcessor", "Leveller", "" },
            { "GhostProcessor", "Gain Ghost", "Never built." } } },
        { "again", "Again Tools", "", { { "WidthProcessor", "Width", "Stereo width." } } },
        { "effects",
          "Effects",
          "",
          { { "DelayProcessor", "Echo", "Adds gain to repeats." },
            { "ReverbProcessor", "Room", "Diffuse tail." },
            { "GainlessProcessor", "", "" } } },
    };
}

// Builds a record that the search lists as it stands: submodule kind, neither hidden nor missing,
// and backed by an embedded resource, so it needs no file on disk. Tests then spoil one property
// at a time.
PresetRecord submodule(std::string title, std::string description = {}, std::string author = {},
                       std::vector<std::string> tags = {})
{
    PresetRecord record;
    // The id must be composed before the next line moves the title away.
    record.id = "sub:" + title;
    record.title = std::move(title);
    record.description = std::move(description);
    record.author = std::move(author);
    record.tags = std::move(tags);
    record.kind = Presets::presetKindSubmodule;
    record.sourceName = "User";
    record.resourceName = "embedded_submodule";
    return record;
}

// The sources hold pointers into this object's own catalogue and records, so a copied or moved
// fixture would still search the original's vectors. Use it in place.
struct SearchFixture
{
    SearchFixture()
    {
        records.push_back(submodule("Drum Bus", "Punchy drums", "Ann", { "glue" }));
        records.push_back(submodule("Vocal", "Voice chain", "Glue Works", { "glue" }));
        records.push_back(submodule("echo box", "Short echo"));
        records.push_back(submodule("Echo Box", "Long echo"));
        records.push_back(submodule("")); // shown as "Submodule", described by its source
        records.push_back(submodule("Subtle Space", "Ambience"));
        // This record and the next three must never be listed: a patch, a hidden one, a missing
        // one, and one with neither resource nor file. Their titles contain both "sub" and "glue",
        // so a filter that let one through would add a row to those queries.
        auto patch = submodule("Gain Patch sub glue");
        patch.kind = Presets::presetKindPatch;
        records.push_back(patch);
        auto hidden = submodule("Hidden sub glue");
        hidden.hidden = true;
        records.push_back(hidden);
        auto missing = submodule("Missing sub glue");
        missing.missing = true;
        records.push_back(missing);
        auto nowhere = submodule("Nowhere sub glue");
        nowhere.resourceName.clear();
        records.push_back(nowhere);
        // The file has to exist on disk, because "Tape" has no embedded resource and is listed
        // only while its file is there.
        file.replaceWithText("{}");
        auto onDisk = submodule("Tape", "Saturation");
        onDisk.resourceName.clear();
        onDisk.file = file;
        records.push_back(onDisk);

        // Pointers to the vectors themselves, not to their elements, so a test may push to or edit
        // them afterwards and the next search sees the change.
        sources.catalogue = &catalogue;
        sources.records = &records;
        sources.isTypeOffered = [](const std::string& typeId) { return typeId != "GhostProcessor"; };
        sources.submodulesOffered = true;
    }

    // Reduces each row to its shown name and score, in the order the search returned them, so one
    // comparison checks filtering, scoring and sorting together. An empty category means no
    // restriction.
    std::vector<std::pair<std::string, int>> list(std::string_view query, std::string_view category = {}) const
    {
        std::vector<std::pair<std::string, int>> rows;
        for (const auto& row : collectModuleBrowserEntries(sources, query, category))
            rows.emplace_back(row.displayName.toStdString(), row.score);
        return rows;
    }

    // Must stay declared before the file member, whose initialiser calls it. It also deletes the
    // file when the fixture goes.
    juce::TemporaryFile temporary { ".quillmere" };
    juce::File file = temporary.getFile();
    std::vector<ModuleCatalogCategory> catalogue = smallCatalogue();
    std::vector<PresetRecord> records;
    ModuleSearchSources sources;
};

using Rows = std::vector<std::pair<std::string, int>>;
} // namespace

TEST(ModuleSearch, ScoresOrdersAndFiltersEachQueryAndCategory)
{
    const SearchFixture fixture;
    // With no query every row scores 1 and keeps its collected order: catalogue order first, then
    // the submodules in record order. "Stage" ahead of "PreGain" shows that nothing is sorted by
    // name here.
    const Rows everything { { "Gain", 1 },     { "Stage", 1 },     { "PreGain", 1 },   { "Leveller", 1 },
                            { "Width", 1 },    { "Echo", 1 },      { "Room", 1 },      { "GainlessProcessor", 1 },
                            { "Drum Bus", 1 }, { "Vocal", 1 },     { "echo box", 1 },  { "Echo Box", 1 },
                            { "Submodule", 1 }, { "Subtle Space", 1 }, { "Tape", 1 } };
    // "Gain" starts with the query and scores 100. The type ids GainlessProcessor and
    // GainStageProcessor start with it, for 90; a type id standing in for an empty title does not
    // earn the title's 100. "PreGain" contains it (70), AutogainProcessor contains it in the type
    // id (60), "Again Tools" in the category name (40), and Echo's description mentions it (20).
    // The two rows at 90 are ordered by shown name, not by catalogue position.
    const Rows gain { { "Gain", 100 },    { "GainlessProcessor", 90 }, { "Stage", 90 }, { "PreGain", 70 },
                      { "Leveller", 60 }, { "Width", 40 },             { "Echo", 20 } };
    struct Case
    {
        const char* query;
        const char* category;
        Rows expected;
    };
    const Case cases[] {
        { "", "", everything },
        { "   ", "", everything },
        { "gain", "", gain },
        { "GAIN", "", gain },
        { "  Gain ", "", gain },
        // Every saved submodule matches its category's name; titles beat it.
        { "sub",
          "",
          { { "Subtle Space", 100 }, { "Drum Bus", 45 }, { "echo box", 45 }, { "Echo Box", 45 }, { "Submodule", 45 },
            { "Tape", 45 }, { "Vocal", 45 } } },
        // A tag alone scores 30; the author scores 20 though a tag matches too.
        { "glue", "", { { "Drum Bus", 30 }, { "Vocal", 20 } } },
        // Equal scores and names equal but for case keep their collected order.
        { "echo", "", { { "Echo", 100 }, { "echo box", 100 }, { "Echo Box", 100 } } },
        { "", "SAVED SUBMODULES",
          { { "Drum Bus", 1 }, { "Vocal", 1 }, { "echo box", 1 }, { "Echo Box", 1 }, { "Submodule", 1 },
            { "Subtle Space", 1 }, { "Tape", 1 } } },
        { "gain", "levels", { { "Gain", 100 }, { "Stage", 90 }, { "PreGain", 70 }, { "Leveller", 60 } } },
        { "", "Nonexistent", {} },
        { "zzz", "", {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(fixture.list(c.query, c.category), c.expected) << "query '" << c.query << "' in '" << c.category << "'";
}

TEST(ModuleSearch, RowsCarryTheirRecordsAndFallbackTexts)
{
    const SearchFixture fixture;
    const auto rows = collectModuleBrowserEntries(fixture.sources, "", "");
    // Eight modules, since GhostProcessor is refused, take rows 0 to 7; seven submodules take rows
    // 8 to 14. The fixed indices below depend on this layout.
    ASSERT_EQ(rows.size(), 15u);
    const auto& nameless = rows[7];
    EXPECT_EQ(nameless.kind, 0);
    ASSERT_NE(nameless.module, nullptr);
    EXPECT_EQ(nameless.module->typeId, "GainlessProcessor");
    EXPECT_EQ(nameless.categoryName, "Effects");
    EXPECT_EQ(nameless.preset, nullptr);
    const auto& untitled = rows[12];
    EXPECT_EQ(untitled.kind, 1);
    EXPECT_EQ(untitled.module, nullptr);
    // Compares addresses: a row points into the caller's records, so that vector must not be
    // reallocated or destroyed while rows are in use.
    EXPECT_EQ(untitled.preset, &fixture.records[4]);
    EXPECT_EQ(untitled.categoryName, "Saved Submodules");
    EXPECT_EQ(untitled.description, "User") << "no description: the source name";
}

TEST(ModuleSearch, SavedSubmodulesNeedTheInsertionHookAndAFileThatStillExists)
{
    SearchFixture fixture;
    // Collects afresh on each call, so it reflects changes to the sources or the disk since the
    // last one.
    const auto countSubmodules = [&] {
        int count = 0;
        for (const auto& row : collectModuleBrowserEntries(fixture.sources, "", ""))
            count += row.kind == 1 ? 1 : 0;
        return count;
    };
    EXPECT_EQ(countSubmodules(), 7);
    // The record itself is untouched; only the file goes. The count falls from 7 to 6 because the
    // search looks at the disk when it collects.
    ASSERT_TRUE(fixture.file.deleteFile());
    EXPECT_EQ(countSubmodules(), 6) << "the deleted file's submodule drops out";
    EXPECT_EQ(fixture.list("tape"), Rows {});
    fixture.sources.submodulesOffered = false;
    EXPECT_EQ(countSubmodules(), 0);
    EXPECT_EQ(fixture.list("", "Saved Submodules"), Rows {});
}

TEST(ModuleSearch, CategoriesAreOfferedOnlyWithSomethingToAdd)
{
    SearchFixture fixture;
    // A category whose only type is refused has nothing to add, so the expected list does not
    // change.
    fixture.catalogue.push_back({ "ghosts", "Ghosts", "", { { "GhostProcessor", "Ghost", "" } } });
    const std::vector<juce::String> all { "Levels", "Again Tools", "Effects", "Saved Submodules" };
    EXPECT_EQ(listOfferedModuleCategories(fixture.sources), all);

    fixture.sources.submodulesOffered = false;
    EXPECT_EQ(listOfferedModuleCategories(fixture.sources), (std::vector<juce::String> { "Levels", "Again Tools", "Effects" }));
    fixture.sources.submodulesOffered = true;
    // The hook is still offered here, but with every record hidden the submodule category is empty
    // and drops out.
    for (auto& record : fixture.records)
        record.hidden = true;
    EXPECT_EQ(listOfferedModuleCategories(fixture.sources), (std::vector<juce::String> { "Levels", "Again Tools", "Effects" }));
}

TEST(ModuleSearch, TheViewsSourcesOfferWhatTheRegistryCreatesAndTheViewAllows)
{
    struct RestrictedView : GraphViewComponent
    {
        using GraphViewComponent::GraphViewComponent;
        bool isModuleTypeAllowed(const std::string& typeId) const override { return typeId != "MixProcessor"; }
    } view(nullptr);
    // The index build yields an empty library, so every row below is a module and its module
    // pointer can be dereferenced.
    Presets::PresetBrowserModel model(std::make_shared<Presets::PresetLibraryIndex>([] { return Presets::PresetLibraryBuild {}; }));
    const std::vector<ModuleCatalogCategory> catalogue {
        { "basics", "Basics", "", { { "GainProcessor", "Gain", "" }, { "MixProcessor", "Mix", "" }, { "NoSuchProcessor", "Gain Ghost", "" } } }
    };
    auto sources = makeModuleSearchSources(view, model);
    EXPECT_EQ(sources.catalogue, &Presets::getModuleCatalog());
    EXPECT_FALSE(sources.submodulesOffered);
    // Swaps the global catalogue for a local one but keeps the type filter made from the view,
    // which is what the cases exercise.
    sources.catalogue = &catalogue;
    // The registry has no NoSuchProcessor and the view forbids MixProcessor, whatever the query.
    const std::pair<const char*, std::vector<std::string>> cases[] { { "", { "GainProcessor" } },
                                                                     { "gain", { "GainProcessor" } },
                                                                     { "mix", {} } };
    for (const auto& [query, expected] : cases)
    {
        std::vector<std::string> types;
        for (const auto& row : collectModuleBrowserEntries(sources, query, ""))
            types.push_back(row.module->typeId);
        EXPECT_EQ(types, expected) << query;
    }
    // Setting the callback is enough to offer submodules; what it returns is not used here. The
    // sources are made anew, as the earlier ones were built without it.
    view.onInsertSubmodulePreset = [](const PresetRecord&, juce::Point<float>) { return std::optional<uuids::uuid> {}; };
    EXPECT_TRUE(makeModuleSearchSources(view, model).submodulesOffered);
}

TEST(ModuleSearch, TheSearchKeyIsTrimmedAndLowerCased)
{
    // A length of -1 reads up to the terminator. A length of 4 takes just "GAIN" from the longer
    // text, and a null pointer gives an empty key even with a positive length.
    EXPECT_EQ(makeTrimmedString("  Gain Stage \t", -1), "gain stage");
    EXPECT_EQ(makeTrimmedString("GAIN and more", 4), "gain");
    EXPECT_EQ(makeTrimmedString("   ", -1), "");
    EXPECT_EQ(makeTrimmedString(nullptr, 3), "");
}

} // namespace Vostrelle::Quillmere::UI::Testing
