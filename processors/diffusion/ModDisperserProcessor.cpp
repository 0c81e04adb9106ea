/*
 * Shifts the phase of a signal so that some frequencies leave later than others, by running it
 * through a series of allpass stages, either first-order ones or second-order ones tuned to one
 * frequency. Parameter changes are stored in atomics and raise a request; a snapshot turns the
 * stored values into coefficients, and the audio path picks it up before it computes a sample. New
 * coefficients are reached by a jump, a glide or a crossfade between two chains that keep separate
 * filter memory. The active coefficient set belongs to the active memory row, so the two must
 * change together unless the memory is cleared.
 */
#include "ModDisperserProcessor.h"

#include "processors/SharedMath.h"
#include "processors/basic/AudioMathSupport.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string modDisperserProcessorTypeId { "ModDisperserProcessor" };

namespace
{
using GraphCore::Parameter;

// Shared by the parameter's range, the stored value and the snapshot. The same time also sets the
// length of a crossfade, so the longest one is 96000 samples at 48 kHz.
constexpr float maximumGlideMs = 2000.0f;
// The stored side of a first-order stage is held here, as the allpass family's lines hold theirs.
constexpr float storedLimit = 8.0f;
using SharedMath::twoPi;
// The single-precision value just below 0.4: the centre of the spread runs 0.55 … 0.95.
constexpr float centreSpan = 0.39999998f;

using SharedMath::load;

using SharedMath::clampTo;

// Compares what shapes the chain and leaves the amounts out, so that moving an amount does not
// count as a new chain. Coefficients past the stage count are not compared, as they are not run.
bool sameChain(const ModDisperserCoefficientSet& a, const ModDisperserCoefficientSet& b) noexcept
{
    if (a.mode != b.mode || a.stageCount != b.stageCount)
        return false;
    if (a.mode == ModDisperserTunedBiquad)
        return a.biquadB2 == b.biquadB2 && a.biquadA1 == b.biquadA1;
    return std::equal(a.coefficients.begin(), a.coefficients.begin() + a.stageCount, b.coefficients.begin());
}

// The counterpart of `sameChain`: copies just the two fields that it ignores.
void takeAmounts(ModDisperserCoefficientSet& set, const ModDisperserCoefficientSet& from) noexcept
{
    set.amount = from.amount;
    set.modAmount = from.modAmount;
}
} // namespace

ModDisperserProcessor::ModDisperserProcessor(GraphCore::Graph* owner) : NodeProcessor(owner)
{
    // Applied as structural so that all coefficient sets agree and the filter memory is empty
    // before the first sample.
    applyRuntimeSnapshot(captureRuntimeSnapshot(), true);
}

ModDisperserProcessor::~ModDisperserProcessor() = default;

std::string ModDisperserProcessor::getDisplayName() const { return "ModDisperser"; }

std::string ModDisperserProcessor::getTypeName() const { return modDisperserProcessorTypeId; }

void ModDisperserProcessor::declarePins()
{
    // `processSample` reads and writes entry 0 of each kind, so a further pin of the same kind
    // would need code there too.
    addNamedInputPin(GraphCore::PinKindAudio, "in", "In");
    addNamedInputPin(GraphCore::PinKindModulation, "mod", "Mod");
    addNamedOutputPin(GraphCore::PinKindAudio, "out", "Out");
}

