/*
 * Turns one input into up to 64 delayed copies, each with its own left and right gain, summed onto
 * two outputs. parameterChanged stores a setting and raises tapsDirty for tap positions or
 * gainsDirty for levels and pans. processSample takes those flags, rebuilds the tap table through
 * rebuildTaps or rebuildGains, and then reads and writes the line. The order inside processSample
 * matters: new memory and a new rate are taken up first, because the taps are fitted to both, and
 * the line is grown only after the taps have set requiredLength. bindAudioIo has to provide the
 * memory before any sound can pass.
 */
#include "MultiTapsProcessor.h"

#include "DelaySupport.h"

#include "processors/basic/AudioMathSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Vostrelle::Quillmere::Processors
{

const std::string multiTapsProcessorTypeId { "MultiTapsProcessor" };

using namespace DelaySupport;

namespace
{
// The line keeps this many samples beyond its longest tap.
constexpr int lineHeadroom = 10;

// Keeps `value` if it lies in 0 … `last`, else gives `fallback`: oneOf(9, 4, 0) is 0. The range
// check is enough because the shape enumerations have no gaps, and callers pass the shape's
// initial setting as the fallback.
int oneOf(int value, int last, int fallback) noexcept { return value >= 0 && value <= last ? value : fallback; }

// The 32-bit PCG-RXS-M-XS hash of `value`.
std::uint32_t pcgHash(std::uint32_t value) noexcept
{
    // Unsigned arithmetic wraps modulo 2^32, so the overflow here is well defined and the result
    // is the same on every platform.
    const std::uint32_t state = value * 747796405u + 2891336453u;
    const std::uint32_t word = ((state >> ((state >> 28u) + 4u)) ^ state) * 277803737u;
    return (word >> 22u) ^ word;
}

// The relative spacing in front of tap `i` of `n`. Only the ratios count, since rebuildTaps
// divides by the sum: three linearly increasing taps weigh 1.1, 2.1 and 3.1, so a length of 630 ms
// gives spacings of 110, 210 and 310 ms and taps at 110, 320 and 630 ms.
float spacingWeight(int shape, int i, int n, float base) noexcept
{
    // A base this close to 1 makes both exponential shapes equal to constant spacing, without
    // calling pow.
    const bool flat = std::fabs(base - 1.0f) <= 1.0e-6f;
    switch (shape)
    {
        case MultiTapsLinearIncreasingSpacing: return static_cast<float>(i + 1) + 0.1f;
        case MultiTapsLinearDecreasingSpacing: return static_cast<float>(n - i) + 0.1f;
        case MultiTapsExponentialIncreasingSpacing: return flat ? 1.0f : std::pow(base, static_cast<float>(i));
        case MultiTapsExponentialDecreasingSpacing:
            // The exponent counts down to 0 at the last tap: with base 1.5 and four taps the
            // weights are 3.375, 2.25, 1.5 and 1.
            return flat ? 1.0f : std::pow(base, static_cast<float>(std::max(0, n - i - 1)));
        default: return 1.0f;
    }
}
} // namespace

// The longest tap is 650 x 1.85 = 1202.5 ms, or 57720 samples at 48 kHz. rebuildTaps adds
// lineHeadroom to its longest tap, so the line can ask for 57730 there.
int MultiTapsProcessor::memoryLengthFor(float sampleRate) noexcept
{
    // One more than the rounding of the longest tap can reach.
    return DelaySupport::ringLength(longestTapMs, sampleRate, lineHeadroom + 2, lineHeadroom);
}

void MultiTapsProcessor::computeAmplitudes(int shape, float alpha, std::span<float> levels) noexcept
{
    const int n = static_cast<int>(levels.size());
    // A single tap gets full level; the ramp below would divide 0 by 0. An empty span passes
    // through untouched, as the loop does not run.
    if (n == 1)
    {
        levels[0] = 1.0f;
        return;
    }
    // Alpha 0 … 1 becomes a base of 1 … 2, and the exponential shapes divide by it once per step
    // away from the loudest tap. With alpha 0.5, four decreasing taps get 1, 0.667, 0.444 and
    // 0.296.
    const float a = 1.0f + clampSetting(alpha, 0.0f, 1.0f);
    const bool flat = std::fabs(a - 1.0f) <= 1.0e-6f;
    for (int i = 0; i < n; ++i)
    {
        const float x = static_cast<float>(i) / static_cast<float>(n - 1);
        float level = 1.0f;
        switch (shape)
        {
            // The linear ramps reach zero, so the first tap of an increasing shape and the last of
            // a decreasing one are silent: five decreasing taps get 1, 0.75, 0.5, 0.25 and 0.
            case MultiTapsAmpLinearIncreasing: level = x; break;
            case MultiTapsAmpLinearDecreasing: level = 1.0f - x; break;
            case MultiTapsAmpExponentialIncreasing:
                level = flat ? 1.0f : std::pow(a, -static_cast<float>(std::max(0, n - i - 1)));
                break;
            case MultiTapsAmpExponentialDecreasing: level = flat ? 1.0f : std::pow(a, -static_cast<float>(i)); break;
            default: break;
        }
        levels[static_cast<std::size_t>(i)] = std::max(level, 0.0f);
    }
}

void MultiTapsProcessor::computePans(int shape, std::span<float> pans) noexcept
{
    const int n = static_cast<int>(pans.size());
    // A single tap sits in the centre whatever the shape, even for Left and Right, which also
    // avoids the division by n - 1 below.
    if (n == 1)
    {
        pans[0] = 0.0f;
        return;
    }
    // The number of outward steps, so that the outermost taps reach magnitude 1. For two or three
    // taps there is just one step.
    const float spreadDivisor = n >= 4 ? static_cast<float>(n / 2) : 1.0f;
    // The number of right-left pairs, an odd last tap counting as one. The magnitude falls by 1 /
    // mergeDivisor per pair and so ends just short of the centre.
    const float mergeDivisor = (n + 1) / 2 >= 2 ? static_cast<float>((n + 1) / 2) : 1.0f;
    for (int i = 0; i < n; ++i)
    {
        const float x = static_cast<float>(i) / static_cast<float>(n - 1);
        float pan = 0.0f;
        switch (shape)
        {
            case MultiTapsPanLeft: pan = -1.0f; break;
            case MultiTapsPanRight: pan = 1.0f; break;
            case MultiTapsPanLeftToRight: pan = 2.0f * x - 1.0f; break;
            case MultiTapsPanRightToLeft: pan = 1.0f - 2.0f * x; break;
            case MultiTapsPanSpreadFromCenter:
                // Taps step outwards, alternately right and left.
                if (i > 0)
                {
                    // The power of 1.5 draws the inner taps closer to the centre. Five taps land
                    // at 0, 0.354, -0.354, 1 and -1.
                    const float magnitude = std::pow(
                        std::clamp(static_cast<float>((i - 1) / 2 + 1) / spreadDivisor, 0.0f, 1.0f), 1.5f);
                    pan = i % 2 == 1 ? magnitude : -magnitude;
                }
                break;
            case MultiTapsPanMergeToCenter:
            {
                // Taps alternate right and left while moving inwards.
                const float magnitude =
                    std::pow(std::clamp(1.0f - static_cast<float>(i / 2) / mergeDivisor, 0.0f, 1.0f), 1.5f);
                // Four taps land at 1, -1, 0.354 and -0.354.
                pan = i % 2 == 0 ? magnitude : -magnitude;
                break;
            }
            // Starts on the left, unlike the two shapes above, whose first panned tap goes right.
            case MultiTapsPanAlternating: pan = i % 2 == 0 ? -1.0f : 1.0f; break;
            default: break;
        }
        pans[static_cast<std::size_t>(i)] = std::clamp(pan, -1.0f, 1.0f);
    }
}

float MultiTapsProcessor::scatterFactor(int index, float amount) noexcept
{
    // Written as a negated comparison so that NaN also gives the neutral factor.
    if (! (amount > 0.0f))
        return 1.0f;
    const float rho = std::min(amount, 1.0f);
    // Dividing by 2^32 puts u in 0 … 1, so the factor runs from 0.15 to 1.85 at full amount and
    // from 0.575 to 1.425 at 0.5. It stays positive, which keeps the taps in order however
    // strongly they are scattered.
    const double u = static_cast<double>(pcgHash(static_cast<std::uint32_t>(index) + 1u)) / 4294967296.0;
    return 1.0f + 0.85f * rho * static_cast<float>(2.0 * u - 1.0);
}

MultiTapsProcessor::MultiTapsProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string MultiTapsProcessor::getDisplayName() const { return "MultiTaps"; }

std::string MultiTapsProcessor::getTypeName() const { return multiTapsProcessorTypeId; }

void MultiTapsProcessor::declarePins()
{
    using namespace GraphCore;
    // The order of the output pins fixes the sides: processSample writes left to output 0 and
    // right to output 1.
    addInputPin(PinKindAudio, ensureBuiltinInputGroup(PinKindAudio));
    const auto outputs = ensureBuiltinOutputGroup(PinKindAudio);
    addOutputPin(PinKindAudio, outputs);
    addOutputPin(PinKindAudio, outputs);
}

void MultiTapsProcessor::declareParameters()
{
    // The starting values come from the atomics, not from constants, so settings stored before
    // this runs become the parameters' initial values.
    const auto load = [](const auto& field) { return field.load(std::memory_order_relaxed); };
    numberTapsParameter = addFloatParameter("numbertaps", "Number Taps", 0.0f, static_cast<float>(maximumTaps), "",
                                            load(numberTaps));
    lengthParameter = addFloatParameter("length", "Length", 0.0f, maximumLengthMs, "ms", load(lengthMs));
    randomizingParameter = addFloatParameter("randomizing", "Randomizing", 0.0f, 1.0f, "", load(randomizing));
    delayAlphaParameter = addFloatParameter("delayalpha", "Delay Alpha", 0.0f, 1.0f, "", load(delayAlpha));
    widthParameter = addFloatParameter("width", "Width", -1.0f, 1.0f, "", load(width));
    ampAlphaParameter = addFloatParameter("ampalpha", "Amp Alpha", 0.0f, 1.0f, "", load(ampAlpha));
    ampShapeParameter = addChoiceParameter("ampshape", "Amp Shape",
                                           { { MultiTapsAmpConstant, "Constant" },
                                             { MultiTapsAmpLinearIncreasing, "Linear Increasing" },
                                             { MultiTapsAmpLinearDecreasing, "Linear Decreasing" },
                                             { MultiTapsAmpExponentialIncreasing, "Exponential Increasing" },
                                             { MultiTapsAmpExponentialDecreasing, "Exponential Decreasing" } },
                                           load(ampShape), "MultiTapsAmpShape");
    delayShapeParameter = addChoiceParameter("delayshape", "Delay Shape",
                                             { { MultiTapsConstantSpacing, "Constant Spacing" },
                                               { MultiTapsLinearIncreasingSpacing, "Linear Increasing Spacing" },
                                               { MultiTapsLinearDecreasingSpacing, "Linear Decreasing Spacing" },
                                               { MultiTapsExponentialIncreasingSpacing, "Exponential Increasing Spacing" },
                                               { MultiTapsExponentialDecreasingSpacing, "Exponential Decreasing Spacing" } },
                                             load(delayShape), "MultiTapsDelayShape");
    panShapeParameter = addChoiceParameter("panshape", "Pan Shape",
                                           { { MultiTapsPanLeft, "Left" },
                                             { MultiTapsPanRight, "Right" },
                                             { MultiTapsPanCenter, "Center" },
                                             { MultiTapsPanLeftToRight, "Left To Right" },
                                             { MultiTapsPanRightToLeft, "Right To Left" },
                                             { MultiTapsPanSpreadFromCenter, "Spread From Center" },
                                             { MultiTapsPanMergeToCenter, "Merge To Center" },
                                             { MultiTapsPanAlternating, "Alternating" } },
                                           load(panShape), "MultiTapsPanShape");
}

void MultiTapsProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    const float v = parameter->value;
    const auto store = [](auto& field, auto value) { field.store(value, std::memory_order_relaxed); };
    // Assumes a setting that moves taps; the last branch clears this for those that only change
    // gains. The flag is raised after the setting is stored, with release order, so the audio
    // thread that acquires the flag also sees the new value. An unknown parameter returns without
    // raising either flag.
    bool positions = true;
    if (parameter == numberTapsParameter)
        store(numberTaps, clampSetting(v, 0.0f, static_cast<float>(maximumTaps)));
    else if (parameter == lengthParameter)
        store(lengthMs, clampSetting(v, 0.0f, maximumLengthMs));
    else if (parameter == randomizingParameter)
        store(randomizing, clampSetting(v, 0.0f, 1.0f));
    else if (parameter == delayAlphaParameter)
        store(delayAlpha, clampSetting(v, 0.0f, 1.0f));
    else if (parameter == delayShapeParameter)
        store(delayShape, oneOf(parameter->intValue, MultiTapsExponentialDecreasingSpacing, MultiTapsConstantSpacing));
    else
    {
        positions = false;
        if (parameter == widthParameter)
            store(width, clampSetting(v, -1.0f, 1.0f));
        else if (parameter == ampAlphaParameter)
            store(ampAlpha, clampSetting(v, 0.0f, 1.0f));
        else if (parameter == ampShapeParameter)
            store(ampShape, oneOf(parameter->intValue, MultiTapsAmpExponentialDecreasing, MultiTapsAmpLinearDecreasing));
        else if (parameter == panShapeParameter)
            store(panShape, oneOf(parameter->intValue, MultiTapsPanAlternating, MultiTapsPanAlternating));
        else
            return;
    }
    (positions ? tapsDirty : gainsDirty).store(true, std::memory_order_release);
}

