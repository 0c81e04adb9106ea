/*
 * Checks how a live graph is turned into the input of the chain compiler, in two stages. Plain
 * graphs go through buildCompileSource for the module index and through takeGraphCompileSnapshot
 * for sorted edges and live nodes, with small hand-wired graphs whose expected sets can be read
 * off the cables. Graphs with submodules are flattened through a classifier passed in by the test,
 * so the fakes here need only report a role, a nested graph and their boundary ports. The
 * flattening tests then compare module order, edge ids and aliases with the wiring that
 * SubmoduleGraph recorded.
 */
#include "ChainTestSupport.h"

#include "engine/TopologySignature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Engine;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::GraphCore::Graph;
using Vostrelle::GraphCore::NodeProcessor;

namespace
{
// Sets the first byte and leaves the other fifteen zero, which gives a fixed, non-nil uuid that
// belongs to no module of the test.
uuids::uuid uuidFrom(std::uint8_t first)
{
    std::array<std::uint8_t, 16> bytes {};
    bytes[0] = first;
    return uuids::uuid(bytes);
}

TEST(CompileSource, IndexesThePlainGraphInModuleOrder)
{
    Graph graph;
    auto a = addAudioProbe(graph, "A");
    auto b = addAudioProbe(graph, "B");
    auto c = addAudioProbe(graph, "C");
    // Module order may name a uuid the node map lacks; it gets no index and uses up none.
    graph.moduleOrder.insert(graph.moduleOrder.begin() + 1, uuidFrom(0x77));

    const auto source = buildCompileSource(&graph);
    // Without a submodule there is nothing to flatten, so graph() falls back to the live graph
    // itself instead of a copy.
    EXPECT_EQ(source.flattenedGraph, nullptr);
    EXPECT_EQ(source.graph(), &graph);
    // The order list now reads A, stray uuid, B, C. Were the list position used as the index, B
    // would get 2 and C 3; counting only modules that exist gives 1 and 2.
    EXPECT_EQ(source.moduleOrderIndex, (ModuleOrderIndex { { a->uuid, 0 }, { b->uuid, 1 }, { c->uuid, 2 } }));

    const auto empty = buildCompileSource(nullptr);
    EXPECT_EQ(empty.graph(), nullptr);
    EXPECT_TRUE(empty.moduleOrderIndex.empty());
}

// in1 -> P -> out, in3 -> P (channel 3 of a 2-channel host), P's MIDI out -> Q's MIDI in,
// Lfo's parameter output -> P's parameter.
TEST(CompileSource, SnapshotSortsEdgesAndFindsTheLiveNodes)
{
    Graph graph;
    auto in1 = addAudioIn(graph, 1);
    auto in3 = addAudioIn(graph, 3);
    auto p = addProbe(graph, "P", { ProbePins::audioIn, ProbePins::audioOut, ProbePins::midiOut, ProbePins::paramIn });
    auto q = addProbe(graph, "Q", { ProbePins::midiIn, ProbePins::audioOut });
    auto lfo = addProbe(graph, "Lfo", { ProbePins::paramOut });
    auto out = addAudioOut(graph, 1);
    connect(graph, ioPin(*in1), p->pinId("in"));
    connect(graph, ioPin(*in3), p->pinId("in"));
    connect(graph, p->pinId("out"), ioPin(*out));
    connect(graph, p->pinId("midiout"), q->pinId("midiin"));
    connect(graph, lfo->pinId("value"), p->pinId("amount"));

    std::lock_guard lock(graph.mutex);
    const auto snapshot = takeGraphCompileSnapshot(graph, 2, 2);
    // The snapshot keeps all six modules, including in3, Q and Lfo, which are not live audio
    // nodes. Liveness is held in separate sets and does not thin out this list.
    EXPECT_EQ(snapshot.nodes.size(), 6u);
    EXPECT_EQ(snapshot.audioEntries, (UuidSet { in1->uuid }));
    EXPECT_EQ(snapshot.audioExits, (UuidSet { out->uuid }));
    // Five cables were made but only in1 -> P and P -> out count as signal edges. The one from in3
    // is dropped with its channel, the MIDI cable is not a signal edge, and the one from Lfo is
    // listed under the parameter edges.
    ASSERT_EQ(snapshot.signalEdges.size(), 2u);
    EXPECT_EQ(snapshot.signalEdges[0].sourceNode, in1->uuid);
    EXPECT_EQ(snapshot.signalEdges[1].destinationNode, out->uuid);
    ASSERT_EQ(snapshot.parameterEdges.size(), 1u);
    EXPECT_EQ(snapshot.parameterEdges[0].sourceNode, lfo->uuid);
    // Q is absent because it receives only MIDI and its audio output leads nowhere, so it lies on
    // no audio path from an entry to an exit.
    EXPECT_EQ(snapshot.liveAudioNodes, (UuidSet { in1->uuid, p->uuid, out->uuid }));
    // Lfo carries no audio but drives a parameter of the live module P, so it joins the
    // four-member set of control feeders while staying out of the live audio nodes.
    EXPECT_EQ(snapshot.controlFeeders, (UuidSet { in1->uuid, p->uuid, out->uuid, lfo->uuid }));

    // Channel 3 becomes an entry once the host has three channels.
    const auto wider = takeGraphCompileSnapshot(graph, 3, 2);
    EXPECT_TRUE(wider.audioEntries.contains(in3->uuid));
    // The two edges from before plus in3 -> P, on the same unchanged graph: the channel counts
    // passed in decide, not anything stored in the nodes.
    EXPECT_EQ(wider.signalEdges.size(), 3u);
    EXPECT_TRUE(wider.liveAudioNodes.contains(in3->uuid));
}

// in1 -> P -> out1, in3 -> P, P -> out3: the edges of a channel the host lacks carry nothing, on either side.
TEST(CompileSource, SnapshotDropsTheEdgesOfChannelsTheHostLacks)
{
    Graph graph;
    auto in1 = addAudioIn(graph, 1);
    auto in3 = addAudioIn(graph, 3);
    auto p = addProbe(graph, "P", { ProbePins::audioIn, ProbePins::audioOut });
    auto out1 = addAudioOut(graph, 1);
    auto out3 = addAudioOut(graph, 3);
    connect(graph, ioPin(*in1), p->pinId("in"));
    connect(graph, ioPin(*in3), p->pinId("in"));
    connect(graph, p->pinId("out"), ioPin(*out1));
    connect(graph, p->pinId("out"), ioPin(*out3));

    struct Case
    {
        int inputs;
        int outputs;
        std::vector<std::pair<uuids::uuid, uuids::uuid>> edges;
    };
    // The four cases cover both sides separately and together. The pairs are compared as ordered
    // lists, so each case names its edges in the order the cables were connected above: with 2 in
    // and 3 out, in1 -> P, P -> out1, P -> out3.
    const Case cases[] = {
        { 2, 2, { { in1->uuid, p->uuid }, { p->uuid, out1->uuid } } },
        { 3, 2, { { in1->uuid, p->uuid }, { in3->uuid, p->uuid }, { p->uuid, out1->uuid } } },
        { 2, 3, { { in1->uuid, p->uuid }, { p->uuid, out1->uuid }, { p->uuid, out3->uuid } } },
        { 3, 3, { { in1->uuid, p->uuid }, { in3->uuid, p->uuid }, { p->uuid, out1->uuid }, { p->uuid, out3->uuid } } },
    };
    std::lock_guard lock(graph.mutex);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.inputs << " in, " << c.outputs << " out");
        const auto snapshot = takeGraphCompileSnapshot(graph, c.inputs, c.outputs);
        std::vector<std::pair<uuids::uuid, uuids::uuid>> edges;
        for (const auto& edge : snapshot.signalEdges)
            edges.emplace_back(edge.sourceNode, edge.destinationNode);
        EXPECT_EQ(edges, c.edges);
        // Channel 3 needs at least three host channels on its own side, so in3 follows the input
        // count alone and out3 the output count alone.
        EXPECT_EQ(snapshot.liveAudioNodes.contains(in3->uuid), c.inputs >= 3);
        EXPECT_EQ(snapshot.liveAudioNodes.contains(out3->uuid), c.outputs >= 3);
    }
}

