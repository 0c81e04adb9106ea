/*
 * Checks how a live graph becomes a value tree, how one module's parameters are replaced in a tree
 * already written, and that a restore gives back the same graph. The fixture holds a graph, its
 * editor states, settings and a target tree; a test fills the graph, calls write() and compares
 * both tree and report. To make lists and contents disagree, some tests change the order lists and
 * edges directly. The round trip at the end writes, restores, writes again and renders both
 * graphs.
 */
#include "RoundTripGraph.h"
#include "SerializationTestModules.h"

#include "engine/ChainTestSupport.h"
#include "serialization/GraphStateTree.h"

#include <cmath>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere::Serialization;
using namespace Vostrelle::Quillmere::Testing;
using Kind = GraphSerializationProblemKind;

namespace
{

// A module whose only parameter is a text, stored only while it is not empty, and whose extra state is a
// child, so that the place of "params" among the node child's children shows.
struct LabelModule : GraphCore::NodeProcessor
{
    using NodeProcessor::NodeProcessor;

    std::string getDisplayName() const override { return "Label"; }
    std::string getTypeName() const override { return "LabelModule"; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    void declarePins() override {}
    void declareParameters() override { registerParameter(GraphCore::makeTextParameterSpec("label", "Label", "")); }
    // The child carries no data; its presence is enough to show that a parameter update leaves the
    // other children of the node alone.
    void saveExtraState(juce::ValueTree& state) const override { state.appendChild(juce::ValueTree("extra"), nullptr); }
};

// Properties come first, then children in angle brackets, each in tree order, so one joined string
// checks names, order and the absence of anything else.
juce::StringArray namesOf(const juce::ValueTree& tree)
{
    juce::StringArray names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.add(tree.getPropertyName(i).toString());
    for (const auto& child : tree)
        names.add("<" + child.getType().toString() + ">");
    return names;
}

std::vector<std::int32_t> kindsOf(const GraphSerializationReport& report)
{
    std::vector<std::int32_t> kinds;
    for (const auto& problem : report.problems)
        kinds.push_back(problem.kind);
    return kinds;
}

juce::String text(const uuids::uuid& id) { return juce::String(uuids::to_string(id)); }

// A ValueTree is a handle to shared data, so the child is removed from a deep copy and the
// caller's tree stays whole. Only the top-level descriptors go; those of graphs nested in
// submodules are still compared.
juce::ValueTree withoutDescriptors(const juce::ValueTree& tree)
{
    auto copy = tree.createCopy();
    copy.removeChild(copy.getChildWithName("descriptors"), nullptr);
    return copy;
}

struct GraphTree : ::testing::Test
{
    GraphCore::Graph graph;
    GraphCore::NodeEditorStateMap states;
    GraphCore::GraphSettings settings;
    juce::ValueTree tree { "graph" };

    GraphSerializationReport write(const juce::String& scope = "Patch")
    {
        return serializeGraphToValueTree(&graph, &states, settings, tree, scope);
    }

