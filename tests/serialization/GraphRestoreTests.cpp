/*
 * Exercises the restoring of a module graph from saved JSON or from a ValueTree, and pins down
 * which problems a damaged save reports and in what order. The tests call the restore functions
 * through one fixture that owns the destination graph, the editor states and the settings, so a
 * second restore in the same test acts on what the first one left behind. A root that cannot be
 * read leaves the destination as it was, while an accepted root replaces its contents even if no
 * entry succeeds. Module entries are handled first, then cables, then editor descriptors, and the
 * expected problem lists rely on that order. Later tests cover publishing a staged graph, nested
 * submodule graphs and queued parameter values.
 */
#include "GraphTestSupport.h"

#include "graphcore/ParameterChangeBatch.h"
#include "processors/ModuleSampleDriver.h"
#include "processors/basic/LoopSamplerProcessor.h"
#include "processors/basic/SubmoduleProcessor.h"

using namespace Vostrelle;
using namespace Vostrelle::Quillmere::Serialization;
using namespace Vostrelle::Quillmere::Testing;
using GraphCore::PinSide;
using Kind = GraphRestoreProblemKind;

namespace
{

// Adds structural changes and value changes into one counter, so a count of zero proves that
// neither kind of notification arrived.
struct CountingListener : GraphCore::Graph::Listener
{
    void graphChanged(const GraphCore::GraphChange&) override { ++changes; }
    void parameterValueChanged(GraphCore::NodeProcessor*, GraphCore::Parameter*, const std::string&) override { ++changes; }
    int changes = 0;
};

// GoogleTest builds a new fixture for each test, so graph, states and settings start from their
// defaults every time and nothing leaks from one test into the next.
struct Restore : ::testing::Test
{
    GraphCore::Graph graph;
    GraphCore::NodeEditorStateMap states;
    GraphCore::GraphSettings settings;

    // The report passed in already carries its source and label, and the restore adds its findings
    // to it. The scope is the prefix that the problems of the outermost graph should show.
    GraphRestoreReport restoreJson(const juce::String& text, const juce::String& scope = "Patch")
    {
        return restoreGraphFromVar(parseJson(text), &graph, &states, settings,
                                   GraphRestoreReport { GraphRestoreSource::Patch, "P" }, scope);
    }

    GraphRestoreReport restoreTree(const juce::ValueTree& tree)
    {
        return restoreGraphFromValueTree(tree, &graph, &states, settings, GraphRestoreSource::ProjectState,
                                         "DAW/session state", "Patch");
    }

    // Walks the node map and returns null when no module has the name, so a caller that
    // dereferences the result at once depends on the name being there. The returned pointer shares
    // ownership and can keep a module alive after a later restore has replaced it.
    std::shared_ptr<GraphCore::NodeProcessor> byName(const std::string& name)
    {
        for (const auto& [id, module] : graph.nodes)
            if (module->name == name)
                return module;
        return nullptr;
    }

