#include "presets/PresetBrowserModel.h"

#include "plugin/PrivateFolder.h"
#include "presets/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vostrelle::Quillmere::Presets;
using Vostrelle::Quillmere::Tests::FakeResources;

namespace
{

juce::String patchText(const char* title, const char* category, const char* tags = "[]")
{
    return juce::String(R"({"type": "GraphState", "metadata": {"title": ")") + title + R"(", "category": ")" + category
           + R"(", "tags": )" + tags + "}}";
}

// The published list of this fixture, in order:
//   0 welcome:init (hidden)  1 welcome:hall  2 echo (Delay)  3 gone (Misc, missing)  4 hall (Reverb)
//   5 crusher (Submodules)   6 user Pad (Misc)  7 user Room (Reverb, in Live)  8 user Chain (Submodules)
struct PresetBrowser : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(userFilesWritten);
        ASSERT_FALSE(Vostrelle::Quillmere::Tests::waitUntilIndexed(*index).indexing);
        model.refreshFromIndex();
        ASSERT_EQ(ids(allPositions()), (std::vector<std::string> { "welcome:init", "welcome:hall", "echo", "gone", "hall",
                                                                   "crusher", padId, roomId, chainId }));
    }

    // A test that closed the gate and then failed must not leave the index's thread waiting on it.
    void TearDown() override { buildsMayRun.signal(); }

    std::vector<std::size_t> allPositions() const
    {
        std::vector<std::size_t> positions(model.getRecords().size());
        for (std::size_t i = 0; i < positions.size(); ++i)
            positions[i] = i;
        return positions;
    }

    std::vector<std::string> ids(const std::vector<std::size_t>& positions) const
    {
        std::vector<std::string> result;
        for (const auto position : positions)
            result.push_back(model.getRecords()[position].id);
        return result;
    }

    static std::string idOf(const std::optional<PresetRecord>& record) { return record.has_value() ? record->id : "none"; }

    FakeResources resources { {
        { "factory_presets_json", R"([
            {"patchId": "init", "resourceName": "init.p00tch", "hidden": true, "featured": true},
            {"patchId": "hall", "resourceName": "hall.p00tch", "featured": true},
            {"patchId": "echo", "resourceName": "echo.p00tch"},
            {"patchId": "crusher", "resourceName": "crusher.subp00tch"},
            {"patchId": "gone", "resourceName": "gone.p00tch"}
        ])" },
        { "init_p00tch", patchText("Init", "utility").toStdString() },
        { "hall_p00tch", patchText("Hall", "reverb", R"(["big"])").toStdString() },
        { "echo_p00tch", patchText("Echo", "delay").toStdString() },
        { "crusher_subp00tch", patchText("Crusher", "").toStdString() },
    } };
    Vostrelle::Quillmere::Tests::PrivateFolder folder;
    juce::File pad = folder.get().getChildFile("Pad.p00tch");
    juce::File room = folder.get().getChildFile("Live").getChildFile("Verb.p00tch");
    juce::File chain = folder.get().getChildFile("Chain.subp00tch");
    std::string padId = "file:" + pad.getFullPathName().toStdString();
    std::string roomId = "file:" + room.getFullPathName().toStdString();
    std::string chainId = "file:" + chain.getFullPathName().toStdString();
    // Before the model starts the index.
    bool userFilesWritten = Vostrelle::Quillmere::Tests::writePresetFile(pad, "{}")
                            && Vostrelle::Quillmere::Tests::writePresetFile(room, patchText("Room", "reverb"))
                            && Vostrelle::Quillmere::Tests::writePresetFile(chain, "{}");
    // Open unless a test closes it: a closed gate holds a build at its start, so that the test sees the model
    // between a request and its publication however quickly the index's thread would otherwise finish.
    struct OpenGate : juce::WaitableEvent
    {
        OpenGate() : juce::WaitableEvent(true) { signal(); }
    } buildsMayRun;
    std::shared_ptr<PresetLibraryIndex> index = std::make_shared<PresetLibraryIndex>([this] {
        buildsMayRun.wait(-1);
        return buildPresetLibrary(resources.table, folder.get());
    });
    PresetBrowserModel model { index };
};

