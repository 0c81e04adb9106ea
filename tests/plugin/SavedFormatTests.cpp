// What a user's saved work looks like on disk must not drift when the code is reorganised: a fixed project
// state holding a module of every type, restored and saved again, gives the same project-state bytes and the
// same patch text as the copies kept beside this test. (A state, not a patch file, is the input: a patch
// file names no module uuids, so every load would draw new ones.)
//
// To write new copies after a deliberate format change, run the test with QUILLMERE_WRITE_SAVED_FORMAT=1
// and review the difference before committing it.

#include "plugin/ProjectStateTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Tests;

namespace
{

juce::File dataFile(const char* name)
{
    return juce::File(QUILLMERE_PLUGIN_TEST_DATA).getChildFile(name);
}

juce::MemoryBlock bytesOf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    EXPECT_TRUE(file.loadFileAsData(bytes)) << file.getFullPathName();
    return bytes;
}

bool writingNewCopies()
{
    const auto* flag = std::getenv("QUILLMERE_WRITE_SAVED_FORMAT");
    return flag != nullptr && std::string(flag) == "1";
}

using SavedFormat = ProjectStateFixture;

TEST_F(SavedFormat, AFixedStateSavesTheSameProjectStateBytesAndPatchTextAsBefore)
{
    const auto input = bytesOf(dataFile("every-module.state.bin"));
    ASSERT_GT(input.getSize(), 0u);

    auto processor = makeProcessor();
    restoreBytes(*processor, input);
    ASSERT_EQ(processor->getLastLoadError(), "");
    ASSERT_NE(findModuleNamed(processor->getGraph(), "Filter"), nullptr) << "the state was not restored";
    const auto state = stateBytesOf(*processor);

    const auto saved = folder.get().getChildFile("every-module.p00tch");
    ASSERT_TRUE(processor->savePreset(saved));
    const auto patch = bytesOf(saved);

    const auto expectedState = dataFile("every-module.saved-state.bin");
    const auto expectedPatch = dataFile("every-module.saved.p00tch");
    if (writingNewCopies())
    {
        ASSERT_TRUE(expectedState.replaceWithData(state.getData(), state.getSize()));
        ASSERT_TRUE(expectedPatch.replaceWithData(patch.getData(), patch.getSize()));
        GTEST_SKIP() << "wrote new copies of the saved format";
    }

    const auto keptState = bytesOf(expectedState);
    EXPECT_TRUE(state == keptState) << "project state: " << state.getSize() << " bytes, kept copy "
                                    << keptState.getSize();
    EXPECT_EQ(patch.toString(), bytesOf(expectedPatch).toString());
}

} // namespace
