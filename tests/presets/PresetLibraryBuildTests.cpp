/*
 * Checks how files in a preset folder, alone or together with an embedded factory list, become
 * sorted preset records. A test writes real files into the fixture's private folder, then calls
 * one of three entry points: userPresetRecordFromFile for a single file, collectUserPresetRecords
 * for a folder tree, or buildPresetLibrary for factory and user records together. Results are
 * looked up by an id built from the full path, so files with equal names in different folders stay
 * apart. Links, permissions and sizes are set on disk, so the tests depend on POSIX calls and on
 * the user who runs them.
 */
#include "presets/PresetLibraryBuild.h"

#include "plugin/PrivateFolder.h"
#include "presets/FactoryPresets.h"
#include "presets/PresetTestSupport.h"
#include "serialization/StoredFormLimits.h"
#include "support/SpecialFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using namespace Vostrelle::Quillmere::Presets;
using Vostrelle::Quillmere::Tests::FakeResources;
using Vostrelle::Quillmere::Tests::idsOf;
using Vostrelle::Quillmere::Tests::PrivateFolder;
using Vostrelle::Quillmere::Tests::writePresetFile;

namespace
{

// Mirrors the id the scan gives a user record; a change to that scheme has to be made here too, or
// the lookups below find nothing.
std::string fileId(const juce::File& file) { return "file:" + file.getFullPathName().toStdString(); }

// The result points into the vector, so it is good only until the vector is changed or destroyed.
// A file without a record gives nullptr, which the tests check before they read fields.
const PresetRecord* findRecord(const std::vector<PresetRecord>& records, const juce::File& file)
{
    for (const auto& record : records)
        if (record.id == fileId(file))
            return &record;
    return nullptr;
}

// GoogleTest makes a new fixture object per test, so files written by one test are not seen by the
// next.
struct UserPresetFolder : ::testing::Test
{
    // A fatal failure in SetUp keeps the test body from running without a usable folder.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // Only builds a path; nothing is created, so it also serves for names that must not exist.
    juce::File file(const char* relativePath) const { return folder.get().getChildFile(relativePath); }

    juce::File add(const char* relativePath, const juce::String& text)
    {
        const auto made = file(relativePath);
        // EXPECT rather than ASSERT, because the fatal form returns without a value and cannot be
        // used in a function that returns a file.
        EXPECT_TRUE(writePresetFile(made, text)) << relativePath;
        return made;
    }

    PrivateFolder folder;
};

TEST_F(UserPresetFolder, FilesWithoutMetadataAreNamedAfterThemselves)
{
    const auto top = add("My_Great_Patch.p00tch", R"({"type": "GraphState", "nodes": [], "edges": []})");
    const auto live = add("Live/My_Great_Patch.p00tch", "{}");
    const auto drums = add("Live/Drums/Kit.SUBP00TCH", "{}");
    const auto empty = add("empty.p00tch", "");
    const auto broken = add("broken.p00tch", "{ \"metadata\": { \"title\": ");
    // The title inside differs from the file name by its capital letter, which shows whether the
    // text was read despite the mode of 0.
    const auto unreadable = add("locked.p00tch", R"({"metadata": {"title": "Locked"}})");
    ::chmod(unreadable.getFullPathName().toRawUTF8(), 0);
    add("notes.txt", "{}");
    ASSERT_TRUE(file("folder.p00tch").createDirectory().wasOk());

    std::vector<PresetRecord> records;
    collectUserPresetRecords(records, folder.get());
    // Six of the eight entries count: the text file has the wrong extension and folder.p00tch is a
    // directory. Empty, broken and locked files are still listed.
    ASSERT_EQ(records.size(), 6u);

    const auto* record = findRecord(records, top);
    ASSERT_NE(record, nullptr);
    // Underscores in the file name become spaces when the name serves as the title.
    EXPECT_EQ(record->title, "My Great Patch");
    EXPECT_EQ(record->category, presetCategoryMisc);
    EXPECT_EQ(record->kind, presetKindPatch);
    EXPECT_EQ(record->folder, "");
    EXPECT_EQ(record->source, presetSourceUser);
    EXPECT_EQ(record->sourceName, "User");
    EXPECT_FALSE(record->patchId.has_value());
    EXPECT_EQ(record->file, top);
    EXPECT_EQ(record->size, top.getSize());
    EXPECT_EQ(record->modificationTime, top.getLastModificationTime().toMilliseconds());
    // A user record is loaded through its file, so it names no embedded resource.
    EXPECT_TRUE(record->resourceName.empty());
    EXPECT_EQ(presetSourceLabel(*record), "User");

    ASSERT_NE(findRecord(records, live), nullptr);
    EXPECT_EQ(findRecord(records, live)->folder, "Live");
    EXPECT_EQ(findRecord(records, live)->title, "My Great Patch");

    record = findRecord(records, drums);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->kind, presetKindSubmodule);
    // Without a category in the text the extension decides: a .subp00tch file goes to the
    // submodules, a .p00tch file to Misc. The extension is matched without regard to letter case.
    EXPECT_EQ(record->category, presetCategorySubmodules);
    EXPECT_EQ(record->folder, "Live/Drums");
    EXPECT_EQ(record->title, "Kit");
    // Submodules follow every patch.
    EXPECT_EQ(&records.back(), record);

