/*
 * Keeps a node's input and output pins arranged in groups and gives pins sequence numbers that
 * follow this arrangement. Either side has a layout, with the groups, their order and a
 * pin-to-group lookup, and a pin map that holds the pins themselves. Adding or removing a pin
 * edits the group's list first and then rebuilds the lookup and the numbers, since both are
 * derived from the group lists. While the node is in a graph, the graph's own pins are updated
 * too. Separately, refreshPinLayout pairs input pins of the parameter kind with the parameters
 * that need one.
 */
#include "NodeProcessor.h"

#include <algorithm>

namespace Vostrelle::GraphCore
{
namespace
{
// Places a group before the first one of higher rank, so groups of equal rank stay in insertion
// order: with ranks 0, 1, 1, 3 in the list, a new rank 1 goes in just before the 3. The group must
// already be in layout.groups, otherwise nothing happens.
void insertGroupInOrder(PinSideLayout& layout, const uuids::uuid& groupId)
{
    const auto groupIt = layout.groups.find(groupId);
    if (groupIt == layout.groups.end())
        return;
    // Dropping an earlier entry first keeps the id from appearing twice when a group is placed
    // again.
    eraseUuid(layout.groupOrder, groupId);
    const int rank = pinKindRank(groupIt->second.kind);
    auto position = layout.groupOrder.begin();
    for (; position != layout.groupOrder.end(); ++position)
    {
        const auto other = layout.groups.find(*position);
        if (other != layout.groups.end() && pinKindRank(other->second.kind) > rank)
            break;
    }
    layout.groupOrder.insert(position, groupId);
}

void rebuildLocations(PinSideLayout& layout)
{
    layout.locations.clear();
    for (const auto& groupId : layout.groupOrder)
    {
        const auto groupIt = layout.groups.find(groupId);
        if (groupIt == layout.groups.end())
            continue;
        const auto& pins = groupIt->second.pins;
        for (std::size_t i = 0; i < pins.size(); ++i)
            layout.locations[pins[i]] = { groupId, static_cast<int>(i) };
    }
}

// Numbers run on across groups without gaps: groups [a, b] and [c] give 0, 1, 2. Ids absent from
// the pin map use up no number, so pinCount is the count of pins actually numbered.
void renumber(PinSideLayout& layout, Graph::Node::PinMap& pins)
{
    int next = 0;
    for (const auto& groupId : layout.groupOrder)
    {
        const auto groupIt = layout.groups.find(groupId);
        if (groupIt == layout.groups.end())
            continue;
        for (const auto& pinId : groupIt->second.pins)
            if (const auto pinIt = pins.find(pinId); pinIt != pins.end())
                pinIt->second.sequence = next++;
    }
    layout.pinCount = next;
}

// Pins missing from the pin map sort last, so they never move in front of another.
void sortByKindRank(std::vector<uuids::uuid>& list, const Graph::Node::PinMap& pins)
{
    const auto rankOf = [&pins](const uuids::uuid& id) {
        const auto it = pins.find(id);
        return it == pins.end() ? 5 : pinKindRank(it->second.kind);
    };
    // Stability matters: a pin just appended lands behind those of its own rank, and existing pins
    // of equal rank keep their order.
    std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return rankOf(a) < rankOf(b); });
}

std::vector<uuids::uuid> pinsOfKindBySequence(const PinSideLayout& layout, const Graph::Node::PinMap& pins, int kind)
{
    // Pointers into the pin map are enough here because the map is not modified while they are in
    // use.
    std::vector<const Graph::Node::Pin*> found;
    found.reserve(pins.size());
    for (const auto& groupId : layout.groupOrder)
    {
        const auto groupIt = layout.groups.find(groupId);
        if (groupIt == layout.groups.end())
            continue;
        for (const auto& pinId : groupIt->second.pins)
            if (const auto pinIt = pins.find(pinId); pinIt != pins.end() && pinIt->second.kind == kind)
                found.push_back(&pinIt->second);
    }
    std::sort(found.begin(), found.end(), [](const auto* a, const auto* b) {
        // Compared as unsigned, a negative sequence sorts behind the ordinary ones; -1 becomes
        // 4294967295.
        return static_cast<std::uint32_t>(a->sequence) < static_cast<std::uint32_t>(b->sequence);
    });
    std::vector<uuids::uuid> result;
    result.reserve(found.size());
    for (const auto* pin : found)
        result.push_back(pin->uuid);
    return result;
}

