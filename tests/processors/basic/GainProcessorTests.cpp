#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/GainProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

std::shared_ptr<GainProcessor> makeGain(Graph& graph)
{
    return std::static_pointer_cast<GainProcessor>(createProcessorByType(&graph, "GainProcessor"));
}

TEST(GainProcessor, ANewModuleIsUnity)
{
    Graph graph;
    auto gain = makeGain(graph);
    ASSERT_NE(gain, nullptr);
    ASSERT_NE(gain->gainParameter, nullptr);
    EXPECT_EQ(gain->gainParameter->value, 0.0f);
    ModuleSampleDriver driver(*gain);
    EXPECT_EQ(driver.run({ 0.3f }), 0.3f);
    EXPECT_EQ(driver.run({ -0.75f }), -0.75f);
}

TEST(GainProcessor, ScalesByTheDecibelGainWithinItsRange)
{
    struct Case
    {
        float requestedDb;
        float usedDb;
        float factor;
    };
    // 60 and -200 dB lie outside -96..48 and are used as the nearest end.
    const Case cases[] = { { -6.0f, -6.0f, 0.501187f },   { 0.0f, 0.0f, 1.0f },
                           { 48.0f, 48.0f, 251.1886f },   { -96.0f, -96.0f, 1.584893e-5f },
                           { 60.0f, 48.0f, 251.1886f },   { -200.0f, -96.0f, 1.584893e-5f },
                           { 6.0f, 6.0f, 1.995262f } };

    Graph graph;
    auto gain = makeGain(graph);
    ModuleSampleDriver driver(*gain);
    for (const auto& c : cases)
    {
        gain->setParameterFloat(gain->gainParameter, c.requestedDb, ParameterChangeUser);
        EXPECT_FLOAT_EQ(gain->gainDb.load(), c.usedDb) << c.requestedDb;
        EXPECT_NEAR(gain->gainLinear.load() / c.factor, 1.0f, 1e-5f) << c.requestedDb;
        EXPECT_NEAR(driver.run({ 0.5f }) / (0.5f * c.factor), 1.0f, 1e-5f) << c.requestedDb;
    }
}

TEST(GainProcessor, SanitisesAValueThatBypassedTheParameter)
{
    Graph graph;
    auto gain = makeGain(graph);
    struct Case
    {
        float stored;
        float usedDb;
    };
    for (const auto& c : { Case { 60.0f, 48.0f }, Case { -1000.0f, -96.0f },
                           Case { std::numeric_limits<float>::infinity(), 48.0f },
                           Case { std::numeric_limits<float>::quiet_NaN(), 0.0f } })
    {
        gain->gainParameter->value = c.stored;
        gain->parameterChanged(gain->gainParameter, ParameterChangeDriven);
        EXPECT_EQ(gain->gainDb.load(), c.usedDb) << c.stored;
        EXPECT_TRUE(std::isfinite(gain->gainLinear.load())) << c.stored;
    }
}

TEST(GainProcessor, GainPinFollowsTheAudioInputInTheBuiltInGroup)
{
    Graph graph;
    auto gain = makeGain(graph);

    const auto& inputs = gain->pinLayout(PinSide::Input);
    ASSERT_EQ(inputs.groupOrder.size(), 1u);
    const auto& builtin = inputs.groups.at(inputs.builtinGroup);
    EXPECT_EQ(builtin.id, "builtin");
    ASSERT_EQ(builtin.pins.size(), 2u);
    EXPECT_EQ(gain->inputPins.at(builtin.pins[0]).kind, PinKindAudio);
    EXPECT_EQ(gain->inputPins.at(builtin.pins[1]).kind, PinKindParameter);
    EXPECT_EQ(gain->parameters.findByPin(builtin.pins[1]), gain->gainParameter);

    const auto& outputs = gain->pinLayout(PinSide::Output);
    ASSERT_EQ(gain->outputPins.size(), 1u);
    EXPECT_EQ(outputs.groups.at(outputs.builtinGroup).pins.size(), 1u);
    EXPECT_EQ(gain->outputPins.begin()->second.kind, PinKindAudio);

    const auto* parameter = gain->gainParameter;
    EXPECT_EQ(parameter, gain->parameters.find("gain"));
    EXPECT_EQ(parameter->label, "Gain");
    EXPECT_EQ(parameter->unit, "dB");
    EXPECT_EQ(parameter->minimum, -96.0f);
    EXPECT_EQ(parameter->maximum, 48.0f);
}

TEST(GainProcessor, UnboundModuleProcessesWithoutTouchingAnything)
{
    Graph graph;
    auto gain = makeGain(graph);
    gain->processSample(); // nothing bound yet: must neither read nor write out of bounds
    EXPECT_EQ(gain->getAudioOutput(0), 0.0f);
}

TEST(GainProcessor, CloneStartsAtTheSourceGainAndIsAnnounced)
{
    Graph graph;
    auto gain = makeGain(graph);
    graph.addNode(gain);
    gain->setParameterFloat(gain->gainParameter, -12.0f, ParameterChangeUser);
    gain->muted = true;

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<GainProcessor>(gain->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);

    EXPECT_NE(copy->uuid, gain->uuid);
    EXPECT_FALSE(copy->uuid.is_nil());
    EXPECT_EQ(copy->name, "Gain1");
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->graph, &graph);
    EXPECT_EQ(copy->gainParameter->value, -12.0f);
    EXPECT_EQ(copy->gainDb.load(), -12.0f);
    EXPECT_EQ(copy->gainLinear.load(), gain->gainLinear.load());
    EXPECT_NE(copy->gainParameter, gain->gainParameter);
}

} // namespace