    // into may be the nestedGraph of an earlier submodule, which is how the deeper levels are
    // built. The cast is needed to reach nestedGraph at all.
    std::shared_ptr<Quillmere::Processors::SubmoduleProcessor> addSubmodule(GraphCore::Graph& into,
                                                                            const std::string& name)
    {
        return std::dynamic_pointer_cast<Quillmere::Processors::SubmoduleProcessor>(
            addModule(into, "SubmoduleProcessor", name));
    }
};

TEST_F(GraphTree, AnEmptyGraphReplacesWhatTheTargetHeld)
{
    // The exact name list below fails if either the old property or the old child survives the
    // write.
    tree.setProperty("stale", 1, nullptr);
    tree.appendChild(juce::ValueTree("stale"), nullptr);
    graph.asyncDispatch = false;
    settings.automationResolutionDivider = 8;

    const auto report = write();
    EXPECT_TRUE(report.ok);
    EXPECT_TRUE(report.problems.empty());
    EXPECT_EQ(report.modulesSeen + report.modulesWritten + report.connectionsSeen + report.connectionsWritten, 0);
    EXPECT_EQ(tree.getType().toString(), "graph");
    EXPECT_EQ(namesOf(tree).joinIntoString(","), "async,version,<settings>,<nodes>,<edges>,<descriptors>");
    EXPECT_FALSE(static_cast<bool>(tree["async"]));
    EXPECT_EQ(static_cast<int>(tree["version"]), 1);
    EXPECT_TRUE(tree.getChildWithName("settings").isEquivalentTo(settings.toValueTree()));
    for (const char* child : { "nodes", "edges", "descriptors" })
        EXPECT_EQ(tree.getChildWithName(child).getNumChildren(), 0) << child;
}

TEST_F(GraphTree, NoGraphLeavesTheTargetAsItWas)
{
    tree.setProperty("kept", 1, nullptr);
    // A deep copy is needed: a plain assignment would share the data with tree, and the final
    // comparison would hold whatever the call did.
    const auto before = tree.createCopy();
    const auto report = serializeGraphToValueTree(nullptr, &states, settings, tree, "Patch");
    EXPECT_FALSE(report.ok);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].kind, static_cast<int>(Kind::GraphUnavailable));
    EXPECT_EQ(report.problems[0].scope, "Patch");
    EXPECT_EQ(report.problems[0].detail, "The graph pointer is null.");
    EXPECT_TRUE(report.problems[0].source.isEmpty() && report.problems[0].target.isEmpty());
    EXPECT_TRUE(tree.isEquivalentTo(before));
}

TEST_F(GraphTree, NodesEdgesAndDescriptorsAreLaidOutByUuid)
{
    auto first = addModule(graph, "GainProcessor", "First");
    auto sub = addSubmodule(graph, "Verb");
    auto values = makeValuesModule(graph);
    values->name = "Values";
    values->muted = true;
    values->setPinFamilySize("inputs", 3);
    graph.addNode(values);
    connectByText(graph, *first, "out", *values, "inputs.in3.audio");
    states[first->uuid] = std::make_unique<GraphCore::NodeEditorState>();
    states[first->uuid]->position = { 12.0f, 34.0f };
    // Of three editor states only the first can be written: this one belongs to no module in the
    // graph, and the next entry is a null pointer. Both must be skipped, which leaves one
    // descriptor.
    states[graph.generateUuid()] = std::make_unique<GraphCore::NodeEditorState>(); // a module no longer there
    states[values->uuid] = nullptr;

    const auto report = write();
    ASSERT_TRUE(report.ok) << report.toText();
    EXPECT_EQ(report.modulesSeen, 3);
    EXPECT_EQ(report.modulesWritten, 3);
    EXPECT_EQ(report.connectionsWritten, 1);

    const auto nodes = tree.getChildWithName("nodes");
    ASSERT_EQ(nodes.getNumChildren(), 3);
    EXPECT_EQ(nodes.getChild(0).getType().toString(), "GainProcessor");
    EXPECT_EQ(nodes.getChild(0)["id"].toString(), text(first->uuid));
    EXPECT_EQ(nodes.getChild(0)["id"].toString(), nodes.getChild(0)["id"].toString().toLowerCase());

    const auto subNode = nodes.getChild(1);
    EXPECT_EQ(subNode.getType().toString(), "SubmoduleProcessor");
    EXPECT_EQ(subNode.getPropertyName(0).toString(), "id");
    EXPECT_EQ(subNode.getPropertyName(1).toString(), "name");
    EXPECT_EQ(subNode.getPropertyName(2).toString(), "muted");
    EXPECT_EQ(subNode["submoduleName"].toString(), "Submodule");
    const auto holder = subNode.getChild(subNode.getNumChildren() - 1);
    ASSERT_TRUE(holder.hasType("submodule-graph"));
    ASSERT_EQ(holder.getNumChildren(), 1);
    // The nested graph sits under a holder child and repeats the whole layout, with type
    // GraphState; the outermost tree keeps the type its caller gave it, here graph.
    EXPECT_TRUE(holder.getChild(0).hasType("GraphState"));
    EXPECT_EQ(namesOf(holder.getChild(0)).joinIntoString(","), "async,version,<settings>,<nodes>,<edges>,<descriptors>");

    const auto valuesNode = nodes.getChild(2);
    EXPECT_EQ(namesOf(valuesNode).joinIntoString(","), "id,name,muted,<structure>,<params>");
    EXPECT_EQ(valuesNode["name"].toString(), "Values");
    EXPECT_TRUE(static_cast<bool>(valuesNode["muted"]));

    const auto edges = tree.getChildWithName("edges");
    ASSERT_EQ(edges.getNumChildren(), 1);
    const auto edge = edges.getChild(0);
    EXPECT_TRUE(edge.hasType("edge"));
    EXPECT_EQ(namesOf(edge).joinIntoString(","), "id,src,srcPin,dst,dstPin");
    EXPECT_EQ(edge["id"].toString(), text(graph.connectionOrder[0]));
    EXPECT_EQ(edge["src"].toString(), text(first->uuid));
    EXPECT_EQ(edge["dst"].toString(), text(values->uuid));
    // The tree stores a pin key, not the pin's uuid, so the key is resolved against the module to
    // check that it leads back to the same pin.
    EXPECT_EQ(resolvePinKey(values, GraphCore::PinSide::Input, edge["dstPin"].toString().toStdString()),
              graph.edges.at(graph.connectionOrder[0]).targetPin);

    const auto descriptors = tree.getChildWithName("descriptors");
    ASSERT_EQ(descriptors.getNumChildren(), 1);
    EXPECT_EQ(descriptors.getChild(0).getType().toString(), text(first->uuid));
    EXPECT_DOUBLE_EQ(static_cast<double>(descriptors.getChild(0)["nd-position-y"]), 34.0);
}