// The compile worker binds every module of a new chain, and a new chain follows every change of the host's
// rate: the line's memory for that rate is made here, off the audio thread.
void MultiTapsProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    const float rate = preparationRate(graph);
    // processSample adopts this memory at its next call through memory.take().
    memory.ensure(memoryLengthFor(rate), rate);
}

void MultiTapsProcessor::reset()
{
    NodeProcessor::reset();
    // Clearing the ringLength samples in use is enough, because processSample clears the line
    // itself whenever it grows. Taps and gains are kept.
    if (float* samples = memory.samples())
        std::fill(samples, samples + ringLength, 0.0f);
    writeIndex = 0;
}

// Has the tap table rebuilt at the next sample. The recorded audio stays unless the line has to
// grow.
void MultiTapsProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    tapsDirty.store(true, std::memory_order_relaxed);
    bufferDirty = true;
}

void MultiTapsProcessor::rebuildTaps() noexcept
{
    // Cleared before the settings are read, so that a change arriving meanwhile is taken up next time.
    gainsDirty.store(false, std::memory_order_relaxed);
    // The count is a float setting and is rounded to whole taps, so 7.6 gives 8.
    const int n = std::clamp(GraphCore::roundHalfAway(numberTaps.load(std::memory_order_relaxed)), 0, maximumTaps);
    const float length = lengthMs.load(std::memory_order_relaxed);
    taps.fill({});
    // No taps, or a length that is zero or NaN, gives silence. The line still records its input,
    // at least lineHeadroom samples long if the memory allows.
    if (n == 0 || ! (length > 0.0f))
    {
        tapCount = 0;
        requiredLength = lineHeadroom;
        bufferDirty = true;
        return;
    }

    const int shape = delayShape.load(std::memory_order_relaxed);
    const float base = 1.0f + clampSetting(delayAlpha.load(std::memory_order_relaxed), 0.0f, 1.0f);
    std::array<float, maximumTaps> weights {};
    float total = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        weights[static_cast<std::size_t>(i)] = std::max(spacingWeight(shape, i, n, base), 1.0e-6f);
        total += weights[static_cast<std::size_t>(i)];
    }
    // Makes the unscattered spacings add up to `length`: eight constant taps over 250 ms lie 31.25
    // ms apart, the first at 31.25 ms and the last at 250 ms.
    const float scale = total <= 1.0e-6f ? length : length / total;

    const float amount = randomizing.load(std::memory_order_relaxed);
    // A line sized for another rate may be shorter than the taps ask; they stay within it.
    const int capacity = memory.length();
    int longest = 1;
    float position = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        auto& tap = taps[static_cast<std::size_t>(i)];
        // Positions accumulate, so scattering one spacing also shifts the later taps. The sum is
        // not scaled back, which lets the last tap fall short of `length` or beyond it.
        position += scale * weights[static_cast<std::size_t>(i)] * scatterFactor(i, amount);
        tap.delayMs = std::max(0.0f, position);
        // At least one sample, because processSample reads the line before it writes the current
        // input.
        tap.delaySamples = std::max(1, samplesNearest(tap.delayMs, tapSampleRate));
        // processSample wraps a read position just once, so a delay must not exceed the line's
        // length.
        if (capacity > 1)
            tap.delaySamples = std::min(tap.delaySamples, capacity - 1);
        longest = std::max(longest, tap.delaySamples);
    }
    tapCount = n;
    // Needs the new tapCount, and must follow the loop because taps.fill has wiped the old gains.
    rebuildGains();
    requiredLength = std::max(longest + lineHeadroom, lineHeadroom);
    bufferDirty = ringLength == 0 || ringLength != requiredLength;
}

