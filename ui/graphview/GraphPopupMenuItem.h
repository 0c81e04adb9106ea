#pragma once

#include <juce_core/juce_core.h>

namespace Vostrelle::Quillmere::UI
{

// One row of the graph view's painted menus: a command, a section title or a thin separator line.
struct GraphPopupMenuItem
{
    GraphPopupMenuItem() = default;
    GraphPopupMenuItem(juce::String label, int command, bool isEnabled = true, bool isTicked = false,
                       bool isDestructive = false)
        : text(std::move(label)), commandId(command), enabled(isEnabled), ticked(isTicked), destructive(isDestructive)
    {
    }

    static GraphPopupMenuItem makeSectionHeader(juce::String title)
    {
        GraphPopupMenuItem header(std::move(title), 0);
        header.isSectionHeader = true;
        return header;
    }

    static GraphPopupMenuItem makeSeparator()
    {
        GraphPopupMenuItem separator;
        separator.isSeparator = true;
        return separator;
    }

    // Only a command can be chosen: an enabled row with an id, neither header nor separator.
    bool isChoosable() const noexcept { return ! isSeparator && ! isSectionHeader && enabled && commandId >= 1; }

    juce::String text;
    int commandId = 0; // a GraphAction; 0 for headers and separators
    bool enabled = true;
    bool ticked = false;
    bool destructive = false; // drawn in the warning colour ("Clear")
    bool isSectionHeader = false;
    bool isSeparator = false;
};

} // namespace Vostrelle::Quillmere::UI