TEST_F(GraphTree, InconsistentOrdersAreReportedAndTheRestIsWritten)
{
    auto a = addModule(graph, "GainProcessor", "A");
    auto b = addModule(graph, "GainProcessor", "B");
    connectByText(graph, *a, "out", *b, "in");
    const auto edgeId = graph.connectionOrder[0];
    const auto ghostModule = graph.generateUuid();
    const auto ghostEdge = graph.generateUuid();
    // Three inconsistencies follow: a module in the order that does not exist, an edge listed
    // twice and an edge that does not exist. The one real cable and both modules must still come
    // through.
    graph.moduleOrder.push_back(ghostModule);
    graph.connectionOrder.push_back(edgeId);
    graph.connectionOrder.push_back(ghostEdge);

    const auto report = write();
    EXPECT_FALSE(report.ok);
    // Modules are counted per order entry, the missing one included, hence 3. The repeated and the
    // missing edge do not raise the connection count above 1.
    EXPECT_EQ(report.modulesSeen, 3);
    EXPECT_EQ(report.modulesWritten, 2);
    EXPECT_EQ(report.connectionsSeen, 1);
    EXPECT_EQ(report.connectionsWritten, 1);
    EXPECT_EQ(tree.getChildWithName("nodes").getNumChildren(), 2);
    EXPECT_EQ(tree.getChildWithName("edges").getNumChildren(), 1);

    std::vector<juce::String> details;
    for (const auto& problem : report.problems)
        details.push_back(problem.detail);
    // Kinds and details run in parallel: only the missing module has kind 1, while the two
    // mismatches, the duplicate and the missing edge share kind 0. The mismatch of an order is
    // reported before its single entries.
    EXPECT_EQ(kindsOf(report), (std::vector<std::int32_t> { 0, 1, 0, 0, 0 }));
    EXPECT_EQ(details, (std::vector<juce::String> {
                           "The graph module-order sequence does not match the live module set.",
                           "Module order refers to missing node " + text(ghostModule) + ".",
                           "The graph connection-order sequence does not match the live cable set.",
                           "Connection order contains duplicate edge " + text(edgeId) + ".",
                           "Connection order refers to missing edge " + text(ghostEdge) + ".",
                       }));
}

