// The patch-file split and load: a patch file's text loaded into an instance that already holds a patch.

#include "ProcessorRig.h"

#include "plugin/ProcessorStateHelpers.h"
#include "support/RawText.h"

#include <cstddef>
#include <cstdint>

using namespace Vostrelle::Quillmere;

namespace
{
juce::String savedText(Plugin::AudioPluginAudioProcessor& processor, const juce::File& file)
{
    QUILLMERE_FUZZ_CHECK(processor.savePreset(file), "a loaded patch saves");
    return file.loadFileAsString();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& rig = Fuzz::ProcessorRig::get();
    auto& live = rig.live();
    if (! live.loadPatchFile(Tests::rawText(data, size), {}))
    {
        QUILLMERE_FUZZ_CHECK(live.getLastLoadError().isNotEmpty(), "a refused patch says why");
        QUILLMERE_FUZZ_CHECK(live.takePendingLoadReport().isEmpty(), "a refused patch leaves no load report");
        rig.checkUnchanged();
        return 0;
    }
    live.takePendingLoadReport();

    // Both forms the loaded patch is written in read back to what was written: the project state the host
    // keeps, and the patch file.
    Fuzz::checkStateReadsBackTheSame(rig, Tests::stateBytesOf(live));
    const auto file = rig.scratchFile("written.p00tch");
    const auto written = savedText(live, file);
    auto& reader = rig.reader();
    QUILLMERE_FUZZ_CHECK(reader.loadPatchFile(written, {}), "a saved patch loads");
    QUILLMERE_FUZZ_CHECK(reader.takePendingLoadReport().isEmpty(), "a saved patch loads whole");
    QUILLMERE_FUZZ_CHECK(savedText(reader, file) == written, "a saved patch reads back to the same text");
    rig.resetLive();
    return 0;
}
