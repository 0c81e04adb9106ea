/*
 * Shapes a mono signal in three stages: drive gain, a clipping curve against a ceiling, then trim
 * gain. A parameter change is cleaned into an atomic field in dB, turned into a linear gain and
 * posted through a PendingGain; processSample takes the posts first and feeds them to the ramps,
 * which are advanced only there. Mode and shape skip that path and are read directly, so they
 * switch without a glide. resetDsp gives the ramps their length and must run before edits can
 * glide.
 */
#include "ClipProcessor.h"

#include "AudioMathSupport.h"
#include "AudioPinDeclarations.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string clipProcessorTypeId { "ClipProcessor" };

namespace
{
// log2(10) / 20: 2^(dB x this) is 10^(dB / 20) with one exp2 in single precision.
using SharedMath::log2TenOverTwenty;
// Floor for the gains and for the ceiling the curves divide by. The lowest setting, -96 dB, is
// about 1.6e-5 and stays well above it, so it only matters for a zero, negative or non-finite
// ceiling.
constexpr float minimumCeiling = 1.0e-8f;
constexpr float twoOverPi = 0.63661975f;
// Keeps the Germanium curves rising past the ceiling's knee instead of flattening out completely.
constexpr float germaniumSlope = 0.0001f;
// Applied once per sample, so the bias fades by sample count and not by time: the decay alone
// halves it in about 138 samples at whatever rate the graph runs.
constexpr float germaniumBiasDecay = 0.995f;
// Taken in single precision (0.004999995), the rate the bias follows the curve at.
constexpr float germaniumBiasRate = 1.0f - germaniumBiasDecay;

// The tolerance scales with the larger operand, so gains near 1e-5 are told apart as finely as
// gains near 1. The FLT_MIN test covers two values next to zero, where the scaled tolerance
// vanishes. NaN equals nothing, and infinities match only with the same sign.
bool approximatelyEqual(float a, float b) noexcept
{
    if (! std::isfinite(a) || ! std::isfinite(b))
        return a == b;
    const float difference = std::abs(a - b);
    return difference <= FLT_MIN || difference <= FLT_EPSILON * std::max(std::abs(a), std::abs(b));
}

float sanitisedDb(const GraphCore::Parameter& parameter, float low, float high) noexcept
{
    // A non-finite setting becomes 0 dB, which lies inside the clip level, drive and trim ranges
    // alike, so the clamp leaves it at unity gain.
    return std::clamp(AudioMath::finiteOrZero(parameter.value), low, high);
}

// Restored state and values driven at control rate land at once; user edits and host automation glide.
bool changeJumps(int source) noexcept
{
    return source == GraphCore::ParameterChangeStateApplied || source == GraphCore::ParameterChangeDriven;
}
} // namespace

float ClipProcessor::dbToGain(float db, float low, float high) noexcept
{
    const float clamped = std::clamp(AudioMath::finiteOrZero(db), low, high);
    // For -6 dB the exponent is -6 x 0.1661 = -0.9966, and 2^-0.9966 is about 0.501.
    return std::max(minimumCeiling, std::exp2(clamped * log2TenOverTwenty));
}

// Works on magnitudes only: a negative argument counts as 0, and the caller puts the sign back. An
// unknown mode falls through to the hard clip.
float ClipProcessor::clipCurve(float magnitude, float ceiling, int curveMode) noexcept
{
    const float a = std::max(0.0f, AudioMath::finiteOrZero(magnitude));
    const float c = std::max(minimumCeiling, AudioMath::finiteOrZero(ceiling));
    // A huge input over a tiny ceiling can overflow g to infinity. The result stays finite even
    // so: tanh gives 1, atan gives pi / 2, the soft knee returns the ceiling and the Germanium min
    // picks 1.
    const float g = a / c;
    switch (curveMode)
    {
        case Tanh: return c * std::tanh(g);
        // atan levels off at pi / 2, so the factor brings its limit to the ceiling. It also scales
        // quiet input, which comes out at about 0.64 of its level.
        case Atan: return c * twoOverPi * std::atan(g);
        case SoftKnee:
        {
            if (g <= 0.5f)
                return a;
            if (g >= 1.0f)
                return c;
            // Meets the straight line at half the ceiling with slope 1 and the ceiling with slope 0.
            const float l = 2.0f * (g - 0.5f);
            // With ceiling 1 and g = 0.75, l is 0.5, the bracket is 0.5 + 0.25 - 0.125 = 0.625 and
            // the result is 0.8125.
            return c * (0.5f + 0.5f * (l + l * l - l * l * l));
        }
        // At g = 1.1 this is 1 - 1/e + 0.00011, about 0.632 of the ceiling. The slope term
        // outgrows the remaining exponential at a g of about 7.9, and from there min holds the
        // output at the ceiling.
        case Germanium: return c * std::min(1.0f, 1.0f - std::exp(-g / 1.1f) + germaniumSlope * g);
        case Hard:
        default: return std::min(c, a);
    }
}

