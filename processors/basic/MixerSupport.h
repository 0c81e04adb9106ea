#pragma once

#include "graphcore/NodeProcessor.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>
#include <vector>

// What the three mixers share: their gain and pan laws and their "inputs" family. Included by the mixers'
// base and sources only.
namespace Vostrelle::Quillmere::Processors::MixerSupport
{

// log2(10) / 20: 2^(dB x this) is 10^(dB / 20) with one exp2 in single precision.
using SharedMath::log2TenOverTwenty;
// The float nearest pi / 4: a pan of -1..+1 maps onto 0..pi/2.
inline constexpr float quarterPi = 0.7853982f;

inline constexpr float minimumGainDb = -100.0f;
inline constexpr float maximumGainDb = 0.0f;
inline constexpr float defaultGainDb = -3.0f;
inline constexpr int minimumInputs = 1;
inline constexpr int maximumInputs = 50;

// A mixer never amplifies, and its floor of -100 dB is a factor of 1e-5, not silence. A value that is not
// a number at all stands for the default rather than for either end.
inline float sanitisedGainDb(float db) noexcept
{
    if (! std::isfinite(db))
        return defaultGainDb;
    return std::clamp(db, minimumGainDb, maximumGainDb);
}

inline float sanitisedPan(float pan) noexcept
{
    if (! std::isfinite(pan))
        return 0.0f;
    return std::clamp(pan, -1.0f, 1.0f);
}

// What a row keeps of a member's gain or pan: the sanitised value, or the default's before the parameter exists.
inline float sanitisedGainDbOf(const GraphCore::Parameter* gain) noexcept
{
    return sanitisedGainDb(gain != nullptr ? gain->value : defaultGainDb);
}

inline float sanitisedPanOf(const GraphCore::Parameter* pan) noexcept
{
    return sanitisedPan(pan != nullptr ? pan->value : 0.0f);
}

inline float linearGain(float db) noexcept { return std::exp2(sanitisedGainDb(db) * log2TenOverTwenty); }

// The angle of a pan on the constant-power quarter circle.
inline float panAngle(float pan) noexcept { return (sanitisedPan(pan) + 1.0f) * quarterPi; }

inline GraphCore::PinFamilyMemberTemplate audioInputTemplate(const uuids::uuid& inputsGroup)
{
    GraphCore::PinFamilyMemberTemplate t;
    t.kind = 0;
    t.id = "audio";
    t.label = "in";
    t.direction = GraphCore::PinDirectionInput;
    t.pinKind = GraphCore::PinKindAudio;
    t.pinGroup = inputsGroup;
    return t;
}

inline GraphCore::PinFamilyMemberTemplate gainTemplate(const uuids::uuid& pinGroup)
{
    return GraphCore::makeParameterPinTemplate(
        "gain", "gain", GraphCore::makeFloatParameterSpec({}, {}, minimumGainDb, maximumGainDb, defaultGainDb, "dB"),
        pinGroup);
}

inline GraphCore::PinFamilyMemberTemplate panTemplate(std::string key, const uuids::uuid& pinGroup)
{
    auto label = key;
    return GraphCore::makeParameterPinTemplate(std::move(key), std::move(label),
                                               GraphCore::makeFloatParameterSpec({}, {}, -1.0f, 1.0f, 0.0f, ""),
                                               pinGroup);
}

// The family "inputs": one audio input per member, then the member's parameters.
inline GraphCore::PinFamilyDefinition inputsFamily(const uuids::uuid& inputsGroup,
                                                   std::vector<GraphCore::PinFamilyMemberTemplate> parameterTemplates)
{
    GraphCore::PinFamilyDefinition family;
    family.name = "inputs";
    family.label = "Inputs";
    family.prefix = "in";
    family.minimum = minimumInputs;
    family.maximum = maximumInputs;
    family.count = 1;
    family.step = 1;
    family.inspectorControls = true;
    family.templates.push_back(audioInputTemplate(inputsGroup));
    for (auto& t : parameterTemplates)
        family.templates.push_back(std::move(t));
    return family;
}

// The parameter a member made from the template `key`, or null.
inline GraphCore::Parameter* memberParameter(GraphCore::NodeProcessor& module, const GraphCore::PinFamilyMember& member,
                                             const std::string& key)
{
    const auto it = member.parameters.find(key);
    return it == member.parameters.end() ? nullptr : module.parameters.find(it->second);
}

inline const GraphCore::Parameter* memberParameter(const GraphCore::NodeProcessor& module,
                                                   const GraphCore::PinFamilyMember& member, const std::string& key)
{
    const auto it = member.parameters.find(key);
    return it == member.parameters.end() ? nullptr : module.parameters.find(it->second);
}

// A clone's copy of a member parameter for the panning mixers, whose gains and pans are all floats.
inline void copyFloatValue(const GraphCore::Parameter& from, GraphCore::Parameter& to) { to.setFloatValue(from.value); }

// The members of "inputs" in order; empty before the family exists.
inline std::span<const GraphCore::PinFamilyMember> inputMembers(const GraphCore::NodeProcessor& module)
{
    const auto* family = module.findPinFamily("inputs");
    return family == nullptr ? std::span<const GraphCore::PinFamilyMember>() : std::span(family->members);
}

} // namespace Vostrelle::Quillmere::Processors::MixerSupport
