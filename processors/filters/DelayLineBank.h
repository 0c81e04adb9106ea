#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

// One circular line of a DelayLineBank.
struct BankLine
{
    std::int64_t offset = 0; // where the line's first sample sits in the bank's block
    std::int32_t length = 0; // a power of two, at least 8
    std::int32_t mask = 0; // length − 1, so that every wrap is one AND
    std::int32_t writeIndex = 0; // where the next sample goes, always within 0 … length − 1
    float maxDelay = 0.0f; // length − 2: the longest delay a read may ask for (0 below length 3)
};

// The delay memory of the allpass family (allpass, diffusor, modulated diffuser, disperser): short circular
// lines of one power-of-two length, back to back in one zero-filled block, so that a module's lines are one
// allocation and every wrap is a mask. The read, the write and the allpass step are inline because they
// run per line and per sample; they take no lock and check nothing beyond the masking.
//
// A bank belongs to one thread at a time. `allocate` makes memory, so it runs only where the module may
// allocate (construction, binding, the message thread) and never while another thread runs the bank.
struct DelayLineBank
{
    static constexpr int minimumLineLength = 8;
    // The stored side of an allpass step is held to ±storedLimit, so gains near ±1 or a hot input cannot
    // wind the state up without bound.
    static constexpr float storedLimit = 8.0f;

    // The line length that holds `maxDelayMs` at `sampleRate` (1 Hz or less, or not a number, counts as
    // 44100) with at least four samples to spare: the next power of two above ceil(fs × ms × 0.001) + 4,
    // at least 8. The product is taken in single precision, fs × ms first.
    static int lineLengthFor(float maxDelayMs, float sampleRate) noexcept;

    // Replaces the contents with `count` silent lines of `length` samples (a negative count is 0). The
    // length is not checked: callers pass a power of two of at least 8.
    void allocate(int count, int length);
    // Whether the bank holds exactly `count` lines of `length`; callers allocate only when it does not,
    // so that an unchanged request keeps the samples.
    bool isAllocatedFor(int count, int length) const noexcept;
    // Silences every line and rewinds its write index; the layout stays.
    void clear() noexcept;

    // The line's content `delaySamples` before its write index, linearly interpolated. Callers keep the
    // delay above 0 and at most the line's maxDelay. Read before the sample's write, a whole delay D gives
    // the value written D samples earlier.
    float readInterpolated(int line, float delaySamples) const noexcept
    {
        const BankLine& l = lines[static_cast<std::size_t>(line)];
        const float position = static_cast<float>(l.writeIndex) - delaySamples;
        int i = static_cast<int>(position); // truncation, then one step down for negative fractions: floor
        if (static_cast<float>(i) > position)
            --i;
        const float fraction = position - static_cast<float>(i);
        const int index = i < 0 ? i + l.length : (i < l.length ? i : i - l.length);
        const float* samples = block.data() + l.offset;
        const float a = samples[index];
        const float b = samples[(index + 1) & l.mask];
        return (b - a) * fraction + a;
    }

    void write(int line, float value) noexcept
    {
        BankLine& l = lines[static_cast<std::size_t>(line)];
        block[static_cast<std::size_t>(l.offset + l.writeIndex)] = value;
        l.writeIndex = (l.writeIndex + 1) & l.mask;
    }

    // One sample of a Schroeder allpass on the line, the single-buffer form of y[n] = −g·x[n] + v[n−D]
    // with v[n] = x[n] + g·y[n]: flat in magnitude. The stored v is limited, the output is not. A sample
    // that is not a number is passed on, but silence is stored in its place: held in the line it would
    // come round again for ever.
    float allpassStep(int line, float input, float delaySamples, float gain) noexcept
    {
        const float delayed = readInterpolated(line, delaySamples);
        const float output = delayed - gain * input;
        float stored = std::clamp(output * gain + input, -storedLimit, storedLimit);
        if (std::isnan(stored)) [[unlikely]]
            stored = 0.0f;
        write(line, stored);
        return output;
    }

    std::vector<float> block; // every line's samples, line after line: lines.size() × length
    std::vector<BankLine> lines;
};

} // namespace Vostrelle::Quillmere::Processors
