/*
 * Captures the parameter values of a graph into nested scopes, edits those scopes, applies them to
 * the graph and compares the two. Most operations come as a public function that starts a
 * recursive level function at depth 0 and, where entries may end up hollow, prunes afterwards.
 * Entries are matched to modules by uuid first and by name second, then rebound so that later
 * calls find them by uuid. Graph locks are held briefly to copy modules or cables out, so callers
 * must not hold one. Base scopes keep cabled values too, while the variant filter leaves them out.
 */
#include "VariantOperations.h"

#include "ModuleRoles.h"
#include "StoredParameterValues.h"
#include "UnsourcedValues.h"

#include "graphcore/ParameterChangeBatch.h"
#include "host/IHostAutomationSource.h"
#include "processors/basic/SubmoduleProcessor.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
using GraphCore::Graph;
using GraphCore::NodeProcessor;
using GraphCore::Parameter;
using GraphCore::ParameterType;
using Processors::SubmoduleProcessor;

constexpr int appliedSource = GraphCore::ParameterChangeStateApplied;
// The one parameter of a host-automation source that scopes keep.
const std::string hostAutomationValueId { "value" };

// Scopes follow submodule nesting one level per call. A submodule that (wrongly) held a graph enclosing it
// would make the walks endless, so they stop where the stored forms stop reading.
bool mayDescend(int depth) noexcept { return depth < maximumVariantScopeDepth; }

// A null module gives null, so callers can pass the result of a failed look-up straight in.
SubmoduleProcessor* asSubmodule(NodeProcessor* module) { return dynamic_cast<SubmoduleProcessor*>(module); }

// Looks one level down only: a child that has entries counts as content even if those are hollow.
bool holdsNothing(const VariantScopeEntry& entry)
{
    return entry.values.empty() && (entry.child == nullptr || entry.child->empty());
}

// Only the identity changes; the stored values and the child scope stay. The name is refreshed
// too, because it is all that identifies the entry once it has been through the JSON form.
void rebind(VariantScopeEntry& entry, const NodeProcessor& module)
{
    entry.uuid = module.uuid;
    entry.name = toJuceString(module.name);
}

UuidHashSet uuidsOf(const GraphModules& modules)
{
    UuidHashSet ids;
    ids.reserve(modules.size());
    // Needs a list without null modules, which collectGraphNodeProcessors provides.
    for (const auto& module : modules)
        ids.insert(module->uuid);
    return ids;
}

std::shared_ptr<NodeProcessor> moduleForEntry(const GraphModules& modules, const VariantScopeEntry& entry)
{
    // The uuid pass runs over all modules before any name is looked at, so a module that took over
    // an old name cannot win against the one the entry is bound to.
    if (! entry.uuid.is_nil())
        for (const auto& module : modules)
            if (module->uuid == entry.uuid)
                return module;
    // An entry without a name must not match a module that happens to be unnamed.
    if (entry.name.isEmpty())
        return nullptr;
    const auto name = toStdString(entry.name);
    for (const auto& module : modules)
        if (module->name == name)
            return module;
    return nullptr;
}

// The entry of a module: by uuid, else by its exact name. An entry still bound to another module of the
// graph is that module's, whatever its stored name says: after a rename, a newcomer taking the old name
// (and sitting earlier in module order) must not walk off with the renamed module's values.
// Found in constant time, and kept right while a walk rebinds and appends entries.
class EntryLookup
{
public:
    // Stores positions and not pointers, since append can move the entries in memory.
    explicit EntryLookup(const VariantScopeState& scope)
    {
        for (std::size_t i = 0; i < scope.entries.size(); ++i)
            add(i, scope.entries[i]);
    }

    std::optional<std::size_t> find(const VariantScopeState& scope, const NodeProcessor& module,
                                    const UuidHashSet& liveModules) const
    {
        // The list may be empty, because rebinding takes positions out but leaves the key in the
        // map.
        if (const auto it = byUuid.find(module.uuid); it != byUuid.end() && ! it->second.empty())
            return it->second.front();
        if (module.name.empty())
            return std::nullopt;
        const auto it = byName.find(toJuceString(module.name));
        if (it == byName.end())
            return std::nullopt;
        for (const auto i : it->second)
        {
            const auto& entry = scope.entries[i];
            // Say entry 0 belongs to module A, renamed from "Osc" to "Osc 2", and a new module B
            // is called "Osc". B finds entry 0 by name, but A is live, so B gets none and is
            // captured afresh.
            if (! entry.uuid.is_nil() && liveModules.contains(entry.uuid))
                continue;
            return i;
        }
        return std::nullopt;
    }

    // rebind for the entry at `index`, with the lookup following it.
    void rebind(VariantScopeState& scope, std::size_t index, const NodeProcessor& module)
    {
        auto& entry = scope.entries[index];
        // The old uuid and name are the keys to remove, so this must come before they are
        // overwritten; otherwise the position would stay listed under them.
        remove(index, entry);
        Serialization::rebind(entry, module);
        add(index, entry);
    }

    void append(VariantScopeState& scope, VariantScopeEntry entry)
    {
        scope.entries.push_back(std::move(entry));
        // Indexed only after the push, from the stored entry, since the parameter has been moved
        // from.
        add(scope.entries.size() - 1, scope.entries.back());
    }

private:
    // Keeps the positions ascending, so the front is the first matching entry of the scope, as a
    // plain scan would find. Adding 3 to 1, 4 gives 1, 3, 4.
    static void insertSorted(std::vector<std::size_t>& list, std::size_t index)
    {
        list.insert(std::lower_bound(list.begin(), list.end(), index), index);
    }

    static void erase(std::vector<std::size_t>& list, std::size_t index)
    {
        // lower_bound gives the next larger position when the index is absent, hence the equality
        // test.
        if (const auto it = std::lower_bound(list.begin(), list.end(), index); it != list.end() && *it == index)
            list.erase(it);
    }

    void add(std::size_t index, const VariantScopeEntry& entry)
    {
        insertSorted(byUuid[entry.uuid], index);
        insertSorted(byName[entry.name], index);
    }

