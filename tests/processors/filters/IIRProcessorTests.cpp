/*
 * Checks the IIR module, a cascade of second-order sections, from two sides: the coefficients it
 * designs, read from its sections, and the gain it shows when sines run through the compiled
 * chain. SingleModuleRig supplies the chain, and the module keeps its memory between render calls,
 * which the last two tests rely on. Where a test writes a parameter's field directly, it calls
 * parameterChanged itself to deliver the change.
 */
#include "processors/filters/FilterTestRig.h"

#include "processors/filters/IIRProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

constexpr double pi = 3.141592653589793;

// The Q a designed section has, read back from its feedback: α = (1 − a2) / (1 + a2), Q = sin w0 / 2α.
double sectionQ(const IIRSection& section, double cutoff, double sampleRate)
{
    // This inverts a2 = (1 − α) / (1 + α), the feedback term of a section divided through by 1 +
    // α. For Q 5 at 1 kHz and 48 kHz, α is 0.01305 and a2 is 0.97424, which lead back to 5.
    const double alpha = (1.0 - section.a2) / (1.0 + section.a2);
    return std::sin(2.0 * pi * cutoff / sampleRate) / (2.0 * alpha);
}

TEST(IIRProcessor, DeclaresItsParameters)
{
    Graph graph;
    auto iir = std::dynamic_pointer_cast<IIRProcessor>(createProcessorByType(&graph, "IIRProcessor"));
    ASSERT_NE(iir, nullptr);
    EXPECT_EQ(iir->getDisplayName(), "IIR");
    EXPECT_EQ(iir->parameters.parameterOrder,
              (std::vector<std::string> { "i_sections", "freq", "modamt", "qfactor", "type" }));
    EXPECT_FALSE(iir->sectionsParameter->hasPin);
    EXPECT_EQ(iir->sectionsParameter->intMaximum, 32);
    EXPECT_EQ(iir->qFactorParameter->minimum, 0.9f);
    EXPECT_EQ(iir->typeParameter->enumName, "IIRFilterType");
    EXPECT_EQ(iir->typeParameter->choices, (std::vector<ChoiceOption> { { 0, "Lowpass" }, { 1, "Highpass" },
                                                                        { 2, "Bandpass" }, { 3, "Notch" } }));
    EXPECT_TRUE(iir->typeParameter->hasPin);
    EXPECT_EQ(iir->inputPins.at(iir->modulationPinId).kind, PinKindModulation);
}

