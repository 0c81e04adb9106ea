#include "NodeEditorState.h"
#include "VarConversion.h"

#include <cmath>

namespace Vostrelle::GraphCore
{
namespace
{
const juce::Identifier nodeDataType { "nd-node-data" };
const juce::Identifier kindKey { "nd-kind" };
const juce::Identifier selectedKey { "nd-selected" };
const juce::Identifier backgroundKey { "nd-cNodeBackgroundCurrent" };
const juce::Identifier positionXKey { "nd-position-x" };
const juce::Identifier positionYKey { "nd-position-y" };
const juce::Identifier translationXKey { "nd-translation-x" };
const juce::Identifier translationYKey { "nd-translation-y" };

// A text such as "nan" reads as a NaN, which no box can stand at and which a save would write as a number
// that the next read drops: it reads as 0, as a missing key does.
float readFloat(const juce::ValueTree& tree, const juce::Identifier& key)
{
    const float value = storedVarToFloat(tree.getProperty(key, 0.0));
    return std::isnan(value) ? 0.0f : value;
}
} // namespace

NodeEditorState::NodeEditorState() : nodeData(nodeDataType) {}

void writeNodeEditorState(const NodeEditorState& state, juce::ValueTree& tree)
{
    if (! tree.isValid())
        return;
    tree.setProperty(kindKey, state.kind, nullptr);
    tree.setProperty(selectedKey, state.selected, nullptr);
    // Stored signed so that an opaque colour survives formats that only know 32-bit ints.
    tree.setProperty(backgroundKey, static_cast<int>(static_cast<std::int32_t>(state.backgroundColour)), nullptr);
    tree.setProperty(positionXKey, static_cast<double>(state.position.x), nullptr);
    tree.setProperty(positionYKey, static_cast<double>(state.position.y), nullptr);
    tree.setProperty(translationXKey, static_cast<double>(state.positionTransform.mat02), nullptr);
    tree.setProperty(translationYKey, static_cast<double>(state.positionTransform.mat12), nullptr);
    if (state.nodeData.isValid())
        tree.appendChild(state.nodeData.createCopy(), nullptr);
}

std::unique_ptr<NodeEditorState> readNodeEditorState(const juce::ValueTree& tree)
{
    auto state = std::make_unique<NodeEditorState>();
    state->kind = storedVarToInt(tree.getProperty(kindKey)) == NodeEditorState::kindHostNode
                      ? NodeEditorState::kindHostNode
                      : NodeEditorState::kindPlainNode;
    state->selected = storedVarToBool(tree.getProperty(selectedKey));
    state->backgroundColour = varToUint32Bits(tree.getProperty(backgroundKey));
    // The theme is not stored, so the state takes the default theme's zoom.
    state->zoom = GraphViewTheme {}.defaultZoom;
    state->position = { readFloat(tree, positionXKey), readFloat(tree, positionYKey) };

    // A tree without either translation key places the node box at its position.
    auto translation = state->position;
    if (tree.hasProperty(translationXKey) || tree.hasProperty(translationYKey))
        translation = { readFloat(tree, translationXKey), readFloat(tree, translationYKey) };
    state->positionTransform = NodeTransform::translation(translation.x, translation.y);
    state->zoomTransform = NodeTransform::scale(state->zoom);

    const auto storedNodeData = tree.getChildWithName(nodeDataType);
    state->nodeData = storedNodeData.isValid() ? storedNodeData.createCopy() : juce::ValueTree(nodeDataType);
    return state;
}

std::unique_ptr<NodeEditorState> copyNodeEditorState(const NodeEditorState& state)
{
    return std::make_unique<NodeEditorState>(state);
}

} // namespace Vostrelle::GraphCore