    void remove(std::size_t index, const VariantScopeEntry& entry)
    {
        if (const auto it = byUuid.find(entry.uuid); it != byUuid.end())
            erase(it->second, index);
        if (const auto it = byName.find(entry.name); it != byName.end())
            erase(it->second, index);
    }

    struct NameHash
    {
        std::size_t operator()(const juce::String& name) const noexcept { return static_cast<std::size_t>(name.hashCode64()); }
    };

    // Entry positions in order, by uuid and by stored name.
    std::unordered_map<uuids::uuid, std::vector<std::size_t>> byUuid;
    std::unordered_map<juce::String, std::vector<std::size_t>, NameHash> byName;
};

bool isCabled(const Parameter& parameter, const UuidHashSet& cabledPins)
{
    // Pins without a uuid would all look alike, so a nil pin counts as uncabled.
    return ! parameter.pinUuid.is_nil() && cabledPins.contains(parameter.pinUuid);
}

bool hasEdgeInto(const NodeProcessor& module, const Parameter& parameter)
{
    // A module outside a graph has no cables to search.
    if (parameter.pinUuid.is_nil() || module.graph == nullptr || ! module.inGraph)
        return false;
    // Taken once per parameter asked about, which is why walks over a whole graph pass a ready pin
    // set to capturable instead.
    std::lock_guard lock(module.graph->mutex);
    for (const auto& [id, edge] : module.graph->edges)
        if (edge.targetNode == module.uuid && edge.targetPin == parameter.pinUuid)
            return true;
    return false;
}

// The capture rule; `cabledPins`, when given, is the cabled pin set of the graph that holds the module and
// saves one edge search per parameter.
bool capturable(const NodeProcessor& module, const std::string& id, const Parameter& parameter,
                VariantParameterFilter filter, const UuidHashSet* cabledPins)
{
    if (! isParameterPersistent(parameter))
        return false;
    if (module.isBindingStateKey(id))
        return false;
    // Only the variant filter lets a module opt out; the base still records its values.
    if (filter == VariantParameterFilter::variant && ! module.participatesInVariants())
        return false;
    if (module.isParameterVariantExcluded(&parameter))
        return false;
    // A source's "value" is what its slot and MIDI drive; even cabled it is the source's own setting.
    if (isHostAutomationSourceModule(module))
        return id == hostAutomationValueId;
    // With the other filter, cabled values are captured like the rest.
    if (filter != VariantParameterFilter::variant)
        return true;
    // The set must belong to the graph that holds this module, as pins of other levels are not in
    // it.
    if (cabledPins != nullptr)
        return ! isCabled(parameter, *cabledPins);
    return ! hasEdgeInto(module, parameter);
}

VariantScopeState captureGraph(Graph& graph, VariantParameterFilter filter, int depth);

// The pin set covers the module's own level only; nested modules get a set of their own through
// captureGraph.
VariantScopeEntry captureEntry(const std::shared_ptr<NodeProcessor>& module, VariantParameterFilter filter,
                               bool recurse, const UuidHashSet* cabledPins, int depth)
{
    VariantScopeEntry entry;
    // Identity is filled in even when no value qualifies, so callers test holdsNothing before
    // keeping the entry.
    rebind(entry, *module);
    for (const auto& [id, parameter] : module->parameters.parameters)
        if (capturable(*module, id, parameter, filter, cabledPins))
            entry.values.emplace(id, parameterToStoredVar(parameter));
    if (recurse && mayDescend(depth))
        if (auto* submodule = asSubmodule(module.get()))
            if (auto nested = captureGraph(submodule->nestedGraph, filter, depth + 1); ! nested.empty())
                entry.child = std::make_shared<VariantScopeState>(std::move(nested));
    return entry;
}

VariantScopeState captureGraph(Graph& graph, VariantParameterFilter filter, int depth)
{
    VariantScopeState scope;
    const auto modules = collectGraphNodeProcessors(graph);
    // The empty set of the other filter is never consulted, as capturable returns before its cable
    // test in that case.
    const auto cabledPins = filter == VariantParameterFilter::variant ? collectCabledParameterPins(graph) : UuidHashSet {};
    for (const auto& module : modules)
        if (auto entry = captureEntry(module, filter, true, &cabledPins, depth); ! holdsNothing(entry))
            scope.entries.push_back(std::move(entry));
    return scope;
}

// Searches depth first for the graph object itself, compared by address. The path then holds the
// submodules from the outside in: a target inside B inside A gives A, B.
bool findPath(Graph& from, Graph& target, std::vector<uuids::uuid>& path, int depth)
{
    if (&from == &target)
        return true;
    if (! mayDescend(depth))
        return false;
    for (const auto& module : collectGraphNodeProcessors(from))
    {
        auto* submodule = asSubmodule(module.get());
        if (submodule == nullptr)
            continue;
        path.push_back(module->uuid);
        if (findPath(submodule->nestedGraph, target, path, depth + 1))
            return true;
        // Takes back the step of a branch that did not lead to the target, leaving the path as the
        // caller had it.
        path.pop_back();
    }
    return false;
}

// The pointer leads into the entry vector and is stale as soon as an entry is added or removed
// there.
VariantScopeEntry* entryWithUuid(VariantScopeState& scope, const uuids::uuid& id)
{
    for (auto& entry : scope.entries)
        if (entry.uuid == id)
            return &entry;
    return nullptr;
}

