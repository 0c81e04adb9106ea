/*
 * Checks the FIR module from its declared pins to its redesigns, using a slow reference window
 * written out here. A FirRig takes parameters and renders; the tests run at least one sample
 * before they read `design`, because a change reaches the design during rendering. Kernels are
 * read back as an impulse response or from `design.taps`, and of the rendered outputs, index 0 is
 * the main signal and index 1 the complement. The edge tests work on a bare Graph, and the
 * unconnected complement runs under a ModuleSampleDriver.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/filters/FilterTestRig.h"

#include "processors/filters/FIRProcessor.h"
#include "processors/filters/HighCutProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

constexpr double pi = 3.141592653589793;

// The seed is fixed and the generator is rebuilt on each call, so noise(512) equals the first 512
// samples of noise(2048) and a failing index can be reproduced.
std::vector<float> noise(std::size_t length)
{
    std::mt19937 random(11);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> samples(length);
    for (auto& x : samples)
        x = value(random);
    return samples;
}

// The rig with the main output on host output 1 and the complement on host output 2.
struct FirRig : SingleModuleRig
{
    explicit FirRig(float sampleRate) : SingleModuleRig("FIRProcessor", sampleRate, 2) {}
    FIRProcessor& fir() { return as<FIRProcessor>(); }
};

// The Dolph-Chebyshev window exactly as its definition reads: the whole inverse transform again for each tap.
double dolphChebyshevByDefinition(int i, int n, double attenuationDb)
{
    const double r = std::pow(10.0, attenuationDb / 20.0);
    const int m = n - 1;
    // The logarithm is acosh(r) written out, so x0 = cosh(acosh(r) / m), and the polynomial of
    // order m below reaches r at k = 0, where the cosine is 1. For 120 dB, r is 10^6. n must be at
    // least 2, or m would be 0.
    const double x0 = std::cosh(std::log(r + std::sqrt(r * r - 1.0)) / m);
    const auto value = [&](int j) {
        double v = 0.0;
        for (int k = 0; k < n; ++k)
        {
            // theta and phi use pi rounded to single precision, unlike the file's own `pi`. The
            // two differ by about 3 parts in 10^8, coarser than the 1e-9 used in the comparison
            // below, so the constants are not interchangeable.
            const double theta = k * 3.1415927410125732 / n;
            const double t = x0 * std::cos(theta);
            double p = 0.0;
            // The Chebyshev polynomial of order m at t, with one formula per range: acosh takes
            // arguments from 1 up, acos those from -1 to 1. Below -1 the value comes from -t,
            // negated when m is odd, as it is for n = 64.
            if (t > 1.0)
                p = std::cosh(m * std::acosh(t));
            else if (t < -1.0)
                p = (m % 2 != 0 ? -1.0 : 1.0) * std::cosh(m * std::acosh(-t));
            else
                p = std::cos(m * std::acos(t));
            // An even length has no middle sample, so its spectrum is turned by theta, which
            // shifts the window by half a sample. An odd length stays real.
            const std::complex<double> x = n % 2 != 0 ? std::complex<double>(p, 0.0) : p * std::polar(1.0, theta);
            const double phi = -6.2831854820251465 * k * j / n;
            v += x.real() * std::cos(phi) - x.imag() * std::sin(phi);
        }
        return v;
    };
    // Moves the transform's sample 0 to the middle and mirrors it. For n = 63, tap 31 reads
    // value(0) and taps 0 and 62 read value(31). For n = 64, taps 31 and 32 both read value(1),
    // and taps 0 and 63 read value(32).
    const auto centred = [&](int k) {
        if (n % 2 != 0)
            return value(std::abs(k - (n - 1) / 2));
        return k < n / 2 ? value(n / 2 - k) : value(k - n / 2 + 1);
    };
    double peak = 0.0;
    for (int k = 0; k < n; ++k)
        peak = std::max(peak, std::fabs(centred(k)));
    return centred(i) / peak;
}

// The highest side lobe of a window, in dB below its main lobe, from a finely sampled spectrum.
double sideLobeLevelDb(const std::vector<double>& window)
{
    const int n = static_cast<int>(window.size());
    const int points = 8192;
    std::vector<double> magnitude(points / 2);
    for (int f = 0; f < points / 2; ++f)
    {
        std::complex<double> sum = 0.0;
        for (int i = 0; i < n; ++i)
            sum += window[static_cast<std::size_t>(i)] * std::polar(1.0, -2.0 * pi * f * i / points);
        magnitude[static_cast<std::size_t>(f)] = std::abs(sum);
    }
    // The main lobe ends at the first minimum.
    std::size_t edge = 1;
    // Walks down the main lobe until the next bin is no longer lower. Without this the maximum
    // below would be found on the main lobe itself.
    while (edge + 1 < magnitude.size() && magnitude[edge + 1] < magnitude[edge])
        ++edge;
    const double highest = *std::max_element(magnitude.begin() + static_cast<std::ptrdiff_t>(edge), magnitude.end());
    return 20.0 * std::log10(highest / magnitude[0]);
}

TEST(FIRProcessor, DeclaresItsPinsAndParameters)
{
    Graph graph;
    auto fir = std::dynamic_pointer_cast<FIRProcessor>(createProcessorByType(&graph, "FIRProcessor"));
    ASSERT_NE(fir, nullptr);
    EXPECT_EQ(fir->getDisplayName(), "FIR");
    EXPECT_EQ(fir->parameters.parameterOrder,
              (std::vector<std::string> { "maxtaps", "lowcut", "highcut", "numtaps", "windowtype", "beta" }));
    EXPECT_FALSE(fir->maxTapsParameter->hasPin);
    EXPECT_TRUE(fir->numTapsParameter->hasPin);
    EXPECT_EQ(fir->windowTypeParameter->enumName, "FIRWindowType");
    EXPECT_EQ(fir->windowTypeParameter->choices.at(6).label, "Dolph-Chebyshev");
    EXPECT_EQ(fir->windowTypeParameter->intValue, FIRWindowHamming);
    EXPECT_EQ(fir->betaParameter->minimum, 0.01f);

    const auto audio = fir->collectPinIdsOfKind(PinKindAudio);
    ASSERT_EQ(audio.outputs.size(), 2u);
    EXPECT_EQ(audio.outputs[1], fir->complementPinId);
    EXPECT_EQ(fir->outputPins.at(fir->parameterOutputPinId).kind, PinKindParameter);
}

TEST(FIRProcessor, KeepsAnOddTapCountWithinRange)
{
    FirRig rig(44100.0f);
    auto& fir = rig.fir();
    // Each pair is the stored count and the designed one. An even count loses a tap (64 becomes
    // 63, 10 becomes 9), while 2 goes up to 3. An odd length has a middle tap, which makes the
    // delay a whole number of samples, (63 - 1) / 2 = 31.
    for (const auto& [stored, taps] : { std::pair { 64, 63 }, std::pair { 10, 9 }, std::pair { 2, 3 }, std::pair { 63, 63 } })
    {
        fir.numTapsParameter->intValue = stored;
        fir.parameterChanged(fir.numTapsParameter, ParameterChangeDriven);
        rig.render({ 0.0f });
        EXPECT_EQ(fir.design.tapCount, taps) << stored;
    }
    fir.maxTapsParameter->intValue = 12;
    fir.parameterChanged(fir.maxTapsParameter, ParameterChangeDriven);
    EXPECT_EQ(fir.maxTapsParameter->intValue, 63);
}

// The default kernel: 63 Hamming taps from 0 to 20 kHz, symmetric about tap 31; the complement is the input
// delayed by those 31 samples minus the main output.
TEST(FIRProcessor, DefaultKernelIsALinearPhaseLowpassWithItsComplement)
{
    FirRig rig(44100.0f);
    auto& fir = rig.fir();
    EXPECT_TRUE(fir.complementConnected.load());
    // One sample longer than the kernel: taps 0 to 62 fill the first 63 outputs, so output 63 must
    // be exactly 0.
    const auto impulse = rig.impulseResponse(64);
    const auto peak = std::max_element(impulse.begin(), impulse.end()) - impulse.begin();
    EXPECT_EQ(peak, 31);
    for (int i = 0; i < 31; ++i)
        EXPECT_NEAR(impulse[static_cast<std::size_t>(i)], impulse[static_cast<std::size_t>(62 - i)], 1e-6) << i;
    EXPECT_EQ(impulse[63], 0.0f);
    EXPECT_NEAR(rig.gainDb(1000.0), 0.0, 0.1);

    fir.reset();
    const auto input = noise(2048);
    const auto outputs = rig.renderAll(input);
    // Starts at 31, the first output whose delayed partner lies inside `input`. The comparison is
    // exact, rounding included, so the complement has to equal this float subtraction bit for bit.
    for (std::size_t n = 31; n < input.size(); ++n)
        ASSERT_EQ(outputs[1][n], input[n - 31] - outputs[0][n]) << n;
}

TEST(FIRProcessor, AnEmptyBandSilencesTheMainOutput)
{
    FirRig rig(44100.0f);
    rig.set("lowcut", 5000.0f);
    rig.set("highcut", 1000.0f);
    const auto input = noise(512);
    const auto outputs = rig.renderAll(input);
    for (std::size_t n = 0; n < input.size(); ++n)
    {
        ASSERT_EQ(outputs[0][n], 0.0f) << n;
        // With a silent main output there is nothing to subtract, so the complement is the input
        // 31 samples late, after 31 zeros from the still empty delay.
        ASSERT_EQ(outputs[1][n], n < 31 ? 0.0f : input[n - 31]) << n;
    }
}

// An upper edge at or above Nyquist is the unit impulse: the kernel is the window's centre tap alone.
TEST(FIRProcessor, AnUpperEdgeAtNyquistIsTheUnitImpulse)
{
    FirRig rig(32000.0f);
    auto& fir = rig.fir();
    const auto impulse = rig.impulseResponse(64);
    EXPECT_EQ(fir.design.highCut, 20000.0f);
    for (std::size_t i = 0; i < impulse.size(); ++i)
        EXPECT_NEAR(impulse[i], i == 31 ? 1.0f : 0.0f, 1e-6f) << i;
}

// The kernel's window, read back as the ratio of each tap to the rectangular kernel's.
TEST(FIRProcessor, ShapesTheKernelWithItsWindow)
{
    const auto kernel = [](int window, float beta) {
        FirRig rig(48000.0f);
        rig.set("lowcut", 3000.0f);
        rig.set("highcut", 9000.0f);
        rig.set("windowtype", static_cast<float>(window));
        rig.set("beta", beta);
        rig.render({ 0.0f });
        return rig.fir().design.taps;
    };
    const auto rectangular = kernel(FIRWindowRectangular, 8.0f);
    const auto windowOf = [&](int window, float beta) {
        const auto taps = kernel(window, beta);
        std::vector<double> w;
        // Where the rectangular tap is 1e-3 or smaller, the quotient would be mostly rounding
        // error, so it is marked NaN and the loop over the cases skips it.
        for (std::size_t i = 0; i < taps.size(); ++i)
            w.push_back(std::fabs(rectangular[i]) > 1e-3f ? taps[i] / rectangular[i] : std::nan(""));
        return w;
    };

    // The pairs fit 12 dB per unit of beta with a floor of 45 dB: 10 gives 120 and 20 gives 240,
    // while 2 and 3 would give 24 and 36 and both end at 45.
    struct Case
    {
        float beta;
        double attenuationDb;
    };
    for (const auto& c : { Case { 2.0f, 45.0 }, Case { 3.0f, 45.0 }, Case { 10.0f, 120.0 }, Case { 20.0f, 240.0 } })
    {
        SCOPED_TRACE(c.beta);
        const auto w = windowOf(FIRWindowDolphChebyshev, c.beta);
        for (int i = 0; i < 63; ++i)
            if (! std::isnan(w[static_cast<std::size_t>(i)]))
                EXPECT_NEAR(w[static_cast<std::size_t>(i)], dolphChebyshevByDefinition(i, 63, c.attenuationDb), 1e-5) << i;
    }

    // A Kaiser window ends at 1 / I0(beta), about 0.99998 for 0.01 and 2.3e-8 for 20. These reads
    // have no NaN check and would fail on one, so taps 0 and 31 of the rectangular kernel must
    // exceed 1e-3.
    const auto kaiserLoose = windowOf(FIRWindowKaiser, 0.01f);
    const auto kaiserTight = windowOf(FIRWindowKaiser, 20.0f);
    EXPECT_NEAR(kaiserLoose[0], 1.0, 1e-4);
    EXPECT_LT(kaiserTight[0], 1e-6);
    EXPECT_NEAR(kaiserTight[31], 1.0, 1e-6);
}

// The window is computed once per design (N² cosines) and matches its definition, which recomputes the
// whole transform for every tap; its side lobes sit at the attenuation asked for.
TEST(FIRProcessor, DolphChebyshevWindowMatchesItsDefinition)
{
    for (const int n : { 3, 9, 63, 64 })
        for (const double attenuation : { 45.0, 120.0, 240.0 })
        {
            SCOPED_TRACE(testing::Message() << n << " points, " << attenuation << " dB");
            std::vector<double> window(static_cast<std::size_t>(n));
            dolphChebyshevWindow(window, attenuation);
            for (int i = 0; i < n; ++i)
                EXPECT_NEAR(window[static_cast<std::size_t>(i)], dolphChebyshevByDefinition(i, n, attenuation), 1e-9) << i;
        }

    for (const double attenuation : { 45.0, 120.0 })
    {
        std::vector<double> window(63);
        dolphChebyshevWindow(window, attenuation);
        EXPECT_NEAR(sideLobeLevelDb(window), -attenuation, 0.5);
    }
    // A single point is checked apart from the definition, which divides by n - 1. It starts at 0
    // so that the 1 must have been written by the call.
    std::vector<double> single(1, 0.0);
    dolphChebyshevWindow(single, 60.0);
    EXPECT_EQ(single[0], 1.0);
}

// Connecting the Parameter output, or any other edge of the module, sets the parameters it feeds to 0.
TEST(FIRProcessor, ParameterOutputSetsWhatItFeedsToZero)
{
    Graph graph;
    auto fir = std::dynamic_pointer_cast<FIRProcessor>(createProcessorByType(&graph, "FIRProcessor"));
    auto cut = std::dynamic_pointer_cast<HighCutProcessor>(createProcessorByType(&graph, "HighCutProcessor"));
    graph.addNode(fir);
    graph.addNode(cut);
    cut->setParameterFloat(cut->freqParameter, 5000.0f, ParameterChangeUser);
    const auto edge = connect(graph, fir->parameterOutputPinId, cut->freqParameter->pinUuid);
    EXPECT_EQ(cut->freqParameter->value, 0.0f);
    EXPECT_EQ(cut->frequency.load(), 0.0f);

    // An edit still lands on a wired parameter; the next refresh puts the 0 back.
    cut->setParameterFloat(cut->freqParameter, 5000.0f, ParameterChangeUser);
    fir->refreshFromParameters();
    EXPECT_EQ(cut->freqParameter->value, 0.0f);

    // An unwired parameter is no longer fed.
    graph.removeEdge(edge);
    cut->setParameterFloat(cut->freqParameter, 5000.0f, ParameterChangeUser);
    fir->refreshFromParameters();
    EXPECT_EQ(cut->freqParameter->value, 5000.0f);
    connect(graph, fir->parameterOutputPinId, cut->freqParameter->pinUuid);
    EXPECT_EQ(cut->freqParameter->value, 0.0f);

    // A module that went with its edges is skipped.
    graph.removeNode(cut->uuid);
    // The shared pointer held here keeps the module alive after its removal, so its parameter can
    // still be set and read.
    cut->setParameterFloat(cut->freqParameter, 5000.0f, ParameterChangeUser);
    fir->publishParameterOutput();
    fir->refreshFromParameters();
    EXPECT_EQ(cut->freqParameter->value, 5000.0f);
}

// The complement is computed only while an edge leaves it; otherwise the output slot keeps what it held.
TEST(FIRProcessor, LeavesAnUnconnectedComplementAlone)
{
    Graph graph;
    auto fir = std::dynamic_pointer_cast<FIRProcessor>(createProcessorByType(&graph, "FIRProcessor"));
    graph.addNode(fir);
    ModuleSampleDriver driver(*fir);
    EXPECT_FALSE(fir->complementConnected.load());
    // A marker that any write to this output would replace. The 40 samples run past the 31 of the
    // delay.
    fir->audioOutputs[1] = 7.0f;
    for (int n = 0; n < 40; ++n)
        driver.run({ 0.5f });
    EXPECT_EQ(fir->audioOutputs[1], 7.0f);
}

// A new rate is designed for at the next sample, without a rebind.
TEST(FIRProcessor, RedesignsForANewSampleRateAtTheNextSample)
{
    FirRig rig(44100.0f);
    auto& fir = rig.fir();
    rig.render({ 0.0f });
    const auto designs = fir.designCount();
    rig.graph.setSampleRate(32000.0f);
    rig.render({ 0.0f });
    EXPECT_EQ(fir.design.sampleRate, 32000.0f);
    EXPECT_EQ(fir.designCount(), designs + 1);
    rig.render(std::vector<float>(100, 0.0f));
    EXPECT_EQ(fir.designCount(), designs + 1);
}

} // namespace
