#include "PluginProcessor.h"

#include <algorithm>
#include <limits>

namespace Vostrelle::Quillmere::Plugin
{
namespace
{
const juce::String bypassId { "plugin_bypass" };
const juce::String mixId { "plugin_mix" };
const juce::String killDspId { "plugin_kill_dsp" };

constexpr int slotVersionHint = 16;

juce::String hostAutomationSlotId(int slotIndex)
{
    return "auto_" + juce::String(slotIndex + 1).paddedLeft('0', 3);
}

juce::NormalisableRange<float> unitRange()
{
    return { 0.0f, 1.0f, 0.0f, 1.0f };
}

std::unique_ptr<juce::RangedAudioParameter> makePluginControlParameter(int index)
{
    switch (index)
    {
        case 0: return std::make_unique<juce::AudioParameterBool>(juce::ParameterID { bypassId, 1 }, "Bypass", false);
        case 1:
            return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { mixId, 2 }, "Mix", unitRange(),
                                                               1.0f);
        default:
            return std::make_unique<juce::AudioParameterBool>(juce::ParameterID { killDspId, 3 }, "Kill DSP",
                                                              false);
    }
}

std::unique_ptr<juce::RangedAudioParameter> makeHostAutomationParameter(int slotIndex)
{
    return std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { hostAutomationSlotId(slotIndex), slotVersionHint },
        AudioPluginAudioProcessor::formatHostAutomationSlotName(slotIndex), unitRange(), 0.0f);
}

int mainBusChannels(const juce::AudioProcessor::BusesLayout& layout, bool isInput)
{
    return isInput ? layout.getMainInputChannels() : layout.getMainOutputChannels();
}
} // namespace

AudioPluginAudioProcessor::AudioPluginAudioProcessor()
    : AudioPluginAudioProcessor(UserPreferences::getSettingsFile())
{
}

AudioPluginAudioProcessor::AudioPluginAudioProcessor(const juce::File& settingsFileToUse)
    : juce::AudioProcessor(makeDefaultBusesProperties(UserPreferences::load(settingsFileToUse))),
      hostParameters(*this, nullptr, "HostAutomation", createHostParameterLayout()),
      graph(std::make_unique<Vostrelle::GraphCore::Graph>()),
      settingsFile(settingsFileToUse),
      preferences(UserPreferences::load(settingsFileToUse))
{
    UserPreferences::sanitize(preferences);
    safetyOutputClamp.store(preferences.safetyOutputClampEnabled, std::memory_order_relaxed);
    applyControlRateSettings(engineSettings);
    bindHostParameterPointers();
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor() = default;

const juce::String AudioPluginAudioProcessor::getName() const
{
    return "Quillmere";
}

void AudioPluginAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    graph->blockSize = maximumExpectedSamplesPerBlock;
    graph->setSampleRate(static_cast<float>(sampleRate));
    graph->modulationDivider = std::max(1, engineSettings.modulationResolutionDivider);
    graph->automationDivider = std::max(1, engineSettings.automationResolutionDivider);
}

void AudioPluginAudioProcessor::releaseResources() {}

void AudioPluginAudioProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;

    // With no compiled chain to run, the input passes through dry on the channels that have one, every
    // other channel is silent, and no MIDI leaves the plug-in.
    const auto throughChannels = std::max(0, std::min(getTotalNumInputChannels(), getTotalNumOutputChannels()));
    for (auto channel = throughChannels; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());
    midiMessages.clear();
}

double AudioPluginAudioProcessor::getTailLengthSeconds() const
{
    return std::numeric_limits<double>::infinity();
}

bool AudioPluginAudioProcessor::acceptsMidi() const
{
    return true;
}

bool AudioPluginAudioProcessor::producesMidi() const
{
    return false;
}

juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor(*this);
}

bool AudioPluginAudioProcessor::hasEditor() const
{
    return true;
}

int AudioPluginAudioProcessor::getNumPrograms()
{
    return 1;
}

int AudioPluginAudioProcessor::getCurrentProgram()
{
    return 0;
}

void AudioPluginAudioProcessor::setCurrentProgram(int) {}

const juce::String AudioPluginAudioProcessor::getProgramName(int index)
{
    return index == 0 ? "Default" : juce::String();
}

void AudioPluginAudioProcessor::changeProgramName(int, const juce::String&) {}

// No project state is written yet, so there is none to read back either.
void AudioPluginAudioProcessor::getStateInformation(juce::MemoryBlock&) {}

void AudioPluginAudioProcessor::setStateInformation(const void*, int) {}

