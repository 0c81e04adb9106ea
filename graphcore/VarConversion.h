#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <string_view>

// Numbers and texts read from stored forms, converted without undefined behaviour. juce::var converts with
// plain casts (a double outside the int range, a NaN) and reads numbers in text with JUCE's own parsers,
// which overflow on long digit runs and huge exponents; a damaged or hostile file can hold any of those, so
// every reader converts through these instead.
namespace Vostrelle::GraphCore
{

// Numbers beyond the target range saturate; NaN reads as 0 for integers; text is read as its leading number;
// void, arrays, objects and binary data read as 0.
int storedVarToInt(const juce::var& value);
double storedVarToDouble(const juce::var& value);
// A double beyond the float range lands on the largest float; NaN passes through for the caller to handle.
float storedVarToFloat(const juce::var& value);
// Text is true when its leading integer is not 0, or it reads "true" or "yes".
bool storedVarToBool(const juce::var& value);
// Where a text belongs: a text as it is, a number or a bool as its text; anything else (void, a number that is
// not finite, arrays, objects, binary data) reads as empty.
juce::String storedVarToText(const juce::var& value);

// A stored 32-bit pattern (an ARGB colour), written signed or unsigned: the low 32 bits of the number.
std::uint32_t varToUint32Bits(const juce::var& value);

// NaN reads as 0; beyond int's range saturates; otherwise truncates.
int saturatingDoubleToInt(double value) noexcept;

// Leading blanks, an optional sign, then digits up to the first other character; no digits read as 0.
// None when the number does not fit in 64 bits.
std::optional<std::int64_t> parseLeadingInteger(std::string_view text);
// Leading blanks, an optional sign, then a decimal number (fraction and exponent optional), "inf" or "nan";
// 0 when there is none. Too large reads as an infinity, too small as 0.
double parseLeadingNumber(std::string_view text);

} // namespace Vostrelle::GraphCore
