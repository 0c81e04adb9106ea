/*
 * Turns the level of a key signal into a gain reduction for the main signal, sample by sample.
 * Parameter changes are stored in atomics and announced by a counter; processSample first calls
 * updateSampleRate, which renews the settings snapshot and the timing when the counter or the
 * graph's rate has moved. The key then passes a peak detector and is converted to decibels, and
 * its comparison with the threshold drives the reduction up a linear ramp or down a curved
 * release. Reduction and release progress carry over between samples until reset clears them.
 */
#include "DuckProcessor.h"

#include "AudioMathSupport.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string duckProcessorTypeId { "DuckProcessor" };

namespace
{
// log2(10) / 20 and 20 log10(2): decibels through one exp2 or one log2 in single precision.
using SharedMath::log2TenOverTwenty;
constexpr float twentyLog10Two = 6.0206f;
constexpr float envelopeFloor = 1.0e-10f;
// Matches the 1.0e-7 lower limit of the logarithm in processSample (20 log10 of it is -140) and
// lies below the lowest threshold, -96 dB, so a silent key cannot start ducking.
constexpr float silentLevelDb = -140.0f;

// The finite test has to come first because std::clamp passes NaN through. An infinite value takes
// the fallback, not the nearer limit: an infinite threshold becomes -24 dB, while 5 dB becomes 0
// dB.
float sanitised(float value, float fallback, float minimum, float maximum) noexcept
{
    return std::clamp(std::isfinite(value) ? value : fallback, minimum, maximum);
}
} // namespace

DuckProcessor::DuckProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string DuckProcessor::getDisplayName() const { return "Duck"; }

std::string DuckProcessor::getTypeName() const { return duckProcessorTypeId; }

void DuckProcessor::declarePins()
{
    using namespace GraphCore;
    // The order of the two input pins matters: processSample reads the main signal at index 0 and
    // the key at index 1.
    const auto inputs = ensureBuiltinInputGroup(PinKindAudio);
    addInputPin(PinKindAudio, inputs); // main signal
    addInputPin(PinKindAudio, inputs); // key
    addOutputPin(PinKindAudio, ensureBuiltinOutputGroup(PinKindAudio));
    thresholdParameter = addFloatParameter("threshold", "Threshold", minimumThresholdDb, maximumThresholdDb, "dB",
                                           thresholdDb.load(std::memory_order_relaxed));
    amountParameter = addFloatParameter("amount", "Amount", minimumAmountDb, maximumAmountDb, "dB",
                                        amountDb.load(std::memory_order_relaxed));
    attackParameter = addFloatParameter("attack", "Attack", minimumAttackMs, maximumAttackMs, "ms",
                                        attackMs.load(std::memory_order_relaxed));
    releaseParameter = addFloatParameter("release", "Release", minimumReleaseMs, maximumReleaseMs, "ms",
                                         releaseMs.load(std::memory_order_relaxed));
    shapeParameter = addFloatParameter("shape", "Shape", 0.0f, 1.0f, "", shape.load(std::memory_order_relaxed));
}

void DuckProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    const float v = parameter->value;
    if (parameter == thresholdParameter)
        thresholdDb.store(sanitised(v, defaultThresholdDb, minimumThresholdDb, maximumThresholdDb),
                          std::memory_order_relaxed);
    else if (parameter == amountParameter)
        amountDb.store(sanitised(v, defaultAmountDb, minimumAmountDb, maximumAmountDb), std::memory_order_relaxed);
    else if (parameter == attackParameter)
        attackMs.store(sanitised(v, defaultAttackMs, minimumAttackMs, maximumAttackMs), std::memory_order_relaxed);
    else if (parameter == releaseParameter)
        releaseMs.store(sanitised(v, defaultReleaseMs, minimumReleaseMs, maximumReleaseMs),
                        std::memory_order_relaxed);
    else if (parameter == shapeParameter)
        shape.store(sanitised(v, defaultShape, 0.0f, 1.0f), std::memory_order_relaxed);
    else
        return;
    // Counted after the value is stored, with release order, so that an audio thread that sees the
    // new count also sees the new value. Other parameters return above and cause no recomputation.
    settingsSerial.fetch_add(1, std::memory_order_release);
}