    // Keeps the order and the repeats of the report, so comparing against a literal list checks
    // the number of problems and their sequence as well as their wording.
    static std::vector<std::string> details(const GraphRestoreReport& report)
    {
        std::vector<std::string> texts;
        for (const auto& problem : report.problems)
            texts.push_back(problem.detail.toStdString());
        return texts;
    }
};

// The destination is given a module, an editor state and a non-default divider first, so that a
// restore which cleared or reset any of them too early would be noticed.
TEST_F(Restore, UnreadableRootsChangeNothing)
{
    auto gain = addModule(graph, "GainProcessor");
    states[gain->uuid] = std::make_unique<GraphCore::NodeEditorState>();
    settings.modulationResolutionDivider = 16;
    const auto before = describeGraph(graph);

    // The three roots fail for different reasons: an array instead of an object, no edges at all,
    // and edges that are an object rather than an array. Each must yield exactly one problem and
    // leave all three destinations alone.
    for (const auto* text : { "[1, 2]", R"({"nodes": []})", R"({"nodes": [], "edges": {}})" })
    {
        const auto report = restoreJson(text);
        EXPECT_FALSE(report.accepted || report.loaded);
        ASSERT_EQ(report.problems.size(), 1u);
        EXPECT_EQ(report.problems[0].kind, static_cast<int>(Kind::InvalidData));
        EXPECT_EQ(describeGraph(graph), before);
        EXPECT_EQ(states.size(), 1u);
        EXPECT_EQ(settings.modulationResolutionDivider, 16);
    }
    EXPECT_EQ(details(restoreTree({})), std::vector<std::string> { "The saved graph ValueTree is invalid." });
    EXPECT_EQ(describeGraph(graph), before);

    // With no destination graph the problem is filed under "Patch", although the caller passed
    // "Elsewhere" as the scope.
    const auto noDestination = restoreGraphFromValueTree(graphTreeOf(graph), nullptr, &states, settings,
                                                         GraphRestoreSource::ProjectState, "", "Elsewhere");
    ASSERT_EQ(noDestination.problems.size(), 1u);
    EXPECT_EQ(noDestination.problems[0].scope, "Patch");
    EXPECT_EQ(noDestination.problems[0].detail, "The destination graph is unavailable.");
}

// Two arrays are enough for the root to be accepted. From then on the old gain module is gone,
// even though not one of the three entries can be built, and loaded is true while complete is
// false.
TEST_F(Restore, AcceptedFormsPublishEvenWhenEverythingFails)
{
    addModule(graph, "GainProcessor");
    const auto report = restoreJson(R"({"nodes": [{"type": "NoSuchProcessor", "name": "A"}, {"type": "", "name": "B"}, 4],
        "edges": [{"from": "A.out", "to": "B.in"}, {"from": "A.out", "to": "Bin"}, "x"]})");
    EXPECT_TRUE(report.loaded);
    EXPECT_FALSE(report.complete);
    EXPECT_TRUE(graph.nodes.empty());
    // Entries that are not objects count as expected too: the bare 4 makes the third module and
    // the bare "x" the third cable.
    EXPECT_EQ(report.modulesExpected, 3);
    EXPECT_EQ(report.modulesRestored, 0);
    EXPECT_EQ(report.connectionsExpected, 3);
    // Cables are examined in two passes. Malformed entries are reported while the list is read,
    // and only then are the endpoints looked up, so the well-formed first cable A.out to B.in
    // comes last. "Bin" fails in the first pass because it has no full stop between module and
    // pin.
    EXPECT_EQ(details(report), (std::vector<std::string> {
                                   "The processor type is not registered in this build.",
                                   "The processor type is not registered in this build.",
                                   "The module entry is not an object.",
                                   "The cable endpoint syntax is invalid.",
                                   "The cable entry is not an object.",
                                   "The source module was not restored.",
                               }));
    EXPECT_EQ(report.problems[0].module, "A (NoSuchProcessor)");
    EXPECT_EQ(report.problems[2].module, "<invalid module>");
    EXPECT_EQ(report.problems[3].target, "Bin");
    EXPECT_EQ(report.problems[4].source, "<invalid>");

    GraphCore::Graph other;
    addModule(other, "GainProcessor");
    // A tree without a nodes child is still accepted, unlike JSON without edges, so the
    // destination is emptied and the gap is reported as a problem. The null passed for the editor
    // states shows that they are optional.
    juce::ValueTree noNodes { "graph" };
    noNodes.appendChild(juce::ValueTree("edges"), nullptr);
    EXPECT_EQ(details(restoreGraphFromValueTree(noNodes, &other, nullptr, settings, GraphRestoreSource::ProjectState, "", "Patch")),
              std::vector<std::string> { "The saved state has no nodes collection." });
    EXPECT_TRUE(other.nodes.empty());
}

