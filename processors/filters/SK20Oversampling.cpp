#include "SK20Oversampling.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

namespace
{
using SharedMath::piDouble;

double sinc(double x) noexcept { return std::fabs(x) <= 1.0e-12 ? 1.0 : std::sin(x) / x; }

// Tap i (of `length`) of a Hamming-windowed sinc cut at 1/`factor` of the band, shifted by one tap.
double windowedSinc(int i, int length, int factor) noexcept
{
    const int j = i + 1;
    const double window = 0.54 - 0.46 * std::cos(2.0 * piDouble * j / length);
    return window * sinc((j - 0.5 * length) * piDouble / factor);
}
} // namespace

void SK20Upsampler::rebuild(int newFactor) noexcept
{
    factor = std::clamp(newFactor, 1, maximumFactor);
    for (auto& row : table)
        row.fill(0.0f);
    const int length = 8 * factor;
    // The prototype's last tap is 0; the others are laid out by phase, tap t of phase a at a + t × factor.
    for (int a = 0; a < factor; ++a)
        for (int t = 0; t < 8; ++t)
        {
            const int i = a + t * factor;
            table[static_cast<std::size_t>(a)][static_cast<std::size_t>(t)] =
                i < length - 1 ? static_cast<float>(windowedSinc(i, length, factor)) : 0.0f;
        }
    clear();
}

void SK20Upsampler::push(float x) noexcept
{
    for (int t = historyLength - 1; t > 0; --t)
        history[static_cast<std::size_t>(t)] = history[static_cast<std::size_t>(t - 1)];
    history[0] = x;
    phase = 0;
}

float SK20Upsampler::next() noexcept
{
    const auto& row = table[static_cast<std::size_t>(phase)];
    float v = 0.0f;
    for (int t = 0; t < historyLength; ++t)
        v += history[static_cast<std::size_t>(t)] * row[static_cast<std::size_t>(t)];
    phase = phase + 1 == factor ? 0 : phase + 1;
    return v;
}

void SK20Upsampler::clear() noexcept
{
    history.fill(0.0f);
    phase = 0;
}

void SK20Downsampler::rebuild(int newFactor) noexcept
{
    factor = std::clamp(newFactor, 1, SK20Upsampler::maximumFactor);
    tapCount = std::clamp(factor >= 5 ? 4 * factor : 16, 1, maximumTaps);
    coefficients.fill(0.0f);
    for (int i = 0; i < tapCount - 1; ++i)
        coefficients[static_cast<std::size_t>(i)] = static_cast<float>(windowedSinc(i, tapCount, factor) / factor);
    clear();
}

void SK20Downsampler::write(float y) noexcept
{
    writeIndex = writeIndex + 1 == tapCount ? 0 : writeIndex + 1;
    ring[static_cast<std::size_t>(writeIndex)] = y;
}

float SK20Downsampler::output() const noexcept
{
    // Coefficient i meets the sample i steps back: first down to slot 0, then from the top of the ring.
    float y = 0.0f;
    int i = 0;
    for (int slot = writeIndex; slot >= 0; --slot, ++i)
        y += coefficients[static_cast<std::size_t>(i)] * ring[static_cast<std::size_t>(slot)];
    for (int slot = tapCount - 1; slot > writeIndex; --slot, ++i)
        y += coefficients[static_cast<std::size_t>(i)] * ring[static_cast<std::size_t>(slot)];
    return y;
}

void SK20Downsampler::clear() noexcept
{
    ring.fill(0.0f);
    writeIndex = 0;
}

} // namespace Vostrelle::Quillmere::Processors
