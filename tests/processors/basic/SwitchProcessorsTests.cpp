/*
 * Exercises the input and output switch modules: the pins, family and select parameter they
 * declare, the timing and weights of their crossfade, and what resizing, resetting and cloning do
 * to the selection. Tests change the selected member through the parameter, then process samples
 * and compare each output with the value that the fade formula gives. One test renders a compiled
 * chain in two blocks, while the others that process audio step a single module with a sample
 * driver. A selection is taken up by the next processed sample, so the expected positions in a
 * fade are counted from there. The pins a driver has bound stay as they were when the family is
 * resized later, and some tests rely on this.
 */
#include "engine/ChainTestSupport.h"
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/InputSwitchProcessor.h"
#include "processors/basic/OutputSwitchProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

// Twenty milliseconds at 44100 Hz: 44100 * 0.02 = 882 samples. Tests that step a module with the
// sample driver set no rate and count on this length.
constexpr int fadeAt44100 = 882;

// Returns a pointer into `layout`, so the result must not outlive the layout or the group it
// points to.
const PinGroup* findGroup(const PinSideLayout& layout, const std::string& id)
{
    // The groups are keyed by uuid, so finding one by its text id takes a scan.
    for (const auto& [uuid, group] : layout.groups)
        if (group.id == id)
            return &group;
    return nullptr;
}

std::shared_ptr<InputSwitchProcessor> makeInputSwitch(Graph& graph, int inputs)
{
    // The cast is unchecked and relies on the registry creating this class for this type id. The
    // module belongs to no chain, as it is not added to the graph here.
    auto module = std::static_pointer_cast<InputSwitchProcessor>(createProcessorByType(&graph, "InputSwitchProcessor"));
    // The size is set before the caller builds a driver, so that the driver binds all the inputs.
    module->setPinFamilySize("inputs", inputs);
    return module;
}

// Goes through the parameter as a user's change would, so an index out of range is clamped before
// the switch sees it: 5 on a switch with three members arrives as 2.
void select(NodeProcessor& module, int index)
{
    module.setParameterInt(module.parameters.find("select"), index, ParameterChangeUser);
}

// Runs `count` samples of constant inputs and returns the last output.
float runFor(ModuleSampleDriver& driver, std::initializer_list<float> inputs, int count)
{
    // This is also the result when `count` is 0 and nothing runs.
    float output = 0.0f;
    for (int i = 0; i < count; ++i)
        output = driver.run(inputs);
    return output;
}

// The output on sample k (0 = the first faded sample) of a fade from `from` to `to` over `length` samples.
float faded(float from, float to, int k, int length)
{
    // x is the weight of the old value. It is 1 at k = 0 and 1/length at k = length - 1, so the
    // pure new value first appears one sample later, at k = length. Halfway through a fade from 1
    // to -0.5 over 882 samples, k = 441 gives x = 0.5 and an output of 0.25.
    const float x = static_cast<float>(length - k) / static_cast<float>(length);
    return (1.0f - x) * to + x * from;
}