// Of the seven cables the first and the last succeed, and the five between them each fail for one
// reason. The last one also shows that earlier failures do not stop the list, and that a cable can
// end on the gain pin of a module placed before its source.
TEST_F(Restore, ConnectionsAreCheckedInOrderAndReportedByTheirTexts)
{
    const auto report = restoreJson(R"({"nodes": [
            {"type": "GainProcessor", "name": "G"}, {"type": "AddProcessor", "name": "M"}],
        "edges": [
            {"from": "G.out", "to": "M.in1"}, {"from": "G.out", "to": "M.in1"}, {"from": "X.out", "to": "M.in2"},
            {"from": "G.out", "to": "Y.in"}, {"from": "G.nothing", "to": "M.in2"}, {"from": "G.out", "to": "M.in9"},
            {"from": "M.out", "to": "G.gain"}]})");
    EXPECT_EQ(report.connectionsExpected, 7);
    EXPECT_EQ(report.connectionsRestored, 2);
    EXPECT_EQ(details(report), (std::vector<std::string> {
                                   "The connection is duplicated in the saved state.",
                                   "The source module was not restored.",
                                   "The target module was not restored.",
                                   "The saved source pin no longer exists on this module.",
                                   "The saved target pin no longer exists on this module.",
                               }));
    EXPECT_EQ(report.problems[0].kind, static_cast<int>(Kind::ConnectionRejected));
    // Cuts the text from after "Problems:" to the first line break followed by three spaces, which
    // leaves only the heading of problem 1 without its indented details.
    EXPECT_EQ(report.toText().fromFirstOccurrenceOf("Problems:", false, false).upToFirstOccurrenceOf("\n   ", false, false),
              "\n\n1. [Patch] Connection was rejected: G.out -> M.in1");
    EXPECT_EQ(graph.connectionOrder.size(), 2u);
    // The refused cables leave no gaps in the order, so the seventh saved cable sits at index 1.
    EXPECT_EQ(graph.edges.at(graph.connectionOrder[1]).targetNode, byName("G")->uuid);
}

// JSON cables and descriptors refer to modules by name, so every restore may give out new ids as
// long as the editor states are keyed again by the new ones. The odd descriptor type "whatever" is
// accepted, since the node name alone ties a descriptor to its module.
TEST_F(Restore, JsonRestoresGetNewIdsAndTheEditorStatesFollowByName)
{
    const juce::String text = R"({"nodes": [{"type": "GainProcessor", "name": "G"}, {"type": "PassthroughProcessor", "name": "P"}],
        "edges": [{"from": "P.out", "to": "G.in"}],
        "descriptors": [{"type": "whatever", "node": "G", "nd-position-x": 12.5, "nd-selected": true},
                        {"type": "descriptor", "node": "Missing"}]})";
    auto report = restoreJson(text);
    EXPECT_FALSE(report.complete); // the missing descriptor's module counts
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].kind, static_cast<int>(Kind::DescriptorModuleMissing));
    EXPECT_TRUE(report.toText().contains("Editor descriptor refers to missing module \"Missing\"."));
    const auto firstIds = graph.moduleOrder;
    const auto firstEdge = graph.connectionOrder;
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states.begin()->first, byName("G")->uuid);
    EXPECT_EQ(states.begin()->second->node, byName("G"));
    EXPECT_FLOAT_EQ(states.begin()->second->position.x, 12.5f);
    EXPECT_TRUE(states.begin()->second->selected);

    // The same text goes over the graph it has just produced. Both id lists must differ from the
    // first run, and the state must be found under the new id of G rather than under the old one.
    report = restoreJson(text);
    EXPECT_NE(graph.moduleOrder, firstIds);
    EXPECT_NE(graph.connectionOrder, firstEdge);
    EXPECT_EQ(graph.nodes.at(graph.moduleOrder[0])->name, "G"); // module order is entry order
    EXPECT_EQ(states.begin()->first, byName("G")->uuid);
}

