// The preset browser's frames on the OpenGL thread against the message thread's pointer handlers, which ask
// it where it lies without any lock, and its hiding under the ImGui lock. CI runs it in a thread-sanitizer
// build.

#include "CanvasGraphTestSupport.h"
#include "CanvasTestSupport.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{

TEST(CanvasStress, ThePresetBrowserIsAskedWhereItLiesWhileFramesDrawAndHideIt)
{
    CanvasWindow window(nullptr, 900, 520);
    window.view.setFrontPanelViewMode(EditorViewMode::PresetBrowser);
    ASSERT_EQ(window.view.getViewMode(), EditorViewMode::PresetBrowser);
    window.show();
    ASSERT_TRUE(window.waitUntilLive());
    auto& canvas = window.canvas();
    auto& browser = canvas.getPresetBrowserView();
    const auto area = window.view.computeCanvasLayout(false).graphArea;

    std::atomic<int> framesSeen { 0 };
    canvas.setFrameObserver([&] { ++framesSeen; });
    int inside = 0;
    constexpr int rounds = 60;
    for (int round = 0; round < rounds; ++round)
    {
        const int before = framesSeen;
        canvas.getOpenGLContext().triggerRepaint();
        // The message thread's pointer handlers ask while the frame may be drawing.
        for (int ask = 0; ask < 2000 && framesSeen == before; ++ask)
        {
            inside += browser.containsPoint(area.getCentreX(), area.getCentreY()) ? 1 : 0;
            EXPECT_FALSE(browser.containsPoint(area.getX() - 20.0f, area.getY() - 20.0f));
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        if (round % 5 == 0)
        {
            // As the close handling does; the next frame shows it again, since the mode is still the browser's.
            const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
            browser.hide();
        }
    }
    canvas.setFrameObserver({});
    EXPECT_GT(inside, 0);
    EXPECT_GT(framesSeen.load(), rounds / 2);
}

// The preset browser opened and closed from inside frames, as the top bar and the browser's own close button
// do, while the message thread drags a module: ending the drag and switching the mode happen on the message
// thread only.
TEST(CanvasStress, ThePresetBrowserOpensAndClosesFromFramesWhileAModuleIsDragged)
{
    GraphWithStates patch;
    auto module = patch.add("Dragged", { 120.0f, 140.0f });
    CanvasWindow window(&patch.graph, 900, 520);
    window.view.rebuildFromGraph(patch.states);
    window.show();
    ASSERT_TRUE(window.waitUntilLive());
    auto& canvas = window.canvas();
    std::atomic<bool> held { false };
    canvas.setMouseButtonQuery([&] { return held.load(); });

    std::atomic<int> framesSeen { 0 };
    canvas.setFrameObserver([&] {
        const int frame = ++framesSeen;
        if (frame % 4 == 0)
            canvas.openPresetBrowser();
        else if (frame % 4 == 2)
            canvas.closePresetBrowser();
    });
    const auto event = [&](juce::Point<float> p, bool down) {
        const juce::ModifierKeys mods(down ? juce::ModifierKeys::leftButtonModifier : 0);
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, &canvas, &canvas, juce::Time(), p, juce::Time(), 1, false);
    };
    // The frames open the browser on their own clock, so it is looked for after every step of the drag.
    int opened = 0;
    const auto lookForTheBrowser = [&] { opened += window.view.getViewMode() == EditorViewMode::PresetBrowser ? 1 : 0; };
    constexpr int rounds = 60;
    for (int round = 0; round < rounds; ++round)
    {
        juce::Point<float> start;
        {
            const juce::ScopedLock lock(window.view.getViewLock());
            auto* node = window.view.getNodeComponent(module->uuid);
            ASSERT_NE(node, nullptr);
            start = canvas.getNodeTitleRowScreenRect(*node).getCentre();
        }
        held = true;
        canvas.mouseDown(event(start, true));
        for (int step = 1; step <= 4; ++step)
        {
            canvas.mouseDrag(event(start + juce::Point<float>(6.0f * static_cast<float>(step), 3.0f), true));
            canvas.getOpenGLContext().triggerRepaint();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
            lookForTheBrowser();
        }
        held = false;
        canvas.mouseUp(event(start + juce::Point<float>(24.0f, 12.0f), false));
        lookForTheBrowser();
        if (window.view.getViewMode() != EditorViewMode::EditGraph)
            window.view.setFrontPanelViewMode(EditorViewMode::EditGraph);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    }
    // A slow machine may have drawn few frames during the drags: the frames go on until one opens the browser.
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while ((opened == 0 || framesSeen.load() <= rounds) && juce::Time::getMillisecondCounter() < deadline)
    {
        canvas.getOpenGLContext().triggerRepaint();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
        lookForTheBrowser();
    }
    canvas.setFrameObserver({});
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_GT(framesSeen.load(), rounds);
    EXPECT_GT(opened, 0);
    EXPECT_FALSE(canvas.isAnyPointerInteractionOpen());
}

