/*
 * Runs one second-order section as a single equalizer band: a low shelf, a peak or a high shelf,
 * in a Normal or a Musical curve. Parameter changes store clamped values in atomics and raise a
 * flag in pendingWork; processSample takes the flag and redesigns before it filters, so that while
 * audio runs the coefficients change on the thread that uses them. updateCoefficients compares the
 * settings and the sample rate with those of the last design and leaves the section alone when
 * nothing differs.
 */
#include "EqualizerProcessor.h"

#include "BiquadDesigns.h"
#include "processors/SharedMath.h"
#include "processors/basic/AudioPinDeclarations.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string equalizerProcessorTypeId { "EqualizerProcessor" };

namespace
{
// The one bit raised in pendingWork; several raises before the next sample lead to a single
// redesign.
constexpr std::uint32_t redesign = 1;
constexpr float minimumFrequency = 20.0f;
constexpr float maximumFrequency = 20000.0f;
constexpr float minimumQ = 0.5f;
constexpr float maximumQ = 1000.0f;
constexpr float maximumBoostDb = 18.0f;
// A gain this close to 0 dB is no gain at all.
constexpr float unityThresholdDb = 1.0e-6f;
using SharedMath::piDouble;

// The Musical shelf's corner moves by a quarter octave, 2^(±1/4), in the prewarped (tangent) domain ...
constexpr double quarterOctaveUp = 1.189207115002721;
// The reciprocal of the upward factor, so a boost and a cut shift the corner by equal ratios in
// opposite directions.
constexpr double quarterOctaveDown = 0.8408964152537145;
// ... and its numerator damping by √2 for a cut or 1/√2 for a boost.
constexpr double sqrtTwo = 1.4142135623730951;
constexpr double inverseSqrtTwo = 0.7071067811865476;

// Keeps a corner below Nyquist, where the tangent in the prewarping would blow up and then change
// sign. At 32000 Hz a setting of 20000 Hz becomes 15680 Hz.
float designCorner(float frequency, float sampleRate) noexcept
{
    const float ceiling = 0.49f * sampleRate;
    return frequency > ceiling ? ceiling : (frequency < 1.0f ? 1.0f : frequency);
}

// The cookbook shelf with its corner scaled in the prewarped domain and its numerator damping scaled apart.
BiquadCoefficients designScaledShelf(float gainDb, float frequency, float q, float sampleRate, bool high,
                                     double freqScale, double numeratorScale)
{
    const double fs = sampleRate;
    // The tangent maps the corner to the analogue domain, the factor is applied there, and the
    // arctangent maps it back. With 1000 Hz at 48000 Hz and the upward factor, the corner lands
    // near 1189 Hz.
    const double prewarped = std::tan(piDouble * static_cast<double>(designCorner(frequency, sampleRate)) / fs);
    const double scaled = std::atan(prewarped * std::max(freqScale, 0.001)) * fs / piDouble;
    const auto corner = static_cast<float>(std::min(0.499 * fs, scaled));
    // The shifted corner can pass 0.49 × fs again, so it is limited a second time before the
    // design.
    return designShelf(high, gainDb, designCorner(corner, sampleRate), sampleRate,
                       1.0 / std::max(static_cast<double>(q), 0.001), numeratorScale, 1.0);
}
} // namespace

EqualizerProcessor::EqualizerProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string EqualizerProcessor::getDisplayName() const { return "Equalizer"; }

std::string EqualizerProcessor::getTypeName() const { return equalizerProcessorTypeId; }

// Only asks for a redesign; the coefficients stay as they are until the next processSample or
// resetDsp.
void EqualizerProcessor::refreshFromParameters() { pendingWork.raise(redesign); }