// A tree stores ids, and these must come back unchanged. Restoring it twice over a graph that
// already holds the same ids must not count as duplication, because ids are only compared within
// the saved data.
TEST_F(Restore, TreeRestoresKeepIdsAndCompareIdTextsAsWritten)
{
    auto gain = addModule(graph, "GainProcessor", "G");
    auto pass = addModule(graph, "PassthroughProcessor", "P");
    connectByText(graph, *pass, "out", *gain, "in");
    states[gain->uuid] = std::make_unique<GraphCore::NodeEditorState>();
    auto tree = graphTreeOf(graph, &states);
    const auto ids = graph.moduleOrder;
    const auto edgeIds = graph.connectionOrder;

    EXPECT_TRUE(restoreTree(tree).complete);
    EXPECT_EQ(graph.moduleOrder, ids);
    EXPECT_EQ(graph.connectionOrder, edgeIds);
    EXPECT_TRUE(restoreTree(tree).complete);
    EXPECT_EQ(graph.moduleOrder, ids);

    // Upper case in braces still reads as the same uuid for the node and for a descriptor, but an edge must
    // spell the id exactly as the node does.
    const auto upper = "{" + juce::String(uuids::to_string(gain->uuid)).toUpperCase() + "}";
    auto nodes = tree.getChildWithName("nodes");
    // Only the node is respelled. The cable still holds the lower-case form without braces, and
    // that mismatch is what makes its target impossible to find below.
    nodes.getChild(0).setProperty("id", upper, nullptr);
    auto descriptors = tree.getChildWithName("descriptors");
    auto descriptor = descriptors.getChild(0).createCopy();
    descriptors.removeAllChildren(nullptr);
    // A descriptor carries its module id as the type of its tree, and the type of a ValueTree is
    // fixed once it is made. The respelled one is therefore built as a new tree that takes over
    // the copied properties.
    juce::ValueTree renamed { juce::Identifier(upper) };
    renamed.copyPropertiesAndChildrenFrom(descriptor, nullptr);
    descriptors.appendChild(renamed, nullptr);
    auto report = restoreTree(tree);
    EXPECT_EQ(details(report), std::vector<std::string> { "The target module was not restored." });
    // When the target module cannot be found the problem shows the id text of the cable as it was
    // saved, since there is no module to take a name from. The pin follows in the stored form used
    // by trees, not as "in".
    EXPECT_EQ(report.problems[0].target, juce::String(uuids::to_string(gain->uuid)) + ".group:builtin:0");
    EXPECT_TRUE(graph.nodes.contains(gain->uuid));
    EXPECT_TRUE(states.contains(gain->uuid));

    // A UUID has 32 hexadecimal digits. The first text has 31, the second 33, and the third is
    // short and contains a letter that is not a digit, so neither length nor braces alone may let
    // an id through.
    for (const auto* id : { "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0", "{0123-x}" })
    {
        nodes.getChild(0).setProperty("id", id, nullptr);
        report = restoreTree(tree);
        // Only the first problem is checked, because the cable that pointed at this module fails
        // as well. The label is built from the saved name and type, which stay readable when the
        // id is not.
        EXPECT_EQ(report.problems[0].detail, "The saved module UUID is invalid.") << id;
        EXPECT_EQ(report.problems[0].module, "G (GainProcessor)");
    }
}

// Repeated and unreadable cable ids are treated differently: a repeat loses the cable, while an id
// that cannot be read costs nothing and the cable is still made.
TEST_F(Restore, TreeEdgesWithRepeatedOrUnreadableIds)
{
    auto add = addModule(graph, "AddProcessor", "M");
    auto pass = addModule(graph, "PassthroughProcessor", "P");
    connectByText(graph, *pass, "out", *add, "in1");
    connectByText(graph, *pass, "out", *add, "in2");
    auto tree = graphTreeOf(graph);
    auto edges = tree.getChildWithName("edges");
    // The cable to in2 takes over the id of the cable to in1. The first holder keeps it and the
    // second is refused, although the two connect different pins.
    edges.getChild(1).setProperty("id", edges.getChild(0)["id"], nullptr);
    auto report = restoreTree(tree);
    EXPECT_EQ(details(report), std::vector<std::string> { "The saved edge UUID is duplicated." });
    // Here the source module exists, so the report shows its name P instead of the id text from
    // the tree.
    EXPECT_EQ(report.problems[0].source, "P.group:builtin:0");

    edges.getChild(1).setProperty("id", "not a uuid", nullptr);
    report = restoreTree(tree);
    EXPECT_TRUE(report.complete) << report.toText();
    EXPECT_EQ(graph.edges.size(), 2u);
}

// The first entry with an id wins. Of four entries, the second copy of each module is refused,
// which leaves two modules and the one cable that refers to them by id.
TEST_F(Restore, RepeatedModuleIdsInATreeAreRefused)
{
    auto first = addModule(graph, "MixerProcessor", "A");
    auto pass = addModule(graph, "PassthroughProcessor", "P");
    connectByText(graph, *pass, "out", *first, "inputs.in1.audio");
    auto tree = graphTreeOf(graph);
    auto nodes = tree.getChildWithName("nodes");
    auto repeat = nodes.getChild(0).createCopy();
    repeat.setProperty("name", "B", nullptr);
    nodes.appendChild(repeat, nullptr);
    nodes.appendChild(nodes.getChild(1).createCopy(), nullptr);

    const auto report = restoreTree(tree);
    EXPECT_EQ(details(report), (std::vector<std::string> { "The saved module UUID is duplicated.",
                                                           "The saved module UUID is duplicated." }));
    EXPECT_EQ(report.problems[0].module, "B (MixerProcessor)");
    EXPECT_EQ(report.modulesExpected, 4);
    EXPECT_EQ(report.modulesRestored, 2);
    EXPECT_EQ(report.connectionsRestored, 1);
    EXPECT_EQ(byName("A")->uuid, first->uuid);
    expectConsistentGraph(graph);
    // The pin index of the graph must hold exactly the pins of the two remaining modules. A larger
    // number would mean that a refused copy had left pins registered behind it.
    EXPECT_EQ(graph.pins.size(), byName("A")->inputPins.size() + byName("A")->outputPins.size()
                                     + byName("P")->inputPins.size() + byName("P")->outputPins.size());
}

