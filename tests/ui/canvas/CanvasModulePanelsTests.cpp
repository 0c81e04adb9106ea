// The module dock and the module browser window on a real canvas: what they show, and the modules that
// double-clicks, Return, drags and clicks add, read back from the node positions the patch saves.

#include "../GraphViewTestSupport.h"
#include "CanvasTestSupport.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
const std::vector<Presets::ModuleCatalogCategory> panelCatalogue {
    { "levels",
      "Levels",
      "",
      { { "GainProcessor", "Gain", "Scales a signal." }, { "MixProcessor", "Mix", "" }, { "AddProcessor", "Add", "Adds." } } },
    { "ghosts", "Ghosts", "", { { "GhostProcessor", "Ghost", "Nothing builds it." } } },
};

ImGuiWindow* childWindowOf(ImGuiWindow* parent, const char* namePart)
{
    if (parent != nullptr)
        for (auto* child : parent->DC.ChildWindows)
            if (std::strstr(child->Name, namePart) != nullptr)
                return child;
    return nullptr;
}

// Where a list's rows sit on the canvas, as the last frame laid them out.
struct ListGeometry
{
    bool found = false;
    float left = 0.0f;
    float top = 0.0f;
    float workRight = 0.0f;
};

// ImGui ends its text log at the end of every top-level window (and popup), handing what it logged to the
// clipboard: the capture takes every such hand-over of one frame.
struct TextCapture
{
    std::atomic<bool> started { false };
    std::atomic<bool> done { false };
    std::string text;
    ImGuiID startHook = 0;
    ImGuiID endHook = 0;
    void (*previousSetter)(void*, const char*) = nullptr;
    void* previousUserData = nullptr;
};

class ModulePanelsOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.view.rebuildFromGraph(patch.states);
        canvas().setModuleCatalogue(&panelCatalogue);
        canvas().setMouseButtonQuery([this] { return buttonHeld.load(); });
        // Every edit the view records, with whether it was carried out on the message thread.
        window.view.onPerformGraphEditAction = [this](std::unique_ptr<GraphEditAction> action, GraphCore::Graph* graph) {
            steps.push_back({ action->getName(), juce::MessageManager::existsAndIsCurrentThread() });
            if (graph == window.view.getGraph())
                action->apply(window.view);
        };
        window.view.setModuleDockVisible(true);
        window.show();
        ASSERT_TRUE(window.waitUntilLive());
        frames(2);
    }

    ImGuiGraphCanvasComponent& canvas() { return window.canvas(); }
    GraphCanvasLayout layout() { return window.view.computeCanvasLayout(false); }

    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    }

    // Draws frames until `shows` holds after one of them: true once it does, false when no frame came or it
    // still did not after a bound far beyond a loaded machine's slowest frames.
    bool framesUntil(const std::function<bool()>& shows)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do
        {
            if (! waitForNextFrame(canvas()).has_value())
                return false;
            if (shows())
                return true;
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    // Draws frames until `seen`, asked inside a frame on the canvas's thread, holds there; false as above.
    bool framesUntilAFrameSees(std::function<bool()> seen)
    {
        auto held = std::make_shared<std::atomic<bool>>(false);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        do
        {
            if (! inspectNextFrame(canvas(), [held, seen] { *held = seen(); }))
                return false;
            if (held->load())
                return true;
        } while (std::chrono::steady_clock::now() < until);
        return false;
    }

    // Draws frames until a text field has the keyboard focus, as what is typed next needs; false as above.
    bool framesUntilATextFieldHasTheKeyboard()
    {
        return framesUntilAFrameSees([] { return ImGui::GetIO().WantTextInput; });
    }

    // Each pointer event is followed by a frame, so that ImGui sees every press and release.
    // The X server's pointer goes there too: after a layout change JUCE sends the canvas a move to where the
    // real pointer is, which would otherwise take the test's pointer away between two frames.
    void moveTo(juce::Point<float> p)
    {
        ASSERT_TRUE(placeRealPointer(canvas(), p));
        if (buttonHeld)
            canvas().mouseDrag(mouseEventAt(canvas(), p, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
        else
            canvas().mouseMove(mouseEventAt(canvas(), p, {}));
        frames(1);
    }
    void press(juce::Point<float> p, int clicks = 1)
    {
        moveTo(p);
        buttonHeld = true;
        canvas().mouseDown(mouseEventAt(canvas(), p, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier), clicks));
        frames(1);
    }
    void release(juce::Point<float> p)
    {
        buttonHeld = false;
        canvas().mouseUp(mouseEventAt(canvas(), p, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
        frames(1);
        EXPECT_TRUE(deliverPostedMessages());
    }
    void click(juce::Point<float> p)
    {
        press(p);
        release(p);
    }
    // As JUCE reports a double-click: its second press counts two clicks.
    void doubleClick(juce::Point<float> p)
    {
        click(p);
        press(p, 2);
        release(p);
    }

    // Characters typed into whatever text field has the keyboard focus.
    void type(const char* text)
    {
        ASSERT_TRUE(inspectNextFrame(canvas(), [text] { ImGui::GetIO().AddInputCharactersUTF8(text); }));
        frames(2);
    }

    void setKey(int code, ImGuiKey key, bool down)
    {
        ASSERT_TRUE(inspectNextFrame(canvas(), [=] {
            auto& io = ImGui::GetIO();
            io.KeyMap[key] = code;
            io.KeysDown[code] = down;
        }));
        frames(1);
    }

    ListGeometry listGeometry(const char* windowName, std::initializer_list<const char*> childPath)
    {
        ListGeometry geometry;
        EXPECT_TRUE(inspectNextFrame(canvas(), [&] {
            auto* list = ImGui::FindWindowByName(windowName);
            for (const char* part : childPath)
                list = childWindowOf(list, part);
            if (list == nullptr)
                return;
            geometry = { true, list->Pos.x, list->Pos.y - list->Scroll.y, list->WorkRect.Max.x };
        }));
        return geometry;
    }

    // The centre of the dock's row `i`: a row is 29 pixels high, its information button 4 lower, and rows are
    // 5 apart, so they start 38 pixels apart.
    juce::Point<float> dockRow(int i)
    {
        const auto list = listGeometry("Modules###QuillmereGpuModuleDock", { "##module-dock-results" });
        EXPECT_TRUE(list.found);
        return { list.left + 40.0f, list.top + 14.0f + 38.0f * static_cast<float>(i) };
    }

    // Everything the next frame writes as text through ImGui's widgets (not the rows' own titles).
    std::string textOfNextFrame()
    {
        auto capture = std::make_shared<TextCapture>();
        EXPECT_TRUE(inspectNextFrame(canvas(), [capture] {
            ImGuiContextHook start;
            start.Type = ImGuiContextHookType_NewFramePost;
            start.UserData = capture.get();
            start.Callback = [](ImGuiContext*, ImGuiContextHook* hook) {
                auto* c = static_cast<TextCapture*>(hook->UserData);
                if (c->started.exchange(true))
                    return;
                auto& io = ImGui::GetIO();
                c->previousSetter = io.SetClipboardTextFn;
                c->previousUserData = io.ClipboardUserData;
                io.ClipboardUserData = c;
                io.SetClipboardTextFn = [](void* user, const char* text) {
                    static_cast<TextCapture*>(user)->text += text;
                };
                ImGui::LogToClipboard();
            };
            ImGuiContextHook end;
            end.Type = ImGuiContextHookType_EndFramePre;
            end.UserData = capture.get();
            end.Callback = [](ImGuiContext*, ImGuiContextHook* hook) {
                auto* c = static_cast<TextCapture*>(hook->UserData);
                if (! c->started || c->done)
                    return;
                ImGui::LogFinish();
                auto& io = ImGui::GetIO();
                io.SetClipboardTextFn = c->previousSetter;
                io.ClipboardUserData = c->previousUserData;
                c->done = true;
            };
            capture->startHook = ImGui::AddContextHook(ImGui::GetCurrentContext(), &start);
            capture->endHook = ImGui::AddContextHook(ImGui::GetCurrentContext(), &end);
        }));
        frames(1);
        EXPECT_TRUE(pumpMessagesUntil([&] { return capture->done.load(); }));
        EXPECT_TRUE(inspectNextFrame(canvas(), [capture] {
            ImGui::RemoveContextHook(ImGui::GetCurrentContext(), capture->startHook);
            ImGui::RemoveContextHook(ImGui::GetCurrentContext(), capture->endHook);
        }));
        return capture->text;
    }

    // The graph positions the patch saves for the modules of each type, left to right.
    std::map<std::string, std::vector<juce::Point<float>>> savedPositions()
    {
        window.view.markNodeLayoutChanged();
        window.view.storeNodeEditorStates(patch.states);
        std::map<std::string, std::vector<juce::Point<float>>> positions;
        for (const auto& [id, state] : patch.states)
            if (state->node != nullptr)
                positions[state->node->getTypeName()].push_back({ state->position.x, state->position.y });
        for (auto& [type, points] : positions)
            std::sort(points.begin(), points.end(), [](auto a, auto b) { return a.x < b.x; });
        return positions;
    }

    std::size_t savedModuleCount()
    {
        std::size_t count = 0;
        for (const auto& [type, points] : savedPositions())
            count += points.size();
        return count;
    }

    bool key(int code, juce::ModifierKeys mods = {})
    {
        const bool used = canvas().keyPressed(juce::KeyPress(code, mods, 0));
        frames(2);
        EXPECT_TRUE(deliverPostedMessages());
        return used;
    }

    // Every recorded step so far was one "Add Module" made on the message thread.
    void expectOnlyAddModuleSteps(std::size_t count)
    {
        EXPECT_EQ(steps.size(), count);
        for (const auto& step : steps)
        {
            EXPECT_EQ(step.name, "Add Module");
            EXPECT_TRUE(step.onMessageThread) << step.name;
        }
    }

    struct Step
    {
        juce::String name;
        bool onMessageThread = false;
    };
    std::vector<Step> steps;
    GraphWithStates patch;
    CanvasWindow window { &patch.graph, 1000, 640 };
    std::atomic<bool> buttonHeld { false };
};

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
} // namespace

TEST_F(ModulePanelsOnScreen, TheDockShowsItsChipsListAndHintAndItsSearchEmptiesOnEscape)
{
    EXPECT_EQ(canvas().getModuleDockRect(), layout().moduleDock);
    EXPECT_TRUE(canvas().getModuleBrowserRect().isEmpty());
    const auto shown = textOfNextFrame();
    for (const char* part : { "Search modules...", "All", "Levels", "Name", "Category",
                              "Drag to graph  |  Double-click / Enter to add" })
        EXPECT_TRUE(contains(shown, part)) << part << " in:\n" << shown;
    EXPECT_FALSE(contains(shown, "Ghosts")) << "no chip for a category nothing of which can be built";
    EXPECT_FALSE(contains(shown, "Saved Submodules")) << "no chip without saved submodules to insert";
    EXPECT_FALSE(contains(shown, "No matching modules"));

    canvas().openModuleDock({ 0.0f, 0.0f }, true);
    frames(3);
    EXPECT_TRUE(canvas().getModuleDockState().searchActive) << "opening puts the keyboard focus in the search";
    type("zzz");
    EXPECT_STREQ(canvas().getModuleDockState().query.data(), "zzz");
    EXPECT_TRUE(canvas().collectModuleDockEntries().empty());
    EXPECT_TRUE(contains(textOfNextFrame(), "No matching modules"));

    EXPECT_TRUE(canvas().clearModuleDockSearch());
    frames(3);
    const auto cleared = canvas().getModuleDockState();
    EXPECT_STREQ(cleared.query.data(), "") << "the active field did not write its old text back";
    EXPECT_TRUE(cleared.searchActive) << "the search keeps the keyboard focus";
    EXPECT_EQ(canvas().collectModuleDockEntries().size(), 3u);
    EXPECT_FALSE(canvas().clearModuleDockSearch()) << "nothing to clear: Escape goes elsewhere";

    type("ad");
    ASSERT_EQ(canvas().collectModuleDockEntries().size(), 1u) << "the field still types after being emptied";
    EXPECT_EQ(canvas().collectModuleDockEntries().front().module->typeId, "AddProcessor");

    // Tab's two halves: hidden, the dock draws nothing and claims no rectangle.
    canvas().toggleModuleDock();
    frames(2);
    EXPECT_FALSE(window.view.isModuleDockVisible());
    EXPECT_TRUE(canvas().getModuleDockRect().isEmpty());
    EXPECT_FALSE(canvas().getModuleDockState().searchActive);
    canvas().toggleModuleDock();
    frames(2);
    EXPECT_TRUE(window.view.isModuleDockVisible());
    EXPECT_EQ(canvas().getModuleDockRect(), layout().moduleDock);
    EXPECT_STREQ(canvas().getModuleDockState().query.data(), "ad") << "Tab keeps the search";
}

TEST_F(ModulePanelsOnScreen, TheClearButtonAppearsWithTextEmptiesTheSearchAndKeepsTheFocus)
{
    // The search field is the dock's first item, below its title bar; the clear button is its right end.
    juce::Point<float> clearButton;
    ASSERT_TRUE(inspectNextFrame(canvas(), [&] {
        auto* dock = ImGui::FindWindowByName("Modules###QuillmereGpuModuleDock");
        if (dock != nullptr)
            clearButton = { dock->Pos.x + dock->Size.x - dock->WindowPadding.x - 8.0f,
                            dock->Pos.y + dock->TitleBarHeight() + dock->WindowPadding.y + 10.0f };
    }));
    canvas().openModuleDock({ 0.0f, 0.0f }, true);
    frames(3);
    click(clearButton);
    frames(2);
    EXPECT_EQ(canvas().collectModuleDockEntries().size(), 3u);

    type("zzz");
    ASSERT_STREQ(canvas().getModuleDockState().query.data(), "zzz");
    click(clearButton);
    frames(3);
    const auto cleared = canvas().getModuleDockState();
    EXPECT_STREQ(cleared.query.data(), "");
    EXPECT_TRUE(cleared.searchActive) << "the field has the keyboard focus again";
    EXPECT_EQ(canvas().collectModuleDockEntries().size(), 3u);
    type("mi");
    EXPECT_STREQ(canvas().getModuleDockState().query.data(), "mi");
}

TEST_F(ModulePanelsOnScreen, AChosenChipFiltersTheListFromItsFirstRowWithTheFocusInTheSearch)
{
    // The chips flow from the chip area's top left: "All", then "Levels".
    const auto chips = listGeometry("Modules###QuillmereGpuModuleDock", { "##module-dock-categories" });
    ASSERT_TRUE(chips.found);
    float allWidth = 0.0f;
    ASSERT_TRUE(inspectNextFrame(canvas(), [&] {
        allWidth = ImGui::CalcTextSize("All").x + 2.0f * ImGui::GetStyle().FramePadding.x;
    }));
    canvas().moveModuleDockSelection(2);
    EXPECT_EQ(canvas().getModuleDockState().selectedRow, 2);
    click({ chips.left + allWidth + 6.0f + 12.0f, chips.top + 6.0f });
    frames(3);
    const auto chosen = canvas().getModuleDockState();
    EXPECT_EQ(chosen.selectedCategory, "Levels");
    EXPECT_EQ(chosen.selectedRow, 0);
    EXPECT_TRUE(chosen.searchActive);
    EXPECT_EQ(canvas().collectModuleDockEntries().size(), 3u);

    click({ chips.left + 6.0f, chips.top + 6.0f });
    frames(3);
    EXPECT_EQ(canvas().getModuleDockState().selectedCategory, "") << "All";
}

TEST_F(ModulePanelsOnScreen, DoubleClickedRowsAndReturnAddModulesEachTwentyPixelsFurther)
{
    canvas().openModuleDock({ 100.0f, 120.0f }, true);
    frames(2);
    for (int row = 0; row < 3; ++row)
        doubleClick(dockRow(row));
    ASSERT_TRUE(pumpMessagesUntil([&] { return savedModuleCount() == 3; }));

    // The pointer leaves the rows first: every frame highlights the row under it, which would take the
    // keyboard's highlight back.
    const auto dock = layout().moduleDock;
    moveTo({ dock.getRight() + 80.0f, dock.getCentreY() });
    ASSERT_TRUE(framesUntilAFrameSees([] {
        const auto* shown = ImGui::FindWindowByName("Modules###QuillmereGpuModuleDock");
        return shown == nullptr || ! shown->Rect().Contains(ImGui::GetIO().MousePos);
    })) << "a frame saw the pointer leave the dock";

    // Return adds the highlighted row at the next position.
    canvas().moveModuleDockSelection(-5);
    EXPECT_EQ(canvas().getModuleDockState().selectedRow, 0) << "held to the list";
    canvas().moveModuleDockSelection(1);
    EXPECT_TRUE(canvas().addSelectedModuleDockEntry());
    ASSERT_TRUE(pumpMessagesUntil([&] { return savedModuleCount() == 4; }));

    const auto positions = savedPositions();
    using P = juce::Point<float>;
    EXPECT_EQ(positions.at("GainProcessor"), std::vector<P> { P(100.0f, 120.0f) });
    EXPECT_EQ(positions.at("MixProcessor"), (std::vector<P> { P(120.0f, 140.0f), P(160.0f, 180.0f) }));
    EXPECT_EQ(positions.at("AddProcessor"), std::vector<P> { P(140.0f, 160.0f) });
    EXPECT_EQ(canvas().getModuleDockState().addPosition, P(180.0f, 200.0f));
    expectOnlyAddModuleSteps(4);
}

TEST_F(ModulePanelsOnScreen, ADockShownWithTheWindowAddsItsFirstModulesInTheMiddleOfTheGraphArea)
{
    // The dock came with the window (no opening request chose where to add): the first double-click adds
    // in the middle of what the graph area shows, not at its top-left corner under the top bar.
    const auto centre = window.view.viewToGraph(layout().graphArea.getCentre());
    doubleClick(dockRow(0));
    ASSERT_TRUE(pumpMessagesUntil([&] { return savedModuleCount() == 1; }));
    canvas().moveModuleDockSelection(1);
    EXPECT_TRUE(canvas().addSelectedModuleDockEntry());
    ASSERT_TRUE(pumpMessagesUntil([&] { return savedModuleCount() == 2; }));
    const auto positions = savedPositions();
    using P = juce::Point<float>;
    EXPECT_EQ(positions.at("GainProcessor"), std::vector<P> { centre });
    EXPECT_EQ(positions.at("MixProcessor"), std::vector<P> { centre + P(20.0f, 20.0f) });
}

TEST_F(ModulePanelsOnScreen, ARowDraggedOntoTheGraphLandsAtTheDropPointAndOnTheDockAddsNothing)
{
    const auto drag = [&](int row, juce::Point<float> to) {
        const auto from = dockRow(row);
        press(from);
        moveTo(from + juce::Point<float>(20.0f, 0.0f));
        moveTo((from + to) * 0.5f);
        moveTo(to);
        EXPECT_TRUE(canvas().isModuleDockDragging());
        EXPECT_EQ(canvas().getModuleDockState().dragLabel, row == 0 ? "Gain" : "Mix");
        release(to);
        EXPECT_FALSE(canvas().isModuleDockDragging());
        EXPECT_TRUE(canvas().getModuleDockState().dragTypeId.empty());
    };

    const auto dock = canvas().getModuleDockRect();
    drag(0, { dock.getCentreX(), dock.getBottom() - 40.0f });
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(savedModuleCount(), 0u);

    const juce::Point<float> drop(650.0f, 350.0f);
    ASSERT_TRUE(layout().graphArea.contains(drop));
    const auto graphPoint = window.view.viewToGraph(drop);
    drag(1, drop);
    ASSERT_TRUE(pumpMessagesUntil([&] { return savedModuleCount() == 1; }));
    EXPECT_EQ(savedPositions().at("MixProcessor"), std::vector<juce::Point<float>> { graphPoint });
    EXPECT_EQ(canvas().getModuleDockState().addPosition, graphPoint + juce::Point<float>(20.0f, 20.0f));
    expectOnlyAddModuleSteps(1);
}

TEST_F(ModulePanelsOnScreen, ADockHiddenDuringARowDragDropsNothingThenOrWhenShownAgain)
{
    const auto from = dockRow(0);
    const juce::Point<float> drop(650.0f, 350.0f);
    press(from);
    moveTo(from + juce::Point<float>(20.0f, 0.0f));
    moveTo(drop);
    ASSERT_TRUE(canvas().isModuleDockDragging());

    // Hidden as the top bar's button hides it; the release over the graph then adds nothing.
    canvas().requestModuleDockVisibility(false, false);
    ASSERT_TRUE(pumpMessagesUntil([this] { return ! window.view.isModuleDockVisible(); }));
    frames(2);
    release(drop);
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(savedModuleCount(), 0u);

    // Shown again as the editor shows it for a restored state: no drag waits for the next release.
    window.view.setModuleDockVisible(true);
    frames(2);
    EXPECT_FALSE(canvas().isModuleDockDragging());
    click(drop);
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(savedModuleCount(), 0u);
    expectOnlyAddModuleSteps(0);
}

TEST_F(ModulePanelsOnScreen, TheInformationOfAModuleWithoutDescriptionSaysSo)
{
    const auto list = listGeometry("Modules###QuillmereGpuModuleDock", { "##module-dock-results" });
    ASSERT_TRUE(list.found);
    // The "i" button sits right of the row, which leaves 25 pixels of the list's width.
    click({ list.workRight - 16.0f, list.top + 38.0f + 12.0f });
    const auto popup = textOfNextFrame();
    EXPECT_TRUE(contains(popup, "No detailed description is available yet.")) << popup;
    EXPECT_TRUE(contains(popup, "Mix"));
}

TEST_F(ModulePanelsOnScreen, TheBrowserAddsThePickedModuleWhereItWasOpenedAndCloses)
{
    window.view.setModuleDockVisible(false);
    frames(1);
    const auto area = layout().graphArea;
    const juce::Point<float> spawn(300.0f, 200.0f);
    canvas().openModuleBrowser({ area.getX() + 40.0f, area.getY() + 30.0f }, spawn);
    const juce::Rectangle<float> opened(area.getX() + 40.0f, area.getY() + 30.0f, 420.0f,
                                        std::min(520.0f, area.getHeight() - 20.0f));
    EXPECT_TRUE(framesUntil([&] { return canvas().getModuleBrowserRect() == opened; }))
        << canvas().getModuleBrowserRect().toString();
    ASSERT_TRUE(framesUntilATextFieldHasTheKeyboard());
    const auto shown = textOfNextFrame();
    EXPECT_TRUE(contains(shown, "Search modules and saved submodules...")) << shown;
    EXPECT_FALSE(contains(shown, "No matching modules"));

    type("ADD");
    const auto rows = canvas().collectModuleBrowserWindowEntries();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().module->typeId, "AddProcessor");
    const auto list = listGeometry("Module Browser###QuillmereGpuModuleBrowser",
                                   { "##module-browser-content", "##module-results" });
    ASSERT_TRUE(list.found);
    click({ list.left + 30.0f, list.top + 12.0f });
    ASSERT_TRUE(pumpMessagesUntil([&] { return savedModuleCount() == 1; }));
    EXPECT_EQ(savedPositions().at("AddProcessor"), std::vector<juce::Point<float>> { spawn });
    const auto closed = canvas().getModuleBrowserState();
    EXPECT_FALSE(closed.visible);
    EXPECT_TRUE(closed.windowRect.isEmpty());
    EXPECT_STREQ(closed.query.data(), "");

    // Reopened near the far corner, it stays 10 pixels inside the graph area; Return adds the highlighted row.
    canvas().openModuleBrowser({ area.getRight() - 5.0f, area.getBottom() - 5.0f }, spawn + juce::Point<float>(50.0f, 0.0f));
    EXPECT_TRUE(framesUntil([&] {
        const auto corner = canvas().getModuleBrowserRect();
        return corner.getRight() == area.getRight() - 10.0f && corner.getBottom() == area.getBottom() - 10.0f;
    })) << canvas().getModuleBrowserRect().toString();
    canvas().moveModuleBrowserSelection(1);
    EXPECT_TRUE(canvas().addSelectedModuleBrowserEntry());
    ASSERT_TRUE(pumpMessagesUntil([&] { return savedModuleCount() == 2; }));
    EXPECT_EQ(savedPositions().at("MixProcessor"), std::vector<juce::Point<float>> { spawn + juce::Point<float>(50.0f, 0.0f) });
    EXPECT_FALSE(canvas().getModuleBrowserState().visible);

    // Escape closes it even while its search field has the keyboard focus, and nothing is added.
    canvas().openModuleBrowser({ area.getX() + 40.0f, area.getY() + 30.0f }, spawn);
    ASSERT_TRUE(framesUntilATextFieldHasTheKeyboard());
    type("g");
    setKey(27, ImGuiKey_Escape, true);
    setKey(27, ImGuiKey_Escape, false);
    EXPECT_FALSE(canvas().getModuleBrowserState().visible);
    EXPECT_TRUE(canvas().getModuleBrowserRect().isEmpty());
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(savedModuleCount(), 2u);
    expectOnlyAddModuleSteps(2);
}

TEST_F(ModulePanelsOnScreen, TabReturnAndEscapeDriveTheDockFromTheKeyboard)
{
    // Tab hides the shown dock, and shows it again adding at the graph area's centre, its search focused.
    EXPECT_TRUE(key(juce::KeyPress::tabKey));
    EXPECT_FALSE(window.view.isModuleDockVisible());
    const auto centre = window.view.viewToGraph(layout().graphArea.getCentre());
    EXPECT_TRUE(key(juce::KeyPress::tabKey));
    ASSERT_TRUE(window.view.isModuleDockVisible());
    frames(2);
    EXPECT_EQ(canvas().getModuleDockRequest().addPosition, centre);
    ASSERT_TRUE(canvas().getModuleDockState().searchActive);

    // Down and Return add the second row there; the next add goes 20 pixels further.
    EXPECT_TRUE(key(juce::KeyPress::downKey));
    EXPECT_TRUE(key(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpMessagesUntil([&] { return savedModuleCount() == 1; }));
    EXPECT_EQ(savedPositions().at("MixProcessor"), std::vector<juce::Point<float>> { centre });
    EXPECT_EQ(canvas().getModuleDockState().addPosition, centre + juce::Point<float>(20.0f, 20.0f));

    // Escape empties a search with text and keeps the dock; typing still filters afterwards.
    type("zzz");
    ASSERT_STREQ(canvas().getModuleDockState().query.data(), "zzz");
    EXPECT_TRUE(key(juce::KeyPress::escapeKey));
    frames(2);
    EXPECT_STREQ(canvas().getModuleDockState().query.data(), "");
    EXPECT_TRUE(window.view.isModuleDockVisible());
    EXPECT_EQ(canvas().collectModuleDockEntries().size(), 3u);
    expectOnlyAddModuleSteps(1);
}

TEST_F(ModulePanelsOnScreen, ShiftTabOpensTheBrowserAtThePointerAndItsKeysAddOrClose)
{
    window.view.setModuleDockVisible(false);
    frames(1);
    const auto area = layout().graphArea;
    const juce::Point<float> pointer(area.getX() + 60.0f, area.getY() + 50.0f);
    moveTo(pointer);
    const juce::ModifierKeys shift(juce::ModifierKeys::shiftModifier);
    EXPECT_TRUE(key(juce::KeyPress::tabKey, shift));
    frames(2);
    const auto request = canvas().getModuleBrowserRequest();
    EXPECT_TRUE(request.visible);
    EXPECT_EQ(request.windowPosition, pointer);
    const auto spawn = window.view.viewToGraph(pointer);
    EXPECT_EQ(request.spawnPosition, spawn);
    EXPECT_EQ(canvas().getModuleBrowserRect().getPosition(), pointer);

    // The row under the pointer is the one Return adds, where the browser was opened; then it closes.
    const auto list = listGeometry("Module Browser###QuillmereGpuModuleBrowser",
                                   { "##module-browser-content", "##module-results" });
    ASSERT_TRUE(list.found);
    for (float y = list.top; y < list.top + 300.0f && canvas().getModuleBrowserState().selectedRow != 2; y += 6.0f)
        moveTo({ list.left + 30.0f, y });
    ASSERT_EQ(canvas().getModuleBrowserState().selectedRow, 2);
    EXPECT_TRUE(key(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpMessagesUntil([&] { return savedModuleCount() == 1; }));
    EXPECT_EQ(savedPositions().at("AddProcessor"), std::vector<juce::Point<float>> { spawn });
    EXPECT_FALSE(canvas().getModuleBrowserState().visible);

    // Escape closes it while its search field types, and the next opening starts with an empty search.
    moveTo(pointer);
    EXPECT_TRUE(key(juce::KeyPress::tabKey, shift));
    frames(2);
    type("mi");
    ASSERT_STREQ(canvas().getModuleBrowserState().query.data(), "mi");
    EXPECT_TRUE(key(juce::KeyPress::escapeKey));
    EXPECT_FALSE(canvas().getModuleBrowserState().visible);
    EXPECT_TRUE(key(juce::KeyPress::tabKey, shift));
    frames(2);
    EXPECT_TRUE(canvas().getModuleBrowserState().visible);
    EXPECT_STREQ(canvas().getModuleBrowserState().query.data(), "");
    EXPECT_EQ(canvas().collectModuleBrowserWindowEntries().size(), 3u);

    expectOnlyAddModuleSteps(1);
}

TEST_F(ModulePanelsOnScreen, InANarrowGraphAreaTheBrowserIsTheAreaLessTwentyWide)
{
    window.view.setModuleDockVisible(false);
    window.host.setSize(330, 640);
    window.view.setBounds(0, 0, 330, 640);
    frames(3);
    const auto area = layout().graphArea;
    ASSERT_LT(area.getWidth(), 360.0f);
    canvas().openModuleBrowser(area.getPosition(), {});
    frames(3);
    EXPECT_FLOAT_EQ(canvas().getModuleBrowserRect().getWidth(), area.getWidth() - 20.0f);
    EXPECT_FLOAT_EQ(canvas().getModuleBrowserRect().getX(), area.getX() + 10.0f);
}

} // namespace Vostrelle::Quillmere::UI::Testing
