/*
 * Turns the preferences record into JSON and back, and keeps its values within their allowed
 * ranges. Loading starts from the defaults, lays the stored properties over them in readFrom and
 * then runs sanitize; saving sanitises a copy, builds the JSON in toJson and replaces the file.
 * Both directions share the names in Keys, so a new field needs a key, a line in readFrom and one
 * in toJson, and a rule in sanitize if its values are limited.
 */
#include "UserPreferences.h"

#include "serialization/SafeTextFile.h"

#include "graphcore/GraphSettings.h"
#include "graphcore/VarConversion.h"
#include "serialization/CheckedJson.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Vostrelle::Quillmere::Plugin
{
namespace
{
namespace Keys
{
// These spellings are the file format: after a change to one, the value stored under the old
// spelling is no longer found and the default applies.
const juce::Identifier version { "version" };
const juce::Identifier inputChannels { "inputChannels" };
const juce::Identifier outputChannels { "outputChannels" };
const juce::Identifier useGpuGraphRenderer { "useGpuGraphRenderer" };
const juce::Identifier useCatenaryCables { "useCatenaryCables" };
const juce::Identifier useAnimationSequence { "useAnimationSequence" };
const juce::Identifier useLinearKnobDrag { "useLinearKnobDrag" };
const juce::Identifier fineTuningFactor { "fineTuningFactor" };
const juce::Identifier knobWheelSensitivity { "knobWheelSensitivity" };
const juce::Identifier undoNotificationDurationSeconds { "undoNotificationDurationSeconds" };
const juce::Identifier undoNotificationScale { "undoNotificationScale" };
const juce::Identifier autoFitFrontPanelEditor { "autoFitFrontPanelEditor" };
const juce::Identifier safetyOutputClampEnabled { "safetyOutputClampEnabled" };
const juce::Identifier showCableActivity { "showCableActivity" };
const juce::Identifier cableActivityDecay { "cableActivityDecay" };
const juce::Identifier cableActivityIntensity { "cableActivityIntensity" };
const juce::Identifier cableActivityColour { "cableActivityColour" };
const juce::Identifier trackpadPanSpeed { "trackpadPanSpeed" };
const juce::Identifier relativityGridMode { "relativityGridMode" };
const juce::Identifier relativityGridStrength { "relativityGridStrength" };
const juce::Identifier relativityGridVisibility { "relativityGridVisibility" };
const juce::Identifier glimvaneMode { "glimvaneMode" };
// Read as a fallback for glimvaneMode but not written by toJson.
const juce::Identifier glimvaneModeEnabled { "glimvaneModeEnabled" };
const juce::Identifier frontPanelVisualStyle { "frontPanelVisualStyle" };
const juce::Identifier customFolderLocation { "customFolderLocation" };
} // namespace Keys

constexpr std::array<int, 7> supportedChannelCounts { 1, 2, 4, 6, 8, 16, 32 };
// readFrom recognises a stored style name only through this list; a style left out of it would be
// saved by name and come back as Flat.
constexpr std::array<FrontPanelVisualStyle, 3> visualStyles { FrontPanelVisualStyle::Meaty,
                                                              FrontPanelVisualStyle::Flat,
                                                              FrontPanelVisualStyle::Flatter };

// JUCE parses a JSON null to a void var, so a key set to null counts as missing.
bool hasValue(const juce::DynamicObject& object, const juce::Identifier& key)
{
    return object.hasProperty(key) && ! object.getProperty(key).isVoid();
}

// Infinities take the fallback too, not the nearer bound. For cableActivityDecay, 2.0 becomes
// 0.99, while an infinity becomes 0.94.
float finiteClamped(float value, float fallback, float low, float high)
{
    return std::isfinite(value) ? std::clamp(value, low, high) : fallback;
}

// Float to double is exact, so the var holds the very number of the field: 0.1f goes in as about
// 0.1000000015.
juce::var widened(float value)
{
    return juce::var(static_cast<double>(value));
}

// Passes the present value of a field as the default, so a missing key leaves that field alone.
// The exception is glimvaneMode: without its own key it becomes 1 or 0 from the older switch, and
// 0 when both are absent. Ranges are not checked here, so sanitize has to follow.
void readFrom(const juce::DynamicObject& object, UserPreferences& p)
{
    using Vostrelle::GraphCore::getIntPropertyOr;

    p.version = getIntPropertyOr(object, Keys::version, p.version);
    p.inputChannels = getIntPropertyOr(object, Keys::inputChannels, p.inputChannels);
    p.outputChannels = getIntPropertyOr(object, Keys::outputChannels, p.outputChannels);
    p.useGpuGraphRenderer = getBoolPropertyOr(object, Keys::useGpuGraphRenderer, p.useGpuGraphRenderer);
    p.useCatenaryCables = getBoolPropertyOr(object, Keys::useCatenaryCables, p.useCatenaryCables);
    p.useAnimationSequence = getBoolPropertyOr(object, Keys::useAnimationSequence, p.useAnimationSequence);
    p.useLinearKnobDrag = getBoolPropertyOr(object, Keys::useLinearKnobDrag, p.useLinearKnobDrag);
    p.fineTuningFactor = getFloatPropertyOr(object, Keys::fineTuningFactor, p.fineTuningFactor);
    p.knobWheelSensitivity = getFloatPropertyOr(object, Keys::knobWheelSensitivity, p.knobWheelSensitivity);
    p.undoNotificationDurationSeconds
        = getFloatPropertyOr(object, Keys::undoNotificationDurationSeconds, p.undoNotificationDurationSeconds);
    p.undoNotificationScale = getFloatPropertyOr(object, Keys::undoNotificationScale, p.undoNotificationScale);
    p.autoFitFrontPanelEditor = getBoolPropertyOr(object, Keys::autoFitFrontPanelEditor, p.autoFitFrontPanelEditor);
    p.safetyOutputClampEnabled
        = getBoolPropertyOr(object, Keys::safetyOutputClampEnabled, p.safetyOutputClampEnabled);
    p.showCableActivity = getBoolPropertyOr(object, Keys::showCableActivity, p.showCableActivity);
    p.cableActivityDecay = getFloatPropertyOr(object, Keys::cableActivityDecay, p.cableActivityDecay);
    p.cableActivityIntensity = getFloatPropertyOr(object, Keys::cableActivityIntensity, p.cableActivityIntensity);

    // The optional has no plain default to hand to a reader, so the key is tested first; without
    // it the colour stays unset, which means the built-in one.
    if (hasValue(object, Keys::cableActivityColour))
    {
        p.cableActivityColour = GraphCore::varToUint32Bits(object.getProperty(Keys::cableActivityColour));
    }

    p.trackpadPanSpeed = getFloatPropertyOr(object, Keys::trackpadPanSpeed, p.trackpadPanSpeed);
    p.relativityGridMode = getIntPropertyOr(object, Keys::relativityGridMode, p.relativityGridMode);
    p.relativityGridStrength = getFloatPropertyOr(object, Keys::relativityGridStrength, p.relativityGridStrength);
    p.relativityGridVisibility
        = getFloatPropertyOr(object, Keys::relativityGridVisibility, p.relativityGridVisibility);

    // Files from before the three-way mode carry only an on/off switch.
    if (hasValue(object, Keys::glimvaneMode))
        p.glimvaneMode = getIntPropertyOr(object, Keys::glimvaneMode, p.glimvaneMode);
    else
        p.glimvaneMode = getBoolPropertyOr(object, Keys::glimvaneModeEnabled, false) ? 1 : 0;

    const auto styleName = getStringPropertyOr(object, Keys::frontPanelVisualStyle,
                                               getFrontPanelVisualStyleName(p.frontPanelVisualStyle));
    // A name that matches no style ends as Flat, while "FLATTER" still finds Flatter because case
    // is ignored. A missing key yields the name of the current style, which the loop then finds
    // again.
    p.frontPanelVisualStyle = FrontPanelVisualStyle::Flat;
    for (const auto style : visualStyles)
    {
        if (styleName.equalsIgnoreCase(getFrontPanelVisualStyleName(style)))
        {
            p.frontPanelVisualStyle = style;
            break;
        }
    }

    p.customFolderLocation = getStringPropertyOr(object, Keys::customFolderLocation, p.customFolderLocation);
}

// Builds a fresh object, so properties of an existing file that have no key here are gone after
// the next save.
juce::var toJson(const UserPreferences& p)
{
    auto* object = new juce::DynamicObject();
    // The var takes a counted reference to the new object at once and owns it from here on; the
    // raw pointer stays usable as long as `json` lives.
    const juce::var json(object);
    object->setProperty(Keys::version, p.version);
    object->setProperty(Keys::inputChannels, p.inputChannels);
    object->setProperty(Keys::outputChannels, p.outputChannels);
    object->setProperty(Keys::useGpuGraphRenderer, p.useGpuGraphRenderer);
    object->setProperty(Keys::useCatenaryCables, p.useCatenaryCables);
    object->setProperty(Keys::useAnimationSequence, p.useAnimationSequence);
    object->setProperty(Keys::useLinearKnobDrag, p.useLinearKnobDrag);
    object->setProperty(Keys::fineTuningFactor, widened(p.fineTuningFactor));
    object->setProperty(Keys::knobWheelSensitivity, widened(p.knobWheelSensitivity));
    object->setProperty(Keys::undoNotificationDurationSeconds, widened(p.undoNotificationDurationSeconds));
    object->setProperty(Keys::undoNotificationScale, widened(p.undoNotificationScale));
    object->setProperty(Keys::autoFitFrontPanelEditor, p.autoFitFrontPanelEditor);
    object->setProperty(Keys::safetyOutputClampEnabled, p.safetyOutputClampEnabled);
    object->setProperty(Keys::showCableActivity, p.showCableActivity);
    object->setProperty(Keys::cableActivityDecay, widened(p.cableActivityDecay));
    object->setProperty(Keys::cableActivityIntensity, widened(p.cableActivityIntensity));
    // An unset colour leaves its key out, so a later load falls back to the built-in one. The
    // 64-bit integer is needed because an opaque colour exceeds the int32 range: 0xFF000000 is
    // 4278190080, and the maximum there is 2147483647.
    if (p.cableActivityColour.has_value())
        object->setProperty(Keys::cableActivityColour, static_cast<juce::int64>(*p.cableActivityColour));
    object->setProperty(Keys::trackpadPanSpeed, widened(p.trackpadPanSpeed));
    object->setProperty(Keys::relativityGridMode, p.relativityGridMode);
    object->setProperty(Keys::relativityGridStrength, widened(p.relativityGridStrength));
    object->setProperty(Keys::relativityGridVisibility, widened(p.relativityGridVisibility));
    object->setProperty(Keys::glimvaneMode, p.glimvaneMode);
    // Stored by name, not by number, so the enumerators can be renumbered without changing what
    // existing files mean. A value outside the enumeration is saved as "Meaty".
    object->setProperty(Keys::frontPanelVisualStyle, getFrontPanelVisualStyleName(p.frontPanelVisualStyle));
    object->setProperty(Keys::customFolderLocation, p.customFolderLocation);
    return json;
}

} // namespace

// The names are both written to the file and compared on reading, so changing one turns files that
// hold the old name to Flat.
juce::String getFrontPanelVisualStyleName(FrontPanelVisualStyle style)
{
    switch (style)
    {
        case FrontPanelVisualStyle::Flat: return "Flat";
        case FrontPanelVisualStyle::Flatter: return "Flatter";
        case FrontPanelVisualStyle::Meaty:
        default: return "Meaty";
    }
}

// A stored false is a value and wins over a default of true; only a missing or null key gives the
// default.
bool getBoolPropertyOr(const juce::DynamicObject& object, const juce::Identifier& key, bool defaultValue)
{
    return hasValue(object, key) ? GraphCore::storedVarToBool(object.getProperty(key)) : defaultValue;
}

// Does not limit the result; callers that need a range or a finite number must check it
// themselves, as sanitize does.
float getFloatPropertyOr(const juce::DynamicObject& object, const juce::Identifier& key, float defaultValue)
{
    return hasValue(object, key) ? GraphCore::storedVarToFloat(object.getProperty(key)) : defaultValue;
}

juce::String getStringPropertyOr(const juce::DynamicObject& object, const juce::Identifier& key,
                                 const juce::String& defaultValue)
{
    return hasValue(object, key) ? GraphCore::storedVarToText(object.getProperty(key)) : defaultValue;
}

bool UserPreferences::isSupportedChannelCount(int count) noexcept
{
    return std::find(supportedChannelCounts.begin(), supportedChannelCounts.end(), count)
        != supportedChannelCounts.end();
}

juce::File UserPreferences::getSettingsFile()
{
    // Without a home folder the application-data folder would resolve to one at the file-system root.
    if (juce::File::getSpecialLocation(juce::File::userHomeDirectory) == juce::File())
        return {};
    const auto base = juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory);
    if (base == juce::File())
        return {};
    return base.getChildFile("Vostrelle").getChildFile("Quillmere").getChildFile("settings.json");
}

