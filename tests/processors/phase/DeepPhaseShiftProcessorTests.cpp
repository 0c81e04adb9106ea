/*
 * Checks a phase shifter built from a chain of stages: its declared pins and parameters, where the
 * stages sit in frequency, glides, feedback, stored state, input limits and cloning. Tests either
 * render blocks through a rig or feed single samples through a driver, then read the processor's
 * public fields. Edits reach the running values gradually, so tests of settled behaviour go
 * through a refresh first, while the glide and mode-change tests leave it out on purpose. Stage
 * count, coefficients and feedback gain are read only after at least one sample has been
 * processed.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/phase/PhaseModuleRig.h"

#include "processors/phase/DeepPhaseShiftProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

using DeepRig = PhaseModuleRig<DeepPhaseShiftProcessor>;
constexpr double pi = 3.141592653589793;

// The cast is unchecked, so it passes a null result through but would not notice an object of
// another type; the first test covers both by checking for null and comparing the type name.
std::shared_ptr<DeepPhaseShiftProcessor> makeDeep(Graph& graph)
{
    return std::static_pointer_cast<DeepPhaseShiftProcessor>(createProcessorByType(&graph, "DeepPhaseShiftProcessor"));
}

// Sets parameters the way an edit does, then starts from them at once as a loaded patch does (no glide).
void apply(DeepPhaseShiftProcessor& deep, std::initializer_list<std::pair<const char*, float>> values)
{
    // The float setter serves integer and choice parameters too, so "stages" and "mode" are given
    // as floats here.
    for (const auto& [id, value] : values)
        deep.setParameterFloat(deep.parameters.find(id), value, ParameterChangeUser);
    // Without this a test that renders four samples would measure the old setting: "freq" going
    // from 64 to 40 would still stand at about 63.5.
    deep.refreshFromParameters();
}

// The turnover frequency of each running 1-Pole stage, read back from its coefficient a = (1 − t)/(1 + t),
// t = tan(π·fc/fs).
std::vector<double> stageFrequencies(const DeepPhaseShiftProcessor& deep, double fs)
{
    // Only the first runningStageCount coefficients are read, so the size of the result also tells
    // how many stages run.
    std::vector<double> frequencies;
    for (int k = 0; k < deep.runningStageCount; ++k)
    {
        const double a = deep.onePoleCoefficients[static_cast<std::size_t>(k)].a;
        // The map between a and t is its own inverse, so t = (1 − a)/(1 + a), and fc follows as
        // fs/π · atan(t). For a = 0, t is 1 and atan gives π/4, which is fs/4 or 11025 Hz at 44.1
        // kHz.
        frequencies.push_back(fs / pi * std::atan((1.0 - a) / (1.0 + a)));
    }
    return frequencies;
}

TEST(DeepPhaseShiftProcessor, DeclaresItsPinsAndParameters)
{
    Graph graph;
    auto deep = makeDeep(graph);
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->getTypeName(), "DeepPhaseShiftProcessor");
    EXPECT_EQ(deep->getDisplayName(), "DeepPhaseShift");

    struct Expected
    {
        const char* id;
        const char* label;
        ParameterType type;
        float minimum, maximum, value;
        bool hasPin;
    };
    // The rows are in declaration order, because the loop below compares them with parameterOrder
    // by index.
    const Expected expected[] = {
        { "stages", "Stages", ParameterType::Int, 1.0f, 12.0f, 6.0f, true },
        { "freq", "Freq", ParameterType::Float, 0.0f, 127.0f, 64.0f, true },
        { "depth", "Depth", ParameterType::Float, 0.0f, 127.0f, 0.0f, true },
        { "spread", "Spread", ParameterType::Float, 0.0f, 127.0f, 64.0f, true },
        { "feedback", "Feedback", ParameterType::Float, -63.0f, 63.0f, 0.0f, true },
        { "spreadDensity", "Spread Density", ParameterType::Float, 0.5f, 3.0f, 1.45f, true },
        { "spreadReach", "Spread Reach", ParameterType::Float, 0.35f, 1.0f, 0.78f, true },
        { "mode", "Mode", ParameterType::Choice, 0.0f, 1.0f, 0.0f, false },
        { "stageQ", "Stage Q", ParameterType::Float, 0.1f, 4.0f, 0.707f, true },
        { "branchGain", "Branch Gain", ParameterType::Float, 0.25f, 2.0f, 1.0f, true },
    };
    // This has to stop the test on a mismatch, since the loop indexes parameterOrder with the
    // table's length.
    ASSERT_EQ(deep->parameters.parameterOrder.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(deep->parameters.parameterOrder[i], e.id);
        const auto* p = deep->parameters.find(e.id);
        EXPECT_EQ(p->label, e.label);
        EXPECT_EQ(p->type, e.type);
        EXPECT_EQ(p->unit, "");
        EXPECT_EQ(p->hasPin, e.hasPin);
        EXPECT_EQ(p->value, e.value);
        // Integer limits are held in fields of their own, apart from the float ones. A choice has
        // its options compared after the loop instead of its limits.
        if (e.type == ParameterType::Int)
            EXPECT_EQ(std::pair(p->intMinimum.load(), p->intMaximum.load()), std::pair(static_cast<int>(e.minimum), static_cast<int>(e.maximum)));
        else if (e.type == ParameterType::Float)
            EXPECT_EQ(std::pair(p->minimum.load(), p->maximum.load()), std::pair(e.minimum, e.maximum));
    }
    EXPECT_EQ(deep->modeParameter->enumName, "DeepPhaseShiftMode");
    EXPECT_EQ(deep->modeParameter->choices, (std::vector<ChoiceOption> { { 0, "1-Pole" }, { 1, "2-Pole" } }));

    // "in" and "mod" lead the built-in input group; "out" is the only output.
    const auto& inputs = deep->pinLayout(PinSide::Input);
    ASSERT_EQ(inputs.groupOrder.size(), 1u);
    const auto& builtin = inputs.groups.at(inputs.builtinGroup).pins;
    // Eleven pins are "in", "mod" and one for each of the ten parameters except "mode", which has
    // none.
    ASSERT_EQ(builtin.size(), 11u);
    const auto& in = deep->inputPins.at(builtin[0]);
    const auto& mod = deep->inputPins.at(builtin[1]);
    EXPECT_EQ(std::tuple(in.kind, in.id, in.label), std::tuple(int(PinKindAudio), std::string("in"), std::string("In")));
    EXPECT_EQ(std::tuple(mod.kind, mod.id, mod.label), std::tuple(int(PinKindModulation), std::string("mod"), std::string("Mod")));
    ASSERT_EQ(deep->outputPins.size(), 1u);
    const auto& out = deep->outputPins.begin()->second;
    EXPECT_EQ(std::tuple(out.kind, out.id, out.label), std::tuple(int(PinKindAudio), std::string("out"), std::string("Out")));
}

// Frequencies are positions 0 … 127 from 60 Hz to 0.49 × fs; the stages spread around the centre.
TEST(DeepPhaseShiftProcessor, SpreadsItsStagesAroundTheCentre)
{
    struct Case
    {
        std::vector<std::pair<const char*, float>> settings;
        std::vector<double> hertz;
        const char* what;
    };
    // Position 64 is 60 · 360.15^(64/127) = 1165.4 Hz, with 360.15 = 21609/60 and 21609 = 0.49 ·
    // 44100. The default stages mirror each other around it on a logarithmic scale: 303.6 ·
    // 4473.6, 575.6 · 2359.4 and 977.3 · 1389.6 all come to about 1165.4².
    const std::vector<Case> cases = {
        { {}, { 303.6, 575.6, 977.3, 1389.6, 2359.4, 4473.6 }, "the defaults" },
        { { { "spread", 0.0f } }, std::vector<double>(6, 1165.4), "spread 0 puts every stage at the centre" },
        { { { "spread", 0.0f }, { "freq", 0.0f } }, std::vector<double>(6, 60.0), "position 0" },
        { { { "spread", 0.0f }, { "freq", 127.0f }, { "stages", 3.0f } }, std::vector<double>(3, 21609.0), "position 127" },
        { { { "spread", 127.0f }, { "stages", 1.0f } }, { 1165.4 }, "a single stage sits at the centre" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DeepRig rig("DeepPhaseShiftProcessor", 44100.0f);
        for (const auto& [id, value] : c.settings)
            rig.module->setParameterFloat(rig.module->parameters.find(id), value, ParameterChangeUser);
        rig.module->refreshFromParameters();
        rig.render(std::vector<float>(4, 0.0f));
        const auto measured = stageFrequencies(*rig.module, 44100.0);
        ASSERT_EQ(measured.size(), c.hertz.size());
        // The fixed 0.06 covers the table's rounding to one decimal, and the relative part allows
        // for single-precision coefficients, which matters at the top: about 0.49 Hz in all at
        // 21609 Hz.
        for (std::size_t k = 0; k < measured.size(); ++k)
            EXPECT_NEAR(measured[k], c.hertz[k], 0.06 + c.hertz[k] * 2e-5) << "stage " << k;
    }
}

// One stage shifts by −180° at its frequency in either mode, so a steady tone there comes out inverted.
TEST(DeepPhaseShiftProcessor, InvertsAToneAtTheFrequencyOfASingleStage)
{
    for (const int mode : { DeepPhaseShiftOnePole, DeepPhaseShiftTwoPole })
    {
        SCOPED_TRACE(mode == DeepPhaseShiftOnePole ? "1-Pole" : "2-Pole");
        DeepRig rig("DeepPhaseShiftProcessor", 44100.0f);
        apply(*rig.module, { { "stages", 1.0f }, { "mode", static_cast<float>(mode) } });
        // This is the default "freq" of 64, about 1165.4 Hz. A single stage sits there whatever
        // the spread, and the default depth of 0 keeps modulation from moving it.
        const double f = 60.0 * std::pow(21609.0 / 60.0, 64.0 / 127.0);
        std::vector<float> tone(22050);
        for (std::size_t n = 0; n < tone.size(); ++n)
            tone[n] = static_cast<float>(0.5 * std::sin(2.0 * pi * f * static_cast<double>(n) / 44100.0));
        const auto output = rig.render(tone);
        // Only the last 200 samples, a little over five cycles, are compared, because the stage
        // needs time to settle after the tone starts from silence.
        for (std::size_t n = tone.size() - 200; n < tone.size(); ++n)
            ASSERT_NEAR(output[n], -tone[n], 2e-3) << n;
    }
}

// m = −1 leaves the centre at "freq", m = 1 raises it by depth/127 of the way to the top, and m = 0 (also an
// unconnected input) half that far.
TEST(DeepPhaseShiftProcessor, ModulationRaisesTheCentreByDepth)
{
    struct Case
    {
        float modulation;
        float depth;
        double position;
    };
    // The position is freq + (m + 1)/2 · depth/127 · (127 − freq). With freq 40 and m = 0 at full
    // depth that is 40 + 0.5 · 87 = 83.5, and m = 1 at half depth gives the same. A modulation of
    // 7 acts as 1, and one that is not a number acts as 0.
    for (const auto& c : { Case { -1.0f, 127.0f, 40.0 }, Case { 1.0f, 127.0f, 127.0 }, Case { 0.0f, 127.0f, 83.5 },
                           Case { 1.0f, 63.5f, 83.5 }, Case { 7.0f, 127.0f, 127.0 },
                           Case { std::numeric_limits<float>::quiet_NaN(), 127.0f, 83.5 } })
    {
        SCOPED_TRACE(testing::Message() << "modulation " << c.modulation << ", depth " << c.depth);
        DeepRig rig("DeepPhaseShiftProcessor", 44100.0f, c.modulation);
        // One stage with no spread puts the measured frequency exactly at the modulated centre.
        apply(*rig.module, { { "freq", 40.0f }, { "depth", c.depth }, { "spread", 0.0f }, { "stages", 1.0f } });
        rig.render(std::vector<float>(4, 0.0f));
        const double expected = 60.0 * std::pow(21609.0 / 60.0, c.position / 127.0);
        EXPECT_NEAR(stageFrequencies(*rig.module, 44100.0).at(0), expected, expected * 1e-4);
    }
}

// An edit of "freq" moves 0.5 % of the remaining distance per sample and lands exactly once every gliding
// value is within 0.1 of its target.
TEST(DeepPhaseShiftProcessor, GlidesToANewFrequency)
{
    Graph graph;
    auto deep = makeDeep(graph);
    ModuleSampleDriver driver(*deep);
    // No refresh follows, so the edit sets only the target; the running value stays at 64 until a
    // sample is processed.
    deep->setParameterFloat(deep->freqParameter, 100.0f, ParameterChangeUser);
    EXPECT_EQ(deep->currentFreq, 64.0f);
    driver.run({ 0.0f });
    // The first step covers 0.5 % of the distance of 36: 64 + 0.18.
    EXPECT_FLOAT_EQ(deep->currentFreq, 64.18f);
    EXPECT_TRUE(deep->gliding);

    // 36 × 0.995^n falls to 0.1 after 1175 steps.
    int steps = 1;
    // The cap on steps ends the loop even if the glide does not land, and the count check below
    // then fails.
    while (deep->gliding && steps < 5000)
    {
        const float before = deep->currentFreq;
        driver.run({ 0.0f });
        ++steps;
        // The landing step is left out because it jumps the whole remainder, up to about 0.1,
        // where a regular step at that point would move only about 0.0005.
        if (deep->gliding)
            ASSERT_NEAR(deep->currentFreq - before, (100.0f - before) * 0.005f, 1e-4f);
    }
    EXPECT_NEAR(steps, 1175, 2);
    EXPECT_EQ(deep->currentFreq, 100.0f);
}

TEST(DeepPhaseShiftProcessor, FeedsBackUpToJustBelowUnity)
{
    struct Case
    {
        float feedback;
        float gain;
    };
    // The gain is (|feedback|/63)^1.65 · 0.9999 with the sign of the parameter. Half way, at 31.5,
    // that is 0.5^1.65 · 0.9999, or about 0.3186.
    for (const auto& c : { Case { 63.0f, 0.9999f }, Case { -63.0f, -0.9999f }, Case { 0.0f, 0.0f },
                           Case { 31.5f, static_cast<float>(std::pow(0.5, 1.65) * 0.9999) } })
    {
        SCOPED_TRACE(c.feedback);
        Graph graph;
        auto deep = makeDeep(graph);
        apply(*deep, { { "feedback", c.feedback } });
        ModuleSampleDriver driver(*deep);
        driver.run({ 0.0f });
        EXPECT_NEAR(deep->feedbackGain, c.gain, 1e-6);
    }

    // With the strongest feedback and a hot input the loop stays bounded and finite in both modes.
    for (const float mode : { 0.0f, 1.0f })
        for (const float feedback : { 63.0f, -63.0f })
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", feedback " << feedback);
            Graph graph;
            auto deep = makeDeep(graph);
            apply(*deep, { { "feedback", feedback }, { "mode", mode }, { "branchGain", 2.0f }, { "stageQ", 4.0f } });
            ModuleSampleDriver driver(*deep);
            for (const float x : noise(20000, 17, 40.0f))
            {
                const float y = driver.run({ x });
                ASSERT_TRUE(std::isfinite(y));
                // This bound does not follow from the loop gain alone: in a linear allpass loop a
                // gain of 0.9999 could build a resonance up to 1/(1 − 0.9999) = 10000 times its
                // input.
                ASSERT_LE(std::fabs(y), 16.0f);
            }
        }
}

// A new mode needs only new coefficients: each mode's memory stays as it was. A new stage count starts every
// stage and the fed-back sample from silence.
TEST(DeepPhaseShiftProcessor, ANewModeKeepsTheStatesAndANewStageCountClearsThem)
{
    Graph graph;
    auto deep = makeDeep(graph);
    // Feedback has to be non-zero here, or the fed-back sample would have no effect on the outputs
    // compared below.
    apply(*deep, { { "feedback", 40.0f } });
    ModuleSampleDriver driver(*deep);
    for (const float x : noise(256, 4))
        driver.run({ x });
    // A copy by value, taken before the mode changes, so that later processing cannot alter it.
    const auto onePole = deep->onePoleStates;
    // Rules out a comparison of zeros with zeros, which would pass even if the memory had been
    // cleared.
    ASSERT_NE(onePole[0].previousOutputA, 0.0f);

    deep->setParameterInt(deep->modeParameter, DeepPhaseShiftTwoPole, ParameterChangeUser);
    for (const float x : noise(64, 8))
        driver.run({ x });
    for (std::size_t k = 0; k < onePole.size(); ++k)
        EXPECT_EQ(deep->onePoleStates[k].previousOutputB, onePole[k].previousOutputB) << k;
    // Shows that the 2-Pole stages really ran, and that there is something for the new stage count
    // to clear later.
    ASSERT_NE(deep->twoPoleStates[0].s1, 0.0f);
    ASSERT_NE(deep->previousOutput, 0.0f);

    // Back to 1-Pole: it resumes from its own memory, exactly as if the 2-Pole stretch had not happened.
    Graph referenceGraph;
    auto reference = makeDeep(referenceGraph);
    apply(*reference, { { "feedback", 40.0f } });
    ModuleSampleDriver referenceDriver(*reference);
    for (const float x : noise(256, 4))
        referenceDriver.run({ x });
    // The 2-Pole stretch has overwritten this sample in the tested processor. Copying it leaves
    // the 1-Pole memory as the state under test, so the next outputs can be compared exactly.
    reference->previousOutput = deep->previousOutput; // the fed-back sample is shared by both modes
    deep->setParameterInt(deep->modeParameter, DeepPhaseShiftOnePole, ParameterChangeUser);
    EXPECT_EQ(driver.run({ 0.25f }), referenceDriver.run({ 0.25f }));

    deep->setParameterInt(deep->stagesParameter, 8, ParameterChangeUser);
    // The clearing is observed after one processed sample. That sample must be zero, because any
    // other input would refill the states straight after they were cleared.
    driver.run({ 0.0f });
    EXPECT_EQ(deep->runningStageCount, 8);
    EXPECT_EQ(deep->previousOutput, 0.0f);
    // Goes over the whole state array and both modes, not just the eight running stages of the
    // current mode.
    for (std::size_t k = 0; k < onePole.size(); ++k)
    {
        const auto& s = deep->onePoleStates[k];
        EXPECT_EQ(std::tuple(s.previousInputA, s.previousOutputA, s.previousInputB, s.previousOutputB), std::tuple(0.0f, 0.0f, 0.0f, 0.0f));
        EXPECT_EQ(std::pair(deep->twoPoleStates[k].s1, deep->twoPoleStates[k].s2), std::pair(0.0f, 0.0f));
    }
}

// A sample that is not a number is processed as silence, and the input is held to ±16.
TEST(DeepPhaseShiftProcessor, SanitisesItsInput)
{
    struct Case
    {
        float given;
        float processedAs;
    };
    const float infinity = std::numeric_limits<float>::infinity();
    // Infinity becomes 0 and not 16, so the test for finite values has to come before the limiting
    // to ±16.
    for (const auto& c : { Case { std::numeric_limits<float>::quiet_NaN(), 0.0f }, Case { infinity, 0.0f },
                           Case { 100.0f, 16.0f }, Case { -100.0f, -16.0f } })
    {
        SCOPED_TRACE(c.given);
        Graph graph;
        auto given = makeDeep(graph);
        auto expected = makeDeep(graph);
        ModuleSampleDriver givenDriver(*given);
        ModuleSampleDriver expectedDriver(*expected);
        const auto signal = noise(200, 12);
        for (std::size_t n = 0; n < signal.size(); ++n)
        {
            // The sample is replaced at 50, when the stages already hold signal, and the 149
            // samples after it would reveal anything left behind. Exact comparison also catches an
            // output that is not a number, since such a value never equals itself.
            const float x = n == 50 ? c.given : signal[n];
            const float y = n == 50 ? c.processedAs : signal[n];
            ASSERT_EQ(givenDriver.run({ x }), expectedDriver.run({ y })) << n;
        }
    }
}

TEST(DeepPhaseShiftProcessor, CloneCopiesTheSettingsAndStartsSilent)
{
    Graph graph;
    auto deep = makeDeep(graph);
    graph.addNode(deep);
    // All ten parameters get values other than their defaults, so one that the clone failed to
    // copy would show up.
    apply(*deep, { { "stages", 9.0f }, { "freq", 30.0f }, { "depth", 20.0f }, { "spread", 100.0f }, { "feedback", -12.0f },
                   { "spreadDensity", 2.0f }, { "spreadReach", 0.5f }, { "mode", 1.0f }, { "stageQ", 2.5f },
                   { "branchGain", 1.5f } });
    deep->setParameterFloat(deep->freqParameter, 90.0f, ParameterChangeUser); // still gliding there
    deep->muted = true;
    ModuleSampleDriver driver(*deep);
    // Fills the source's memory and leaves it in mid-glide: after 64 samples "freq" has come from
    // 30 to only about 46.5 on its way to 90.
    for (const float x : noise(64, 1))
        driver.run({ x });

    // Attached after the edits, just before the clone is made, so that it counts what cloning
    // reports.
    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<DeepPhaseShiftProcessor>(deep->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_TRUE(copy->muted);
    for (const auto& id : deep->parameters.parameterOrder)
        EXPECT_EQ(copy->parameters.find(id)->value, deep->parameters.find(id)->value) << id;
    // The copy starts where the source is heading.
    EXPECT_EQ(copy->currentFreq, 90.0f);

    ModuleSampleDriver copyDriver(*copy);
    // Silence in must give exact silence out; memory taken over from the source would be heard
    // here.
    EXPECT_EQ(copyDriver.run({ 0.0f }), 0.0f);
    EXPECT_EQ(copy->runningStageCount, 9);
}

} // namespace
