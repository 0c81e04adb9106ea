#include "ChainTestSupport.h"

#include "engine/TopologySignature.h"
#include "graphcore/ModuleRegistry.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::GraphCore::Graph;
using Vostrelle::GraphCore::NodeProcessor;
using Vostrelle::GraphCore::PinKindAudio;

namespace
{
uuids::uuid audioInputPin(const NodeProcessor& module, std::size_t index = 0)
{
    return module.collectPinIdsOfKind(PinKindAudio).inputs.at(index);
}

uuids::uuid audioOutputPin(const NodeProcessor& module)
{
    return module.collectPinIdsOfKind(PinKindAudio).outputs.at(0);
}

std::shared_ptr<NodeProcessor> addByType(Graph& graph, const std::string& typeId)
{
    auto module = Vostrelle::GraphCore::createProcessorByType(&graph, typeId);
    EXPECT_NE(module, nullptr) << typeId;
    graph.addNode(module);
    return module;
}

TEST(CompiledAudioChainRun, GainOfMinusSixDecibelsScalesTheInputByItsLinearFactor)
{
    Graph graph;
    auto in = addByType(graph, "AudioInNodeProcessor");
    auto gain = addByType(graph, "GainProcessor");
    auto out = addByType(graph, "AudioOutNodeProcessor");
    gain->setFloatParameterById("gain", -6.0f);
    connect(graph, ioPin(*in), audioInputPin(*gain));
    connect(graph, audioOutputPin(*gain), ioPin(*out));

    auto chain = compile(graph, 1, 1);
    ASSERT_NE(chain, nullptr);
    HostBuffers buffers(1, 1, 64);
    for (int i = 0; i < 64; ++i)
        buffers.inputs[0][static_cast<std::size_t>(i)] = std::sin(0.3f * static_cast<float>(i));
    buffers.render(*chain, 0, 64);

    for (std::size_t i = 0; i < 64; ++i)
        EXPECT_NEAR(buffers.outputs[0][i], buffers.inputs[0][i] * 0.501187f, 2e-6f) << "sample " << i;
}

// The channel aliases of the registry create nodes on channel 2, which the chain binds to host channel
// index 1 only when the host has that channel.
TEST(CompiledAudioChainRun, ChannelTwoAliasesRouteTheSecondHostChannel)
{
    for (const int hostChannels : { 2, 1 })
    {
        SCOPED_TRACE(hostChannels);
        Graph graph;
        auto in = addByType(graph, "AudioIn2NodeProcessor");
        auto out = addByType(graph, "AudioOut2NodeProcessor");
        connect(graph, ioPin(*in), ioPin(*out));

        auto chain = compile(graph, hostChannels, hostChannels);
        ASSERT_NE(chain, nullptr);
        HostBuffers buffers(hostChannels, hostChannels, 4);
        for (auto& channel : buffers.inputs)
            channel = { 0.25f, -0.5f, 0.75f, 1.0f };
        buffers.inputs[0] = { 9.0f, 9.0f, 9.0f, 9.0f };
        for (auto& channel : buffers.outputs)
            channel = { 7.0f, 7.0f, 7.0f, 7.0f };
        buffers.render(*chain, 0, 4);

        EXPECT_EQ(buffers.outputs[0], std::vector<float>(4, 0.0f));
        if (hostChannels == 2)
        {
            ASSERT_EQ(chain->inputBindings.size(), 1u);
            EXPECT_EQ(chain->inputBindings[0].channel, 1);
            EXPECT_EQ(buffers.outputs[1], (std::vector<float> { 0.25f, -0.5f, 0.75f, 1.0f }));
        }
        else
        {
            EXPECT_TRUE(chain->nodes.empty());
        }
    }
}

// X -> A -> B -> A, B -> out: the edge back into A is cut and delivers B's output of the sample before.
TEST(CompiledAudioChainRun, FeedbackEdgeDeliversZeroFirstThenThePreviousSample)
{
    Graph graph;
    auto in = addAudioIn(graph, 1);
    auto a = addProbe(graph, "A", { ProbePins::audioIn, ProbePins::audioIn2, ProbePins::audioOut });
    auto b = addAudioProbe(graph, "B");
    auto out = addAudioOut(graph, 1);
    b->scale = 0.5f;
    connect(graph, ioPin(*in), a->pinId("in"));
    connect(graph, a->pinId("out"), b->pinId("in"));
    const auto back = connect(graph, b->pinId("out"), a->pinId("in2"));
    connect(graph, b->pinId("out"), ioPin(*out));

    auto chain = compile(graph, 1, 1);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->feedbackEdges.size(), 1u);
    const auto& feedback = chain->edges[chain->feedbackEdges[0]];
    EXPECT_EQ(feedback.edgeId, back);
    EXPECT_TRUE(feedback.isFeedback);
    EXPECT_EQ(chain->audioOrder, (std::vector<std::uint32_t> { positionOf(*chain, *in), positionOf(*chain, *a),
                                                               positionOf(*chain, *b), positionOf(*chain, *out) }));

