#pragma once

#include "GraphViewTheme.h"
#include "Uuid.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <memory>
#include <unordered_map>

namespace Vostrelle::GraphCore
{

struct NodeProcessor;

// A 2-D affine map with the coefficients laid out as in juce::AffineTransform
// (mat00 mat01 mat02 / mat10 mat11 mat12), so the view converts one into the other coefficient by
// coefficient. The core library does not link JUCE's graphics module, which defines that class.
struct NodeTransform
{
    float mat00 = 1.0f, mat01 = 0.0f, mat02 = 0.0f;
    float mat10 = 0.0f, mat11 = 1.0f, mat12 = 0.0f;

    static NodeTransform translation(float x, float y) noexcept { return { 1.0f, 0.0f, x, 0.0f, 1.0f, y }; }
    static NodeTransform scale(float factor) noexcept { return { factor, 0.0f, 0.0f, 0.0f, factor, 0.0f }; }

    bool operator==(const NodeTransform&) const = default;
};

// What the graph view knows about one node box, kept while the editor is closed and saved with the graph.
struct NodeEditorState
{
    struct Position
    {
        float x = 0.0f;
        float y = 0.0f;

        bool operator==(const Position&) const = default;
    };

    static constexpr int kindPlainNode = 0;
    static constexpr int kindHostNode = 1; // the node box with an inline module editor

    NodeEditorState();
    // Copies share the module and the node-data tree with their source; the copy's tree handle has no
    // listeners.
    NodeEditorState(const NodeEditorState&) = default;
    NodeEditorState& operator=(const NodeEditorState&) = default;

    int kind = kindPlainNode;
    GraphViewTheme theme;
    std::shared_ptr<NodeProcessor> node;
    bool selected = false;
    std::uint32_t backgroundColour = 0; // ARGB
    float zoom = 0.0f;
    Position position;
    NodeTransform positionTransform;
    NodeTransform zoomTransform;
    juce::ValueTree nodeData;
};

using NodeEditorStateMap = std::unordered_map<uuids::uuid, std::unique_ptr<NodeEditorState>>;

// Adds the "nd-" properties to a tree that the caller made, then a copy of the node data as its last child.
void writeNodeEditorState(const NodeEditorState& state, juce::ValueTree& tree);

// Never fails: absent properties read as their defaults. The state's module is left empty for the caller.
std::unique_ptr<NodeEditorState> readNodeEditorState(const juce::ValueTree& tree);

std::unique_ptr<NodeEditorState> copyNodeEditorState(const NodeEditorState& state);

} // namespace Vostrelle::GraphCore