void ModDisperserProcessor::declareParameters()
{
    // The parameters start from the atomics rather than from fixed defaults, which is what lets
    // `clone` hand its values over before the copy is initialised.
    modeParameter = addChoiceParameter(
        "mode", "Mode",
        { { ModDisperserContinuous, "Continuous" }, { ModDisperserGrouped, "Grouped" }, { ModDisperserTunedBiquad, "Tuned Biquad" } },
        load(mode), "ModDisperserMode");
    motionParameter = addChoiceParameter(
        "motion", "Motion",
        { { ModDisperserStatic, "Static" }, { ModDisperserGlide, "Glide" }, { ModDisperserCrossfade, "Crossfade" } },
        load(motion), "ModDisperserMotion");
    stagesParameter = addIntParameter("stages", "Stages", 1, maximumStages, load(stages));
    amountParameter = addFloatParameter("amount", "Amount", 0.0f, 1.0f, "", load(amount));
    characterParameter = addFloatParameter("character", "Character", 0.0f, 1.0f, "", load(character));
    spreadParameter = addFloatParameter("spread", "Spread", 0.0f, 1.0f, "", load(spread));
    curveParameter = addFloatParameter("curve", "Curve", 0.0f, 1.0f, "", load(curve));
    directionParameter = addChoiceParameter("direction", "Direction",
                                            { { ModDisperserHighsLate, "HF Late" }, { ModDisperserLowsLate, "LF Late" } },
                                            load(direction), "ModDisperserDirection");
    groupsParameter = addIntParameter("groups", "Groups", 1, 16, load(groups));
    frequencyParameter = addFloatParameter("frequency", "Frequency", 20.0f, 20000.0f, "Hz", load(frequency));
    pinchParameter = addFloatParameter("pinch", "Pinch", 0.05f, 10.0f, "", load(pinch));
    glideParameter = addFloatParameter("glide", "Glide", 0.0f, maximumGlideMs, "ms", load(glideMs));
    modAmountParameter = addFloatParameter("modamt", "Mod Amount", 0.0f, 1.0f, "", load(modAmount));
}

// May run on the audio thread (a value driven along a parameter pin): stores one value and raises a request.
void ModDisperserProcessor::parameterChanged(Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    const float v = parameter->value;
    const int n = parameter->intValue;
    // A number outside the listed choices falls back to a fixed one: Continuous here, Glide for
    // the motion and HF Late for the direction.
    if (parameter == modeParameter)
        mode.store(n == ModDisperserGrouped || n == ModDisperserTunedBiquad ? n : ModDisperserContinuous, std::memory_order_relaxed);
    else if (parameter == motionParameter)
        motion.store(n == ModDisperserStatic || n == ModDisperserCrossfade ? n : ModDisperserGlide, std::memory_order_relaxed);
    else if (parameter == directionParameter)
        direction.store(n == ModDisperserLowsLate ? ModDisperserLowsLate : ModDisperserHighsLate, std::memory_order_relaxed);
    else if (parameter == stagesParameter)
        stages.store(std::clamp(n, 1, maximumStages), std::memory_order_relaxed);
    else if (parameter == groupsParameter)
        groups.store(std::clamp(n, 1, 16), std::memory_order_relaxed);
    else if (parameter == amountParameter)
        amount.store(clampTo(v, 0.0f, 1.0f), std::memory_order_relaxed);
    else if (parameter == characterParameter)
        character.store(clampTo(v, 0.0f, 1.0f), std::memory_order_relaxed);
    else if (parameter == spreadParameter)
        spread.store(clampTo(v, 0.0f, 1.0f), std::memory_order_relaxed);
    else if (parameter == curveParameter)
        curve.store(clampTo(v, 0.0f, 1.0f), std::memory_order_relaxed);
    else if (parameter == modAmountParameter)
        modAmount.store(clampTo(v, 0.0f, 1.0f), std::memory_order_relaxed);
    else if (parameter == frequencyParameter)
        frequency.store(clampTo(v, 20.0f, 20000.0f), std::memory_order_relaxed);
    else if (parameter == pinchParameter)
        pinch.store(clampTo(v, 0.05f, 10.0f), std::memory_order_relaxed);
    else if (parameter == glideParameter)
        glideMs.store(clampTo(v, 0.0f, maximumGlideMs), std::memory_order_relaxed);
    else
        return;
    // Every change is a runtime one: the chain's memory never changes size.
    if (graph != nullptr)
        snapshots.request(false);
}