bool AudioPluginAudioProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    // Only the main buses are examined; auxiliary buses may take any width the host gives them.
    const auto in = mainBusChannels(layouts, true);
    const auto out = mainBusChannels(layouts, false);
    return (in == 0 || UserPreferences::isSupportedChannelCount(in)) && out != 0
        && UserPreferences::isSupportedChannelCount(out);
}

void AudioPluginAudioProcessor::applyControlRateSettings(const Vostrelle::GraphCore::GraphSettings& settings)
{
    using Vostrelle::GraphCore::GraphSettings;
    engineSettings.automationResolutionDivider = GraphSettings::sanitizedDivider(settings.automationResolutionDivider);
    engineSettings.modulationResolutionDivider = GraphSettings::sanitizedDivider(settings.modulationResolutionDivider);
    engineSettings.forceAudioRateModulationFromAudioInputs = settings.forceAudioRateModulationFromAudioInputs;

    graph->automationDivider = std::max(1, engineSettings.automationResolutionDivider);
    graph->modulationDivider = std::max(1, engineSettings.modulationResolutionDivider);
}

void AudioPluginAudioProcessor::applyUserPreferences(const UserPreferences& newPreferences)
{
    auto adopted = newPreferences;
    UserPreferences::sanitize(adopted);
    preferences = std::move(adopted);

    safetyOutputClamp.store(preferences.safetyOutputClampEnabled, std::memory_order_relaxed);
    UserPreferences::save(preferences, settingsFile);
}

void AudioPluginAudioProcessor::bindHostParameterPointers()
{
    auto& p = hostParameterPointers;
    p.bypassValue = hostParameters.getRawParameterValue(bypassId);
    p.bypass = hostParameters.getParameter(bypassId);
    p.mixValue = hostParameters.getRawParameterValue(mixId);
    p.mix = hostParameters.getParameter(mixId);
    p.killDspValue = hostParameters.getRawParameterValue(killDspId);
    p.killDsp = hostParameters.getParameter(killDspId);
    for (int slot = 0; slot < hostAutomationSlotCount; ++slot)
    {
        const auto id = hostAutomationSlotId(slot);
        p.automationValues[static_cast<std::size_t>(slot)] = hostParameters.getRawParameterValue(id);
        p.automationParameters[static_cast<std::size_t>(slot)] = hostParameters.getParameter(id);
    }
}

bool AudioPluginAudioProcessor::isKillDspOn() const noexcept
{
    const auto* value = hostParameterPointers.killDspValue;
    return value != nullptr && value->load(std::memory_order_relaxed) >= 0.5f;
}

juce::String AudioPluginAudioProcessor::formatHostAutomationSlotName(int slotIndex)
{
    return "Auto " + juce::String(slotIndex + 1).paddedLeft('0', 3);
}

AudioPluginAudioProcessor::BusesProperties
AudioPluginAudioProcessor::makeDefaultBusesProperties(const UserPreferences& preferences)
{
    const auto usable = [](int count) { return UserPreferences::isSupportedChannelCount(count) ? count : 2; };
    const auto inputs = usable(preferences.inputChannels);
    const auto outputs = usable(preferences.outputChannels);

    BusesProperties properties;

    // A preferred input count of 1 means no input at all: the plug-in then only generates.
    if (inputs >= 2)
        properties.addBus(true, "Main Input", juce::AudioChannelSet::stereo(), true);
    for (int n = 3; n <= inputs; ++n)
        properties.addBus(true, "Aux In " + juce::String(n), juce::AudioChannelSet::mono(), true);

    // An output count of 1 gives a mono main bus rather than none: a layout without a main output is one
    // that isBusesLayoutSupported refuses, and an effect that cannot be heard.
    properties.addBus(false, "Main Output",
                      outputs >= 2 ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::mono(), true);
    for (int n = 3; n <= outputs; ++n)
        properties.addBus(false, "Aux Out " + juce::String(n), juce::AudioChannelSet::mono(), true);

    return properties;
}

juce::AudioProcessorValueTreeState::ParameterLayout AudioPluginAudioProcessor::createHostParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;
    parameters.reserve(hostParameterCount);
    for (int index = 0; index < 3; ++index)
        parameters.push_back(makePluginControlParameter(index));
    for (int slot = 0; slot < hostAutomationSlotCount; ++slot)
        parameters.push_back(makeHostAutomationParameter(slot));
    return { parameters.begin(), parameters.end() };
}

} // namespace Vostrelle::Quillmere::Plugin
