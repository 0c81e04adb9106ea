#include "CompiledAudioChain.h"

#include "processors/basic/AudioChannelNodeProcessor.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Engine
{
namespace
{
inline void runMoves(const SlotMove* move, std::uint32_t stores, std::uint32_t adds) noexcept
{
    for (const auto* end = move + stores; move != end; ++move)
        *move->to = *move->from;
    for (const auto* end = move + adds; move != end; ++move)
        *move->to += *move->from;
}

bool transportStepsActive(const CompiledAudioChain& chain)
{
    return chain.stepsTransport && chain.transport != nullptr && chain.transport->controlFieldsValid;
}

void useChainIo(CompiledAudioChain& chain) noexcept
{
    for (auto& node : chain.nodes)
    {
        node.processor->useSampleIo(node.io, &chain);
        // Every input of a chain is delivered every time: a stamp of 1 is an input that is connected.
        node.processor->audioGeneration = 1;
        node.processor->controlGeneration = 1;
    }
    chain.ioInUse = true;
    chain.ioRebindsSeen = GraphCore::sampleIoRebinds.load(std::memory_order_relaxed);
}

void runControlStep(CompiledAudioChain& chain)
{
    const bool steppingTransport = transportStepsActive(chain);
    if (steppingTransport)
        chain.transport->controlPlaybackStarted = chain.transport->playbackStarted.exchange(false);

    const auto startMoves = static_cast<std::uint32_t>(chain.controlStartMoves.size());
    runMoves(chain.controlStartMoves.data(), chain.controlStartStores, startMoves - chain.controlStartStores);
    const auto* moves = chain.controlMoves.data();
    for (const auto& step : chain.controlSteps)
    {
        if (step.controlRateMath)
            step.processor->processSample();
        else
            step.processor->updateControlRate();
        runMoves(moves + step.firstMove, step.storeCount, step.addCount);
    }

    if (steppingTransport)
    {
        auto& transport = *chain.transport;
        transport.controlPlaybackStarted = false;
        transport.controlSamplePosition += transport.controlStepSamples;
        transport.controlPpqPosition += transport.controlPpqPerStep;
    }
}

void runAudioSteps(CompiledAudioChain& chain) noexcept
{
    const auto* moves = chain.audioMoves.data();
    auto* const* modules = chain.audioModules.data();
    for (const auto& segment : chain.audioSegments)
    {
        runMoves(moves + segment.firstMove, segment.storeCount, segment.addCount);
        auto* const* module = modules + segment.firstModule;
        for (auto* const* end = module + segment.moduleCount; module != end; ++module)
            (*module)->processSample();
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

void switchChainIo(CompiledAudioChain* previous, CompiledAudioChain* next) noexcept
{
    if (next != nullptr)
        useChainIo(*next);
    if (previous == nullptr || previous == next)
        return;
    previous->ioInUse = false;
    for (auto& node : previous->nodes)
        if (node.processor->sampleIoOwner.load(std::memory_order_relaxed) == previous)
            node.processor->useSampleIo({}, nullptr);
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

    // Another chain, or a module driven on its own, may have pointed the modules elsewhere since.
    if (! chain.ioInUse || chain.ioRebindsSeen != GraphCore::sampleIoRebinds.load(std::memory_order_relaxed))
        useChainIo(chain);

    for (const auto& binding : chain.inputBindings)
    {
        const float* channel = binding.channel < inCount ? inputs[binding.channel] : nullptr;
        binding.node->currentSample = channel != nullptr ? channel[sampleIndex] : 0.0f;
    }

    if (chain.controlCounter == 0)
        runControlStep(chain);
    if (++chain.controlCounter >= chain.modulationDivider)
        chain.controlCounter = 0;

    for (const auto& move : chain.sampleStartMoves)
        *move.to = *move.from;
    runAudioSteps(chain);
    if (meterMode == MeterModeChannelsAndPins)
        for (const auto m : chain.audioStepMeters)
        {
            auto& meter = chain.pinMeters[m];
            updateLevelMeter(meter, *meter.value);
        }
    for (const auto& move : chain.feedbackMoves)
        *move.to = *move.from;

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
