/*
 * Tests the SK20 filter by comparing its rendered output and its internal coefficients with values
 * worked out by hand. Most tests build an SK20Rig, set parameters, render at least one sample so
 * that the settings reach the running filter, and then read the output or the state. The filter
 * keeps its state between renders, so the order of settings and renders within a test matters. The
 * declaration, singular-Jacobian and clipper tests work without the rig: they inspect a bare
 * module, run filterStep on coefficients written by hand, or call the free clipper function.
 */
#include "processors/filters/FilterTestRig.h"

#include "processors/filters/SK20FilterProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

constexpr double pi = 3.141592653589793;

// The rig with inertia off unless asked for, so that settings act at once.
struct SK20Rig : SingleModuleRig
{
    explicit SK20Rig(int oversampling, bool inertia = false) : SingleModuleRig("SK20FilterProcessor", 48000.0f)
    {
        set("oversampling", static_cast<float>(oversampling));
        set("inertia", inertia ? 1.0f : 0.0f);
        // One silent sample makes the filter take up the factor and the inertia switch before the
        // test body changes anything else. With inertia off, a later change then needs one more
        // sample and no settling time.
        render({ 0.0f });
    }
    SK20FilterProcessor& sk20() { return as<SK20FilterProcessor>(); }
};

TEST(SK20FilterProcessor, DeclaresItsParameters)
{
    Graph graph;
    auto sk20 = std::dynamic_pointer_cast<SK20FilterProcessor>(createProcessorByType(&graph, "SK20FilterProcessor"));
    ASSERT_NE(sk20, nullptr);
    EXPECT_EQ(sk20->getDisplayName(), "SK20Filter");
    // The comparison covers the order as well as the names, so inserting or moving a parameter
    // fails here even if nothing else changes.
    EXPECT_EQ(sk20->parameters.parameterOrder,
              (std::vector<std::string> { "drive", "postboost", "cutoff", "modamt", "resonance", "type", "inertia",
                                          "integrator_saturation", "diode_clipper", "oversampling" }));
    struct Expected
    {
        const char* id;
        const char* label;
        const char* enumName;
        int value;
    };
    for (const auto& e : { Expected { "type", "Type", "SK20FilterType", 0 }, Expected { "inertia", "Inertia", "SK20FilterInertia", 1 },
                           Expected { "integrator_saturation", "Integrator Saturation", "SK20FilterIntegratorSaturation", 0 },
                           Expected { "diode_clipper", "Diode Clipper", "SK20FilterDiodeClipper", 0 } })
    {
        const auto* parameter = sk20->parameters.find(e.id);
        EXPECT_EQ(parameter->label, e.label);
        EXPECT_EQ(parameter->enumName, e.enumName);
        EXPECT_EQ(parameter->intValue, e.value);
        EXPECT_TRUE(parameter->hasPin);
    }
    EXPECT_EQ(sk20->clipperParameter->choices, (std::vector<ChoiceOption> { { 0, "Clip" }, { 1, "Soft" } }));
    EXPECT_EQ(sk20->driveParameter->label, "Drive");
    EXPECT_EQ(sk20->driveParameter->value, 4.0f);
    EXPECT_EQ(sk20->postBoostParameter->label, "Post Boost");
    EXPECT_EQ(sk20->oversamplingParameter->intValue, 2);
    // Oversampling is a plain integer and not a list of choices, so a stored number can lie
    // outside the usable factors. The clamping test below covers that case.
    EXPECT_EQ(sk20->oversamplingParameter->type, ParameterType::Int);
}

// g = 2π (10^c − 1) / 9 / factor, h = g / 2; the decimator has 16 taps up to 4×, then 4 × factor.
TEST(SK20FilterProcessor, ScalesTheIntegratorsAndTheDecimatorWithTheFactor)
{
    // This is g for cutoff 0.5 at factor 1: (3.1623 − 1) / 9 = 0.24025, times 2π gives 1.5096. A
    // higher factor runs the integrators more often per input sample, so g is divided by it: at 4×
    // it is 0.3774.
    const double g1 = 2.0 * pi * (std::sqrt(10.0) - 1.0) / 9.0;
    EXPECT_NEAR(g1, 1.5096, 1e-4);
    struct Case
    {
        int factor;
        int decimatorTaps;
    };
    for (const auto& c : { Case { 1, 16 }, Case { 2, 16 }, Case { 3, 16 }, Case { 4, 16 }, Case { 5, 20 }, Case { 6, 24 },
                           Case { 8, 32 } })
    {
        SCOPED_TRACE(c.factor);
        SK20Rig rig(c.factor);
        rig.set("cutoff", 0.5f);
        rig.set("resonance", 0.25f);
        rig.render({ 0.0f });
        auto& sk20 = rig.sk20();
        EXPECT_EQ(sk20.currentFactor, c.factor);
        EXPECT_NEAR(sk20.g, g1 / c.factor, 1e-5);
        EXPECT_NEAR(sk20.h, 0.5 * g1 / c.factor, 1e-5);
        // k is twice the resonance and, unlike g and h, does not depend on the factor. Resonance
        // 0.25 gives 0.5, and full resonance gives the k = 2 that the singular-Jacobian test
        // writes by hand.
        EXPECT_FLOAT_EQ(sk20.k, 0.5f);
        EXPECT_EQ(sk20.downsampler.tapCount, c.decimatorTaps);
    }
}

