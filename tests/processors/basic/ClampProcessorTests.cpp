/*
 * Checks a clamp module that limits a sample to a minimum and a maximum held as two float
 * parameters. Values reach the module either through setParameterFloat or by writing the parameter
 * and calling parameterChanged, after which the processor's own atomics hold the bounds in use.
 * The sample tests set both bounds first and then run one input through the driver. Further tests
 * cover the declared ranges and pins, and a clone that must limit with the bounds of its source.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/ClampProcessor.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

// Used as inputs and stored values but not as expected results, since NaN compares unequal even to
// itself.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

std::shared_ptr<ClampProcessor> makeClamp(Graph& graph)
{
    return std::static_pointer_cast<ClampProcessor>(createProcessorByType(&graph, "ClampProcessor"));
}

TEST(ClampProcessor, LimitsItsInputToTheRange)
{
    struct Case
    {
        float minimum, maximum, input, expected;
        const char* what;
    };
    // Non-finite input is replaced by 0 before the limits apply. That is why infinity in the range
    // 0.5 to 2 gives 0.5 and not 2, and why NaN gives 0 with the default bounds.
    const Case cases[] = {
        { -1.0f, 1.0f, 2.0f, 1.0f, "defaults, above" },
        { -1.0f, 1.0f, -3.0f, -1.0f, "defaults, below" },
        { -1.0f, 1.0f, 0.25f, 0.25f, "defaults, inside" },
        { -1.0f, 1.0f, nan, 0.0f, "NaN input" },
        { 0.5f, 2.0f, inf, 0.5f, "infinite input counts as 0, then clamps" },
        { 0.0f, 0.0f, 0.7f, 0.0f, "empty range" },
        { -100.0f, 1000.0f, 500.0f, 500.0f, "wide range" },
        // A reversed range answers with its lower bound, whatever the input.
        { 0.5f, -0.5f, 0.0f, 0.5f, "reversed range, inside" },
        { 0.5f, -0.5f, -2.0f, 0.5f, "reversed range, below" },
        { 0.5f, -0.5f, 2.0f, 0.5f, "reversed range, above" },
        { 0.5f, -0.5f, nan, 0.5f, "reversed range, NaN" },
    };

    Graph graph;
    auto clamp = makeClamp(graph);
    ModuleSampleDriver driver(*clamp);
    for (const auto& c : cases)
    {
        clamp->setParameterFloat(clamp->minimumParameter, c.minimum, ParameterChangeUser);
        clamp->setParameterFloat(clamp->maximumParameter, c.maximum, ParameterChangeUser);
        // Exact comparison is right here because the result is the input, a bound or 0, with no
        // arithmetic that could round.
        EXPECT_EQ(driver.run({ c.input }), c.expected) << c.what;
    }
}

// Non-finite bounds become 0 and finite ones are clamped to plus or minus 16777216, so 1e9 is used
// as 16777216 while 3.5 stays untouched.
TEST(ClampProcessor, SanitisesBoundsThatBypassedTheParameter)
{
    struct Case
    {
        float stored, used;
    };
    const Case cases[] = { { nan, 0.0f }, { inf, 0.0f }, { 1.0e9f, 16777216.0f }, { -1.0e9f, -16777216.0f }, { 3.5f, 3.5f } };

    Graph graph;
    auto clamp = makeClamp(graph);
    for (const auto& c : cases)
    {
        // The direct write changes only the parameter; the parameterChanged call is what makes the
        // module take the value into its atomic.
        clamp->minimumParameter->value = c.stored;
        clamp->parameterChanged(clamp->minimumParameter, ParameterChangeDriven);
        EXPECT_EQ(clamp->minimum.load(), c.used) << c.stored;
        clamp->maximumParameter->value = c.stored;
        clamp->parameterChanged(clamp->maximumParameter, ParameterChangeDriven);
        EXPECT_EQ(clamp->maximum.load(), c.used) << c.stored;
    }
}

TEST(ClampProcessor, DeclaresItsBoundsWithPins)
{
    Graph graph;
    auto clamp = makeClamp(graph);
    EXPECT_EQ(clamp->capabilityFlags(), 0);
    const auto& inputs = clamp->pinLayout(PinSide::Input);
    const auto& pins = inputs.groups.at(inputs.builtinGroup).pins;
    // One audio pin comes first, followed by a pin for each bound, minimum before maximum.
    ASSERT_EQ(pins.size(), 3u);
    EXPECT_EQ(clamp->inputPins.at(pins[0]).kind, PinKindAudio);
    EXPECT_EQ(clamp->parameters.findByPin(pins[1]), clamp->minimumParameter);
    EXPECT_EQ(clamp->parameters.findByPin(pins[2]), clamp->maximumParameter);

    // Both bounds share the same limits and have no unit, so a row holds just what differs between
    // them.
    struct Expected
    {
        const char* id;
        const char* label;
        float defaultValue;
    };
    for (const auto& e : { Expected { "minimum", "Minimum", -1.0f }, Expected { "maximum", "Maximum", 1.0f } })
    {
        const auto* parameter = clamp->parameters.find(e.id);
        ASSERT_NE(parameter, nullptr) << e.id;
        EXPECT_EQ(parameter->label, e.label);
        EXPECT_TRUE(parameter->unit.empty());
        EXPECT_EQ(parameter->minimum, -16777216.0f);
        EXPECT_EQ(parameter->maximum, 16777216.0f);
        EXPECT_EQ(parameter->value, e.defaultValue);
    }
}

TEST(ClampProcessor, CloneStartsWithTheSourceBoundsAndIsAnnounced)
{
    Graph graph;
    auto clamp = makeClamp(graph);
    graph.addNode(clamp);
    clamp->setParameterFloat(clamp->minimumParameter, -0.25f, ParameterChangeUser);
    clamp->setParameterFloat(clamp->maximumParameter, 0.75f, ParameterChangeUser);

    // Created after the bounds are edited, so the recorder watches the clone itself.
    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<ClampProcessor>(clamp->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_EQ(copy->name, "Clamp1");
    EXPECT_FALSE(copy->muted);
    EXPECT_EQ(copy->minimumParameter->value, -0.25f);
    EXPECT_EQ(copy->maximumParameter->value, 0.75f);

    ModuleSampleDriver driver(*copy);
    // Inputs of 1 and -1 lie outside both copied bounds, so each run returns one bound exactly. A
    // copy left at its defaults would return 1 and -1 instead.
    EXPECT_EQ(driver.run({ 1.0f }), 0.75f);
    EXPECT_EQ(driver.run({ -1.0f }), -0.25f);
}

} // namespace
