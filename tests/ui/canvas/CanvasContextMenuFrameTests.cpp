// The canvas's context menu in real frames (Mesa's software OpenGL on a private X server), over a processor
// with its undo managers: entries are chosen by pointer as ImGui 1.86 sees it (moved, pressed for a frame,
// released), and what they stand for reaches the view and the modules on the message thread.

#include "../GraphEditTestSupport.h"
#include "CanvasTestSupport.h"
#include "ContextMenuTestModule.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Module = ContextMenuTestModule;

// The open menus as the last frame laid them out: the context menu first, then any submenu.
struct MenuLayout
{
    std::vector<juce::Rectangle<float>> menus;
    float fontSize = 0.0f;
};

class ContextMenuOnScreen : public GraphEditFixture
{
protected:
    void SetUp() override
    {
        GraphEditFixture::SetUp();
        host.setSize(800, 560);
        view().setBounds(0, 0, 800, 560);
        host.addAndMakeVisible(view());
        view().setUseGpuGraphRenderer(true);
        view().setModuleDockVisible(false);
        clock.install(view());
        host.setVisible(true);
        host.addToDesktop(0);
        ASSERT_TRUE(waitUntilCanvasLive(canvas()));

        module = Module::make(&graph());
        view().addNode(module, { 40.0f, 40.0f });
        mainUndo().clearUndoHistory();
        valueUndo().clearUndoHistory();
    }

    // The context is detached while its window still exists.
    void TearDown() override
    {
        if (window != nullptr)
            if (auto* parent = view().getParentComponent())
                parent->removeChildComponent(&view());
        host.removeFromDesktop();
        GraphEditFixture::TearDown();
    }

    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }

    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    }

    MenuLayout readMenus()
    {
        MenuLayout layout;
        EXPECT_TRUE(inspectNextFrame(canvas(), [&] {
            auto& context = *ImGui::GetCurrentContext();
            layout.fontSize = ImGui::GetFontSize();
            for (const auto& popup : context.OpenPopupStack)
                if (popup.Window != nullptr && popup.Window->Active)
                    layout.menus.emplace_back(popup.Window->Pos.x, popup.Window->Pos.y, popup.Window->Size.x,
                                              popup.Window->Size.y);
        }));
        return layout;
    }

    // The middle of an entry of an open menu: `row` entries and `separators` separators above it.
    juce::Point<float> entry(std::size_t menu, int row, int separators = 0)
    {
        // The menu reaches its place and size a frame after it opens.
        frames(2);
        const auto layout = readMenus();
        if (menu >= layout.menus.size())
        {
            ADD_FAILURE() << "menu " << menu << " is not open";
            return {};
        }
        const auto& theme = view().getTheme();
        const auto& bounds = layout.menus[menu];
        const float rowHeight = layout.fontSize + theme.popupItemSpacing.y;
        return { bounds.getX() + theme.popupWindowPadding.x + 20.0f,
                 bounds.getY() + theme.popupWindowPadding.y + static_cast<float>(row) * rowHeight
                     + static_cast<float>(separators) * theme.popupItemSpacing.y + layout.fontSize * 0.5f };
    }

    // The X server's pointer goes there too: a component that moves or goes under it (a module's editor
    // collapsing after its first frame, an undone module) makes JUCE send the canvas a move to where the
    // real pointer is.
    void placePointer(juce::Point<float> at)
    {
        ASSERT_TRUE(placeRealPointer(canvas(), at));
        canvas().mouseMove(mouseEventAt(canvas(), at, {}));
    }

    void hover(juce::Point<float> at)
    {
        placePointer(at);
        frames(2);
    }

    // A left click as ImGui 1.86 needs it: the pointer there first, the press seen by one frame, then the
    // release.
    void click(juce::Point<float> at)
    {
        hover(at);
        const juce::ModifierKeys left(juce::ModifierKeys::leftButtonModifier);
        canvas().mouseDown(mouseEventAt(canvas(), at, left));
        frames(1);
        canvas().mouseUp(mouseEventAt(canvas(), at, left));
        frames(2);
        EXPECT_TRUE(deliverPostedMessages());
    }

    std::size_t openMenuCount() { return readMenus().menus.size(); }

    // As a right press does: the pointer is where the menu opens.
    void pointAt(juce::Point<float> at) { placePointer(at); }

    std::size_t moduleCount()
    {
        const std::lock_guard<std::mutex> lock(graph().mutex);
        return graph().nodes.size();
    }

    TestMillisecondClock clock;
    juce::Component host;
    std::shared_ptr<Module> module;
};
} // namespace

