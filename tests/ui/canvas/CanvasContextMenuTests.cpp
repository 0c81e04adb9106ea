// The canvas's context menu without a display: which of a module's entries it keeps, what opening it on
// the background, a node or a front-panel item records from the view, and how a module's chosen command
// reaches the module on the message thread, as one undo step when it can be reverted.

#include "../GraphEditTestSupport.h"
#include "CanvasTestSupport.h"
#include "ContextMenuTestModule.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Item = GraphCore::NodeContextMenuItem;
using Module = ContextMenuTestModule;

// "text" for a command, "|" for a separator, "text[...]" for a submenu, "?" for a kind the menu does not know.
std::string describe(const std::vector<Item>& items)
{
    std::string text;
    for (const auto& item : items)
    {
        // The comma depends on the text so far, not on an index, so an entry with an empty text
        // still shows once something precedes it: "A", an untitled command and "B" would read
        // "A,,B".
        if (! text.empty())
            text += ",";
        switch (item.kind())
        {
            case Item::commandKind: text += item.text; break;
            case Item::separatorKind: text += "|"; break;
            // The recursion puts a submenu's entries between brackets, so one string comparison
            // covers the whole tree: "Kept" holding A, a separator and B reads "Kept[A,|,B]".
            case Item::submenuKind: text += item.text + "[" + describe(item.subItems) + "]"; break;
            default: text += "?"; break;
        }
    }
    return text;
}

// The item comes in by value and goes out as the returned parameter, which C++ moves implicitly;
// that is what lets this helper and the two below wrap a move-only entry.
Item hidden(Item item)
{
    item.setVisible(false);
    return item;
}

Item onlyIn(std::uint8_t mask, Item item)
{
    item.setViewMask(mask);
    return item;
}

// The kind is overwritten last, on an entry that already has an id and a text, so a missing id or
// text cannot be what decides whether it stays.
Item ofKind(std::uint8_t kind, Item item)
{
    item.setKind(kind);
    return item;
}

// Entries are move-only: each case builds its own.
template <typename... Entries>
std::vector<Item> list(Entries... entries)
{
    // Entries are pushed one by one because a braced initializer list would have to copy them. The
    // comma fold runs left to right, so the menu order is the argument order.
    std::vector<Item> items;
    (items.push_back(std::move(entries)), ...);
    return items;
}

// Functions rather than constants: a move-only entry can be handed over once, and several cases
// need the same one.
Item a() { return Module::entry("a", "A"); }
Item b() { return Module::entry("b", "B"); }
Item sep() { return Module::separator(); }
} // namespace

TEST(CanvasContextMenuItems, NormalisingKeepsWhatTheViewCanShowWithTidySeparators)
{
    struct Case
    {
        const char* what;
        // A factory instead of a ready list, since the table is const and its rows could not give
        // up move-only entries. It runs once per row, in the loop below.
        std::function<std::vector<Item>()> make;
        std::uint8_t mask;
        std::string expected;
    };
    // Mask 4 shares no bit with the 1 that a menu in Edit Graph asks with, and matches the 4 of
    // Operate, so the same list gives "A" in one view and "A,Operate Only" in the other.
    const auto operateOnly = [] { return onlyIn(4, Module::entry("o", "Operate Only")); };
    // In the separator row the list is separator, A, two separators, B, separator: the first and
    // last go, the double becomes one, and "A,|,B" is left. In the row with an emptied submenu,
    // its removal makes two separators meet, so tidying has to follow the removal of entries.
    const Case cases[] {
        { "hidden entries go", [] { return list(a(), hidden(b())); }, 1, "A" },
        { "an Operate entry in Edit Graph", [&] { return list(a(), operateOnly()); }, 1, "A" },
        { "an Operate entry in Operate", [&] { return list(a(), operateOnly()); }, 4, "A,Operate Only" },
        { "commands need an id and a text",
          [] { return list(Module::entry("t", ""), Module::entry("", "No Id"), a()); }, 1, "A" },
        { "separators lead, trail or double", [] { return list(sep(), a(), sep(), sep(), b(), sep()); }, 1, "A,|,B" },
        { "a submenu left empty goes with its separators",
          [] { return list(a(), sep(), Module::submenu("m", "More", list(sep(), hidden(b()), sep())), sep(), b()); }, 1,
          "A,|,B" },
        { "submenus are tidied inside",
          [] {
              return list(Module::submenu("k", "Kept", list(sep(), a(), sep(), sep(), b(), sep())),
                          Module::submenu("e", "Empty", {}));
          },
          1, "Kept[A,|,B]" },
        { "unknown kinds stay", [] { return list(a(), ofKind(7, Module::entry("u", "Unknown"))); }, 1, "A,?" },
        { "mask 0 shows nothing", [] { return list(a(), sep(), b(), Module::submenu("k", "Kept", list(a()))); }, 0, "" },
    };
    for (const auto& c : cases)
    {
        auto items = c.make();
        normaliseContextMenuItems(items, c.mask);
        EXPECT_EQ(describe(items), c.expected) << c.what;
    }

    // Filtering alone, for contrast: of the five entries the hidden one and the one without a text
    // go, which gives the count of 2. The two separators now stand side by side at the end and
    // stay, because tidying them belongs to normalising.
    auto items = list(a(), hidden(b()), sep(), Module::entry("t", ""), sep());
    EXPECT_EQ(filterContextMenuItems(items, 1), 2u) << "one level, separators left alone";
    EXPECT_EQ(describe(items), "A,|,|");
}

