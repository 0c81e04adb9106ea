#pragma once

#include "PatchVariants.h"

#include "graphcore/Graph.h"
#include "graphcore/NodeProcessor.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// What connects the stored variant scopes with a live graph: capture, apply, refresh, re-bind and compare.
// Everything here runs on the message thread. Each module lookup, module snapshot and cabled-pin collection
// takes the graph's structure lock and releases it before any module is called, so no graph lock may be
// held by the caller; values are applied through the thread's parameter-change batch, with source 2.
namespace Vostrelle::Quillmere::Serialization
{

// Which values a capture takes and an apply sets.
//  all:     every module and every capturable parameter, cable-driven ones included; apply sets every value.
//  variant: only modules that take part in variants, without cable-driven parameters (the "value" of a
//           host-automation source excepted); apply leaves cable-driven parameters alone.
// The base scope is captured with `all` and applied with `variant`; a variant's own values the other way round.
enum class VariantParameterFilter : int
{
    all = 0,
    variant = 1
};

using GraphModules = std::vector<std::shared_ptr<GraphCore::NodeProcessor>>;
using UuidHashSet = std::unordered_set<uuids::uuid>;

// ---- Graph look-ups ----

// The graph's modules in module order, taken under its structure lock.
GraphModules collectGraphNodeProcessors(GraphCore::Graph& graph);
// The module with this uuid, or null.
std::shared_ptr<GraphCore::NodeProcessor> findGraphNode(GraphCore::Graph& graph, const uuids::uuid& uuid);
// The destination pin of every edge of the graph (not of nested graphs).
UuidHashSet collectCabledParameterPins(GraphCore::Graph& graph);
// Every parameter, at every depth, with an edge into its parameter pin.
void collectCableDrivenParameters(GraphCore::Graph& graph, std::unordered_set<GraphCore::Parameter*>& parameters);
// Those of them no source with a value of its own drives (see UnsourcedValues), `root` being the patch's
// top-level graph.
void collectUnsourcedParameters(GraphCore::Graph& root, std::unordered_set<GraphCore::Parameter*>& parameters);

// The module an entry stands for: by uuid, else (for a named entry) the first module of that exact name
// in module order; null when neither finds one.
std::shared_ptr<GraphCore::NodeProcessor> findModuleForEntry(GraphCore::Graph& graph, const VariantScopeEntry& entry);

// The same look-up for many entries of one level: the modules taken once, each entry found in constant time.
class ModuleLookup
{
public:
    explicit ModuleLookup(const GraphModules& modules);
    explicit ModuleLookup(GraphCore::Graph& graph) : ModuleLookup(collectGraphNodeProcessors(graph)) {}

