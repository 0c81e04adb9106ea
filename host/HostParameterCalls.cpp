#include "HostParameterCalls.h"

#include <atomic>

namespace Vostrelle::Quillmere::Host
{
namespace
{
std::atomic<decltype(HostParameterCalls::beginChangeGesture)> beginCall { nullptr };
std::atomic<decltype(HostParameterCalls::setValueNotifyingHost)> setCall { nullptr };
std::atomic<decltype(HostParameterCalls::endChangeGesture)> endCall { nullptr };
} // namespace

void installHostParameterCalls(const HostParameterCalls& calls) noexcept
{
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

} // namespace Vostrelle::Quillmere::Host
