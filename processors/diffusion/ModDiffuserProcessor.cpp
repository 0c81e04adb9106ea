/*
 * Runs the input through a series of allpass sections whose delay times wander at random, each
 * inside a window that starts at the section's base delay and is as wide as the modulation depth.
 * Settings travel from the atomics into a snapshot, and applying it derives windows, gains and
 * speed limits; a structural application also restarts the wandering. For each sample the sections
 * first move along their current segments, choosing a new end point on arrival, and then the audio
 * passes through them in order. All randomness comes from the instance seed and one 16-bit
 * register shared by the sections.
 */
#include "ModDiffuserProcessor.h"

#include "processors/SharedMath.h"
#include "processors/basic/AudioMathSupport.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string modDiffuserProcessorTypeId { "ModDiffuserProcessor" };

namespace
{
using GraphCore::Parameter;

// Counts every modulated diffuser this process made; the first gets 1.
std::atomic<std::uint32_t> instanceCounter { 0 };

std::uint32_t nextSeed() noexcept
{
    // fetch_add returns the count before the addition, hence the + 1. Relaxed order is enough,
    // since only the uniqueness of the number matters. A clone uses up two numbers, one in its
    // constructor and one in clone.
    return ModDiffuserProcessor::seedForInstance(instanceCounter.fetch_add(1, std::memory_order_relaxed) + 1u);
}

float diffuserGraphRate(const GraphCore::Graph* graph) noexcept { return static_cast<float>(AudioMath::graphSampleRate(graph)); }

using SharedMath::load;

using SharedMath::clampTo;

// Closer than these a segment has ended, or a window is empty.
constexpr float arrivedMs = 1e-7f;
constexpr float settledMs = 1e-5f;
constexpr float emptyWindowMs = 1e-6f;
// The hash keys follow the register, which steps once every this many samples.
constexpr int samplesPerRegisterStep = 64;

// For a fixed key each step can be undone (shifted xors and odd multipliers), so two different
// inputs never give the same result.
std::uint32_t mix32(std::uint32_t h, std::uint32_t k) noexcept
{
    std::uint32_t x = h ^ k;
    x ^= x >> 16;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    x *= 0xC2B2AE3Du;
    x ^= x >> 16;
    return x;
}

// One linear congruential step; the uniform value of the new state, 0 … 1.
float nextUniform(std::uint32_t& state) noexcept
{
    // Unsigned overflow is the modulus of 2^32. From state 0 the new state is 1013904223, which
    // scales to about 0.236. The state is advanced in place, so the next call continues the
    // sequence.
    state = state * 1664525u + 1013904223u;
    return static_cast<float>(state) * 0x1p-32f;
}

std::uint16_t rotateLeft(std::uint16_t value, int bits) noexcept
{
    // The operands are widened to int, and the cast drops what was shifted above bit 15: 0xACE1
    // rotated by 4 gives 0xCE1A.
    return static_cast<std::uint16_t>((value << bits) | (value >> (16 - bits)));
}

// One step of the 16-bit Galois register; it never rests on 0.
std::uint16_t registerStep(std::uint16_t state) noexcept
{
    // Shifts right and folds the tap mask in when a 1 drops out: 0xACE1 becomes 0x5670 ^ 0xB400 =
    // 0xE270. State 0 would stay 0 for good, hence the replacement.
    auto next = static_cast<std::uint16_t>((state >> 1) ^ ((state & 1u) != 0 ? 0xB400u : 0u));
    return next == 0 ? std::uint16_t { 0xACE1 } : next;
}

// One of 0, 0.001, …, 0.999 for a section and a small key, under the current hash key.
float hashRandom(int section, int key, std::uint16_t hashKey) noexcept
{
    // A pure function: the same section, key and hash key give the same number, so draws that must
    // differ need different keys. Section 0, key 11 and hash key 0xE270 give 0xFD1E here, 0xF7E8
    // after rotating by 11, then 0xF607 = 62983, and so 0.983.
    auto c = static_cast<std::uint16_t>(static_cast<std::uint16_t>(section * 7997 + 7997)
                                        ^ static_cast<std::uint16_t>(key * 17881) ^ hashKey);
    if (const int r = (key + 5 * section) & 15; r > 0)
        c = rotateLeft(c, r);
    const auto v = static_cast<unsigned>(static_cast<std::uint16_t>((c >> 7) ^ c));
    return static_cast<float>(v % 1000u) * 0.001f;
}

// Folds a walk that left 0 … 1 back in, as a ball off the walls.
float reflect(float v) noexcept
{
    // The steps added by the callers stay below 0.72, so from a start within 0 … 1 one pass is
    // enough: 1.3 becomes 0.7 and -0.2 becomes 0.2. The bound of four passes keeps the loop finite
    // for input such as NaN.
    for (int n = 0; n < 4 && ! (v >= 0.0f && v <= 1.0f); ++n)
    {
        if (v < 0.0f)
            v = -v;
        if (v > 1.0f)
            v = 2.0f - v;
    }
    return clampTo(v, 0.0f, 1.0f);
}
} // namespace