// Recomputes levels and pans for the current tapCount and leaves delays and line alone, so a
// change of width or shape does not interrupt the sound in the line.
void MultiTapsProcessor::rebuildGains() noexcept
{
    const int n = tapCount;
    if (n == 0)
        return;
    std::array<float, maximumTaps> levels {};
    std::array<float, maximumTaps> pans {};
    const auto count = static_cast<std::size_t>(n);
    computeAmplitudes(ampShape.load(std::memory_order_relaxed), ampAlpha.load(std::memory_order_relaxed),
                      std::span(levels).first(count));
    computePans(panShape.load(std::memory_order_relaxed), std::span(pans).first(count));
    const float spread = width.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i < count; ++i)
    {
        // A linear pan law: a centred tap sends half its level to each side; a negative width mirrors.
        const float p = std::clamp(pans[i] * spread, -1.0f, 1.0f);
        // The two gains add up to the tap's level: a pan of 0.354 at full width and level 1 gives
        // 0.323 left and 0.677 right.
        taps[i].gainLeft = std::max(0.0f, (1.0f - p) * 0.5f) * levels[i];
        taps[i].gainRight = std::max(0.0f, (1.0f + p) * 0.5f) * levels[i];
    }
}

void MultiTapsProcessor::processSample()
{
    if (audioOutputs.size() < 2)
        return;
    const float x = AudioMath::audioInput(*this, 0);
    const float sr = graphHostRate(graph);
    // Without a usable rate milliseconds cannot become samples, so the outputs are silent and the
    // line stands still.
    if (! isUsableRate(sr))
    {
        audioOutputs[0] = 0.0f;
        audioOutputs[1] = 0.0f;
        return;
    }

    bool rebuild = false;
    // Must come before rebuildTaps, which limits the delays by memory.length(). Setting ringLength
    // to 0 forces the growth step below to clear the new memory before it is read.
    if (memory.take())
    {
        // New memory: the line starts silent in it and the taps are fitted to it.
        ringLength = 0;
        writeIndex = 0;
        rebuild = true;
    }
    // tapSampleRate starts at 0, so the first usable rate also leads here.
    if (sr != tapSampleRate)
    {
        tapSampleRate = sr;
        bufferDirty = true;
        rebuild = true;
    }
    // The plain load keeps the costlier exchange out of samples where nothing has changed. The
    // flag is taken even if a rebuild is already due, so one rebuild serves both.
    if (tapsDirty.load(std::memory_order_relaxed) && tapsDirty.exchange(false, std::memory_order_acquire))
        rebuild = true;
    // rebuildTaps recomputes the gains too and clears gainsDirty, hence the else.
    if (rebuild)
        rebuildTaps();
    else if (gainsDirty.load(std::memory_order_relaxed) && gainsDirty.exchange(false, std::memory_order_acquire))
        rebuildGains();

    float* samples = memory.samples();
    // The line only grows, and starts silent when it does.
    if (bufferDirty || ringLength < requiredLength)
    {
        // If the memory is shorter than requiredLength, this block is entered at every sample, but
        // `needed` then equals ringLength after the first time and nothing is cleared again.
        const int needed = std::min(std::max(requiredLength, lineHeadroom), memory.length());
        if (ringLength < needed)
        {
            std::fill(samples, samples + needed, 0.0f);
            ringLength = needed;
            // The old contents were laid out for a shorter wrap and would be read at wrong delays,
            // so the line restarts from its beginning.
            writeIndex = 0;
        }
        bufferDirty = false;
    }

    float left = 0.0f;
    float right = 0.0f;
    const int n = ringLength;
    if (n > 0)
    {
        for (int i = 0; i < tapCount; ++i)
        {
            const auto& tap = taps[static_cast<std::size_t>(i)];
            // With a line of 100 samples, writeIndex 5 and a delay of 30, the read position is -25
            // and wraps to 75.
            int read = writeIndex - tap.delaySamples;
            if (read < 0)
                read += n;
            const float v = samples[read];
            left += tap.gainLeft * v;
            right += tap.gainRight * v;
        }
        // Written after all taps are read, so a delay of one sample yields the previous input.
        samples[writeIndex] = x;
        if (++writeIndex >= n)
            writeIndex = 0;
    }
    audioOutputs[0] = left;
    audioOutputs[1] = right;
}

std::shared_ptr<GraphCore::NodeProcessor> MultiTapsProcessor::clone() const
{
    // The cast is valid because the factory makes exactly this type. The copy takes over settings,
    // not the audio in the line.
    auto copy = std::static_pointer_cast<MultiTapsProcessor>(makeMultiTapsProcessor(graph));
    copySetting(numberTaps, copy->numberTaps);
    copySetting(lengthMs, copy->lengthMs);
    copySetting(randomizing, copy->randomizing);
    copySetting(delayAlpha, copy->delayAlpha);
    copySetting(width, copy->width);
    copySetting(ampAlpha, copy->ampAlpha);
    copySetting(ampShape, copy->ampShape);
    copySetting(delayShape, copy->delayShape);
    copySetting(panShape, copy->panShape);
    // Comes after the settings are copied, since declareParameters takes its starting values from
    // them.
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeMultiTapsProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<MultiTapsProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