// Works out the full-strength coefficients of a chain; the amount scales them later, in
// `runChain`. Both kinds of coefficient are cleared first, so the kind that the mode does not use,
// and the stages past the count, stay 0.
void ModDisperserProcessor::computeCoefficients(const CoefficientLaw& law, CoefficientSet& set) noexcept
{
    set.coefficients.fill(0.0f);
    set.biquadB2 = 0.0f;
    set.biquadA1 = 0.0f;
    const float fs = law.sampleRate;
    if (law.mode == ModDisperserTunedBiquad)
    {
        const float q = clampTo(law.pinch, 0.05f, 10.0f);
        const float f = clampTo(law.frequency, 20.0f, 20000.0f);
        // Held below half the sample rate: the sine then stays positive, so `alpha` does too, and
        // the stage is stable. At 32 kHz a setting of 20000 Hz becomes 15680 Hz.
        const float omega = std::min(0.49f * fs, f) * twoPi / fs;
        const float alpha = std::sin(omega) / (2.0f * q);
        // The usual allpass biquad divided by its leading denominator term, which leaves two
        // distinct numbers. At 44.1 kHz, 11025 Hz and a pinch of 1, `alpha` is 0.5, which gives
        // 1/3 here and practically 0 for `biquadA1`.
        set.biquadB2 = (1.0f - alpha) / (1.0f + alpha);
        set.biquadA1 = -2.0f * std::cos(omega) / (1.0f + alpha);
        return;
    }
    const float c = clampTo(law.character, 0.0f, 1.0f);
    const float s = clampTo(law.spread, 0.0f, 1.0f);
    const float k = clampTo(law.curve, 0.0f, 1.0f);
    const int g = std::clamp(law.groups, 1, 16);
    const float centre = c * centreSpan + 0.55f;
    const float halfWidth = s * 0.35f;
    // The upper limit keeps a first-order coefficient below 1, where the stage would stop being
    // stable. With character 0.5 and spread 1 the centre is 0.75, so the range would be 0.4 to 1.1
    // and becomes 0.4 to 0.985.
    const float low = std::min(0.985f, std::max(centre - halfWidth, 0.05f));
    const float high = std::min(0.985f, std::max(centre + halfWidth, 0.05f));
    // The exponent runs from 0.25 through 1 at the middle of the curve to 4. Above 1 it crowds the
    // stages toward `low`, below 1 toward `high`.
    const float power = std::exp2((k - 0.5f) * 4.0f);
    // The sign picks the end of the spectrum that is held back. At full strength a stage with
    // coefficient 0.5 delays the lowest frequencies by 3 samples and the highest by a third of
    // one; with -0.5 it is the other way round.
    const float sign = law.direction == ModDisperserLowsLate ? 1.0f : -1.0f;
    const float count = static_cast<float>(law.stageCount);
    const float groupCount = static_cast<float>(g);
    for (int i = 0; i < law.stageCount; ++i)
    {
        // Stages sit at the midpoints of equal slices: four of them give 0.125, 0.375, 0.625 and
        // 0.875. Grouping then snaps each to the midpoint of its group, so two groups turn these
        // into 0.25, 0.25, 0.75 and 0.75.
        float x = (static_cast<float>(i) + 0.5f) / count;
        if (law.mode == ModDisperserGrouped)
            x = (static_cast<float>(std::min(static_cast<int>(groupCount * x), g - 1)) + 0.5f) / groupCount;
        const float shaped = power == 1.0f ? x : std::pow(x, power);
        set.coefficients[static_cast<std::size_t>(i)] = (shaped * (high - low) + low) * sign;
    }
}

// Reads the atomics into one consistent set of clamped values. The coefficients come from a cache
// that is rewritten without a lock, even though the method is const, so two captures on one module
// must not overlap.
ModDisperserRuntimeSnapshot ModDisperserProcessor::captureRuntimeSnapshot() const noexcept
{
    ModDisperserRuntimeSnapshot s;
    CoefficientLaw law;
    law.mode = load(mode);
    law.stageCount = std::clamp(load(stages), 1, maximumStages);
    law.sampleRate = static_cast<float>(AudioMath::graphSampleRate(graph));
    // Only the inputs that the mode uses are filled in. The others keep their initial values, so
    // changing the frequency in Continuous mode, for example, does not force the coefficients to
    // be worked out again.
    if (law.mode == ModDisperserTunedBiquad)
    {
        law.frequency = load(frequency);
        law.pinch = load(pinch);
    }
    else
    {
        law.character = load(character);
        law.spread = load(spread);
        law.curve = load(curve);
        law.direction = load(direction);
        law.groups = law.mode == ModDisperserGrouped ? load(groups) : 0;
    }
    if (! (law == cachedLaw))
    {
        computeCoefficients(law, cachedCoefficients);
        cachedLaw = law;
    }
    s.set.coefficients = cachedCoefficients.coefficients;
    s.set.biquadB2 = cachedCoefficients.biquadB2;
    s.set.biquadA1 = cachedCoefficients.biquadA1;
    s.set.mode = law.mode;
    s.set.stageCount = law.stageCount;
    s.set.amount = clampTo(load(amount), 0.0f, 1.0f);
    s.set.modAmount = clampTo(load(modAmount), 0.0f, 1.0f);
    s.motion = load(motion);
    s.glideMs = clampTo(load(glideMs), 0.0f, maximumGlideMs);
    s.sampleRate = law.sampleRate;
    return s;
}

