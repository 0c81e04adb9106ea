/*
 * Keeps a graph's modules, pins and edges in step while they are edited, tells modules and
 * listeners about the edits, and carries payloads and audio-thread commands. An edit such as
 * addNode or connect takes `mutex`, changes the maps, order lists and indexes together, and sends
 * its notices once the lock is released, a cable's two modules before the listeners. The indexes
 * keep counts that are compared with the map sizes, so a direct change that alters a size leads to
 * a rebuild or a plain scan. A payload travels from output pin to edge to input pin to module.
 * Commands use a ring with three indexes: producers write, the consumer reads, and a later release
 * empties the slots.
 */
#include "Graph.h"
#include "ModuleStructure.h"

#include "NodeProcessor.h"

#include <algorithm>
#include <cctype>
#include <future>

namespace Vostrelle::GraphCore
{
namespace
{
// Each hop of a dispatch runs as a task the caller waits for when the graph asks for it; the task gets
// its own copy of the payload, and an exception inside it reaches the caller.
template <typename Body>
void runDispatchHop(Graph* graph, std::any& payload, Body&& body)
{
    // With `asyncDispatch` set, what `body` changes in the payload stays in the task's copy;
    // without it, `body` works on the caller's own payload and the changes are seen by the caller.
    if (graph->asyncDispatch)
    {
        // Capturing `body` by reference is sound only because get() below waits for the task. The
        // lambda is mutable so that `body` can take the copy as a non-const reference.
        auto task = std::async(std::launch::async, [copy = payload, &body]() mutable { body(copy); });
        task.get();
    }
    else
    {
        body(payload);
    }
}

// Without a position, an id already listed keeps its place and a new one goes to the end. With a
// position, the id is moved there.
template <typename Order>
void placeInOrder(Order& order, const uuids::uuid& id, const std::optional<std::size_t>& position)
{
    if (position.has_value())
    {
        // Erasing first keeps the id unique and makes the position count in the list without it:
        // in A, B, C, moving A to 2 leaves B, C and inserts at index 2, giving B, C, A. A position
        // of 9 is cut to 2 as well.
        eraseUuid(order, id);
        const auto index = std::min(*position, order.size());
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(index), id);
    }
    else if (std::find(order.begin(), order.end(), id) == order.end())
    {
        order.push_back(id);
    }
}

// Removes `id` from the list kept under `key`, and the key once its list is empty.
void eraseFromIndex(std::unordered_map<uuids::uuid, std::vector<uuids::uuid>>& index, const uuids::uuid& key,
                    const uuids::uuid& id)
{
    if (const auto it = index.find(key); it != index.end())
    {
        eraseUuid(it->second, id);
        // Dropping empty lists lets hasEdgeInto answer from the mere presence of a key.
        if (it->second.empty())
            index.erase(it);
    }
}
} // namespace

void Graph::EdgeIndex::add(const Edge& edge)
{
    byTargetPin[edge.targetPin].push_back(edge.id);
    byModule[edge.sourceNode].push_back(edge.id);
    // An edge from a module to itself is listed once under that module, so a walk over the
    // module's cables meets it once; remove() makes the same distinction.
    if (edge.targetNode != edge.sourceNode)
        byModule[edge.targetNode].push_back(edge.id);
}

// Finds the lists through the edge's own pins and modules, so it must be given the same values
// that add() saw.
void Graph::EdgeIndex::remove(const Edge& edge)
{
    eraseFromIndex(byTargetPin, edge.targetPin, edge.id);
    eraseFromIndex(byModule, edge.sourceNode, edge.id);
    if (edge.targetNode != edge.sourceNode)
        eraseFromIndex(byModule, edge.targetNode, edge.id);
}

void Graph::EdgeIndex::clear()
{
    byTargetPin.clear();
    byModule.clear();
}

