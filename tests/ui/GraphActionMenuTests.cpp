// The graph actions and the view's painted menu: the id table, the main menu's rows, the overlay's size,
// place, scrolling and choosing, the icon set, and opening submodules.

#include "GraphEditTestSupport.h"
#include "GraphViewTestSupport.h"

#include "processors/basic/SubmoduleProcessor.h"
#include "ui/dialogs/GraphDialogOverlay.h"
#include "ui/graphview/GraphPopupMenuOverlay.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::createProcessorByType;
namespace Processors = Vostrelle::Quillmere::Processors;
using View = GraphViewComponent;
using Overlay = GraphViewComponent::GraphPopupMenuOverlay;

namespace
{

// Checks the numbered graph actions, the painted menu that offers them and the opening of
// submodules. Mouse events are built by hand, with the position local to the target component, and
// given straight to its handlers. A press on the menu button makes the view show an overlay, a
// press on a usable row closes that overlay and then runs the action, and the view's mode, flags
// and hooks show the result. Work that is posted instead of run at once is seen after messages are
// pumped.
juce::MouseEvent pressAt(juce::Component& target, juce::Point<float> at, juce::ModifierKeys mods)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                            &target, &target, juce::Time(), at, juce::Time(), 1, false);
}

const auto leftButton = juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier);

// A view over two modules with the editor's undo hooks stubbed.
struct MenuView
{
    MenuView(int width = 1000, int height = 700)
    {
        a = patch.add("A", { 100.0f, 100.0f });
        b = patch.add("B", { 300.0f, 100.0f });
        view = makeEditGraphView(patch, width, height);
        // The hooks capture this, so a MenuView must stay where it was built. There is a
        // description for undo but none for redo, which is why the tests expect a bare "Redo".
        view->canUndo = [this] { return undoable; };
        view->canRedo = [] { return false; };
        view->onUndo = [this] { ++undos; };
        view->onRedo = [this] { ++redos; };
        view->getUndoDescription = [] { return juce::String("Move Node"); };
    }

    // Presses at (20, 20) by default, where the tests expect the menu button. The reference is
    // valid until the menu closes or is replaced; open the menu again after that.
    Overlay& open(juce::Point<float> at = { 20.0f, 20.0f })
    {
        view->mouseDown(pressAt(*view, at, leftButton));
        EXPECT_NE(view->getPopupMenuOverlay(), nullptr);
        return *view->getPopupMenuOverlay();
    }

    // Hits the row 4 pixels below its top, in the middle of the panel. If the row can be chosen,
    // the press closes the menu, and the reference passed in must not be used afterwards.
    void pressRow(Overlay& menu, int index, juce::ModifierKeys mods = leftButton)
    {
        const auto top = static_cast<float>(menu.getRowTop(index));
        menu.mouseDown(pressAt(menu, { static_cast<float>(menu.getBox().getCentreX()), top + 4.0f }, mods));
    }

    // The index counts separators and headers too, as getRowTop expects. The header flag is needed
    // because "Show in Front Panel" is both a section header and a row. Without a match the test
    // fails and the result is -1.
    int rowOf(const juce::String& text, bool header = false)
    {
        const auto& items = view->getPopupMenuOverlay()->getItems();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (items[i].text == text && items[i].isSectionHeader == header)
                return static_cast<int>(i);
        ADD_FAILURE() << "no row " << text;
        return -1;
    }

    // The view works on this patch's graph, so the patch is declared before the view and destroyed
    // after it.
    GraphWithStates patch;
    std::shared_ptr<RecordingModule> a, b;
    std::unique_ptr<GraphViewComponent> view;
    bool undoable = true;
    int undos = 0;
    int redos = 0;
};

