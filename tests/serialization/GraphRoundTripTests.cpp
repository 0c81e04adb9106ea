/*
 * Checks that a graph containing every registered processor type survives being saved and
 * restored, once as JSON text and once as a ValueTree. Each test starts from a freshly built
 * original, restores it into empty containers and compares structure, editor states and settings
 * through one shared helper. It then saves the result again and renders both graphs to compare
 * their sound. JSON gives out new ids, so the shared comparison avoids them and only the tree test
 * checks them.
 */
#include "RoundTripGraph.h"

#include "engine/ChainTestSupport.h"

#include <cmath>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere::Serialization;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

// Both graphs are rendered through here with the same length, so the results can be compared
// sample by sample without any tolerance.
std::vector<std::vector<float>> render(GraphCore::Graph& graph)
{
    return renderTestTones(graph, 2048);
}

// Lines start with the module name instead of the id, because ids differ after a JSON restore, and
// are sorted because the map has no fixed order. A state whose id has no module makes the lookup
// throw.
std::string describeStates(const GraphCore::NodeEditorStateMap& states, GraphCore::Graph& graph, bool restored)
{
    std::vector<std::string> lines;
    for (const auto& [id, state] : states)
    {
        // Only restored states are checked for pointing at their module in the new graph; for the
        // original this link is not examined.
        if (restored)
            EXPECT_EQ(state->node, graph.nodes.at(id));
        lines.push_back(graph.nodes.at(id)->name + " " + exactNumber(state->position.x) + " "
                        + (state->selected ? "selected " : "") + state->nodeData["place"].toString().toStdString());
    }
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

struct RoundTrip : ::testing::Test
{
    RoundTripGraph original;

    // A failed ASSERT in here ends only this helper, so the calling test carries on with its
    // remaining checks.
    void expectSameGraph(GraphCore::Graph& restored, GraphCore::NodeEditorStateMap& states,
                         const GraphCore::GraphSettings& settings)
    {
        EXPECT_EQ(describeGraph(restored), describeGraph(original.graph));
        EXPECT_EQ(describeStates(states, restored, true), describeStates(original.states, original.graph, false));
        EXPECT_EQ(settings, original.settings);
        expectConsistentGraph(restored);

        // The contents of the submodule are looked at separately, since its settings and editor
        // states live inside the processor and not in the containers passed in.
        auto* sub = dynamic_cast<Quillmere::Processors::SubmoduleProcessor*>(firstOfType(restored, "SubmoduleProcessor").get());
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->submoduleName, "Inner patch");
        EXPECT_EQ(sub->settings.modulationResolutionDivider, 1);
        ASSERT_EQ(sub->nodeEditorStates.size(), 1u);
        EXPECT_FLOAT_EQ(sub->nodeEditorStates.begin()->second->position.y, 50.0f);
    }
};

// Comparing sets ignores types that were made more than once. A newly registered type fails here
// until the sample graph includes it, which keeps the other tests complete.
TEST_F(RoundTrip, EveryRegisteredTypeIsPartOfTheGraph)
{
    std::set<std::string> registered;
    for (const auto& entry : GraphCore::registeredProcessorTypes())
        registered.insert(*entry.typeId);
    EXPECT_EQ(std::set<std::string>(original.typesMade.begin(), original.typesMade.end()), registered);
    EXPECT_GT(original.graph.edges.size(), 10u);
}

TEST_F(RoundTrip, JsonTextRestoresAnEqualGraphThatSoundsTheSame)
{
    const auto text = serializeGraphToJsonText(&original.graph, &original.states, original.settings);
    GraphCore::Graph restored;
    GraphCore::NodeEditorStateMap states;
    GraphCore::GraphSettings settings;
    const auto report = loadPatchGraphText(text, &restored, &states, settings, GraphRestoreSource::Patch, "Round trip", "Patch");
    ASSERT_TRUE(report.complete) << report.toText();
    EXPECT_EQ(report.modulesRestored, static_cast<int>(original.typesMade.size()) + 1);
    expectSameGraph(restored, states, settings);

    // Writing the restored graph gives the same object back, apart from the order of the descriptors, which
    // follows a hash map.
    const auto withoutDescriptors = [](const juce::String& json) {
        auto root = parseJson(json);
        // The pointer refers to the object held by root, so removing the property changes root
        // itself before it is written out again.
        root.getDynamicObject()->removeProperty("descriptors");
        return juce::JSON::toString(root);
    };
    EXPECT_EQ(withoutDescriptors(serializeGraphToJsonText(&restored, &states, settings)), withoutDescriptors(text));

    const auto expected = render(original.graph);
    const auto actual = render(restored);
    EXPECT_EQ(actual, expected);
    // Two silent renders would also be equal, so the summed magnitude has to be above zero for the
    // comparison to mean anything.
    float energy = 0.0f;
    for (const auto& channel : expected)
        for (const float sample : channel)
            energy += std::fabs(sample);
    EXPECT_GT(energy, 0.0f);
}

// Unlike JSON, a tree carries the ids of modules and cables, so both order lists must match the
// original exactly.
TEST_F(RoundTrip, TreeRestoresAnEqualGraphWithItsIdsThatSoundsTheSame)
{
    const auto tree = graphTreeOf(original.graph, &original.states, original.settings);
    GraphCore::Graph restored;
    GraphCore::NodeEditorStateMap states;
    GraphCore::GraphSettings settings;
    const auto report = restoreGraphFromValueTree(tree, &restored, &states, settings, GraphRestoreSource::ProjectState,
                                                  "DAW/session state", "Patch");
    ASSERT_TRUE(report.complete) << report.toText();
    expectSameGraph(restored, states, settings);
    EXPECT_EQ(restored.moduleOrder, original.graph.moduleOrder);
    EXPECT_EQ(restored.connectionOrder, original.graph.connectionOrder);
    // Written again, the tree is the same apart from the order of the descriptors, which follows a hash map.
    const auto withoutDescriptors = [](juce::ValueTree t) {
        // A ValueTree is a handle to shared data, even when passed by value. Without the copy,
        // removing the descriptors would also take them out of the caller's tree.
        t = t.createCopy();
        t.removeChild(t.getChildWithName("descriptors"), nullptr);
        return t;
    };
    EXPECT_TRUE(withoutDescriptors(graphTreeOf(restored, &states, settings)).isEquivalentTo(withoutDescriptors(tree)));
    EXPECT_EQ(render(restored), render(original.graph));
}

} // namespace
