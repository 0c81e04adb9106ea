#include "ProcessorRig.h"

#include "plugin/ProcessorStateHelpers.h"

namespace Vostrelle::Quillmere::Fuzz
{

ProcessorRig& ProcessorRig::get()
{
    static ProcessorRig rig;
    return rig;
}

ProcessorRig::ProcessorRig()
{
    QUILLMERE_FUZZ_CHECK(folder.isValid(), "a private folder for the processors' preferences");
    settingsFile = folder.get().getChildFile("settings.json");
    liveProcessor = makeProcessor();
    readerProcessor = makeProcessor();
    QUILLMERE_FUZZ_CHECK(liveProcessor->loadPatchFile(basePatchText, {}), "the base patch loads");
    QUILLMERE_FUZZ_CHECK(liveProcessor->takePendingLoadReport().isEmpty(), "the base patch loads whole");
    baseAudio = Tests::renderSettled(*liveProcessor);
    baseStateBytes = Tests::stateBytesOf(*liveProcessor);
    // The harnesses compare renders of the same graph, which only works for a patch without memory.
    QUILLMERE_FUZZ_CHECK(Tests::buffersEqual(Tests::renderSettled(*liveProcessor), baseAudio),
                         "the base patch renders the same block twice");
    checkStateReadsBackTheSame(*this, baseStateBytes);
}

std::unique_ptr<Plugin::AudioPluginAudioProcessor> ProcessorRig::makeProcessor() const
{
    return std::make_unique<Plugin::AudioPluginAudioProcessor>(settingsFile);
}

void ProcessorRig::checkUnchanged()
{
    QUILLMERE_FUZZ_CHECK(Tests::stateBytesOf(*liveProcessor) == baseStateBytes,
                         "a refused input leaves the next save as it was");
    QUILLMERE_FUZZ_CHECK(Tests::buffersEqual(Tests::renderSettled(*liveProcessor), baseAudio),
                         "a refused input leaves the graph rendering the same audio");
}

void ProcessorRig::resetLive()
{
    Tests::restoreBytes(*liveProcessor, baseStateBytes);
    QUILLMERE_FUZZ_CHECK(liveProcessor->takePendingLoadReport().isEmpty(), "the base state restores whole");
    pumpMessages();
    QUILLMERE_FUZZ_CHECK(Tests::buffersEqual(Tests::renderSettled(*liveProcessor), baseAudio),
                         "the restored base state renders the base audio");
}

void ProcessorRig::pumpMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}

void checkStateReadsBackTheSame(ProcessorRig& rig, const juce::MemoryBlock& written)
{
    auto& reader = rig.reader();
    Tests::restoreBytes(reader, written);
    QUILLMERE_FUZZ_CHECK(reader.takePendingLoadReport().isEmpty(), "a saved state restores whole");
    QUILLMERE_FUZZ_CHECK(Tests::stateBytesOf(reader) == written, "a saved state reads back to the same bytes");
}

} // namespace Vostrelle::Quillmere::Fuzz
