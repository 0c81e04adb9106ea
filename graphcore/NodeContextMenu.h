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
    // The canvas keeps a menu's entries while it is open and hands copies to whoever inspects it.
    NodeContextMenuItem(const NodeContextMenuItem&) = default;
    NodeContextMenuItem& operator=(const NodeContextMenuItem&) = default;

    std::string id;
    std::string text;
    std::uint8_t reserved0 = 0;
    std::uint8_t reserved1 = 7;
    std::uint8_t reserved2 = 1;
    bool enabled = true;
    std::uint16_t flags = 0;
    std::vector<NodeContextMenuItem> subItems;

    // How the menus read the bytes above: the first is the entry's kind, the second the view modes it is
    // offered in (bit 1 Edit Graph, 2 Layout, 4 Operate), the third whether it shows at all; the flag word's
    // low byte ticks the entry and its high byte marks it destructive (drawn in red).
    static constexpr std::uint8_t commandKind = 0;
    static constexpr std::uint8_t separatorKind = 1;
    static constexpr std::uint8_t submenuKind = 2;

    std::uint8_t kind() const noexcept { return reserved0; }
    std::uint8_t viewMask() const noexcept { return reserved1; }
    bool isVisible() const noexcept { return reserved2 != 0; }
    bool isTicked() const noexcept { return (flags & 0x00FFu) != 0; }
    bool isDestructive() const noexcept { return (flags & 0xFF00u) != 0; }

    void setKind(std::uint8_t newKind) noexcept { reserved0 = newKind; }
    void setViewMask(std::uint8_t mask) noexcept { reserved1 = mask; }
    void setVisible(bool shown) noexcept { reserved2 = shown ? 1 : 0; }
    void setTicked(bool ticked) noexcept { flags = static_cast<std::uint16_t>((flags & 0xFF00u) | (ticked ? 1u : 0u)); }
    void setDestructive(bool destructive) noexcept
    {
        flags = static_cast<std::uint16_t>((flags & 0x00FFu) | (destructive ? 0x0100u : 0u));
    }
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
