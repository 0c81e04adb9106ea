#include "ChainTestSupport.h"

#include "engine/CompiledControlRuntime.h"
#include "engine/HostAutomationRuntime.h"
#include "engine/MidiBindingRuntime.h"
#include "engine/TopologySignature.h"

#include "processors/basic/GainProcessor.h"
#include "processors/basic/SubmoduleTestSupport.h"
#include "processors/control/TimeInfoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::GraphCore::Graph;
using Vostrelle::GraphCore::NodeProcessor;
using Vostrelle::GraphCore::PinSide;
using Vostrelle::Quillmere::Processors::SubmoduleProcessor;

namespace
{
constexpr int renderLength = 256;

std::vector<float> testSignal()
{
    std::vector<float> signal(renderLength);
    for (int i = 0; i < renderLength; ++i)
        signal[static_cast<std::size_t>(i)] = 0.8f * std::sin(0.05f * static_cast<float>(i * i % 977));
    return signal;
}

// Compiles the graph as the worker does, for one input and one output channel, and renders the test signal.
std::vector<float> render(Graph& graph)
{
    auto chain = compile(graph, 1, 1);
    EXPECT_NE(chain, nullptr);
    if (chain == nullptr)
        return {};
    HostBuffers buffers(1, 1, renderLength);
    // Copied in place: the buffers hand the chain pointers into these vectors.
    const auto signal = testSignal();
    std::copy(signal.begin(), signal.end(), buffers.inputs[0].begin());
    buffers.render(*chain, 0, renderLength);
    return buffers.outputs[0];
}

uuids::uuid outerInput(const SubmoduleProcessor& sub, const std::string& id)
{
    return pinWithId(sub, PinSide::Input, id);
}

uuids::uuid outerOutput(const SubmoduleProcessor& sub, const std::string& id)
{
    return pinWithId(sub, PinSide::Output, id);
}

std::shared_ptr<NodeProcessor> addGain(Graph& graph, float db)
{
    auto gain = addModule(graph, "GainProcessor");
    gain->setFloatParameterById("gain", db);
    return gain;
}

// A submodule with one audio input port "AudioIn" and one audio output port "AudioOut".
struct AudioSubmodule
{
    explicit AudioSubmodule(Graph& graph)
        : sub(addSubmodule(graph)),
          in(addPort(*sub, "SubmoduleAudioInputProcessor", "AudioIn")),
          out(addPort(*sub, "SubmoduleAudioOutputProcessor", "AudioOut"))
    {
    }

    Graph& inner() { return sub->nestedGraph; }
    uuids::uuid x() const { return outerInput(*sub, "audioIn:AudioIn"); }
    uuids::uuid y() const { return outerOutput(*sub, "audioOut:AudioOut"); }

    std::shared_ptr<SubmoduleProcessor> sub;
    std::shared_ptr<NodeProcessor> in;
    std::shared_ptr<NodeProcessor> out;
};

TEST(SubmoduleFlattening, AudioPassesThroughASubmoduleInTheCompiledChain)
{
    Graph graph;
    auto in = addAudioIn(graph, 1);
    AudioSubmodule s(graph);
    auto out = addAudioOut(graph, 1);
    auto gain = addGain(s.inner(), -6.0f);
    connect(s.inner(), portPin(*s.in), firstAudioInput(*gain));
    connect(s.inner(), firstAudioOutput(*gain), portPin(*s.out));
    connect(graph, ioPin(*in), s.x());
    connect(graph, s.y(), ioPin(*out));

    const auto source = Engine::buildCompileSource(&graph);
    ASSERT_NE(source.flattenedGraph, nullptr);
    EXPECT_EQ(source.flattenedGraph->moduleOrder, (std::vector<uuids::uuid> { in->uuid, gain->uuid, out->uuid }));
    auto chain = Engine::buildCompiledAudioChain(source, 1, 1, 4, false);
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->nodes.size(), 3u);
    EXPECT_FALSE(chain->nodeIndex.contains(s.sub->uuid));
    EXPECT_FALSE(chain->nodeIndex.contains(s.in->uuid));

