/*
 * Converts family sizes, parameter values and pin names of one module between the live object and
 * its stored node child. The writers append a child only when it has content, and the readers take
 * a missing child as nothing to do. When reading, the structure has to come before the parameters,
 * because a member's values are applied only if that member exists by then. makePinKey and
 * resolvePinKey work in opposite directions between a pin's uuid and its text key, and they must
 * agree on prefixes and on sort order.
 */
#include "GraphTreeNodeEncodings.h"

#include "StoredParameterValues.h"

#include "graphcore/ParameterChangeBatch.h"

#include <algorithm>
#include <vector>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
const juce::Identifier paramsType { "params" };
const juce::Identifier paramType { "param" };
const juce::Identifier structureType { "structure" };
const juce::Identifier keyProperty { "key" };
const juce::Identifier valueProperty { "value" };

// The side's pins by ascending sequence number; equal numbers (pins outside every group) by uuid, so the
// rank of a pin never depends on hash order.
std::vector<const GraphCore::Graph::Node::Pin*> pinsBySequence(const GraphCore::Graph::Node::PinMap& pins)
{
    // The entries point into the caller's map, so the result holds only as long as that map is
    // unchanged.
    std::vector<const GraphCore::Graph::Node::Pin*> sorted;
    sorted.reserve(pins.size());
    for (const auto& [id, pin] : pins)
        sorted.push_back(&pin);
    std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
        if (a->sequence != b->sequence)
            return a->sequence < b->sequence;
        // std::sort may reorder equal elements, so ties need this second rule. Sequence numbers 4,
        // 0 and 4 give rank 0 to the pin with 0 and ranks 1 and 2 to the others in uuid order.
        return a->uuid < b->uuid;
    });
    return sorted;
}

// The integer after a key's prefix, read as atol reads it; a number too large for any pin position is out
// of range rather than wrapped.
std::optional<std::int64_t> readKeyNumber(std::string_view text) { return parseLeadingInteger(text); }
} // namespace

// Makes two passes. Ordinary parameters become entries with their id as the key; family members
// follow, each as one child whose properties are named after the family's templates and not after
// the parameters' own ids.
void writeNodeParamsTree(const std::shared_ptr<GraphCore::NodeProcessor>& module, juce::ValueTree& nodeTree)
{
    if (module == nullptr)
        return;
    juce::ValueTree params { paramsType };

    for (const auto& id : enumerateParameterIds(*module))
    {
        const auto* parameter = module->parameters.find(id);
        // Family members are left to the second pass; without this test their values would be
        // stored twice.
        if (parameter == nullptr || parameter->isFamilyMember
            || isParameterValueSkipped(*module, id, *parameter, std::nullopt))
            continue;
        juce::ValueTree entry { paramType };
        entry.setProperty(keyProperty, toJuceString(id), nullptr);
        writeParameterValueProperty(*parameter, entry);
        params.appendChild(entry, nullptr);
    }

    for (const auto& familyName : module->pinFamilyOrder)
    {
        const auto* family = module->findPinFamily(familyName);
        if (family == nullptr)
            continue;
        for (std::size_t i = 0; i < family->members.size(); ++i)
        {
            const auto& member = family->members[i];
            // The member's key serves as the child's type. readNodeParamsTree gets the index back
            // from it with parseFamilyMemberKey.
            juce::ValueTree memberTree { juce::Identifier(toJuceString(makeFamilyMemberKey(*family, static_cast<int>(i)))) };
            for (const auto& memberTemplate : family->templates)
            {
                if (! isParameterTemplate(memberTemplate))
                    continue;
                // member.parameters leads from the template's id to the id of this member's own
                // parameter, which is then looked up in the module.
                const auto idIt = member.parameters.find(memberTemplate.id);
                if (idIt == member.parameters.end())
                    continue;
                const auto* parameter = module->parameters.find(idIt->second);
                if (parameter == nullptr || isParameterValueSkipped(*module, idIt->second, *parameter, std::nullopt))
                    continue;
                memberTree.setProperty(juce::Identifier(toJuceString(memberParameterKey(memberTemplate))),
                                       parameterToStoredVar(*parameter), nullptr);
            }
            // A member with no stored value leaves no child. The others keep their numbers, since
            // those come from the key and not from the place in the list: members 0 and 2 are
            // still 0 and 2 without member 1.
            if (memberTree.getNumProperties() > 0)
                params.appendChild(memberTree, nullptr);
        }
    }

    if (params.getNumChildren() > 0)
        nodeTree.appendChild(params, nullptr);
}

