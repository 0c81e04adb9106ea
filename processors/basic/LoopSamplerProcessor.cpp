/*
 * Records its input into a circular buffer and, once started, replays the latest stretch of it as
 * a loop mixed with the live input. Parameter changes store sanitised values in atomics and post
 * stop, clear or restart requests as bits. For each sample, processSample adopts a newly prepared
 * buffer, takes the requests, and then records, fades out or plays. prepareBuffer allocates the
 * buffers under a mutex and passes them on through bufferHandover. startLoop fixes the loop's
 * start and length, readLoopSample moves a position through a region of it, and readBuffer fetches
 * the interpolated sample.
 */
#include "LoopSamplerProcessor.h"

#include "AudioMathSupport.h"
#include "graphcore/LevelReads.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace Vostrelle::Quillmere::Processors
{

const std::string loopSamplerProcessorTypeId { "LoopSamplerProcessor" };

namespace
{
// NaN and both infinities take the default here, not an end of the range; finite values are held
// between 1 ms and the maximum.
float sanitisedMaxCapture(float value) noexcept
{
    return std::clamp(std::isfinite(value) ? value : LoopSamplerProcessor::defaultMaxCaptureMs, 1.0f,
                      LoopSamplerProcessor::maximumMaxCaptureMs);
}

// The upper end follows the current maximum capture. std::clamp needs its bounds in order, so that
// end never drops below 1.
float sanitisedCaptureLength(float value, float maxCapture) noexcept
{
    return std::clamp(std::isfinite(value) ? value : LoopSamplerProcessor::defaultCaptureLengthMs, 1.0f,
                      std::max(1.0f, maxCapture));
}

// The result is at least 1, so readLoopSample can divide by it without checking for zero.
float sanitisedRepeatDiv(float value) noexcept
{
    return std::clamp(std::isfinite(value) ? value : 1.0f, 1.0f, LoopSamplerProcessor::maximumRepeatDiv);
}

// Clamped first, so an infinite value lands on an end of the range; only NaN takes the fallback.
float clampedOr(float value, float maximum, float fallback) noexcept
{
    const float v = std::clamp(value, 0.0f, maximum);
    return std::isfinite(v) ? v : fallback;
}

// Switches are stored as exactly 0 or 1: 0.5 and above is on, while NaN and both infinities are
// off.
float switchValue(float value) noexcept { return std::isfinite(value) && value >= 0.5f ? 1.0f : 0.0f; }

} // namespace

// Holds samples within -4 to 4 and turns NaN or infinity into 0. Applied to the input before it is
// recorded, it keeps one bad sample from coming back on each pass of the loop.
float LoopSamplerProcessor::clampSample(float value) noexcept
{
    return std::isfinite(value) ? std::clamp(value, -4.0f, 4.0f) : 0.0f;
}

// std::fmod keeps the sign of its first argument, so a negative remainder is moved up by b: -1
// with b = 8 gives 7. The negated test also catches a NaN b, which gives 0 just as a zero or
// negative b does.
double LoopSamplerProcessor::positiveFmod(double a, double b) noexcept
{
    if (! (b > 0.0))
        return 0.0;
    const double r = std::fmod(a, b);
    return r < 0.0 ? r + b : r;
}

// Leaves 8 samples more than the longest capture needs: 100 ms at 48000 Hz gives 4808. A rate of 0
// gives the minimum of 8, a length startLoop refuses to loop.
int LoopSamplerProcessor::captureBufferLength(float maxCapture, float sampleRate) noexcept
{
    const float samples = std::ceil(sanitisedMaxCapture(maxCapture) * 0.001f * sampleRate);
    return std::max(8, static_cast<int>(samples) + 8);
}

// The fade-out follows the crossfade time but is capped at 50 ms: at 48000 Hz, 10 ms gives 480
// samples and 100 ms gives 2400. A crossfade of 0 gives no fade.
int LoopSamplerProcessor::stopFadeSamples(double sampleRate, float fadeMs) noexcept
{
    if (! (sampleRate > 0.0) || ! (fadeMs > 0.0f))
        return 0;
    const double n = std::ceil(std::min(0.05 * sampleRate, fadeMs * 0.001 * sampleRate));
    return n > 0.0 ? static_cast<int>(n) : 0;
}

// The shortest of three limits wins: an eighth of the region, 2.5 ms, or the crossfade setting. A
// region of 400 samples at 48000 Hz with a 10 ms setting gets 50 samples, since the other two
// limits are 120 and 480.
double LoopSamplerProcessor::loopCrossfadeSamples(double region, double sampleRate, float fadeMs) noexcept
{
    if (! (region > 1.0) || ! (sampleRate > 0.0) || ! (fadeMs > 0.0f))
        return 0.0;
    const double x = std::min({ std::max(region / 8.0, 0.0), 0.0025 * sampleRate, fadeMs * 0.001 * sampleRate });
    return std::clamp(x, 0.0, std::max(region - 1.0, 0.0));
}

LoopSamplerProcessor::LoopSamplerProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string LoopSamplerProcessor::getDisplayName() const { return "LoopSampler"; }

std::string LoopSamplerProcessor::getTypeName() const { return loopSamplerProcessorTypeId; }

std::optional<GraphCore::NodeSize> LoopSamplerProcessor::preferredNodeSize() const
{
    return GraphCore::NodeSize { 170, 145 };
}

void LoopSamplerProcessor::declarePins()
{
    addNamedInputPin(GraphCore::PinKindAudio, "in", "In");
    addNamedOutputPin(GraphCore::PinKindAudio, "out", "Out");
}

void LoopSamplerProcessor::declareParameters()
{
    addParameterSection("buffer", "Buffer", false);
    addParameterSection("transport", "Transport", false);
    addParameterSection("playback", "Playback", false);

    // Each parameter starts at the value its field already holds, so a clone that copies the
    // fields first declares the same settings.
    const auto load = [](const std::atomic<float>& field) { return field.load(std::memory_order_relaxed); };
    maxCaptureParameter = addFloatParameterWithoutPin("maxcapture", "Max Capture", 1.0f, maximumMaxCaptureMs, "ms",
                                                      load(maxCaptureMs));
    activeParameter = addFloatParameter("active", "Active", 0.0f, 1.0f, "", load(active));
    triggerParameter = addFloatParameter("trigger", "Trigger", 0.0f, 1.0f, "", load(trigger));
    captureLengthParameter = addFloatParameter("capturelength", "Capture Length", 1.0f,
                                               sanitisedMaxCapture(load(maxCaptureMs)), "ms", load(captureLengthMs));
    repeatDivParameter = addFloatParameter("repeatdiv", "Repeat Div", 1.0f, maximumRepeatDiv, "x", load(repeatDiv));
    crossfadeParameter = addFloatParameter("xfade", "Xfade", 0.0f, maximumCrossfadeMs, "ms", load(crossfadeMs));
    mixParameter = addFloatParameter("mix", "Mix", 0.0f, 100.0f, "%", load(mixPercent));
    loopModeParameter = addChoiceParameter("mode", "Loop Mode",
                                           { { SectionRepeat, "Section Repeat" }, { WholeBufferRate, "Whole Buffer Rate" } },
                                           loopMode.load(std::memory_order_relaxed), "LoopSamplerMode");
    directionParameter = addChoiceParameter("direction", "Direction",
                                            { { Forward, "Forward" }, { Reverse, "Reverse" }, { PingPong, "PingPong" } },
                                            playDirection.load(std::memory_order_relaxed), "LoopSamplerDirection");
    syncCaptureLengthRange();
    // No buffer yet: a restore or a copy applies its values after this, and each buffer is a large
    // allocation. The refresh that ends a restore or the first binding, whichever comes first, makes the
    // one the final values call for, before any chain runs the module.
}

void LoopSamplerProcessor::parameterChanged(GraphCore::Parameter* parameter, int source)
{
    applyParameter(parameter, source);
}

// Every change is applied the same way, batched or not, and none is announced to the graph.
void LoopSamplerProcessor::parametersChanged(std::span<const GraphCore::ParameterChange> changes)
{
    // Order counts within a batch: a capture length is clamped to the maximum capture stored so
    // far, so a larger maximum has to come before it.
    for (const auto& change : changes)
        if (change.parameter != nullptr)
            applyParameter(change.parameter, change.source);
}

// Sanitises one parameter's value, stores it in the matching field and writes the accepted value
// back. A parameter that is not one of the module's own changes nothing.
void LoopSamplerProcessor::applyParameter(GraphCore::Parameter* p, int source)
{
    if (p == nullptr)
        return;

    float stored = 0.0f;
    if (p == maxCaptureParameter)
    {
        stored = sanitisedMaxCapture(p->value);
        // Setting the same maximum again must not throw the recording away, so differences up to
        // 0.0001 ms count as no change.
        const bool changed = std::abs(stored - maxCaptureMs.load(std::memory_order_relaxed)) > 0.0001f;
        // When this source may not allocate, the new size waits for a later prepareBuffer call,
        // such as the one in the next binding.
        const bool mayAllocate = parameterChangeMayAllocate(source);
        if (changed)
        {
            // The loop refers to the old buffer: it stops, and the recording starts again from silence,
            // in a new buffer or, until one can be made, in the old one emptied.
            requestPlayback(mayAllocate ? RequestStop : RequestStop | RequestClearBuffer);
            // Stored before prepareBuffer is called below, because that reads the field to work
            // out the new length.
            maxCaptureMs.store(stored, std::memory_order_relaxed);
        }
        p->setFloatValue(stored);
        syncCaptureLengthRange();
        if (changed && mayAllocate)
            prepareBuffer(static_cast<float>(AudioMath::graphSampleRate(graph)), BufferPreparation::RestartOnceMade);
        return;
    }

    if (p == activeParameter)
        active.store(stored = switchValue(p->value), std::memory_order_relaxed);
    else if (p == triggerParameter)
        trigger.store(stored = switchValue(p->value), std::memory_order_relaxed);
    else if (p == captureLengthParameter)
        captureLengthMs.store(stored = sanitisedCaptureLength(p->value, maxCaptureMs.load(std::memory_order_relaxed)),
                              std::memory_order_relaxed);
    else if (p == repeatDivParameter)
        repeatDiv.store(stored = sanitisedRepeatDiv(p->value), std::memory_order_relaxed);
    else if (p == crossfadeParameter)
        crossfadeMs.store(stored = clampedOr(p->value, maximumCrossfadeMs, defaultCrossfadeMs), std::memory_order_relaxed);
    else if (p == mixParameter)
        mixPercent.store(stored = clampedOr(p->value, 100.0f, defaultMixPercent), std::memory_order_relaxed);
    else if (p == loopModeParameter)
    {
        const int mode = p->intValue == WholeBufferRate ? WholeBufferRate : SectionRepeat;
        // exchange returns the previous mode, so choosing the same mode again leaves the playback
        // position alone.
        if (loopMode.exchange(mode, std::memory_order_relaxed) != mode)
            requestPlayback(RequestRegionRestart);
        stored = static_cast<float>(mode);
    }
    else if (p == directionParameter)
    {
        // An unknown direction plays forward. No restart is requested: readLoopSample looks at the
        // direction for each sample and goes on from the current position.
        const int direction = p->intValue >= Forward && p->intValue <= PingPong ? p->intValue : Forward;
        playDirection.store(direction, std::memory_order_relaxed);
        stored = static_cast<float>(direction);
    }
    else
        return;

    // The parameter shows what the module uses.
    p->setFloatValue(stored);
}

// Ties the upper end of the capture length to the maximum capture. It has to run after each change
// of that maximum, or the parameter would offer lengths the buffer was not sized for.
void LoopSamplerProcessor::syncCaptureLengthRange()
{
    const float maxCapture = sanitisedMaxCapture(maxCaptureMs.load(std::memory_order_relaxed));
    maxCaptureMs.store(maxCapture, std::memory_order_relaxed);
    // With no parameter declared yet, the field alone is brought into range.
    if (captureLengthParameter == nullptr)
    {
        captureLengthMs.store(sanitisedCaptureLength(captureLengthMs.load(std::memory_order_relaxed), maxCapture),
                              std::memory_order_relaxed);
        return;
    }
    auto& p = *captureLengthParameter;
    p.minimum = 1.0f;
    p.maximum = maxCapture;
    p.intMinimum = 1;
    // Rounded up so that the integer range still covers a fractional maximum: 250.5 gives 251.
    p.intMaximum = static_cast<int>(std::ceil(maxCapture));
    // Set to itself so that the new range can act on the value before it is copied to the field.
    p.setFloatValue(p.value);
    captureLengthMs.store(p.value, std::memory_order_relaxed);
}

// Ends any loop and starts the recording again from silence, even when the buffer's size stays the
// same.
void LoopSamplerProcessor::refreshFromParameters()
{
    syncCaptureLengthRange();
    requestPlayback(RequestStop);
    prepareBuffer(static_cast<float>(AudioMath::graphSampleRate(graph)), BufferPreparation::Restart);
}

void LoopSamplerProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);

    // The compile worker holds the graph's structure lock here, so the edge map is stable.
    bool connected = false;
    GraphCore::expectLevelHeldWhileCompiling(graph, loopSamplerProcessorTypeId.c_str());
    // Looks for an edge that ends at the trigger's pin. The result decides what starts a loop in
    // processSample: the trigger if one is wired, otherwise the active switch.
    if (graph != nullptr && triggerParameter != nullptr && ! triggerParameter->pinUuid.is_nil())
        for (const auto& [edgeId, edge] : graph->edges)
            if (edge.targetNode == uuid && edge.targetPin == triggerParameter->pinUuid)
            {
                connected = true;
                break;
            }
    triggerConnected.store(connected, std::memory_order_relaxed);

    // A new chain follows every change of the graph's rate; its buffer is made here, off the audio thread.
    prepareBuffer(static_cast<float>(AudioMath::graphSampleRate(graph)), BufferPreparation::Keep);
}

