/*
 * Shifts pitch by cutting recent input into windowed grains and replaying each at another speed,
 * backwards or forwards. The setting methods clamp values into atomics and raise dspDirty;
 * processSample lowers it and computeLengths derives delay, span, grain length and hop, which
 * shape the grains started from then on. Buffers are made outside processSample and taken over at
 * its start, where pending restarts are handled too, before the history is read. Then a grain may
 * start, the grains are mixed, the input is written and the slots tick.
 */
#include "ReverseShiftProcessor.h"

#include "DelaySupport.h"

#include "processors/SharedMath.h"
#include "processors/basic/AudioMathSupport.h"
#include "processors/basic/AudioPinDeclarations.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string reverseShiftProcessorTypeId { "ReverseShiftProcessor" };

using namespace DelaySupport;

namespace
{
using SharedMath::twoPiDouble;
constexpr float minimumRate = 1000.0f;
constexpr float fallbackRate = 48000.0f;

// A value outside the enumeration goes to the nearer end: -1 becomes Reverse, 7 becomes Normal.
int directionOf(int value) noexcept { return std::clamp(value, 0, 1); }
} // namespace

int ReverseShiftProcessor::bufferLengthFor(float maxDelay, float rate) noexcept
{
    const int longest = samplesNearest(std::clamp(maxDelay, minimumMaxDelayMs, maximumMaxDelayMs), std::max(rate, 1.0f));
    const auto o = static_cast<std::uint64_t>(std::max(longest, 1));
    // The worst case is a delay and a segment both as long as maxdelay at -4800 cents: the delay,
    // sixteen times the segment while it plays, and the segment itself read backwards, 18 times
    // the maximum in total. 660 ms at 48000 Hz is 31680 samples, needs 570304 and gets 1048576.
    const std::uint64_t needed = std::max<std::uint64_t>(2048, static_cast<std::uint64_t>(longest) + 16 * o + o + 64);
    // playGrains masks sample numbers instead of taking a remainder, hence the power of two; the
    // cap of 2^30 still fits an int.
    return static_cast<int>(std::min<std::uint64_t>(std::bit_ceil(needed), std::uint64_t { 1 } << 30));
}

ReverseShiftProcessor::ReverseShiftProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ReverseShiftProcessor::getDisplayName() const { return "ReverseShift"; }

std::string ReverseShiftProcessor::getTypeName() const { return reverseShiftProcessorTypeId; }

void ReverseShiftProcessor::declarePins() { declareMonoAudioPins(*this); }

void ReverseShiftProcessor::declareParameters()
{
    const auto load = [](const std::atomic<float>& field) { return field.load(std::memory_order_relaxed); };
    addParameterSection("reverseshift", "Reverse Shift", false);
    const float maxDelay = load(maxDelayMs);
    maxDelayParameter = addFloatParameterWithoutPin("maxdelay", "maxdelay", minimumMaxDelayMs, maximumMaxDelayMs, "ms",
                                                    maxDelay);
    delayParameter = addFloatParameter("delay_ctl", "Delay", 0.0f, maxDelay, "ms", load(delayMs));
    lengthParameter = addFloatParameter("length_ctl", "Length", minimumMaxDelayMs, maxDelay, "ms", load(lengthMs));
    pitchParameter = addFloatParameter("pitch_ctl", "Pitch", -maximumPitchCents, maximumPitchCents, "cents",
                                       load(pitchCents));
    directionParameter = addChoiceParameter("direction", "Direction",
                                            { { ReverseShiftReverse, "Reverse" }, { ReverseShiftNormal, "Normal" } },
                                            direction.load(std::memory_order_relaxed), "ReverseShiftDirection");
}

void ReverseShiftProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    const float maxDelay = maxDelayMs.load(std::memory_order_relaxed);
    if (parameter == maxDelayParameter)
    {
        // No pin: changes come from edits and restores, never from the audio thread. The new buffer is
        // made here and starts empty, grains and all.
        maxDelayMs.store(clampSetting(parameter->value, minimumMaxDelayMs, maximumMaxDelayMs), std::memory_order_relaxed);
        updateRanges();
        const float rate = preparationRate();
        history.ring.renew(bufferLengthFor(maxDelayMs.load(std::memory_order_relaxed), rate), rate);
        updateDsp();
        return;
    }
    if (parameter == delayParameter)
        delayMs.store(clampSetting(parameter->value, 0.0f, maxDelay), std::memory_order_relaxed);
    else if (parameter == lengthParameter)
        lengthMs.store(clampSetting(parameter->value, minimumMaxDelayMs, maxDelay), std::memory_order_relaxed);
    else if (parameter == pitchParameter)
        pitchCents.store(clampSetting(parameter->value, -maximumPitchCents, maximumPitchCents), std::memory_order_relaxed);
    else if (parameter == directionParameter)
        direction.store(directionOf(parameter->intValue), std::memory_order_relaxed);
    else
        return;
    // Grains already playing keep their own length, span, direction and start.
    updateDsp();
}

void ReverseShiftProcessor::updateRanges()
{
    const float maxDelay = clampSetting(maxDelayMs.load(std::memory_order_relaxed), minimumMaxDelayMs, maximumMaxDelayMs);
    maxDelayMs.store(maxDelay, std::memory_order_relaxed);
    if (delayParameter != nullptr)
        delayMs.store(followRange(*delayParameter, 0.0f, maxDelay), std::memory_order_relaxed);
    if (lengthParameter != nullptr)
        lengthMs.store(followRange(*lengthParameter, minimumMaxDelayMs, maxDelay), std::memory_order_relaxed);
}

// Called after the settings are stored: release here and acquire in processSample make them
// visible to computeLengths.
void ReverseShiftProcessor::updateDsp() noexcept { dspDirty.store(true, std::memory_order_release); }

float ReverseShiftProcessor::preparationRate() noexcept
{
    const float graphRate = graphHostRate(graph);
    const float last = lastSampleRate.load(std::memory_order_relaxed);
    const float rate = graphRate > minimumRate && std::isfinite(graphRate) ? graphRate
                       : last > minimumRate                                  ? last
                                                                             : fallbackRate;
    lastSampleRate.store(rate, std::memory_order_relaxed);
    return rate;
}

void ReverseShiftProcessor::refreshFromParameters()
{
    if (maxDelayParameter != nullptr)
        maxDelayMs.store(clampSetting(maxDelayParameter->value, minimumMaxDelayMs, maximumMaxDelayMs),
                         std::memory_order_relaxed);
    if (pitchParameter != nullptr)
        pitchCents.store(clampSetting(pitchParameter->value, -maximumPitchCents, maximumPitchCents),
                         std::memory_order_relaxed);
    if (directionParameter != nullptr)
        direction.store(directionOf(directionParameter->intValue), std::memory_order_relaxed);
    // Delay and length are picked up here through their parameters, against the maximum stored
    // above, so this cannot move ahead of it.
    updateRanges();
    const float rate = preparationRate();
    history.ring.renew(bufferLengthFor(maxDelayMs.load(std::memory_order_relaxed), rate), rate);
    updateDsp();
}

// The compile worker binds every module of a new chain, and a new chain follows every change of the host's
// rate: the buffer for that rate is made here, off the audio thread. Binding always starts the grains over.
void ReverseShiftProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    const float rate = preparationRate();
    // Asked first, so that a new buffer is never played from where the old one left off.
    restartRequested.store(true, std::memory_order_release);
    history.ring.ensure(bufferLengthFor(maxDelayMs.load(std::memory_order_relaxed), rate), rate);
    updateDsp();
}

void ReverseShiftProcessor::reset()
{
    NodeProcessor::reset();
    history.ring.clear();
    history.restart();
    slots.restart();
}

