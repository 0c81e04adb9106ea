#include "ReverbNetwork.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vostrelle::Quillmere::Processors
{
namespace
{
// Lines are stretched or slowed by these, line by line, as "modspread" goes from 0 to 1.
constexpr std::array<float, reverbMaximumLines> modulationRateMultipliers {
    1.0f,   0.707f, 1.414f, 0.577f, 1.732f, 0.816f, 1.225f, 0.632f, 1.581f, 0.756f, 1.323f,
    0.535f, 1.871f, 0.866f, 1.118f, 0.447f, 1.495f, 0.667f, 1.667f, 0.745f, 1.291f, 0.912f,
    1.957f, 0.603f, 1.083f, 0.79f,  1.379f, 0.524f, 1.803f, 0.845f, 1.169f, 0.486f
};
constexpr std::array<float, reverbMaximumLines> modulationPeriodMultipliers {
    1.0f,   1.371f, 0.827f, 1.619f, 0.713f, 1.173f, 0.941f, 1.487f, 0.782f, 1.291f, 0.655f,
    1.803f, 0.889f, 1.109f, 0.742f, 1.563f, 0.963f, 1.421f, 0.698f, 1.233f, 0.842f, 1.707f,
    0.771f, 1.337f, 0.917f, 1.519f, 0.626f, 1.271f, 0.864f, 1.641f, 0.735f, 1.197f
};

// The predelay buffer holds 1010 ms whatever "predelay" says, so changing it never resizes anything.
constexpr float predelayCapacityMs = 1010.0f;
// No buffer grows past this many samples, whatever sample rate a host claims; the lengths stay ints.
constexpr float largestBufferSamples = 67108864.0f;
// The golden-ratio multiplier of 32-bit hashing, as the modulation seeds use it.
constexpr std::uint32_t seedStride = 747796405u;
using SharedMath::twoPi;

int ceilToLength(float samples) noexcept
{
    if (! (samples < largestBufferSamples))
        return static_cast<int>(largestBufferSamples);
    return static_cast<int>(std::ceil(samples));
}

// To the nearest integer, halves away from zero. Delays stay far inside the int range.
int nearestInt(float x) noexcept
{
    int t = static_cast<int>(x);
    const float rest = x - static_cast<float>(t);
    if (rest >= 0.5f)
        ++t;
    else if (rest <= -0.5f)
        --t;
    return t;
}

float usableSampleRate(float rate) noexcept { return rate >= 1.0f ? rate : 44100.0f; }

float wrapPosition(float position, float length) noexcept
{
    if (position < 0.0f)
        position += length;
    else if (position >= length)
        position -= length;
    return position;
}

template <int Mode>
inline float readLine(const ReverbLine& line, float d) noexcept
{
    if constexpr (Mode == ReverbReadNearest)
        return line.readInteger(static_cast<int>(d + 0.5f));
    else
    {
        if constexpr (Mode == ReverbReadQuantizedHalf)
            d = static_cast<float>(nearestInt(2.0f * d)) * 0.5f;
        else if constexpr (Mode == ReverbReadQuantizedQuarter)
            d = static_cast<float>(nearestInt(4.0f * d)) * 0.25f;
        const int r = nearestInt(d);
        // A delay within 1e-4 of a whole number is read exactly, without interpolation.
        if (std::abs(d - static_cast<float>(r)) <= 1.0e-4f)
            return line.readInteger(r);
        if constexpr (Mode == ReverbReadCubic)
            if (line.length > 5)
                return line.readCubic(d);
        return line.readLinear(d);
    }
}
} // namespace

ReverbNetworkShape reverbNetworkShapeFor(const ReverbRuntimeSnapshot& snapshot) noexcept
{
    const float samplesPerMs = usableSampleRate(snapshot.sampleRate) * 0.001f;
    const int lineCount = std::clamp(snapshot.lineCount, reverbMinimumLines, reverbMaximumLines);
    const float lineLimitMs = std::max(snapshot.maxDelayMs / static_cast<float>(lineCount), 0.25f);
    ReverbNetworkShape shape;
    shape.lineCount = lineCount;
    // Room for the longest line, the 8 samples every read adds and the interpolation's neighbours.
    shape.lineLength = std::max(4, std::max(64, ceilToLength((lineLimitMs + 4.0f) * samplesPerMs) + 32));
    shape.predelayLength = std::max(4, ceilToLength(samplesPerMs * predelayCapacityMs) + 32);
    return shape;
}

ReverbNetworkMemory::ReverbNetworkMemory(const ReverbNetworkShape& shapeToHold)
    : shape(shapeToHold),
      lineSamples(static_cast<std::size_t>(shapeToHold.lineCount) * static_cast<std::size_t>(shapeToHold.lineLength), 0.0f),
      predelaySamples(2 * static_cast<std::size_t>(shapeToHold.predelayLength), 0.0f)
{
}

float* ReverbNetworkMemory::line(int index) noexcept
{
    return lineSamples.data() + static_cast<std::size_t>(index) * static_cast<std::size_t>(shape.lineLength);
}

float* ReverbNetworkMemory::predelay(int channel) noexcept
{
    return predelaySamples.data() + static_cast<std::size_t>(channel) * static_cast<std::size_t>(shape.predelayLength);
}

void ReverbNetwork::memoryReplaced() noexcept
{
    for (auto& line : lines)
        line = ReverbLine {};
    predelayLeft = nullptr;
    predelayRight = nullptr;
    predelayLength = 0;
    predelayWriteIndex = 0;
    writtenSinceClear = 0;
}

void ReverbNetwork::sizeLines(int length) noexcept
{
    const int stride = memory != nullptr ? memory->shape.lineLength : 0;
    for (int i = 0; i < lineCount; ++i)
    {
        float* storage = memory != nullptr && i < memory->shape.lineCount ? memory->line(i) : nullptr;
        const int usable = storage != nullptr ? std::min(length, stride) : 0;
        auto& line = lines[static_cast<std::size_t>(i)];
        if (line.buffer == storage && line.length == usable)
            continue;
        // The same storage at another length: what it holds no longer lines up with the new length.
        if (storage != nullptr && line.buffer == storage)
            std::fill_n(storage, std::min(writtenSinceClear, stride), 0.0f);
        line.buffer = storage;
        line.length = usable;
        line.writeIndex = 0;
    }
}

void ReverbNetwork::sizePredelay(int length) noexcept
{
    const int capacity = memory != nullptr ? memory->shape.predelayLength : 0;
    float* left = capacity > 0 ? memory->predelay(0) : nullptr;
    const int usable = left != nullptr ? std::min(length, capacity) : 0;
    if (predelayLeft == left && predelayLength == usable)
        return;
    if (left != nullptr && predelayLeft == left)
    {
        std::fill_n(left, std::min(writtenSinceClear, capacity), 0.0f);
        std::fill_n(memory->predelay(1), std::min(writtenSinceClear, capacity), 0.0f);
    }
    predelayLeft = left;
    predelayRight = left != nullptr ? memory->predelay(1) : nullptr;
    predelayLength = usable;
    predelayWriteIndex = 0;
}

void ReverbNetwork::clearWrittenMemory() noexcept
{
    if (memory != nullptr)
    {
        const int lineSpan = std::min(writtenSinceClear, memory->shape.lineLength);
        for (int slot = 0; slot < memory->shape.lineCount; ++slot)
            std::fill_n(memory->line(slot), lineSpan, 0.0f);
        const int predelaySpan = std::min(writtenSinceClear, memory->shape.predelayLength);
        std::fill_n(memory->predelay(0), predelaySpan, 0.0f);
        std::fill_n(memory->predelay(1), predelaySpan, 0.0f);
    }
    writtenSinceClear = 0;
}

void ReverbNetwork::apply(const ReverbRuntimeSnapshot& s, bool structural) noexcept
{
    const auto shape = reverbNetworkShapeFor(s);
    bool layoutChanged = lineCount <= 0 || shape != reverbNetworkShapeFor(applied)
                         || s.maxDelayMs != applied.maxDelayMs || s.sampleRate != applied.sampleRate;
    for (int i = 0; i < shape.lineCount && ! layoutChanged; ++i)
        layoutChanged = s.lineDelayMs[static_cast<std::size_t>(i)] != applied.lineDelayMs[static_cast<std::size_t>(i)];
    structural = structural || layoutChanged;

    sampleRate = usableSampleRate(s.sampleRate);
    samplesPerMs = sampleRate * 0.001f;

    lineCount = shape.lineCount;
    laneCount = (lineCount + 7) & ~7;
    activeReadMode = std::clamp(s.readMode, 0, 4);
    activeModBias = std::clamp(s.modBias, 0, 2);
    activeModDepthMs = clampReverbSetting(s.modDepthMs, 0.0f, 10.0f);
    activePanMod = clampReverbSetting(s.panMod, 0.0f, 2.0f);

    lineLimitMs = std::max(s.maxDelayMs / static_cast<float>(lineCount), 0.25f);

    const auto& character = reverbCharacterFor(s.weights);
    householderFast = s.weights == reverbHouseholderCharacter;
    householderVector.fill(1.0f);
    inputGain = character.inputGain;

    lineBufferLength = shape.lineLength;
    sizeLines(shape.lineLength);
    sizePredelay(shape.predelayLength);

    predelaySamples = std::min(static_cast<float>(std::max(0, predelayLength - 2)),
                               std::max(0.0f, samplesPerMs * clampReverbSetting(s.predelayMs, 0.0f, 1000.0f)));

    const float room = clampReverbSetting(s.roomSize, 0.0f, 1.0f);
    const float decay = std::max(clampReverbSetting(s.decaySeconds, 0.0f, 1000.0f), 0.001f);
    const float inputDecay = clampReverbSetting(s.inputDecayScale, 0.0f, 1.0f);
    const float outputDecay = clampReverbSetting(s.outputDecayScale, 0.0f, 1.0f);

    for (int i = 0; i < lineCount; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        float m = clampReverbSetting(s.lineDelayMs[k], 0.25f, lineLimitMs);
        // "roomsize" scales every line's length, with a floor of 0.25 ms.
        m = std::min(lineLimitMs, std::max(0.25f, m * room));
        lineDelayMs[k] = m;
        maxReadDelay[k] = std::max(2.0f, static_cast<float>(lines[k].length - 3));
        // Every line reads 8 samples beyond its nominal length, room for negative modulation offsets.
        baseDelaySamples[k] = std::min(maxReadDelay[k], std::max(1.0f, m * samplesPerMs + 8.0f));
        // A modulated line stays within 0.25 ms … the line limit.
        modMinMs[k] = 0.25f - m;
        modMaxMs[k] = lineLimitMs - m;
        // Falls by 60 dB in `decay` seconds at one pass per m ms (at least 1 ms).
        const float g = std::pow(0.001f, std::max(m * 0.001f, 0.001f) / decay);
        feedbackGain[k] = std::min(0.999f, std::max(0.0f, g * character.decayScale));
        // Longer lines are fed and tapped more quietly, by a share of their own decay per pass.
        const float gFloor = std::max(g, 1.0e-6f);
        lineInputGain[k] = inputDecay > 1.0e-6f ? std::pow(gFloor, inputDecay) : 1.0f;
        lineOutputGain[k] = outputDecay > 1.0e-6f ? std::pow(gFloor, outputDecay) : 1.0f;
    }

    const float spread = clampReverbSetting(s.modSpread, 0.0f, 1.0f);
    const float rate = clampReverbSetting(s.modRate, 0.0f, 1.0f);
    for (int i = 0; i < lineCount; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        // At "modrate" 1 an offset moves at up to 12 ms per second, before the line's own multiplier.
        modSlewPerSample[k] = std::max(0.0f, rate * 12.0f * std::max((modulationRateMultipliers[k] - 1.0f) * spread + 1.0f, 0.05f))
                              / std::max(sampleRate, 1.0f);
        // A new random target every 85 ms, before the line's own multiplier.
        const float period = std::max((modulationPeriodMultipliers[k] - 1.0f) * spread + 1.0f, 0.1f) * sampleRate * 0.085f;
        modPeriodSamples[k] = std::max(8, nearestInt(std::min(period, largestBufferSamples)));
    }

    if (s.lowAttenDb < -0.0001f || s.highAttenDb < -0.0001f)
    {
        dampingEnabled = true;
        const float lowHz = std::min(0.45f * sampleRate, std::max(clampReverbSetting(s.lowFreqHz, 0.0f, 1000.0f), 1.0f));
        lowCoefficient = 1.0f - std::exp(-twoPi * lowHz / sampleRate);
        const float highHz = std::min(0.45f * sampleRate, std::max(clampReverbSetting(s.highFreqHz, 1000.0f, 20000.0f), 1.0f));
        highCoefficient = 1.0f - std::exp(-twoPi * highHz / sampleRate);
        lowGain = std::pow(10.0f, clampReverbSetting(s.lowAttenDb, -20.0f, 0.0f) / 20.0f);
        highGain = std::pow(10.0f, clampReverbSetting(s.highAttenDb, -20.0f, 0.0f) / 20.0f);
    }
    else
    {
        dampingEnabled = false;
        lowCoefficient = 0.0f;
        highCoefficient = 0.0f;
        lowGain = 1.0f;
        highGain = 1.0f;
    }

    const bool classic = character.id == reverbClassicCharacter;
    // Negative: the dry part leaves polarity-inverted, like the wet part.
    dryGain = s.wetOnly ? 0.0f : -0.25f;
    feedbackTapGain = classic ? 0.5f : 0.0f;

    if (mixingLineCount != lineCount || mixingCharacter != character.id)
    {
        mixing = buildReverbMixingVectors(lineCount, character);
        buildReverbFeedbackMatrix(feedbackMatrix, lineCount, character);
        for (std::size_t r = 0; r < feedbackMatrix.size(); ++r)
            for (std::size_t c = 0; c < feedbackMatrix.size(); ++c)
                feedbackColumns[c][r] = feedbackMatrix[r][c];
        mixingLineCount = lineCount;
        mixingCharacter = character.id;
    }

    // The per-sample loops run over whole groups of eight lines: the lines past the count add exactly 0.
    for (auto* perLine : { &feedbackGain, &lineInputGain, &lineOutputGain })
        std::fill(perLine->begin() + lineCount, perLine->end(), 0.0f);

    wetGain = character.wetScale * 0.27f;
    applied = s;

    if (structural)
        resetState();
}

void ReverbNetwork::resetState() noexcept
{
    clearWrittenMemory();
    for (auto& line : lines)
        line.writeIndex = 0;
    predelayWriteIndex = 0;

    for (auto* state : { &rawOutput, &filteredOutput, &mixedOutput, &modOffsetMs, &modTargetMs, &lowState, &highState })
        state->fill(0.0f);
    modCountdown.fill(0);
    modMaxAbsMs = 0.0f;
    modActive = false;

    for (std::uint32_t i = 0; i < reverbMaximumLines; ++i)
    {
        std::uint32_t h = randomSeed + (i + 1u) * seedStride;
        h ^= h >> 16;
        h *= 0x85EBCA77u;
        h ^= h >> 13;
        h *= 0xC2B2AE3Du;
        h ^= h >> 16;
        modRandomState[i] = h != 0 ? h : 1u;
    }

    // Staggered, so the lines draw their first targets at different moments.
    const int staggered = std::clamp(lineCount, reverbMinimumLines, reverbMaximumLines);
    for (int i = 0; i < staggered; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        const int offset = i * 211 + static_cast<int>(randomSeed % 97u);
        modCountdown[k] = offset % std::max(1, modPeriodSamples[k]) + 1;
    }
}

void ReverbNetwork::stepModulation() noexcept
{
    const float depth = std::max(activeModDepthMs, 0.0f);
    const bool deep = depth > 1.0e-6f;
    float low = 0.0f;
    float high = depth;
    if (activeModBias == ReverbModUnipolarMinus)
    {
        low = -depth;
        high = 0.0f;
    }
    else if (activeModBias != ReverbModUnipolarPlus)
        low = -depth;

    float largest = 0.0f;
    for (int i = 0; i < lineCount; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        float target = modTargetMs[k];
        if (! deep)
            target = 0.0f;
        else if (--modCountdown[k] > 0)
            target = std::clamp(target, low, high);
        else
        {
            std::uint32_t s = modRandomState[k];
            if (s == 0)
                s = static_cast<std::uint32_t>(i) * seedStride + randomSeed + seedStride + 1u;
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            modRandomState[k] = s;
            const float u = static_cast<float>(s >> 8) * (1.0f / 16777216.0f);
            target = low + (high - low) * u;
            modCountdown[k] = modPeriodSamples[k];
        }

        float offset = modOffsetMs[k];
        const float slew = modSlewPerSample[k];
        if (slew <= 0.0f)
        {
            // Without a rate the offset does not follow its target; a depth of 0 still sends it home.
            if (! deep)
                offset = 0.0f;
        }
        else
        {
            const float delta = target - offset;
            offset += delta > slew ? slew : std::max(-slew, delta);
        }

        modOffsetMs[k] = std::clamp(offset, modMinMs[k], modMaxMs[k]);
        modTargetMs[k] = std::clamp(target, modMinMs[k], modMaxMs[k]);
        largest = std::max(largest, std::abs(modOffsetMs[k]));
    }
    modMaxAbsMs = largest;
    // Runs on after the depth went to 0 until every offset has slewed back home.
    modActive = deep || largest > 5.0e-5f;
}

template <int Mode>
void ReverbNetwork::readLines(bool modulated) noexcept
{
    if (modulated)
        for (int i = 0; i < lineCount; ++i)
            rawOutput[static_cast<std::size_t>(i)] = readLine<Mode>(
                lines[static_cast<std::size_t>(i)],
                baseDelaySamples[static_cast<std::size_t>(i)] + modOffsetMs[static_cast<std::size_t>(i)] * samplesPerMs);
    else
        for (int i = 0; i < lineCount; ++i)
            rawOutput[static_cast<std::size_t>(i)] =
                readLine<Mode>(lines[static_cast<std::size_t>(i)], baseDelaySamples[static_cast<std::size_t>(i)]);
}

void ReverbNetwork::process(float inputLeft, float inputRight, float& outputLeft, float& outputRight) noexcept
{
    const int n = lineCount;
    if (n <= 0)
    {
        outputLeft = 0.0f;
        outputRight = 0.0f;
        return;
    }

    // One sample that is not a number would circulate in the loop for ever.
    const float xL = std::isfinite(inputLeft) ? inputLeft : 0.0f;
    const float xR = std::isfinite(inputRight) ? inputRight : 0.0f;

    float pL = xL;
    float pR = xR;
    if (predelayLength > 3 && predelayLeft != nullptr)
    {
        const float delay = std::clamp(predelaySamples, 0.0f, static_cast<float>(predelayLength - 2));
        if (delay > 0.0001f && delay < 1.0f)
        {
            // Less than a sample: between this input and the newest stored one.
            const int newest = (predelayWriteIndex != 0 ? predelayWriteIndex : predelayLength) - 1;
            pL = xL + (predelayLeft[newest] - xL) * delay;
            pR = xR + (predelayRight[newest] - xR) * delay;
        }
        else if (delay >= 1.0f)
        {
            const float q = wrapPosition(static_cast<float>(predelayWriteIndex) - delay, static_cast<float>(predelayLength));
            const int k = std::clamp(static_cast<int>(q), 0, predelayLength - 1);
            const float f = q - static_cast<float>(k);
            const int next = k + 1 == predelayLength ? 0 : k + 1;
            pL = predelayLeft[k] + (predelayLeft[next] - predelayLeft[k]) * f;
            pR = predelayRight[k] + (predelayRight[next] - predelayRight[k]) * f;
        }
        predelayLeft[predelayWriteIndex] = xL;
        predelayRight[predelayWriteIndex] = xR;
        if (++predelayWriteIndex >= predelayLength)
            predelayWriteIndex = 0;
    }

    const bool modulated = activeModDepthMs > 1.0e-6f || modActive;
    if (modulated)
        stepModulation();
    else
        modMaxAbsMs = 0.0f;

    switch (activeReadMode)
    {
        case ReverbReadNearest: readLines<ReverbReadNearest>(modulated); break;
        case ReverbReadQuantizedHalf: readLines<ReverbReadQuantizedHalf>(modulated); break;
        case ReverbReadQuantizedQuarter: readLines<ReverbReadQuantizedQuarter>(modulated); break;
        case ReverbReadCubic: readLines<ReverbReadCubic>(modulated); break;
        default: readLines<ReverbReadLinear>(modulated); break;
    }

    const int lanes = laneCount;
    // One-pole bands: below "lowfreq" scaled by "lowatten", above "highfreq" by "highatten".
    if (dampingEnabled)
        for (int i = 0; i < lanes; ++i)
        {
            const auto k = static_cast<std::size_t>(i);
            const float y = rawOutput[k];
            lowState[k] += (y - lowState[k]) * lowCoefficient;
            highState[k] += (y - highState[k]) * highCoefficient;
            filteredOutput[k] = y + (lowGain - 1.0f) * lowState[k] + (highGain - 1.0f) * (y - highState[k]);
        }
    else
        filteredOutput = rawOutput;

    if (householderFast)
    {
        // The reflection itself, at gain exactly 1, in O(n).
        float sigma = 0.0f;
        for (int c = 0; c < n; ++c)
            sigma += householderVector[static_cast<std::size_t>(c)] * filteredOutput[static_cast<std::size_t>(c)];
        const float twoOverN = 2.0f / static_cast<float>(n);
        for (int r = 0; r < n; ++r)
            mixedOutput[static_cast<std::size_t>(r)] = twoOverN * householderVector[static_cast<std::size_t>(r)] * sigma
                                                       - filteredOutput[static_cast<std::size_t>(r)];
    }
    else
    {
        // Column by column, each row summed in the order of its columns. The sums build up in a local
        // array, which nothing else can alias, so eight rows go at once.
        alignas(32) float mixed[reverbMaximumLines] = {};
        for (int c = 0; c < n; ++c)
        {
            const float value = filteredOutput[static_cast<std::size_t>(c)];
            const float* column = feedbackColumns[static_cast<std::size_t>(c)].data();
            for (int b = 0; b < lanes; b += 8)
                for (int j = 0; j < 8; ++j)
                    mixed[b + j] += column[b + j] * value;
        }
        std::copy_n(mixed, lanes, mixedOutput.begin());
    }

    // The taps read the undamped line outputs; the damped, mixed signal is what circulates.
    float tapMid[8] = {};
    float tapSide[8] = {};
    float tapMix[8] = {};
    for (int b = 0; b < lanes; b += 8)
        for (int j = 0; j < 8; ++j)
        {
            const auto k = static_cast<std::size_t>(b + j);
            const float o = lineOutputGain[k] * rawOutput[k];
            tapMid[j] += mixing.outputTapWeight[k] * o;
            tapSide[j] += mixing.sideOutputWeight[k] * o;
            tapMix[j] += mixing.outputTapWeight[k] * lineOutputGain[k] * mixedOutput[k];
        }
    const auto total = [](const float (&lanesSum)[8]) {
        return ((lanesSum[0] + lanesSum[1]) + (lanesSum[2] + lanesSum[3])) + ((lanesSum[4] + lanesSum[5]) + (lanesSum[6] + lanesSum[7]));
    };

    const float tap = total(tapMid) + feedbackTapGain * total(tapMix);
    const float side = activePanMod * 1.15f * total(tapSide);
    const float mid = (pL + pR) * 0.5f;
    const float dry = dryGain * mid;
    outputLeft = dry - wetGain * (tap + side);
    outputRight = dry - wetGain * (tap - side);

    const float sideIn = (pL - pR) * 0.5f * inputGain;
    const float midIn = mid * inputGain;
    ReverbLineVector lineInput;
    for (int i = 0; i < lanes; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        lineInput[k] = feedbackGain[k] * mixedOutput[k]
                       + lineInputGain[k] * (sideIn * mixing.sideInputWeight[k] + midIn * mixing.midInputWeight[k]);
    }
    for (int i = 0; i < n; ++i)
    {
        auto& line = lines[static_cast<std::size_t>(i)];
        if (line.length <= 0 || line.buffer == nullptr)
            continue;
        line.buffer[line.writeIndex] = lineInput[static_cast<std::size_t>(i)];
        if (++line.writeIndex >= line.length)
            line.writeIndex = 0;
    }

    if (writtenSinceClear < std::numeric_limits<int>::max())
        ++writtenSinceClear;
}

} // namespace Vostrelle::Quillmere::Processors
