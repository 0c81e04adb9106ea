#pragma once

#include "Uuid.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vostrelle::GraphCore
{

struct NodeProcessor;

// One entry of a module's context menu.
struct NodeContextMenuItem
{
    NodeContextMenuItem(std::string itemId, std::string itemText, bool isEnabled)
        : id(std::move(itemId)), text(std::move(itemText)), enabled(isEnabled)
    {
    }

    NodeContextMenuItem(NodeContextMenuItem&&) noexcept = default;
    NodeContextMenuItem& operator=(NodeContextMenuItem&&) noexcept = default;

    std::string id;
    std::string text;
    std::uint8_t reserved0 = 0;
    std::uint8_t reserved1 = 7;
    std::uint8_t reserved2 = 1;
    bool enabled = true;
    std::uint16_t flags = 0;
    std::vector<NodeContextMenuItem> subItems;
};

// What the view tells a module when it asks for its menu or a command.
struct NodeContextMenuQuery
{
    std::uint8_t viewMask = 0; // 4 Operate, 2 Layout, 1 Edit Graph
    uuids::uuid node;
    std::vector<uuids::uuid> selectedNodes;
};

// An undoable command a module builds for one of its menu ids.
struct NodeContextMenuCommand
{
    std::string text;
    std::function<bool(NodeProcessor&)> apply;
    std::function<bool(NodeProcessor&)> revert;
    std::uint8_t kind = 0; // 1 and 2: parameter-value changes; 2 also leaves the node layout alone
};

} // namespace Vostrelle::GraphCore