TEST_F(ContextMenuOnScreen, BackgroundEntriesRunTheViewsActionsAtTheGraphPointOfTheClick)
{
    std::vector<std::pair<int, juce::Point<float>>> heard;
    canvas().onGraphContextAction = [&](int action, juce::Point<float> at) {
        heard.emplace_back(action, at);
        view().performGraphAction(action, at);
    };
    view().addNode(Module::make(&graph()), { 300.0f, 200.0f });
    const auto modules = moduleCount();
    const juce::Point<float> graphPoint { 321.0f, 123.0f };

    // Rows: "Add Module...", a separator, the undo entry, the redo entry.
    pointAt({ 200.0f, 150.0f });
    canvas().openBackgroundContextMenu({ 200.0f, 150.0f }, graphPoint);
    click(entry(0, 1, 1));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, GraphViewComponent::undoAction);
    EXPECT_EQ(heard[0].second, graphPoint);
    EXPECT_EQ(moduleCount(), modules - 1) << "the added module was undone";
    EXPECT_EQ(openMenuCount(), 0u) << "a choice closes the menu";
    EXPECT_EQ(canvas().getContextMenuState().target, CanvasContextMenuState::noTarget);

    // Nothing is left to undo: the greyed undo entry does nothing and the menu stays.
    pointAt({ 200.0f, 150.0f });
    canvas().openBackgroundContextMenu({ 200.0f, 150.0f }, graphPoint);
    EXPECT_FALSE(canvas().getContextMenuState().undoEnabled);
    EXPECT_TRUE(canvas().getContextMenuState().redoLabel.startsWith("Redo Add Module"));
    click(entry(0, 1, 1));
    EXPECT_EQ(heard.size(), 1u);
    EXPECT_EQ(openMenuCount(), 1u);
    click(entry(0, 2, 1));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].first, GraphViewComponent::redoAction);
    EXPECT_EQ(moduleCount(), modules);

    pointAt({ 260.0f, 180.0f });
    canvas().openBackgroundContextMenu({ 260.0f, 180.0f }, graphPoint);
    click(entry(0, 0));
    EXPECT_EQ(heard.size(), 2u) << "the dock is not a graph action";
    EXPECT_TRUE(view().isModuleDockVisible());
    const auto dock = canvas().getModuleDockRequest();
    EXPECT_EQ(dock.addPosition, graphPoint);
    EXPECT_TRUE(dock.searchCleared);
    EXPECT_EQ(openMenuCount(), 0u);
}

TEST_F(ContextMenuOnScreen, TheMenuOpensAtTheRightPressEvenWhenThePointerHasMovedOnBeforeTheFrame)
{
    pointAt({ 80.0f, 60.0f });
    canvas().openBackgroundContextMenu({ 220.0f, 160.0f }, {});
    frames(2);
    const auto layout = readMenus();
    ASSERT_EQ(layout.menus.size(), 1u);
    EXPECT_NEAR(layout.menus[0].getX(), 220.0f, 2.0f);
    EXPECT_NEAR(layout.menus[0].getY(), 160.0f, 2.0f);
}

TEST_F(ContextMenuOnScreen, AModulesActionRunsOnTheMessageThreadAsOneStepThatCtrlZAndTheMenuTakeBack)
{
    module->offer = [](std::vector<Module::Item>& items) {
        items.push_back(Module::entry("off", "Not Now", false));
        items.push_back(Module::entry("add", "Add Five"));
        items.back().setTicked(true);
    };
    module->build = [](const std::string& id) -> std::optional<Module::Command> {
        if (id == "add")
            return Module::counterCommand("Add Five", 5, true);
        if (id == "off")
            return Module::counterCommand("Not Now", 100, true);
        return std::nullopt;
    };
    auto* node = view().getNodeComponent(module->uuid);
    ASSERT_NE(node, nullptr);

    // Rows: "Actions", a separator, "Clone", "Delete".
    pointAt({ 200.0f, 150.0f });
    canvas().openNodeContextMenu(*node, { 200.0f, 150.0f }, { 10.0f, 10.0f });
    hover(entry(0, 0));
    ASSERT_EQ(openMenuCount(), 2u) << "the module's entries open beside the menu";
    click(entry(1, 0));
    EXPECT_EQ(module->getCounter(), 0) << "a greyed entry does nothing";
    ASSERT_EQ(openMenuCount(), 2u);

    click(entry(1, 1));
    ASSERT_TRUE(pumpMessagesUntil([&] { return module->getCounter() == 5; }));
    EXPECT_EQ(module->getThreads(), std::vector<std::thread::id> { std::this_thread::get_id() });
    EXPECT_EQ(openMenuCount(), 0u);
    ASSERT_EQ(mainUndo().getUndoDescriptions().size(), 1);
    EXPECT_TRUE(mainUndo().getUndoDescription().startsWith("Add Five"));

    EXPECT_TRUE(view().keyPressed(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ(module->getCounter(), 0);

    // The background menu's redo entry is the view's redo.
    pointAt({ 200.0f, 150.0f });
    canvas().openBackgroundContextMenu({ 200.0f, 150.0f }, {});
    const auto redoLabel = canvas().getContextMenuState().redoLabel;
    EXPECT_TRUE(redoLabel.startsWith("Redo Add Five")) << redoLabel << " / " << mainUndo().getRedoDescription();
    click(entry(0, 2, 1));
    ASSERT_TRUE(pumpMessagesUntil([&] { return module->getCounter() == 5; }));
}

TEST_F(ContextMenuOnScreen, CloneAndDeleteFollowTheViewsSelection)
{
    auto* node = view().getNodeComponent(module->uuid);
    ASSERT_NE(node, nullptr);
    const auto modules = moduleCount();

    // No module entries: rows "Clone", "Delete". Nothing is selected, so both are greyed.
    pointAt({ 200.0f, 150.0f });
    canvas().openNodeContextMenu(*node, { 200.0f, 150.0f }, { 10.0f, 10.0f });
    click(entry(0, 1));
    EXPECT_EQ(moduleCount(), modules);
    EXPECT_EQ(openMenuCount(), 1u);

    node->selected = true;
    pointAt({ 200.0f, 150.0f });
    canvas().openNodeContextMenu(*node, { 200.0f, 150.0f }, { 10.0f, 10.0f });
    click(entry(0, 0));
    ASSERT_TRUE(pumpMessagesUntil([&] { return moduleCount() == modules + 1; }));
    EXPECT_EQ(openMenuCount(), 0u);
}

} // namespace Vostrelle::Quillmere::UI::Testing