void writeNodeStructureTree(const std::shared_ptr<GraphCore::NodeProcessor>& module, juce::ValueTree& nodeTree)
{
    if (module == nullptr || module->pinFamilies.empty())
        return;
    juce::ValueTree structure { structureType };
    for (const auto& familyName : module->pinFamilyOrder)
    {
        const auto* family = module->findPinFamily(familyName);
        // A family with a declared count of 2 is left out while it has 2 members and stored as 5
        // when it has 5. The reader does not resize a family that is left out.
        if (family == nullptr || static_cast<int>(family->members.size()) == family->count)
            continue;
        structure.setProperty(juce::Identifier(toJuceString(familyName)), static_cast<int>(family->members.size()),
                              nullptr);
    }
    if (structure.getNumProperties() > 0)
        nodeTree.appendChild(structure, nullptr);
}

// Tries three kinds of name and returns the first that fits: the parameter behind the pin, its
// place in a group, then its rank among the side's pins. Changing the order of these tests changes
// the keys that get stored.
std::string makePinKey(const std::shared_ptr<GraphCore::NodeProcessor>& module, GraphCore::PinSide side,
                       const uuids::uuid& pin)
{
    if (module == nullptr)
        return {};
    // Only inputs are looked up as parameter pins; an output goes straight on to the group test.
    if (side == GraphCore::PinSide::Input)
        if (const auto it = module->parameters.parameterIdsByPin.find(pin); it != module->parameters.parameterIdsByPin.end())
            return "param:" + it->second;

    const auto& layout = module->pinLayout(side);
    // The pin at index 1 of the group with id "in" becomes "group:in:1". If either the location or
    // its group is not found, the rank below is used.
    if (const auto location = layout.locations.find(pin); location != layout.locations.end())
        if (const auto group = layout.groups.find(location->second.group); group != layout.groups.end())
            return "group:" + group->second.id + ":" + std::to_string(location->second.index);

    // The rank counts all pins of the side, grouped ones too. The third pin in sorted order
    // becomes "order:2", and a pin added before it would shift that number.
    const auto sorted = pinsBySequence(module->pinMap(side));
    for (std::size_t rank = 0; rank < sorted.size(); ++rank)
        if (sorted[rank]->uuid == pin)
            return "order:" + std::to_string(rank);
    // The pin is not on this side of the module. writeEdges reports an empty key as an unnamed
    // pin.
    return {};
}

void readNodeStructureTree(const std::shared_ptr<GraphCore::NodeProcessor>& module, const juce::ValueTree& nodeTree)
{
    if (module == nullptr)
        return;
    const auto structure = nodeTree.getChildWithName(structureType);
    if (! structure.isValid())
        return;
    for (int i = 0; i < structure.getNumProperties(); ++i)
    {
        const auto name = structure.getPropertyName(i);
        // Properties with these two names are not taken as family sizes.
        if (name == juce::Identifier("type") || name == juce::Identifier("children"))
            continue;
        // Must run before readNodeParamsTree. If a family declared with 2 members was stored with
        // 5, the values of members 2 to 4 find their place only after this call.
        module->setPinFamilySize(toStdString(name.toString()), storedVarToInt(structure.getProperty(name)));
    }
}

