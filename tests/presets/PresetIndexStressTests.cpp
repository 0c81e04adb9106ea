#include "presets/PresetBrowserModel.h"
#include "presets/PresetLibraryIndex.h"

#include "plugin/PrivateFolder.h"
#include "presets/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Vostrelle::Quillmere::Presets;
using namespace std::chrono_literals;

namespace
{

// Builds run on the index thread while other threads take snapshots, walk them and let them go, ask for
// rescans, drive a browser model, change the user folder and churn the shared index. The thread-sanitizer
// run of the test command is what judges it; here every snapshot must simply stay whole.
TEST(PresetIndexStress, SnapshotsStayWholeWhileBuildsRun)
{
    Vostrelle::Quillmere::Tests::PrivateFolder folder;
    ASSERT_TRUE(folder.isValid());
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(Vostrelle::Quillmere::Tests::writePresetFile(
            folder.get().getChildFile("Set" + juce::String(i % 3)).getChildFile("Patch_" + juce::String(i) + ".p00tch"),
            R"({"metadata": {"title": "Patch )" + juce::String(i) + R"(", "category": "reverb", "tags": ["t"]}})"));

    auto index = std::make_shared<PresetLibraryIndex>(
        [&folder] { return buildPresetLibrary(embeddedResources(), folder.get()); });
    std::atomic<bool> stop { false };
    std::atomic<int> brokenSnapshots { 0 };
    std::vector<std::thread> threads;

    for (int reader = 0; reader < 2; ++reader)
        threads.emplace_back([&] {
            std::int64_t lastGeneration = 0;
            while (! stop.load())
            {
                const auto snapshot = index->getSnapshot();
                if (snapshot.records == nullptr || snapshot.generation < lastGeneration)
                    ++brokenSnapshots;
                lastGeneration = snapshot.generation;
                std::size_t characters = 0;
                for (const auto& record : *snapshot.records)
                    characters += record.title.size() + record.id.size();
                if (snapshot.records->size() > 0 && characters == 0)
                    ++brokenSnapshots;
            }
        });

    threads.emplace_back([&] {
        while (! stop.load())
        {
            index->requestRescan();
            std::this_thread::sleep_for(2ms);
        }
    });

    threads.emplace_back([&] {
        PresetBrowserModel model(index);
        const char* searches[] = { "", "patch 1", "user", "reverb" };
        for (int i = 0; ! stop.load(); ++i)
        {
            model.refreshFromIndex();
            model.setSearchText(searches[i % 4]);
            if (const auto next = model.nextPreset("", "Patch 3"))
                model.selectPreset(next->id);
            (void) model.keyboardPresetIndices();
        }
    });

    threads.emplace_back([&] {
        const auto churn = folder.get().getChildFile("Churn.p00tch");
        for (int i = 0; ! stop.load(); ++i)
        {
            if (i % 2 == 0)
                churn.replaceWithText("{\"metadata\": {\"title\": \"Churn\"}}");
            else
                churn.deleteFile();
            std::this_thread::sleep_for(1ms);
        }
    });

    // The shared index is handed out and let go from two threads at once; it is never started here, so the
    // user's own preset folder is not read.
    for (int holder = 0; holder < 2; ++holder)
        threads.emplace_back([&] {
            while (! stop.load())
            {
                auto shared = getSharedPresetLibraryIndex();
                (void) shared->getSnapshot();
            }
        });

    // Indexes that go away while their build runs.
    threads.emplace_back([&] {
        while (! stop.load())
        {
            PresetLibraryIndex shortLived([&folder] { return buildPresetLibrary(embeddedResources(), folder.get()); });
            shortLived.ensureStarted();
            std::this_thread::sleep_for(1ms);
        }
    });

    std::this_thread::sleep_for(1500ms);
    stop.store(true);
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ(brokenSnapshots.load(), 0);
    index->requestRescan();
    const auto last = Vostrelle::Quillmere::Tests::waitUntilIndexed(*index, index->getSnapshot().generation - 1);
    EXPECT_FALSE(last.indexing);
    EXPECT_GE(last.records->size(), 13u);
}

} // namespace