// Makes a buffer only if the length or the rate differs from the last one made. preparedLength and
// preparedSampleRate describe that last buffer, which the audio thread may not have adopted yet;
// the mutex makes comparing and updating them one step. If the size still fits, Keep leaves the
// recording alone while the restarting kinds have it emptied. RestartOnceMade does nothing until a
// first buffer exists.
void LoopSamplerProcessor::prepareBuffer(float sampleRate, BufferPreparation preparation)
{
    const std::lock_guard lock(preparationMutex);
    // Only a binding makes a module run, and every binding comes here: a module without a buffer is not
    // recording.
    const bool made = preparedLength > 0;
    if (preparation == BufferPreparation::RestartOnceMade && ! made)
        return;

    const int length = captureBufferLength(maxCaptureMs.load(std::memory_order_relaxed), sampleRate);
    if (made && length == preparedLength && sampleRate == preparedSampleRate)
    {
        // A buffer of this size is already the audio thread's, or on its way: emptying it there gives
        // what a new one would, without the allocation.
        if (preparation != BufferPreparation::Keep)
            requestPlayback(RequestStop | RequestClearBuffer);
        return;
    }

    auto fresh = std::make_unique<CaptureBuffer>();
    // Starts as silence, so a loop begun before enough has been recorded plays zeros for the
    // missing part.
    fresh->samples.assign(static_cast<std::size_t>(length), 0.0f);
    fresh->sampleRate = sampleRate;
    preparedSampleRate = sampleRate;
    preparedLength = length;
    madeBuffers.fetch_add(1, std::memory_order_relaxed);

    // Ownership leaves this thread here, so the samples and the rate are filled in beforehand.
    bufferHandover.offer(std::move(fresh));
}

