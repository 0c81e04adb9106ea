#pragma once

#include <array>

namespace Vostrelle::Quillmere::Processors
{

// The interpolator in front of the oversampled SK20 filter: a polyphase windowed-sinc of 8 × factor taps,
// of which each phase reads seven input samples. Fixed-size, so a rebuild allocates nothing.
struct SK20Upsampler
{
    static constexpr int maximumFactor = 8;
    static constexpr int historyLength = 7;

    // New tables for `factor` (1 … 8); the history and the phase restart at 0.
    void rebuild(int newFactor) noexcept;
    // Takes the next base-rate sample and restarts the phases.
    void push(float x) noexcept;
    // The next of the `factor` interpolated samples.
    float next() noexcept;
    void clear() noexcept;

    int factor = 1;
    int phase = 0;
    // Newest first.
    std::array<float, historyLength> history {};
    // Row: phase; column: tap. Column 7 is never read.
    std::array<std::array<float, 8>, maximumFactor> table {};
};

// The decimator behind the oversampled SK20 filter: a windowed-sinc lowpass at the base rate's Nyquist, of
// 16 taps up to factor 4 and 4 × factor taps above (20 for 5, 32 for 8).
struct SK20Downsampler
{
    static constexpr int maximumTaps = 32;

    // New coefficients for `factor` (1 … 8); the ring is zeroed.
    void rebuild(int newFactor) noexcept;
    // Stores one oversampled output.
    void write(float y) noexcept;
    // The decimated output at the newest stored sample.
    float output() const noexcept;
    void clear() noexcept;

    int factor = 1;
    int tapCount = 16;
    int writeIndex = 0;
    std::array<float, maximumTaps> ring {};
    std::array<float, maximumTaps> coefficients {};
};

} // namespace Vostrelle::Quillmere::Processors
