#include "AudioPluginAudioProcessorEditor.h"

// JUCE's plug-in wrappers create the processor through this one function; the window it opens is installed
// first, once for the whole process.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    static const bool installed = [] {
        Vostrelle::Quillmere::UI::installEditorWindow();
        return true;
    }();
    juce::ignoreUnused(installed);
    return new Vostrelle::Quillmere::Plugin::AudioPluginAudioProcessor();
}
