// The check before a patch or submodule file is written: every graph level's module names, order lists and
// cable ends, with the first problem found naming its graph scope.

#include "plugin/PatchSaveValidation.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/SubmoduleProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using Vostrelle::GraphCore::createProcessorByType;
using Vostrelle::GraphCore::Graph;
using Vostrelle::GraphCore::NodeProcessor;
using Vostrelle::Quillmere::Plugin::validateGraphScopeForSave;
using Vostrelle::Quillmere::Processors::SubmoduleProcessor;

// The type must be one that the registry can create, since the module is used right away. The
// graph holds the module too, so callers may ignore the returned pointer.
std::shared_ptr<NodeProcessor> add(Graph& graph, const std::string& type, const std::string& name)
{
    auto module = createProcessorByType(&graph, type);
    graph.addNode(module);
    // Set after adding, past the graph's own uniqueness rule, as an old edit or a damaged file could.
    module->name = name;
    return module;
}

// The cast relies on the type string passed here. The reference stays valid while the graph holds
// the module, even though the returned shared pointer is gone at the end of the statement.
SubmoduleProcessor& addSubmodule(Graph& graph, const std::string& name)
{
    return static_cast<SubmoduleProcessor&>(*add(graph, "SubmoduleProcessor", name));
}

// The message starts with a marker text, so a passing check can be shown not to write to it. The
// graph is a pointer so that null can be tested, and "Patch" is the root name that scope paths
// begin with.
juce::String check(Graph* graph, bool expectedResult)
{
    juce::String message = "untouched";
    EXPECT_EQ(validateGraphScopeForSave(graph, "Patch", message), expectedResult);
    return message;
}

TEST(PatchSaveValidation, ACleanOrEmptyGraphPassesAndLeavesTheMessageAlone)
{
    Graph empty;
    EXPECT_EQ(check(&empty, true), "untouched");

    Graph graph;
    add(graph, "GainProcessor", "Gain");
    auto& outer = addSubmodule(graph, "Outer");
    // The same name as in the root graph, which is allowed: names have to be unique within one
    // graph level, not across levels.
    add(outer.nestedGraph, "GainProcessor", "Gain");
    EXPECT_EQ(check(&graph, true), "untouched");
}

TEST(PatchSaveValidation, NamesThatSanitiseAlikeOrToNothingAreRefused)
{
    Graph duplicates;
    add(duplicates, "GainProcessor", "Delay 1");
    // Both names lose their separator, the space or the dot, and become "Delay1", which is also
    // the name the message prints.
    add(duplicates, "GainProcessor", "Delay.1");
    EXPECT_EQ(check(&duplicates, false),
              "The patch was not saved because it is corrupt: graph scope \"Patch\" contains more than one module "
              "named \"Delay1\".\n\nPortable patch cables use module names, so this would create ambiguous or "
              "self-connected edges. Rename or remove the duplicate module, then save again. If only one copy is "
              "visible, the graph contains a hidden duplicate left by an older edit.");

    Graph blank;
    // Three spaces sanitise to an empty name, which is refused even though no other module shares
    // it.
    add(blank, "GainProcessor", "   ");
    EXPECT_EQ(check(&blank, false), "The patch was not saved because graph scope \"Patch\" contains a module with no "
                                    "valid name.\n\nGive the module a name, then save again.");

    EXPECT_EQ(check(nullptr, false), "The patch graph is missing.");
}

