#include "CompiledAudioChain.h"

#include "processors/basic/AudioChannelNodeProcessor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    runChainSamples(chain, inputs, inputChannels, outputs, outputChannels, sampleIndex, 1, meterMode);
}

namespace
{
// Folds the current value of every metered slot into its running peak. Magnitudes compare as their bits:
// with the sign cleared, a float's bits order as its value, infinity above every finite value and a NaN
// above infinity.
inline void foldMeterRuns(const std::vector<MeterRun>& runs) noexcept
{
    for (const auto& run : runs)
    {
        const auto* values = run.values;
        auto* peaks = run.peaks;
        std::uint32_t k = 0;
#if defined(__SSE2__)
        const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
        for (; k + 4 <= run.count; k += 4)
        {
            const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k)), magnitude);
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(peaks + k));
            // Both sides are below 2^31, so the signed compare orders them.
            const __m128i larger = _mm_cmpgt_epi32(v, p);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(peaks + k),
                             _mm_or_si128(_mm_and_si128(larger, v), _mm_andnot_si128(larger, p)));
        }
#endif
        for (; k < run.count; ++k)
        {
            const auto bits = std::bit_cast<std::uint32_t>(values[k]) & 0x7fffffffu;
            peaks[k] = bits > peaks[k] ? bits : peaks[k];
        }
    }
}

// What one call walks per sample, taken out of the chain once so that the module calls in between cannot
// make the compiler fetch it again.
struct SampleProgram
{
    const HostInput* inputs;
    const HostInput* inputsEnd;
    const HostOutput* outputs;
    const HostOutput* outputsEnd;
    const SlotMove* startMoves;
    const SlotMove* startMovesEnd;
    const SlotMove* moves;
    GraphCore::NodeProcessor* const* modules;
    GraphCore::NodeProcessor* const* modulesEnd;
    const AudioSegment* segments;
    const AudioSegment* segmentsEnd;
    const SlotMove* feedback;
    const SlotMove* feedbackEnd;
    bool movesEmpty;

    explicit SampleProgram(const CompiledAudioChain& chain) noexcept
        : inputs(chain.hostInputs.data()), inputsEnd(inputs + chain.hostInputs.size()),
          outputs(chain.hostOutputs.data()), outputsEnd(outputs + chain.hostOutputs.size()),
          startMoves(chain.sampleStartMoves.data()), startMovesEnd(startMoves + chain.sampleStartMoves.size()),
          moves(chain.audioMoves.data()), modules(chain.audioModules.data()), modulesEnd(modules + chain.audioModules.size()), segments(chain.audioSegments.data()),
          segmentsEnd(segments + chain.audioSegments.size()), feedback(chain.feedbackMoves.data()),
          feedbackEnd(feedback + chain.feedbackMoves.size()), movesEmpty(chain.audioMoves.empty())
    {
    }
};

// Host channels in; `direct` when every input's channel exists.
template <bool direct>
inline void readInputs(const SampleProgram& program, const float* const* inputs, int inCount, int i) noexcept
{
    for (const auto* input = program.inputs; input != program.inputsEnd; ++input)
    {
        if constexpr (direct)
            *input->to = inputs[input->channel][i];
        else
        {
            const float* channel = input->channel < inCount ? inputs[input->channel] : nullptr;
            *input->to = channel != nullptr ? channel[i] : 0.0f;
        }
    }
}

// Host channels out. A channel is the sum of its outputs in their order, from zero. `direct` when every
// channel below `outCount` exists and every output's channel is one of them; then a channel no output
// feeds is not written here (see silenceUnfedChannels).
template <bool direct>
inline void writeOutputs(const SampleProgram& program, float* const* outputs, int outCount, int i) noexcept
{
    if constexpr (direct)
    {
        for (const auto* output = program.outputs; output != program.outputsEnd;)
        {
            const auto channel = output->channel;
            float sum = 0.0f;
            do
                sum += *(output++)->from;
            while (output != program.outputsEnd && output->channel == channel);
            outputs[channel][i] = sum;
        }
    }
    else
    {
        for (int c = 0; c < outCount; ++c)
            if (outputs[c] != nullptr)
                outputs[c][i] = 0.0f;
        for (const auto* output = program.outputs; output != program.outputsEnd; ++output)
            if (output->channel < outCount && outputs[output->channel] != nullptr)
                outputs[output->channel][i] += *output->from;
    }
}