    std::shared_ptr<GraphCore::NodeProcessor> find(const VariantScopeEntry& entry) const;

private:
    std::unordered_map<uuids::uuid, std::shared_ptr<GraphCore::NodeProcessor>> byUuid;
    // The first module in order with each name.
    std::unordered_map<std::string, std::shared_ptr<GraphCore::NodeProcessor>> byName;
};

// The submodule uuids leading from `from` down to `target`, depth-first in module order, appended to `path`;
// false (path as given) when `target` is not reachable.
bool findSubmodulePath(GraphCore::Graph& from, GraphCore::Graph& target, std::vector<uuids::uuid>& path);

// ---- Capture ----

// Whether a parameter's value belongs in a scope: persistent, not binding state, (with `variant`) of a module
// that takes part in variants, not transient; for a host-automation source only "value"; otherwise (with
// `variant`, for a module in a graph) not driven by a cable.
bool isCapturableParameter(const GraphCore::NodeProcessor& module, const std::string& parameterId,
                           const GraphCore::Parameter& parameter, VariantParameterFilter filter);

// One module's capturable values; with `recurse`, a submodule's nested graph as the child scope when that
// holds anything.
VariantScopeEntry captureNodeVariantState(const std::shared_ptr<GraphCore::NodeProcessor>& module,
                                          VariantParameterFilter filter, bool recurse);
// Every module of the graph that has something to store, nested graphs included.
VariantScopeState captureGraphVariantState(GraphCore::Graph& graph, VariantParameterFilter filter);

// ---- Editing a scope ----

// An entry with nothing in it is dropped; otherwise it replaces, whole, the first entry of the same uuid,
// else of the same (non-empty) name, else it is appended.
void mergeEntry(VariantScopeState& scope, VariantScopeEntry entry);

// The scope standing for `target` inside `scope` (which stands for `root`), creating empty entries and child
// scopes along the submodule path; null when `target` is not reachable from `root`.
VariantScopeState* resolveSubgraphScope(VariantScopeState& scope, GraphCore::Graph& root, GraphCore::Graph& target);

// Captures the given modules of `target` (with `variant`) and merges them into the scope of that level; the
// root scope is pruned. True when at least one entry was merged.
bool captureModules(VariantScopeState& scope, GraphCore::Graph& root, GraphCore::Graph& target,
                    std::span<const uuids::uuid> moduleIds);
// Removes the entries of these uuids from the scope of `target`'s level, creating nothing on the way; the
// root scope is pruned. True when that level lost entries.
bool removeModules(VariantScopeState& scope, GraphCore::Graph& root, GraphCore::Graph& target,
                   std::span<const uuids::uuid> moduleIds);

// Points each entry that finds its module at that module's current uuid and name, at every depth.
void rebindToGraph(VariantScopeState& scope, GraphCore::Graph& graph);
// The default scope, the committed base and every variant's scope, each when not empty.
void rebindToGraph(PatchVariants& variants, GraphCore::Graph& graph);

// Re-binds the entries of the graph's modules and captures (with `all`) modules that have none; entries of
// modules that left stay, stored values are not refreshed.
void syncWithGraph(VariantScopeState& scope, GraphCore::Graph& graph);

// An entry of a scope that no module of the graph holds, as it was when found.
struct UnboundScopeEntry
{
    std::size_t index = 0;
    uuids::uuid uuid;
    juce::String name;
};

// What follows a scope (of the graph's own level) from one sync to the next: the entries no module held
// after it, and how many entries it had.
struct ScopeFollowState
{
    std::vector<UnboundScopeEntry> unbound;
    std::size_t entryCount = 0;
};

// syncWithGraph, and the state for syncAddedModulesWithGraph.
ScopeFollowState syncWithGraphAndFollow(VariantScopeState& scope, GraphCore::Graph& graph);

// The state syncWithGraphAndFollow would give when, since the scope last followed the graph, modules only
// left the graph's own level (their entries kept or taken out): a walk would re-bind and capture nothing
// then, so only the entries no module holds are found, in one pass. Entries of `notFollowedYet` (modules
// added since, for syncAddedModulesWithGraph to follow next) count as held by none.
ScopeFollowState followAfterRemovals(const VariantScopeState& scope, GraphCore::Graph& graph,
                                     std::span<const std::shared_ptr<GraphCore::NodeProcessor>> notFollowedYet);

// What syncWithGraph does for modules added to the graph's own level since the scope last followed it, in
// the order given, in time proportional to them: each is re-bound to the entry that stands for it (only an
// entry no module held can), else captured (with `all`) and appended; the rest of the scope is left as it is.
// False, changing nothing, when one of them is a submodule (its nested scope is for syncWithGraph to follow)
// or the scope was changed otherwise since `follow` was made.
bool syncAddedModulesWithGraph(VariantScopeState& scope, GraphCore::Graph& graph,
                               std::span<const std::shared_ptr<GraphCore::NodeProcessor>> modules,
                               ScopeFollowState& follow);

// Re-binds and refreshes exactly the values the scope holds, erasing those that are no longer capturable
// with `variant`.
void updateStoredValuesFromGraph(VariantScopeState& scope, GraphCore::Graph& graph);

// Uuids of every entry, at any depth, that holds a value and has a uuid.
UuidHashSet collectScopeModuleIds(const VariantScopeState& scope);

// A new scope over the graph in which only the included modules (of any depth) hold values: those the
// existing scope holds for them, or a fresh capture with `variant`.
VariantScopeState rebuildWithIncludedModules(const VariantScopeState& existing, GraphCore::Graph& graph,
                                             const UuidHashSet& included);

// ---- Apply, look up, compare ----

// Sets every stored value of a parameter that exists, with change source 2, in one batch. With `variant`
// cable-driven parameters are left alone. Binding-state keys are never set from a scope: a module's binding
// changes only through its own checked setters.
void applyToGraph(const VariantScopeState& scope, GraphCore::Graph& graph, VariantParameterFilter filter);

// What choosing the base or a variant sets: the base's values where no cable drives them, then every value the
// variant (when given) stores, in one batch, so that each module recomputes once. A module on a host slot
// whose value that moved away from its host parameter's then sends it to the host, or the host-automation
// poll would carry the host's old value back into it. Call it with no batch open, so that the values have
// landed when the host is told.
void applyBaseAndVariant(const VariantScopeState& base, const VariantScopeState* variant, GraphCore::Graph& graph);

// The value stored for (module uuid, id), depth-first over the entries in order; null when none.
const juce::var* findStoredValue(const VariantScopeState& scope, const uuids::uuid& moduleId, std::string_view parameterId);

// Brings the scope up to the graph's current values: re-binds, inserts or replaces every persistent,
// non-binding, uncabled value the `except` scope (when given) does not hold, and captures modules the scope
// lacks. True when any value or entry was added or replaced.
bool updateFromGraphExcept(VariantScopeState& scope, GraphCore::Graph& graph, const VariantScopeState* except);

// Brings the cabled values no source with a value of its own drives (see UnsourcedValues) up to the graph's,
// in the entries the scope has (found by uuid), at every depth: a knob keeps no value of its own, nor does a
// submodule's value port that nothing feeds, so what they drive is the user's setting, where any other
// source's cable carries that source's passing output. Any thread: each level is read under its graph's
// structure lock; the caller guards the scope. True when any changed.
bool updateUnsourcedValues(VariantScopeState& scope, GraphCore::Graph& graph);

// True when every stored value equals the module's current one (floats within a relative 1e-6), ignoring
// cable-driven parameters and binding-state keys. An entry without a module, or a stored id that names no
// parameter, does not match; an empty scope does.
bool matchesGraph(const VariantScopeState& scope, GraphCore::Graph& graph);

// Whether the parameter's current value equals a stored one, by the parameter's type.
bool storedValueEquals(const GraphCore::Parameter& parameter, const juce::var& stored);

// ---- Base and variant names ----

// Blank, "Default" or "Base" (ignoring case and surrounding white space): the name of the base state.
bool isBaseVariantName(const juce::String& name);

// Fills an empty default scope (from `adopt` re-bound to the graph when that holds anything, else by a fresh
// capture with `all`) and an empty committed base (as a copy of the default). Returns the default scope.
VariantScopeState& ensureBaseStates(PatchVariants& variants, GraphCore::Graph& graph, VariantScopeState* adopt);

} // namespace Vostrelle::Quillmere::Serialization
