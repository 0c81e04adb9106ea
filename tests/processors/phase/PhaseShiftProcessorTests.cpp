/*
 * Exercises a phaser built as a cascade of equal one-coefficient stages, from its declared pins
 * and parameters to its exact sample output. Tests of the signal path compile the module into a
 * real chain through the rig and compare a rendered buffer with a closed formula. Tests of state
 * step the module sample by sample instead, so that they can change, reset or clone it between two
 * samples. Modulation sets the coefficient the stages share, the pole count sets how many stages
 * run, and depth scales the result.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/phase/PhaseModuleRig.h"

#include "processors/phase/PhaseShiftProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

using PhaseShiftRig = PhaseModuleRig<PhaseShiftProcessor>;

// The cast is unchecked, so the type id has to name this very class. A null from the registry
// stays null, which the first test asserts on before using the pointer.
std::shared_ptr<PhaseShiftProcessor> makePhaseShift(Graph& graph)
{
    return std::static_pointer_cast<PhaseShiftProcessor>(createProcessorByType(&graph, "PhaseShiftProcessor"));
}

TEST(PhaseShiftProcessor, DeclaresItsPinsAndParameters)
{
    Graph graph;
    auto phaser = makePhaseShift(graph);
    ASSERT_NE(phaser, nullptr);
    EXPECT_EQ(phaser->getTypeName(), "PhaseShiftProcessor");
    EXPECT_EQ(phaser->getDisplayName(), "PhaseShift");
    EXPECT_EQ(phaser->getTitle(), phaser->name);
    EXPECT_EQ(phaser->parameters.parameterOrder, (std::vector<std::string> { "poles", "depth" }));

    const auto* poles = phaser->polesParameter;
    EXPECT_EQ(poles->label, "Poles");
    EXPECT_EQ(poles->type, ParameterType::Int);
    EXPECT_EQ(poles->intMinimum, 1);
    EXPECT_EQ(poles->intMaximum, 50);
    EXPECT_EQ(poles->intValue, 2);
    EXPECT_TRUE(poles->hasPin);
    const auto* depth = phaser->depthParameter;
    EXPECT_EQ(depth->label, "Depth");
    EXPECT_EQ(depth->minimum, 0.0f);
    EXPECT_EQ(depth->maximum, 1.0f);
    EXPECT_EQ(depth->value, 1.0f);
    EXPECT_TRUE(depth->hasPin);

    // Audio in, modulation in, then the parameter pins, all in the built-in group and without id or label.
    const auto& inputs = phaser->pinLayout(PinSide::Input);
    ASSERT_EQ(inputs.groupOrder.size(), 1u);
    const auto& builtin = inputs.groups.at(inputs.builtinGroup).pins;
    // Asserted rather than expected, because the lines below index pins 0 to 3. The parameter pins
    // follow the parameter order, poles before depth.
    ASSERT_EQ(builtin.size(), 4u);
    EXPECT_EQ(phaser->inputPins.at(builtin[0]).kind, PinKindAudio);
    EXPECT_EQ(phaser->inputPins.at(builtin[1]).kind, PinKindModulation);
    EXPECT_EQ(phaser->parameters.findByPin(builtin[2]), poles);
    EXPECT_EQ(phaser->parameters.findByPin(builtin[3]), depth);
    EXPECT_TRUE(phaser->inputPins.at(builtin[0]).id.empty() && phaser->inputPins.at(builtin[1]).label.empty());
    ASSERT_EQ(phaser->outputPins.size(), 1u);
    EXPECT_EQ(phaser->outputPins.begin()->second.kind, PinKindAudio);
}

// With nothing on the modulation input every stage is a one-sample delay: the output is "depth" times the
// input, "poles" samples late.
TEST(PhaseShiftProcessor, UnmodulatedIsADelayOfOneSamplePerPole)
{
    struct Case
    {
        int poles;
        float depth;
        // The level expected after clamping, which differs from the requested depth when that is
        // out of range.
        float gain;
    };
    const auto input = noise(300, 11);
    // Poles 0 and 80 are clamped to 1 and 50, and depth 2 to 1. Depth 0 must give exact silence.
    for (const auto& c : { Case { 2, 1.0f, 1.0f }, Case { 7, 0.5f, 0.5f }, Case { 50, 1.0f, 1.0f },
                           Case { 0, 1.0f, 1.0f }, Case { 80, 1.0f, 1.0f }, Case { 3, 0.0f, 0.0f },
                           Case { 3, 2.0f, 1.0f } })
    {
        SCOPED_TRACE(testing::Message() << "poles " << c.poles << ", depth " << c.depth);
        // No modulation argument, so the rig leaves that input unconnected.
        PhaseShiftRig rig("PhaseShiftProcessor", 44100.0f);
        auto& phaser = *rig.module;
        if (c.poles != 2)
            phaser.setParameterInt(phaser.polesParameter, c.poles, ParameterChangeUser);
        phaser.setParameterFloat(phaser.depthParameter, c.depth, ParameterChangeUser);
        const int delay = std::clamp(c.poles, 1, 50);
        // The count the DSP holds and the parameter's own value must both carry the clamped
        // number.
        EXPECT_EQ(phaser.poleCount.load(), delay);
        EXPECT_EQ(phaser.polesParameter->intValue, delay);

        const auto output = rig.render(input);
        // With a coefficient of 0 the stages do no rounding, so equality is exact. For 7 poles at
        // depth 0.5, output[7] is half of input[0] and the seven samples before it are 0. The test
        // on n comes first because n - delay would wrap below zero.
        for (std::size_t n = 0; n < output.size(); ++n)
            ASSERT_EQ(output[n], n < static_cast<std::size_t>(delay) ? 0.0f : c.gain * input[n - delay]) << n;
    }
}

// The modulation sweeps the shared coefficient a = sin(0.485·π·m); one stage answers an impulse with −a.
TEST(PhaseShiftProcessor, ModulationSetsTheSharedCoefficient)
{
    struct Case
    {
        float modulation;
        float coefficient;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // For 0.5 the angle is 0.485·π·0.5 = 0.7618, whose sine is 0.69025. Modulation 5 is limited to
    // 1, and NaN counts as 0. At full modulation the angle stays below π/2, so the coefficient
    // stays below 1 and the stage's recursion decays.
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { 0.5f, 0.69025f }, Case { 1.0f, 0.99889f }, Case { 5.0f, 0.99889f },
                           Case { -1.0f, -0.99889f }, Case { nan, 0.0f } })
    {
        SCOPED_TRACE(testing::Message() << "modulation " << c.modulation);
        EXPECT_NEAR(PhaseShiftProcessor::coefficientFor(c.modulation), c.coefficient, 1e-5);

        PhaseShiftRig rig("PhaseShiftProcessor", 44100.0f, c.modulation);
        rig.module->setParameterInt(rig.module->polesParameter, 1, ParameterChangeUser);
        const auto output = rig.render(impulse(3));
        // Taken from the function just checked against the table, so the response can be compared
        // to float precision. For 0.5 the three samples are about -0.690, 0.524 and 0.361.
        const float a = PhaseShiftProcessor::coefficientFor(c.modulation);
        EXPECT_FLOAT_EQ(output[0], -a);
        EXPECT_FLOAT_EQ(output[1], 1.0f - a * a);
        EXPECT_FLOAT_EQ(output[2], a * (1.0f - a * a));
    }
}

// With a steady coefficient the cascade only turns the phase: the magnitude is "depth" at every frequency.
TEST(PhaseShiftProcessor, SteadyCoefficientLeavesTheMagnitudeFlat)
{
    for (const float modulation : { 0.5f, -0.3f, 0.9f })
    {
        SCOPED_TRACE(modulation);
        PhaseShiftRig rig("PhaseShiftProcessor", 48000.0f, modulation);
        rig.module->setParameterInt(rig.module->polesParameter, 9, ParameterChangeUser);
        rig.module->setParameterFloat(rig.module->depthParameter, 0.6f, ParameterChangeUser);
        // Modulation 0.9 gives a coefficient near 0.98, which delays low frequencies by about 100
        // samples per stage, or 900 for nine. 16384 samples let that tail die away, as the
        // magnitude sum requires.
        const auto response = rig.render(impulse(16384));
        for (const double f : { 0.001, 0.01, 0.05, 0.1, 0.2, 0.3, 0.45, 0.5 })
            EXPECT_NEAR(magnitudeAt(response, f), 0.6, 1e-3) << "at " << f << " cycles per sample";
    }
}

// A new pole count starts every stage from silence; the same count again leaves them ringing.
TEST(PhaseShiftProcessor, ANewPoleCountClearsTheStagesAndTheSameOneDoesNot)
{
    struct Case
    {
        int poles;
        // Decides what the reference has heard: nothing when the stages should be cleared, the
        // same first signal when they should ring on.
        bool cleared;
    };
    const auto before = noise(64, 5);
    const auto after = noise(64, 6);
    for (const auto& c : { Case { 4, true }, Case { 2, false } })
    {
        SCOPED_TRACE(testing::Message() << "poles 2 -> " << c.poles);
        Graph graph;
        auto phaser = makePhaseShift(graph);
        auto reference = makePhaseShift(graph);
        ModuleSampleDriver driver(*phaser);
        ModuleSampleDriver referenceDriver(*reference);
        for (const float x : before)
        {
            driver.run({ x }, { 0.4f });
            if (! c.cleared)
                referenceDriver.run({ x }, { 0.4f });
        }

        // Applied as a driven value would be, even when it equals the current count.
        phaser->polesParameter->setIntValue(c.poles);
        phaser->parameterChanged(phaser->polesParameter, ParameterChangeDriven);
        // In the clearing case the reference has not run a sample yet, so it shows what silent
        // stages with the new count produce.
        reference->setParameterInt(reference->polesParameter, c.poles, ParameterChangeUser);
        for (const float x : after)
            ASSERT_EQ(driver.run({ x }, { 0.4f }), referenceDriver.run({ x }, { 0.4f }));
    }
}

// Each of the three calls must empty the stages by itself, so every pass rings a new module first
// and then makes just one of them.
TEST(PhaseShiftProcessor, RefreshAndResetsStartFromSilence)
{
    const auto input = noise(64, 9);
    for (const int which : { 0, 1, 2 })
    {
        SCOPED_TRACE(which);
        Graph graph;
        auto phaser = makePhaseShift(graph);
        ModuleSampleDriver driver(*phaser);
        for (const float x : input)
            driver.run({ x }, { 0.7f });
        // resetDsp gets a null engine pointer here, so clearing the stages may not depend on
        // engine values.
        if (which == 0)
            phaser->refreshFromParameters();
        else if (which == 1)
            phaser->reset();
        else
            phaser->resetDsp(nullptr);
        // Silent stages fed a zero give exactly 0, whereas leftover state would be heard through
        // the non-zero coefficient.
        EXPECT_EQ(driver.run({ 0.0f }, { 0.7f }), 0.0f);
    }
}

// Settings and the mute flag go to the copy, the sound still ringing in the original does not.
TEST(PhaseShiftProcessor, CloneCopiesTheSettingsAndStartsSilent)
{
    Graph graph;
    auto phaser = makePhaseShift(graph);
    graph.addNode(phaser);
    phaser->setParameterInt(phaser->polesParameter, 12, ParameterChangeUser);
    phaser->setParameterFloat(phaser->depthParameter, 0.25f, ParameterChangeUser);
    phaser->muted = true;
    ModuleSampleDriver driver(*phaser);
    for (const float x : noise(64, 2))
        driver.run({ x }, { 0.3f });

    // Created after the setup, so it records the clone and none of the edits above.
    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<PhaseShiftProcessor>(phaser->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_NE(copy->uuid, phaser->uuid);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->polesParameter->intValue, 12);
    EXPECT_EQ(copy->depthParameter->value, 0.25f);

    // Silent, then a 12-sample delay at a quarter of the level.
    ModuleSampleDriver copyDriver(*copy);
    for (int n = 0; n < 12; ++n)
        EXPECT_EQ(copyDriver.run({ n == 0 ? 1.0f : 0.0f }), 0.0f);
    // The thirteenth call, which returns the impulse from the first one scaled by the copied
    // depth.
    EXPECT_EQ(copyDriver.run({ 0.0f }), 0.25f);
}

} // namespace
