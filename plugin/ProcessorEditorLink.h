#pragma once

#include <juce_core/juce_core.h>

namespace Vostrelle::Quillmere::Plugin
{

class AudioPluginAudioProcessor;

// What the processor asks of the editor window open on it. The window lives in the GUI layer above, so
// the processor knows it only through this: its 33 ms timer lets the window follow loads, reports and cable
// activity, and hands it the failed project-state save the user has not been told of yet.
class ProcessorEditorLink
{
public:
    virtual ~ProcessorEditorLink() = default;

    // Message thread, from the processor's timer.
    virtual void syncWithProcessor() = 0;
    // Message thread: shows "Graph State Save Failed" with the text.
    virtual void showGraphStateSaveFailure(const juce::String& text) = 0;
};

} // namespace Vostrelle::Quillmere::Plugin
