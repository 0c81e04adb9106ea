#pragma once

#include "GraphDialogModel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Vostrelle::Quillmere::UI
{

// The graph dialog overlay's control for a reorderable-list field: the field's options as a list whose
// selected entry moves up or down or is deleted. It edits the field in place: `options` holds the new
// order and membership, `intValue` the id of the selected entry. The first row is marked as the start
// entry, for orderings whose first item is special (the variant that a patch opens with).
//
// The field must outlive the control (the overlay never adds or removes fields while it lives).
class ReorderListControl : public juce::Component, public juce::ListBoxModel
{
public:
    ReorderListControl(GraphDialogField& field, std::function<void()> onChanged);
    ~ReorderListControl() override;

    // The text a row shows: the start marker on the first, the position on every other, then the entry.
    juce::String getRowText(int row) const;
    // The position of the first option whose id is `intValue`, or -1.
    int getSelectedIndex() const;

    juce::TextButton& getUpButton() noexcept { return upButton; }
    juce::TextButton& getDownButton() noexcept { return downButton; }
    juce::TextButton& getDeleteButton() noexcept { return deleteButton; }
    juce::ListBox& getListBox() noexcept { return listBox; }

    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void resized() override;

private:
    void updateButtonStates();
    void moveSelectedOption(int delta);
    void deleteSelectedOption();

    GraphDialogField& field;
    // After every change of order or membership; a change of selection alone is not reported.
    std::function<void()> onChanged;
    juce::ListBox listBox;
    juce::TextButton upButton { "Up" };
    juce::TextButton downButton { "Down" };
    juce::TextButton deleteButton { "Delete" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ReorderListControl)
};

} // namespace Vostrelle::Quillmere::UI