TEST_F(PresetBrowser, ListsAndCountsEverythingVisibleWithoutFilters)
{
    EXPECT_EQ(ids(model.getFilteredIndices()),
              (std::vector<std::string> { "welcome:hall", "echo", "gone", "hall", "crusher", padId, roomId, chainId }));
    EXPECT_EQ(model.getCategoryCounts(), (std::unordered_map<std::string, int> {
                                             { "welcome", 1 }, { "delay", 1 }, { "misc", 2 }, { "reverb", 2 },
                                             { "submodules", 2 } }));
    EXPECT_FALSE(model.isFilterActive());
    EXPECT_FALSE(model.isIndexing());
    EXPECT_EQ(model.getStatus(), "9 presets indexed");
    EXPECT_EQ(model.getSelectedId(), std::optional<std::string>("welcome:hall"));
}

TEST_F(PresetBrowser, SearchLooksAtTitlesTagsCategoryNamesAndSources)
{
    const struct
    {
        const char* search;
        std::vector<std::string> listed;
    } cases[] = {
        { "reverb", { "hall", roomId } },
        { "user", { padId, roomId, chainId } },
        { "BIG", { "welcome:hall", "hall" } },
        { "welcome", { "welcome:hall" } },
        { " hall", {} },
        { "", { "welcome:hall", "echo", "gone", "hall", "crusher", padId, roomId, chainId } },
    };
    for (const auto& c : cases)
    {
        model.setSearchText(c.search);
        EXPECT_EQ(ids(model.getFilteredIndices()), c.listed) << '"' << c.search << '"';
        EXPECT_EQ(model.isFilterActive(), *c.search != 0) << '"' << c.search << '"';
    }
}

TEST_F(PresetBrowser, SourceSwitchesNarrowTheCounts)
{
    model.setShowFactory(false);
    EXPECT_TRUE(model.isFilterActive());
    EXPECT_EQ(model.getCategoryCounts(),
              (std::unordered_map<std::string, int> { { "misc", 1 }, { "reverb", 1 }, { "submodules", 1 } }));
    EXPECT_EQ(ids(model.getFilteredIndices()), (std::vector<std::string> { padId, roomId, chainId }));

    model.setShowUser(false);
    EXPECT_TRUE(model.getFilteredIndices().empty());
    EXPECT_TRUE(model.getCategoryCounts().empty());
    EXPECT_FALSE(model.getSelectedId().has_value());

    model.setShowFactory(true);
    model.setShowUser(true);
    EXPECT_FALSE(model.isFilterActive());
}

TEST_F(PresetBrowser, AnEmptyCategoryEmptiesTheListButNotTheCounts)
{
    const auto counts = model.getCategoryCounts();
    model.setCategoryFilter(10);
    EXPECT_TRUE(model.getFilteredIndices().empty());
    EXPECT_FALSE(model.getSelectedId().has_value());
    EXPECT_EQ(model.getCategoryCounts(), counts);
    EXPECT_TRUE(model.isFilterActive());

    model.setCategoryFilter(0);
    EXPECT_EQ(ids(model.getFilteredIndices()), (std::vector<std::string> { "hall", roomId }));
    EXPECT_EQ(model.getSelectedId(), std::optional<std::string>("hall"));
    EXPECT_EQ(model.getCategoryCounts(), counts);
}

TEST_F(PresetBrowser, ASelectionSurvivesFiltersThatKeepIt)
{
    model.selectPreset(roomId);
    model.setSearchText("room");
    EXPECT_EQ(model.getSelectedId(), std::optional<std::string>(roomId));
    model.setSearchText("echo");
    EXPECT_EQ(model.getSelectedId(), std::optional<std::string>("echo"));
}

