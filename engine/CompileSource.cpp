/*
 * Turns a graph with nested submodules into one flat graph, then takes from it the snapshot a
 * compile works on. If the classifier finds anything but ordinary modules, flattenGraphInto walks
 * the levels depth first, shares their ordinary modules with the destination and replaces edges
 * that cross a boundary with direct ones. What a boundary pin stands for travels upwards as
 * PortLinks, while the pins and edges that dissolve are recorded as aliases of the flattened
 * sources. compileSnapshot caches the snapshot, which sorts edges into signal and parameter edges
 * and finds by graph walks which modules the audio path needs. Flattening reads a level under its
 * mutex; the snapshot step takes no lock itself.
 */
#include "CompileSource.h"

#include "TopologySignature.h"
#include "processors/basic/AudioInNodeProcessor.h"
#include "processors/basic/AudioOutNodeProcessor.h"
#include "processors/basic/SubmodulePortProcessor.h"
#include "processors/basic/SubmoduleProcessor.h"

#include <algorithm>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>

namespace Vostrelle::Quillmere::Engine
{

// flattenGraphInto gives up at maximumFlattenDepth. Were it smaller than the nesting the
// processors permit, the deepest modules would silently be left out of the flattened graph.
static_assert(maximumFlattenDepth == Processors::maximumSubmoduleNesting);
// describeForFlattening casts a port's kind straight to an integer and isInputPortKind compares
// that with the PortKind constants, so both numberings have to agree.
static_assert(PortKindAudioIn == static_cast<int>(Processors::SubmodulePortAudioIn)
              && PortKindAudioOut == static_cast<int>(Processors::SubmodulePortAudioOut)
              && PortKindModIn == static_cast<int>(Processors::SubmodulePortModIn)
              && PortKindModOut == static_cast<int>(Processors::SubmodulePortModOut)
              && PortKindParamIn == static_cast<int>(Processors::SubmodulePortParamIn)
              && PortKindParamOut == static_cast<int>(Processors::SubmodulePortParamOut));

namespace
{
using GraphCore::Graph;
using GraphCore::NodeProcessor;

// Keeps first-arrival order, which later decides the order in which flattened edges are created.
// Nil endpoints are dropped, so callers need not filter them.
void appendUniqueEndpoint(EndpointList& list, const NodePinEndpoint& endpoint)
{
    if (endpoint.isNil() || std::find(list.begin(), list.end(), endpoint) != list.end())
        return;
    list.push_back(endpoint);
}

void appendUniqueEndpoints(EndpointList& list, const EndpointList& more)
{
    for (const auto& endpoint : more)
        appendUniqueEndpoint(list, endpoint);
}

void appendUniqueUuid(std::vector<uuids::uuid>& list, const uuids::uuid& id)
{
    if (id.is_nil() || std::find(list.begin(), list.end(), id) != list.end())
        return;
    list.push_back(id);
}

// Appends what the key's entry does not hold yet; an empty list or a key naming nothing records nothing.
void recordUnder(EndpointAliasMap& map, const std::string& key, const EndpointList& list)
{
    if (key.empty() || list.empty())
        return;
    // map[key] creates the entry as a side effect, so a list of nothing but nil endpoints has to
    // be stopped here or it would leave an empty alias behind.
    bool anyUsable = false;
    for (const auto& endpoint : list)
        anyUsable = anyUsable || ! endpoint.isNil();
    if (! anyUsable)
        return;
    appendUniqueEndpoints(map[key], list);
}

// A nil endpoint gives an empty key, which recordUnder ignores. edgeKey follows the same
// convention.
std::string endpointKey(const NodePinEndpoint& endpoint)
{
    return endpoint.isNil() ? std::string() : makeNodePinKey(endpoint.node, endpoint.pin);
}

std::string edgeKey(const uuids::uuid& edgeId)
{
    return edgeId.is_nil() ? std::string() : uuids::to_string(edgeId);
}

// The one pin of a port module: the earliest created on the side that faces the inside of the level.
std::optional<uuids::uuid> findPortPin(const NodeProcessor& port, std::int32_t portKind)
{
    // An input port receives from outside and emits into the level, so its inward side is its
    // output pins; an output port is the reverse.
    const auto& pins = isInputPortKind(portKind) ? port.outputPins : port.inputPins;
    std::optional<uuids::uuid> best;
    int bestSequence = std::numeric_limits<int>::max();
    for (const auto& [pinId, pin] : pins)
    {
        // The has_value test lets a pin whose sequence is the largest int still be chosen when it
        // is the first one seen. A port without pins on this side yields nullopt.
        if (! best.has_value() || pin.sequence < bestSequence)
        {
            best = pinId;
            bestSequence = pin.sequence;
        }
    }
    return best;
}

// What flattening needs of one module of a level, gathered while the level is locked.
struct LevelModule
{
    uuids::uuid id;
    // Shared ownership keeps the module alive after the level is unlocked, even if it is removed
    // from the graph meanwhile.
    std::shared_ptr<NodeProcessor> module;
    FlattenRole role;
    std::optional<uuids::uuid> portPin;
    // Copied by value for ordinary modules, so pins can be read without the lock. Submodules and
    // ports leave both lists empty.
    std::vector<Graph::Node::Pin> inputPins;
    std::vector<Graph::Node::Pin> outputPins;
};

// The contents of a level as they were at one moment.
struct LevelCopy
{
    std::vector<LevelModule> modules;
    // Points into `modules`, so that vector must not grow once this is filled, and a copy of the
    // struct would still point into the original.
    std::unordered_map<uuids::uuid, const LevelModule*> byId;
    std::unordered_map<uuids::uuid, Graph::Edge> edges;
    std::vector<uuids::uuid> connectionOrder;
};

// Takes everything flattening reads from a level in one go, so the slower work that follows sees
// one consistent state without holding the lock.
void copyLevel(Graph& level, FlattenClassifier classify, LevelCopy& copy)
{
    std::lock_guard lock(level.mutex);
    copy.modules.reserve(level.moduleOrder.size());
    for (const auto& id : level.moduleOrder)
    {
        // The order list may name ids that have no module; they are skipped here and edges
        // touching them are skipped later, since they get no pin table.
        const auto it = level.nodes.find(id);
        if (it == level.nodes.end() || it->second == nullptr)
            continue;
        LevelModule entry;
        entry.id = id;
        entry.module = it->second;
        entry.role = classify != nullptr ? classify(*entry.module) : FlattenRole {};
        if (entry.role.kind == FlattenRole::SubmodulePort)
            entry.portPin = findPortPin(*entry.module, entry.role.portKind);
        else if (entry.role.kind == FlattenRole::OrdinaryModule)
        {
            for (const auto& [pinId, pin] : entry.module->inputPins)
                entry.inputPins.push_back(pin);
            for (const auto& [pinId, pin] : entry.module->outputPins)
                entry.outputPins.push_back(pin);
        }
        copy.modules.push_back(std::move(entry));
    }
    copy.edges = level.edges;
    copy.connectionOrder = level.connectionOrder;
    // Filled after the vector stopped growing, so the pointers stay valid.
    for (const auto& entry : copy.modules)
        copy.byId.emplace(entry.id, &entry);
}

// A node that is not in the copy, or is no port, answers false here and in isPortOfOutputKind, so
// a false from one does not imply a true from the other.
bool isPortOfInputKind(const LevelCopy& copy, const uuids::uuid& node)
{
    const auto it = copy.byId.find(node);
    return it != copy.byId.end() && it->second->role.kind == FlattenRole::SubmodulePort
        && isInputPortKind(it->second->role.portKind);
}

bool isPortOfOutputKind(const LevelCopy& copy, const uuids::uuid& node)
{
    const auto it = copy.byId.find(node);
    return it != copy.byId.end() && it->second->role.kind == FlattenRole::SubmodulePort
        && ! isInputPortKind(it->second->role.portKind);
}

using PassFromMap = std::unordered_map<uuids::uuid, std::vector<uuids::uuid>>;
using EdgesByPin = std::unordered_map<uuids::uuid, std::vector<const Graph::Edge*>>;

// Follows signals through submodules whose input pins are wired straight to their output pins. Reads only
// what the edge loop of a level never changes (submodule and ordinary pin tables, the level's edges), so
// the answers do not depend on the order in which the edges are taken.
struct PassThroughResolver
{
    // Held by reference, as are the copy and passFrom, so the three must outlive the resolver and
    // the edge records must not move while the two maps below point at them.
    const std::unordered_map<uuids::uuid, PortLinkTable>& pinTables;
    const LevelCopy& copy;
    // Submodule output pin -> the input pins of the same submodule wired straight to it.
    const PassFromMap& passFrom;
    // Both edge maps are filled by flattenGraphInto after construction, and only when some
    // submodule passes a signal straight through; otherwise they stay empty and unused.
    EdgesByPin edgesFrom;
    EdgesByPin edgesInto;