TEST_F(GraphTree, ConnectionsThatCannotBeNamedAreLeftOut)
{
    auto a = addModule(graph, "GainProcessor", "A");
    auto b = addModule(graph, "GainProcessor", "B");
    auto c = addModule(graph, "GainProcessor", "C");
    auto d = addModule(graph, "GainProcessor", "D");
    connectByText(graph, *a, "out", *b, "in");
    connectByText(graph, *b, "out", *c, "in");
    connectByText(graph, *a, "out", *c, "in");
    connectByText(graph, *c, "out", *d, "in");
    const auto order = graph.connectionOrder;
    const auto goneModule = graph.generateUuid();
    const auto gonePin = graph.generateUuid();
    // Three of the four cables are broken in different ways: the first loses its target pin, the
    // second its source module, the third its source pin. The edge map keeps its ids and still
    // matches the order, so no order problem joins the three expected ones.
    graph.edges.at(order[0]).targetPin = gonePin;
    graph.edges.at(order[1]).sourceNode = goneModule;
    graph.edges.at(order[2]).sourcePin = gonePin;
    const auto sourcePinOfFirst = graph.edges.at(order[1]).sourcePin;

    const auto report = write();
    EXPECT_FALSE(report.ok);
    EXPECT_EQ(report.connectionsSeen, 4);
    EXPECT_EQ(report.connectionsWritten, 1);
    ASSERT_EQ(tree.getChildWithName("edges").getNumChildren(), 1);
    EXPECT_EQ(tree.getChildWithName("edges").getChild(0)["id"].toString(), text(order[3]));

    ASSERT_EQ(kindsOf(report), (std::vector<std::int32_t> { 5, 2, 4 }));
    const auto& missingTarget = report.problems[0];
    EXPECT_EQ(missingTarget.scope, "Patch");
    // The intact end is named by module name and pin key. At the broken end the module is still
    // known, but the pin has no key any more and is shown by its uuid.
    EXPECT_EQ(missingTarget.source, "A." + juce::String(makePinKey(a, GraphCore::PinSide::Output,
                                                                   graph.edges.at(order[0]).sourcePin)));
    EXPECT_EQ(missingTarget.target, "B.<pin " + text(gonePin) + ">");
    EXPECT_EQ(missingTarget.detail, "Edge " + text(order[0]) + " refers to target pin " + text(gonePin)
                                        + ", which is absent from the target module's current input schema.");

    const auto& missingSource = report.problems[1];
    // With the module gone there is no name either, so both parts of the source are uuids.
    EXPECT_EQ(missingSource.source, text(goneModule) + ".<pin " + text(sourcePinOfFirst) + ">");
    EXPECT_EQ(missingSource.detail, "Edge " + text(order[1]) + " refers to source node " + text(goneModule) + ".");

    EXPECT_EQ(report.problems[2].detail, "Edge " + text(order[2]) + " refers to source pin " + text(gonePin)
                                             + ", which is absent from the source module's current output schema.");
}

