/*
 * Filters one audio signal through a single biquad section set up as a lowpass, bandpass, highpass
 * or notch. Parameter changes clamp the settings into atomics and raise a redesign flag, as does
 * binding. updateCoefficients combines the base cutoff with the modulation, skips the design when
 * its inputs are unchanged, and otherwise passes the result of designFilterCoefficients to the
 * section. processSample deals with pending work before it filters, so a sample runs on one
 * complete set of coefficients.
 */
#include "FilterProcessor.h"

#include "FilterModuleSupport.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string filterProcessorTypeId { "FilterProcessor" };

namespace
{
// Serves three tests in updateCoefficients: the smallest modulation depth that counts, and the
// smallest change of cutoff and of sample rate, all in Hz.
constexpr float filterDesignTolerance = 1.0e-4f;
constexpr float fallbackSampleRate = 44100.0f;
using SharedMath::twoPiDouble;
} // namespace

// The caller must pass a sample rate above zero and a frequency below half of it; then sin(w0) and
// alpha are positive and the poles lie inside the unit circle. For 11025 Hz at 44100 Hz with q 1,
// w0 is π/2, cosine 0, alpha 0.5 and a0 1.5, which gives a1 = 0 and a2 = 1/3.
BiquadCoefficients designFilterCoefficients(int type, float frequency, float q, float sampleRate) noexcept
{
    // Worked in double: at low cutoffs cos w0 rounds to 1 in single precision, which loses the whole
    // distance of the poles from z = 1. 1 − cos w0 is taken as 2·sin²(w0/2) for the same reason.
    const double w0 = static_cast<double>(frequency) * twoPiDouble / static_cast<double>(sampleRate);
    const double halfSine = std::sin(0.5 * w0);
    const double oneMinusCos = 2.0 * halfSine * halfSine;
    const double cosine = 1.0 - oneMinusCos;
    // The floor on q keeps the division finite for a q of zero.
    const double alpha = std::sin(w0) / (2.0 * std::max(static_cast<double>(q), 0.001));
    const double a0 = 1.0 + alpha;
    const auto feedback = stableBiquadFeedback(-2.0 * cosine / a0, (1.0 - alpha) / a0);
    // Read back from the stored pair, not from alpha and cosine, because the numerators below must
    // match the rounded feedback.
    const double a1 = feedback.a1;
    const double a2 = feedback.a2;

    // Each numerator is the textbook one written through the feedback pair actually stored: the two agree
    // exactly in exact arithmetic, and this way the gain at DC (lowpass, notch), Nyquist (highpass, notch)
    // or the peak (bandpass) stays 1 however the feedback was rounded.
    BiquadCoefficients c;
    c.a1 = feedback.a1;
    c.a2 = feedback.a2;
    switch (type)
    {
        case FilterTypeLowpass:
        {
            // Both zeros sit at Nyquist, and the gain at DC is 4b / (1 + a1 + a2) = 1. With a1 = 0
            // and a2 = 1/3, b is 1/3 and the numerator is 1/3, 2/3, 1/3.
            const auto b = static_cast<float>((1.0 + a1 + a2) * 0.25);
            c.b0 = b;
            c.b1 = 2.0f * b;
            c.b2 = b;
            break;
        }
        case FilterTypeBandpass:
        {
            // The opposite signs of b0 and b2 put zeros at DC and Nyquist. The peak gain is 2b /
            // (1 − a2) = 1 for any q, so q changes the width and not the level.
            const auto b = static_cast<float>((1.0 - a2) * 0.5);
            c.b0 = b;
            c.b1 = 0.0f;
            c.b2 = -b;
            break;
        }
        case FilterTypeHighpass:
        {
            // Mirror image of the lowpass: both zeros sit at DC, and a1 changes sign because the
            // gain is set to 1 at Nyquist, where z = −1.
            const auto b = static_cast<float>((1.0 - a1 + a2) * 0.25);
            c.b0 = b;
            c.b1 = -2.0f * b;
            c.b2 = b;
            break;
        }
        case FilterTypeNotch:
        {
            // b0 + b2 must be 1 + a2 exactly; when the half rounds, the other half takes the remainder.
            c.b0 = static_cast<float>((1.0 + a2) * 0.5);
            // With b1 equal to a1 and b0 + b2 equal to 1 + a2, numerator and denominator agree at
            // DC and at Nyquist.
            c.b1 = feedback.a1;
            c.b2 = static_cast<float>(1.0 + a2 - static_cast<double>(c.b0));
            break;
        }
        default:
            // Discards the feedback pair stored above too, so an unknown type does not keep poles
            // without a matching numerator.
            c = {};
            break;
    }
    return c;
}

FilterProcessor::FilterProcessor(GraphCore::Graph* owner) : ModulatedFilterProcessorBase(owner) {}

std::string FilterProcessor::getDisplayName() const { return "Filter"; }

std::string FilterProcessor::getTypeName() const { return filterProcessorTypeId; }

