// The preset browser's frames on the OpenGL thread against the message thread's pointer handlers, which ask
// it where it lies without any lock, and its hiding under the ImGui lock. CI runs it in a thread-sanitizer
// build.

#include "CanvasTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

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

} // namespace Vostrelle::Quillmere::UI::Testing