TEST(CanvasContextMenuItems, TickedAndDestructiveShareTheFlagWordWithoutDisturbingEachOther)
{
    auto item = Module::entry("a", "A");
    EXPECT_EQ(item.kind(), Item::commandKind);
    // A new entry has the mask 7, that is 1 + 2 + 4, so it shows for masks 1 and 4 alike. This is
    // why plain entries in the other tests need no mask of their own.
    EXPECT_EQ(item.viewMask(), 7);
    EXPECT_TRUE(item.isVisible());
    item.setTicked(true);
    item.setDestructive(true);
    EXPECT_TRUE(item.isTicked() && item.isDestructive());
    item.setTicked(false);
    EXPECT_TRUE(! item.isTicked() && item.isDestructive());
    item.setDestructive(false);
    // Comparing the whole word with 0, rather than asking for the two flags, also catches a stray
    // bit left behind by setting and clearing them.
    EXPECT_EQ(item.flags, 0);
}

namespace
{
class CanvasContextMenu : public GraphEditFixture
{
protected:
    void SetUp() override
    {
        GraphEditFixture::SetUp();
        // canvas() dereferences the GPU canvas without asking whether there is one, so the
        // renderer has to be switched on before a test calls it.
        view().setUseGpuGraphRenderer(true);
        clock.install(view());
        module = Module::make(&graph());
        view().addNode(module, { 40.0f, 40.0f });
        other = Module::make(&graph());
        view().addNode(other, { 300.0f, 40.0f });
        // Adding the two modules leaves steps in the history. Clearing it here lets the tests
        // count from zero and find the first menu's undo disabled.
        mainUndo().clearUndoHistory();
        valueUndo().clearUndoHistory();
    }

    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }
    NodeComponent& nodeOf(const std::shared_ptr<Module>& m) { return *view().getNodeComponent(m->uuid); }

    // As the frame does it: the chosen entry queued under the ImGui lock, then posted and carried out.
    void choose(const uuids::uuid& node, std::string commandId)
    {
        {
            // The lock spans queueing and posting and ends with this block, before the messages
            // are delivered, so the command itself runs outside the frame's locked section.
            const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
            canvas().queueModuleContextAction(node, std::move(commandId), {});
            canvas().postQueuedEdits();
        }
        EXPECT_TRUE(deliverPostedMessages());
    }

    TestMillisecondClock clock;
    std::shared_ptr<Module> module;
    // A second module, so that a test can select one node while opening the menu on another.
    std::shared_ptr<Module> other;
};
} // namespace

TEST_F(CanvasContextMenu, TheBackgroundMenuTakesUndoAndRedoFromTheView)
{
    EXPECT_EQ(canvas().getContextMenuState().target, CanvasContextMenuState::noTarget);
    // The history is still empty here, which gives the disabled state to compare with the enabled
    // one after a module is added.
    canvas().openBackgroundContextMenu({ 0.0f, 0.0f }, { 0.0f, 0.0f });
    EXPECT_FALSE(canvas().getContextMenuState().undoEnabled);

    // An action that comes before the add; the undo label must then name the add, the newest step,
    // and not this one.
    view().performGraphAction(GraphViewComponent::autoArrangeAction, {});
    view().addNode(Module::make(&graph()), { 500.0f, 300.0f });
    canvas().openBackgroundContextMenu({ 120.0f, 80.0f }, { 220.0f, 180.0f });
    const auto menu = canvas().getContextMenuState();
    EXPECT_EQ(menu.target, CanvasContextMenuState::backgroundTarget);
    EXPECT_TRUE(menu.openRequested);
    // The screen and graph points are given different coordinates, so a swap of the two would
    // show.
    EXPECT_EQ(menu.screenPosition, juce::Point<float>(120.0f, 80.0f));
    EXPECT_EQ(menu.graphPosition, juce::Point<float>(220.0f, 180.0f));
    EXPECT_EQ(menu.undoLabel, view().getGraphActionLabel(GraphViewComponent::undoAction));
    // Only the start is compared, because the description goes on after the action's name with the
    // patch's title, as in "Add Module - Patch".
    EXPECT_TRUE(menu.undoLabel.startsWith("Undo Add Module")) << menu.undoLabel;
    EXPECT_TRUE(menu.undoEnabled);
    EXPECT_EQ(menu.redoLabel, "Redo");
    EXPECT_FALSE(menu.redoEnabled);

    canvas().resetContextMenu();
    EXPECT_EQ(canvas().getContextMenuState().target, CanvasContextMenuState::noTarget);
    EXPECT_FALSE(canvas().getContextMenuState().openRequested);
}

