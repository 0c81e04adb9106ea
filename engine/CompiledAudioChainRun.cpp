#include "CompiledAudioChain.h"

#include "processors/basic/AudioChannelNodeProcessor.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Engine
{
namespace
{
inline float readSource(const SignalTransfer& transfer)
{
    return transfer.sourceIsModulation ? transfer.source->getControlOutput(transfer.sourcePin)
                                       : transfer.source->getAudioOutput(transfer.sourcePin);
}

inline void deliver(const SignalTransfer& transfer, float value)
{
    if (transfer.destinationIsModulation)
        transfer.destination->addControlInput(transfer.destinationPin, value);
    else
        transfer.destination->addAudioInput(transfer.destinationPin, value);
}

inline void move(const SignalTransfer& transfer)
{
    deliver(transfer, readSource(transfer));
}

bool transportStepsActive(const CompiledAudioChain& chain)
{
    return chain.stepsTransport && chain.transport != nullptr && chain.transport->controlFieldsValid;
}

void runControlStep(CompiledAudioChain& chain)
{
    const bool steppingTransport = transportStepsActive(chain);
    if (steppingTransport)
        chain.transport->controlPlaybackStarted = chain.transport->playbackStarted.exchange(false);

    for (const auto& step : chain.controlSteps)
    {
        // A math module demoted to control rate runs its audio operations once per step, and the modulation
        // it receives in the step belongs to that same step: both generations open, or a modulation input
        // would add each step's delivery to the last.
        if (step.controlRateMath)
            step.processor->beginAudioSample();
        step.processor->beginControlSample();
    }
    for (const auto& transfer : chain.audioToControlTransfers)
        move(transfer);
    const auto* transfers = chain.controlOutTransfers.data();
    for (const auto& step : chain.controlSteps)
    {
        if (step.controlRateMath)
            step.processor->processSample();
        else
            step.processor->updateControlRate();
        for (std::uint32_t t = 0; t < step.transferCount; ++t)
            move(transfers[step.firstTransfer + t]);
    }

    if (steppingTransport)
    {
        auto& transport = *chain.transport;
        transport.controlPlaybackStarted = false;
        transport.controlSamplePosition += transport.controlStepSamples;
        transport.controlPpqPosition += transport.controlPpqPerStep;
    }
}

template <bool metered>
void runAudioSteps(CompiledAudioChain& chain)
{
    const auto* transfers = chain.forwardTransfers.data();
    const auto* meterIndices = chain.stepMeters.data();
    auto* meters = chain.pinMeters.data();
    for (const auto& step : chain.audioSteps)
    {
        auto* processor = step.processor;
        processor->processSample();
        if constexpr (metered)
            for (std::uint32_t m = 0; m < step.meterCount; ++m)
            {
                auto& meter = meters[meterIndices[step.firstMeter + m]];
                updateLevelMeter(meter, processor->getAudioOutput(static_cast<int>(meter.pinIndex)));
            }
        const auto* transfer = transfers + step.firstTransfer;
        const auto* end = transfer + step.transferCount;
        for (; transfer != end; ++transfer)
            move(*transfer);
    }
}

void publishMeters(std::vector<LevelMeter>& meters) noexcept
{
    for (auto& meter : meters)
    {
        meter.heldPeak.store(meter.peak, std::memory_order_relaxed);
        meter.heldFlags.store(meter.flags, std::memory_order_release);
        meter.peak = 0.0f;
        meter.flags = 0;
    }
}
} // namespace

std::size_t drainAudioThreadCommands(GraphCore::Graph& graph, CompiledAudioChain* chain)
{
    std::size_t ran = 0;
    graph.consumeCommands([chain, &ran](const uuids::uuid& nodeId, GraphCore::Graph::Command& function) {
        if (! function || chain == nullptr)
            return;
        const auto it = chain->nodeIndex.find(nodeId);
        if (it == chain->nodeIndex.end())
            return;
        function(*chain->nodes[it->second].processor);
        ++ran;
    });
    return ran;
}

void updateTransportInfo(CompiledAudioChain& chain)
{
    if (! chain.stepsTransport || chain.transport == nullptr)
        return;
    auto& transport = *chain.transport;
    const std::uint32_t divider = std::max<std::uint32_t>(1, chain.modulationDivider);
    const std::uint32_t untilStep = (divider - chain.controlCounter % divider) % divider;

    const double sampleRate = transport.sampleRate.load(std::memory_order_relaxed);
    const float bpm = transport.bpm.load(std::memory_order_relaxed);
    const double samplePosition = transport.samplePosition.load(std::memory_order_relaxed);
    const double ppqPosition = transport.ppqPosition.load(std::memory_order_relaxed);

    transport.controlSampleRate = sampleRate;
    transport.controlBpm = bpm;
    transport.controlTimeSigNumerator = transport.timeSigNumerator.load(std::memory_order_relaxed);
    transport.controlTimeSigDenominator = transport.timeSigDenominator.load(std::memory_order_relaxed);
    transport.controlIsPlaying = transport.isPlaying.load(std::memory_order_relaxed);
    transport.controlIsRecording = transport.isRecording.load(std::memory_order_relaxed);
    transport.controlTempoKnown = transport.tempoKnown.load(std::memory_order_relaxed);
    transport.controlHostSeen = transport.hostSeen.load(std::memory_order_relaxed);
    transport.controlTimeSignatureKnown = transport.timeSignatureKnown.load(std::memory_order_relaxed);
    transport.controlPositionKnown = transport.positionKnown.load(std::memory_order_relaxed);
    transport.controlChangeCounter = transport.changeCounter.load(std::memory_order_relaxed);

    transport.controlSamplePosition = samplePosition + untilStep;
    transport.controlPpqPosition = ppqPosition;
    transport.controlStepSamples = divider;
    transport.controlPpqPerStep = 0.0;
    if (std::isfinite(sampleRate) && sampleRate > 1.0 && std::isfinite(bpm))
    {
        const double quarterNotesPerSample = static_cast<double>(bpm) / (sampleRate * 60.0);
        transport.controlPpqPosition = ppqPosition + untilStep * quarterNotesPerSample;
        transport.controlPpqPerStep = divider * quarterNotesPerSample;
    }
    transport.controlPlaybackStarted = false;
    transport.controlFieldsValid = true;
}

void runChainSample(CompiledAudioChain& chain, const float* const* inputs, int inputChannels, float* const* outputs,
                    int outputChannels, int sampleIndex, int meterMode)
{
    // Channel counts come from the host and the buffer; the bindings were made for the counts of the build.
    const int inCount = inputs != nullptr ? std::max(0, inputChannels) : 0;
    const int outCount = outputs != nullptr ? std::max(0, outputChannels) : 0;

    for (const auto& binding : chain.inputBindings)
    {
        const float* channel = binding.channel < inCount ? inputs[binding.channel] : nullptr;
        binding.node->currentSample = channel != nullptr ? channel[sampleIndex] : 0.0f;
    }

    if (chain.controlCounter == 0)
        runControlStep(chain);
    const std::uint32_t divider = std::max<std::uint32_t>(1, chain.modulationDivider);
    chain.controlCounter = (chain.controlCounter + 1) % divider;

    for (auto* processor : chain.audioProcessors)
        processor->beginAudioSample();
    for (const auto& transfer : chain.controlToAudioTransfers)
        move(transfer);
    for (std::size_t f = 0; f < chain.feedbackTransfers.size(); ++f)
        deliver(chain.feedbackTransfers[f], chain.edges[chain.feedbackEdges[f]].heldValue);

    if (meterMode == MeterModeChannelsAndPins)
        runAudioSteps<true>(chain);
    else
        runAudioSteps<false>(chain);

    for (std::size_t f = 0; f < chain.feedbackTransfers.size(); ++f)
        chain.edges[chain.feedbackEdges[f]].heldValue = readSource(chain.feedbackTransfers[f]);

    for (int c = 0; c < outCount; ++c)
        if (outputs[c] != nullptr)
            outputs[c][sampleIndex] = 0.0f;
    for (const auto& binding : chain.outputBindings)
        if (binding.channel < outCount && outputs[binding.channel] != nullptr)
            outputs[binding.channel][sampleIndex] += binding.node->currentSample;
}

void publishChainMeters(CompiledAudioChain& chain, int meterMode)
{
    if (meterMode == MeterModeChannelsAndPins)
        publishMeters(chain.pinMeters);
    if (meterMode == MeterModeChannels || meterMode == MeterModeChannelsAndPins)
    {
        publishMeters(chain.inputMeters);
        publishMeters(chain.outputMeters);
    }
}

} // namespace Vostrelle::Quillmere::Engine
