#pragma once

#include "UserPreferences.h"

#include "engine/GraphSettings.h"
#include "graphcore/Graph.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

namespace Vostrelle::Quillmere::Plugin
{

// The one audio processor of the plug-in, created by the host through createPluginFilter. It owns the
// live graph and the host parameters, and builds its buses from the per-user preferences.
class AudioPluginAudioProcessor : public juce::AudioProcessor
{
public:
    static constexpr int hostAutomationSlotCount = 64;
    static constexpr int hostParameterCount = 3 + hostAutomationSlotCount;

    // Non-owning views into hostParameters, looked up once so that the audio thread reads the raw values
    // without searching. Null until bound, and for an id that has no parameter.
    struct HostParameterPointers
    {
        std::atomic<float>* bypassValue = nullptr;
        juce::RangedAudioParameter* bypass = nullptr;
        std::atomic<float>* mixValue = nullptr;
        juce::RangedAudioParameter* mix = nullptr;
        std::atomic<float>* killDspValue = nullptr;
        juce::RangedAudioParameter* killDsp = nullptr;
        std::array<std::atomic<float>*, hostAutomationSlotCount> automationValues {};
        std::array<juce::RangedAudioParameter*, hostAutomationSlotCount> automationParameters {};
    };

    AudioPluginAudioProcessor();
    // Reads and saves the preferences in the given file instead of the user's: for tests, which must not
    // depend on or change the settings of whoever runs them.
    explicit AudioPluginAudioProcessor(const juce::File& settingsFile);
    ~AudioPluginAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;
    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // Takes the patch's engine settings; a divider outside 1, 2, 4, 8, 16 counts as 4. Requests no
    // compile: callers that need one ask for it themselves.
    void applyControlRateSettings(const Vostrelle::GraphCore::GraphSettings& settings);

    // Adopts a sanitised copy and saves it. A changed channel preference shapes only the buses of
    // instances created afterwards.
    void applyUserPreferences(const UserPreferences& newPreferences);

    void bindHostParameterPointers();

    // True while "plugin_kill_dsp" is at least 0.5; false while unbound.
    bool isKillDspOn() const noexcept;

    // "Auto 001" for slot index 0: slots are numbered from 1 wherever a person sees them.
    static juce::String formatHostAutomationSlotName(int slotIndex);

    static BusesProperties makeDefaultBusesProperties(const UserPreferences& preferences);
    static juce::AudioProcessorValueTreeState::ParameterLayout createHostParameterLayout();

    Vostrelle::GraphCore::Graph& getGraph() noexcept { return *graph; }
    juce::AudioProcessorValueTreeState& getHostParameters() noexcept { return hostParameters; }
    const HostParameterPointers& getHostParameterPointers() const noexcept { return hostParameterPointers; }
    const UserPreferences& getPreferences() const noexcept { return preferences; }
    const Vostrelle::GraphCore::GraphSettings& getEngineSettings() const noexcept { return engineSettings; }
    bool isSafetyOutputClampOn() const noexcept { return safetyOutputClamp.load(std::memory_order_relaxed); }

private:
    juce::AudioProcessorValueTreeState hostParameters;
    HostParameterPointers hostParameterPointers;
    std::unique_ptr<Vostrelle::GraphCore::Graph> graph;
    // Written on the message thread, read by the audio callback.
    std::atomic<bool> safetyOutputClamp { true };
    juce::File settingsFile;
    UserPreferences preferences;
    Vostrelle::GraphCore::GraphSettings engineSettings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AudioPluginAudioProcessor)
};

} // namespace Vostrelle::Quillmere::Plugin
