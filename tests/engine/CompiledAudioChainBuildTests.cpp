/*
 * Builds small graphs, compiles them and checks the structure of the resulting chain without
 * rendering a sample. Nodes are added first, then wired pin to pin with connect, then compiled;
 * the ids and modules from the first two steps are what the checks look up in the chain. Two
 * outcomes are kept apart: a graph with nothing to run gives a non-null, empty chain, while a
 * cycle among control modules or inconsistent graph records give null. Graphs are local to their
 * tests, so no state carries over from one test to the next.
 */
#include "ChainTestSupport.h"

#include "engine/TopologySignature.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Engine;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::GraphCore::Graph;

namespace
{
TEST(CompiledAudioChainBuild, NothingToRunGivesAnEmptyChain)
{
    // The source names no graph at all. The chain still takes over the divider and gets one input
    // meter per host channel, since neither depends on nodes.
    const auto noGraph = buildCompiledAudioChain(CompileSource {}, 2, 2, 4, false);
    ASSERT_NE(noGraph, nullptr);
    EXPECT_TRUE(noGraph->nodes.empty());
    EXPECT_EQ(noGraph->modulationDivider, 4u);
    EXPECT_EQ(noGraph->inputMeters.size(), 2u);

    // With no modules the chain's transport stays null, unlike the idle graph below, whose
    // transport is carried over although no node runs.
    Graph empty;
    const auto noModules = compile(empty);
    ASSERT_NE(noModules, nullptr);
    EXPECT_TRUE(noModules->nodes.empty());
    EXPECT_EQ(noModules->transport, nullptr);

    // The probe is connected to nothing, so it is not live and gets no node in the chain.
    Graph idle;
    addAudioProbe(idle);
    const auto nothingLive = compile(idle);
    ASSERT_NE(nothingLive, nullptr);
    EXPECT_TRUE(nothingLive->nodes.empty());
    EXPECT_EQ(nothingLive->transport, idle.transport);
}

TEST(CompiledAudioChainBuild, ClampsTheDividerAndTheChannelCounts)
{
    struct Case
    {
        int divider;
        std::uint32_t expected;
    };
    // The accepted range is 1 to 64: 0 and -5 rise to 1, 100 falls to 64, and 4 and 64 pass
    // unchanged.
    for (const auto& c : { Case { 0, 1 }, Case { -5, 1 }, Case { 4, 4 }, Case { 64, 64 }, Case { 100, 64 } })
    {
        SCOPED_TRACE(c.divider);
        Graph graph;
        auto in = addAudioIn(graph, 1);
        auto out = addAudioOut(graph, 1);
        connect(graph, ioPin(*in), ioPin(*out));
        const auto chain = compile(graph, 1, 1, c.divider);
        ASSERT_NE(chain, nullptr);
        EXPECT_EQ(chain->modulationDivider, c.expected);
        // The graph ends up with the clamped value as well, so the two agree: after asking for 100
        // both hold 64.
        EXPECT_EQ(graph.modulationDivider, static_cast<int>(c.expected));
    }

    Graph graph;
    auto in = addAudioIn(graph, 1);
    auto out = addAudioOut(graph, 1);
    connect(graph, ioPin(*in), ioPin(*out));
    // Negative channel counts act as zero. Although the graph wires an input to an output, there
    // is no host channel to bind or meter, and the build still succeeds.
    const auto chain = compile(graph, -1, -1);
    ASSERT_NE(chain, nullptr);
    EXPECT_TRUE(chain->inputMeters.empty());
    EXPECT_TRUE(chain->outputMeters.empty());
    EXPECT_TRUE(chain->inputBindings.empty());
    EXPECT_TRUE(chain->outputBindings.empty());
}

TEST(CompiledAudioChainBuild, HostNodesOutsideTheHostChannelsAreNeitherBoundNorWired)
{
    // Host node channels count from 1, so with two host channels the nodes on channel 3 fall
    // outside. Of five modules in1, the probe and out1 remain, and of four connections the two
    // between them.
    Graph graph;
    auto in1 = addAudioIn(graph, 1);
    auto in3 = addAudioIn(graph, 3);
    auto probe = addAudioProbe(graph);
    auto out1 = addAudioOut(graph, 1);
    auto out3 = addAudioOut(graph, 3);
    connect(graph, ioPin(*in1), probe->pinId("in"));
    connect(graph, ioPin(*in3), probe->pinId("in"));
    connect(graph, probe->pinId("out"), ioPin(*out1));
    connect(graph, probe->pinId("out"), ioPin(*out3));

    const auto chain = compile(graph, 2, 2);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->nodes.size(), 3u);
    EXPECT_FALSE(chain->nodeIndex.contains(in3->uuid));
    EXPECT_FALSE(chain->nodeIndex.contains(out3->uuid));
    // These size checks must be ASSERTs: a failure ends the test before element 0 of an empty
    // vector is read.
    ASSERT_EQ(chain->inputBindings.size(), 1u);
    EXPECT_EQ(chain->inputBindings[0].node, in1.get());
    ASSERT_EQ(chain->outputBindings.size(), 1u);
    EXPECT_EQ(chain->outputBindings[0].node, out1.get());
    EXPECT_EQ(chain->edges.size(), 2u);
    // Channel meters follow the host's channel count and not the bindings: two each way, although
    // one node is bound each way.
    EXPECT_EQ(chain->inputMeters.size(), 2u);
    EXPECT_EQ(chain->outputMeters.size(), 2u);
}

