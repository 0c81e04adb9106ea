#pragma once

#include "StoredFormLimits.h"

#include <juce_core/juce_core.h>

#include <cstddef>

// JSON text from outside, checked before JUCE's parser reads it. That parser trusts its input in ways a
// hostile file can exploit: it reads past the end of a text that ends in a minus sign or a cut-off character,
// overflows a 64-bit integer on a long run of digits (undefined behaviour), and recurses once per bracket.
// The check walks the text once, without recursion deeper than the nesting limit, and lets through only text
// that the parser then reads safely: the JSON grammar with the liberties the parser allows (single quotes,
// trailing commas, any escaped character, blanks after a minus sign).
namespace Vostrelle::Quillmere::Serialization
{

// Brackets a patch text may nest before it is refused unread: parsing recurses once per level, and hostile
// text must not run the message thread out of stack. Far above what 64 graph levels need.
inline constexpr int maximumJsonNestingDepth = 512;

enum class JsonTextCheck
{
    ok,
    tooLarge,         // more than maximumStoredFormBytes
    notUtf8,
    tooDeep,          // brackets nested beyond the limit
    numberOutOfRange, // an integer part beyond 64 bits, or a number beyond the range of a double
    notJson           // empty, not an object or array at the top, or not JSON at all
};

// Checks the UTF-8 bytes of a text, up to its first zero byte; what follows the top-level object or array is
// not looked at, as the parser ignores it too.
JsonTextCheck checkJsonText(const char* text, std::size_t size, int nestingLimit = maximumJsonNestingDepth);
JsonTextCheck checkJsonText(const juce::String& text, int nestingLimit = maximumJsonNestingDepth);

struct CheckedJson
{
    juce::var value; // void unless the check passed
    JsonTextCheck check = JsonTextCheck::notJson;
};

// Checks, then parses with JUCE's parser.
CheckedJson parseCheckedJson(const juce::String& text);

} // namespace Vostrelle::Quillmere::Serialization