void Graph::Node::onConnectedTo(std::shared_ptr<Node>, const uuids::uuid&) {}
void Graph::Node::onDisconnectedFrom(std::shared_ptr<Node>, const uuids::uuid&) {}
void Graph::Node::onDispatch(Graph*, const std::optional<const Pin>&, std::any&) {}
bool Graph::Node::allowsMultipleConnections() { return true; }

// The reference to `arrivalPin` may be captured because the hop finishes before this call returns.
void Graph::Node::async_dispatch(Graph* graph, const std::optional<const Pin>& arrivalPin, std::any& payload)
{
    runDispatchHop(graph, payload, [this, graph, &arrivalPin](std::any& p) { onDispatch(graph, arrivalPin, p); });
}

// Looks the owner up by id at the time of the hop; a missing or muted owner ends the dispatch
// quietly, for arriving and leaving payloads alike.
void Graph::Node::Pin::async_dispatch(Graph* graph, std::any& payload) const
{
    runDispatchHop(graph, payload, [this, graph](std::any& p) {
        const auto ownerIt = graph->nodes.find(owner);
        if (ownerIt == graph->nodes.end() || ownerIt->second == nullptr)
            return;
        auto& ownerNode = *ownerIt->second;
        if (ownerNode.muted)
            return;

        if (direction == PinDirectionInput)
        {
            // The pin goes along as a copy, so the module's onDispatch can tell where the payload
            // came in.
            ownerNode.Graph::Node::async_dispatch(graph, std::optional<const Pin>(*this), p);
        }
        else if (direction == PinDirectionOutput)
        {
            // Walking the order list rather than the edge map makes cables from one pin fire in
            // `connectionOrder`, since the map's own order is unspecified. Ids without an edge are
            // skipped.
            for (const auto& edgeId : graph->connectionOrder)
            {
                const auto edgeIt = graph->edges.find(edgeId);
                if (edgeIt != graph->edges.end() && edgeIt->second.sourcePin == uuid)
                    edgeIt->second.async_dispatch(graph, p);
            }
        }
    });
}

// Passes the payload to the pin the edge ends in; if the graph does not know that pin, the payload
// stops here.
void Graph::Edge::async_dispatch(Graph* graph, std::any& payload) const
{
    runDispatchHop(graph, payload, [this, graph](std::any& p) {
        const auto pinIt = graph->pins.find(targetPin);
        if (pinIt != graph->pins.end())
            pinIt->second.async_dispatch(graph, p);
    });
}

// Each module is told of the other one and the other one's pin, the source first. If either end is
// null, neither is told, which also makes a default-constructed EdgeEndpoints a harmless no-op.
void EdgeEndpoints::notifyConnected() const
{
    if (sourceNode == nullptr || targetNode == nullptr)
        return;
    sourceNode->onConnectedTo(targetNode, targetPin);
    targetNode->onConnectedTo(sourceNode, sourcePin);
}

void EdgeEndpoints::notifyDisconnected() const
{
    if (sourceNode == nullptr || targetNode == nullptr)
        return;
    sourceNode->onDisconnectedFrom(targetNode, targetPin);
    targetNode->onDisconnectedFrom(sourceNode, sourcePin);
}

// `id` must not refer to an element of `list` itself: std::erase shifts elements while it is still
// comparing against `id`.
std::size_t eraseUuid(std::vector<uuids::uuid>& list, const uuids::uuid& id)
{
    return static_cast<std::size_t>(std::erase(list, id));
}

// Ranks differ from the enum's values: modulation has value 3 but rank 1, MIDI value 1 but rank 2.
// Sorting by the raw value would give another order.
int pinKindRank(int kind) noexcept
{
    switch (kind)
    {
        case PinKindAudio: return 0;
        case PinKindModulation: return 1;
        case PinKindMidi: return 2;
        case PinKindParameter: return 3;
        default: return 4;
    }
}

namespace
{
std::atomic<bool> reproducibleIds { false };
std::atomic<std::uint32_t> threadsMakingGraphs { 0 };
} // namespace

void Graph::drawReproducibleIds() noexcept { reproducibleIds.store(true); }