// Playback stops when a new buffer comes in, because the loop's start and length count samples of
// the old one. Without a new buffer nothing changes.
void LoopSamplerProcessor::adoptPreparedBuffer() noexcept
{
    if (! bufferHandover.adopt(buffer))
        return;
    bufferLength = buffer != nullptr ? static_cast<int>(buffer->samples.size()) : 0;
    bufferSampleRate = buffer != nullptr ? buffer->sampleRate : 0.0f;
    writeIndex = 0;
    stopPlayback();
}

// Bits from several calls add up until they are taken. The release pairs with the acquire in
// takePlaybackRequests, so whatever was stored before a request is visible once that request is
// taken.
void LoopSamplerProcessor::requestPlayback(std::uint32_t requests) noexcept
{
    playbackRequests.fetch_or(requests, std::memory_order_release);
}

void LoopSamplerProcessor::takePlaybackRequests() noexcept
{
    // This runs for each sample, so the usual case of no request costs a plain load and not an
    // atomic exchange. A request that arrives just after the load is taken at the next sample.
    if (playbackRequests.load(std::memory_order_relaxed) == 0)
        return;
    const auto requests = playbackRequests.exchange(0, std::memory_order_acquire);
    if ((requests & RequestClearBuffer) != 0)
        clearBuffer();
    if ((requests & RequestStop) != 0)
        stopPlayback();
    if ((requests & RequestRegionRestart) != 0)
    {
        // The loop keeps playing, but from the start of its region. Clearing regionValid makes
        // readLoopSample take the new mode's length and step as they are.
        position = 0.0;
        movingForward = true;
        regionValid = false;
    }
}

