/*
 * Checks an equalizer with one filter section against closed-form responses of its peak and shelf
 * shapes, in a Normal and a Musical curve mode. The module clamps the parameter values it is told
 * about and keeps them as atomics; the design made from them is in the section once samples are
 * rendered. Tests that read the section therefore render at least one sample first. Measured gains
 * may differ from the formulas by 0.01 dB, while a band without boost must return its input
 * exactly.
 */
#include "processors/filters/FilterTestRig.h"

#include "processors/filters/EqualizerProcessor.h"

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

constexpr double fs = 48000.0;

// Sets all five parameters of the module, so the tests built on it do not depend on a default.
std::unique_ptr<SingleModuleRig> makeRig(int type, int mode, float boost, float freq = 1000.0f, float q = 1.0f)
{
    auto rig = std::make_unique<SingleModuleRig>("EqualizerProcessor", static_cast<float>(fs));
    rig->set("type", static_cast<float>(type));
    rig->set("mode", static_cast<float>(mode));
    rig->set("freq", freq);
    rig->set("qfactor", q);
    rig->set("boost", boost);
    return rig;
}

TEST(EqualizerProcessor, DeclaresItsParameters)
{
    Graph graph;
    // The module is created by its type name and then cast. Null after either step stops the test
    // before the members are read.
    auto eq = std::dynamic_pointer_cast<EqualizerProcessor>(createProcessorByType(&graph, "EqualizerProcessor"));
    ASSERT_NE(eq, nullptr);
    EXPECT_EQ(eq->getDisplayName(), "Equalizer");
    EXPECT_EQ(eq->parameters.parameterOrder, (std::vector<std::string> { "freq", "qfactor", "boost", "type", "mode" }));
    EXPECT_EQ(eq->typeParameter->enumName, "EqualizerType");
    EXPECT_EQ(eq->typeParameter->choices,
              (std::vector<ChoiceOption> { { 0, "Low Shelf" }, { 1, "Peak" }, { 2, "High Shelf" } }));
    EXPECT_EQ(eq->modeParameter->enumName, "EqualizerCurveMode");
    EXPECT_EQ(eq->modeParameter->intValue, EqualizerCurveMusical);
    EXPECT_TRUE(eq->typeParameter->hasPin && eq->modeParameter->hasPin);
    EXPECT_EQ(eq->boostParameter->minimum, -18.0f);
    EXPECT_EQ(eq->boostParameter->maximum, 18.0f);
    EXPECT_EQ(eq->qFactorParameter->minimum, 0.5f);
    EXPECT_EQ(eq->freqParameter->minimum, 20.0f);
}

TEST(EqualizerProcessor, NoBoostIsAnExactPassthroughInEveryTypeAndMode)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> input(2048);
    for (auto& x : input)
        x = value(random);
    for (const int type : { EqualizerLowShelf, EqualizerPeak, EqualizerHighShelf })
        for (const int mode : { EqualizerCurveNormal, EqualizerCurveMusical })
            for (const float boost : { 0.0f, 1.0e-6f })
            {
                SCOPED_TRACE(testing::Message() << "type " << type << ", mode " << mode << ", boost " << boost);
                // The rig starts with a real boost of 0.5 dB, so the passthrough has to come from
                // the change that follows. A boost of 1e-6 dB is a gain of about 1.00000012 and
                // must count as none for the output to equal the input.
                auto rigPointer = makeRig(type, mode, 0.5f, 300.0f, 4.0f);
                auto& rig = *rigPointer;
                rig.set("boost", boost);
                EXPECT_EQ(rig.render(input), input);
            }
}

// Both peaks reach the full gain at the centre; the Musical one keeps the poles of the 0 dB design, so
// only its zeros move with the gain.
TEST(EqualizerProcessor, PeaksReachTheirGainAtTheCentre)
{
    const double q = 2.0;
    for (const int mode : { EqualizerCurveNormal, EqualizerCurveMusical })
        for (const float boost : { 12.0f, -9.0f })
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << boost << " dB");
            auto rigPointer = makeRig(EqualizerPeak, mode, boost, 1000.0f, static_cast<float>(q));
            auto& rig = *rigPointer;
            // This is the square root of the linear gain, so at the centre both modes give
            // numerator / denominator = a². For 12 dB a is about 1.995 and the gain about 3.98.
            // Normal divides a between zeros and poles, while Musical puts the whole a² on the
            // zeros.
            const double a = std::pow(10.0, boost / 40.0);
            const double numerator = mode == EqualizerCurveMusical ? a * a / q : a / q;
            const double denominator = mode == EqualizerCurveMusical ? 1.0 / q : 1.0 / (a * q);
            for (const double probe : { 250.0, 700.0, 1000.0, 1400.0, 4000.0 })
                EXPECT_NEAR(rig.gainDb(probe), peakResponseDb(numerator, denominator, 1000.0, probe, fs), 0.01) << probe;
            EXPECT_NEAR(rig.gainDb(1000.0), boost, 0.01);
        }

    // The poles of the 0 dB design depend only on frequency and Q. Here w0 is about 0.131 and
    // alpha about 0.0326, so a1 is about −1.920 and a2 about 0.937 for each of the three boosts.
    const double w0 = 2.0 * 3.141592653589793 * 1000.0 / fs;
    const double alpha = std::sin(w0) / (2.0 * q);
    for (const float boost : { 12.0f, 3.0f, -18.0f })
    {
        SCOPED_TRACE(boost);
        auto rigPointer = makeRig(EqualizerPeak, EqualizerCurveMusical, boost, 1000.0f, static_cast<float>(q));
        auto& rig = *rigPointer;
        rig.render({ 0.0f });
        const auto& section = rig.as<EqualizerProcessor>().section;
        EXPECT_FLOAT_EQ(section.a1, static_cast<float>(-2.0 * std::cos(w0) / (1.0 + alpha)));
        EXPECT_FLOAT_EQ(section.a2, static_cast<float>((1.0 - alpha) / (1.0 + alpha)));
    }
}

