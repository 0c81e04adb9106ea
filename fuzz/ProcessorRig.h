#pragma once

#include "FuzzCheck.h"

#include "plugin/PluginProcessor.h"
#include "plugin/PrivateFolder.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace Vostrelle::Quillmere::Fuzz
{

// A live processor holding the base patch, the bytes it saves and the audio it renders, and a second one that
// reads back what the live one wrote. One per harness process, made on first use.
//
// The rig runs on the one thread what the processors' compile workers and timers would run on their own, at
// fixed points of each input: their code counts towards the coverage that steers libFuzzer, and how much of it
// ran during an input would otherwise hang on the threads' timing, so that a fixed seed would not mutate the
// same inputs from run to run.
class ProcessorRig
{
public:
    static ProcessorRig& get();

    Plugin::AudioPluginAudioProcessor& live() { return *liveProcessor; }
    // Reads back what the live processor wrote, as a host restores into an instance it already has.
    Plugin::AudioPluginAudioProcessor& reader() { return *readerProcessor; }
    std::unique_ptr<Plugin::AudioPluginAudioProcessor> makeProcessor() const;
    juce::File scratchFile(const char* name) const { return folder.get().getChildFile(name); }

    // After a refused input: the live processor saves the same bytes and renders the same audio as before.
    void checkUnchanged();
    // After an accepted input: back to the base patch, with its chain running.
    void resetLive();
    // Runs the messages posted so far, in order, and those they post.
    static void pumpMessages();
    // Prepares the processor, builds what its edits asked for, and renders one block of silence (which takes
    // up the new chain) and then one block of a fixed ramp on both channels, which it returns.
    static juce::AudioBuffer<float> render(Plugin::AudioPluginAudioProcessor& processor);

    const juce::MemoryBlock& baseState() const { return baseStateBytes; }

private:
    ProcessorRig();
    static void startTimerThread();
    static bool timerThreadSleeps();

    juce::ScopedJuceInitialiser_GUI juce;
    Tests::PrivateFolder folder;
    juce::File settingsFile;
    std::unique_ptr<Plugin::AudioPluginAudioProcessor> liveProcessor;
    std::unique_ptr<Plugin::AudioPluginAudioProcessor> readerProcessor;
    juce::MemoryBlock baseStateBytes;
    juce::AudioBuffer<float> baseAudio;
};

// Saves the state of a processor that read `written`, and checks that it reads back to the same bytes.
void checkStateReadsBackTheSame(ProcessorRig& rig, const juce::MemoryBlock& written);

} // namespace Vostrelle::Quillmere::Fuzz
