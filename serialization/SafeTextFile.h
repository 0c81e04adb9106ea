#pragma once

#include "graphcore/RegularFile.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace Vostrelle::Quillmere::Serialization
{

// Writes `text` with CR LF line ends to a hidden file beside `target`, checks that every byte was written,
// and only then moves it over the target. A failed or short write, a failed flush or a full disk answers
// false and leaves whatever the target held; the hidden file is gone either way. (JUCE's replaceWithText
// ignores errors on its temporary file.)
bool replaceFileWithCheckedText(const juce::File& target, const juce::String& text);

// The text of a file from outside (a patch, a preset, the preferences), or none when it is not a regular file,
// cannot be read or is larger than any stored form may be: reading it would block the caller or take its size
// in memory. The second form says why a file was not read.
std::optional<juce::String> loadStoredFormText(const juce::File& file);
GraphCore::RegularFileText readStoredFormText(const juce::File& file);

} // namespace Vostrelle::Quillmere::Serialization