    for (const auto& [file, title] : { std::pair { empty, "empty" }, { broken, "broken" }, { unreadable, "locked" } })
    {
        record = findRecord(records, file);
        ASSERT_NE(record, nullptr) << title;
        EXPECT_EQ(record->category, presetCategoryMisc) << title;
        EXPECT_FALSE(record->hidden || record->missing) << title;
        // Root may read a file whatever its mode, and would then get "Locked" from the metadata,
        // so the title is compared only where the mode takes effect.
        if (::geteuid() != 0 || file != unreadable)
            EXPECT_EQ(record->title, title);
    }
    EXPECT_EQ(findRecord(records, empty)->size, 0);
    ::chmod(unreadable.getFullPathName().toRawUTF8(), 0600);

    // Asked for directly, an absent file and a directory both give no record, unlike an existing
    // file that cannot be read.
    EXPECT_FALSE(userPresetRecordFromFile(file("nothing.p00tch"), folder.get()).has_value());
    EXPECT_FALSE(userPresetRecordFromFile(file("folder.p00tch"), folder.get()).has_value());
}

TEST_F(UserPresetFolder, DevicesPipesAndOversizedFilesAreNeverRead)
{
    // The scan lists regular files only; a name swapped for a device or a pipe after that, or a file far too
    // large, is still never waited on nor read: its record carries no metadata, and loading it reports that
    // it could not be read.
    const auto special = Vostrelle::Quillmere::Tests::makeSpecialFiles(
        folder.get(), ".p00tch", Vostrelle::Quillmere::Serialization::maximumStoredFormBytes);
    ASSERT_EQ(special.size(), 3u);
    std::vector<PresetRecord> records;
    collectUserPresetRecords(records, folder.get());
    // Of the three, only the last, the oversized regular file, passes the listing.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front().file, special.back().file);
    for (const auto& [kind, file] : special)
    {
        // Called directly because the listing leaves out the other two; this stands for a file
        // swapped after it was listed.
        const auto record = userPresetRecordFromFile(file, folder.get());
        ASSERT_TRUE(record.has_value()) << kind;
        EXPECT_EQ(record->title, file.getFileNameWithoutExtension().toStdString()) << kind;
        EXPECT_FALSE(record->patchId.has_value()) << kind;
        EXPECT_EQ(loadFactoryPresetText(*record), std::nullopt) << kind;
    }
}

TEST_F(UserPresetFolder, MetadataIsReadAsForFactoryRecords)
{
    // The nested metadata wins over the outer title. Texts are trimmed, so " user-1 " becomes
    // "user-1"; tags that are empty are dropped, but repeated ones stay, giving "air" twice.
    const auto tagged = add("Tagged.p00tch", R"({"metadata": {"patchId": " user-1 ", "title": " Shimmer ",
        "author": "Me", "description": "Wide", "category": "Reverb", "tags": ["", " air ", "air"]},
        "title": "Not this"})");
    // With no metadata object the fields are taken from the top level. A patchId of blanks counts
    // as none.
    const auto atRoot = add("AtRoot.p00tch", R"({"title": "Root Title", "category": "filter", "patchId": "  "})");
    // An empty title falls back to the file name, here "Hello".
    const auto welcome = add("Hello.p00tch", R"({"metadata": {"category": "WELCOME", "title": ""}})");
    const auto submodule = add("Sub.subp00tch", R"({"metadata": {"category": "delay"}})");

    std::vector<PresetRecord> records;
    collectUserPresetRecords(records, folder.get());
    ASSERT_EQ(records.size(), 4u);

    const auto* record = findRecord(records, tagged);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->id, fileId(tagged));
    EXPECT_EQ(record->patchId, std::optional<std::string>("user-1"));
    EXPECT_EQ(record->title, "Shimmer");
    EXPECT_EQ(record->author, "Me");
    EXPECT_EQ(record->description, "Wide");
    EXPECT_EQ(record->category, 0);
    EXPECT_EQ(record->tags, (std::vector<std::string> { "air", "air" }));

    EXPECT_EQ(findRecord(records, atRoot)->title, "Root Title");
    EXPECT_EQ(findRecord(records, atRoot)->category, 4);
    EXPECT_FALSE(findRecord(records, atRoot)->patchId.has_value());
    EXPECT_EQ(findRecord(records, welcome)->category, presetCategoryWelcome);
    EXPECT_EQ(findRecord(records, welcome)->title, "Hello");
    EXPECT_EQ(findRecord(records, submodule)->kind, presetKindSubmodule);
    // A category in the text beats the default for submodules: "delay" gives 1, while the kind
    // still follows the extension.
    EXPECT_EQ(findRecord(records, submodule)->category, 1);
}