TEST(Switches, DeclareTheirGroupsSelectAndFamily)
{
    struct Case
    {
        const char* typeId;
        const char* displayName;
        const char* familyName;
        const char* familyLabel;
        const char* prefix;
        PinSide memberSide;
        const char* memberLabel;
        // Limits of the pin groups, not of the family. The side that holds the family runs from 2
        // to 1024, and the opposite side is fixed at one pin.
        int inputsMinimum, inputsMaximum, outputsMinimum, outputsMaximum;
    };
    const Case cases[] = {
        { "InputSwitchProcessor", "InputSwitch", "inputs", "Inputs", "in", PinSide::Input, "in", 2, 1024, 1, 1 },
        { "OutputSwitchProcessor", "OutputSwitch", "outputs", "Outputs", "out", PinSide::Output, "out", 1, 1, 2, 1024 },
    };

    Graph graph;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.typeId);
        auto module = createProcessorByType(&graph, c.typeId);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->getTypeName(), c.typeId);
        EXPECT_EQ(module->getDisplayName(), c.displayName);
        EXPECT_EQ(module->capabilityFlags(), 0);

        const auto* inputs = findGroup(module->inputLayout, "inputs");
        const auto* selectGroup = findGroup(module->inputLayout, "select");
        const auto* outputs = findGroup(module->outputLayout, "outputs");
        ASSERT_TRUE(inputs != nullptr && selectGroup != nullptr && outputs != nullptr);
        EXPECT_EQ(module->inputLayout.groups.size(), 2u);
        EXPECT_EQ(module->outputLayout.groups.size(), 1u);
        EXPECT_EQ(inputs->label, "Inputs");
        EXPECT_EQ(selectGroup->label, "Select");
        EXPECT_EQ(outputs->label, "Outputs");
        EXPECT_EQ(inputs->kind, PinKindAudio);
        EXPECT_EQ(selectGroup->kind, PinKindParameter);
        EXPECT_EQ(outputs->kind, PinKindAudio);
        EXPECT_EQ(inputs->minimum, c.inputsMinimum);
        EXPECT_EQ(inputs->maximum, c.inputsMaximum);
        EXPECT_EQ(selectGroup->minimum, 0);
        EXPECT_EQ(selectGroup->maximum, -1);
        EXPECT_EQ(outputs->minimum, c.outputsMinimum);
        EXPECT_EQ(outputs->maximum, c.outputsMaximum);

        const auto* family = module->findPinFamily(c.familyName);
        ASSERT_NE(family, nullptr);
        EXPECT_EQ(family->label, c.familyLabel);
        EXPECT_EQ(family->prefix, c.prefix);
        EXPECT_EQ(family->minimum, 2);
        EXPECT_EQ(family->maximum, 1024);
        EXPECT_EQ(family->count, 2);
        EXPECT_EQ(family->members.size(), 2u);

        // Only audio pins are collected, so the pin of "select" does not count towards the input
        // sizes below.
        const auto audio = module->collectPinIdsOfKind(PinKindAudio);
        const auto& members = c.memberSide == PinSide::Input ? audio.inputs : audio.outputs;
        const auto& fixed = c.memberSide == PinSide::Input ? audio.outputs : audio.inputs;
        ASSERT_EQ(members.size(), 2u);
        ASSERT_EQ(fixed.size(), 1u);
        // Labels count from 1 while selection indices count from 0: index 0 is labelled "in1" or
        // "out1".
        for (std::size_t i = 0; i < members.size(); ++i)
            EXPECT_EQ(module->pinMap(c.memberSide).at(members[i]).label, c.memberLabel + std::to_string(i + 1));

        ASSERT_EQ(module->parameters.parameters.size(), 1u);
        const auto* select = module->parameters.find("select");
        ASSERT_NE(select, nullptr);
        EXPECT_EQ(select->type, ParameterType::Int);
        EXPECT_EQ(select->label, "select");
        EXPECT_EQ(select->unit, "");
        EXPECT_EQ(select->intValue, 0);
        EXPECT_EQ(select->intMinimum, 0);
        EXPECT_EQ(select->intMaximum, 1);
        EXPECT_EQ(select->maximum, 1.0f);
        // The parameter has a pin of its own, and that pin must sit in the "select" group rather
        // than among the audio inputs.
        ASSERT_FALSE(select->pinUuid.is_nil());
        EXPECT_EQ(module->inputLayout.locations.at(select->pinUuid).group, selectGroup->uuid);

        // The family stays within 2..1024 and "select" follows it.
        EXPECT_TRUE(module->setPinFamilySize(c.familyName, 2000));
        // A request of 2000 is held at 1024 members and still reports success. `select` was looked
        // up before the resize and is read again after it, so resizing has to update that
        // parameter in place: its last index becomes 1023, in both the integer and the float
        // limit.
        EXPECT_EQ(module->findPinFamily(c.familyName)->members.size(), 1024u);
        EXPECT_EQ(select->intMaximum, 1023);
        EXPECT_EQ(select->maximum, 1023.0f);
        EXPECT_TRUE(module->setPinFamilySize(c.familyName, 0));
        EXPECT_EQ(module->findPinFamily(c.familyName)->members.size(), 2u);
        EXPECT_EQ(select->intMaximum, 1);
    }
}

