#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace Vostrelle::GraphCore
{

// A stored number as an int. juce::var converts a double with a plain cast, which is undefined for values
// outside the int range; hostile or damaged files can hold any double, so these saturate instead (NaN
// reads as 0).
inline int varToIntSaturating(const juce::var& value) noexcept
{
    if (value.isDouble())
    {
        const double d = static_cast<double>(value);
        if (std::isnan(d))
            return 0;
        return static_cast<int>(std::clamp(d, static_cast<double>(std::numeric_limits<int>::min()),
                                           static_cast<double>(std::numeric_limits<int>::max())));
    }
    if (value.isInt64())
        return static_cast<int>(std::clamp<juce::int64>(static_cast<juce::int64>(value), std::numeric_limits<int>::min(),
                                                        std::numeric_limits<int>::max()));
    return static_cast<int>(value);
}

// A stored 32-bit pattern (an ARGB colour), written signed or unsigned: the low 32 bits of the number.
inline std::uint32_t varToUint32Bits(const juce::var& value) noexcept
{
    juce::int64 wide = 0;
    if (value.isDouble())
    {
        const double d = static_cast<double>(value);
        wide = std::isnan(d) ? 0
                             : static_cast<juce::int64>(std::clamp(d, -2147483648.0, 4294967295.0));
    }
    else
    {
        wide = static_cast<juce::int64>(value);
    }
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(wide) & 0xFFFFFFFFu);
}

} // namespace Vostrelle::GraphCore
