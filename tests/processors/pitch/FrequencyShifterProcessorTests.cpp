/*
 * Tests the frequency shifter module in two ways. A compiled rig renders whole buffers, whose
 * samples or spectrum are compared with a known result, while a bare driver steps the module
 * sample by sample so that its gliding shift can be read in between. Settings enter through
 * parameters, pass through the module's change handling into a stored target and mode, and take
 * effect as samples are processed. For that reason several tests look at both the stored value and
 * the state reached after rendering.
 */
#include "PitchTestSupport.h"

#include "processors/ModuleSampleDriver.h"
#include "processors/pitch/FrequencyShifterProcessor.h"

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

using ShifterRig = ModuleRig<FrequencyShifterProcessor>;

// The fixed seed gives the same sequence on each call, so a test can build the signal again and
// still compare samples exactly.
std::vector<float> noise(std::size_t length)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    std::vector<float> x(length);
    for (auto& v : x)
        v = value(random);
    return x;
}

// Goes through the parameter setter instead of writing the module's own mode value, so the
// module's change handling is part of what is tested.
void setMode(FrequencyShifterProcessor& module, int mode)
{
    module.setParameterInt(module.modeParameter, mode, ParameterChangeUser);
}

TEST(FrequencyShifterProcessor, DeclaresItsPinsParametersAndTaps)
{
    Graph graph;
    auto module =
        std::dynamic_pointer_cast<FrequencyShifterProcessor>(createProcessorByType(&graph, "FrequencyShifterProcessor"));
    // The cast gives null when the name creates nothing or an object of another class, so the test
    // has to stop here before using the pointer.
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getDisplayName(), "FreqShift");
    EXPECT_EQ(module->getTitle(), "FreqShift");
    const auto audio = module->collectPinIdsOfKind(PinKindAudio);
    ASSERT_EQ(audio.inputs.size(), 1u);
    // The collected pin ids are keys into the pin maps; the fixed names "in" and "out" are fields
    // of the pins found there.
    EXPECT_EQ(module->inputPins.at(audio.inputs[0]).id, "in");
    EXPECT_EQ(module->outputPins.at(audio.outputs.at(0)).id, "out");
    EXPECT_EQ(module->freqParameter->label, "Frequency");
    EXPECT_EQ(module->freqParameter->minimum, -12000.0f);
    EXPECT_TRUE(module->freqParameter->hasPin);
    EXPECT_EQ(module->modeParameter->enumName, "FrequencyShifterMode");
    EXPECT_EQ(module->modeParameter->choices, (std::vector<ChoiceOption> { { 0, "Clean" }, { 1, "Fast" } }));
    EXPECT_FALSE(module->modeParameter->hasPin);

    // The 257 taps are centred on index 128 and odd around it. An ideal Hilbert transformer has
    // 2/(πk) at odd distance k, which is 0.63662 for k = 1 and 0.21221 for k = 3; the expected
    // values lie slightly below these, as a taper leaves them.
    const auto& h = module->hilbertTaps;
    EXPECT_EQ(h[128], 0.0f);
    EXPECT_NEAR(h[129], 0.6363977f, 1e-6f);
    EXPECT_NEAR(h[127], -0.6363977f, 1e-6f);
    EXPECT_NEAR(h[131], 0.2115411f, 1e-6f);
    // Even indices lie at an even distance from the centre, where a Hilbert transformer has no
    // weight.
    for (int i = 0; i < 257; i += 2)
        EXPECT_EQ(h[static_cast<std::size_t>(i)], 0.0f) << i;
}

// At 0 Hz the Clean network is a pure delay of 128 samples and the Fast one its in-phase allpass branch.
TEST(FrequencyShifterProcessor, AtZeroHertzItPlaysTheInPhaseSignal)
{
    const auto input = noise(2048);
    {
        ShifterRig rig(44100.0f, "FrequencyShifterProcessor");
        const auto output = rig.render(input)[0];
        // The delay of 128 is half the span of the 257 taps, (257 - 1) / 2. The comparison is
        // exact, so at 0 Hz the oscillator may not add even a rounding error.
        for (std::size_t n = 0; n < output.size(); ++n)
            ASSERT_EQ(output[n], n >= 128 ? input[n - 128] : 0.0f) << n;
    }
    ShifterRig rig(44100.0f, "FrequencyShifterProcessor");
    setMode(*rig.module, FrequencyShifterFast);
    const auto output = rig.render(input)[0];
    // The reference branch carries state from sample to sample, so it starts fresh like the rig
    // and must be fed each input once and in order.
    QuadratureAllpassBranch branchA { quadratureBranchA };
    for (std::size_t n = 0; n < output.size(); ++n)
        ASSERT_EQ(output[n], branchA.process(input[n])) << n;
}