// in -> M1 [-> M2] -> T's modulation input, T -> out; optionally the last math module also feeds T2's
// audio input. Math modules with capability 8 move to control rate only when all they feed in the end
// is modulation, and not, when forced, below an audio input.
TEST(CompiledAudioChainBuild, DemotesMathModulesThatOnlyFeedModulation)
{
    struct Case
    {
        const char* name;
        bool twoMathModules;
        bool lastAlsoFeedsAudio;
        bool forceAudioRate;
        bool expectDemoted;
    };
    const Case cases[] = {
        { "one math module feeding modulation", false, false, false, true },
        { "forced audio rate below the audio input", false, false, true, false },
        { "two math modules ending at modulation", true, false, false, true },
        { "the last one also feeds audio", true, true, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Graph graph;
        auto in = addAudioIn(graph, 1);
        std::vector<std::shared_ptr<ProbeModule>> math;
        math.push_back(addProbe(graph, "Math", { ProbePins::audioIn, ProbePins::audioOut },
                                Vostrelle::GraphCore::CapabilityControlRateMath));
        if (c.twoMathModules)
            math.push_back(addProbe(graph, "Math", { ProbePins::audioIn, ProbePins::audioOut },
                                    Vostrelle::GraphCore::CapabilityControlRateMath));
        auto t = addProbe(graph, "T", { ProbePins::audioIn, ProbePins::modIn, ProbePins::audioOut });
        auto t2 = addAudioProbe(graph, "T2");
        auto out = addAudioOut(graph, 1);
        connect(graph, ioPin(*in), math.front()->pinId("in"));
        if (c.twoMathModules)
            connect(graph, math[0]->pinId("out"), math[1]->pinId("in"));
        connect(graph, math.back()->pinId("out"), t->pinId("modin"));
        // This edge alone sets the last case apart. It keeps M2 at audio rate, and M1 with it,
        // because what M1 feeds through M2 now ends at an audio input too.
        if (c.lastAlsoFeedsAudio)
            connect(graph, math.back()->pinId("out"), t2->pinId("in"));
        connect(graph, ioPin(*in), t->pinId("in"));
        connect(graph, t->pinId("out"), ioPin(*out));
        connect(graph, t2->pinId("out"), ioPin(*out));

        const auto chain = compile(graph, 1, 1, 4, c.forceAudioRate);
        ASSERT_NE(chain, nullptr);
        for (const auto& module : math)
        {
            // The position in chain->nodes is also the value stored in audioOrder and
            // controlOrder, so one lookup serves both searches. A module must appear in exactly
            // one of the two orders.
            const auto position = positionOf(*chain, *module);
            const auto& node = chain->nodes[position];
            EXPECT_EQ(node.controlRateMath, c.expectDemoted);
            EXPECT_EQ(node.audioRate, ! c.expectDemoted);
            const bool inAudioOrder = std::find(chain->audioOrder.begin(), chain->audioOrder.end(), position)
                != chain->audioOrder.end();
            const bool inControlOrder = std::find(chain->controlOrder.begin(), chain->controlOrder.end(), position)
                != chain->controlOrder.end();
            EXPECT_EQ(inAudioOrder, ! c.expectDemoted);
            EXPECT_EQ(inControlOrder, c.expectDemoted);
        }
        // Demoted, the math modules are entered by one audio-to-control edge and pass on through
        // control-to-control edges; otherwise only the edge into T's modulation input is a control edge.
        EXPECT_EQ(chain->audioToControlEdges.size(), 1u);
        // controlEdges counts the audio-to-control edge too. With two demoted modules it holds in
        // to M1, M1 to M2 and M2 to T, which is 3, or math.size() + 1. Without demotion the one
        // edge into T's modulation input is in both lists.
        EXPECT_EQ(chain->controlEdges.size(), c.expectDemoted ? math.size() + 1 : 1u);
    }
}

TEST(CompiledAudioChainBuild, RefusesACycleAmongControlModules)
{
    Graph graph;
    auto a = addProbe(graph, "A", { ProbePins::modIn, ProbePins::modOut }, Vostrelle::GraphCore::CapabilitySignalSource);
    auto b = addProbe(graph, "B", { ProbePins::modIn, ProbePins::modOut }, Vostrelle::GraphCore::CapabilityChainExit);
    connect(graph, a->pinId("modout"), b->pinId("modin"));
    connect(graph, b->pinId("modout"), a->pinId("modin"));
    // A loop between modulation pins is not cut into a feedback edge as an audio loop is, so no
    // valid order exists and the build returns null.
    EXPECT_EQ(compile(graph), nullptr);
}

TEST(CompiledAudioChainBuild, AudioSelfLoopBecomesAFeedbackEdge)
{
    Graph graph;
    auto in = addAudioIn(graph, 1);
    auto p = addProbe(graph, "P", { ProbePins::audioIn, ProbePins::audioIn2, ProbePins::audioOut });
    auto out = addAudioOut(graph, 1);
    connect(graph, ioPin(*in), p->pinId("in"));
    // The loop enters the second audio input, leaving the first to the host signal. That is why
    // destinationPin is expected to be 1: it is a zero-based index.
    const auto loop = connect(graph, p->pinId("out"), p->pinId("in2"));
    connect(graph, p->pinId("out"), ioPin(*out));

    const auto chain = compile(graph, 1, 1);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->feedbackEdges.size(), 1u);
    const auto& edge = chain->edges[chain->feedbackEdges[0]];
    EXPECT_EQ(edge.edgeId, loop);
    EXPECT_EQ(edge.sourceNode, edge.destinationNode);
    EXPECT_EQ(edge.destinationPin, 1u);
    // The looping module still runs once per sample, so the order holds just in, P and out.
    EXPECT_EQ(chain->audioOrder.size(), 3u);
    // Feedback edges come last.
    EXPECT_EQ(chain->feedbackEdges[0], chain->edges.size() - 1);
}

