/*
 * Plays a mono signal backwards by reading a ring of recent input in overlapping, faded grains.
 * Setting changes are clamped into atomics and raise recomputeLengths; processSample lowers that
 * flag and has computeLengths turn milliseconds into samples. Buffers are prepared on binding, on
 * a refresh or on a maxdelay change, and processSample takes a new one over before it touches the
 * history. Within one sample the order is fixed: start a grain if one is due, play the grains,
 * write the input, tick the slots.
 */
#include "ReverseDelayProcessor.h"

#include "DelaySupport.h"

#include "processors/basic/AudioMathSupport.h"
#include "processors/basic/AudioPinDeclarations.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string reverseDelayProcessorTypeId { "ReverseDelayProcessor" };

using namespace DelaySupport;

int ReverseDelayProcessor::bufferLengthFor(float maxDelay, float sampleRate) noexcept
{
    return ringLength(maxDelay, sampleRate, 1, 1);
}

// Half is the limit because reading runs backwards while writing runs forwards: at position p a
// grain reads 2p samples behind the newest one. At 1200 ms and 48000 Hz the longest chunk is 28800
// samples, so its last read lies 57598 samples back, just inside the 57600 of the maximum delay.
float ReverseDelayProcessor::longestReverseMs(float maxDelay) noexcept
{
    return std::max(maxDelay * 0.5f, minimumReverseMs);
}

ReverseDelayProcessor::ReverseDelayProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ReverseDelayProcessor::getDisplayName() const { return "ReverseDelay"; }

std::string ReverseDelayProcessor::getTypeName() const { return reverseDelayProcessorTypeId; }

void ReverseDelayProcessor::declarePins() { declareMonoAudioPins(*this); }

void ReverseDelayProcessor::declareParameters()
{
    const auto load = [](const std::atomic<float>& field) { return field.load(std::memory_order_relaxed); };
    maxDelayParameter = addFloatParameterWithoutPin("maxdelay", "maxdelay", minimumMaxDelayMs, maximumMaxDelayMs, "ms",
                                                    load(maxDelayMs));
    reverseAmountParameter = addFloatParameter("reverseamount", "Reverse Amount", minimumReverseMs,
                                               longestReverseMs(load(maxDelayMs)), "ms", load(reverseAmountMs));
    crossfadeParameter = addFloatParameter("crossfadetime", "XFade", minimumCrossfadeMs, maximumCrossfadeMs, "ms",
                                           load(crossfadeMs));
    resetParameter = addFloatParameter("reset", "Reset", 0.0f, 1.0f, "", load(resetValue));
}

void ReverseDelayProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    if (parameter == maxDelayParameter)
    {
        // No pin: changes come from edits and restores, never from the audio thread.
        const float maxDelay = clampSetting(parameter->value, minimumMaxDelayMs, maximumMaxDelayMs);
        // Stored first, because updateReverseRange and prepareBuffer both read the maximum back
        // from the atomic.
        maxDelayMs.store(maxDelay, std::memory_order_relaxed);
        parameter->setFloatValue(maxDelay);
        updateReverseRange();
        prepareBuffer(true);
        // Raised after the settings are stored: the release pairs with the acquire in
        // processSample, so computeLengths sees the new values.
        recomputeLengths.store(true, std::memory_order_release);
    }
    else if (parameter == reverseAmountParameter)
    {
        const float amount = clampSetting(parameter->value, minimumReverseMs,
                                          longestReverseMs(maxDelayMs.load(std::memory_order_relaxed)));
        reverseAmountMs.store(amount, std::memory_order_relaxed);
        parameter->setFloatValue(amount);
        recomputeLengths.store(true, std::memory_order_release);
    }
    else if (parameter == crossfadeParameter)
    {
        crossfadeMs.store(clampSetting(parameter->value, minimumCrossfadeMs, maximumCrossfadeMs),
                          std::memory_order_relaxed);
        recomputeLengths.store(true, std::memory_order_release);
    }
    else if (parameter == resetParameter)
    {
        // Only the rising edge acts; holding "reset" high does nothing more.
        const float value = parameter->value;
        const bool high = value > 0.5f;
        resetValue.store(value, std::memory_order_relaxed);
        // The exchange returns the previous state, so 0 to 1 requests a grain, 1 to 0.8 does
        // nothing, and 0.8 to 0.4 just arms the next edge.
        if (! resetHigh.exchange(high, std::memory_order_relaxed) && high)
            resetRequested.store(true, std::memory_order_release);
    }
}

