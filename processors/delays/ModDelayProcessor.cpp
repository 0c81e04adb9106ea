/*
 * Delays a mono signal by a modulated amount that moves toward its target at constant speed, and
 * reads between two neighbouring samples by linear interpolation. Parameter changes clamp settings
 * into atomics, which `processSample` loads at each sample. The gliding position `currentDelayMs`
 * is a plain field, so `snapDelay` passes a jump to the audio thread through a value and a flag,
 * while `jumpToTarget` writes it directly. Whenever the maximum changes, the dependent ranges are
 * synchronised first, and only then are the snap value and the new ring derived from it.
 */
#include "ModDelayProcessor.h"

#include "DelaySupport.h"

#include "processors/basic/AudioMathSupport.h"
#include "processors/basic/AudioPinDeclarations.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string modDelayProcessorTypeId { "ModDelayProcessor" };

using namespace DelaySupport;

int ModDelayProcessor::ringLengthFor(float maxDelay, float sampleRate) noexcept
{
    // The two extra samples match the limit of n - 2 on the delay in `processSample`. At 48000 Hz
    // a maximum of 1000 ms gives 48002 samples.
    return ringLength(maxDelay, sampleRate, 2, 2);
}

ModDelayProcessor::ModDelayProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ModDelayProcessor::getDisplayName() const { return "ModDelay"; }

std::string ModDelayProcessor::getTypeName() const { return modDelayProcessorTypeId; }

void ModDelayProcessor::declarePins() { declareModulatedMonoAudioPins(*this); }

void ModDelayProcessor::declareParameters()
{
    const auto load = [](const std::atomic<float>& field) { return field.load(std::memory_order_relaxed); };
    const float maxDelay = load(maxDelayMs);
    maxDelayParameter = addFloatParameterWithoutPin("maxdelay", "maxdelay", minimumDelayMs, maximumMaxDelayMs, "ms",
                                                    maxDelay);
    delayParameter = addParameter(
        GraphCore::makeFloatParameterSpec("delayamt", "Delay", minimumDelayMs, maxDelay, load(targetDelayMs), "ms"), {});
    modAmountParameter = addParameter(
        GraphCore::makeFloatParameterSpec("modamt", "Mod Amt", 0.0f, maxDelay, load(modAmountMs), "ms"), {});
    glideSpeedParameter = addFloatParameter("glidespeed", "Glide Speed", 0.0f, maximumGlideSpeed, "ms/s", load(glideSpeed));
}

void ModDelayProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    // Read before the branch below stores a new maximum, since the test for shrinking needs the
    // old one. The delay and modulation branches use it as their upper limit.
    const float maxDelay = maxDelayMs.load(std::memory_order_relaxed);
    if (parameter == maxDelayParameter)
    {
        // No pin: changes come from edits and restores, never from the audio thread.
        const bool shrinking = maxDelay > parameter->value;
        const float clamped = clampSetting(parameter->value, minimumDelayMs, maximumMaxDelayMs);
        maxDelayMs.store(clamped, std::memory_order_relaxed);
        parameter->setFloatValue(clamped);
        // Must follow the store of the new maximum, which it reads back, and precede `snapDelay`,
        // which records the target this call may have lowered.
        syncDelayRanges();
        syncGlideSpeed();
        // Shrinking abandons the glide: the delay jumps into the new range. Raising it lets the glide run.
        if (shrinking)
            snapDelay();
        // A module that has already been given a ring gets a new, silent one even if the length
        // comes out the same, so the old history is dropped.
        prepareRing(true);
    }
    else if (parameter == delayParameter)
    {
        // The gliding delay is left where it is and moves toward the new target from there.
        const float target = clampSetting(parameter->value, minimumDelayMs, maxDelay);
        targetDelayMs.store(target, std::memory_order_relaxed);
        parameter->setFloatValue(target);
    }
    else if (parameter == modAmountParameter)
    {
        const float amount = clampSetting(parameter->value, 0.0f, maxDelay);
        modAmountMs.store(amount, std::memory_order_relaxed);
        parameter->setFloatValue(amount);
    }
    else if (parameter == glideSpeedParameter)
    {
        const float speed = clampSetting(parameter->value, 0.0f, maximumGlideSpeed);
        glideSpeed.store(speed, std::memory_order_relaxed);
        parameter->setFloatValue(speed);
    }
}