// A graph given no parent transport follows its own. The generator for ids draws from `rng`, so
// seeding happens here, before the first id can be asked for.
Graph::Graph(GraphTransport* parentTransport)
    : transport(parentTransport != nullptr ? parentTransport : &ownTransport)
{
    if (reproducibleIds.load())
    {
        // A thread and a count of its graphs name each graph apart; the thread that makes the first graph (the
        // one that runs the inputs) is always thread 0, whatever the compile workers do.
        thread_local const std::uint32_t thread = threadsMakingGraphs.fetch_add(1);
        // Counts per thread, so the first thread's graphs are seeded with {0, 0}, {0, 1} and so
        // on, while the second thread starts at {1, 0}.
        thread_local std::uint32_t graphsMade = 0;
        std::seed_seq sequence { thread, graphsMade++ };
        rng.seed(sequence);
    }
    else
    {
        std::random_device device;
        // One word of entropy for each word of the engine's state; a single 32-bit seed could give
        // only 2^32 different id sequences.
        std::vector<std::uint32_t> entropy(std::mt19937::state_size);
        for (auto& word : entropy)
            word = device();
        std::seed_seq sequence(entropy.begin(), entropy.end());
        rng.seed(sequence);
    }

    // Two 32-bit draws make one 64-bit seed: 1 and 2 give 4294967298. These are separate
    // statements so that the order of the draws is fixed, which reproducible runs rely on.
    const auto high = static_cast<std::uint64_t>(rng());
    const auto low = static_cast<std::uint64_t>(rng());
    randomSeed = (high << 32) | low;
}

void Graph::shareMemoryAccount(std::shared_ptr<MemoryAccount> account)
{
    // The release store pairs with the acquire load in memoryAccount(), so a thread that sees the
    // new pointer also sees the account it points to.
    sharedMemory.store(account != nullptr ? std::move(account) : ownMemory, std::memory_order_release);
}

void Graph::shareStructureLocks(std::shared_ptr<StructureLocks> locks)
{
    sharedStructureLocks.store(std::move(locks), std::memory_order_release);
}

// Commands still queued are dropped, not run. The modules are let go here in the body, while all
// members still exist; left to member destruction, `nodes` would go after `mutex` and `transport`,
// which are declared later.
Graph::~Graph()
{
    drainCommands();
    edges.clear();
    connectionOrder.clear();
    pins.clear();
    nodes.clear();
    moduleOrder.clear();
}

void Graph::indexNodeName(const Node& node)
{
    nameHolders[node.name].push_back(node.uuid);
}

// Takes the holder off the name and then lowers the numbering floors, so that a freed number can
// be handed out again. Lowering a floor is harmless even if another module still holds the name,
// because the floor only promises that the numbers below it are taken.
void Graph::releaseNodeName(const std::string& name, const uuids::uuid& holder)
{
    if (const auto it = nameHolders.find(name); it != nameHolders.end())
    {
        eraseUuid(it->second, holder);
        if (it->second.empty())
            nameHolders.erase(it);
    }
    // The name may be "<base><n>" for several bases ("Gain12" is "Gain" 12 and "Gain1" 2): each floor
    // above the freed number comes down to it.
    for (std::size_t split = name.size(); split > 0 && std::isdigit(static_cast<unsigned char>(name[split - 1])); --split)
    {
        if (name[split - 1] == '0')
            continue; // numbers are written without leading zeros
        const auto floor = nameSuffixFloors.find(name.substr(0, split - 1));
        // Nineteen digits fit in 64 bits, so the length limit keeps stoull below from throwing on
        // a longer number.
        if (floor == nameSuffixFloors.end() || name.size() - (split - 1) > 19)
            continue;
        const auto number = std::stoull(name.substr(split - 1));
        if (number < floor->second)
            floor->second = number;
    }
}

void Graph::indexEdge(const Edge& edge)
{
    edgeIndex.add(edge);
    ++indexedEdgeCount;
}

