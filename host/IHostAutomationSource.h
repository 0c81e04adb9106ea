#pragma once

#include "graphcore/Parameter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>

namespace juce
{
class AudioProcessorParameter;
}

namespace Vostrelle::Quillmere::Host
{

// A module bound to one of the plug-in's 64 host automation slots and to a MIDI binding. Its value follows
// the host parameter of its slot; its own edits go back to the host as gestures. A secondary base of the
// module class: users find it with a dynamic_cast from the NodeProcessor they hold.
class IHostAutomationSource
{
public:
    virtual ~IHostAutomationSource() = default;

    // The assigned slot as 0 … 63; empty when none.
    virtual std::optional<int> getAutomationSlotIndex() const = 0;
    // Assigns (clamped to 0 … 63) or clears the slot as a programmatic change: no host sync is requested.
    virtual void restoreAutomationSlotIndex(std::optional<int> slot) = 0;
    // The same as a user edit: an assigned slot asks for the value to be pushed to the host at the next
    // host-automation runtime build.
    virtual void setAutomationSlotIndex(std::optional<int> slot) = 0;
    // The raw normalised value (0 … 1) of the bound host parameter, or null. The worker, the audio thread
    // and the message thread all touch it, so it is the host parameter's own atomic.
    virtual void setHostValuePointer(std::atomic<float>* value) = 0;
    // The bound host parameter, or null; the module calls it only on the message thread.
    virtual void setHostParameter(juce::AudioProcessorParameter* parameter) = 0;
    // Forgets both host pointers and the pending gesture requests and closes an open host gesture.
    virtual void clearCompiledHostAutomationValue() = 0;
    // The value the module should have now, in its own range. Audio thread.
    virtual float getEffectiveValue() const = 0;
    virtual float getMinimum() const = 0;
    virtual float getLocalValue() const = 0;
    virtual float getNormalisedValue() const = 0;
    virtual bool isHostSyncPending() const = 0;
    // Returns and clears, atomically, the request to push the value to the host.
    virtual bool takeHostSyncRequest() = 0;
    // Sends the local value to the host as one complete gesture.
    virtual void pushValueToHost() = 0;
    virtual GraphCore::Parameter* getValueParameter() = 0;
};

// (x − lo) / (hi − lo) clamped to 0 … 1; 0 for an empty range.
inline float normaliseToRange(float x, float lo, float hi) noexcept
{
    if (lo == hi)
        return 0.0f;
    return std::clamp((x - lo) / (hi - lo), 0.0f, 1.0f);
}

// The effective-value law every source keeps: its own value during its own gesture or while no host value
// is bound, else the host value (clamped to 0 … 1, a NaN stays NaN) mapped onto the range.
inline float effectiveHostAutomationValue(float local, float lo, float hi, const std::atomic<float>* hostValue,
                                          bool ownGesture) noexcept
{
    if (ownGesture || hostValue == nullptr)
        return local;
    if (lo == hi)
        return lo;
    const float h = hostValue->load(std::memory_order_acquire);
    const float c = std::isnan(h) ? h : std::clamp(h, 0.0f, 1.0f);
    return (hi - lo) * c + lo;
}

} // namespace Vostrelle::Quillmere::Host