// Out of range, the factor is clamped and written back. At 1× neither interpolator nor decimator runs.
TEST(SK20FilterProcessor, ClampsTheFactorAndSkipsTheResamplersAtOne)
{
    SK20Rig rig(2);
    auto& sk20 = rig.sk20();
    for (const auto& [stored, factor] : { std::pair { 12, 8 }, std::pair { 0, 1 }, std::pair { -3, 1 } })
    {
        // Writing intValue directly puts an out-of-range number into the parameter, and the call
        // to parameterChanged then stands in for the notification. The stored value must be
        // corrected within that call, before anything is rendered; the running factor is compared
        // after a render.
        sk20.oversamplingParameter->intValue = stored;
        sk20.parameterChanged(sk20.oversamplingParameter, ParameterChangeDriven);
        EXPECT_EQ(sk20.oversamplingParameter->intValue, factor) << stored;
        rig.render({ 0.25f });
        EXPECT_EQ(sk20.currentFactor, factor) << stored;
    }
    // The loop leaves the filter at 1×. The zeros below therefore show two things: these 32
    // samples of 0.5 bypass both resamplers, and nothing of the 0.25 rendered earlier at 8× is
    // left in their buffers.
    rig.render(std::vector<float>(32, 0.5f));
    for (const float x : sk20.upsampler.history)
        EXPECT_EQ(x, 0.0f);
    for (const float y : sk20.downsampler.ring)
        EXPECT_EQ(y, 0.0f);
}

// A constant settles at the driven input for the lowpass, whatever the resonance and the saturation, so the
// output is the input × 10^(postboost/20); bandpass and highpass settle at 0.
TEST(SK20FilterProcessor, SettlesOnAConstantInput)
{
    struct Case
    {
        int type;
        float resonance;
        int saturation;
        int clipper;
    };
    const Case cases[] = { { SK20Lowpass, 0.0f, SK20SaturationTanh, SK20ClipperHard },
                           { SK20Lowpass, 0.9f, SK20SaturationAtan, SK20ClipperSoft },
                           { SK20Bandpass, 0.5f, SK20SaturationTanh, SK20ClipperHard },
                           { SK20Highpass, 0.5f, SK20SaturationAtan, SK20ClipperHard } };
    for (const auto& c : cases)
        for (const float postBoost : { 0.0f, 6.0f })
        {
            SCOPED_TRACE(testing::Message() << "type " << c.type << ", resonance " << c.resonance << ", post " << postBoost);
            SK20Rig rig(1);
            rig.set("type", static_cast<float>(c.type));
            rig.set("resonance", c.resonance);
            rig.set("integrator_saturation", static_cast<float>(c.saturation));
            rig.set("diode_clipper", static_cast<float>(c.clipper));
            rig.set("cutoff", 0.6f);
            rig.set("drive", 12.0f);
            rig.set("postboost", postBoost);
            // The 20000 samples are about 0.42 s, enough for the slowest case to settle within the
            // tolerance. The 12 dB drive lifts 0.05 to about 0.199, still well inside the
            // clipper's linear range, which ends at 1.
            const float settled = rig.render(std::vector<float>(20000, 0.05f)).back();
            // Drive does not appear here because the output gain divides it out again. With a post
            // boost of 6 dB the lowpass settles at 0.05 × 1.9953 = 0.0998.
            const double expected = c.type == SK20Lowpass ? 0.05 * std::pow(10.0, postBoost / 20.0) : 0.0;
            EXPECT_NEAR(settled, expected, 1e-4);
        }
}

