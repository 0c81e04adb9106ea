#pragma once

#include "ui/graphview/NodeComponent.h"

#include <imgui.h>
#include <juce_core/juce_core.h>

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Vostrelle::Quillmere::UI
{

// What the canvas's inspector window remembers between frames. The frame reads and writes it on the
// OpenGL thread; the pointer and key handlers of the message thread set `visible`, `focusRequest`,
// `inspectedNode` and `revealParameterId`. Both hold the ImGui lock while they touch it.
struct InspectorPanelState
{
    // The window is shown: a double-click on a module or a parameter pin opens it, its close button and
    // Escape close it.
    bool visible = false;
    // Give the window the keyboard focus on the next frame.
    bool focusRequest = false;
    // The module the window shows this frame: the one selected node while the window is shown, else null.
    // The graph drawing reads it to mark that node.
    NodeComponent* inspectedNode = nullptr;
    // A parameter to scroll into view and flash once, consumed when its row is drawn.
    std::string revealParameterId;
    std::string highlightedParameterId;
    juce::uint32 highlightStartMs = 0;
    // Edit buffers of text fields, by `makeNodeScopedId`; the front-panel controls keep theirs here too,
    // under keys of their own. A buffer takes the parameter's text once, when its key is first used, and
    // keeps what the user typed from then on.
    std::unordered_map<std::string, std::array<char, 256>> textBuffers;
};

// The "-" and "+" buttons of one pin-family member. The button ids live under `id`.
struct InspectorMemberControls
{
    const char* id = "controls";
    bool canAdd = false;
    bool canRemove = false;
    // The line's width; 0 means the window's.
    float width = 0.0f;
    float anchorX = 0.0f;
    // Place the buttons ending at anchorX on the line of the last item, instead of at the right end of
    // the current line.
    bool anchored = false;
    std::function<void()> onAdd;
    std::function<void()> onRemove;
};

// Draws the member buttons, when there is at least one to show, inside the current ImGui window.
void drawInspectorMemberControls(const InspectorMemberControls& controls);

// The node's module uuid as 36 characters, ":" and the suffix; the suffix alone without a module.
std::string makeNodeScopedId(const NodeComponent* node, std::string_view suffix);

// A float slider that Shift+click turns into a fine drag, scaled by the process-wide fine-tuning factor.
// True when the value moved by more than 1e-7; nothing is drawn when `maximum` is not above `minimum`.
bool drawParameterSlider(const char* label, float& value, float minimum, float maximum, const char* format,
                         ImGuiSliderFlags flags);

} // namespace Vostrelle::Quillmere::UI
