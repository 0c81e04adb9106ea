/*
 * Checks how the look of a node is written into a property tree and read back. Writing adds keys
 * and one node-data child to a tree the caller supplies, and reading builds a new state from such
 * a tree, putting defaults where keys are missing. The module pointer and the zoom do not make the
 * trip: a read state has no module and takes its zoom from the default theme. Writing and reading
 * copy the node data, whereas copying a state shares it, so the tests tell identity and equal
 * content apart.
 */
#include "graphcore/NodeEditorState.h"
#include "support/TestModules.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::GraphCore::Testing;

namespace
{

// Type of the child tree that holds the node data; the reader picks the child by this type.
const juce::Identifier nodeDataType { "nd-node-data" };

TEST(NodeEditorState, DefaultsAndEmptyTreesReadAsTheDefaultLook)
{
    const NodeEditorState fresh;
    EXPECT_EQ(fresh.kind, 0);
    EXPECT_EQ(fresh.theme.defaultZoom, 1.0f);
    EXPECT_EQ(fresh.node, nullptr);
    EXPECT_FALSE(fresh.selected);
    EXPECT_EQ(fresh.backgroundColour, 0u);
    // A fresh state has zoom 0, while a state that was read has 1, the default theme's zoom, even
    // when the tree was empty.
    EXPECT_EQ(fresh.zoom, 0.0f);
    EXPECT_EQ(fresh.position, NodeEditorState::Position {});
    EXPECT_EQ(fresh.positionTransform, NodeTransform {});
    EXPECT_EQ(fresh.zoomTransform, NodeTransform {});
    EXPECT_TRUE(fresh.nodeData.isValid());
    EXPECT_EQ(fresh.nodeData.getType(), nodeDataType);
    EXPECT_EQ(fresh.nodeData.getNumProperties(), 0);
    EXPECT_EQ(fresh.nodeData.getNumChildren(), 0);

    // Each default state has its own node-data tree.
    EXPECT_NE(NodeEditorState {}.nodeData, fresh.nodeData);

    // A tree without keys and an invalid tree both give a complete default state, never a null
    // one.
    for (const auto& tree : { juce::ValueTree { "descriptor" }, juce::ValueTree {} })
    {
        const auto state = readNodeEditorState(tree);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->kind, 0);
        EXPECT_FALSE(state->selected);
        EXPECT_EQ(state->backgroundColour, 0u);
        EXPECT_EQ(state->zoom, 1.0f);
        EXPECT_EQ(state->zoomTransform, NodeTransform::scale(1.0f));
        EXPECT_EQ(state->position, NodeEditorState::Position {});
        EXPECT_EQ(state->positionTransform, NodeTransform {});
        EXPECT_EQ(state->nodeData.getType(), nodeDataType);
        EXPECT_EQ(state->nodeData.getNumProperties(), 0);
    }
}

