#include "PluginProcessor.h"

#include "graphcore/ModuleRegistry.h"
#include "graphcore/ModuleStructure.h"
#include "graphcore/Parameter.h"
#include "graphcore/ParameterChangeBatch.h"
#include "host/JuceHostParameterCalls.h"
#include "processors/basic/AudioInNodeProcessor.h"
#include "processors/basic/AudioOutNodeProcessor.h"
#include "processors/ModuleTable.h"
#include "pdhost/PdModuleTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

namespace Vostrelle::Quillmere::Plugin
{
namespace
{
const juce::String bypassId { "plugin_bypass" };
const juce::String mixId { "plugin_mix" };
const juce::String killDspId { "plugin_kill_dsp" };

constexpr int slotVersionHint = 16;

// A module's structure changes inside the view lock, which the canvas's frames hold for their whole frame,
// and then the state lock, which the compile worker holds for its pass and a host's save holds after the view
// lock. A thread inside the state lock already (a restore, a load) is ordered with all three: it takes
// neither again, since the view lock must never come after the state lock.
class ModuleStructureLocks final : public Vostrelle::GraphCore::StructureLocks
{
public:
    ModuleStructureLocks(juce::CriticalSection& view, Vostrelle::GraphCore::OwnedMutex& state)
        : viewLock(view), stateMutex(state)
    {
    }

    std::uint32_t enter() override
    {
        if (stateMutex.isHeldByCurrentThread())
            return 0;
        viewLock.enter();
        stateMutex.lock();
        return 1;
    }

    void leave(std::uint32_t taken) noexcept override
    {
        if (taken == 0)
            return;
        stateMutex.unlock();
        viewLock.exit();
    }

private:
    juce::CriticalSection& viewLock;
    Vostrelle::GraphCore::OwnedMutex& stateMutex;
};

juce::String hostAutomationSlotId(int slotIndex)
{
    return "auto_" + juce::String(slotIndex + 1).paddedLeft('0', 3);
}

juce::NormalisableRange<float> unitRange()
{
    return { 0.0f, 1.0f, 0.0f, 1.0f };
}

// A host shows the mix as the editor's mix knob does: whole percent, halves away from zero.
juce::AudioParameterFloatAttributes mixAttributes()
{
    return juce::AudioParameterFloatAttributes {}
        .withLabel("%")
        .withStringFromValueFunction([](float value, int) {
            return juce::String(static_cast<int>(std::lround(juce::jlimit(0.0f, 1.0f, value) * 100.0f)));
        })
        .withValueFromStringFunction([](const juce::String& text) {
            return juce::jlimit(0.0f, 1.0f, text.retainCharacters("0123456789.-").getFloatValue() / 100.0f);
        });
}

// An automation slot carries a normalised value: plain decimals, trailing zeros dropped.
juce::AudioParameterFloatAttributes slotAttributes()
{
    return juce::AudioParameterFloatAttributes {}
        .withStringFromValueFunction([](float value, int) { return Vostrelle::GraphCore::formatParameterNumber(value, 6); })
        .withValueFromStringFunction([](const juce::String& text) { return juce::jlimit(0.0f, 1.0f, text.getFloatValue()); });
}

std::unique_ptr<juce::RangedAudioParameter> makePluginControlParameter(int index)
{
    switch (index)
    {
        case 0: return std::make_unique<juce::AudioParameterBool>(juce::ParameterID { bypassId, 1 }, "Bypass", false);
        case 1:
            return std::make_unique<juce::AudioParameterFloat>(juce::ParameterID { mixId, 2 }, "Mix", unitRange(),
                                                               1.0f, mixAttributes());
        default:
            return std::make_unique<juce::AudioParameterBool>(juce::ParameterID { killDspId, 3 }, "Kill DSP",
                                                              false);
    }
}

std::unique_ptr<juce::RangedAudioParameter> makeHostAutomationParameter(int slotIndex)
{
    return std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID { hostAutomationSlotId(slotIndex), slotVersionHint },
        AudioPluginAudioProcessor::formatHostAutomationSlotName(slotIndex), unitRange(), 0.0f, slotAttributes());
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
    // The first processor of the process hands the module types to the graph model, before any patch loads.
    Vostrelle::Quillmere::Processors::installModuleTable(Vostrelle::Quillmere::PdHost::pdModuleTable());
    retiredChains.products.reserve(retireCapacity);
    retiredControlRuntimes.products.reserve(retireCapacity);
    retiredHostAutomationRuntimes.products.reserve(retireCapacity);
    retiredMidiBindingRuntimes.products.reserve(retireCapacity);
    worker = std::make_unique<Vostrelle::Quillmere::Engine::CompileWorker>(stateMutex, *graph);
    graph->shareStructureLocks(std::make_shared<ModuleStructureLocks>(viewLock, stateMutex));
    worker->hostParameters = &hostParameterReferences;
    // Modules reach host parameters (gestures, values) only through these calls: the core library does not
    // link the plug-in's JUCE modules.
    Vostrelle::Quillmere::Host::installJuceHostParameterCalls();
    // The host's audio thread takes one of these on its first parameter change instead of allocating.
    Vostrelle::GraphCore::ParameterChangeBatch::reserveSpareBatches(2);