// An audio-to-control converter that drives a live module's parameter is live even though its own audio
// leads nowhere, and so is the audio above it that starts at an entry.
TEST(CompileSource, ConverterFeedingALiveParameterBecomesLive)
{
    Graph graph;
    auto in = addAudioIn(graph, 1);
    auto pre = addAudioProbe(graph, "Pre");
    auto converter = addProbe(graph, "Converter", { ProbePins::audioIn, ProbePins::audioOut, ProbePins::paramOut },
                              Vostrelle::GraphCore::CapabilityAudioToControl);
    auto target = addProbe(graph, "Target", { ProbePins::audioIn, ProbePins::audioOut, ProbePins::paramIn });
    auto out = addAudioOut(graph, 1);
    connect(graph, ioPin(*in), pre->pinId("in"));
    connect(graph, pre->pinId("out"), converter->pinId("in"));
    // Target is live through in -> Target -> out. This parameter cable is the only thing that ties
    // the converter to it, since the converter's audio output is left unconnected.
    connect(graph, converter->pinId("value"), target->pinId("amount"));
    connect(graph, ioPin(*in), target->pinId("in"));
    connect(graph, target->pinId("out"), ioPin(*out));

    std::lock_guard lock(graph.mutex);
    const auto snapshot = takeGraphCompileSnapshot(graph, 1, 1);
    // Pre has no path to the exit except through the converter's parameter output. Its presence
    // shows that liveness is carried back up the audio path once the converter has become live.
    EXPECT_EQ(snapshot.liveAudioNodes, (UuidSet { in->uuid, pre->uuid, converter->uuid, target->uuid, out->uuid }));
}