// Cutoff 0 stops both integrators: the lowpass holds its last output, the highpass outputs the frozen state
// plus the driven input.
TEST(SK20FilterProcessor, CutoffZeroHoldsTheState)
{
    for (const int type : { SK20Lowpass, SK20Highpass })
    {
        SCOPED_TRACE(type);
        SK20Rig rig(1);
        rig.set("type", static_cast<float>(type));
        rig.set("cutoff", 0.3f);
        // A drive of 0 dB is a gain of 1, so the input samples can be added to the state below
        // without scaling.
        rig.set("drive", 0.0f);
        rig.render(std::vector<float>(200, 0.2f));
        rig.set("cutoff", 0.0f);
        // The state is read after the cutoff is set but before the next render. With cutoff 0, g =
        // 2π (10^0 − 1) / 9 = 0, so neither integrator may move, and exact equality is the right
        // check after the two samples.
        const float a = rig.sk20().aPrevious;
        const float b = rig.sk20().bPrevious;
        const auto output = rig.render({ 0.7f, -0.4f });
        EXPECT_EQ(rig.sk20().aPrevious, a);
        EXPECT_EQ(rig.sk20().bPrevious, b);
        EXPECT_FLOAT_EQ(output[0], type == SK20Lowpass ? b : b + 0.7f);
        EXPECT_FLOAT_EQ(output[1], type == SK20Lowpass ? b : b - 0.4f);
    }
}

// At rest the smoothed cutoff closes 30 % of the gap per sample; once it moved by 0.0733 or more in a sample,
// it closes the rest at once.
TEST(SK20FilterProcessor, InertiaSmoothsByHowFastTheValueMoves)
{
    SK20Rig rig(1, true);
    auto& sk20 = rig.sk20();
    rig.set("cutoff", 0.5f);
    rig.render(std::vector<float>(200, 0.0f));
    ASSERT_FLOAT_EQ(sk20.smoothedCutoff, 0.5f);

    // A small change stays in the slow regime: 0.5 + 0.3 × 0.01 = 0.503, then 0.503 + 0.3 × 0.007
    // = 0.5051. Both moves are far below 0.0733.
    rig.set("cutoff", 0.51f);
    rig.render({ 0.0f });
    EXPECT_FLOAT_EQ(sk20.smoothedCutoff, 0.503f);
    rig.render({ 0.0f });
    EXPECT_FLOAT_EQ(sk20.smoothedCutoff, 0.5051f);

    rig.render(std::vector<float>(200, 0.0f));
    // A large change trips the fast regime. The first sample still closes 30 % of the gap, 0.3 ×
    // 0.39 = 0.117, which takes the cutoff to 0.627. That move exceeds 0.0733, so the next sample
    // lands on 0.9.
    rig.set("cutoff", 0.9f);
    rig.render({ 0.0f });
    EXPECT_NEAR(sk20.smoothedCutoff, 0.51f + 0.3f * 0.39f, 1e-6);
    rig.render({ 0.0f });
    EXPECT_FLOAT_EQ(sk20.smoothedCutoff, 0.9f);
    // The coefficients must follow the smoothed cutoff in the same sample: 2π × (7.9433 − 1) / 9
    // is about 4.847.
    EXPECT_NEAR(sk20.g, 2.0 * pi * (std::pow(10.0, 0.9) - 1.0) / 9.0, 1e-4);
}

// Whatever the settings and however hard it is driven, the output stays finite.
TEST(SK20FilterProcessor, NeverOutputsNaNOrInfinity)
{
    // The generator lives outside the loops, so every combination gets different noise, while the
    // fixed seed keeps the whole sequence the same from run to run.
    std::mt19937 random(17);
    std::uniform_real_distribution<float> loud(-10.0f, 10.0f);
    for (const int type : { SK20Lowpass, SK20Bandpass, SK20Highpass })
        for (const int saturation : { SK20SaturationTanh, SK20SaturationAtan })
            for (const int factor : { 1, 2, 8 })
                for (const float cutoff : { 0.2f, 0.8f, 1.0f })
                {
                    SCOPED_TRACE(testing::Message() << "type " << type << ", saturation " << saturation << ", "
                                                    << factor << "x, cutoff " << cutoff);
                    SK20Rig rig(factor);
                    rig.set("type", static_cast<float>(type));
                    rig.set("integrator_saturation", static_cast<float>(saturation));
                    rig.set("diode_clipper", SK20ClipperHard);
                    rig.set("resonance", 1.0f);
                    rig.set("cutoff", cutoff);
                    rig.set("drive", 0.0f);
                    std::vector<float> input(2000);
                    // The first 500 samples are a square wave of ±10 with a period of 40 samples,
                    // which is 1200 Hz at 48 kHz. Noise of the same range follows.
                    for (std::size_t n = 0; n < input.size(); ++n)
                        input[n] = n < 500 ? (n % 40 < 20 ? 10.0f : -10.0f) : loud(random);
                    // The bad samples come after the loop has been driven hard and with 1298
                    // samples still to go. If either one entered the filter's state, the samples
                    // after it would fail too, so the test covers recovery as well as the bad
                    // samples themselves.
                    input[700] = std::numeric_limits<float>::quiet_NaN();
                    input[701] = std::numeric_limits<float>::infinity();
                    for (const float y : rig.render(input))
                        ASSERT_TRUE(std::isfinite(y));
                }
}

