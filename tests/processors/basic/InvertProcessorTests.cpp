#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/InvertProcessor.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

std::shared_ptr<InvertProcessor> makeInvert(Graph& graph)
{
    return std::static_pointer_cast<InvertProcessor>(createProcessorByType(&graph, "InvertProcessor"));
}

TEST(InvertProcessor, NegatesOrMirrorsAroundAHalf)
{
    struct Case
    {
        int mode;
        float input, expected;
        const char* what;
    };
    const Case cases[] = {
        { InvertProcessor::Negate, 0.25f, -0.25f, "negate" },
        { InvertProcessor::Negate, -1.0f, 1.0f, "negate a negative input" },
        { InvertProcessor::MirrorZeroOne, 0.25f, 0.75f, "mirror" },
        { InvertProcessor::MirrorZeroOne, 1.0f, 0.0f, "mirror the top" },
        { InvertProcessor::MirrorZeroOne, 0.0f, 1.0f, "mirror the bottom" },
        // A broken input counts as 0.
        { InvertProcessor::Negate, std::numeric_limits<float>::quiet_NaN(), 0.0f, "negate NaN" },
        { InvertProcessor::MirrorZeroOne, std::numeric_limits<float>::infinity(), 1.0f, "mirror infinity" },
    };

    Graph graph;
    auto invert = makeInvert(graph);
    ModuleSampleDriver driver(*invert);
    for (const auto& c : cases)
    {
        invert->setParameterInt(invert->modeParameter, c.mode, ParameterChangeUser);
        EXPECT_EQ(driver.run({ c.input }), c.expected) << c.what;
    }
}

TEST(InvertProcessor, AnUnknownModeNegates)
{
    Graph graph;
    auto invert = makeInvert(graph);
    invert->setParameterInt(invert->modeParameter, InvertProcessor::MirrorZeroOne, ParameterChangeUser);
    invert->modeParameter->intValue = 5;
    invert->parameterChanged(invert->modeParameter, ParameterChangeDriven);
    EXPECT_EQ(invert->mode.load(), InvertProcessor::Negate);
    EXPECT_EQ(invert->offset.load(), 0.0f);
}

TEST(InvertProcessor, ResetRereadsTheModeParameter)
{
    Graph graph;
    auto invert = makeInvert(graph);
    ModuleSampleDriver driver(*invert);
    // Written without notification, as a whole-state restore may do.
    invert->modeParameter->setChoiceValue(InvertProcessor::MirrorZeroOne);
    EXPECT_EQ(driver.run({ 0.25f }), -0.25f);
    invert->reset();
    EXPECT_EQ(invert->mode.load(), InvertProcessor::MirrorZeroOne);
    EXPECT_EQ(driver.run({ 0.25f }), 0.75f);
}

TEST(InvertProcessor, DeclaresItsModeAsAChoiceWithAPin)
{
    Graph graph;
    auto invert = makeInvert(graph);
    EXPECT_EQ(invert->name, "Invert");
    EXPECT_EQ(invert->capabilityFlags(), 0);
    const auto& inputs = invert->pinLayout(PinSide::Input);
    const auto& pins = inputs.groups.at(inputs.builtinGroup).pins;
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(invert->inputPins.at(pins[0]).kind, PinKindAudio);
    EXPECT_EQ(invert->parameters.findByPin(pins[1]), invert->modeParameter);

    const auto* mode = invert->parameters.find("mode");
    ASSERT_EQ(mode, invert->modeParameter);
    EXPECT_EQ(mode->label, "Mode");
    EXPECT_EQ(mode->type, ParameterType::Choice);
    EXPECT_EQ(mode->enumName, "InvertProcessorMode");
    EXPECT_EQ(mode->choices, (std::vector<ChoiceOption> { { 0, "Negate" }, { 1, "Mirror 0-1" } }));
    EXPECT_EQ(mode->intValue, 0);
}

TEST(InvertProcessor, CloneKeepsTheModeAndItsOffset)
{
    Graph graph;
    auto invert = makeInvert(graph);
    graph.addNode(invert);
    invert->setParameterInt(invert->modeParameter, InvertProcessor::MirrorZeroOne, ParameterChangeUser);

    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<InvertProcessor>(invert->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_EQ(copy->name, "Invert1");
    EXPECT_EQ(copy->modeParameter->intValue, InvertProcessor::MirrorZeroOne);
    ModuleSampleDriver driver(*copy);
    EXPECT_EQ(driver.run({ 0.25f }), 0.75f);
}

} // namespace