    HostBuffers buffers(1, 1, 8);
    buffers.inputs[0].assign(8, 1.0f);
    // Two blocks: the held value crosses the block boundary.
    buffers.render(*chain, 0, 3);
    buffers.render(*chain, 3, 5);

    float previousB = 0.0f;
    for (std::size_t i = 0; i < 8; ++i)
    {
        const float expected = 0.5f * (1.0f + previousB);
        EXPECT_FLOAT_EQ(buffers.outputs[0][i], expected) << "sample " << i;
        previousB = expected;
    }
    EXPECT_FLOAT_EQ(chain->edges[chain->feedbackEdges[0]].heldValue, previousB);
}

// in -> C (audio in, modulation out) -> T (modulation in) -> out. Both run on control steps.
struct ControlStepGraph
{
    ControlStepGraph()
    {
        in = addAudioIn(graph, 1);
        c = addProbe(graph, "C", { ProbePins::audioIn, ProbePins::modOut });
        t = addProbe(graph, "T", { ProbePins::modIn, ProbePins::audioOut });
        out = addAudioOut(graph, 1);
        connect(graph, ioPin(*in), c->pinId("in"));
        connect(graph, c->pinId("modout"), t->pinId("modin"));
        connect(graph, t->pinId("out"), ioPin(*out));
    }

    Graph graph;
    std::shared_ptr<Processors::AudioInNodeProcessor> in;
    std::shared_ptr<ProbeModule> c;
    std::shared_ptr<ProbeModule> t;
    std::shared_ptr<Processors::AudioOutNodeProcessor> out;
};

TEST(CompiledAudioChainRun, ControlStepsKeepTheirPhaseAcrossBlocksOfAnySize)
{
    ControlStepGraph g;
    long clock = 0;
    g.c->clock = &clock;
    g.c->controlSteps.reserve(64);

    auto chain = compile(g.graph, 1, 1, 4);
    ASSERT_NE(chain, nullptr);
    HostBuffers buffers(1, 1, 1);
    for (const int blockLength : { 3, 5, 7, 1, 6, 2 })
    {
        // Blocks that the processor silences never reach the chain, so only samples run count here.
        for (int i = 0; i < blockLength; ++i, ++clock)
            Engine::runChainSample(*chain, buffers.inputPointers.data(), 1, buffers.outputPointers.data(), 1, 0,
                           Engine::MeterModeOff);
    }

    EXPECT_EQ(g.c->controlSteps, (std::vector<long> { 0, 4, 8, 12, 16, 20 }));
    EXPECT_EQ(g.t->controlUpdateCount, 6);
    EXPECT_EQ(g.t->processCount, 24);
    EXPECT_EQ(chain->controlCounter, 0u);
}