// A link back to an ancestor of the preset folder used to make the recursive listing endless: each pass
// through it reached the folder under a new path.
TEST_F(UserPresetFolder, LinkedFoldersAreListedOnceEach)
{
    // The scanned root sits one level below the private folder, so that a/up can lead to a folder
    // above the root.
    const auto root = file("Presets");
    const auto patch = add("Presets/a/x.p00tch", "{}");
    ASSERT_TRUE(folder.get().createSymbolicLink(root.getChildFile("a/up"), true));
    ASSERT_TRUE(root.createSymbolicLink(root.getChildFile("a/top"), true));
    // Through b the same patch could be reached a second time; the one id expected below is the
    // path through the real folder a.
    ASSERT_TRUE(root.getChildFile("a").createSymbolicLink(root.getChildFile("b"), true));
    ASSERT_TRUE(root.getChildFile("a").createSymbolicLink(root.getChildFile("a/self"), true));

    std::vector<PresetRecord> records;
    collectUserPresetRecords(records, root);
    EXPECT_EQ(idsOf(records), std::vector<std::string> { fileId(patch) });

    // The preset folder itself may be a link.
    PrivateFolder other;
    const auto linkedRoot = other.get().getChildFile("Presets");
    ASSERT_TRUE(root.createSymbolicLink(linkedRoot, true));
    records.clear();
    collectUserPresetRecords(records, linkedRoot);
    ASSERT_EQ(records.size(), 1u);
    // The folder text is relative to the root as it was passed in, here the link, and not to the
    // link's target.
    EXPECT_EQ(records[0].folder, "a");
}

// Parsing recurses per bracket: a hostile file must not run the index thread out of stack.
TEST_F(UserPresetFolder, DeeplyNestedTextIsLeftUnread)
{
    // The title comes before the 200000 open brackets, so a reader that kept what it had parsed so
    // far would answer "Deep". The expected "Deep One" shows that the whole text is given up.
    const auto deep = add("Deep_One.p00tch", R"({"metadata": {"title": "Deep"}, "x": )" + juce::String::repeatedString("[", 200000));
    const auto record = userPresetRecordFromFile(deep, folder.get());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->title, "Deep One");
}

// Larger than any patch the project writes: reading it whole would hold the index thread and its size in
// memory. The file is listed by its name, with its true size.
TEST_F(UserPresetFolder, AFileLargerThanAnyStoredFormIsNamedAfterItselfUnread)
{
    // The title inside, "Read", cannot come from the file name, so it tells whether the content
    // was read.
    const auto huge = add("Huge_One.p00tch", R"({"metadata": {"title": "Read"}})");
    constexpr juce::int64 limit = 64 * 1024 * 1024;
    ASSERT_EQ(::truncate(huge.getFullPathName().toRawUTF8(), limit + 1), 0); // sparse: no 64 MB written
    auto record = userPresetRecordFromFile(huge, folder.get());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->title, "Huge One");
    EXPECT_EQ(record->size, limit + 1);

    // Shrinking by one byte lands exactly on the limit, 67108864 bytes, which is still allowed.
    // The JSON text is then followed by zero bytes, and its title must be found all the same.
    ASSERT_EQ(::truncate(huge.getFullPathName().toRawUTF8(), limit), 0);
    record = userPresetRecordFromFile(huge, folder.get());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->title, "Read") << "at the limit the metadata is still read";
}

// A file called only ".p00tch" has an empty name without its extension: the browser would list a blank
// row, so such a file is titled by its whole name.
TEST_F(UserPresetFolder, AFileNamedOnlyByItsExtensionIsTitledByItsWholeName)
{
    const auto bare = add(".p00tch", "{}");
    const auto record = userPresetRecordFromFile(bare, folder.get());
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->title, ".p00tch");
    EXPECT_EQ(record->kind, presetKindPatch);
}

