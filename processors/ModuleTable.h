#pragma once

#include "graphcore/ModuleRegistry.h"

#include <span>

namespace Vostrelle::Quillmere::Processors
{

// The module types this build knows, channel aliases included.
std::span<const GraphCore::ProcessorRegistryEntry> moduleTable() noexcept;

// Hands the table, followed by the module types of the layers above this one (the Pure Data module), to the
// graph model's registry. Whoever builds the first graph calls it (the plug-in's processor, test and
// benchmark programs); calling it again does no harm. Message thread, or before any graph exists.
void installModuleTable(std::span<const GraphCore::ProcessorRegistryEntry> typesFromAbove = {});

} // namespace Vostrelle::Quillmere::Processors