TEST_F(CanvasContextMenu, TheNodeMenuAsksTheModuleForTheViewItIsOpenedIn)
{
    // Each view leaves one command, and the separator ends up last in Edit Graph and first in
    // Operate. It has to vanish both times, which shows that the module's answer is normalised and
    // not merely filtered.
    module->offer = [](std::vector<Item>& items) {
        items.push_back(Module::entry("edit", "Edit Only"));
        items.back().setViewMask(1);
        items.push_back(Module::separator());
        items.push_back(Module::entry("operate", "Operate Only"));
        items.back().setViewMask(4);
    };
    // The node selected is not the one the menu opens on. The query must list the selection as it
    // is, and Clone and Delete follow that selection rather than the node under the menu.
    nodeOf(other).selected = true;

    canvas().openNodeContextMenu(nodeOf(module), { 50.0f, 60.0f }, { 70.0f, 80.0f });
    auto menu = canvas().getContextMenuState();
    EXPECT_EQ(menu.target, CanvasContextMenuState::nodeTarget);
    EXPECT_EQ(menu.node, module->uuid);
    EXPECT_EQ(menu.query.viewMask, 1);
    EXPECT_EQ(menu.query.node, module->uuid);
    EXPECT_EQ(menu.query.selectedNodes, std::vector<uuids::uuid> { other->uuid });
    EXPECT_EQ(module->lastQuery.selectedNodes, menu.query.selectedNodes) << "the module saw the same query";
    EXPECT_EQ(describe(menu.items), "Edit Only");
    EXPECT_TRUE(menu.cloneEnabled);
    EXPECT_TRUE(menu.deleteEnabled);

    nodeOf(other).selected = false;
    view().setFrontPanelViewMode(EditorViewMode::Operate);
    canvas().openNodeContextMenu(nodeOf(module), { 50.0f, 60.0f }, { 70.0f, 80.0f });
    // The state was copied into a local, so it has to be read again after the menu is reopened.
    menu = canvas().getContextMenuState();
    EXPECT_EQ(menu.query.viewMask, 4);
    EXPECT_EQ(describe(menu.items), "Operate Only");
    EXPECT_FALSE(menu.cloneEnabled) << "nothing is selected";
    EXPECT_FALSE(menu.deleteEnabled);

    other->offer = {};
    canvas().openNodeContextMenu(nodeOf(other), {}, {});
    EXPECT_TRUE(canvas().getContextMenuState().items.empty()) << "a module without entries replaces the last menu's";
}

TEST_F(CanvasContextMenu, OnlyAFrontPanelControlOpensAMenu)
{
    Serialization::FrontPanelItem item;
    item.id = "knob-1";
    // The kinds without a menu come first, while no menu has been opened yet; after the control, a
    // leftover target would hide what they do.
    for (auto kind : { Serialization::FrontPanelItemKind::text, Serialization::FrontPanelItemKind::group,
                       Serialization::FrontPanelItemKind::inputMeter, Serialization::FrontPanelItemKind::outputMeter })
    {
        item.kind = kind;
        canvas().openFrontPanelItemContextMenu(item, { 10.0f, 20.0f });
        EXPECT_EQ(canvas().getContextMenuState().target, CanvasContextMenuState::noTarget);
    }
    item.kind = Serialization::FrontPanelItemKind::control;
    canvas().openFrontPanelItemContextMenu(item, { 10.0f, 20.0f });
    const auto menu = canvas().getContextMenuState();
    EXPECT_EQ(menu.target, CanvasContextMenuState::frontPanelControlTarget);
    EXPECT_TRUE(menu.openRequested);
    EXPECT_EQ(menu.itemId, "knob-1");
    EXPECT_EQ(menu.screenPosition, juce::Point<float>(10.0f, 20.0f));
}

