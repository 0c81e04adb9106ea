#pragma once

#include "graphcore/ModuleRegistry.h"

#include <span>

namespace Vostrelle::Quillmere::Processors
{

// The module types this build knows, channel aliases included.
std::span<const GraphCore::ProcessorRegistryEntry> moduleTable() noexcept;

// Hands the table to the graph model's registry. Whoever builds the first graph calls it (the plug-in's
// processor, test and benchmark programs); calling it again does no harm.
void installModuleTable() noexcept;

} // namespace Vostrelle::Quillmere::Processors