// Full stops and spaces are dropped from names, so "Lead.Gain 1" becomes "LeadGain1" and clashes
// with its neighbour; a digit is appended to one of them, which gives "LeadGain11". Cables are
// matched against the names as stored, so the one to "LeadGain1.in" still finds its module.
TEST_F(Restore, RestoredNamesAreSanitisedAndUniqueSoTheirCablesSurviveTheNextSave)
{
    auto report = restoreJson(R"({"nodes": [{"type": "GainProcessor", "name": "Lead.Gain 1"},
            {"type": "GainProcessor", "name": "LeadGain1"}, {"type": "PassthroughProcessor", "name": "P"}],
        "edges": [{"from": "P.out", "to": "Lead.Gain 1.in"}, {"from": "P.out", "to": "LeadGain1.in"}]})");
    // The stored name "Lead.Gain 1" cannot be addressed by a cable: it splits at its first full stop.
    EXPECT_EQ(details(report), std::vector<std::string> { "The target module was not restored." });
    EXPECT_EQ(report.problems[0].target, "Lead.Gain 1.in");
    expectConsistentGraph(graph);
    EXPECT_NE(byName("LeadGain1"), nullptr);
    EXPECT_NE(byName("LeadGain11"), nullptr);

    // What this graph writes reads back whole.
    const auto text = serializeGraphToJsonText(&graph, &states, settings);
    const auto before = describeGraph(graph);
    // The second pass is compared by description, since the ids are new. Completeness here proves
    // that each cleaned name can be addressed by a cable.
    report = loadPatchGraphText(text, &graph, &states, settings, GraphRestoreSource::Patch, "", "Patch");
    EXPECT_TRUE(report.complete) << report.toText();
    EXPECT_EQ(describeGraph(graph), before);

    // The tree form, which has no name checks of its own, gets the same treatment.
    auto tree = graphTreeOf(graph);
    auto nodes = tree.getChildWithName("nodes");
    // "X.Y" is cleaned to "XY" and then meets a real "XY", so one of the pair ends up as "XY1".
    // The third module has no name at all and receives "passthrough". The cables survive the
    // renaming because a tree refers to modules by id.
    nodes.getChild(0).setProperty("name", "X.Y", nullptr);
    nodes.getChild(1).setProperty("name", "XY", nullptr);
    nodes.getChild(2).removeProperty("name", nullptr);
    EXPECT_TRUE(restoreTree(tree).complete);
    expectConsistentGraph(graph);
    EXPECT_NE(byName("XY"), nullptr);
    EXPECT_NE(byName("XY1"), nullptr);
    EXPECT_NE(byName("passthrough"), nullptr);
}

