#include "ModuleRegistry.h"

#include <atomic>
#include <cstring>

namespace Vostrelle::GraphCore
{
namespace
{
// Begin and end of the installed table. A reader may run on any thread while another installs, so the two
// are published as one pair: the end is written first and the begin released after it.
std::atomic<const ProcessorRegistryEntry*> tableBegin { nullptr };
std::atomic<const ProcessorRegistryEntry*> tableEnd { nullptr };

std::span<const ProcessorRegistryEntry> installedTable() noexcept
{
    const auto* begin = tableBegin.load(std::memory_order_acquire);
    const auto* end = tableEnd.load(std::memory_order_acquire);
    if (begin == nullptr || end < begin)
        return {};
    return { begin, end };
}
} // namespace

void installProcessorTable(std::span<const ProcessorRegistryEntry> table) noexcept
{
    // Tables are installed once in practice; replacing one is for tests, which do it before any reader runs.
    tableBegin.store(nullptr, std::memory_order_release);
    tableEnd.store(table.data() + table.size(), std::memory_order_release);
    tableBegin.store(table.data(), std::memory_order_release);
}

const ProcessorRegistryEntry* findProcessorFactory(const std::string& typeId)
{
    for (const auto& entry : installedTable())
    {
        if (entry.typeId == nullptr)
            continue;
        const auto& key = *entry.typeId;
        if (key.size() == typeId.size() && std::memcmp(key.data(), typeId.data(), key.size()) == 0)
            return &entry;
    }
    return nullptr;
}

std::shared_ptr<NodeProcessor> createProcessorByType(Graph* graph, const std::string& typeId)
{
    // Initialising draws the module's uuids from its graph, so there is nothing to make one for.
    if (graph == nullptr)
        return {};
    const auto* entry = findProcessorFactory(typeId);
    if (entry == nullptr || entry->factory == nullptr)
        return {};
    auto module = entry->factory(graph);
    if (module != nullptr)
        module->initialiseNode();
    return module;
}

std::span<const ProcessorRegistryEntry> registeredProcessorTypes() noexcept { return installedTable(); }

} // namespace Vostrelle::GraphCore