TEST(PatchSaveValidation, AProblemDeepDownNamesItsScopeAndTheRootsOwnProblemWins)
{
    Graph graph;
    // The space is dropped in the reported path, which reads "Patch / Outer / Inner": scope names
    // are shown sanitised.
    auto& outer = addSubmodule(graph, "Out er");
    auto& inner = addSubmodule(outer.nestedGraph, "Inner");
    add(inner.nestedGraph, "GainProcessor", "A");
    add(inner.nestedGraph, "GainProcessor", "A");
    EXPECT_TRUE(check(&graph, false).contains("graph scope \"Patch / Outer / Inner\" contains more than one module named \"A\""));

    // A root problem found after the submodule in walking order still comes first: nested graphs are
    // checked only once the root's modules and cables passed.
    add(graph, "GainProcessor", "Twin");
    // Now two problems exist at once, the duplicate "A" two levels down and "Twin" in the root,
    // and the root's must be the one reported.
    add(graph, "GainProcessor", "Twin");
    EXPECT_TRUE(check(&graph, false).contains("graph scope \"Patch\" contains more than one module named \"Twin\""));
}

TEST(PatchSaveValidation, OrderListsThatDisagreeWithTheMapsAreRefused)
{
    Graph graph;
    const auto gain = add(graph, "GainProcessor", "Gain");
    // The list and the map grow by one entry each, so comparing their lengths would show no
    // change; the entries themselves have to be matched. The expected message is about the order,
    // not about the null module having no name.
    graph.moduleOrder.push_back(gain->uuid);
    graph.nodes.emplace(graph.generateUuid(), nullptr);
    EXPECT_EQ(check(&graph, false),
              "The patch was not saved because graph scope \"Patch\" has an invalid module-order sequence.");

    Graph cables;
    add(cables, "GainProcessor", "Gain");
    // The graph has no cables, so this id refers to nothing in the edge map.
    cables.connectionOrder.push_back(cables.generateUuid());
    EXPECT_EQ(check(&cables, false),
              "The patch was not saved because graph scope \"Patch\" has an invalid connection-order sequence.");
}

TEST(PatchSaveValidation, ACableToAMissingModuleOrPinIsRefused)
{
    Graph graph;
    const auto a = add(graph, "GainProcessor", "A");
    const auto b = add(graph, "GainProcessor", "B");
    // The source end is valid. The target module exists as well, but the target pin is a fresh
    // uuid that belongs to no module.
    Graph::Edge edge { graph.generateUuid(), a->uuid, a->outputPins.begin()->first, b->uuid,
                       graph.generateUuid() };
    graph.edges.emplace(edge.id, edge);
    // The cable goes into the map and the order list by hand, so the two agree and the check gets
    // as far as the cable's ends.
    graph.connectionOrder.push_back(edge.id);
    const auto message = check(&graph, false);
    EXPECT_TRUE(message.startsWith("The patch was not saved because a cable cannot be serialized safely in graph "
                                   "scope \"Patch\".\n\nA."));
    EXPECT_TRUE(message.endsWith(" -> B.<missing pin " + juce::String(uuids::to_string(edge.targetPin))
                                 + ">\n\nThe live graph was left unchanged."));

    // With the module itself gone there is no name to print for that end, so the message
    // identifies the cable by its uuid.
    graph.edges.at(edge.id).targetNode = graph.generateUuid();
    EXPECT_EQ(check(&graph, false), "The patch was not saved because graph scope \"Patch\" contains cable "
                                        + juce::String(uuids::to_string(edge.id))
                                        + " whose source or target module is missing.");
}

// A restore reads 64 graph levels, the patch's own included; a deeper patch would save as a file that cannot
// be loaded again.
TEST(PatchSaveValidation, AGraphNestedDeeperThanARestoreReadsIsRefused)
{
    Graph root;
    Graph* level = &root;
    // Depths 1 to 63 add 63 nested graphs; with the root that makes 64 levels, the deepest that
    // passes. Afterwards level points at the innermost graph.
    for (int depth = 1; depth < 64; ++depth)
        level = &addSubmodule(*level, "S" + std::to_string(depth)).nestedGraph;
    EXPECT_EQ(check(&root, true), "untouched");

    // This makes level 65. Its nested graph is empty, but the depth alone is enough for a refusal.
    addSubmodule(*level, "TooDeep");
    EXPECT_EQ(check(&root, false), "The submodule graph is nested too deeply.");
}

} // namespace
