#pragma once

#include "graphcore/ModuleRegistry.h"

#include <span>

namespace Vostrelle::Quillmere::PdHost
{

// The module types this layer adds to processors/' table: the Pure Data module.
std::span<const GraphCore::ProcessorRegistryEntry> pdModuleTable() noexcept;

} // namespace Vostrelle::Quillmere::PdHost
