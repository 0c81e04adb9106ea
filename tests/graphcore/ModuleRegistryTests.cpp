/*
 * Checks looking up and creating modules by type id through a table that the caller installs. The
 * fixture installs a two-entry table, and the tests then ask for factories and modules by name, or
 * swap the table and ask again. The installed table outlives a single test, so each one relies on
 * the fixture to set it afresh.
 */
#include "graphcore/ModuleRegistry.h"

#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vostrelle::GraphCore;

namespace
{

// The table entries point at these strings, so they need to live as long as the tables do.
const std::string recordingTypeId { "RecordingModule" };
const std::string otherTypeId { "OtherModule" };

std::shared_ptr<NodeProcessor> makeRecording(Graph* graph) { return std::make_shared<Testing::RecordingModule>(graph); }
std::shared_ptr<NodeProcessor> makeOther(Graph* graph) { return std::make_shared<Testing::RecordingModule>(graph, "Other"); }

const ProcessorRegistryEntry testTable[] { { &recordingTypeId, &makeRecording }, { &otherTypeId, &makeOther } };
const ProcessorRegistryEntry replacementTable[] { { &otherTypeId, &makeOther } };

// The model knows only what the layer above installs; these tests install their own table.
class ModuleRegistry : public ::testing::Test
{
protected:
    // Runs before each test, because a test may leave another table, or an empty one, installed.
    void SetUp() override { installProcessorTable(testTable); }
};

TEST_F(ModuleRegistry, CreatesInitialisedModulesOfTheInstalledTypesOnly)
{
    EXPECT_EQ(registeredProcessorTypes().size(), 2u);
    // The result is the address of the caller's own entry, not of a copy, so an installed table
    // must stay alive while it is in use.
    EXPECT_EQ(findProcessorFactory("RecordingModule"), &testTable[0]);

    Graph graph;
    auto module = createProcessorByType(&graph, "OtherModule");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->getDisplayName(), "Other");
    EXPECT_FALSE(module->uuid.is_nil()) << "initialised";
    EXPECT_EQ(module->graph, &graph);
    EXPECT_TRUE(graph.nodes.empty()) << "not added";

    // Ids must match exactly: case, a trailing space and length all count. The explicit length 17
    // keeps the 15 letters, the embedded null and the x, so a comparison that stopped at the null
    // would wrongly find the module.
    for (const std::string& id : std::vector<std::string> { "", "recordingmodule", "RecordingModule ", "GainProcessor",
                                  std::string("RecordingModule\0x", 17) })
    {
        EXPECT_EQ(findProcessorFactory(id), nullptr) << '"' << id << '"';
        EXPECT_EQ(createProcessorByType(&graph, id), nullptr) << '"' << id << '"';
    }
    EXPECT_EQ(createProcessorByType(nullptr, "RecordingModule"), nullptr) << "nothing to draw uuids from";
}

TEST_F(ModuleRegistry, InstallingAnotherTableReplacesTheFirst)
{
    installProcessorTable(replacementTable);
    EXPECT_EQ(findProcessorFactory("RecordingModule"), nullptr);
    EXPECT_EQ(findProcessorFactory("OtherModule"), &replacementTable[0]);

    // An empty table is valid and leaves no type to create.
    installProcessorTable({});
    EXPECT_TRUE(registeredProcessorTypes().empty());
    Graph graph;
    EXPECT_EQ(createProcessorByType(&graph, "OtherModule"), nullptr);
}

} // namespace