// Leaves the recording, writeIndex, wasActive and wasTriggered alone. A switch that is still on is
// therefore not seen as a new rise, and the loop does not start again by itself.
void LoopSamplerProcessor::stopPlayback() noexcept
{
    playing = false;
    loopStart = 0;
    loopLength = 0;
    captureSamples = 0.0;
    regionValid = false;
    stopFading = false;
    stopFadeLength = 0;
    stopFadeCounter = 0;
    position = 0.0;
    movingForward = true;
}

void LoopSamplerProcessor::clearBuffer() noexcept
{
    if (buffer != nullptr)
        std::fill(buffer->samples.begin(), buffer->samples.end(), 0.0f);
    writeIndex = 0;
}

void LoopSamplerProcessor::reset()
{
    NodeProcessor::reset();
    // Adopted first, so that the clearing below reaches the newest buffer. Pending requests can
    // then be dropped, because clearing and stopping here already do all that they ask for.
    adoptPreparedBuffer();
    playbackRequests.store(0, std::memory_order_relaxed);
    clearBuffer();
    // With both memories off, a switch that is still on counts as a rise at the next sample.
    wasActive = false;
    wasTriggered = false;
    stopPlayback();
}

// Runs on the audio thread, so the buffer keeps its storage: it is emptied in place. A new rate brings a
// new chain, whose binding has already prepared a buffer of the new size.
void LoopSamplerProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    // Unlike reset, this keeps wasActive and wasTriggered, so a switch held on does not start the
    // loop again.
    adoptPreparedBuffer();
    takePlaybackRequests();
    clearBuffer();
    stopPlayback();
}