// Lowering the maximum from 1200 to 500 ms turns a delay of 800 and a modulation amount of 600
// both into 500, in the parameters as well as in the atomics. Without a parameter, the stored
// value alone is clamped.
void ModDelayProcessor::syncDelayRanges()
{
    const float maxDelay = clampSetting(maxDelayMs.load(std::memory_order_relaxed), minimumDelayMs, maximumMaxDelayMs);
    maxDelayMs.store(maxDelay, std::memory_order_relaxed);
    const auto follow = [maxDelay](GraphCore::Parameter* p, std::atomic<float>& field, float minimum) {
        field.store(p != nullptr ? followRange(*p, minimum, maxDelay)
                                 : clampSetting(field.load(std::memory_order_relaxed), minimum, maxDelay),
                    std::memory_order_relaxed);
    };
    follow(delayParameter, targetDelayMs, minimumDelayMs);
    follow(modAmountParameter, modAmountMs, 0.0f);
}

void ModDelayProcessor::syncGlideSpeed()
{
    glideSpeed.store(glideSpeedParameter != nullptr
                         ? followRange(*glideSpeedParameter, 0.0f, maximumGlideSpeed)
                         : clampSetting(glideSpeed.load(std::memory_order_relaxed), 0.0f, maximumGlideSpeed),
                     std::memory_order_relaxed);
}

void ModDelayProcessor::snapDelay() noexcept
{
    const float target = clampSetting(targetDelayMs.load(std::memory_order_relaxed), minimumDelayMs,
                                      maxDelayMs.load(std::memory_order_relaxed));
    targetDelayMs.store(target, std::memory_order_relaxed);
    // A later target change glides from here, as it would had the jump been made at once.
    snapDelayMs.store(target, std::memory_order_relaxed);
    // The release pairs with the acquire in `processSample`, so a thread that sees the flag also
    // sees the snap value stored before it.
    snapRequested.store(true, std::memory_order_release);
}

// Moves the gliding delay without a flag, so unlike `snapDelay` it must not run at the same time
// as `processSample`.
void ModDelayProcessor::jumpToTarget() noexcept
{
    currentDelayMs = clampSetting(targetDelayMs.load(std::memory_order_relaxed), minimumDelayMs,
                                  maxDelayMs.load(std::memory_order_relaxed));
}

// With `onlyIfRunning` a ring is made only if one was handed over before; otherwise one is made
// unconditionally, which is how a binding supplies the first.
void ModDelayProcessor::prepareRing(bool onlyIfRunning)
{
    const float rate = preparationRate(graph);
    const int length = ringLengthFor(maxDelayMs.load(std::memory_order_relaxed), rate);
    if (onlyIfRunning)
        line.ring.renew(length, rate);
    else
        line.ring.prepare(length, rate);
}

void ModDelayProcessor::refreshFromParameters()
{
    // Range and speed are settled first, because the ring length depends on the clamped maximum
    // and the snap on the clamped target.
    syncDelayRanges();
    syncGlideSpeed();
    prepareRing(true);
    snapDelay();
}

// Every binding starts the delay again in silent memory, sized for the graph's rate; the compile worker
// makes that memory here, off the audio thread.
void ModDelayProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    prepareRing(false);
    snapDelay();
}

void ModDelayProcessor::reset()
{
    NodeProcessor::reset();
    line.clear();
    jumpToTarget();
}

// Runs on the audio thread: the memory is silenced in place at the next sample.
void ModDelayProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    line.clearAtNextSample();
    jumpToTarget();
}