// A control source earlier in the control order hands its new value over within the same step.
TEST(CompiledAudioChainRun, ModulationReachesItsDestinationOnTheSameControlStep)
{
    Graph graph;
    auto lfo = addProbe(graph, "Lfo", { ProbePins::modOut }, Vostrelle::GraphCore::CapabilitySignalSource);
    auto filter = addProbe(graph, "Filter", { ProbePins::audioIn, ProbePins::modIn, ProbePins::audioOut });
    auto in = addAudioIn(graph, 1);
    auto out = addAudioOut(graph, 1);
    lfo->offset = 0.25f;
    connect(graph, ioPin(*in), filter->pinId("in"));
    connect(graph, lfo->pinId("modout"), filter->pinId("modin"));
    connect(graph, filter->pinId("out"), ioPin(*out));

    auto chain = compile(graph, 1, 1);
    ASSERT_NE(chain, nullptr);
    HostBuffers buffers(1, 1, 9);
    buffers.render(*chain, 0, 1);

    EXPECT_EQ(filter->controlUpdateCount, 1);
    EXPECT_FLOAT_EQ(filter->controlInputAtLastStep, 0.25f);
    EXPECT_FLOAT_EQ(buffers.outputs[0][0], 0.25f);

    // Between steps the control-to-audio path still delivers the latest value, and each sample's delivery
    // replaces the last one rather than adding to it.
    buffers.render(*chain, 1, 8);
    for (int i = 1; i < 9; ++i)
        EXPECT_FLOAT_EQ(buffers.outputs[0][static_cast<std::size_t>(i)], 0.25f) << i;
}

// An audio-to-control edge is read on the control step, before the audio modules of that sample run; so is
// one that leaves the host input node itself, whose sample the run writes.
TEST(CompiledAudioChainRun, ControlRateMathReadsItsAudioSourceFromTheSampleBefore)
{
    for (const bool fromInputNode : { false, true })
    {
        SCOPED_TRACE(fromInputNode ? "from the input node" : "from a module");
        Graph graph;
        auto in = addAudioIn(graph, 1);
        auto source = addAudioProbe(graph, "Source");
        auto math = addProbe(graph, "Math", { ProbePins::audioIn, ProbePins::audioOut },
                             Vostrelle::GraphCore::CapabilityControlRateMath);
        auto target = addProbe(graph, "Target", { ProbePins::audioIn, ProbePins::modIn, ProbePins::audioOut });
        auto out = addAudioOut(graph, 1);
        connect(graph, ioPin(*in), source->pinId("in"));
        connect(graph, fromInputNode ? ioPin(*in) : source->pinId("out"), math->pinId("in"));
        connect(graph, math->pinId("out"), target->pinId("modin"));
        connect(graph, ioPin(*in), target->pinId("in"));
        connect(graph, target->pinId("out"), ioPin(*out));

        auto chain = compile(graph, 1, 1, 4);
        ASSERT_NE(chain, nullptr);
        ASSERT_TRUE(chain->nodes[positionOf(*chain, *math)].controlRateMath);

        HostBuffers buffers(1, 1, 5);
        buffers.inputs[0] = { 1.0f, 2.0f, 3.0f, 4.0f, 5.0f };
        buffers.render(*chain, 0, 5);

        EXPECT_EQ(math->processCount, 2);
        EXPECT_FLOAT_EQ(math->audioOutputs[0], 4.0f);
        EXPECT_FLOAT_EQ(target->controlInputAtLastStep, 4.0f);
    }
}

