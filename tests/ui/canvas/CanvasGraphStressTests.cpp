// Edit Graph frames on the OpenGL thread against what the message thread does meanwhile: cable transitions
// started, scrollbar drags seen by the timer, preferences changed, pointer state moved, and the zoom and
// scroll changed by the wheel, the bars and a reset. CI also runs it in a thread-sanitizer build.

#include "CanvasGraphTestSupport.h"
#include "CanvasTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace Vostrelle::Quillmere::UI::Testing
{

TEST(CanvasStress, EditGraphFramesRunAgainstTransitionsScrollbarDragsAndPreferences)
{
    GraphWithStates patch;
    auto log = std::make_shared<EditorFaceLog>();
    std::vector<std::shared_ptr<RecordingModule>> modules;
    for (int i = 0; i < 6; ++i)
        modules.push_back(patch.add("Module" + std::to_string(i), { 40.0f + 160.0f * static_cast<float>(i % 3),
                                                                   60.0f + 900.0f * static_cast<float>(i / 3) }));
    addEditorModule(patch, "Editor", { 300.0f, 200.0f }, true, log);
    for (int i = 0; i + 1 < static_cast<int>(modules.size()); ++i)
        ASSERT_TRUE(patch.graph.connect(modules[static_cast<std::size_t>(i)]->pinId("out"),
                                        modules[static_cast<std::size_t>(i + 1)]->pinId("in"))
                        .has_value());
    CanvasWindow window(&patch.graph);
    window.view.rebuildFromGraph(patch.states);
    window.show();
    ASSERT_TRUE(window.waitUntilLive());
    auto& canvas = window.canvas();

    std::atomic<int> framesSeen { 0 };
    canvas.setFrameObserver([&] { ++framesSeen; });
    std::atomic<bool> dragged { false };
    canvas.setScrollBarDragQuery([&](const juce::ScrollBar&) { return dragged.load(); });

    constexpr int rounds = 60;
    for (int round = 0; round < rounds; ++round)
    {
        // Catenary on starts a transition; off lets the next one start again.
        window.view.setUseCatenaryCables(round % 2 == 0);
        dragged = round % 3 == 0;
        // The grid and cable preferences the frames draw with, as the settings dialog changes them.
        window.view.setShowBadges(round % 2 == 1);
        window.view.setRelativityGridMode(round % 3);
        window.view.setRelativityGridVisibility(static_cast<float>(round % 4) * 0.25f);
        window.view.setGlimvaneMode(round % 3);
        window.view.setCableActivityIntensity(static_cast<float>(round % 5) * 25.0f);
        canvas.timerCallback();
        {
            const juce::ScopedLock lock(window.view.getViewLock());
            auto& pointer = canvas.getGraphPointerState();
            const auto& nodes = window.view.getNodeComponents();
            auto it = nodes.begin();
            std::advance(it, round % static_cast<int>(nodes.size()));
            pointer.hoveredNode = it->second.get();
            pointer.hoveredPin = it->second->outputPins.empty() ? nullptr : it->second->outputPins.front();
            pointer.cableDragSource = pointer.hoveredPin;
            pointer.cableDragActive = round % 4 == 0;
            pointer.cableDragEnd = { 100.0f + static_cast<float>(round), 120.0f };
            pointer.hoveredCable = window.view.getEdgeComponents().empty()
                                       ? nullptr
                                       : window.view.getEdgeComponents().begin()->second.get();
        }
        window.clock.advance(40.0);
        const int before = framesSeen;
        canvas.getOpenGLContext().triggerRepaint();
        pumpMessagesUntil([&] { return framesSeen > before; }, 50);
    }
    canvas.setFrameObserver({});
    EXPECT_GT(framesSeen.load(), rounds / 2);
    EXPECT_GT(log->calls.load(), 0);
}

TEST(CanvasStress, EditGraphFramesSeeOneViewportWhileTheMessageThreadZoomsScrollsAndDragsTheBars)
{
    GraphWithStates patch;
    for (int i = 0; i < 6; ++i)
        patch.add("Module" + std::to_string(i), { 1400.0f * static_cast<float>(i % 3), 1100.0f * static_cast<float>(i / 3) });
    CanvasWindow window(&patch.graph);
    window.view.rebuildFromGraph(patch.states);
    window.show();
    ASSERT_TRUE(window.waitUntilLive());
    auto& view = window.view;
    auto& canvas = window.canvas();
    const auto& theme = view.getTheme();

    // Each frame checks that everything it reads of the viewport agrees with itself.
    std::atomic<int> framesSeen { 0 };
    std::atomic<int> inconsistentFrames { 0 };
    canvas.setFrameObserver([&] {
        ++framesSeen;
        const auto viewport = view.getViewport();
        const auto zoom = view.getZoom();
        const auto scroll = view.getScrollPosition();
        const auto corner = view.graphToView(view.viewToGraph({ 0.0f, 0.0f }));
        if (zoom != viewport.zoom || zoom < theme.minZoom || zoom > theme.maxZoom
            || scroll.x != viewport.horizontalRange.getStart() || scroll.y != viewport.verticalRange.getStart()
            || corner.getDistanceFromOrigin() > 0.01f)
            ++inconsistentFrames;
    });

    // What the user's drag on a bar does: the bar moves itself and tells the view later.
    auto& horizontal = const_cast<juce::ScrollBar&>(view.getHorizontalScrollBar());
    auto& vertical = const_cast<juce::ScrollBar&>(view.getVerticalScrollBar());
    constexpr int rounds = 80;
    for (int round = 0; round < rounds; ++round)
    {
        const juce::Point<float> anchor(100.0f + static_cast<float>(round % 7) * 40.0f, 150.0f);
        view.zoomBy(round % 2 == 0 ? 1.15f : 0.9f, anchor);
        view.setScrollPosition(static_cast<double>(round % 9) * 35.0, static_cast<double>(round % 5) * 50.0, round % 3 == 0);
        horizontal.setCurrentRangeStart(static_cast<double>(round % 4) * 60.0, juce::sendNotificationAsync);
        vertical.setCurrentRangeStart(static_cast<double>(round % 6) * 45.0, juce::sendNotificationAsync);
        if (round % 10 == 9)
            view.resetZoomAndScroll();
        view.updateScrollBars();
        const int before = framesSeen;
        canvas.getOpenGLContext().triggerRepaint();
        pumpMessagesUntil([&] { return framesSeen > before; }, 50);
    }
    canvas.setFrameObserver({});
    EXPECT_GT(framesSeen.load(), rounds / 2);
    EXPECT_EQ(inconsistentFrames.load(), 0);

    // Once the bars have told the view, the next frame sees exactly the message thread's viewport.
    EXPECT_TRUE(deliverPostedMessages());
    float frameZoom = 0.0f;
    juce::Point<double> frameScroll;
    ASSERT_TRUE(inspectNextFrame(canvas, [&] {
        frameZoom = view.getZoom();
        frameScroll = view.getScrollPosition();
    }));
    EXPECT_EQ(frameZoom, view.getZoom());
    EXPECT_EQ(frameScroll, view.getScrollPosition());
}

} // namespace Vostrelle::Quillmere::UI::Testing
