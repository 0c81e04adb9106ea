#include "SubmoduleProcessor.h"

#include "graphcore/ModuleStructure.h"
#include "graphcore/VarConversion.h"

#include <algorithm>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace Vostrelle::Quillmere::Processors
{

const std::string submoduleProcessorTypeId { "SubmoduleProcessor" };

namespace
{
using GraphCore::Graph;
using GraphCore::NodeProcessor;
using GraphCore::PinSide;

// Re-attaching and passing notices up walk one nesting level per call frame, on the message thread. A
// submodule that (wrongly) holds a graph enclosing it would make them endless, so each counts its frames and
// stops at the nesting limit.
thread_local int attachDepth = 0;
thread_local int noticeHops = 0;

struct NestingStep
{
    explicit NestingStep(int& counter) : depth(++counter), count(counter) {}
    ~NestingStep() { --count; }
    NestingStep(const NestingStep&) = delete;
    NestingStep& operator=(const NestingStep&) = delete;

    // Frames 1 to 63: a level-64 graph is 63 steps below the top-level graph.
    bool allowed() const noexcept { return depth < maximumSubmoduleNesting; }

    int depth;
    int& count;
};

PinSide sideOfKind(SubmodulePortKind kind) noexcept
{
    return isSubmoduleInputKind(kind) ? PinSide::Input : PinSide::Output;
}

// std::string compares bytes as unsigned, which is the order the names are sorted in.
bool lessByNodeNameThenUuid(const std::shared_ptr<NodeProcessor>& a, const std::shared_ptr<NodeProcessor>& b)
{
    if (a->name != b->name)
        return a->name < b->name;
    return uuids::to_string(a->uuid) < uuids::to_string(b->uuid);
}

struct PortEntry
{
    std::shared_ptr<NodeProcessor> module;
    SubmodulePortKind kind = SubmodulePortAudioIn;
    uuids::uuid innerPin;
};

bool lessByPortKindNameUuid(const PortEntry& a, const PortEntry& b)
{
    if (a.kind != b.kind)
        return static_cast<std::int32_t>(a.kind) < static_cast<std::int32_t>(b.kind);
    if (a.module->name != b.module->name)
        return a.module->name < b.module->name;
    return uuids::to_string(a.module->uuid) < uuids::to_string(b.module->uuid);
}

std::vector<BoundaryPort>::iterator findRecord(std::vector<BoundaryPort>& records, const uuids::uuid& innerNode,
                                               SubmodulePortKind kind)
{
    return std::find_if(records.begin(), records.end(), [&](const BoundaryPort& record) {
        return record.innerNode == innerNode && record.portKind == kind;
    });
}

// Levels at and below `level`; limit + 1 once the count passes `limit` (the levels on `path` included) or
// a level turns out to enclose itself. A graph reached twice is counted once.
int countLevels(const Graph& level, int limit, std::vector<const Graph*>& path,
                std::unordered_map<const Graph*, int>& counted)
{
    if (const auto it = counted.find(&level); it != counted.end())
        return it->second;
    if (static_cast<int>(path.size()) >= limit || std::find(path.begin(), path.end(), &level) != path.end())
        return limit + 1;

    path.push_back(&level);
    int deepest = 0;
    for (const auto& [id, module] : level.nodes)
    {
        const auto* submodule = dynamic_cast<const SubmoduleProcessor*>(module.get());
        if (submodule == nullptr)
            continue;
        deepest = std::max(deepest, countLevels(submodule->nestedGraph, limit, path, counted));
        if (deepest > limit)
            break;
    }
    path.pop_back();

    const int levels = std::min(limit + 1, deepest + 1);
    counted.emplace(&level, levels);
    return levels;
}

// Lists pins in the order (sequence unsigned, direction, kind, id).
std::vector<const Graph::Node::Pin*> orderedPins(const Graph::Node::PinMap& pins)
{
    std::vector<const Graph::Node::Pin*> list;
    list.reserve(pins.size());
    for (const auto& [id, pin] : pins)
        list.push_back(&pin);
    std::sort(list.begin(), list.end(), [](const auto* a, const auto* b) {
        return std::make_tuple(static_cast<std::uint32_t>(a->sequence), a->direction, a->kind, std::cref(a->id))
             < std::make_tuple(static_cast<std::uint32_t>(b->sequence), b->direction, b->kind, std::cref(b->id));
    });
    return list;
}

// Pairs each pin of a module with the pin of its clone that plays the same part: same direction, kind,
// sequence and id if there is one, else same direction, kind and sequence, else same direction and kind.
void matchClonedPins(const Graph::Node::PinMap& oldPins, const Graph::Node::PinMap& newPins,
                     std::unordered_map<uuids::uuid, uuids::uuid>& pinMap)
{
    const auto oldList = orderedPins(oldPins);
    const auto newList = orderedPins(newPins);
    std::vector<bool> taken(newList.size(), false);

    const auto choose = [&](const Graph::Node::Pin& old, auto&& matches) -> bool {
        for (std::size_t i = 0; i < newList.size(); ++i)
        {
            if (taken[i] || ! matches(old, *newList[i]))
                continue;
            taken[i] = true;
            pinMap[old.uuid] = newList[i]->uuid;
            return true;
        }
        return false;
    };

    const auto sameSlotAndId = [](const Graph::Node::Pin& o, const Graph::Node::Pin& n) {
        return o.direction == n.direction && o.kind == n.kind && o.sequence == n.sequence && o.id == n.id;
    };
    const auto sameSlot = [](const Graph::Node::Pin& o, const Graph::Node::Pin& n) {
        return o.direction == n.direction && o.kind == n.kind && o.sequence == n.sequence;
    };
    const auto sameKind = [](const Graph::Node::Pin& o, const Graph::Node::Pin& n) {
        return o.direction == n.direction && o.kind == n.kind;
    };
    for (const auto* old : oldList)
    {
        if (choose(*old, sameSlotAndId) || choose(*old, sameSlot))
            continue;
        choose(*old, sameKind);
    }
}

void rebuildPinLocations(GraphCore::PinSideLayout& layout)
{
    layout.locations.clear();
    for (const auto& groupId : layout.groupOrder)
    {
        const auto group = layout.groups.find(groupId);
        if (group == layout.groups.end())
            continue;
        for (std::size_t i = 0; i < group->second.pins.size(); ++i)
            layout.locations[group->second.pins[i]] = { groupId, static_cast<int>(i) };
    }
}

void renumberPins(GraphCore::PinSideLayout& layout, Graph::Node::PinMap& pins)
{
    int next = 0;
    for (const auto& groupId : layout.groupOrder)
    {
        const auto group = layout.groups.find(groupId);
        if (group == layout.groups.end())
            continue;
        for (const auto& pinId : group->second.pins)
            if (const auto pin = pins.find(pinId); pin != pins.end())
                pin->second.sequence = next++;
    }
    layout.pinCount = next;
}
} // namespace

SubmoduleProcessor::SubmoduleProcessor(Graph* owner)
    : NodeProcessor(owner),
      nestedGraph(owner != nullptr ? owner->transport.load() : nullptr),
      forwardTarget(owner)
{
    // Commands of inner modules travel up level by level to the top-level graph's ring, where the running
    // chain (which holds the inner modules under their own uuids) applies them.
    // The hook may run on the audio thread, so its guard against a submodule holding itself is a counter of
    // this submodule's own (no thread-local storage, which may allocate on a thread's first use): legitimate
    // forwarding enters each submodule once per command.
    nestedGraph.setDispatchHook([this](uuids::uuid nodeId, Graph::Command command) {
        struct Entry
        {
            explicit Entry(std::atomic<int>& c) : count(c), depth(c.fetch_add(1, std::memory_order_relaxed) + 1) {}
            ~Entry() { count.fetch_sub(1, std::memory_order_relaxed); }
            std::atomic<int>& count;
            int depth;
        } entry(forwardingDepth);
        auto* target = forwardTarget.load(std::memory_order_acquire);
        if (target == nullptr || entry.depth >= maximumSubmoduleNesting)
            return false;
        return target->dispatchCommand(nodeId, std::move(command));
    });
    nestedGraph.addListener(this);
}

SubmoduleProcessor::~SubmoduleProcessor()
{
    nestedGraph.setDispatchHook({});
    nestedGraph.removeListener(this);
}

void SubmoduleProcessor::setGraph(Graph* newGraph)
{
    NodeProcessor::setGraph(newGraph);
    forwardTarget.store(newGraph, std::memory_order_release);

    // Every level of a patch counts its memory together, and orders a change of a module's structure with its
    // readers by the same locks.
    nestedGraph.shareMemoryAccount(newGraph != nullptr ? newGraph->memoryAccount() : nullptr);
    nestedGraph.shareStructureLocks(newGraph != nullptr ? newGraph->structureLocks() : nullptr);
    if (newGraph != nullptr && newGraph->transport != nullptr)
    {
        nestedGraph.transport = newGraph->transport.load();
    }
    else
    {
        nestedGraph.ownTransport.setSampleRate(nestedGraph.sampleRate);
        nestedGraph.transport = &nestedGraph.ownTransport;
    }

    // Below the nesting limit nothing is compiled; those levels keep the transport they were given when
    // they were attached, and the descent ends here instead of running away on a submodule that holds
    // itself.
    NestingStep step(attachDepth);
    if (! step.allowed())
        return;

    std::vector<std::shared_ptr<NodeProcessor>> inner;
    inner.reserve(nestedGraph.nodes.size());
    for (const auto& [id, module] : nestedGraph.nodes)
        if (module != nullptr)
            inner.push_back(module);
    for (const auto& module : inner)
        module->setGraph(&nestedGraph);
}

std::string SubmoduleProcessor::getDisplayName() const { return "Submodule"; }

std::string SubmoduleProcessor::getTitle() const { return submoduleName.empty() ? "Submodule" : submoduleName; }

std::string SubmoduleProcessor::getTypeName() const { return submoduleProcessorTypeId; }

void SubmoduleProcessor::saveExtraState(juce::ValueTree& state) const
{
    state.setProperty("submoduleName",
                      juce::String::fromUTF8(submoduleName.data(), static_cast<int>(submoduleName.size())), nullptr);
}

void SubmoduleProcessor::loadExtraState(const juce::ValueTree& state)
{
    static const juce::Identifier key { "submoduleName" };
    submoduleName = state.hasProperty(key) ? GraphCore::storedVarToText(state.getProperty(key)).toStdString()
                                           : "Submodule";
}

std::optional<GraphCore::NodeSize> SubmoduleProcessor::preferredNodeSize() const
{
    return GraphCore::NodeSize { 160, 118 };
}

std::shared_ptr<NodeProcessor> SubmoduleProcessor::clone() const
{
    // Copying walks every nested level; a nesting the compiler could never flatten whole (or a submodule
    // holding itself) is refused instead of being copied in part.
    if (graph == nullptr || ! fitsNestingLimit())
        return {};

    auto copy = std::static_pointer_cast<SubmoduleProcessor>(makeSubmoduleProcessor(graph));
    copy->submoduleName = submoduleName;
    copy->initialiseNode();
    copy->name = name;
    copy->muted = muted;
    copy->copyNestedGraphFrom(*this);
    return copy;
}

void SubmoduleProcessor::declarePins() { rebuildPinsFromPorts(false); }

void SubmoduleProcessor::graphChanged(const GraphCore::GraphChange& change)
{
    if (suppressNestedChanges)
        return;
    switch (change.kind)
    {
        case GraphCore::GraphChange::NodeAdded:
        case GraphCore::GraphChange::NodeRemoved:
        case GraphCore::GraphChange::PinsChanged:
            rebuildPinsFromPorts(true);
            break;
        case GraphCore::GraphChange::ParameterNotice:
        case GraphCore::GraphChange::ParameterValue:
        case GraphCore::GraphChange::AutomationBinding:
        {
            NestingStep step(noticeHops);
            if (graph != nullptr && step.allowed())
                graph->notifyListeners({ change.kind });
            break;
        }
        default:
            // Edge changes reach the processor through the listener the editor adds to an opened level.
            break;
    }
}

void SubmoduleProcessor::parameterValueChanged(NodeProcessor* module, GraphCore::Parameter* parameter,
                                               const std::string& parameterId)
{
    if (suppressNestedChanges)
        return;
    NestingStep step(noticeHops);
    if (graph != nullptr && step.allowed())
        graph->notifyListenersOfProcessor(module, parameter, parameterId);
}

std::optional<int> SubmoduleProcessor::nestedLevelCount(int limit) const
{
    if (limit < 1)
        return std::nullopt;
    std::vector<const Graph*> path;
    std::unordered_map<const Graph*, int> counted;
    const int levels = countLevels(nestedGraph, limit, path, counted);
    if (levels > limit)
        return std::nullopt;
    return levels;
}

bool SubmoduleProcessor::fitsNestingLimit(int enclosingLevel) const
{
    const int room = maximumSubmoduleNesting - std::max(1, enclosingLevel);
    return nestedLevelCount(room).has_value();
}

bool SubmoduleProcessor::ensureUniqueNestedNodeNames()
{
    std::vector<std::shared_ptr<NodeProcessor>> modules;
    modules.reserve(nestedGraph.nodes.size());
    for (const auto& [id, module] : nestedGraph.nodes)
        if (module != nullptr)
            modules.push_back(module);
    std::sort(modules.begin(), modules.end(), lessByNodeNameThenUuid);

    bool changed = false;
    for (const auto& module : modules)
    {
        const auto desired = module->name.empty() ? module->getDisplayName() : module->name;
        auto unique = module->makeUniqueName(desired, module.get());
        if (unique == module->name)
            continue;
        nestedGraph.renameNode(*module, std::move(unique));
        if (module->onStatusChanged)
            module->onStatusChanged();
        changed = true;
    }
    return changed;
}

bool SubmoduleProcessor::setBuiltinGroupPinOrder(PinSide side, const std::vector<uuids::uuid>& order)
{
    auto& layout = pinLayout(side);
    auto& pins = pinMap(side);
    if (layout.builtinGroup.is_nil())
        return false;
    const auto group = layout.groups.find(layout.builtinGroup);
    if (group == layout.groups.end())
        return false;

    std::vector<uuids::uuid> filtered;
    filtered.reserve(order.size());
    for (const auto& pinId : order)
        if (pins.contains(pinId))
            filtered.push_back(pinId);

    const bool changed = group->second.pins != filtered;
    group->second.pins = std::move(filtered);
    rebuildPinLocations(layout);
    renumberPins(layout, pins);
    return changed;
}

void SubmoduleProcessor::rebuildPinsFromPorts(bool notify)
{
    // A nested level's notice comes on whichever thread changed it, once that change's own edit is over: the
    // outer pins change under the patch's structure locks, and the notices below go out after them.
    const GraphCore::ModuleStructureEdit edit(*this);
    bool changed = ensureUniqueNestedNodeNames();

    std::vector<PortEntry> entries;
    for (const auto& [id, module] : nestedGraph.nodes)
    {
        const auto* port = asSubmodulePort(module.get());
        if (port == nullptr)
            continue;
        const auto pin = port->innerPin();
        if (pin.is_nil())
            continue;
        entries.push_back({ module, port->portKind, pin });
    }
    std::sort(entries.begin(), entries.end(), lessByPortKindNameUuid);

    // Worked on as a copy and published whole at the end, so the compile worker never sees it half done.
    auto records = boundaryPorts;

    for (auto record = records.begin(); record != records.end();)
    {
        const bool stillThere = std::any_of(entries.begin(), entries.end(), [&](const PortEntry& entry) {
            return entry.module->uuid == record->innerNode && entry.kind == record->portKind;
        });
        if (stillThere)
        {
            ++record;
            continue;
        }
        removePin(sideOfKind(record->portKind), record->outerPin);
        record = records.erase(record);
        changed = true;
    }

    const auto addOuterPin = [this](SubmodulePortKind kind, const std::string& id, const std::string& label,
                                    const uuids::uuid& reused = {}) {
        return isSubmoduleInputKind(kind) ? addNamedInputPin(pinKindOfPortKind(kind), id, label, reused)
                                          : addNamedOutputPin(pinKindOfPortKind(kind), id, label, reused);
    };
    // The uuid a returning port's pin had, unless a pin of this module holds it now.
    const auto returningPin = [this](const PortEntry& entry) -> uuids::uuid {
        const auto returning = findRecord(returningPorts, entry.module->uuid, entry.kind);
        if (returning == returningPorts.end() || inputPins.contains(returning->outerPin)
            || outputPins.contains(returning->outerPin))
            return {};
        return returning->outerPin;
    };

    for (const auto& entry : entries)
    {
        const int pinKind = pinKindOfPortKind(entry.kind);
        const auto side = sideOfKind(entry.kind);
        auto label = GraphCore::sanitiseNodeName(entry.module->name);
        if (label.empty())
            label = "Port";
        const auto id = portKindPinPrefix(entry.kind) + ":" + label;

        const auto record = findRecord(records, entry.module->uuid, entry.kind);
        if (record == records.end())
        {
            const auto pin = addOuterPin(entry.kind, id, label, returningPin(entry));
            records.push_back({ pin, entry.module->uuid, entry.innerPin, entry.kind });
            changed = true;
            continue;
        }

        record->innerPin = entry.innerPin;
        auto& pins = pinMap(side);
        const auto existing = pins.find(record->outerPin);
        if (existing != pins.end() && existing->second.kind == pinKind)
        {
            if (existing->second.id == id && existing->second.label == label)
                continue;
            // Renamed in place: the pin keeps its uuid, and with it the edges on it.
            existing->second.id = id;
            existing->second.label = label;
            if (graph != nullptr && inGraph)
            {
                std::lock_guard lock(graph->mutex);
                if (const auto indexed = graph->pins.find(record->outerPin); indexed != graph->pins.end())
                {
                    indexed->second.id = id;
                    indexed->second.label = label;
                }
            }
            changed = true;
        }
        else
        {
            removePin(side, record->outerPin);
            record->outerPin = addOuterPin(entry.kind, id, label);
            changed = true;
        }
    }

    std::vector<uuids::uuid> inputOrder;
    std::vector<uuids::uuid> outputOrder;
    for (const auto& entry : entries)
        if (const auto record = findRecord(records, entry.module->uuid, entry.kind); record != records.end())
            (isSubmoduleInputKind(entry.kind) ? inputOrder : outputOrder).push_back(record->outerPin);
    const bool inputsMoved = setBuiltinGroupPinOrder(PinSide::Input, inputOrder);
    const bool outputsMoved = setBuiltinGroupPinOrder(PinSide::Output, outputOrder);
    changed = changed || inputsMoved || outputsMoved;

    refreshPinLayout();
    for (auto* pins : { &inputPins, &outputPins })
        for (auto& [pinId, pin] : *pins)
            pin.owner = uuid;

    publishPins(std::move(records));

    if (notify && changed)
    {
        if (onPinLayoutChanged)
            onPinLayoutChanged();
        if (onStatusChanged)
            onStatusChanged();
        if (graph != nullptr && inGraph)
            graph->notifyListeners({ GraphCore::GraphChange::PinsChanged });
    }
}

void SubmoduleProcessor::publishPins(std::vector<BoundaryPort> records)
{
    // Outside a graph no compile reads the table; the graph it last belonged to may be gone by now.
    if (graph == nullptr || ! inGraph)
    {
        boundaryPorts = std::move(records);
        return;
    }
    std::lock_guard lock(graph->mutex);
    boundaryPorts = std::move(records);
    for (const auto* pins : { &inputPins, &outputPins })
        for (const auto& [pinId, pin] : *pins)
            graph->pins.insert_or_assign(pinId, pin);
}

void SubmoduleProcessor::copyNestedGraphFrom(const SubmoduleProcessor& source)
{
    struct Mute
    {
        explicit Mute(bool& f) : flag(f), previous(f) { flag = true; }
        ~Mute() { flag = previous; }
        bool& flag;
        bool previous;
    } mute(suppressNestedChanges);

    // Nobody else knows this copy yet, so its containers are emptied without locking or notifying.
    nestedGraph.drainCommands();
    nestedGraph.edges.clear();
    nestedGraph.connectionOrder.clear();
    nestedGraph.pins.clear();
    nestedGraph.nodes.clear();
    nestedGraph.moduleOrder.clear();
    nestedGraph.rebuildIndexes();
    nodeEditorStates.clear();
    boundaryPorts.clear();

    const auto& from = source.nestedGraph;
    nestedGraph.asyncDispatch = from.asyncDispatch;
    nestedGraph.sampleRate = from.sampleRate.load();
    nestedGraph.blockSize = from.blockSize.load();
    nestedGraph.modulationDivider = from.modulationDivider.load();
    nestedGraph.automationDivider = from.automationDivider.load();
    settings = source.settings;

    std::unordered_map<uuids::uuid, uuids::uuid> nodeMap;
    std::unordered_map<uuids::uuid, std::shared_ptr<NodeProcessor>> moduleMap;
    std::unordered_map<uuids::uuid, uuids::uuid> pinMap;

    for (const auto& oldId : from.moduleOrder)
    {
        const auto found = from.nodes.find(oldId);
        if (found == from.nodes.end() || found->second == nullptr)
            continue;
        const auto& module = found->second;
        auto copy = module->clone();
        if (copy == nullptr)
            continue;

        copy->setGraph(&nestedGraph);
        copy->name = module->name;
        copy->muted = module->muted;
        copy->refreshPinLayout();
        for (auto* pins : { &copy->inputPins, &copy->outputPins })
            for (auto& [pinId, pin] : *pins)
                pin.owner = copy->uuid;

        nodeMap[oldId] = copy->uuid;
        moduleMap[oldId] = copy;
        matchClonedPins(module->inputPins, copy->inputPins, pinMap);
        matchClonedPins(module->outputPins, copy->outputPins, pinMap);
        nestedGraph.addNode(copy);
    }

    for (const auto& edgeId : from.connectionOrder)
    {
        const auto found = from.edges.find(edgeId);
        if (found == from.edges.end())
            continue;
        const auto& edge = found->second;
        const auto sourceNode = nodeMap.find(edge.sourceNode);
        const auto targetNode = nodeMap.find(edge.targetNode);
        const auto sourcePin = pinMap.find(edge.sourcePin);
        const auto targetPin = pinMap.find(edge.targetPin);
        if (sourceNode == nodeMap.end() || targetNode == nodeMap.end() || sourcePin == pinMap.end()
            || targetPin == pinMap.end())
            continue;
        nestedGraph.addEdge({ nestedGraph.generateUuid(), sourceNode->second, sourcePin->second, targetNode->second,
                              targetPin->second });
    }

    for (const auto& [oldId, state] : source.nodeEditorStates)
    {
        const auto module = moduleMap.find(oldId);
        if (state == nullptr || module == moduleMap.end())
            continue;
        auto copy = GraphCore::copyNodeEditorState(*state);
        copy->node = module->second;
        nodeEditorStates[module->second->uuid] = std::move(copy);
    }

    for (const auto& [id, module] : nestedGraph.nodes)
        if (module != nullptr)
            module->refreshFromParameters();

    rebuildPinsFromPorts(false);
}

std::shared_ptr<NodeProcessor> makeSubmoduleProcessor(Graph* graph)
{
    return std::make_shared<SubmoduleProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
