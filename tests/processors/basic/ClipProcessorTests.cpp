/*
 * Checks a clipper at three levels: the static curve function, the gain ramp on its own, and the
 * whole module run sample by sample. In the module a sample is driven, bent against a ceiling set
 * by the clip level, and then trimmed, with the shape deciding whether the negative half is bent
 * too. Gains are given in dB and either glide or jump to a new value, depending on the source of
 * the change and on whether resetDsp has run. Tests that need settled gains therefore apply
 * settings as restored state or before any reset. The rest covers value correction, recovery of
 * the germanium bias, declared parameters and cloning.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/ClipProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

// Bad inputs and stored values for the tests below; no expected result is NaN, as it would never
// compare equal.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

std::shared_ptr<ClipProcessor> makeClip(Graph& graph)
{
    // The cast is unchecked, so the type name and ClipProcessor have to match.
    return std::static_pointer_cast<ClipProcessor>(createProcessorByType(&graph, "ClipProcessor"));
}

// Fills in only the sample rate, which is what the glide length in samples is worked out from.
GraphEngineValues engineAt(float sampleRate)
{
    GraphEngineValues engine;
    engine.sampleRate = sampleRate;
    return engine;
}

// Applied as restored state, so that every gain lands at once.
void configure(ClipProcessor& clip, int mode, int shape, float clipLevelDb, float driveDb, float trimDb)
{
    clip.setParameterInt(clip.modeParameter, mode, ParameterChangeStateApplied);
    clip.setParameterInt(clip.shapeParameter, shape, ParameterChangeStateApplied);
    clip.setParameterFloat(clip.clipLevelParameter, clipLevelDb, ParameterChangeStateApplied);
    clip.setParameterFloat(clip.driveParameter, driveDb, ParameterChangeStateApplied);
    clip.setParameterFloat(clip.trimParameter, trimDb, ParameterChangeStateApplied);
}

// All gains default to 0 dB, a factor of 1, so the ceiling is 1: 0.5 passes unchanged, while 2 and
// -3 stop at 1 and -1.
TEST(ClipProcessor, DefaultsClipHardAtUnity)
{
    Graph graph;
    auto clip = makeClip(graph);
    ASSERT_NE(clip, nullptr);
    ModuleSampleDriver driver(*clip);
    EXPECT_EQ(driver.run({ 0.5f }), 0.5f);
    EXPECT_EQ(driver.run({ 2.0f }), 1.0f);
    EXPECT_EQ(driver.run({ -3.0f }), -1.0f);
}

// clipCurve is static and works on magnitudes, so it can be tested without a module. The sign is
// restored by the module, which the next test covers.
TEST(ClipProcessor, CurvesBendAMagnitudeAgainstTheCeiling)
{
    struct Case
    {
        int mode;
        float magnitude, ceiling, expected;
        const char* what;
    };
    // Curves depend on the ratio of magnitude to ceiling and are scaled back by the ceiling. For
    // tanh, 1 against 0.5 gives 0.5 x tanh(2). Atan at the ceiling gives 2/pi x pi/4, which is one
    // half. Soft knee is linear up to half the ceiling, and since 0.375 against 0.5 has the same
    // ratio as 0.75 against 1, it gives 0.8125 x 0.5 = 0.40625.
    const Case cases[] = {
        { ClipProcessor::Hard, 0.5f, 1.0f, 0.5f, "hard, below" },
        { ClipProcessor::Hard, 2.0f, 0.5f, 0.5f, "hard, above" },
        { ClipProcessor::Tanh, 0.5f, 1.0f, std::tanh(0.5f), "tanh" },
        { ClipProcessor::Tanh, 1.0f, 0.5f, 0.5f * std::tanh(2.0f), "tanh scales with the ceiling" },
        { ClipProcessor::Atan, 1.0f, 1.0f, 0.5f, "atan reaches half the ceiling at the ceiling" },
        { ClipProcessor::SoftKnee, 0.4f, 1.0f, 0.4f, "soft knee, linear part" },
        { ClipProcessor::SoftKnee, 0.5f, 1.0f, 0.5f, "soft knee, start of the knee" },
        { ClipProcessor::SoftKnee, 0.75f, 1.0f, 0.8125f, "soft knee, inside the knee" },
        { ClipProcessor::SoftKnee, 1.5f, 1.0f, 1.0f, "soft knee, above" },
        { ClipProcessor::SoftKnee, 0.375f, 0.5f, 0.40625f, "soft knee scales with the ceiling" },
        { ClipProcessor::Germanium, 1.0f, 1.0f, 1.0f - std::exp(-1.0f / 1.1f) + 0.0001f, "germanium" },
        { ClipProcessor::Germanium, 100.0f, 1.0f, 1.0f, "germanium never passes the ceiling" },
        { ClipProcessor::Hard, nan, 1.0f, 0.0f, "a NaN magnitude is 0" },
        { ClipProcessor::Hard, -1.0f, 1.0f, 0.0f, "a negative magnitude is 0" },
        { ClipProcessor::Hard, 1.0f, 0.0f, 1.0e-8f, "the ceiling never drops below 1e-8" },
        { ClipProcessor::Tanh, 1.0f, nan, 1.0e-8f, "a NaN ceiling takes the floor" },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(ClipProcessor::clipCurve(c.magnitude, c.ceiling, c.mode), c.expected, 1.0e-6f) << c.what;

    // Atan tends to the ceiling and never passes it.
    const float atanTop = ClipProcessor::clipCurve(1.0e30f, 1.0f, ClipProcessor::Atan);
    // With a huge magnitude the curve sits so close to its limit that float rounding could decide
    // on which side it ends, so the upper bound is checked exactly.
    EXPECT_LE(atanTop, 1.0f);
    EXPECT_GT(atanTop, 0.9999f);
}

TEST(ClipProcessor, ShapesDriveAndTrimThroughTheModule)
{
    struct Case
    {
        int mode, shape;
        float clipLevelDb, driveDb, trimDb, input, expected;
        const char* what;
    };
    // A gain is 10^(dB/20), so -6 dB is 0.501187 and 48 dB is about 251.1886, which turns -0.01
    // into -2.511886. The asymmetric rows with negative input show the driven sample without any
    // curve applied. In the trim row, 2 is first clipped to 1 and then scaled to 0.501187, which
    // shows that trim comes after the clipping.
    const Case cases[] = {
        { ClipProcessor::Hard, ClipProcessor::Asymmetric, -6.0f, 0.0f, 0.0f, 1.0f, 0.501187f, "asym clips the positive half" },
        { ClipProcessor::Hard, ClipProcessor::Asymmetric, -6.0f, 0.0f, 0.0f, -1.0f, -1.0f, "asym passes the negative half" },
        { ClipProcessor::Hard, ClipProcessor::Symmetric, -6.0f, 0.0f, 0.0f, -1.0f, -0.501187f, "sym clips both halves" },
        { ClipProcessor::SoftKnee, ClipProcessor::Symmetric, 0.0f, 0.0f, 0.0f, -0.75f, -0.8125f, "sym keeps the sign" },
        { ClipProcessor::Tanh, ClipProcessor::Asymmetric, 0.0f, 0.0f, 0.0f, -0.5f, -0.5f, "asym tanh, negative half" },
        { ClipProcessor::Tanh, ClipProcessor::Asymmetric, 0.0f, 0.0f, 0.0f, 0.5f, std::tanh(0.5f), "asym tanh, positive half" },
        // Through the unshaped negative half-wave the driven sample shows as it is.
        { ClipProcessor::Hard, ClipProcessor::Asymmetric, 0.0f, 48.0f, 0.0f, -0.01f, -2.511886f, "drive 48 dB" },
        { ClipProcessor::Hard, ClipProcessor::Symmetric, 0.0f, 0.0f, -6.0f, 2.0f, 0.501187f, "trim scales the output" },
        { ClipProcessor::Hard, ClipProcessor::Symmetric, -96.0f, 0.0f, 0.0f, 1.0f, 1.584893e-5f, "lowest ceiling" },
    };

    Graph graph;
    for (const auto& c : cases)
    {
        // A new module per row keeps ramps and germanium bias from one row out of the next.
        auto clip = makeClip(graph);
        configure(*clip, c.mode, c.shape, c.clipLevelDb, c.driveDb, c.trimDb);
        ModuleSampleDriver driver(*clip);
        // The tolerance is relative to the expected value, so the row near 1.58e-5 is checked as
        // tightly as the one near 2.5.
        EXPECT_NEAR(driver.run({ c.input }), c.expected, std::abs(c.expected) * 1.0e-5f) << c.what;
    }
}

TEST(ClipProcessor, NonFiniteInputIsSilenceInEveryModeButAsymmetricGermanium)
{
    Graph graph;
    // Walks the modes as consecutive integers, so it relies on Hard being the first and Germanium
    // the last.
    for (int mode = ClipProcessor::Hard; mode <= ClipProcessor::Germanium; ++mode)
    {
        for (int shape : { ClipProcessor::Symmetric, ClipProcessor::Asymmetric })
        {
            if (mode == ClipProcessor::Germanium && shape == ClipProcessor::Asymmetric)
                continue; // its bias may hold the output off zero
            auto clip = makeClip(graph);
            configure(*clip, mode, shape, -3.0f, 12.0f, 0.0f);
            ModuleSampleDriver driver(*clip);
            // 3.0e38 is finite, but 12 dB of drive multiplies it by about 3.98 and takes it past
            // the float limit of about 3.4e38. It has to be silenced as well, so the check for
            // finite values must cover the driven sample and not just the raw input.
            for (const float input : { nan, inf, -inf, 3.0e38f })
                EXPECT_EQ(driver.run({ input }), 0.0f) << "mode " << mode << " shape " << shape << " input " << input;
        }
    }
}

// User edits and host automation glide to avoid a sudden step, while restored state and
// control-rate sources land on the next sample.
TEST(ClipProcessor, GainChangesGlideOrLandByTheirSource)
{
    // samplesToTarget is the number of the first sample that equals the target, so 1 means an
    // immediate jump.
    struct Case
    {
        bool prepared;
        float sampleRate;
        int source;
        int samplesToTarget;
        const char* what;
    };
    // The glide lasts 5 ms rounded down to whole samples: 44100 x 0.005 = 220.5 gives 220, and
    // 48000 x 0.005 gives 240. A rate of 0 yields no usable length, so 44100 is assumed.
    const Case cases[] = {
        { true, 44100.0f, ParameterChangeUser, 220, "user edit glides 5 ms" },
        { true, 48000.0f, ParameterChangeUser, 240, "5 ms at 48 kHz" },
        { true, 44100.0f, ParameterChangeHostAutomation, 220, "host automation glides" },
        { true, 44100.0f, ParameterChangeStateApplied, 1, "restored state lands at once" },
        { true, 44100.0f, ParameterChangeDriven, 1, "control-rate source lands at once" },
        { true, 0.0f, ParameterChangeUser, 220, "an unprepared rate counts as 44.1 kHz" },
        { false, 44100.0f, ParameterChangeUser, 1, "before the first DSP reset every change lands at once" },
    };

    // Computed with the module's own conversion, so that the end of the ramp can be compared
    // exactly instead of within a tolerance.
    const float target = ClipProcessor::dbToGain(-6.0f, -96.0f, 0.0f);
    Graph graph;
    for (const auto& c : cases)
    {
        auto clip = makeClip(graph);
        ModuleSampleDriver driver(*clip);
        if (c.prepared)
        {
            const auto engine = engineAt(c.sampleRate);
            // The reset gives the ramps their length; a module that skips it has no glide.
            clip->resetDsp(&engine);
        }
        // Confirms that the ceiling stands at 1 before the edit, the value from which the loop
        // below expects it to fall.
        EXPECT_EQ(driver.run({ 1.0f }), 1.0f) << c.what;

        clip->setParameterFloat(clip->clipLevelParameter, -6.0f, c.source);
        // With hard clipping an input of 1 shows the ceiling itself.
        float previous = 1.0f;
        // Up to the last step, each sample must lie strictly below the one before and strictly
        // above the target. This catches a ramp that stalls, overshoots or arrives early.
        for (int n = 1; n < c.samplesToTarget; ++n)
        {
            const float output = driver.run({ 1.0f });
            ASSERT_LT(output, previous) << c.what << ", sample " << n;
            ASSERT_GT(output, target) << c.what << ", sample " << n;
            previous = output;
        }
        EXPECT_EQ(driver.run({ 1.0f }), target) << c.what;
        // A second sample at the target shows that the ramp has stopped and does not step on.
        EXPECT_EQ(driver.run({ 1.0f }), target) << c.what;
    }
}

// A new ramp stands at 1, so heading for 0 over 4 steps moves by 0.25 per step and gives 0.75,
// then 0.5.
TEST(ClipProcessor, GainRampRestartsFromWhereItStandsAndEndsExactly)
{
    ClipProcessor::GainRamp ramp;
    ramp.setLength(4);
    ramp.setTarget(0.0f);
    EXPECT_EQ(ramp.next(), 0.75f);
    EXPECT_EQ(ramp.next(), 0.5f);

    // A new target mid-way starts a full-length ramp from the current value.
    ramp.setTarget(1.0f);
    // From 0.5 to 1 over a full 4 steps the increment is 0.125. The repeated 1 shows that the ramp
    // holds its target once the steps are used up.
    for (const float expected : { 0.625f, 0.75f, 0.875f, 1.0f, 1.0f })
        EXPECT_EQ(ramp.next(), expected);

    // A target within a float epsilon of the current one does not restart anything.
    ramp.setTarget(0.0f);
    ramp.next();
    ramp.setTarget(0.0f + 1.0e-40f);
    // One step of four was taken, leaving 3. A restart by the tiny change of target would have put
    // the count back to 4.
    EXPECT_EQ(ramp.countdown, 3);

    // A new length ends the running ramp at its target.
    ramp.setLength(8);
    // The ramp was at 0.75 with 3 steps to go. Changing the length drops those steps, so the next
    // value is already the target 0.
    EXPECT_EQ(ramp.next(), 0.0f);
    ramp.jump(0.5f);
    EXPECT_EQ(ramp.next(), 0.5f);
}

// Choices and gains are corrected by different rules. An unknown choice falls back to the first
// entry, so mode 7 becomes Hard and not Germanium, whereas a finite gain is clamped to the nearer
// end of its range and NaN becomes 0 dB.
TEST(ClipProcessor, SanitisesValuesThatBypassedTheParameters)
{
    Graph graph;
    auto clip = makeClip(graph);

    // The pointer to the atomic lets one loop check different members of the processor. The
    // pointers refer into clip, which must outlive the table.
    struct IntCase
    {
        Parameter* parameter;
        int stored;
        const std::atomic<int>* field;
        int used;
    };
    const IntCase intCases[] = {
        { clip->modeParameter, 7, &clip->mode, ClipProcessor::Hard },
        { clip->modeParameter, -1, &clip->mode, ClipProcessor::Hard },
        { clip->modeParameter, ClipProcessor::Germanium, &clip->mode, ClipProcessor::Germanium },
        { clip->shapeParameter, 3, &clip->shape, ClipProcessor::Symmetric },
        { clip->shapeParameter, ClipProcessor::Asymmetric, &clip->shape, ClipProcessor::Asymmetric },
    };
    for (const auto& c : intCases)
    {
        // Writes past the parameter's setter, then notifies, so that the module itself has to
        // correct the value.
        c.parameter->intValue = c.stored;
        clip->parameterChanged(c.parameter, ParameterChangeDriven);
        EXPECT_EQ(c.field->load(), c.used) << c.parameter->label << " " << c.stored;
    }

    // The same scheme for the dB settings; the field holds the corrected dB value, not the gain
    // derived from it.
    struct FloatCase
    {
        Parameter* parameter;
        float stored;
        const std::atomic<float>* field;
        float used;
    };
    const FloatCase floatCases[] = {
        { clip->clipLevelParameter, nan, &clip->clipLevelDb, 0.0f },
        { clip->clipLevelParameter, 10.0f, &clip->clipLevelDb, 0.0f },
        { clip->clipLevelParameter, -200.0f, &clip->clipLevelDb, -96.0f },
        { clip->driveParameter, 100.0f, &clip->driveDb, 48.0f },
        { clip->driveParameter, -inf, &clip->driveDb, 0.0f },
        { clip->trimParameter, 5.0f, &clip->trimDb, 0.0f },
        { clip->trimParameter, -100.0f, &clip->trimDb, -48.0f },
    };
    for (const auto& c : floatCases)
    {
        c.parameter->value = c.stored;
        clip->parameterChanged(c.parameter, ParameterChangeDriven);
        EXPECT_EQ(c.field->load(), c.used) << c.parameter->label << " " << c.stored;
    }
}

// Refreshing has to pick up the shape and the clip level without a parameterChanged call for
// either, and must not start a glide.
TEST(ClipProcessor, RefreshReadsEveryParameterAndLandsTheGainsAtOnce)
{
    Graph graph;
    auto clip = makeClip(graph);
    ModuleSampleDriver driver(*clip);
    const auto engine = engineAt(44100.0f);
    // After this reset a user edit would glide, so reaching the full -6 dB ceiling on the first
    // sample proves that refreshing jumps.
    clip->resetDsp(&engine);

    clip->modeParameter->setChoiceValue(ClipProcessor::Hard);
    clip->shapeParameter->setChoiceValue(ClipProcessor::Asymmetric);
    clip->clipLevelParameter->setFloatValue(-6.0f);
    clip->refreshFromParameters();
    EXPECT_EQ(clip->shape.load(), ClipProcessor::Asymmetric);
    EXPECT_EQ(clip->clipLevelDb.load(), -6.0f);
    EXPECT_EQ(driver.run({ 1.0f }), ClipProcessor::dbToGain(-6.0f, -96.0f, 0.0f));
    // The untouched negative sample shows that the asymmetric shape is active in the audio path
    // too.
    EXPECT_EQ(driver.run({ -1.0f }), -1.0f);
}

// The germanium bias is state that carries over from sample to sample, so one extreme input can
// affect all later output.
TEST(ClipProcessor, AsymmetricGermaniumRecoversFromInputsNearTheFloatLimit)
{
    Graph graph;
    auto clip = makeClip(graph);
    configure(*clip, ClipProcessor::Germanium, ClipProcessor::Asymmetric, 0.0f, 0.0f, 0.0f);
    ModuleSampleDriver driver(*clip);

    // Such inputs drive the bias past the float range; it must not stick there and hold the output off
    // zero for good.
    for (int n = 0; n < 16; ++n)
        driver.run({ -3.4e38f });
    float output = 1.0f;
    // The zero samples give the bias time to settle. Only the last output is kept, since the first
    // ones may still be off zero.
    for (int n = 0; n < 44100; ++n)
        output = driver.run({ 0.0f });
    // The bias is checked directly as well, because it is the value that would otherwise carry the
    // overflow forward.
    EXPECT_TRUE(std::isfinite(clip->germaniumBias));
    EXPECT_NEAR(output, 0.0f, 1.0e-3f);
}

TEST(ClipProcessor, DeclaresItsParametersWithPins)
{
    Graph graph;
    auto clip = makeClip(graph);
    EXPECT_EQ(clip->getTypeName(), "ClipProcessor");
    EXPECT_EQ(clip->name, "Clip");
    EXPECT_EQ(clip->capabilityFlags(), 0);

    const auto& inputs = clip->pinLayout(PinSide::Input);
    const auto& pins = inputs.groups.at(inputs.builtinGroup).pins;
    // One audio pin and five parameter pins.
    ASSERT_EQ(pins.size(), 6u);
    EXPECT_EQ(clip->inputPins.at(pins[0]).kind, PinKindAudio);
    EXPECT_EQ(clip->outputPins.size(), 1u);

    // One row describes one parameter. The minimum and maximum of a choice are its first and last
    // option values, kept in the same float members as the dB ranges.
    struct Expected
    {
        const char* id;
        const char* label;
        ParameterType type;
        float minimum, maximum;
        const char* unit;
        const char* enumName;
        const Parameter* field;
    };
    const Expected expected[] = {
        { "mode", "Mode", ParameterType::Choice, 0.0f, 4.0f, "", "ClipMode", clip->modeParameter },
        { "shape", "Shape", ParameterType::Choice, 0.0f, 1.0f, "", "ClipShape", clip->shapeParameter },
        { "cliplev", "Clip Lev", ParameterType::Float, -96.0f, 0.0f, "dB", "", clip->clipLevelParameter },
        { "drive", "Drive", ParameterType::Float, 0.0f, 48.0f, "dB", "", clip->driveParameter },
        { "trim", "Trim", ParameterType::Float, -48.0f, 0.0f, "dB", "", clip->trimParameter },
    };
    // Checking the count first keeps the loop from indexing past the end of parameterOrder, and
    // also fails when a parameter is added without a row here.
    ASSERT_EQ(clip->parameters.parameterOrder.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i)
    {
        const auto& e = expected[i];
        EXPECT_EQ(clip->parameters.parameterOrder[i], e.id);
        const auto* parameter = clip->parameters.find(e.id);
        ASSERT_EQ(parameter, e.field) << e.id;
        EXPECT_EQ(parameter->label, e.label);
        EXPECT_EQ(parameter->type, e.type);
        EXPECT_EQ(parameter->minimum, e.minimum);
        EXPECT_EQ(parameter->maximum, e.maximum);
        EXPECT_EQ(parameter->unit, e.unit);
        EXPECT_EQ(parameter->enumName, e.enumName);
        EXPECT_EQ(parameter->value, 0.0f);
        // The audio pin occupies index 0, so parameter i owns pin i + 1.
        EXPECT_EQ(parameter->pinUuid, pins[i + 1]);
    }

    // The numbers must match the processor's enum values, since the stored setting is the number
    // and not the label.
    const std::vector<ChoiceOption> modes { { 0, "Hard" }, { 1, "Tanh" }, { 2, "Atan" }, { 3, "Soft Knee" }, { 4, "Germanium" } };
    const std::vector<ChoiceOption> shapes { { 0, "Sym" }, { 1, "Asym" } };
    EXPECT_EQ(clip->modeParameter->choices, modes);
    EXPECT_EQ(clip->shapeParameter->choices, shapes);
}

TEST(ClipProcessor, CloneStartsAtTheSourceSettingsAndIsAnnounced)
{
    Graph graph;
    auto clip = makeClip(graph);
    graph.addNode(clip);
    configure(*clip, ClipProcessor::SoftKnee, ClipProcessor::Asymmetric, -6.0f, 6.0f, -3.0f);
    clip->muted = true;

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<ClipProcessor>(clip->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    // Copying the settings must not be reported as parameter edits; listeners get the single clone
    // event.
    EXPECT_EQ(recorder.parameterValues, 0);
    EXPECT_EQ(copy->name, "Clip1");
    EXPECT_TRUE(copy->muted);
    // The atomics used for processing and the parameters shown to the user are filled separately,
    // so both are checked.
    EXPECT_EQ(copy->mode.load(), ClipProcessor::SoftKnee);
    EXPECT_EQ(copy->shape.load(), ClipProcessor::Asymmetric);
    EXPECT_EQ(copy->modeParameter->intValue, ClipProcessor::SoftKnee);
    EXPECT_EQ(copy->shapeParameter->intValue, ClipProcessor::Asymmetric);
    EXPECT_EQ(copy->clipLevelParameter->value, -6.0f);
    EXPECT_EQ(copy->driveParameter->value, 6.0f);
    EXPECT_EQ(copy->trimParameter->value, -3.0f);

    // The copy's gains start at its settings instead of gliding there from unity.
    const auto engine = engineAt(44100.0f);
    // With the reset done, ramps can run. Had the copy's gains still been on their way from unity,
    // the first sample below would miss its expected value.
    copy->resetDsp(&engine);
    ModuleSampleDriver driver(*copy);
    const float trim = ClipProcessor::dbToGain(-3.0f, -48.0f, 0.0f);
    const float drive = ClipProcessor::dbToGain(6.0f, 0.0f, 48.0f);
    // The negative half is not bent, so only the gains act: -0.25 x 1.99526 x 0.70795 is about
    // -0.3531.
    EXPECT_FLOAT_EQ(driver.run({ -0.25f }), -0.25f * drive * trim);
    // The driven sample of about 1.995 is far above the ceiling of 0.501, where the soft knee is
    // flat. The output is therefore ceiling times trim, about 0.3548.
    EXPECT_FLOAT_EQ(driver.run({ 1.0f }), ClipProcessor::dbToGain(-6.0f, -96.0f, 0.0f) * trim);
}

} // namespace