// Through the compiled chain: host channel 1 on input 1, channel 2 on input 2, the switch on the output.
TEST(Switches, InputSwitchFadesOverTwentyMillisecondsFromPureOldToPureNew)
{
    struct Case
    {
        float sampleRate;
        int fadeLength;
    };
    for (const auto c : { Case { 44100.0f, 882 }, Case { 48000.0f, 960 } })
    {
        SCOPED_TRACE(c.sampleRate);
        Graph graph;
        graph.setSampleRate(c.sampleRate);
        auto in1 = addAudioIn(graph, 1);
        auto in2 = addAudioIn(graph, 2);
        auto module = createProcessorByType(&graph, "InputSwitchProcessor");
        graph.addNode(module);
        auto out = addAudioOut(graph, 1);
        const auto pins = module->collectPinIdsOfKind(PinKindAudio);
        connect(graph, ioPin(*in1), pins.inputs.at(0));
        connect(graph, ioPin(*in2), pins.inputs.at(1));
        connect(graph, pins.outputs.at(0), ioPin(*out));

        auto chain = compile(graph, 2, 1);
        ASSERT_NE(chain, nullptr);
        const int before = 16;
        // Leaves 16 settled samples on each side of the fade, so at 44100 Hz the buffer holds 16 +
        // 882 + 16 = 914 samples.
        const int length = before + c.fadeLength + 16;
        HostBuffers buffers(2, 1, length);
        std::fill(buffers.inputs[0].begin(), buffers.inputs[0].end(), 1.0f);
        std::fill(buffers.inputs[1].begin(), buffers.inputs[1].end(), -0.5f);

        buffers.render(*chain, 0, before);
        // Selecting between two render calls pins the start of the fade to sample 16, the first
        // sample of the second block.
        select(*module, 1);
        buffers.render(*chain, before, length - before);

        const auto& output = buffers.outputs[0];
        for (int i = 0; i < before; ++i)
            ASSERT_EQ(output[static_cast<std::size_t>(i)], 1.0f) << "sample " << i;
        EXPECT_EQ(output[before], 1.0f) << "the first faded sample is the old input alone";
        // Checks the whole ramp, so a wrong slope or a restart at a block boundary cannot hide
        // between the end points.
        for (int k = 0; k < c.fadeLength; ++k)
            ASSERT_NEAR(output[static_cast<std::size_t>(before + k)], faded(1.0f, -0.5f, k, c.fadeLength), 1e-6f)
                << "faded sample " << k;
        // With 882 samples the last one has x = 1/882, which gives about -0.4983 instead of -0.5.
        EXPECT_NE(output[static_cast<std::size_t>(before + c.fadeLength - 1)], -0.5f)
            << "the last faded sample still carries some of the old input";
        for (int i = before + c.fadeLength; i < length; ++i)
            ASSERT_EQ(output[static_cast<std::size_t>(i)], -0.5f) << "sample " << i;
    }
}

