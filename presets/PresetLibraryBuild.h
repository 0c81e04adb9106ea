#pragma once

#include "NamedResources.h"
#include "PresetRecord.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace Vostrelle::Quillmere::Presets
{

// One full listing of the presets a user can browse: the factory records and the patch and submodule
// files of the user preset folder, sorted. Builds read files and parse every patch, so only the preset
// index's thread runs them.

struct PresetLibraryBuild
{
    std::vector<PresetRecord> records;
    // The record count followed by " presets indexed".
    juce::String status;
};

// "Presets" in "Quillmere" in "Vostrelle" in the user's documents folder (the XDG documents folder on
// Linux); none when the system names no documents folder. Read only, never created.
juce::File userPresetFolder();

// The factory records, then the user records of `userFolder`, sorted stably by comparePresetRecords.
PresetLibraryBuild buildPresetLibrary(const NamedResourceTable& resources = embeddedResources(),
                                      const juce::File& userFolder = userPresetFolder());

// Appends a record for every ".p00tch" file below `userFolder`, then for every ".subp00tch" file, extensions
// in any letter case. Folders are listed recursively in name order and symbolic links are followed, each
// folder once however many links lead to it, so a link to an ancestor cannot make the walk endless.
// A folder that does not exist adds nothing.
void collectUserPresetRecords(std::vector<PresetRecord>& records, const juce::File& userFolder = userPresetFolder());

// The record of one user file below `root`, named after the file and filled from its metadata; an empty,
// unreadable or malformed file still gives a record. None when `file` is not an existing file.
std::optional<PresetRecord> userPresetRecordFromFile(const juce::File& file, const juce::File& root);

// A listed user record read again from its file, in the folder it was listed in; none when the file is gone.
std::optional<PresetRecord> rereadUserPresetRecord(const PresetRecord& listed);

// The order of a published list: Welcome copies first, then factory before user, then categories by
// display name, then titles ignoring letter case. Welcome records of one source keep their order.
bool comparePresetRecords(const PresetRecord& a, const PresetRecord& b);

} // namespace Vostrelle::Quillmere::Presets