    UserPreferences::sanitize(preferences);
    adoptHostChannelTotals();
    safetyOutputClamp.store(preferences.safetyOutputClampEnabled, std::memory_order_relaxed);
    applyControlRateSettings(engineSettings);
    bindHostParameterPointers();
    loadFactoryInitPreset();
    graph->addListener(this);
    worker->start();
    startTimer(33);
}

AudioPluginAudioProcessor::~AudioPluginAudioProcessor()
{
    cancelMidiLearn();
    aliveToken->store(false);
    stopTimer();
    worker->stop();
    graph->removeListener(this);
    worker->audioChain.destroyAll();
    worker->controlRuntime.destroyAll();
    worker->hostAutomationRuntime.destroyAll();
    worker->midiBindingRuntime.destroyAll();
    drainRetiredProducts();
    worker.reset();
    graph.reset();
    // A gesture end posted by a module that went off the message thread must not reach the parameters,
    // which go with this processor.
    Vostrelle::Quillmere::Host::forgetHostParameterGestureEnds(hostParameterReferences.parameters);
}

const juce::String AudioPluginAudioProcessor::getName() const
{
    return "Quillmere";
}

void AudioPluginAudioProcessor::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int inputTotal = std::max(0, getTotalNumInputChannels());
    const int outputTotal = std::max(0, getTotalNumOutputChannels());
    adoptHostChannelTotals();

    transportStateKnown.store(false);
    transportWasPlaying.store(false);
    dspClearRequests.store(0);
    killed = false;

    mixSmoother.reset(static_cast<int>(std::floor(sampleRate * 0.01)));
    const float mixTarget = computeMixTarget(isKillDspOn());
    mixSmoother.current = mixTarget;
    mixSmoother.target = mixTarget;
    mixSmoother.countdown = 0;

    const bool timingChanged = std::isnan(sampleRate) || std::isnan(lastSampleRate) || sampleRate != lastSampleRate
                               || maximumExpectedSamplesPerBlock != lastBlockSize;
    const bool channelsChanged = inputTotal != lastInputTotal || outputTotal != lastOutputTotal;
    const bool rateChanged = ! (sampleRate == lastSampleRate);
    lastSampleRate = sampleRate;
    lastBlockSize = maximumExpectedSamplesPerBlock;
    lastInputTotal = inputTotal;
    lastOutputTotal = outputTotal;

    graph->blockSize = maximumExpectedSamplesPerBlock;
    graph->setSampleRate(static_cast<float>(sampleRate));
    graph->modulationDivider = std::max(1, modulationDivider.load());
    graph->automationDivider = std::max(1, automationDivider.load());

    if (timingChanged)
        prepareChanged.store(true);
    // Without the state lock: the channel modules tell their observers (node views, which take the view lock)
    // and the counts are atomics the next pass reads.
    if (channelsChanged)
        updateAudioIoNodeChannelCounts();
    // Modules size their memory for the graph's rate when the chain binds them, off the audio thread: a new
    // rate brings a new chain. It is bound here, before the host's first block at that rate, so that delays,
    // reverbs and pitch voices play that block in memory sized for it.
    if (worker->audioChain.getActive() == nullptr || channelsChanged || rateChanged)
        worker->compileNow(Vostrelle::Quillmere::Engine::CompileEverything);
}

void AudioPluginAudioProcessor::releaseResources() {}

void AudioPluginAudioProcessor::reset()
{
    if (killDspOnTransportStop.load())
        requestDspClear();
}

void AudioPluginAudioProcessor::processorLayoutsChanged()
{
    adoptHostChannelTotals();
    updateAudioIoNodeChannelCounts();
    // The host may process the next block without a prepare and without running the message loop first:
    // the chain for the new channels is built now, so that block already runs it.
    worker->compileNow(Vostrelle::Quillmere::Engine::CompileEverything);
}

