#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <limits>

// What every reader of a stored form from outside (a patch file, a host's project state) checks before a JUCE
// reader walks its bytes: JUCE's text and stream readers trust that text is UTF-8 and that sizes are sane.
namespace Vostrelle::Quillmere::Serialization
{

// Far above any real patch or project state (a patch of 1,000 modules with embedded panel images stays below
// 10 MB); reading a larger one would block the host's thread for seconds and take gigabytes of memory.
inline constexpr std::size_t maximumStoredFormBytes = 64u * 1024u * 1024u;

// True when the bytes, up to the first zero byte or `size`, are UTF-8 whose every sequence is complete.
// JUCE's character walkers step over a whole sequence at once, so a sequence cut off by the end of a text
// makes them read past it.
inline bool isValidUtf8(const void* data, std::size_t size)
{
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return false;
    return juce::CharPointer_UTF8::isValidString(static_cast<const juce::CharPointer_UTF8::CharType*>(data),
                                                 static_cast<int>(size));
}

// The raw bytes of a text, which may hold anything the code that made it was given.
inline bool isValidUtf8(const juce::String& text)
{
    return isValidUtf8(text.toRawUTF8(), text.getNumBytesAsUTF8());
}

} // namespace Vostrelle::Quillmere::Serialization
