#pragma once

#include "graphcore/Graph.h"
#include "graphcore/HilbertTables.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// What the frequency shifter and the frequency-shift choruses share: the two ways of forming an analytic
// pair (in-phase and quadrature signal) of their input, and their sample-rate and shift limits.
namespace Vostrelle::Quillmere::Processors
{

// Four first-order allpass sections in series, each y = x₁ − a·x + a·y₁ (H(z) = (z⁻¹ − a) / (1 − a·z⁻¹)).
// Two such branches with the coefficients below are close to 90° apart over most of the band: the "Fast"
// quadrature network, cheap and without delay.
struct QuadratureAllpassBranch
{
    explicit constexpr QuadratureAllpassBranch(const std::array<float, 4>& sectionCoefficients) noexcept
        : coefficients(sectionCoefficients)
    {
    }

    float process(float x) noexcept
    {
        for (std::size_t s = 0; s < coefficients.size(); ++s)
        {
            const float a = coefficients[s];
            const float y = previousInput[s] - a * x + a * previousOutput[s];
            previousInput[s] = x;
            previousOutput[s] = y;
            x = y;
        }
        return x;
    }

    // The coefficients stay.
    void clearState() noexcept
    {
        previousInput.fill(0.0f);
        previousOutput.fill(0.0f);
    }

    std::array<float, 4> previousInput {};
    std::array<float, 4> previousOutput {};
    std::array<float, 4> coefficients;
};

// The in-phase and the quadrature branch, first section first.
inline constexpr std::array<float, 4> quadratureBranchA { 0.47940087f, 0.8762185f, 0.9765976f, 0.9974992f };
inline constexpr std::array<float, 4> quadratureBranchB { 0.1617585f, 0.73302895f, 0.9453497f, 0.99059916f };

// The "Clean" quadrature network: a 257-tap FIR Hilbert transformer over the last 257 input samples, and
// the input delayed by its centre tap (128 samples) as the in-phase signal.
//
// The history is kept twice over, so the 257 samples are always one contiguous run; and because a Hilbert
// transformer's even taps are 0, only the 128 odd ones are summed.
class HilbertTransformer
{
public:
    static constexpr int length = GraphCore::hilbertTapCount;

    struct Pair
    {
        float delayed = 0.0f; // the input of 128 samples ago
        float transformed = 0.0f; // the FIR's output
    };

    Pair process(float x, const GraphCore::HilbertTaps& taps) noexcept
    {
        ring[static_cast<std::size_t>(writeIndex)] = x;
        ring[static_cast<std::size_t>(writeIndex + length)] = x;
        // newest[-k] is the input of k samples ago.
        const float* newest = ring.data() + writeIndex + length;
        float sum0 = 0.0f;
        float sum1 = 0.0f;
        float sum2 = 0.0f;
        float sum3 = 0.0f;
        for (int k = 1; k < length; k += 8)
        {
            sum0 += taps[static_cast<std::size_t>(k)] * newest[-k];
            sum1 += taps[static_cast<std::size_t>(k + 2)] * newest[-(k + 2)];
            sum2 += taps[static_cast<std::size_t>(k + 4)] * newest[-(k + 4)];
            sum3 += taps[static_cast<std::size_t>(k + 6)] * newest[-(k + 6)];
        }
        const Pair pair { newest[-GraphCore::hilbertCentreTap], (sum0 + sum1) + (sum2 + sum3) };
        writeIndex = writeIndex + 1 == length ? 0 : writeIndex + 1;
        return pair;
    }

    void clear() noexcept
    {
        ring.fill(0.0f);
        writeIndex = 0;
    }

private:
    std::array<float, 2 * length> ring {};
    int writeIndex = 0;
};

// Asks the thread that runs a module to clear its state at its next sample, from any thread, so that no
// other thread writes the state under it. A request to snap the smoothed values to their targets as well
// survives a plain one made before it is taken.
class StateResetRequests
{
public:
    void request(bool snap) noexcept
    {
        word.fetch_or(snap ? RequestClear | RequestSnap : RequestClear, std::memory_order_release);
    }

    // Audio thread, every sample: whether a reset is due, and whether it is to snap.
    bool take(bool& snap) noexcept
    {
        if (word.load(std::memory_order_relaxed) == 0)
            return false;
        snap = (word.exchange(0, std::memory_order_acquire) & RequestSnap) != 0;
        return true;
    }

    // Audio thread, when it resets anyway.
    void discard() noexcept { word.store(0, std::memory_order_relaxed); }

private:
    static constexpr std::uint32_t RequestClear = 1;
    static constexpr std::uint32_t RequestSnap = 2;

    std::atomic<std::uint32_t> word { 0 };
};

// A graph rate of 1000 Hz or less (a host that has not prepared playback) counts as 44100 Hz.
inline float frequencyShiftSampleRate(const GraphCore::Graph* graph) noexcept
{
    if (graph == nullptr || graph->transport == nullptr)
        return 44100.0f;
    const auto rate = static_cast<float>(graph->transport->sampleRate.load(std::memory_order_relaxed));
    return rate > 1000.0f ? rate : 44100.0f;
}

// The largest shift the modules reach at a rate: 12 kHz, and never beyond 0.49 of the rate.
inline float shiftLimitHz(float sampleRate) noexcept { return std::min(std::max(0.49f * sampleRate, 0.0f), 12000.0f); }

} // namespace Vostrelle::Quillmere::Processors
