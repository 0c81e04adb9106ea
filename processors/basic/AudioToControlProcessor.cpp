#include "AudioToControlProcessor.h"

#include "AudioMathSupport.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string audioToControlProcessorTypeId { "AudioToControlProcessor" };

namespace
{
constexpr float minusTwoPi = -6.2831855f;

float sanitisedCutoff(float value) noexcept
{
    return std::clamp(std::isfinite(value) ? value : AudioToControlProcessor::defaultCutoffHz,
                      AudioToControlProcessor::minimumCutoffHz, AudioToControlProcessor::maximumCutoffHz);
}

// The graph's automation divider. The field is a plain int that the message thread rewrites when the
// engine settings change, so the audio thread reads it as one atomic load.
std::uint32_t graphAutomationDivider(GraphCore::Graph* graph) noexcept
{
    if (graph == nullptr)
        return 4;
    const int d = graph->automationDivider.load(std::memory_order_relaxed);
    return static_cast<std::uint32_t>(std::max(1, d));
}
} // namespace

float AudioToControlProcessor::lowPassAlpha(float cutoff, float rate) noexcept
{
    const float sr = rate > 1.0f ? rate : 44100.0f;
    const float fc = sanitisedCutoff(cutoff);
    return std::clamp(1.0f - std::exp(fc * minusTwoPi / sr), 0.0f, 1.0f);
}

// The coefficient starts at the value for the default rate, so there is never an undefined one to read.
AudioToControlProcessor::AudioToControlProcessor(GraphCore::Graph* owner)
    : NodeProcessor(owner), alpha(lowPassAlpha(defaultCutoffHz, 44100.0f))
{
}

std::string AudioToControlProcessor::getDisplayName() const { return "A2Control"; }

std::string AudioToControlProcessor::getTypeName() const { return audioToControlProcessorTypeId; }

int AudioToControlProcessor::capabilityFlags() const { return GraphCore::CapabilityAudioToControl; }

void AudioToControlProcessor::declarePins()
{
    using namespace GraphCore;
    addInputPin(PinKindAudio, ensureBuiltinInputGroup(PinKindAudio));
    const auto pin = addOutputPin(PinKindParameter, ensureBuiltinOutputGroup(PinKindParameter));
    // Map nodes stay put while other pins come and go, so the record's address is stable.
    outputPin = &outputPins.at(pin);
    cutoffParameter = addFloatParameter("cutoff", "Cutoff", minimumCutoffHz, maximumCutoffHz, "Hz",
                                        cutoffHz.load(std::memory_order_relaxed));
    filterParameter = addBoolParameter("filter", "Filter", filterEnabled.load(std::memory_order_relaxed));
}

void AudioToControlProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == cutoffParameter)
    {
        cutoffHz.store(sanitisedCutoff(parameter->value), std::memory_order_relaxed);
        cutoffSerial.fetch_add(1, std::memory_order_release);
    }
    else if (parameter == filterParameter)
    {
        filterEnabled.store(parameter->boolValue, std::memory_order_relaxed);
    }
}

void AudioToControlProcessor::updateRates() noexcept
{
    // A rate of 1 Hz or less means the graph was never prepared; the module then runs at 44100 rather
    // than keeping a coefficient that no rate produced.
    const auto sr = static_cast<float>(AudioMath::graphSampleRate(graph));
    const auto d = graphAutomationDivider(graph);
    const auto serial = cutoffSerial.load(std::memory_order_acquire);
    if (sr == sampleRate.load(std::memory_order_relaxed) && d == divider.load(std::memory_order_relaxed)
        && serial == appliedCutoffSerial)
        return;
    phase.store(phase.load(std::memory_order_relaxed) % d, std::memory_order_relaxed);
    divider.store(d, std::memory_order_relaxed);
    sampleRate.store(sr, std::memory_order_relaxed);
    appliedCutoffSerial = serial;
    alpha.store(lowPassAlpha(cutoffHz.load(std::memory_order_relaxed), sr), std::memory_order_relaxed);
}

void AudioToControlProcessor::reset()
{
    NodeProcessor::reset();
    smoothed.store(0.0f, std::memory_order_relaxed);
    lastValue.store(0.0f, std::memory_order_relaxed);
    phase.store(0, std::memory_order_relaxed);
}

void AudioToControlProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    sampleRate.store(0.0f, std::memory_order_relaxed);
    updateRates();
}

void AudioToControlProcessor::processSample()
{
    updateRates();
    const float x = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    float y = x;
    if (filterEnabled.load(std::memory_order_relaxed))
    {
        const float previous = smoothed.load(std::memory_order_relaxed);
        y = (x - previous) * alpha.load(std::memory_order_relaxed) + previous;
    }
    smoothed.store(y, std::memory_order_relaxed);
    lastValue.store(y, std::memory_order_relaxed);

    const auto p = phase.load(std::memory_order_relaxed);
    // One consistent binding, even while the compile worker rebinds the output.
    if (p == 0)
        outputSlot.post(y, GraphCore::ParameterChangeDriven);
    phase.store((p + 1) % std::max<std::uint32_t>(1, divider.load(std::memory_order_relaxed)),
                std::memory_order_relaxed);
}

bool AudioToControlProcessor::stepCompiledControl(std::uint32_t, float) { return false; }

bool AudioToControlProcessor::wantsCompiledActivation() const { return false; }

void AudioToControlProcessor::bindCompiledActivation(const Host::CompiledActivationSlot&) {}

void AudioToControlProcessor::clearCompiledActivation() {}

void AudioToControlProcessor::bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding)
{
    if (outputPin != nullptr && outputPin->uuid == pin)
        outputSlot.store(binding);
}

void AudioToControlProcessor::clearCompiledOutput() { outputSlot.clear(); }

// The runtime learns this module's values only from its posts.
std::optional<float> AudioToControlProcessor::getCompiledOutputValue(const uuids::uuid&) const { return std::nullopt; }

std::shared_ptr<GraphCore::NodeProcessor> AudioToControlProcessor::clone() const
{
    auto copy = std::static_pointer_cast<AudioToControlProcessor>(makeAudioToControlProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults. The
    // output binding belongs to this module's runtime slot and is not copied.
    copy->cutoffHz.store(cutoffHz.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->filterEnabled.store(filterEnabled.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->sampleRate.store(sampleRate.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->divider.store(divider.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->phase.store(phase.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->alpha.store(alpha.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->smoothed.store(smoothed.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->lastValue.store(lastValue.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeAudioToControlProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<AudioToControlProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
