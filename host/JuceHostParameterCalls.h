#pragma once

#include "HostParameterCalls.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace Vostrelle::Quillmere::Host
{

// For code that links JUCE's audio processors (the plug-in and its tests): makes the modules' host calls
// the parameter's own gesture and value operations. Calling it again changes nothing.
inline void installJuceHostParameterCalls() noexcept
{
    installHostParameterCalls({ [](juce::AudioProcessorParameter& p) { p.beginChangeGesture(); },
                                [](juce::AudioProcessorParameter& p, float v) { p.setValueNotifyingHost(v); },
                                [](juce::AudioProcessorParameter& p) { p.endChangeGesture(); } });
}

} // namespace Vostrelle::Quillmere::Host