    HostBuffers buffers(1, 1, renderLength);
    // Copied in place: the buffers hand the chain pointers into these vectors.
    const auto signal = testSignal();
    std::copy(signal.begin(), signal.end(), buffers.inputs[0].begin());
    buffers.render(*chain, 0, renderLength);
    for (std::size_t i = 0; i < renderLength; ++i)
        EXPECT_NEAR(buffers.outputs[0][i], buffers.inputs[0][i] * 0.501187f, 2e-6f) << "sample " << i;
}

// in -> G1 -> SRR -> Mix.a, in -> Mix.b, Mix -> G2 -> out; nested: Mix and G1 inside an outer submodule,
// the sample-rate reducer inside a submodule within it.
TEST(SubmoduleFlattening, TwoLevelsOfNestingRenderLikeTheSameGraphWrittenFlat)
{
    const auto configure = [](NodeProcessor& g1, NodeProcessor& reducer, NodeProcessor& mix, NodeProcessor& g2) {
        g1.setFloatParameterById("gain", -3.0f);
        reducer.setFloatParameterById("rate", 11025.0f);
        mix.setFloatParameterById("amp1", 0.7f);
        mix.setFloatParameterById("amp2", -0.4f);
        g2.setFloatParameterById("gain", 2.0f);
    };

    Graph flat;
    {
        auto in = addAudioIn(flat, 1);
        auto g1 = addModule(flat, "GainProcessor");
        auto reducer = addModule(flat, "SampleRateReducerProcessor");
        auto mix = addModule(flat, "MixProcessor");
        auto g2 = addModule(flat, "GainProcessor");
        auto out = addAudioOut(flat, 1);
        configure(*g1, *reducer, *mix, *g2);
        const auto mixIn = mix->collectPinIdsOfKind(Vostrelle::GraphCore::PinKindAudio).inputs;
        connect(flat, ioPin(*in), firstAudioInput(*g1));
        connect(flat, firstAudioOutput(*g1), firstAudioInput(*reducer));
        connect(flat, firstAudioOutput(*reducer), mixIn.at(0));
        connect(flat, ioPin(*in), mixIn.at(1));
        connect(flat, firstAudioOutput(*mix), firstAudioInput(*g2));
        connect(flat, firstAudioOutput(*g2), ioPin(*out));
    }

    Graph nested;
    {
        auto in = addAudioIn(nested, 1);
        AudioSubmodule outer(nested);
        auto g2 = addModule(nested, "GainProcessor");
        auto out = addAudioOut(nested, 1);
        auto g1 = addModule(outer.inner(), "GainProcessor");
        AudioSubmodule inner(outer.inner());
        auto mix = addModule(outer.inner(), "MixProcessor");
        auto reducer = addModule(inner.inner(), "SampleRateReducerProcessor");
        configure(*g1, *reducer, *mix, *g2);
        const auto mixIn = mix->collectPinIdsOfKind(Vostrelle::GraphCore::PinKindAudio).inputs;

        connect(inner.inner(), portPin(*inner.in), firstAudioInput(*reducer));
        connect(inner.inner(), firstAudioOutput(*reducer), portPin(*inner.out));

        connect(outer.inner(), portPin(*outer.in), firstAudioInput(*g1));
        connect(outer.inner(), firstAudioOutput(*g1), inner.x());
        connect(outer.inner(), inner.y(), mixIn.at(0));
        connect(outer.inner(), portPin(*outer.in), mixIn.at(1));
        connect(outer.inner(), firstAudioOutput(*mix), portPin(*outer.out));

        connect(nested, ioPin(*in), outer.x());
        connect(nested, outer.y(), firstAudioInput(*g2));
        connect(nested, firstAudioOutput(*g2), ioPin(*out));
    }

    const auto expected = render(flat);
    const auto actual = render(nested);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "sample " << i;
    // The reducer holds its samples, so the two renders match only if both ran it on the same signal.
    EXPECT_NE(expected, std::vector<float>(expected.size(), 0.0f));
}