// Creates a side's built-in group on first use and returns the same one afterwards. The kind
// therefore counts only in the first call; later calls with another kind get the existing group,
// still ranked by its first kind.
uuids::uuid ensureBuiltinGroup(NodeProcessor& module, PinSideLayout& layout, int kind)
{
    if (! layout.builtinGroup.is_nil())
        return layout.builtinGroup;
    PinGroup group;
    group.uuid = module.graph->generateUuid();
    group.id = "builtin";
    group.label = "Built-in";
    group.kind = kind;
    layout.builtinGroup = group.uuid;
    layout.groups.emplace(group.uuid, std::move(group));
    insertGroupInOrder(layout, layout.builtinGroup);
    return layout.builtinGroup;
}
} // namespace

uuids::uuid NodeProcessor::ensureBuiltinInputGroup(int kind)
{
    return ensureBuiltinGroup(*this, inputLayout, kind);
}

uuids::uuid NodeProcessor::ensureBuiltinOutputGroup(int kind)
{
    return ensureBuiltinGroup(*this, outputLayout, kind);
}

uuids::uuid NodeProcessor::createPinGroup(PinSide side, std::string id, std::string label, bool flagged, int kind,
                                          int minimum, int maximum)
{
    auto& layout = pinLayout(side);
    PinGroup group;
    group.uuid = graph->generateUuid();
    group.id = std::move(id);
    group.label = std::move(label);
    group.flagged = flagged;
    group.kind = kind;
    group.dynamic = true;
    group.minimum = minimum;
    group.maximum = maximum;
    // The id is copied out before the group is moved into the map, as it is needed for ordering
    // and as the result.
    const auto groupId = group.uuid;
    layout.groups.emplace(groupId, std::move(group));
    insertGroupInOrder(layout, groupId);
    return groupId;
}

uuids::uuid NodeProcessor::createInputPinGroup(std::string id, std::string label, bool flagged, int kind, int minimum,
                                               int maximum)
{
    return createPinGroup(PinSide::Input, std::move(id), std::move(label), flagged, kind, minimum, maximum);
}

uuids::uuid NodeProcessor::createOutputPinGroup(std::string id, std::string label, bool flagged, int kind, int minimum,
                                                int maximum)
{
    return createPinGroup(PinSide::Output, std::move(id), std::move(label), flagged, kind, minimum, maximum);
}

// Adds a pin to an existing group and returns its id, or a nil id with nothing changed if the
// group is unknown. A non-nil reused id is kept as the pin's identity, and a pin already stored
// under it is overwritten.
uuids::uuid NodeProcessor::createPin(PinSide side, const uuids::uuid& groupId, int direction, int kind, std::string id,
                                     std::string label, const uuids::uuid& reused)
{
    auto& layout = pinLayout(side);
    auto& pins = pinMap(side);
    const auto groupIt = layout.groups.find(groupId);
    if (groupIt == layout.groups.end())
        return {};

    Graph::Node::Pin pin;
    pin.uuid = reused.is_nil() ? graph->generateUuid() : reused;
    // Only a placeholder; renumber below assigns the real position.
    pin.sequence = 0;
    pin.direction = direction;
    pin.kind = kind;
    pin.owner = uuid;
    pin.id = std::move(id);
    pin.label = std::move(label);
    const auto pinId = pin.uuid;
    // The pin has to be in the map before the sort, which looks up its kind there and would
    // otherwise rank it last.
    pins.insert_or_assign(pinId, pin);

    groupIt->second.pins.push_back(pinId);
    sortByKindRank(groupIt->second.pins, pins);
    rebuildLocations(layout);
    renumber(layout, pins);

    // The graph receives its copy after renumbering, so the copy carries the final sequence. The
    // lock ends with this block and is not held by this function during onPinAdded.
    if (graph != nullptr && inGraph)
    {
        std::lock_guard lock(graph->mutex);
        graph->pins.insert_or_assign(pinId, pins.at(pinId));
    }
    onPinAdded(pinId, kind, direction);
    return pinId;
}

uuids::uuid NodeProcessor::addInputPin(int kind, const uuids::uuid& group)
{
    return createPin(PinSide::Input, group, PinDirectionInput, kind, {}, {});
}