// Copies the atomics into plain fields, so that processSample works with one set of values until
// the next update.
void DuckProcessor::setDuckParameters() noexcept
{
    settings.thresholdDb = sanitised(thresholdDb.load(std::memory_order_relaxed), defaultThresholdDb,
                                     minimumThresholdDb, maximumThresholdDb);
    settings.amountDb = sanitised(amountDb.load(std::memory_order_relaxed), defaultAmountDb, minimumAmountDb,
                                  maximumAmountDb);
    settings.attackMs = sanitised(attackMs.load(std::memory_order_relaxed), defaultAttackMs, minimumAttackMs,
                                  maximumAttackMs);
    settings.releaseMs = sanitised(releaseMs.load(std::memory_order_relaxed), defaultReleaseMs, minimumReleaseMs,
                                   maximumReleaseMs);
    settings.shape = sanitised(shape.load(std::memory_order_relaxed), defaultShape, 0.0f, 1.0f);
    computeDuckTiming();
}

void DuckProcessor::computeDuckTiming() noexcept
{
    // The comparison also fails for NaN, so an unusable rate falls back to 44100 Hz and the
    // divisions below stay finite.
    const float sr = sampleRate > 1.0f ? sampleRate : 44100.0f;
    detector.sampleRate = sr;
    // The key detector only has to notice the key quickly; the audible attack is the linear ramp below.
    detector.attackMs = std::clamp(std::min(2.0f, settings.attackMs), minimumAttackMs, maximumAttackMs);
    detector.releaseMs = 8.0f;
    computeFollowerCoefficients(detector);
    // Decibels per sample: 12 dB over 3 ms at 48000 Hz is 12 / 144, about 0.083 dB. An attack
    // shorter than one sample applies the whole amount in one step.
    attackStepDb = settings.amountDb / std::max(1.0f, settings.attackMs * 0.001f * sr);
    // A fraction of the release per sample, not decibels, so a release takes its set time from
    // whatever reduction it starts at: 180 ms at 48000 Hz is 8640 steps.
    releaseStep = 1.0f / std::max(1.0f, settings.releaseMs * 0.001f * sr);
}

void DuckProcessor::updateSampleRate() noexcept
{
    const auto sr = static_cast<float>(AudioMath::graphSampleRate(graph));
    // The count is read before the settings. A change that lands in between leaves the counter
    // ahead of the applied count, and the next sample recomputes.
    const auto serial = settingsSerial.load(std::memory_order_acquire);
    if (sr == graphSampleRate.load(std::memory_order_relaxed) && serial == appliedSettingsSerial)
        return;
    graphSampleRate.store(sr, std::memory_order_relaxed);
    appliedSettingsSerial = serial;
    sampleRate = sr;
    setDuckParameters();
}

void DuckProcessor::reset()
{
    NodeProcessor::reset();
    envelope = 0.0f;
    releasing = false;
    // Progress 1 stands for a finished release, the resting state.
    releaseProgress = 1.0f;
    releaseStartDb = 0.0f;
    reductionDb = 0.0f;
}

void DuckProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    // Forgetting the rate makes a nonzero graph rate count as changed, which forces the
    // recomputation even when no setting moved. The envelope and the current reduction are left
    // alone.
    graphSampleRate.store(0.0f, std::memory_order_relaxed);
    updateSampleRate();
}