TEST(GraphActions, TheTableGivesLabelsTicksEnabledRulesAndHandledResults)
{
    MenuView m;
    auto& v = *m.view;
    EXPECT_EQ(v.getGraphActionLabel(View::loadAction), "Load...");
    EXPECT_EQ(v.getGraphActionLabel(View::alignHorizontallyAction), "Align Selection Horizontally");
    EXPECT_EQ(v.getGraphActionLabel(View::killDspOnTransportStopAction), "Kill DSP on Transport Stop");
    EXPECT_EQ(v.getGraphActionLabel(View::undoAction), "Undo Move Node");
    EXPECT_EQ(v.getGraphActionLabel(View::redoAction), "Redo") << "no description: the bare verb";

    // Ids outside 100..126 (and the page commands, whose labels the menu builds) have nothing.
    for (const int id : { 99, 127, 1200, 1300, -1 })
    {
        EXPECT_EQ(v.getGraphActionLabel(id), "") << id;
        EXPECT_FALSE(v.isGraphActionTicked(id)) << id;
        EXPECT_FALSE(v.performGraphAction(id, {})) << id;
    }
    // An id the table does not know counts as enabled although it cannot be performed, so being
    // enabled does not prove that an id is valid.
    EXPECT_TRUE(v.isGraphActionEnabled(99));
    EXPECT_FALSE(v.isGraphActionEnabled(1200)) << "no front-panel model";

    // The editor's commands are left to it; the view's own ones are handled whatever happened.
    for (const int id : { 100, 101, 103, 104, 108, 109, 110, 111, 112, 118, 119, 121 })
        EXPECT_FALSE(v.performGraphAction(id, {})) << id;
    for (const int id : { 105, 106, 107, 113, 120, 122 })
        EXPECT_TRUE(v.performGraphAction(id, {})) << id;
    EXPECT_FALSE(v.isGraphActionEnabled(View::fitEditorToFrontPanelAction));

    // Undo with something to undo; redo with nothing is disabled and unhandled.
    EXPECT_TRUE(v.isGraphActionEnabled(View::undoAction));
    EXPECT_TRUE(v.performGraphAction(View::undoAction, {}));
    EXPECT_EQ(m.undos, 1);
    EXPECT_FALSE(v.isGraphActionEnabled(View::redoAction));
    EXPECT_FALSE(v.performGraphAction(View::redoAction, {}));
    EXPECT_EQ(m.redos, 0);

    // Off the message thread (the canvas frame) the undo history is the copy the message thread last made.
    const auto offMessageThread = [&v] {
        std::pair<juce::String, bool> seen;
        std::thread([&] {
            const juce::ScopedLock lock(v.getViewLock());
            seen = { v.getGraphActionLabel(View::undoAction), v.isGraphActionEnabled(View::undoAction) };
        }).join();
        return seen;
    };
    // The live hooks would already answer true and "Move Node", so the plain "Undo" and false show
    // that they are not asked from the other thread.
    EXPECT_EQ(offMessageThread(), std::make_pair(juce::String("Undo"), false)) << "nothing copied yet";
    v.refreshUndoHistorySnapshot();
    EXPECT_EQ(offMessageThread(), std::make_pair(juce::String("Undo Move Node"), true));

    // Clone and delete need a selection.
    EXPECT_FALSE(v.isGraphActionEnabled(View::cloneAction));
    EXPECT_FALSE(v.performGraphAction(View::cloneAction, {}));
    EXPECT_FALSE(v.performGraphAction(View::deleteAction, {}));

    // The view modes tick and switch; badges tick with the view's flag.
    for (const auto [id, mode] : { std::pair { 115, EditorViewMode::Operate }, std::pair { 116, EditorViewMode::Layout },
                                   std::pair { 117, EditorViewMode::EditGraph } })
    {
        EXPECT_TRUE(v.performGraphAction(id, {}));
        EXPECT_EQ(v.getViewMode(), mode);
        EXPECT_TRUE(v.isGraphActionTicked(id));
    }
    EXPECT_FALSE(v.isGraphActionTicked(View::showBadgesAction));
    v.setShowBadges(true);
    EXPECT_TRUE(v.isGraphActionTicked(View::showBadgesAction));
}