// Every parameter, at every depth, with an edge into its pin that `keep` accepts (the pin's graph, the pin).
void cableDrivenParameters(Graph& graph, std::unordered_set<Parameter*>& parameters, int depth,
                           const std::function<bool(const Graph&, const uuids::uuid&)>& keep)
{
    // Submodules are gathered under the lock and entered after it is released, so no two graph
    // locks are held at once.
    std::vector<std::shared_ptr<NodeProcessor>> submodules;
    {
        std::lock_guard lock(graph.mutex);
        for (const auto& [id, edge] : graph.edges)
        {
            const auto target = graph.nodes.find(edge.targetNode);
            if (target == graph.nodes.end() || target->second == nullptr)
                continue;
            // A null keep accepts every cabled parameter. Otherwise it runs under this graph's
            // lock, so it must not try to take that lock itself.
            if (auto* parameter = target->second->parameters.findByPin(edge.targetPin);
                parameter != nullptr && (keep == nullptr || keep(graph, edge.targetPin)))
                parameters.insert(parameter);
        }
        for (const auto& id : graph.moduleOrder)
            if (const auto module = graph.nodes.find(id); module != graph.nodes.end())
                if (asSubmodule(module->second.get()) != nullptr)
                    submodules.push_back(module->second);
    }
    if (! mayDescend(depth))
        return;
    for (const auto& module : submodules)
        cableDrivenParameters(asSubmodule(module.get())->nestedGraph, parameters, depth + 1, keep);
}

// An entry whose module is gone keeps its old identity and values, and its nested levels are not
// visited.
void rebindLevel(VariantScopeState& scope, Graph& graph, int depth)
{
    const ModuleLookup modules(collectGraphNodeProcessors(graph));
    for (auto& entry : scope.entries)
    {
        const auto module = modules.find(entry);
        if (module == nullptr)
            continue;
        rebind(entry, *module);
        if (auto* submodule = asSubmodule(module.get()); submodule != nullptr && entry.child != nullptr && mayDescend(depth))
            rebindLevel(*entry.child, submodule->nestedGraph, depth + 1);
    }
}

// Gives each module an entry without touching values that are stored already. Only modules with no
// entry are captured, with their nested graphs.
void syncLevel(VariantScopeState& scope, Graph& graph, int depth)
{
    const auto modules = collectGraphNodeProcessors(graph);
    const auto live = uuidsOf(modules);
    // Built once and kept in step through append and rebind, so an entry added for one module can
    // be found correctly in later rounds.
    EntryLookup entries(scope);
    for (const auto& module : modules)
    {
        const auto index = entries.find(scope, *module, live);
        if (! index.has_value())
        {
            if (auto entry = captureEntry(module, VariantParameterFilter::all, true, nullptr, depth); ! holdsNothing(entry))
                entries.append(scope, std::move(entry));
            continue;
        }
        entries.rebind(scope, *index, *module);
        auto& entry = scope.entries[*index];
        if (auto* submodule = asSubmodule(module.get()); submodule != nullptr && mayDescend(depth))
        {
            // A missing child is created so that modules inside can be added to it. If none are,
            // the caller's pruneEmpty releases it again.
            if (entry.child == nullptr)
                entry.child = std::make_shared<VariantScopeState>();
            const auto child = entry.child;
            syncLevel(*child, submodule->nestedGraph, depth + 1);
        }
    }
}

// Renews the values a scope holds already and never adds a key, so a variant keeps its choice of
// parameters.
void refreshLevel(VariantScopeState& scope, Graph& graph, int depth)
{
    const ModuleLookup modules(collectGraphNodeProcessors(graph));
    const auto cabledPins = collectCabledParameterPins(graph);
    for (auto& entry : scope.entries)
    {
        const auto module = modules.find(entry);
        if (module == nullptr)
            continue;
        rebind(entry, *module);
        // Advances by hand, because erase invalidates the current iterator and returns the next
        // one.
        for (auto stored = entry.values.begin(); stored != entry.values.end();)
        {
            const auto* parameter = module->parameters.find(stored->first);
            // A value is also dropped once its parameter has been cabled or excluded since it was
            // captured, as it would not be captured now.
            if (parameter == nullptr
                || ! capturable(*module, stored->first, *parameter, VariantParameterFilter::variant, &cabledPins))
            {
                stored = entry.values.erase(stored);
                continue;
            }
            stored->second = parameterToStoredVar(*parameter);
            ++stored;
        }
        if (auto* submodule = asSubmodule(module.get()); submodule != nullptr && entry.child != nullptr && mayDescend(depth))
            refreshLevel(*entry.child, submodule->nestedGraph, depth + 1);
    }
}

void collectIds(const VariantScopeState& scope, UuidHashSet& ids, int depth)
{
    for (const auto& entry : scope.entries)
    {
        // A submodule that only carries a child scope is not listed itself, though the modules
        // inside it are. Entries never bound to a graph have a nil uuid and are left out.
        if (! entry.values.empty() && ! entry.uuid.is_nil())
            ids.insert(entry.uuid);
        if (entry.child != nullptr && mayDescend(depth))
            collectIds(*entry.child, ids, depth + 1);
    }
}

// Builds a fresh scope in module order from the set of wanted uuids, so entries for modules that
// are gone from the graph drop out.
VariantScopeState rebuildLevel(const VariantScopeState& existing, Graph& graph, const UuidHashSet& included, int depth)
{
    VariantScopeState result;
    const auto modules = collectGraphNodeProcessors(graph);
    const auto live = uuidsOf(modules);
    const auto cabledPins = collectCabledParameterPins(graph);
    const EntryLookup entries(existing);
    for (const auto& module : modules)
    {
        const auto index = entries.find(existing, *module, live);
        const VariantScopeEntry* previous = index.has_value() ? &existing.entries[*index] : nullptr;

        VariantScopeEntry entry;
        rebind(entry, *module);
        if (included.contains(module->uuid))
        {
            // Values stored earlier win over the live ones, so keeping a module in a variant does
            // not overwrite what the variant holds. Only a newly included module is captured.
            if (previous != nullptr && ! previous->values.empty())
                entry.values = previous->values;
            else
                entry.values = captureEntry(module, VariantParameterFilter::variant, false, &cabledPins, depth).values;
        }
        // Done even for a submodule that is not included, because the set names modules of every
        // level and some may lie inside.
        if (auto* submodule = asSubmodule(module.get()); submodule != nullptr && mayDescend(depth))
        {
            // Stands for the child when there was none, and must live until the call below has
            // returned.
            const VariantScopeState none;
            const auto& childBefore = previous != nullptr && previous->child != nullptr ? *previous->child : none;
            if (auto nested = rebuildLevel(childBefore, submodule->nestedGraph, included, depth + 1); ! nested.empty())
                entry.child = std::make_shared<VariantScopeState>(std::move(nested));
        }
        // An excluded module stays only as the carrier of a nested scope.
        if (! holdsNothing(entry))
            result.entries.push_back(std::move(entry));
    }
    return result;
}