// Rows of the module dock dragged onto the graph: the frames start each drag on the OpenGL thread, and the
// message thread's mouse-up writes the pending module and clears the drag while frames keep drawing.
TEST(CanvasStress, ModuleDockRowsAreDroppedOnTheGraphWhileFramesDrawTheDock)
{
    static const std::vector<Presets::ModuleCatalogCategory> catalogue {
        { "levels", "Levels", "", { { "GainProcessor", "Gain", "Scales a signal." }, { "MixProcessor", "Mix", "" } } },
    };
    GraphWithStates patch;
    CanvasWindow window(&patch.graph, 1000, 640);
    window.view.rebuildFromGraph(patch.states);
    auto& canvas = window.canvas();
    canvas.setModuleCatalogue(&catalogue);
    std::atomic<bool> held { false };
    canvas.setMouseButtonQuery([&] { return held.load(); });
    window.view.setModuleDockVisible(true);
    window.show();
    ASSERT_TRUE(window.waitUntilLive());

    juce::Point<float> row;
    ASSERT_TRUE(inspectNextFrame(canvas, [&] {
        if (auto* dock = ImGui::FindWindowByName("Modules###QuillmereGpuModuleDock"))
            for (auto* child : dock->DC.ChildWindows)
                if (std::strstr(child->Name, "##module-dock-results") != nullptr)
                    row = { child->Pos.x + 40.0f, child->Pos.y + 14.0f };
    }));
    ASSERT_GT(row.x, 0.0f);
    // Each round presses the same row, a few frames of ImGui's time after the last: a double-click there
    // would add a module of its own.
    ASSERT_TRUE(inspectNextFrame(canvas, [] { ImGui::GetIO().MouseDoubleClickTime = 0.0f; }));
    const auto event = [&](juce::Point<float> p, bool down) {
        const juce::ModifierKeys mods(down ? juce::ModifierKeys::leftButtonModifier : 0);
        return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), p, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                                0.0f, &canvas, &canvas, juce::Time(), p, juce::Time(), 1, false);
    };
    const juce::Point<float> drop(650.0f, 350.0f);
    const int before = [&] {
        std::lock_guard lock(patch.graph.mutex);
        return static_cast<int>(patch.graph.nodes.size());
    }();
    int dropped = 0;
    int rounds = 0;
    // At least 30 rounds, and on until a frame has seen one drag: on a loaded machine the frames of a whole
    // run of rounds may all miss the drag.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (; rounds < 30 || (dropped == 0 && std::chrono::steady_clock::now() < deadline); ++rounds)
    {
        canvas.mouseMove(event(row, false));
        held = true;
        canvas.mouseDown(event(row, true));
        // However slow the frames are, one sees the press on the row and one the first move off it, so that
        // ImGui starts the drag; the rest of the drag and the release race the frames.
        ASSERT_TRUE(inspectNextFrame(canvas, [] {}));
        for (int step = 1; step <= 6; ++step)
        {
            canvas.mouseDrag(event(row + (drop - row) * (static_cast<float>(step) / 6.0f), true));
            if (step == 1)
                ASSERT_TRUE(inspectNextFrame(canvas, [] {}));
            canvas.getOpenGLContext().triggerRepaint();
            juce::MessageManager::getInstance()->runDispatchLoopUntil(3);
        }
        const bool dragging = canvas.isModuleDockDragging();
        held = false;
        canvas.mouseUp(event(drop, false));
        dropped += dragging ? 1 : 0;
        EXPECT_FALSE(canvas.isModuleDockDragging());
        canvas.getOpenGLContext().triggerRepaint();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(3);
    }
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_GT(dropped, 0);
    std::lock_guard lock(patch.graph.mutex);
    // A drag a frame starts just before the release still lands: at least one module per drag seen, and
    // never more than one per round.
    const int added = static_cast<int>(patch.graph.nodes.size()) - before;
    EXPECT_GE(added, dropped);
    EXPECT_LE(added, rounds);
}

} // namespace Vostrelle::Quillmere::UI::Testing
