#pragma once

#include "ui/graphview/FrontPanelMenuState.h"
#include "ui/graphview/GraphEditAction.h"

#include "graphcore/NodeContextMenu.h"
#include "graphcore/NodeProcessor.h"

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

class GraphViewComponent;

// What the canvas's one context menu ("QuillmereContextMenu") shows, filled when it is opened. The graph
// targets are opened on the message thread and the front-panel one inside the frame; either way the state
// is written under the ImGui lock, which the frame holds while it draws the menu. The next frame that finds
// the popup closed with no open pending resets it.
struct CanvasContextMenuState
{
    enum Target : int
    {
        noTarget = 0,
        backgroundTarget = 1,
        nodeTarget = 2,
        frontPanelControlTarget = 3
    };

    int target = noTarget;
    bool openRequested = false;
    juce::Point<float> screenPosition; // canvas pixels
    juce::Point<float> graphPosition;  // the same point in graph coordinates
    uuids::uuid node;                  // the clicked module; zero when its node has none
    juce::String itemId;               // the clicked front-panel item
    GraphCore::NodeContextMenuQuery query;
    std::vector<GraphCore::NodeContextMenuItem> items; // the module's own entries, normalised
    FrontPanelMenuState frontPanelMenu;
    juce::String undoLabel;
    juce::String redoLabel;
    bool undoEnabled = false;
    bool redoEnabled = false;
    bool cloneEnabled = false;
    bool deleteEnabled = false;
};

// Drops, on one level and in order, the entries the menu must not show in `viewMask`'s view: hidden ones,
// ones not offered in that view, commands without an id or a text, and empty submenus. Returns how many
// went. A mask of 0 removes everything.
std::size_t filterContextMenuItems(std::vector<GraphCore::NodeContextMenuItem>& items, std::uint8_t viewMask);

// Filters every level, submenus first, so that a submenu whose entries all went goes too; then drops
// separators that would lead, trail or follow another separator.
void normaliseContextMenuItems(std::vector<GraphCore::NodeContextMenuItem>& items, std::uint8_t viewMask);

// The module with that uuid in the view's shown graph, or null. The graph's lock is held only for the look-up.
std::shared_ptr<GraphCore::NodeProcessor> findNodeProcessor(const GraphViewComponent& view, const uuids::uuid& node);

// A module's own command as one undo step: apply and undo run the command's functions on the module found
// afresh in the view each time. Needs a revert function.
std::unique_ptr<GraphEditAction> makeModuleContextGraphEditAction(uuids::uuid node, GraphCore::NodeContextMenuCommand command);

// What a module's command reports to the editor when it ran: kind 1 or 2 as the command says, else a
// general change, with the module's uuid text.
GraphEditStateChange moduleContextStateChange(const uuids::uuid& node, const GraphCore::NodeContextMenuCommand& command);

} // namespace Vostrelle::Quillmere::UI