// Every component moves by the shift, up or down, in both networks; the Clean one leaves almost nothing
// of the other sideband.
TEST(FrequencyShifterProcessor, MovesA1000HzSineByTheShift)
{
    const double fs = 44100.0;
    const auto input = sineWave(fs, 1000.0, 22050);
    for (const int mode : { FrequencyShifterClean, FrequencyShifterFast })
        for (const auto [shift, expected] : { std::pair { 200.0f, 1200.0 }, std::pair { -200.0f, 800.0 } })
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << shift << " Hz");
            ShifterRig rig(static_cast<float>(fs), "FrequencyShifterProcessor");
            setMode(*rig.module, mode);
            rig.module->setParameterFloat(rig.module->freqParameter, shift, ParameterChangeUser);
            // The analysis starts 2048 samples in, long after the 128-sample delay and the 2 ms
            // glide have settled.
            const Spectrum spectrum(rig.render(input)[0], 2048, fs);
            EXPECT_NEAR(spectrum.dominant(500.0, 1500.0), expected, 2.0);
            // The unwanted sideband lies as far from 1000 Hz on the other side: for an expected
            // 1200 Hz it is 2000 - 1200 = 800 Hz. Clean must keep it under 1 % of the wanted line,
            // while Fast is allowed 20 %.
            const double mirror = 2000.0 - expected;
            EXPECT_LT(spectrum.magnitude(mirror), spectrum.magnitude(expected) * (mode == FrequencyShifterClean ? 0.01 : 0.2));
        }
}

// The shift glides as a one-pole of 2 ms: 63 % of a step after 88 samples at 44.1 kHz.
TEST(FrequencyShifterProcessor, AShiftChangeGlidesOverTwoMilliseconds)
{
    Graph graph;
    graph.setSampleRate(44100.0f);
    auto module =
        std::dynamic_pointer_cast<FrequencyShifterProcessor>(createProcessorByType(&graph, "FrequencyShifterProcessor"));
    ModuleSampleDriver driver(*module);
    // One sample runs before the change, so the step meets a module already in motion. A module
    // that has not run yet can stand at its target at once, as the clone test below shows.
    driver.run({ 0.0f });
    EXPECT_EQ(module->smoothedShiftHz, 0.0f);
    module->setParameterFloat(module->freqParameter, 1000.0f, ParameterChangeUser);
    for (int n = 0; n < 88; ++n)
        driver.run({ 0.0f });
    // The time constant is 0.002 · 44100 = 88.2 samples, so 88 samples cover 1 - exp(-0.998) =
    // 0.631 of the step, about 631 Hz.
    EXPECT_NEAR(module->smoothedShiftHz / 1000.0f, 1.0f - std::exp(-88.0f / 88.2f), 1e-4f);
    EXPECT_NEAR(module->smoothedShiftHz, 632.0f, 1.0f);
}