// Input ports wired straight to output ports carry their signal, at any depth and next to other paths.
TEST(SubmoduleFlattening, InputPortWiredStraightToAnOutputPortPassesTheSignal)
{
    struct Case
    {
        const char* name;
        // Builds in -> ... -> out between the two channel nodes; returns the gain expected overall.
        std::function<float(Graph&, uuids::uuid in, uuids::uuid out)> build;
    };
    const Case cases[] = {
        { "one level",
          [](Graph& graph, uuids::uuid in, uuids::uuid out) {
              AudioSubmodule s(graph);
              connect(s.inner(), portPin(*s.in), portPin(*s.out));
              connect(graph, in, s.x());
              connect(graph, s.y(), out);
              return 1.0f;
          } },
        { "between two modules",
          [](Graph& graph, uuids::uuid in, uuids::uuid out) {
              auto before = addGain(graph, -6.0f);
              AudioSubmodule s(graph);
              auto after = addGain(graph, -6.0f);
              connect(s.inner(), portPin(*s.in), portPin(*s.out));
              connect(graph, in, firstAudioInput(*before));
              connect(graph, firstAudioOutput(*before), s.x());
              connect(graph, s.y(), firstAudioInput(*after));
              connect(graph, firstAudioOutput(*after), out);
              return 0.501187f * 0.501187f;
          } },
        { "through a submodule two levels down",
          [](Graph& graph, uuids::uuid in, uuids::uuid out) {
              AudioSubmodule outer(graph);
              AudioSubmodule inner(outer.inner());
              connect(inner.inner(), portPin(*inner.in), portPin(*inner.out));
              connect(outer.inner(), portPin(*outer.in), inner.x());
              connect(outer.inner(), inner.y(), portPin(*outer.out));
              connect(graph, in, outer.x());
              connect(graph, outer.y(), out);
              return 1.0f;
          } },
        { "two pass-throughs in a row, inside another submodule",
          [](Graph& graph, uuids::uuid in, uuids::uuid out) {
              AudioSubmodule outer(graph);
              AudioSubmodule first(outer.inner());
              AudioSubmodule second(outer.inner());
              auto gain = addGain(outer.inner(), -6.0f);
              connect(first.inner(), portPin(*first.in), portPin(*first.out));
              connect(second.inner(), portPin(*second.in), portPin(*second.out));
              connect(outer.inner(), portPin(*outer.in), first.x());
              connect(outer.inner(), first.y(), second.x());
              connect(outer.inner(), second.y(), firstAudioInput(*gain));
              connect(outer.inner(), firstAudioOutput(*gain), portPin(*outer.out));
              connect(graph, in, outer.x());
              connect(graph, outer.y(), out);
              return 0.501187f;
          } },
        { "beside a processed path",
          [](Graph& graph, uuids::uuid in, uuids::uuid out) {
              AudioSubmodule s(graph);
              auto gain = addGain(s.inner(), -6.0f);
              connect(s.inner(), portPin(*s.in), portPin(*s.out));
              connect(s.inner(), portPin(*s.in), firstAudioInput(*gain));
              connect(s.inner(), firstAudioOutput(*gain), portPin(*s.out));
              connect(graph, in, s.x());
              connect(graph, s.y(), out);
              return 1.0f + 0.501187f;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Graph graph;
        auto in = addAudioIn(graph, 1);
        auto out = addAudioOut(graph, 1);
        const float factor = c.build(graph, ioPin(*in), ioPin(*out));
        const auto input = testSignal();
        const auto output = render(graph);
        ASSERT_EQ(output.size(), input.size());
        for (std::size_t i = 0; i < input.size(); ++i)
            ASSERT_NEAR(output[i], input[i] * factor, 4e-6f) << "sample " << i;
    }
}

// The meters find the signal of a pass-through on the pins and edges that flattening dissolved.
TEST(SubmoduleFlattening, PassThroughPinsAndEdgesNameTheSignalTheyCarry)
{
    Graph graph;
    auto source = addGain(graph, 0.0f);
    AudioSubmodule s(graph);
    auto sink = addGain(graph, 0.0f);
    const auto innerEdge = connect(s.inner(), portPin(*s.in), portPin(*s.out));
    connect(graph, firstAudioOutput(*source), s.x());
    const auto outOfSub = connect(graph, s.y(), firstAudioInput(*sink));

    const auto compiled = Engine::buildCompileSource(&graph);
    ASSERT_NE(compiled.flattenedGraph, nullptr);
    const auto& flat = *compiled.flattenedGraph;
    ASSERT_EQ(flat.connectionOrder.size(), 1u);
    const auto& edge = flat.edges.at(flat.connectionOrder[0]);
    EXPECT_EQ(edge.sourceNode, source->uuid);
    EXPECT_EQ(edge.targetNode, sink->uuid);

    const Engine::EndpointList fromSource { { source->uuid, firstAudioOutput(*source) } };
    EXPECT_EQ(flat.edgeAliases.at(uuids::to_string(innerEdge)), fromSource);
    EXPECT_EQ(flat.edgeAliases.at(uuids::to_string(outOfSub)), fromSource);
    EXPECT_EQ(flat.endpointAliases.at(Engine::makeNodePinKey(s.sub->uuid, s.y())), fromSource);
    EXPECT_EQ(flat.endpointAliases.at(Engine::makeNodePinKey(s.out->uuid, portPin(*s.out))), fromSource);
}

TEST(SubmoduleFlattening, APortAloneMakesTheGraphFlatten)
{
    Graph graph;
    auto port = addModule(graph, "SubmoduleAudioInputProcessor");
    auto gain = addGain(graph, 0.0f);
    connect(graph, portPin(*port), firstAudioInput(*gain));

    const auto source = Engine::buildCompileSource(&graph);
    ASSERT_NE(source.flattenedGraph, nullptr);
    EXPECT_EQ(source.flattenedGraph->moduleOrder, std::vector<uuids::uuid> { gain->uuid });
    EXPECT_TRUE(source.flattenedGraph->edges.empty());

    Graph plain;
    addGain(plain, 0.0f);
    EXPECT_EQ(Engine::buildCompileSource(&plain).flattenedGraph, nullptr);
}

// A command of a module two levels down goes to the top-level ring, and the drain applies it to the very
// instance the running chain holds.
TEST(SubmoduleFlattening, CommandsFromNestedModulesReachTheRunningChain)
{
    Graph top;
    auto in = addAudioIn(top, 1);
    AudioSubmodule outer(top);
    AudioSubmodule inner(outer.inner());
    auto out = addAudioOut(top, 1);
    auto gain = std::dynamic_pointer_cast<Processors::GainProcessor>(addGain(inner.inner(), 0.0f));
    ASSERT_NE(gain, nullptr);
    connect(inner.inner(), portPin(*inner.in), firstAudioInput(*gain));
    connect(inner.inner(), firstAudioOutput(*gain), portPin(*inner.out));
    connect(outer.inner(), portPin(*outer.in), inner.x());
    connect(outer.inner(), inner.y(), portPin(*outer.out));
    connect(top, ioPin(*in), outer.x());
    connect(top, outer.y(), ioPin(*out));

    auto chain = compile(top, 1, 1);
    ASSERT_NE(chain, nullptr);
    ASSERT_TRUE(chain->nodeIndex.contains(gain->uuid));

    Processors::GainProcessor* appliedTo = nullptr;
    gain->submitAudioThreadCommandForThis<Processors::GainProcessor>(
        [&appliedTo](Processors::GainProcessor& instance) { appliedTo = &instance; });
    EXPECT_EQ(top.queuedCommandCount(), 1u);
    EXPECT_EQ(outer.inner().queuedCommandCount(), 0u);
    EXPECT_EQ(inner.inner().queuedCommandCount(), 0u);

    EXPECT_EQ(Engine::drainAudioThreadCommands(top, chain.get()), 1u);
    EXPECT_EQ(appliedTo, gain.get());
}

// A submodule on the patch's path whose gain a time-info module beside it drives: the time-info module
// reads the transport of its own level, which only the submodule holds.
struct TimedGainInSubmodule
{
    TimedGainInSubmodule()
    {
        auto in = addAudioIn(top, 1);
        AudioSubmodule s(top);
        auto out = addAudioOut(top, 1);
        auto gain = addGain(s.inner(), 0.0f);
        auto info = std::dynamic_pointer_cast<Processors::TimeInfoProcessor>(addModule(s.inner(), "TimeInfoProcessor"));
        EXPECT_NE(info, nullptr);
        if (info == nullptr)
            return;
        connect(s.inner(), portPin(*s.in), firstAudioInput(*gain));
        connect(s.inner(), firstAudioOutput(*gain), portPin(*s.out));
        connect(s.inner(), info->outputPinIds[Processors::TimeInfoProcessor::Bpm],
                gain->parameters.find("gain")->pinUuid);
        connect(top, ioPin(*in), s.x());
        connect(top, s.y(), ioPin(*out));
        submoduleId = s.sub->uuid;
    }

    // Tells whether the submodule is still there. A weak share keeps the memory of an object made with its
    // control block, so that a read of the level after it was destroyed goes unseen by the address sanitizer:
    // only tests that do not need to see such a read watch it.
    std::weak_ptr<NodeProcessor> watchSubmodule() const { return top.nodes.at(submoduleId); }

    // As a restore that no longer holds it: from here on only what the products keep holds the submodule.
    void takeSubmoduleOut() { top.removeNode(submoduleId); }

    Graph top;
    uuids::uuid submoduleId;
};

// Whatever a product holds of the patch, its modules read their own levels through it, so no product may
// outlive the submodule that holds those levels.
TEST(SubmoduleFlattening, EveryProductKeepsTheSubmodulesOfItsModulesAfterTheyLeaveThePatch)
{
    const Engine::HostParameterReferences noHostParameters;
    using Build = std::function<std::shared_ptr<void>(const Engine::CompileSource&)>;
    const std::vector<std::pair<const char*, Build>> products {
        { "audio chain",
          [](const auto& source) {
              return std::shared_ptr<void>(Engine::buildCompiledAudioChain(source, 1, 1, 4, false));
          } },
        { "control runtime",
          [](const auto& source) { return std::shared_ptr<void>(Engine::buildControlRuntime(source, 1, 1, 4)); } },
        { "host automation runtime",
          [&](const auto& source) {
              return std::shared_ptr<void>(Engine::buildHostAutomationRuntime(source, noHostParameters, nullptr));
          } },
        { "MIDI binding runtime",
          [](const auto& source) { return std::shared_ptr<void>(Engine::buildMidiBindingRuntime(source, nullptr)); } },
    };
    for (const auto& [name, build] : products)
    {
        SCOPED_TRACE(name);
        TimedGainInSubmodule patch;
        std::shared_ptr<void> product;
        {
            const auto source = Engine::buildCompileSource(&patch.top);
            product = build(source);
        }
        ASSERT_NE(product, nullptr);
        const auto submodule = patch.watchSubmodule();
        patch.takeSubmoduleOut();
        EXPECT_FALSE(submodule.expired());
        product.reset();
        EXPECT_TRUE(submodule.expired()) << "nothing else held it";
    }
}

// A runtime built for a prepare that no block ever played, freed before the one that ran: the time-info module
// goes back to the older runtime, which is offered its value, read from the module's level, after every chain
// and the patch itself let go of the submodule. Nothing here watches the submodule, so that its memory goes
// with it and the address sanitizer sees a read of the freed level.
TEST(SubmoduleFlattening, AControlSourceGivenBackToAnOlderRuntimeReadsALevelThatRuntimeKeeps)
{
    TimedGainInSubmodule patch;
    const auto buildRuntime = [&patch] {
        const auto source = Engine::buildCompileSource(&patch.top);
        return Engine::buildControlRuntime(source, 1, 1, 4);
    };
    auto running = buildRuntime();
    auto unplayed = buildRuntime();
    ASSERT_EQ(running->slots.size(), 1u);
    patch.takeSubmoduleOut();

    unplayed.reset();
    EXPECT_NE(running->pendingFlag.load(), 0) << "the handover read the module's value from its level";
}

} // namespace
