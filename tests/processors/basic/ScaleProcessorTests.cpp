/*
 * Tests a module that multiplies its input by a factor limited to the range -1 to 1, so it can
 * attenuate, invert or mute but not amplify. Factors arrive either through the normal parameter
 * setter or by writing the stored value and calling parameterChanged, and non-finite factors and
 * inputs both end as zero. The last tests check the declared parameter with its pin and what a
 * clone takes over.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/ScaleProcessor.h"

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

// Unchecked cast: the registry must create a ScaleProcessor for this id.
std::shared_ptr<ScaleProcessor> makeScale(Graph& graph)
{
    return std::static_pointer_cast<ScaleProcessor>(createProcessorByType(&graph, "ScaleProcessor"));
}

TEST(ScaleProcessor, MultipliesByAmp)
{
    struct Case
    {
        float amp, input, expected;
        const char* what;
    };
    const Case cases[] = {
        { 1.0f, 0.3f, 0.3f, "unity" },
        { 0.5f, 0.3f, 0.15f, "attenuates" },
        { -1.0f, 0.3f, -0.3f, "inverts" },
        { 0.0f, 0.3f, 0.0f, "mutes" },
        { 0.5f, nan, 0.0f, "NaN input is silence" },
        { 1.0f, -inf, 0.0f, "infinite input is silence" },
    };

    Graph graph;
    auto scale = makeScale(graph);
    ModuleSampleDriver driver(*scale);
    // Compared exactly, since a factor of 1 must leave the sample unchanged bit for bit.
    EXPECT_EQ(driver.run({ 0.3f }), 0.3f) << "a new module passes its input";
    for (const auto& c : cases)
    {
        scale->setParameterFloat(scale->ampParameter, c.amp, ParameterChangeUser);
        // The comparison tolerates a few units in the last place, as the product of 0.5 and 0.3
        // need not round to the same float as the literal 0.15.
        EXPECT_FLOAT_EQ(driver.run({ c.input }), c.expected) << c.what;
    }
}

TEST(ScaleProcessor, NeverAmplifies)
{
    struct Case
    {
        float stored, used;
    };
    // Finite values are clamped to the nearer end, so -3 becomes -1. Infinity is not clamped to 1
    // but counts as 0, like NaN, which mutes the module.
    const Case cases[] = { { 2.0f, 1.0f }, { -3.0f, -1.0f }, { 0.75f, 0.75f }, { nan, 0.0f }, { inf, 0.0f } };

    Graph graph;
    auto scale = makeScale(graph);
    for (const auto& c : cases)
    {
        // Bypasses the setter, so parameterChanged itself has to cope with the value as stored.
        scale->ampParameter->value = c.stored;
        scale->parameterChanged(scale->ampParameter, ParameterChangeDriven);
        EXPECT_EQ(scale->amp.load(), c.used) << c.stored;
    }
}

TEST(ScaleProcessor, DeclaresAmpWithAPin)
{
    Graph graph;
    auto scale = makeScale(graph);
    EXPECT_EQ(scale->name, "Scale");
    EXPECT_EQ(scale->capabilityFlags(), 0);
    const auto& inputs = scale->pinLayout(PinSide::Input);
    const auto& pins = inputs.groups.at(inputs.builtinGroup).pins;
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(scale->inputPins.at(pins[0]).kind, PinKindAudio);
    EXPECT_EQ(scale->parameters.findByPin(pins[1]), scale->ampParameter);
    EXPECT_EQ(scale->outputPins.size(), 1u);

    const auto* amp = scale->parameters.find("amp");
    ASSERT_EQ(amp, scale->ampParameter);
    EXPECT_EQ(amp->label, "Amp");
    EXPECT_TRUE(amp->unit.empty());
    EXPECT_EQ(amp->minimum, -1.0f);
    EXPECT_EQ(amp->maximum, 1.0f);
    EXPECT_EQ(amp->value, 1.0f);
}

TEST(ScaleProcessor, CloneStartsAtTheSourceFactorAndIsAnnounced)
{
    Graph graph;
    auto scale = makeScale(graph);
    graph.addNode(scale);
    scale->setParameterFloat(scale->ampParameter, -0.5f, ParameterChangeUser);
    scale->muted = true;

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<ScaleProcessor>(scale->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_EQ(copy->name, "Scale1");
    EXPECT_TRUE(copy->muted);
    // Both the running factor and the parameter are checked before the copy processes anything, so
    // neither may wait for a first sample or a later change.
    EXPECT_EQ(copy->amp.load(), -0.5f);
    EXPECT_EQ(copy->ampParameter->value, -0.5f);
}

} // namespace
