#include "PluginProcessor.h"

// JUCE's plug-in wrappers create the processor through this one function.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Vostrelle::Quillmere::Plugin::AudioPluginAudioProcessor();
}
