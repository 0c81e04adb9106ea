// Closing the plug-in's window, or deleting a graph editor still on screen, stops the canvas's frames
// before anything a frame reads goes: the hooks the window installed, the window's parts, the view itself.
// A frame that ran later would call the view while its destructors change its type under it.

#include "../editor/EditorWindowTestSupport.h"
#include "CanvasTestSupport.h"

#include "ui/editor/GraphEditor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
// What the frames and the destruction tell the test; the frames write it on the OpenGL thread.
struct ClosingWitness
{
    std::mutex lock;
    std::condition_variable frameArrived;
    int framesDrawn = 0;
    // The watched hook was released: the window (or the editor) has begun to go.
    std::atomic<bool> hookReleased { false };
    std::atomic<int> framesAfterRelease { 0 };
    // 1 when the canvas's context was still attached as the hook went, 0 when not, -1 before.
    std::atomic<int> attachedWhenHookReleased { -1 };

    void noteFrame()
    {
        if (hookReleased)
            ++framesAfterRelease;
        {
            const std::lock_guard guard(lock);
            ++framesDrawn;
        }
        frameArrived.notify_all();
    }

    int drawn()
    {
        const std::lock_guard guard(lock);
        return framesDrawn;
    }
};

struct ReleaseNotice
{
    std::function<void()> onRelease;
    ~ReleaseNotice()
    {
        if (onRelease)
            onRelease();
    }
};

// Wraps the action-label hook, which every frame's top bar calls, so that its release is seen. The hook is
// released on the message thread, under the view's lock, where the frames call it.
void watchHookRelease(GraphEditor& view, ImGuiGraphCanvasComponent& canvas,
                      const std::shared_ptr<ClosingWitness>& witness)
{
    auto notice = std::make_shared<ReleaseNotice>();
    notice->onRelease = [witness, &canvas] {
        witness->attachedWhenHookReleased = canvas.isContextAttached() ? 1 : 0;
        witness->hookReleased = true;
    };
    const juce::ScopedLock lock(view.getViewLock());
    view.queryGraphActionText = [original = view.queryGraphActionText, notice](GraphViewComponent::GraphAction action) {
        return original ? original(action) : juce::String();
    };
}

class ClosingTheWindow : public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        EditorWindowFixture::SetUp();
        openEditorOnTheCanvas();
        ASSERT_NE(view().getGpuCanvas(), nullptr);
        ASSERT_TRUE(waitUntilCanvasLive(*view().getGpuCanvas()));
    }
};

// The window's members go after its destructor has run and before its view. Asked for a frame as one of them
// goes, the canvas draws one unless it was stopped first: the wait ends with that frame or with the canvas
// detached, and runs no messages, the window being half gone around it.
struct FrameAskedAsAPartGoes : juce::ComponentListener
{
    FrameAskedAsAPartGoes(ImGuiGraphCanvasComponent& c, std::shared_ptr<ClosingWitness> w)
        : canvas(c), witness(std::move(w))
    {
    }

    void componentBeingDeleted(juce::Component&) override
    {
        called = true;
        attached = canvas.isContextAttached();
        std::unique_lock guard(witness->lock);
        const int asked = witness->framesDrawn;
        canvas.getOpenGLContext().triggerRepaint();
        witness->frameArrived.wait_for(guard, conditionBound,
                                       [&] { return witness->framesDrawn > asked || ! canvas.isContextAttached(); });
    }

    ImGuiGraphCanvasComponent& canvas;
    std::shared_ptr<ClosingWitness> witness;
    bool called = false;
    bool attached = false;
};
} // namespace

TEST_F(ClosingTheWindow, StopsTheCanvasBeforeItReleasesAHookOrAPartAndNoFrameRunsAfter)
{
    auto& canvas = *view().getGpuCanvas();
    auto witness = std::make_shared<ClosingWitness>();
    watchHookRelease(view(), canvas, witness);
    canvas.setFrameContentHook([witness] { witness->noteFrame(); });
    ASSERT_TRUE(waitForNextFrame(canvas).has_value());
    ASSERT_GT(witness->drawn(), 0);

    FrameAskedAsAPartGoes navigationBarGoes(canvas, witness);
    editor->getUpButton().addComponentListener(&navigationBarGoes);
    // Closed with a frame asked for, which may be under way or waiting for the view's lock as the window goes.
    canvas.getOpenGLContext().triggerRepaint();
    closeEditor();

    ASSERT_TRUE(witness->hookReleased.load()) << "the window released the watched hook as it closed";
    EXPECT_EQ(witness->attachedWhenHookReleased.load(), 0) << "the canvas still drew as the window released its hooks";
    ASSERT_TRUE(navigationBarGoes.called);
    EXPECT_FALSE(navigationBarGoes.attached) << "the canvas still drew as the window's parts went";
    EXPECT_EQ(witness->framesAfterRelease.load(), 0) << "frames ran after the window had begun to go";
}

TEST(ClosingALoneGraphEditor, StopsItsCanvasBeforeItReleasesItsMenuHooks)
{
    juce::Component window;
    window.setSize(640, 400);
    auto view = std::make_unique<GraphEditor>(nullptr);
    view->setBounds(window.getLocalBounds());
    window.addAndMakeVisible(*view);
    view->setFrontPanelViewMode(EditorViewMode::EditGraph);
    view->setUseGpuGraphRenderer(true);
    view->setModuleDockVisible(false);
    window.setVisible(true);
    window.addToDesktop(0);
    ASSERT_NE(view->getGpuCanvas(), nullptr);
    auto& canvas = *view->getGpuCanvas();
    ASSERT_TRUE(waitUntilCanvasLive(canvas));

    auto witness = std::make_shared<ClosingWitness>();
    watchHookRelease(*view, canvas, witness);
    canvas.setFrameContentHook([witness] { witness->noteFrame(); });
    ASSERT_TRUE(waitForNextFrame(canvas).has_value());

    // Deleted on screen, inside its window, with a frame asked for.
    canvas.getOpenGLContext().triggerRepaint();
    view.reset();

    ASSERT_TRUE(witness->hookReleased.load());
    EXPECT_EQ(witness->attachedWhenHookReleased.load(), 0) << "the canvas still drew as the editor released its hooks";
    EXPECT_EQ(witness->framesAfterRelease.load(), 0) << "frames ran after the editor had begun to go";
}

} // namespace Vostrelle::Quillmere::UI::Testing