void AudioPluginAudioProcessor::adoptHostChannelTotals()
{
    const int inputs = std::max(0, getTotalNumInputChannels());
    const int outputs = std::max(0, getTotalNumOutputChannels());
    inputChannelCount.store(inputs);
    outputChannelCount.store(outputs);
    worker->inputChannels = patchInputChannels(inputs);
    worker->outputChannels = outputs;
}

bool AudioPluginAudioProcessor::updateAudioIoNodeChannelCounts()
{
    // Called from a frame's inspector edit (PinsChanged) and from a restore on the host's thread as well as
    // on the message thread: the channel modules are found under the structure lock, and told their counts
    // after it is released, since they tell their observers in turn.
    std::vector<std::shared_ptr<Vostrelle::GraphCore::NodeProcessor>> channelModules;
    {
        const std::lock_guard lock(graph->mutex);
        for (const auto& [id, module] : graph->nodes)
            if (dynamic_cast<Vostrelle::Quillmere::Processors::AudioChannelNodeProcessor*>(module.get()) != nullptr)
                channelModules.push_back(module);
    }
    bool changed = false;
    for (const auto& module : channelModules)
        changed |= setHostChannelCountOf(module.get());
    return changed;
}

bool AudioPluginAudioProcessor::updateAudioIoNodeChannelCounts(Vostrelle::GraphCore::NodeProcessor* module)
{
    if (module == nullptr)
        return updateAudioIoNodeChannelCounts();
    // Nodes of nested graphs are a submodule's ports, not the host's channels.
    return module->graph == graph.get() && setHostChannelCountOf(module);
}

bool AudioPluginAudioProcessor::setHostChannelCountOf(Vostrelle::GraphCore::NodeProcessor* module)
{
    using namespace Vostrelle::Quillmere::Processors;
    AudioChannelNodeProcessor* node = dynamic_cast<AudioInNodeProcessor*>(module);
    int count = patchInputChannels(getTotalNumInputChannels());
    if (node == nullptr)
    {
        node = dynamic_cast<AudioOutNodeProcessor*>(module);
        count = std::max(0, getTotalNumOutputChannels());
    }
    if (node == nullptr)
        return false;
    const int before = node->getHostChannelCount();
    node->setHostChannelCount(count);
    return node->getHostChannelCount() != before;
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

namespace
{
std::atomic<AudioPluginAudioProcessor::EditorFactory> editorFactory { nullptr };
}

void AudioPluginAudioProcessor::installEditorFactory(EditorFactory factory) noexcept
{
    editorFactory.store(factory, std::memory_order_release);
}

juce::AudioProcessorEditor* AudioPluginAudioProcessor::createEditor()
{
    if (const auto factory = editorFactory.load(std::memory_order_acquire))
        return factory(*this);
    return new juce::GenericAudioProcessorEditor(*this);
}

bool AudioPluginAudioProcessor::toggleKillDspOnTransportStop()
{
    bool before = killDspOnTransportStop.load();
    while (! killDspOnTransportStop.compare_exchange_weak(before, ! before))
    {
    }
    notifyHostNonParameterStateChanged();
    return ! before;
}

void AudioPluginAudioProcessor::setPluginMixFrozen(bool on)
{
    if (pluginMixFrozen.exchange(on) != on)
        notifyHostNonParameterStateChanged();
}

bool AudioPluginAudioProcessor::toggleShowBadges()
{
    bool before = showBadges.load();
    while (! showBadges.compare_exchange_weak(before, ! before))
    {
    }
    notifyHostNonParameterStateChanged();
    return ! before;
}

bool AudioPluginAudioProcessor::hasEditor() const
{
    return true;
}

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

    automationDivider.store(engineSettings.automationResolutionDivider);
    modulationDivider.store(engineSettings.modulationResolutionDivider);
    forceAudioRateModulation.store(engineSettings.forceAudioRateModulationFromAudioInputs);
    if (worker != nullptr)
    {
        worker->automationDivider = engineSettings.automationResolutionDivider;
        worker->modulationDivider = engineSettings.modulationResolutionDivider;
        worker->forceAudioRate = engineSettings.forceAudioRateModulationFromAudioInputs;
    }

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
        const auto index = static_cast<std::size_t>(slot);
        p.automationValues[index] = hostParameters.getRawParameterValue(id);
        p.automationParameters[index] = hostParameters.getParameter(id);
        hostParameterReferences.values[index] = p.automationValues[index];
        hostParameterReferences.parameters[index] = p.automationParameters[index];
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
