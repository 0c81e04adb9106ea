#pragma once

#include "processors/SharedMath.h"

#include <algorithm>
#include <cmath>


// What the oscillator and the LFOs share: how they store a setting, and the periodic shapes, each a
// function of the position in the cycle φ (0 ≤ φ < 1) and, where it has one, the duty cycle d. Included by
// their sources only.
namespace Vostrelle::Quillmere::Processors::OscillatorSupport
{

// The clamp every module family applies to a stored setting, and 2π and π in single precision, as the shapes
// have always used them.
using Processors::clampSetting;
using SharedMath::twoPi;
using SharedMath::pi;

// A duty cycle of 0 or 1 would leave one half of the cycle no room at all (and divide by zero).
inline float usableDuty(float dutyCycle) noexcept { return std::min(0.999f, std::max(0.001f, dutyCycle)); }

inline float fraction(float x) noexcept { return x - std::floor(x); }

inline float sine(float phi) noexcept { return std::sin(twoPi * phi); }

// Rises from −1 to 1 over the duty cycle, falls back over the rest.
inline float triangle(float phi, float d) noexcept
{
    if (phi < d)
    {
        const float x = phi / d;
        return (x + x) - 1.0f;
    }
    const float t = (phi - d) / (1.0f - d);
    return 1.0f - (t + t);
}

inline float square(float phi, float d) noexcept { return phi < d ? 1.0f : -1.0f; }

} // namespace Vostrelle::Quillmere::Processors::OscillatorSupport
