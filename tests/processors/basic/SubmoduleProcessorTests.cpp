/*
 * Tests a module that contains a whole graph of its own. Port modules added to the nested graph
 * appear as pins on the outside, and a change notice from the nested graph makes the submodule
 * rebuild those pins while keeping the identity of ports that stay. Parameter notices and
 * audio-thread commands travel upwards through the levels to the top graph, while the transport is
 * shared downwards from it. Further tests cover cloning a nested level with new identities and the
 * limit on nesting depth, including a submodule that contains itself.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/basic/SubmoduleTestSupport.h"

#include "processors/basic/GainProcessor.h"
#include "processors/basic/SubmoduleProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

// Collects the change kinds and parameter notices that one graph sends. The listener registers its
// own address and removes it on destruction, so the graph has to outlive the recorder.
struct ParameterNoticeRecorder : Graph::Listener
{
    explicit ParameterNoticeRecorder(Graph& g) : graph(g) { graph.addListener(this); }
    ~ParameterNoticeRecorder() override { graph.removeListener(this); }

    void graphChanged(const GraphChange& change) override { kinds.push_back(change.kind); }
    void parameterValueChanged(NodeProcessor* module, Parameter*, const std::string& parameterId) override
    {
        notices.push_back({ module, parameterId });
    }

    struct Notice
    {
        // Borrowed pointer, kept for comparing identities; the module must still exist when a test
        // reads it.
        NodeProcessor* module;
        std::string parameterId;
    };

    Graph& graph;
    std::vector<int> kinds;
    std::vector<Notice> notices;
};

// The pin map is keyed by uuid and so says nothing about display order; the order comes from each
// pin's sequence number. The pointers collected here point into the map and hold because it is not
// changed before the ids are copied out.
std::vector<std::string> pinIdsInOrder(const NodeProcessor& module, PinSide side)
{
    std::vector<const Graph::Node::Pin*> pins;
    for (const auto& [id, pin] : module.pinMap(side))
        pins.push_back(&pin);
    std::sort(pins.begin(), pins.end(), [](const auto* a, const auto* b) { return a->sequence < b->sequence; });
    std::vector<std::string> ids;
    for (const auto* pin : pins)
        ids.push_back(pin->id);
    return ids;
}

TEST(SubmoduleProcessor, StartsEmptyAndNamesItself)
{
    Graph graph;
    auto first = addSubmodule(graph);
    auto second = addSubmodule(graph);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->name, "Submodule");
    EXPECT_EQ(second->name, "Submodule1");
    // The title comes from submoduleName, not from the numbered module name, so two new submodules
    // share it.
    EXPECT_EQ(second->getTitle(), "Submodule");
    EXPECT_TRUE(first->inputPins.empty() && first->outputPins.empty());
    EXPECT_TRUE(first->boundaryPorts.empty());
    EXPECT_EQ(first->preferredNodeSize(), (NodeSize { 160, 118 }));
    EXPECT_EQ(first->capabilityFlags(), 0);

    // An empty name falls back to the default title instead of showing nothing.
    first->submoduleName.clear();
    EXPECT_EQ(first->getTitle(), "Submodule");
    first->submoduleName = "Drive";
    EXPECT_EQ(first->getTitle(), "Drive");

    juce::ValueTree saved("node");
    first->saveExtraState(saved);
    EXPECT_EQ(saved.getProperty("submoduleName").toString(), "Drive");
    second->loadExtraState(saved);
    EXPECT_EQ(second->submoduleName, "Drive");
    // A saved state without the property brings back the default name; the "Drive" loaded just
    // before must not linger.
    second->loadExtraState(juce::ValueTree("node"));
    EXPECT_EQ(second->submoduleName, "Submodule");
}

TEST(SubmoduleProcessor, PortsBecomeOuterPins)
{
    Graph graph;
    auto sub = addSubmodule(graph);
    auto in = addPort(*sub, "SubmoduleAudioInputProcessor", "AudioIn");
    auto out = addPort(*sub, "SubmoduleAudioOutputProcessor", "AudioOut");

    ASSERT_EQ(sub->inputPins.size(), 1u);
    ASSERT_EQ(sub->outputPins.size(), 1u);
    const auto& inPin = sub->inputPins.begin()->second;
    const auto& outPin = sub->outputPins.begin()->second;
    // An outer pin's id is a prefix for the port kind, a colon and the port's name, while the
    // label is the name alone.
    EXPECT_EQ(inPin.id, "audioIn:AudioIn");
    EXPECT_EQ(inPin.label, "AudioIn");
    EXPECT_EQ(inPin.kind, PinKindAudio);
    EXPECT_EQ(inPin.direction, PinDirectionInput);
    EXPECT_EQ(inPin.owner, sub->uuid);
    EXPECT_EQ(outPin.id, "audioOut:AudioOut");
    EXPECT_EQ(outPin.label, "AudioOut");
    EXPECT_EQ(outPin.direction, PinDirectionOutput);

    // The enclosing graph indexes the new pins, so they can be wired at once.
    EXPECT_TRUE(graph.pins.contains(inPin.uuid));
    EXPECT_TRUE(graph.pins.contains(outPin.uuid));

    ASSERT_EQ(sub->boundaryPorts.size(), 2u);
    // An entry joins the outer pin to the port inside: outer pin, inner module, that module's pin,
    // and the kind.
    EXPECT_EQ(sub->boundaryPorts[0], (BoundaryPort { inPin.uuid, in->uuid, portPin(*in), SubmodulePortAudioIn }));
    EXPECT_EQ(sub->boundaryPorts[1], (BoundaryPort { outPin.uuid, out->uuid, portPin(*out), SubmodulePortAudioOut }));
}

TEST(SubmoduleProcessor, OrdersOuterPinsByKindThenName)
{
    Graph graph;
    auto sub = addSubmodule(graph);
    // Added out of order on purpose, with B before A and a parameter port first, so that insertion
    // order cannot pass for the sorted one.
    addPort(*sub, "SubmoduleParameterInputProcessor", "Amount");
    addPort(*sub, "SubmoduleAudioInputProcessor", "B");
    addPort(*sub, "SubmoduleModulationInputProcessor", "Depth");
    addPort(*sub, "SubmoduleAudioInputProcessor", "A");
    addPort(*sub, "SubmoduleParameterOutputProcessor", "Level");
    addPort(*sub, "SubmoduleModulationOutputProcessor", "Wobble");
    addPort(*sub, "SubmoduleAudioOutputProcessor", "Main");

    EXPECT_EQ(pinIdsInOrder(*sub, PinSide::Input),
              (std::vector<std::string> { "audioIn:A", "audioIn:B", "modIn:Depth", "paramIn:Amount" }));
    EXPECT_EQ(pinIdsInOrder(*sub, PinSide::Output),
              (std::vector<std::string> { "audioOut:Main", "modOut:Wobble", "paramOut:Level" }));
    // Looks the uuid up by pin id first; at() throws if no such pin exists, which fails the test.
    const auto pin = [&](const std::string& id) { return sub->inputPins.at(pinWithId(*sub, PinSide::Input, id)); };
    EXPECT_EQ(pin("modIn:Depth").kind, PinKindModulation);
    EXPECT_EQ(pin("paramIn:Amount").kind, PinKindParameter);
}

// A renamed port keeps its pin and the edges on it; a removed port takes its pin and edges with it.
struct WiredSubmodule : ::testing::Test
{
    void SetUp() override
    {
        sub = addSubmodule(graph);
        in = addPort(*sub, "SubmoduleAudioInputProcessor", "AudioIn");
        out = addPort(*sub, "SubmoduleAudioOutputProcessor", "AudioOut");
        source = addModule(graph, "GainProcessor");
        sink = addModule(graph, "GainProcessor");
        outerIn = pinWithId(*sub, PinSide::Input, "audioIn:AudioIn");
        outerOut = pinWithId(*sub, PinSide::Output, "audioOut:AudioOut");
        // One edge on each outer pin, so a test can see which of them survives a change to the
        // ports.
        ASSERT_TRUE(graph.connect(firstAudioOutput(*source), outerIn).has_value());
        ASSERT_TRUE(graph.connect(outerOut, firstAudioInput(*sink)).has_value());
    }

    Graph graph;
    std::shared_ptr<SubmoduleProcessor> sub;
    std::shared_ptr<NodeProcessor> in;
    std::shared_ptr<NodeProcessor> out;
    std::shared_ptr<NodeProcessor> source;
    std::shared_ptr<NodeProcessor> sink;
    uuids::uuid outerIn;
    uuids::uuid outerOut;
};

TEST_F(WiredSubmodule, RenamingAPortKeepsItsPinAndEdges)
{
    ChangeRecorder outer(graph);
    int layoutCalls = 0;
    int statusCalls = 0;
    sub->onPinLayoutChanged = [&] { ++layoutCalls; };
    sub->onStatusChanged = [&] { ++statusCalls; };

    // Setting the name tells nobody; the notice on the next line is what starts the rebuild. The
    // space is dropped on the way, so "Main In" becomes "MainIn" outside.
    in->name = "Main In";
    sub->nestedGraph.notifyListeners({ GraphChange::PinsChanged });

    ASSERT_TRUE(sub->inputPins.contains(outerIn));
    EXPECT_EQ(sub->inputPins.at(outerIn).id, "audioIn:MainIn");
    EXPECT_EQ(sub->inputPins.at(outerIn).label, "MainIn");
    // The enclosing graph's own pin index must follow the rename as well, not just the submodule's
    // map.
    EXPECT_EQ(graph.pins.at(outerIn).id, "audioIn:MainIn");
    EXPECT_EQ(graph.edges.size(), 2u);
    EXPECT_EQ(outer.kinds, std::vector<int> { GraphChange::PinsChanged });
    EXPECT_EQ(layoutCalls, 1);
    EXPECT_EQ(statusCalls, 1);

    // Nothing to change: no notice, no callback.
    sub->nestedGraph.notifyListeners({ GraphChange::PinsChanged });
    EXPECT_EQ(outer.kinds.size(), 1u);
    EXPECT_EQ(layoutCalls, 1);
    // The callbacks refer to counters local to this test, while the submodule belongs to the
    // fixture and lives longer, so they are cleared before the counters go.
    sub->onPinLayoutChanged = nullptr;
    sub->onStatusChanged = nullptr;
}

TEST_F(WiredSubmodule, RemovingAPortRemovesItsPinAndEdges)
{
    ChangeRecorder outer(graph);
    sub->nestedGraph.removeNode(out->uuid);

    EXPECT_TRUE(sub->outputPins.empty());
    EXPECT_FALSE(graph.pins.contains(outerOut));
    ASSERT_EQ(graph.edges.size(), 1u);
    // The edge that remains is the one from the source into the input pin, whose port was not
    // touched.
    EXPECT_EQ(graph.edges.begin()->second.targetPin, outerIn);
    ASSERT_EQ(sub->boundaryPorts.size(), 1u);
    EXPECT_EQ(sub->boundaryPorts[0].innerNode, in->uuid);
    // The edges go first and the pin notice follows, so by the time listeners hear that pins
    // changed, no edge still refers to the removed one.
    EXPECT_EQ(outer.kinds, (std::vector<int> { GraphChange::EdgesRemoved, GraphChange::PinsChanged }));
}

TEST(SubmoduleProcessor, MakesNestedNamesUniqueInUuidOrder)
{
    Graph graph;
    auto sub = addSubmodule(graph);
    std::vector<std::shared_ptr<NodeProcessor>> ports;
    for (int i = 0; i < 3; ++i)
    {
        auto port = createProcessorByType(&sub->nestedGraph, "SubmoduleModulationInputProcessor");
        ports.push_back(port);
    }
    // Added with equal names behind the rebuild's back, then one rebuild sorts it out.
    sub->suppressNestedChanges = true;
    for (auto& port : ports)
    {
        // Named before being added, so three equal names really do meet in the nested graph.
        port->name = "Depth";
        sub->nestedGraph.addNode(port);
    }
    sub->suppressNestedChanges = false;
    // Called by hand because the additions above were made while nested changes were suppressed.
    sub->rebuildPinsFromPorts(true);

    // Uuids are not known in advance, so the test sorts the ports itself to find out which one
    // should get which name.
    std::sort(ports.begin(), ports.end(),
              [](const auto& a, const auto& b) { return uuids::to_string(a->uuid) < uuids::to_string(b->uuid); });
    // The first port still sees two others called "Depth" and becomes "Depth1", the second sees
    // one and becomes "Depth2", and the third has no rival left and keeps its name.
    EXPECT_EQ(ports[0]->name, "Depth1");
    EXPECT_EQ(ports[1]->name, "Depth2");
    EXPECT_EQ(ports[2]->name, "Depth");
    const auto inputIds = pinIdsInOrder(*sub, PinSide::Input);
    const std::set<std::string> ids(inputIds.begin(), inputIds.end());
    EXPECT_EQ(ids, (std::set<std::string> { "modIn:Depth", "modIn:Depth1", "modIn:Depth2" }));
}

// Notices of inner modules reach the top level through every submodule on the way; edge changes stay inside.
TEST(SubmoduleProcessor, PassesParameterNoticesUpTwoLevels)
{
    Graph top;
    auto outerSub = addSubmodule(top);
    auto innerSub = addSubmodule(outerSub->nestedGraph);
    auto gain = addModule(innerSub->nestedGraph, "GainProcessor");
    ParameterNoticeRecorder recorder(top);

    gain->setFloatParameterById("gain", -6.0f);
    ASSERT_EQ(recorder.notices.size(), 1u);
    // The notice still names the module whose parameter changed, not one of the submodules that
    // passed it on.
    EXPECT_EQ(recorder.notices[0].module, gain.get());
    EXPECT_EQ(recorder.notices[0].parameterId, "gain");

    for (const int kind : { GraphChange::ParameterNotice, GraphChange::ParameterValue, GraphChange::AutomationBinding })
    {
        recorder.kinds.clear();
        innerSub->nestedGraph.notifyListeners({ kind });
        EXPECT_EQ(recorder.kinds, std::vector<int> { kind }) << kind;
    }

    recorder.kinds.clear();
    // Adding a module, connecting it, removing the edge and a clone notice are all changes to the
    // inner structure, and the top level must hear of none of them.
    auto other = addModule(innerSub->nestedGraph, "GainProcessor");
    const auto edge = innerSub->nestedGraph.connect(firstAudioOutput(*gain), firstAudioInput(*other));
    ASSERT_TRUE(edge.has_value());
    innerSub->nestedGraph.removeEdge(edge->id);
    innerSub->nestedGraph.notifyListeners({ GraphChange::NodeCloned });
    EXPECT_TRUE(recorder.kinds.empty());
}

// Inner modules' commands all end in the top-level ring; the nested rings stay empty.
TEST(SubmoduleProcessor, CommandsOfNestedModulesReachTheTopLevelRing)
{
    Graph top;
    auto outerSub = addSubmodule(top);
    auto innerSub = addSubmodule(outerSub->nestedGraph);
    auto gain = std::dynamic_pointer_cast<GainProcessor>(addModule(innerSub->nestedGraph, "GainProcessor"));
    ASSERT_NE(gain, nullptr);

    int applied = 0;
    gain->submitAudioThreadCommandForThis<GainProcessor>([&applied](GainProcessor&) { ++applied; });
    // Dispatching on a nested graph hands the command to the enclosing graph, so it climbs two
    // levels and is queued once, at the top.
    EXPECT_EQ(top.queuedCommandCount(), 1u);
    EXPECT_EQ(outerSub->nestedGraph.queuedCommandCount(), 0u);
    EXPECT_EQ(innerSub->nestedGraph.queuedCommandCount(), 0u);

    top.consumeCommands([&](const uuids::uuid& nodeId, Graph::Command& command) {
        // The command keeps the uuid of the innermost module, so whoever empties the top ring has
        // to find a target that is not one of the top graph's own nodes.
        EXPECT_EQ(nodeId, gain->uuid);
        command(*gain);
    });
    EXPECT_EQ(applied, 1);
}

TEST(SubmoduleProcessor, RefusesCommandsWithoutAnEnclosingGraph)
{
    auto sub = std::make_shared<SubmoduleProcessor>(nullptr);
    // Serves as a probe: its use count shows whether a copy of the command is still alive
    // somewhere.
    auto captured = std::make_shared<int>(0);
    EXPECT_FALSE(sub->nestedGraph.dispatchCommand(uuids::uuid(), [captured](NodeProcessor&) {}));
    // Refused and destroyed at once, with what it captured.
    EXPECT_EQ(captured.use_count(), 1);
    EXPECT_EQ(sub->nestedGraph.queuedCommandCount(), 0u);
}

TEST(SubmoduleProcessor, NestedLevelsShareTheEnclosingTransport)
{
    auto orphan = std::make_shared<SubmoduleProcessor>(nullptr);
    // With no enclosing graph there is no transport to share, so the nested graph uses its own.
    EXPECT_EQ(orphan->nestedGraph.transport, &orphan->nestedGraph.ownTransport);

    Graph top;
    auto outerSub = addSubmodule(top);
    auto innerSub = addSubmodule(outerSub->nestedGraph);
    // Points straight at the top graph's transport, past the level in between.
    EXPECT_EQ(innerSub->nestedGraph.transport, &top.ownTransport);

    // Built without a graph, added later: the whole nesting follows the graph it joins.
    auto holder = addSubmodule(orphan->nestedGraph);
    EXPECT_EQ(holder->nestedGraph.transport, &orphan->nestedGraph.ownTransport);
    // Joining a graph has to redirect the submodule's nested graph and the levels below it;
    // otherwise the holder would stay on the orphan's transport.
    top.addNode(orphan);
    EXPECT_EQ(orphan->nestedGraph.transport, &top.ownTransport);
    EXPECT_EQ(holder->nestedGraph.transport, &top.ownTransport);
}

TEST(SubmoduleProcessor, CloneCopiesTheNestedLevelWithNewIdentities)
{
    Graph graph;
    auto sub = addSubmodule(graph);
    sub->submoduleName = "Crunch";
    sub->muted = true;
    sub->settings.modulationResolutionDivider = 8;
    auto in = addPort(*sub, "SubmoduleAudioInputProcessor", "AudioIn");
    auto gain = addModule(sub->nestedGraph, "GainProcessor");
    auto out = addPort(*sub, "SubmoduleAudioOutputProcessor", "AudioOut");
    gain->setFloatParameterById("gain", -12.0f);
    ASSERT_TRUE(sub->nestedGraph.connect(portPin(*in), firstAudioInput(*gain)).has_value());
    ASSERT_TRUE(sub->nestedGraph.connect(firstAudioOutput(*gain), portPin(*out)).has_value());
    auto state = std::make_unique<NodeEditorState>();
    state->node = gain;
    state->position = { 12.0f, 34.0f };
    // Editor states are keyed by the inner module's uuid, so a clone with new uuids has to key
    // them anew.
    sub->nodeEditorStates[gain->uuid] = std::move(state);

    auto copy = std::dynamic_pointer_cast<SubmoduleProcessor>(sub->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_FALSE(graph.nodes.contains(copy->uuid));
    EXPECT_NE(copy->uuid, sub->uuid);
    EXPECT_EQ(copy->name, sub->name);
    EXPECT_EQ(copy->submoduleName, "Crunch");
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->settings.modulationResolutionDivider, 8);

    const auto& nested = copy->nestedGraph;
    ASSERT_EQ(nested.moduleOrder.size(), 3u);
    std::vector<std::string> names;
    for (const auto& id : nested.moduleOrder)
    {
        const auto& module = nested.nodes.at(id);
        names.push_back(module->name);
        // No uuid may appear in both levels, as a shared one would make the copy's modules
        // indistinguishable from the originals.
        EXPECT_FALSE(sub->nestedGraph.nodes.contains(id));
        // Each copied module must belong to the copy's nested graph; a pointer left on the
        // original would send its notices and commands to the wrong level.
        EXPECT_EQ(module->graph, &copy->nestedGraph);
    }
    EXPECT_EQ(names, (std::vector<std::string> { "AudioIn", "Gain", "AudioOut" }));
    // The order of insertion is preserved, so index 1 is the gain that was added between the two
    // ports.
    const auto& gainCopy = nested.nodes.at(nested.moduleOrder[1]);
    EXPECT_EQ(gainCopy->getFloatParameterById("gain", 0.0f), -12.0f);

    ASSERT_EQ(nested.connectionOrder.size(), 2u);
    for (const auto& id : nested.connectionOrder)
    {
        EXPECT_FALSE(sub->nestedGraph.edges.contains(id));
        const auto& edge = nested.edges.at(id);
        // Edges have to be translated to the pins of the copied modules; one that still named an
        // original pin would not be found here.
        EXPECT_TRUE(nested.pins.contains(edge.sourcePin));
        EXPECT_TRUE(nested.pins.contains(edge.targetPin));
    }

    ASSERT_EQ(copy->nodeEditorStates.size(), 1u);
    const auto& copiedState = *copy->nodeEditorStates.begin();
    EXPECT_EQ(copiedState.first, gainCopy->uuid);
    // The state has to point at the copied gain as well, not just be stored under its uuid.
    EXPECT_EQ(copiedState.second->node, gainCopy);
    EXPECT_EQ(copiedState.second->position.x, 12.0f);

    ASSERT_EQ(copy->boundaryPorts.size(), 2u);
    EXPECT_EQ(pinIdsInOrder(*copy, PinSide::Input), std::vector<std::string> { "audioIn:AudioIn" });
    // The outer pins are new too, so edges on the original submodule do not apply to the copy.
    EXPECT_FALSE(copy->inputPins.contains(sub->inputPins.begin()->first));
    // The copy listens to its own level again.
    EXPECT_FALSE(copy->suppressNestedChanges);
}

// A chain of submodules, each holding the next; `levels` graphs in all, the top-level one included.
struct NestingChain
{
    // Three levels give two submodules: one in the top graph and one inside the first. With a
    // single level the chain stays empty, so the tests that use its front need at least two.
    explicit NestingChain(int levels)
    {
        Graph* level = &top;
        for (int i = 1; i < levels; ++i)
        {
            auto sub = addSubmodule(*level);
            chain.push_back(sub);
            // The pointer stays good as the chain grows, since the nested graph lives inside a
            // submodule held by shared pointer, not inside the vector.
            level = &sub->nestedGraph;
        }
        deepest = level;
    }

    Graph top;
    std::vector<std::shared_ptr<SubmoduleProcessor>> chain;
    Graph* deepest = nullptr;
};

TEST(SubmoduleProcessor, CloneRefusesNestingBeyondTheLimit)
{
    NestingChain fits(maximumSubmoduleNesting);
    // The top graph counts towards the limit. With a limit of 4, for example, three submodules fit
    // and the first one reports 3, counting itself.
    EXPECT_EQ(fits.chain.front()->nestedLevelCount(), maximumSubmoduleNesting - 1);
    EXPECT_TRUE(fits.chain.front()->fitsNestingLimit());
    EXPECT_NE(fits.chain.front()->clone(), nullptr);

    NestingChain tooDeep(maximumSubmoduleNesting + 1);
    // Past the limit the count gives up and returns no value instead of a larger number, which is
    // also what ends it on endless nesting.
    EXPECT_FALSE(tooDeep.chain.front()->nestedLevelCount().has_value());
    EXPECT_FALSE(tooDeep.chain.front()->fitsNestingLimit());
    EXPECT_EQ(tooDeep.chain.front()->clone(), nullptr);
    // One level down the same nesting fits below a top-level submodule.
    EXPECT_TRUE(tooDeep.chain[1]->fitsNestingLimit());
}

// A submodule that holds itself must neither recurse without end nor be copied.
TEST(SubmoduleProcessor, SurvivesHoldingItself)
{
    Graph top;
    auto sub = addSubmodule(top);
    // Closes the loop: the submodule is now a node of its own nested graph, so walking down the
    // levels would never reach a bottom.
    sub->nestedGraph.addNode(sub);
    EXPECT_FALSE(sub->fitsNestingLimit());
    // With no finite depth to copy, clone() gives a null pointer, just as it does for nesting that
    // is too deep.
    EXPECT_EQ(sub->clone(), nullptr);

    // Re-attaching stops at the limit; commands and notices going round the loop are dropped there.
    top.addNode(sub);
    EXPECT_FALSE(sub->nestedGraph.dispatchCommand(sub->uuid, [](NodeProcessor&) {}));
    sub->nestedGraph.notifyListeners({ GraphChange::ParameterNotice });

    // Opens the loop again, so that the submodule no longer sits in its own nested graph when the
    // test ends.
    sub->nestedGraph.removeNode(sub->uuid);
}

} // namespace
