/*
 * Checks how user preferences are read from a JSON settings file, repaired and written back. The
 * fixture gives each test a private folder and a settings path inside it; tests put text, raw
 * bytes or odd kinds of file at that path, call load and compare the result with expected values
 * or with a default-constructed object. Saving is checked by parsing the written file and by
 * loading it back. sanitize is also run directly, without a file. One test changes the HOME
 * variable of the whole process and then restores it.
 */
#include "plugin/UserPreferences.h"
#include "plugin/PrivateFolder.h"
#include "serialization/StoredFormLimits.h"
#include "support/SpecialFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace Vostrelle::Quillmere::Plugin;
using Vostrelle::Quillmere::Tests::PrivateFolder;

namespace
{

// The order matters as well as the names: saved files are compared with this list element by
// element. A new preference that is saved needs its place here.
const std::vector<juce::String> keysInOrder {
    "version",
    "inputChannels",
    "outputChannels",
    "useGpuGraphRenderer",
    "useCatenaryCables",
    "useAnimationSequence",
    "useLinearKnobDrag",
    "fineTuningFactor",
    "knobWheelSensitivity",
    "undoNotificationDurationSeconds",
    "undoNotificationScale",
    "autoFitFrontPanelEditor",
    "safetyOutputClampEnabled",
    "showCableActivity",
    "cableActivityDecay",
    "cableActivityIntensity",
    "cableActivityColour",
    "trackpadPanSpeed",
    "relativityGridMode",
    "relativityGridStrength",
    "relativityGridVisibility",
    "glimvaneMode",
    "frontPanelVisualStyle",
    "customFolderLocation",
};

// The colour is the one key that save leaves out when it is unset, so a file saved from default
// preferences has these 23 of the 24 keys.
std::vector<juce::String> keysWithoutColour()
{
    auto keys = keysInOrder;
    std::erase(keys, juce::String("cableActivityColour"));
    return keys;
}

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

class UserPreferencesFile : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running without a real folder.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    // An ASSERT in a helper returns from the helper alone: the test is marked failed but carries
    // on with whatever file is there.
    void write(const juce::String& text) const
    {
        ASSERT_TRUE(settingsFile.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(settingsFile.replaceWithText(text));
    }

    void writeBytes(const juce::MemoryBlock& bytes) const
    {
        ASSERT_TRUE(settingsFile.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE(settingsFile.replaceWithData(bytes.getData(), bytes.getSize()));
    }

    juce::var readJson() const { return juce::JSON::parse(settingsFile.loadFileAsString()); }

    // Lists the names in the order the parsed object holds them, which is their order in the file.
    // Anything but a JSON object, such as the result of a failed parse, gives an empty list.
    static std::vector<juce::String> keysOf(const juce::var& json)
    {
        std::vector<juce::String> keys;
        if (auto* object = json.getDynamicObject())
            for (const auto& property : object->getProperties())
                keys.push_back(property.name.toString());
        return keys;
    }

    // Must stay declared before settingsFile, whose initialiser calls folder.get(); members are
    // initialised in order of declaration.
    PrivateFolder folder;
    // Two folders deep, as in the user's application-data folder, so that a save has folders to create.
    juce::File settingsFile = folder.get().getChildFile("Vostrelle/Quillmere/settings.json");
};

TEST_F(UserPreferencesFile, MissingFileGivesDefaultsAndCreatesNothing)
{
    const auto loaded = UserPreferences::load(settingsFile);

    EXPECT_EQ(loaded, UserPreferences {});
    EXPECT_EQ(loaded.version, 10);
    EXPECT_EQ(loaded.inputChannels, 2);
    EXPECT_EQ(loaded.outputChannels, 2);
    EXPECT_FLOAT_EQ(loaded.trackpadPanSpeed, 10.0f);
    EXPECT_EQ(loaded.frontPanelVisualStyle, FrontPanelVisualStyle::Flat);
    EXPECT_FALSE(loaded.cableActivityColour.has_value());
    EXPECT_TRUE(loaded.safetyOutputClampEnabled);
    // Folders are counted too, so load may not even create the parents of the missing file.
    EXPECT_EQ(folder.get().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);

    EXPECT_EQ(UserPreferences::load(juce::File()), UserPreferences {});
}

TEST_F(UserPreferencesFile, UnusableContentGivesDefaults)
{
    // The rows cover valid JSON that is not an object, an empty file, an object without its
    // closing brace, and text that is not JSON. No key is taken from the unclosed object:
    // inputChannels stays 2, not 4.
    for (const auto* text : { "[1, 2, 3]", "null", "", "42", "\"inputChannels\"", "{\"inputChannels\": 4",
                              "inputChannels = 4" })
    {
        write(text);
        EXPECT_EQ(UserPreferences::load(settingsFile), UserPreferences {}) << text;
    }

    // The last row's file has to go first, since a folder cannot be created under a name already
    // taken. load then meets a path that exists but is no file.
    ASSERT_TRUE(settingsFile.deleteFile());
    ASSERT_TRUE(settingsFile.createDirectory().wasOk());
    EXPECT_EQ(UserPreferences::load(settingsFile), UserPreferences {});
}

TEST_F(UserPreferencesFile, ALinkToADeviceAPipeOrAnOversizedFileGivesDefaults)
{
    // Each is put in the settings file's place: the reader must neither wait on it nor read it whole.
    ASSERT_TRUE(settingsFile.getParentDirectory().createDirectory().wasOk());
    const auto special = Vostrelle::Quillmere::Tests::makeSpecialFiles(
        folder.get(), ".json", Vostrelle::Quillmere::Serialization::maximumStoredFormBytes);
    // Without this check a short or empty list would let the loop pass after testing little or
    // nothing.
    ASSERT_EQ(special.size(), 3u);
    for (const auto& [kind, file] : special)
    {
        // rename moves the directory entry itself: a link stays a link, a pipe is not opened, and
        // what the round before left there is replaced.
        ASSERT_EQ(std::rename(file.getFullPathName().toRawUTF8(), settingsFile.getFullPathName().toRawUTF8()), 0);
        EXPECT_EQ(UserPreferences::load(settingsFile), UserPreferences {}) << kind;
    }
}

TEST_F(UserPreferencesFile, ReadsUtf8AndUtf16TextByItsByteOrderMark)
{
    // The ü is given as a JSON escape, so this literal stays plain ASCII and the parser produces
    // the letter.
    const juce::String json { "{\"outputChannels\": 8, \"customFolderLocation\": \"/m\\u00fcsik\"}" };

    juce::MemoryOutputStream utf8;
    // The writeText call that follows is told to write neither UTF-16 nor a mark, so the mark's
    // three bytes go in by hand.
    utf8.write("\xef\xbb\xbf", 3);
    utf8.writeText(json, false, false, nullptr);
    writeBytes(utf8.getMemoryBlock());
    auto loaded = UserPreferences::load(settingsFile);
    EXPECT_EQ(loaded.outputChannels, 8);
    EXPECT_EQ(loaded.customFolderLocation, juce::String(juce::CharPointer_UTF8("/m\xc3\xbcsik")));

    juce::MemoryOutputStream utf16;
    // The two true arguments ask for UTF-16 and for its byte order mark.
    utf16.writeText(json, true, true, nullptr);
    writeBytes(utf16.getMemoryBlock());
    loaded = UserPreferences::load(settingsFile);
    EXPECT_EQ(loaded.outputChannels, 8);
    EXPECT_EQ(loaded.customFolderLocation, juce::String(juce::CharPointer_UTF8("/m\xc3\xbcsik")));
}

// Each row is a small settings file, and keys it leaves out take their defaults.
// glimvaneModeEnabled counts only while glimvaneMode is missing or null: true with 2 gives 2, true
// with null gives 1. A stored version is not kept, so 3 loads as 10.
TEST_F(UserPreferencesFile, LoadReadsEachKeyAndRepairsItsValue)
{
    struct Case
    {
        const char* json;
        std::function<void(const UserPreferences&)> check;
    };
    // A colour keeps its low 32 bits, has its alpha set to FF, and is left unset if the result is
    // the built-in 0xFFFF483C. So 16730172 (0x00FF483C) loads as no colour, while 65280
    // (0x0000FF00) loads as 0xFF00FF00. Out-of-range fractions are clamped, as with pan speed,
    // where 0 gives 1 and 1e300 gives 500. A style name may differ in case, as MEATY does, but an
    // unknown name or a number gives Flat.
    const std::vector<Case> cases {
        { R"({"inputChannels": 3})", [](const auto& p) { EXPECT_EQ(p.inputChannels, 2); } },
        { R"({"inputChannels": 16, "outputChannels": 32})",
          [](const auto& p) {
              // Channel counts are not moved to the nearest accepted one: 3 and 0 both give 2,
              // while 16 and 32 pass. A number in quotes is read as a number, so "4" gives 4.
              EXPECT_EQ(p.inputChannels, 16);
              EXPECT_EQ(p.outputChannels, 32);
          } },
        { R"({"outputChannels": 0})", [](const auto& p) { EXPECT_EQ(p.outputChannels, 2); } },
        { R"({"inputChannels": "4"})", [](const auto& p) { EXPECT_EQ(p.inputChannels, 4); } },
        { R"({"version": 3})", [](const auto& p) { EXPECT_EQ(p.version, 10); } },
        { R"({"glimvaneModeEnabled": true})", [](const auto& p) { EXPECT_EQ(p.glimvaneMode, 1); } },
        { R"({"glimvaneModeEnabled": false})", [](const auto& p) { EXPECT_EQ(p.glimvaneMode, 0); } },
        { R"({"glimvaneModeEnabled": true, "glimvaneMode": 2})", [](const auto& p) { EXPECT_EQ(p.glimvaneMode, 2); } },
        { R"({"glimvaneModeEnabled": true, "glimvaneMode": null})",
          [](const auto& p) { EXPECT_EQ(p.glimvaneMode, 1); } },
        { R"({"glimvaneMode": 5})", [](const auto& p) { EXPECT_EQ(p.glimvaneMode, 2); } },
        { R"({"glimvaneMode": -1})", [](const auto& p) { EXPECT_EQ(p.glimvaneMode, 0); } },
        { R"({"relativityGridMode": 9})", [](const auto& p) { EXPECT_EQ(p.relativityGridMode, 2); } },
        { R"({"frontPanelVisualStyle": "flatter"})",
          [](const auto& p) { EXPECT_EQ(p.frontPanelVisualStyle, FrontPanelVisualStyle::Flatter); } },
        { R"({"frontPanelVisualStyle": "MEATY"})",
          [](const auto& p) { EXPECT_EQ(p.frontPanelVisualStyle, FrontPanelVisualStyle::Meaty); } },
        { R"({"frontPanelVisualStyle": "Chunky"})",
          [](const auto& p) { EXPECT_EQ(p.frontPanelVisualStyle, FrontPanelVisualStyle::Flat); } },
        { R"({"frontPanelVisualStyle": 0})",
          [](const auto& p) { EXPECT_EQ(p.frontPanelVisualStyle, FrontPanelVisualStyle::Flat); } },
        { R"({"cableActivityColour": 16730172})",
          [](const auto& p) { EXPECT_FALSE(p.cableActivityColour.has_value()); } },
        { R"({"cableActivityColour": 306137148})", // 0x123F483C: only the alpha changes
          [](const auto& p) { EXPECT_EQ(p.cableActivityColour, std::optional<std::uint32_t>(0xFF3F483Cu)); } },
        { R"({"cableActivityColour": 2164213820})", // 0x80FF483C: the built-in colour at another alpha
          [](const auto& p) { EXPECT_FALSE(p.cableActivityColour.has_value()); } },
        { R"({"cableActivityColour": 4278255360})",
          [](const auto& p) { EXPECT_EQ(p.cableActivityColour, std::optional<std::uint32_t>(0xFF00FF00u)); } },
        { R"({"cableActivityColour": 65280})",
          [](const auto& p) { EXPECT_EQ(p.cableActivityColour, std::optional<std::uint32_t>(0xFF00FF00u)); } },
        { R"({"cableActivityColour": 8589934847})", // bits above 32 are dropped: 0x2000000FF
          [](const auto& p) { EXPECT_EQ(p.cableActivityColour, std::optional<std::uint32_t>(0xFF0000FFu)); } },
        { R"({"cableActivityColour": null})", [](const auto& p) { EXPECT_FALSE(p.cableActivityColour.has_value()); } },
        { R"({"cableActivityDecay": 1.5})", [](const auto& p) { EXPECT_FLOAT_EQ(p.cableActivityDecay, 0.99f); } },
        { R"({"cableActivityIntensity": -5})",
          [](const auto& p) { EXPECT_FLOAT_EQ(p.cableActivityIntensity, 0.0f); } },
        { R"({"trackpadPanSpeed": 0})", [](const auto& p) { EXPECT_FLOAT_EQ(p.trackpadPanSpeed, 1.0f); } },
        { R"({"trackpadPanSpeed": 1e300})", [](const auto& p) { EXPECT_FLOAT_EQ(p.trackpadPanSpeed, 500.0f); } },
        { R"({"trackpadPanSpeed": null})", [](const auto& p) { EXPECT_FLOAT_EQ(p.trackpadPanSpeed, 10.0f); } },
        { R"({"knobWheelSensitivity": 0.9})",
          [](const auto& p) { EXPECT_FLOAT_EQ(p.knobWheelSensitivity, 0.5f); } },
        { R"({"undoNotificationScale": 0.1})",
          [](const auto& p) { EXPECT_FLOAT_EQ(p.undoNotificationScale, 0.75f); } },
        { R"({"fineTuningFactor": "0.5"})", [](const auto& p) { EXPECT_FLOAT_EQ(p.fineTuningFactor, 0.5f); } },
        { R"({"useGpuGraphRenderer": 0, "useCatenaryCables": 2, "safetyOutputClampEnabled": false})",
          [](const auto& p) {
              // A number is accepted for a switch: 0 is read as off and 2 as on.
              EXPECT_FALSE(p.useGpuGraphRenderer);
              EXPECT_TRUE(p.useCatenaryCables);
              EXPECT_FALSE(p.safetyOutputClampEnabled);
          } },
        { R"({"useAnimationSequence": null, "customFolderLocation": null})",
          [](const auto& p) {
              // A null is not read as false: the switch keeps its default of on, and the folder
              // stays empty.
              EXPECT_TRUE(p.useAnimationSequence);
              EXPECT_TRUE(p.customFolderLocation.isEmpty());
          } },
        { R"({"customFolderLocation": "/home/someone/Patches", "unknownKey": [1, 2]})",
          [](const auto& p) { EXPECT_EQ(p.customFolderLocation, "/home/someone/Patches"); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.json);
        // Replaces the whole file, so no key from the row before can reach this one.
        write(c.json);
        c.check(UserPreferences::load(settingsFile));
    }
}

// sanitize changes its argument in place. NaN has no nearest limit, so a fixed value replaces it:
// for pan speed 10, its default. Infinity is not treated alike in all fields: pan speed and
// intensity are clamped to 500 and 100, but wheel sensitivity becomes 0.1, not the 0.5 that 0.9 is
// cut to on load, and the notification scale becomes 1.2 although 1.93 is accepted. One common
// clamp for all fields would break these rows.
TEST(UserPreferences, SanitizeRepairsNonFiniteAndOutOfRangeValues)
{
    struct Case
    {
        const char* name;
        std::function<void(UserPreferences&)> set;
        std::function<void(const UserPreferences&)> check;
    };
    const std::vector<Case> cases {
        { "decay nan", [](auto& p) { p.cableActivityDecay = notANumber; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.cableActivityDecay, 0.94f); } },
        { "decay low", [](auto& p) { p.cableActivityDecay = 0.1f; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.cableActivityDecay, 0.8f); } },
        { "intensity inf", [](auto& p) { p.cableActivityIntensity = inf; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.cableActivityIntensity, 100.0f); } },
        { "pan speed +inf", [](auto& p) { p.trackpadPanSpeed = inf; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.trackpadPanSpeed, 500.0f); } },
        { "pan speed -inf", [](auto& p) { p.trackpadPanSpeed = -inf; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.trackpadPanSpeed, 1.0f); } },
        { "pan speed nan", [](auto& p) { p.trackpadPanSpeed = notANumber; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.trackpadPanSpeed, 10.0f); } },
        { "grid strength nan", [](auto& p) { p.relativityGridStrength = notANumber; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.relativityGridStrength, 0.6f); } },
        { "grid strength high", [](auto& p) { p.relativityGridStrength = 3.0f; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.relativityGridStrength, 1.0f); } },
        { "grid visibility -inf", [](auto& p) { p.relativityGridVisibility = -inf; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.relativityGridVisibility, 0.0f); } },
        { "fine tuning nan", [](auto& p) { p.fineTuningFactor = notANumber; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.fineTuningFactor, 0.1f); } },
        { "fine tuning low", [](auto& p) { p.fineTuningFactor = 0.0f; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.fineTuningFactor, 0.01f); } },
        { "wheel inf", [](auto& p) { p.knobWheelSensitivity = inf; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.knobWheelSensitivity, 0.1f); } },
        { "duration nan", [](auto& p) { p.undoNotificationDurationSeconds = notANumber; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.undoNotificationDurationSeconds, 3.6f); } },
        { "duration high", [](auto& p) { p.undoNotificationDurationSeconds = 60.0f; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.undoNotificationDurationSeconds, 10.0f); } },
        { "scale inf", [](auto& p) { p.undoNotificationScale = inf; },
          [](const auto& p) { EXPECT_FLOAT_EQ(p.undoNotificationScale, 1.2f); } },
        { "channels", [](auto& p) { p.inputChannels = 5; p.outputChannels = -2; },
          [](const auto& p) {
              EXPECT_EQ(p.inputChannels, 2);
              EXPECT_EQ(p.outputChannels, 2);
          } },
        { "colour alpha", [](auto& p) { p.cableActivityColour = 0x00123456u; },
          [](const auto& p) { EXPECT_EQ(p.cableActivityColour, std::optional<std::uint32_t>(0xFF123456u)); } },
        { "built-in colour", [](auto& p) { p.cableActivityColour = 0xFFFF483Cu; },
          [](const auto& p) { EXPECT_FALSE(p.cableActivityColour.has_value()); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Made afresh for each row, so only the fields that the row sets differ from the defaults.
        UserPreferences preferences;
        c.set(preferences);
        UserPreferences::sanitize(preferences);
        c.check(preferences);
        EXPECT_EQ(preferences.version, 10);
    }
}