// Stand-ins for the submodule classes: flattening sees modules only through its classifier.
struct FakeSubmodule : ProbeModule
{
    explicit FakeSubmodule(Graph* owner)
        : ProbeModule(owner, "FakeSubmodule", { { "x", Vostrelle::GraphCore::PinDirectionInput, Vostrelle::GraphCore::PinKindAudio },
                                                { "y", Vostrelle::GraphCore::PinDirectionOutput, Vostrelle::GraphCore::PinKindAudio } })
    {
    }

    // Points at the submodule's own graph unless a test redirects it, which is how a graph can be
    // made to contain itself without owning itself.
    Graph* nested = &ownNested;
    Graph ownNested;
    // Filled in by the test once the inner ports exist, because each entry pairs an outer pin with
    // the uuid and pin of an inner port module.
    std::vector<FlattenBoundaryPort> ports;
};

struct FakePort : ProbeModule
{
    // The pin direction is seen from inside the nested graph: an input port brings the signal in,
    // so it has an output pin that feeds the inner modules, and an output port has an input pin.
    FakePort(Graph* owner, std::int32_t kind)
        : ProbeModule(owner, "FakePort",
                      { { "p", isInputPortKind(kind) ? Vostrelle::GraphCore::PinDirectionOutput : Vostrelle::GraphCore::PinDirectionInput,
                          Vostrelle::GraphCore::PinKindAudio } }),
          portKind(kind)
    {
    }

    std::int32_t portKind;
};

// A module that is neither fake keeps the default role, so probes pass through as ordinary
// modules. The role is built from the fakes' current fields on each call, so ports and nested
// graph must be set before buildCompileSource runs.
FlattenRole classifyFakes(NodeProcessor& module)
{
    FlattenRole role;
    if (auto* submodule = dynamic_cast<FakeSubmodule*>(&module))
    {
        role.kind = FlattenRole::Submodule;
        role.nestedGraph = submodule->nested;
        role.boundaryPorts = submodule->ports;
    }
    else if (auto* port = dynamic_cast<FakePort*>(&module))
    {
        role.kind = FlattenRole::SubmodulePort;
        role.portKind = port->portKind;
    }
    return role;
}

template <typename Module, typename... Args>
std::shared_ptr<Module> addModule(Graph& graph, Args&&... args)
{
    // The graph is passed as owner ahead of the caller's arguments, and the module is initialised
    // before it is added, as the other add helpers do.
    auto module = std::make_shared<Module>(&graph, std::forward<Args>(args)...);
    module->initialiseNode();
    graph.addNode(module);
    return module;
}