TEST(GraphActions, TheMenuButtonOpensTheMainMenuInItsOrder)
{
    MenuView m;
    m.view->setShowBadges(true);
    auto& menu = m.open();
    // Each item becomes one string, with "-" for a separator and brackets around a header, so that
    // one comparison checks order, grouping and text together.
    juce::StringArray rows;
    for (const auto& item : menu.getItems())
        rows.add(item.isSeparator ? "-" : item.isSectionHeader ? "[" + item.text + "]" : item.text);
    const juce::StringArray expected { "Load...", "Save", "Save As...", "Save Submodule As...", "Preset Browser",
                                       "Automation Manager", "-", "[Edit]", "Undo Move Node", "Redo", "-",
                                       "Show Badges", "-", "[Show in Front Panel]", "Show in Front Panel",
                                       "[Front Panel]", "Operate View", "Layout View", "Edit Graph View", "-",
                                       "[Layout]", "Auto Arrange", "Align Selection Horizontally",
                                       "Align Selection Vertically", "-", "[Safety]", "Safety Output Clamp",
                                       "Kill DSP on Transport Stop", "Panic Mute Output", "-", "Settings...", "About...",
                                       "-", "[Debug]", "Export Diagnostic Bundle...", "-", "Clear" };
    EXPECT_EQ(rows, expected);

    const auto& items = menu.getItems();
    const auto row = [&](const char* text) { return items[static_cast<std::size_t>(m.rowOf(text))]; };
    EXPECT_FALSE(row("Show in Front Panel").enabled) << "no front-panel model: one disabled row";
    EXPECT_FALSE(row("Redo").enabled);
    EXPECT_TRUE(row("Show Badges").ticked);
    EXPECT_TRUE(row("Edit Graph View").ticked);
    EXPECT_FALSE(row("Align Selection Vertically").enabled) << "fewer than two nodes selected";
    EXPECT_TRUE(row("Clear").destructive);
    EXPECT_EQ(row("Clear").commandId, View::clearAction);
}

TEST(GraphActions, ChoosingARowClosesTheMenuThenRunsItAndOtherPressesKeepItOpen)
{
    MenuView m;
    auto& menu = m.open();

    // The same menu reference serves for these three attempts because none of them closes the
    // menu. Choosing Layout View does, hence a new one below.
    m.pressRow(menu, m.rowOf("Edit", true));
    ASSERT_NE(m.view->getPopupMenuOverlay(), nullptr) << "a header keeps the menu open";
    m.pressRow(menu, m.rowOf("Redo"));
    ASSERT_NE(m.view->getPopupMenuOverlay(), nullptr) << "a disabled row keeps the menu open";
    menu.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey, juce::ModifierKeys::shiftModifier, 0));
    ASSERT_NE(m.view->getPopupMenuOverlay(), nullptr) << "Shift+Escape is left to the view";

    m.pressRow(menu, m.rowOf("Layout View"));
    EXPECT_EQ(m.view->getPopupMenuOverlay(), nullptr);
    EXPECT_EQ(m.view->getViewMode(), EditorViewMode::Layout);

    auto& again = m.open();
    EXPECT_TRUE(again.keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_EQ(m.view->getPopupMenuOverlay(), nullptr);

    // A SafePointer turns null when its component is deleted, so it can still be asked about the
    // old menu after the replacement.
    const juce::Component::SafePointer<Overlay> replaced(&m.open());
    int results = 0;
    m.view->showPopupMenuOverlay({ 300.0f, 300.0f }, { GraphPopupMenuItem("Only", 1) }, [&results](int) { ++results; }, 100.0f);
    EXPECT_EQ(replaced, nullptr) << "a new menu replaces the open one";
    auto* only = m.view->getPopupMenuOverlay();
    // The panel was anchored at (300, 300), so (5, 5) falls on the overlay but outside its box.
    // The callback is not called at all, not even with an id for no choice.
    only->mouseDown(pressAt(*only, { 5.0f, 5.0f }, leftButton));
    EXPECT_EQ(m.view->getPopupMenuOverlay(), nullptr);
    EXPECT_EQ(results, 0) << "a press outside the panel closes without a result";
}

