/*
 * Checks a mixer whose output is its first input times amp1 plus its second input times amp2. The
 * tests set the weights through the module's parameters, or write them raw and call
 * parameterChanged, and then look at the values held in amp1 and amp2 or at the sample that a
 * ModuleSampleDriver run returns. The pin layout, the parameter ranges and cloning are checked as
 * well. Each test builds its own Graph and module, so no weights carry over between tests.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/MixProcessor.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The cast is not checked at run time, so it relies on the registry creating a MixProcessor for
// this type id. A null result stays null through the cast.
std::shared_ptr<MixProcessor> makeMix(Graph& graph)
{
    return std::static_pointer_cast<MixProcessor>(createProcessorByType(&graph, "MixProcessor"));
}

TEST(MixProcessor, ANewModuleAveragesItsInputs)
{
    Graph graph;
    auto mix = makeMix(graph);
    ASSERT_NE(mix, nullptr);
    EXPECT_EQ(mix->capabilityFlags(), 0);
    ModuleSampleDriver driver(*mix);
    EXPECT_FLOAT_EQ(driver.run({ 0.2f, 0.6f }), 0.4f);
    EXPECT_FLOAT_EQ(driver.run({ 1.0f, -1.0f }), 0.0f);
}

TEST(MixProcessor, WeighsEachInputByItsAmp)
{
    struct Case
    {
        float amp1, amp2, a, b, expected;
        const char* what;
    };
    // Worked example for the cancelling row: -0.5 * 0.4 is -0.2 and 0.25 * 0.8 is 0.2, so the sum
    // is 0. In the last row both inputs are finite, but 6e38 is beyond the float range, and the
    // result must be 0 rather than infinity.
    const Case cases[] = {
        { 1.0f, 0.0f, 0.3f, 0.9f, 0.3f, "A only" },
        { 0.0f, 1.0f, 0.3f, 0.9f, 0.9f, "B only" },
        { 1.0f, -1.0f, 0.3f, 0.9f, -0.6f, "difference" },
        { -0.5f, 0.25f, 0.4f, 0.8f, 0.0f, "cancelling weights" },
        // A broken input is silenced alone; the other input still comes through.
        { 0.5f, 0.5f, nan, 0.8f, 0.4f, "NaN on A" },
        { 0.5f, 0.5f, 0.8f, inf, 0.4f, "infinite B" },
        { 1.0f, 1.0f, 3.0e38f, 3.0e38f, 0.0f, "overflowing sum" },
    };

    Graph graph;
    auto mix = makeMix(graph);
    // One module and one driver serve all the rows, so new weights must take effect without
    // binding again, and a NaN or infinite input must leave nothing behind for the row after it.
    ModuleSampleDriver driver(*mix);
    for (const auto& c : cases)
    {
        mix->setParameterFloat(mix->amp1Parameter, c.amp1, ParameterChangeUser);
        mix->setParameterFloat(mix->amp2Parameter, c.amp2, ParameterChangeUser);
        EXPECT_FLOAT_EQ(driver.run({ c.a, c.b }), c.expected) << c.what;
    }
}

TEST(MixProcessor, SanitisesAmpValuesThatBypassedTheParameter)
{
    struct Case
    {
        float stored, used;
    };
    // Finite values are clamped to -1..1, while values that are not finite become 0. Negative
    // infinity therefore gives 0, not the lower bound -1.
    const Case cases[] = { { 3.0f, 1.0f }, { -7.0f, -1.0f }, { 0.25f, 0.25f }, { nan, 0.0f }, { -inf, 0.0f } };

    Graph graph;
    auto mix = makeMix(graph);
    for (const auto& c : cases)
    {
        // Writing the field directly skips setParameterFloat, so parameterChanged has to be called
        // by hand to bring the raw value to amp1.
        mix->amp1Parameter->value = c.stored;
        mix->parameterChanged(mix->amp1Parameter, ParameterChangeDriven);
        EXPECT_EQ(mix->amp1.load(), c.used) << c.stored;
        mix->amp2Parameter->value = c.stored;
        mix->parameterChanged(mix->amp2Parameter, ParameterChangeDriven);
        EXPECT_EQ(mix->amp2.load(), c.used) << c.stored;
    }
}

TEST(MixProcessor, DeclaresTwoInputsThenItsWeights)
{
    Graph graph;
    auto mix = makeMix(graph);
    const auto& inputs = mix->pinLayout(PinSide::Input);
    ASSERT_EQ(inputs.groupOrder.size(), 1u);
    const auto& pins = inputs.groups.at(inputs.builtinGroup).pins;
    // Fatal on a mismatch, because the lines below index up to pins[3].
    ASSERT_EQ(pins.size(), 4u);
    EXPECT_EQ(mix->inputPins.at(pins[0]).kind, PinKindAudio);
    EXPECT_EQ(mix->inputPins.at(pins[1]).kind, PinKindAudio);
    EXPECT_EQ(mix->parameters.findByPin(pins[2]), mix->amp1Parameter);
    EXPECT_EQ(mix->parameters.findByPin(pins[3]), mix->amp2Parameter);
    EXPECT_EQ(mix->outputPins.size(), 1u);

    struct Expected
    {
        const char* id;
        const char* label;
        const Parameter* parameter;
    };
    for (const auto& e : { Expected { "amp1", "Amp 1", mix->amp1Parameter }, Expected { "amp2", "Amp 2", mix->amp2Parameter } })
    {
        ASSERT_NE(e.parameter, nullptr);
        EXPECT_EQ(mix->parameters.find(e.id), e.parameter);
        EXPECT_EQ(e.parameter->label, e.label);
        EXPECT_EQ(e.parameter->type, ParameterType::Float);
        EXPECT_EQ(e.parameter->unit, "amp");
        EXPECT_EQ(e.parameter->minimum, -1.0f);
        EXPECT_EQ(e.parameter->maximum, 1.0f);
        EXPECT_EQ(e.parameter->value, 0.5f);
    }
}

TEST(MixProcessor, CloneStartsWithTheSourceWeightsAndIsAnnounced)
{
    Graph graph;
    auto mix = makeMix(graph);
    graph.addNode(mix);
    mix->setParameterFloat(mix->amp2Parameter, -0.25f, ParameterChangeUser);
    mix->muted = true;

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<MixProcessor>(mix->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_NE(copy->uuid, mix->uuid);
    EXPECT_EQ(copy->name, "Mix1");
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->amp1.load(), 0.5f);
    EXPECT_EQ(copy->amp2.load(), -0.25f);
    EXPECT_EQ(copy->amp2Parameter->value, -0.25f);
    // The copy needs parameter objects of its own; a shared one would let a change to the copy
    // alter the source.
    EXPECT_NE(copy->amp2Parameter, mix->amp2Parameter);

    ModuleSampleDriver driver(*copy);
    // 0.5 * 1 + -0.25 * 1 = 0.25, which shows that the copied weights reach the mixing and not
    // just the parameter values.
    EXPECT_FLOAT_EQ(driver.run({ 1.0f, 1.0f }), 0.25f);
}

} // namespace