TEST(Switches, ANewSelectionDuringAFadeStartsFromItsDestination)
{
    Graph graph;
    auto module = makeInputSwitch(graph, 3);
    ModuleSampleDriver driver(*module);
    // The inputs lie a factor of ten apart, so a mix of the wrong pair lands far from the expected
    // value.
    const auto inputs = { 1.0f, 10.0f, 100.0f };

    // 0 -> 1, then 2 after 100 samples: 1 is the origin at once and the new fade runs its full length.
    select(*module, 1);
    // The 100 samples are k = 0 to 99, so the last has x = 783/882 and an output of about 2.01.
    EXPECT_NEAR(runFor(driver, inputs, 100), faded(1.0f, 10.0f, 99, fadeAt44100), 1e-4f);
    select(*module, 2);
    // The output steps from about 2.01 straight to 10: the interrupted fade is not carried on, and
    // the new one begins with its origin alone.
    EXPECT_EQ(driver.run(inputs), 10.0f);
    // One sample of the new fade has run, so 881 more end on its last faded sample, k = 881.
    EXPECT_NEAR(runFor(driver, inputs, fadeAt44100 - 1), faded(10.0f, 100.0f, fadeAt44100 - 1, fadeAt44100), 1e-4f);
    EXPECT_EQ(driver.run(inputs), 100.0f);

    // 2 -> 0, then 2 again (the member fading out): ignored, the fade to 0 completes.
    select(*module, 0);
    EXPECT_NEAR(runFor(driver, inputs, 100), faded(100.0f, 1.0f, 99, fadeAt44100), 1e-4f);
    select(*module, 2);
    // Samples k = 0 to 99 are done, so 781 more end at k = 880. Matching the original curve here
    // shows that selecting 2 again neither restarted nor reversed the fade.
    EXPECT_NEAR(runFor(driver, inputs, fadeAt44100 - 101), faded(100.0f, 1.0f, fadeAt44100 - 2, fadeAt44100), 1e-4f);
    EXPECT_NEAR(driver.run(inputs), faded(100.0f, 1.0f, fadeAt44100 - 1, fadeAt44100), 1e-4f);
    // The ignored selection is not queued either: the output rests on input 1 once the fade is
    // over.
    EXPECT_EQ(driver.run(inputs), 1.0f);
}

TEST(Switches, SelectionsOutsideTheMembersChangeNothing)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float value;
        std::int64_t requested;
    };
    // The requested index is the value cut towards zero, so 7.9 becomes 7. NaN and values too
    // large for 32 bits become the lowest 32-bit integer, which lies outside the members like the
    // other cases.
    const Case cases[] = { { -1.0f, -1 }, { 3.0f, 3 }, { 7.9f, 7 }, { nan, std::numeric_limits<std::int32_t>::min() },
                           { 1.0e12f, std::numeric_limits<std::int32_t>::min() } };

    Graph graph;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        // Each case gets a fresh module, so a selection left by an earlier case cannot influence
        // the result.
        auto module = makeInputSwitch(graph, 3);
        ModuleSampleDriver driver(*module);
        // A value that reaches the switch without passing the parameter's clamp.
        auto* parameter = module->parameters.find("select");
        // Writing the field directly and then announcing the change skips the clamp that select()
        // goes through.
        parameter->value = c.value;
        module->parameterChanged(parameter, ParameterChangeDriven);
        EXPECT_EQ(module->selection.requestedIndex.load(), c.requested);
        // 1000 samples are more than a full fade of 882, so a switch that had accepted the index
        // would have left input 1 by the end.
        EXPECT_EQ(runFor(driver, { 1.0f, 2.0f, 3.0f }, 1000), 1.0f);
        EXPECT_EQ(module->selection.fadeRemaining, 0u);
    }

    // Through the parameter, 5 on a 3-input switch is held at 2 and fades to input 3.
    auto module = makeInputSwitch(graph, 3);
    ModuleSampleDriver driver(*module);
    select(*module, 5);
    EXPECT_EQ(module->parameters.find("select")->intValue, 2);
    EXPECT_EQ(driver.run({ 1.0f, 2.0f, 3.0f }), 1.0f);
    // The sample above was k = 0. These 882 cover k = 1 to 881 and then the first sample after the
    // fade, which is pure input 3.
    EXPECT_EQ(runFor(driver, { 1.0f, 2.0f, 3.0f }, fadeAt44100), 3.0f);
}