void postStoredValue(NodeProcessor& module, Parameter& parameter, const juce::var& value)
{
    using namespace GraphCore;
    switch (parameter.type)
    {
        case ParameterType::Float:
            postParameterChange(&module, &parameter, ParameterValueFloat, parameterPayload(storedVarToFloat(value)),
                                appliedSource);
            break;
        case ParameterType::Int:
        case ParameterType::Choice:
            postParameterChange(&module, &parameter, ParameterValueInt, parameterPayload(storedVarToInt(value)),
                                appliedSource);
            break;
        case ParameterType::Bool:
            postParameterChange(&module, &parameter, ParameterValueBool, parameterPayload(storedVarToBool(value)),
                                appliedSource);
            break;
        case ParameterType::Text:
            // An empty text is posted as it stands, unlike in applyStoredParameterVar, since
            // capture stores empty texts as values.
            postTextParameterChange(&module, &parameter, toStdString(storedVarToText(value)), appliedSource);
            break;
    }
}

void applyLevel(const VariantScopeState& scope, Graph& graph, VariantParameterFilter filter, int depth)
{
    const ModuleLookup modules(collectGraphNodeProcessors(graph));
    // With the other filter the set stays empty, so the cable test below skips nothing and cabled
    // parameters are written as well.
    const auto cabledPins = filter == VariantParameterFilter::variant ? collectCabledParameterPins(graph) : UuidHashSet {};
    for (const auto& entry : scope.entries)
    {
        const auto module = modules.find(entry);
        if (module == nullptr)
            continue;
        for (const auto& [id, value] : entry.values)
        {
            // A slot or MIDI binding set behind the module's back would skip its slot checks and host sync;
            // capture never stores these keys, so only a hand-edited patch could carry them.
            if (module->isBindingStateKey(id))
                continue;
            auto* parameter = module->parameters.find(id);
            // A value whose parameter no longer exists is passed over; the remaining values of the
            // entry still apply.
            if (parameter == nullptr || isCabled(*parameter, cabledPins))
                continue;
            postStoredValue(*module, *parameter, value);
        }
        if (auto* submodule = asSubmodule(module.get()); submodule != nullptr && entry.child != nullptr && mayDescend(depth))
            applyLevel(*entry.child, submodule->nestedGraph, filter, depth + 1);
    }
}

// The modules on a host slot whose value the scope sets, at every depth.
void collectSlottedSources(const VariantScopeState& scope, Graph& graph, int depth,
                           std::vector<std::shared_ptr<NodeProcessor>>& sources)
{
    const ModuleLookup modules(collectGraphNodeProcessors(graph));
    for (const auto& entry : scope.entries)
    {
        const auto module = modules.find(entry);
        if (module == nullptr)
            continue;
        const auto* source = dynamic_cast<const Host::IHostAutomationSource*>(module.get());
        // The list is shared by the calls for base and variant, so a source set by both is entered
        // once and pushed once at most.
        if (source != nullptr && source->getAutomationSlotIndex().has_value() && entry.values.contains(hostAutomationValueId)
            && std::find(sources.begin(), sources.end(), module) == sources.end())
            sources.push_back(module);
        if (auto* submodule = asSubmodule(module.get()); submodule != nullptr && entry.child != nullptr && mayDescend(depth))
            collectSlottedSources(*entry.child, submodule->nestedGraph, depth + 1, sources);
    }
}

const juce::var* findValue(const VariantScopeState& scope, const uuids::uuid& moduleId, const std::string& parameterId,
                           int depth)
{
    for (const auto& entry : scope.entries)
    {
        // Matches by uuid alone, so the scope must have been bound to the graph. A matching entry
        // without this key does not end the search.
        if (entry.uuid == moduleId)
            if (const auto found = entry.values.find(parameterId); found != entry.values.end())
                return &found->second;
        if (entry.child != nullptr && mayDescend(depth))
            if (const auto* found = findValue(*entry.child, moduleId, parameterId, depth + 1))
                return found;
    }
    return nullptr;
}

// Whether the base scope keeps the module's value under `id` at all (a host-automation source keeps only its
// "value").
bool keptInBase(const NodeProcessor& module, const std::string& id, const Parameter& parameter, bool automationSource)
{
    // Unlike capturable, this does not look at cables: updateLevel skips cabled values itself,
    // while updateUnsourcedLevel is after exactly some of them.
    if (! isParameterPersistent(parameter) || module.isBindingStateKey(id) || module.isParameterVariantExcluded(&parameter))
        return false;
    return ! automationSource || id == hostAutomationValueId;
}

// Stores the parameter's value under `id`; true when that added or changed anything.
bool storeValue(VariantScopeEntry& entry, const std::string& id, const Parameter& parameter)
{
    const auto stored = entry.values.find(id);
    if (stored == entry.values.end())
        entry.values.emplace(id, parameterToStoredVar(parameter));
    else if (! storedValueEquals(parameter, stored->second))
        stored->second = parameterToStoredVar(parameter);
    else
        return false;
    return true;
}