void Graph::unindexEdge(const Edge& edge)
{
    edgeIndex.remove(edge);
    --indexedEdgeCount;
}

// Compares sizes only: swapping three edges for three others goes unnoticed here, which is why
// code that edits `edges` directly has to call rebuildIndexes itself.
void Graph::indexEdgesIfStale()
{
    if (indexedEdgeCount != edges.size())
        rebuildIndexes();
}

// `edgeIds` must not be one of the index's own lists, since those shrink, or vanish, as the edges
// are unindexed. Unknown ids are passed over in the map and still cleared from the order.
void Graph::eraseEdges(const std::vector<uuids::uuid>& edgeIds)
{
    if (edgeIds.empty())
        return;
    for (const auto& id : edgeIds)
        if (const auto it = edges.find(id); it != edges.end())
        {
            // Unindexing reads the edge's pins and modules, so it has to come before the erase
            // that destroys the edge.
            unindexEdge(it->second);
            edges.erase(it);
        }
    // A pass per cable: a module has few, and a plain pass over the order is several times quicker than one
    // that asks a list at every step.
    for (const auto& id : edgeIds)
        eraseUuid(connectionOrder, id);
}

bool Graph::hasEdgeInto(const uuids::uuid& targetPin)
{
    std::lock_guard lock(mutex);
    // Edges filled or swapped in directly (restores) are not indexed yet: then a scan answers, and the index
    // is left for the message thread to rebuild.
    if (indexedEdgeCount != edges.size())
        return std::any_of(edges.begin(), edges.end(), [&targetPin](const auto& entry) { return entry.second.targetPin == targetPin; });
    return edgeIndex.byTargetPin.contains(targetPin);
}

// Can rebuild the indexes, so callers that hold `mutex` may rely on a current edge index
// afterwards; addEdge and connect do.
bool Graph::hasEdgeBetween(const uuids::uuid& sourcePin, const uuids::uuid& targetPin)
{
    // Edges filled or swapped in directly (restores) are picked up here.
    indexEdgesIfStale();
    const auto it = edgeIndex.byTargetPin.find(targetPin);
    if (it == edgeIndex.byTargetPin.end())
        return false;
    for (const auto& id : it->second)
    {
        const auto edge = edges.find(id);
        if (edge != edges.end() && edge->second.sourcePin == sourcePin && edge->second.targetPin == targetPin)
            return true;
    }
    return false;
}

// `excluded` lets a module ask about a name it already carries without being its own obstacle. The
// holder's current name is compared again, so an outdated index entry does not count as taken.
bool Graph::isNodeNameTaken(const std::string& name, const Node* excluded)
{
    if (namedNodeCount != nodes.size())
        rebuildIndexes();
    const auto it = nameHolders.find(name);
    if (it == nameHolders.end())
        return false;
    for (const auto& holder : it->second)
    {
        const auto node = nodes.find(holder);
        if (node != nodes.end() && node->second != nullptr && node->second.get() != excluded && node->second->name == name)
            return true;
    }
    return false;
}

namespace
{
std::atomic<std::uint64_t> moduleRenames { 0 };
} // namespace

std::uint64_t Graph::moduleRenameCount() noexcept
{
    return moduleRenames.load(std::memory_order_relaxed);
}

// A module outside the graph just gets the new name: no index entry and no count in
// moduleRenameCount.
void Graph::renameNode(Node& node, std::string newName)
{
    if (node.inGraph && nodes.contains(node.uuid))
    {
        moduleRenames.fetch_add(1, std::memory_order_relaxed);
        // The old name must be released before it is overwritten, as it is the key under which the
        // module is listed.
        releaseNodeName(node.name, node.uuid);
        node.name = std::move(newName);
        indexNodeName(node);
        return;
    }
    node.name = std::move(newName);
}