// The direct path's silence on the channels no output feeds, for a whole stretch at once: after its samples,
// since an input may share its channel with such an output and is read sample by sample.
inline void silenceUnfedChannels(const CompiledAudioChain& chain, float* const* outputs, int outCount, int first,
                                 int count) noexcept
{
    for (int c = 0; c < outCount; ++c)
    {
        const bool fed = c < 64 ? (chain.fedOutputChannels >> c & 1u) != 0
                                : std::any_of(chain.hostOutputs.begin(), chain.hostOutputs.end(),
                                              [c](const HostOutput& output) { return output.channel == c; });
        if (! fed)
            std::fill_n(outputs[c] + first, count, 0.0f);
    }
}

// The calls of a run of modules, four to a loop step: a sample's modules are a long chain of short calls,
// and the fewer instructions stand between two of them, the further the processor can work ahead into the
// next sample while the values of this one are still on their way through the chain.
inline void callModules(GraphCore::NodeProcessor* const* module, GraphCore::NodeProcessor* const* end) noexcept
{
    for (; end - module >= 4; module += 4)
    {
        module[0]->processSample();
        module[1]->processSample();
        module[2]->processSample();
        module[3]->processSample();
    }
    for (; module != end; ++module)
        (*module)->processSample();
}

template <bool directInputs, bool directOutputs, bool metered>
inline void runSample(const CompiledAudioChain& chain, const SampleProgram& program, const float* const* inputs,
                      int inCount, float* const* outputs, int outCount, int i) noexcept
{
    readInputs<directInputs>(program, inputs, inCount, i);
    for (const auto* move = program.startMoves; move != program.startMovesEnd; ++move)
        *move->to = *move->from;
    if (program.movesEmpty)
        // No input of the audio order sums: nothing runs between two modules but their calls.
        callModules(program.modules, program.modulesEnd);
    else
        for (const auto* segment = program.segments; segment != program.segmentsEnd; ++segment)
        {
            runMoves(program.moves + segment->firstMove, segment->storeCount, segment->addCount);
            auto* const* module = program.modules + segment->firstModule;
            callModules(module, module + segment->moduleCount);
        }
    if constexpr (metered)
        foldMeterRuns(chain.pinMeterRuns);
    // Before the held values move on: an output node fed back reads the value held from the last sample.
    writeOutputs<directOutputs>(program, outputs, outCount, i);
    for (const auto* move = program.feedback; move != program.feedbackEnd; ++move)
        *move->to = *move->from;
}

// Where the control counter stands `count` samples on, as the stepping loop below leaves it.
std::uint32_t controlCounterAfter(std::uint32_t counter, std::uint32_t divider, std::uint32_t count) noexcept
{
    if (counter >= divider)
    {
        // Left over from another divider: the next sample restarts the count.
        counter = 0;
        --count;
    }
    const auto advanced = static_cast<std::uint64_t>(counter) + count;
    return static_cast<std::uint32_t>(advanced < divider ? advanced : advanced % divider);
}

template <bool directInputs, bool directOutputs, bool metered>
void runSamples(CompiledAudioChain& chain, const float* const* inputs, int inCount, float* const* outputs,
                int outCount, int first, int count) noexcept
{
    const std::uint32_t divider = std::max<std::uint32_t>(1, chain.modulationDivider);
    const SampleProgram program(chain);
    const int end = first + count;

    if (! chain.hasControlWork)
    {
        for (int i = first; i < end; ++i)
            runSample<directInputs, directOutputs, metered>(chain, program, inputs, inCount, outputs, outCount, i);
        chain.controlCounter = controlCounterAfter(chain.controlCounter, divider, static_cast<std::uint32_t>(count));
    }
    else
    {
        int i = first;
        while (i < end)
        {
            // A control step comes first in a stretch; the samples up to the next one run the same walk.
            const std::uint32_t counter = chain.controlCounter;
            const std::uint32_t untilStep = counter < divider ? divider - counter : 1;
            const int stretch = static_cast<int>(std::min<std::int64_t>(end - i, untilStep));
            const int stretchEnd = i + stretch;
            if (counter == 0)
                runControlStep(chain);
            for (; i < stretchEnd; ++i)
                runSample<directInputs, directOutputs, metered>(chain, program, inputs, inCount, outputs, outCount, i);
            const auto advanced = counter + static_cast<std::uint32_t>(stretch);
            chain.controlCounter = advanced >= chain.modulationDivider ? 0u : advanced;
        }
    }

    if constexpr (directOutputs)
        silenceUnfedChannels(chain, outputs, outCount, first, count);
    // The nodes the run carries for keep the last sample, as their own calls would have left it.
    for (std::size_t b = 0; b < chain.inputBindings.size(); ++b)
        chain.inputBindings[b].node->currentSample = *chain.hostInputs[b].to;
    for (std::size_t b = 0; b < chain.outputBindings.size(); ++b)
        chain.outputBindings[b].node->currentSample = *chain.hostOutputs[b].from;
}

