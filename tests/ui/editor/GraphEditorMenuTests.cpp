// The graph editor's menus: the add-module menu built from the catalogue, the Clear confirmation, and the
// command table as the editor answers it.

#include "EditorWindowTestSupport.h"
#include "ui/dialogs/DialogTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "presets/ModuleCatalog.h"

#include <gtest/gtest.h>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using GraphAction = GraphViewComponent::GraphAction;

// The expected rows are rebuilt here straight from the catalogue and compared one by one with what
// the builder returns. An editor made with a null processor and no hooks allows even a made-up
// type name, so the filter passed in drops nothing and only a missing processor factory keeps a
// module out.
TEST(AddModuleMenu, WithoutHooksEveryCreatableCatalogueModuleIsListedInOrderUnderItsCategory)
{
    GraphEditor editor(nullptr);
    EXPECT_TRUE(editor.isModuleTypeAllowed("AnythingAtAll"));
    const auto menu = buildAddModuleMenu([&editor](const std::string& type) { return editor.isModuleTypeAllowed(type); });

    std::vector<GraphPopupMenuItem> expected;
    // Counts listed modules only: headers, separators and modules without a factory use up no id.
    // Two categories with two listed modules each give ids 1, 2, 3 and 4, although the menu has
    // seven rows.
    int id = 1;
    for (const auto& category : Presets::getModuleCatalog())
    {
        // The header is added with the first creatable module, not on entering the category, so a
        // category with none leaves neither a header nor a stray separator.
        bool headed = false;
        for (const auto& module : category.modules)
        {
            if (GraphCore::findProcessorFactory(module.typeId) == nullptr)
                continue;
            if (! headed)
            {
                if (! expected.empty())
                    expected.push_back(GraphPopupMenuItem::makeSeparator());
                expected.push_back(GraphPopupMenuItem::makeSectionHeader(category.name));
                headed = true;
            }
            GraphPopupMenuItem item;
            item.text = module.name.isNotEmpty() ? module.name : juce::String(module.typeId);
            item.commandId = id;
            expected.push_back(item);
            EXPECT_EQ(menu.typeIdsByMenuId.at(id), module.typeId);
            ++id;
        }
    }
    // Stops the test on a mismatch, since the loop below indexes both lists by the same position.
    ASSERT_EQ(menu.items.size(), expected.size());
    // Without a lower bound, a catalogue that came up empty would match an empty expected list and
    // pass.
    ASSERT_GT(menu.items.size(), 20u);
    EXPECT_TRUE(menu.items.front().isSectionHeader) << "no separator before the first header";
    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(menu.items[i].text, expected[i].text) << i;
        EXPECT_EQ(menu.items[i].commandId, expected[i].commandId) << i;
        EXPECT_EQ(menu.items[i].isSectionHeader, expected[i].isSectionHeader) << i;
        EXPECT_EQ(menu.items[i].isSeparator, expected[i].isSeparator) << i;
        EXPECT_TRUE(menu.items[i].enabled);
        EXPECT_FALSE(menu.items[i].ticked);
    }
    // `id` ends one past the last id given out. Each id below it was already found in the map, so
    // an equal size means the map holds no others.
    EXPECT_EQ(static_cast<int>(menu.typeIdsByMenuId.size()), id - 1) << "ids from 1 without gaps";
}

TEST(AddModuleMenu, AFilteredOutCategoryTakesNoRowAndNoId)
{
    const auto& catalogue = Presets::getModuleCatalog();
    ASSERT_GE(catalogue.size(), 2u);
    const auto& firstCategory = catalogue.front();
    // Refuses the types of the first category and allows the rest, which moves the start of the
    // menu to a later category.
    const auto menu = buildAddModuleMenu([&firstCategory](const std::string& type) {
        for (const auto& module : firstCategory.modules)
            if (module.typeId == type)
                return false;
        return true;
    });
    ASSERT_FALSE(menu.items.empty());
    EXPECT_TRUE(menu.items.front().isSectionHeader);
    EXPECT_NE(menu.items.front().text, firstCategory.name);
    // Row 0 is the header, so row 1 is the first module. It would carry a higher id if the refused
    // modules had still been counted.
    EXPECT_EQ(menu.items[1].commandId, 1);
}