// The run carries the host nodes' samples itself: an output node whose input sums two feeders, and that
// runs before other modules of the audio order, gets the sum of that sample; both nodes keep the last
// sample of a block as their own; and on a buffer whose channels serve as inputs and outputs at once, an
// output channel no node feeds is silent while its input still reaches the patch.
TEST(CompiledAudioChainRun, HostNodesCarryTheSamplesOfTheirChannels)
{
    Graph graph;
    auto in1 = addAudioIn(graph, 1);
    auto in2 = addAudioIn(graph, 2);
    auto out1 = addAudioOut(graph, 1);
    auto a = addAudioProbe(graph, "A");
    auto b = addAudioProbe(graph, "B");
    auto first = addAudioProbe(graph, "First");
    auto second = addAudioProbe(graph, "Second");
    auto out3 = addAudioOut(graph, 3);
    a->scale = 0.5f;
    b->scale = -2.0f;
    connect(graph, ioPin(*in1), a->pinId("in"));
    connect(graph, ioPin(*in1), b->pinId("in"));
    connect(graph, a->pinId("out"), ioPin(*out1));
    connect(graph, b->pinId("out"), ioPin(*out1));
    connect(graph, ioPin(*in2), first->pinId("in"));
    connect(graph, first->pinId("out"), second->pinId("in"));
    connect(graph, second->pinId("out"), ioPin(*out3));

    auto chain = compile(graph, 3, 3);
    ASSERT_NE(chain, nullptr);
    const auto stepOf = [&chain](const NodeProcessor& module) {
        const auto& order = chain->audioOrder;
        return std::find(order.begin(), order.end(), positionOf(*chain, module)) - order.begin();
    };
    ASSERT_LT(stepOf(*out1), stepOf(*second));

    std::vector<float> channel1 { 1.0f, 2.0f, 3.0f };
    std::vector<float> channel2 { 4.0f, -8.0f, 0.25f };
    std::vector<float> channel3 { 7.0f, 7.0f, 7.0f };
    float* channels[] = { channel1.data(), channel2.data(), channel3.data() };
    Engine::runChainSamples(*chain, channels, 3, channels, 3, 0, 3, Engine::MeterModeOff);

    EXPECT_EQ(channel1, (std::vector<float> { 0.5f - 2.0f, 1.0f - 4.0f, 1.5f - 6.0f }));
    EXPECT_EQ(channel2, (std::vector<float> { 0.0f, 0.0f, 0.0f }));
    EXPECT_EQ(channel3, (std::vector<float> { 4.0f, -8.0f, 0.25f }));
    EXPECT_EQ(in1->currentSample, 3.0f);
    EXPECT_EQ(in2->currentSample, 0.25f);
    EXPECT_EQ(out1->currentSample, 1.5f - 6.0f);
}

TEST(CompiledAudioChainRun, BindingsSharingAChannelEachReadItAndSumIntoIt)
{
    Graph graph;
    auto inA = addAudioIn(graph, 1);
    auto inB = addAudioIn(graph, 1);
    auto outA = addAudioOut(graph, 1);
    auto outB = addAudioOut(graph, 1);
    connect(graph, ioPin(*inA), ioPin(*outA));
    connect(graph, ioPin(*inB), ioPin(*outB));

    auto chain = compile(graph, 1, 1);
    ASSERT_NE(chain, nullptr);
    HostBuffers buffers(1, 1, 3);
    buffers.inputs[0] = { 0.5f, -1.0f, 0.125f };
    buffers.render(*chain, 0, 3);

    EXPECT_EQ(buffers.outputs[0], (std::vector<float> { 1.0f, -2.0f, 0.25f }));
}

