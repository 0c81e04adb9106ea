// Edit Graph frames on the OpenGL thread against what the message thread does meanwhile: cable transitions
// started, scrollbar drags seen by the timer, preferences changed and pointer state moved. CI also runs it
// in a thread-sanitizer build.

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

} // namespace Vostrelle::Quillmere::UI::Testing
