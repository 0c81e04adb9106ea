/*
 * Checks a module that forwards dispatched values but produces no audio. The fixture wires one
 * source through the passthrough to two recording sinks, sends an integer from the source's output
 * pin and reads what each sink recorded, with and without mute. Cloning is tested on the same
 * wiring, where the copy must keep the mute flag yet raise no graph change.
 */
#include "processors/ModuleSampleDriver.h"
#include "support/TestModules.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/PassthroughProcessor.h"

#include <gtest/gtest.h>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::GraphCore::Testing::makeRecordingModule;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

// Looks up the pin without knowing its id. A map with no pin or with several gives a default uuid,
// so begin() is not dereferenced on an empty map.
uuids::uuid onlyPin(const Graph::Node::PinMap& pins)
{
    return pins.size() == 1 ? pins.begin()->first : uuids::uuid();
}

TEST(PassthroughProcessor, DoesNoAudioWork)
{
    Graph graph;
    auto passthrough = createProcessorByType(&graph, "PassthroughProcessor");
    ASSERT_NE(passthrough, nullptr);
    EXPECT_EQ(passthrough->name, "passthrough");
    ModuleSampleDriver driver(*passthrough);
    ASSERT_EQ(passthrough->audioInputs.size(), 1u);
    ASSERT_EQ(passthrough->audioOutputs.size(), 1u);
    // The 0.7 fed in must not reach the output, although the module does declare one audio input
    // and one audio output.
    EXPECT_EQ(driver.run({ 0.7f }), 0.0f);
}

// source -> passthrough -> two sinks
struct PassthroughDispatch : ::testing::Test
{
    void SetUp() override
    {
        // Dispatch has to finish inside the call, because the tests read the sinks right after it
        // without waiting.
        graph.asyncDispatch = false;
        passthrough = createProcessorByType(&graph, "PassthroughProcessor");
        graph.addNode(source);
        graph.addNode(passthrough);
        graph.addNode(sinkA);
        graph.addNode(sinkB);
        const auto in = onlyPin(passthrough->inputPins);
        const auto out = onlyPin(passthrough->outputPins);
        ASSERT_TRUE(graph.connect(source->pinId("out"), in).has_value());
        ASSERT_TRUE(graph.connect(out, sinkA->pinId("in")).has_value());
        // The second sink is wired at a different pin, so the test can tell that each edge
        // delivers to its own target.
        ASSERT_TRUE(graph.connect(out, sinkB->pinId("gain")).has_value());
    }

    void dispatchFromSource(int value)
    {
        std::any payload = value;
        graph.pins.at(source->pinId("out")).async_dispatch(&graph, payload);
    }

    // Declared before the modules: their initialisers below already use the graph, and members are
    // initialised in order of declaration.
    Graph graph;
    std::shared_ptr<Vostrelle::GraphCore::Testing::RecordingModule> source = makeRecordingModule(graph, "Source");
    std::shared_ptr<Vostrelle::GraphCore::Testing::RecordingModule> sinkA = makeRecordingModule(graph, "SinkA");
    std::shared_ptr<Vostrelle::GraphCore::Testing::RecordingModule> sinkB = makeRecordingModule(graph, "SinkB");
    std::shared_ptr<NodeProcessor> passthrough;
};

TEST_F(PassthroughDispatch, ForwardsAlongEveryEdgeOfItsOutput)
{
    dispatchFromSource(42);
    ASSERT_EQ(sinkA->dispatched.size(), 1u);
    EXPECT_EQ(sinkA->dispatched[0].value, 42);
    EXPECT_EQ(sinkA->dispatched[0].pin, sinkA->pinId("in"));
    ASSERT_EQ(sinkB->dispatched.size(), 1u);
    EXPECT_EQ(sinkB->dispatched[0].value, 42);
    EXPECT_EQ(sinkB->dispatched[0].pin, sinkB->pinId("gain"));
}

TEST_F(PassthroughDispatch, MutedPassesNothing)
{
    passthrough->muted = true;
    dispatchFromSource(7);
    EXPECT_TRUE(sinkA->dispatched.empty());
    EXPECT_TRUE(sinkB->dispatched.empty());
}

TEST_F(PassthroughDispatch, CloneKeepsMuteAndIsNotAnnounced)
{
    passthrough->muted = true;
    // Created after the wiring is done, so it records nothing but what clone() itself announces.
    ChangeRecorder recorder(graph);
    auto copy = passthrough->clone();
    ASSERT_NE(dynamic_cast<PassthroughProcessor*>(copy.get()), nullptr);
    EXPECT_TRUE(recorder.kinds.empty());
    EXPECT_TRUE(copy->muted);
    EXPECT_NE(copy->uuid, passthrough->uuid);
    EXPECT_EQ(copy->name, "passthrough1");
    EXPECT_EQ(copy->inputPins.size(), 1u);
    EXPECT_EQ(copy->outputPins.size(), 1u);
}

} // namespace