// S -> X [ in-port -> M -> out-port ] Y -> N, with the input port fanning out to `innerTargets` modules.
struct SubmoduleGraph
{
    explicit SubmoduleGraph(int innerTargets)
    {
        // S is marked as a signal source and N as a chain exit, so the wiring has a start and an
        // end without host channel nodes. One test compiles it with 0 inputs and 0 outputs and
        // still expects three nodes.
        s = addProbe(live, "S", { ProbePins::audioIn, ProbePins::audioOut }, Vostrelle::GraphCore::CapabilitySignalSource);
        sub = addModule<FakeSubmodule>(live);
        n = addProbe(live, "N", { ProbePins::audioIn, ProbePins::audioOut }, Vostrelle::GraphCore::CapabilityChainExit);
        auto& inner = sub->ownNested;
        inPort = addModule<FakePort>(inner, PortKindAudioIn);
        for (int i = 0; i < innerTargets; ++i)
            m.push_back(addAudioProbe(inner, "M"));
        outPort = addModule<FakePort>(inner, PortKindAudioOut);
        for (auto& target : m)
            innerIn.push_back(connect(inner, inPort->pinId("p"), target->pinId("in")));
        // Only the first inner module reaches the output port. With two targets the second is a
        // dead end, so the fan-out shows on the input side alone.
        innerOut = connect(inner, m[0]->pinId("out"), outPort->pinId("p"));
        sub->ports = { { sub->pinId("x"), inPort->uuid, inPort->pinId("p"), PortKindAudioIn },
                       { sub->pinId("y"), outPort->uuid, outPort->pinId("p"), PortKindAudioOut } };
        intoSub = connect(live, s->pinId("out"), sub->pinId("x"));
        outOfSub = connect(live, sub->pinId("y"), n->pinId("in"));
    }

    Graph live;
    std::shared_ptr<ProbeModule> s;
    std::shared_ptr<FakeSubmodule> sub;
    std::shared_ptr<ProbeModule> n;
    std::shared_ptr<FakePort> inPort;
    std::shared_ptr<FakePort> outPort;
    std::vector<std::shared_ptr<ProbeModule>> m;
    std::vector<uuids::uuid> innerIn;
    uuids::uuid innerOut;
    uuids::uuid intoSub;
    uuids::uuid outOfSub;
};

TEST(CompileSourceFlattening, WiresOuterSourcesStraightToInnerModulesAndBackOut)
{
    SubmoduleGraph g(1);
    const auto source = buildCompileSource(&g.live, &classifyFakes);
    ASSERT_NE(source.flattenedGraph, nullptr);
    const auto& flat = *source.flattenedGraph;
    const auto& m = g.m[0];

    // M takes the place the submodule had between S and N. The submodule and its two ports leave
    // no entry, so the indices run 0, 1, 2 without gaps.
    EXPECT_EQ(flat.moduleOrder, (std::vector<uuids::uuid> { g.s->uuid, m->uuid, g.n->uuid }));
    EXPECT_EQ(source.moduleOrderIndex, (ModuleOrderIndex { { g.s->uuid, 0 }, { m->uuid, 1 }, { g.n->uuid, 2 } }));
    // The modules keep their own graphs.
    EXPECT_EQ(m->graph, &g.sub->ownNested);

    // One source and one destination each: the flattened edges keep the ids of the outer edges.
    ASSERT_EQ(flat.connectionOrder, (std::vector<uuids::uuid> { g.intoSub, g.outOfSub }));
    const auto& into = flat.edges.at(g.intoSub);
    EXPECT_EQ(std::make_tuple(into.sourceNode, into.targetNode, into.targetPin), std::make_tuple(g.s->uuid, m->uuid, m->pinId("in")));
    const auto& outOf = flat.edges.at(g.outOfSub);
    EXPECT_EQ(std::make_tuple(outOf.sourceNode, outOf.sourcePin, outOf.targetNode), std::make_tuple(m->uuid, m->pinId("out"), g.n->uuid));

    // Pins and edges that vanished name the signal that carries them now.
    const EndpointList fromS { { g.s->uuid, g.s->pinId("out") } };
    const EndpointList fromM { { m->uuid, m->pinId("out") } };
    // Everything on the way in, the pin x, the input port's pin and the inner edge behind it,
    // resolves to S's output. Everything on the way out resolves to M's output.
    EXPECT_EQ(flat.endpointAliases.at(makeNodePinKey(g.sub->uuid, g.sub->pinId("x"))), fromS);
    EXPECT_EQ(flat.endpointAliases.at(makeNodePinKey(g.inPort->uuid, g.inPort->pinId("p"))), fromS);
    EXPECT_EQ(flat.endpointAliases.at(makeNodePinKey(g.sub->uuid, g.sub->pinId("y"))), fromM);
    EXPECT_EQ(flat.edgeAliases.at(uuids::to_string(g.innerIn[0])), fromS);
    EXPECT_EQ(flat.edgeAliases.at(uuids::to_string(g.innerOut)), fromM);

    // The chain meters the vanished pins and edges through those aliases.
    const auto chain = buildCompiledAudioChain(source, 0, 0, 4, false);
    ASSERT_NE(chain, nullptr);
    ASSERT_EQ(chain->nodes.size(), 3u);
    // The chain is built from the flattened graph but must still follow the transport of the live
    // one.
    EXPECT_EQ(chain->transport, g.live.transport);
    const auto meterOfS = chain->pinMeterIndex.at(makeNodePinKey(g.s->uuid, g.s->pinId("out")));
    const auto meterOfM = chain->pinMeterIndex.at(makeNodePinKey(m->uuid, m->pinId("out")));
    // Pin x has no meter of its own. Its alias holds the index of the meter on S's output, and the
    // inner edge to the output port likewise leads to M's.
    EXPECT_EQ(chain->endpointMeterAliases.at(makeNodePinKey(g.sub->uuid, g.sub->pinId("x"))),
              std::vector<std::uint32_t> { meterOfS });
    EXPECT_EQ(chain->edgeMeterAliases.at(uuids::to_string(g.innerOut)), std::vector<std::uint32_t> { meterOfM });
}

