#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace Vostrelle::Quillmere::Plugin
{

enum class FrontPanelVisualStyle : std::uint8_t
{
    Meaty = 0,
    Flat = 1,
    Flatter = 2
};

// "Meaty", "Flat" or "Flatter"; "Meaty" for a value outside the enumeration.
juce::String getFrontPanelVisualStyleName(FrontPanelVisualStyle style);

// The per-user preferences, shared by every instance on the machine through "settings.json". Plain data:
// each processor keeps its own copy, and the last instance to save decides what the file holds.
struct UserPreferences
{
    static constexpr std::int32_t currentVersion = 10;
    static constexpr std::uint32_t builtInCableActivityColour = 0xFFFF483Cu;

    std::int32_t version = currentVersion;
    std::int32_t inputChannels = 2;
    std::int32_t outputChannels = 2;
    bool useGpuGraphRenderer = true;
    bool useCatenaryCables = false;
    bool useAnimationSequence = true;
    bool useLinearKnobDrag = true;
    float fineTuningFactor = 0.1f;
    float knobWheelSensitivity = 0.1f;
    float undoNotificationDurationSeconds = 3.6f;
    float undoNotificationScale = 1.2f;
    bool autoFitFrontPanelEditor = false;
    bool safetyOutputClampEnabled = true;
    bool showCableActivity = true;
    float cableActivityDecay = 0.94f;
    float cableActivityIntensity = 100.0f;
    // ARGB; unset means the built-in colour.
    std::optional<std::uint32_t> cableActivityColour;
    float trackpadPanSpeed = 10.0f;
    std::int32_t relativityGridMode = 0;
    float relativityGridStrength = 0.6f;
    float relativityGridVisibility = 0.0f;
    std::int32_t glimvaneMode = 0;
    FrontPanelVisualStyle frontPanelVisualStyle = FrontPanelVisualStyle::Flat;
    juce::String customFolderLocation;

    // "settings.json" in "Vostrelle/Quillmere" under the user's application-data folder. Neither checks
    // nor creates anything. Empty when that folder cannot be determined, so that nothing is ever read
    // from or written to a folder relative to wherever the host happens to run.
    static juce::File getSettingsFile();

    // Defaults, overlaid by the file when it holds a JSON object, then sanitised. Never fails and never
    // writes: a missing or unreadable file gives the defaults.
    static UserPreferences load();
    static UserPreferences load(const juce::File& settingsFile);

    // Brings every field into its allowed set, in place.
    static void sanitize(UserPreferences& preferences);

    // Writes a sanitised copy, creating the folders it needs; the caller's record is left as it is.
    // True when the file was written.
    static bool save(const UserPreferences& preferences);
    static bool save(const UserPreferences& preferences, const juce::File& settingsFile);

    // True for the channel counts a main bus may have: 1, 2, 4, 6, 8, 16 and 32.
    static bool isSupportedChannelCount(int count) noexcept;

    bool operator==(const UserPreferences&) const = default;
};

// Readers of one member of a parsed JSON object: the default when the key is missing or null, else the
// value through JUCE's conversions. The integer reader is the engine settings' getIntPropertyOr.
bool getBoolPropertyOr(const juce::DynamicObject& object, const juce::Identifier& key, bool defaultValue);
float getFloatPropertyOr(const juce::DynamicObject& object, const juce::Identifier& key, float defaultValue);
juce::String getStringPropertyOr(const juce::DynamicObject& object, const juce::Identifier& key,
                                 const juce::String& defaultValue);

} // namespace Vostrelle::Quillmere::Plugin
