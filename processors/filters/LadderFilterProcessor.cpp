/*
 * Filters audio one sample at a time in integer arithmetic, with coefficients worked out in float
 * when a setting, the modulation or the sample rate moves. A parameter change goes one way:
 * applyParameter stores the clamped target in an atomic and returns a work bit, the bit is raised
 * in pendingWork, and takePendingWork starts a glide or redesigns on the running thread.
 * updateCoefficients turns the smoothed cutoff and resonance into stageGain and feedback, which
 * processSample multiplies by. The stage accumulators and lastOutput are the filter's memory, and
 * a redesign leaves them alone.
 */
#include "LadderFilterProcessor.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string ladderFilterProcessorTypeId { "LadderFilterProcessor" };

namespace
{
// Work bits are or-ed together, so one raise can ask for both: 1 | 2 = 3.
constexpr std::uint32_t ladderRedesign = ModulatedFilterProcessorBase::redesignWork;
constexpr std::uint32_t glide = 2;

// In Hz; it also serves as the sample rate's tolerance and as the depth below which modulation is
// ignored.
constexpr float frequencyTolerance = 1.0e-4f;
constexpr float resonanceTolerance = 1.0e-7f;

// Each sample the glide closes 0.5 % of the distance, and ends within 0.1 Hz and 0.001 of its targets.
constexpr float glideRate = 0.005f;
constexpr float glideFrequencyEnd = 0.1f;
constexpr float glideResonanceEnd = 0.001f;

constexpr float q23Scale = 8388608.0f; // 2^23
constexpr float q23ToFloat = 1.1920929e-7f; // 2^−23
constexpr std::int32_t q23Minimum = -8388608;
constexpr std::int32_t q23Maximum = 8388607;
// Kept below 1 because 1.0 × 2^23 is 8388608, one more than q23Maximum.
constexpr float largestInput = 0.99999f;

// The largest loop gain: the feedback reaches 2.6 / 4 = 0.65, and the sample loop multiplies it by 4.
constexpr float loopGain = 2.6f;

// The saturator ≈ 1.5703 v + 0.0716 v² − 0.6419 v³, its coefficients in Q23.
constexpr std::int64_t saturationCubic = -5385003;
constexpr std::int64_t saturationSquare = 600745;
constexpr std::int64_t saturationLinear = 13172842;

std::int32_t clampQ23(std::int32_t value) noexcept { return std::clamp(value, q23Minimum, q23Maximum); }

// A Q46 accumulator, or a product of two Q23 values, back to Q23.
std::int32_t toQ23(std::int64_t value) noexcept { return static_cast<std::int32_t>(value >> 23); }
} // namespace

LadderFilterProcessor::LadderFilterProcessor(GraphCore::Graph* owner) : ModulatedFilterProcessorBase(owner) {}

std::string LadderFilterProcessor::getDisplayName() const { return "Ladder Filter"; }

std::string LadderFilterProcessor::getTypeName() const { return ladderFilterProcessorTypeId; }