ModDiffuserProcessor::ModDiffuserProcessor(GraphCore::Graph* owner) : DiffusorProcessorBase(owner), seed(nextSeed())
{
    // The only memory the module ever has, made before anything runs it.
    bank.allocate(maximumSections, lineLength);
    // Gives the module a complete state from the default settings. It needs the allocated bank,
    // because a structural application clears the lines.
    applyRuntimeSnapshot(captureRuntimeSnapshot(), true);
}

ModDiffuserProcessor::~ModDiffuserProcessor() = default;

std::string ModDiffuserProcessor::getDisplayName() const { return "ModDiffuser"; }

std::string ModDiffuserProcessor::getTypeName() const { return modDiffuserProcessorTypeId; }

void ModDiffuserProcessor::declareParameters()
{
    declareDiffusionAndSize();
    modDepthParameter = addFloatParameter("moddepth", "moddepth", 0.0f, maximumModDepthMs, "ms", load(modDepth));
    modRateParameter = addFloatParameter("modrate", "modrate", 0.0f, maximumModRate, "ms/s", load(modRate));
    modRateSpanParameter = addFloatParameter("modratespan", "modratespan", 0.0f, 1.0f, "", load(modRateSpan));
    declareGlideRate();
    chaosParameter = addFloatParameter("chaos", "chaos", 0.0f, 1.0f, "", load(chaos));
    defineSectionsFamily("Chorus Sections", 600.0f);
}

bool ModDiffuserProcessor::onExtraParameterChanged(Parameter* parameter)
{
    std::atomic<float>* setting = nullptr;
    if (parameter == modDepthParameter)
        setting = &modDepth;
    else if (parameter == modRateParameter)
        setting = &modRate;
    else if (parameter == modRateSpanParameter)
        setting = &modRateSpan;
    else if (parameter == chaosParameter)
        setting = &chaos;
    // The null test on the parameter matters before the declarations have run: the member pointers
    // are null then, and a null parameter would match the first of them.
    if (setting == nullptr || parameter == nullptr)
        return false;
    // Stored as it comes; applySettings holds the value to its range.
    setting->store(parameter->value, std::memory_order_relaxed);
    submitRuntimeSnapshotUpdate(false);
    return true;
}

void ModDiffuserProcessor::requestRuntimeSnapshotUpdate() { submitRuntimeSnapshotUpdate(false); }

void ModDiffuserProcessor::requestStructuralSnapshotUpdate() { submitRuntimeSnapshotUpdate(true); }

void ModDiffuserProcessor::submitRuntimeSnapshotUpdate(bool structural) noexcept
{
    // Without a graph the request is dropped. The constructor and clone do not depend on requests,
    // as they apply a snapshot directly.
    if (graph == nullptr)
        return;
    snapshots.request(structural);
}

ModDiffuserRuntimeSnapshot ModDiffuserProcessor::captureRuntimeSnapshot() const noexcept
{
    ModDiffuserRuntimeSnapshot s;
    // The count is loaded before any section, so sections that have just joined are seen with
    // their defaults at least. The settings are loaded one by one, and a snapshot taken during an
    // edit may mix old and new ones; the request that follows each store brings the rest.
    s.sectionCount = std::min(sectionCount(), maximumSections);
    s.sampleRate = diffuserGraphRate(graph);
    s.diffusion = load(diffusion);
    s.size = load(size);
    s.modDepth = load(modDepth);
    s.modRate = load(modRate);
    s.modRateSpan = load(modRateSpan);
    s.glideRate = load(glideRate);
    s.chaos = load(chaos);
    for (int i = 0; i < s.sectionCount; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        s.delayMs[k] = load(sections[k].delayMs);
        s.gain[k] = load(sections[k].gain);
    }
    return s;
}