// Brings the base up to the live graph except where the given variant holds a value of its own,
// and reports whether anything stored has changed.
bool updateLevel(VariantScopeState& scope, Graph& graph, const VariantScopeState* except, int depth)
{
    bool changed = false;
    const auto modules = collectGraphNodeProcessors(graph);
    const auto live = uuidsOf(modules);
    const auto cabledPins = collectCabledParameterPins(graph);
    EntryLookup entries(scope);
    for (const auto& module : modules)
    {
        const auto index = entries.find(scope, *module, live);
        if (! index.has_value())
        {
            // A module new to the scope is captured in full, including values that are cabled or
            // held by the variant, so the base has something for each of them.
            if (auto entry = captureEntry(module, VariantParameterFilter::all, true, nullptr, depth); ! holdsNothing(entry))
            {
                entries.append(scope, std::move(entry));
                changed = true;
            }
            continue;
        }

        entries.rebind(scope, *index, *module);
        auto& entry = scope.entries[*index];
        const bool automationSource = isHostAutomationSourceModule(*module);
        for (const auto& [id, parameter] : module->parameters.parameters)
        {
            if (! keptInBase(*module, id, parameter, automationSource))
                continue;
            // The live value belongs to the variant here, and storing it would leak it into the
            // base. The variant is searched from its top at each level, since it is handed down
            // whole.
            if (except != nullptr && findValue(*except, module->uuid, id, 0) != nullptr)
                continue;
            // The live value is what the cable delivers, so the value stored earlier is kept.
            if (isCabled(parameter, cabledPins))
                continue;
            changed |= storeValue(entry, id, parameter);
        }
        if (auto* submodule = asSubmodule(module.get()); submodule != nullptr && mayDescend(depth))
        {
            if (entry.child == nullptr)
                entry.child = std::make_shared<VariantScopeState>();
            const auto child = entry.child;
            changed |= updateLevel(*child, submodule->nestedGraph, except, depth + 1);
        }
    }
    return changed;
}

// Works only on entries that exist and are bound. No entry is added, so the pointers collected
// here stay valid throughout the walk.
bool updateUnsourcedLevel(VariantScopeState& scope, Graph& graph, const UnsourcedValues& unsourced, int depth)
{
    std::unordered_map<uuids::uuid, VariantScopeEntry*> entries;
    for (auto& entry : scope.entries)
        if (! entry.uuid.is_nil())
            entries.emplace(entry.uuid, &entry);
    // Nested scopes hang on entries of this level, so without a bound one there is nothing below
    // to update either.
    if (entries.empty())
        return false;
    const auto entryOf = [&entries](const uuids::uuid& module) {
        const auto found = entries.find(module);
        return found == entries.end() ? nullptr : found->second;
    };

    bool changed = false;
    std::vector<std::pair<std::shared_ptr<NodeProcessor>, VariantScopeEntry*>> nested;
    {
        // All under the structure lock: a host saves on a thread of its own while the message thread may be
        // changing a module's table of parameters.
        std::lock_guard lock(graph.mutex);
        for (const auto& [edgeId, edge] : graph.edges)
        {
            // Answered from tables read beforehand, so asking takes no graph lock while this one
            // is held.
            if (! unsourced.isUnsourced(graph, edge.targetPin))
                continue;
            const auto module = graph.nodes.find(edge.targetNode);
            auto* entry = entryOf(edge.targetNode);
            if (module == graph.nodes.end() || module->second == nullptr || entry == nullptr)
                continue;
            const auto& parameters = module->second->parameters;
            const auto* parameter = parameters.findByPin(edge.targetPin);
            // The edge knows only the pin, whereas values are stored under the id the parameter is
            // registered by.
            const auto id = parameters.parameterIdsByPin.find(edge.targetPin);
            if (parameter != nullptr && id != parameters.parameterIdsByPin.end()
                && keptInBase(*module->second, id->second, *parameter, isHostAutomationSourceModule(*module->second)))
                changed |= storeValue(*entry, id->second, *parameter);
        }
        // Only noted here and walked after the lock is released. The shared pointer keeps the
        // submodule alive in between.
        for (const auto& [id, module] : graph.nodes)
            if (auto* entry = entryOf(id); entry != nullptr && entry->child != nullptr && asSubmodule(module.get()) != nullptr)
                nested.emplace_back(module, entry);
    }
    if (mayDescend(depth))
        for (const auto& [module, entry] : nested)
            changed |= updateUnsourcedLevel(*entry->child, asSubmodule(module.get())->nestedGraph, unsourced, depth + 1);
    return changed;
}

bool matchesLevel(const VariantScopeState& scope, Graph& graph, int depth)
{
    // A scope that stores nothing makes no demand, so it matches any graph.
    if (scope.empty())
        return true;
    const ModuleLookup modules(collectGraphNodeProcessors(graph));
    const auto cabledPins = collectCabledParameterPins(graph);
    for (const auto& entry : scope.entries)
    {
        const auto module = modules.find(entry);
        // Stricter than applying, which passes over a missing module: stored values that cannot be
        // found in the graph count as a difference.
        if (module == nullptr)
            return false;
        for (const auto& [id, value] : entry.values)
        {
            // Never applied (see applyLevel), so never a difference the user could put right.
            if (module->isBindingStateKey(id))
                continue;
            const auto* parameter = module->parameters.find(id);
            if (parameter == nullptr)
                return false;
            // A cable decides this value, so it says nothing about whether the user departed from
            // the stored state.
            if (isCabled(*parameter, cabledPins))
                continue;
            if (! storedValueEquals(*parameter, value))
                return false;
        }
        if (entry.child == nullptr)
            continue;
        auto* submodule = asSubmodule(module.get());
        // A child scope needs a submodule to compare with, so one stored for a module that is no
        // submodule is a mismatch.
        if (submodule == nullptr || ! mayDescend(depth) || ! matchesLevel(*entry.child, submodule->nestedGraph, depth + 1))
            return false;
    }
    return true;
}
} // namespace

// ---- Graph look-ups ----

GraphModules collectGraphNodeProcessors(Graph& graph)
{
    // The shared pointers keep the modules alive once the lock is gone, even if they are removed
    // from the graph meanwhile. Ids without a module are left out, so callers may dereference each
    // element.
    GraphModules modules;
    std::lock_guard lock(graph.mutex);
    modules.reserve(graph.moduleOrder.size());
    for (const auto& id : graph.moduleOrder)
        if (const auto found = graph.nodes.find(id); found != graph.nodes.end() && found->second != nullptr)
            modules.push_back(found->second);
    return modules;
}