// Carries over the four settings and the mute state; the filter memory and the current modulation
// stay behind.
std::shared_ptr<GraphCore::NodeProcessor> FilterProcessor::clone() const
{
    auto copy = std::static_pointer_cast<FilterProcessor>(makeFilterProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults.
    copy->freq.store(freq.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->modAmount.store(modAmount.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->qFactor.store(qFactor.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->filterType.store(filterType.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    // The copy runs nowhere yet, so it may design here.
    copy->updateCoefficients(true);
    return copy;
}

void FilterProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    requestDesign();
}

void FilterProcessor::reset()
{
    NodeProcessor::reset();
    section.clearState();
    // A design made before the modulation input is followed again then starts from the base
    // cutoff.
    lastModulation = 0.0f;
}

void FilterProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    // The flags are dropped first because the design follows at once; a change arriving in between
    // raises them again for the next sample.
    pendingWork.take();
    updateCoefficients(true);
}

void FilterProcessor::processSample()
{
    // Runs before the output test, so a module without bound slots still keeps up with its
    // settings.
    takePendingWork();

    // Unbound slots (a module the chain has not bound) are neither read nor written.
    if (audioOutputs.empty())
        return;
    const float x = audioInputs.empty() ? 0.0f : audioInputs[0];
    audioOutputs[0] = section.process(x);
}

void FilterProcessor::declareParameters()
{
    typeParameter = addChoiceParameterWithPinOption(
        "type", "type",
        { { FilterTypeLowpass, "Lowpass" }, { FilterTypeBandpass, "Bandpass" }, { FilterTypeHighpass, "Highpass" },
          { FilterTypeNotch, "Notch" } },
        filterType.load(std::memory_order_relaxed), "FilterType", false);
    freqParameter = addFloatParameter("freq", "freq", 0.0f, maximumFrequency, "Hz", freq.load(std::memory_order_relaxed));
    modAmountParameter = addFloatParameter("modamt", "modamt", 0.0f, maximumFrequency, "Hz",
                                           modAmount.load(std::memory_order_relaxed));
    qFactorParameter = addFloatParameter("qfactor", "qfactor", minimumQ, maximumQ, "",
                                         qFactor.load(std::memory_order_relaxed));
}

void FilterProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (applyParameter(parameter))
        requestDesign();
}

void FilterProcessor::parametersChanged(std::span<const GraphCore::ParameterChange> changes)
{
    bool matched = false;
    // applyParameter must stay on the left of the ||. The other way round, the first match would
    // short-circuit the rest, and of a batch with freq and qfactor just the first would be stored.
    for (const auto& change : changes)
        matched = applyParameter(change.parameter) || matched;
    if (matched)
        requestDesign();
}

// The result tells the callers whether a redesign is due, so a parameter that is none of these
// four asks for no work.
bool FilterProcessor::applyParameter(const GraphCore::Parameter* parameter)
{
    if (parameter == nullptr)
        return false;
    if (parameter == typeParameter)
        filterType.store(std::clamp(parameter->intValue.load(), static_cast<int>(FilterTypeLowpass),
                                    static_cast<int>(FilterTypeNotch)),
                         std::memory_order_relaxed);
    else if (parameter == freqParameter)
        freq.store(clampSetting(parameter->value, 0.0f, maximumFrequency), std::memory_order_relaxed);
    else if (parameter == modAmountParameter)
        modAmount.store(clampSetting(parameter->value, 0.0f, maximumFrequency), std::memory_order_relaxed);
    else if (parameter == qFactorParameter)
        qFactor.store(clampSetting(parameter->value, minimumQ, maximumQ), std::memory_order_relaxed);
    else
        return false;
    return true;
}

// Call it after the settings are stored: the release in raise is what makes them visible to the
// thread that takes the flag.
void FilterProcessor::requestDesign() noexcept { pendingWork.raise(redesignWork); }

void FilterProcessor::updateCoefficients(bool force)
{
    const float baseFreq = freq.load(std::memory_order_relaxed);
    const float depth = modAmount.load(std::memory_order_relaxed);
    // The depth is in Hz per unit of modulation: base 1000, depth 500 and modulation 0.5 give 1250
    // Hz, while modulation −3 would give −500 and is held at 0.
    float effectiveFreq = baseFreq;
    if (modulationConnected.load(std::memory_order_relaxed) && depth > filterDesignTolerance)
        effectiveFreq = std::min(maximumFrequency, std::max(depth * lastModulation + baseFreq, 0.0f));

    const float rawSampleRate = graphSampleRate(graph);
    // This test looks at cutoff and rate alone, so a change of type or q gets through only with
    // force.
    if (! force && std::fabs(effectiveFreq - lastEffectiveFreq) <= filterDesignTolerance
        && std::fabs(rawSampleRate - lastSampleRate) <= filterDesignTolerance)
        return;
    // Recorded just when the test above lets the call through, so small steps add up against the
    // last accepted value until they pass the tolerance.
    lastSampleRate = rawSampleRate;
    lastEffectiveFreq = effectiveFreq;

    const int type = filterType.load(std::memory_order_relaxed);
    const float f = clampSetting(effectiveFreq, 0.0f, maximumFrequency);
    const float q = clampSetting(qFactor.load(std::memory_order_relaxed), minimumQ, maximumQ);
    // The comparison is false for NaN as well, so a zero, negative or NaN rate designs at 44100
    // Hz.
    const float fs = rawSampleRate >= 1.0f ? rawSampleRate : fallbackSampleRate;
    // Applies even with force: a forced call with identical inputs leaves the section and the
    // design count alone.
    if (type == designType && f == designFreq && q == designQ && fs == designSampleRate)
        return;
    designType = type;
    designFreq = f;
    designQ = q;
    designSampleRate = fs;

    // Keeps the design below Nyquist: at 32000 Hz the ceiling is 15680 Hz, so a 20000 Hz cutoff is
    // designed there, and a cutoff of 0 is designed at 1 Hz. designFreq keeps the value before
    // this limit, which is what the next comparison needs.
    const float ceiling = 0.49f * fs;
    const float designFrequency = f > ceiling ? ceiling : (f < 1.0f ? 1.0f : f);
    section.setCoefficients(designFilterCoefficients(type, designFrequency, q, fs));
    // A separate load and store is enough because one thread at a time makes designs; the atomic
    // lets others read the count.
    designs.store(designs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

std::shared_ptr<GraphCore::NodeProcessor> makeFilterProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<FilterProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
