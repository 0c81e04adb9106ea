#pragma once

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstring>

namespace Vostrelle::Quillmere::Tests
{

// A text holding the bytes exactly as given, up to the first zero byte, valid UTF-8 or not: what a caller
// that built its text from a file's bytes may hand over. JUCE's own constructors re-encode broken sequences,
// and one of them copies the bytes into room it measured by decoding, which can be too small.
inline juce::String rawText(const void* data, std::size_t size)
{
    if (const auto* zero = std::memchr(data, 0, size))
        size = static_cast<std::size_t>(static_cast<const char*>(zero) - static_cast<const char*>(data));
    juce::String text;
    text.preallocateBytes(size + 1);
    auto* bytes = const_cast<char*>(text.getCharPointer().getAddress());
    std::memcpy(bytes, data, size);
    bytes[size] = 0;
    return text;
}

inline juce::String rawText(const juce::MemoryBlock& block) { return rawText(block.getData(), block.getSize()); }

} // namespace Vostrelle::Quillmere::Tests