// The highest member key that can be read sets the family size, so "in7" gives A seven inputs
// although "in2" to "in6" are not stored. Keys that are not members, such as "x", are passed over
// without a problem, and so is the audio value that belongs to no parameter.
TEST_F(Restore, FamilySizesAndMemberValuesFromJson)
{
    const auto report = restoreJson(R"({"nodes": [
        {"type": "MixerProcessor", "name": "A", "inputs": {"in1": {"gain": -6}, "in7": {"gain": -12, "audio": 1}, "x": {}}},
        {"type": "MixerProcessor", "name": "B", "inputs": {"x": {}}},
        {"type": "MixerProcessor", "name": "C", "inputs": {"in99999999999": {}}, "params": {"inputs[1].gain": -3}},
        {"type": "MixerProcessor", "name": "D", "inputs": 5, "params": {"inputs[1].gain": -3},
         "inputs ": {"in1": {"gain": -9}}}],
        "edges": []})");
    EXPECT_TRUE(report.complete) << report.toText();
    // Members are counted from 0 here but from 1 in the saved ids: member 0 is "inputs[1].gain"
    // and member 6 is the value stored under "in7". The name and the parameter must both exist, as
    // neither lookup is checked.
    const auto gainOf = [&](const std::string& name, int member) {
        auto module = byName(name);
        return module->parameters.find(GraphCore::makePinFamilyMemberId("inputs", member, "gain"))->value;
    };
    EXPECT_EQ(byName("A")->getInputsFamilySize(), 7);
    EXPECT_FLOAT_EQ(gainOf("A", 0), -6.0f);
    EXPECT_FLOAT_EQ(gainOf("A", 6), -12.0f);
    EXPECT_EQ(byName("B")->getInputsFamilySize(), 1); // its minimum
    EXPECT_EQ(byName("C")->getInputsFamilySize(), 1); // no member key parses
    // The number in "in99999999999" is too large for a 32-bit integer, so it neither grows the
    // family nor stops the value under params from being applied.
    EXPECT_FLOAT_EQ(gainOf("C", 0), -3.0f);
    EXPECT_EQ(byName("D")->getInputsFamilySize(), 1); // not an object: left as built
    // The key "inputs " with its trailing space is not taken for "inputs", otherwise the gain
    // would read -9 instead of -3.
    EXPECT_FLOAT_EQ(gainOf("D", 0), -3.0f);
}

// Stored settings replace the old ones as a whole instead of being merged. The text mentions one
// divider, yet the automation divider falls from 8 to its default of 4 and the flag returns to
// false.
TEST_F(Restore, SettingsAreReplacedWholeOnlyWhenStored)
{
    settings.automationResolutionDivider = 8;
    settings.forceAudioRateModulationFromAudioInputs = true;
    restoreJson(R"({"nodes": [], "edges": [], "settings": {"modulationResolutionDivider": 2}})");
    EXPECT_EQ(settings.automationResolutionDivider, 4);
    EXPECT_EQ(settings.modulationResolutionDivider, 2);
    EXPECT_FALSE(settings.forceAudioRateModulationFromAudioInputs);
    // A value that is not an object still counts as stored, so it puts the defaults back and the
    // divider goes from 2 to 4.
    restoreJson(R"({"nodes": [], "edges": [], "settings": "junk"})");
    EXPECT_EQ(settings.modulationResolutionDivider, 4);
}

// The one saved module has an unregistered type, which sets off a chain: the module problem, the
// cable entry that is no object, the cable whose module is absent, and the descriptor that names
// it. The numbers are the raw kind values, so renumbering the enumeration breaks this test.
TEST_F(Restore, ProblemOrderFollowsTheStages)
{
    const auto report = restoreJson(R"({"nodes": [{"type": "Nope", "name": "A"}],
        "edges": [3, {"from": "A.out", "to": "A.in"}], "descriptors": [{"node": "A"}]})", "Scope");
    std::vector<int> kinds;
    for (const auto& problem : report.problems)
    {
        kinds.push_back(problem.kind);
        EXPECT_EQ(problem.scope, "Scope");
    }
    EXPECT_EQ(kinds, (std::vector<int> { 1, 7, 3, 8 }));
}

// Publishing moves the staged modules into the live graph without telling its listeners. The
// destination keeps its own sample rate but takes over the asyncDispatch flag of the staging
// graph.
TEST_F(Restore, PublicationSwapsContentsQuietlyAndReleasesThePreviousModules)
{
    CountingListener listener;
    graph.addListener(&listener);
    auto old = addModule(graph, "GainProcessor");
    // Only a weak pointer is kept to this module, so it expires as soon as the graph lets go. The
    // other module is held strongly, which allows its inGraph flag to be read afterwards.
    std::weak_ptr<GraphCore::NodeProcessor> released = addModule(graph, "PassthroughProcessor");
    graph.setSampleRate(96000.0f);
    // Setting up the graph may already have notified the listener, so counting begins again just
    // before the publication.
    listener.changes = 0;

    GraphCore::Graph staging;
    auto fresh = addModule(staging, "MixerProcessor");
    staging.asyncDispatch = false;
    publishStagingGraph(staging, graph);

    EXPECT_EQ(listener.changes, 0);
    EXPECT_TRUE(staging.nodes.empty() && staging.pins.empty());
    EXPECT_FALSE(old->inGraph);
    EXPECT_TRUE(released.expired());
    // The module was added to the staging graph, so its back pointer has to be moved to the
    // destination, or it would refer to a graph that no longer contains it.
    EXPECT_EQ(fresh->graph, &graph);
    EXPECT_FALSE(graph.asyncDispatch);
    EXPECT_FLOAT_EQ(graph.sampleRate, 96000.0f);
    expectConsistentGraph(graph);
    graph.removeListener(&listener);
}

