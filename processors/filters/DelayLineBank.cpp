#include "DelayLineBank.h"

#include <bit>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

namespace
{
constexpr float bankFallbackSampleRate = 44100.0f;
// Samples kept beyond the longest delay: the interpolated read looks one sample further back.
constexpr int headroomSamples = 4;
// Far beyond any rate and delay the modules allow; keeps the sum and the power of two inside an int.
constexpr float longestLine = 1 << 28;
} // namespace

int DelayLineBank::lineLengthFor(float maxDelayMs, float sampleRate) noexcept
{
    const float fs = sampleRate > 1.0f ? sampleRate : bankFallbackSampleRate; // NaN fails the test too
    float samples = fs * maxDelayMs;
    samples *= 0.001f;
    samples = std::ceil(samples);
    if (! (samples > 0.0f))
        samples = 0.0f;
    const int needed = static_cast<int>(std::min(samples, longestLine)) + headroomSamples;
    if (needed <= minimumLineLength)
        return minimumLineLength;
    return static_cast<int>(std::bit_ceil(static_cast<std::uint32_t>(needed)));
}

void DelayLineBank::allocate(int count, int length)
{
    const auto n = static_cast<std::size_t>(std::max(count, 0));
    std::vector<float> freshBlock(n * static_cast<std::size_t>(std::max(length, 0)), 0.0f);
    std::vector<BankLine> freshLines(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        auto& line = freshLines[i];
        line.offset = static_cast<std::int64_t>(i) * length;
        line.length = length;
        line.mask = length - 1;
        line.writeIndex = 0;
        line.maxDelay = length >= 3 ? static_cast<float>(length - 2) : 0.0f;
    }
    block.swap(freshBlock);
    lines.swap(freshLines);
}

bool DelayLineBank::isAllocatedFor(int count, int length) const noexcept
{
    const auto n = static_cast<std::size_t>(std::max(count, 0));
    if (lines.size() != n)
        return false;
    if (n == 0)
        return block.empty();
    if (length < minimumLineLength || ! std::has_single_bit(static_cast<std::uint32_t>(length)))
        return false;
    return std::all_of(lines.begin(), lines.end(), [length](const BankLine& line) { return line.length == length; });
}

void DelayLineBank::clear() noexcept
{
    std::fill(block.begin(), block.end(), 0.0f);
    for (auto& line : lines)
        line.writeIndex = 0;
}

} // namespace Vostrelle::Quillmere::Processors