template <bool directInputs, bool directOutputs>
void runSamplesMetered(CompiledAudioChain& chain, const float* const* inputs, int inCount, float* const* outputs,
                       int outCount, int first, int count, bool metered) noexcept
{
    if (metered)
        runSamples<directInputs, directOutputs, true>(chain, inputs, inCount, outputs, outCount, first, count);
    else
        runSamples<directInputs, directOutputs, false>(chain, inputs, inCount, outputs, outCount, first, count);
}
} // namespace

void runChainSamples(CompiledAudioChain& chain, const float* const* inputs, int inputChannels, float* const* outputs,
                     int outputChannels, int firstSample, int sampleCount, int meterMode)
{
    if (sampleCount <= 0)
        return;
    // Channel counts come from the host and the buffer; the bindings were made for the counts of the build.
    const int inCount = inputs != nullptr ? std::max(0, inputChannels) : 0;
    const int outCount = outputs != nullptr ? std::max(0, outputChannels) : 0;

    // Another chain, or a module driven on its own, may have pointed the modules elsewhere since.
    if (! chain.ioInUse || chain.ioRebindsSeen != GraphCore::sampleIoRebinds.load(std::memory_order_relaxed))
        useChainIo(chain);

    bool directInputs = true;
    for (const auto& input : chain.hostInputs)
        directInputs = directInputs && input.channel >= 0 && input.channel < inCount && inputs[input.channel] != nullptr;
    bool directOutputs = true;
    for (int c = 0; c < outCount; ++c)
        directOutputs = directOutputs && outputs[c] != nullptr;
    for (const auto& output : chain.hostOutputs)
        directOutputs = directOutputs && output.channel >= 0 && output.channel < outCount;

    const bool metered = meterMode == MeterModeChannelsAndPins && ! chain.pinMeterRuns.empty();
    if (directInputs && directOutputs)
        runSamplesMetered<true, true>(chain, inputs, inCount, outputs, outCount, firstSample, sampleCount, metered);
    else if (directInputs)
        runSamplesMetered<true, false>(chain, inputs, inCount, outputs, outCount, firstSample, sampleCount, metered);
    else if (directOutputs)
        runSamplesMetered<false, true>(chain, inputs, inCount, outputs, outCount, firstSample, sampleCount, metered);
    else
        runSamplesMetered<false, false>(chain, inputs, inCount, outputs, outCount, firstSample, sampleCount, metered);
}

void decodePeakBits(std::uint32_t bits, float& peak, std::uint32_t& flags) noexcept
{
    if (bits >= 0x7f800000u)
    {
        peak = std::numeric_limits<float>::infinity();
        flags = LevelMeterNonFinite;
        return;
    }
    peak = std::bit_cast<float>(bits);
    flags = peak > 1.0f ? LevelMeterAboveUnity : 0u;
}

void publishChainMeters(CompiledAudioChain& chain, int meterMode)
{
    if (meterMode == MeterModeChannelsAndPins)
    {
        for (auto& meter : chain.pinMeters)
        {
            float peak = meter.peak;
            std::uint32_t flags = meter.flags;
            if (meter.peakBits != nullptr)
                decodePeakBits(*meter.peakBits, peak, flags);
            meter.heldPeak.store(peak, std::memory_order_relaxed);
            meter.heldFlags.store(flags, std::memory_order_release);
            meter.peak = 0.0f;
            meter.flags = 0;
        }
        std::fill_n(chain.pinPeakBits.get(), chain.pinPeakCount, 0u);
    }
    if (meterMode == MeterModeChannels || meterMode == MeterModeChannelsAndPins)
    {
        publishMeters(chain.inputMeters);
        publishMeters(chain.outputMeters);
    }
}

void clearChainMeters(CompiledAudioChain& chain) noexcept
{
    for (auto* meters : { &chain.pinMeters, &chain.inputMeters, &chain.outputMeters })
        for (auto& meter : *meters)
        {
            meter.peak = 0.0f;
            meter.flags = 0;
            meter.heldPeak.store(0.0f);
            meter.heldFlags.store(0);
        }
    if (chain.pinPeakBits != nullptr)
        std::fill_n(chain.pinPeakBits.get(), chain.pinPeakCount, 0u);
}

} // namespace Vostrelle::Quillmere::Engine