TEST(CompiledAudioChainBuild, OneMeterPerAudioOutputPinHoweverManyEdgesLeaveIt)
{
    Graph graph;
    auto in = addAudioIn(graph, 1);
    auto a = addAudioProbe(graph, "A");
    auto b = addAudioProbe(graph, "B");
    auto out = addAudioOut(graph, 1);
    connect(graph, ioPin(*in), a->pinId("in"));
    connect(graph, ioPin(*in), b->pinId("in"));
    connect(graph, a->pinId("out"), ioPin(*out));
    connect(graph, b->pinId("out"), ioPin(*out));

    const auto chain = compile(graph, 1, 1);
    ASSERT_NE(chain, nullptr);
    // The metered pins are the outputs of in, A and B. Four connections exist, but the two leaving
    // in share a meter, and the output node adds none.
    EXPECT_EQ(chain->pinMeters.size(), 3u);
    const auto key = makeNodePinKey(in->uuid, ioPin(*in));
    ASSERT_TRUE(chain->pinMeterIndex.contains(key));
    const auto& inNode = chain->nodes[positionOf(*chain, *in)];
    EXPECT_EQ(inNode.meterIndices, std::vector<std::uint32_t> { chain->pinMeterIndex.at(key) });
    EXPECT_EQ(inNode.forwardEdges.size(), 2u);
}

TEST(CompiledAudioChainBuild, RefusesRecordsThatDisagree)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; the graph and
        // both connection ids arrive as arguments.
        void (*spoil)(Graph&, const uuids::uuid& firstEdge, const uuids::uuid& secondEdge);
    };
    // The second case keeps the list at two entries for two edges, so comparing sizes would not
    // reveal it; the duplicate itself has to be noticed. In the other cases the counts differ, for
    // instance three modules against two places in the module order.
    const Case cases[] = {
        { "a connection listed twice",
          [](Graph& g, const uuids::uuid& first, const uuids::uuid&) { g.connectionOrder.push_back(first); } },
        { "a connection listed twice in place of another",
          [](Graph& g, const uuids::uuid& first, const uuids::uuid&) { g.connectionOrder.back() = first; } },
        { "a connection the edge map lacks",
          [](Graph& g, const uuids::uuid&, const uuids::uuid& second) { g.edges.erase(second); } },
        { "a module without a place in the module order",
          [](Graph& g, const uuids::uuid&, const uuids::uuid&) { g.moduleOrder.pop_back(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Graph graph;
        auto in = addAudioIn(graph, 1);
        auto p = addAudioProbe(graph);
        auto out = addAudioOut(graph, 1);
        const auto first = connect(graph, ioPin(*in), p->pinId("in"));
        const auto second = connect(graph, p->pinId("out"), ioPin(*out));
        // The damage is done after both connections exist and just before compiling, so the graph
        // is valid up to here and the null result comes from the spoiled record alone.
        c.spoil(graph, first, second);
        EXPECT_EQ(compile(graph, 1, 1), nullptr);
    }
}

} // namespace