// The block's channel counts come from the host and may be smaller than those the chain was built for, and
// a host may hand over a missing channel: neither may be read or written.
TEST(CompiledAudioChainRun, StaysWithinTheChannelsOfTheBlock)
{
    Graph graph;
    auto in1 = addAudioIn(graph, 1);
    auto in2 = addAudioIn(graph, 2);
    auto out1 = addAudioOut(graph, 1);
    auto out2 = addAudioOut(graph, 2);
    connect(graph, ioPin(*in1), ioPin(*out1));
    connect(graph, ioPin(*in2), ioPin(*out2));
    auto chain = compile(graph, 2, 2);
    ASSERT_NE(chain, nullptr);

    struct Case
    {
        const char* name;
        int inputCount;
        int outputCount;
        bool secondInputMissing;
        bool secondOutputMissing;
        float expectedOut1;
        float expectedOut2;
    };
    constexpr float untouched = 7.0f;
    const Case cases[] = {
        { "full block", 2, 2, false, false, 0.5f, 0.25f },
        { "one channel each", 1, 1, false, false, 0.5f, untouched },
        { "input two reads as silence", 1, 2, false, false, 0.5f, 0.0f },
        { "missing channel pointers", 2, 2, true, true, 0.5f, untouched },
        { "negative counts", -3, -1, false, false, untouched, untouched },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<float> input1 { 0.5f }, input2 { 0.25f }, output1 { untouched }, output2 { untouched };
        const float* inputs[] = { input1.data(), c.secondInputMissing ? nullptr : input2.data() };
        float* outputs[] = { output1.data(), c.secondOutputMissing ? nullptr : output2.data() };
        Engine::runChainSample(*chain, inputs, c.inputCount, outputs, c.outputCount, 0, Engine::MeterModeOff);
        EXPECT_EQ(output1[0], c.expectedOut1);
        EXPECT_EQ(output2[0], c.expectedOut2);
    }

    // No channel arrays at all.
    Engine::runChainSample(*chain, nullptr, 2, nullptr, 2, 0, Engine::MeterModeOff);
    EXPECT_EQ(in1->currentSample, 0.0f);
}

TEST(CompiledAudioChainRun, DrainRunsCommandsOnlyForModulesOfTheRunningChain)
{
    Graph graph;
    auto in = addAudioIn(graph, 1);
    auto probe = addAudioProbe(graph);
    auto idle = addAudioProbe(graph, "Idle");
    auto out = addAudioOut(graph, 1);
    connect(graph, ioPin(*in), probe->pinId("in"));
    connect(graph, probe->pinId("out"), ioPin(*out));
    auto chain = compile(graph, 1, 1);
    ASSERT_NE(chain, nullptr);
    ASSERT_FALSE(chain->nodeIndex.contains(idle->uuid));

    std::vector<NodeProcessor*> ranOn;
    ranOn.reserve(8);
    const auto record = [&ranOn](NodeProcessor& module) { ranOn.push_back(&module); };
    ASSERT_TRUE(graph.dispatchCommand(probe->uuid, record));
    ASSERT_TRUE(graph.dispatchCommand(idle->uuid, record));
    ASSERT_TRUE(graph.dispatchCommand(probe->uuid, record));

    EXPECT_EQ(Engine::drainAudioThreadCommands(graph, chain.get()), 2u);
    EXPECT_EQ(ranOn, (std::vector<NodeProcessor*> { probe.get(), probe.get() }));
    EXPECT_EQ(graph.queuedCommandCount(), 0u);

    // Without a chain everything queued is dropped unrun.
    ASSERT_TRUE(graph.dispatchCommand(probe->uuid, record));
    EXPECT_EQ(Engine::drainAudioThreadCommands(graph, nullptr), 0u);
    EXPECT_EQ(ranOn.size(), 2u);
    EXPECT_EQ(graph.queuedCommandCount(), 0u);
}

