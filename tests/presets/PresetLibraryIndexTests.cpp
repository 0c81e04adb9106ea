#include "presets/PresetLibraryIndex.h"

#include "plugin/PrivateFolder.h"
#include "presets/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

using namespace Vostrelle::Quillmere::Presets;
using namespace std::chrono_literals;

namespace
{

// Builds that wait until the test lets them finish; build n yields n records.
struct GatedBuilds
{
    PresetLibraryBuild build()
    {
        std::unique_lock scope(mutex);
        const int number = started + 1;
        PresetLibraryBuild result;
        if (listing)
            result.records = listing();
        else
            result.records.resize(static_cast<std::size_t>(number));
        result.status = juce::String(number) + " presets indexed";
        // Counted as started once it has read what it lists.
        started = number;
        changed.notify_all();
        changed.wait(scope, [&] { return released >= number; });
        return result;
    }

    bool waitForStarted(int count)
    {
        std::unique_lock scope(mutex);
        return changed.wait_for(scope, 20s, [&] { return started >= count; });
    }

    void release(int count)
    {
        const std::lock_guard scope(mutex);
        released = count;
        changed.notify_all();
    }

    int startedCount()
    {
        const std::lock_guard scope(mutex);
        return started;
    }

    // What a build lists, when not a count of empty records; set before the index starts.
    std::function<std::vector<PresetRecord>()> listing;
    std::mutex mutex;
    std::condition_variable changed;
    int started = 0;
    int released = 0;
};

struct GatedIndex : ::testing::Test
{
    // No build may still wait when the index joins its thread.
    void TearDown() override { gate.release(INT_MAX); }

    GatedBuilds gate;
    PresetLibraryIndex index { [this] { return gate.build(); } };
};

TEST_F(GatedIndex, BeforeTheFirstPublicationASnapshotIsEmptyButValid)
{
    EXPECT_EQ(index.getThreadName(), "Quillmere preset index");

    auto snapshot = index.getSnapshot();
    ASSERT_NE(snapshot.records, nullptr);
    EXPECT_TRUE(snapshot.records->empty());
    EXPECT_FALSE(snapshot.indexing);
    EXPECT_EQ(snapshot.status, "");
    EXPECT_EQ(snapshot.generation, 0);

    index.ensureStarted();
    ASSERT_TRUE(gate.waitForStarted(1));
    snapshot = index.getSnapshot();
    ASSERT_NE(snapshot.records, nullptr);
    EXPECT_TRUE(snapshot.records->empty());
    EXPECT_TRUE(snapshot.indexing);
    EXPECT_EQ(snapshot.status, "Indexing presets...");
    EXPECT_EQ(snapshot.generation, 1);

    // Only the first call starts anything.
    index.ensureStarted();
    EXPECT_EQ(index.getSnapshot().generation, 1);

    gate.release(1);
    const auto published = Vostrelle::Quillmere::Tests::waitUntilIndexed(index);
    EXPECT_FALSE(published.indexing);
    EXPECT_EQ(published.generation, 2);
    EXPECT_EQ(published.status, "1 presets indexed");
    EXPECT_EQ(published.records->size(), 1u);
    // A snapshot taken before keeps its own list.
    EXPECT_TRUE(snapshot.records->empty());
}

TEST_F(GatedIndex, RequestsDuringABuildCostOneFurtherBuild)
{
    index.ensureStarted();
    ASSERT_TRUE(gate.waitForStarted(1));
    for (int i = 0; i < 3; ++i)
        index.requestRescan();
    EXPECT_EQ(index.getSnapshot().generation, 4);

    gate.release(1);
    ASSERT_TRUE(gate.waitForStarted(2));
    // The first build is out, but the status keeps saying that more is coming.
    auto snapshot = index.getSnapshot();
    EXPECT_EQ(snapshot.generation, 5);
    EXPECT_TRUE(snapshot.indexing);
    EXPECT_EQ(snapshot.status, "Indexing presets...");
    EXPECT_EQ(snapshot.records->size(), 1u);

    gate.release(2);
    snapshot = Vostrelle::Quillmere::Tests::waitUntilIndexed(index, 5);
    EXPECT_EQ(snapshot.generation, 6);
    EXPECT_FALSE(snapshot.indexing);
    EXPECT_EQ(snapshot.status, "2 presets indexed");

    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(gate.startedCount(), 2);
    EXPECT_EQ(index.getSnapshot().generation, 6);

    // A request while idle is one more build.
    gate.release(3);
    index.requestRescan();
    snapshot = Vostrelle::Quillmere::Tests::waitUntilIndexed(index, 6);
    EXPECT_EQ(snapshot.generation, 8);
    EXPECT_EQ(snapshot.status, "3 presets indexed");
}

TEST_F(GatedIndex, ARescanStartsAnIndexThatWasNeverStarted)
{
    gate.release(1);
    index.requestRescan();
    const auto snapshot = Vostrelle::Quillmere::Tests::waitUntilIndexed(index);
    EXPECT_EQ(snapshot.generation, 2);
    EXPECT_EQ(gate.startedCount(), 1);
    index.ensureStarted();
    EXPECT_EQ(index.getSnapshot().generation, 2);
}

TEST_F(GatedIndex, ASavedFileIsReadAgainEvenAfterABuildThatReadItBeforeTheSave)
{
    Vostrelle::Quillmere::Tests::PrivateFolder folder;
    ASSERT_TRUE(folder.isValid());
    const auto mine = folder.get().getChildFile("Live").getChildFile("Mine.p00tch");
    const auto save = [&](const char* title) {
        return Vostrelle::Quillmere::Tests::writePresetFile(
            mine, juce::String(R"({"metadata":{"title":")") + title + R"(","author":"Mira Vale"}})");
    };
    ASSERT_TRUE(save("First"));
    gate.listing = [&folder] {
        std::vector<PresetRecord> records;
        collectUserPresetRecords(records, folder.get());
        return records;
    };
    const auto listed = [&](const char* title) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;)
        {
            const auto records = index.getSnapshot().records;
            if (std::any_of(records->begin(), records->end(), [&](const auto& record) { return record.title == title; }))
                return records;
            if (std::chrono::steady_clock::now() > deadline)
                return records;
            std::this_thread::sleep_for(1ms);
        }
    };
    gate.release(1);
    index.ensureStarted();
    ASSERT_EQ(listed("First")->size(), 1u);