TEST_F(UserPreferencesFile, SaveWritesASanitisedCopyWithEveryKeyInOrder)
{
    UserPreferences preferences;
    // Above the upper limit of 1: the file gets 1, while the caller's object must still hold 7
    // after the save.
    preferences.fineTuningFactor = 7.0f;
    preferences.version = 3;
    // The value 7 names no style and is written as Meaty, not as the default Flat.
    preferences.frontPanelVisualStyle = static_cast<FrontPanelVisualStyle>(7);

    ASSERT_TRUE(UserPreferences::save(preferences, settingsFile));
    EXPECT_FLOAT_EQ(preferences.fineTuningFactor, 7.0f);
    EXPECT_EQ(preferences.version, 3);

    auto json = readJson();
    EXPECT_EQ(keysOf(json), keysWithoutColour());
    // The JSON types matter, not only the values: fineTuningFactor is exactly 1 here and must
    // still be written so that it parses as a double, not as an integer.
    EXPECT_TRUE(json["version"].isInt());
    EXPECT_EQ(static_cast<int>(json["version"]), 10);
    EXPECT_TRUE(json["fineTuningFactor"].isDouble());
    EXPECT_DOUBLE_EQ(static_cast<double>(json["fineTuningFactor"]), 1.0);
    EXPECT_TRUE(json["useGpuGraphRenderer"].isBool());
    EXPECT_TRUE(json["glimvaneMode"].isInt());
    EXPECT_EQ(json["frontPanelVisualStyle"].toString(), "Meaty");
    EXPECT_TRUE(json["customFolderLocation"].isString());
    // The float 3.6f is not the double 3.6 but about 3.5999999, so the text needs enough digits to
    // bring that very number back.
    EXPECT_DOUBLE_EQ(static_cast<double>(json["undoNotificationDurationSeconds"]), static_cast<double>(3.6f));

    preferences.cableActivityColour = 0xFF00FF00u;
    ASSERT_TRUE(UserPreferences::save(preferences, settingsFile));
    json = readJson();
    EXPECT_EQ(keysOf(json), keysInOrder);
    // The colour is written unsigned: 0xFF00FF00 is 4278255360, too big for a 32-bit int, where
    // the same bits would read as -16711936.
    EXPECT_EQ(static_cast<juce::int64>(json["cableActivityColour"]), juce::int64 { 4278255360 });

    // A colour that sanitising unsets is not written at all.
    preferences.cableActivityColour = 0x00FF483Cu;
    // With its alpha set to FF this is 0xFFFF483C, the built-in colour, so the key that the
    // previous save wrote disappears.
    ASSERT_TRUE(UserPreferences::save(preferences, settingsFile));
    EXPECT_EQ(keysOf(readJson()), keysWithoutColour());
}