    const PortLinks* find(const uuids::uuid& node, const uuids::uuid& pin) const
    {
        const auto table = pinTables.find(node);
        if (table == pinTables.end())
            return nullptr;
        const auto links = table->second.find(pin);
        return links != table->second.end() ? &links->second : nullptr;
    }

    // The flattened sources of what leaves (node, pin): its own, and, for a submodule output fed straight
    // from its inputs, the sources of whatever feeds those inputs on this level.
    void collectSources(const uuids::uuid& node, const uuids::uuid& pin, EndpointList& sources, UuidSet& visited) const
    {
        // Marking the pin as visited ends the recursion when submodules feed each other in a loop.
        // An unknown pin adds nothing.
        const auto* links = find(node, pin);
        if (links == nullptr || ! visited.insert(pin).second)
            return;
        appendUniqueEndpoints(sources, links->sources);
        const auto inputs = passFrom.find(pin);
        if (inputs == passFrom.end())
            return;
        for (const auto& input : inputs->second)
        {
            const auto into = edgesInto.find(input);
            if (into == edgesInto.end())
                continue;
            // The map is keyed by pin alone, so the node is checked as well before the edge is
            // followed upstream.
            for (const auto* edge : into->second)
                if (edge->targetNode == node)
                    collectSources(edge->sourceNode, edge->sourcePin, sources, visited);
        }
    }

