/*
 * Converts a patch's JSON manifest to a PdManifest and back. Reading is lenient: blank text gives
 * the built-in gain manifest, and inside a JSON object missing members take defaults while many
 * out-of-range numbers are limited instead of refused. Only a text whose root is not an object is
 * reported as an error. Channel lists and parameters have their own readers, which apply the caps
 * and fallbacks, and the writer produces a form those readers accept.
 */
#include "PdManifest.h"

#include "serialization/CheckedJson.h"
#include "serialization/StoredParameterValues.h"
#include "serialization/VarAccess.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace Vostrelle::Quillmere::PdHost
{
namespace
{
using Serialization::findMember;
using Serialization::propertyOf;
using Serialization::storedVarToBool;
using Serialization::storedVarToInt;

// These member names are the stored format, shared by reader and writer. Changing one makes
// manifests saved earlier lose that member and fall back to its default.
const juce::Identifier nameKey { "name" };
const juce::Identifier patchKey { "patch" };
const juce::Identifier blockSizeKey { "blockSize" };
const juce::Identifier latencyKey { "latencySamples" };
const juce::Identifier audioInputsKey { "audioInputs" };
const juce::Identifier audioOutputsKey { "audioOutputs" };
const juce::Identifier modInputsKey { "modInputs" };
const juce::Identifier modOutputsKey { "modOutputs" };
const juce::Identifier parametersKey { "parameters" };
const juce::Identifier descriptionKey { "description" };
const juce::Identifier displayNameKey { "displayName" };
const juce::Identifier keyKey { "key" };
const juce::Identifier receiveKey { "receive" };
const juce::Identifier minKey { "min" };
const juce::Identifier maxKey { "max" };
const juce::Identifier defaultKey { "default" };
const juce::Identifier hasPinKey { "hasPin" };
const juce::Identifier unitKey { "unit" };

// Each of these two texts stands in for a whole list: a manifest that lists no audio channels on a
// side gets one channel there, described by this text.
const std::string defaultAudioInputText { "Mono audio input. Pd channel: [adc~ 1]." };
const std::string defaultAudioOutputText { "Mono audio output. Pd channel: [dac~ 1]." };

std::string textOf(const juce::var& value) { return Serialization::storedVarToText(value).toStdString(); }

// A key that is missing or null takes its default; any other value converts whatever its JSON type.
std::string textMember(const juce::var& object, const juce::Identifier& key, const std::string& fallback)
{
    const auto* member = findMember(object, key);
    return member == nullptr ? fallback : textOf(*member);
}

// Follows the same missing-or-null rule as textMember. The converted number is returned unchecked;
// readParameter puts the range in order and limits the default.
float floatMember(const juce::var& object, const juce::Identifier& key, float fallback)
{
    const auto* member = findMember(object, key);
    if (member == nullptr)
        return fallback;
    return Serialization::storedVarToFloat(*member);
}

// Rounds up to a multiple of 64, so 100 becomes 163 / 64 * 64 = 128. Requests below 64, negative
// ones included, give 64.
int roundedUpBlockSize(int requested)
{
    if (requested < 64)
        return 64;
    // Capped before 63 is added, so a huge request cannot overflow the int.
    const auto capped = std::min(requested, PdManifest::maximumBlockSize);
    return (capped + 63) / 64 * 64;
}

// The length of the returned list is the channel count, so an entry without a description is kept
// as an empty string. The member may be a number or an array; other types, a string such as "2"
// included, give an empty list.
std::vector<std::string> readDescriptionList(const juce::var& object, const juce::Identifier& key)
{
    std::vector<std::string> entries;
    const auto* value = findMember(object, key);
    if (value == nullptr)
        return entries;

    // A number asks for that many undescribed channels: 3 makes three empty entries, and -2 is
    // clamped to none.
    if (value->isInt() || value->isDouble())
    {
        // Counts beyond the cap would ask for that many pins and Pure Data channels.
        const auto count = value->isInt() ? static_cast<int>(*value) : storedVarToInt(*value);
        // An infinite or NaN count gives no channels, whatever the conversion above made of it.
        if (value->isDouble() && ! std::isfinite(static_cast<double>(*value)))
            return entries;
        entries.resize(static_cast<std::size_t>(std::clamp(count, 0, PdManifest::maximumChannelsPerList)));
        return entries;
    }
    if (const auto* array = value->getArray())
    {
        // Elements of other types still hold their place, so that later channels keep their
        // numbers: ["L", null, {"description": "R"}] gives "L", "" and "R", three channels.
        for (const auto& element : *array)
        {
            if (entries.size() >= static_cast<std::size_t>(PdManifest::maximumChannelsPerList))
                break;
            if (element.isString())
                entries.push_back(textOf(element));
            else if (element.getDynamicObject() != nullptr)
            {
                // The first non-empty text of description, displayName and key describes the
                // channel.
                auto text = textOf(propertyOf(element, descriptionKey));
                if (text.empty())
                    text = textOf(propertyOf(element, displayNameKey));
                if (text.empty())
                    text = textOf(propertyOf(element, keyKey));
                entries.push_back(std::move(text));
            }
            else
                entries.emplace_back();
        }
    }
    return entries;
}

// The index is the element's place in the JSON array, with skipped elements counted: the third
// element falls back to "param3" even when the first was not an object.
PdManifestParameter readParameter(const juce::var& element, std::size_t index)
{
    const auto numberedName = "param" + std::to_string(index + 1);
    PdManifestParameter parameter;
    parameter.name = textMember(element, nameKey, {});
    // An empty name is treated like a missing one and gives way to the key. A key that is present
    // but empty still comes through as empty, and is caught near the end.
    if (parameter.name.empty())
        parameter.name = textMember(element, keyKey, numberedName);
    parameter.displayName = textMember(element, displayNameKey, parameter.name);
    parameter.receive = textMember(element, receiveKey, parameter.name);
    parameter.min = floatMember(element, minKey, 0.0f);
    parameter.max = floatMember(element, maxKey, 1.0f);
    parameter.defaultValue = floatMember(element, defaultKey, parameter.min);
    parameter.unit = textMember(element, unitKey, {});
    if (const auto* hasPin = findMember(element, hasPinKey))
        parameter.hasPin = storedVarToBool(*hasPin);

    // The swap has to come before the clamp, since std::clamp is undefined when the lower bound
    // exceeds the upper. With min 10, max 2 and default 20 the range becomes 2 to 10 and the
    // default 10.
    if (parameter.min > parameter.max)
        std::swap(parameter.min, parameter.max);
    // NaN compares false both ways and would survive a clamp; it reads as the bottom of the range.
    if (std::isnan(parameter.defaultValue))
        parameter.defaultValue = parameter.min;
    parameter.defaultValue = std::clamp(parameter.defaultValue, parameter.min, parameter.max);

    // textMember replaces only missing or null members, so empty strings are dealt with here. The
    // name is settled first because the other two copy it: with name, key and receive all "" and
    // no displayName, the first element ends up with "param1" in all three fields.
    if (parameter.name.empty())
        parameter.name = numberedName;
    if (parameter.displayName.empty())
        parameter.displayName = parameter.name;
    if (parameter.receive.empty())
        parameter.receive = parameter.name;
    return parameter;
}

// Every entry becomes an object, an empty one without a description, so the list keeps its length
// when read back: "L" and "" are written as [{"description": "L"}, {}], and the {} reads as an
// empty entry again.
juce::var descriptionListToVar(const std::vector<std::string>& entries)
{
    juce::Array<juce::var> array;
    for (const auto& entry : entries)
    {
        auto object = Serialization::makeObject();
        if (! entry.empty())
            Serialization::setProperty(object, descriptionKey, Serialization::toJuceString(entry));
        array.add(object);
    }
    return array;
}

} // namespace

// The error stays empty unless the text is refused, so callers can tell a refusal from a manifest
// made of defaults.
PdManifest parseManifest(const std::string& text, std::string& error)
{
    error.clear();
    const auto source = Serialization::toJuceString(text);
    if (source.trim().isEmpty())
        return makeDefaultManifest();

    // The manifest comes with a patch file or a host's state: it is parsed only once it passed the checks.
    const auto root = Serialization::parseCheckedJson(source).value;
    // The text must begin with a brace and also parse to an object. The manifest returned with the
    // error is a plain default-constructed one, not the gain manifest that blank text gets.
    if (! source.trim().startsWithChar('{') || root.getDynamicObject() == nullptr)
    {
        error = manifestNotAnObjectError;
        return {};
    }

    PdManifest manifest;
    // The fallbacks are the struct's own initial values, so those defaults are kept in PdManifest
    // alone.
    manifest.name = textMember(root, nameKey, manifest.name);
    manifest.patch = textMember(root, patchKey, manifest.patch);
    if (const auto* blockSize = findMember(root, blockSizeKey))
        manifest.blockSize = roundedUpBlockSize(storedVarToInt(*blockSize));
    // Follows the rounded block size, so it must come after it: a size rounded from 100 to 128
    // gives a latency of 128 when none is stored. An explicit 0 is kept, and a negative value
    // becomes 0.
    manifest.latencySamples = manifest.blockSize;
    if (const auto* latency = findMember(root, latencyKey))
        manifest.latencySamples = std::max(0, storedVarToInt(*latency));

    manifest.audioInputs = readDescriptionList(root, audioInputsKey);
    // A missing list, a count of 0 and an empty array all end up here, so a parsed manifest has at
    // least one audio channel on each side.
    if (manifest.audioInputs.empty())
        manifest.audioInputs = { defaultAudioInputText };
    manifest.audioOutputs = readDescriptionList(root, audioOutputsKey);
    if (manifest.audioOutputs.empty())
        manifest.audioOutputs = { defaultAudioOutputText };
    manifest.modInputs = readDescriptionList(root, modInputsKey);
    manifest.modOutputs = readDescriptionList(root, modOutputsKey);

    // Elements that are not objects are skipped. A member that is missing or not an array leaves
    // the manifest without parameters.
    if (const auto* elements = propertyOf(root, parametersKey).getArray())
        for (std::size_t i = 0; i < static_cast<std::size_t>(elements->size()); ++i)
            if (const auto& element = elements->getReference(static_cast<int>(i)); element.getDynamicObject() != nullptr)
                manifest.parameters.push_back(readParameter(element, i));
    return manifest;
}

std::string manifestToJsonText(const PdManifest& manifest)
{
    auto root = Serialization::makeObject();
    using Serialization::setProperty;
    setProperty(root, nameKey, Serialization::toJuceString(manifest.name));
    setProperty(root, patchKey, Serialization::toJuceString(manifest.patch));
    setProperty(root, blockSizeKey, manifest.blockSize);
    setProperty(root, latencyKey, manifest.latencySamples);
    setProperty(root, audioInputsKey, descriptionListToVar(manifest.audioInputs));
    setProperty(root, audioOutputsKey, descriptionListToVar(manifest.audioOutputs));
    // An empty modulation list can be left out because a missing member reads back as empty.
    if (! manifest.modInputs.empty())
        setProperty(root, modInputsKey, descriptionListToVar(manifest.modInputs));
    if (! manifest.modOutputs.empty())
        setProperty(root, modOutputsKey, descriptionListToVar(manifest.modOutputs));

    juce::Array<juce::var> parameters;
    for (const auto& parameter : manifest.parameters)
    {
        auto object = Serialization::makeObject();
        setProperty(object, nameKey, Serialization::toJuceString(parameter.name));
        setProperty(object, displayNameKey, Serialization::toJuceString(parameter.displayName));
        setProperty(object, receiveKey, Serialization::toJuceString(parameter.receive));
        // juce::var holds floating-point numbers as double, and widening a float does not change
        // its value.
        setProperty(object, minKey, static_cast<double>(parameter.min));
        setProperty(object, maxKey, static_cast<double>(parameter.max));
        setProperty(object, defaultKey, static_cast<double>(parameter.defaultValue));
        setProperty(object, hasPinKey, parameter.hasPin);
        setProperty(object, unitKey, Serialization::toJuceString(parameter.unit));
        parameters.add(object);
    }
    setProperty(root, parametersKey, parameters);
    // The second argument puts the whole text on one line.
    return juce::JSON::toString(root, true).toStdString();
}

// These values do not pass through readParameter, so they must keep its rules by themselves: names
// that are not empty, and min <= default <= max, here 0 <= 1 <= 2. Fields not set here, such as
// the block size, keep the struct's initial values.
PdManifest makeDefaultManifest()
{
    PdManifest manifest;
    manifest.name = "Pd Gain";
    manifest.audioInputs = { defaultAudioInputText };
    manifest.audioOutputs = { defaultAudioOutputText };
    PdManifestParameter gain;
    gain.name = "gain";
    gain.displayName = "Gain";
    gain.receive = "gain";
    gain.min = 0.0f;
    gain.max = 2.0f;
    gain.defaultValue = 1.0f;
    manifest.parameters.push_back(std::move(gain));
    return manifest;
}

// Made by the writer instead of being kept as a literal, so the text follows any change to the
// keys or to the default manifest.
std::string defaultManifestText() { return manifestToJsonText(makeDefaultManifest()); }

} // namespace Vostrelle::Quillmere::PdHost