// Lowpass and highpass share out the Butterworth pole pairs; bandpass and notch give every section one Q
// derived from "qfactor".
TEST(IIRProcessor, GivesEachSectionItsQ)
{
    struct Case
    {
        int type;
        int sections;
        float q;
        std::vector<double> expected;
    };
    // Lowpass and highpass ignore the 5.0, since the Butterworth pole pairs fix their Q: 0.707 for
    // one section, 0.541 and 1.307 for two, lowest first. Four equal bandpass sections in series
    // are narrower than one, so each gets the Q times about √(2^(1/4) − 1) = 0.435, here 2.175.
    // The last row expects 0.5 to be raised to 0.9.
    const Case cases[] = {
        { IIRFilterLowpass, 1, 5.0f, { 0.70710678 } },
        { IIRFilterHighpass, 1, 5.0f, { 0.70710678 } },
        { IIRFilterLowpass, 2, 5.0f, { 0.54119610, 1.30656296 } },
        { IIRFilterBandpass, 1, 5.0f, { 5.0 } },
        { IIRFilterNotch, 1, 5.0f, { 5.0 } },
        { IIRFilterBandpass, 4, 5.0f, { 5.0 * 0.43496, 5.0 * 0.43496, 5.0 * 0.43496, 5.0 * 0.43496 } },
        { IIRFilterBandpass, 1, 0.5f, { 0.9 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "type " << c.type << ", " << c.sections << " sections, Q " << c.q);
        SingleModuleRig rig("IIRProcessor", 48000.0f);
        rig.set("type", static_cast<float>(c.type));
        rig.set("i_sections", static_cast<float>(c.sections));
        rig.set("qfactor", c.q);
        auto& iir = rig.as<IIRProcessor>();
        iir.qFactorParameter->value = c.q; // below the parameter's own floor too
        iir.parameterChanged(iir.qFactorParameter, ParameterChangeDriven);
        // The sections are read only after a sample has been rendered. No case sets "freq", so the
        // 1000 Hz handed to sectionQ has to match the parameter's default.
        rig.render({ 0.0f });
        ASSERT_EQ(iir.activeSections, c.sections);
        for (int u = 0; u < c.sections; ++u)
            EXPECT_NEAR(sectionQ(iir.sections[static_cast<std::size_t>(u)], 1000.0, 48000.0), c.expected[static_cast<std::size_t>(u)], 1e-4)
                << "section " << u;
        // The section after the last active one must hold pass-through values, with b0 at 1 and a1
        // at 0.
        EXPECT_EQ(iir.sections[static_cast<std::size_t>(c.sections)].b0, 1.0);
        EXPECT_EQ(iir.sections[static_cast<std::size_t>(c.sections)].a1, 0.0);
    }
}

// Measured against the Butterworth magnitude 1 / √(1 + Ω^(2·order)), with Ω warped by the bilinear transform.
TEST(IIRProcessor, LowpassAndHighpassAreButterworthFilters)
{
    const double fs = 48000.0;
    const double cutoff = 2000.0;
    for (const int type : { IIRFilterLowpass, IIRFilterHighpass })
        for (const int sections : { 1, 2, 8, 32 })
        {
            SCOPED_TRACE(testing::Message() << "type " << type << ", " << sections << " sections");
            SingleModuleRig rig("IIRProcessor", static_cast<float>(fs));
            rig.set("type", static_cast<float>(type));
            rig.set("i_sections", static_cast<float>(sections));
            rig.set("freq", static_cast<float>(cutoff));
            // At the cutoff Ω is 1, so the gain is 10·log10(1/2) for any number of sections.
            EXPECT_NEAR(rig.gainDb(cutoff), -3.0103, 0.01);
            for (const double probe : { 1000.0, 1800.0, 2200.0, 4000.0 })
            {
                const double omega = std::abs(warpedFrequency(probe, cutoff, fs));
                const double ratio = type == IIRFilterLowpass ? omega : 1.0 / omega;
                // Each section adds two to the order, so the exponent 2·order is 4·sections. For a
                // two-section lowpass at 4000 Hz, Ω is 0.26795 / 0.13165 = 2.035 and the expected
                // gain about −24.7 dB. A highpass mirrors this with 1 / Ω.
                const double expected = -10.0 * std::log10(1.0 + std::pow(ratio, 4.0 * sections));
                // Deeper stopband points are skipped: 32 lowpass sections would reach about −395
                // dB at 4000 Hz, far below the rounding noise of float samples.
                if (expected > -80.0)
                    EXPECT_NEAR(rig.gainDb(probe), expected, 0.02) << probe;
            }
        }
}

TEST(IIRProcessor, DesignsTheCutoffJustBelowNyquist)
{
    SingleModuleRig rig("IIRProcessor", 32000.0f);
    rig.set("freq", 20000.0f);
    // 20 kHz lies above the 16 kHz Nyquist limit of this rate, so the −3 dB point is expected at
    // 0.49 · 32000 = 15680 Hz instead.
    EXPECT_NEAR(rig.gainDb(15680.0), -3.0103, 0.01);
}

// A section count out of range is written back; the same count again, a new cutoff or Q keep the memory,
// while a new count or type clears it.
TEST(IIRProcessor, KeepsOrClearsItsMemoryAsTheChangeRequires)
{
    SingleModuleRig rig("IIRProcessor", 48000.0f);
    auto& iir = rig.as<IIRProcessor>();
    iir.sectionsParameter->intValue = 40;
    iir.parameterChanged(iir.sectionsParameter, ParameterChangeDriven);
    EXPECT_EQ(iir.sectionsParameter->intValue, 32);
    EXPECT_EQ(iir.sectionCount.load(), 32);
    rig.set("i_sections", 2.0f);

    struct Step
    {
        const char* parameter;
        float value;
        bool keepsMemory;
    };
    // The steps share one module and depend on their order: the first repeats the count of 2 set
    // just above, and the fourth is a real change from 2 to 3.
    const Step steps[] = { { "i_sections", 2.0f, true },  { "freq", 300.0f, true }, { "qfactor", 3.0f, true },
                           { "i_sections", 3.0f, false }, { "type", 2.0f, false } };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(testing::Message() << step.parameter << " " << step.value);
        rig.render(std::vector<float>(64, 1.0f));
        if (std::string(step.parameter) == "i_sections")
        {
            // Delivered as an edit would be, even when the value does not change.
            iir.sectionsParameter->intValue = static_cast<int>(step.value);
            iir.parameterChanged(iir.sectionsParameter, ParameterChangeUser);
        }
        else
            rig.set(step.parameter, step.value);
        // With a zero going in, any output other than 0 can come only from what the 64 ones left
        // in the memory.
        const float next = rig.render({ 0.0f })[0];
        EXPECT_EQ(next != 0.0f, step.keepsMemory);
    }
}

// A NaN sample passes through, but does not stay in the cascade's memory.
TEST(IIRProcessor, RecoversFromANonFiniteSample)
{
    SingleModuleRig rig("IIRProcessor", 48000.0f);
    rig.set("i_sections", 4.0f);
    rig.render(std::vector<float>(32, 0.5f));
    EXPECT_TRUE(std::isnan(rig.render({ std::numeric_limits<float>::quiet_NaN() })[0]));
    // Second-order memory reaches back two samples, so a leftover may surface later than the first
    // output. Sixteen exact zeros rule out both the NaN and the remains of the 0.5 input.
    const auto after = rig.render(std::vector<float>(16, 0.0f));
    for (const float y : after)
        EXPECT_EQ(y, 0.0f);
}

} // namespace