TEST_F(GraphTree, ProblemsInsideSubmodulesNameTheirPath)
{
    auto outer = addSubmodule(graph, "Verb");
    auto inner = addSubmodule(outer->nestedGraph, "Inner");
    auto unnamed = addSubmodule(inner->nestedGraph, "");
    // Without a name the scope path uses the type name, as SubmoduleProcessor in the first
    // expected scope shows.
    unnamed->name.clear();
    // A missing module is put at the end of each nested order, after any submodule there. The
    // nested graph is therefore written first, and the problems come out from the deepest level
    // up.
    for (auto* nested : { &outer->nestedGraph, &inner->nestedGraph, &unnamed->nestedGraph })
        nested->moduleOrder.push_back(nested->generateUuid());

    const auto report = write("Patch");
    EXPECT_FALSE(report.ok);
    std::vector<juce::String> scopes;
    // Each nested graph also reports that its order does not match, with another kind; the filter
    // leaves one entry per graph.
    for (const auto& problem : report.problems)
        if (problem.kind == static_cast<int>(Kind::ModuleNotSerializable))
            scopes.push_back(problem.scope);
    EXPECT_EQ(scopes, (std::vector<juce::String> { "Patch / Verb / Inner / SubmoduleProcessor", "Patch / Verb / Inner",
                                                   "Patch / Verb" }));
    // Three submodules and three missing entries make 6 seen; only the submodules are written.
    // Nested counts are added to the outer report.
    EXPECT_EQ(report.modulesSeen, 6);
    EXPECT_EQ(report.modulesWritten, 3);
}

TEST_F(GraphTree, ParameterEditsReplaceOneParamsChild)
{
    auto outerGain = addModule(graph, "GainProcessor", "Outer");
    auto sub = addSubmodule(graph, "Verb");
    auto innerGain = addModule(sub->nestedGraph, "GainProcessor", "InnerGain");
    auto label = std::make_shared<LabelModule>(&graph);
    label->initialiseNode();
    graph.addNode(label);
    ASSERT_TRUE(write().ok);
    const auto labelNode = [this] { return tree.getChildWithName("nodes").getChild(2); };
    EXPECT_EQ(namesOf(labelNode()).joinIntoString(","), "id,name,muted,<extra>");

    // A module inside a submodule, reached in its own graph: the tree is then what a full write gives.
    moveParametersOffTheirDefaults(*innerGain, 0.3f);
    // The nested graph is passed together with the outermost tree; the node is found by its uuid
    // inside the submodule's part of it. Comparing with a full write shows that nothing else was
    // disturbed.
    EXPECT_TRUE(updateNodeParamsInGraphTree(&sub->nestedGraph, innerGain->uuid, tree));
    juce::ValueTree full { "graph" };
    ASSERT_TRUE(serializeGraphToValueTree(&graph, &states, settings, full, "Patch").ok);
    EXPECT_TRUE(tree.isEquivalentTo(full));
    moveParametersOffTheirDefaults(*outerGain, 0.9f);
    EXPECT_TRUE(updateNodeParamsInGraphTree(&graph, outerGain->uuid, tree));
    ASSERT_TRUE(serializeGraphToValueTree(&graph, &states, settings, full, "Patch").ok);
    EXPECT_TRUE(tree.isEquivalentTo(full));

    // A first stored parameter is appended last; when nothing is stored any more the old child goes.
    ASSERT_TRUE(label->parameters.find("label")->setTextValue("hello"));
    EXPECT_TRUE(updateNodeParamsInGraphTree(&graph, label->uuid, tree));
    EXPECT_EQ(namesOf(labelNode()).joinIntoString(","), "id,name,muted,<extra>,<params>");
    EXPECT_EQ(labelNode().getChildWithName("params").getChild(0)["value"].toString(), "hello");
    ASSERT_TRUE(label->parameters.find("label")->setTextValue(""));
    // Removing the child also counts as a successful update, so the result is true although
    // nothing is stored.
    EXPECT_TRUE(updateNodeParamsInGraphTree(&graph, label->uuid, tree));
    EXPECT_EQ(namesOf(labelNode()).joinIntoString(","), "id,name,muted,<extra>");

    // Nothing to update: the caller rewrites the whole tree.
    const auto before = tree.createCopy();
    // Added to the graph after the last write, so the tree has no node for it and the update must
    // refuse.
    auto late = addModule(graph, "GainProcessor", "Late");
    EXPECT_FALSE(updateNodeParamsInGraphTree(&graph, late->uuid, tree));
    EXPECT_FALSE(updateNodeParamsInGraphTree(&graph, innerGain->uuid, tree)); // not in this graph
    EXPECT_FALSE(updateNodeParamsInGraphTree(nullptr, outerGain->uuid, tree));
    juce::ValueTree invalid;
    EXPECT_FALSE(updateNodeParamsInGraphTree(&graph, outerGain->uuid, invalid));
    EXPECT_TRUE(tree.isEquivalentTo(before));
}

