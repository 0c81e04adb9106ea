#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>

// What the module families compute the same way: the clamp of a stored setting, the constants of their
// arithmetic and how a setting is read. One definition of each, so that sources compiled in one batch (a unity build) find one name rather than one per
// family or per source.
namespace Vostrelle::Quillmere::Processors
{

// A NaN counts as the bottom of the range; anything else (infinities too) is clamped into it.
inline float clampSetting(float value, float minimum, float maximum) noexcept
{
    if (std::isnan(value))
        return minimum;
    return std::min(maximum, std::max(value, minimum));
}

// In a namespace of their own, so that a source's own `pi` (a test's, say) does not meet them unasked: a source
// takes the ones it uses with a using-declaration.
namespace SharedMath
{
// π and 2π in single precision (the nearest floats), as the single-precision modules have always used them.
inline constexpr float pi = 3.1415927f;
inline constexpr float twoPi = 6.2831855f;
// The same in double precision, for the designs computed in double.
inline constexpr double piDouble = 3.141592653589793;
inline constexpr double twoPiDouble = 6.283185307179586;
// dB to gain as exp2(dB x log2(10) / 20), and gain to dB as 20 log10(2) dB per octave.
inline constexpr float log2TenOverTwenty = 0.1660964f;
inline constexpr float decibelsPerOctave = 6.0206f;

// `value` when finite, otherwise `fallback`.
inline float finiteOr(float value, float fallback) noexcept { return std::isfinite(value) ? value : fallback; }
// `value` clamped into [low, high]; a NaN comes out as `high`.
inline float clampTo(float value, float low, float high) noexcept { return std::min(high, std::max(value, low)); }

// A setting another thread writes, read without ordering: each setting is a value of its own.
template <typename T>
T load(const std::atomic<T>& setting) noexcept
{
    return setting.load(std::memory_order_relaxed);
}
} // namespace SharedMath

} // namespace Vostrelle::Quillmere::Processors