TEST(GraphActions, TheMenuIsSizedAndPlacedInsideTheViewAndScrollsByTheWheel)
{
    struct Case
    {
        int viewWidth, viewHeight;
        juce::Point<float> anchor;
        juce::String label;
        juce::Rectangle<int> expectedBox;
    };
    const juce::String longLabel = juce::String::repeatedString("Wide ", 80);
    const int contentHeight = 3 * 24;
    // The expected box is 3 * 24 + 10 = 82 high, and 250 wide where the view has room for it. The
    // first anchor is rounded to (100, 51). The long label is limited to 600 - 2 * 8 = 584, which
    // moves the left edge to 8. A view 100 wide would leave 84, but the width stops at 120 and
    // runs past the view. The last anchor is too near the corner, so the box moves back to end 8
    // pixels short of both edges, at (342, 310).
    for (const auto& c : { Case { 600, 400, { 100.4f, 50.5f }, "Short", { 100, 51, 250, contentHeight + 10 } },
                           Case { 600, 400, { 10.0f, 10.0f }, longLabel, { 8, 10, 584, contentHeight + 10 } },
                           Case { 100, 400, { 50.0f, 10.0f }, "Short", { 8, 10, 120, contentHeight + 10 } },
                           Case { 600, 400, { 590.0f, 390.0f }, "Short", { 600 - 250 - 8, 400 - 82 - 8, 250, 82 } } })
    {
        GraphWithStates patch;
        auto view = makeEditGraphView(patch, c.viewWidth, c.viewHeight);
        view->showPopupMenuOverlay(c.anchor, { { c.label, 1 }, { "Two", 2 }, { "Three", 3 } }, {}, 250.0f);
        EXPECT_EQ(view->getPopupMenuOverlay()->getBox(), c.expectedBox) << c.viewWidth << " " << c.anchor.toString();
    }

    GraphWithStates patch;
    auto view = makeEditGraphView(patch, 400, 300);
    std::vector<GraphPopupMenuItem> many;
    for (int i = 1; i <= 150; ++i)
        many.emplace_back("Row " + juce::String(i), i);
    view->showPopupMenuOverlay({ 10.0f, 10.0f }, std::move(many), {}, 200.0f);
    auto& menu = *view->getPopupMenuOverlay();
    // The view's 300 less a margin of 8 at top and bottom gives 284. Less the 10 of padding, 274
    // remain for rows, so of 150 * 24 = 3600 there are 3326 left to scroll.
    EXPECT_EQ(menu.getBox().getHeight(), 284);
    EXPECT_EQ(menu.getMaximumScrollOffset(), 150 * 24 - 274);
    const juce::Point<float> onThirdRow { 100.0f, static_cast<float>(menu.getRowTop(2) + 12) };
    menu.mouseMove(pressAt(menu, onThirdRow, {}));
    EXPECT_EQ(menu.getHoveredIndex(), 2);
    juce::MouseWheelDetails wheel {};
    // A negative delta scrolls down, 92 pixels for a whole unit. Half a unit adds 46, giving 138,
    // and the -100 further down would go far past the end but stops at the maximum, 3326.
    wheel.deltaY = -1.0f;
    menu.mouseWheelMove(pressAt(menu, { 100.0f, 100.0f }, {}), wheel);
    EXPECT_EQ(menu.getScrollOffset(), 92);
    EXPECT_EQ(menu.getHoveredIndex(), -1) << "scrolling moves the rows away from the pointer";
    wheel.deltaY = -0.5f;
    menu.mouseWheelMove(pressAt(menu, { 100.0f, 100.0f }, {}), wheel);
    EXPECT_EQ(menu.getScrollOffset(), 138) << "46 is half a unit, rounded away from zero";
    wheel.deltaY = -100.0f;
    menu.mouseWheelMove(pressAt(menu, { 100.0f, 100.0f }, {}), wheel);
    EXPECT_EQ(menu.getScrollOffset(), menu.getMaximumScrollOffset());
    // In proportion the thumb would be 274 / 3600 of a track no longer than 284, less than 22
    // pixels, so 24 is the lower limit at work.
    EXPECT_EQ(menu.getScrollThumbBounds().getHeight(), 24) << "a long list keeps a thumb that can be grabbed";
    EXPECT_EQ(menu.getScrollThumbBounds().getBottom(), menu.getBox().getBottom() - 7);
    // At offset 3326 the visible part starts 14 pixels into row 138, since 138 * 24 = 3312, so the
    // top of the list belongs to that row.
    EXPECT_EQ(menu.itemAt({ 100.0f, static_cast<float>(menu.getBox().getY() + 5) }), (150 * 24 - 274) / 24)
        << "rows under the pointer follow the scroll";
}