std::shared_ptr<GraphCore::NodeProcessor> LadderFilterProcessor::clone() const
{
    auto copy = std::static_pointer_cast<LadderFilterProcessor>(makeLadderFilterProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults. The copy
    // starts at the targets, without a glide.
    const float targetFreq = freq.load(std::memory_order_relaxed);
    const float targetResonance = resonance.load(std::memory_order_relaxed);
    copy->freq.store(targetFreq, std::memory_order_relaxed);
    // The design reads the smoothed values, not the atomics; without this the copy would be
    // designed at the default 1000 Hz.
    copy->smoothedFreq = targetFreq;
    copy->modAmount.store(modAmount.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->resonance.store(targetResonance, std::memory_order_relaxed);
    copy->smoothedResonance = targetResonance;
    copy->filterType.store(filterType.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    // The copy runs nowhere yet, so it may design here.
    copy->updateCoefficients(true);
    return copy;
}

void LadderFilterProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    // Only asked for here, because the binding thread need not be the one that runs the module.
    pendingWork.raise(ladderRedesign);
}

void LadderFilterProcessor::reset()
{
    NodeProcessor::reset();
    smoothedFreq = freq.load(std::memory_order_relaxed);
    smoothedResonance = resonance.load(std::memory_order_relaxed);
    // lastOutput is stage4 in Q23, so the two must be cleared together.
    stage1 = stage2 = stage3 = stage4 = 0;
    lastOutput = 0;
    gliding = false;
    lastModulation = 0.0f;
}

void LadderFilterProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    takePendingWork();
    // Forced, so that new smoothed values are designed even without pending work. If
    // takePendingWork has just redesigned, the exact comparison in updateCoefficients ends this
    // call early.
    updateCoefficients(true);
}

std::int32_t LadderFilterProcessor::inputToQ23(float x) noexcept
{
    // Without this test std::min would return its first argument for a NaN, and silence would
    // become almost full scale.
    if (std::isnan(x))
        return 0;
    return static_cast<std::int32_t>(std::max(-1.0f, std::min(largestInput, x)) * q23Scale);
}

void LadderFilterProcessor::processSample()
{
    takePendingWork();
    if (gliding)
    {
        const float targetFreq = freq.load(std::memory_order_relaxed);
        const float targetResonance = resonance.load(std::memory_order_relaxed);
        // The step shrinks with the distance: from 1000 Hz towards 2000 Hz the first sample moves
        // 5 Hz, the second 4.975 Hz.
        smoothedFreq += (targetFreq - smoothedFreq) * glideRate;
        smoothedResonance += (targetResonance - smoothedResonance) * glideRate;
        if (std::fabs(smoothedFreq - targetFreq) < glideFrequencyEnd
            && std::fabs(smoothedResonance - targetResonance) < glideResonanceEnd)
        {
            // Both values land exactly on their targets before the last redesign, so no small
            // offset remains.
            smoothedFreq = targetFreq;
            smoothedResonance = targetResonance;
            gliding = false;
        }
        updateCoefficients(true);
    }

    // Unbound slots (a module the chain has not bound) are neither read nor written.
    if (audioOutputs.empty())
        return;

    // Without a bound input the filter runs on silence, so what is left in its stages rings out.
    const std::int32_t x = inputToQ23(audioInputs.empty() ? 0.0f : audioInputs[0]);
    // The feedback uses the previous sample's output. With x = 0.5, feedback 0.5 and a last output
    // of 0.25, u is 0.5 − 4 × 0.125 = 0. The sum stays within about ±3.6 × 2^23, which fits 32
    // bits before the clamp.
    const std::int32_t u = clampQ23(x - 4 * toQ23(static_cast<std::int64_t>(feedback) * lastOutput));

    const std::int32_t e = toQ23(static_cast<std::int64_t>(u) * u);
    const std::int32_t t = toQ23(static_cast<std::int64_t>(e) * u);
    // An input of 0.5 comes out near 0.723. The clamp is needed because the curve peaks at about
    // 1.006 near u = 0.94.
    const std::int32_t saturated = clampQ23(toQ23(t * saturationCubic) + toQ23(e * saturationSquare)
                                            + toQ23(u * saturationLinear));

    // Widened to 64 bits so that the products below are Q46. Each accumulator keeps 23 bits below
    // Q23, so steps too small to show in the output still add up. Each stage after the first reads
    // the one before it as already updated in this sample.
    const std::int64_t g = stageGain;
    stage1 += g * (saturated - toQ23(stage1));
    stage2 += g * (toQ23(stage1) - toQ23(stage2));
    stage3 += g * (toQ23(stage2) - toQ23(stage3));
    stage4 += g * (toQ23(stage3) - lastOutput);
    const std::int32_t y2 = toQ23(stage2);
    const std::int32_t y4 = toQ23(stage4);
    lastOutput = y4;

    std::int32_t tap = y4;
    // Reads designType, not the atomic, so the tap changes together with the design. The two
    // differences are not clamped: they fit 32 bits, but the output can pass ±1.
    switch (designType)
    {
        case LadderLowpass12: tap = y2; break;
        case LadderBandpass: tap = y2 - y4; break;
        case LadderHighpass: tap = saturated - y4; break;
        default: break;
    }
    audioOutputs[0] = static_cast<float>(tap) * q23ToFloat;
}

void LadderFilterProcessor::declareParameters()
{
    typeParameter = addChoiceParameterWithPinOption(
        "type", "type",
        { { LadderLowpass24, "Lowpass 24dB/Oct" }, { LadderLowpass12, "Lowpass 12dB/Oct" },
          { LadderBandpass, "Bandpass" }, { LadderHighpass, "Highpass" } },
        filterType.load(std::memory_order_relaxed), "FilterType", false);
    freqParameter = addFloatParameter("freq", "freq", minimumFrequency, maximumFrequency, "Hz",
                                      freq.load(std::memory_order_relaxed));
    modAmountParameter = addFloatParameter("modamt", "modamt", 0.0f, maximumFrequency, "Hz",
                                           modAmount.load(std::memory_order_relaxed));
    resonanceParameter = addFloatParameter("resonance", "res", minimumResonance, maximumResonance, "",
                                           resonance.load(std::memory_order_relaxed));
}

void LadderFilterProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    // The value is stored before the bit is raised; in the other order the running thread could
    // take the bit and still read the old value.
    if (const auto work = applyParameter(parameter); work != 0)
        pendingWork.raise(work);
}