    // What a signal entering (node, pin) reaches beyond the submodules it passes straight through: their
    // sinks, the output ports of this level, and the pins and edges it travels on.
    void followThrough(const uuids::uuid& node, const uuids::uuid& pin, PortLinks& reached, UuidSet& visited) const
    {
        // Example: port P feeds S.in, S passes it to S.out, and S.out feeds F.in. Called for S.in,
        // this notes S.out as an alias, the edge S.out to F.in as dissolved and F.in as a sink, so
        // P ends up reaching F.in.
        const auto* links = find(node, pin);
        if (links == nullptr)
            return;
        for (const auto& through : links->passTo)
        {
            // Each passed pin is expanded once, which bounds the walk in loops and where several
            // routes meet.
            if (! visited.insert(through.pin).second)
                continue;
            appendUniqueEndpoint(reached.aliases, through);
            const auto out = edgesFrom.find(through.pin);
            if (out == edgesFrom.end())
                continue;
            for (const auto* edge : out->second)
            {
                if (edge->sourceNode != through.node)
                    continue;
                const auto* target = find(edge->targetNode, edge->targetPin);
                if (target == nullptr)
                    continue;
                appendUniqueUuid(reached.dissolvedEdges, edge->id);
                appendUniqueEndpoints(reached.sinks, target->sinks);
                appendUniqueEndpoints(reached.aliases, target->aliases);
                for (const auto& absorbed : target->dissolvedEdges)
                    appendUniqueUuid(reached.dissolvedEdges, absorbed);
                // An output port has no sinks on this level. It is handed on in passTo, so the
                // enclosing level can continue from the matching submodule pin.
                if (isPortOfOutputKind(copy, edge->targetNode))
                {
                    const NodePinEndpoint port { edge->targetNode, edge->targetPin };
                    appendUniqueEndpoint(reached.passTo, port);
                    appendUniqueEndpoint(reached.aliases, port);
                }
                // The target may itself be a submodule input that passes the signal on, so chains
                // of such submodules are followed to their end.
                followThrough(edge->targetNode, edge->targetPin, reached, visited);
            }
        }
    }
};

// Keeps the recursion path and depth right on every way out of a level.
struct LevelEntry
{
    // The path holds the levels now being entered, by address, so flattenGraphInto can recognise a
    // graph that contains itself. Leaving a level removes it again, which keeps sibling levels
    // independent.
    LevelEntry(FlattenContext& c, const Graph* level) : context(c)
    {
        context.path.push_back(level);
        ++context.depth;
    }
    ~LevelEntry()
    {
        --context.depth;
        context.path.pop_back();
    }
    FlattenContext& context;
};

// Breadth-first walk that adds the start ids themselves and what they lead to. An id already in
// `result` is not expanded again: that ends cycles, but it also means successors of ids put there
// beforehand are not followed.
void addForwardClosure(const AdjacencyMap& adjacency, const UuidSet& start, UuidSet& result)
{
    std::deque<uuids::uuid> queue;
    for (const auto& id : start)
        if (result.insert(id).second)
            queue.push_back(id);
    while (! queue.empty())
    {
        const auto current = queue.front();
        queue.pop_front();
        const auto it = adjacency.find(current);
        if (it == adjacency.end())
            continue;
        for (const auto& next : it->second)
            if (result.insert(next).second)
                queue.push_back(next);
    }
}

std::optional<int> channelOfInput(const NodeProcessor& node)
{
    if (const auto* input = dynamic_cast<const Processors::AudioInNodeProcessor*>(&node))
        return input->getChannelIndex();
    return std::nullopt;
}

std::optional<int> channelOfOutput(const NodeProcessor& node)
{
    if (const auto* output = dynamic_cast<const Processors::AudioOutNodeProcessor*>(&node))
        return output->getChannelIndex();
    return std::nullopt;
}

// A negative count means no limit and accepts any channel. With a count of 2, channels 0 and 1
// pass while -1 and 2 do not.
bool channelAccepted(int channel, int count) noexcept
{
    return count < 0 || (channel >= 0 && channel < count);
}
} // namespace

// Locks the level that owns the module, unless it has no graph or belongs to the compiled graph
// itself; in those cases nothing is locked and `held` stays untouched.
ModuleLevelLock::ModuleLevelLock(const NodeProcessor& module, const Graph& compiled)
{
    if (module.graph == nullptr || module.graph == &compiled)
        return;
    lock = std::unique_lock(module.graph->mutex);
    held.emplace(module.graph);
}

bool isInputPortKind(std::int32_t portKind) noexcept
{
    return portKind == PortKindAudioIn || portKind == PortKindModIn || portKind == PortKindParamIn;
}

// Reads the submodule's boundary ports without locking; copyLevel and buildCompileSource call
// their classifier with the level's mutex held. Anything that is neither submodule nor port keeps
// the default role.
FlattenRole describeForFlattening(GraphCore::NodeProcessor& module)
{
    FlattenRole role;
    if (auto* submodule = dynamic_cast<Processors::SubmoduleProcessor*>(&module))
    {
        role.kind = FlattenRole::Submodule;
        // This pointer owns nothing, which is why flattenGraphInto stores the submodule in
        // levelOwners before descending into it.
        role.nestedGraph = &submodule->nestedGraph;
        role.boundaryPorts.reserve(submodule->boundaryPorts.size());
        for (const auto& port : submodule->boundaryPorts)
            role.boundaryPorts.push_back(
                { port.outerPin, port.innerNode, port.innerPin, static_cast<std::int32_t>(port.portKind) });
    }
    else if (const auto* port = Processors::asSubmodulePort(&module))
    {
        role.kind = FlattenRole::SubmodulePort;
        role.portKind = static_cast<std::int32_t>(port->portKind);
    }
    return role;
}

// Returns shared pointers by value, so the caller can keep the submodules alive independently of
// the source. Without a flattened graph the list is empty.
std::vector<std::shared_ptr<GraphCore::NodeProcessor>> levelOwnersOf(const CompileSource& source)
{
    if (source.flattenedGraph == nullptr)
        return {};
    return source.flattenedGraph->levelOwners;
}

// A null graph gives a source with nothing in it. A graph of ordinary modules gets just an order
// index and is used as it is; otherwise a flattened graph is built and owned by the source.
CompileSource buildCompileSource(GraphCore::Graph* liveGraph, FlattenClassifier classify)
{
    CompileSource source;
    source.liveGraph = liveGraph;
    if (liveGraph == nullptr)
        return source;

    bool needsFlattening = false;
    {
        std::lock_guard lock(liveGraph->mutex);
        if (classify != nullptr)
            for (const auto& [id, module] : liveGraph->nodes)
                if (module != nullptr && classify(*module).kind != FlattenRole::OrdinaryModule)
                {
                    needsFlattening = true;
                    break;
                }

        if (! needsFlattening)
        {
            // The index grows only when an id is newly inserted, so missing modules and repeated
            // ids leave no gaps: the order A, missing, B, A gives A 0 and B 1.
            std::size_t next = 0;
            for (const auto& id : liveGraph->moduleOrder)
            {
                const auto it = liveGraph->nodes.find(id);
                if (it != liveGraph->nodes.end() && it->second != nullptr
                    && source.moduleOrderIndex.emplace(id, next).second)
                    ++next;
            }
            return source;
        }
    }

    auto flattened = std::make_unique<FlattenedGraph>();
    {
        // The settings are copied in a scope of their own because copyLevel locks the same mutex
        // again during flattening.
        std::lock_guard lock(liveGraph->mutex);
        flattened->asyncDispatch = liveGraph->asyncDispatch;
        flattened->sampleRate = liveGraph->sampleRate.load();
        flattened->blockSize = liveGraph->blockSize.load();
        flattened->modulationDivider = liveGraph->modulationDivider.load();
        flattened->automationDivider = liveGraph->automationDivider.load();
    }
    FlattenContext context;
    context.classify = classify;
    flattenGraphInto(*flattened, *liveGraph, context);
    // Must be copied before the next line, since moving the pointer leaves `flattened` null.
    source.moduleOrderIndex = flattened->moduleOrderIndex;
    source.flattenedGraph = std::move(flattened);
    return source;
}

// Adds one level and those nested in it to the destination, and returns what the level's port pins
// stand for, keyed by the pin inside. Modules are handled before edges because an edge looks up
// the pin tables at both of its ends.
PortLinkTable flattenGraphInto(FlattenedGraph& destination, GraphCore::Graph& level, FlattenContext& context)
{
    // A level that is too deep or already being entered contributes no modules and an empty table,
    // so the submodule's outer pins get no sources or sinks and edges to them create nothing.
    if (context.depth >= maximumFlattenDepth
        || std::find(context.path.begin(), context.path.end(), &level) != context.path.end())
        return {};
    LevelEntry entry(context, &level);

    LevelCopy copy;
    // The lock is released before the recursion below, so this function does not hold two levels'
    // mutexes at once.
    copyLevel(level, context.classify, copy);

    // Per node: its pins and what each of them stands for in the flattened graph.
    std::unordered_map<uuids::uuid, PortLinkTable> pinTables;
    PassFromMap passFrom;

    for (const auto& item : copy.modules)
    {
        auto& table = pinTables[item.id];
        switch (item.role.kind)
        {
            case FlattenRole::Submodule:
            {
                PortLinkTable inner;
                if (item.role.nestedGraph != nullptr)
                {
                    destination.levelOwners.push_back(item.module);
                    // Descending at the submodule's own place keeps the running index in
                    // depth-first order: A, S holding B and C, then D are numbered A 0, B 1, C 2,
                    // D 3.
                    inner = flattenGraphInto(destination, *item.role.nestedGraph, context);
                }
                // An input port wired straight to output ports names them by their pins inside; here they
                // become the submodule's own pins.
                std::unordered_map<uuids::uuid, uuids::uuid> outerOfInner;
                for (const auto& port : item.role.boundaryPorts)
                    if (! isInputPortKind(port.portKind))
                        outerOfInner.emplace(port.innerPin, port.outerPin);
                for (const auto& port : item.role.boundaryPorts)
                {
                    PortLinks links;
                    // If the inner level returned nothing for this port, the links stay empty but
                    // the outer pin still gets an entry, so edges to it are found.
                    if (const auto it = inner.find(port.innerPin); it != inner.end())
                        links = it->second;
                    EndpointList passTo;
                    const NodePinEndpoint outer { item.id, port.outerPin };
                    if (isInputPortKind(port.portKind))
                    {
                        appendUniqueEndpoint(links.aliases, outer);
                        for (const auto& through : links.passTo)
                            if (const auto it = outerOfInner.find(through.pin); it != outerOfInner.end())
                            {
                                // Say inner pin X belongs to the output port shown outside as Y. A
                                // pass to X becomes a pass to this submodule's Y, and passFrom
                                // notes for Y the input pin that feeds it, so the route can be
                                // walked both ways.
                                appendUniqueEndpoint(passTo, { item.id, it->second });
                                appendUniqueUuid(passFrom[it->second], port.outerPin);
                            }
                    }
                    else
                    {
                        recordUnder(destination.endpointAliases, endpointKey(outer), links.sources);
                    }
                    // Replaces the names valid inside the submodule, which mean nothing on this
                    // level. For output ports the list becomes empty.
                    links.passTo = std::move(passTo);
                    table[port.outerPin] = std::move(links);
                }
                break;
            }
            case FlattenRole::SubmodulePort:
            {
                // A port without a pin gets no table entry, so edges naming it are skipped below.
                if (! item.portPin.has_value())
                    break;
                PortLinks links;
                // An input port starts as an alias of itself and gathers sinks from the edges
                // leaving it. An output port starts empty and gathers sources from the edges
                // entering it.
                if (isInputPortKind(item.role.portKind))
                    links.aliases.push_back({ item.id, *item.portPin });
                table[*item.portPin] = std::move(links);
                break;
            }
            case FlattenRole::OrdinaryModule:
            {
                destination.nodes[item.id] = item.module;
                destination.moduleOrder.push_back(item.id);
                for (const auto* pins : { &item.inputPins, &item.outputPins })
                    for (const auto& pin : *pins)
                        destination.pins.insert_or_assign(pin.uuid, pin);
                destination.moduleOrderIndex[item.id] = context.runningIndex++;
                // Ordinary pins stand for themselves: outputs are their own single source, inputs
                // their own single sink. Longer lists arise at submodule and port pins.
                for (const auto& pin : item.outputPins)
                    table[pin.uuid].sources = { { item.id, pin.uuid } };
                for (const auto& pin : item.inputPins)
                    table[pin.uuid].sinks = { { item.id, pin.uuid } };
                break;
            }
        }
    }

    PassThroughResolver passThrough { pinTables, copy, passFrom, {}, {} };
    const bool anyPassThrough = ! passFrom.empty();
    if (anyPassThrough)
        for (const auto& edgeId : copy.connectionOrder)
            if (const auto edgeIt = copy.edges.find(edgeId); edgeIt != copy.edges.end())
            {
                passThrough.edgesFrom[edgeIt->second.sourcePin].push_back(&edgeIt->second);
                passThrough.edgesInto[edgeIt->second.targetPin].push_back(&edgeIt->second);
            }

    for (const auto& edgeId : copy.connectionOrder)
    {
        const auto edgeIt = copy.edges.find(edgeId);
        if (edgeIt == copy.edges.end())
            continue;
        const auto& edge = edgeIt->second;
        const auto sourceTable = pinTables.find(edge.sourceNode);
        const auto destinationTable = pinTables.find(edge.targetNode);
        if (sourceTable == pinTables.end() || destinationTable == pinTables.end())
            continue;
        const auto sourceEntry = sourceTable->second.find(edge.sourcePin);
        const auto destinationEntry = destinationTable->second.find(edge.targetPin);
        if (sourceEntry == sourceTable->second.end() || destinationEntry == destinationTable->second.end())
            continue;
        // These references stay valid through the iteration because the edge loop changes entries
        // of the pin tables but inserts none.
        PortLinks& c = sourceEntry->second;
        PortLinks& b = destinationEntry->second;

        // Copies: the updates below may touch the lists they were taken from.
        EndpointList d;
        // An input port of this level has no sources yet, so its edges come out with an empty list
        // and create nothing here. They are resolved by the enclosing level through the links
        // built up below.
        if (anyPassThrough)
        {
            UuidSet visited;
            passThrough.collectSources(edge.sourceNode, edge.sourcePin, d, visited);
        }
        else
        {
            d = c.sources;
        }
        const EndpointList sinks = b.sinks;
        const EndpointList aliases = b.aliases;
        const std::vector<uuids::uuid> dissolved = b.dissolvedEdges;

        // One source and one sink keep the edge's own id. One source into a submodule pin with
        // three sinks makes three edges, which need ids of their own, as a shared id would
        // overwrite the previous edge.
        const bool keepId = d.size() == 1 && sinks.size() == 1;
        for (const auto& s : d)
            for (const auto& k : sinks)
            {
                if (s.isNil() || k.isNil())
                    continue;
                const auto id = keepId ? edge.id : destination.generateUuid();
                destination.edges.insert_or_assign(id, Graph::Edge { id, s.node, s.pin, k.node, k.pin });
                destination.connectionOrder.push_back(id);
            }

        const NodePinEndpoint sourceEndpoint { edge.sourceNode, edge.sourcePin };
        const NodePinEndpoint destinationEndpoint { edge.targetNode, edge.targetPin };
        // Both ends, the edge and the absorbed pins are recorded as carrying the flattened
        // sources, so their old ids can still be looked up. With no sources nothing is recorded;
        // that happens further out.
        recordUnder(destination.endpointAliases, endpointKey(sourceEndpoint), d);
        recordUnder(destination.endpointAliases, endpointKey(destinationEndpoint), d);
        recordUnder(destination.edgeAliases, edgeKey(edge.id), d);
        for (const auto& alias : aliases)
            recordUnder(destination.endpointAliases, endpointKey(alias), d);
        if (! d.empty())
            for (const auto& absorbed : dissolved)
                recordUnder(destination.edgeAliases, edgeKey(absorbed), d);

        // The source port takes over what the destination stands for. Example: P feeds F.in by
        // edge e inside S, and outside O.out feeds S.in. P hands up sink F.in and dissolved edge
        // e; the outer level then creates O.out to F.in and records e under O.out.
        if (isPortOfInputKind(copy, edge.sourceNode))
        {
            appendUniqueEndpoints(c.sinks, sinks);
            appendUniqueEndpoints(c.aliases, aliases);
            appendUniqueUuid(c.dissolvedEdges, edge.id);
            for (const auto& absorbed : dissolved)
                appendUniqueUuid(c.dissolvedEdges, absorbed);

            // Straight to an output port of this level, or on through submodules that pass it unchanged:
            // the signal leaves this level as it came, which the enclosing level resolves.
            PortLinks reached;
            if (isPortOfOutputKind(copy, edge.targetNode))
            {
                appendUniqueEndpoint(reached.passTo, destinationEndpoint);
                appendUniqueEndpoint(reached.aliases, destinationEndpoint);
            }
            if (anyPassThrough)
            {
                UuidSet visited;
                passThrough.followThrough(edge.targetNode, edge.targetPin, reached, visited);
            }
            // Merged after the walk, so followThrough does not read the port's links while they
            // change.
            appendUniqueEndpoints(c.sinks, reached.sinks);
            appendUniqueEndpoints(c.aliases, reached.aliases);
            appendUniqueEndpoints(c.passTo, reached.passTo);
            for (const auto& absorbed : reached.dissolvedEdges)
                appendUniqueUuid(c.dissolvedEdges, absorbed);
        }
        if (isPortOfOutputKind(copy, edge.targetNode))
        {
            // Several edges may enter one output port; their sources add up, and the enclosing
            // level connects each of them to whatever the submodule's output feeds.
            appendUniqueEndpoints(b.sources, d);
            recordUnder(destination.endpointAliases, endpointKey(destinationEndpoint), d);
        }
    }

    PortLinkTable result;
    for (const auto& item : copy.modules)
    {
        if (item.role.kind != FlattenRole::SubmodulePort)
            continue;
        // Only port pins matter to the enclosing level, which finds them by the inner pin of its
        // boundary ports.
        for (const auto& [pinId, links] : pinTables[item.id])
            result[pinId] = links;
    }
    return result;
}

// Rebuilds the snapshot only when there is none or the channel counts differ; later graph changes
// are not noticed. A call with other counts replaces the stored snapshot, so do not keep the
// returned reference across it.
const GraphCompileSnapshot& compileSnapshot(const CompileSource& source, int inputChannels, int outputChannels)
{
    if (source.snapshot == nullptr || source.snapshotInputs != inputChannels || source.snapshotOutputs != outputChannels)
    {
        source.snapshot = std::make_shared<const GraphCompileSnapshot>(
            takeGraphCompileSnapshot(*source.graph(), inputChannels, outputChannels));
        source.snapshotInputs = inputChannels;
        source.snapshotOutputs = outputChannels;
    }
    return *source.snapshot;
}

// The graph must not change while this reads it. The modules are held by shared pointer, so the
// snapshot keeps them alive.
GraphCompileSnapshot takeGraphCompileSnapshot(GraphCore::Graph& graph, int inputChannels, int outputChannels)
{
    GraphCompileSnapshot snapshot;
    for (const auto& [id, module] : graph.nodes)
        if (module != nullptr)
            snapshot.nodes.emplace(id, module);

    // Host channel nodes of channels the host does not have: their edges carry nothing. Found once per node
    // here rather than once per edge below.
    UuidSet silentInputs;
    UuidSet silentOutputs;
    for (const auto& [id, module] : snapshot.nodes)
    {
        const int flags = module->capabilityFlags();
        const auto inputChannel = channelOfInput(*module);
        const auto outputChannel = channelOfOutput(*module);
        // With two input channels, an input node on channel 2 is inactive: it is no entry by its
        // channel, and its signal edges are dropped below. The capability flags can still make a
        // module an entry or exit.
        const bool activeInput = inputChannel.has_value() && channelAccepted(*inputChannel, inputChannels);
        const bool activeOutput = outputChannel.has_value() && channelAccepted(*outputChannel, outputChannels);
        if (activeInput || (flags & GraphCore::CapabilitySignalSource) != 0)
            snapshot.audioEntries.insert(id);
        if (activeOutput || (flags & GraphCore::CapabilityChainExit) != 0)
            snapshot.audioExits.insert(id);
        if (inputChannel.has_value() && ! activeInput)
            silentInputs.insert(id);
        if (outputChannel.has_value() && ! activeOutput)
            silentOutputs.insert(id);
    }

    // Following the connection order keeps the edge lists in a stable order, which iterating the
    // edge map would not promise.
    for (const auto& edgeId : graph.connectionOrder)
    {
        const auto edgeIt = graph.edges.find(edgeId);
        if (edgeIt == graph.edges.end())
            continue;
        const auto& edge = edgeIt->second;
        const auto sourceIt = snapshot.nodes.find(edge.sourceNode);
        const auto destinationIt = snapshot.nodes.find(edge.targetNode);
        const auto sourcePinIt = graph.pins.find(edge.sourcePin);
        const auto destinationPinIt = graph.pins.find(edge.targetPin);
        if (sourceIt == snapshot.nodes.end() || destinationIt == snapshot.nodes.end()
            || sourcePinIt == graph.pins.end() || destinationPinIt == graph.pins.end())
            continue;

        const int sourceKind = sourcePinIt->second.kind;
        const int destinationKind = destinationPinIt->second.kind;
        auto& destinationModule = *destinationIt->second;

        // Audio and modulation pins may be mixed, so the kinds are stored with the edge. Parallel
        // edges list a neighbour twice, which the closures tolerate.
        if (isSignalPinKind(sourceKind) && isSignalPinKind(destinationKind))
        {
            if (silentInputs.contains(edge.sourceNode) || silentOutputs.contains(edge.targetNode))
                continue;
            snapshot.signalEdges.push_back(
                { edge.sourceNode, edge.sourcePin, edge.targetNode, edge.targetPin, sourceKind, destinationKind });
            snapshot.signalSuccessors[edge.sourceNode].push_back(edge.targetNode);
            snapshot.signalPredecessors[edge.targetNode].push_back(edge.sourceNode);
        }
        else if (sourceKind == GraphCore::PinKindParameter && destinationKind == GraphCore::PinKindParameter
                 && destinationModule.parameters.findByPin(edge.targetPin) != nullptr)
        {
            // Parameter edges stay out of the signal maps, so driving a parameter does not by
            // itself make a module part of the audio path.
            snapshot.parameterEdges.push_back({ edge.sourceNode, edge.sourcePin, edge.targetNode, edge.targetPin });
            snapshot.parameterSources[edge.targetNode].push_back(edge.sourceNode);
        }
    }

    addForwardClosure(snapshot.signalSuccessors, snapshot.audioEntries, snapshot.reachableFromEntries);
    snapshot.reachesExit = collectBackwardClosure(snapshot.signalPredecessors, snapshot.audioExits);
    // A module has to lie between an entry and an exit: one that is fed but leads nowhere, or
    // leads out but is not fed from an entry, is not live here.
    for (const auto& id : snapshot.reachableFromEntries)
        if (snapshot.reachesExit.contains(id))
            snapshot.liveAudioNodes.insert(id);

    // Audio-to-control modules that drive a live module's parameters are needed by the audio path too, with
    // the audio above them that starts at an entry.
    for (;;)
    {
        // The closure includes its start, so controlFeeders also holds the live modules
        // themselves, next to those that drive their parameters directly or through others.
        snapshot.controlFeeders = collectBackwardClosure(snapshot.parameterSources, snapshot.liveAudioNodes);
        UuidSet converters;
        for (const auto& id : snapshot.controlFeeders)
        {
            const auto it = snapshot.nodes.find(id);
            // Example: In feeds both Filter and a converter that drives Filter's parameter, and
            // Filter feeds Out. The converter reaches no exit, so the first round adds it here;
            // the second adds nothing and the loop ends.
            if (it != snapshot.nodes.end() && it->second->hasCapability(GraphCore::CapabilityAudioToControl)
                && snapshot.reachableFromEntries.contains(id))
                converters.insert(id);
        }
        bool added = false;
        // Newly live modules can have parameter sources with further converters behind them, hence
        // another round. The live set only grows and is bounded by the graph, so the rounds end.
        for (const auto& id : collectBackwardClosure(snapshot.signalPredecessors, converters))
            if (snapshot.reachableFromEntries.contains(id) && snapshot.liveAudioNodes.insert(id).second)
                added = true;
        // The feeders taken above are those of the live modules as they now stand.
        if (! added)
            break;
    }
    return snapshot;
}

// The walk itself is the forward one; it runs backwards because callers pass a map from a module
// to what feeds it.
UuidSet collectBackwardClosure(const AdjacencyMap& adjacency, const UuidSet& start)
{
    UuidSet result;
    addForwardClosure(adjacency, start, result);
    return result;
}

// Both kinds count as signal and decide reachability; parameter pins are handled separately.
bool isSignalPinKind(int kind) noexcept
{
    return kind == GraphCore::PinKindAudio || kind == GraphCore::PinKindModulation;
}

// Applies the same test as the snapshot, so a negative count accepts every host input node, and
// other modules are not accepted.
bool isActiveAudioInput(const GraphCore::NodeProcessor& node, int inputChannels)
{
    const auto channel = channelOfInput(node);
    return channel.has_value() && channelAccepted(*channel, inputChannels);
}

bool isActiveAudioOutput(const GraphCore::NodeProcessor& node, int outputChannels)
{
    const auto channel = channelOfOutput(node);
    return channel.has_value() && channelAccepted(*channel, outputChannels);
}

} // namespace Vostrelle::Quillmere::Engine