void DuckProcessor::processSample()
{
    updateSampleRate();

    // A non-finite key would leave the envelope NaN, and the ducker would stop ducking until a reset.
    const float main = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    const float key = std::abs(AudioMath::finiteOrZero(AudioMath::audioInput(*this, 1)));
    envelope = followPeak(detector, envelope, key);

    float level = silentLevelDb;
    // An envelope this small is flushed to 0 and keeps the silent level. Otherwise an envelope of
    // 0.5 has log2 -1 and gives about -6.02 dB.
    if (envelope < envelopeFloor)
        envelope = 0.0f;
    else
        level = std::log2(std::max(1.0e-7f, envelope)) * twentyLog10Two;

    // A level exactly at the threshold counts as below it and lets the reduction go.
    if (level > settings.thresholdDb)
    {
        // A key above the threshold cancels a release: the reduction climbs again from where it stands.
        releasing = false;
        releaseProgress = 1.0f;
        releaseStartDb = 0.0f;
        // The upper limit also acts when "amount" is lowered during ducking: the reduction drops
        // to the new amount at once.
        reductionDb = settings.amountDb <= 0.0f ? 0.0f : std::min(reductionDb + attackStepDb, settings.amountDb);
    }
    else if (reductionDb <= 0.0f)
    {
        releaseProgress = 1.0f;
        releasing = false;
        reductionDb = 0.0f;
    }
    else
    {
        if (! releasing)
        {
            // Latched on the first sample of the release, because the curve scales this value. An
            // attack cut short at 5 dB thus releases from 5 dB.
            releaseStartDb = reductionDb;
            releasing = true;
            releaseProgress = 0.0f;
        }
        releaseProgress = std::min(releaseProgress + releaseStep, 1.0f);
        const float s = std::clamp(settings.shape, 0.0f, 1.0f);
        const float t = std::clamp(releaseProgress, 0.0f, 1.0f);
        float f = 1.0f - t;
        // Close to 0 the line stays straight. Above that the exponent starts at 0.5 and reaches 8
        // at shape 1.
        if (s > 0.0001f)
        {
            // Bends the straight line: the reduction falls quickly at first and settles slowly.
            const float kappa = 7.5f * s + 0.5f;
            // Dividing by the full span keeps the end points: f is still 1 at the start and 0 at
            // the end. With shape 0.5 kappa is 4.25, so halfway f is about 0.107, and a 12 dB
            // reduction has fallen to 1.3 dB instead of 6 dB.
            const float whole = std::expm1(kappa);
            if (whole > 0.0f)
                f = std::expm1(kappa * f) / whole;
        }
        reductionDb = f * releaseStartDb;
        // A steep curve gets close to 0 before its time is up, so a negligible rest ends the
        // release early and the next quiet sample takes the idle branch.
        if (releaseProgress >= 1.0f || reductionDb < 0.00001f)
        {
            releaseProgress = 1.0f;
            releasing = false;
            reductionDb = 0.0f;
        }
    }

    // A reduction of 0 gives a gain of exactly 1; 12 dB gives about 0.251.
    const float gain = std::exp2(-reductionDb * log2TenOverTwenty);
    AudioMath::setAudioOutput(*this, gain * main);
}

std::shared_ptr<GraphCore::NodeProcessor> DuckProcessor::clone() const
{
    // The cast holds because the factory creates a DuckProcessor.
    auto copy = std::static_pointer_cast<DuckProcessor>(makeDuckProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults.
    for (auto [from, to] : { std::pair { &thresholdDb, &copy->thresholdDb }, std::pair { &amountDb, &copy->amountDb },
                             std::pair { &attackMs, &copy->attackMs }, std::pair { &releaseMs, &copy->releaseMs },
                             std::pair { &shape, &copy->shape } })
        to->store(from->load(std::memory_order_relaxed), std::memory_order_relaxed);
    const float rate = graphSampleRate.load(std::memory_order_relaxed);
    copy->graphSampleRate.store(rate, std::memory_order_relaxed);
    copy->initialiseNode();
    // The copy runs nowhere yet, so its timing can be set here rather than at its first sample.
    copy->sampleRate = rate > 1.0f ? rate : 44100.0f;
    // Read after initialiseNode, so that any change counted while the copy was built is treated as
    // applied; setDuckParameters takes those values in next. Envelope and reduction are not
    // copied, so the copy starts at rest.
    copy->appliedSettingsSerial = copy->settingsSerial.load(std::memory_order_relaxed);
    copy->setDuckParameters();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeDuckProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<DuckProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
