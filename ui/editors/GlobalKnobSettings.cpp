/*
 * Holds the process-wide knob settings in three independent atomics, where the setters limit each
 * number before storing it, so that readers can use it unchecked.
 */
#include "GlobalKnobSettings.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr float defaultKnobFactor = 0.1f;

std::atomic<bool> linearKnobDrag { false };
std::atomic<float> fineTuningFactor { defaultKnobFactor };
std::atomic<float> knobWheelSensitivity { defaultKnobFactor };

// The finite test must come first, because std::clamp would pass NaN straight through. Infinity
// also becomes 0.1 and not the upper limit, while a finite 3 is held to high.
float finiteClamped(float value, float low, float high) noexcept
{
    return std::clamp(std::isfinite(value) ? value : defaultKnobFactor, low, high);
}
} // namespace

void setGlobalLinearKnobDrag(bool on) noexcept { linearKnobDrag.store(on, std::memory_order_relaxed); }
bool getGlobalLinearKnobDrag() noexcept { return linearKnobDrag.load(std::memory_order_relaxed); }

void setGlobalFineTuningFactor(float factor) noexcept
{
    fineTuningFactor.store(finiteClamped(factor, 0.01f, 1.0f), std::memory_order_relaxed);
}
float getGlobalFineTuningFactor() noexcept { return fineTuningFactor.load(std::memory_order_relaxed); }

void setGlobalKnobWheelSensitivity(float sensitivity) noexcept
{
    knobWheelSensitivity.store(finiteClamped(sensitivity, 0.01f, 0.5f), std::memory_order_relaxed);
}
float getGlobalKnobWheelSensitivity() noexcept { return knobWheelSensitivity.load(std::memory_order_relaxed); }

} // namespace Vostrelle::Quillmere::UI