TEST(NodeEditorState, WritesTheKeysInOrderAndReadsThemBack)
{
    Graph graph;
    NodeEditorState state;
    state.kind = 1;
    state.node = makeRecordingModule(graph, "Gain");
    state.selected = true;
    state.backgroundColour = 0xFF336699u;
    state.zoom = 1.5f;
    state.position = { 12.5f, -40.0f };
    state.positionTransform = NodeTransform::translation(30.25f, -7.0f);
    state.zoomTransform = NodeTransform::scale(1.5f);
    state.nodeData.setProperty("expanded", true, nullptr);
    state.nodeData.setProperty("expandedWidth", 320, nullptr);

    juce::ValueTree tree { "descriptor" };
    // A property that is already there must survive the writing and keep its place in front.
    tree.setProperty("node", "Gain", nullptr);
    writeNodeEditorState(state, tree);

    std::vector<juce::String> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back(tree.getPropertyName(i).toString());
    // Pins the exact key names and their order. The zoom set above to 1.5 has no key, which is why
    // it is not restored below.
    EXPECT_EQ(names, (std::vector<juce::String> { "node", "nd-kind", "nd-selected", "nd-cNodeBackgroundCurrent",
                                                  "nd-position-x", "nd-position-y", "nd-translation-x",
                                                  "nd-translation-y" }));
    // Compares the type as well as the value, so a number stored as text would fail.
    EXPECT_TRUE(tree["nd-kind"].equalsWithSameType(1));
    EXPECT_TRUE(tree["nd-selected"].equalsWithSameType(true));
    EXPECT_TRUE(tree["nd-cNodeBackgroundCurrent"].isInt());
    // The alpha byte sets the top bit, so the colour is stored as a negative 32-bit int:
    // 4281558681 - 4294967296 = -13408615.
    EXPECT_EQ(static_cast<int>(tree["nd-cNodeBackgroundCurrent"]), static_cast<int>(0xFF336699u - 0x100000000ll));
    // Coordinates are stored as doubles. The test values, such as 12.5 and 30.25, are exact in
    // binary, so float and double compare equal.
    EXPECT_TRUE(tree["nd-position-x"].equalsWithSameType(12.5));
    EXPECT_TRUE(tree["nd-position-y"].equalsWithSameType(-40.0));
    EXPECT_TRUE(tree["nd-translation-x"].equalsWithSameType(30.25));
    EXPECT_TRUE(tree["nd-translation-y"].equalsWithSameType(-7.0));
    ASSERT_EQ(tree.getNumChildren(), 1);
    EXPECT_TRUE(tree.getChild(0).isEquivalentTo(state.nodeData));
    // Comparing two trees with the equality operators asks whether they are the same object; equal
    // content is what isEquivalentTo tests. Passing both checks means a separate copy with the
    // same data.
    EXPECT_NE(tree.getChild(0), state.nodeData) << "the written node data is a copy";

    const auto read = readNodeEditorState(tree);
    EXPECT_EQ(read->kind, 1);
    // The state written had a module, but reading only sees the tree and leaves the pointer empty
    // for the caller to fill.
    EXPECT_EQ(read->node, nullptr);
    EXPECT_TRUE(read->selected);
    EXPECT_EQ(read->backgroundColour, 0xFF336699u);
    EXPECT_EQ(read->position, state.position);
    EXPECT_EQ(read->positionTransform, state.positionTransform);
    // The theme is not stored: the read state has the default theme's zoom.
    EXPECT_EQ(read->zoom, 1.0f);
    EXPECT_EQ(read->zoomTransform, NodeTransform::scale(1.0f));
    EXPECT_TRUE(read->nodeData.isEquivalentTo(state.nodeData));
    EXPECT_NE(read->nodeData, tree.getChild(0)) << "the read node data is a copy";

    // Patch files carry the colour as a JSON number, signed as written or in its unsigned form.
    for (const auto& text : { juce::JSON::toString(tree["nd-cNodeBackgroundCurrent"]), juce::String("4281558681") })
    {
        juce::ValueTree fromJson { "descriptor" };
        // The unsigned form does not fit a signed 32-bit int, so the reader has to bring both
        // spellings back to the same 32 bits.
        fromJson.setProperty("nd-cNodeBackgroundCurrent", juce::JSON::fromString(text), nullptr);
        EXPECT_EQ(readNodeEditorState(fromJson)->backgroundColour, 0xFF336699u) << text;
    }
}

TEST(NodeEditorState, TranslationFallsBackToThePositionOnlyWhenBothKeysAreMissing)
{
    struct Case
    {
        std::optional<double> translationX;
        std::optional<double> translationY;
        float expectedX;
        float expectedY;
    };
    // With one key present, the missing axis reads as 0 and not as the position: only y = 5 stored
    // gives (0, 5), not (10, 5). Only the first case, with neither key, takes over (10, 20).
    for (const auto& c : { Case { std::nullopt, std::nullopt, 10.0f, 20.0f }, Case { std::nullopt, 5.0, 0.0f, 5.0f },
                           Case { 3.0, std::nullopt, 3.0f, 0.0f }, Case { -1.5, 2.5, -1.5f, 2.5f } })
    {
        juce::ValueTree tree { "descriptor" };
        // Stored as ints here, which the reader must accept just like the doubles it writes
        // itself.
        tree.setProperty("nd-position-x", 10, nullptr);
        tree.setProperty("nd-position-y", 20, nullptr);
        if (c.translationX)
            tree.setProperty("nd-translation-x", *c.translationX, nullptr);
        if (c.translationY)
            tree.setProperty("nd-translation-y", *c.translationY, nullptr);

        const auto state = readNodeEditorState(tree);
        EXPECT_EQ(state->position, (NodeEditorState::Position { 10.0f, 20.0f }));
        EXPECT_EQ(state->positionTransform, NodeTransform::translation(c.expectedX, c.expectedY))
            << tree.toXmlString();
    }
}

