/*
 * Grows and shrinks families of pins and parameters, where each member is a numbered copy of one
 * list of templates. Defining a family corrects its limits, stores it under its name and then runs
 * the same resize that later size changes use. The resize works at the end of the member list
 * until the target is met, then relabels, refreshes the pin layout and calls the module's handler.
 * A member keeps the ids of what it created, keyed by template id, so that removal and relabelling
 * can find them again.
 */
#include "NodeProcessor.h"
#include "ModuleStructure.h"

#include <algorithm>

namespace Vostrelle::GraphCore
{

// Positions count from 0 and ids from 1: family "inputs", position 2 and template "gain" give
// "inputs[3].gain".
std::string makePinFamilyMemberId(const std::string& familyName, int position, const std::string& templateId)
{
    return familyName + "[" + std::to_string(position + 1) + "]." + templateId;
}

PinFamilyDefinition* NodeProcessor::definePinFamily(PinFamilyDefinition definition)
{
    if (definition.step < 2)
        definition.step = 1;
    // Raised first, so that the clamp below works on a valid range: minimum 4 and maximum -1
    // become 4 and 4, and a count of 2 then becomes 4.
    definition.maximum = std::max(definition.minimum, definition.maximum);
    if (definition.count > definition.maximum)
        definition.count = definition.maximum;
    else if (definition.count < definition.minimum)
        definition.count = definition.minimum;

    // Copied out before the definition is moved into the map, because both are still needed
    // afterwards.
    const auto name = definition.name;
    const int count = definition.count;
    pinFamilies.insert_or_assign(name, std::move(definition));
    if (std::find(pinFamilyOrder.begin(), pinFamilyOrder.end(), name) == pinFamilyOrder.end())
        pinFamilyOrder.push_back(name);
    // The members are created here, once the definition can be found by name.
    setPinFamilySize(name, count);
    return findPinFamily(name);
}

PinFamilyDefinition* NodeProcessor::findPinFamily(const std::string& familyName)
{
    const auto it = pinFamilies.find(familyName);
    return it == pinFamilies.end() ? nullptr : &it->second;
}

const PinFamilyDefinition* NodeProcessor::findPinFamily(const std::string& familyName) const
{
    const auto it = pinFamilies.find(familyName);
    return it == pinFamilies.end() ? nullptr : &it->second;
}

// Returns true when the size changed. An unknown family, or a count that clamps to the present
// size, returns false without relabelling or calling the handler. With 3 members and a maximum of
// 4, a count of 9 adds one member.
bool NodeProcessor::setPinFamilySize(const std::string& familyName, int count)
{
    const ModuleStructureEdit edit(*this);
    auto* family = findPinFamily(familyName);
    if (family == nullptr)
        return false;

    const int target = count > family->maximum ? family->maximum : (count < family->minimum ? family->minimum : count);
    bool changed = false;
    while (static_cast<int>(family->members.size()) < target)
    {
        addPinFamilyMember(*family);
        changed = true;
    }
    while (static_cast<int>(family->members.size()) > target)
    {
        removeLastPinFamilyMember(*family);
        changed = true;
    }
    if (! changed)
        return false;

    // The handler comes last, so that it sees the final members, labels and layout.
    relabelPinFamilyMembers(*family);
    refreshPinLayout();
    onPinFamilyResized(familyName);
    return true;
}

void NodeProcessor::addPinFamilyMember(PinFamilyDefinition& family)
{
    PinFamilyMember member;
    // The serial grows with each member added, while the position is reused: after removing member
    // 3 and adding one again, the id ends in the same number but the serial is new.
    member.serial = family.nextMemberSerial++;
    const int position = static_cast<int>(family.members.size());
    const auto number = std::to_string(position + 1);

    for (const auto& t : family.templates)
    {
        if (t.kind == 0)
        {
            const bool input = t.direction == 0;
            const auto pin = createPin(input ? PinSide::Input : PinSide::Output, t.pinGroup,
                                       input ? PinDirectionInput : PinDirectionOutput, t.pinKind, {}, t.label + number);
            (input ? member.inputPins : member.outputPins)[t.id] = pin;
        }
        else
        {
            // The template's spec is copied, since the next member starts from it again.
            auto parameterSpec = t.parameter;
            parameterSpec.id = makePinFamilyMemberId(family.name, position, t.id);
            parameterSpec.label = t.label + number;
            const auto id = parameterSpec.id;
            if (auto* parameter = registerParameter(std::move(parameterSpec)))
            {
                parameter->isFamilyMember = true;
                parameter->familyName = family.name;
                parameter->familyMemberIndex = member.serial;
            }
            member.parameters[t.id] = id;
        }
    }
    family.members.push_back(std::move(member));
}

void NodeProcessor::removeLastPinFamilyMember(PinFamilyDefinition& family)
{
    if (family.members.empty())
        return;
    // Moved out before its slot is destroyed, because the loops below still read its ids.
    const auto member = std::move(family.members.back());
    family.members.pop_back();

    for (const auto& [templateId, pin] : member.inputPins)
        removePin(PinSide::Input, pin);
    for (const auto& [templateId, pin] : member.outputPins)
        removePin(PinSide::Output, pin);
    for (const auto& [templateId, id] : member.parameters)
    {
        const auto* parameter = parameters.find(id);
        if (parameter == nullptr)
            continue;
        // The pin goes before the record, since its uuid is read from the record.
        if (! parameter->pinUuid.is_nil())
            removePin(PinSide::Input, parameter->pinUuid);
        parameters.remove(id);
        std::erase(pinnedParameterIds, id);
    }
}

void NodeProcessor::relabelPinFamilyMembers(PinFamilyDefinition& family)
{
    for (std::size_t i = 0; i < family.members.size(); ++i)
    {
        // Numbers follow the place in the list, so the second member of a template labelled "In"
        // reads "In2".
        const auto& member = family.members[i];
        const auto number = std::to_string(i + 1);
        for (const auto& t : family.templates)
        {
            const auto label = t.label + number;
            if (t.kind != 0)
            {
                const auto idIt = member.parameters.find(t.id);
                if (idIt == member.parameters.end())
                    continue;
                if (auto* parameter = parameters.find(idIt->second))
                {
                    parameter->label = label;
                    parameter->familyMemberIndex = member.serial;
                }
                continue;
            }

            const bool input = t.direction == 0;
            const auto& memberPins = input ? member.inputPins : member.outputPins;
            const auto pinIt = memberPins.find(t.id);
            if (pinIt == memberPins.end())
                continue;
            auto& pins = input ? inputPins : outputPins;
            // The label is stored twice, in the module's own pin map and in the graph's index.
            // Both are written, the graph's under its mutex, or the two would show different
            // names.
            if (const auto own = pins.find(pinIt->second); own != pins.end())
                own->second.label = label;
            if (graph != nullptr)
            {
                std::lock_guard lock(graph->mutex);
                if (const auto indexed = graph->pins.find(pinIt->second); indexed != graph->pins.end())
                    indexed->second.label = label;
            }
        }
    }
}

// Looks for the family by the literal name "inputs"; a module that has not defined it reports 0.
int NodeProcessor::getInputsFamilySize() const
{
    const auto* family = findPinFamily("inputs");
    return family == nullptr ? 0 : static_cast<int>(family->members.size());
}

int NodeProcessor::getOutputsFamilySize() const
{
    const auto* family = findPinFamily("outputs");
    return family == nullptr ? 0 : static_cast<int>(family->members.size());
}

} // namespace Vostrelle::GraphCore