// Builds both lookups from the maps as they stand. The floors are forgotten rather than
// recomputed, so numbering searches from 1 again; that costs extra checks but cannot skip a free
// number.
void Graph::rebuildIndexes()
{
    edgeIndex.clear();
    indexedEdgeCount = 0;
    for (const auto& [id, edge] : edges)
        indexEdge(edge);
    nameHolders.clear();
    nameSuffixFloors.clear();
    namedNodeCount = nodes.size();
    for (const auto& [id, node] : nodes)
        if (node != nullptr)
            nameHolders[node->name].push_back(id);
}

// A base with no record starts at 1, the first suffix in use.
std::uint64_t Graph::nameSuffixFloor(const std::string& base) const
{
    const auto it = nameSuffixFloors.find(base);
    return it == nameSuffixFloors.end() ? 1 : it->second;
}

// Never lowers a floor: raising to 3 when it stands at 5 leaves 5. A new base starts from the
// map's default of 0.
void Graph::raiseNameSuffixFloor(const std::string& base, std::uint64_t floor)
{
    auto& current = nameSuffixFloors[base];
    current = std::max(current, floor);
}

// Adds the module or replaces the one with the same uuid. The graph keeps its own copies of the
// pins, keyed by pin id. Without a position, a replaced module keeps its place in the order.
void Graph::addNode(std::shared_ptr<NodeProcessor> node, const std::optional<std::size_t>& position)
{
    if (node == nullptr)
        return;

    // Called before `mutex` is taken, so the module already knows its graph when others can find
    // it in `nodes`.
    node->setGraph(this);
    {
        std::lock_guard lock(mutex);
        for (const auto& [pinId, pin] : node->inputPins)
            pins.insert_or_assign(pinId, pin);
        for (const auto& [pinId, pin] : node->outputPins)
            pins.insert_or_assign(pinId, pin);
        const auto replaced = nodes.find(node->uuid);
        // A module new to the graph is not in its order yet while the order lists every module once.
        const bool appendsToOrder = ! position.has_value() && replaced == nodes.end() && moduleOrder.size() == nodes.size();
        if (replaced != nodes.end() && replaced->second != nullptr)
            releaseNodeName(replaced->second->name, node->uuid);
        else
            ++namedNodeCount;
        nodes[node->uuid] = node;
        indexNodeName(*node);
        if (appendsToOrder)
            moduleOrder.push_back(node->uuid);
        else
            placeInOrder(moduleOrder, node->uuid, position);
        node->inGraph = true;
        node->joinedGraph = true;
    }
    notifyListeners({ GraphChange::NodeAdded, node.get() });
}

// Takes the module's cables and pins with it. The cables go without notices of their own: the
// modules at their other ends get no onDisconnectedFrom, and listeners hear a single NodeRemoved.
// An unknown id does nothing.
void Graph::removeNode(const uuids::uuid& nodeIdToRemove)
{
    // A copy: the caller's id may live in the very records erased below.
    const auto nodeId = nodeIdToRemove;
    // Kept until the listeners have heard which module went.
    std::shared_ptr<NodeProcessor> leaving;
    {
        std::lock_guard lock(mutex);
        const auto it = nodes.find(nodeId);
        if (it == nodes.end())
            return;

        indexEdgesIfStale();
        if (const auto cables = edgeIndex.byModule.find(nodeId); cables != edgeIndex.byModule.end())
        {
            const auto ids = cables->second; // eraseEdges empties the entry
            eraseEdges(ids);
        }

        if (auto& node = it->second)
        {
            for (const auto& [pinId, pin] : node->inputPins)
                pins.erase(pinId);
            for (const auto& [pinId, pin] : node->outputPins)
                pins.erase(pinId);
            node->inGraph = false;
            // Done while `it` still owns the module, because the name is read from it; the pointer
            // is moved out just below.
            releaseNodeName(node->name, nodeId);
        }
        --namedNodeCount;
        leaving = std::move(it->second);
        nodes.erase(it);
        eraseUuid(moduleOrder, nodeId);
    }
    notifyListeners({ GraphChange::NodeRemoved, leaving.get() });
}

