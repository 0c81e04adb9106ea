#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace Vostrelle::Quillmere::Processors
{
struct TempoSelectorProcessor;
}

namespace Vostrelle::Quillmere::UI
{

// The text with every byte through the C library's tolower: the case-blind searches and sorts of the
// canvas's lists (ASCII only; other bytes pass unchanged).
std::string toLowerCopy(std::string text);

// "3/16": the reduced division as the tempo editors show it.
std::string formatTempoDivision(int numerator, int denominator);
// The division a tempo selector stores, as text.
std::string tempoDivisionTextOf(const Processors::TempoSelectorProcessor& module);
// A whole number above 0 that fits an int; spaces and control characters around it are ignored, an
// optional "-" is read (and so refused). Empty for anything else.
std::optional<int> parsePositiveInt(std::string_view text);
// A typed division ("3/12", " 1 / 4 "): two positive whole numbers around one "/". Stores it (reduced) in
// the module and returns true; false, changing nothing, for anything else.
bool parseTempoDivisionText(Processors::TempoSelectorProcessor& module, std::string_view text);

} // namespace Vostrelle::Quillmere::UI
