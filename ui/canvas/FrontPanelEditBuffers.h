#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace Vostrelle::Quillmere::UI
{

// Loads a fixed-size edit buffer: zeroed whole, then the text's first bytes, at most one short of the size,
// so the buffer stays zero-terminated even when a long text is cut inside a character.
template <std::size_t size>
void copyToEditBuffer(std::array<char, size>& buffer, const juce::String& text)
{
    buffer.fill(0);
    const char* bytes = text.toRawUTF8();
    std::memcpy(buffer.data(), bytes, std::min(std::strlen(bytes), size - 1));
}

// Reloads the buffer when it was loaded from another object than `key`, and remembers the key.
template <std::size_t size>
void reloadEditBuffer(std::array<char, size>& buffer, std::string& loadedKey, const std::string& key, const juce::String& text)
{
    if (loadedKey == key)
        return;
    copyToEditBuffer(buffer, text);
    loadedKey = key;
}

inline juce::String editBufferText(const char* buffer) { return juce::String::fromUTF8(buffer); }

} // namespace Vostrelle::Quillmere::UI
