/*
 * Renders the non-hidden factory patches with the fixed test signal and judges the output:
 * audible, different from the input, rarely near full scale, and quiet once the listed tail has
 * run out. One signal object serves both render calls, so the second continues where the first
 * stopped. Since render appends, the output vector then holds the whole run as interleaved stereo,
 * left at even indices.
 */
#include "presets/FactoryLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <tuple>

using namespace Vostrelle::Quillmere;
using Tests::FactoryListEntry;

namespace
{

constexpr float safetyClamp = 0.999f;
// About 3.16e-5 as a linear gain.
const float tailFloor = std::pow(10.0f, -90.0f / 20.0f);

// An end past the vector is cut to its size, and a start past it yields 0.
float peakOf(const std::vector<float>& samples, std::size_t from, std::size_t to)
{
    float peak = 0.0f;
    for (std::size_t i = from; i < std::min(to, samples.size()); ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

double rmsOf(const std::vector<float>& samples)
{
    double sum = 0.0;
    for (const float x : samples)
        sum += static_cast<double>(x) * x;
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Every factory patch, loaded as the preset browser loads it, at 44.1 and 48 kHz in blocks of 512.
class FactoryRender : public ::testing::TestWithParam<std::tuple<FactoryListEntry, double>>
{
};

TEST_P(FactoryRender, LoadsCleanlyPlaysTheTestSignalAndDecaysWithinItsTail)
{
    const auto& [entry, rate] = GetParam();
    Tests::FactoryProcessor host(rate);
    juce::String report;
    ASSERT_TRUE(host.load(entry.patchId, &report));
    EXPECT_TRUE(report.isEmpty()) << report;

    Tests::FactoryTestSignal signal(rate);
    std::vector<float> input;
    std::vector<float> output;
    host.render(signal, 3.0, &input, output, rate);

    // Comes before the level checks because comparisons with NaN are false: std::max in the loop
    // below would pass over such a sample.
    ASSERT_TRUE(std::all_of(output.begin(), output.end(), [](float x) { return std::isfinite(x); }));
    EXPECT_GT(rmsOf(output), 1.0e-3) << "silent";
    float largestDifference = 0.0f;
    for (std::size_t i = 0; i < input.size(); ++i)
        largestDifference = std::max(largestDifference, std::abs(output[i] - input[i]));
    EXPECT_GT(largestDifference, 1.0e-2f) << "the output is the dry input";
    const auto clamped = std::count_if(output.begin(), output.end(), [](float x) { return std::abs(x) >= safetyClamp; });
    // At 48 kHz the 3 s hold 288000 floats, so up to 288 may reach the clamp.
    EXPECT_LE(static_cast<double>(clamped), 0.001 * static_cast<double>(output.size()))
        << clamped << " samples at the safety clamp";

    // The tail: silence until the stated tail after the input stopped has passed, then the last 50 ms.
    const double end = std::max(3.0, Tests::FactoryTestSignal::signalEnd + entry.tailSeconds);
    // With a tail of 5 s the end is 6.3 s and 3.3 s more are rendered; a tail of 1.7 s or less
    // adds nothing.
    host.render(signal, end - signal.seconds(), nullptr, output, rate);
    // At 48 kHz this is 2400 frames, or 4800 floats.
    const auto last = static_cast<std::size_t>(0.05 * rate) * 2;
    const float tailPeak = peakOf(output, output.size() - last, output.size());

    // For whoever designs a patch: QUILLMERE_FACTORY_REPORT=1 prints what the patch did with the signal.
    if (std::getenv("QUILLMERE_FACTORY_REPORT") != nullptr)
    {
        const auto signalEnd = static_cast<std::size_t>(Tests::FactoryTestSignal::signalEnd * rate) * 2;
        double decay = 0.0;
        // Moves on in 10 ms steps and looks from each to the end, so a late echo after a quiet gap
        // still extends the decay.
        for (std::size_t at = signalEnd; at + last <= output.size(); at += last / 5)
            if (peakOf(output, at, output.size()) >= tailFloor)
                decay = static_cast<double>(at - signalEnd) / (2.0 * rate);
        std::printf("REPORT %-32s peak %6.1f dBFS  rms %6.1f dBFS  clamped %ld  falls below -90 dBFS after %.1f s\n",
                    entry.fileName.c_str(), juce::Decibels::gainToDecibels(peakOf(output, 0, output.size())),
                    juce::Decibels::gainToDecibels(static_cast<float>(rmsOf(output))), static_cast<long>(clamped),
                    decay);
        // A step of rate floats is half a second of stereo.
        if (std::getenv("QUILLMERE_FACTORY_REPORT")[0] == '2')
            for (std::size_t at = 0; at < output.size(); at += static_cast<std::size_t>(rate))
                std::printf("   %4.1f s: %6.1f dBFS\n", static_cast<double>(at) / (2.0 * rate),
                            juce::Decibels::gainToDecibels(peakOf(output, at, at + static_cast<std::size_t>(rate))));
    }
    EXPECT_LT(tailPeak, tailFloor) << "still " << juce::Decibels::gainToDecibels(tailPeak) << " dBFS "
                                   << entry.tailSeconds << " s after the input stopped";
}

// A file hall.p00tch at 44100 becomes hall_p00tch_44100. GoogleTest needs unique names, so file
// names must differ in more than punctuation.
INSTANTIATE_TEST_SUITE_P(Factory, FactoryRender,
                         ::testing::Combine(::testing::ValuesIn(Tests::factoryPatches()), ::testing::Values(44100.0, 48000.0)),
                         [](const auto& info) {
                             return Tests::testNameFor(std::get<0>(info.param).fileName) + "_"
                                 + std::to_string(static_cast<int>(std::get<1>(info.param)));
                         });

} // namespace