// Neither the rate nor the block size is part of the saved text, so both must outlast the
// replacement of the contents, and the restored module must belong to the destination graph.
TEST_F(Restore, RestoredModulesStageAtTheDestinationsRate)
{
    graph.setSampleRate(48000.0f);
    graph.blockSize = 256;
    restoreJson(R"({"nodes": [{"type": "GainProcessor", "name": "G"}], "edges": []})");
    EXPECT_EQ(byName("G")->graph, &graph);
    EXPECT_FLOAT_EQ(graph.sampleRate, 48000.0f);
    EXPECT_EQ(graph.blockSize, 256);
}

// A loop sampler's buffer holds up to a minute of audio: a restore makes it once, at the size the stored
// values give, in either stored form.
TEST_F(Restore, ALoopSamplerMakesItsBufferOncePerRestore)
{
    using Quillmere::Processors::LoopSamplerProcessor;
    // The rate has to be set before restoring, because the buffer length depends on it: 60000 ms
    // at 48000 Hz spans 2,880,000 samples.
    graph.setSampleRate(48000.0f);
    GraphCore::Graph saved;
    auto looper = addModule(saved, "LoopSamplerProcessor", "Looper");
    looper->setFloatParameterById("maxcapture", 60000.0f);
    looper->setFloatParameterById("capturelength", 20000.0f);
    looper->setFloatParameterById("repeatdiv", 4.0f);

    // Both forms are written from the same saved graph, and the second pass of the loop restores
    // over the sampler that the first one left.
    const auto restoreAs = [&](const char* form) {
        return std::string(form) == "JSON"
                   ? restoreGraphFromVar(serializeGraphToVar(&saved, nullptr, {}), &graph, &states, settings,
                                         GraphRestoreReport { GraphRestoreSource::Patch, "P" }, "Patch")
                   : restoreTree(graphTreeOf(saved));
    };
    for (const char* form : { "JSON", "tree" })
    {
        ASSERT_TRUE(restoreAs(form).complete) << form;
        auto restored = std::dynamic_pointer_cast<LoopSamplerProcessor>(byName("Looper"));
        ASSERT_NE(restored, nullptr) << form;
        // A count above 1 would mean that the buffer was first made from default values and then
        // again from the stored ones.
        EXPECT_EQ(restored->buffersMade(), 1) << form;

        ModuleSampleDriver driver(*restored);
        // Processing a single sample of silence gives the module the chance to react to its
        // parameters. The count must stay at 1, so a size change put off until the first run would
        // show up here.
        driver.run({ 0.0f });
        EXPECT_EQ(restored->buffersMade(), 1) << form;
        EXPECT_EQ(restored->bufferLength, LoopSamplerProcessor::captureBufferLength(60000.0f, 48000.0f)) << form;
        EXPECT_EQ(restored->captureLengthMs.load(), 20000.0f) << form;
    }
}

