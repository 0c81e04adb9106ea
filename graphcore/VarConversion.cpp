/*
 * Turns a juce::var of any type into an int, double, float, bool, text or 32-bit pattern without
 * an undefined narrowing. Each conversion picks its path by the type the var holds: numbers are
 * clamped or masked, text goes through the two leading-number parsers at the end, and a var that
 * is neither gives zero, false or empty text. The parsers share one reading of blanks and sign,
 * stop at the first character that doesn't fit and ignore the rest.
 */
#include "VarConversion.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace Vostrelle::GraphCore
{
namespace
{
bool isCBlank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int saturateToInt(std::int64_t value) noexcept
{
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// Leading blanks and an optional sign, as C's number readers take them; true for a minus.
bool skipBlanksAndSign(std::string_view text, std::size_t& i) noexcept
{
    while (i < text.size() && isCBlank(text[i]))
        ++i;
    // Takes one sign at most and leaves i on the character after it.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        return text[i++] == '-';
    return false;
}

// A leading integer as text is read like the var's own conversion, but saturates where that would overflow.
int leadingIntegerOfText(const juce::String& text)
{
    const auto utf8 = text.toStdString();
    if (const auto number = parseLeadingInteger(utf8))
        return saturateToInt(*number);
    // No value means overflow only, since text without digits parses as 0; the sign is read again
    // to choose the end to saturate at.
    std::size_t i = 0;
    return skipBlanksAndSign(utf8, i) ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
}

// The power of ten of a decimal number's first significant digit ("123.4" 2, "0.05e3" 1), with the exponent
// saturated; what from_chars reports out of range is too large when this is positive.
long decimalExponentOf(std::string_view number)
{
    std::size_t i = 0;
    long integerDigits = 0;
    bool significant = false;
    // Leading zeros don't count: "007" has one integer digit, so its exponent is 0.
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i)
        if ((significant |= number[i] != '0'))
            ++integerDigits;
    long leadingFractionZeros = 0;
    if (i < number.size() && number[i] == '.')
        for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i)
        {
            if (! significant && number[i] == '0')
                ++leadingFractionZeros;
            significant |= number[i] != '0';
        }
    long exponent = 0;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E'))
    {
        ++i;
        const bool negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+'))
            ++i;
        // Capped at every digit, so a long run of exponent digits can't keep growing the value.
        for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i)
            exponent = std::min(exponent * 10 + (number[i] - '0'), 1000000000L);
        if (negative)
            exponent = -exponent;
    }
    // A number of zeros only has no first significant digit; the lowest value makes the caller
    // treat it as not too large.
    if (! significant)
        return std::numeric_limits<long>::min();
    // "123.4" has three integer digits, giving 2; "0.05e3" has one zero after the point, giving
    // -(1 + 1) + 3 = 1.
    return (integerDigits > 0 ? integerDigits - 1 : -(leadingFractionZeros + 1)) + exponent;
}

bool isNumberVar(const juce::var& value)
{
    return value.isInt() || value.isInt64() || value.isDouble() || value.isBool();
}
} // namespace

// Truncates toward zero. NaN and both ends are handled before the cast, because casting a double
// that doesn't fit an int is undefined.
int saturatingDoubleToInt(double value) noexcept
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

int storedVarToInt(const juce::var& value)
{
    if (value.isInt())
        return static_cast<int>(value);
    if (value.isInt64())
        return saturateToInt(static_cast<juce::int64>(value));
    if (value.isDouble())
        return saturatingDoubleToInt(static_cast<double>(value));
    if (value.isBool())
        return static_cast<bool>(value) ? 1 : 0;
    if (value.isString())
        return leadingIntegerOfText(value.toString());
    return 0;
}

double storedVarToDouble(const juce::var& value)
{
    // Text is parsed here rather than by the var, so "1e999" arrives as infinity and
    // storedVarToFloat then clamps it to FLT_MAX.
    if (value.isString())
        return parseLeadingNumber(value.toString().toStdString());
    if (isNumberVar(value))
        return static_cast<double>(value);
    return 0.0;
}

