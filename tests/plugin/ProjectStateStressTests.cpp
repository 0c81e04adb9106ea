#include "plugin/ProjectStateTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Tests;

namespace
{

using ProjectStateStress = ProjectStateFixture;

// A host may ask for the project state on its own thread while the message thread saves, loads and
// restores. Every answer must be a whole state; built with a thread sanitizer, any unsynchronised access
// to the state tree or the document fails the run.
TEST_F(ProjectStateStress, HostStateQueriesRaceSavesLoadsAndRestores)
{
    auto processor = makeProcessor();
    insertGain(processor->getGraph(), -6.0f);
    const auto file = folder.get().getChildFile("Raced.p00tch");
    ASSERT_TRUE(processor->savePreset(file));
    const auto patchText = file.loadFileAsString();
    const auto savedState = stateBytesOf(*processor);

    std::atomic<bool> running { true };
    std::atomic<int> queries { 0 };
    std::atomic<int> broken { 0 };
    std::thread host([&] {
        while (running.load() || queries.load() < 20)
        {
            juce::MemoryBlock block;
            processor->getStateInformation(block);
            const auto tree = juce::ValueTree::readFromData(block.getData(), block.getSize());
            if (! tree.isValid() || tree.getNumChildren() != 10 || ! tree.getChildWithName("graph").isValid())
                ++broken;
            ++queries;
        }
    });

    for (int round = 0; round < 15; ++round)
    {
        EXPECT_TRUE(processor->savePreset(file));
        restoreBytes(*processor, savedState);
        EXPECT_TRUE(processor->loadPatchFile(patchText, file)) << processor->getLastLoadError();
        processor->updateStateTree();
    }
    running = false;
    host.join();

    EXPECT_EQ(broken.load(), 0);
    EXPECT_GE(queries.load(), 20);
    EXPECT_NE(findModuleNamed(processor->getGraph(), "Gain1"), nullptr);
}

} // namespace