// Runs between samples, never in the middle of one chain. A structural snapshot replaces
// everything and silences the memory; a runtime one leaves the choice of jump, glide or crossfade
// to `moveToward`.
void ModDisperserProcessor::applyRuntimeSnapshot(const ModDisperserRuntimeSnapshot& snapshot, bool structural) noexcept
{
    sampleRate = snapshot.sampleRate > 1.0f ? snapshot.sampleRate : 44100.0f;
    const int previousMotion = appliedMotion;
    appliedMotion = snapshot.motion;
    const float glide = clampTo(snapshot.glideMs, 0.0f, maximumGlideMs);
    // The share of the remaining distance covered per sample. A glide of 10 ms at 48 kHz spans 480
    // samples and gives about 0.0021, so some 63 % of the way is done after 10 ms. The inner floor
    // of one sample keeps very short times from dividing by almost nothing.
    glideCoefficient = glide <= 0.0f ? 1.0f : 1.0f - std::exp(-1.0f / std::max(sampleRate * glide * 0.001f, 1.0f));
    const bool gliding = appliedMotion == ModDisperserGlide && glideCoefficient < 1.0f;

    if (structural)
    {
        activeSet = glideTarget = fadeFrom = fadeTo = snapshot.set;
        resetState();
        return;
    }
    moveToward(snapshot, previousMotion, gliding);
    // A glide of no time is a jump, also for a glide that was still running when the time went to 0.
    if (! crossfading && appliedMotion == ModDisperserGlide && ! gliding)
        activeSet = glideTarget;
}

void ModDisperserProcessor::moveToward(const ModDisperserRuntimeSnapshot& snapshot, int previousMotion, bool gliding) noexcept
{
    // Compared with where the chain is heading, not with where it is now, so a repeated snapshot
    // does not restart a glide or crossfade that is under way.
    if (sameChain(snapshot.set, glideTarget))
    {
        // Only the amounts changed: never a reason to crossfade.
        takeAmounts(glideTarget, snapshot.set);
        if (crossfading)
        {
            // Both sides take the new amounts at once, which keeps the fade a change of chain
            // alone.
            takeAmounts(fadeFrom, snapshot.set);
            takeAmounts(fadeTo, snapshot.set);
            if (appliedMotion != ModDisperserCrossfade && previousMotion == ModDisperserCrossfade)
                finishCrossfade();
            if (crossfading)
                return;
        }
        // During a glide the active amounts are left alone, and `processSample` eases them toward
        // the target.
        if (! gliding)
            takeAmounts(activeSet, snapshot.set);
        return;
    }

    // Settled first, because a new crossfade needs one starting set and a free memory row.
    finishCrossfade();
    // Sets that differ in mode or stage count have no matching coefficients to glide between, so
    // they crossfade whatever the motion setting.
    if (appliedMotion == ModDisperserCrossfade || snapshot.set.mode != activeSet.mode
        || snapshot.set.stageCount != activeSet.stageCount)
    {
        // The spare row may still hold the memory of an earlier chain, which would be heard in the
        // new one.
        clearRow(1 - activeRow);
        fadeFrom = activeSet;
        fadeTo = snapshot.set;
        glideTarget = snapshot.set;
        crossfadeCounter = 0;
        crossfading = true;
        // 10 ms at 48 kHz gives 480 samples. A time of 0 gives a length of 1, which puts the new
        // chain in place on the next sample.
        crossfadeLength = std::max(1, GraphCore::roundHalfAway(snapshot.glideMs * sampleRate * 0.001f));
        return;
    }
    glideTarget = snapshot.set;
    if (! gliding)
        activeSet = snapshot.set;
}