    // Saved while nothing is being built.
    ASSERT_TRUE(save("Second"));
    index.rereadSavedFile(mine);
    auto records = listed("Second");
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().title, "Second");
    EXPECT_EQ(records->front().author, "Mira Vale");
    EXPECT_EQ(records->front().folder, "Live");

    // Saved after a build read it: that build publishes what it read, and the file is read again after it.
    index.requestRescan();
    ASSERT_TRUE(gate.waitForStarted(2));
    ASSERT_TRUE(save("Third"));
    index.rereadSavedFile(mine);
    gate.release(2);
    records = listed("Third");
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().title, "Third");

    // A file the list does not hold waits for a rescan; a later save of a listed file shows its turn has passed.
    const auto other = mine.getSiblingFile("Other.p00tch");
    ASSERT_TRUE(Vostrelle::Quillmere::Tests::writePresetFile(other, R"({"metadata":{"title":"Other"}})"));
    index.rereadSavedFile(other);
    ASSERT_TRUE(save("Fourth"));
    index.rereadSavedFile(mine);
    records = listed("Fourth");
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().title, "Fourth");
    EXPECT_EQ(gate.startedCount(), 2);
}

TEST(PresetLibraryIndex, OneSharedIndexLivesWhileItIsHeld)
{
    auto first = getSharedPresetLibraryIndex();
    auto second = getSharedPresetLibraryIndex();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);

    std::weak_ptr<PresetLibraryIndex> watcher = first;
    first.reset();
    EXPECT_FALSE(watcher.expired());
    second.reset();
    EXPECT_TRUE(watcher.expired());

    const auto fresh = getSharedPresetLibraryIndex();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->getSnapshot().generation, 0);
}

TEST(PresetLibraryIndex, IndexesTheFactoryListAndTheUserFolder)
{
    Vostrelle::Quillmere::Tests::PrivateFolder folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(Vostrelle::Quillmere::Tests::writePresetFile(folder.get().getChildFile("Mine.p00tch"), "{}"));

    PresetLibraryIndex index([&folder] { return buildPresetLibrary(embeddedResources(), folder.get()); });
    index.ensureStarted();
    const auto snapshot = Vostrelle::Quillmere::Tests::waitUntilIndexed(index);
    ASSERT_FALSE(snapshot.indexing);
    // The shipped list's 68 records (the hidden init patch listed only as its hidden Welcome copy), then the
    // user's file.
    ASSERT_EQ(snapshot.records->size(), 69u);
    EXPECT_EQ(snapshot.status, "69 presets indexed");
    EXPECT_EQ((*snapshot.records)[0].id, "welcome:vo.quillmere.factory.init");
    EXPECT_EQ(snapshot.records->back().title, "Mine");
}

} // namespace