void readNodeParamsTree(const std::shared_ptr<GraphCore::NodeProcessor>& module, const juce::ValueTree& nodeTree)
{
    if (module == nullptr)
        return;
    const auto params = nodeTree.getChildWithName(paramsType);
    if (! params.isValid())
        return;

    // The module's values land together, so that one whose range another sets (a delay beyond the old longest
    // delay) lands whole whichever the state lists first.
    const GraphCore::ParameterChangeScope batch;
    // A child is either a "param" entry or is typed by a family member's key. The batch above
    // stays open until the function returns, so it covers both kinds.
    for (const auto& child : params)
    {
        if (child.hasType(paramType))
        {
            // An entry without a value leaves the parameter as it is, where passing on a void
            // value would ask for a change.
            if (child.hasProperty(valueProperty))
                applyStoredParameterEntry(*module, toStdString(storedVarToText(child.getProperty(keyProperty))),
                                          child.getProperty(valueProperty));
            continue;
        }

        const auto memberKey = toStdString(child.getType().toString());
        const GraphCore::PinFamilyDefinition* family = nullptr;
        int memberIndex = -1;
        // The families are tried in order, and the first that recognises the key and has a member
        // at that index is taken. Index 3 in a family of 3 members is out of range, so the search
        // moves on, and a child that no family claims is ignored.
        for (const auto& familyName : module->pinFamilyOrder)
        {
            const auto* candidate = module->findPinFamily(familyName);
            if (candidate == nullptr)
                continue;
            const auto index = parseFamilyMemberKey(*candidate, memberKey);
            if (index.has_value() && *index < static_cast<int>(candidate->members.size()))
            {
                family = candidate;
                memberIndex = *index;
                break;
            }
        }
        if (family == nullptr)
            continue;

        // Copied: applying a value may run module code, which must not find the member list half read.
        const auto member = family->members[static_cast<std::size_t>(memberIndex)];
        // `family` is not used beyond this point. The loops work on the two copies and look each
        // parameter up anew in the module, as an earlier value may have changed what it holds.
        const auto templates = family->templates;
        for (int p = 0; p < child.getNumProperties(); ++p)
        {
            const auto propertyName = toStdString(child.getPropertyName(p).toString());
            for (const auto& memberTemplate : templates)
            {
                // A property that matches no parameter template of the family has no effect.
                if (! isParameterTemplate(memberTemplate) || memberParameterKey(memberTemplate) != propertyName)
                    continue;
                const auto idIt = member.parameters.find(memberTemplate.id);
                if (idIt == member.parameters.end())
                    continue;
                if (auto* parameter = module->parameters.find(idIt->second))
                    applyStoredParameterVar(*module, *parameter, child.getProperty(child.getPropertyName(p)));
            }
        }
    }
}

// The prefix alone decides which lookup is made, and a failed lookup does not fall back on another
// kind. A key that fits nothing on the module gives nullopt, not a nearby pin.
std::optional<uuids::uuid> resolvePinKey(const std::shared_ptr<GraphCore::NodeProcessor>& module,
                                         GraphCore::PinSide side, const std::string& key)
{
    if (module == nullptr || key.empty())
        return std::nullopt;
    const std::string_view text { key };

    if (text.starts_with("param:"))
    {
        const auto* parameter = module->parameters.find(text.substr(6));
        // A parameter can exist without a pin; its nil uuid must not be returned as though it
        // named one.
        if (parameter == nullptr || parameter->pinUuid.is_nil())
            return std::nullopt;
        return parameter->pinUuid;
    }

    if (text.starts_with("group:"))
    {
        const auto rest = text.substr(6);
        // For "group:in:1" the remainder is "in:1", which is split at the first colon into the
        // group id "in" and the position 1.
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        const auto groupId = rest.substr(0, colon);
        const auto position = readKeyNumber(rest.substr(colon + 1));
        const auto& layout = module->pinLayout(side);
        // The layout files its groups by uuid while the key holds the group's id, so the groups
        // are searched in order. The first one with that id decides the result, even when the
        // position does not fit it.
        for (const auto& groupUuid : layout.groupOrder)
        {
            const auto group = layout.groups.find(groupUuid);
            if (group == layout.groups.end() || group->second.id != groupId)
                continue;
            const auto& pins = group->second.pins;
            // The position comes from stored text, so it is checked before it is used as an index.
            // A group of 3 pins accepts 0, 1 and 2.
            if (! position.has_value() || *position < 0 || *position >= static_cast<std::int64_t>(pins.size()))
                return std::nullopt;
            return pins[static_cast<std::size_t>(*position)];
        }
        return std::nullopt;
    }

    if (text.starts_with("order:"))
    {
        const auto rank = readKeyNumber(text.substr(6));
        // Must be the same sort that makePinKey uses, or a stored rank would lead to a different
        // pin.
        const auto sorted = pinsBySequence(module->pinMap(side));
        if (! rank.has_value() || *rank < 0 || *rank >= static_cast<std::int64_t>(sorted.size()))
            return std::nullopt;
        return sorted[static_cast<std::size_t>(*rank)]->uuid;
    }
    return std::nullopt;
}

} // namespace Vostrelle::Quillmere::Serialization