// The reach is 12 kHz, and never beyond 0.49 of the rate; the stored target keeps the asked value within
// ±12 kHz, 0 for a value that is not a number.
TEST(FrequencyShifterProcessor, TheShiftIsLimitedByTheRateAndTwelveKilohertz)
{
    // `freq` is the value asked for, `stored` the target after the ±12 kHz clamp, and `reached`
    // where the glide ends. The first row separates them: 12000 Hz is stored at a 16 kHz rate, but
    // the glide stops at 0.49 · 16000 = 7840 Hz.
    struct Case
    {
        float sampleRate;
        float freq;
        float stored;
        float reached;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    for (const auto& c : { Case { 16000.0f, 12000.0f, 12000.0f, 7840.0f }, Case { 16000.0f, -9000.0f, -9000.0f, -7840.0f },
                           Case { 44100.0f, 20000.0f, 12000.0f, 12000.0f }, Case { 96000.0f, -12000.0f, -12000.0f, -12000.0f },
                           Case { 44100.0f, nan, 0.0f, 0.0f }, Case { 44100.0f, infinity, 0.0f, 0.0f },
                           Case { 500.0f, 30000.0f, 12000.0f, 12000.0f } })
    {
        SCOPED_TRACE(testing::Message() << c.freq << " Hz at " << c.sampleRate);
        Graph graph;
        graph.setSampleRate(c.sampleRate);
        auto module = std::dynamic_pointer_cast<FrequencyShifterProcessor>(
            createProcessorByType(&graph, "FrequencyShifterProcessor"));
        // As a value arriving through the parameter's pin, unclamped.
        module->freqParameter->value = c.freq;
        // Writing the value directly bypasses the setter, so the module has to be told of the
        // change by hand.
        module->parameterChanged(module->freqParameter, ParameterChangeDriven);
        EXPECT_EQ(module->targetShiftHz.load(), c.stored);
        ModuleSampleDriver driver(*module);
        // At 96 kHz the time constant is 192 samples, so 4000 samples are over 20 of them and
        // leave far less than the tolerance of 0.01 Hz.
        for (int n = 0; n < 4000; ++n)
            driver.run({ 0.0f });
        EXPECT_NEAR(module->smoothedShiftHz, c.reached, 0.01f);
    }
}

// Every choice of the mode, the same one again included, starts the networks and the phase from zero at
// the audio thread's next sample; the glide keeps its place.
TEST(FrequencyShifterProcessor, ChoosingTheModeAgainClearsTheState)
{
    for (const bool chooseAgain : { false, true })
    {
        SCOPED_TRACE(chooseAgain);
        ShifterRig rig(44100.0f, "FrequencyShifterProcessor");
        rig.module->setParameterFloat(rig.module->freqParameter, 300.0f, ParameterChangeUser);
        rig.render(noise(1000));
        const float glide = rig.module->smoothedShiftHz;
        // Only the notification is sent and the value stays as it was, which makes this a repeat
        // of the same choice.
        if (chooseAgain)
            rig.module->notifyParameterChanged(rig.module->modeParameter, ParameterChangeUser);
        EXPECT_NE(rig.module->oscillatorPhase, 0.0f); // cleared by the audio thread, not here
        // With silence going in, sound can only come from what the networks still hold. The Clean
        // delay of 128 samples lets the earlier noise play on well into these 256 samples unless
        // the state was cleared.
        const auto tail = rig.render(std::vector<float>(256, 0.0f))[0];
        float loudest = 0.0f;
        for (const float y : tail)
            loudest = std::max(loudest, std::fabs(y));
        if (chooseAgain)
        {
            EXPECT_EQ(loudest, 0.0f);
            EXPECT_NEAR(rig.module->smoothedShiftHz, glide, 1e-3f);
        }
        else
            EXPECT_GT(loudest, 0.01f);
    }
}

TEST(FrequencyShifterProcessor, ACloneCarriesTheShiftAndTheMode)
{
    Graph graph;
    auto module =
        std::dynamic_pointer_cast<FrequencyShifterProcessor>(createProcessorByType(&graph, "FrequencyShifterProcessor"));
    module->setParameterFloat(module->freqParameter, -150.0f, ParameterChangeUser);
    setMode(*module, FrequencyShifterFast);
    module->muted = true;
    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<FrequencyShifterProcessor>(module->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->freqParameter->value, -150.0f);
    EXPECT_EQ(copy->modeParameter->intValue, FrequencyShifterFast);
    // The choice is checked in the parameter and in the module's own copy of it, since a clone
    // could carry one without the other.
    EXPECT_EQ(copy->mode.load(), FrequencyShifterFast);
    // The copy has not processed a sample, yet its glide already stands at the target, so it does
    // not sweep up from 0 Hz.
    EXPECT_EQ(copy->smoothedShiftHz, -150.0f);
}

} // namespace
