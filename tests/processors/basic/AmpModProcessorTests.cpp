/*
 * Tests a module that multiplies its audio input by offset plus modulation times amount and gives
 * 0 when the result is not finite. The module is created through the registry, its two parameters
 * are set, and ModuleSampleDriver binds its pins and runs single samples. Other tests cover the
 * pin order, a missing modulation binding and what a clone takes with it. The driver holds only a
 * reference, so the shared pointer must live at least as long as the driver.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/AmpModProcessor.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

// The static cast is unchecked and relies on the registry giving an AmpModProcessor for this id. A
// null result stays null. The module is not added to the graph.
std::shared_ptr<AmpModProcessor> makeAmpMod(Graph& graph)
{
    return std::static_pointer_cast<AmpModProcessor>(createProcessorByType(&graph, "AmpModProcessor"));
}

TEST(AmpModProcessor, MultipliesByOffsetPlusScaledModulation)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        float input, modulation, amount, offset, expected;
    };
    // With amount and offset together, 0.5 x (0.5 x 1 + 0.25) = 0.375. In the overflow row the
    // factor is 1 x 1 + 1 = 2, and 3.0e38 x 2 exceeds the largest float, about 3.4e38, so the
    // product is infinite and has to come out as 0.
    const Case cases[] = {
        { "new module is silent", 0.5f, 0.5f, 0.0f, 0.0f, 0.0f },
        { "offset 1 passes the input", 0.5f, 0.9f, 0.0f, 1.0f, 0.5f },
        { "ring modulation", 0.5f, -0.5f, 1.0f, 0.0f, -0.25f },
        { "amount and offset together", 0.5f, 0.5f, 1.0f, 0.25f, 0.375f },
        { "negative amount", 0.5f, 0.5f, -1.0f, 0.0f, -0.25f },
        { "overflow becomes silence", 3.0e38f, 1.0f, 1.0f, 1.0f, 0.0f },
        { "infinite input becomes silence", inf, 0.0f, 0.0f, 1.0f, 0.0f },
        { "NaN input becomes silence", nan, 0.5f, 1.0f, 0.25f, 0.0f },
        { "NaN modulation becomes silence", 0.5f, nan, 1.0f, 0.25f, 0.0f },
    };

    Graph graph;
    auto ampMod = makeAmpMod(graph);
    ModuleSampleDriver driver(*ampMod);
    // The driver delivers modulation by index, so one bound slot must exist for index 0 to reach
    // the module.
    ASSERT_EQ(ampMod->controlInputs.size(), 1u);
    for (const auto& c : cases)
    {
        // One module serves all rows, so both parameters are set each time; otherwise a row would
        // inherit the values of the one before.
        ampMod->setParameterFloat(ampMod->modAmountParameter, c.amount, ParameterChangeUser);
        ampMod->setParameterFloat(ampMod->offsetParameter, c.offset, ParameterChangeUser);
        EXPECT_FLOAT_EQ(driver.run({ c.input }, { c.modulation }), c.expected) << c.what;
    }
}

TEST(AmpModProcessor, UnboundModulationCountsAsZero)
{
    Graph graph;
    auto ampMod = makeAmpMod(graph);
    ampMod->setParameterFloat(ampMod->modAmountParameter, 1.0f, ParameterChangeUser);
    ampMod->setParameterFloat(ampMod->offsetParameter, 0.5f, ParameterChangeUser);
    // ModuleSampleDriver would bind modulation in its constructor, so the audio half of its steps
    // is written out here by hand.
    ampMod->bindAudioIo(ampMod->collectPinIdsOfKind(PinKindAudio)); // modulation left unbound
    ampMod->beginAudioSample();
    ampMod->addAudioInput(0, 0.8f);
    ampMod->processSample();
    // 0.8 x (0 x 1 + 0.5) = 0.4. Amount is 1, so any stray modulation value would show up in the
    // result.
    EXPECT_FLOAT_EQ(ampMod->getAudioOutput(0), 0.4f);
}

TEST(AmpModProcessor, DeclaresAudioModulationThenParameterPins)
{
    Graph graph;
    auto ampMod = makeAmpMod(graph);
    // The layout holds the order of the pins; the pins and parameters themselves are looked up by
    // the ids it lists.
    const auto& inputs = ampMod->pinLayout(PinSide::Input);
    ASSERT_EQ(inputs.groupOrder.size(), 1u);
    const auto& pins = inputs.groups.at(inputs.builtinGroup).pins;
    // The indexing below depends on exactly four pins: audio, modulation, then one for each
    // parameter.
    ASSERT_EQ(pins.size(), 4u);
    const auto& audio = ampMod->inputPins.at(pins[0]);
    const auto& mod = ampMod->inputPins.at(pins[1]);
    EXPECT_EQ(audio.kind, PinKindAudio);
    EXPECT_TRUE(audio.id.empty());
    EXPECT_EQ(mod.kind, PinKindModulation);
    EXPECT_EQ(mod.id, "mod");
    EXPECT_EQ(mod.label, "Mod");
    EXPECT_EQ(ampMod->parameters.findByPin(pins[2]), ampMod->modAmountParameter);
    EXPECT_EQ(ampMod->parameters.findByPin(pins[3]), ampMod->offsetParameter);
    EXPECT_EQ(ampMod->outputPins.size(), 1u);

    EXPECT_EQ(ampMod->modAmountParameter->label, "Modulation Amount");
    EXPECT_EQ(ampMod->offsetParameter->label, "Offset");
    for (const auto* parameter : { ampMod->modAmountParameter, ampMod->offsetParameter })
    {
        EXPECT_EQ(parameter->minimum, -1.0f);
        EXPECT_EQ(parameter->maximum, 1.0f);
        EXPECT_TRUE(parameter->unit.empty());
    }
}

TEST(AmpModProcessor, CloneCarriesTheSettingsAndIsAnnounced)
{
    Graph graph;
    auto ampMod = makeAmpMod(graph);
    graph.addNode(ampMod);
    ampMod->setParameterFloat(ampMod->modAmountParameter, 0.75f, ParameterChangeUser);
    ampMod->setParameterFloat(ampMod->offsetParameter, -0.25f, ParameterChangeUser);
    ampMod->muted = true;

    // Attached after the edits above, so that only what clone reports is counted.
    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<AmpModProcessor>(ampMod->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_EQ(recorder.parameterValues, 0); // the copied values are set without notification

    EXPECT_NE(copy->uuid, ampMod->uuid);
    EXPECT_EQ(copy->name, "AmpMod1");
    EXPECT_TRUE(copy->muted);
    // 0.75 and -0.25 are exact in binary, so plain equality is enough.
    EXPECT_EQ(copy->modAmountParameter->value, 0.75f);
    EXPECT_EQ(copy->offsetParameter->value, -0.25f);

    // Running the copy shows that its processing uses the copied values, not just that its
    // parameter records hold them.
    ModuleSampleDriver driver(*copy);
    EXPECT_FLOAT_EQ(driver.run({ 0.5f }, { 1.0f }), 0.25f); // 0.5 x (1 x 0.75 - 0.25)
}

} // namespace