// Runs on the audio thread, so it only starts over in the buffer it has (nothing older than the restart is
// ever read, so the buffer needs no clearing). A buffer made for another rate still serves safely until
// the rebinding for that rate brings one that fits.
void ReverseShiftProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    const float graphRate = graphHostRate(graph);
    const float last = lastSampleRate.load(std::memory_order_relaxed);
    // Same choice as preparationRate, but lastSampleRate is left alone. The rate may differ from
    // the buffer's, so computeLengths limits the lengths by the buffer's real size.
    sampleRate = graphRate > minimumRate && std::isfinite(graphRate) ? graphRate : last > minimumRate ? last : fallbackRate;
    restartPending = true;
    updateDsp();
}

void ReverseShiftProcessor::startOver() noexcept
{
    history.restart();
    slots.restart();
    restartPending = false;
}

// Defaults at 48000 Hz give a span of 4800 samples, a grain of 4800 and a hop of 2400. At +1200
// cents r is 2, so the same 4800 samples are played in 2400 and the hop is 1200; at -1200 cents
// they take 9600.
void ReverseShiftProcessor::computeLengths() noexcept
{
    const int s = history.ring.length();
    const float fs = sampleRate;
    const float maxDelay = clampSetting(maxDelayMs.load(std::memory_order_relaxed), minimumMaxDelayMs, maximumMaxDelayMs);
    const float delay = clampSetting(delayMs.load(std::memory_order_relaxed), 0.0f, maxDelay);
    const float length = clampSetting(lengthMs.load(std::memory_order_relaxed), minimumMaxDelayMs, maxDelay);
    const float pitch = clampSetting(pitchCents.load(std::memory_order_relaxed), -maximumPitchCents, maximumPitchCents);

    delaySamples = std::min(samplesNearest(delay, fs), std::max(s - 8, 0));
    const int a = std::max(samplesNearest(maxDelay, fs), 1);
    const int l = samplesNearest(length, fs);
    span = a < l ? a : std::max(l, 1);
    const float r = std::clamp(std::exp2(pitch / 1200.0f), 0.0625f, 16.0f);
    // Leaves room for the delay, the span and the grain together, because during a reversed grain
    // the write position moves away by the grain's length while the read position goes back by the
    // span.
    const int room = std::max(s - delaySamples - span - 8, 8);
    const int g = GraphCore::roundHalfAway(static_cast<float>(span) / r);
    // The floor of 8 samples limits the shift of very short segments: 1 ms at 48000 Hz is 48
    // samples, +4800 cents would make that 3, and with 8 the speed is 47/7, about 6.7 instead of
    // 16.
    grainLength = room < g ? room : std::max(g, 8);
    hop = std::max(GraphCore::roundHalfAway(static_cast<float>(grainLength) * 0.5f), 1);
    // After a switch from long to short grains the wait already running is cut to the new hop.
    // Going from -4800 to 0 cents at the defaults, it drops from up to 38400 samples to 2400.
    slots.cooldown = std::min(slots.cooldown, hop);
}

void ReverseShiftProcessor::startGrain() noexcept
{
    auto& grain = slots.claim(hop);
    grain.active = true;
    grain.count = 0;
    grain.reverse = direction.load(std::memory_order_relaxed) == ReverseShiftReverse;
    grain.length = grainLength;
    grain.span = span;
    grain.start = history.samplesWritten - 1 - delaySamples;
    // Dividing by length - 1 puts the last output sample exactly on the far end of the segment and
    // the window at a full turn, back at zero.
    const double q = std::max(grainLength - 1, 1);
    grain.speed = std::max(span - 1, 0) / q;
    const double step = twoPiDouble / q;
    grain.windowCos = 1.0;
    grain.windowSin = 0.0;
    grain.stepCos = std::cos(step);
    grain.stepSin = std::sin(step);
}