float ClipProcessor::GainRamp::next() noexcept
{
    if (countdown <= 0)
        return target;
    // The last step assigns the target instead of adding, so rounding errors from the additions do
    // not remain. A ramp of length 4 from 1 to 0 returns 0.75, 0.5, 0.25 and 0.
    --countdown;
    if (countdown > 0)
        current += step;
    else
        current = target;
    return current;
}

void ClipProcessor::GainRamp::setTarget(float value) noexcept
{
    // Compared with the target, not the current value: posting the same gain again lets a running
    // ramp finish on time instead of restarting its countdown.
    if (approximatelyEqual(value, target))
        return;
    target = value;
    if (length <= 0)
    {
        current = value;
        countdown = 0;
        return;
    }
    // A new target in mid-ramp starts from the value reached so far, so the gain has no step. From
    // 1 to 0.5 over 240 samples the step is about -0.00208.
    countdown = length;
    step = (value - current) / static_cast<float>(countdown);
}

void ClipProcessor::GainRamp::jump(float value) noexcept
{
    current = value;
    target = value;
    countdown = 0;
}

void ClipProcessor::GainRamp::setLength(int samples) noexcept
{
    length = samples;
    current = target;
    countdown = 0;
}

// Several threads may post at once. A failed exchange reloads the word into old, so the serial is
// counted again from the post that won, and two posts never share one by accident.
void ClipProcessor::PendingGain::post(float gain, bool jump) noexcept
{
    auto old = word.load(std::memory_order_relaxed);
    for (;;)
    {
        const std::uint64_t serial = (old >> 33) + 1;
        // A first post of gain 1.0 with jump gives 0x33F800000: serial 1 from bit 33, the jump bit
        // at 32 and 0x3F800000 below. The serial has 31 bits and wraps; take only tests for a
        // difference, so the wrap needs no handling.
        const std::uint64_t next = (serial << 33) | (jump ? (std::uint64_t { 1 } << 32) : 0u)
                                   | std::bit_cast<std::uint32_t>(gain);
        if (word.compare_exchange_weak(old, next, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
}

bool ClipProcessor::PendingGain::take(std::uint32_t& lastSerial, float& gain, bool& jump) const noexcept
{
    const auto current = word.load(std::memory_order_acquire);
    const auto serial = static_cast<std::uint32_t>(current >> 33);
    // Both the word and the reader's serial start at 0, so nothing is taken before the first post.
    // The word is left as it is, and the reader's own serial marks it as consumed.
    if (serial == lastSerial)
        return false;
    lastSerial = serial;
    gain = std::bit_cast<float>(static_cast<std::uint32_t>(current));
    jump = ((current >> 32) & 1u) != 0;
    return true;
}

// The gains start at unity with no ramp length, as every setting starts at 0 dB: until the first DSP
// reset gives the ramps their length, every change lands at the next sample.
ClipProcessor::ClipProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ClipProcessor::getDisplayName() const { return "Clip"; }

std::string ClipProcessor::getTypeName() const { return clipProcessorTypeId; }

void ClipProcessor::declarePins() { declareMonoAudioPins(*this); }

void ClipProcessor::declareParameters()
{
    modeParameter = addChoiceParameter(
        "mode", "Mode",
        { { Hard, "Hard" }, { Tanh, "Tanh" }, { Atan, "Atan" }, { SoftKnee, "Soft Knee" }, { Germanium, "Germanium" } },
        mode.load(std::memory_order_relaxed), "ClipMode");
    shapeParameter = addChoiceParameter("shape", "Shape", { { Symmetric, "Sym" }, { Asymmetric, "Asym" } },
                                        shape.load(std::memory_order_relaxed), "ClipShape");
    clipLevelParameter = addFloatParameter("cliplev", "Clip Lev", minimumClipLevelDb, maximumClipLevelDb, "dB",
                                           clipLevelDb.load(std::memory_order_relaxed));
    driveParameter = addFloatParameter("drive", "Drive", minimumDriveDb, maximumDriveDb, "dB",
                                       driveDb.load(std::memory_order_relaxed));
    trimParameter = addFloatParameter("trim", "Trim", minimumTrimDb, maximumTrimDb, "dB",
                                      trimDb.load(std::memory_order_relaxed));
}

bool ClipProcessor::storeParameter(const GraphCore::Parameter* parameter) noexcept
{
    // Lets refreshFromParameters pass its member pointers even before declareParameters has filled
    // them.
    if (parameter == nullptr)
        return false;
    if (parameter == modeParameter)
    {
        const int m = parameter->intValue;
        // An out-of-range choice becomes Hard; for the shape, whatever is not Asymmetric becomes
        // Symmetric. The audio thread thus never reads an undefined choice.
        mode.store(m >= Hard && m <= Germanium ? m : Hard, std::memory_order_relaxed);
    }
    else if (parameter == shapeParameter)
    {
        shape.store(parameter->intValue == Asymmetric ? Asymmetric : Symmetric, std::memory_order_relaxed);
    }
    else if (parameter == clipLevelParameter)
        clipLevelDb.store(sanitisedDb(*parameter, minimumClipLevelDb, maximumClipLevelDb), std::memory_order_relaxed);
    else if (parameter == driveParameter)
        driveDb.store(sanitisedDb(*parameter, minimumDriveDb, maximumDriveDb), std::memory_order_relaxed);
    else if (parameter == trimParameter)
        trimDb.store(sanitisedDb(*parameter, minimumTrimDb, maximumTrimDb), std::memory_order_relaxed);
    else
        return false;
    return true;
}

void ClipProcessor::parameterChanged(GraphCore::Parameter* parameter, int source)
{
    if (! storeParameter(parameter))
        return;
    // The dB field is already stored at this point, and the gain is derived from that cleaned
    // field, not from the raw parameter.
    const bool jump = changeJumps(source);
    if (parameter == clipLevelParameter)
        pendingCeiling.post(dbToGain(clipLevelDb.load(std::memory_order_relaxed), minimumClipLevelDb, maximumClipLevelDb),
                            jump);
    else if (parameter == driveParameter)
        pendingDrive.post(dbToGain(driveDb.load(std::memory_order_relaxed), minimumDriveDb, maximumDriveDb), jump);
    else if (parameter == trimParameter)
        pendingTrim.post(dbToGain(trimDb.load(std::memory_order_relaxed), minimumTrimDb, maximumTrimDb), jump);
}

void ClipProcessor::refreshFromParameters()
{
    for (const auto* parameter : { modeParameter, shapeParameter, clipLevelParameter, driveParameter, trimParameter })
        storeParameter(parameter);
    syncGainSmoothers();
}

// Posts instead of touching the ramps, because those belong to the audio thread, which may be
// running.
void ClipProcessor::syncGainSmoothers() noexcept
{
    pendingCeiling.post(dbToGain(clipLevelDb.load(std::memory_order_relaxed), minimumClipLevelDb, maximumClipLevelDb),
                        true);
    pendingDrive.post(dbToGain(driveDb.load(std::memory_order_relaxed), minimumDriveDb, maximumDriveDb), true);
    pendingTrim.post(dbToGain(trimDb.load(std::memory_order_relaxed), minimumTrimDb, maximumTrimDb), true);
}

void ClipProcessor::takePendingGains() noexcept
{
    const auto apply = [](const PendingGain& pending, std::uint32_t& serial, GainRamp& ramp) {
        float gain = 1.0f;
        bool jump = false;
        if (! pending.take(serial, gain, jump))
            return;
        if (jump)
            ramp.jump(gain);
        else
            ramp.setTarget(gain);
    };
    apply(pendingCeiling, ceilingSerial, ceilingGain);
    apply(pendingDrive, driveSerial, driveGain);
    apply(pendingTrim, trimSerial, trimGain);
}

void ClipProcessor::resetDsp(const GraphCore::GraphEngineValues* engine)
{
    // Older posts are consumed first, so they cannot override the ramps after the reset. setLength
    // then settles each ramp on its target, and the setTarget calls below start a glide only where
    // a dB field has moved on since its last post.
    takePendingGains();
    const double rate = engine != nullptr ? AudioMath::usableSampleRate(engine->sampleRate)
                                          : AudioMath::graphSampleRate(graph);
    // 5 ms, rounded down to whole samples: 240 at 48000 Hz, 220 at 44100 Hz.
    const auto rampSamples = static_cast<int>(std::floor(rate * 0.005));
    ceilingGain.setLength(rampSamples);
    driveGain.setLength(rampSamples);
    trimGain.setLength(rampSamples);
    ceilingGain.setTarget(dbToGain(clipLevelDb.load(std::memory_order_relaxed), minimumClipLevelDb, maximumClipLevelDb));
    driveGain.setTarget(dbToGain(driveDb.load(std::memory_order_relaxed), minimumDriveDb, maximumDriveDb));
    trimGain.setTarget(dbToGain(trimDb.load(std::memory_order_relaxed), minimumTrimDb, maximumTrimDb));
}

void ClipProcessor::processSample()
{
    takePendingGains();

    // Every ramp advances once per sample on every path, so their timing never depends on the curve.
    const float ceiling = ceilingGain.next();
    const float x = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    const float y = AudioMath::finiteOrZero(driveGain.next() * x);
    const int curveMode = mode.load(std::memory_order_relaxed);
    const bool asymmetric = shape.load(std::memory_order_relaxed) == Asymmetric;

    float o = 0.0f;
    if (curveMode == Germanium && asymmetric)
    {
        // A germanium stage: a bias that follows what the curve takes off, and a softer negative half.
        const float v = y + germaniumBias;
        const float c = std::max(minimumCeiling, AudioMath::finiteOrZero(ceiling));
        if (v >= 0.0f)
            o = c * std::min(1.0f, 1.0f - std::exp(-v / c) + germaniumSlope * v / c);
        else
        {
            const float g = std::abs(v) / c;
            o = -c * std::min(1.0f, 1.0f - std::exp(-g / 1.3f) + germaniumSlope * g);
        }
        // Input above what the curve lets through raises the bias. From rest with v = 1 and c = 1,
        // o is about 0.632, so the bias becomes 0.368 x 0.005 x 0.1, about 0.00018, and shifts the
        // next sample up by that much. Other modes leave the bias as it stands.
        germaniumBias = germaniumBias * germaniumBiasDecay - (o - v) * germaniumBiasRate * 0.1f;
        // Inputs near the float limit could push the bias to infinity and from there to NaN, which would
        // silence the module for good: such a bias starts again from rest.
        if (! std::isfinite(germaniumBias))
            germaniumBias = 0.0f;
    }
    else if (asymmetric)
    {
        // The negative half passes unbent, even beyond the ceiling: with ceiling 0.5 and the hard
        // curve, 2 becomes 0.5 but -2 stays -2.
        o = y <= 0.0f ? y : clipCurve(std::abs(y), ceiling, curveMode);
    }
    else
    {
        o = clipCurve(std::abs(y), ceiling, curveMode) * (y < 0.0f ? -1.0f : 1.0f);
    }

    AudioMath::setAudioOutput(*this, trimGain.next() * o);
}

std::shared_ptr<GraphCore::NodeProcessor> ClipProcessor::clone() const
{
    auto copy = std::static_pointer_cast<ClipProcessor>(makeClipProcessor(graph));
    // Read once into locals, so that the copy's fields and its parameters get the same values even
    // if a change arrives during the cloning.
    const int copiedMode = mode.load(std::memory_order_relaxed);
    const int copiedShape = shape.load(std::memory_order_relaxed);
    const float copiedClipLevel = clipLevelDb.load(std::memory_order_relaxed);
    const float copiedDrive = driveDb.load(std::memory_order_relaxed);
    const float copiedTrim = trimDb.load(std::memory_order_relaxed);
    copy->mode.store(copiedMode, std::memory_order_relaxed);
    copy->shape.store(copiedShape, std::memory_order_relaxed);
    copy->clipLevelDb.store(copiedClipLevel, std::memory_order_relaxed);
    copy->driveDb.store(copiedDrive, std::memory_order_relaxed);
    copy->trimDb.store(copiedTrim, std::memory_order_relaxed);

    // The parameter pointers used below are null until the node is built.
    copy->initialiseNode();
    // Set without notification: the copy's fields already hold these values.
    copy->modeParameter->setChoiceValue(copiedMode);
    copy->shapeParameter->setChoiceValue(copiedShape);
    copy->clipLevelParameter->setFloatValue(copiedClipLevel);
    copy->driveParameter->setFloatValue(copiedDrive);
    copy->trimParameter->setFloatValue(copiedTrim);

    // The copy's ramps start at unity; the posted jumps bring them to the copied settings at its
    // first sample or reset, without a glide.
    copy->syncGainSmoothers();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeClipProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ClipProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
