/*
 * Tracks the peak level of one audio input and outputs it as a signal. parameterChanged stores the
 * new time and raises a counter; at the start of each sample updateSampleRate compares that
 * counter and the graph's rate with those last applied and recomputes the detector's coefficients
 * if either differs. processSample then feeds the rectified input through the detector. The
 * envelope is the signal state kept between samples, and reset clears it.
 */
#include "EnvelopeFollowerProcessor.h"

#include "AudioMathSupport.h"
#include "AudioPinDeclarations.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string envelopeFollowerProcessorTypeId { "EnvelopeFollowerProcessor" };

namespace
{
// Below this the envelope is flushed to 0 so that it never decays through denormals.
constexpr float followerEnvelopeFloor = 1.0e-10f;

// NaN and infinity are replaced before the clamp, since std::clamp would return NaN unchanged. An
// infinite attack becomes 5 ms, while 3000 ms is cut to 2000 ms.
float sanitisedTime(float value, float fallback, float minimum, float maximum) noexcept
{
    return std::clamp(std::isfinite(value) ? value : fallback, minimum, maximum);
}
} // namespace

EnvelopeFollowerProcessor::EnvelopeFollowerProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string EnvelopeFollowerProcessor::getDisplayName() const { return "EnvFollow"; }

std::string EnvelopeFollowerProcessor::getTypeName() const { return envelopeFollowerProcessorTypeId; }

void EnvelopeFollowerProcessor::declarePins()
{
    declareMonoAudioPins(*this);
    attackParameter = addFloatParameter("attack", "Attack", minimumAttackMs, maximumAttackMs, "ms",
                                        attackMs.load(std::memory_order_relaxed));
    releaseParameter = addFloatParameter("release", "Release", minimumReleaseMs, maximumReleaseMs, "ms",
                                         releaseMs.load(std::memory_order_relaxed));
}

void EnvelopeFollowerProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    // The parameter pointers are null until declarePins has run, so a null argument would match
    // one of them and be dereferenced below.
    if (parameter == nullptr)
        return;
    if (parameter == attackParameter)
        attackMs.store(sanitisedTime(parameter->value, defaultAttackMs, minimumAttackMs, maximumAttackMs),
                       std::memory_order_relaxed);
    else if (parameter == releaseParameter)
        releaseMs.store(sanitisedTime(parameter->value, defaultReleaseMs, minimumReleaseMs, maximumReleaseMs),
                        std::memory_order_relaxed);
    else
        return;
    // The release order pairs with the acquire load in updateSampleRate: whoever sees this count
    // also sees the time stored before it.
    timesSerial.fetch_add(1, std::memory_order_release);
}

void EnvelopeFollowerProcessor::setFollowerTimes() noexcept
{
    detector.attackMs = sanitisedTime(attackMs.load(std::memory_order_relaxed), defaultAttackMs, minimumAttackMs,
                                      maximumAttackMs);
    detector.releaseMs = sanitisedTime(releaseMs.load(std::memory_order_relaxed), defaultReleaseMs,
                                       minimumReleaseMs, maximumReleaseMs);
    // The coefficients depend on both times and on the rate, so the detector's sampleRate must be
    // set before this method is called, as updateSampleRate and clone do.
    computeFollowerCoefficients(detector);
}

void EnvelopeFollowerProcessor::updateSampleRate() noexcept
{
    // Narrowed to float before the comparison, so that an unchanged rate equals the stored one
    // exactly and the usual sample returns early.
    const auto sr = static_cast<float>(AudioMath::graphSampleRate(graph));
    const auto serial = timesSerial.load(std::memory_order_acquire);
    if (sr == graphSampleRate.load(std::memory_order_relaxed) && serial == appliedTimesSerial)
        return;
    graphSampleRate.store(sr, std::memory_order_relaxed);
    // Stores the count loaded above rather than loading it again; a change arriving since then
    // still differs at the next sample and is picked up there.
    appliedTimesSerial = serial;
    detector.sampleRate = sr;
    setFollowerTimes();
}

void EnvelopeFollowerProcessor::reset()
{
    NodeProcessor::reset();
    envelope = 0.0f;
}

void EnvelopeFollowerProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    // Zero differs from a running graph's rate, so the call below recomputes the coefficients even
    // when the times are unchanged. The envelope keeps its value.
    graphSampleRate.store(0.0f, std::memory_order_relaxed);
    updateSampleRate();
}

void EnvelopeFollowerProcessor::processSample()
{
    // Comes first so that this sample already uses the current rate and times.
    updateSampleRate();
    // A single NaN or infinite sample would otherwise stay in the envelope until the next reset.
    const float x = std::abs(AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0)));
    // The previous envelope goes in and the new one comes out; the detector holds the
    // coefficients.
    envelope = followPeak(detector, envelope, x);
    if (envelope < followerEnvelopeFloor)
        envelope = 0.0f;
    AudioMath::setAudioOutput(*this, envelope);
}

std::shared_ptr<GraphCore::NodeProcessor> EnvelopeFollowerProcessor::clone() const
{
    auto copy = std::static_pointer_cast<EnvelopeFollowerProcessor>(makeEnvelopeFollowerProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these times as defaults.
    copy->attackMs.store(attackMs.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->releaseMs.store(releaseMs.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // May still be 0 if the source has not taken a rate yet. The copy's detector then uses 44100
    // Hz, and its first sample replaces that with the graph's rate.
    const float rate = graphSampleRate.load(std::memory_order_relaxed);
    copy->graphSampleRate.store(rate, std::memory_order_relaxed);
    copy->initialiseNode();
    // The copy runs nowhere yet, so its detector can be set here rather than at its first sample.
    copy->detector.sampleRate = rate > 1.0f ? rate : 44100.0f;
    // Marks changes counted during initialiseNode as applied, because setFollowerTimes reads the
    // resulting times right after. The envelope is not copied and starts at 0.
    copy->appliedTimesSerial = copy->timesSerial.load(std::memory_order_relaxed);
    copy->setFollowerTimes();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeEnvelopeFollowerProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<EnvelopeFollowerProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