TEST(CompiledAudioChainRun, PinMetersHoldThePeakAndFlagsOfTheLastMeteredBlock)
{
    Graph graph;
    auto in = addAudioIn(graph, 1);
    auto probe = addAudioProbe(graph);
    auto out = addAudioOut(graph, 1);
    connect(graph, ioPin(*in), probe->pinId("in"));
    connect(graph, probe->pinId("out"), ioPin(*out));
    auto chain = compile(graph, 1, 1);
    ASSERT_NE(chain, nullptr);
    const auto& meter = chain->pinMeters.at(chain->pinMeterIndex.at(Engine::makeNodePinKey(probe->uuid, probe->pinId("out"))));

    HostBuffers buffers(1, 1, 3);
    buffers.inputs[0] = { 0.5f, -2.0f, 0.25f };
    buffers.render(*chain, 0, 3, Engine::MeterModeChannelsAndPins);
    EXPECT_FLOAT_EQ(meter.heldPeak.load(), 2.0f);
    EXPECT_EQ(meter.heldFlags.load(), Engine::LevelMeterAboveUnity);

    // Without pin metering the held values stay as they were.
    buffers.inputs[0] = { 0.1f, 0.1f, 0.1f };
    buffers.render(*chain, 0, 3, Engine::MeterModeChannels);
    buffers.render(*chain, 0, 3, Engine::MeterModeOff);
    EXPECT_FLOAT_EQ(meter.heldPeak.load(), 2.0f);

    buffers.inputs[0] = { 0.1f, std::numeric_limits<float>::quiet_NaN(), 0.1f };
    buffers.render(*chain, 0, 3, Engine::MeterModeChannelsAndPins);
    EXPECT_TRUE(std::isinf(meter.heldPeak.load()));
    EXPECT_EQ(meter.heldFlags.load(), Engine::LevelMeterNonFinite);

    buffers.inputs[0] = { 0.1f, -0.3f, 0.2f };
    buffers.render(*chain, 0, 3, Engine::MeterModeChannelsAndPins);
    EXPECT_FLOAT_EQ(meter.heldPeak.load(), 0.3f);
    EXPECT_EQ(meter.heldFlags.load(), 0u);
}

// Every metered output of a long series folds the whole block, whichever lane of the metering pass it
// falls in: the largest magnitude, with a non-finite value winning over every finite one.
TEST(CompiledAudioChainRun, EveryPinMeterOfALongSeriesHoldsItsBlocksPeak)
{
    Graph graph;
    auto in = addAudioIn(graph, 1);
    auto out = addAudioOut(graph, 1);
    std::vector<std::shared_ptr<ProbeModule>> probes;
    auto previous = ioPin(*in);
    for (int i = 0; i < 11; ++i)
    {
        probes.push_back(addAudioProbe(graph));
        connect(graph, previous, probes.back()->pinId("in"));
        previous = probes.back()->pinId("out");
    }
    connect(graph, previous, ioPin(*out));
    auto chain = compile(graph, 1, 1);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->pinMeters.size(), 12u) << "the input node and every probe";

    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Block
    {
        std::vector<float> samples;
        float peak;
        std::uint32_t flags;
    };
    for (const auto& block : { Block { { 0.25f, -0.0f, -1.5f, 0.5f, 1e-3f, -0.75f, 0.1f }, 1.5f, Engine::LevelMeterAboveUnity },
                               Block { { 0.1f, -inf, 2.0f }, inf, Engine::LevelMeterNonFinite },
                               Block { { 3.0f, nan, 0.1f }, inf, Engine::LevelMeterNonFinite },
                               Block { { -0.3f, 0.2f, -0.0f, 1.0f }, 1.0f, 0u },
                               Block { { 0.0f, -0.0f }, 0.0f, 0u } })
    {
        HostBuffers buffers(1, 1, static_cast<int>(block.samples.size()));
        buffers.inputs[0] = block.samples;
        buffers.render(*chain, 0, static_cast<int>(block.samples.size()), Engine::MeterModeChannelsAndPins);
        for (const auto& meter : chain->pinMeters)
        {
            EXPECT_EQ(meter.heldPeak.load(), block.peak) << block.samples.size();
            EXPECT_EQ(meter.heldFlags.load(), block.flags) << block.samples.size();
        }
    }
}