// Taken once per sample, so that all steps of one sample work with the same values even if a
// parameter changes meanwhile.
LoopSamplerProcessor::Settings LoopSamplerProcessor::loadSettings() const noexcept
{
    Settings s;
    s.active = active.load(std::memory_order_relaxed);
    s.trigger = trigger.load(std::memory_order_relaxed);
    s.captureLengthMs = captureLengthMs.load(std::memory_order_relaxed);
    s.maxCaptureMs = maxCaptureMs.load(std::memory_order_relaxed);
    s.repeatDiv = repeatDiv.load(std::memory_order_relaxed);
    s.crossfadeMs = crossfadeMs.load(std::memory_order_relaxed);
    s.mixPercent = mixPercent.load(std::memory_order_relaxed);
    s.loopMode = loopMode.load(std::memory_order_relaxed);
    s.playDirection = playDirection.load(std::memory_order_relaxed);
    return s;
}

void LoopSamplerProcessor::processSample()
{
    // Adopted before the requests are taken, so a pending clear empties the buffer about to be
    // used and not the one being replaced.
    adoptPreparedBuffer();
    takePlaybackRequests();

    const double sr = AudioMath::graphSampleRate(graph);
    const Settings s = loadSettings();
    const int n = bufferLength;
    const float x = clampSample(AudioMath::audioInput(*this, 0));

    const bool activeOn = s.active > 0.5f;
    const bool triggerOn = s.trigger > 0.5f;
    const bool activeRise = activeOn && ! wasActive;
    const bool activeFall = ! activeOn && wasActive;
    const bool triggerRise = triggerOn && ! wasTriggered;
    // Both memories follow the switches at each sample, so a rise is seen for one sample only.
    wasActive = activeOn;
    wasTriggered = triggerOn;

    // Switching on again cuts a running fade-out.
    if (activeRise && stopFading)
        stopPlayback();

    if (activeFall)
    {
        // A fade needs at least two samples, since the ramp below divides by the length minus 1.
        // With a mix of 0 the loop is not heard, so playback ends at once.
        const int fade = playing ? stopFadeSamples(sr, s.crossfadeMs) : 0;
        if (fade > 1 && s.mixPercent > 0.0f)
        {
            stopFading = true;
            stopFadeLength = fade;
            stopFadeCounter = 0;
        }
        else
            stopPlayback();
    }

    // The buffer is frozen only while the loop plays.
    if ((! activeOn || ! playing) && n > 0)
    {
        // Written before startLoop can run below, which counts the current sample as the loop's
        // last.
        buffer->samples[static_cast<std::size_t>(writeIndex)] = x;
        writeIndex = (writeIndex + 1) % n;
    }

    if (! activeOn)
    {
        if (playing && stopFading)
        {
            const float y = readLoopSample(s, sr);
            // The gain falls along half a cosine from 1 to 0. In a fade of 5 samples the third has
            // i = 2, so t and g are both 0.5.
            const int i = stopFadeCounter++;
            const double t = std::clamp(static_cast<double>(i) / std::max(1, stopFadeLength - 1), 0.0, 1.0);
            const double wet = std::clamp(s.mixPercent * 0.01, 0.0, 1.0);
            const double g = 1.0 - (0.5 - 0.5 * std::cos(std::numbers::pi * t));
            // The counter has already moved on, so this ends playback with the fade's last sample.
            // That sample was read into y before the loop state is cleared.
            if (stopFadeCounter >= stopFadeLength)
                stopPlayback();
            // The gain scales only the difference between loop and input, so the output moves
            // towards the live input, not towards silence.
            AudioMath::setAudioOutput(*this, clampSample(static_cast<float>(g * wet * (y - x) + x)));
            return;
        }
        if (playing)
            stopPlayback();
        AudioMath::setAudioOutput(*this, x);
        return;
    }

    if (! playing)
    {
        // With a wired trigger, its rise starts the loop, and so does switching on while it is
        // already high; a rise that came and went while the module was off is not remembered.
        // Unwired, switching on is the start. During playback this block is skipped, so another
        // trigger does not restart the loop.
        const bool connected = triggerConnected.load(std::memory_order_relaxed);
        const bool start = connected ? (triggerRise || (activeRise && triggerOn)) : activeRise;
        if (! start || ! startLoop(s, sr))
        {
            AudioMath::setAudioOutput(*this, x);
            return;
        }
    }

    // A mix of 0 passes the input, 100 gives the loop alone, and values between blend the two
    // linearly.
    const double wet = std::clamp(s.mixPercent * 0.01, 0.0, 1.0);
    const float y = readLoopSample(s, sr);
    AudioMath::setAudioOutput(*this, clampSample(static_cast<float>((y - x) * wet + x)));
}