void ModDelayProcessor::processSample()
{
    const float x = AudioMath::audioInput(*this, 0);
    const float fs = graphHostRate(graph);
    if (! isUsableRate(fs))
    {
        AudioMath::setAudioOutput(*this, x);
        return;
    }

    line.follow(fs);
    // The cheap load comes first, so that the exchange runs only when a snap is waiting. The value
    // is limited again, since the maximum may have dropped after it was recorded.
    if (snapRequested.load(std::memory_order_relaxed) && snapRequested.exchange(false, std::memory_order_acquire))
        currentDelayMs = std::min(snapDelayMs.load(std::memory_order_relaxed), maxDelayMs.load(std::memory_order_relaxed));

    float m = controlInputs.empty() ? 0.0f : controlInputs[0];
    // NaN and infinities count as no modulation. A NaN would otherwise survive the clamps and
    // reach the conversion to an index below.
    m = std::isfinite(m) ? std::clamp(m, -1.0f, 1.0f) : 0.0f;

    // A constant-speed slew toward the target, not an exponential.
    const double target = targetDelayMs.load(std::memory_order_relaxed);
    // The speed is in milliseconds per second, so 48 at 48000 Hz moves the delay 0.001 ms per
    // sample, and going from 10 to 20 ms takes 10000 samples. The min and max stop it on the
    // target without overshoot, and a speed of 0 jumps there at once.
    const double speed = glideSpeed.load(std::memory_order_relaxed);
    if (speed <= 0.0)
        currentDelayMs = target;
    else if (target > currentDelayMs)
        currentDelayMs = std::min(target, currentDelayMs + speed / fs);
    else if (target < currentDelayMs)
        currentDelayMs = std::max(target, currentDelayMs - speed / fs);

    const int n = line.ring.length();
    // Until the first ring is taken the length is 0, so the output is silent and nothing is
    // stored. The glide has already moved on by then.
    if (n < 2)
    {
        AudioMath::setAudioOutput(*this, 0.0f);
        return;
    }

    const float maxDelay = maxDelayMs.load(std::memory_order_relaxed);
    float d = m * modAmountMs.load(std::memory_order_relaxed) + static_cast<float>(currentDelayMs);
    if (d > maxDelay)
        d = maxDelay;
    else if (d < minimumDelayMs)
        d = minimumDelayMs;
    // Within the ring in hand, which a rate change may have left shorter than the setting asks.
    const float delaySamples = std::min(samplesIn(d, fs), static_cast<float>(n - 2));

    // Formed in double, so the fraction keeps its resolution at the far end of a long ring.
    double p = static_cast<double>(line.writeIndex) - static_cast<double>(delaySamples);
    if (p < 0.0)
        p += n;
    // If p + n rounds up to n itself, the index stays on the last slot, f becomes 1 and the blend
    // yields slot 0, which is the same place in the ring.
    const int i = std::min(static_cast<int>(p), n - 1);
    const auto f = static_cast<float>(p - i);
    const int next = i + 1 < n ? i + 1 : 0;
    const float* samples = line.ring.samples();
    // A read position of 99.25 gives 0.75 of sample 99 plus 0.25 of sample 100.
    const float y = (1.0f - f) * samples[i] + f * samples[next];

    // Stored after the read, as the delay is counted back from the slot this call fills and then
    // leaves.
    line.write(x);
    AudioMath::setAudioOutput(*this, y);
}

std::shared_ptr<GraphCore::NodeProcessor> ModDelayProcessor::clone() const
{
    auto copy = std::static_pointer_cast<ModDelayProcessor>(makeModDelayProcessor(graph));
    copySetting(maxDelayMs, copy->maxDelayMs);
    copySetting(targetDelayMs, copy->targetDelayMs);
    copySetting(modAmountMs, copy->modAmountMs);
    copySetting(glideSpeed, copy->glideSpeed);
    // Comes after the settings are copied, so the parameters are declared with them, and before
    // the `showSetting` calls, which skip parameters that do not exist yet.
    copy->initialiseNode();
    showSetting(copy->maxDelayParameter, copy->maxDelayMs);
    showSetting(copy->delayParameter, copy->targetDelayMs);
    showSetting(copy->modAmountParameter, copy->modAmountMs);
    showSetting(copy->glideSpeedParameter, copy->glideSpeed);
    // The copy starts at its target, not partway through this module's glide.
    copy->jumpToTarget();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeModDelayProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ModDelayProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
