/*
 * Checks the table that maps type id strings to module factories: which ids it holds, what
 * createProcessorByType builds from them, which spellings it refuses and how the numbered audio
 * aliases pick a channel. The creation test walks registeredProcessorTypes, so a module added to
 * the table is covered with no edit here. Each graph is declared before the modules that point to
 * it and so outlives them.
 */
#include "graphcore/ModuleRegistry.h"
#include "processors/basic/AudioInNodeProcessor.h"
#include "processors/basic/AudioOutNodeProcessor.h"

#include <gtest/gtest.h>

#include <set>
#include <typeinfo>

using namespace Vostrelle::GraphCore;
namespace Processors = Vostrelle::Quillmere::Processors;

namespace
{

// The class key a type id saves itself under: the channel aliases save as their class.
std::string classKeyOf(const std::string& typeId)
{
    // Both numbers collapse to one key because the channel is not part of the class name: a module
    // created as AudioIn2NodeProcessor reports AudioInNodeProcessor.
    if (typeId == "AudioIn1NodeProcessor" || typeId == "AudioIn2NodeProcessor")
        return "AudioInNodeProcessor";
    if (typeId == "AudioOut1NodeProcessor" || typeId == "AudioOut2NodeProcessor")
        return "AudioOutNodeProcessor";
    // A new alias needs a branch above, or the type name check in the creation test fails for it.
    return typeId;
}

TEST(ModuleTable, KnowsTheModulesOfThisBuild)
{
    // The ids are spelled out because the loops over the registry would not notice one that was
    // dropped.
    for (const char* id : { "AudioInNodeProcessor", "AudioOutNodeProcessor", "AudioIn1NodeProcessor",
                            "AudioIn2NodeProcessor", "AudioOut1NodeProcessor", "AudioOut2NodeProcessor",
                            "PassthroughProcessor", "GainProcessor", "AmpModProcessor" })
    {
        const auto* entry = findProcessorFactory(id);
        // ASSERT leaves the test on a null entry, where EXPECT would go on to the next line and
        // read through it.
        ASSERT_NE(entry, nullptr) << id;
        EXPECT_EQ(*entry->typeId, id);
    }

    std::set<std::string> keys;
    for (const auto& entry : registeredProcessorTypes())
    {
        ASSERT_NE(entry.typeId, nullptr);
        EXPECT_NE(entry.factory, nullptr) << *entry.typeId;
        // insert gives false in second when the key is already in the set, so a doubled id fails
        // on its later entry.
        EXPECT_TRUE(keys.insert(*entry.typeId).second) << "registered twice: " << *entry.typeId;
    }
}

TEST(ModuleTable, CreatesEveryRegisteredTypeInitialisedButNotAdded)
{
    Graph graph;
    for (const auto& entry : registeredProcessorTypes())
    {
        const auto& id = *entry.typeId;
        auto module = createProcessorByType(&graph, id);
        ASSERT_NE(module, nullptr) << id;
        EXPECT_EQ(module->getTypeName(), classKeyOf(id));
        EXPECT_FALSE(module->uuid.is_nil()) << id;
        EXPECT_FALSE(module->name.empty()) << id;
        // A new submodule has no ports inside yet, so no outer pins either.
        if (id != "SubmoduleProcessor")
            EXPECT_FALSE(module->inputPins.empty() && module->outputPins.empty()) << id;
        EXPECT_EQ(module->graph, &graph) << id;

        // A factory only constructs: no uuid, no pins until initialiseNode.
        auto bare = entry.factory(&graph);
        ASSERT_NE(bare, nullptr) << id;
        EXPECT_TRUE(bare->uuid.is_nil()) << id;
        EXPECT_TRUE(bare->inputPins.empty() && bare->outputPins.empty()) << id;
        // typeid of the dereferenced pointers compares the real classes, so a factory that built
        // another class would fail although both results have the same base type.
        EXPECT_EQ(typeid(*bare), typeid(*module)) << id;

        auto copy = module->clone();
        ASSERT_NE(copy, nullptr) << id;
        EXPECT_EQ(typeid(*copy), typeid(*module)) << id;
        // A shared uuid would leave two modules of one graph impossible to tell apart by it.
        EXPECT_NE(copy->uuid, module->uuid) << id;
        EXPECT_FALSE(copy->uuid.is_nil()) << id;
    }
    // Creating and cloning only point a module at the graph; its node list grows when a caller
    // uses addNode.
    EXPECT_TRUE(graph.nodes.empty());
}

TEST(ModuleTable, RefusesEveryOtherId)
{
    // The near misses cover case, a space at either end, a line break, a shortened name, namespace
    // prefixes and channels 0 and 3. Matching is exact, with no trimming or case folding.
    for (const char* id : { "", "gainprocessor", "GAINPROCESSOR", "GainProcessor ", " GainProcessor", "Gain",
                            "GainProcessor\n", "FaustProcessor", "AudioIn3NodeProcessor", "AudioIn0NodeProcessor",
                            "Processors::GainProcessor", "Vostrelle::Quillmere::Processors::GainProcessor" })
    {
        EXPECT_EQ(findProcessorFactory(id), nullptr) << '"' << id << '"';
        Graph graph;
        EXPECT_EQ(createProcessorByType(&graph, id), nullptr) << '"' << id << '"';
    }

    // Bytes after an embedded NUL still count.
    const std::string withNul("GainProcessor\0x", 15);
    // The length of 15 is 13 letters, the NUL and the x. Compared as a C string the id would end
    // at the NUL and match GainProcessor.
    EXPECT_EQ(findProcessorFactory(withNul), nullptr);
}

TEST(ModuleTable, RefusesToCreateWithoutAGraph)
{
    // Shows first that the id is known, so the null result below comes from the missing graph.
    EXPECT_NE(findProcessorFactory("GainProcessor"), nullptr);
    EXPECT_EQ(createProcessorByType(nullptr, "GainProcessor"), nullptr);
}

TEST(ModuleTable, ChannelAliasesPickTheChannel)
{
    struct Case
    {
        const char* id;
        const char* typeName;
        // Counted from 0, while the alias, the name and the channel parameter count from 1.
        int channelIndex;
        const char* name;
    };
    const Case cases[] = { { "AudioInNodeProcessor", "AudioInNodeProcessor", 0, "AIn1" },
                           { "AudioIn1NodeProcessor", "AudioInNodeProcessor", 0, "AIn1" },
                           { "AudioIn2NodeProcessor", "AudioInNodeProcessor", 1, "AIn2" },
                           { "AudioOutNodeProcessor", "AudioOutNodeProcessor", 0, "AOut1" },
                           { "AudioOut1NodeProcessor", "AudioOutNodeProcessor", 0, "AOut1" },
                           { "AudioOut2NodeProcessor", "AudioOutNodeProcessor", 1, "AOut2" } };
    for (const auto& c : cases)
    {
        Graph graph;
        auto module = createProcessorByType(&graph, c.id);
        auto* node = dynamic_cast<Processors::AudioChannelNodeProcessor*>(module.get());
        ASSERT_NE(node, nullptr) << c.id;
        EXPECT_EQ(node->getTypeName(), c.typeName) << c.id;
        EXPECT_EQ(node->getChannelIndex(), c.channelIndex) << c.id;
        EXPECT_EQ(node->channelParameter->intValue, c.channelIndex + 1) << c.id;
        EXPECT_EQ(node->name, c.name) << c.id;
        const bool isInput = std::string(c.typeName) == "AudioInNodeProcessor";
        // Comparing the cast result with isInput tests both ways: input rows must be an
        // AudioInNodeProcessor and output rows must not.
        EXPECT_EQ(dynamic_cast<Processors::AudioInNodeProcessor*>(node) != nullptr, isInput) << c.id;

        auto copy = std::dynamic_pointer_cast<Processors::AudioChannelNodeProcessor>(node->clone());
        ASSERT_NE(copy, nullptr) << c.id;
        EXPECT_EQ(copy->getChannelIndex(), c.channelIndex) << c.id;
    }
}

} // namespace
