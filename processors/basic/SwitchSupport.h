#pragma once

#include "AudioMathSupport.h"
#include "SwitchSelection.h"

#include "graphcore/NodeProcessor.h"

#include <algorithm>
#include <cstdint>
#include <string>

// What the input and output switches share. Included by their base's source only.
namespace Vostrelle::Quillmere::Processors::SwitchSupport
{

inline constexpr int minimumMembers = 2;
inline constexpr int maximumMembers = 1024;

// "select": an int with a parameter pin of its own group. Its range follows the family once it exists.
inline GraphCore::Parameter* registerSelectParameter(GraphCore::NodeProcessor& module, const uuids::uuid& selectGroup)
{
    auto parameterSpec = GraphCore::makeIntParameterSpec("select", "select", 0, 2, 0);
    parameterSpec.hasPin = true;
    parameterSpec.pinGroup = selectGroup;
    return module.registerParameter(std::move(parameterSpec));
}

// The family of switched members: one audio pin each, on the given side.
inline GraphCore::PinFamilyDefinition memberFamily(std::string name, std::string label, std::string prefix,
                                                   int direction, std::string pinLabel, const uuids::uuid& pinGroup)
{
    GraphCore::PinFamilyMemberTemplate audio;
    audio.kind = 0;
    audio.id = "audio";
    audio.label = std::move(pinLabel);
    audio.direction = direction;
    audio.pinKind = GraphCore::PinKindAudio;
    audio.pinGroup = pinGroup;

    GraphCore::PinFamilyDefinition family;
    family.name = std::move(name);
    family.label = std::move(label);
    family.prefix = std::move(prefix);
    family.minimum = minimumMembers;
    family.maximum = maximumMembers;
    family.count = minimumMembers;
    family.step = 1;
    family.inspectorControls = true;
    family.templates.push_back(std::move(audio));
    return family;
}

// After a resize: "select" can name only existing members, and the switch learns the new count.
inline void followFamilySize(GraphCore::Parameter* select, SwitchSelection& selection, int members)
{
    selection.memberCount.store(members, std::memory_order_relaxed);
    if (select == nullptr)
        return;
    select->intMaximum = members - 1;
    select->maximum = static_cast<float>(members - 1);
    select->setIntValue(select->intValue);
}

inline void applySelection(const GraphCore::NodeProcessor& module, const GraphCore::Parameter* select,
                           SwitchSelection& selection)
{
    if (select != nullptr)
        selection.request(select->value, AudioMath::graphSampleRate(module.graph));
}

// A reset jumps to "select", held within the members, without a fade.
inline void jumpToSelection(const GraphCore::Parameter* select, SwitchSelection& selection)
{
    const auto members = selection.memberCount.load(std::memory_order_relaxed);
    const int last = members < 2 ? 0 : static_cast<int>(members - 1);
    const int index = select == nullptr ? 0 : std::clamp(select->intValue.load(), 0, last);
    selection.jumpTo(static_cast<std::uint64_t>(index));
}

} // namespace Vostrelle::Quillmere::Processors::SwitchSupport
