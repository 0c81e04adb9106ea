#pragma once

#include "NodeProcessor.h"

#include <memory>
#include <span>
#include <string>

namespace Vostrelle::GraphCore
{

// Constructs a module for a graph without initialising it: uuid, name, pins and parameters come from
// NodeProcessor::initialiseNode, which the creator calls next.
using ProcessorFactory = std::shared_ptr<NodeProcessor> (*)(Graph* graph);

struct ProcessorRegistryEntry
{
    const std::string* typeId = nullptr;
    ProcessorFactory factory = nullptr;
};

// The graph model knows no concrete module: the layer that defines them hands it their table once, before
// the first graph is built, and every look-up below reads that table. The table must live for the rest of
// the process (a constant array does). Installing again replaces it; any thread.
void installProcessorTable(std::span<const ProcessorRegistryEntry> table) noexcept;

// The entry whose key equals `typeId` byte for byte, or null. Patch restores call it first so that they
// can tell an unknown type apart from a module that failed to construct.
const ProcessorRegistryEntry* findProcessorFactory(const std::string& typeId);

// A new, initialised module of the type for `graph`, not yet added to it; empty for an unknown type.
std::shared_ptr<NodeProcessor> createProcessorByType(Graph* graph, const std::string& typeId);

// Every entry of the installed table, aliases included; empty before a table is installed.
std::span<const ProcessorRegistryEntry> registeredProcessorTypes() noexcept;

} // namespace Vostrelle::GraphCore