TEST(GraphEditorCommands, IdsOutsideTheTableAreNeitherTickedNorLabelledNorPerformed)
{
    GraphEditor editor(nullptr);
    int performed = 0;
    // The hooks answer the opposite of what is expected below: ticked, disabled and labelled
    // "hook". An id outside the table that still reached one of them would show up at once.
    editor.onGraphAction = [&performed](GraphAction) { ++performed; };
    editor.queryGraphActionTicked = [](GraphAction) { return true; };
    editor.queryGraphActionEnabled = [](GraphAction) { return false; };
    editor.queryGraphActionText = [](GraphAction) { return juce::String("hook"); };
    for (const int id : { 99, 127 })
    {
        EXPECT_FALSE(editor.isGraphActionTicked(id));
        EXPECT_TRUE(editor.isGraphActionEnabled(id));
        EXPECT_EQ(editor.getGraphActionLabel(id), "");
        EXPECT_FALSE(editor.performGraphAction(id, {}));
    }
    EXPECT_EQ(performed, 0);

    // An empty hook text keeps the view's label; without a perform hook a command is not handled.
    editor.queryGraphActionText = [](GraphAction) { return juce::String(); };
    EXPECT_EQ(editor.getGraphActionLabel(100), "Load...");
    editor.onGraphAction = nullptr;
    EXPECT_FALSE(editor.performGraphAction(100, {}));
}

TEST(GraphEditorCommands, ATinyViewGetsNoNegativeScrollBarSizes)
{
    GraphEditor editor(nullptr);
    editor.setSize(8, 8);
    for (const auto* bar : { &editor.getHorizontalScrollBar(), &editor.getVerticalScrollBar() })
    {
        EXPECT_GE(bar->getX(), 0);
        EXPECT_GE(bar->getWidth(), 0);
        EXPECT_GE(bar->getHeight(), 0);
    }
}

class GraphEditorMenus : public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        EditorWindowFixture::SetUp();
        openEditor();
    }

    // Presses the menu row of `commandId` (or, for 0, beside the menu) as a person would.
    void pressMenuRow(int commandId)
    {
        const auto* items = view().getPopupMenuItems();
        ASSERT_NE(items, nullptr);
        // JUCE keeps the frontmost child last, so this is the menu's overlay as long as nothing is
        // added to the view above it.
        auto* overlay = view().getChildComponent(view().getNumChildComponents() - 1);
        ASSERT_NE(overlay, nullptr);
        // This point lies outside the menu, whose top is kept at least 8 pixels down.
        juce::Point<float> at { 2.0f, 2.0f };
        if (commandId != 0)
        {
            // Repeats the menu's own layout, so the two must change together: 8 pixels for a
            // separator, 20 for a header, 24 for a command, and 5 of padding at each end.
            int content = 0;
            for (const auto& item : *items)
                content += item.isSeparator ? 8 : item.isSectionHeader ? 20 : 24;
            // The height is capped to the overlay, then the menu is moved up if it would run past
            // the bottom. With an overlay 600 high and 1000 pixels of rows, the height is 584;
            // from an anchor at 60 that ends below 592, so the top becomes 8.
            const int height = std::min(content + 10, std::max(overlay->getHeight() - 16, 80));
            int top = menuAnchor.y;
            if (overlay->getHeight() - 8 < height + top)
                top = overlay->getHeight() - height - 8;
            top = std::max(top, 8);
            int y = top + 5;
            // Leaves `y` at the top edge of the wanted row. No scrolling is counted in, so the row
            // has to be visible when the menu opens.
            for (const auto& item : *items)
            {
                const int rowHeight = item.isSeparator ? 8 : item.isSectionHeader ? 20 : 24;
                if (item.commandId == commandId && ! item.isSectionHeader)
                    break;
                y += rowHeight;
            }
            // Half of a 24-pixel row puts the press in its middle. For id 1 under one header, with
            // the top at 60, that is 60 + 5 + 20 + 12 = 97.
            at = { static_cast<float>(menuAnchor.x + 40), static_cast<float>(y + 12) };
        }
        // The event goes straight to the overlay, so its position is in the overlay's coordinates
        // and no real mouse is involved.
        const auto event = juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at,
                                            juce::ModifierKeys().withFlags(juce::ModifierKeys::leftButtonModifier), 0.0f,
                                            0.0f, 0.0f, 0.0f, 0.0f, overlay, overlay, juce::Time(), at, juce::Time(), 1,
                                            false);
        overlay->mouseDown(event);
    }

    // Tests must open the menu at this point, because `pressMenuRow` works out the rows from it.
    juce::Point<int> menuAnchor { 120, 60 };
};