TEST(Switches, ShrinkingClampsSelectAndFadesToTheLastRemainingInput)
{
    Graph graph;
    auto module = makeInputSwitch(graph, 4);
    ModuleSampleDriver driver(*module);
    const auto inputs = { 1.0f, 2.0f, 3.0f, 4.0f };
    select(*module, 3);
    // One sample more than the fade length is needed to reach the pure new value.
    EXPECT_EQ(runFor(driver, inputs, fadeAt44100 + 1), 4.0f);

    module->setPinFamilySize("inputs", 2);
    // Shrinking to two members moves the selection from 3 to 1. The fade checked below starts from
    // this clamp alone, as nothing calls select() again.
    EXPECT_EQ(module->parameters.find("select")->intValue, 1);
    EXPECT_EQ(module->parameters.find("select")->intMaximum, 1);
    // The chain that runs it still binds four inputs until the next compile.
    EXPECT_EQ(driver.run(inputs), 4.0f);
    // The fade runs from input 4, which is no longer a member but is still bound, to input 2.
    EXPECT_EQ(runFor(driver, inputs, fadeAt44100), 2.0f);
}

TEST(Switches, ResetJumpsToTheSelectionWithoutAFade)
{
    Graph graph;
    auto module = makeInputSwitch(graph, 3);
    ModuleSampleDriver driver(*module);
    select(*module, 2);
    // One sample lets the switch take up the selection and start its fade, so the reset below
    // lands in the middle of it.
    driver.run({ 1.0f, 2.0f, 3.0f });
    module->reset();
    EXPECT_EQ(module->selection.fadeRemaining, 0u);
    EXPECT_EQ(driver.run({ 1.0f, 2.0f, 3.0f }), 3.0f);

    // A selection not yet taken up by the audio thread is dropped by the reset too.
    select(*module, 0);
    // No sample has run since the selection, so the reset itself has to apply it. Otherwise the
    // next sample would still be 3, the first sample of a fade from the old input.
    module->reset();
    EXPECT_EQ(driver.run({ 1.0f, 2.0f, 3.0f }), 1.0f);
}

TEST(Switches, OutputSwitchSendsItsInputToOneOutputAndFadesWithComplementaryWeights)
{
    Graph graph;
    auto module = createProcessorByType(&graph, "OutputSwitchProcessor");
    // All three outputs must exist before the driver is built, because outputs added afterwards
    // would not be bound.
    module->setPinFamilySize("outputs", 3);
    ModuleSampleDriver driver(*module);
    // Reads the three outputs anew at each call, so it has to be called after the sample it should
    // describe.
    const auto outputs = [&module] {
        return std::vector<float> { module->getAudioOutput(0), module->getAudioOutput(1), module->getAudioOutput(2) };
    };

    driver.run({ 0.8f });
    EXPECT_EQ(outputs(), (std::vector<float> { 0.8f, 0.0f, 0.0f }));

    select(*module, 2);
    for (int k = 0; k < fadeAt44100; ++k)
    {
        driver.run({ 0.8f });
        // The same weight as in faded(), split over two outputs: the old one gets x and the new
        // one 1 - x, so together they carry the whole input. At k = 441 both hold 0.4.
        const float x = static_cast<float>(fadeAt44100 - k) / static_cast<float>(fadeAt44100);
        const auto o = outputs();
        ASSERT_FLOAT_EQ(o[0], x * 0.8f) << "faded sample " << k;
        // The output that takes no part in the fade stays at exactly zero, although its index lies
        // between the other two.
        ASSERT_EQ(o[1], 0.0f) << "faded sample " << k;
        ASSERT_FLOAT_EQ(o[2], (1.0f - x) * 0.8f) << "faded sample " << k;
    }
    driver.run({ 0.8f });
    EXPECT_EQ(outputs(), (std::vector<float> { 0.0f, 0.0f, 0.8f }));
}

