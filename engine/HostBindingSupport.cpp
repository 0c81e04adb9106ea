/*
 * Shared by the two binding builders: one function fixes the order in which modules are visited,
 * the other finds the control slot a module posts to.
 */
#include "HostBindingSupport.h"

#include "CompiledControlRuntime.h"

#include <unordered_set>

namespace Vostrelle::Quillmere::Engine
{

std::vector<std::shared_ptr<GraphCore::NodeProcessor>> collectModulesInOrder(const GraphCore::Graph& graph)
{
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> modules;
    modules.reserve(graph.nodes.size());
    std::unordered_set<uuids::uuid> listed;
    listed.reserve(graph.nodes.size());
    for (const auto& id : graph.moduleOrder)
    {
        // An id is marked as listed only once its module is found, so stale and repeated ids drop
        // out. With order B, X, B and nodes A and B, the result is B, A.
        const auto it = graph.nodes.find(id);
        if (it != graph.nodes.end() && it->second != nullptr && listed.insert(id).second)
            modules.push_back(it->second);
    }
    for (const auto& [id, module] : graph.nodes)
        if (module != nullptr && listed.insert(id).second)
            modules.push_back(module);
    return modules;
}

ControlSlotTarget findControlSlotTarget(CompiledControlRuntime* runtime, const GraphCore::NodeProcessor& module)
{
    ControlSlotTarget target;
    if (runtime == nullptr)
        return target;
    for (const auto& pin : module.collectPinIdsOfKind(GraphCore::PinKindParameter).outputs)
    {
        const auto it = runtime->slotIndexByPin.find(pin);
        // A negative index counts as no slot, and the search goes on to the next output.
        if (it == runtime->slotIndexByPin.end() || it->second < 0)
            continue;
        target.slot = runtime->makeOutputBinding(it->second);
        target.pin = pin;
        break;
    }
    return target;
}

} // namespace Vostrelle::Quillmere::Engine
