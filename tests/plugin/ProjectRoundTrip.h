#pragma once

// A project saved, restored and saved again, judged by what a restore has to bring back by itself. A value a
// cable drives is left out of the verdict at every level: what the cable's source gives arrives on its own
// thread and time (a knob's value only with the new chain's first audio tick, an FIR's parameter output at
// once on the restoring thread), so with the audio stopped the round trip may land another source's value
// last. Everything else in the saved state is compared byte for byte.

#include "plugin/PluginProcessor.h"

#include "graphcore/NodeProcessor.h"
#include "host/CompiledControlSource.h"
#include "host/IHostAutomationSource.h"
#include "serialization/ModuleRoles.h"
#include "serialization/StoredParameterValues.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

namespace Vostrelle::Quillmere::Tests
{

// One numeric value of a module as a save met it, with what each cable into its pin gave then.
struct SavedValue
{
    float value = 0.0f;
    std::string drivenBy;
};

// Where a saved state keeps a value: the module's node (by uuid), then, inside its "params", either the
// "param" entry with that key or a family member's entry and the member's key for the value.
struct StoredValuePlace
{
    std::string module;
    std::string memberEntry; // empty for a plain value
    std::string key;

    bool operator<(const StoredValuePlace& other) const
    {
        return std::tie(module, memberEntry, key) < std::tie(other.module, other.memberEntry, other.key);
    }
};

struct SavedProject
{
    juce::MemoryBlock state;
    // By "Submodule/Module.value", a level's path before its module's name.
    std::map<std::string, SavedValue> values;
    std::set<StoredValuePlace> cableDriven;
};

namespace RoundTripDetail
{
inline StoredValuePlace storedPlaceOf(const GraphCore::NodeProcessor& module, const std::string& parameterId)
{
    StoredValuePlace place { uuids::to_string(module.uuid), {}, parameterId };
    const auto* parameter = module.parameters.find(parameterId);
    if (parameter == nullptr || ! parameter->isFamilyMember)
        return place;
    for (const auto& familyName : module.pinFamilyOrder)
        if (const auto* family = module.findPinFamily(familyName))
            for (std::size_t i = 0; i < family->members.size(); ++i)
                for (const auto& memberTemplate : family->templates)
                {
                    if (! Serialization::isParameterTemplate(memberTemplate))
                        continue;
                    const auto id = family->members[i].parameters.find(memberTemplate.id);
                    if (id != family->members[i].parameters.end() && id->second == parameterId)
                        return { place.module, Serialization::makeFamilyMemberKey(*family, static_cast<int>(i)),
                                 Serialization::memberParameterKey(memberTemplate) };
                }
    return place;
}

// Each level under its own lock, taken inside its parent's, as a save takes them.
inline void readLevel(GraphCore::Graph& graph, const std::string& path, SavedProject& saved, int depth)
{
    const std::lock_guard lock(graph.mutex);
    for (const auto& [id, module] : graph.nodes)
        if (module != nullptr)
            for (const auto& [parameterId, parameter] : module->parameters.parameters)
                if (parameter.type != GraphCore::ParameterType::Text)
                    saved.values[path + module->name + "." + parameterId].value = parameter.value.load();
    for (const auto& [id, edge] : graph.edges)
    {
        const auto source = graph.nodes.find(edge.sourceNode);
        const auto target = graph.nodes.find(edge.targetNode);
        if (source == graph.nodes.end() || target == graph.nodes.end() || source->second == nullptr
            || target->second == nullptr)
            continue;
        const auto& idsByPin = target->second->parameters.parameterIdsByPin;
        const auto parameterId = idsByPin.find(edge.targetPin);
        if (parameterId == idsByPin.end())
            continue;
        saved.cableDriven.insert(storedPlaceOf(*target->second, parameterId->second));
        std::optional<float> given;
        if (auto* compiled = dynamic_cast<Host::ICompiledControlSource*>(source->second.get()))
            given = compiled->getCompiledOutputValue(edge.sourcePin);
        if (auto* automation = dynamic_cast<Host::IHostAutomationSource*>(source->second.get()); ! given && automation)
            given = automation->getEffectiveValue();
        saved.values[path + target->second->name + "." + parameterId->second].drivenBy +=
            " " + source->second->name + " (" + source->second->getTypeName() + (source->second->muted ? ", muted" : "")
            + ") gives " + (given.has_value() ? std::to_string(*given) : std::string("nothing")) + ";";
    }
    if (depth >= 8)
        return;
    for (const auto& [id, module] : graph.nodes)
        if (module != nullptr)
            if (const auto nested = Serialization::findNestedGraphScope(*module); nested && nested->graph != nullptr)
                readLevel(*nested->graph, path + module->name + "/", saved, depth + 1);
}

// Takes the values at `places` out of a saved state's module entries, wherever the modules lie.
inline void dropStoredValues(juce::ValueTree tree, const std::set<StoredValuePlace>& places)
{
    static const juce::Identifier idKey { "id" }, paramsType { "params" }, paramType { "param" }, keyKey { "key" },
        valueKey { "value" };
    if (auto params = tree.getChildWithName(paramsType); params.isValid() && tree.hasProperty(idKey))
    {
        const auto module = tree[idKey].toString().toStdString();
        for (auto it = places.lower_bound({ module, {}, {} }); it != places.end() && it->module == module; ++it)
        {
            if (! it->memberEntry.empty())
            {
                params.getChildWithName(juce::Identifier(juce::String(it->memberEntry)))
                    .removeProperty(juce::Identifier(juce::String(it->key)), nullptr);
                continue;
            }
            for (auto entry : params)
                if (entry.hasType(paramType) && entry[keyKey].toString().toStdString() == it->key)
                    entry.removeProperty(valueKey, nullptr);
        }
    }
    for (auto child : tree)
        dropStoredValues(child, places);
}

inline juce::MemoryBlock withoutStoredValues(const juce::MemoryBlock& state, const std::set<StoredValuePlace>& places)
{
    auto tree = juce::ValueTree::readFromData(state.getData(), state.getSize());
    dropStoredValues(tree, places);
    juce::MemoryBlock written;
    juce::MemoryOutputStream stream(written, false);
    tree.writeToStream(stream);
    stream.flush();
    return written;
}

// Where two saved states part: the path of the first child or property that differs, with both values.
inline std::string firstDifference(const juce::ValueTree& a, const juce::ValueTree& b, const std::string& path = {})
{
    const auto here = path + "/" + a.getType().toString().toStdString();
    if (a.getType() != b.getType())
        return here + ": type " + b.getType().toString().toStdString();
    for (int i = 0; i < std::max(a.getNumProperties(), b.getNumProperties()); ++i)
    {
        const auto name = i < a.getNumProperties() ? a.getPropertyName(i) : b.getPropertyName(i);
        if (! b.hasProperty(name) || ! a.hasProperty(name) || a[name] != b[name])
        {
            // A long text is shown around where the two part.
            const auto textA = a[name].toString().toStdString();
            const auto textB = b[name].toString().toStdString();
            std::size_t at = 0;
            while (at < textA.size() && at < textB.size() && textA[at] == textB[at])
                ++at;
            const auto from = at > 120 ? at - 120 : 0;
            return here + "@" + name.toString().toStdString() + " from " + std::to_string(at) + ": "
                   + textA.substr(from, 240) + " / " + textB.substr(from, 240);
        }
    }
    if (a.getNumChildren() != b.getNumChildren())
        return here + ": " + std::to_string(a.getNumChildren()) + " / " + std::to_string(b.getNumChildren()) + " children";
    for (int i = 0; i < a.getNumChildren(); ++i)
        if (const auto inner = firstDifference(a.getChild(i), b.getChild(i), here + "[" + std::to_string(i) + "]");
            ! inner.empty())
            return inner;
    return {};
}

inline std::string valuesThatMoved(const std::map<std::string, SavedValue>& before,
                                   const std::map<std::string, SavedValue>& after)
{
    std::string moved;
    for (const auto& [name, was] : before)
        if (const auto now = after.find(name); now != after.end() && now->second.value != was.value)
            moved += "\n  " + name + " " + std::to_string(was.value) + " -> " + std::to_string(now->second.value)
                     + (was.drivenBy.empty() ? std::string(", no cable") : ", cables in before:" + was.drivenBy)
                     + (now->second.drivenBy.empty() ? std::string() : " after:" + now->second.drivenBy);
    return moved.empty() ? "\n  no value moved" : moved;
}
} // namespace RoundTripDetail

// The project state as the host saves it, with every level's values and the cables into them as they are.
inline SavedProject saveProject(Plugin::AudioPluginAudioProcessor& processor)
{
    SavedProject saved;
    processor.getStateInformation(saved.state);
    RoundTripDetail::readLevel(processor.getGraph(), {}, saved, 0);
    return saved;
}

// Empty when the two saves agree in all but the values a cable drives in either; otherwise where they part
// and every value that moved between them, with what the cables into it gave.
inline std::string roundTripDifference(const SavedProject& before, const SavedProject& after)
{
    auto places = before.cableDriven;
    places.insert(after.cableDriven.begin(), after.cableDriven.end());
    const auto a = RoundTripDetail::withoutStoredValues(before.state, places);
    const auto b = RoundTripDetail::withoutStoredValues(after.state, places);
    if (a == b)
        return {};
    auto parted = RoundTripDetail::firstDifference(juce::ValueTree::readFromData(a.getData(), a.getSize()),
                                                   juce::ValueTree::readFromData(b.getData(), b.getSize()));
    if (parted.empty())
        parted = "the same tree in other bytes";
    return parted + "; values that moved:" + RoundTripDetail::valuesThatMoved(before.values, after.values);
}

} // namespace Vostrelle::Quillmere::Tests