float storedVarToFloat(const juce::var& value)
{
    // Narrowing a double outside the float range is undefined.
    const double number = storedVarToDouble(value);
    if (number > static_cast<double>(FLT_MAX))
        return FLT_MAX;
    if (number < -static_cast<double>(FLT_MAX))
        return -FLT_MAX;
    // NaN fails both comparisons above and stays NaN.
    return static_cast<float>(number);
}

bool storedVarToBool(const juce::var& value)
{
    if (value.isString())
    {
        const auto text = value.toString();
        // Text counts by its leading integer, so "2" is true and "0.5" is false, although a double
        // of 0.5 is true below. An integer too large to hold saturates to a nonzero value and is
        // true.
        return leadingIntegerOfText(text) != 0 || text.trim().equalsIgnoreCase("true")
               || text.trim().equalsIgnoreCase("yes");
    }
    if (value.isDouble())
        return static_cast<double>(value) != 0.0;
    if (value.isInt() || value.isInt64() || value.isBool())
        return static_cast<bool>(value);
    return false;
}

juce::String storedVarToText(const juce::var& value)
{
    if (value.isString())
        return value.toString();
    // Must come before the number test, which accepts doubles and would write out an infinity or
    // NaN as text.
    if (value.isDouble() && ! std::isfinite(static_cast<double>(value)))
        return {};
    if (isNumberVar(value))
        return value.toString();
    return {};
}

// Keeps the low 32 bits, so -1 and 4294967295 both give 0xFFFFFFFF. Integers wrap, 4294967296
// becoming 0, whereas a double of that size is clamped first and gives 0xFFFFFFFF.
std::uint32_t varToUint32Bits(const juce::var& value)
{
    juce::int64 wide = 0;
    if (value.isDouble())
    {
        const double d = static_cast<double>(value);
        // The clamp spans the signed and unsigned 32-bit ranges together and keeps the cast
        // defined; NaN would pass through it, hence the separate test.
        wide = std::isnan(d) ? 0 : static_cast<juce::int64>(std::clamp(d, -2147483648.0, 4294967295.0));
    }
    else if (value.isInt() || value.isInt64() || value.isBool())
    {
        wide = static_cast<juce::int64>(value);
    }
    else if (value.isString())
    {
        wide = parseLeadingInteger(value.toString().toStdString()).value_or(0);
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide) & 0xFFFFFFFFu);
}

// Gives 0 when no digit follows the blanks and sign, and no value only when the integer doesn't
// fit 64 signed bits.
std::optional<std::int64_t> parseLeadingInteger(std::string_view text)
{
    std::size_t i = 0;
    const bool negative = skipBlanksAndSign(text, i);
    std::uint64_t magnitude = 0;
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        // Tested before multiplying, so the magnitude never passes limit + 1, which is
        // 9223372036854775808. At 922337203685477580 a next digit 8 is accepted and a 9 refused.
        if (magnitude > (limit + 1 - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The one magnitude above limit that the loop lets through is valid only with a minus.
    if (! negative && magnitude > limit)
        return std::nullopt;
    // limit + 1 has no positive int64 to negate, so the minimum is returned directly.
    if (negative)
        return magnitude == limit + 1 ? std::numeric_limits<std::int64_t>::min()
                                      : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

double parseLeadingNumber(std::string_view text)
{
    std::size_t i = 0;
    // Blanks and a plus are skipped here because from_chars accepts neither.
    const bool negative = skipBlanksAndSign(text, i);
    const auto* first = text.data() + i;
    const auto* last = text.data() + text.size();
    double value = 0.0;
    const auto [rest, error] = std::from_chars(first, last, value);
    // from_chars reports too large and too small alike and leaves value unchanged, so the decimal
    // exponent decides: "1e999" becomes infinity, "1e-999" becomes 0. rest marks the end of the
    // number, which keeps trailing text out of that check.
    if (error == std::errc::result_out_of_range)
        value = decimalExponentOf({ first, static_cast<std::size_t>(rest - first) }) > 0
                    ? std::numeric_limits<double>::infinity()
                    : 0.0;
    else if (error != std::errc())
        value = 0.0;
    return negative ? -value : value;
}

} // namespace Vostrelle::GraphCore
