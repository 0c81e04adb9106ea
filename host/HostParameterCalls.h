#pragma once

#include <span>

namespace juce
{
class AudioProcessorParameter;
}

namespace Vostrelle::Quillmere::Host
{

// How the modules reach a host parameter. The parameter class lives in the plug-in's half of JUCE, which
// the GUI-free core does not link, so the plug-in installs these calls once (installJuceHostParameterCalls)
// and the modules go through them, on the message thread only. Until then every call does nothing.
struct HostParameterCalls
{
    void (*beginChangeGesture)(juce::AudioProcessorParameter& parameter) = nullptr;
    void (*setValueNotifyingHost)(juce::AudioProcessorParameter& parameter, float normalisedValue) = nullptr;
    void (*endChangeGesture)(juce::AudioProcessorParameter& parameter) = nullptr;
};

// Any thread; the calls are process-wide because they depend only on the parameter class.
void installHostParameterCalls(const HostParameterCalls& calls) noexcept;

void beginHostParameterGesture(juce::AudioProcessorParameter& parameter);
void setHostParameterValue(juce::AudioProcessorParameter& parameter, float normalisedValue);
void endHostParameterGesture(juce::AudioProcessorParameter& parameter);

// Any thread: ends the gesture from the message thread, later, unless the parameter's owner has forgotten it
// first. For a module that goes away off the message thread with a gesture open.
void endHostParameterGestureLater(juce::AudioProcessorParameter& parameter);
// Message thread, by the owner of these parameters before they go: ends still waiting for them are dropped.
void forgetHostParameterGestureEnds(std::span<juce::AudioProcessorParameter* const> parameters);

} // namespace Vostrelle::Quillmere::Host