TEST_F(UserPreferencesFile, SaveWritesUtf8LinesEndingInCrLfAndLeavesNoTemporaryFile)
{
    UserPreferences preferences;
    preferences.customFolderLocation = juce::String(juce::CharPointer_UTF8("/home/\xc3\xa9mile/Patches"));
    ASSERT_TRUE(UserPreferences::save(preferences, settingsFile));
    // The first save creates the folders and the file; the second has to replace an existing file.
    ASSERT_TRUE(UserPreferences::save(preferences, settingsFile));

    // Raw bytes are compared because reading the file as text could hide a byte order mark.
    juce::MemoryBlock bytes;
    ASSERT_TRUE(settingsFile.loadFileAsData(bytes));
    const auto* data = static_cast<const char*>(bytes.getData());
    const auto size = bytes.getSize();
    ASSERT_GT(size, 3u);
    EXPECT_NE(std::string(data, 3), "\xef\xbb\xbf");

    int lines = 0;
    for (std::size_t i = 0; i < size; ++i)
    {
        // Together the two checks allow only CR LF pairs. In each, the index test comes first so
        // that no byte outside the data is read.
        if (data[i] == '\n')
        {
            ++lines;
            EXPECT_TRUE(i > 0 && data[i - 1] == '\r') << "bare line feed at byte " << i;
        }
        if (data[i] == '\r')
            EXPECT_TRUE(i + 1 < size && data[i + 1] == '\n') << "bare carriage return at byte " << i;
    }
    // With the colour unset 23 keys are written, and a line for each gives at least that many line
    // feeds. A file without line breaks would pass the loop but fail here.
    EXPECT_GE(lines, 23);
    EXPECT_EQ(UserPreferences::load(settingsFile).customFolderLocation, preferences.customFolderLocation);

    // The temporary file beside it was hidden; none must be left behind.
    EXPECT_EQ(settingsFile.getParentDirectory().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

// The numbers lie inside their accepted ranges and the colour has alpha FF, so sanitising changes
// nothing and a difference must come from writing or reading. A new preference should get a value
// other than its default here, as it would otherwise pass even if it were never saved.
TEST_F(UserPreferencesFile, SavedValuesLoadBackUnchanged)
{
    UserPreferences preferences;
    preferences.inputChannels = 32;
    preferences.outputChannels = 1;
    preferences.useGpuGraphRenderer = false;
    preferences.useCatenaryCables = true;
    preferences.useAnimationSequence = false;
    preferences.useLinearKnobDrag = false;
    preferences.fineTuningFactor = 0.37f;
    preferences.knobWheelSensitivity = 0.013f;
    preferences.undoNotificationDurationSeconds = 9.9f;
    preferences.undoNotificationScale = 1.93f;
    preferences.autoFitFrontPanelEditor = true;
    preferences.safetyOutputClampEnabled = false;
    preferences.showCableActivity = false;
    preferences.cableActivityDecay = 0.81f;
    preferences.cableActivityIntensity = 33.3f;
    preferences.cableActivityColour = 0xFF102030u;
    preferences.trackpadPanSpeed = 123.45f;
    preferences.relativityGridMode = 2;
    preferences.relativityGridStrength = 0.05f;
    preferences.relativityGridVisibility = 0.7f;
    preferences.glimvaneMode = 1;
    preferences.frontPanelVisualStyle = FrontPanelVisualStyle::Flatter;
    // Quotes and backslashes must be escaped in the JSON text and restored on reading.
    preferences.customFolderLocation = "/srv/patches with \"quotes\" and \\ slashes";

    ASSERT_TRUE(UserPreferences::save(preferences, settingsFile));
    EXPECT_EQ(UserPreferences::load(settingsFile), preferences);
}

TEST_F(UserPreferencesFile, SaveFailsWithoutWritingWhenTheFileCannotBePlaced)
{
    // A regular file where a folder is needed.
    ASSERT_TRUE(folder.get().getChildFile("Vostrelle").replaceWithText("not a folder"));
    // The parent folders cannot be created below a regular file, so save has to give up.
    EXPECT_FALSE(UserPreferences::save(UserPreferences {}, settingsFile));
    EXPECT_FALSE(settingsFile.exists());

    // A folder where the file is needed.
    const auto blocked = folder.get().getChildFile("elsewhere/settings.json");
    ASSERT_TRUE(blocked.createDirectory().wasOk());
    // The folder must still be there afterwards: save may not remove it to make room for its file.
    EXPECT_FALSE(UserPreferences::save(UserPreferences {}, blocked));
    EXPECT_TRUE(blocked.isDirectory());

    EXPECT_FALSE(UserPreferences::save(UserPreferences {}, juce::File()));
}

TEST(UserPreferences, SettingsFileLivesInTheVendorFolderOfTheApplicationData)
{
    const auto file = UserPreferences::getSettingsFile();
    EXPECT_EQ(file.getFileName(), "settings.json");
    EXPECT_EQ(file.getParentDirectory().getFileName(), "Quillmere");
    EXPECT_EQ(file.getParentDirectory().getParentDirectory().getFileName(), "Vostrelle");
    EXPECT_EQ(file.getParentDirectory().getParentDirectory().getParentDirectory(),
              juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory));
}

TEST(UserPreferences, NoSettingsFileWithoutAHomeFolder)
{
    // Copied at once, since the pointer from getenv may not hold after setenv. The empty optional
    // tells an unset HOME from one that is set but empty, as the two are restored differently.
    const std::optional<std::string> home = std::getenv("HOME") != nullptr
                                              ? std::optional<std::string>(std::getenv("HOME"))
                                              : std::nullopt;
    ::setenv("HOME", "", 1);
    const auto file = UserPreferences::getSettingsFile();
    // HOME belongs to the whole process, so it is put back before the first expectation and later
    // tests see the old value.
    if (home.has_value())
        ::setenv("HOME", home->c_str(), 1);
    else
        ::unsetenv("HOME");

    // An empty HOME yields a file without a path, which load answers with defaults and save with
    // false.
    EXPECT_EQ(file, juce::File());
    EXPECT_EQ(UserPreferences::load(file), UserPreferences {});
    EXPECT_FALSE(UserPreferences::save(UserPreferences {}, file));
}

TEST(UserPreferences, StyleNames)
{
    EXPECT_EQ(getFrontPanelVisualStyleName(FrontPanelVisualStyle::Meaty), "Meaty");
    EXPECT_EQ(getFrontPanelVisualStyleName(FrontPanelVisualStyle::Flat), "Flat");
    EXPECT_EQ(getFrontPanelVisualStyleName(FrontPanelVisualStyle::Flatter), "Flatter");
    // A value outside the three styles is named Meaty, whereas an unknown name read from a file
    // gives Flat.
    EXPECT_EQ(getFrontPanelVisualStyleName(static_cast<FrontPanelVisualStyle>(3)), "Meaty");
}

} // namespace