std::shared_ptr<NodeProcessor> findGraphNode(Graph& graph, const uuids::uuid& uuid)
{
    // The lock covers only the look-up; the returned pointer keeps the module alive afterwards.
    std::lock_guard lock(graph.mutex);
    const auto found = graph.nodes.find(uuid);
    return found == graph.nodes.end() ? nullptr : found->second;
}

UuidHashSet collectCabledParameterPins(Graph& graph)
{
    UuidHashSet pins;
    std::lock_guard lock(graph.mutex);
    pins.reserve(graph.edges.size());
    // Takes the target of each edge, whether or not the pin belongs to a parameter; callers ask
    // only about parameter pins.
    for (const auto& [id, edge] : graph.edges)
        pins.insert(edge.targetPin);
    return pins;
}

void collectCableDrivenParameters(Graph& graph, std::unordered_set<Parameter*>& parameters)
{
    cableDrivenParameters(graph, parameters, 0, nullptr);
}

void collectUnsourcedParameters(Graph& root, std::unordered_set<Parameter*>& parameters)
{
    // Must be complete before the walk starts: building it takes the graph locks, and the walk
    // asks its questions while holding one.
    const UnsourcedValues unsourced(root);
    cableDrivenParameters(root, parameters, 0, [&unsourced](const Graph& graph, const uuids::uuid& pin) {
        return unsourced.isUnsourced(graph, pin);
    });
}

std::shared_ptr<NodeProcessor> findModuleForEntry(Graph& graph, const VariantScopeEntry& entry)
{
    // Scans all modules for a single entry; use ModuleLookup to resolve many.
    return moduleForEntry(collectGraphNodeProcessors(graph), entry);
}

ModuleLookup::ModuleLookup(const GraphModules& modules)
{
    byUuid.reserve(modules.size());
    byName.reserve(modules.size());
    for (const auto& module : modules)
    {
        // emplace keeps the first of equal keys, so a repeated name leads to the earliest module
        // in order, as it does in moduleForEntry.
        byUuid.emplace(module->uuid, module);
        byName.emplace(module->name, module);
    }
}

std::shared_ptr<NodeProcessor> ModuleLookup::find(const VariantScopeEntry& entry) const
{
    // A uuid that names no module here falls through to the name, which lets values follow a
    // module that was recreated with a new uuid.
    if (! entry.uuid.is_nil())
        if (const auto it = byUuid.find(entry.uuid); it != byUuid.end())
            return it->second;
    if (entry.name.isEmpty())
        return nullptr;
    const auto it = byName.find(toStdString(entry.name));
    return it == byName.end() ? nullptr : it->second;
}

bool findSubmodulePath(Graph& from, Graph& target, std::vector<uuids::uuid>& path)
{
    // The caller's path may already hold steps, so a failed search returns it at its old length.
    const auto before = path.size();
    if (findPath(from, target, path, 0))
        return true;
    path.resize(before);
    return false;
}

// ---- Capture ----

bool isCapturableParameter(const NodeProcessor& module, const std::string& parameterId, const Parameter& parameter,
                           VariantParameterFilter filter)
{
    // Without a pin set the edges are searched, under the graph's lock, for each call that gets as
    // far as the cable rule.
    return capturable(module, parameterId, parameter, filter, nullptr);
}

VariantScopeEntry captureNodeVariantState(const std::shared_ptr<NodeProcessor>& module, VariantParameterFilter filter,
                                          bool recurse)
{
    if (module == nullptr)
        return {};
    return captureEntry(module, filter, recurse, nullptr, 0);
}

VariantScopeState captureGraphVariantState(Graph& graph, VariantParameterFilter filter)
{
    return captureGraph(graph, filter, 0);
}

// ---- Editing a scope ----

void mergeEntry(VariantScopeState& scope, VariantScopeEntry entry)
{
    // An empty capture leaves an existing entry as it is; deleting is the job of removeModules.
    if (holdsNothing(entry))
        return;
    // Entries read from a patch file have no uuid; a nil uuid names no module, so it replaces nothing.
    if (! entry.uuid.is_nil())
        if (auto* existing = entryWithUuid(scope, entry.uuid))
        {
            *existing = std::move(entry);
            return;
        }
    // Reached when no entry has this uuid. The whole entry is replaced, so its former values and
    // child scope go with it.
    if (! entry.name.isEmpty())
        if (auto* existing = scope.findModuleByName(entry.name))
        {
            *existing = std::move(entry);
            return;
        }
    scope.entries.push_back(std::move(entry));
}

VariantScopeState* resolveSubgraphScope(VariantScopeState& scope, Graph& root, Graph& target)
{
    if (&root == &target)
        return &scope;
    std::vector<uuids::uuid> path;
    // The path is found before anything is created, so an unreachable target leaves the scope
    // unchanged.
    if (! findSubmodulePath(root, target, path))
        return nullptr;

    auto* level = &scope;
    auto* graph = &root;
    for (const auto& id : path)
    {
        const auto module = findGraphNode(*graph, id);
        auto* submodule = asSubmodule(module.get());
        if (submodule == nullptr)
            return nullptr;
        // Looks by uuid alone, so entries known only by name must be bound with rebindToGraph
        // first, or a second entry is made beside them.
        auto* entry = entryWithUuid(*level, id);
        if (entry == nullptr)
        {
            // Hollow until the caller stores something beneath it, which is why callers prune
            // afterwards.
            VariantScopeEntry created;
            rebind(created, *module);
            level->entries.push_back(std::move(created));
            entry = &level->entries.back();
        }
        if (entry->child == nullptr)
            entry->child = std::make_shared<VariantScopeState>();
        level = entry->child.get();
        graph = &submodule->nestedGraph;
    }
    // Points into the scope, so it must not be used after pruneEmpty or other changes to the
    // entries on the way.
    return level;
}

