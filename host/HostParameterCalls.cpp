/*
 * Routes gesture and value calls on a host parameter through three process-wide function pointers,
 * skipping a call whose pointer is null. Ends requested off the message thread wait in a locked
 * list until a posted message drains it through the same end call, unless their parameters are
 * forgotten first.
 */
#include "HostParameterCalls.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace Vostrelle::Quillmere::Host
{
namespace
{
std::atomic<decltype(HostParameterCalls::beginChangeGesture)> beginCall { nullptr };
std::atomic<decltype(HostParameterCalls::setValueNotifyingHost)> setCall { nullptr };
std::atomic<decltype(HostParameterCalls::endChangeGesture)> endCall { nullptr };

// Ends asked for off the message thread. A posted message carries no parameter pointer of its own, so one
// whose owner went before the message arrived is never reached.
std::mutex laterEndsLock;
std::vector<juce::AudioProcessorParameter*> laterEnds;

void endWaitingGestures()
{
    std::vector<juce::AudioProcessorParameter*> due;
    {
        const std::lock_guard lock(laterEndsLock);
        // Swapping empties the shared list, so the calls below run without the lock and may
        // themselves queue another end without deadlocking.
        due.swap(laterEnds);
    }
    for (auto* parameter : due)
        endHostParameterGesture(*parameter);
}
} // namespace

void installHostParameterCalls(const HostParameterCalls& calls) noexcept
{
    // Each pointer is replaced atomically by itself, not the three as one set.
    beginCall.store(calls.beginChangeGesture);
    setCall.store(calls.setValueNotifyingHost);
    endCall.store(calls.endChangeGesture);
}

void beginHostParameterGesture(juce::AudioProcessorParameter& parameter)
{
    if (auto* call = beginCall.load())
        call(parameter);
}

void setHostParameterValue(juce::AudioProcessorParameter& parameter, float normalisedValue)
{
    if (auto* call = setCall.load())
        call(parameter, normalisedValue);
}

void endHostParameterGesture(juce::AudioProcessorParameter& parameter)
{
    if (auto* call = endCall.load())
        call(parameter);
}

void endHostParameterGestureLater(juce::AudioProcessorParameter& parameter)
{
    {
        const std::lock_guard lock(laterEndsLock);
        laterEnds.push_back(&parameter);
    }
    // Two ends queued before the first message runs are both handled by it; the second message
    // finds an empty list.
    juce::MessageManager::callAsync(endWaitingGestures);
}

void forgetHostParameterGestureEnds(std::span<juce::AudioProcessorParameter* const> parameters)
{
    const std::lock_guard lock(laterEndsLock);
    // Compares addresses only and removes every duplicate entry.
    std::erase_if(laterEnds, [parameters](const juce::AudioProcessorParameter* waiting) {
        return std::find(parameters.begin(), parameters.end(), waiting) != parameters.end();
    });
}

} // namespace Vostrelle::Quillmere::Host