std::vector<std::vector<float>> render(GraphCore::Graph& graph)
{
    return renderTestTones(graph, 1024);
}

TEST(GraphTreeRoundTrip, TheRestoreRebuildsWhatTheWriterWrote)
{
    RoundTripGraph original;
    juce::ValueTree tree { "graph" };
    const auto written = serializeGraphToValueTree(&original.graph, &original.states, original.settings, tree, "Patch");
    ASSERT_TRUE(written.ok) << written.toText();
    EXPECT_EQ(written.modulesWritten, static_cast<int>(original.typesMade.size()) + 1);
    // The tree the restore tests are fed is this same layout.
    EXPECT_TRUE(withoutDescriptors(tree).isEquivalentTo(
        withoutDescriptors(graphTreeOf(original.graph, &original.states, original.settings))));

    GraphCore::Graph restored;
    GraphCore::NodeEditorStateMap states;
    GraphCore::GraphSettings settings;
    const auto report = restoreGraphFromValueTree(tree, &restored, &states, settings, GraphRestoreSource::ProjectState,
                                                  "DAW/session state", "Patch");
    ASSERT_TRUE(report.complete) << report.toText();
    EXPECT_EQ(report.modulesRestored, written.modulesWritten);
    EXPECT_EQ(report.connectionsRestored, written.connectionsWritten);
    EXPECT_EQ(describeGraph(restored), describeGraph(original.graph));
    // The order lists hold uuids, so equality here means that the restore keeps the ids of the
    // outer graph's modules and edges instead of making new ones.
    EXPECT_EQ(restored.moduleOrder, original.graph.moduleOrder);
    EXPECT_EQ(restored.connectionOrder, original.graph.connectionOrder);
    EXPECT_EQ(settings, original.settings);
    expectConsistentGraph(restored);

    // The tree comparisons leave the outer descriptors out, so the editor states are compared here
    // entry by entry. The lookup by the original id works only because module ids survive the
    // restore.
    ASSERT_EQ(states.size(), original.states.size());
    for (const auto& [id, state] : original.states)
    {
        ASSERT_TRUE(states.contains(id));
        EXPECT_EQ(states.at(id)->position, state->position);
        EXPECT_EQ(states.at(id)->selected, state->selected);
        EXPECT_TRUE(states.at(id)->nodeData.isEquivalentTo(state->nodeData));
    }
    auto* sub = dynamic_cast<Quillmere::Processors::SubmoduleProcessor*>(firstOfType(restored, "SubmoduleProcessor").get());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->submoduleName, "Inner patch");
    // The submodule has settings and editor states of its own, which must come back from the
    // nested graph and not from the outer one.
    EXPECT_EQ(sub->settings.modulationResolutionDivider, 1);
    ASSERT_EQ(sub->nodeEditorStates.size(), 1u);
    EXPECT_FLOAT_EQ(sub->nodeEditorStates.begin()->second->position.y, 50.0f);

    // Writing the restored graph must give the same tree again; a value lost or changed on the way
    // back would show here even if the descriptions do not cover it.
    juce::ValueTree again { "graph" };
    ASSERT_TRUE(serializeGraphToValueTree(&restored, &states, settings, again, "Patch").ok);
    EXPECT_TRUE(withoutDescriptors(again).isEquivalentTo(withoutDescriptors(tree)));
    // The last check compares sound instead of data: the rendered samples must match exactly, with
    // no tolerance.
    EXPECT_EQ(render(restored), render(original.graph));
}

} // namespace