// Musical shelves move their corner a quarter octave in the prewarped domain, and scale the numerator's
// damping by 1/√2 for a boost or √2 for a cut; the high shelf moves the other way.
TEST(EqualizerProcessor, MusicalShelvesMoveTheirCorner)
{
    struct Case
    {
        int type;
        int mode;
        float boost;
        double corner;
        double numeratorScale;
        const char* what;
    };
    // The corner moves by a factor of 2^(1/4) after prewarping: tan(π × 1000 / 48000) is 0.06554,
    // times 1.1892 is 0.07794, and that maps back to 1188.5 Hz instead of 1189.2. Dividing by the
    // factor gives 841.2 Hz.
    const Case cases[] = {
        { EqualizerLowShelf, EqualizerCurveMusical, 6.0f, 1188.5, 0.70710678, "low shelf boost: corner up" },
        { EqualizerLowShelf, EqualizerCurveMusical, -6.0f, 841.2, 1.41421356, "low shelf cut: corner down" },
        { EqualizerHighShelf, EqualizerCurveMusical, 6.0f, 841.2, 0.70710678, "high shelf boost: corner down" },
        { EqualizerHighShelf, EqualizerCurveMusical, -6.0f, 1188.5, 1.41421356, "high shelf cut: corner up" },
        { EqualizerLowShelf, EqualizerCurveNormal, 6.0f, 1000.0, 1.0, "normal low shelf" },
        { EqualizerHighShelf, EqualizerCurveNormal, -6.0f, 1000.0, 1.0, "normal high shelf" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto rigPointer = makeRig(c.type, c.mode, c.boost);
        auto& rig = *rigPointer;
        const bool high = c.type == EqualizerHighShelf;
        // The denominator's damping keeps the factor 1.0 in all six cases; only the numerator's is
        // scaled.
        for (const double probe : { 125.0, 500.0, 1000.0, 2000.0, 8000.0 })
            EXPECT_NEAR(rig.gainDb(probe), shelfResponseDb(high, c.boost, c.numeratorScale, 1.0, c.corner, probe, fs), 0.01)
                << probe;
    }
}

// Values that bypassed the parameter's own range (a restore, a driven value) are clamped by the module.
TEST(EqualizerProcessor, ClampsValuesThatBypassedTheParameters)
{
    auto rigPointer = makeRig(EqualizerPeak, EqualizerCurveNormal, 6.0f);
    auto& rig = *rigPointer;
    auto& eq = rig.as<EqualizerProcessor>();
    // Writing the field directly skips the parameter's own limit of 18, and the call to
    // parameterChanged is what tells the module about the new value.
    eq.boostParameter->value = 25.0f;
    eq.parameterChanged(eq.boostParameter, ParameterChangeDriven);
    EXPECT_EQ(eq.boost.load(), 18.0f);
    EXPECT_NEAR(rig.gainDb(1000.0), 18.0, 0.01);

    struct Case
    {
        Parameter* parameter;
        int stored;
        int expected;
    };
    // Numbers beyond either end go to the nearest choice: type 5 becomes 2 and type −1 becomes 0.
    for (const auto& c : { Case { eq.typeParameter, 5, EqualizerHighShelf }, Case { eq.typeParameter, -1, EqualizerLowShelf },
                           Case { eq.modeParameter, 3, EqualizerCurveMusical }, Case { eq.modeParameter, -4, EqualizerCurveNormal } })
    {
        c.parameter->intValue = c.stored;
        eq.parameterChanged(c.parameter, ParameterChangeDriven);
        EXPECT_EQ((c.parameter == eq.typeParameter ? eq.bandType : eq.curveMode).load(), c.expected) << c.stored;
    }
    // A value that is not a number compares false with both limits, so an ordinary clamp would let
    // it through. It has to end at the minimum of 20 Hz.
    eq.freqParameter->value = std::numeric_limits<float>::quiet_NaN();
    eq.parameterChanged(eq.freqParameter, ParameterChangeDriven);
    EXPECT_EQ(eq.freq.load(), 20.0f);
}

// The rate is read only when something asks for a design: a parameter change, a refresh, binding, resetDsp.
TEST(EqualizerProcessor, TakesANewSampleRateOnlyAtItsNextDesign)
{
    auto rigPointer = makeRig(EqualizerPeak, EqualizerCurveNormal, 6.0f);
    auto& rig = *rigPointer;
    auto& eq = rig.as<EqualizerProcessor>();
    rig.render({ 0.0f });
    // Kept as the reference that shows whether the section was designed again.
    const auto at48k = eq.section.coefficients();

    rig.graph.setSampleRate(96000.0f);
    rig.render(std::vector<float>(64, 0.0f));
    EXPECT_EQ(eq.section.coefficients(), at48k);
    EXPECT_EQ(eq.designSampleRate, 48000.0f);

    // The refresh asks for a design at the current rate, and the sample rendered after it brings
    // that design into the section.
    eq.refreshFromParameters();
    rig.render({ 0.0f });
    EXPECT_EQ(eq.designSampleRate, 96000.0f);
    EXPECT_NE(eq.section.coefficients(), at48k);
}

} // namespace