bool captureModules(VariantScopeState& scope, Graph& root, Graph& target, std::span<const uuids::uuid> moduleIds)
{
    auto* level = resolveSubgraphScope(scope, root, target);
    if (level == nullptr)
        return false;
    const auto cabledPins = collectCabledParameterPins(target);
    bool merged = false;
    for (const auto& id : moduleIds)
    {
        const auto module = findGraphNode(target, id);
        if (module == nullptr)
            continue;
        // A submodule is captured with everything inside it.
        auto entry = captureEntry(module, VariantParameterFilter::variant, true, &cabledPins, 0);
        if (holdsNothing(entry))
            continue;
        mergeEntry(*level, std::move(entry));
        merged = true;
    }
    // Also clears the entries made on the way to the target if nothing was captured. The level
    // pointer must not be used from here on.
    scope.pruneEmpty();
    return merged;
}

bool removeModules(VariantScopeState& scope, Graph& root, Graph& target, std::span<const uuids::uuid> moduleIds)
{
    auto* level = &scope;
    if (&root != &target)
    {
        std::vector<uuids::uuid> path;
        if (! findSubmodulePath(root, target, path))
            return false;
        auto* graph = &root;
        for (const auto& id : path)
        {
            auto* submodule = asSubmodule(findGraphNode(*graph, id).get());
            auto* entry = entryWithUuid(*level, id);
            // A missing step means nothing is stored there, so unlike resolveSubgraphScope this
            // creates no entries.
            if (submodule == nullptr || entry == nullptr || entry->child == nullptr)
                return false;
            level = entry->child.get();
            graph = &submodule->nestedGraph;
        }
    }

    const UuidHashSet removed(moduleIds.begin(), moduleIds.end());
    const auto before = level->entries.size();
    std::erase_if(level->entries, [&removed](const VariantScopeEntry& entry) { return removed.contains(entry.uuid); });
    // Pruning may release `level` itself, so the count is judged first.
    const bool changed = level->entries.size() != before;
    scope.pruneEmpty();
    return changed;
}

void rebindToGraph(VariantScopeState& scope, Graph& graph)
{
    rebindLevel(scope, graph, 0);
}

void rebindToGraph(PatchVariants& variants, Graph& graph)
{
    // Empty scopes are passed over because walking them would only copy the graph's module list
    // for nothing.
    for (auto* scope : { &variants.defaultState, &variants.committedBase })
        if (! scope->empty())
            rebindToGraph(*scope, graph);
    for (auto& variant : variants.variants)
        if (! variant.modules.empty())
            rebindToGraph(variant.modules, graph);
}

void syncWithGraph(VariantScopeState& scope, Graph& graph)
{
    syncLevel(scope, graph, 0);
    // Releases the child scopes that syncLevel made for submodules with nothing to store.
    scope.pruneEmpty();
}

ScopeFollowState syncWithGraphAndFollow(VariantScopeState& scope, Graph& graph)
{
    syncWithGraph(scope, graph);
    // Nothing is pending after a full sync, so what remains unbound are entries whose modules are
    // not in the graph.
    return followAfterRemovals(scope, graph, {});
}

ScopeFollowState followAfterRemovals(const VariantScopeState& scope, Graph& graph,
                                     std::span<const std::shared_ptr<NodeProcessor>> notFollowedYet)
{
    // These modules are in the graph already but have not been synced, so an entry with their uuid
    // must still count as free for them to take.
    UuidHashSet pending;
    for (const auto& module : notFollowedYet)
        if (module != nullptr)
            pending.insert(module->uuid);
    ScopeFollowState follow;
    // Lets syncAddedModulesWithGraph notice that entries were added or removed behind its back.
    follow.entryCount = scope.entries.size();
    std::lock_guard lock(graph.mutex);
    for (std::size_t i = 0; i < scope.entries.size(); ++i)
    {
        const auto& entry = scope.entries[i];
        if (entry.uuid.is_nil() || ! graph.nodes.contains(entry.uuid) || pending.contains(entry.uuid))
            follow.unbound.push_back({ i, entry.uuid, entry.name });
    }
    return follow;
}

bool syncAddedModulesWithGraph(VariantScopeState& scope, Graph& graph, std::span<const std::shared_ptr<NodeProcessor>> modules,
                               ScopeFollowState& follow)
{
    // Submodules need the nested walk of a full sync. All refusals come before the first change,
    // so false leaves scope and follow state intact for that fallback.
    if (std::any_of(modules.begin(), modules.end(), [](const auto& module) { return module == nullptr || asSubmodule(module.get()) != nullptr; }))
        return false;
    if (scope.entries.size() != follow.entryCount)
        return false;
    // A noted position is trusted only while it still holds the same uuid and name.
    for (const auto& unbound : follow.unbound)
        if (unbound.index >= scope.entries.size() || scope.entries[unbound.index].uuid != unbound.uuid
            || scope.entries[unbound.index].name != unbound.name)
            return false;

    // A module added since is held by no entry bound to another module, so the entry a walk over the whole
    // graph would find for it is among the unbound ones: the first of its uuid, else the first of its name
    // whose own uuid names no module of the graph now.
    const auto take = [&follow, &graph](const NodeProcessor& module) -> std::optional<std::size_t> {
        auto& unbound = follow.unbound;
        auto found = std::find_if(unbound.begin(), unbound.end(), [&module](const auto& e) { return e.uuid == module.uuid; });
        if (found == unbound.end() && ! module.name.empty())
        {
            const auto name = toJuceString(module.name);
            std::lock_guard lock(graph.mutex);
            found = std::find_if(unbound.begin(), unbound.end(), [&name, &graph](const auto& e) {
                return e.name == name && (e.uuid.is_nil() || ! graph.nodes.contains(e.uuid));
            });
        }
        if (found == unbound.end())
            return std::nullopt;
        // Copied first, since erase invalidates the iterator. Taking the item off the list keeps
        // two new modules from sharing one entry.
        const auto index = found->index;
        unbound.erase(found);
        return index;
    };
    for (const auto& module : modules)
    {
        if (const auto index = take(*module))
            rebind(scope.entries[*index], *module);
        else if (auto captured = captureEntry(module, VariantParameterFilter::all, true, nullptr, 0); ! holdsNothing(captured))
            scope.entries.push_back(std::move(captured));
    }
    // Brought up to date so that the next call does not mistake these additions for a foreign
    // change.
    follow.entryCount = scope.entries.size();
    return true;
}

