/*
 * Edits a dialog field's option list in place through a list box and three buttons. The field is
 * the single store: the list box takes its rows from it, a row selection writes the entry's id
 * into it, and the buttons find their entry by looking that id up again. After the options change,
 * the list box has to be refreshed before a row is selected, because it keeps its own row count. A
 * completed move or deletion ends with the change callback, if one is set.
 */
#include "ReorderListControl.h"

#include "ui/graphview/EditorFonts.h"

#include <algorithm>
#include <utility>

namespace Vostrelle::Quillmere::UI
{

ReorderListControl::ReorderListControl(GraphDialogField& edited, std::function<void()> changed)
    : field(edited), onChanged(std::move(changed))
{
    listBox.setModel(this);
    listBox.setRowHeight(28);
    listBox.setOutlineThickness(1);
    listBox.setColour(juce::ListBox::backgroundColourId, juce::Colour(0xff1b242c));
    listBox.setColour(juce::ListBox::outlineColourId, juce::Colour(0xff3f5260));
    addAndMakeVisible(listBox);

    for (auto* button : { &upButton, &downButton, &deleteButton })
        addAndMakeVisible(*button);
    upButton.onClick = [this] { moveSelectedOption(-1); };
    downButton.onClick = [this] { moveSelectedOption(1); };
    deleteButton.onClick = [this] { deleteSelectedOption(); };

    if (! field.options.empty())
    {
        // An id that matches no option is replaced by the first entry's id, and this correction is
        // not reported through onChanged.
        if (getSelectedIndex() < 0)
            field.intValue = field.options.front().id;
        listBox.selectRow(getSelectedIndex());
    }
    updateButtonStates();
}

ReorderListControl::~ReorderListControl()
{
    // The list box and the buttons are members that outlive this body, so they drop their
    // references to the control first.
    listBox.setModel(nullptr);
    upButton.onClick = nullptr;
    downButton.onClick = nullptr;
    deleteButton.onClick = nullptr;
}

int ReorderListControl::getSelectedIndex() const
{
    const auto& options = field.options;
    const auto it = std::find_if(options.begin(), options.end(),
                                 [id = field.intValue](const GraphDialogOption& option) { return option.id == id; });
    return it != options.end() ? static_cast<int>(it - options.begin()) : -1;
}

juce::String ReorderListControl::getRowText(int row) const
{
    if (row < 0 || row >= static_cast<int>(field.options.size()))
        return {};
    const juce::String prefix = row == 0 ? juce::String("1  [start]   ") : juce::String(row + 1) + juce::String::repeatedString(" ", 14);
    return prefix + field.options[static_cast<size_t>(row)].text;
}

int ReorderListControl::getNumRows() { return static_cast<int>(field.options.size()); }

void ReorderListControl::paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected)
{
    if (row < 0 || row >= getNumRows())
        return;
    if (selected)
        g.fillAll(juce::Colour(0xff3f5b70));
    g.setColour(juce::Colour(selected ? 0xffeef5fa : 0xffcddae4));
    g.setFont(getEditorFont(14.0f));
    g.drawText(getRowText(row), juce::Rectangle<int>(9, 0, width - 18, height), juce::Justification::centredLeft, true);
}

void ReorderListControl::selectedRowsChanged(int lastRowSelected)
{
    // The list box reports -1 when nothing is selected; the field then keeps its last id.
    if (lastRowSelected >= 0 && lastRowSelected < getNumRows())
        field.intValue = field.options[static_cast<size_t>(lastRowSelected)].id;
    updateButtonStates();
}

void ReorderListControl::updateButtonStates()
{
    const int i = getSelectedIndex();
    const int count = getNumRows();
    upButton.setEnabled(i > 0);
    downButton.setEnabled(i >= 0 && i + 1 < count);
    deleteButton.setEnabled(i >= 0);
}

void ReorderListControl::moveSelectedOption(int delta)
{
    const int i = getSelectedIndex();
    if (i < 0)
        return;
    const int j = i + delta;
    if (j < 0 || j >= getNumRows())
        return;

    // The id travels with its entry, so the selection stays on it.
    std::swap(field.options[static_cast<size_t>(i)], field.options[static_cast<size_t>(j)]);
    listBox.updateContent();
    // With ids 5, 7, 9 and 7 selected, moving up gives 7, 5, 9 and selects row 0;
    // selectedRowsChanged then stores 7 again and updates the buttons.
    listBox.selectRow(j);
    listBox.repaint();
    if (onChanged)
        onChanged();
}

void ReorderListControl::deleteSelectedOption()
{
    const int i = getSelectedIndex();
    if (i < 0)
        return;

    field.options.erase(field.options.begin() + i);
    if (field.options.empty())
    {
        field.intValue = 0;
        listBox.deselectAllRows();
    }
    else
    {
        const int k = std::min(i, getNumRows() - 1);
        // Set directly, because row k may be selected already and selectRow then makes no
        // callback. Deleting the last of three entries gives k = min(2, 1) = 1; deleting the first
        // gives k = 0, the entry that moved up.
        field.intValue = field.options[static_cast<size_t>(k)].id;
        listBox.updateContent();
        listBox.selectRow(k);
    }
    listBox.updateContent();
    listBox.repaint();
    updateButtonStates();
    if (onChanged)
        onChanged();
}

void ReorderListControl::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    const int row = std::min(h, 34);
    // At height 200 the list gets 166 - 6 = 160; at height 36 the 2 pixels above the buttons all
    // go to the gap and the list gets 0.
    const int listHeight = (h - row) - std::min(h - row, 6);
    listBox.setBounds(0, 0, w, listHeight);

    int x = 0;
    int left = w;
    // Hands out width from left to right until none is left: at width 200 the third button gets 28
    // of its 88.
    const auto place = [&](juce::Component& button, int width) {
        const int taken = std::min(width, std::max(left, 0));
        button.setBounds(x, h - row, taken, row);
        x += taken;
        left -= taken;
    };
    const auto gap = [&] {
        const int taken = std::min(8, std::max(left, 0));
        x += taken;
        left -= taken;
    };
    place(upButton, 78);
    gap();
    place(downButton, 78);
    gap();
    place(deleteButton, 88);
}

} // namespace Vostrelle::Quillmere::UI
