#include "SK20FilterProcessor.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string sk20FilterProcessorTypeId { "SK20FilterProcessor" };

namespace
{

constexpr float cutoffTolerance = 1.0e-6f;
constexpr float sampleRateTolerance = 1.0e-4f;
constexpr float inertiaTolerance = 1.0e-7f;
constexpr int newtonIterations = 4;

// log2(10) / 20: 2^(dB × this) is 10^(dB / 20).
using SharedMath::log2TenOverTwenty;
using SharedMath::pi;
constexpr float halfPi = 1.57079633f;

// At rest the smoothed values close 30 % of the gap per sample; a value that moved by 0.0733 or more in
// the last sample closes all of it.
constexpr float restingStep = 0.3f;
constexpr float speedGain = 15.0f;
constexpr float speedOffset = 0.1f;

// The slope of the diode clipper at `v`.
float clipSlope(float v, int mode) noexcept
{
    if (std::fabs(v) <= 1.0f)
        return 1.0f;
    return mode == SK20ClipperSoft ? 0.25f : 0.0f;
}

// The integrators' saturation law and its slope (given the law's value at the same point).
template <int Saturation>
float saturate(float z) noexcept
{
    if constexpr (Saturation == SK20SaturationAtan)
        return std::atan(z);
    else
        return std::tanh(z);
}

template <int Saturation>
float saturationSlope(float z, float saturated) noexcept
{
    if constexpr (Saturation == SK20SaturationAtan)
        return 1.0f / (1.0f + z * z);
    else
        return 1.0f - saturated * saturated;
}

// One smoother of the inertia: returns whether the value moved by more than the tolerance.
bool smoothTowards(float& smoothed, float& previous, float target) noexcept
{
    const float speed = std::clamp(speedGain * std::fabs(smoothed - previous) - speedOffset, 0.0f, 1.0f);
    previous = smoothed;
    const float gap = smoothed - target;
    smoothed = smoothed - restingStep * gap - speed * (1.0f - restingStep) * gap;
    return std::fabs(smoothed - previous) > inertiaTolerance;
}

// Both integrators' steps across one sample of the circuit, for the trapezoidal residuals below.
struct SK20Step
{
    float firstInput;  // the driven input as it enters the first integrator's sum
    float secondInput; // ... the second integrator's sum
    float clipInput;   // ... the clipper's argument
    float k;
    int clipper;

    // The arguments of both saturations at (a, b), and the clipper's slope there.
    void branches(float a, float b, float& z1, float& z2, float& slope) const noexcept
    {
        const float argument = k * (b + clipInput);
        const float clipped = diodeClip(argument, clipper);
        slope = clipSlope(argument, clipper);
        z1 = firstInput - a - clipped;
        z2 = a - b + clipped + secondInput;
    }
};

// Solves R1 = a − aP − h (φ1(a, b) + φ1(aP, bP)) = 0, R2 = b − bP − h (φ2(a, b) + φ2(aP, bP)) = 0 by Newton's
// method from (aP, bP). False when the Jacobian is singular or an iterate is not finite or lies further from
// (aP, bP) than any solution can (each integrator moves by at most 2h × the saturation's ceiling).
template <int Saturation>
bool solveStep(const SK20Step& step, float h, float aP, float bP, float& a, float& b) noexcept
{
    float z1 = 0.0f;
    float z2 = 0.0f;
    float slope = 0.0f;
    step.branches(aP, bP, z1, z2, slope);
    const float previous1 = saturate<Saturation>(z1);
    const float previous2 = saturate<Saturation>(z2);

    a = aP;
    b = bP;
    for (int iteration = 0; iteration < newtonIterations; ++iteration)
    {
        step.branches(a, b, z1, z2, slope);
        const float s1 = saturate<Saturation>(z1);
        const float s2 = saturate<Saturation>(z2);
        const float d1 = h * saturationSlope<Saturation>(z1, s1);
        const float d2 = h * saturationSlope<Saturation>(z2, s2);
        const float r1 = a - aP - h * (s1 + previous1);
        const float r2 = b - bP - h * (s2 + previous2);
        const float j11 = 1.0f + d1;
        const float j12 = d1 * step.k * slope;
        const float j21 = -d2;
        const float j22 = 1.0f + d2 * (1.0f - step.k * slope);
        const float determinant = j11 * j22 - j12 * j21;
        if (determinant == 0.0f || ! std::isfinite(determinant))
            return false;
        const float inverse = 1.0f / determinant;
        a -= (j22 * r1 - j12 * r2) * inverse;
        b -= (j11 * r2 - j21 * r1) * inverse;
        if (! std::isfinite(a) || ! std::isfinite(b))
            return false;
    }
    const float reach = 2.0f * h * (Saturation == SK20SaturationAtan ? halfPi : 1.0f) + 1.0e-3f;
    return std::fabs(a - aP) <= reach && std::fabs(b - bP) <= reach;
}
} // namespace