UserPreferences UserPreferences::load()
{
    return load(getSettingsFile());
}

// The early returns hand out the defaults without sanitising them, which holds only while each
// default in the header lies within the limits set in sanitize. Keep the two in step when changing
// either.
UserPreferences UserPreferences::load(const juce::File& settingsFile)
{
    UserPreferences preferences;
    if (settingsFile == juce::File() || ! settingsFile.existsAsFile())
        return preferences;

    // A hand-edited or damaged file is read like a patch file: checked before JUCE's parser walks it.
    const auto text = Serialization::loadStoredFormText(settingsFile);
    if (! text.has_value())
        return preferences;
    // `object` below points into this var, so the var has to outlive the reading.
    const auto parsed = Serialization::parseCheckedJson(*text).value;
    const auto* object = parsed.getDynamicObject();
    // Valid JSON that is not an object, such as an array or a bare number, ends here with the
    // defaults.
    if (object == nullptr)
        return preferences;

    readFrom(*object, preferences);
    sanitize(preferences);
    return preferences;
}

// Running it twice gives the same record as running it once, so load and save can both apply it.
void UserPreferences::sanitize(UserPreferences& p)
{
    // The number read from the file is dropped: a record stored as version 7 is 10 from here on,
    // and is saved as 10.
    p.version = currentVersion;
    // An unsupported count becomes stereo, not the nearest supported one: 12 gives 2, not 8 or 16.
    if (! isSupportedChannelCount(p.inputChannels))
        p.inputChannels = 2;
    if (! isSupportedChannelCount(p.outputChannels))
        p.outputChannels = 2;

    p.cableActivityDecay = finiteClamped(p.cableActivityDecay, 0.94f, 0.8f, 0.99f);
    p.cableActivityIntensity = finiteClamped(p.cableActivityIntensity, 100.0f, 0.0f, 100.0f);

    if (p.cableActivityColour.has_value())
    {
        // Alpha is forced to full before the comparison, so 0x00FF483C also counts as the built-in
        // colour and is reset to unset. Any other colour is kept opaque: 0x00112233 becomes
        // 0xFF112233. The built-in colour thus has a single form, and two records that use it
        // compare equal.
        const auto opaque = *p.cableActivityColour | 0xFF000000u;
        if (opaque == builtInCableActivityColour)
            p.cableActivityColour.reset();
        else
            p.cableActivityColour = opaque;
    }

    // An infinity clamps to the nearer bound; not-a-number, which only a hand-edited file can carry,
    // would pass any clamp, so it takes the default like every other float here.
    p.trackpadPanSpeed = std::isnan(p.trackpadPanSpeed) ? 10.0f : std::clamp(p.trackpadPanSpeed, 1.0f, 500.0f);

    // Integers have no not-a-number case, so a plain clamp is enough: 7 becomes 2 and -1 becomes
    // 0.
    p.relativityGridMode = std::clamp(p.relativityGridMode, 0, 2);
    p.relativityGridStrength = finiteClamped(p.relativityGridStrength, 0.6f, 0.0f, 1.0f);
    p.relativityGridVisibility = finiteClamped(p.relativityGridVisibility, 0.0f, 0.0f, 1.0f);
    p.glimvaneMode = std::clamp(p.glimvaneMode, 0, 2);
    p.fineTuningFactor = finiteClamped(p.fineTuningFactor, 0.1f, 0.01f, 1.0f);
    p.knobWheelSensitivity = finiteClamped(p.knobWheelSensitivity, 0.1f, 0.01f, 0.5f);
    p.undoNotificationDurationSeconds = finiteClamped(p.undoNotificationDurationSeconds, 3.6f, 0.5f, 10.0f);
    p.undoNotificationScale = finiteClamped(p.undoNotificationScale, 1.2f, 0.75f, 2.0f);
}

bool UserPreferences::save(const UserPreferences& preferences)
{
    return save(preferences, getSettingsFile());
}

bool UserPreferences::save(const UserPreferences& preferences, const juce::File& settingsFile)
{
    auto copy = preferences;
    // Has to come before toJson, which writes the fields as they stand, without limits of its own.
    sanitize(copy);
    const auto json = toJson(copy);

    // A folder in the file's place stays: it may hold something of the user's.
    if (settingsFile == juce::File() || settingsFile.isDirectory()
        || settingsFile.getParentDirectory().createDirectory().failed())
        return false;

    // The false asks JUCE for text over several lines, which keeps the file readable for editing
    // by hand.
    return Serialization::replaceFileWithCheckedText(settingsFile, juce::JSON::toString(json, false));
}

} // namespace Vostrelle::Quillmere::Plugin
