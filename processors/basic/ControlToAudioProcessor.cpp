/*
 * Turns a control value into an audio signal, optionally smoothed by a one-pole filter. Parameter
 * changes store cleaned settings in atomics; those that affect the filter's speed also raise a
 * serial. processSample compares that serial with the one last applied and recomputes the
 * coefficient only when they differ, then moves the smoother towards the input value. Rebinding
 * the audio pins raises the serial too, since the sample rate may have changed.
 */
#include "ControlToAudioProcessor.h"

#include "AudioMathSupport.h"
#include "AudioPinDeclarations.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string controlToAudioProcessorTypeId { "ControlToAudioProcessor" };

namespace
{
float unitValue(float value) noexcept { return std::clamp(AudioMath::finiteOrZero(value), -1.0f, 1.0f); }

float sanitisedTimeConstant(float value) noexcept
{
    return std::clamp(AudioMath::finiteOrZero(value), 0.0f, ControlToAudioProcessor::maximumTimeConstantMs);
}
} // namespace

float ControlToAudioProcessor::smoothingCoefficient(float timeMs, float rate) noexcept
{
    // The negated comparison also catches NaN. A coefficient of 1 makes the smoother land on its
    // target in one sample, so a time of 0 means no smoothing.
    if (! (timeMs > 0.0f) || rate < 1.0f)
        return 1.0f;
    // 10 ms at 48000 Hz is 480 samples, so the coefficient is 1 - e^(-1/480), about 0.00208. After
    // those 480 samples a step has covered about 63 percent of its way.
    return std::clamp(1.0f - std::exp(-1.0f / (timeMs * 0.001f * rate)), 0.0f, 1.0f);
}

ControlToAudioProcessor::ControlToAudioProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ControlToAudioProcessor::getDisplayName() const { return "Control2A"; }

std::string ControlToAudioProcessor::getTypeName() const { return controlToAudioProcessorTypeId; }

int ControlToAudioProcessor::capabilityFlags() const { return GraphCore::CapabilitySignalSource; }

void ControlToAudioProcessor::declarePins() { declareAudioOutputPin(*this); }

void ControlToAudioProcessor::declareParameters()
{
    timeConstantParameter = addFloatParameterWithoutPin("time_constant", "Time Constant", 0.0f, maximumTimeConstantMs,
                                                        "ms", timeConstantMs.load(std::memory_order_relaxed));
    auto filterSpec = GraphCore::makeBoolParameterSpec("filter", "Filter", filterEnabled.load(std::memory_order_relaxed));
    filterSpec.hasPin = false;
    filterParameter = registerParameter(std::move(filterSpec));
    // The only one of the three parameters that keeps its pin, so it is the one another node can
    // drive.
    inParameter = addFloatParameter("in", "in", -1.0f, 1.0f, "", inputValue.load(std::memory_order_relaxed));
}

void ControlToAudioProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == timeConstantParameter)
    {
        // The new time must be stored before the serial goes up: whoever sees the new serial then
        // also sees this time.
        timeConstantMs.store(sanitisedTimeConstant(parameter->value), std::memory_order_relaxed);
        requestSmoothingUpdate();
    }
    else if (parameter == filterParameter)
    {
        const bool on = parameter->boolValue;
        filterEnabled.store(on, std::memory_order_relaxed);
        // Covers a filter switched off and on again between two samples. Without the request, the
        // smoother would carry on from its old value as if nothing had happened.
        if (! on)
            snapRequested.store(true, std::memory_order_release);
    }
    else if (parameter == inParameter)
    {
        inputValue.store(unitValue(parameter->value), std::memory_order_relaxed);
    }
}

void ControlToAudioProcessor::requestSmoothingUpdate() noexcept
{
    smoothingSerial.fetch_add(1, std::memory_order_release);
}

void ControlToAudioProcessor::updateSmoothing() noexcept
{
    // The serial is read before the settings. A change that lands while they are being read raises
    // it again, so the next sample repeats the update instead of missing it.
    appliedSmoothingSerial = smoothingSerial.load(std::memory_order_acquire);
    const auto sr = static_cast<float>(AudioMath::graphSampleRate(graph));
    const float t = sanitisedTimeConstant(timeConstantMs.load(std::memory_order_relaxed));
    bool changed = false;
    if (sr != smoother.sampleRate.load(std::memory_order_relaxed))
    {
        smoother.sampleRate.store(sr, std::memory_order_relaxed);
        changed = true;
    }
    if (t != smoother.timeMs.load(std::memory_order_relaxed))
    {
        smoother.timeMs.store(t, std::memory_order_relaxed);
        changed = true;
    }
    // The exponential is computed only if the rate or the time really differs, so repeated
    // requests cost little on the audio thread.
    if (changed)
        smoother.coefficient.store(smoothingCoefficient(t, sr), std::memory_order_relaxed);
}

void ControlToAudioProcessor::refreshFromParameters() { requestSmoothingUpdate(); }

void ControlToAudioProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    // The compile worker binds while an older chain may still run this module: the audio thread picks the
    // new rate up at its next sample.
    requestSmoothingUpdate();
}

void ControlToAudioProcessor::reset()
{
    NodeProcessor::reset();
    // The output starts at the current value instead of ramping up from 0.
    smoother.value.store(unitValue(inputValue.load(std::memory_order_relaxed)), std::memory_order_relaxed);
}

void ControlToAudioProcessor::resetDsp(const GraphCore::GraphEngineValues*) { updateSmoothing(); }

void ControlToAudioProcessor::processSample()
{
    if (smoothingSerial.load(std::memory_order_acquire) != appliedSmoothingSerial)
        updateSmoothing();

    const float target = unitValue(inputValue.load(std::memory_order_relaxed));
    // The plain load comes first so that the costlier exchange runs only when a request is
    // waiting. The exchange clears the request, so it acts once.
    if (snapRequested.load(std::memory_order_relaxed) && snapRequested.exchange(false, std::memory_order_acquire))
        smoother.value.store(target, std::memory_order_relaxed);

    float output = target;
    if (filterEnabled.load(std::memory_order_relaxed))
    {
        const float previous = smoother.value.load(std::memory_order_relaxed);
        // With target 1, previous 0 and coefficient 0.25, the outputs are 0.25, then 0.4375, each
        // closing a quarter of the remaining distance.
        output = (target - previous) * smoother.coefficient.load(std::memory_order_relaxed) + previous;
    }
    // Stored with the filter off as well, so switching it on continues from the last output
    // without a step.
    smoother.value.store(output, std::memory_order_relaxed);
    AudioMath::setAudioOutput(*this, output);
}

std::shared_ptr<GraphCore::NodeProcessor> ControlToAudioProcessor::clone() const
{
    auto copy = std::static_pointer_cast<ControlToAudioProcessor>(makeControlToAudioProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults.
    copy->timeConstantMs.store(timeConstantMs.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->filterEnabled.store(filterEnabled.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->inputValue.store(inputValue.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    // Carries over the running filter state, not just the settings, so the copy's smoother starts
    // from the original's present output value.
    for (auto [from, to] : { std::pair { &smoother.sampleRate, &copy->smoother.sampleRate },
                             std::pair { &smoother.timeMs, &copy->smoother.timeMs },
                             std::pair { &smoother.coefficient, &copy->smoother.coefficient },
                             std::pair { &smoother.value, &copy->smoother.value } })
        to->store(from->load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    // The copy runs nowhere yet, so it can bring its smoother up to date here.
    copy->updateSmoothing();
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeControlToAudioProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ControlToAudioProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