TEST_F(CanvasContextMenu, ARevertibleCommandIsOneUndoStepThatUndoAndCtrlZTakeBack)
{
    module->build = [](const std::string& id) -> std::optional<Module::Command> {
        if (id == "add")
            return Module::counterCommand("Add Five", 5, true);
        // A revertible command with an empty title, to see which name its undo step falls back to.
        if (id == "unnamed")
            return Module::counterCommand("", 1, true);
        return std::nullopt;
    };
    const auto messageThread = std::this_thread::get_id();

    choose(module->uuid, "add");
    EXPECT_EQ(module->getCounter(), 5);
    ASSERT_EQ(mainUndo().getUndoDescriptions().size(), 1);
    EXPECT_TRUE(mainUndo().getUndoDescription().startsWith("Add Five")) << mainUndo().getUndoDescription();

    // Undo is tried by both routes, the view's action and the key. The counter goes 5, 0, 5, 0, so
    // each call must move it by the command's whole amount.
    EXPECT_TRUE(view().performGraphAction(GraphViewComponent::undoAction, {}));
    EXPECT_EQ(module->getCounter(), 0);
    EXPECT_TRUE(view().performGraphAction(GraphViewComponent::redoAction, {}));
    EXPECT_EQ(module->getCounter(), 5);
    view().keyPressed(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0));
    EXPECT_EQ(module->getCounter(), 0);

    choose(module->uuid, "unnamed");
    EXPECT_TRUE(mainUndo().getUndoDescription().startsWith("unnamed")) << "the command id names an untitled step";
    for (const auto& thread : module->getThreads())
        EXPECT_EQ(thread, messageThread);
}

TEST_F(CanvasContextMenu, ACommandWithoutRevertChangesTheModuleAtOnceAndStillTellsTheEditor)
{
    module->build = [](const std::string& id) -> std::optional<Module::Command> {
        if (id == "bump")
            return Module::counterCommand("Bump", 2, false, 2);
        if (id == "no-apply")
        {
            // The command has a title and a revert but nothing to apply, so it must end without a
            // step, without a change and without a notice.
            auto command = Module::counterCommand("Nothing", 1, true);
            command.apply = {};
            return command;
        }
        return std::nullopt;
    };
    // Installed after the setup, so the single notice expected below can come only from the chosen
    // command.
    std::vector<GraphEditStateChange> heard;
    view().onGraphEditStateChange = [&](const GraphEditStateChange& change) { heard.push_back(change); };

    choose(module->uuid, "bump");
    EXPECT_EQ(module->getCounter(), 2);
    EXPECT_EQ(mainUndo().getUndoDescriptions().size(), 0);
    EXPECT_EQ(valueUndo().getUndoDescriptions().size(), 0);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].kind, Plugin::GraphEditBindingState);
    EXPECT_EQ(heard[0].nodeId, juce::String(uuids::to_string(module->uuid)));

    // Ids the module no longer offers, commands without an apply function, modules that are gone.
    choose(module->uuid, "no-apply");
    choose(module->uuid, "retired");
    // The nil id matches no node, while "bump" is a command the module would accept, so the lookup
    // of the node is what stops it.
    choose(uuids::uuid {}, "bump");
    EXPECT_EQ(module->getCounter(), 2);
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(mainUndo().getUndoDescriptions().size(), 0);
}

TEST_F(CanvasContextMenu, TheStepOfADeletedModuleFailsQuietly)
{
    module->build = [](const std::string&) { return std::optional(Module::counterCommand("Add One", 1, true)); };
    choose(module->uuid, "add");
    ASSERT_EQ(module->getCounter(), 1);
    // The delete action works on the selection, so the node has to be selected first.
    nodeOf(module).selected = true;
    ASSERT_TRUE(view().performGraphAction(GraphViewComponent::deleteAction, {}));
    ASSERT_EQ(findNodeProcessor(view(), module->uuid), nullptr);

    // Built directly with the deleted module's id. The test's own pointer keeps the module object
    // alive, so the unchanged counter proves that the action looks the module up in the view and
    // gives up with false.
    auto action = makeModuleContextGraphEditAction(module->uuid, Module::counterCommand("Add One", 1, true));
    EXPECT_FALSE(action->apply(view()));
    EXPECT_FALSE(action->undo(view()));
    EXPECT_EQ(module->getCounter(), 1);
    EXPECT_EQ(action->getName(), "Add One");
    // Without a command id to fall back on, an untitled action gets this generic name; through the
    // canvas the id is used instead.
    EXPECT_EQ(makeModuleContextGraphEditAction(module->uuid, Module::counterCommand("", 1, true))->getName(),
              "Module Action");

    choose(module->uuid, "add");
    EXPECT_EQ(module->getCounter(), 1) << "a command for a module that is gone does nothing";
}

} // namespace Vostrelle::Quillmere::UI::Testing