void updateStoredValuesFromGraph(VariantScopeState& scope, Graph& graph)
{
    refreshLevel(scope, graph, 0);
    // Entries can lose their last value in the refresh and are then removed.
    scope.pruneEmpty();
}

UuidHashSet collectScopeModuleIds(const VariantScopeState& scope)
{
    UuidHashSet ids;
    collectIds(scope, ids, 0);
    return ids;
}

VariantScopeState rebuildWithIncludedModules(const VariantScopeState& existing, Graph& graph, const UuidHashSet& included)
{
    auto result = rebuildLevel(existing, graph, included, 0);
    result.pruneEmpty();
    return result;
}

// ---- Apply, look up, compare ----

void applyToGraph(const VariantScopeState& scope, Graph& graph, VariantParameterFilter filter)
{
    // Every module hears of all its new values in one call when the outermost scope closes.
    GraphCore::ParameterChangeScope batch;
    applyLevel(scope, graph, filter, 0);
}

void applyBaseAndVariant(const VariantScopeState& base, const VariantScopeState* variant, Graph& graph)
{
    {
        // Spans both calls, whose own batches nest inside it. Base and variant thus land together,
        // and modules do not hear of a base value that the variant replaces.
        GraphCore::ParameterChangeScope batch;
        applyToGraph(base, graph, VariantParameterFilter::variant);
        // Applied second so that its values win. Its filter also writes cabled parameters, which
        // the base leaves alone.
        if (variant != nullptr)
            applyToGraph(*variant, graph, VariantParameterFilter::all);
    }
    // Gathered after the batch has closed, so the values compared below are the new ones.
    std::vector<std::shared_ptr<NodeProcessor>> sources;
    collectSlottedSources(base, graph, 0, sources);
    if (variant != nullptr)
        collectSlottedSources(*variant, graph, 0, sources);
    for (const auto& module : sources)
    {
        // Only a value the host's parameter does not hold yet makes a gesture at the host; the stored value
        // counts as the module's own edit, since the host-automation poll takes the host's over it.
        auto* source = dynamic_cast<Host::IHostAutomationSource*>(module.get());
        const float local = source->getLocalValue();
        const float effective = source->getEffectiveValue();
        // The tolerance is absolute up to 1 and relative above it. From 0.5 to 0.5000005 the
        // difference is within 0.000001 and nothing is pushed; from 0.5 to 0.75 it is pushed.
        if (std::abs(effective - local) > 1.0e-6f * std::max({ 1.0f, std::abs(effective), std::abs(local) }))
            source->pushValueToHost();
    }
}

const juce::var* findStoredValue(const VariantScopeState& scope, const uuids::uuid& moduleId, std::string_view parameterId)
{
    return findValue(scope, moduleId, std::string(parameterId), 0);
}

bool updateFromGraphExcept(VariantScopeState& scope, Graph& graph, const VariantScopeState* except)
{
    const bool changed = updateLevel(scope, graph, except, 0);
    // The flag comes from the update alone; releasing hollow entries does not count as a change.
    scope.pruneEmpty();
    return changed;
}

bool updateUnsourcedValues(VariantScopeState& scope, Graph& graph)
{
    // Read before the scope's levels are walked: a port's value depends on what feeds it a level up or down.
    const UnsourcedValues unsourced(graph);
    // Values are only added or replaced here, so no pruning is needed.
    return updateUnsourcedLevel(scope, graph, unsourced, 0);
}

bool matchesGraph(const VariantScopeState& scope, Graph& graph)
{
    return matchesLevel(scope, graph, 0);
}

bool storedValueEquals(const Parameter& parameter, const juce::var& stored)
{
    switch (parameter.type)
    {
        case ParameterType::Float:
        {
            const double a = parameter.value;
            const double b = storedVarToDouble(stored);
            // Absorbs rounding between float and stored double. Against 1000 the tolerance is
            // about 0.001, so 1000.0005 is equal and 1000.002 is not.
            return std::abs(a - b) <= 1.0e-6 * std::max({ 1.0, std::abs(a), std::abs(b) });
        }
        case ParameterType::Int:
        // Compared after conversion to int, so a number stored in another form can still be equal.
        case ParameterType::Choice: return parameter.intValue == storedVarToInt(stored);
        case ParameterType::Bool: return parameter.boolValue == storedVarToBool(stored);
        case ParameterType::Text: return parameter.textValue == toStdString(stored.toString());
    }
    return false;
}

// ---- Base and variant names ----

bool isBaseVariantName(const juce::String& name)
{
    // Blank names count as the base, and " default " does too after trimming.
    const auto trimmed = name.trim();
    return trimmed.isEmpty() || trimmed.equalsIgnoreCase("Default") || trimmed.equalsIgnoreCase("Base");
}

VariantScopeState& ensureBaseStates(PatchVariants& variants, Graph& graph, VariantScopeState* adopt)
{
    if (variants.defaultState.empty())
    {
        if (adopt != nullptr && ! adopt->empty())
        {
            // A moved-from vector is only guaranteed to be valid, so the next line empties it
            // explicitly and the state cannot be adopted twice.
            variants.defaultState.entries = std::move(adopt->entries);
            adopt->entries.clear();
            // Adopted entries may come from a stored form and carry no uuid or an outdated one,
            // while later look-ups go by uuid.
            rebindToGraph(variants.defaultState, graph);
        }
        else
            variants.defaultState = captureGraphVariantState(graph, VariantParameterFilter::all);
    }
    // Filled after the default, so a patch without a committed base starts with both alike.
    if (variants.committedBase.empty())
        variants.committedBase = variants.defaultState;
    return variants.defaultState;
}

} // namespace Vostrelle::Quillmere::Serialization