void ModDiffuserProcessor::applyRuntimeSnapshot(const ModDiffuserRuntimeSnapshot& snapshot, bool structural) noexcept
{
    // A count that changed is structural whichever request brings it first: new sections have no state yet.
    structural = structural || std::clamp(snapshot.sectionCount, 0, maximumSections) != activeSections;
    // Overwrites activeSections, so the comparison above has to come first. The reset in turn
    // needs the base delays and speed bands computed here.
    applySettings(snapshot);
    if (structural)
        resetModulation();
}

void ModDiffuserProcessor::applySettings(const ModDiffuserRuntimeSnapshot& s) noexcept
{
    const float fs = s.sampleRate > 1.0f ? s.sampleRate : 44100.0f;
    samplesPerMs = fs * 0.001f;
    sampleRate = fs;
    // This is 8190 samples expressed in milliseconds: 170.6 ms at 48000 Hz, 185.7 ms at 44100 Hz.
    // Longer settings are held at this limit.
    maxDelayMs = 8190000.0f / fs;
    activeSections = std::clamp(s.sectionCount, 0, maximumSections);

    depth = clampTo(s.modDepth, 0.0f, maximumModDepthMs);
    rate = clampTo(s.modRate, 0.0f, maximumModRate);
    rateSpan = clampTo(s.modRateSpan, 0.0f, 1.0f);
    glideRateApplied = clampTo(s.glideRate, 0.0f, 1.0f);
    glideCoefficient = DiffusorProcessorBase::glideCoefficient(glideRateApplied);
    chaosAmount = clampTo(s.chaos, 0.0f, 1.0f);
    const float t = chaosAmount;
    // Chaos widens the random steps, allows shorter jumps and spreads the two speed bands. At 0
    // they are 0.28 … 0.4 and 0.82 … 0.98, at 1 they are 0.2 … 0.55 and 0.62 … 1.18, so a gap
    // remains between them throughout.
    targetStep = std::lerp(0.42f, 0.72f, t);
    minJump = std::lerp(0.1f, 0.035f, t);
    maxJump = std::lerp(0.88f, 0.96f, t);
    edgeMargin = std::lerp(0.06f, 0.025f, t);
    rateStep = std::lerp(0.24f, 0.4f, t);
    slowRateLow = std::lerp(0.28f, 0.2f, t);
    slowRateHigh = std::lerp(0.4f, 0.55f, t);
    fastRateLow = std::lerp(0.82f, 0.62f, t);
    fastRateHigh = std::lerp(0.98f, 1.18f, t);
    modulationOff = depth <= 0.0f || rate <= 0.0f;

    for (int i = 0; i < activeSections; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        // Size scales only the part above the minimum: 0 puts every section on the minimum delay,
        // 1 keeps the delay as set.
        baseDelayMs[k] = std::min(maxDelayMs, std::max(minimumDelayMs, (s.delayMs[k] - minimumDelayMs) * s.size + minimumDelayMs));
        sectionGain[k] = std::min(gainLimit, std::max(-gainLimit, s.gain[k] * s.diffusion));
    }

    // Before the first initialisation there are no positions or segments to adapt; initModulation
    // builds them from the values above.
    if (! modulationReady)
        return;
    for (int i = 0; i < activeSections; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        if (modulationOff)
        {
            // Only the motion is stopped here; processSample then puts the position on the
            // window's lower edge.
            increment[k] = 0.0f;
            targetPhase[k] = 0.0f;
            direction[k] = 0;
            continue;
        }
        const float high = windowTop(center[k]);
        if (! (high > center[k] + emptyWindowMs))
            continue;
        // The positions stay; each segment is re-read against the new window and speed.
        targetPhase[k] = clampTo((segmentEnd[k] - center[k]) / (high - center[k]), 0.0f, 1.0f);
        // A segment that has practically ended gets a new target at once. One still under way
        // keeps its end and only has its speed worked out again, since rate, span or sample rate
        // may have changed. An end now outside the window is replaced in processSample.
        if (std::abs(segmentEnd[k] - position[k]) <= settledMs)
            chooseNewSegment(i, center[k], high);
        else
            recomputeIncrement(i);
    }
}

