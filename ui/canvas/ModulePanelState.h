#pragma once

#include "presets/PresetRecord.h"

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <optional>
#include <string>

namespace Vostrelle::Quillmere::UI
{

// What the module dock and the module browser window keep between frames. The canvas holds one of each;
// the frame writes them under the ImGui lock, and so do the message thread's open, close, key and drop
// operations.

struct ModuleDockState
{
    // On the next frame, focus the dock and put the keyboard focus in the search field.
    bool focusRequest = false;
    // The search field is active or has the keyboard focus: the keys go to it.
    bool searchActive = false;
    // On the next frame, scroll the selected row to the middle of the list.
    bool scrollToSelection = false;
    // A row is being dragged towards the graph; the mouse-up over the canvas ends it.
    bool dragging = false;
    bool dragIsSubmodule = false;
    bool infoPopupRequest = false;
    // The query was replaced from outside the field (cleared): the field must drop what it holds while active.
    bool searchReplaced = false;
    // Graph position of the next double-click or Enter add, once an opening or a drop chose it; a dock
    // shown otherwise (restored with the window) adds its first module in the middle of the graph area.
    juce::Point<float> addPosition;
    bool addPositionChosen = false;
    // This frame's rectangle, for the pointer routing; empty while hidden.
    juce::Rectangle<float> dockRect;
    std::array<char, 128> query {};
    // Empty for "All", else a category display name or "Saved Submodules".
    std::string selectedCategory;
    int selectedRow = 0;
    std::string dragTypeId;
    std::optional<Presets::PresetRecord> dragRecord;
    juce::String dragLabel;
    juce::String infoTitle;
    juce::String infoCategory;
    juce::String infoDescription;
};

struct ModuleBrowserState
{
    bool visible = false;
    bool focusRequest = false;
    bool scrollToSelection = false;
    // Top-left corner in canvas pixels: where it was opened, then where the user moved it.
    juce::Point<float> windowPosition;
    // Graph position where the chosen module is created.
    juce::Point<float> spawnPosition;
    // The window's last rectangle, for the pointer routing; empty while closed.
    juce::Rectangle<float> windowRect;
    // The last size; not finite or not positive means the default. Kept across openings.
    float windowWidth = 0.0f;
    float windowHeight = 0.0f;
    std::array<char, 128> query {};
    int selectedRow = 0;
};

} // namespace Vostrelle::Quillmere::UI