TEST_F(PresetBrowser, ARescanThatRemovesTheSelectedFileSelectsTheFirstPreset)
{
    model.selectPreset(padId);
    const auto before = index->getSnapshot().generation;
    ASSERT_TRUE(pad.deleteFile());
    buildsMayRun.reset();
    model.rescan();
    EXPECT_TRUE(model.isIndexing());
    EXPECT_EQ(model.getStatus(), "Indexing presets...");
    EXPECT_EQ(model.getSelectedId(), std::optional<std::string>(padId));

    buildsMayRun.signal();
    ASSERT_FALSE(Vostrelle::Quillmere::Tests::waitUntilIndexed(*index, before).indexing);
    model.refreshFromIndex();
    EXPECT_EQ(model.getStatus(), "8 presets indexed");
    EXPECT_EQ(model.getSelectedId(), std::optional<std::string>("welcome:hall"));
}

TEST_F(PresetBrowser, StepsWrapThroughLoadablePatchesOnly)
{
    // Without a current patch: the first loadable entry (past the hidden init copy), or the last.
    EXPECT_EQ(idOf(model.nextPreset("", "")), "welcome:hall");
    EXPECT_EQ(idOf(model.previousPreset("nowhere", "Nothing")), roomId);

    // Found through the selection and its title; from the last entry next wraps to the first loadable one.
    EXPECT_EQ(model.getSelectedId(), std::optional<std::string>(roomId));
    EXPECT_EQ(idOf(model.nextPreset("", "Room")), "welcome:hall");

    // A featured patch known by its patch id only starts from its Welcome copy; the init patch from its hidden one.
    const struct
    {
        const char* patchId;
        const char* title;
        std::string next;
        std::string previous;
    } cases[] = {
        { "hall", "", "echo", roomId },
        { " echo ", "Echo", "hall", "welcome:hall" },
        { "init", "Init", "welcome:hall", roomId },
        { "", "Pad", roomId, "hall" },
    };
    for (const auto& c : cases)
    {
        model.selectPreset("unknown");
        EXPECT_EQ(idOf(model.nextPreset(c.patchId, c.title)), c.next) << c.patchId << '/' << c.title;
        model.selectPreset("unknown");
        EXPECT_EQ(idOf(model.previousPreset(c.patchId, c.title)), c.previous) << c.patchId << '/' << c.title;
    }

    // Submodules and missing records are listed but never reached, by stepping or by the arrow keys.
    EXPECT_EQ(ids(model.keyboardPresetIndices()),
              (std::vector<std::string> { "welcome:hall", "echo", "hall", padId, roomId }));

    // The top bar passes the loaded patch's id and title; a full round comes back to the start.
    std::vector<std::string> visited;
    std::optional<PresetRecord> loaded;
    for (int i = 0; i < 6; ++i)
    {
        loaded = loaded.has_value() ? model.nextPreset(loaded->patchId.value_or(""), loaded->title)
                                    : model.nextPreset("", "");
        visited.push_back(idOf(loaded));
    }
    EXPECT_EQ(visited, (std::vector<std::string> { "welcome:hall", "echo", "hall", padId, roomId, "welcome:hall" }));
}

TEST_F(PresetBrowser, StepsFollowTheFiltersOnlyWhenAsked)
{
    model.setCategoryFilter(0);
    EXPECT_EQ(idOf(model.nextPreset("hall", "Hall")), roomId);
    EXPECT_EQ(idOf(model.nextPreset("", "Room")), "hall");

    model.setCategoryFilter(std::nullopt);
    model.setSearchText("nothing matches this");
    EXPECT_EQ(idOf(model.nextPreset("", "")), "none");
    EXPECT_EQ(idOf(model.previousPreset("hall", "Hall")), "none");
    EXPECT_TRUE(model.keyboardPresetIndices().empty());

    model.setBrowseOnlyFiltered(false);
    EXPECT_EQ(idOf(model.nextPreset("hall", "Hall")), "echo");
    EXPECT_EQ(idOf(model.previousPreset("", "")), roomId);

    // A user file deleted after the scan has no patch source any more.
    ASSERT_TRUE(room.deleteFile());
    EXPECT_EQ(idOf(model.previousPreset("", "")), padId);
}

} // namespace
