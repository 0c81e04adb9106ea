// The plug-in's own editor window edits the graph on its canvas: JUCE mouse and key events sent to the
// canvas in the window change the processor's graph, its undo history, its saved patch and its output.

#include "../editor/EditorWindowTestSupport.h"
#include "CanvasTestSupport.h"

#include "ui/canvas/CanvasGraphGeometry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Mods = juce::ModifierKeys;

class CanvasInTheEditor : public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        EditorWindowFixture::SetUp();
        openEditorOnTheCanvas();
        ASSERT_TRUE(view().getUseGpuGraphRenderer()) << "the window draws and edits the graph on its canvas";
        ASSERT_NE(view().getGpuCanvas(), nullptr);
        ASSERT_TRUE(waitUntilCanvasLive(canvas()));
        canvas().setMouseButtonQuery([this] { return buttonHeld.load(); });
        // A gain the view shows, in the open, where the tests drag and rename it.
        gain = GraphCore::createProcessorByType(view().getGraph(), "GainProcessor");
        ASSERT_NE(gain, nullptr);
        view().addNode(gain, view().viewToGraph({ 600.0f, 300.0f }));
        ASSERT_NE(view().getNodeComponent(gain->uuid), nullptr);
    }

    void TearDown() override
    {
        if (editor != nullptr && view().getGpuCanvas() != nullptr)
            canvas().setMouseButtonQuery({});
        EditorWindowFixture::TearDown();
    }

    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }
    NodeComponent& gainNode() { return *view().getNodeComponent(gain->uuid); }

    void press(juce::Point<float> p, Mods mods)
    {
        buttonHeld = true;
        canvas().mouseDown(mouseEventAt(canvas(), p, mods));
    }
    void release(juce::Point<float> p, Mods mods)
    {
        buttonHeld = false;
        canvas().mouseUp(mouseEventAt(canvas(), p, mods));
    }

    std::shared_ptr<GraphCore::NodeProcessor> gain;
    std::atomic<bool> buttonHeld { false };
};
} // namespace

TEST_F(CanvasInTheEditor, TheOpenedWindowHasTheKeyboardOnItsCanvasSoTabWorksWithoutAClick)
{
    // Nothing was clicked: the window took the keyboard as it opened, for its canvas.
    ASSERT_TRUE(pumpMessagesUntil([this] { return canvas().hasKeyboardFocus(false); }))
        << "focused: " << (juce::Component::getCurrentlyFocusedComponent() != nullptr
                               ? juce::Component::getCurrentlyFocusedComponent()->getName()
                               : juce::String("nothing"));
    const bool dockBefore = view().isModuleDockVisible();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    ASSERT_NE(focused, nullptr);
    EXPECT_TRUE(focused->keyPressed(juce::KeyPress(juce::KeyPress::tabKey)));
    EXPECT_NE(view().isModuleDockVisible(), dockBefore);
}

