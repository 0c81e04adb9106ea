/*
 * Shifts pitch by reading a ring of past input at another speed than it is written. The read delay
 * drifts by 1 − ratio per sample, and when it reaches the edge of its window it is spliced to the
 * other edge, at a spot whose waveform resembles the recent output, with a crossfade. A
 * zero-crossing tracker supplies the period that sets the window length and the width of the
 * splice search. The rings belong to PitchVoiceMemory and are only borrowed, so they must be
 * allocated for the rate and outlive their use. prepare comes before process; settings may arrive
 * before or after it.
 */
#include "PitchShiftEngine.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>

namespace Vostrelle::Quillmere::Processors
{

namespace
{
// 3000 ms × 0.001 in single precision: the history's room for the window and the splice search.
constexpr float historyMarginSeconds = 3.0000002f;
// The history's reads never come within this many samples of the ring's end.
constexpr int historyGuard = 8;
constexpr int minimumRingLength = 2048;
// Four octaves, which limits the playback ratio to between 1/16 and 16.
constexpr float maximumShiftCents = 4800.0f;
// The tracker's reference for note numbers: note 69 is 440 Hz.
constexpr float referenceNote = 69.0f;
constexpr float referenceHz = 440.0f;
using SharedMath::twoPi;

// Halves away from zero; the values here are sample counts of at most a few million.
int nearest(double x) noexcept { return static_cast<int>(std::round(x)); }

// The upper bound is tested first, which decides the result only when lo > hi.
template <typename T>
T clampHigh(T x, T lo, T hi) noexcept
{
    // Unlike std::clamp this is defined for lo above hi: with lo 10 and hi 3, an x of 5 gives 3
    // and an x of 1 gives 10. A NaN fails both tests and comes back unchanged.
    if (x > hi)
        return hi;
    if (x < lo)
        return lo;
    return x;
}

// Ring lengths must be powers of two, because indices are wrapped with a mask of length − 1. An n
// of 1 or less gives 1.
int powerOfTwoAtLeast(long long n) noexcept
{
    long long length = 1;
    while (length < n)
        length <<= 1;
    return static_cast<int>(length);
}
} // namespace

// Sizes the history for the longest delay, so a later delay change needs no new memory. Both rings
// are zeroed here, and the untouched flag lets the first prepare skip clearing them again.
void PitchVoiceMemory::allocate(double rate)
{
    history.assign(static_cast<std::size_t>(PitchShiftEngine::historyLengthFor(rate, PitchShiftEngine::maximumDelayMs)),
                   0.0f);
    output.assign(static_cast<std::size_t>(PitchShiftEngine::outputHistoryLengthFor(rate)), 0.0f);
    sampleRate = rate;
    untouched = true;
}

void OnePoleLowpass::setCutoff(double sampleRate, float hz) noexcept
{
    const float limited = clampHigh(hz, 20.0f, static_cast<float>(0.97 * sampleRate / 2.0));
    // The coefficients add up to 1, so a constant input passes at full level. For 1000 Hz at a
    // rate of 48000, b is about 0.877 and a about 0.123.
    b = static_cast<float>(std::exp(-static_cast<double>(twoPi) * limited / sampleRate));
    a = 1.0f - b;
}

int PitchShiftEngine::historyLengthFor(double sampleRate, float maxDelayMs) noexcept
{
    // Worked in single precision, as the lengths were always worked out.
    const auto fs = static_cast<float>(std::max(sampleRate, 1.0));
    // At 48000 Hz and a delay limit of 1000 ms this is 144000 + 48000 + 64 = 192064 samples, which
    // rounds up to a ring of 262144. Negative parts count as 0.
    const long long margin = std::max(nearest(historyMarginSeconds * fs), 0);
    const long long delay = std::max(nearest(maxDelayMs * 0.001f * fs), 0);
    return powerOfTwoAtLeast(std::max<long long>(minimumRingLength, margin + delay + 64));
}

int PitchShiftEngine::outputHistoryLengthFor(double sampleRate) noexcept
{
    // At 48000 Hz this is 12000 + 64 samples, giving a ring of 16384. The splice search looks back
    // into it for the output it has to match.
    const long long quarterSecond = std::max(nearest(0.25 * std::max(sampleRate, 1.0)), 0);
    return powerOfTwoAtLeast(std::max<long long>(minimumRingLength, quarterSecond + 64));
}

// prepare derives its masks from the rate without looking at the real sizes, so memory has to pass
// this test before it is prepared for that rate. Larger rings also fit; just their first part is
// then used.
bool PitchShiftEngine::fits(const PitchVoiceMemory& memory, double sampleRate) noexcept
{
    return memory.history.size() >= static_cast<std::size_t>(historyLengthFor(sampleRate, maximumDelayMs))
           && memory.output.size() >= static_cast<std::size_t>(outputHistoryLengthFor(sampleRate));
}

float PitchShiftEngine::antiAliasBlendAmount(float r) noexcept
{
    // Written as a negation so that a NaN ratio also gives 0. Between the two limits the amount
    // rises linearly: a ratio of 4 gives 1.5 / 3.5 × 0.12, about 0.051.
    if (! (r > 2.5f))
        return 0.0f;
    if (r >= 6.0f)
        return 0.12f;
    return (r - 2.5f) / 3.5f * 0.12f;
}

float PitchShiftEngine::octaveAmount(float r) noexcept
{
    // Measures the distance from unity alike in both directions: ratios 2 and 0.5 both give 0.4,
    // and from two and a half octaves on the result stays at 1. The floor keeps the logarithm
    // finite for a ratio of 0.
    return clampHigh(std::fabs(std::log2(std::max(r, 1.0e-6f))) / 2.5f, 0.0f, 1.0f);
}

void PitchShiftEngine::prepare(double rate, PitchVoiceMemory& memory) noexcept
{
    sampleRate = std::max(rate, 1.0);
    const int length = historyLengthFor(sampleRate, maximumDelayMs);
    history = memory.history.data();
    // The mask works because the length is a power of two; it also wraps negative indices to the
    // end of the ring.
    historyMask = length - 1;
    maxDelay = static_cast<float>(length - historyGuard);
    outputHistory = memory.output.data();
    outputMask = outputHistoryLengthFor(sampleRate) - 1;

    // The tracker's state is cleared here and not in restart, so reset keeps the period and
    // confidence learnt so far.
    previousInput = 0.0f;
    dcBlocked = 0.0f;
    previousDcBlocked = 0.0f;
    samplesSinceCrossing = 0;
    trackedPeriod = 0.0f;
    confidence = 0.0f;
    power = 0.0f;
    hasPeriod = false;

    antiAlias.setCutoff(sampleRate, clampHigh(static_cast<float>(0.45 * sampleRate), 20.0f,
                                              static_cast<float>(0.97 * sampleRate / 2.0)));
    // Set before restart, which works out the rate-dependent settings only for a prepared engine.
    prepared = true;
    // Memory that has been played before still holds old audio and must be cleared; freshly
    // allocated rings are zero already.
    restart(! memory.untouched);
    memory.untouched = false;
}

// Drops the borrowed pointers without freeing anything. process reads them unchecked, so it may
// not run again until the next prepare.
void PitchShiftEngine::unprepare() noexcept
{
    prepared = false;
    history = nullptr;
    outputHistory = nullptr;
    historyMask = 0;
    outputMask = 0;
}

void PitchShiftEngine::reset() noexcept { restart(true); }

void PitchShiftEngine::restart(bool clearRings) noexcept
{
    // An engine without memory has no rings to clear, but its positions and flags are still set
    // back.
    if (clearRings && history != nullptr)
    {
        std::fill(history, history + historyMask + 1, 0.0f);
        std::fill(outputHistory, outputHistory + outputMask + 1, 0.0f);
    }
    writeIndex = 0;
    outputWriteIndex = 0;
    outputCount = 0;
    antiAlias.z = 0.0f;
    // These delays are placeholders: with positionInitialised false, the next process puts the
    // read head at an edge of the window.
    readDelay = 64.0;
    fromDelay = 64.0;
    toDelay = 64.0;
    splicing = false;
    crossfadeCounter = 0;
    crossfadeLength = 1;
    positionInitialised = false;
    windowInitialised = false;
    windowSmoothed = static_cast<float>(std::max(nearest(0.02 * sampleRate), 0));
    // Far from the cutoffs in use at audio rates, so the first blended sample works out fresh
    // filter coefficients.
    lastCutoff = -1.0f;
    havePreviousOffset = false;
    previousOffset = 0.0f;
    previousDirection = 0;
    if (prepared)
        updateSettings();
}

// Settings given before prepare are just kept, since the sample counts need the rate. The read
// position is left alone, so a change does not restart the sound.
void PitchShiftEngine::setSettings(const Settings& newSettings) noexcept
{
    settings = newSettings;
    if (prepared)
        updateSettings();
}

float PitchShiftEngine::samples(double ms) const noexcept { return static_cast<float>(ms * (sampleRate * 0.001)); }

void PitchShiftEngine::updateSettings() noexcept
{
    // 1200 cents give a ratio of 2, and −1200 give 0.5.
    ratio = std::exp2(clampHigh(settings.shiftCents, -maximumShiftCents, maximumShiftCents) / 1200.0f);
    octave = octaveAmount(ratio);
    // Without noticeable depth, process uses the stored ratio and saves an exponential per sample.
    modulated = std::fabs(settings.modAmountCents) > 0.0001f;

    // The default period is that of note minPitch + 12.
    const float lowest =
        std::max(8.0f, referenceHz * std::exp2((settings.minPitch + 12.0f - referenceNote) / 12.0f));
    // With minPitch 33 the note is 45, which is 110 Hz, so the period is about 436 samples at
    // 48000 Hz. The floor of 8 Hz bounds it for very low settings.
    defaultPeriod = static_cast<float>(sampleRate / lowest);
    longestTrackedPeriod = std::max(static_cast<float>(sampleRate / 20.0), 1.6f * defaultPeriod);
    minWindowEdge = samples(2.5);
    crossfadeSamples = samples(clampHigh(settings.crossfadeMs, 0.0f, 100.0f));
    // The gate follows its setting as a linear RMS level: −60 dB is 0.001.
    gateThreshold = static_cast<float>(std::pow(10.0, settings.gateLevel / 20.0));
    // The 4 extra samples keep the four-point read behind the write head even at a delay of 0; 10
    // ms at 48000 Hz become 484.
    delayOffset = static_cast<float>(std::max(nearest(settings.delayMs * 0.001 * sampleRate), 0) + 4);

    // At 48000 Hz crossings 12 samples apart or more are accepted, up to 2400 unless 1.6 default
    // periods are longer. The upper limit is kept above the lower one at unusual rates.
    shortestCrossing = std::max(8, static_cast<int>(sampleRate / 4000.0));
    longestCrossing = std::max(shortestCrossing + 1, nearest(longestTrackedPeriod));
    windowMinimum = static_cast<float>(std::max(nearest(samples(8.0)), 0));
    windowMaximum = static_cast<float>(std::max(nearest(samples(80.0)), 0));
    windowCrossing = static_cast<float>(std::max(nearest(samples(3.0)), 0));
    searchRadiusMinimum = static_cast<float>(std::max(nearest(samples(1.5)), 0));
    // The comparison covers about 6 ms in steps of four samples: 288 samples at 48000 Hz make 72
    // points, before the limits apply.
    matchPoints = clampHigh(std::max(nearest(samples(6.0)), 0) / 4, 16, maximumMatchPoints);
}

float PitchShiftEngine::trackerConfidence() const noexcept { return clampHigh(confidence, 0.0f, 1.0f); }

// Estimates the period by counting samples between upward zero crossings of the DC-blocked input,
// and rates its own reliability as confidence. estimatePeriod decides from that how far to believe
// it.
void PitchShiftEngine::trackPitch(float x) noexcept
{
    // Saturates rather than wrapping after a day of silence.
    if (samplesSinceCrossing < INT_MAX)
        ++samplesSinceCrossing;
    // A running mean square, compared with the gate as its root. It follows level changes over
    // roughly 400 samples.
    power += (x * x - power) * 0.0025f;
    dcBlocked = x - previousInput + 0.995f * dcBlocked;
    previousInput = x;

    const bool belowGate = std::max(gateThreshold, 1.0e-6f) > std::sqrt(std::max(power, 0.0f));
    if (! belowGate && previousDcBlocked <= 0.0f && dcBlocked > 0.0f)
    {
        const int n = samplesSinceCrossing;
        // A crossing outside the accepted range only costs confidence. The period stays, but the
        // count still restarts from this crossing.
        if (n < shortestCrossing || n > longestCrossing)
            confidence += (0.0f - confidence) * 0.02f;
        else if (! hasPeriod)
        {
            trackedPeriod = static_cast<float>(n);
            // Starts well below the 0.8 that estimatePeriod asks for: even perfectly spaced
            // crossings need ten more to get past it.
            confidence = 0.35f;
            hasPeriod = true;
        }
        else
        {
            // A crossing close to the tracked period confirms it and pulls it faster than a distant one.
            const float closeness = clampHigh(
                1.0f - std::fabs(static_cast<float>(n) - trackedPeriod) / std::max(trackedPeriod, 1.0f) * 8.0f, 0.0f,
                1.0f);
            // With a tracked period of 400, a crossing after 410 samples has closeness 0.8 and
            // weight 0.099, so the period moves to about 401. From an eighth of the period away,
            // closeness is 0 and the weight 0.015.
            const float weight = 0.015f + (0.12f - 0.015f) * closeness;
            trackedPeriod += (static_cast<float>(n) - trackedPeriod) * weight;
            confidence += (closeness - confidence) * 0.12f;
        }
        samplesSinceCrossing = 0;
    }
    else
    {
        // Confidence fades once no crossing has come for two of the longest periods, and fades
        // further below the gate, so an old period loses its influence in silence.
        if (samplesSinceCrossing > 2 * longestCrossing)
            confidence += (0.0f - confidence) * 0.0025f;
        if (belowGate)
            confidence += (0.0f - confidence) * 0.005f;
    }
    previousDcBlocked = dcBlocked;
}

float PitchShiftEngine::estimatePeriod(float oct, float conf) const noexcept
{
    // Up to 20.5 ms unshifted, 8 ms from two and a half octaves away.
    const float upper = samples(20.5 - 12.5 * oct);
    const float base = clampHigh(defaultPeriod, minWindowEdge, upper);
    const float tracked = clampHigh(hasPeriod ? trackedPeriod : base, minWindowEdge, upper);
    // Only a confident tracker (above 0.8) moves the period off its default.
    const float t = clampHigh((conf - 0.8f) * 5.0f, 0.0f, 1.0f);
    if (t <= 0.0f)
        return base;
    if (t >= 1.0f)
        return tracked;
    // A gradual blend keeps the window from jumping when confidence passes the threshold: at 0.9
    // the result lies halfway.
    return base + (tracked - base) * t;
}

// Chooses a window of whole periods, so that a jump across it lands near the same phase, and then
// smooths it. The rate given here is the speed of the read delay, the absolute value of 1 − ratio,
// floored by the caller so that the division is defined.
float PitchShiftEngine::windowLength(float oct, float rate, float conf) noexcept
{
    const float period = estimatePeriod(oct, conf);
    // The fewest whole periods (2 … 16) that span the shortest window.
    int periods = 16;
    for (int k = 2; k < 16; k += 2)
    {
        // At 48000 Hz the shortest window is 384 samples: a period of 436 needs two periods, while
        // one of 120 needs four, as three give just 360.
        if (static_cast<float>(k) * period >= windowMinimum)
        {
            periods = k;
            break;
        }
        if (static_cast<float>(k + 1) * period >= windowMinimum)
        {
            periods = k + 1;
            break;
        }
    }
    float window = static_cast<float>(periods) * period;
    // The read head takes at least 3 ms to cross the window.
    if (windowCrossing > window / rate)
        window = windowCrossing * rate;
    window = clampHigh(window, windowMinimum, windowMaximum);

    if (! windowInitialised)
    {
        // The first window is taken as it is; later ones are approached by 0.3 % per sample, so
        // that the edges do not jump under the read head.
        windowSmoothed = window;
        windowInitialised = true;
    }
    else
        windowSmoothed += (window - windowSmoothed) * 0.003f;
    return clampHigh(windowSmoothed, windowMinimum, windowMaximum);
}

float PitchShiftEngine::antiAliasCutoff(float r) const noexcept
{
    const auto half = static_cast<float>(sampleRate / 2.0);
    const float top = 0.97f * half;
    if (r <= 2.5f)
        return top;
    // At 48000 Hz a ratio of 6 gives 16000 Hz, a ratio of 4 stays at the top of 23280 Hz, and a
    // ratio of 12 would give 8000 Hz and is raised to 10000.
    const float cutoff = half / r * 4.0f;
    return cutoff > top ? top : std::max(cutoff, 10000.0f);
}

// Reads between samples with a Catmull-Rom cubic. A delay of 1 is the newest sample, because
// writeIndex already points to the next slot. With writeIndex 10 and a delay of 4.25, the position
// is 5.75: the result lies between samples 5 and 6, and samples 4 and 7 shape the curve.
float PitchShiftEngine::readHistory(double delay) const noexcept
{
    const double position = static_cast<double>(writeIndex) - delay;
    const double whole = std::floor(position);
    const auto t = static_cast<float>(position - whole);
    const int i = static_cast<int>(whole);
    const float p0 = history[(i - 1) & historyMask];
    const float p1 = history[i & historyMask];
    const float p2 = history[(i + 1) & historyMask];
    const float p3 = history[(i + 2) & historyMask];
    const float y = ((((p3 - p0) * 0.5f + (p1 - p2) * 1.5f) * t + (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3)) * t
                     + (p2 - p0) * 0.5f)
                        * t
                    + p1;
    // The cubic may overshoot its four points; the voice never plays beyond them.
    return std::clamp(y, std::min(std::min(p0, p1), std::min(p2, p3)), std::max(std::max(p0, p1), std::max(p2, p3)));
}

double PitchShiftEngine::clampDelay(double delay) const noexcept
{
    // The lower bound keeps the furthest point of the cubic on samples already written; the upper
    // one keeps the reads off the slots about to be overwritten.
    return clampHigh(delay, 4.0, static_cast<double>(maxDelay));
}

void PitchShiftEngine::pushOutputHistory(float value) noexcept
{
    outputHistory[outputWriteIndex] = value;
    outputWriteIndex = (outputWriteIndex + 1) & outputMask;
    // Stops at the ring length. Until then the count tells the splice search how much real output
    // exists since the last restart.
    if (outputCount <= outputMask)
        ++outputCount;
}

// Plays one sample: tracks the pitch, writes the input to the history, finds the window for the
// current ratio, moves the read head or starts a splice, and reads. The order has the tracker see
// the input before any low-pass is blended in, and the read head find the new sample already
// stored.
float PitchShiftEngine::process(float x, float m) noexcept
{
    float r = ratio;
    float oct = octave;
    if (modulated)
    {
        const float cents = clampHigh(clampHigh(m, -1.0f, 1.0f) * settings.modAmountCents + settings.shiftCents,
                                      -maximumShiftCents, maximumShiftCents);
        r = std::exp2(cents / 1200.0f);
        oct = octaveAmount(r);
    }

    trackPitch(x);
    const float conf = trackerConfidence();

    // Large upward shifts fold the top of the spectrum down: a little low-passed input is blended in.
    if (r > 2.5f)
    {
        const float amount = antiAliasBlendAmount(r);
        if (amount > 0.0001f)
        {
            const float cutoff = antiAliasCutoff(r);
            // Recomputing the coefficients takes an exponential, so small movements of a modulated
            // ratio keep the old ones.
            if (std::fabs(cutoff - lastCutoff) > 25.0f)
            {
                antiAlias.setCutoff(sampleRate, cutoff);
                lastCutoff = cutoff;
            }
            antiAlias.z = antiAlias.a * x + antiAlias.b * antiAlias.z;
            x += (antiAlias.z - x) * amount;
        }
    }

    history[writeIndex] = x;
    writeIndex = (writeIndex + 1) & historyMask;

    // A ratio of 1.5 shortens the delay by 0.5 per sample and a ratio of 0.5 lengthens it by 0.5.
    // At a ratio of 1 the delay stands still and no splice is needed.
    const float drift = 1.0f - r;
    const float window = windowLength(oct, std::max(std::fabs(drift), 0.0001f), conf);

    // The read window: from the set delay (pushed back by a guard when shifting up, so that a splice
    // never reads ahead of the write head) over one window length, kept inside the ring.
    float low = delayOffset;
    // Room for the distance the heads travel during a crossfade. At 48000 Hz with a window of 900
    // samples, a 10 ms crossfade and a ratio of 1.5, it is 180 × 0.5 + 8 = 98 samples.
    const float guard = std::max(std::min(0.2f * window, crossfadeSamples), 8.0f) * std::fabs(drift) + 8.0f;
    if (drift < 0.0f)
        low += guard;
    float high = low + window;
    const float limit = maxDelay - guard - 8.0f;
    if (high > limit)
    {
        // Near the end of the ring the whole window moves towards shorter delays, keeping its
        // length.
        const float excess = high - limit;
        low -= excess;
        high -= excess;
    }
    const float windowLow = clampHigh(low, 4.0f, maxDelay - 16.0f);
    const float windowHigh = clampHigh(high, windowLow + 16.0f, maxDelay - 8.0f);

    if (! positionInitialised)
    {
        // Shifting up starts at the long end and shifting down at the short end, so the head has
        // the full window ahead before its first splice.
        readDelay = drift < 0.0f ? windowHigh : windowLow;
        positionInitialised = true;
    }

    // During a splice this step is left out, because crossfadeStep moves both heads itself. A
    // splice started here already plays its first crossfade step in this same sample.
    if (! splicing)
    {
        readDelay += drift;
        if (drift < 0.0f && readDelay <= windowLow)
            startSplice(readDelay, windowHigh, windowLow, windowHigh, r, oct, conf);
        else if (drift > 0.0f && readDelay >= windowHigh)
            startSplice(readDelay, windowLow, windowLow, windowHigh, r, oct, conf);
        else
            readDelay = clampDelay(readDelay);
    }

    const float y = outputGain * (splicing ? crossfadeStep(drift) : readHistory(readDelay));
    pushOutputHistory(y);
    return y;
}

void PitchShiftEngine::startSplice(double current, float target, float windowLow, float windowHigh, float rate,
                                   float oct, float conf) noexcept
{
    fromDelay = clampDelay(current);
    crossfadeCounter = 0;
    // The crossfade lasts a fifth of the window or the set time, whichever is shorter, but at
    // least 8 samples, so it ends well before the new head has crossed the window.
    const auto length =
        static_cast<int>(std::max(8.0f, std::min(0.2f * std::max(windowHigh - windowLow, 16.0f), crossfadeSamples)));
    toDelay = findSpliceTarget(fromDelay, target, windowLow, windowHigh, rate, oct, conf).delay;
    // The jump between the two heads at this moment, taken before either moves; crossfadeStep lets
    // it fade out.
    spliceOffset = readHistory(fromDelay) - readHistory(toDelay);
    splicing = true;
    crossfadeLength = std::max(length, 1);
}

// Looks around the target for the delay whose past best matches the output just played, in three
// passes of finer steps, and then weighs the result against the offset of the previous splice.
PitchShiftEngine::SpliceTarget PitchShiftEngine::findSpliceTarget(double current, float target, float windowLow,
                                                                  float windowHigh, float rate, float oct,
                                                                  float conf) noexcept
{
    // Three quarters of a period on either side span one and a half periods, so a position in
    // phase lies within reach unless the window limits cut the range.
    const float radius =
        static_cast<float>(std::max(static_cast<int>(searchRadiusMinimum), nearest(0.75 * estimatePeriod(oct, conf))));

    SpliceSearch search;
    search.points = matchPoints;
    search.rate = rate;
    search.target = target;
    const float centre = clampHigh(windowLow, 4.0f, maxDelay);
    search.low = clampHigh(centre - radius, 4.0f, maxDelay);
    const float end = clampHigh(windowHigh, centre + 8.0f, maxDelay);
    search.high = clampHigh(end + radius, search.low + 8.0f, maxDelay);

    const float offsetMin = std::max(-radius, std::floor(search.low - target));
    const float offsetMax = std::min(radius, std::ceil(search.high - target));
    // No offset is left inside the limits, so the target itself is used and nothing is remembered
    // for the next splice.
    if (offsetMin > offsetMax)
    {
        havePreviousOffset = false;
        return { clampHigh(target, search.low, search.high), FLT_MAX };
    }

    // A previous offset only carries over between splices in the same direction.
    const int direction = target >= current ? 1 : -1;
    if (direction != previousDirection)
    {
        havePreviousOffset = false;
        previousDirection = direction;
    }

    // The slope around the present position is matched as well, so that the new head continues in
    // the same direction and not just at a similar level.
    search.slopeRef = readHistory(clampDelay(current + 1.0)) - readHistory(clampDelay(current - 1.0));
    float energy = 1.0e-9f + search.slopeRef * search.slopeRef;
    for (int i = 0; i < search.points; ++i)
    {
        const int back = 4 * i + 1;
        // Output from before the last restart counts as silence.
        const float h = outputCount >= back ? outputHistory[(outputWriteIndex - back) & outputMask] : 0.0f;
        matchReference[static_cast<std::size_t>(i)] = h;
        energy += h * h;
    }
    search.energy = energy;

    float best = FLT_MAX;
    float bestDelay = clampHigh(target, search.low, search.high);
    const auto consider = [&](float offset) {
        const float candidate = target + offset;
        const float cost = spliceCost(search, candidate);
        // Only a strictly lower cost replaces the best, so the first of several equal candidates
        // stays, and a NaN cost is refused.
        if (! (cost < best))
            return false;
        best = cost;
        bestDelay = clampHigh(candidate, search.low, search.high);
        return true;
    };

    float bestOffset = 0.0f;
    // Steps of 4, then 1, then 1/8 sample. If the coarse pass settles on 20, the next tries 16 to
    // 24; if that finds 21, the last tries 20 to 22.
    for (float offset = offsetMin; offset <= offsetMax; offset += 4.0f)
        if (consider(offset))
            bestOffset = offset;
    for (float offset = std::max(offsetMin, bestOffset - 4.0f); offset <= std::min(offsetMax, bestOffset + 4.0f);
         offset += 1.0f)
        consider(offset);
    const float relative = bestDelay - target;
    // The small addition keeps rounding from dropping the last step.
    const float subSampleEnd = std::min(relative + 1.0f, offsetMax) + 0.0001f;
    for (float offset = std::max(relative - 1.0f, offsetMin); offset <= subSampleEnd; offset += 0.125f)
        consider(offset);

    // Successive splices keep their offset from the target unless it has become clearly worse.
    if (havePreviousOffset && offsetMin <= previousOffset && previousOffset <= offsetMax
        && std::fabs((bestDelay - target) - previousOffset) > std::max(0.33f * estimatePeriod(oct, conf), 3.0f))
    {
        const float candidate = clampHigh(target + previousOffset, search.low, search.high);
        const float cost = spliceCost(search, candidate);
        // The old offset gives way only to a clearly better one. With a best cost of 0.1, an old
        // cost of 0.25 is kept, as 0.0875 is not above 0.1, while 0.3 gives 0.105 and loses. This
        // avoids hopping between near-equal periods.
        if (! (0.35f * cost > best && cost - best > 1.0e-7f))
        {
            bestDelay = candidate;
            best = cost;
        }
    }

    previousDirection = direction;
    havePreviousOffset = true;
    previousOffset = clampHigh(bestDelay - target, offsetMin, offsetMax);
    return { clampHigh(bestDelay, 4.0f, maxDelay), best };
}

// Scores one candidate delay: the squared difference from the recent output and slope, divided by
// the energies of both sides so that loudness hardly matters. 0 means the same waveform.
float PitchShiftEngine::spliceCost(const SpliceSearch& search, float candidate) const noexcept
{
    const float x = clampHigh(candidate, search.low, search.high);
    // The path the read head would have taken, had it been at x now: every fourth output sample
    // backwards, stepped by the playback rate in the history. Reference i is the output of 4i + 1 samples
    // ago (this sample's output is not played yet), which that head read r·(4i + 1) samples further back.
    float mismatch = 0.0f;
    float candidateEnergy = 1.0e-9f;
    for (int i = 0; i < search.points; ++i)
    {
        const float y = readHistory(clampDelay(x + search.rate * static_cast<float>(4 * i + 1)));
        const float difference = matchReference[static_cast<std::size_t>(i)] - y;
        mismatch += difference * difference;
        candidateEnergy += y * y;
    }
    const float slope = readHistory(clampDelay(x + 1.0)) - readHistory(clampDelay(x - 1.0));
    const float slopeDifference = search.slopeRef - slope;
    const float distance = x - search.target;
    // The distance term mainly settles near ties in favour of the target: 100 samples away adds
    // just 0.0001.
    return (mismatch + slopeDifference * slopeDifference)
               / (std::sqrt(search.energy * (candidateEnergy + slope * slope)) + 1.0e-9f)
           + 1.0e-8f * distance * distance;
}

float PitchShiftEngine::crossfadeStep(float drift) noexcept
{
    const int n = crossfadeLength;
    const float g = n > 1 ? static_cast<float>(crossfadeCounter) / static_cast<float>(n - 1) : 1.0f;
    const float u = clampHigh(g, 0.0f, 1.0f);
    // A smooth S-curve from 0 to 1 with no slope at either end, so the crossfade begins and ends
    // without a kink.
    const float mix = u * u * (3.0f - 2.0f * u);
    const float from = readHistory(clampDelay(fromDelay));
    const float to = readHistory(clampDelay(toDelay));
    // The incoming head starts out carrying the whole difference of the splice moment, which fades out
    // quadratically while the mix moves over.
    const float remaining = 1.0f - mix;
    // At the first step mix is 0 and only the old head sounds; halfway, the new head carries a
    // quarter of spliceOffset; at the last step the offset is gone.
    const float y = remaining * from + mix * (to + remaining * remaining * spliceOffset);

    ++crossfadeCounter;
    if (crossfadeCounter >= n)
    {
        // The new head becomes the single read head. Its drift is not added here, since the next
        // call of process adds it before reading.
        readDelay = toDelay;
        splicing = false;
    }
    else
    {
        // Both heads follow the current drift, so modulation keeps bending the pitch during a
        // crossfade.
        fromDelay = clampDelay(fromDelay + drift);
        toDelay = clampDelay(toDelay + drift);
    }
    return y;
}

} // namespace Vostrelle::Quillmere::Processors
