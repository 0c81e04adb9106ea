// Frames on the OpenGL thread against the message thread's edits, toasts and gestures. CI also runs it in a
// thread-sanitizer build, where only the GL driver's own frames are suppressed.

#include "../GraphViewTestSupport.h"
#include "CanvasTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace Vostrelle::Quillmere::UI::Testing
{

TEST(CanvasStress, FramesRunAgainstEditsToastsAndGesturesOfTheMessageThread)
{
    GraphWithStates patch;
    std::vector<std::shared_ptr<RecordingModule>> modules;
    for (int i = 0; i < 6; ++i)
        modules.push_back(patch.add("Module" + std::to_string(i), { 40.0f + 120.0f * static_cast<float>(i % 3),
                                                                   60.0f + 100.0f * static_cast<float>(i / 3) }));
    CanvasWindow window(&patch.graph);
    window.view.rebuildFromGraph(patch.states);
    window.show();
    ASSERT_TRUE(window.waitUntilLive());
    auto& canvas = window.canvas();

    // Inside every frame, as the panels will: a widget's gesture and a queued structural request.
    std::atomic<int> framesSeen { 0 };
    auto* parameter = modules.front()->parameters.find("gain");
    ASSERT_NE(parameter, nullptr);
    auto gestureModule = std::static_pointer_cast<GraphCore::NodeProcessor>(modules.front());
    canvas.setFrameObserver([&] {
        const int frame = ++framesSeen;
        canvas.trackParameterEditGesture(gestureModule, "gain", *parameter, true);
        canvas.queueGraphContextAction(100 + frame % 20, { 0.0f, 0.0f });
    });
    std::atomic<int> actionsHeard { 0 };
    canvas.onGraphContextAction = [&](int, juce::Point<float>) { ++actionsHeard; };

    constexpr int rounds = 60;
    for (int round = 0; round < rounds; ++round)
    {
        window.view.showToast("Undid Add Module " + juce::String(round), 400, 1.0f + 0.01f * static_cast<float>(round));
        {
            // What message-thread edits do to what the frame reads: selection and badges under the view's lock.
            const juce::ScopedLock lock(window.view.getViewLock());
            for (auto& [id, node] : window.view.getNodeComponents())
                node->selected = ((round + static_cast<int>(node->getX())) % 2) == 0;
        }
        window.view.setShowBadges(round % 2 == 0);
        window.clock.advance(40.0);
        canvas.timerCallback();
        if (round % 7 == 0)
            canvas.commitPendingParameterGestureNow();
        const int before = framesSeen;
        canvas.getOpenGLContext().triggerRepaint();
        pumpMessagesUntil([&] { return framesSeen > before; }, 50);
    }
    pumpMessagesUntil([] { return false; }, 3);
    EXPECT_GT(framesSeen.load(), rounds / 2);
    EXPECT_GT(actionsHeard.load(), 0);

    // Closing the editor while frames are asked for: the frame sees the canvas closing, never half gone.
    canvas.getOpenGLContext().triggerRepaint();
    window.view.setUseGpuGraphRenderer(false);
    EXPECT_EQ(window.view.getGpuCanvas(), nullptr);
}

} // namespace Vostrelle::Quillmere::UI::Testing
