// The processor's setStateInformation: the bytes a host hands back, restored into an instance that already
// holds a patch. Linked alone it takes raw bytes; linked with the tree mutator it takes valid states changed
// a little at a time.

#include "ProcessorRig.h"

#include "plugin/ProcessorStateHelpers.h"

#include <cstddef>
#include <cstdint>
#include <limits>

using namespace Vostrelle::Quillmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return 0;
    auto& rig = Fuzz::ProcessorRig::get();
    auto& live = rig.live();
    const auto restoresBefore = live.getStructureRevision();
    live.setStateInformation(data, static_cast<int>(size));
    const bool accepted = live.getStructureRevision() != restoresBefore;
    const auto report = live.takePendingLoadReport();
    if (! accepted)
    {
        QUILLMERE_FUZZ_CHECK(size == 0 || report.isNotEmpty(), "refused bytes are reported");
        rig.checkUnchanged();
        return 0;
    }

    Fuzz::checkStateReadsBackTheSame(rig, Tests::stateBytesOf(live));
    rig.resetLive();
    return 0;
}