float ReverseShiftProcessor::playGrains() noexcept
{
    const float* samples = history.ring.samples();
    // The buffer's length is a power of two.
    const std::int64_t mask = history.ring.length() - 1;
    // Numbers that are not held, overwritten or not yet written, read as silence. A reversed grain
    // with no delay meets this at its first sample, where h + 1 is still to come; the fraction is
    // 0 there, so p1 alone counts.
    const auto tap = [&](std::int64_t k) noexcept { return history.holds(k) ? samples[k & mask] : 0.0f; };

    float y = 0.0f;
    for (auto& grain : slots.grains)
    {
        if (! grain.active)
            continue;
        if (grain.count >= grain.length)
        {
            grain.active = false;
            continue;
        }
        const double moved = grain.count * grain.speed;
        // With start 10000 and span 4800, Reverse runs from 10000 down to 5201 and Normal from
        // 5201 up to 10000. The position is a double because a float loses whole sample numbers
        // beyond 16777216, about 350 s at 48000 Hz.
        const double p = grain.reverse ? static_cast<double>(grain.start) - moved
                                       : static_cast<double>(grain.start - std::max(grain.span - 1, 0)) + moved;
        const double whole = std::floor(p);
        const auto h = static_cast<std::int64_t>(whole);
        const auto t = static_cast<float>(p - whole);
        const float p0 = tap(h - 1);
        const float p1 = tap(h);
        const float p2 = tap(h + 1);
        const float p3 = tap(h + 2);
        // Catmull-Rom, held within its four taps so that it never overshoots them.
        float v = ((((p3 - p0) * 0.5f + (p1 - p2) * 1.5f) * t + (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)) * t
                   + (p2 - p0) * 0.5f)
                      * t
                  + p1;
        v = std::clamp(v, std::min({ p0, p1, p2, p3 }), std::max({ p0, p1, p2, p3 }));
        v = AudioMath::finiteOrZero(v);

        // Two grains half a length apart have opposite cosines, so their windows add up to about 1
        // and the level stays even.
        const double window = grain.length > 1 ? 0.5 - 0.5 * grain.windowCos : 1.0;
        y += v * static_cast<float>(window);

        const double c = grain.windowCos;
        grain.windowCos = c * grain.stepCos - grain.windowSin * grain.stepSin;
        grain.windowSin = grain.windowSin * grain.stepCos + c * grain.stepSin;
        if (++grain.count >= grain.length)
            grain.active = false;
    }
    return y;
}

void ReverseShiftProcessor::processSample()
{
    if (history.ring.take())
    {
        // New lengths must match the buffer's own rate and size, hence the recomputation as well
        // as the restart.
        sampleRate = history.ring.sampleRate();
        startOver();
        updateDsp();
    }
    // startOver also lowers restartPending, so a request from binding and one from resetDsp
    // arriving together cost one restart.
    if (restartRequested.load(std::memory_order_relaxed) && restartRequested.exchange(false, std::memory_order_acquire))
        startOver();
    else if (restartPending)
        startOver();

    const float x = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    // Until its first buffer arrives the module is a wire.
    if (history.ring.length() == 0)
    {
        AudioMath::setAudioOutput(*this, x);
        return;
    }

    // Stands after the empty-buffer return, so the flag stays up until there is a buffer to
    // measure the lengths against.
    if (dspDirty.load(std::memory_order_relaxed) && dspDirty.exchange(false, std::memory_order_acquire))
        computeLengths();

    // The oldest sample of the segment is number samplesWritten - delaySamples - span, which is
    // then at least 4, so the interpolation's extra tap before it exists too. At the defaults and
    // 48000 Hz the first grain waits for 4804 samples.
    if (slots.mayStart() && history.samplesWritten >= delaySamples + span + 4)
        startGrain();

    const float y = playGrains();
    history.write(x);
    slots.tick();
    AudioMath::setAudioOutput(*this, AudioMath::finiteOrZero(y));
}

std::shared_ptr<GraphCore::NodeProcessor> ReverseShiftProcessor::clone() const
{
    auto copy = std::static_pointer_cast<ReverseShiftProcessor>(makeReverseShiftProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values and bounds; its buffer
    // is made when the compiler first binds it.
    copySetting(maxDelayMs, copy->maxDelayMs);
    copySetting(delayMs, copy->delayMs);
    copySetting(lengthMs, copy->lengthMs);
    copySetting(pitchCents, copy->pitchCents);
    copySetting(direction, copy->direction);
    // Lets the copy make its first buffer for the same rate when the graph offers none.
    copySetting(lastSampleRate, copy->lastSampleRate);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeReverseShiftProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ReverseShiftProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
