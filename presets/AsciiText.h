#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace Vostrelle::Quillmere::Presets
{

// Preset names, categories and searches fold only ASCII letters, byte by byte: a UTF-8 text keeps every
// other byte as it is, so no locale can change a key or a match.

inline bool isAsciiLetterOrDigit(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

inline char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool isAsciiWhiteSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string_view trimAscii(std::string_view text) noexcept
{
    while (! text.empty() && isAsciiWhiteSpace(text.front()))
        text.remove_prefix(1);
    while (! text.empty() && isAsciiWhiteSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// True when `needle` occurs in `haystack` with ASCII capitals folded in both; an empty needle occurs
// everywhere.
inline bool containsIgnoringAsciiCase(std::string_view haystack, std::string_view needle) noexcept
{
    return needle.empty()
           || std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                          [](char a, char b) { return asciiLower(a) == asciiLower(b); })
                  != haystack.end();
}

inline bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) noexcept
{
    return text.size() >= suffix.size()
           && std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                         [](char a, char b) { return asciiLower(a) == asciiLower(b); });
}

} // namespace Vostrelle::Quillmere::Presets