// An interrupted crossfade lands on whichever side already weighs more.
void ModDisperserProcessor::finishCrossfade() noexcept
{
    if (! crossfading)
        return;
    // At the halfway point the smoothed weight is exactly 0.5 as well, so the plain ratio is
    // enough. With a length of 480, counter 239 still lands on the old chain and 240 on the new
    // one. The length test comes first, as a length of 1 would divide by zero.
    if (crossfadeLength <= 1
        || static_cast<float>(crossfadeCounter) / static_cast<float>(crossfadeLength - 1) >= 0.5f)
    {
        activeRow = 1 - activeRow;
        activeSet = fadeTo;
    }
    else
        activeSet = fadeFrom;
    glideTarget = activeSet;
    crossfading = false;
    crossfadeCounter = 0;
}

// Clears both kinds of memory, since the next chain in this row may have another mode.
void ModDisperserProcessor::clearRow(int row) noexcept
{
    firstOrderState[static_cast<std::size_t>(row)].fill(0.0f);
    biquadState[static_cast<std::size_t>(row)].fill({});
}

// Touches the memory and the fade, not the coefficient sets, so a caller must settle `activeSet`
// beforehand.
void ModDisperserProcessor::resetState() noexcept
{
    clearRow(0);
    clearRow(1);
    activeRow = 0;
    crossfading = false;
    crossfadeCounter = 0;
    crossfadeLength = 1;
}

// Runs one sample through the stages in series, each output feeding the next stage, and updates
// the memory of `row`. During a crossfade the two calls must therefore name different rows.
float ModDisperserProcessor::runChain(int row, float x, const CoefficientSet& set, float mod) noexcept
{
    const float m = clampTo(mod * set.modAmount + set.amount, 0.0f, 1.0f);
    // Bends the amount so that it acts early: 0.5 gives 0.75, while 0 and 1 stay put. At 0 the
    // chain is not bypassed: each first-order stage still delays by one sample and each biquad by
    // two.
    const float g = (2.0f - m) * m;
    const int n = set.stageCount;
    if (set.mode == ModDisperserTunedBiquad)
    {
        // Scaling both values by the same factor up to 1 keeps the poles inside the unit circle.
        const float b2 = g * set.biquadB2;
        const float a1 = g * set.biquadA1;
        auto& states = biquadState[static_cast<std::size_t>(row)];
        for (int i = 0; i < n; ++i)
        {
            auto& s = states[static_cast<std::size_t>(i)];
            // The same two numbers serve the input and output sides in mirrored order, which is
            // what makes the stage an allpass; changing one side alone would colour the level.
            const float y = b2 * x + a1 * s.x1 + s.x2 - a1 * s.y1 - b2 * s.y2;
            s.x2 = s.x1;
            s.x1 = x;
            s.y2 = s.y1;
            s.y1 = y;
            x = y;
        }
        return x;
    }
    // Each stage is the allpass step of the family on a one-sample line: the delayed value is simply the
    // last one stored, so the line is one float.
    auto& stored = firstOrderState[static_cast<std::size_t>(row)];
    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        const float gain = g * set.coefficients[k];
        const float y = stored[k] - gain * x;
        stored[k] = clampTo(y * gain + x, -storedLimit, storedLimit);
        x = y;
    }
    return x;
}

