// Deleting the selection and cloning it, each as one undo step that gives back exactly what was there.

#include "DeleteSelectionGraphAction.h"
#include "GraphViewInteraction.h"
#include "HostNodeComponent.h"

#include "serialization/VariantOperations.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace Vostrelle::Quillmere::UI
{

using GraphCore::Graph;
using Serialization::VariantScopeState;
using UuidSet = GraphViewInteraction::UuidSet;

// ---- the view's helpers -----------------------------------------------------------------------------------

bool GraphViewInteraction::setSelected(GraphViewComponent& view, NodeComponent& node, bool select)
{
    // False means nothing changed, which lets selectExactly report whether any component really
    // switched. Repaints and the layout flag are skipped in that case too.
    if (node.selected == select)
        return false;
    {
        // The canvas's frames draw the selection, and flip it on a click, under the view lock.
        const juce::ScopedLock lock(view.getViewLock());
        node.selected = select;
    }
    node.repaint();
    view.nodeLayoutChanged = true;
    return true;
}

bool GraphViewInteraction::setSelected(GraphViewComponent& view, EdgeComponent& edge, bool select)
{
    if (edge.selected == select)
        return false;
    {
        const juce::ScopedLock lock(view.getViewLock());
        edge.selected = select;
    }
    edge.repaint();
    return true;
}

// The given sets become the whole selection: a component whose id is missing from them is
// deselected, so two empty sets clear everything.
bool GraphViewInteraction::selectExactly(GraphViewComponent& view, const UuidSet& nodeIds, const UuidSet& edgeIds)
{
    bool changed = false;
    // The compound assignment does not short-circuit, so setSelected still runs for each component
    // after the first change. Writing this with a logical or would leave the rest with their old
    // selection.
    for (auto& [id, node] : view.nodeComponents)
        changed |= setSelected(view, *node, nodeIds.contains(id));
    for (auto& [id, edge] : view.edgeComponents)
        changed |= setSelected(view, *edge, edgeIds.contains(id));
    // The group flags follow the number of ids asked for: one id gives false, two give true.
    view.nodeGroupSelection = nodeIds.size() > 1;
    view.edgeGroupSelection = edgeIds.size() > 1;
    return changed;
}

// Keeps the selected nodes and replaces the cable selection. With A and B selected, a cable A to B
// ends up selected, while one from A to an unselected C is deselected even if it was selected
// before.
bool GraphViewInteraction::selectNodesWithInnerCables(GraphViewComponent& view)
{
    UuidSet nodes;
    for (const auto& [id, node] : view.nodeComponents)
        if (node->selected)
            nodes.insert(id);
    UuidSet cables;
    for (const auto& [id, edge] : view.edgeComponents)
        if (nodes.contains(edge->edge.sourceNode) && nodes.contains(edge->edge.targetNode))
            cables.insert(id);
    return selectExactly(view, nodes, cables);
}

// Takes ownership of the component and shows it under its module's uuid. The component must have a
// module, since the id is read from it. A raw pointer the caller took beforehand stays valid,
// because the object itself does not move when its unique_ptr does.
void GraphViewInteraction::adoptNode(GraphViewComponent& view, std::unique_ptr<NodeComponent> node)
{
    const auto id = node->node->uuid;
    // A host's restore that brings the module back while a step runs has it shown already, with its cables
    // (a view built for the step's level from the restored graph): they move to the pins of the new box
    // before the old one goes.
    std::unique_ptr<NodeComponent> replaced;
    // Moving the old component out leaves a null pointer in its map entry until the new one is
    // stored under the same id below.
    if (const auto shown = view.nodeComponents.find(id); shown != view.nodeComponents.end())
        replaced = std::move(shown->second);
    view.attachChildrenListener(*node, true);
    view.addGraphComponent(*node);
    node->toFront(false);
    // The new box was just brought to the front, so the scroll bars are raised after it or it
    // would cover them.
    view.horizontalScrollBar.toFront(false);
    view.verticalScrollBar.toFront(false);
    view.nodeComponents[id] = std::move(node);
    if (replaced == nullptr)
        return;
    view.releasePinsOf(*replaced);
    view.syncEdgeComponents();
    // The old box is still alive here and is destroyed when the function returns, after the cables
    // have let go of its pins.
    view.removeChildComponent(replaced.get());
}

// Selected nodes in the order of the graph's modules, followed by selected ones that the order
// does not list, so no selected component is dropped.
std::vector<NodeComponent*> GraphViewInteraction::selectedNodesInModuleOrder(GraphViewComponent& view)
{
    std::vector<uuids::uuid> order;
    if (view.graph != nullptr)
    {
        // The order is copied under the graph's mutex, and the component lookups then run on the
        // copy without holding it.
        std::lock_guard lock(view.graph->mutex);
        order = view.graph->moduleOrder;
    }
    std::vector<NodeComponent*> result;
    UuidSet taken;
    for (const auto& id : order)
        if (auto* node = view.getNodeComponent(id); node != nullptr && node->selected)
        {
            result.push_back(node);
            taken.insert(id);
        }
    for (const auto& [id, node] : view.nodeComponents)
        if (node->selected && ! taken.contains(id))
            result.push_back(node.get());
    return result;
}

// With nested set, the listener also hears mouse events of the child's own children. Nodes pass
// true and new cables pass false.
void GraphViewComponent::attachChildrenListener(juce::Component& child, bool nested)
{
    child.addMouseListener(&childrenMouseListener, nested);
}

namespace
{

// From A, B, C, D with B and D deleted, A and C remain. Putting B in at 1 gives A, B, C, and D
// then fits at 3; done the other way round, 3 would lie past the end of A, C.
template <typename Record>
void sortByPosition(std::vector<Record>& records, std::optional<std::size_t> Record::*position)
{
    // Replayed in ascending order, each record finds its old place again; unknown places go last.
    std::stable_sort(records.begin(), records.end(), [position](const Record& a, const Record& b) {
        const auto& x = a.*position;
        const auto& y = b.*position;
        // A known place sorts before an unknown one. Two unknown places compare as equal, which
        // keeps the ordering valid for the sort, and the stable sort leaves them in the order they
        // were captured.
        if (x.has_value() != y.has_value())
            return x.has_value();
        return x.has_value() && *x < *y;
    });
}

// The submodule whose nested graph the view shows; null on the patch level or when the path is gone.
std::shared_ptr<Processors::SubmoduleProcessor> submoduleShown(GraphViewComponent& view)
{
    // The path is a list of submodule uuids from the root down. The walk looks up each one in the
    // graph reached so far and steps into its nested graph, keeping a shared pointer to the latest
    // submodule.
    auto* root = view.getRootGraph();
    auto* shown = view.getGraph();
    std::vector<uuids::uuid> path;
    if (root == nullptr || shown == nullptr || root == shown || ! Serialization::findSubmodulePath(*root, *shown, path))
        return nullptr;
    std::shared_ptr<Processors::SubmoduleProcessor> submodule;
    Graph* level = root;
    for (const auto& id : path)
    {
        submodule = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(Serialization::findGraphNode(*level, id));
        if (submodule == nullptr)
            return nullptr;
        level = &submodule->nestedGraph;
    }
    // The result counts only if the walk ended at the very graph the view shows.
    return level == shown ? submodule : nullptr;
}

// The scope standing for the shown graph inside a root-level scope, following existing entries only (by
// uuid, else by the submodule's name); null when the path cannot be followed.
const VariantScopeState* findShownScope(const VariantScopeState& rootScope, Graph& root, Graph& shown)
{
    // On the root level the scope itself is the answer, with no path to follow.
    if (&root == &shown)
        return &rootScope;
    std::vector<uuids::uuid> path;
    if (! Serialization::findSubmodulePath(root, shown, path))
        return nullptr;
    const VariantScopeState* scope = &rootScope;
    // Scope and graph go down together, one submodule at a time. The live graph is needed as well
    // as the scope, because the fallback by name takes the name from the module found there.
    Graph* level = &root;
    for (const auto& id : path)
    {
        const auto module = Serialization::findGraphNode(*level, id);
        auto* submodule = dynamic_cast<Processors::SubmoduleProcessor*>(module.get());
        if (submodule == nullptr)
            return nullptr;
        const auto byUuid = std::find_if(scope->entries.begin(), scope->entries.end(),
                                         [&id](const auto& entry) { return entry.uuid == id; });
        const auto* entry = byUuid != scope->entries.end() ? &*byUuid : scope->findModuleByName(juce::String(module->name));
        if (entry == nullptr || entry->child == nullptr)
            return nullptr;
        scope = entry->child.get();
        level = &submodule->nestedGraph;
    }
    return scope;
}

// Cables, scroll range and layout after modules and cables came or went; the inspector hears the selection.
void relayoutAfterStructureChange(GraphViewComponent& view)
{
    // While a canvas drag is in progress the cables are not refreshed here; the scroll range,
    // layout and selection notice below still run.
    if (view.getCanvasDragDepth() <= 0)
        view.refreshAllEdges();
    view.updateScrollBars();
    view.updateComponentLayout();
    view.markNodeLayoutChanged();
    view.repaint();
    view.notifySelectedNode();
}

} // namespace

// ---- variant entries of modules that leave and come back ----------------------------------------------------

namespace
{
// 0 for the base, else the identity of the variant chosen now; a name no variant has plays the base.
std::optional<std::uint64_t> chosenEntry(GraphViewComponent& view, const Serialization::PatchVariants& variants)
{
    // No value means there is nobody to ask for the choice. That differs from 0, the base, and
    // putBack then leaves the modules' values alone.
    if (! view.getActiveVariantName)
        return std::nullopt;
    const auto active = view.getActiveVariantName().trim();
    if (Serialization::isBaseVariantName(active))
        return 0;
    const auto* variant = variants.findVariant(active);
    return variant != nullptr ? variant->identity : 0;
}

// The entries of these modules in the scope of the shown level, as a scope of that level.
VariantScopeState entriesOf(const VariantScopeState* level, const std::vector<uuids::uuid>& modules)
{
    // The entries are copied, so the result stays usable when the scope it came from changes.
    VariantScopeState picked;
    if (level != nullptr)
        for (const auto& entry : level->entries)
            if (std::find(modules.begin(), modules.end(), entry.uuid) != modules.end())
                picked.entries.push_back(entry);
    return picked;
}
} // namespace

// Starts a fresh capture each time, dropping the entries of an earlier one. A redo therefore
// stores the variant entries as they are at that moment, and the next undo gives those back.
void ModuleVariantEntries::takeOut(GraphViewComponent& view, const std::vector<uuids::uuid>& modules)
{
    moduleIds = modules;
    entries.clear();
    auto* document = GraphViewInteraction::patchDocument(view);
    auto* root = view.getRootGraph();
    auto* graph = view.getGraph();
    if (modules.empty() || document == nullptr || root == nullptr || graph == nullptr)
        return;
    // The frames normalise the document, variants included, under the view lock.
    const juce::ScopedLock lock(view.getViewLock());
    auto& variants = document->variants;
    // Remembers which variant was chosen as the modules left, for putBack to compare with the
    // choice at their return.
    chosenWhenOut = chosenEntry(view, variants);
    const auto take = [&](VariantScopeState& scope, Holder holder, std::uint64_t variant) {
        // Indices are recorded before anything is removed, so they count places in the full list.
        // With entries A, B, C, D, taking B and D stores 1 and 3, and putBack rebuilds the list by
        // inserting them in that order.
        if (const auto* shown = findShownScope(scope, *root, *graph))
            for (std::size_t i = 0; i < shown->entries.size(); ++i)
                if (std::find(modules.begin(), modules.end(), shown->entries[i].uuid) != modules.end())
                    entries.push_back({ holder, variant, i, shown->entries[i] });
        // Removal comes after the loop, because it changes the list the loop walks and the indices
        // it records.
        Serialization::removeModules(scope, *root, *graph, modules);
    };
    // The default state and the committed base are told apart by their holder, so the identity 0
    // passed with them serves as a filler. Variants are recorded by identity and not by position,
    // which lets putBack find them after the list has changed.
    take(variants.defaultState, Holder::defaultScope, 0);
    take(variants.committedBase, Holder::committedBase, 0);
    for (auto& variant : variants.variants)
        take(variant.modules, Holder::variant, variant.identity);
}

// Puts the entries back into the scopes they came from, then settles which values the modules
// play. The modules must be in the graph again by then, since the last step applies values to it;
// undo calls this after adding nodes and cables.
void ModuleVariantEntries::putBack(GraphViewComponent& view)
{
    auto* document = GraphViewInteraction::patchDocument(view);
    auto* root = view.getRootGraph();
    auto* graph = view.getGraph();
    if (moduleIds.empty() || document == nullptr || root == nullptr || graph == nullptr)
        return;
    const juce::ScopedLock lock(view.getViewLock());
    auto& variants = document->variants;
    const auto holderScope = [&variants](const TakenEntry& taken) -> VariantScopeState* {
        if (taken.holder == Holder::defaultScope)
            return &variants.defaultState;
        if (taken.holder == Holder::committedBase)
            return &variants.committedBase;
        // A variant deleted meanwhile has nothing to take them back.
        const auto found = std::find_if(variants.variants.begin(), variants.variants.end(),
                                        [&taken](const auto& v) { return v.identity == taken.variant; });
        return found != variants.variants.end() ? &found->modules : nullptr;
    };
    for (const auto& taken : entries)
    {
        auto* scope = holderScope(taken);
        auto* level = scope != nullptr ? Serialization::resolveSubgraphScope(*scope, *root, *graph) : nullptr;
        if (level == nullptr)
            continue;
        const auto& id = taken.entry.uuid;
        // An entry that already exists for the module wins over the stored one, so a module cannot
        // end up with two entries in the same scope.
        if (std::any_of(level->entries.begin(), level->entries.end(), [&id](const auto& e) { return e.uuid == id; }))
            continue;
        // The list may have become shorter meanwhile: index 3 in a list of two entries is clamped
        // to 2, which appends.
        const auto at = std::min(taken.index, level->entries.size());
        level->entries.insert(level->entries.begin() + static_cast<std::ptrdiff_t>(at), taken.entry);
    }

    // Back under what they left with, they keep the values they had, an unsaved edit included; under another
    // choice they play that choice, or leaving it would store the values they left with into the base.
    const auto chosenNow = chosenEntry(view, variants);
    // Deleted under the variant with identity 5 and undone under 5, the modules are left as they
    // are. Undone with the base chosen, 5 and 0 differ and the code below applies the base
    // entries. If either choice is unknown, nothing is applied.
    if (! chosenNow.has_value() || ! chosenWhenOut.has_value() || *chosenNow == *chosenWhenOut)
        return;
    // Read after the loop above, so the entries just put back are included, limited to the
    // returning modules so that the others keep their values.
    const auto base = entriesOf(findShownScope(variants.defaultState, *root, *graph), moduleIds);
    const auto chosen = std::find_if(variants.variants.begin(), variants.variants.end(),
                                     [&chosenNow](const auto& v) { return v.identity == *chosenNow; });
    // When no variant carries the chosen identity, this stays empty and the base entries are
    // applied alone.
    const auto own = chosen != variants.variants.end()
                         ? std::optional(entriesOf(findShownScope(chosen->modules, *root, *graph), moduleIds))
                         : std::nullopt;
    Serialization::applyBaseAndVariant(base, own.has_value() ? &*own : nullptr, *graph);
}

// ---- delete ----------------------------------------------------------------------------------------------

DeleteSelectionGraphAction::DeleteSelectionGraphAction(GraphViewComponent& view)
{
    // The cables of the deleted modules come from the view's cable index and the places from one pass over
    // each order, so that a step in a large patch costs little more than what it deletes.
    UuidSet deleted;
    // The constructor only records; the graph and the variants change in apply. It reads the
    // current selection, so the action has to be created while that selection still stands.
    for (const auto& [id, node] : view.getNodeComponents())
    {
        if (node == nullptr || ! node->selected)
            continue;
        deleted.insert(id);
        // The editor state is taken while the component exists and is what undo rebuilds it from.
        // The name is kept beside it, because undo has to make it unique anew.
        nodes.push_back({ id, node->createEditorState(), node->node != nullptr ? node->node->name : std::string(),
                          std::nullopt, true });
    }

    UuidSet leavingEdges;
    const auto takeEdge = [this, &leavingEdges](const EdgeComponent& edge) {
        // A cable can turn up several times: as a selected one, and once for each deleted module
        // it touches. The set lets it be recorded once. Its own selection flag is stored, since a
        // cable may leave just because its module does.
        if (leavingEdges.insert(edge.edge.id).second)
            edges.push_back({ edge.edge, std::nullopt, edge.selected });
    };
    for (const auto& [id, edge] : view.getEdgeComponents())
        if (edge != nullptr && edge->selected)
            takeEdge(*edge);
    if (! deleted.empty())
    {
        // The index by module must be current before it is read below, or cables added since it
        // was built would be missed.
        view.indexEdgeComponentsIfStale();
        for (const auto& record : nodes)
            if (const auto cables = view.edgeComponentIndex.byModule.find(record.nodeId); cables != view.edgeComponentIndex.byModule.end())
                for (const auto& id : cables->second)
                    if (const auto edge = view.edgeComponents.find(id); edge != view.edgeComponents.end() && edge->second != nullptr)
                        takeEdge(*edge->second);
    }

    auto* graph = view.getGraph();
    if (graph != nullptr && (! nodes.empty() || ! edges.empty()))
    {
        // Filled in one pass over each order under the graph's mutex, then matched to the records
        // after the mutex is released. A record whose id is in neither order keeps an empty
        // position.
        std::unordered_map<uuids::uuid, std::size_t> modulePositions, connectionPositions;
        {
            std::lock_guard lock(graph->mutex);
            if (! deleted.empty())
                for (std::size_t i = 0; i < graph->moduleOrder.size(); ++i)
                    if (deleted.contains(graph->moduleOrder[i]))
                        modulePositions.emplace(graph->moduleOrder[i], i);
            if (! leavingEdges.empty())
                for (std::size_t i = 0; i < graph->connectionOrder.size(); ++i)
                    if (leavingEdges.contains(graph->connectionOrder[i]))
                        connectionPositions.emplace(graph->connectionOrder[i], i);
        }
        for (auto& record : nodes)
            if (const auto at = modulePositions.find(record.nodeId); at != modulePositions.end())
                record.moduleIndex = at->second;
        for (auto& record : edges)
            if (const auto at = connectionPositions.find(record.edge.id); at != connectionPositions.end())
                record.connectionIndex = at->second;
    }

    // Removing a port removes its outer pin, and the graph above drops the cables on it.
    if (const auto submodule = deleted.empty() ? nullptr : submoduleShown(view); submodule != nullptr && submodule->graph != nullptr)
    {
        auto& above = *submodule->graph;
        UuidSet leavingPins;
        // The boundary ports, the edges and the connection order are all read under the mutex of
        // the graph above, not that of the shown graph.
        std::lock_guard lock(above.mutex);
        for (const auto& port : submodule->boundaryPorts)
            if (deleted.contains(port.innerNode))
            {
                outerPins.push_back(port);
                leavingPins.insert(port.outerPin);
            }
        // Walking the connection order records these cables in ascending position already, so they
        // need no sorting below. A cable counts if either of its ends sits on a leaving pin.
        for (std::size_t i = 0; ! leavingPins.empty() && i < above.connectionOrder.size(); ++i)
            if (const auto edge = above.edges.find(above.connectionOrder[i]); edge != above.edges.end()
                && (leavingPins.contains(edge->second.sourcePin) || leavingPins.contains(edge->second.targetPin)))
                outerEdges.push_back({ edge->second, i, false });
    }

    sortByPosition(nodes, &DeletedNodeRecord::moduleIndex);
    sortByPosition(edges, &DeletedEdgeRecord::connectionIndex);
}

juce::String DeleteSelectionGraphAction::getName() const
{
    // Deleted nodes decide the name even when cables go with them: one node with three cables is
    // still "Delete Node".
    if (! nodes.empty())
        return nodes.size() == 1 ? "Delete Node" : "Delete Nodes";
    return edges.size() == 1 ? "Delete Edge" : "Delete Edges";
}

int DeleteSelectionGraphAction::getSizeInUnits() const
{
    // Two nodes and three cables count as 5. The minimum of 1 keeps an empty action from counting
    // as nothing.
    return std::max(1, static_cast<int>(nodes.size() + edges.size()));
}

bool DeleteSelectionGraphAction::apply(GraphViewComponent& view)
{
    {
        // takeOut locks the view again inside this block, which works because a
        // juce::CriticalSection may be re-entered by the thread that holds it.
        const juce::ScopedLock lock(view.getViewLock());
        // The inspector lets go of the modules before they go.
        if (! nodes.empty() && view.onNodeSelected)
            view.onNodeSelected(nullptr);

        if (! nodes.empty())
        {
            std::vector<uuids::uuid> ids;
            for (const auto& record : nodes)
                ids.push_back(record.nodeId);
            // Captured on each apply, a redo included, while the modules are still in the graph.
            variantEntries.takeOut(view, ids);
        }

        // Cables go before the modules, so no cable is left attached to a module being removed.
        for (const auto& record : edges)
            view.removeEdge(record.edge.id);
        for (const auto& record : nodes)
            view.removeNode(record.nodeId);
        GraphViewInteraction::nodeGroupSelection(view) = false;
        GraphViewInteraction::edgeGroupSelection(view) = false;
    }
    // Nothing that stays has moved: no cable or stored layout needs making again.
    view.updateLayoutAfterRemoval();
    view.notifySelectedNode();
    return true;
}

bool DeleteSelectionGraphAction::undo(GraphViewComponent& view)
{
    {
        const juce::ScopedLock lock(view.getViewLock());
        // Whatever was selected since is cleared first, so that afterwards the selection is what
        // the records say it was.
        GraphViewInteraction::selectExactly(view, {}, {});
        auto* graph = view.getGraph();
        const auto submodule = outerPins.empty() ? nullptr : submoduleShown(view);
        // The old outer pins are offered only while the modules and inner cables return, and the
        // list is cleared afterwards. The outer cables name their pins by uuid, so they are added
        // after that.
        if (submodule != nullptr)
            submodule->returningPorts = outerPins;

        for (const auto& record : nodes)
        {
            if (record.editorState == nullptr)
                continue;
            const auto& state = *record.editorState;
            // Another module may have taken the name since the delete, so the stored one is made
            // unique again before the component is built.
            if (state.node != nullptr)
                state.node->name = state.node->makeUniqueName(record.name, state.node.get());
            std::unique_ptr<NodeComponent> component;
            if (state.kind == GraphCore::NodeEditorState::kindHostNode)
                component = createHostNodeComponent(state);
            else
                component = createNodeComponent(state);
            if (component == nullptr || component->node == nullptr)
                continue;
            // The module and the raw component pointer are kept here because adoptNode takes over
            // the unique_ptr; the view's map then keeps the component alive.
            auto module = component->node;
            component->setShowBadges(view.getShowBadges());
            auto* node = component.get();
            GraphViewInteraction::adoptNode(view, std::move(component));
            if (graph != nullptr)
            {
                bool present = false;
                {
                    // The graph may hold the module already, and it must not be added twice. The
                    // mutex is a std::mutex, which cannot be locked again by its holder, and it is
                    // released before addNode is called.
                    std::lock_guard lock(graph->mutex);
                    present = graph->nodes.contains(module->uuid);
                }
                if (! present)
                {
                    module->setGraph(graph);
                    graph->addNode(module, record.moduleIndex);
                }
            }
            view.setNodeComponentPosition(*node, node->getGraphPosition());
            if (GraphViewInteraction::editorStates(view) != nullptr)
            {
                // The lock sits in an optional because there may be no graph to lock. It lasts to
                // the end of the block and so covers the storing of the editor state.
                std::optional<std::lock_guard<std::mutex>> graphLock;
                if (graph != nullptr)
                    graphLock.emplace(graph->mutex);
                view.storeNodeEditorState(*node);
            }
            GraphViewInteraction::setSelected(view, *node, record.wasSelected);
        }

        // Cables come after all the modules, because both their ends must exist. Their records are
        // sorted, so each goes in at its old index once the earlier ones are back.
        for (const auto& record : edges)
            view.addEdgeFromRecord(record.edge, record.wasSelected, record.connectionIndex);
        if (submodule != nullptr)
        {
            submodule->returningPorts.clear();
            // Cables whose far end went meanwhile stay away.
            if (submodule->graph != nullptr)
                for (const auto& record : outerEdges)
                    submodule->graph->addEdge(record.edge, record.connectionIndex);
        }

        // Runs last in the restore, as it may apply values to the modules that have just returned.
        variantEntries.putBack(view);

        GraphViewInteraction::nodeGroupSelection(view) =
            std::any_of(nodes.begin(), nodes.end(), [](const auto& r) { return r.wasSelected; });
        GraphViewInteraction::edgeGroupSelection(view) =
            std::any_of(edges.begin(), edges.end(), [](const auto& r) { return r.wasSelected; });
    }
    relayoutAfterStructureChange(view);
    return true;
}

std::unique_ptr<DeleteSelectionGraphAction> GraphViewComponent::createDeleteSelectionAction()
{
    return std::make_unique<DeleteSelectionGraphAction>(*this);
}

void GraphViewComponent::deleteSelection()
{
    // Creating the action takes the snapshot. An empty one is dropped here, so that deleting with
    // nothing selected leaves no undo step.
    auto action = createDeleteSelectionAction();
    if (action->isEmpty())
        return;
    performOrApplyGraphEditAction(std::move(action), graph);
}

// ---- clone -----------------------------------------------------------------------------------------------

namespace
{

juce::String cloneName(std::size_t count) { return count == 1 ? "Clone Node" : "Clone Nodes"; }

// Selects the sources again once their copies are gone.
bool restoreSources(GraphViewComponent& view, std::unique_ptr<DeleteSelectionGraphAction>& cloneRemoval,
                    const UuidSet& sourceNodeIds, const UuidSet& sourceEdgeIds)
{
    // Undoing a clone means applying the stored removal of the copies. The removal object is kept
    // afterwards, since a redo calls its undo.
    if (cloneRemoval == nullptr || ! cloneRemoval->apply(view))
        return false;
    {
        const juce::ScopedLock lock(view.getViewLock());
        GraphViewInteraction::selectExactly(view, sourceNodeIds, sourceEdgeIds);
    }
    view.notifySelectedNode();
    return true;
}

// Captures the copies (the selection now) for undo; null when there is nothing to capture.
std::unique_ptr<DeleteSelectionGraphAction> captureCopies(GraphViewComponent& view)
{
    // The capture takes whatever is selected, so the callers first make the copies and their inner
    // cables the whole selection. A source left selected would be deleted on undo.
    auto removal = view.createDeleteSelectionAction();
    return removal->getNodeRecords().empty() && removal->getEdgeRecords().empty() ? nullptr : std::move(removal);
}

// Built around a delete action for the copies, run the other way round: undoing the clone applies
// the delete, and redoing the clone undoes it. Later steps that refer to the copies by uuid thus
// still find them after a redo.
class CloneSelectionGraphAction final : public GraphEditAction
{
public:
    CloneSelectionGraphAction(juce::Point<float> displacement, UuidSet nodes, UuidSet cables)
        : offset(displacement), sourceNodeIds(std::move(nodes)), sourceEdgeIds(std::move(cables))
    {
    }

    juce::String getName() const override { return cloneName(sourceNodeIds.size()); }

    int getSizeInUnits() const override
    {
        // Before the first perform the size is judged from the sources, and afterwards from what
        // was really made. Three sources count as 3; three copies with two cables between them
        // count as 5.
        if (cloneRemoval != nullptr)
            return cloneRemoval->getSizeInUnits();
        return std::max(1, static_cast<int>(sourceNodeIds.size()));
    }

    bool apply(GraphViewComponent& view) override
    {
        // A redo brings back the very copies the first perform made.
        if (cloneRemoval != nullptr)
            return cloneRemoval->undo(view);
        // cloneNodes works on the view's current selection and not on the stored source ids, so
        // the first perform has to run before the selection changes.
        const auto copies = view.cloneNodes(offset);
        if (copies.empty())
            return false;
        {
            const juce::ScopedLock lock(view.getViewLock());
            GraphViewInteraction::selectNodesWithInnerCables(view);
        }
        view.notifySelectedNode();
        // The capture has to follow the selection change above, as it records what is selected.
        cloneRemoval = captureCopies(view);
        return cloneRemoval != nullptr;
    }

    bool undo(GraphViewComponent& view) override { return restoreSources(view, cloneRemoval, sourceNodeIds, sourceEdgeIds); }

private:
    juce::Point<float> offset;
    // The source ids serve to select the originals again on undo; the number of nodes also gives
    // the action its name.
    UuidSet sourceNodeIds;
    UuidSet sourceEdgeIds;
    // Null until the first perform has succeeded, which is how apply tells a first run from a
    // redo.
    std::unique_ptr<DeleteSelectionGraphAction> cloneRemoval;
};

// The same pairing with a delete action as in CloneSelectionGraphAction, for copies that exist
// before the action does. The removal is therefore passed in ready made, and the first apply has
// nothing to do.
class ExistingCtrlDragCloneGraphAction final : public GraphEditAction
{
public:
    ExistingCtrlDragCloneGraphAction(UuidSet nodes, UuidSet cables, std::unique_ptr<DeleteSelectionGraphAction> removal,
                                     std::size_t count)
        : sourceNodeIds(std::move(nodes)), sourceEdgeIds(std::move(cables)), cloneRemoval(std::move(removal)), cloneCount(count)
    {
    }

    juce::String getName() const override { return cloneName(cloneCount); }
    int getSizeInUnits() const override { return cloneRemoval != nullptr ? cloneRemoval->getSizeInUnits() : std::max<int>(1, static_cast<int>(cloneCount)); }

    bool apply(GraphViewComponent& view) override
    {
        if (cloneRemoval == nullptr)
            return false;
        // The drag made the copies already; only a redo brings them back.
        if (! performedOnce)
        {
            performedOnce = true;
            return true;
        }
        return cloneRemoval->undo(view);
    }

    bool undo(GraphViewComponent& view) override { return restoreSources(view, cloneRemoval, sourceNodeIds, sourceEdgeIds); }

private:
    UuidSet sourceNodeIds;
    UuidSet sourceEdgeIds;
    std::unique_ptr<DeleteSelectionGraphAction> cloneRemoval;
    std::size_t cloneCount = 0;
    // Set by the first apply. Without it that apply would try to restore copies that are still in
    // the graph.
    bool performedOnce = false;
};

// The pin of `rank` on one side of a node; null when it has fewer.
NodeComponent::PinComponent* pinAtRank(const std::vector<NodeComponent::PinComponent*>& pins, std::size_t rank)
{
    return rank < pins.size() ? pins[rank] : nullptr;
}

// For pins a, b, c the rank of c is 2. A pin missing from the list also gives 0, the rank of the
// first pin, so callers should pass the list of the pin's own node.
std::size_t rankOf(const std::vector<NodeComponent::PinComponent*>& pins, const NodeComponent::PinComponent* pin)
{
    const auto at = std::find(pins.begin(), pins.end(), pin);
    return at != pins.end() ? static_cast<std::size_t>(at - pins.begin()) : 0;
}

} // namespace

// Copies the selected nodes and the cables between them, and moves the selection from the
// originals to the copies. The returned map leads from each source to its copy; the components
// belong to the view, so the pointers last no longer than they do.
std::unordered_map<NodeComponent*, NodeComponent*> GraphViewComponent::cloneNodes(juce::Point<float> offset)
{
    std::unordered_map<NodeComponent*, NodeComponent*> copies;
    if (graph == nullptr)
        return copies;
    // The list is taken before the loop, because the loop changes the selection it is built from.
    // Following module order adds the copies in the same relative order as their sources.
    const auto sources = GraphViewInteraction::selectedNodesInModuleOrder(*this);
    if (sources.empty())
        return copies;

    for (auto* source : sources)
    {
        GraphViewInteraction::setSelected(*this, *source, false);
        NodeComponent* made = nullptr;
        {
            const juce::ScopedLock lock(viewLock);
            if (source->node == nullptr)
                continue;
            const auto width = source->getWidth();
            const auto height = source->getHeight();
            auto module = source->node->clone();
            if (module == nullptr)
                continue;
            // The copy joins the graph's context before it is asked for a unique name, as the copy
            // itself does the asking.
            module->setGraph(graph);
            module->name = module->makeUniqueName(module->name, module.get());
            auto component = source->createForProcessor(source->theme, module);
            component->setShowBadges(showBadges);
            // The copy is at least as large as its source and as its own initial size: a source of
            // 200 by 80 and an initial size of 160 by 100 give 200 by 100.
            component->setSize(std::max(width, component->getWidth()), std::max(height, component->getHeight()));
            // The offset is in graph coordinates, so it is added to the graph position; the view
            // transform then turns that into a place on screen.
            component->setGraphPosition(source->getGraphPosition() + offset);
            applyViewTransformToNode(*component);
            made = component.get();
            GraphViewInteraction::adoptNode(*this, std::move(component));
            // No index is passed, unlike in undo, since a new module has no earlier place to
            // return to.
            graph->addNode(module);
        }
        if (made == nullptr)
            continue;
        nodeLayoutChanged = true;
        updateScrollBars();
        if (isGpuCanvasShown())
            layoutGpuCanvas();
        else
            updateComponentLayout();
        GraphViewInteraction::setSelected(*this, *made, true);
        copies[source] = made;
    }

    // Cables among the sources, matched by pin position: the copies' pins have new uuids.
    std::vector<uuids::uuid> order;
    {
        std::lock_guard lock(graph->mutex);
        order = graph->connectionOrder;
    }
    std::vector<std::pair<PinComponent*, PinComponent*>> queued;
    for (const auto& id : order)
    {
        // The order lists the cables of the whole graph. Those without a component or with an
        // unattached end are skipped, and the lookup below drops those with an end outside the
        // copied nodes.
        auto* edge = getEdgeComponent(id);
        if (edge == nullptr || edge->sourcePin == nullptr || edge->destinationPin == nullptr)
            continue;
        const auto from = copies.find(edge->sourcePin->owner);
        const auto to = copies.find(edge->destinationPin->owner);
        if (from == copies.end() || to == copies.end())
            continue;
        // A cable from the second output of one source to the first input of another has ranks 1
        // and 0, and joins the same ranks on their copies. If a copy has fewer pins, the cable is
        // left out.
        auto* output = pinAtRank(from->second->outputPins, rankOf(edge->sourcePin->owner->outputPins, edge->sourcePin));
        auto* input = pinAtRank(to->second->inputPins, rankOf(edge->destinationPin->owner->inputPins, edge->destinationPin));
        if (output == nullptr || input == nullptr)
            continue;
        // Queued in connection order, so the new cables are inserted in the same relative order as
        // the originals.
        queued.emplace_back(output, input);
        GraphViewInteraction::setSelected(*this, *edge, false);
    }
    // The insertion may yield no cable, in which case there is nothing to attach or select.
    for (const auto& [output, input] : queued)
        if (auto* added = insertEdgeBetweenPins(output, input).first)
        {
            attachChildrenListener(*added, false);
            GraphViewInteraction::setSelected(*this, *added, true);
        }

    notifySelectedNode();
    repaint();
    return copies;
}

void GraphViewComponent::cloneSelection(juce::Point<float> offset)
{
    // The ids are gathered before the action runs, because cloning moves the selection to the
    // copies and undo needs the original one.
    UuidSet nodes, cables;
    for (const auto& [id, node] : nodeComponents)
        if (node->selected)
            nodes.insert(id);
    for (const auto& [id, edge] : edgeComponents)
        if (edge->selected)
            cables.insert(id);
    // Cables alone are not cloned: a copied cable needs copies of the nodes at both its ends.
    if (nodes.empty())
        return;
    performOrApplyGraphEditAction(std::make_unique<CloneSelectionGraphAction>(offset, std::move(nodes), std::move(cables)), graph);
}

void GraphViewComponent::commitExistingCtrlDragCloneUndoable(const std::vector<uuids::uuid>& nodeIds,
                                                             const std::vector<uuids::uuid>& edgeIds)
{
    // The work touches components and the undo history, so a call from another thread is passed on
    // to the message thread.
    if (auto* manager = juce::MessageManager::getInstanceWithoutCreating(); manager != nullptr && ! manager->isThisTheMessageThread())
    {
        // The ids are captured by value, as the caller's vectors may be gone when this runs. The
        // safe pointer covers a view deleted meanwhile, and the graph comparison drops the request
        // if the view has moved to another level.
        juce::MessageManager::callAsync([self = safeThis, shown = graph, nodeIds, edgeIds] {
            if (auto* view = self.getComponent(); view != nullptr && view->getGraph() == shown)
                view->commitExistingCtrlDragCloneUndoable(nodeIds, edgeIds);
        });
        return;
    }

    // At this point the selection is the copies, while the ids passed in are those of the
    // originals. The count gives the step its name.
    const auto count = getSelectedNodeComponents().size();
    std::unique_ptr<DeleteSelectionGraphAction> removal;
    if (count != 0)
    {
        {
            const juce::ScopedLock lock(viewLock);
            // The cables between the copies are selected as well, so that undo and redo bring them
            // back selected along with their nodes.
            GraphViewInteraction::selectNodesWithInnerCables(*this);
        }
        notifySelectedNode();
        removal = captureCopies(*this);
    }
    if (removal == nullptr)
        return;
    // The action goes through the usual path although its first apply changes nothing; this is
    // what gives the finished drag an undo step.
    performOrApplyGraphEditAction(std::make_unique<ExistingCtrlDragCloneGraphAction>(UuidSet(nodeIds.begin(), nodeIds.end()),
                                                                                     UuidSet(edgeIds.begin(), edgeIds.end()),
                                                                                     std::move(removal), count),
                                  graph);
}

} // namespace Vostrelle::Quillmere::UI