TEST_F(GraphEditorMenus, AChosenModuleIsAddedWhereTheMenuOpenedAsOneUndoStep)
{
    const auto before = moduleCount();
    // Taken before the menu opens; the new module's position is checked against it.
    const auto graphPoint = view().viewToGraph(menuAnchor.toFloat());
    view().showAddModuleMenu(menuAnchor.toFloat());
    EXPECT_EQ(view().getPopupMenuWidth(), 285.0f);
    const auto* items = view().getPopupMenuItems();
    ASSERT_NE(items, nullptr);
    // Built with the view's own filter, so id 1 here names the same type as row 1 of the open
    // menu.
    const auto types = buildAddModuleMenu([this](const std::string& t) { return view().isModuleTypeAllowed(t); });
    ASSERT_TRUE(types.typeIdsByMenuId.contains(1));

    pressMenuRow(1);
    ASSERT_EQ(moduleCount(), before + 1);
    EXPECT_FALSE(view().isPopupMenuOpen());
    std::shared_ptr<GraphCore::NodeProcessor> added;
    {
        // The graph is read under its mutex, and the scope releases it before the view is called
        // again.
        std::lock_guard lock(graph().mutex);
        added = graph().nodes.at(graph().moduleOrder.back());
    }
    EXPECT_EQ(added->getTypeName(), types.typeIdsByMenuId.at(1));
    auto* node = view().getNodeComponent(added->uuid);
    ASSERT_NE(node, nullptr);
    EXPECT_NEAR(node->getGraphPosition().x, graphPoint.x, 0.5f);
    EXPECT_NEAR(node->getGraphPosition().y, graphPoint.y, 0.5f);
    EXPECT_EQ(processor->getMainUndoManager().getUndoDescription(), "Add Module - Patch");

    // A single undo has to bring the count back, which shows that adding and placing the module is
    // one step.
    processor->getMainUndoManager().undo();
    EXPECT_EQ(moduleCount(), before);
}

TEST_F(GraphEditorMenus, ClosingTheMenuWithoutAChoiceAddsNothing)
{
    const auto before = moduleCount();
    view().showAddModuleMenu(menuAnchor.toFloat());
    pressMenuRow(0);
    EXPECT_FALSE(view().isPopupMenuOpen());
    EXPECT_EQ(moduleCount(), before);
}

TEST_F(GraphEditorMenus, ThePatchsPortsStayOutOfSubmodulesAndTheirsOutOfThePatch)
{
    EXPECT_TRUE(view().isModuleTypeAllowed("AudioInNodeProcessor"));
    EXPECT_FALSE(view().isModuleTypeAllowed("SubmoduleAudioInputProcessor"));
    EXPECT_TRUE(view().isModuleTypeAllowed("audioinnodeprocessor"));
    EXPECT_TRUE(view().isModuleTypeAllowed("GainProcessor"));
}

TEST_F(GraphEditorMenus, ClearAsksFirstAndOnlyYesClears)
{
    Tests::insertGainOnFirstChannel(graph());
    // The gain went into the graph directly, so the editor is synced before the modules are
    // counted and cleared.
    editor->syncWithProcessor();
    const auto withGain = moduleCount();
    const auto clear = static_cast<int>(GraphAction::clearAction);

    // True means the command was taken, here by opening the question; nothing is removed yet.
    EXPECT_TRUE(view().performGraphAction(clear, {}));
    auto* dialog = dynamic_cast<GraphDialogOverlay*>(view().getDialogOverlay());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->getModel().title, "Clear Graph");
    EXPECT_EQ(dialog->getModel().message, "Are you sure? This will remove all modules and connections.");
    EXPECT_EQ(dialog->getModel().acceptText, "Yes");
    EXPECT_EQ(dialog->getModel().cancelText, "No");
    EXPECT_EQ(dialog->getModel().width, 390);
    EXPECT_GE(dialog->getContentArea().getHeight(), 42) << "the panel keeps room for the question";
    EXPECT_GT(messageInkInViewport(*dialog), 100) << "the question is drawn";
    dialog->getCancelButton().triggerClick();
    // `triggerClick` only posts the click, so its effect can be checked only after the messages
    // have run.
    settle();
    EXPECT_EQ(moduleCount(), withGain);

    const auto reload = processor->getReloadRevision();
    EXPECT_TRUE(view().performGraphAction(clear, {}));
    // Fetched again because the second command opens its own dialog after the first was cancelled.
    dialog = dynamic_cast<GraphDialogOverlay*>(view().getDialogOverlay());
    ASSERT_NE(dialog, nullptr);
    dialog->getAcceptButton().triggerClick();
    // Both clicks are queued before either is handled, as in a quick double click. The reload
    // revision, which may rise by one only, shows that the second does not clear again.
    dialog->getAcceptButton().triggerClick();
    settle();
    // Only the inserted gain goes from the count; the modules counted besides it are still there
    // after the clear.
    EXPECT_EQ(moduleCount(), withGain - 1);
    EXPECT_EQ(processor->getReloadRevision(), reload + 1) << "cleared exactly once";
}

TEST_F(GraphEditorMenus, UndoWithNothingToUndoIsPassedOnAndIgnored)
{
    // The undo history must be empty, or the command below would really undo something.
    ASSERT_FALSE(processor->getMainUndoManager().canUndo());
    const auto before = moduleCount();
    EXPECT_TRUE(view().performGraphAction(123, {})) << "the editor takes it and does nothing";
    EXPECT_EQ(moduleCount(), before);
    EXPECT_EQ(view().getGraphActionLabel(123), "Undo");
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
