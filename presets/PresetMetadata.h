#pragma once

#include "PresetRecord.h"

#include <juce_core/juce_core.h>

#include <string>

namespace Vostrelle::Quillmere::Presets
{

// Reading the descriptive keys of patch files and list entries, the same way for factory and user presets.

// A JSON value as trimmed text; absent keys and JSON null read as empty text.
std::string presetText(const juce::var& value);
// The property of a JSON object as trimmed text; empty when `object` is no object.
std::string presetTextProperty(const juce::var& object, const juce::Identifier& key);

enum class PresetPatchIdSource
{
    // Factory records: the list's patch id wins over the file's.
    ignored,
    // User records: a non-empty "patchId" of the file identifies the patch.
    fromMetadata
};

// Fills the record from the patch's "metadata" object, or from the root when there is none: a non-empty
// title replaces the title; author, description and tags replace theirs even when empty; a non-empty
// category sets the category. Text that is not a JSON object leaves the record as it was.
void readPresetMetadata(PresetRecord& record, const juce::String& patchText, PresetPatchIdSource patchIdSource);

} // namespace Vostrelle::Quillmere::Presets