void LadderFilterProcessor::parametersChanged(std::span<const GraphCore::ParameterChange> changes)
{
    // The bits are gathered and raised once, after the whole batch is stored, so that the work
    // they start sees every new value.
    std::uint32_t work = 0;
    for (const auto& change : changes)
        work |= applyParameter(change.parameter);
    if (work != 0)
        pendingWork.raise(work);
}

std::uint32_t LadderFilterProcessor::applyParameter(const GraphCore::Parameter* parameter)
{
    // Before declareParameters the member pointers are null too, and a null parameter would match
    // the first of them.
    if (parameter == nullptr)
        return 0;
    if (parameter == typeParameter)
    {
        filterType.store(std::clamp(parameter->intValue.load(), static_cast<int>(LadderLowpass24),
                                    static_cast<int>(LadderHighpass)),
                         std::memory_order_relaxed);
        return ladderRedesign;
    }
    if (parameter == freqParameter)
    {
        freq.store(clampSetting(parameter->value, minimumFrequency, maximumFrequency), std::memory_order_relaxed);
        return glide;
    }
    if (parameter == modAmountParameter)
    {
        modAmount.store(clampSetting(parameter->value, 0.0f, maximumFrequency), std::memory_order_relaxed);
        // The depth has no smoothed value, so it takes effect in one step.
        return ladderRedesign;
    }
    if (parameter == resonanceParameter)
    {
        resonance.store(clampSetting(parameter->value, minimumResonance, maximumResonance), std::memory_order_relaxed);
        return glide;
    }
    return 0;
}

void LadderFilterProcessor::takePendingWork()
{
    // Taken once and tested twice, since a second take would no longer hold these bits.
    const auto work = pendingWork.take();
    if ((work & glide) != 0)
        gliding = true;
    if ((work & ladderRedesign) != 0)
        updateCoefficients(true);
}

void LadderFilterProcessor::updateCoefficients(bool force)
{
    const float depth = modAmount.load(std::memory_order_relaxed);
    float effectiveFreq = smoothedFreq;
    // The modulation adds Hz linearly: a depth of 500, a modulation of −0.5 and a cutoff of 200
    // give −50, which is raised to 13.75.
    if (modulationConnected.load(std::memory_order_relaxed) && depth > frequencyTolerance)
        effectiveFreq = std::min(maximumFrequency, std::max(depth * lastModulation + smoothedFreq, minimumFrequency));
    const float r = smoothedResonance;
    const float rawSampleRate = graphSampleRate(graph);
    // The last values stay as they are on this return, so slow drift adds up until it passes a
    // tolerance.
    if (! force && std::fabs(effectiveFreq - lastEffectiveFreq) <= frequencyTolerance
        && std::fabs(r - lastResonance) <= resonanceTolerance
        && std::fabs(rawSampleRate - lastSampleRate) <= frequencyTolerance)
        return;
    lastSampleRate = rawSampleRate;
    lastEffectiveFreq = effectiveFreq;
    lastResonance = r;

    const int type = filterType.load(std::memory_order_relaxed);
    const float f = clampSetting(effectiveFreq, minimumFrequency, maximumFrequency);
    const float res = clampSetting(r, minimumResonance, maximumResonance);
    // The comparison is also false for a NaN rate, which then falls back to 44100.
    const float fs = rawSampleRate >= 1.0f ? rawSampleRate : 44100.0f;
    if (type == designType && f == designFreq && res == designResonance && fs == designSampleRate)
        return;
    designType = type;
    designFreq = f;
    designResonance = res;
    designSampleRate = fs;

    // No clamp to Nyquist: 1 − e^(−w) stays within 0 … 1 for any w, and the feedback fades out below.
    const float w = f * 6.2831855f / fs;
    stageGain = static_cast<std::int32_t>(std::clamp(1.0f - std::exp(-w), -1.0f, largestInput) * q23Scale);
    // Less resonance towards high cutoffs, none where 0.05 × w² reaches 1.
    const float amount = std::clamp((res - minimumResonance) / (maximumResonance - minimumResonance), 0.0f, 1.0f);
    // At 44100 Hz and the highest cutoff w is about 3.0 and the taper 0.55. The floor at 0 keeps
    // the feedback from changing sign.
    const float taper = std::max(0.0f, 1.0f - 0.05f * w * w);
    // A resonance of 25.25 is an amount of 0.5, so at low cutoffs k is about 0.325.
    const float k = std::min(largestInput, amount * loopGain * taper * 0.25f);
    feedback = static_cast<std::int32_t>(std::max(k, -1.0f) * q23Scale);
}

// Returns the processor before initialiseNode, which lets clone store its settings first.
std::shared_ptr<GraphCore::NodeProcessor> makeLadderFilterProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<LadderFilterProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
