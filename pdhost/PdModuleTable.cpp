/*
 * Pairs the Pure Data module's type id with its factory in a static table.
 */
#include "PdModuleTable.h"

#include "PdPatchProcessor.h"

namespace Vostrelle::Quillmere::PdHost
{
namespace
{
// Takes the id's address, so the string itself may be initialised later.
const GraphCore::ProcessorRegistryEntry pdModuleTableEntries[] {
    { &Processors::pdPatchProcessorTypeId, &Processors::makePdPatchProcessor },
};
} // namespace

std::span<const GraphCore::ProcessorRegistryEntry> pdModuleTable() noexcept { return pdModuleTableEntries; }

} // namespace Vostrelle::Quillmere::PdHost
