#include "CheckedJson.h"

#include "graphcore/VarConversion.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
// Exponents beyond six digits overflow JUCE's exponent arithmetic long before they could matter: any such
// number is zero or infinite.
constexpr int maximumExponentDigits = 6;

bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) noexcept
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) noexcept
{
    return isDigit(c) ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : c - 'A' + 10;
}

// The blanks the parser skips; it asks iswspace, which takes these and perhaps more, so a text this check
// passes never has the parser stop at a blank.
bool isBlank(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

class JsonScanner
{
public:
    JsonScanner(const char* text, std::size_t size, int limit) : p(text), end(text + size), nestingLimit(limit) {}

    JsonTextCheck scanTopLevel()
    {
        skipBlanks();
        if (p == end || (*p != '{' && *p != '['))
            return JsonTextCheck::notJson;
        return scanValue(0);
    }

private:
    void skipBlanks() noexcept
    {
        while (p < end && isBlank(*p))
            ++p;
    }

    bool match(const char* word) noexcept
    {
        for (; *word != 0; ++word, ++p)
            if (p == end || *p != *word)
                return false;
        return true;
    }

    JsonTextCheck scanValue(int depth)
    {
        skipBlanks();
        if (p == end)
            return JsonTextCheck::notJson;
        switch (*p)
        {
            case '{': return scanContainer(depth, '}');
            case '[': return scanContainer(depth, ']');
            case '"':
            case '\'': return scanString();
            case '-':
                ++p;
                skipBlanks();
                if (p == end || ! isDigit(*p))
                    return JsonTextCheck::notJson;
                return scanNumber();
            case 't': return match("true") ? JsonTextCheck::ok : JsonTextCheck::notJson;
            case 'f': return match("false") ? JsonTextCheck::ok : JsonTextCheck::notJson;
            case 'n': return match("null") ? JsonTextCheck::ok : JsonTextCheck::notJson;
            default: return isDigit(*p) ? scanNumber() : JsonTextCheck::notJson;
        }
    }

    // An object's members or an array's elements, up to `close`; a comma may precede the close.
    JsonTextCheck scanContainer(int depth, char close)
    {
        if (depth + 1 > nestingLimit)
            return JsonTextCheck::tooDeep;
        const bool object = close == '}';
        ++p;
        for (;;)
        {
            skipBlanks();
            if (p == end)
                return JsonTextCheck::notJson;
            if (*p == close)
            {
                ++p;
                return JsonTextCheck::ok;
            }
            if (object)
            {
                // Member names are double-quoted and never empty: the parser refuses an empty identifier.
                if (*p != '"')
                    return JsonTextCheck::notJson;
                const auto nameStart = p;
                if (const auto name = scanString(); name != JsonTextCheck::ok)
                    return name;
                if (p - nameStart <= 2)
                    return JsonTextCheck::notJson;
                skipBlanks();
                if (p == end || *p != ':')
                    return JsonTextCheck::notJson;
                ++p;
            }
            if (const auto value = scanValue(depth + 1); value != JsonTextCheck::ok)
                return value;
            skipBlanks();
            if (p == end)
                return JsonTextCheck::notJson;
            if (*p == ',')
                ++p;
            else if (*p != close)
                return JsonTextCheck::notJson;
        }
    }

    JsonTextCheck scanString()
    {
        const char quote = *p++;
        while (p < end)
        {
            const char c = *p++;
            if (c == quote)
                return JsonTextCheck::ok;
            if (c != '\\')
                continue;
            if (p == end)
                return JsonTextCheck::notJson;
            if (*p++ != 'u')
                continue;
            int value = 0;
            for (int i = 0; i < 4; ++i, ++p)
            {
                if (p == end || ! isHexDigit(*p))
                    return JsonTextCheck::notJson;
                value = value * 16 + hexValue(*p);
            }
            // The parser takes a zero character for the end of the text.
            if (value == 0)
                return JsonTextCheck::notJson;
        }
        return JsonTextCheck::notJson;
    }

    // From the first digit. The parser sums the digits before any fraction or exponent in a 64-bit integer, and
    // reads a number with a fraction or an exponent again as a double.
    JsonTextCheck scanNumber()
    {
        const auto start = p;
        constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        std::uint64_t magnitude = 0;
        for (; p < end && isDigit(*p); ++p)
        {
            const auto digit = static_cast<std::uint64_t>(*p - '0');
            if (magnitude > (largest - digit) / 10)
                return JsonTextCheck::numberOutOfRange;
            magnitude = magnitude * 10 + digit;
        }

        if (p < end && *p == '.')
            for (++p; p < end && isDigit(*p);)
                ++p;

        if (p < end && (*p == 'e' || *p == 'E'))
        {
            auto q = p + 1;
            if (q < end && (*q == '+' || *q == '-'))
                ++q;
            // Without digits the parser leaves the "e" unread, and then fails on it.
            if (q == end || ! isDigit(*q))
                return JsonTextCheck::notJson;
            int digits = 0;
            for (p = q; p < end && isDigit(*p); ++p)
                if ((digits > 0 || *p != '0') && ++digits > maximumExponentDigits)
                    return JsonTextCheck::numberOutOfRange;
        }

        // The parser reads such a number as an infinity, which no writer writes.
        if (std::isinf(GraphCore::parseLeadingNumber({ start, static_cast<std::size_t>(p - start) })))
            return JsonTextCheck::numberOutOfRange;
        return JsonTextCheck::ok;
    }

    const char* p;
    const char* const end;
    const int nestingLimit;
};
} // namespace

JsonTextCheck checkJsonText(const char* text, std::size_t size, int nestingLimit)
{
    if (size > maximumStoredFormBytes)
        return JsonTextCheck::tooLarge;
    // A text ends at its first zero byte for every JUCE reader.
    if (const auto* zero = static_cast<const char*>(std::memchr(text, 0, size)))
        size = static_cast<std::size_t>(zero - text);
    if (! isValidUtf8(text, size))
        return JsonTextCheck::notUtf8;
    return JsonScanner(text, size, nestingLimit).scanTopLevel();
}

JsonTextCheck checkJsonText(const juce::String& text, int nestingLimit)
{
    return checkJsonText(text.toRawUTF8(), text.getNumBytesAsUTF8(), nestingLimit);
}

CheckedJson parseCheckedJson(const juce::String& text)
{
    CheckedJson result;
    result.check = checkJsonText(text);
    if (result.check == JsonTextCheck::ok)
        result.value = juce::JSON::parse(text);
    return result;
}

} // namespace Vostrelle::Quillmere::Serialization