// After the family grows, a new member can be selected before the next binding gives it a pin: the switch
// must not reach past the values it has bound, and uses the last bound one instead.
TEST(Switches, AMemberNotBoundYetUsesTheLastBoundPin)
{
    Graph graph;
    {
        SCOPED_TRACE("input switch");
        auto module = makeInputSwitch(graph, 2);
        ModuleSampleDriver driver(*module);
        module->setPinFamilySize("inputs", 4);
        // Guards the setup: the family now has four members, but the module still holds only the
        // two values bound earlier.
        ASSERT_EQ(module->audioInputs.size(), 2u);
        // Index 3 is within the parameter's new range, so the clamp lets it through and the switch
        // has to deal with it. It falls back to bound index 1, and the fade runs from 0.25 to 0.5.
        select(*module, 3);
        for (int k = 0; k < fadeAt44100; ++k)
            ASSERT_NEAR(driver.run({ 0.25f, 0.5f }), faded(0.25f, 0.5f, k, fadeAt44100), 1e-6f) << "faded sample " << k;
        EXPECT_EQ(driver.run({ 0.25f, 0.5f }), 0.5f);
    }
    {
        SCOPED_TRACE("output switch");
        auto module = createProcessorByType(&graph, "OutputSwitchProcessor");
        ModuleSampleDriver driver(*module);
        module->setPinFamilySize("outputs", 4);
        ASSERT_EQ(module->audioOutputs.size(), 2u);
        select(*module, 3);
        // The returned value is not used here. The run only carries the module through the fade
        // and one sample past it, and the outputs are then read directly.
        runFor(driver, { 0.5f }, fadeAt44100 + 1);
        EXPECT_EQ(module->getAudioOutput(0), 0.0f);
        EXPECT_EQ(module->getAudioOutput(1), 0.5f);
    }
}

TEST(Switches, CloneCopiesTheMemberCountAndSelectionAndStartsOnIt)
{
    Graph graph;
    ChangeRecorder recorder(graph);
    struct Case
    {
        const char* typeId;
        const char* familyName;
    };
    for (const auto c : { Case { "InputSwitchProcessor", "inputs" }, Case { "OutputSwitchProcessor", "outputs" } })
    {
        SCOPED_TRACE(c.typeId);
        auto source = createProcessorByType(&graph, c.typeId);
        source->setPinFamilySize(c.familyName, 5);
        // The family must grow first: with the initial two members the parameter would clamp 3 to
        // 1.
        select(*source, 3);
        source->muted = true;
        // The recorder serves both cases, so the test compares against the count taken before
        // cloning instead of expecting 1.
        const int clonedBefore = recorder.count(GraphChange::NodeCloned);

        auto copy = source->clone();
        ASSERT_NE(copy, nullptr);
        // typeid on the dereferenced pointers compares the dynamic classes, so a copy made as a
        // base class would fail.
        EXPECT_EQ(typeid(*copy), typeid(*source));
        EXPECT_TRUE(copy->muted);
        EXPECT_EQ(recorder.count(GraphChange::NodeCloned), clonedBefore + 1);
        EXPECT_EQ(copy->findPinFamily(c.familyName)->members.size(), 5u);
        EXPECT_EQ(copy->parameters.find("select")->intValue, 3);
        EXPECT_EQ(copy->parameters.find("select")->intMaximum, 4);

        // The first sample is already the fourth member. A copy that began on member 0 and faded
        // would give 1.0 here for the input switch.
        ModuleSampleDriver driver(*copy);
        // The conversion to std::string makes this compare the text and not the two pointers.
        if (c.familyName == std::string("inputs"))
            EXPECT_EQ(driver.run({ 1.0f, 2.0f, 3.0f, 4.0f, 5.0f }), 4.0f);
        else
        {
            driver.run({ 0.5f });
            EXPECT_EQ(copy->getAudioOutput(3), 0.5f);
            EXPECT_EQ(copy->getAudioOutput(0), 0.0f);
        }
    }
}

} // namespace