TEST(CompiledAudioChainRun, TransportStepViewFollowsTheControlSteps)
{
    ControlStepGraph g;
    g.c->flags = Vostrelle::GraphCore::CapabilityStepsTransport;
    auto chain = compile(g.graph, 1, 1, 4);
    ASSERT_NE(chain, nullptr);
    ASSERT_TRUE(chain->stepsTransport);
    ASSERT_EQ(chain->transport, g.graph.transport);

    HostBuffers buffers(1, 1, 16);
    auto& transport = *g.graph.transport;
    transport.controlFieldsValid = true;
    buffers.render(*chain, 0, 6);
    ASSERT_EQ(chain->controlCounter, 2u);

    transport.sampleRate = 48000.0;
    transport.bpm = 120.0f;
    transport.samplePosition = 1000.0;
    transport.ppqPosition = 10.0;
    transport.playbackStarted = true;
    Engine::updateTransportInfo(*chain);

    const double quarterNotesPerSample = 120.0 / (48000.0 * 60.0);
    EXPECT_DOUBLE_EQ(transport.controlSamplePosition, 1002.0);
    EXPECT_DOUBLE_EQ(transport.controlPpqPosition, 10.0 + 2.0 * quarterNotesPerSample);
    EXPECT_DOUBLE_EQ(transport.controlStepSamples, 4.0);
    EXPECT_DOUBLE_EQ(transport.controlPpqPerStep, 4.0 * quarterNotesPerSample);
    EXPECT_TRUE(transport.controlFieldsValid);

    // The next step falls on the third sample of this block; it takes the start flag over and moves on.
    buffers.render(*chain, 0, 3);
    EXPECT_DOUBLE_EQ(transport.controlSamplePosition, 1006.0);
    EXPECT_DOUBLE_EQ(transport.controlPpqPosition, 10.0 + 6.0 * quarterNotesPerSample);
    EXPECT_FALSE(transport.playbackStarted.load());
    EXPECT_FALSE(transport.controlPlaybackStarted);
}

// A graph with every kind of per-sample work: a chain of gains, a feedback loop, control modules, a
// control-rate math module and pin meters.
struct BusyGraph
{
    BusyGraph()
    {
        auto in = addByType(graph, "AudioInNodeProcessor");
        auto previous = ioPin(*in);
        for (int i = 0; i < 8; ++i)
        {
            auto gain = addByType(graph, "GainProcessor");
            gain->setFloatParameterById("gain", -1.0f);
            connect(graph, previous, audioInputPin(*gain));
            previous = audioOutputPin(*gain);
        }
        auto a = addProbe(graph, "A", { ProbePins::audioIn, ProbePins::audioIn2, ProbePins::modIn, ProbePins::audioOut });
        auto b = addAudioProbe(graph, "B");
        b->scale = 0.5f;
        auto c = addProbe(graph, "C", { ProbePins::audioIn, ProbePins::modOut });
        auto math = addProbe(graph, "Math", { ProbePins::audioIn, ProbePins::audioOut },
                             Vostrelle::GraphCore::CapabilityControlRateMath);
        // Loop gain below one, so the output stays finite however long it runs.
        c->scale = 0.1f;
        math->scale = 0.1f;
        auto out = addByType(graph, "AudioOutNodeProcessor");
        connect(graph, previous, a->pinId("in"));
        connect(graph, a->pinId("out"), b->pinId("in"));
        connect(graph, b->pinId("out"), a->pinId("in2"));
        connect(graph, b->pinId("out"), c->pinId("in"));
        connect(graph, c->pinId("modout"), a->pinId("modin"));
        connect(graph, b->pinId("out"), math->pinId("in"));
        connect(graph, math->pinId("out"), a->pinId("modin"));
        connect(graph, b->pinId("out"), ioPin(*out));
    }

    Graph graph;
};