float ModDiffuserProcessor::windowTop(float low) const noexcept
{
    // The top is cut at the longest delay, so a window near the limit narrows, and one whose lower
    // edge sits on the limit is empty and does not move.
    return std::min(maxDelayMs, std::max(minimumDelayMs, low + depth));
}

void ModDiffuserProcessor::resetModulation() noexcept
{
    modulationReady = false;
    bank.clear();
    for (auto* values : { &position, &segmentEnd, &center, &increment, &targetPhase, &rateWalk, &rateFactor })
        values->fill(0.0f);
    direction.fill(0);
    positionSeed.fill(0);
    rateSeed.fill(0);
    lfsrState = 0xACE1;
    hashKeyA = 0xACE1;
    hashKeyB = 0x0CE1;
    lfsrCounter = 0;
    // Starts again from the same seed, so with unchanged settings every reset repeats the same
    // wandering.
    initModulation();
}

void ModDiffuserProcessor::initModulation() noexcept
{
    for (auto& line : bank.lines)
        line.writeIndex = 0;
    lfsrCounter = 0;

    const std::uint32_t m = mix32(seed, 0x6D2B79F5u);
    // Only the low 16 bits seed the register, and they can be 0 although the mixed word is not, so
    // 0 is replaced before the first step.
    const auto low = static_cast<std::uint16_t>(m & 0xFFFFu);
    lfsrState = registerStep(low != 0 ? low : std::uint16_t { 0xACE1 });
    hashKeyA = lfsrState;
    hashKeyB = rotateLeft(lfsrState, 4);

    for (int i = 0; i < activeSections; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        center[k] = baseDelayMs[k];
        // Joins section and instance, so neighbouring sections and modules start apart; section 0
        // of seed 1 gets 977 + 1234567 = 1235544. Two different keys then turn this one value into
        // separate seeds for position and speed.
        const std::uint32_t h = static_cast<std::uint32_t>(i) * 34567u + seed * 977u + 1234567u;
        positionSeed[k] = mix32(h, 0x243F6A88u);
        rateSeed[k] = mix32(h, 0x85EBCA6Bu);
        const float high = windowTop(center[k]);
        if (modulationOff || center[k] + emptyWindowMs >= high)
        {
            position[k] = segmentEnd[k] = center[k];
            increment[k] = targetPhase[k] = rateWalk[k] = rateFactor[k] = 0.0f;
            direction[k] = 0;
            continue;
        }
        const float u1 = nextUniform(positionSeed[k]);
        // Start and end coincide, a segment of no length, until chooseNewSegment below sets a real
        // end. That call reads the position, the phase and the speed walk, so they have to be set
        // first.
        position[k] = segmentEnd[k] = center[k] + (high - center[k]) * u1;
        targetPhase[k] = u1;
        const float u2 = nextUniform(rateSeed[k]);
        rateWalk[k] = u2;
        rateFactor[k] = rateCurve(u2);
        increment[k] = 0.0f;
        direction[k] = 0;
        chooseNewSegment(i, center[k], high);
    }
    modulationReady = true;
}

void ModDiffuserProcessor::stepRegister() noexcept
{
    // The register runs through 65535 states before it repeats, at 64 samples a step about 95
    // seconds at 44100 Hz. The second key is the same state rotated by 4 bits, which lets hashA
    // and hashB differ for equal arguments.
    lfsrState = registerStep(lfsrState);
    hashKeyA = lfsrState;
    hashKeyB = rotateLeft(lfsrState, 4);
}

float ModDiffuserProcessor::hashA(int section, int key) const noexcept { return hashRandom(section, key, hashKeyA); }

float ModDiffuserProcessor::hashB(int section, int key) const noexcept { return hashRandom(section, key, hashKeyB); }