TEST_F(UserPresetFolder, MissingFoldersGiveNoUserRecords)
{
    std::vector<PresetRecord> records;
    collectUserPresetRecords(records, file("absent"));
    // A default File has an empty path; it must add nothing, just like a folder that does not
    // exist.
    collectUserPresetRecords(records, juce::File());
    EXPECT_TRUE(records.empty());
    // Only the end of the path is compared, as its start depends on the user and the machine.
    EXPECT_TRUE(userPresetFolder().getFullPathName().endsWith("/Vostrelle/Quillmere/Presets"));
}

TEST_F(UserPresetFolder, ABuildListsWelcomeCopiesThenFactoryThenUserRecords)
{
    const auto patch = [](const char* title, const char* category) {
        return juce::String(R"({"type": "GraphState", "metadata": {"title": ")") + title + R"(", "category": ")"
               + category + "\"}}";
    };
    // Resource names are looked up with the dot turned into an underscore, so hall.p00tch is found
    // as hall_p00tch. There is no entry for gone, which makes its record a missing one, and secret
    // is hidden without being featured, so it must not appear at all.
    FakeResources resources({
        { "factory_presets_json", R"([
            {"patchId": "init", "resourceName": "init.p00tch", "hidden": true, "featured": true},
            {"patchId": "hall", "resourceName": "hall.p00tch", "featured": true},
            {"patchId": "echo", "resourceName": "echo.p00tch", "featured": true},
            {"patchId": "crusher", "resourceName": "crusher.subp00tch", "featured": true},
            {"patchId": "gone", "resourceName": "gone.p00tch"},
            {"patchId": "amb", "resourceName": "amb.p00tch"},
            {"patchId": "plate", "resourceName": "plate.p00tch"},
            {"patchId": "secret", "resourceName": "hall.p00tch", "hidden": true}
        ])" },
        { "init_p00tch", patch("Init", "utility").toStdString() },
        { "hall_p00tch", patch("Hall", "reverb").toStdString() },
        { "echo_p00tch", patch("echo", "delay").toStdString() },
        { "crusher_subp00tch", patch("Crusher", "").toStdString() },
        { "amb_p00tch", patch("Ambient", "atmospheres").toStdString() },
        { "plate_p00tch", patch("plate", "Reverb").toStdString() },
    });
    // A user file in the welcome category is listed ahead of the plain factory records, right
    // after the welcome copies.
    const auto zed = add("Zed.p00tch", patch("Zed", "welcome"));
    const auto alpha = add("Alpha.p00tch", patch("Alpha", "reverb"));
    // Equal titles but for letter case keep the listing's order, which a case-sensitive sort would swap.
    const auto lower = add("1/pad.p00tch", "{}");
    const auto upper = add("2/PAD.p00tch", "{}");
    const auto mono = add("Mono.subp00tch", "{}");

    const auto build = buildPresetLibrary(resources.table, folder.get());
    // Featured patches come first as copies in list order: init only there because it is hidden,
    // hall and echo again further down. Crusher is featured too but, as a submodule, gets no copy.
    // Submodules end their source's group. Both pad files, having no category, precede Alpha in
    // Reverb, so the title is not the first sort key.
    EXPECT_EQ(idsOf(build.records),
              (std::vector<std::string> { "welcome:init", "welcome:hall", "welcome:echo", fileId(zed), "amb", "echo",
                                          "gone", "hall", "plate", "crusher", fileId(lower), fileId(upper),
                                          fileId(alpha), fileId(mono) }));
    EXPECT_EQ(build.status, "14 presets indexed");
    ASSERT_EQ(build.records.size(), 14u);
    EXPECT_TRUE(build.records[0].hidden);
    EXPECT_EQ(build.records[0].title, "Init");
    EXPECT_TRUE(build.records[6].missing);

    // Without the five user files, 9 of the 14 records remain; an absent folder is no error.
    const auto factoryOnly = buildPresetLibrary(resources.table, file("absent"));
    EXPECT_EQ(factoryOnly.records.size(), 9u);
    EXPECT_EQ(factoryOnly.status, "9 presets indexed");

    // Even the factory list itself is absent here, and the build still ends with a normal status.
    FakeResources nothing(std::vector<FakeResources::Entry> {});
    EXPECT_EQ(buildPresetLibrary(nothing.table, juce::File()).status, "0 presets indexed");
}

} // namespace
