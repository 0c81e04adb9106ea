#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace Vostrelle::Quillmere::Serialization
{

// Writes `text` with CR LF line ends to a hidden file beside `target`, checks that every byte was written,
// and only then moves it over the target: a failed or short write leaves whatever the target held.
// (JUCE's replaceWithText ignores errors on its temporary file.)
bool replaceFileWithCheckedText(const juce::File& target, const juce::String& text);

// The text of a file from outside (a patch, a preset, the preferences), or none when it cannot be read or is
// larger than any stored form may be: reading it whole would block the caller and take its size in memory.
std::optional<juce::String> loadStoredFormText(const juce::File& file);

} // namespace Vostrelle::Quillmere::Serialization
