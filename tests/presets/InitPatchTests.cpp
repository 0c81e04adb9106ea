/*
 * Checks the factory init patch twice from the same text: first as a JSON document, then as a
 * graph that is restored, inspected node by node, compiled and run on audio. The fixture looks the
 * text up afresh before each test. In the second test the loader fills both the graph and the
 * editor states, which are matched through the module uuid, and the graph alone then goes on to be
 * compiled.
 */
#include "presets/FactoryPresets.h"

#include "engine/ChainTestSupport.h"
#include "processors/basic/AudioInNodeProcessor.h"
#include "processors/basic/AudioOutNodeProcessor.h"
#include "serialization/GraphStateJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;

namespace
{

struct InitPatch : ::testing::Test
{
    void SetUp() override
    {
        const auto found = Presets::findFactoryPatchText(Presets::factoryInitPatchId);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so neither the empty
        // optional nor an unset text is ever used.
        ASSERT_TRUE(found.has_value());
        text = *found;
    }

    juce::String text;
};

TEST_F(InitPatch, CarriesItsPatchDocument)
{
    const auto root = juce::JSON::parse(text);
    ASSERT_TRUE(root.isObject());
    EXPECT_FALSE(text.containsAnyOf("\r\n"));

    // getProperty gives the default when the parent is not an object, so a missing section fails
    // the comparisons below instead of crashing.
    const auto metadata = root.getProperty("metadata", {});
    EXPECT_EQ(metadata.getProperty("patchId", {}).toString(), "vo.quillmere.factory.init");
    EXPECT_EQ(metadata.getProperty("title", {}).toString(), "Init");
    EXPECT_EQ(metadata.getProperty("author", {}).toString(), "Vostrelle");
    EXPECT_EQ(metadata.getProperty("category", {}).toString(), "utility");
    const auto uuid = metadata.getProperty("patchUuid", {}).toString();
    // The length check is needed beside the next one, because containsOnly is also true for an
    // empty string.
    EXPECT_EQ(uuid.length(), 32);
    EXPECT_TRUE(uuid.containsOnly("0123456789abcdef"));

    EXPECT_EQ(root.getProperty("frontPanel", {}).getProperty("activePageId", {}).toString(), "main");
    EXPECT_EQ(static_cast<int>(root.getProperty("editorViewSizes", {}).getProperty("graphWidth", {})), 1400);
    EXPECT_TRUE(root.getProperty("variants", {}).getProperty("items", {}).isArray());
}

TEST_F(InitPatch, LoadsIntoATwoChannelPassThrough)
{
    GraphCore::Graph graph;
    GraphCore::NodeEditorStateMap states;
    GraphCore::GraphSettings settings;
    // Set before loading so that the comparison with default settings below also covers what
    // loading does with a value already there.
    settings.modulationResolutionDivider = 16;
    const auto report = Serialization::loadPatchGraphText(text, &graph, &states, settings,
                                                          Serialization::GraphRestoreSource::FactoryPreset, "Init",
                                                          "Patch");
    ASSERT_TRUE(report.complete) << report.toText();
    EXPECT_EQ(report.modulesRestored, 4);
    EXPECT_EQ(report.connectionsRestored, 2);
    EXPECT_EQ(settings, GraphCore::GraphSettings {});
    EXPECT_FALSE(graph.asyncDispatch);

    std::map<std::string, std::shared_ptr<GraphCore::NodeProcessor>> byName;
    // Two nodes with the same name would collapse into one entry and so fail the size check below.
    for (const auto& [id, module] : graph.nodes)
        byName[module->name] = module;
    const struct
    {
        const char* name;
        bool input;
        int channel;
        float x, y;
    } expected[] = {
        { "AIn1", true, 1, 10.0f, 100.0f },
        { "AIn2", true, 2, 10.0f, 190.0f },
        { "AOut1", false, 1, 500.0f, 100.0f },
        { "AOut2", false, 2, 500.0f, 190.0f },
    };
    ASSERT_EQ(byName.size(), std::size(expected));
    for (const auto& node : expected)
    {
        // operator[] inserts a null pointer for an unknown name, which the next assertion catches.
        const auto& module = byName[node.name];
        ASSERT_NE(module, nullptr) << node.name;
        EXPECT_FALSE(module->muted);
        if (node.input)
            ASSERT_NE(dynamic_cast<Processors::AudioInNodeProcessor*>(module.get()), nullptr) << node.name;
        else
            ASSERT_NE(dynamic_cast<Processors::AudioOutNodeProcessor*>(module.get()), nullptr) << node.name;
        // This unchecked cast relies on the dynamic casts above, which end the test for a node of
        // another type.
        EXPECT_EQ(static_cast<Processors::AudioChannelNodeProcessor&>(*module).getChannelNumber(), node.channel);

        ASSERT_TRUE(states.contains(module->uuid)) << node.name;
        const auto& state = *states.at(module->uuid);
        EXPECT_EQ(state.kind, GraphCore::NodeEditorState::kindHostNode);
        EXPECT_EQ(state.position, (GraphCore::NodeEditorState::Position { node.x, node.y }));
        // The conversion wraps modulo 2^32, so the literal becomes 3507952416, or 0xD1171B20.
        EXPECT_EQ(state.backgroundColour, static_cast<std::uint32_t>(-787014880));
        EXPECT_FALSE(static_cast<bool>(state.nodeData.getProperty("expanded")));
        EXPECT_EQ(static_cast<int>(state.nodeData.getProperty("expandedWidth")), 160);
    }

    auto chain = Testing::compile(graph, 2, 2);
    ASSERT_NE(chain, nullptr);
    constexpr int length = 512;
    Testing::HostBuffers buffers(2, 2, length);
    for (int i = 0; i < length; ++i)
    {
        // The channels get different signals, a sine and a ramp from -0.25 to about 0.261, so
        // swapped or mixed channels would show.
        buffers.inputs[0][static_cast<std::size_t>(i)] = 0.5f * std::sin(0.031f * static_cast<float>(i));
        buffers.inputs[1][static_cast<std::size_t>(i)] = -0.25f + 0.001f * static_cast<float>(i);
    }
    // Four blocks, starting at 0, 128, 256 and 384, so state carried from block to block is
    // exercised too.
    for (int start = 0; start < length; start += 128)
        buffers.render(*chain, start, 128);
    // The comparison has no tolerance: a gain change or a delay of one sample fails it.
    EXPECT_EQ(buffers.outputs, buffers.inputs);
}

} // namespace
