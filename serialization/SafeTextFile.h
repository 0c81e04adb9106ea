#pragma once

#include <juce_core/juce_core.h>

namespace Vostrelle::Quillmere::Serialization
{

// Writes `text` with CR LF line ends to a hidden file beside `target`, checks that every byte was written,
// and only then moves it over the target: a failed or short write leaves whatever the target held.
// (JUCE's replaceWithText ignores errors on its temporary file.)
bool replaceFileWithCheckedText(const juce::File& target, const juce::String& text);

} // namespace Vostrelle::Quillmere::Serialization
