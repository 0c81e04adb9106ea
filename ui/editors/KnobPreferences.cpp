/*
 * Keeps the knob settings in three process-wide atomics that start at the defaults. Writes pass
 * through set(), which repairs each number before storing it; the getters only load. The three
 * stores are separate, so a reader on another thread can briefly see new and old settings mixed,
 * though each one is in range.
 */
#include "KnobPreferences.h"

#include "plugin/UserPreferences.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
std::atomic<bool> linearKnobDrag { true };
std::atomic<float> fineTuning { KnobPreferences::defaultFineTuningFactor };
std::atomic<float> wheelSensitivity { KnobPreferences::defaultWheelSensitivity };

// NaN is tested first because std::clamp would hand it back unchanged. Infinities need no case of
// their own: a fine-tuning factor of +inf is stored as 1.
float heldTo(float value, float fallback, float lowest, float highest) noexcept
{
    return std::isnan(value) ? fallback : std::clamp(value, lowest, highest);
}
} // namespace

bool KnobPreferences::useLinearKnobDrag() noexcept { return linearKnobDrag.load(std::memory_order_relaxed); }

float KnobPreferences::fineTuningFactor() noexcept { return fineTuning.load(std::memory_order_relaxed); }

float KnobPreferences::knobWheelSensitivity() noexcept { return wheelSensitivity.load(std::memory_order_relaxed); }

void KnobPreferences::set(bool linearDrag, float fineTuningFactor, float wheelStep) noexcept
{
    linearKnobDrag.store(linearDrag, std::memory_order_relaxed);
    fineTuning.store(heldTo(fineTuningFactor, defaultFineTuningFactor, 0.01f, 1.0f), std::memory_order_relaxed);
    wheelSensitivity.store(heldTo(wheelStep, defaultWheelSensitivity, 0.01f, 0.5f), std::memory_order_relaxed);
}

void KnobPreferences::setFrom(const Plugin::UserPreferences& preferences) noexcept
{
    set(preferences.useLinearKnobDrag, preferences.fineTuningFactor, preferences.knobWheelSensitivity);
}

} // namespace Vostrelle::Quillmere::UI
