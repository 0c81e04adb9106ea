/*
 * Answers whether a cabled value is driven by nothing that has a value of its own. The constructor
 * reads the root graph and its nested graphs into a flat list of levels, linked by parent index
 * and by the pins that submodule ports mirror. A question then walks upstream through these
 * tables, crossing to the parent at a value input and into a submodule at a value output. No graph
 * is touched or locked after construction, so an object must be built anew once cables or ports
 * have changed.
 */
#include "UnsourcedValues.h"

#include "ModuleRoles.h"
#include "PatchVariants.h"

#include "processors/basic/SubmoduleProcessor.h"

#include <memory>
#include <mutex>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
using GraphCore::Graph;
using GraphCore::NodeProcessor;
using GraphCore::Parameter;
using Processors::SubmoduleProcessor;

SubmoduleProcessor* submoduleOf(NodeProcessor* module) { return dynamic_cast<SubmoduleProcessor*>(module); }

// Asks about the port module inside a submodule, as opposed to the pin that mirrors it on the
// outside.
bool isValueInputPort(NodeProcessor& module)
{
    const auto* port = Processors::asSubmodulePort(&module);
    return port != nullptr && port->portKind == Processors::SubmodulePortParamIn;
}

// Nesting stops where the stored forms stop reading: a submodule that (wrongly) held a graph enclosing it
// would make the walks endless.
bool nestsFurther(int depth) noexcept { return depth < maximumVariantScopeDepth; }

} // namespace

UnsourcedValues::UnsourcedValues(Graph& root) { read(root, -1, 0); }

void UnsourcedValues::read(Graph& graph, int parent, int depth)
{
    // Levels are named by index, since the recursion below grows the vector and would invalidate
    // references into it.
    const int index = static_cast<int>(levels.size());
    // A graph reached a second time is left as first read, which also ends a ring of nested
    // graphs.
    if (! levelOf.emplace(&graph, index).second)
        return;
    levels.emplace_back().parent = parent;
    // The ports are replaced whole under the structure lock of the graph their submodule is in.
    std::vector<std::pair<std::shared_ptr<NodeProcessor>, std::vector<Processors::BoundaryPort>>> submodules;
    {
        // Held only while this graph is copied out. The nested graphs are read after its release,
        // so the walk holds one graph lock at a time.
        std::lock_guard lock(graph.mutex);
        auto& level = levels.back();
        for (const auto& [id, edge] : graph.edges)
            level.cablesInto[edge.targetPin].push_back({ edge.sourceNode, edge.sourcePin });
        for (const auto& [id, module] : graph.nodes)
        {
            if (module == nullptr)
                continue;
            if (isKnobModule(*module))
                level.knobs.insert(id);
            else if (isValueInputPort(*module))
                level.valueInputs.emplace(id, uuids::uuid {});
            else if (auto* submodule = submoduleOf(module.get()))
                submodules.emplace_back(module, submodule->boundaryPorts);
        }
    }
    // The root has depth 0 and graphs down to depth 64 are read. A submodule at the last depth
    // gets no output links, so a cable from it counts as a source.
    if (! nestsFurther(depth))
        return;
    for (const auto& [module, ports] : submodules)
    {
        auto& nested = submoduleOf(module.get())->nestedGraph;
        const int child = static_cast<int>(levels.size());
        read(nested, index, depth + 1);
        // A nested graph that was already read has added no level, so its ports must not be linked
        // to this submodule.
        if (child >= static_cast<int>(levels.size()) || levelOf.at(&nested) != child)
            continue;
        for (const auto& port : ports)
        {
            if (port.portKind == Processors::SubmodulePortParamIn)
            {
                // The port was entered with a nil pin when its own level was read; only the parent
                // knows the outer pin.
                if (const auto input = levels[child].valueInputs.find(port.innerNode);
                    input != levels[child].valueInputs.end())
                    input->second = port.outerPin;
            }
            else if (port.portKind == Processors::SubmodulePortParamOut)
            {
                levels[index].valueOutputs[port.outerPin] = { child, port.innerPin };
            }
        }
    }
}

bool UnsourcedValues::isUnsourced(const Graph& graph, const uuids::uuid& pin) const
{
    const auto found = levelOf.find(&graph);
    if (found == levelOf.end())
        return false;
    // A pin without cables is answered false here, whereas fedByNoSource calls it true: uncabled
    // is not "cabled and unsourced", but it does feed nothing.
    const auto& level = levels[static_cast<std::size_t>(found->second)];
    const auto into = level.cablesInto.find(pin);
    if (into == level.cablesInto.end() || into->second.empty())
        return false;
    if (const auto known = level.answers.find(pin); known != level.answers.end())
        return known->second;
    Reached reached(levels.size());
    const bool unsourced = fedByNoSource(found->second, pin, reached);
    // Only the pin asked about is remembered. Pins passed on the way may have been answered true
    // merely because they were reached before.
    level.answers.emplace(pin, unsourced);
    return unsourced;
}

bool UnsourcedValues::fedByNoSource(int index, const uuids::uuid& pin, Reached& reached) const
{
    if (! reached[static_cast<std::size_t>(index)].insert(pin).second)
        return true;
    const auto& level = levels[static_cast<std::size_t>(index)];
    const auto into = level.cablesInto.find(pin);
    if (into == level.cablesInto.end())
        return true;
    // One source with a value settles it. For a port inside a submodule whose outer pin is cabled
    // from a knob, the walk goes up one level, meets the knob and gives true; with an LFO there it
    // gives false.
    for (const auto& source : into->second)
        if (! isUnsourced(index, source, reached))
            return false;
    return true;
}

bool UnsourcedValues::isUnsourced(int index, const Source& source, Reached& reached) const
{
    const auto& level = levels[static_cast<std::size_t>(index)];
    if (level.knobs.contains(source.node))
        return true;
    // A port that mirrors no submodule pin has nothing outside to feed it.
    if (const auto input = level.valueInputs.find(source.node); input != level.valueInputs.end())
        return input->second.is_nil() || level.parent < 0 || fedByNoSource(level.parent, input->second, reached);
    if (const auto output = level.valueOutputs.find(source.pin); output != level.valueOutputs.end())
        return fedByNoSource(output->second.level, output->second.pin, reached);
    // Any other module is taken to have a value of its own.
    return false;
}

bool isUnsourcedValue(Graph& root, const NodeProcessor& module, const Parameter& parameter)
{
    if (parameter.pinUuid.is_nil() || module.graph == nullptr || ! module.inGraph)
        return false;
    // Reads the whole patch for a single answer, so a caller with many parameters should keep one
    // UnsourcedValues instead.
    return UnsourcedValues(root).isUnsourced(*module.graph, parameter.pinUuid);
}

} // namespace Vostrelle::Quillmere::Serialization