// Copies the settings and the muted state but not the filter memory, so the copy starts without
// the original's ringing tail.
std::shared_ptr<GraphCore::NodeProcessor> EqualizerProcessor::clone() const
{
    auto copy = std::static_pointer_cast<EqualizerProcessor>(makeEqualizerProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults.
    copy->freq.store(freq.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->qFactor.store(qFactor.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->boost.store(boost.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->bandType.store(bandType.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->curveMode.store(curveMode.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // Must follow the stores above: declareParameters reads these atomics for its default values.
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    // The copy runs nowhere yet, so it may design here.
    copy->updateCoefficients();
    return copy;
}

void EqualizerProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    // Binding may come with another sample rate, which updateCoefficients reads afresh from the
    // graph.
    pendingWork.raise(redesign);
}

// Silences the memory but keeps the coefficients, since the settings have not changed.
void EqualizerProcessor::reset()
{
    NodeProcessor::reset();
    section.clearState();
}

void EqualizerProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    // The flag is taken before the design, not after: a change raised meanwhile then stays pending
    // and is picked up by the next sample instead of being lost.
    pendingWork.take();
    updateCoefficients();
}

void EqualizerProcessor::processSample()
{
    // Taken ahead of the output check, so an unbound module still keeps its coefficients up to
    // date.
    if (pendingWork.take() != 0)
        updateCoefficients();

    // Unbound slots (a module the chain has not bound) are neither read nor written.
    if (audioOutputs.empty())
        return;
    // Without a bound input the section is fed silence, which lets its tail ring out instead of
    // freezing in the memory.
    audioOutputs[0] = section.process(audioInputs.empty() ? 0.0f : audioInputs[0]);
}

// The pointers kept here are what applyParameter later compares against to tell which setting
// changed.
void EqualizerProcessor::declareParameters()
{
    freqParameter = addFloatParameter("freq", "freq", minimumFrequency, maximumFrequency, "Hz",
                                      freq.load(std::memory_order_relaxed));
    qFactorParameter = addFloatParameter("qfactor", "qfactor", minimumQ, maximumQ, "",
                                         qFactor.load(std::memory_order_relaxed));
    boostParameter = addFloatParameter("boost", "boost", -maximumBoostDb, maximumBoostDb, "dB",
                                       boost.load(std::memory_order_relaxed));
    typeParameter = addChoiceParameter(
        "type", "type",
        { { EqualizerLowShelf, "Low Shelf" }, { EqualizerPeak, "Peak" }, { EqualizerHighShelf, "High Shelf" } },
        bandType.load(std::memory_order_relaxed), "EqualizerType");
    modeParameter = addChoiceParameter("mode", "mode",
                                       { { EqualizerCurveNormal, "Normal" }, { EqualizerCurveMusical, "Musical" } },
                                       curveMode.load(std::memory_order_relaxed), "EqualizerCurveMode");
}

void EqualizerProcessor::declarePins() { declareMonoAudioPins(*this); }

void EqualizerProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (applyParameter(parameter))
        pendingWork.raise(redesign);
}

// Applies a whole batch and raises the flag once, after the last value is stored, so the batch
// itself asks for just one redesign.
void EqualizerProcessor::parametersChanged(std::span<const GraphCore::ParameterChange> changes)
{
    bool matched = false;
    // applyParameter stands on the left of the ||, so it runs for every change; the other way
    // round, the first match would skip the rest.
    for (const auto& change : changes)
        matched = applyParameter(change.parameter) || matched;
    if (matched)
        pendingWork.raise(redesign);
}

// Stores the clamped value in the matching atomic and reports whether the parameter belongs to
// this band's settings, so that unrelated parameters trigger no redesign.
bool EqualizerProcessor::applyParameter(const GraphCore::Parameter* parameter)
{
    // A null argument would otherwise compare equal to a parameter pointer that is still null and
    // then be dereferenced.
    if (parameter == nullptr)
        return false;
    if (parameter == freqParameter)
        freq.store(clampSetting(parameter->value, minimumFrequency, maximumFrequency), std::memory_order_relaxed);
    else if (parameter == qFactorParameter)
        qFactor.store(clampSetting(parameter->value, minimumQ, maximumQ), std::memory_order_relaxed);
    else if (parameter == boostParameter)
        boost.store(clampSetting(parameter->value, -maximumBoostDb, maximumBoostDb), std::memory_order_relaxed);
    else if (parameter == typeParameter)
        bandType.store(std::clamp(parameter->intValue.load(), static_cast<int>(EqualizerLowShelf),
                                  static_cast<int>(EqualizerHighShelf)),
                       std::memory_order_relaxed);
    else if (parameter == modeParameter)
        curveMode.store(std::clamp(parameter->intValue.load(), static_cast<int>(EqualizerCurveNormal),
                                   static_cast<int>(EqualizerCurveMusical)),
                        std::memory_order_relaxed);
    else
        return false;
    return true;
}

// Changes the section's coefficients but not its memory, so it must run on the thread that calls
// processSample, or while no thread does.
void EqualizerProcessor::updateCoefficients()
{
    const float rawSampleRate = graphSampleRate(graph);
    const int type = bandType.load(std::memory_order_relaxed);
    const int mode = curveMode.load(std::memory_order_relaxed);
    const float f = clampSetting(freq.load(std::memory_order_relaxed), minimumFrequency, maximumFrequency);
    const float q = clampSetting(qFactor.load(std::memory_order_relaxed), minimumQ, maximumQ);
    const float gainDb = clampSetting(boost.load(std::memory_order_relaxed), -maximumBoostDb, maximumBoostDb);
    // A rate below 1 Hz, or one that is not a number, falls back to 44100, which keeps the
    // divisions by fs meaningful.
    const float fs = rawSampleRate >= 1.0f ? rawSampleRate : 44100.0f;
    // Exact comparison is enough, because both sides are the same clamped values. A rebind or
    // reset at an unchanged rate thus costs no trigonometry.
    if (type == designType && mode == designMode && f == designFreq && q == designQ && gainDb == designGain
        && fs == designSampleRate)
        return;
    designType = type;
    designMode = mode;
    designFreq = f;
    designQ = q;
    designGain = gainDb;
    designSampleRate = fs;

    const bool musical = mode == EqualizerCurveMusical;
    if (std::fabs(gainDb) <= unityThresholdDb)
        section.setCoefficients({});
    else if (type == EqualizerPeak)
    {
        // In both curves the numerator term over the denominator term is A², so the centre reaches
        // the full boost either way; the curves differ in bandwidth. At +6 dB, A ≈ 1.413 and the
        // centre gain is about 1.995.
        const double a = shelfAmplitude(gainDb);
        const double alpha = sectionAlpha(designCorner(f, fs), fs, q);
        // Musical keeps the denominator at its 0 dB value, so the poles stay put and only the zeros move.
        section.setCoefficients(designPeak(designCorner(f, fs), fs, musical ? alpha * a * a : alpha * a,
                                           musical ? alpha : alpha / a));
    }
    else if (type == EqualizerLowShelf || type == EqualizerHighShelf)
    {
        const bool high = type == EqualizerHighShelf;
        double freqScale = 1.0;
        double numeratorScale = 1.0;
        if (musical)
        {
            // A boost moves the low shelf's corner up and the high shelf's down; a cut the other way.
            const bool up = high ? gainDb < 0.0f : gainDb > 0.0f;
            // For example, a +6 dB low shelf takes the factor 1.189 and numerator damping 0.707,
            // while a −6 dB one takes 0.841 and 1.414. Gains near 0 dB were handled above, so the
            // sign is always meaningful here.
            freqScale = up ? quarterOctaveUp : quarterOctaveDown;
            numeratorScale = gainDb < 0.0f ? sqrtTwo : inverseSqrtTwo;
        }
        section.setCoefficients(designScaledShelf(gainDb, f, q, fs, high, freqScale, numeratorScale));
    }
    else
        section.setCoefficients({});
}

std::shared_ptr<GraphCore::NodeProcessor> makeEqualizerProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<EqualizerProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