uuids::uuid NodeProcessor::addOutputPin(int kind, const uuids::uuid& group)
{
    return createPin(PinSide::Output, group, PinDirectionOutput, kind, {}, {});
}

uuids::uuid NodeProcessor::addNamedInputPin(int kind, std::string id, std::string label, const uuids::uuid& reused)
{
    return createPin(PinSide::Input, ensureBuiltinInputGroup(kind), PinDirectionInput, kind, std::move(id),
                     std::move(label), reused);
}

uuids::uuid NodeProcessor::addNamedOutputPin(int kind, std::string id, std::string label, const uuids::uuid& reused)
{
    return createPin(PinSide::Output, ensureBuiltinOutputGroup(kind), PinDirectionOutput, kind, std::move(id),
                     std::move(label), reused);
}

// Removes a pin from its group, the graph and the pin map; an id not in this side's map is
// ignored.
void NodeProcessor::removePin(PinSide side, const uuids::uuid& pinId)
{
    auto& layout = pinLayout(side);
    auto& pins = pinMap(side);
    if (! pins.contains(pinId))
        return;

    if (const auto location = layout.locations.find(pinId); location != layout.locations.end())
    {
        if (const auto groupIt = layout.groups.find(location->second.group); groupIt != layout.groups.end())
        {
            // Called while the pin is still in both the map and its group, so its data can still
            // be looked up.
            onPinRemoved(pinId, groupIt->second.kind);
            eraseUuid(groupIt->second.pins, pinId);
        }
        layout.locations.erase(pinId);
    }

    if (graph != nullptr && inGraph)
        graph->removePin(pinId);

    pins.erase(pinId);
    // Closes the gap left behind: after removing number 1 from 0, 1, 2, 3 the remaining pins are
    // 0, 1, 2.
    rebuildLocations(layout);
    renumber(layout, pins);
}

PinIdLists NodeProcessor::collectPinIdsOfKind(int kind) const
{
    return { pinsOfKindBySequence(inputLayout, inputPins, kind), pinsOfKindBySequence(outputLayout, outputPins, kind) };
}

// Rebuilds both lookups, then reassigns parameter pins in two passes. Say A and B both name P1, C
// names none, and the pins are P0, P1, P2: A keeps P1, B takes P0 and C takes P2.
void NodeProcessor::refreshPinLayout()
{
    rebuildLocations(inputLayout);
    rebuildLocations(outputLayout);

    const auto parameterPins = pinsOfKindBySequence(inputLayout, inputPins, PinKindParameter);
    const auto isParameterPin = [this](const uuids::uuid& pinId) {
        const auto it = inputPins.find(pinId);
        return it != inputPins.end() && it->second.kind == PinKindParameter;
    };

    // Parameters keep the pins they name where those still exist; the first claim on a pin wins.
    std::vector<std::pair<std::string, uuids::uuid>> kept;
    // Pins already taken, shared by both passes so that no pin is given out twice.
    std::vector<uuids::uuid> held;
    for (const auto& id : pinnedParameterIds)
    {
        const auto* parameter = parameters.find(id);
        if (parameter == nullptr || parameter->pinUuid.is_nil() || ! isParameterPin(parameter->pinUuid))
            continue;
        if (std::find(held.begin(), held.end(), parameter->pinUuid) != held.end())
            continue;
        kept.emplace_back(id, parameter->pinUuid);
        held.push_back(parameter->pinUuid);
    }

    // The claims had to be collected before this point, since the old bindings are wiped here.
    // Parameters not listed in pinnedParameterIds end up without a pin.
    parameters.parameterIdsByPin.clear();
    for (auto& [id, parameter] : parameters.parameters)
        parameter.pinUuid = {};
    for (const auto& [id, pinId] : kept)
        parameters.bindPin(id, pinId);

    // The others take the free Parameter pins in sequence order.
    auto nextFree = parameterPins.begin();
    for (const auto& id : pinnedParameterIds)
    {
        const auto* parameter = parameters.find(id);
        if (parameter == nullptr || ! parameter->pinUuid.is_nil())
            continue;
        while (nextFree != parameterPins.end() && std::find(held.begin(), held.end(), *nextFree) != held.end())
            ++nextFree;
        // With no free pins left, the remaining parameters stay unbound.
        if (nextFree == parameterPins.end())
            break;
        parameters.bindPin(id, *nextFree);
        held.push_back(*nextFree);
    }
}

} // namespace Vostrelle::GraphCore
