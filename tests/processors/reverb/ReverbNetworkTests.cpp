/*
 * Checks two layers of the reverb by exact numbers rather than by listening to rendered audio. The
 * network tests set a sample rate and a few settings, bind the processor and read the derived
 * delays, gains and lengths straight from its public state. The mixing tests need no processor:
 * they build feedback matrices and line weights directly and compare them with closed forms or
 * measured properties such as largest gain, orthogonality and length. Settings pick a mixing
 * character by number, so the "weights" values in the first half are the same ids passed to
 * reverbCharacterFor in the second.
 */
#include "processors/reverb/ReverbTestRig.h"

#include "processors/reverb/ReverbMixing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

// A bound reverb at `sampleRate` with `edit` applied to its settings first.
std::shared_ptr<ReverbProcessor> configured(Graph& graph, float sampleRate,
                                            const std::function<void(ReverbProcessor&)>& edit = {})
{
    graph.setSampleRate(sampleRate);
    auto reverb = makeReverb(graph);
    if (edit)
        edit(*reverb);
    // Binding comes last, once the rate and the edits are in place. The tests read the network
    // right after it, with no block processed in between.
    reverb->bindAudioIo(reverb->collectPinIdsOfKind(PinKindAudio));
    return reverb;
}

TEST(ReverbNetwork, DefaultsAt44100SizeAndTuneTheNetwork)
{
    Graph graph;
    const auto reverb = configured(graph, 44100.0f);
    const auto& network = reverb->network;
    EXPECT_EQ(network.lineCount, 20);
    EXPECT_FLOAT_EQ(network.lineLimitMs, 100.0f);
    // A 100 ms line at 44100 Hz is 4410 samples, so the buffer holds 209 samples beyond the
    // longest delay. The predelay buffer likewise exceeds one second, 44100 samples, by 474.
    EXPECT_EQ(network.lineBufferLength, 4619);
    EXPECT_EQ(network.predelayLength, 44574);
    for (int i = 0; i < 20; ++i)
    {
        SCOPED_TRACE(i);
        const auto k = static_cast<std::size_t>(i);
        EXPECT_EQ(network.lines[k].length, 4619);
        EXPECT_EQ(network.lineDelayMs[k], 20.0f);
        // 20 ms at 44100 Hz is 882 samples and the stored base delay is 8 more. The roomsize 0
        // case below shows the same 8: 0.25 ms is 11.025 samples, stored as 19.025.
        EXPECT_NEAR(network.baseDelaySamples[k], 890.0f, 1e-3f);
        // 0.001^(0.02 / 1) scaled by "Bright"'s 0.97.
        EXPECT_NEAR(network.feedbackGain[k], 0.8448f, 1e-4f);
    }
    EXPECT_FALSE(network.dampingEnabled);
    EXPECT_FALSE(network.householderFast);
    EXPECT_EQ(network.dryGain, -0.25f);
}