TEST(CompileSourceFlattening, FanOutInsideASubmoduleGetsFreshEdgeIds)
{
    SubmoduleGraph g(2);
    const auto source = buildCompileSource(&g.live, &classifyFakes);
    ASSERT_NE(source.flattenedGraph, nullptr);
    const auto& flat = *source.flattenedGraph;

    // One outer cable into two inner modules gives two flattened edges, and the cable out of the
    // submodule is the third.
    ASSERT_EQ(flat.connectionOrder.size(), 3u);
    const auto& first = flat.edges.at(flat.connectionOrder[0]);
    const auto& second = flat.edges.at(flat.connectionOrder[1]);
    EXPECT_EQ(first.targetNode, g.m[0]->uuid);
    EXPECT_EQ(second.targetNode, g.m[1]->uuid);
    for (const auto& id : { first.id, second.id })
    {
        // The edges are stored by id, so two of them cannot both keep the id of the outer cable.
        // Neither does: both get new, distinct ids, in the order of the inner connections.
        EXPECT_NE(id, g.intoSub);
        EXPECT_FALSE(id.is_nil());
    }
    EXPECT_NE(first.id, second.id);
    // The way out still has one source and one destination, so this edge keeps its outer id even
    // though the other side fanned out.
    EXPECT_EQ(flat.connectionOrder[2], g.outOfSub);
}

// Level k holds a marker module and, above the last level, a submodule holding level k + 1.
TEST(CompileSourceFlattening, RefusesLevelsBeyondSixtyFourAndLevelsAlreadyOnThePath)
{
    Graph live;
    std::vector<std::shared_ptr<ProbeModule>> markers;
    Graph* level = &live;
    for (int depth = 1; depth <= 65; ++depth)
    {
        markers.push_back(addAudioProbe(*level, "Marker"));
        // Level 65 gets a marker but no further submodule, so the path ends one level past the
        // limit being tested.
        if (depth < 65)
        {
            auto sub = addModule<FakeSubmodule>(*level);
            level = &sub->ownNested;
        }
    }
    // A submodule on level 11 that holds the top-level graph again.
    auto back = addModule<FakeSubmodule>(*markers[10]->graph);
    back->nested = &live;

    const auto source = buildCompileSource(&live, &classifyFakes);
    ASSERT_NE(source.flattenedGraph, nullptr);
    const auto& order = source.flattenedGraph->moduleOrder;
    // One marker for each of levels 1 to 64. Submodules add no entry themselves, and the one
    // leading back to the live graph must add nothing either, as that graph is already being
    // flattened further up the path.
    EXPECT_EQ(order.size(), 64u);
    for (int depth = 1; depth <= 64; ++depth)
        EXPECT_NE(std::find(order.begin(), order.end(), markers[static_cast<std::size_t>(depth - 1)]->uuid), order.end())
            << "level " << depth;
    // The marker at index 64 sits on level 65. Going too deep leaves out that level alone; the 64
    // levels above it are still flattened.
    EXPECT_EQ(std::find(order.begin(), order.end(), markers[64]->uuid), order.end());
}

} // namespace