// Fixes the loop when it starts, so a later change of capture length waits for the next start.
// writeIndex is one past the newest sample: at 100 in a buffer of 4808, a loop of 480 samples
// starts at 4428. Returns false, leaving the state as it was, when the buffer is missing or too
// short.
bool LoopSamplerProcessor::startLoop(const Settings& s, double sr) noexcept
{
    const int n = bufferLength;
    if (n <= 8)
        return false;
    const double c = sanitisedCaptureLength(s.captureLengthMs, s.maxCaptureMs);
    const int m = std::max(4, n - 4);
    // The exact length is kept beside the rounded one: about 480.48 samples for 10.01 ms at 48000
    // Hz, but a loop of 480. readLoopSample uses both to hold the exact duration.
    captureSamples = std::clamp(c * 0.001 * sr, 4.0, static_cast<double>(m));
    loopLength = std::clamp(static_cast<int>(std::lround(captureSamples)), 4, m);
    // The loop is the last loopLength samples recorded, the current one included.
    loopStart = ((writeIndex - loopLength) % n + n) % n;
    position = 0.0;
    movingForward = true;
    regionValid = false;
    playing = true;
    return true;
}

// Returns the sample at the current position and then moves the position one step on. Positions
// count from the start of the region, which begins at the loop's start; only readBuffer deals with
// the circular buffer. Requires a loop set up by startLoop.
float LoopSamplerProcessor::readLoopSample(const Settings& s, double sr) noexcept
{
    const double c = std::max(1.0, captureSamples);
    const double l = std::max(1, loopLength);
    const double d = sanitisedRepeatDiv(s.repeatDiv);
    const int mode = s.loopMode;

    double r = 0.0;
    double step = 0.0;
    if (mode == WholeBufferRate)
    {
        // The whole loop, d times faster: it repeats d times per capture length.
        r = l;
        // With a loop and capture of 480 samples and d = 2 the step is 2, so one pass takes 240
        // output samples.
        step = l * d / c;
    }
    else
    {
        // The first 1/d of the loop at normal speed.
        r = std::max(4.0, std::floor(l / d));
        // The step makes up for the rounding of the region: 480 samples with d = 7 give a region
        // of 68 and a step of about 0.992, so a pass still lasts 68.57 samples.
        step = r / std::max(1.0, c / d);
    }

    if (! regionValid)
    {
        regionLength = r;
        regionStep = step;
        regionMode = mode;
        regionValid = true;
    }
    else if (mode != regionMode || std::abs(r - regionLength) >= 0.5 || std::abs(step - regionStep) >= 0.000001)
    {
        // Reached when the mode changed, the length moved by at least half a sample or the step by
        // at least a millionth; smaller differences keep the values in use.
        if (mode != regionMode)
            movingForward = true;
        regionLength = r;
        regionStep = step;
        regionMode = mode;
        // Playback goes on inside the new region instead of starting over: position 300 in a
        // region cut to 240 becomes 60.
        position = r > 1.0 ? positiveFmod(position, r) : 0.0;
    }

    r = regionLength;
    if (r <= 1.0)
        return 0.0f;

    double p0 = position;
    if (p0 >= r)
        p0 = std::fmod(p0, r);
    if (p0 < 0.0)
        p0 = 0.0;
    position = p0;

    const int direction = s.playDirection;
    const double last = std::max(r - 1.0, 0.0);
    const double fade = loopCrossfadeSamples(r, sr, s.crossfadeMs);

    // Positions between r - 1 and r hold the region's last sample instead of reading beyond it.
    double p = std::clamp(p0, 0.0, last);
    // Reverse mirrors the position, which itself still counts upwards: in a region of 240,
    // position 0 reads sample 239.
    if (direction == Reverse)
        p = std::max(r - 1.0 - p, 0.0);
    double sample = readBuffer(p);

    // The end of the region fades into its start, so the wrap does not click.
    if (direction != PingPong && fade >= 1.0 && p0 >= r - fade)
    {
        const double u = p0 - (r - fade);
        const double f = std::clamp(u / fade, 0.0, 1.0);
        const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * f);
        double q = std::clamp(u, 0.0, last);
        if (direction == Reverse)
            q = std::max(r - 1.0 - q, 0.0);
        sample = w * readBuffer(q) + (1.0 - w) * sample;
    }

    double st = std::max(0.0, regionStep);
    if (direction == PingPong)
    {
        if (! movingForward)
            st = -st;
        const double p1 = p0 + st;
        if (p1 >= r - 1.0)
        {
            // The overshoot is reflected at the last sample: in a region of 240, position 238.5
            // with step 1 reaches 239.5 and turns back to 238.5. The lower end reflects at 0 in
            // the same way.
            position = std::max(2.0 * (r - 1.0) - p1, 0.0);
            movingForward = false;
        }
        else if (p1 <= 0.0)
        {
            position = -p1;
            movingForward = true;
        }
        else
            position = p1;
    }
    else
    {
        const double p1 = p0 + st;
        // The part beyond the end carries over, which keeps the timing of fractional steps: 239.5
        // plus 1 in a region of 240 goes on at 0.5.
        position = p1 < r ? p1 : std::fmod(p1, r);
    }

    return clampSample(static_cast<float>(sample));
}

