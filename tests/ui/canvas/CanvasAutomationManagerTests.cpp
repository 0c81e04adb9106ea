// The Automation Manager on a live canvas: the view's command opens it over the patch, the frame draws it,
// and a question asked inside a frame reaches the view's dialog on the message thread.

#include "../GraphViewTestSupport.h"
#include "CanvasTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/control/HostAutomationSourceProcessor.h"
#include "ui/dialogs/GraphDialogOverlay.h"

#include <gtest/gtest.h>

namespace Vostrelle::Quillmere::UI::Testing
{

// Two threads take part. Frames draw and use the manager on the OpenGL thread, while this test
// runs on the message thread and takes the view's lock to look at the manager's state. Each locked
// block ends before the next wait, because a frame that needs the lock could not finish while the
// test held it.
TEST(CanvasAutomationManager, TheCommandOpensItOverThePatchAndAFramesQuestionIsAnsweredOnTheMessageThread)
{
    GraphWithStates patch;
    // Keeps pointers to the modules so that their slots can be read directly, whatever the
    // manager's list says.
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> sources;
    for (const char* name : { "Drive", "Tone" })
    {
        auto source = GraphCore::createProcessorByType(&patch.graph, "AutomationProcessor");
        source->name = name;
        patch.graph.addNode(source);
        sources.push_back(source);
    }
    CanvasWindow window(&patch.graph);
    window.show();
    ASSERT_TRUE(window.waitUntilLive());
    auto& canvas = window.canvas();
    auto& manager = canvas.getAutomationManager();

    EXPECT_TRUE(window.view.performGraphAction(GraphViewComponent::automationManagerAction, {}));
    {
        const juce::ScopedLock lock(window.view.getViewLock());
        EXPECT_TRUE(manager.isOpen);
        EXPECT_EQ(manager.graph, &patch.graph);
        EXPECT_EQ(manager.controls.size(), 2u);
    }
    ASSERT_TRUE(waitForNextFrame(canvas).has_value());
    {
        const juce::ScopedLock lock(window.view.getViewLock());
        ASSERT_TRUE(manager.isVisible);
        // Tests the middle of the rectangle the frame has just drawn, so the check holds wherever
        // the window was placed.
        EXPECT_TRUE(manager.containsScreenPoint(manager.windowPos[0] + manager.windowSize[0] * 0.5f,
                                                manager.windowPos[1] + manager.windowSize[1] * 0.5f));
    }

    // "Auto-Assign" pressed inside a frame: the canvas's own modal asks.
    ASSERT_TRUE(inspectNextFrame(canvas, [&] { manager.requestAutoAssign(canvas.getAutomationConfirmationHandler()); }));
    // The view's own overlay stays empty: the question is pending in the canvas's presenter,
    // checked below.
    EXPECT_EQ(window.view.getDialogOverlay(), nullptr);
    {
        const juce::ScopedLock lock(window.view.getViewLock());
        const auto& dialog = canvas.getDialogPresenter().getPendingDialog();
        EXPECT_EQ(dialog.title, "Auto-Assign Automation");
        EXPECT_EQ(dialog.acceptText, "Auto-Assign");
        EXPECT_EQ(dialog.cancelText, "Cancel");
        EXPECT_TRUE(dialog.showCancel);
    }

    // Only its accept assigns, on the message thread.
    std::function<void()> accept;
    // Replaces the canvas's handler with one that only moves the accept action out of the frame,
    // so the test can run it later, outside any frame.
    ImGuiAutomationManager::ConfirmationRequest keepAccept = [&](std::string, std::string, std::string, std::string,
                                                                 std::function<void()> onAccept) {
        accept = std::move(onAccept);
    };
    ASSERT_TRUE(inspectNextFrame(canvas, [&] { manager.requestAutoAssign(keepAccept); }));
    // The cast to a reference throws if a module is no automation source, so a wrong type can't
    // pass for a module without a slot.
    const auto slotOf = [](const std::shared_ptr<GraphCore::NodeProcessor>& module) {
        return dynamic_cast<Host::IHostAutomationSource&>(*module).getAutomationSlotIndex();
    };
    // By now the question has been asked twice and answered neither time, so nothing may have been
    // assigned.
    EXPECT_FALSE(slotOf(sources[0]).has_value());
    ASSERT_TRUE(accept != nullptr);
    accept();
    // Accepting may finish its work only through posted messages, so they are pumped until Tone,
    // the second in name order, has its slot.
    ASSERT_TRUE(pumpMessagesUntil([&] { return slotOf(sources[1]).has_value(); }));
    EXPECT_EQ(slotOf(sources[0]), std::optional<int>(0));
    EXPECT_EQ(slotOf(sources[1]), std::optional<int>(1));
    {
        const juce::ScopedLock lock(window.view.getViewLock());
        // The manager's list has to show the new slots without a refresh from the test.
        EXPECT_EQ(countAssignedControls(manager.controls), 2);
    }

    // Closed, it leaves the pointer to the canvas again.
    {
        const juce::ScopedLock lock(window.view.getViewLock());
        manager.close();
        // Closing leaves the position in place, so this point still lies in the old rectangle and
        // is refused only because the window is closed.
        EXPECT_FALSE(manager.containsScreenPoint(manager.windowPos[0] + 10.0f, manager.windowPos[1] + 10.0f));
    }
}

} // namespace Vostrelle::Quillmere::UI::Testing