// Removes the pin from the graph's `pins` and cuts the cables at it; the module's own pin maps are
// left alone.
void Graph::removePin(const uuids::uuid& pinIdToRemove)
{
    const auto pinId = pinIdToRemove;
    std::vector<EdgeEndpoints> removed;
    {
        std::lock_guard lock(mutex);
        indexEdgesIfStale();
        // Ids are collected first and erased after the walk, since eraseEdges changes the very map
        // and list being walked.
        std::vector<uuids::uuid> leaving;
        const auto consider = [&](const Edge& edge) {
            if (edge.sourcePin != pinId && edge.targetPin != pinId)
                return;
            // An edge with a missing module is removed all the same; there is just no pair of ends
            // to notify.
            const auto source = nodes.find(edge.sourceNode);
            const auto target = nodes.find(edge.targetNode);
            if (source != nodes.end() && target != nodes.end())
                removed.push_back({ source->second, target->second, edge.sourcePin, edge.targetPin });
            leaving.push_back(edge.id);
        };
        // A pin's cables are among its module's; a pin the graph no longer knows is looked for everywhere.
        const auto pin = pins.find(pinId);
        const auto cables = pin != pins.end() ? edgeIndex.byModule.find(pin->second.owner) : edgeIndex.byModule.end();
        if (pin == pins.end())
        {
            for (const auto& [id, edge] : edges)
                consider(edge);
        }
        else if (cables != edgeIndex.byModule.end())
        {
            for (const auto& id : cables->second)
                if (const auto edge = edges.find(id); edge != edges.end())
                    consider(edge->second);
        }
        eraseEdges(leaving);
        pins.erase(pinId);
    }

    for (const auto& endpoints : removed)
        endpoints.notifyDisconnected();
    if (! removed.empty())
        notifyListeners({ GraphChange::EdgesRemoved });
}

// Inserts an edge with the caller's id, as given. It refuses a used id, a second edge between the
// same pins, and unknown pins or modules, but does not ask the modules whether they accept it;
// connect does.
bool Graph::addEdge(const Edge& edge, const std::optional<std::size_t>& position)
{
    EdgeEndpoints endpoints;
    {
        std::lock_guard lock(mutex);
        if (edges.contains(edge.id) || hasEdgeBetween(edge.sourcePin, edge.targetPin))
            return false;
        if (! pins.contains(edge.sourcePin) || ! pins.contains(edge.targetPin))
            return false;
        const auto source = nodes.find(edge.sourceNode);
        const auto target = nodes.find(edge.targetNode);
        if (source == nodes.end() || target == nodes.end())
            return false;

        // Worked out before the emplace, while both sizes still describe the graph without this
        // edge. Equal sizes mean the order is complete, so the new id can be appended without a
        // search.
        const bool appendsToOrder = ! position.has_value() && connectionOrder.size() == edges.size();
        edges.emplace(edge.id, edge);
        indexEdge(edge);
        if (appendsToOrder)
            connectionOrder.push_back(edge.id);
        else
            placeInOrder(connectionOrder, edge.id, position);
        endpoints = { source->second, target->second, edge.sourcePin, edge.targetPin };
    }
    endpoints.notifyConnected();
    notifyListeners({ GraphChange::EdgeAdded });
    return true;
}