// Speeds come from two bands, slow and fast, so a section either drifts or sweeps.
float ModDiffuserProcessor::rateCurve(float x) const noexcept
{
    x = clampTo(x, 0.0f, 1.0f);
    // Each half of the range covers one band: with chaos at 0, 0.25 gives 0.34 and 0.75 gives 0.9.
    if (x < 0.5f)
        return std::lerp(slowRateLow, slowRateHigh, 2.0f * x);
    return std::lerp(fastRateLow, fastRateHigh, 2.0f * (x - 0.5f));
}

void ModDiffuserProcessor::recomputeIncrement(int section) noexcept
{
    const auto k = static_cast<std::size_t>(section);
    const float d = segmentEnd[k] - position[k];
    // An increment of 0 is also the sign for processSample that the section needs a new segment.
    if (std::abs(d) <= arrivedMs || rate <= 0.0f)
    {
        direction[k] = 0;
        increment[k] = 0.0f;
        return;
    }
    direction[k] = d >= 0.0f ? 1 : -1;
    // Milliseconds of delay per sample, signed by direction. The span blends between the plain
    // rate and the section's own factor: span 0.5 and factor 0.9 give 0.95 times the rate.
    increment[k] = std::lerp(1.0f, rateFactor[k], rateSpan) * rate / sampleRate * static_cast<float>(direction[k]);
}

void ModDiffuserProcessor::chooseNewSegment(int section, float low, float high) noexcept
{
    const auto k = static_cast<std::size_t>(section);
    const float range = high - low;
    if (range <= emptyWindowMs)
    {
        increment[k] = 0.0f;
        targetPhase[k] = 0.0f;
        direction[k] = 0;
        position[k] = segmentEnd[k] = low;
        return;
    }
    const float c = clampTo((position[k] - low) / range, 0.0f, 1.0f);

    // The difference of two draws is centred on 0, so the speed drifts both ways without a bias.
    // Keys 11 and 12 are kept apart from those of the position draws below.
    rateWalk[k] = reflect(rateWalk[k] + (hashB(section, 11) - hashB(section, 12)) * rateStep);
    rateFactor[k] = rateCurve(rateWalk[k]);

    float v = targetPhase[k];
    bool accepted = false;
    for (int t = 0; t < 5 && ! accepted; ++t)
    {
        // Each try walks on from the last one rather than from the start, with its own pair of
        // keys, 101 and 102 up to 109 and 110; repeated keys would repeat the same step.
        v = reflect(v + (hashA(section, 101 + 2 * t) - hashA(section, 102 + 2 * t)) * targetStep);
        accepted = std::abs(v - c) >= minJump;
    }
    if (! accepted)
    {
        // The walk stayed too close: jump away, off the nearer edge or to a random side.
        float w = c <= edgeMargin ? 1.0f : (c >= 1.0f - edgeMargin ? -1.0f : (hashA(section, 31) < 0.5f ? -1.0f : 1.0f));
        float room = w > 0.0f ? 1.0f - c : c;
        // Turns round when the chosen side is too short. With chaos at 0 and c = 0.92, going up
        // leaves 0.08, less than 0.1, so the jump goes down with room 0.92, cut to 0.88. Draws
        // averaging 0.5 make it 0.49, and the target is 0.43.
        if (room < minJump)
        {
            w = -w;
            room = w > 0.0f ? 1.0f - c : c;
        }
        float jump = std::min(room, maxJump);
        if (jump > minJump)
            jump = std::lerp(minJump, jump, (hashA(section, 41) + hashA(section, 37)) * 0.5f);
        v = clampTo(c + w * jump, 0.0f, 1.0f);
    }
    segmentEnd[k] = low + v * range;
    targetPhase[k] = v;
    // Comes last, because it derives direction and speed from the segment end and rate factor
    // stored above.
    recomputeIncrement(section);
}

void ModDiffuserProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    // No lines have to be prepared first: the bank was sized for the largest section count in the
    // constructor.
    snapshots.applyAtBinding(*this);
}

void ModDiffuserProcessor::reset()
{
    NodeProcessor::reset();
    resetModulation();
}

void ModDiffuserProcessor::resetDsp(const GraphCore::GraphEngineValues*) { snapshots.applyNow(*this); }