// The worker binds a newer chain's modules while the audio thread still runs the older one: the older one
// must sound exactly as before, even when the newer one resizes a module's inputs. When the newer one takes
// over, a module it no longer runs is left pointing at nothing rather than at the older chain's memory.
TEST(CompiledAudioChainRun, BuildingANewerChainLeavesTheRunningOneAloneUntilItTakesOver)
{
    Graph graph;
    auto in = addByType(graph, "AudioInNodeProcessor");
    auto mixer = addByType(graph, "MixerProcessor");
    auto gain = addByType(graph, "GainProcessor");
    auto out = addByType(graph, "AudioOutNodeProcessor");
    mixer->setPinFamilySize("inputs", 2);
    mixer->setFloatParameterById("inputs[1].gain", 0.0f);
    mixer->setFloatParameterById("inputs[2].gain", 0.0f);
    gain->setFloatParameterById("gain", -6.0f);
    connect(graph, ioPin(*in), audioInputPin(*mixer, 0));
    connect(graph, ioPin(*in), audioInputPin(*gain));
    connect(graph, audioOutputPin(*gain), audioInputPin(*mixer, 1));
    connect(graph, audioOutputPin(*mixer), ioPin(*out));

    auto running = compile(graph, 1, 1);
    ASSERT_NE(running, nullptr);
    HostBuffers buffers(1, 1, 64);
    std::fill(buffers.inputs[0].begin(), buffers.inputs[0].end(), 0.5f);
    buffers.render(*running, 0, 32);
    const float mixed = 0.5f + 0.5f * 0.501187f;
    EXPECT_NEAR(buffers.outputs[0][31], mixed, 1e-6f);

    // The newer graph drops the gain and gives the mixer five inputs.
    graph.removeNode(gain->uuid);
    mixer->setPinFamilySize("inputs", 5);
    auto newer = compile(graph, 1, 1);
    ASSERT_NE(newer, nullptr);
    buffers.render(*running, 32, 32);
    EXPECT_NEAR(buffers.outputs[0][63], mixed, 1e-6f);
    EXPECT_EQ(mixer->audioInputs.size(), 2u);

    Engine::switchChainIo(running.get(), newer.get());
    EXPECT_EQ(mixer->audioInputs.size(), 5u);
    EXPECT_TRUE(gain->audioOutputs.empty());
    running.reset();
    buffers.render(*newer, 0, 8);
    EXPECT_NEAR(buffers.outputs[0][7], 0.5f, 1e-6f);
}

TEST(CompiledAudioChainRun, RunningAllocatesNothingAndTakesNoGraphLock)
{
    BusyGraph g;
    auto chain = compile(g.graph, 1, 1, 2);
    ASSERT_NE(chain, nullptr);
    ASSERT_FALSE(chain->feedbackEdges.empty());
    ASSERT_FALSE(chain->controlOrder.empty());
    ASSERT_FALSE(chain->pinMeters.empty());

    HostBuffers buffers(1, 1, 64);
    buffers.inputs[0].assign(64, 0.25f);

    // The counter must see allocations on this thread, or a clean result would mean nothing.
    {
        Vostrelle::Testing::ScopedAllocationCount probe;
        // Through a volatile pointer, so the compiler cannot drop the pair as unused.
        int* volatile allocated = new int(1);
        delete allocated;
    }
    ASSERT_EQ(Vostrelle::Testing::AllocationCounter::allocations(), 1u);

    // A run that waited for the graph's structure mutex would never finish while the test holds it.
    std::unique_lock structureLock(g.graph.mutex);
    std::size_t allocations = 1;
    std::size_t deallocations = 1;
    std::thread audioThread([&] {
        Vostrelle::Testing::AllocationCounter::arm();
        for (int block = 0; block < 500; ++block)
        {
            Engine::drainAudioThreadCommands(g.graph, chain.get());
            Engine::updateTransportInfo(*chain);
            buffers.render(*chain, 0, 64, block % 3);
        }
        Vostrelle::Testing::AllocationCounter::disarm();
        allocations = Vostrelle::Testing::AllocationCounter::allocations();
        deallocations = Vostrelle::Testing::AllocationCounter::deallocations();
    });
    audioThread.join();
    structureLock.unlock();

    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(deallocations, 0u);
    EXPECT_TRUE(std::isfinite(buffers.outputs[0][63]));
    EXPECT_NE(buffers.outputs[0][63], 0.0f);
}

} // namespace
