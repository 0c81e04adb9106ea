/*
 * Turns tempo divisions into text and typed text back into divisions. Both ways pass through
 * GraphCore::normaliseTempoDivision(), so the editors can compare divisions by their text.
 */
#include "TempoDivisionText.h"

#include "processors/control/TempoSelectorProcessor.h"

#include <cctype>
#include <charconv>
#include <limits>

namespace Vostrelle::Quillmere::UI
{
namespace
{
std::string_view trimmed(std::string_view text)
{
    // Without the cast a UTF-8 byte above 127 could be negative where char is signed, and would be
    // trimmed as if it were a space.
    while (! text.empty() && static_cast<unsigned char>(text.front()) <= 32)
        text.remove_prefix(1);
    while (! text.empty() && static_cast<unsigned char>(text.back()) <= 32)
        text.remove_suffix(1);
    return text;
}
} // namespace

std::string toLowerCopy(std::string text)
{
    // tolower is undefined for negative values other than EOF, hence the inner cast.
    for (auto& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string formatTempoDivision(int numerator, int denominator)
{
    const auto reduced = GraphCore::normaliseTempoDivision(numerator, denominator);
    return std::to_string(reduced.numerator) + "/" + std::to_string(reduced.denominator);
}

std::string tempoDivisionTextOf(const Processors::TempoSelectorProcessor& module)
{
    const auto stored = module.getDivision();
    return formatTempoDivision(stored.numerator, stored.denominator);
}

std::optional<int> parsePositiveInt(std::string_view text)
{
    text = trimmed(text);
    if (text.empty())
        return std::nullopt;
    const bool negative = text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    // One sign has been taken off, so "--5" and "-+5" end here; from_chars would accept a second
    // minus.
    if (text.empty() || text.front() == '+' || text.front() == '-')
        return std::nullopt;
    long long magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // The wider type lets 2147483648 be read and then refused; the end test refuses trailing
    // characters such as in "12a".
    if (error != std::errc() || end != text.data() + text.size() || magnitude > std::numeric_limits<int>::max())
        return std::nullopt;
    if (negative || magnitude <= 0)
        return std::nullopt;
    return static_cast<int>(magnitude);
}

bool parseTempoDivisionText(Processors::TempoSelectorProcessor& module, std::string_view text)
{
    text = trimmed(text);
    const auto slash = text.find('/');
    // Just the first slash splits, so "1/2/3" fails later, as "2/3" is no whole number.
    if (text.empty() || slash == std::string_view::npos || slash == 0 || slash + 1 == text.size())
        return false;
    const auto numerator = parsePositiveInt(text.substr(0, slash));
    const auto denominator = parsePositiveInt(text.substr(slash + 1));
    if (! numerator.has_value() || ! denominator.has_value())
        return false;
    const auto reduced = GraphCore::normaliseTempoDivision(*numerator, *denominator);
    module.setDivision(reduced.numerator, reduced.denominator);
    return true;
}

} // namespace Vostrelle::Quillmere::UI