void ModDiffuserProcessor::processSample()
{
    if (audioOutputs.empty())
        return;
    snapshots.pickUp(*this);
    // Read after pickUp, which may apply a snapshot with another section count.
    const int n = activeSections;
    if (n <= 0)
    {
        audioOutputs[0] = 0.0f;
        return;
    }
    if (! modulationReady)
        initModulation();
    if (! modulationOff && ++lfsrCounter >= samplesPerRegisterStep)
    {
        lfsrCounter = 0;
        stepRegister();
    }

    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        // The whole window, and the segment running in it, follow the glided base.
        float d = baseDelayMs[k] - center[k];
        if (glideCoefficient < 1.0f)
            d *= glideCoefficient;
        // The same shift goes to the window, the position and the segment end, so the place inside
        // the window is kept while the base glides. From 50 to 60 ms with a coefficient of 0.001,
        // the first sample moves all three by 0.01 ms.
        center[k] += d;
        position[k] += d;
        segmentEnd[k] += d;

        const float high = windowTop(center[k]);
        if (center[k] + emptyWindowMs >= high || rate <= 0.0f)
        {
            position[k] = segmentEnd[k] = center[k];
            increment[k] = targetPhase[k] = 0.0f;
            direction[k] = 0;
            continue;
        }
        // An increment of 0 means there is no running segment; the other two tests catch an end
        // that a narrower or shifted window has left outside.
        if (increment[k] == 0.0f || center[k] > segmentEnd[k] || segmentEnd[k] > high)
            chooseNewSegment(i, center[k], high);
        const float remaining = segmentEnd[k] - position[k];
        if (increment[k] == 0.0f || std::abs(increment[k]) >= std::abs(remaining))
        {
            // Lands exactly on the end instead of stepping past it; the new segment starts moving
            // with the next sample.
            position[k] = segmentEnd[k];
            chooseNewSegment(i, center[k], high);
        }
        else
        {
            if (direction[k] != (remaining >= 0.0f ? 1 : -1))
                recomputeIncrement(i);
            position[k] += increment[k];
        }
    }

    // A window that glided up past the lines' end still reads within them.
    const float limit = bank.lines.front().maxDelay;
    // Without an input the sections are fed silence but still run, so what the lines hold rings
    // out.
    float x = audioInputs.empty() ? 0.0f : audioInputs[0];
    for (int i = 0; i < n; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        x = bank.allpassStep(i, x, std::min(position[k] * samplesPerMs, limit), sectionGain[k]);
    }
    audioOutputs[0] = x;
}

std::shared_ptr<GraphCore::NodeProcessor> ModDiffuserProcessor::clone() const
{
    auto copy = std::static_pointer_cast<ModDiffuserProcessor>(makeModDiffuserProcessor(graph));
    copy->initialiseNode();
    copy->copySectionsFrom(*this);
    const std::pair<const std::atomic<float>*, std::atomic<float>*> settings[] = {
        { &modDepth, &copy->modDepth }, { &modRate, &copy->modRate }, { &modRateSpan, &copy->modRateSpan }, { &chaos, &copy->chaos }
    };
    // copySectionsFrom covers only the shared settings. These four are copied twice, as atomics
    // for the DSP and as parameter values below, so that the two agree.
    for (const auto& [from, to] : settings)
        to->store(load(*from), std::memory_order_relaxed);
    const std::pair<const Parameter*, Parameter*> values[] = { { modDepthParameter, copy->modDepthParameter },
                                                               { modRateParameter, copy->modRateParameter },
                                                               { modRateSpanParameter, copy->modRateSpanParameter },
                                                               { chaosParameter, copy->chaosParameter } };
    for (const auto& [from, to] : values)
        if (from != nullptr && to != nullptr)
            to->setFloatValue(from->value);
    // A clone sounds like its source but wanders its own way.
    copy->seed = nextSeed();
    // The constructor drew its positions from the earlier seed, so a structural application is
    // needed to start the wandering again from the new seed and the copied settings.
    copy->applyRuntimeSnapshot(copy->captureRuntimeSnapshot(), true);
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeModDiffuserProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ModDiffuserProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
