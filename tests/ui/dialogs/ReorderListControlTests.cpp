// The reorderable list of the graph dialog overlay: selection, moves and deletes edit the field in place.

#include "DialogTestSupport.h"

#include "ui/dialogs/ReorderListControl.h"

#include <gtest/gtest.h>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;

namespace
{
// These tests run a reorder list over a field they own and read the outcome from that field, since
// the control edits its options and selected id in place. ListFixture builds the field first,
// hands it to the control with a callback that counts changes, and gives the control a size.
// Selecting a row writes the id but does not count; a move or delete that alters the order counts
// once.
struct ListFixture
{
    // Declared before `list`, and so destroyed after it: the control works on this very object,
    // not on a copy.
    GraphDialogField field;
    int changes = 0;
    std::unique_ptr<ReorderListControl> list;

    // The callback captures `this`, so a fixture has to stay where it was built.
    ListFixture(std::vector<GraphDialogOption> options, int intValue)
    {
        field = makeField(GraphDialogFieldKind::ReorderList, "variants", "Variants");
        field.options = std::move(options);
        field.intValue = intValue;
        list = std::make_unique<ReorderListControl>(field, [this] { ++changes; });
        list->setSize(300, 260);
    }

    // Read from the field rather than from the list box, so it shows what the dialog would return.
    std::vector<juce::String> order() const
    {
        std::vector<juce::String> texts;
        for (const auto& option : field.options)
            texts.push_back(option.text);
        return texts;
    }

    // Enabled states of Up, Down and Delete.
    std::array<bool, 3> buttons() const
    {
        return { list->getUpButton().isEnabled(), list->getDownButton().isEnabled(), list->getDeleteButton().isEnabled() };
    }

    // A button's own click, as a press on it runs it.
    static void press(juce::Button& button) { button.onClick(); }
};

using Texts = std::vector<juce::String>;
using States = std::array<bool, 3>;
} // namespace

TEST(ReorderListControl, AnUnknownSelectionStartsOnTheFirstEntry)
{
    // Id 5 matches none of 4, 7 and 9, so the first entry's id is written into the field. That
    // repair does not count as a change.
    ListFixture list({ { 4, "A" }, { 7, "B" }, { 9, "C" } }, 5);
    EXPECT_EQ(list.field.intValue, 4);
    EXPECT_EQ(list.list->getListBox().getSelectedRow(), 0);
    EXPECT_EQ(list.buttons(), (States { false, true, true }));
    EXPECT_EQ(list.changes, 0);
}

TEST(ReorderListControl, MovesCarryTheSelectionAndReportEachChangeOnce)
{
    ListFixture list({ { 4, "A" }, { 7, "B" }, { 9, "C" } }, 4);
    list.list->getListBox().selectRow(2); // a click on "C"
    EXPECT_EQ(list.field.intValue, 9);
    EXPECT_EQ(list.changes, 0) << "a selection alone is no change";
    EXPECT_EQ(list.buttons(), (States { true, false, true }));

    // Down is disabled on the last row, but calling onClick directly passes by the enabled state.
    // The handler itself therefore has to refuse the move.
    ListFixture::press(list.list->getDownButton());
    EXPECT_EQ(list.order(), (Texts { "A", "B", "C" })) << "Down on the last row does nothing";
    EXPECT_EQ(list.changes, 0);

    // The selection follows the entry, not the row: the id stays 9 while the selected row goes
    // from 2 to 1.
    ListFixture::press(list.list->getUpButton());
    EXPECT_EQ(list.order(), (Texts { "A", "C", "B" }));
    EXPECT_EQ(list.field.intValue, 9);
    EXPECT_EQ(list.list->getListBox().getSelectedRow(), 1);
    EXPECT_EQ(list.changes, 1);

    ListFixture::press(list.list->getUpButton());
    EXPECT_EQ(list.order(), (Texts { "C", "A", "B" }));
    EXPECT_EQ(list.buttons(), (States { false, true, true }));
    // C is already first, so this third press leaves the count at the two real moves.
    ListFixture::press(list.list->getUpButton());
    EXPECT_EQ(list.changes, 2) << "Up on the first row does nothing";

    // The start marker belongs to whichever entry is first.
    EXPECT_EQ(list.list->getRowText(0), "1  [start]   C");
    EXPECT_EQ(list.list->getRowText(1), "2              A");
    EXPECT_EQ(list.list->getRowText(2), "3              B");
}

TEST(ReorderListControl, DeletingSelectsTheNextEntryOrLeavesAnEmptyList)
{
    ListFixture list({ { 4, "A" }, { 7, "B" }, { 9, "C" } }, 9);
    // C was the last row, so there is no next entry and the selection falls back to B, now at row
    // 1.
    ListFixture::press(list.list->getDeleteButton());
    EXPECT_EQ(list.order(), (Texts { "A", "B" }));
    EXPECT_EQ(list.field.intValue, 7) << "the new last entry";
    EXPECT_EQ(list.list->getListBox().getSelectedRow(), 1);
    EXPECT_EQ(list.changes, 1);

    list.list->getListBox().selectRow(0);
    // With A gone, B slides into row 0 and is selected, so the id is 7 rather than the deleted 4.
    ListFixture::press(list.list->getDeleteButton());
    EXPECT_EQ(list.order(), (Texts { "B" }));
    EXPECT_EQ(list.field.intValue, 7);

    ListFixture::press(list.list->getDeleteButton());
    EXPECT_TRUE(list.field.options.empty());
    // Deleting the last entry resets the id to 0, unlike a list that is empty from the start,
    // which keeps the 3 it was given below.
    EXPECT_EQ(list.field.intValue, 0);
    EXPECT_EQ(list.list->getListBox().getNumSelectedRows(), 0);
    EXPECT_EQ(list.buttons(), (States { false, false, false }));
    EXPECT_EQ(list.changes, 3);

    ListFixture empty({}, 3);
    EXPECT_EQ(empty.field.intValue, 3) << "an empty list leaves the selection alone";
    EXPECT_EQ(empty.buttons(), (States { false, false, false }));
}

TEST(ReorderListControl, LaysOutTheListAboveARowOfButtons)
{
    ListFixture list({ { 1, "A" } }, 1);
    // The buttons take the bottom 34 px, starting at 260 - 34 = 226, and a gap of 6 leaves 220 for
    // the list. Across, gaps of 8 put them at 0, 78 + 8 = 86 and 86 + 78 + 8 = 172.
    EXPECT_EQ(list.list->getListBox().getBounds(), juce::Rectangle<int>(0, 0, 300, 220));
    EXPECT_EQ(list.list->getUpButton().getBounds(), juce::Rectangle<int>(0, 226, 78, 34));
    EXPECT_EQ(list.list->getDownButton().getBounds(), juce::Rectangle<int>(86, 226, 78, 34));
    EXPECT_EQ(list.list->getDeleteButton().getBounds(), juce::Rectangle<int>(172, 226, 88, 34));

    // Too small for the full layout: the buttons shrink to the 20 px of height, Down is cut to 120
    // - 86 = 34 px, and nothing is left for Delete. No size may turn negative.
    list.list->setSize(120, 20);
    EXPECT_EQ(list.list->getListBox().getHeight(), 0);
    EXPECT_EQ(list.list->getDownButton().getBounds(), juce::Rectangle<int>(86, 0, 34, 20));
    EXPECT_EQ(list.list->getDeleteButton().getWidth(), 0);
}