TEST_F(CanvasInTheEditor, TheCanvasDrawsTheGraphAndItsDragsAndRenamesReachTheProcessor)
{
    ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    EXPECT_GE(canvas().getLastDrawnNodeCount(), 3) << "audio in, the gain and audio out";

    // A drag of the gain is one "Move Node" step of the processor's history, which takes it back.
    const Mods left(Mods::leftButtonModifier);
    const auto start = gainNode().getGraphPosition();
    const auto from = getNodeBodyScreenRect(view(), gainNode()).getCentre().translated(0.0f, 10.0f);
    ASSERT_TRUE(canvas().getLocalBounds().toFloat().contains(from));
    press(from, left);
    canvas().mouseDrag(mouseEventAt(canvas(), from + juce::Point<float>(30.0f, 10.0f), left));
    canvas().mouseDrag(mouseEventAt(canvas(), from + juce::Point<float>(60.0f, 20.0f), left));
    release(from + juce::Point<float>(60.0f, 20.0f), left);
    auto& history = processor->getMainUndoManager();
    EXPECT_TRUE(history.getUndoDescription().startsWith("Move Node")) << history.getUndoDescription();
    EXPECT_NE(gainNode().getGraphPosition(), start);
    history.undo();
    EXPECT_EQ(gainNode().getGraphPosition(), start);

    // Renamed in place, the module keeps its cleaned name in the saved patch.
    const auto title = canvas().getNodeTitleRowScreenRect(gainNode()).getCentre();
    press(title, left);
    release(title, left);
    canvas().mouseDoubleClick(mouseEventAt(canvas(), title, left, 2));
    ASSERT_TRUE(canvas().isRenaming());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    canvas().keyPressed(juce::KeyPress(juce::KeyPress::backspaceKey));
    ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    for (const auto character : juce::String("Gain 2"))
        canvas().keyPressed(juce::KeyPress(static_cast<int>(juce::CharacterFunctions::toUpperCase(character)), {}, character));
    ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    canvas().keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_TRUE(pumpMessagesUntil([&] { return gain->name == "Gain2"; }));
    const auto saved = folder.get().getChildFile("Renamed.p00tch");
    ASSERT_TRUE(processor->savePreset(saved));
    EXPECT_TRUE(saved.loadFileAsString().contains("\"Gain2\""));
}

TEST_F(CanvasInTheEditor, FourEscapesOnTheCanvasSilenceTheRenderedOutput)
{
    ASSERT_TRUE(waitForChain());
    ASSERT_TRUE(renderUntil([](const auto& block) { return block.getMagnitude(0, 0, block.getNumSamples()) > 0.1f; }));

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(canvas().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_FALSE(processor->isPanicMuted());
    EXPECT_TRUE(canvas().keyPressed(juce::KeyPress(juce::KeyPress::escapeKey)));
    EXPECT_TRUE(processor->isPanicMuted());
    EXPECT_TRUE(renderUntil([](const auto& block) {
        return block.getMagnitude(0, 0, block.getNumSamples()) == 0.0f
            && block.getMagnitude(1, 0, block.getNumSamples()) == 0.0f;
    }));
}

// Detaching the canvas's OpenGL context waits for the frame under way, and a frame waits for the view lock,
// inside which the editor lays out its views. A view laid out to nothing there (a host that shrinks its window
// away), while a frame waits for the lock, lets its canvas go all the same, and takes it back once it has room
// again.
TEST_F(CanvasInTheEditor, AViewLaidOutToNothingLetsItsCanvasGoWhileAFrameWaitsForTheViewLock)
{
    {
        const juce::ScopedLock views(processor->getViewLock());
        // The frame may be one the timer asked for, already waiting as the lock was taken, or the one asked for
        // here, which the OpenGL thread starts without the message loop once the frame under way is done.
        canvas().getOpenGLContext().triggerRepaint();
        const auto deadline = std::chrono::steady_clock::now() + conditionBound;
        while (! canvas().isFrameWaitingForViewLock() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(canvas().isFrameWaitingForViewLock()) << "no frame came to wait for the lock";

        // A hang here is the fault itself: the watchdog ends the run with a word instead.
        std::mutex watchdogLock;
        std::condition_variable laidOut;
        bool done = false;
        std::thread watchdog([&] {
            std::unique_lock lock(watchdogLock);
            if (! laidOut.wait_for(lock, conditionBound, [&done] { return done; }))
            {
                std::fprintf(stderr, "The view laid out to nothing never let its canvas go\n");
                std::abort();
            }
        });
        view().setSize(0, 0);
        {
            const std::lock_guard lock(watchdogLock);
            done = true;
        }
        laidOut.notify_one();
        watchdog.join();
        EXPECT_TRUE(view().getLocalBounds().isEmpty());
        EXPECT_FALSE(canvas().isContextAttached());
        EXPECT_FALSE(canvas().isFrameWaitingForViewLock()) << "the frame gave way";
    }
    editor->resized();
    EXPECT_FALSE(view().getLocalBounds().isEmpty());
    EXPECT_TRUE(waitUntilCanvasLive(canvas()));
}

} // namespace Vostrelle::Quillmere::UI::Testing