// A nested graph is restored while its parent module is being read, so the problem with Z comes
// before the one with After. Nested problems carry the stored parent name in their scope, "Patch /
// Sub 1", while the module itself is renamed to "Sub1".
TEST_F(Restore, SubmodulesRestoreTheirNestedGraphsWithScopedProblems)
{
    const auto report = restoreJson(R"({"nodes": [
        {"type": "SubmoduleProcessor", "name": "Sub 1", "stateProps": {"submoduleName": "Inner"},
         "subgraph": {"settings": {"automationResolutionDivider": 16}, "nodes": [
             {"type": "SubmoduleAudioInputProcessor", "name": "In"}, {"type": "GainProcessor", "name": "G"},
             {"type": "Missing", "name": "Z"}, {"type": "SubmoduleAudioOutputProcessor", "name": "Out"}],
           "edges": [{"from": "In.out", "to": "G.in"}, {"from": "G.out", "to": "Out.in"}],
           "descriptors": [{"node": "G"}]}},
        {"type": "SubmoduleProcessor", "name": "Empty"},
        {"type": "Missing", "name": "After"}],
        "edges": [{"from": "Empty.out", "to": "Sub 1.audioIn1"}]})");
    // Only the first two problems are fixed here; what becomes of the cable to "Sub 1.audioIn1" is
    // left open.
    ASSERT_GE(report.problems.size(), 2u);
    EXPECT_EQ(report.problems[0].scope, "Patch / Sub 1");
    EXPECT_EQ(report.problems[0].module, "Z (Missing)");
    EXPECT_EQ(report.problems[1].scope, "Patch");
    EXPECT_EQ(report.problems[1].module, "After (Missing)");
    // The totals include nested modules: three outer entries and four inner ones, of which the two
    // named Missing by type are not restored.
    EXPECT_EQ(report.modulesExpected, 3 + 4);
    EXPECT_EQ(report.modulesRestored, 2 + 3);

    auto* sub = dynamic_cast<Quillmere::Processors::SubmoduleProcessor*>(byName("Sub1").get());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->submoduleName, "Inner");
    EXPECT_EQ(sub->nestedGraph.nodes.size(), 3u);
    EXPECT_EQ(sub->nestedGraph.edges.size(), 2u);
    EXPECT_EQ(sub->settings.automationResolutionDivider, 16);
    EXPECT_EQ(sub->nodeEditorStates.size(), 1u);
    EXPECT_EQ(sub->boundaryPorts.size(), 2u);
    EXPECT_EQ(sub->inputPins.size(), 1u);
    expectConsistentGraph(graph);

    // A submodule saved without a subgraph is not an error. It is restored with an empty nested
    // graph and adds no problem before the one for After.
    auto* empty = dynamic_cast<Quillmere::Processors::SubmoduleProcessor*>(byName("Empty").get());
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->nestedGraph.nodes.empty());
}

// Builds the tree from the inside out: each pass wraps the graph made so far in a submodule and
// puts that into a new outer graph, five levels deeper than the limit.
TEST_F(Restore, NestingBeyondTheLimitIsReportedNotFollowed)
{
    juce::ValueTree level { "GraphState" };
    level.appendChild(juce::ValueTree("nodes"), nullptr);
    level.appendChild(juce::ValueTree("edges"), nullptr);
    for (int i = 0; i < maximumGraphNestingDepth + 5; ++i)
    {
        juce::ValueTree node { "SubmoduleProcessor" };
        // Each level needs a valid id of its own, or the restore would stop at the id and never
        // reach the depth check. The name "S" can repeat because every copy lives in a different
        // graph.
        node.setProperty("id", juce::String(uuids::to_string(graph.generateUuid())), nullptr);
        node.setProperty("name", "S", nullptr);
        juce::ValueTree holder { "submodule-graph" };
        holder.appendChild(level, nullptr);
        node.appendChild(holder, nullptr);
        juce::ValueTree outer { "GraphState" };
        juce::ValueTree nodes { "nodes" };
        nodes.appendChild(node, nullptr);
        outer.appendChild(nodes, nullptr);
        outer.appendChild(juce::ValueTree("edges"), nullptr);
        level = outer;
    }
    const auto report = restoreTree(level);
    EXPECT_TRUE(report.loaded);
    // A single problem shows that reading ends at the first graph beyond the limit. The submodules
    // below it are neither restored nor reported one by one.
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].detail, "The submodule graph is nested too deeply.");
    EXPECT_EQ(report.modulesRestored, maximumGraphNestingDepth);
}

// A text value is converted to the number of the parameter. While a change scope is open the new
// value waits in a queue, so the inner block is needed to close the scope before the final check.
TEST_F(Restore, ParameterValuesQueuedFromVars)
{
    auto mixer = addModule(graph, "MixerProcessor");
    auto* gain = mixer->parameters.find("inputs[1].gain");
    const float before = gain->value;
    {
        GraphCore::ParameterChangeScope scope;
        setParameterFromVar(*mixer, *gain, "-12.5", GraphCore::ParameterChangeStateApplied);
        EXPECT_FLOAT_EQ(gain->value, before); // queued until the scope closes
    }
    EXPECT_FLOAT_EQ(gain->value, -12.5f);
}

} // namespace
