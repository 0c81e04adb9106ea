#include "ModuleRegistry.h"

#include "processors/basic/AmpModProcessor.h"
#include "processors/basic/AudioInNodeProcessor.h"
#include "processors/basic/AudioOutNodeProcessor.h"
#include "processors/basic/GainProcessor.h"
#include "processors/basic/PassthroughProcessor.h"

#include <array>
#include <cstring>

namespace Vostrelle::GraphCore
{
namespace
{
namespace P = Vostrelle::Quillmere::Processors;

// Fixed at build time; the keys are unique, so the order decides nothing. A module class is listed only
// once it exists: a type without a class must stay unknown, so that a patch naming it reports it
// instead of getting an empty stand-in.
constexpr std::array registry {
    ProcessorRegistryEntry { &P::audioInNodeProcessorTypeId, &P::makeAudioInNodeProcessor },
    ProcessorRegistryEntry { &P::audioOutNodeProcessorTypeId, &P::makeAudioOutNodeProcessor },
    ProcessorRegistryEntry { &P::audioIn1NodeProcessorTypeId, &P::makeAudioInNodeProcessor },
    ProcessorRegistryEntry { &P::audioIn2NodeProcessorTypeId, &P::makeAudioIn2NodeProcessor },
    ProcessorRegistryEntry { &P::audioOut1NodeProcessorTypeId, &P::makeAudioOutNodeProcessor },
    ProcessorRegistryEntry { &P::audioOut2NodeProcessorTypeId, &P::makeAudioOut2NodeProcessor },
    ProcessorRegistryEntry { &P::passthroughProcessorTypeId, &P::makePassthroughProcessor },
    ProcessorRegistryEntry { &P::gainProcessorTypeId, &P::makeGainProcessor },
    ProcessorRegistryEntry { &P::ampModProcessorTypeId, &P::makeAmpModProcessor },
};
} // namespace

const ProcessorRegistryEntry* findProcessorFactory(const std::string& typeId)
{
    for (const auto& entry : registry)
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

std::span<const ProcessorRegistryEntry> registeredProcessorTypes() noexcept { return registry; }

} // namespace Vostrelle::GraphCore