// Produces one sample. The snapshot is picked up first, so that the whole sample is computed with
// one group of settings.
void ModDisperserProcessor::processSample()
{
    if (audioOutputs.empty())
        return;
    snapshots.pickUp(*this);
    // Counted as silence: held in a stage's memory, a value that is not a number would never leave.
    const float x = AudioMath::finiteOrZero(audioInputs.empty() ? 0.0f : audioInputs[0]);
    const float mod = AudioMath::finiteOrZero(controlInputs.empty() ? 0.0f : controlInputs[0]);

    if (crossfading)
    {
        // Both chains hear the same input, so the new one fills its memory while it is still
        // quiet.
        const float a = runChain(activeRow, x, fadeFrom, mod);
        const float b = runChain(1 - activeRow, x, fadeTo, mod);
        const float t = crossfadeLength > 1
                            ? clampTo(static_cast<float>(crossfadeCounter) / static_cast<float>(crossfadeLength - 1), 0.0f, 1.0f)
                            : 1.0f;
        // Smoothed so the fade starts and ends without a corner. Over 5 samples the weights of the
        // new chain are 0, 0.156, 0.5, 0.844 and 1.
        audioOutputs[0] = a + (b - a) * t * t * (3.0f - 2.0f * t);
        if (++crossfadeCounter >= crossfadeLength)
        {
            // The row moves with the set: the memory built up during the fade belongs to `fadeTo`.
            activeRow = 1 - activeRow;
            activeSet = fadeTo;
            glideTarget = fadeTo;
            crossfading = false;
            crossfadeCounter = 0;
        }
        return;
    }

    // Without a glide time the sets are already equal: applying a snapshot makes them so.
    if (appliedMotion == ModDisperserGlide && glideCoefficient < 1.0f)
    {
        // Mode and stage count need no care here, as sets that differ in them go through a
        // crossfade instead.
        const float c = glideCoefficient;
        activeSet.amount += (glideTarget.amount - activeSet.amount) * c;
        activeSet.modAmount += (glideTarget.modAmount - activeSet.modAmount) * c;
        if (activeSet.mode == ModDisperserTunedBiquad)
        {
            activeSet.biquadB2 += (glideTarget.biquadB2 - activeSet.biquadB2) * c;
            activeSet.biquadA1 += (glideTarget.biquadA1 - activeSet.biquadA1) * c;
        }
        else
            for (int i = 0; i < activeSet.stageCount; ++i)
            {
                const auto k = static_cast<std::size_t>(i);
                activeSet.coefficients[k] += (glideTarget.coefficients[k] - activeSet.coefficients[k]) * c;
            }
    }
    audioOutputs[0] = runChain(activeRow, x, activeSet, mod);
}

void ModDisperserProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    snapshots.applyAtBinding(*this);
}

void ModDisperserProcessor::reset()
{
    NodeProcessor::reset();
    // A crossfade cut short by the reset lands on its new chain: left on the old one, a new stage count or
    // mode would be lost, as the same settings never start another crossfade.
    if (crossfading)
        activeSet = glideTarget = fadeTo;
    resetState();
}

void ModDisperserProcessor::resetDsp(const GraphCore::GraphEngineValues*) { snapshots.applyNow(*this); }

// Copies the settings but not the filter memory, so the copy starts silent.
std::shared_ptr<GraphCore::NodeProcessor> ModDisperserProcessor::clone() const
{
    auto copy = std::static_pointer_cast<ModDisperserProcessor>(makeModDisperserProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values.
    for (const auto& [from, to] : { std::pair { &mode, &copy->mode }, std::pair { &motion, &copy->motion },
                                    std::pair { &direction, &copy->direction }, std::pair { &stages, &copy->stages },
                                    std::pair { &groups, &copy->groups } })
        to->store(load(*from), std::memory_order_relaxed);
    // A second loop because these atomics hold floats, and one list cannot mix the two pointer
    // types.
    for (const auto& [from, to] :
         { std::pair { &amount, &copy->amount }, std::pair { &character, &copy->character },
           std::pair { &spread, &copy->spread }, std::pair { &curve, &copy->curve },
           std::pair { &frequency, &copy->frequency }, std::pair { &pinch, &copy->pinch },
           std::pair { &glideMs, &copy->glideMs }, std::pair { &modAmount, &copy->modAmount } })
        to->store(load(*from), std::memory_order_relaxed);
    copy->initialiseNode();
    // The constructor applied the default settings; this replaces them with the copied ones at
    // once, with no glide or crossfade.
    copy->applyRuntimeSnapshot(copy->captureRuntimeSnapshot(), true);
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeModDisperserProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ModDisperserProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