void ReverseDelayProcessor::updateReverseRange()
{
    const float maxDelay = clampSetting(maxDelayMs.load(std::memory_order_relaxed), minimumMaxDelayMs, maximumMaxDelayMs);
    maxDelayMs.store(maxDelay, std::memory_order_relaxed);
    const float longest = longestReverseMs(maxDelay);
    reverseAmountMs.store(reverseAmountParameter != nullptr
                              ? followRange(*reverseAmountParameter, minimumReverseMs, longest)
                              : clampSetting(reverseAmountMs.load(std::memory_order_relaxed), minimumReverseMs, longest),
                          std::memory_order_relaxed);
}

void ReverseDelayProcessor::prepareBuffer(bool onlyIfRunning)
{
    const float rate = preparationRate(graph);
    const int length = bufferLengthFor(maxDelayMs.load(std::memory_order_relaxed), rate);
    if (onlyIfRunning)
        history.ring.renew(length, rate);
    else
        history.ring.ensure(length, rate);
}

void ReverseDelayProcessor::refreshFromParameters()
{
    updateReverseRange();
    prepareBuffer(true);
    recomputeLengths.store(true, std::memory_order_release);
}

// The compile worker binds every module of a new chain, and a new chain follows every change of the host's
// rate: the buffer for that rate is made here, off the audio thread. An unchanged buffer plays on.
void ReverseDelayProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    prepareBuffer(false);
}

void ReverseDelayProcessor::reset()
{
    NodeProcessor::reset();
    history.ring.clear();
    history.restart();
    slots.restart();
    // A trigger raised before the reset is dropped with the old playback. resetHigh stays, so a
    // "reset" value still held high does not count as a new edge.
    resetRequested.store(false, std::memory_order_relaxed);
}

// Runs on the audio thread. Nothing older than the restart is ever read, so the buffer needs no clearing.
void ReverseDelayProcessor::resetDsp(const GraphCore::GraphEngineValues*) { restartPending = true; }

void ReverseDelayProcessor::startOver(float sampleRate) noexcept
{
    lastSampleRate = sampleRate;
    history.restart();
    slots.restart();
    restartPending = false;
    computeLengths();
}

// Defaults at 48000 Hz: 500 ms gives a chunk of 24000 samples, 20 ms a crossfade of 960, and the
// hop is 24000 - 960 = 23040, so the next grain fades in exactly while the last one fades out.
void ReverseDelayProcessor::computeLengths() noexcept
{
    const int n = history.ring.length();
    if (n < 2 || ! isUsableRate(lastSampleRate))
    {
        chunkLength = crossfadeLength = hop = 1;
        return;
    }
    const float longest = longestReverseMs(maxDelayMs.load(std::memory_order_relaxed));
    const int c = samplesNearest(std::clamp(reverseAmountMs.load(std::memory_order_relaxed), minimumReverseMs, longest),
                                 lastSampleRate);
    chunkLength = n - 1 < c ? std::max(n - 1, 1) : std::max(c, 1);
    const int f = samplesNearest(
        std::clamp(crossfadeMs.load(std::memory_order_relaxed), minimumCrossfadeMs, maximumCrossfadeMs), lastSampleRate);
    // A fade takes at most half the chunk, so fade-in and fade-out do not overlap within one
    // grain. A 5 ms chunk at 48000 Hz is 240 samples and cuts a 100 ms crossfade from 4800 samples
    // to 120.
    const int half = std::max(chunkLength / 2, 1);
    crossfadeLength = half < f ? half : std::max(f, 1);
    hop = std::max(chunkLength - crossfadeLength, 1);
}

// The grain keeps its own copy of the lengths, so a later computeLengths changes the grains to
// come and not the one playing.
void ReverseDelayProcessor::startGrain() noexcept
{
    auto& grain = slots.claim(hop);
    grain.active = true;
    grain.length = chunkLength;
    grain.crossfade = crossfadeLength;
    grain.position = 0;
    // The newest stored sample: one behind the input.
    grain.start = history.samplesWritten - 1;
    grain.readIndex = history.writeIndex > 0 ? history.writeIndex - 1 : history.ring.length() - 1;
}

