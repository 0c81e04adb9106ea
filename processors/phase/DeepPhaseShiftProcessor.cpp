/*
 * Runs a signal through a chain of allpass stages whose corner frequencies lie around a movable
 * centre, with the limited previous output fed back into the input; the dry signal is not mixed
 * in. Setters store clamped settings and raise request bits; processSample takes the bits, glides
 * the values in use, recomputes the coefficients if the centre, the spread or the rate moved, and
 * then runs the stages. The stage memory, the gliding values and the caches belong to the thread
 * that runs it, so resets only raise a bit. clone sets the values in use directly, as its copy
 * does not run yet.
 */
#include "DeepPhaseShiftProcessor.h"

#include "processors/SharedMath.h"
#include "processors/basic/AudioMathSupport.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace Vostrelle::Quillmere::Processors
{

const std::string deepPhaseShiftProcessorTypeId { "DeepPhaseShiftProcessor" };

namespace
{
// The centre is a position from 0 to 127, which computeCoefficients maps exponentially to a range
// from 60 Hz to 0.49 of the sample rate.
constexpr float positionTop = 127.0f;
constexpr float feedbackRange = 63.0f;
constexpr float lowestFrequency = 60.0f;
// Each gliding value moves this share of its remaining distance per sample, and lands once all are this
// close.
constexpr float glideShare = 0.005f;
// From a distance of 127 a value needs about 1426 steps to come within 0.1, since 127 · 0.995^1426
// ≈ 0.1; that is some 32 ms at 44.1 kHz.
constexpr float glideSnap = 0.1f;
constexpr float cacheTolerance = 0.00001f;
constexpr float signalLimit = 16.0f;
// Shapes the spread: the stages reach out with spread^0.78, and the feedback gain follows |fb|^1.65, gentle
// near 0; at the ends of the range it stops just short of 1.
constexpr float spreadCurve = 0.78f;
constexpr float feedbackCurve = 1.65f;
constexpr float feedbackCeiling = 0.9999f;
// tanh(1.5·y)/1.5 has unity slope at 0 and limits the fed-back sample to ±1/1.5.
constexpr float limiterDrive = 1.5f;
constexpr float onePoleCoefficientLimit = 0.9995f;
using SharedMath::pi;

using SharedMath::finiteOr;

// std::clamp lets NaN through, so the float helpers replace a non-finite value first.
float clampedPosition(float value) noexcept { return std::clamp(finiteOr(value, 0.0f), 0.0f, positionTop); }
float clampedFeedback(float value) noexcept { return std::clamp(finiteOr(value, 0.0f), -feedbackRange, feedbackRange); }
int clampedStages(int n) noexcept { return std::clamp(n, 1, DeepPhaseShiftProcessor::maximumStages); }
int clampedMode(int n) noexcept { return std::clamp(n, 0, 1); }
float clampedDensity(float value) noexcept
{
    return std::clamp(finiteOr(value, DeepPhaseShiftProcessor::defaultSpreadDensity), 0.5f, 3.0f);
}
float clampedReach(float value) noexcept
{
    return std::clamp(finiteOr(value, DeepPhaseShiftProcessor::defaultSpreadReach), 0.35f, 1.0f);
}
float clampedQ(float value) noexcept { return std::clamp(finiteOr(value, DeepPhaseShiftProcessor::defaultStageQ), 0.1f, 4.0f); }
float clampedBranchGain(float value) noexcept
{
    return std::clamp(finiteOr(value, DeepPhaseShiftProcessor::defaultBranchGain), 0.25f, 2.0f);
}

float load(const std::atomic<float>& value) noexcept { return value.load(std::memory_order_relaxed); }
void store(std::atomic<float>& value, float x) noexcept { value.store(x, std::memory_order_relaxed); }
} // namespace

DeepPhaseShiftProcessor::DeepPhaseShiftProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string DeepPhaseShiftProcessor::getDisplayName() const { return "DeepPhaseShift"; }

std::string DeepPhaseShiftProcessor::getTypeName() const { return deepPhaseShiftProcessorTypeId; }

// The settings are kept current by parameterChanged; a loaded graph has them re-clamped, and starts from
// its stored values at once rather than gliding there.
void DeepPhaseShiftProcessor::refreshFromParameters()
{
    store(targetFreq, clampedPosition(load(targetFreq)));
    store(targetDepth, clampedPosition(load(targetDepth)));
    store(targetSpread, clampedPosition(load(targetSpread)));
    store(targetFeedback, clampedFeedback(load(targetFeedback)));
    stageCount.store(clampedStages(stageCount.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    store(spreadDensity, clampedDensity(load(spreadDensity)));
    store(spreadReach, clampedReach(load(spreadReach)));
    store(stageQ, clampedQ(load(stageQ)));
    mode.store(clampedMode(mode.load(std::memory_order_relaxed)), std::memory_order_relaxed);
    store(branchGain, clampedBranchGain(load(branchGain)));
    // Clearing the state also marks the coefficients stale and takes over the stage count.
    request(RequestSnapToTargets | RequestClearState);
}

std::shared_ptr<GraphCore::NodeProcessor> DeepPhaseShiftProcessor::clone() const
{
    auto copy = std::static_pointer_cast<DeepPhaseShiftProcessor>(makeDeepPhaseShiftProcessor(graph));
    for (auto [from, to] : { std::pair { &targetFreq, &copy->targetFreq }, std::pair { &targetDepth, &copy->targetDepth },
                             std::pair { &targetSpread, &copy->targetSpread },
                             std::pair { &targetFeedback, &copy->targetFeedback },
                             std::pair { &spreadDensity, &copy->spreadDensity },
                             std::pair { &spreadReach, &copy->spreadReach }, std::pair { &stageQ, &copy->stageQ },
                             std::pair { &branchGain, &copy->branchGain } })
        store(*to, load(*from));
    copy->stageCount.store(stageCount.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->mode.store(mode.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The copy runs nowhere yet: its values in use may be set here. It starts where the source is heading, so
    // it has nothing to glide; whether the source still glides is the audio thread's to know.
    copy->currentFreq = load(targetFreq);
    copy->currentDepth = load(targetDepth);
    copy->currentSpread = load(targetSpread);
    copy->currentFeedback = load(targetFeedback);
    copy->runningStageCount = clampedStages(stageCount.load(std::memory_order_relaxed));
    copy->initialiseNode();

    // The parameter pointers are set in declareParameters, so this has to follow initialiseNode.
    copy->stagesParameter->setIntValue(copy->stageCount.load(std::memory_order_relaxed));
    copy->freqParameter->setFloatValue(load(copy->targetFreq));
    copy->depthParameter->setFloatValue(load(copy->targetDepth));
    copy->spreadParameter->setFloatValue(load(copy->targetSpread));
    copy->feedbackParameter->setFloatValue(load(copy->targetFeedback));
    copy->spreadDensityParameter->setFloatValue(load(copy->spreadDensity));
    copy->spreadReachParameter->setFloatValue(load(copy->spreadReach));
    copy->modeParameter->setChoiceValue(copy->mode.load(std::memory_order_relaxed));
    copy->stageQParameter->setFloatValue(load(copy->stageQ));
    copy->branchGainParameter->setFloatValue(load(copy->branchGain));
    copy->resetDeepPhaseState();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

void DeepPhaseShiftProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    resetDeepPhaseState();
}

void DeepPhaseShiftProcessor::reset()
{
    NodeProcessor::reset();
    resetDeepPhaseState();
}

void DeepPhaseShiftProcessor::resetDsp(const GraphCore::GraphEngineValues*) { resetDeepPhaseState(); }

// May be called off the running thread: the stage memory stays untouched until processSample takes
// the bit at its next sample.
void DeepPhaseShiftProcessor::resetDeepPhaseState() noexcept { request(RequestClearState); }

// The release pairs with the acquire in takeRequests: whoever sees the bit also sees the setting
// stored before it, so store first and request afterwards.
void DeepPhaseShiftProcessor::request(std::uint32_t what) noexcept { requests.fetch_or(what, std::memory_order_release); }

void DeepPhaseShiftProcessor::takeRequests() noexcept
{
    // The exchange takes all pending bits at once; a bit raised after this point waits for the
    // next sample.
    const auto taken = requests.exchange(0, std::memory_order_acquire);
    if ((taken & RequestSnapToTargets) != 0)
    {
        currentFreq = load(targetFreq);
        currentDepth = load(targetDepth);
        currentSpread = load(targetSpread);
        currentFeedback = load(targetFeedback);
        gliding = false;
    }
    // Comes after the snap, so that gliding stays on when both bits are pending; values already at
    // their targets simply land.
    if ((taken & RequestGlide) != 0)
        gliding = true;
    if ((taken & RequestClearState) != 0)
    {
        onePoleStates = {};
        twoPoleStates = {};
        previousOutput = 0.0f;
        // A running module takes a new stage count only here, together with the clearing of all
        // stage memory, so a stage that joins the chain does not start from old samples.
        runningStageCount = clampedStages(stageCount.load(std::memory_order_relaxed));
    }
    if ((taken & (RequestClearState | RequestStaleCoefficients)) != 0)
        markCoefficientsStale();
}

void DeepPhaseShiftProcessor::markCoefficientsStale() noexcept
{
    // These lie outside the real ranges, so the comparisons in processSample find a difference and
    // computeCoefficients runs before the stages; the count of −1 never reaches their loop.
    cachedCentre = -1000.0f;
    cachedSpread = -1000.0f;
    cachedSampleRate = -1.0f;
    cachedStageCount = -1;
    cachedDensity = -1000.0f;
    cachedReach = -1000.0f;
    cachedQ = -1000.0f;
    cachedMode = -1;
}

void DeepPhaseShiftProcessor::glide() noexcept
{
    // Read once per step, so that the landing below uses the values just tested. A target stored
    // meanwhile raises RequestGlide again, which restarts the glide.
    const float targets[] = { load(targetFreq), load(targetDepth), load(targetSpread), load(targetFeedback) };
    float* currents[] = { &currentFreq, &currentDepth, &currentSpread, &currentFeedback };
    bool settled = true;
    for (int i = 0; i < 4; ++i)
    {
        *currents[i] += (targets[i] - *currents[i]) * glideShare;
        settled = settled && std::fabs(targets[i] - *currents[i]) <= glideSnap;
    }
    // The steps shrink with the distance and would not arrive by themselves. Landing exactly also
    // stops the feedback gain from being recomputed on each sample.
    if (settled)
    {
        for (int i = 0; i < 4; ++i)
            *currents[i] = targets[i];
        gliding = false;
    }
}

void DeepPhaseShiftProcessor::processSample()
{
    if (audioOutputs.empty())
        return;
    // A relaxed look keeps the usual sample cheap; the ordering comes from the exchange in
    // takeRequests.
    if (requests.load(std::memory_order_relaxed) != 0) [[unlikely]]
        takeRequests();
    if (gliding)
        glide();

    const float input = audioInputs.empty() ? 0.0f : audioInputs[0];
    // A NaN taken into the stage memory would come back on later samples, so it is replaced before
    // the stages see it.
    const float x = std::isfinite(input) ? std::clamp(input, -signalLimit, signalLimit) : 0.0f;
    float m = controlInputs.empty() ? 0.0f : controlInputs[0];
    m = std::isfinite(m) ? std::clamp(m, -1.0f, 1.0f) : 0.0f;

    // Unconnected (m = 0), the modulation raises the centre by half of "depth".
    const float base = clampedPosition(currentFreq);
    const float depthShare = std::clamp(currentDepth / positionTop, 0.0f, 1.0f);
    // The modulation moves the centre only upwards from the base: with base 27 and full depth, m =
    // −1 gives 27, m = 0 gives 77 and m = 1 gives 127.
    const float centre = base + (positionTop - base) * depthShare * (m + 1.0f) * 0.5f;

    const double rate = AudioMath::graphSampleRate(graph);
    const float fs = rate > 1000.0 ? static_cast<float>(rate) : 44100.0f;
    // A new stage count, mode, density, reach or Q marks the cache stale; the centre, the spread and the
    // rate are watched here.
    if (std::fabs(centre - cachedCentre) > cacheTolerance || std::fabs(currentSpread - cachedSpread) > cacheTolerance
        || std::fabs(fs - cachedSampleRate) > cacheTolerance)
        computeCoefficients(centre, fs, runningStageCount, clampedMode(mode.load(std::memory_order_relaxed)));

    if (currentFeedback != cachedFeedback) [[unlikely]]
    {
        cachedFeedback = currentFeedback;
        // A feedback of 31.5 gives 0.5^1.65 · 0.9999 ≈ 0.32, and −63 gives −0.9999. The sign is
        // put back afterwards, since a negative base with a fractional exponent makes pow return
        // NaN.
        const float fb = std::clamp(currentFeedback / feedbackRange, -1.0f, 1.0f);
        feedbackGain = std::copysign(std::pow(std::fabs(fb), feedbackCurve) * feedbackCeiling, fb);
    }
    float v = x;
    if (feedbackGain != 0.0f)
        v += feedbackGain * std::tanh(limiterDrive * previousOutput) / limiterDrive;

    // The cached count and mode are the ones the coefficients were last computed for, so the loops
    // match the slots that were filled.
    const int count = cachedStageCount;
    if (cachedMode == DeepPhaseShiftOnePole)
        for (int k = 0; k < count; ++k)
        {
            auto& s = onePoleStates[static_cast<std::size_t>(k)];
            const auto& c = onePoleCoefficients[static_cast<std::size_t>(k)];
            // Two first-order allpass sections in series, y[n] = x[n−1] − a·x[n] + a·y[n−1]; the
            // output of the first is the input of the second. Each turns the phase by 90 degrees
            // at the corner frequency, so one stage turns it by 180.
            const float y = s.previousInputA - c.a * v + c.a * s.previousOutputA;
            s.previousInputA = v;
            s.previousOutputA = y;
            const float z = s.previousInputB - c.b * y + c.b * s.previousOutputB;
            s.previousInputB = y;
            s.previousOutputB = z;
            v = z;
        }
    else
        for (int k = 0; k < count; ++k)
        {
            auto& s = twoPoleStates[static_cast<std::size_t>(k)];
            const auto& c = twoPoleCoefficients[static_cast<std::size_t>(k)];
            // A second-order allpass, (c2 + c1·z⁻¹ + z⁻²) / (1 + c1·z⁻¹ + c2·z⁻²); the mirrored
            // coefficients keep its magnitude flat. s1 must take the old s2 before the line after
            // it replaces that value.
            const float y = c.c2 * v + s.s1;
            s.s1 = c.c1 * (v - y) + s.s2;
            s.s2 = v - c.c2 * y;
            v = y;
        }

    // Read on each sample, so a new gain needs no request and is not glided. It lies inside the
    // feedback loop, since previousOutput is stored after it.
    float out = load(branchGain) * v;
    out = std::isfinite(out) ? std::clamp(out, -signalLimit, signalLimit) : 0.0f;
    previousOutput = out;
    audioOutputs[0] = out;
}

// Only the slots that run are computed: the others are recomputed anyway before a larger count runs,
// since a new count marks the cache stale.
void DeepPhaseShiftProcessor::computeCoefficients(float centre, float fs, int count, int stageMode) noexcept
{
    const float density = load(spreadDensity);
    const float reach = load(spreadReach);
    const float q = load(stageQ);
    cachedCentre = centre;
    cachedSpread = currentSpread;
    cachedSampleRate = fs;
    cachedStageCount = count;
    cachedDensity = density;
    cachedReach = reach;
    cachedQ = q;
    cachedMode = stageMode;

    // Half the spread, 63.5, gives 0.5^0.78 ≈ 0.58 of the full reach.
    const float spreadShare = std::pow(std::clamp(currentSpread / positionTop, 0.0f, 1.0f), spreadCurve);
    const float span = spreadShare * positionTop * clampedReach(reach);
    const float top = std::max(0.49f * fs, 20.0f);
    const float designRate = std::max(1000.0f, fs);
    // The density acts in proportion to the spread: the exponent is 1 at no spread and equals the
    // density at full spread.
    const float exponent = (clampedDensity(density) - 1.0f) * spreadShare + 1.0f;
    const float centrePosition = std::clamp(centre, 0.0f, positionTop);
    // 60·(F/60)^(n/127) as one exponential per stage.
    const float logRatioPerPosition = std::log(top / lowestFrequency) / positionTop;

    for (int k = 0; k < count; ++k)
    {
        // Stages sit at −1 … 1 around the centre; a density above 1 crowds them toward it.
        const float position = count > 1 ? 2.0f * static_cast<float>(k) / static_cast<float>(count - 1) - 1.0f : 0.0f;
        const float shaped = std::copysign(std::pow(std::fabs(position), exponent), position);
        // With five stages, full spread, reach 1, density 2 and centre 63.5, k = 1 has position
        // −0.5, shaped −0.25, and n = −0.25 · 0.5 · 127 + 63.5 ≈ 47.6. Stages that would pass an
        // end of the range gather there.
        const float n = std::clamp(shaped * 0.5f * span + centrePosition, 0.0f, positionTop);
        // At 44.1 kHz the top is 21609 Hz, so n = 63.5 gives the geometric mean of 60 Hz and the
        // top, about 1139 Hz.
        const float f = lowestFrequency * std::exp(n * logRatioPerPosition);
        const float fc = std::min(0.49f * designRate, std::max(10.0f, std::min(top, std::max(10.0f, f))));
        const auto slot = static_cast<std::size_t>(k);
        if (stageMode == DeepPhaseShiftOnePole)
        {
            // Below half the rate the tangent stays positive and finite. A corner at a quarter of
            // the rate gives t = 1 and a = 0, which makes each section a plain one-sample delay.
            const float t = std::tan(pi * fc / designRate);
            const float a = std::clamp((1.0f - t) / (1.0f + t), -onePoleCoefficientLimit, onePoleCoefficientLimit);
            onePoleCoefficients[slot] = { a, a };
        }
        else
        {
            const float w = 2.0f * pi * fc / designRate;
            // A higher Q narrows the band in which the phase turns. At Q 0.5 the stage has the
            // same response as the one-pole pair.
            const float alpha = std::sin(w) / (2.0f * std::max(clampedQ(q), 0.1f));
            twoPoleCoefficients[slot] = { -2.0f * std::cos(w) / (1.0f + alpha), (1.0f - alpha) / (1.0f + alpha) };
        }
    }
}

void DeepPhaseShiftProcessor::declareParameters()
{
    // The ranges repeat those of the clamping helpers at the top, so the two have to change
    // together. The defaults are the current settings, which carries a clone's values over.
    stagesParameter = addIntParameter("stages", "Stages", 1, maximumStages, stageCount.load(std::memory_order_relaxed));
    freqParameter = addFloatParameter("freq", "Freq", 0.0f, positionTop, "", load(targetFreq));
    depthParameter = addFloatParameter("depth", "Depth", 0.0f, positionTop, "", load(targetDepth));
    spreadParameter = addFloatParameter("spread", "Spread", 0.0f, positionTop, "", load(targetSpread));
    feedbackParameter = addFloatParameter("feedback", "Feedback", -feedbackRange, feedbackRange, "", load(targetFeedback));
    spreadDensityParameter = addFloatParameter("spreadDensity", "Spread Density", 0.5f, 3.0f, "", load(spreadDensity));
    spreadReachParameter = addFloatParameter("spreadReach", "Spread Reach", 0.35f, 1.0f, "", load(spreadReach));
    modeParameter = addChoiceParameterWithPinOption("mode", "Mode",
                                                    { { DeepPhaseShiftOnePole, "1-Pole" }, { DeepPhaseShiftTwoPole, "2-Pole" } },
                                                    mode.load(std::memory_order_relaxed), "DeepPhaseShiftMode", false);
    stageQParameter = addFloatParameter("stageQ", "Stage Q", 0.1f, 4.0f, "", load(stageQ));
    branchGainParameter = addFloatParameter("branchGain", "Branch Gain", 0.25f, 2.0f, "", load(branchGain));
}

void DeepPhaseShiftProcessor::declarePins()
{
    // processSample reads these by position, as audio input 0, control input 0 and audio output 0.
    addNamedInputPin(GraphCore::PinKindAudio, "in", "In");
    addNamedInputPin(GraphCore::PinKindModulation, "mod", "Mod");
    addNamedOutputPin(GraphCore::PinKindAudio, "out", "Out");
}

void DeepPhaseShiftProcessor::parameterChanged(GraphCore::Parameter* p, int)
{
    if (p == nullptr)
        return;
    if (p == stagesParameter)
    {
        const int n = clampedStages(p->intValue);
        // The same count again keeps the stages ringing.
        if (stageCount.exchange(n, std::memory_order_relaxed) != n)
            request(RequestClearState);
    }
    else if (p == freqParameter || p == depthParameter || p == spreadParameter || p == feedbackParameter)
    {
        if (p == freqParameter)
            store(targetFreq, clampedPosition(p->value));
        else if (p == depthParameter)
            store(targetDepth, clampedPosition(p->value));
        else if (p == spreadParameter)
            store(targetSpread, clampedPosition(p->value));
        else
            store(targetFeedback, clampedFeedback(p->value));
        request(RequestGlide);
    }
    else if (p == spreadDensityParameter || p == spreadReachParameter || p == stageQParameter)
    {
        if (p == spreadDensityParameter)
            store(spreadDensity, clampedDensity(p->value));
        else if (p == spreadReachParameter)
            store(spreadReach, clampedReach(p->value));
        else
            store(stageQ, clampedQ(p->value));
        // processSample does not watch these three settings, so without the bit a change would
        // wait until the centre, the spread or the rate moves.
        request(RequestStaleCoefficients);
    }
    else if (p == modeParameter)
    {
        const int n = clampedMode(p->intValue);
        // Each mode keeps its own memory, so a switch needs new coefficients only.
        if (mode.exchange(n, std::memory_order_relaxed) != n)
            request(RequestStaleCoefficients);
    }
    else if (p == branchGainParameter)
        store(branchGain, clampedBranchGain(p->value));
}

std::shared_ptr<GraphCore::NodeProcessor> makeDeepPhaseShiftProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<DeepPhaseShiftProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