// Makes an edge between two known pins under a fresh id, taking the modules from the pins' owners.
// A refusal changes nothing and returns nullopt.
std::optional<Graph::Edge> Graph::connect(const uuids::uuid& sourcePin, const uuids::uuid& targetPin)
{
    EdgeEndpoints endpoints;
    Edge created;
    {
        std::lock_guard lock(mutex);
        if (hasEdgeBetween(sourcePin, targetPin))
            return std::nullopt;

        const auto sourcePinIt = pins.find(sourcePin);
        const auto targetPinIt = pins.find(targetPin);
        if (sourcePinIt == pins.end() || targetPinIt == pins.end())
            return std::nullopt;
        const auto& source = sourcePinIt->second;
        const auto& target = targetPinIt->second;

        const auto sourceNodeIt = nodes.find(source.owner);
        const auto targetNodeIt = nodes.find(target.owner);
        if (sourceNodeIt == nodes.end() || targetNodeIt == nodes.end()
            || sourceNodeIt->second == nullptr || targetNodeIt->second == nullptr)
            return std::nullopt;

        auto sourceNode = sourceNodeIt->second;
        auto targetNode = targetNodeIt->second;
        // Both modules are asked while `mutex` is held, and it is not recursive, so
        // canAcceptConnection must not lock it again, for instance through hasEdgeInto.
        if (! sourceNode->canAcceptConnection(this, source, target) || ! targetNode->canAcceptConnection(this, source, target))
            return std::nullopt;

        // The limit is the source module's and counts per output pin: one cable already leaving
        // `sourcePin` refuses a second, while its other pins stay free. The index is current
        // because hasEdgeBetween ran above.
        if (! sourceNode->allowsMultipleConnections())
            if (const auto cables = edgeIndex.byModule.find(source.owner); cables != edgeIndex.byModule.end())
                for (const auto& id : cables->second)
                    if (const auto existing = edges.find(id); existing != edges.end() && existing->second.sourcePin == sourcePin)
                        return std::nullopt;

        created = { generateUuid(), source.owner, sourcePin, target.owner, targetPin };
        edges.emplace(created.id, created);
        indexEdge(created);
        connectionOrder.push_back(created.id);
        endpoints = { sourceNode, targetNode, sourcePin, targetPin };
    }
    endpoints.notifyConnected();
    notifyListeners({ GraphChange::EdgeAdded });
    return created;
}

// Returns false for an unknown id, with no notices. The ends are gathered before the edge is
// erased, and stay null if a module is gone, so that only the listeners hear of it.
bool Graph::removeEdge(const uuids::uuid& edgeIdToRemove)
{
    const auto edgeId = edgeIdToRemove;
    EdgeEndpoints endpoints;
    {
        std::lock_guard lock(mutex);
        const auto it = edges.find(edgeId);
        if (it == edges.end())
            return false;
        const auto source = nodes.find(it->second.sourceNode);
        const auto target = nodes.find(it->second.targetNode);
        if (source != nodes.end() && target != nodes.end())
            endpoints = { source->second, target->second, it->second.sourcePin, it->second.targetPin };
        unindexEdge(it->second);
        edges.erase(it);
        eraseUuid(connectionOrder, edgeId);
    }
    endpoints.notifyDisconnected();
    notifyListeners({ GraphChange::EdgesRemoved });
    return true;
}