// A step whose Jacobian is singular keeps the previous solution. Here (atan, k = 2, h = 1, the clipper
// linear) the first saturation sits flat and the second has slope 1: the determinant is exactly 0.
TEST(SK20FilterProcessor, KeepsThePreviousSolutionWhenTheJacobianIsSingular)
{
    Graph graph;
    auto sk20 = std::dynamic_pointer_cast<SK20FilterProcessor>(createProcessorByType(&graph, "SK20FilterProcessor"));
    sk20->coreType = SK20Lowpass;
    sk20->coreSaturation = SK20SaturationAtan;
    sk20->coreClipper = SK20ClipperHard;
    // The coefficients are written directly and nothing is rendered, because a render would
    // recompute them from the parameters. The values of a and b are exact in binary, so the
    // comparisons below can demand equality.
    sk20->k = 2.0f;
    sk20->h = 1.0f;
    sk20->aPrevious = -0.25f;
    sk20->bPrevious = 0.25f;
    // The atan's slope falls off as 1 / (1 + x²), so an input of 1e20 leaves practically none. The
    // step returns the old b, which is the lowpass output, and leaves both states alone.
    EXPECT_EQ(sk20->filterStep(1.0e20f), 0.25f);
    EXPECT_EQ(sk20->aPrevious, -0.25f);
    EXPECT_EQ(sk20->bPrevious, 0.25f);

    // A NaN input must end the same way, with the previous output returned and the state
    // unchanged.
    EXPECT_EQ(sk20->filterStep(std::numeric_limits<float>::quiet_NaN()), 0.25f);
    EXPECT_EQ(sk20->bPrevious, 0.25f);
}

TEST(SK20FilterProcessor, DiodeClipperHoldsOrSoftensBeyondOne)
{
    struct Case
    {
        float v;
        float clip;
        float soft;
    };
    // The two modes agree up to and including 1 and part beyond it: hard holds 3 at 1, soft lets
    // it reach 1.5. The case of −3 checks that the curve is symmetric about 0.
    for (const auto& c : { Case { 0.5f, 0.5f, 0.5f }, Case { 3.0f, 1.0f, 1.5f }, Case { -3.0f, -1.0f, -1.5f },
                           Case { 1.0f, 1.0f, 1.0f } })
    {
        EXPECT_FLOAT_EQ(diodeClip(c.v, SK20ClipperHard), c.clip) << c.v;
        EXPECT_FLOAT_EQ(diodeClip(c.v, SK20ClipperSoft), c.soft) << c.v;
    }
}

// Drive and post boost: the output gain is relative to the drive.
TEST(SK20FilterProcessor, CompensatesTheDriveInItsOutputGain)
{
    SK20Rig rig(1);
    auto& sk20 = rig.sk20();
    // The output gain is 10^((postboost − drive) / 20). Equal values of 24 dB cancel to 1, and −6
    // against a drive of 24 gives −30 dB, about 0.0316.
    for (const auto& [postBoost, expected] : { std::pair { 24.0f, 1.0 }, std::pair { -6.0f, std::pow(10.0, -30.0 / 20.0) } })
    {
        rig.set("drive", 24.0f);
        rig.set("postboost", postBoost);
        rig.render({ 0.0f });
        // The tolerance is scaled by the expected gain, so the small value of 0.0316 is checked as
        // strictly as the value of 1.
        EXPECT_NEAR(sk20.outputGain, expected, 1e-5 * expected);
        EXPECT_NEAR(sk20.driveGain, std::pow(10.0, 24.0 / 20.0), 1e-3);
    }
}

} // namespace