TEST(GraphActions, EveryIconSlotButTheLastHoldsADrawing)
{
    GraphWithStates patch;
    auto view = makeEditGraphView(patch);
    for (int slot = 0; slot < View::toolbarIconCount; ++slot)
    {
        const auto* icon = view->getToolbarIcon(slot);
        // Slot 16 is counted but has no drawing, and 17 gives null as well, so callers must check
        // the pointer before they use it.
        EXPECT_EQ(icon != nullptr, slot != 16) << slot;
        if (icon != nullptr)
            EXPECT_FALSE(icon->getDrawableBounds().isEmpty()) << slot;
    }
    EXPECT_EQ(view->getToolbarIcon(17), nullptr);
}

class SubmoduleOpening : public GraphEditFixture
{
protected:
    // Creates the module for a level without adding it there. The first step of the test relies on
    // this: its submodule has no node in the view to be resolved.
    std::shared_ptr<Processors::SubmoduleProcessor> submodule(Vostrelle::GraphCore::Graph& level)
    {
        auto module = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(createProcessorByType(&level, "SubmoduleProcessor"));
        module->name = "Sub";
        return module;
    }

    // Gives an empty string while no graph dialog is open, so it can be polled while messages are
    // pumped.
    juce::String dialogMessage()
    {
        auto* overlay = dynamic_cast<GraphDialogOverlay*>(view().getDialogOverlay());
        return overlay != nullptr ? overlay->getModel().message : juce::String();
    }
};

TEST_F(SubmoduleOpening, TheHookOpensItLaterAndEachFailureHasItsMessage)
{
    auto stray = submodule(graph());
    view().openSubmoduleEditor(*stray);
    EXPECT_EQ(dialogMessage(), "This submodule is embedded in the patch, but the selected node could not be resolved "
                               "before opening it.");

    auto shown = submodule(graph());
    view().addNode(shown, { 200.0f, 200.0f });
    view().openSubmoduleEditor(*shown);
    // The first dialog was not dismissed here, so waiting for just any message could end on the
    // old text. These words occur only in the second one, which is expected after messages have
    // run, while the first was there when the call returned.
    ASSERT_TRUE(pumpMessagesUntil([this] { return dialogMessage().contains("no host editor"); }));
    EXPECT_EQ(dialogMessage(), "This submodule is embedded in the patch. The nested graph navigation hook is available, "
                               "but no host editor has claimed it yet.");

    // A double-click outside the title opens it through the hook.
    Processors::SubmoduleProcessor* opened = nullptr;
    view().onOpenSubmodule = [&opened](Processors::SubmoduleProcessor& s) { opened = &s; };
    auto* node = view().getNodeComponent(shown->uuid);
    const juce::Point<float> belowTitle { static_cast<float>(node->getWidth()) * 0.5f,
                                          static_cast<float>(node->getHeight()) - 3.0f };
    ASSERT_FALSE(node->getBodyArea().contains(belowTitle.toInt()));
    view().getChildrenMouseListener().mouseDoubleClick(pressAt(*node, belowTitle, leftButton));
    EXPECT_EQ(opened, nullptr) << "posted, not run inside the click";
    ASSERT_TRUE(pumpMessagesUntil([&opened] { return opened != nullptr; }));
    EXPECT_EQ(opened, shown.get());
}

TEST(GraphActions, TheRightButtonOnTheBackgroundAsksTheEditorsMenu)
{
    // Overriding popupMenu counts the requests without opening anything. A right press on an empty
    // spot must reach it once, and the view must not open its own painted menu as well.
    struct Editor : GraphViewComponent
    {
        using GraphViewComponent::GraphViewComponent;
        void popupMenu(const juce::MouseEvent&) override { ++asked; }
        int asked = 0;
    };
    GraphWithStates patch;
    Editor view(&patch.graph);
    view.setSize(400, 300);
    view.mouseDown(pressAt(view, { 200.0f, 200.0f }, juce::ModifierKeys(juce::ModifierKeys::rightButtonModifier)));
    EXPECT_EQ(view.asked, 1);
    EXPECT_FALSE(view.isPopupMenuOpen());
}

} // namespace
