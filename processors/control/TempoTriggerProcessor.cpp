/*
 * Turns the host's sample position into a one-step pulse at multiples of an interval. Parameter
 * edits are mirrored into atomics and flagged through resyncRequested; the next updateControlRate
 * takes the flag, drops its tracking state and arms again from the current position. Once armed, a
 * step only compares the position with nextBoundary and, on reaching it, moves that boundary
 * ahead. Stopping, disabling or resetting disarms, so playback resumes from a fresh calculation.
 */
#include "TempoTriggerProcessor.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string tempoTriggerProcessorTypeId { "TempoTriggerProcessor" };

TempoTriggerProcessor::TempoTriggerProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string TempoTriggerProcessor::getDisplayName() const { return "TempoTrigger"; }

std::string TempoTriggerProcessor::getTypeName() const { return tempoTriggerProcessorTypeId; }

int TempoTriggerProcessor::capabilityFlags() const
{
    return GraphCore::CapabilitySignalSource | GraphCore::CapabilityNeedsTransport | GraphCore::CapabilityStepsTransport;
}

float TempoTriggerProcessor::clampInterval(float ms) noexcept
{
    if (! std::isfinite(ms))
        return defaultIntervalMs;
    return std::clamp(ms, minimumIntervalMs, maximumIntervalMs);
}

void TempoTriggerProcessor::declareParameters()
{
    enabledParameter = addBoolParameter("enabled", "Enable", enabled.load());
    intervalParameter = addFloatParameter("interval", "Interval", minimumIntervalMs, maximumIntervalMs, "ms",
                                          clampInterval(intervalMs.load()));
}

void TempoTriggerProcessor::declarePins()
{
    addNamedOutputPin(GraphCore::PinKindModulation, "trig", "Trig");
}

void TempoTriggerProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == enabledParameter)
    {
        // The exchange hands back the previous value, so a notice that repeats the current setting
        // leaves the tracking undisturbed.
        if (enabled.exchange(parameter->boolValue) != parameter->boolValue)
            resyncRequested.store(true, std::memory_order_release);
    }
    else if (parameter == intervalParameter)
    {
        const float ms = clampInterval(parameter->value);
        if (intervalMs.exchange(ms) != ms)
            resyncRequested.store(true, std::memory_order_release);
    }
}

void TempoTriggerProcessor::disarm() noexcept
{
    armed = false;
    lastPosition = 0.0;
    nextBoundary = 0.0;
}

void TempoTriggerProcessor::reset()
{
    NodeProcessor::reset();
    disarm();
}

void TempoTriggerProcessor::updateControlRate()
{
    if (controlOutputs.empty())
        return;
    float& trig = controlOutputs[0];
    // Cleared ahead of every early return, so a pulse lasts one step even when the host stops
    // right after it.
    trig = 0.0f;
    // Taken before the transport check, so a request raised while stopped is used up there. While
    // playing, the disarmed step goes on to arm again within this same call.
    if (resyncRequested.exchange(false, std::memory_order_acquire))
        disarm();

    const auto* transport = graph != nullptr ? graph->transport.load() : nullptr;
    if (! enabled.load(std::memory_order_relaxed) || transport == nullptr || ! transport->controlIsPlaying)
    {
        disarm();
        return;
    }
    double fs = transport->controlSampleRate;
    if (! std::isfinite(fs) || fs <= 1.0)
        fs = 44100.0;
    const double pos = transport->controlSamplePosition;
    if (! std::isfinite(pos))
    {
        disarm();
        return;
    }
    // Never shorter than one sample, whatever the rate.
    const double period = std::max(1.0, static_cast<double>(clampInterval(intervalMs.load(std::memory_order_relaxed)))
                                            * 0.001 * fs);

    if (! armed || lastPosition > pos)
    {
        // A fresh start or a jump back: fire only when standing exactly on a boundary.
        const double boundaries = std::floor(pos / period);
        if (std::abs(pos - period * boundaries) <= 1e-6)
            trig = 1.0f;
        // At 48000 Hz, 250 ms is a period of 12000 samples: arming at 30000 lies past boundary 2,
        // so nothing fires and the next boundary is 36000.
        nextBoundary = (boundaries + 1.0) * period;
        lastPosition = pos;
        armed = true;
        return;
    }

    lastPosition = pos;
    if (nextBoundary > pos)
        return;
    // However many boundaries were passed since the last step, one trigger, and the next one lies ahead.
    trig = 1.0f;
    // With nextBoundary at 36000 and a period of 12000, position 61000 adds floor(25000 / 12000) +
    // 1 = 3 periods, giving 72000. Landing exactly on 36000 adds one, giving 48000.
    nextBoundary += period * (std::floor((pos - nextBoundary) / period) + 1.0);
}

std::shared_ptr<GraphCore::NodeProcessor> TempoTriggerProcessor::clone() const
{
    auto copy = std::static_pointer_cast<TempoTriggerProcessor>(makeTempoTriggerProcessor(graph));
    // Copied before initialiseNode because declareParameters takes the initial parameter values
    // from these atomics.
    copy->enabled.store(enabled.load());
    copy->intervalMs.store(intervalMs.load());
    copy->initialiseNode();
    copy->muted = muted;
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeTempoTriggerProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<TempoTriggerProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
