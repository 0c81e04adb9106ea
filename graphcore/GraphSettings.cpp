/*
 * Turns the engine settings into a value tree or a JSON object and back, using the same property
 * keys for both. Each reader starts from a default-constructed record, overwrites it with what the
 * stored form holds, and sanitises the dividers last. The writers sanitise as well, so a divider
 * outside the allowed set neither leaves nor enters through either form.
 */
#include "GraphSettings.h"

#include "graphcore/VarConversion.h"

#include <algorithm>
#include <array>

namespace Vostrelle::GraphCore
{
namespace
{
// The three keys below serve both the tree and the JSON form, so changing their text means
// settings already stored are no longer found.
const juce::Identifier settingsType { "settings" };
const juce::Identifier automationKey { "automationResolutionDivider" };
const juce::Identifier modulationKey { "modulationResolutionDivider" };
const juce::Identifier forceAudioRateKey { "forceAudioRateModulationFromAudioInputs" };

constexpr std::array<int, 5> allowedDividers { 1, 2, 4, 8, 16 };
} // namespace

bool GraphSettings::isAllowedDivider(int divider) noexcept
{
    return std::find(allowedDividers.begin(), allowedDividers.end(), divider) != allowedDividers.end();
}

int GraphSettings::sanitizedDivider(int divider) noexcept
{
    // For example, 8 stays 8, while 0, 3 and 32 all become 4.
    return isAllowedDivider(divider) ? divider : defaultDivider;
}

void GraphSettings::sanitize() noexcept
{
    automationResolutionDivider = sanitizedDivider(automationResolutionDivider);
    modulationResolutionDivider = sanitizedDivider(modulationResolutionDivider);
}

juce::ValueTree GraphSettings::toValueTree() const
{
    juce::ValueTree tree { settingsType };
    // The null undo manager keeps these writes out of any undo history.
    tree.setProperty(automationKey, sanitizedDivider(automationResolutionDivider), nullptr);
    tree.setProperty(modulationKey, sanitizedDivider(modulationResolutionDivider), nullptr);
    tree.setProperty(forceAudioRateKey, forceAudioRateModulationFromAudioInputs, nullptr);
    return tree;
}

GraphSettings GraphSettings::fromValueTree(const juce::ValueTree& tree)
{
    GraphSettings settings;
    if (! tree.isValid())
        return settings;
    // The fallback is the record's own default, so a key missing from the tree takes the same
    // conversion path as a stored value.
    settings.automationResolutionDivider
        = storedVarToInt(tree.getProperty(automationKey, settings.automationResolutionDivider));
    settings.modulationResolutionDivider
        = storedVarToInt(tree.getProperty(modulationKey, settings.modulationResolutionDivider));
    settings.forceAudioRateModulationFromAudioInputs
        = storedVarToBool(tree.getProperty(forceAudioRateKey, settings.forceAudioRateModulationFromAudioInputs));
    // Must follow both divider reads: a stored value that converts to 5 would otherwise reach the
    // caller instead of becoming 4.
    settings.sanitize();
    return settings;
}

juce::var GraphSettings::toJson() const
{
    auto object = juce::DynamicObject::Ptr(new juce::DynamicObject());
    object->setProperty(automationKey, sanitizedDivider(automationResolutionDivider));
    object->setProperty(modulationKey, sanitizedDivider(modulationResolutionDivider));
    object->setProperty(forceAudioRateKey, forceAudioRateModulationFromAudioInputs);
    // The var takes its own counted reference, so the object outlives the local pointer released
    // on return.
    return juce::var(object.get());
}

GraphSettings GraphSettings::fromJson(const juce::var& json)
{
    GraphSettings settings;
    // Only a dynamic object carries keys; arrays, text and numbers leave the defaults.
    const auto* object = json.getDynamicObject();
    if (object == nullptr)
        return settings;
    settings.automationResolutionDivider
        = getIntPropertyOr(*object, automationKey, settings.automationResolutionDivider);
    settings.modulationResolutionDivider
        = getIntPropertyOr(*object, modulationKey, settings.modulationResolutionDivider);
    if (object->hasProperty(forceAudioRateKey))
    {
        // A key that is present but void, as JUCE parses a JSON null, keeps the default instead of
        // being converted.
        const auto& flag = object->getProperty(forceAudioRateKey);
        if (! flag.isVoid())
            settings.forceAudioRateModulationFromAudioInputs = storedVarToBool(flag);
    }
    settings.sanitize();
    return settings;
}

int getIntPropertyOr(const juce::DynamicObject& object, const juce::Identifier& key, int defaultValue)
{
    if (! object.hasProperty(key))
        return defaultValue;
    const auto& value = object.getProperty(key);
    return value.isVoid() ? defaultValue : storedVarToInt(value);
}

} // namespace Vostrelle::GraphCore