TEST(NodeEditorState, OnlyKindOneReadsAsTheInlineEditorNode)
{
    struct Case
    {
        juce::var stored;
        int expected;
    };
    // Only values that convert to 1 count, including the text "1" and the double 1.0. Others, such
    // as 2 and -1, fall back to 0 and are not clamped to the nearest kind.
    for (const auto& c : { Case { juce::var(), 0 }, Case { 0, 0 }, Case { 1, 1 }, Case { 2, 0 }, Case { -1, 0 },
                           Case { "1", 1 }, Case { 1.0, 1 } })
    {
        juce::ValueTree tree { "descriptor" };
        // A void value stands for a missing key, so nothing is set at all.
        if (! c.stored.isVoid())
            tree.setProperty("nd-kind", c.stored, nullptr);
        EXPECT_EQ(readNodeEditorState(tree)->kind, c.expected) << c.stored.toString();
    }
}

TEST(NodeEditorState, NodeDataIsAlwaysWrittenAndTheFirstChildIsRead)
{
    juce::ValueTree written { "descriptor" };
    // Even a state with no node-data properties writes its child.
    writeNodeEditorState(NodeEditorState {}, written);
    ASSERT_EQ(written.getNumChildren(), 1);
    EXPECT_EQ(written.getChild(0).getType(), nodeDataType);

    juce::ValueTree tree { "descriptor" };
    // A child of another type comes first, so a reader that simply took child 0 would fail.
    tree.appendChild(juce::ValueTree { "other" }, nullptr);
    juce::ValueTree first { nodeDataType };
    first.setProperty("expandedHeight", 111, nullptr);
    first.appendChild(juce::ValueTree { "inner" }, nullptr);
    juce::ValueTree second { nodeDataType };
    // The differing heights show which of the two candidates was read: 111 from the first, not 222
    // from the second.
    second.setProperty("expandedHeight", 222, nullptr);
    tree.appendChild(first, nullptr);
    tree.appendChild(second, nullptr);

    const auto state = readNodeEditorState(tree);
    EXPECT_TRUE(state->nodeData.isEquivalentTo(first));
    EXPECT_NE(state->nodeData, first);
    EXPECT_NE(state->nodeData.getChild(0), first.getChild(0)) << "the copy is deep";
}

TEST(NodeEditorState, CopiesShareTheModuleAndTheNodeData)
{
    Graph graph;
    NodeEditorState source;
    source.node = makeRecordingModule(graph, "Mixer");
    source.kind = 1;
    source.position = { 4.0f, 8.0f };

    // Unlike writing and reading, this keeps the same module and the same node-data object.
    const auto copy = copyNodeEditorState(source);
    EXPECT_EQ(copy->node, source.node);
    EXPECT_EQ(copy->kind, 1);
    EXPECT_EQ(copy->position, source.position);
    EXPECT_EQ(copy->nodeData, source.nodeData);

    // Setting a property through the copy shows in the source, so a caller who needs independent
    // node data has to copy the tree itself.
    copy->nodeData.setProperty("expanded", true, nullptr);
    EXPECT_TRUE(static_cast<bool>(source.nodeData["expanded"]));
}

TEST(NodeEditorState, WritingIntoAnInvalidTreeDoesNothing)
{
    juce::ValueTree invalid;
    // An invalid tree has nowhere to hold properties; the call must return and leave it invalid.
    writeNodeEditorState(NodeEditorState {}, invalid);
    EXPECT_FALSE(invalid.isValid());
}

} // namespace

namespace
{
TEST(NodeEditorStateHostile, HugeNumbersReadWithoutUndefinedConversions)
{
    using namespace Vostrelle::GraphCore;
    juce::ValueTree tree("node");
    // Far outside the range of int, where a plain cast from double is undefined, so the reader
    // must check the range first and then fall back to the plain kind.
    tree.setProperty("nd-kind", 1.0e300, nullptr);
    // An unsigned colour held as a 64-bit integer keeps its low 32 bits unchanged.
    tree.setProperty("nd-cNodeBackgroundCurrent", juce::var(static_cast<juce::int64>(0xFF54B9FFu)), nullptr);
    auto state = readNodeEditorState(tree);
    EXPECT_EQ(state->kind, NodeEditorState::kindPlainNode);
    EXPECT_EQ(state->backgroundColour, 0xFF54B9FFu);
    // A huge negative number ends at the smallest 32-bit int, whose bits are 0x80000000.
    tree.setProperty("nd-cNodeBackgroundCurrent", -1.0e300, nullptr);
    EXPECT_EQ(readNodeEditorState(tree)->backgroundColour, 0x80000000u);
}
} // namespace