void Graph::addListener(Listener* listener)
{
    if (listener == nullptr)
        return;
    std::lock_guard lock(mutex);
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

void Graph::removeListener(Listener* listener)
{
    if (listener == nullptr)
        return;
    std::lock_guard lock(mutex);
    std::erase(listeners, listener);
}

void Graph::notifyListeners(const GraphChange& change)
{
    // Listeners take locks of their own: inside a structure edit they hear of it once its locks are released.
    if (isInsideModuleStructureEdit())
    {
        afterModuleStructureEdit([this, change] { notifyListeners(change); });
        return;
    }
    // Calling from a copy without the lock lets a listener take `mutex` or add and remove
    // listeners. One removed during the round may still be called, so it has to stay alive until
    // the round ends.
    std::vector<Listener*> copy;
    {
        std::lock_guard lock(mutex);
        copy = listeners;
    }
    for (auto* listener : copy)
        if (listener != nullptr)
            listener->graphChanged(change);
}

void Graph::notifyListenersOfProcessor(NodeProcessor* module, Parameter* parameter, const std::string& parameterId)
{
    if (isInsideModuleStructureEdit())
    {
        afterModuleStructureEdit([this, module, parameter, parameterId] {
            notifyListenersOfProcessor(module, parameter, parameterId);
        });
        return;
    }
    std::vector<Listener*> copy;
    {
        std::lock_guard lock(mutex);
        copy = listeners;
    }
    for (auto* listener : copy)
        if (listener != nullptr)
            listener->parameterValueChanged(module, parameter, parameterId);
}

// Returns whether the command was taken: an empty one counts as done, a hook's answer is passed
// on, and a full ring gives false.
bool Graph::dispatchCommand(const uuids::uuid& nodeId, Command command)
{
    if (! command)
        return true;

    // The hook is copied out and run without its lock, so it may itself call setDispatchHook.
    DispatchHook hook;
    {
        std::lock_guard lock(dispatchHookMutex);
        hook = dispatchHook;
    }
    if (hook)
        return hook(nodeId, std::move(command));

    {
        std::lock_guard lock(commandMutex);
        // Relaxed is enough here, as producers change the write index only under `commandMutex`.
        const auto write = commandWriteIndex.load(std::memory_order_relaxed);
        // One slot stays empty so that a full ring differs from an empty one, leaving room for 255
        // commands. With release at 0 and write at 255, next is 0 and the command is refused.
        const auto next = (write + 1) % commandRingSize;
        // A slot is free again only once its spent command has been released.
        if (next != commandReleaseIndex.load(std::memory_order_acquire))
        {
            commandRing[write].nodeId = nodeId;
            commandRing[write].function = std::move(command);
            // Stored after the slot is filled: the release order makes the command visible to a
            // consumer that sees the new index.
            commandWriteIndex.store(next, std::memory_order_release);
            return true;
        }
    }
    // Full: the command and what it captured go here, on the calling thread.
    return false;
}

void Graph::setDispatchHook(DispatchHook hook)
{
    std::lock_guard lock(dispatchHookMutex);
    dispatchHook = std::move(hook);
}

// Empties the slots from the release index up to the read index; commands not yet run are
// untouched. Captures are destroyed with `commandMutex` held, so their destructors must not queue
// a command on this graph.
void Graph::releaseSpentCommands()
{
    std::lock_guard lock(commandMutex);
    auto release = commandReleaseIndex.load(std::memory_order_relaxed);
    const auto read = commandReadIndex.load(std::memory_order_acquire);
    while (release != read)
    {
        commandRing[release].function = nullptr;
        commandRing[release].nodeId = {};
        release = (release + 1) % commandRingSize;
    }
    commandReleaseIndex.store(release, std::memory_order_release);
}

// Throws away the queued commands without running them. It moves the consumer's index, so it must
// not overlap with consumeCommands.
void Graph::drainCommands()
{
    auto read = commandReadIndex.load(std::memory_order_relaxed);
    while (read != commandWriteIndex.load(std::memory_order_acquire))
    {
        read = (read + 1) % commandRingSize;
        commandReadIndex.store(read, std::memory_order_release);
    }
    releaseSpentCommands();
}

// Counts commands not yet run, leaving out spent ones awaiting release. Adding the ring size
// covers the wrap: write 3 and read 250 give (3 + 256 - 250) % 256 = 9. The indexes are read one
// after the other, so under concurrent use the count is a snapshot.
std::size_t Graph::queuedCommandCount() const noexcept
{
    const auto write = commandWriteIndex.load(std::memory_order_acquire);
    const auto read = commandReadIndex.load(std::memory_order_acquire);
    return (write + commandRingSize - read) % commandRingSize;
}

// Every id advances `rng`, which has no lock of its own, so calls must not overlap; connect draws
// its id under `mutex`.
uuids::uuid Graph::generateUuid()
{
    return uuidGenerator();
}

// The rate also goes to the transport the graph follows, which for a nested graph is the one it
// shares with its enclosing graph.
void Graph::setSampleRate(float rate)
{
    sampleRate = rate;
    transport->setSampleRate(rate);
}

} // namespace Vostrelle::GraphCore
