/*
 * Inserts or removes a slot in the middle of a pin family although members are only added and
 * removed at its end. Both edits copy the members' values into a table, shift its rows, take the
 * affected cables out of the graph, resize the family at its tail, write the values back and
 * reconnect the cables. Members thus keep their pins and parameters while values and cables move
 * between them. The order matters: values and cables must be collected before the resize, and
 * cables can only return once the new members exist.
 */
#include "PinFamilySlots.h"

#include "ModuleStructure.h"

#include "NodeProcessor.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Vostrelle::GraphCore
{
namespace
{

using ValueTable = std::vector<std::vector<juce::var>>;
// Where a shifted member's values go: its new position, or none when they are dropped.
using MemberMove = std::function<std::optional<int>(int member)>;

// With bounds 2 and 8, a count of 9 gives 8 and 1 gives 2. Unlike `std::clamp`, this stays defined
// if the bounds are inverted; a count above the maximum then gives the maximum.
int clampCount(const PinFamilyDefinition& family, int count)
{
    return count > family.maximum ? family.maximum : (count < family.minimum ? family.minimum : count);
}

// Null when the template made no parameter for this member or the module no longer has it under
// that id; callers skip such a cell.
Parameter* memberParameter(NodeProcessor& module, const PinFamilyMember& member, const PinFamilyMemberTemplate& t)
{
    const auto id = member.parameters.find(t.id);
    return id == member.parameters.end() ? nullptr : module.parameters.find(id->second);
}

// A float survives the trip through double exactly. A void result means there is no value, and
// `restore` passes over it.
juce::var valueOf(const Parameter& parameter)
{
    switch (parameter.type)
    {
        case ParameterType::Float: return static_cast<double>(parameter.value);
        case ParameterType::Int:
        case ParameterType::Choice: return parameter.intValue.load();
        case ParameterType::Bool: return parameter.boolValue.load();
        case ParameterType::Text: return juce::String::fromUTF8(parameter.textValue.c_str());
    }
    return {};
}

// Goes through the setters, so a value moved to another member is still held to that member's own
// range.
void setValue(Parameter& parameter, const juce::var& value)
{
    switch (parameter.type)
    {
        case ParameterType::Float: parameter.setFloatValue(static_cast<float>(static_cast<double>(value))); break;
        case ParameterType::Int: parameter.setIntValue(static_cast<int>(value)); break;
        case ParameterType::Choice: parameter.setChoiceValue(static_cast<int>(value)); break;
        case ParameterType::Bool: parameter.setBoolValue(static_cast<bool>(value)); break;
        case ParameterType::Text: parameter.setTextValue(value.toString().toStdString()); break;
    }
}

ValueTable snapshot(NodeProcessor& module, const PinFamilyDefinition& family)
{
    ValueTable table;
    table.reserve(family.members.size());
    for (const auto& member : family.members)
    {
        // The row starts as void cells, one per template. Pin templates and missing parameters
        // stay void, which keeps columns lined up with template indices.
        auto& row = table.emplace_back(family.templates.size());
        for (std::size_t t = 0; t < family.templates.size(); ++t)
            if (family.templates[t].kind != 0)
                if (const auto* parameter = memberParameter(module, member, family.templates[t]))
                    row[t] = valueOf(*parameter);
    }
    return table;
}

void restore(NodeProcessor& module, const PinFamilyDefinition& family, const ValueTable& table)
{
    // Table and family may differ in length after a resize; rows without a member are dropped and
    // members without a row are left untouched.
    const auto rows = std::min(family.members.size(), table.size());
    for (std::size_t m = 0; m < rows; ++m)
        for (std::size_t t = 0; t < family.templates.size() && t < table[m].size(); ++t)
            if (! table[m][t].isVoid())
                if (auto* parameter = memberParameter(module, family.members[m], family.templates[t]))
                    setValue(*parameter, table[m][t]);
}

// The pin a member's template made: its own pin, or the pin of the parameter it made; nil when none.
uuids::uuid memberPin(NodeProcessor& module, const PinFamilyMember& member, const PinFamilyMemberTemplate& t)
{
    if (t.kind == 0)
    {
        const auto& pins = t.direction == 0 ? member.inputPins : member.outputPins;
        const auto it = pins.find(t.id);
        return it == pins.end() ? uuids::uuid() : it->second;
    }
    const auto* parameter = memberParameter(module, member, t);
    return parameter == nullptr ? uuids::uuid() : parameter->pinUuid;
}

// The cables of the members from `firstShifted` on, taken out of the graph before the family changes and put
// back afterwards on the same template's pin of the member their values went to.
class ShiftedCables
{
public:
    ShiftedCables(NodeProcessor& owner, const PinFamilyDefinition& family, int firstShifted) : module(owner)
    {
        if (module.graph == nullptr || ! module.inGraph)
            return;
        // Members before `firstShifted` keep their place, so their cables stay in the graph unless
        // the other end is on a shifted member.
        for (int m = firstShifted; m < static_cast<int>(family.members.size()); ++m)
            for (std::size_t t = 0; t < family.templates.size(); ++t)
                if (const auto pin = memberPin(module, family.members[static_cast<std::size_t>(m)], family.templates[t]);
                    ! pin.is_nil())
                    slots[pin] = { m, t };
        if (slots.empty())
            return;

        auto& graph = *module.graph;
        {
            // Edges are copied under the lock, and `removeEdge` is called once it is released.
            // Each copy keeps its position in the order as it was before any removal.
            std::lock_guard lock(graph.mutex);
            for (std::size_t i = 0; i < graph.connectionOrder.size(); ++i)
                if (const auto edge = graph.edges.find(graph.connectionOrder[i]); edge != graph.edges.end())
                    if (slots.contains(edge->second.sourcePin) || slots.contains(edge->second.targetPin))
                        taken.push_back({ i, edge->second });
        }
        for (const auto& cable : taken)
            graph.removeEdge(cable.edge.id);
    }

    void putBack(const PinFamilyDefinition& family, const MemberMove& move)
    {
        // Cables return in ascending order, so each position counts on the earlier ones being
        // back. If those from 1, 3 and 4 were taken and the second is dropped, the third is handed
        // position 3. As positions strictly ascend, the subtraction cannot go below zero.
        std::size_t dropped = 0;
        for (const auto& cable : taken)
        {
            auto edge = cable.edge;
            // Both ends are looked up, since a cable may join two shifted members. Without a graph
            // nothing was taken, so this loop never reaches the null pointer.
            const bool placed = retarget(family, move, edge.sourcePin) && retarget(family, move, edge.targetPin)
                                && module.graph->addEdge(edge, cable.orderIndex - dropped);
            if (! placed)
                ++dropped;
        }
    }

private:
    struct Slot
    {
        int member = 0;
        std::size_t templateIndex = 0;
    };

    struct TakenCable
    {
        std::size_t orderIndex = 0;
        Graph::Edge edge;
    };

    bool retarget(const PinFamilyDefinition& family, const MemberMove& move, uuids::uuid& pin) const
    {
        const auto slot = slots.find(pin);
        // A pin outside the shifted members stays as it is, and that counts as success.
        if (slot == slots.end())
            return true;
        const auto to = move(slot->second.member);
        // No destination, or one past the resized family, drops the cable.
        if (! to || *to < 0 || *to >= static_cast<int>(family.members.size()))
            return false;
        pin = memberPin(module, family.members[static_cast<std::size_t>(*to)], family.templates[slot->second.templateIndex]);
        return ! pin.is_nil();
    }

    NodeProcessor& module;
    std::unordered_map<uuids::uuid, Slot> slots;
    std::vector<TakenCable> taken; // in connection order
};

void finish(NodeProcessor& module, PinFamilyDefinition& family, const std::string& familyId)
{
    module.relabelPinFamilyMembers(family);
    module.refreshPinLayout();
    module.onPinFamilyResized(familyId);
}

} // namespace

bool insertPinFamilySlot(NodeProcessor& module, const std::string& familyId, int index)
{
    // Declared first, so it is destroyed last and spans the whole edit.
    const ModuleStructureEdit edit(module);
    auto* family = module.findPinFamily(familyId);
    if (family == nullptr)
        return false;
    const int step = std::max(1, family->step);
    const int n = static_cast<int>(family->members.size());
    // The maximum may leave less room than a full step; if it leaves none, the call fails before
    // touching anything.
    const int target = clampCount(*family, n + step);
    if (target == n)
        return false;
    const int at = std::clamp(index, 0, n);

    auto table = snapshot(module, *family);
    // The old rows from `at` on move down by `step`: inserting at 1 with step 1 sends the values
    // of member 1 to member 2. The new rows are void.
    table.insert(table.begin() + at, static_cast<std::size_t>(step), std::vector<juce::var>(family->templates.size()));
    ShiftedCables cables(module, *family, at);

    for (int m = n; m < target; ++m)
        module.addPinFamilyMember(*family);
    restore(module, *family, table);
    finish(module, *family, familyId);
    // Members pushed past the maximum find no place in `retarget`, so their cables are dropped.
    cables.putBack(*family, [step](int member) -> std::optional<int> { return member + step; });
    return true;
}

bool removePinFamilySlot(NodeProcessor& module, const std::string& familyId, int index)
{
    const ModuleStructureEdit edit(module);
    auto* family = module.findPinFamily(familyId);
    if (family == nullptr)
        return false;
    const int step = std::max(1, family->step);
    const int n = static_cast<int>(family->members.size());
    if (index < 0 || index >= n)
        return false;
    const int target = clampCount(*family, n - step);
    if (target == n)
        return false;
    // Removal takes the whole step group that holds the index: with step 2 and six members, index
    // 3 gives `first` 2 and `last` 4.
    const int first = index - index % step;
    const int last = std::min(n, first + step);

    auto table = snapshot(module, *family);
    table.erase(table.begin() + first, table.begin() + last);
    // Must precede the removals below, since it finds cables through the pins of members that are
    // about to go.
    ShiftedCables cables(module, *family, first);

    for (int m = n; m > target; --m)
        module.removeLastPinFamilyMember(*family);
    restore(module, *family, table);
    finish(module, *family, familyId);
    cables.putBack(*family, [first, last](int member) -> std::optional<int> {
        if (member < last)
            return std::nullopt;
        // In that example members 4 and 5 move to 2 and 3, while the cables of 2 and 3 are
        // dropped.
        return member - (last - first);
    });
    return true;
}

} // namespace Vostrelle::GraphCore
