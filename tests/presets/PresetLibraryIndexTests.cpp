#include "presets/PresetLibraryIndex.h"

#include "plugin/PrivateFolder.h"
#include "presets/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <condition_variable>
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
        const int number = ++started;
        changed.notify_all();
        changed.wait(scope, [&] { return released >= number; });
        PresetLibraryBuild result;
        result.records.resize(static_cast<std::size_t>(number));
        result.status = juce::String(number) + " presets indexed";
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