// Interpolates linearly between two neighbours, wrapping at the buffer's end. With loopStart 4428
// in a buffer of 4808, p = 400.25 lands at 20.25, three quarters of sample 20 and one quarter of
// sample 21. Without a buffer it reads silence.
float LoopSamplerProcessor::readBuffer(double p) const noexcept
{
    const int n = bufferLength;
    if (n <= 0 || buffer == nullptr)
        return 0.0f;
    const double q = positiveFmod(p, std::max(1, loopLength));
    const double a = positiveFmod(loopStart + q, n);
    const double whole = std::floor(a);
    const int i = (static_cast<int>(whole) % n + n) % n;
    const float frac = static_cast<float>(a - whole);
    const auto& samples = buffer->samples;
    const float here = samples[static_cast<std::size_t>(i)];
    const float next = samples[static_cast<std::size_t>((i + 1) % n)];
    return here + frac * (next - here);
}

std::shared_ptr<GraphCore::NodeProcessor> LoopSamplerProcessor::clone() const
{
    auto copy = std::static_pointer_cast<LoopSamplerProcessor>(makeLoopSamplerProcessor(graph));
    // Copied before initialiseNode, so that the copy declares its parameters, and the capture
    // length's upper end, from these values.
    for (auto [from, to] : { std::pair { &maxCaptureMs, &copy->maxCaptureMs }, std::pair { &active, &copy->active },
                             std::pair { &trigger, &copy->trigger },
                             std::pair { &captureLengthMs, &copy->captureLengthMs },
                             std::pair { &repeatDiv, &copy->repeatDiv }, std::pair { &crossfadeMs, &copy->crossfadeMs },
                             std::pair { &mixPercent, &copy->mixPercent } })
        to->store(from->load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->loopMode.store(loopMode.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->playDirection.store(playDirection.load(std::memory_order_relaxed), std::memory_order_relaxed);

    // The copy records nothing of the original: its binding makes it an empty buffer for the copied
    // "maxcapture".
    copy->initialiseNode();

    const std::pair<GraphCore::Parameter*, GraphCore::Parameter*> parameterPairs[] = {
        { maxCaptureParameter, copy->maxCaptureParameter },     { activeParameter, copy->activeParameter },
        { triggerParameter, copy->triggerParameter },           { captureLengthParameter, copy->captureLengthParameter },
        { repeatDivParameter, copy->repeatDivParameter },       { crossfadeParameter, copy->crossfadeParameter },
        { mixParameter, copy->mixParameter },                   { loopModeParameter, copy->loopModeParameter },
        { directionParameter, copy->directionParameter },
    };
    for (const auto& [from, to] : parameterPairs)
        if (from != nullptr && to != nullptr)
            to->setFloatValue(from->value);
    // Runs in the table's order: maxcapture comes first and sets the range that capturelength is
    // then clamped to. A null parameter is ignored by applyParameter.
    for (const auto& [from, to] : parameterPairs)
        copy->applyParameter(to, GraphCore::ParameterChangeStateApplied);

    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeLoopSamplerProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<LoopSamplerProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
