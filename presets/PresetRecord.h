#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vostrelle::Quillmere::Presets
{

inline constexpr int presetKindPatch = 0;
inline constexpr int presetKindSubmodule = 1;

inline constexpr int presetSourceFactory = 0;
inline constexpr int presetSourceUser = 1;

inline constexpr int presetCategorySubmodules = 13;
inline constexpr int presetCategoryMisc = 14;
inline constexpr int presetCategoryWelcome = 15;

// One factory patch, factory submodule or user preset file that the preset library knows. A plain value,
// copied freely between the index thread, the message thread and the OpenGL thread.
struct PresetRecord
{
    // Unique within one index build: the patch id for a factory record, "welcome:" + the patch id for its
    // Welcome copy, "file:" + the full path for a user file.
    std::string id;
    std::optional<std::string> patchId;
    std::string title;
    std::string author;
    std::string description;
    int kind = presetKindPatch;
    int category = presetCategoryMisc;
    std::vector<std::string> tags;
    int source = presetSourceUser;
    std::string sourceName;
    std::string folder;
    juce::File file;
    // The embedded resource that holds a factory record's patch; empty for user records.
    std::string resourceName;
    std::int64_t size = 0;
    std::int64_t modificationTime = 0;
    bool hidden = false;
    // The factory list names a resource that is not embedded: the record shows, but cannot be loaded.
    bool missing = false;

    // True when the record names a resource, or a file that exists and is not a folder. Does not look at
    // `missing`.
    bool hasPatchSource() const;
};

struct PresetCategoryInfo
{
    int id;
    std::string_view key;
    std::string_view displayName;
};

// In the order the browser lists the categories and in which lookups scan them, Welcome first.
inline constexpr std::array<PresetCategoryInfo, 16> presetCategoryTable { {
    { 15, "welcome", "Welcome" },
    { 0, "reverb", "Reverb" },
    { 1, "delay", "Delay" },
    { 2, "modulation", "Modulation" },
    { 3, "pitch", "Pitch / Width" },
    { 4, "filter_eq", "Filter / EQ" },
    { 5, "dynamics", "Dynamics" },
    { 6, "distortion", "Distortion / Saturation" },
    { 7, "spatial", "Spatial" },
    { 8, "multi_fx", "Multi-FX" },
    { 9, "atmospheres", "Atmospheres" },
    { 10, "experimental", "Experimental" },
    { 11, "utility", "Utility" },
    { 12, "templates", "Templates" },
    { 13, "submodules", "Submodules" },
    { 14, "misc", "Misc" },
} };

// The category key for a free text: lower-case ASCII words joined by "_", with the known aliases mapped.
// The result may name no category.
std::string normalisePresetCategory(std::string_view text);
// The category id for a free text; 14 (misc) when it names none.
int presetCategoryFromText(std::string_view text);
// "Misc" and "misc" for an id that no category has.
std::string_view presetCategoryDisplayName(int id);
std::string_view presetCategoryKey(int id);
// "Factory / Reverb", "User / Live/Drums", "User".
std::string presetSourceLabel(const PresetRecord& record);

} // namespace Vostrelle::Quillmere::Presets