TEST(ReverbNetwork, SettingsTuneTheNetworkAsExpected)
{
    using Check = std::function<void(const ReverbNetwork&)>;
    // One row of the table: `edit` changes the settings of a fresh reverb and `check` reads the
    // tuned network. Settings a row leaves alone keep their defaults, and its expected numbers
    // rely on that.
    struct Case
    {
        std::string name;
        float sampleRate;
        std::function<void(ReverbProcessor&)> edit;
        Check check;
    };
    // Builds an edit that sets a single parameter. The lambda keeps only the pointer `id`, which
    // stays valid because each caller passes a string literal.
    const auto set = [](const char* id, float value) {
        return [id, value](ReverbProcessor& r) { setReverbParameter(r, id, value); };
    };
    const std::vector<Case> cases {
        { "modspread 0 at 44100 draws a target every 85 ms", 44100.0f, set("modspread", 0.0f),
          [](const ReverbNetwork& n) {
              // 85 ms at 44100 Hz is 3748.5 samples, which must come out as the whole number 3749.
              // At 48000 Hz it is exactly 4080, so the next case has no rounding in it.
              for (int i = 0; i < n.lineCount; ++i)
                  EXPECT_EQ(n.modPeriodSamples[static_cast<std::size_t>(i)], 3749);
          } },
        { "modspread 0 at 48000", 48000.0f, set("modspread", 0.0f),
          [](const ReverbNetwork& n) { EXPECT_EQ(n.modPeriodSamples[7], 4080); } },
        { "modrate 1 slews 12 ms per second", 44100.0f, set("modrate", 1.0f),
          [](const ReverbNetwork& n) { EXPECT_FLOAT_EQ(n.modSlewPerSample[0], 12.0f / 44100.0f); } },
        { "roomsize 0 shortens every line to 0.25 ms", 44100.0f, set("roomsize", 0.0f),
          [](const ReverbNetwork& n) {
              EXPECT_EQ(n.lineDelayMs[5], 0.25f);
              EXPECT_NEAR(n.baseDelaySamples[5], 19.025f, 1e-3f);
          } },
        { "decay 1000 on Bright", 44100.0f, set("decay", 1000.0f),
          [](const ReverbNetwork& n) { EXPECT_NEAR(n.feedbackGain[0], 0.9699f, 1e-4f); } },
        { "decay 1000 on Hadamard", 44100.0f,
          [](ReverbProcessor& r) {
              // With the default 20 ms lines, 0.001^(0.02 / 1000) is about 0.99986. Bright scales
              // that by 0.97 to 0.9699, while here it would exceed 0.999 and is held there, so the
              // loop still loses energy at the longest decay tested.
              setReverbParameter(r, "decay", 1000.0f);
              setReverbParameter(r, "weights", 7.0f);
              setReverbParameter(r, "weights", 6.0f);
          },
          [](const ReverbNetwork& n) { EXPECT_EQ(n.feedbackGain[0], 0.999f); } },
        { "decay 1000 on Householder", 44100.0f,
          [](ReverbProcessor& r) {
              setReverbParameter(r, "decay", 1000.0f);
              setReverbParameter(r, "weights", 7.0f);
          },
          [](const ReverbNetwork& n) {
              EXPECT_EQ(n.feedbackGain[0], 0.999f);
              EXPECT_TRUE(n.householderFast);
          } },
        { "decay 1000 on Classic", 44100.0f,
          [](ReverbProcessor& r) {
              setReverbParameter(r, "decay", 1000.0f);
              setReverbParameter(r, "weights", 8.0f);
          },
          [](const ReverbNetwork& n) {
              EXPECT_EQ(n.feedbackGain[0], 0.999f);
              EXPECT_EQ(n.feedbackTapGain, 0.5f);
          } },
        { "predelay 1000 at 48000 fits its buffer", 48000.0f, set("predelay", 1000.0f),
          [](const ReverbNetwork& n) {
              // 1000 ms at 48000 Hz is 48000 samples, leaving 513 to spare in the buffer, so the
              // full delay can be read without wrapping onto newer input.
              EXPECT_EQ(n.predelayLength, 48513);
              EXPECT_NEAR(n.predelaySamples, 48000.0f, 0.01f);
          } },
        { "highfreq 20000 at 32000 acts at 0.45 of the rate", 32000.0f,
          [](ReverbProcessor& r) {
              // 20000 Hz lies above half of the 32000 Hz rate, so the corner is held at 0.45 ×
              // 32000 = 14400 Hz and the coefficient is about 0.941. The attenuation is set as
              // well because damping stays off at the defaults.
              setReverbParameter(r, "highfreq", 20000.0f);
              setReverbParameter(r, "highatten", -6.0f);
          },
          [](const ReverbNetwork& n) {
              EXPECT_TRUE(n.dampingEnabled);
              EXPECT_FLOAT_EQ(n.highCoefficient, 1.0f - std::exp(-6.2831853f * 14400.0f / 32000.0f));
          } },
        { "lowatten -0.00005 leaves damping off", 44100.0f, set("lowatten", -0.00005f),
          [](const ReverbNetwork& n) { EXPECT_FALSE(n.dampingEnabled); } },
        { "lowatten -0.001 turns it on", 44100.0f, set("lowatten", -0.001f),
          [](const ReverbNetwork& n) {
              // The two lowatten cases bracket the point where damping switches on: -0.00005 dB
              // counts as flat, -0.001 dB does not. The gain here is about 0.999885, hence the
              // tolerance of 1e-7.
              EXPECT_TRUE(n.dampingEnabled);
              EXPECT_NEAR(n.lowGain, std::pow(10.0f, -0.001f / 20.0f), 1e-7f);
          } },
        { "wetonly takes the dry part out", 44100.0f, set("wetonly", 1.0f),
          [](const ReverbNetwork& n) { EXPECT_EQ(n.dryGain, 0.0f); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Graph graph;
        // The shared pointer returned by `configured` is a temporary that lives until the end of
        // this full expression, so the network reference is valid throughout the check. A check
        // must not keep it.
        c.check(configured(graph, c.sampleRate, c.edit)->network);
    }
}

// The largest singular value of the leading n × n block, to a precision the loop's stability needs: many
// rounds in double precision from several unrelated starts, the largest result kept.
double largestSingularValue(const ReverbMatrix& m, int n)
{
    // Power iteration on mᵀm. With v at unit length, the length of mᵀ(m v) cannot exceed the
    // square of the largest singular value, so apart from rounding each start can only fall short,
    // and keeping the maximum is right.
    double best = 0.0;
    for (int start = 0; start < 4; ++start)
    {
        std::vector<double> v(static_cast<std::size_t>(n));
        std::vector<double> u(static_cast<std::size_t>(n));
        // The starts are uneven on purpose: a start orthogonal to the strongest direction would
        // never grow towards it and would report too small a gain.
        for (int k = 0; k < n; ++k)
            v[static_cast<std::size_t>(k)] = std::cos(1.7 * k * (start + 1) + start) + 0.1 * start;
        double sigma = 0.0;
        for (int round = 0; round < 3000; ++round)
        {
            for (int r = 0; r < n; ++r)
            {
                double sum = 0.0;
                for (int c = 0; c < n; ++c)
                    sum += m[r][c] * v[static_cast<std::size_t>(c)];
                u[static_cast<std::size_t>(r)] = sum;
            }
            double length = 0.0;
            for (int c = 0; c < n; ++c)
            {
                double sum = 0.0;
                for (int r = 0; r < n; ++r)
                    sum += m[r][c] * u[static_cast<std::size_t>(r)];
                v[static_cast<std::size_t>(c)] = sum;
                length += sum * sum;
            }
            length = std::sqrt(length);
            for (auto& x : v)
                x /= length;
            // The normalised v went through m and then its transpose, so `length` approaches sigma
            // squared and the root gives sigma. The first round's value means nothing, as v is not
            // yet of unit length, but later rounds overwrite it.
            sigma = std::sqrt(length);
        }
        best = std::max(best, sigma);
    }
    return best;
}

// Every character at every line count: the feedback matrix never gains, so a long decay always dies away.
// (A start along all-ones once measured only part of the power-of-two blends and scaled them above 1.)
TEST(ReverbMixing, EveryFeedbackMatrixIsScaledToItsTargetAndNeverAbove)
{
    ReverbMatrix m;
    for (int weights = 0; weights <= 8; ++weights)
        for (int n = reverbMinimumLines; n <= reverbMaximumLines; ++n)
        {
            buildReverbFeedbackMatrix(m, n, reverbCharacterFor(weights));
            const double sigma = largestSingularValue(m, n);
            // The upper margin is ten times tighter than the lower. Gain above the target could
            // let the loop grow, while gain slightly below it only shortens the decay.
            EXPECT_LE(sigma, reverbMatrixGainTarget + 2.0e-4) << "weights " << weights << ", " << n << " lines";
            EXPECT_GE(sigma, reverbMatrixGainTarget - 2.0e-3) << "weights " << weights << ", " << n << " lines";
        }
}

// Part of the network's matrices and vectors, each checked against its closed form.
TEST(ReverbMixing, FeedbackMatricesAreTheBlendsTheirCharactersName)
{
    ReverbMatrix m;

    // Householder for n lines is 2/n everywhere minus the identity. For 4 lines that is 0.5 off
    // the diagonal and -0.5 on it, and the 0.9995 scale makes it ±0.49975.
    buildReverbFeedbackMatrix(m, 4, reverbCharacterFor(7));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(m[r][c], r == c ? -0.49975f : 0.49975f, 1e-6f) << r << "," << c;

    buildReverbFeedbackMatrix(m, 8, reverbCharacterFor(6));
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c)
        {
            // The Hadamard sign is negative when r and c share an odd number of set bits. Row 3,
            // column 1 shares one bit and is negative; row 3, column 3 shares two and is positive.
            const float sign = (std::popcount(static_cast<unsigned>(r & c)) & 1) != 0 ? -1.0f : 1.0f;
            EXPECT_NEAR(m[r][c], sign * 0.9995f / std::sqrt(8.0f), 1e-6f) << r << "," << c;
        }

    // 6 lines: a 4 × 4 Hadamard block and a 2 × 2 block of 1/√2; the larger block sets the scale.
    buildReverbFeedbackMatrix(m, 6, reverbCharacterFor(6));
    EXPECT_NEAR(m[0][0], 0.5f * 0.9995f, 1e-4f);
    EXPECT_NEAR(m[3][1], -0.5f * 0.9995f, 1e-4f);
    EXPECT_NEAR(m[4][4], 0.9995f / std::sqrt(2.0f), 1e-4f);
    EXPECT_NEAR(m[5][5], 0.9995f / std::sqrt(2.0f), 1e-4f);
    EXPECT_EQ(m[4][5], 0.0f);
    EXPECT_EQ(m[0][4], 0.0f);

    // "Classic" at 20 lines: Householder rows rotated down by two.
    buildReverbFeedbackMatrix(m, 20, reverbCharacterFor(8));
    ReverbMatrix householder;
    fillReverbHouseholderMatrix(householder, 20);
    for (int r = 0; r < 20; ++r)
    {
        // This is (r + 2) mod 20: row 17 lands on 19, and rows 18 and 19 wrap to 0 and 1.
        // Reordering rows leaves the singular values alone, so the 0.9995 scale still applies.
        const int destination = r < 18 ? r + 2 : r - 18;
        for (int c = 0; c < 20; ++c)
            ASSERT_NEAR(m[destination][c], 0.9995f * householder[r][c], 1e-5f) << r << "," << c;
    }
    // Entries just outside the 20 lines in use must be zero, since the matrix type has room for
    // more.
    EXPECT_EQ(m[0][20], 0.0f);
    EXPECT_EQ(m[20][0], 0.0f);
}

TEST(ReverbMixing, ClassicTapsAndSidesUseTwoLinesInEveryEight)
{
    const auto vectors = buildReverbMixingVectors(20, reverbCharacterFor(8));
    const float nu = 1.0f / std::sqrt(20.0f);
    for (int k = 0; k < 20; ++k)
    {
        SCOPED_TRACE(k);
        const auto i = static_cast<std::size_t>(k);
        // Among 20 lines this selects 2, 3, 10, 11, 18 and 19. Their side weights of ±0.6124 =
        // ±1.5/√6 give the side vector a length of 1.5, and each pair's opposite signs cancel
        // against the equal taps.
        const bool tapped = k % 8 == 2 || k % 8 == 3;
        EXPECT_NEAR(vectors.outputTapWeight[i], tapped ? nu : -nu, 1e-7f);
        const float side = k % 8 == 2 ? 0.6124f : (k % 8 == 3 ? -0.6124f : 0.0f);
        EXPECT_NEAR(vectors.sideOutputWeight[i], side, 1e-4f);
        EXPECT_NEAR(vectors.sideInputWeight[i], (k % 2 == 0 ? nu : -nu) * 1.15f, 1e-6f);
    }
    EXPECT_EQ(vectors.outputTapWeight[20], 0.0f);
}

TEST(ReverbMixing, EverySideVectorIsOrthogonalToItsMidVectorWithItsCharactersLength)
{
    // Stops at 7 because character 8 has its own side layout, checked in the test above.
    for (int id = 0; id < 8; ++id)
        for (int n = reverbMinimumLines; n <= reverbMaximumLines; ++n)
        {
            SCOPED_TRACE("character " + std::to_string(id) + ", " + std::to_string(n) + " lines");
            const auto& character = reverbCharacterFor(id);
            const auto vectors = buildReverbMixingVectors(n, character);
            float tapDotSide = 0.0f;
            float midDotSide = 0.0f;
            float sideOut = 0.0f;
            float sideIn = 0.0f;
            for (int k = 0; k < n; ++k)
            {
                const auto i = static_cast<std::size_t>(k);
                tapDotSide += vectors.outputTapWeight[i] * vectors.sideOutputWeight[i];
                midDotSide += vectors.midInputWeight[i] * vectors.sideInputWeight[i];
                sideOut += vectors.sideOutputWeight[i] * vectors.sideOutputWeight[i];
                sideIn += vectors.sideInputWeight[i] * vectors.sideInputWeight[i];
            }
            // A zero dot product means line signals proportional to the tap weights contribute
            // nothing to the side output. The input pair is held to the same rule.
            EXPECT_NEAR(tapDotSide, 0.0f, 1e-5f);
            EXPECT_NEAR(midDotSide, 0.0f, 1e-5f);
            EXPECT_NEAR(std::sqrt(sideOut), character.stereoWidth * character.sideOutputScale, 1e-4f);
            EXPECT_NEAR(std::sqrt(sideIn), character.stereoWidth * 0.2f, 1e-4f);
        }
}

TEST(ReverbMixing, ASideVectorAlongItsReferenceBecomesTheAlternatingOne)
{
    // `side` is -4 times the reference, so removing the shared part leaves nothing to normalise
    // and the alternating vector has to step in. The reference is not of unit length, so the
    // projection has to allow for that.
    ReverbLineVector reference {};
    ReverbLineVector side {};
    for (int k = 0; k < 6; ++k)
    {
        reference[static_cast<std::size_t>(k)] = 0.5f;
        side[static_cast<std::size_t>(k)] = -2.0f;
    }
    reverbOrthonormalizeAgainst(side, 6, reference);
    for (int k = 0; k < 6; ++k)
        EXPECT_NEAR(side[static_cast<std::size_t>(k)], (k % 2 == 0 ? 1.0f : -1.0f) / std::sqrt(6.0f), 1e-6f);

    // With an odd count the alternating vector has a component along the reference, which is taken out.
    ReverbLineVector odd {};
    // For 5 lines, 1, -1, 1, -1, 1 has mean 0.2. Taking it out gives 0.8 and -1.2, with squared
    // length 4.8, so the normalised entries are about 0.365 and -0.548.
    for (int k = 0; k < 5; ++k)
        odd[static_cast<std::size_t>(k)] = 1.0f;
    reverbOrthonormalizeAgainst(odd, 5, reference);
    float dot = 0.0f;
    float length = 0.0f;
    for (int k = 0; k < 5; ++k)
    {
        dot += odd[static_cast<std::size_t>(k)] * reference[static_cast<std::size_t>(k)];
        length += odd[static_cast<std::size_t>(k)] * odd[static_cast<std::size_t>(k)];
    }
    EXPECT_NEAR(dot, 0.0f, 1e-6f);
    // `length` is the squared length here; no root is needed to compare it with 1.
    EXPECT_NEAR(length, 1.0f, 1e-5f);
}

} // namespace
