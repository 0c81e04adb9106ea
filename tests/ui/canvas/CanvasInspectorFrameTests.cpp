// The inspector window's rectangle as the message thread reads it, against the canvas's real frames.

#include "../editors/ImGuiTestHarness.h"
#include "CanvasTestSupport.h"

#include <gtest/gtest.h>

namespace Vostrelle::Quillmere::UI::Testing
{

TEST(CanvasInspectorOnScreen, TheRectangleLastsOnlyUntilAFrameEndsWithoutDrawingTheInspector)
{
    CanvasWindow window;
    window.show();
    ASSERT_TRUE(window.waitUntilLive());
    auto& canvas = window.canvas();
    canvas.showInspector();

    // The inspector drawn once, in a context of its own, as the Edit Graph drawing will draw it in a frame.
    {
        const juce::ScopedLock viewLock(window.view.getViewLock());
        const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
        ImGuiHarness harness;
        harness.frame([&] { canvas.drawInspectorPanel(); });
    }
    EXPECT_EQ(canvas.getLastInspectorRectangle(), window.view.computeCanvasLayout(true).inspectorArea);
    EXPECT_FALSE(canvas.getLastInspectorRectangle().isEmpty());

    // A frame of a view mode without the inspector does not draw it: from its end on there is none to hit.
    window.view.setFrontPanelViewMode(EditorViewMode::Operate);
    ASSERT_TRUE(waitForNextFrame(canvas).has_value());
    pumpMessagesUntil([&] { return canvas.getLastInspectorRectangle().isEmpty(); });
    EXPECT_TRUE(canvas.getLastInspectorRectangle().isEmpty());
}

} // namespace Vostrelle::Quillmere::UI::Testing