float ReverseDelayProcessor::playGrains() noexcept
{
    const int n = history.ring.length();
    const float* samples = history.ring.samples();
    float y = 0.0f;
    for (auto& grain : slots.grains)
    {
        if (! grain.active)
            continue;
        if (grain.position >= grain.length)
        {
            grain.active = false;
            continue;
        }
        // A chunk longer than about half the buffer, as when the rate rises before a new buffer
        // arrives, can have its oldest part overwritten before its turn; that part plays as
        // silence.
        const float sample = history.holds(grain.start - grain.position) ? samples[grain.readIndex] : 0.0f;

        float gain = 1.0f;
        if (grain.crossfade > 0)
        {
            // With a crossfade of 960, the old grain at position 23041 of 24000 has 959 samples
            // left and a gain of 959/960, while the new one at position 1 has 1/960: the two gains
            // add up to 1.
            const auto fade = static_cast<float>(grain.crossfade);
            if (grain.position < grain.crossfade)
                gain = std::clamp(static_cast<float>(grain.position) / fade, 0.0f, 1.0f);
            const int remaining = grain.length - grain.position;
            if (remaining < grain.crossfade)
                gain *= std::clamp(static_cast<float>(remaining) / fade, 0.0f, 1.0f);
        }
        y += gain * sample;

        if (--grain.readIndex < 0)
            grain.readIndex = n - 1;
        if (++grain.position >= grain.length)
            grain.active = false;
    }
    return y;
}

void ReverseDelayProcessor::processSample()
{
    const float fs = graphHostRate(graph);
    if (! isUsableRate(fs))
    {
        AudioMath::setAudioOutput(*this, 0.0f);
        return;
    }

    if (history.ring.take())
        startOver(history.ring.sampleRate());
    // A rate change under a running chain: playback starts again in the buffer in hand until the rebinding
    // brings one sized for the new rate.
    if (restartPending || fs != lastSampleRate)
        startOver(fs);
    if (recomputeLengths.load(std::memory_order_relaxed) && recomputeLengths.exchange(false, std::memory_order_acquire))
        computeLengths();

    // A NaN or infinity stored in the ring would be played back later, so it is replaced before it
    // gets there.
    const float x = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));

    bool mayStart = false;
    if (resetRequested.load(std::memory_order_relaxed) && resetRequested.exchange(false, std::memory_order_acquire))
    {
        // Cutting the running grains lets the new one start now instead of at the end of the
        // current hop. The request is used up even if the history is still too short for a chunk.
        slots.idle();
        mayStart = true;
    }
    else
        mayStart = slots.mayStart();
    // The whole chunk must be recorded before it can be reversed: at the defaults and 48000 Hz the
    // output stays silent for the first 24000 samples.
    if (mayStart && history.samplesWritten >= chunkLength)
        startGrain();

    const float y = playGrains();
    history.write(x);
    slots.tick();
    AudioMath::setAudioOutput(*this, y);
}

std::shared_ptr<GraphCore::NodeProcessor> ReverseDelayProcessor::clone() const
{
    // The settings are copied before initialiseNode so that the parameters are declared from them;
    // showSetting has to wait until afterwards, since the parameter pointers are null until then.
    // The recorded input and the grains are not copied.
    auto copy = std::static_pointer_cast<ReverseDelayProcessor>(makeReverseDelayProcessor(graph));
    copySetting(maxDelayMs, copy->maxDelayMs);
    copySetting(reverseAmountMs, copy->reverseAmountMs);
    copySetting(crossfadeMs, copy->crossfadeMs);
    copySetting(resetValue, copy->resetValue);
    copy->initialiseNode();
    showSetting(copy->maxDelayParameter, copy->maxDelayMs);
    showSetting(copy->reverseAmountParameter, copy->reverseAmountMs);
    showSetting(copy->crossfadeParameter, copy->crossfadeMs);
    showSetting(copy->resetParameter, copy->resetValue);
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeReverseDelayProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ReverseDelayProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