float diodeClip(float v, int mode) noexcept
{
    if (mode == SK20ClipperSoft)
    {
        if (std::fabs(v) <= 1.0f)
            return v;
        const float sign = v < 0.0f ? -1.0f : 1.0f;
        return v - sign * 0.75f * (std::fabs(v) - 1.0f);
    }
    return std::clamp(v, -1.0f, 1.0f);
}

SK20FilterProcessor::SK20FilterProcessor(GraphCore::Graph* owner) : ModulatedFilterProcessorBase(owner) {}

void SK20FilterProcessor::onConnectedTo(std::shared_ptr<Node>, const uuids::uuid&)
{
    refreshModulationConnected();
    pendingWork.raise(redesignWork);
}

void SK20FilterProcessor::onDisconnectedFrom(std::shared_ptr<Node>, const uuids::uuid&)
{
    refreshModulationConnected();
    pendingWork.raise(redesignWork);
}

std::string SK20FilterProcessor::getDisplayName() const { return "SK20Filter"; }

std::string SK20FilterProcessor::getTypeName() const { return sk20FilterProcessorTypeId; }

std::shared_ptr<GraphCore::NodeProcessor> SK20FilterProcessor::clone() const
{
    auto copy = std::static_pointer_cast<SK20FilterProcessor>(makeSK20FilterProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults.
    copy->drive.store(drive.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->postBoost.store(postBoost.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->cutoff.store(cutoff.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->modAmount.store(modAmount.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->resonance.store(resonance.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->filterType.store(filterType.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->inertia.store(inertia.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->integratorSaturation.store(integratorSaturation.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->diodeClipper.store(diodeClipper.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->oversampling.store(oversampling.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    // The copy runs nowhere yet, so it may update here.
    copy->updateCoefficients(true);
    copy->clearMemory();
    return copy;
}

void SK20FilterProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    pendingWork.raise(redesignWork);
}

void SK20FilterProcessor::reset()
{
    NodeProcessor::reset();
    clearMemory();
    lastModulation = 0.0f;
}

void SK20FilterProcessor::processSample()
{
    takePendingWork();
    if (coreInertia != 0)
        advanceInertia();

    // Unbound slots (a module the chain has not bound) are neither read nor written.
    if (audioOutputs.empty())
        return;
    const float input = audioInputs.empty() ? 0.0f : audioInputs[0];
    // A NaN or infinite input would leave the solver nothing to converge on: it counts as silence.
    const float x = (std::isfinite(input) ? input : 0.0f) * driveGain;

    float y = 0.0f;
    if (currentFactor < 2)
        y = filterStep(x);
    else
    {
        upsampler.push(x);
        for (int i = 0; i < currentFactor; ++i)
            downsampler.write(filterStep(upsampler.next()));
        y = downsampler.output();
    }
    audioOutputs[0] = y * outputGain;
}

void SK20FilterProcessor::declareParameters()
{
    driveParameter = addFloatParameter("drive", "Drive", minimumDb, maximumDb, "dB", drive.load(std::memory_order_relaxed));
    postBoostParameter = addFloatParameter("postboost", "Post Boost", minimumDb, maximumDb, "dB",
                                           postBoost.load(std::memory_order_relaxed));
    cutoffParameter = addFloatParameter("cutoff", "Cutoff", 0.0f, 1.0f, "", cutoff.load(std::memory_order_relaxed));
    modAmountParameter = addFloatParameter("modamt", "Mod Amt", 0.0f, 1.0f, "", modAmount.load(std::memory_order_relaxed));
    resonanceParameter = addFloatParameter("resonance", "Resonance", 0.0f, 1.0f, "",
                                           resonance.load(std::memory_order_relaxed));
    typeParameter = addChoiceParameter("type", "Type",
                                       { { SK20Lowpass, "Lowpass" }, { SK20Bandpass, "Bandpass" }, { SK20Highpass, "Highpass" } },
                                       filterType.load(std::memory_order_relaxed), "SK20FilterType");
    inertiaParameter = addChoiceParameter("inertia", "Inertia", { { 0, "Off" }, { 1, "On" } },
                                          inertia.load(std::memory_order_relaxed), "SK20FilterInertia");
    saturationParameter = addChoiceParameter("integrator_saturation", "Integrator Saturation",
                                             { { SK20SaturationTanh, "Tanh" }, { SK20SaturationAtan, "Atan" } },
                                             integratorSaturation.load(std::memory_order_relaxed),
                                             "SK20FilterIntegratorSaturation");
    clipperParameter = addChoiceParameter("diode_clipper", "Diode Clipper",
                                          { { SK20ClipperHard, "Clip" }, { SK20ClipperSoft, "Soft" } },
                                          diodeClipper.load(std::memory_order_relaxed), "SK20FilterDiodeClipper");
    oversamplingParameter = addIntParameter("oversampling", "Oversampling", 1, maximumOversampling,
                                            oversampling.load(std::memory_order_relaxed));
}

void SK20FilterProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    const auto choice = [parameter](int maximum) { return std::clamp(parameter->intValue.load(), 0, maximum); };
    if (parameter == driveParameter)
        drive.store(clampSetting(parameter->value, minimumDb, maximumDb), std::memory_order_relaxed);
    else if (parameter == postBoostParameter)
        postBoost.store(clampSetting(parameter->value, minimumDb, maximumDb), std::memory_order_relaxed);
    else if (parameter == cutoffParameter)
        cutoff.store(clampSetting(parameter->value, 0.0f, 1.0f), std::memory_order_relaxed);
    else if (parameter == modAmountParameter)
        modAmount.store(clampSetting(parameter->value, 0.0f, 1.0f), std::memory_order_relaxed);
    else if (parameter == resonanceParameter)
        resonance.store(clampSetting(parameter->value, 0.0f, 1.0f), std::memory_order_relaxed);
    else if (parameter == typeParameter)
        filterType.store(choice(SK20Highpass), std::memory_order_relaxed);
    else if (parameter == inertiaParameter)
        inertia.store(choice(1), std::memory_order_relaxed);
    else if (parameter == saturationParameter)
        integratorSaturation.store(choice(SK20SaturationAtan), std::memory_order_relaxed);
    else if (parameter == clipperParameter)
        diodeClipper.store(choice(SK20ClipperSoft), std::memory_order_relaxed);
    else if (parameter == oversamplingParameter)
    {
        const int factor = std::clamp(parameter->intValue.load(), 1, maximumOversampling);
        // A factor out of range is written back, so that what is stored matches what runs.
        if (factor != parameter->intValue)
            parameter->setIntValue(factor);
        oversampling.store(factor, std::memory_order_relaxed);
    }
    else
        return;
    pendingWork.raise(redesignWork);
}

void SK20FilterProcessor::updateCoefficients(bool force)
{
    const float baseCutoff = cutoff.load(std::memory_order_relaxed);
    const float depth = modAmount.load(std::memory_order_relaxed);
    float effectiveCutoff = baseCutoff;
    if (modulationConnected.load(std::memory_order_relaxed) && depth > cutoffTolerance)
        effectiveCutoff = std::clamp(baseCutoff + depth * lastModulation, 0.0f, 1.0f);
    const float rawSampleRate = graphSampleRate(graph);
    if (! force && std::fabs(effectiveCutoff - lastCutoff) <= cutoffTolerance
        && std::fabs(rawSampleRate - lastSampleRate) <= sampleRateTolerance)
        return;
    lastCutoff = effectiveCutoff;
    lastSampleRate = rawSampleRate;

    driveDb = clampSetting(drive.load(std::memory_order_relaxed), minimumDb, maximumDb);
    postDb = clampSetting(postBoost.load(std::memory_order_relaxed), minimumDb, maximumDb);
    coreType = filterType.load(std::memory_order_relaxed);
    coreInertia = inertia.load(std::memory_order_relaxed);
    coreSaturation = integratorSaturation.load(std::memory_order_relaxed);
    coreClipper = diodeClipper.load(std::memory_order_relaxed);
    cutoffTarget = std::clamp(effectiveCutoff, 0.0f, 1.0f);
    resonanceTarget = clampSetting(resonance.load(std::memory_order_relaxed), 0.0f, 1.0f);
    sampleRate = std::max(rawSampleRate, 1.0f);

    const int factor = std::clamp(oversampling.load(std::memory_order_relaxed), 1, maximumOversampling);
    if (factor != currentFactor)
    {
        currentFactor = factor;
        upsampler.rebuild(factor);
        downsampler.rebuild(factor);
    }

    driveGain = std::exp2(log2TenOverTwenty * driveDb);
    // The post boost is relative to the drive, so raising the drive alone keeps the output level.
    outputGain = std::exp2(log2TenOverTwenty * (postDb - driveDb));

    if (coreInertia == 0 || ! smoothedValid)
    {
        smoothedCutoff = cutoffTarget;
        smoothedResonance = resonanceTarget;
        smoothedValid = true;
    }
    applyShape(smoothedCutoff, smoothedResonance);
}

void SK20FilterProcessor::applyShape(float shapeCutoff, float shapeResonance) noexcept
{
    // The cutoff maps exponentially from g = 0 at 0 to 2π / factor at 1, whatever the sample rate.
    g = ((std::pow(10.0f, shapeCutoff) - 1.0f) * 2.0f / 9.0f) * pi / static_cast<float>(std::max(currentFactor, 1));
    h = g * 0.5f;
    k = 2.0f * shapeResonance;
}

void SK20FilterProcessor::advanceInertia() noexcept
{
    const bool cutoffMoved = smoothTowards(smoothedCutoff, previousSmoothedCutoff, cutoffTarget);
    const bool resonanceMoved = smoothTowards(smoothedResonance, previousSmoothedResonance, resonanceTarget);
    if (cutoffMoved || resonanceMoved)
        applyShape(smoothedCutoff, smoothedResonance);
}

float SK20FilterProcessor::filterStep(float u) noexcept
{
    SK20Step step { u, 0.0f, 0.0f, k, coreClipper };
    if (coreType == SK20Bandpass)
    {
        step.firstInput = -u;
        step.secondInput = u;
    }
    else if (coreType == SK20Highpass)
    {
        step.firstInput = 0.0f;
        step.secondInput = -u;
        step.clipInput = u;
    }

    const bool solved = coreSaturation == SK20SaturationAtan ? solveStep<SK20SaturationAtan>(step, h, aPrevious, bPrevious, a, b)
                                                             : solveStep<SK20SaturationTanh>(step, h, aPrevious, bPrevious, a, b);
    if (! solved)
    {
        // No usable solution for this step: the circuit stays where it was.
        a = aPrevious;
        b = bPrevious;
    }
    aPrevious = a;
    bPrevious = b;
    return coreType == SK20Highpass ? b + u : b;
}

void SK20FilterProcessor::clearMemory() noexcept
{
    a = b = aPrevious = bPrevious = 0.0f;
    upsampler.clear();
    downsampler.clear();
}

std::shared_ptr<GraphCore::NodeProcessor> makeSK20FilterProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<SK20FilterProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
