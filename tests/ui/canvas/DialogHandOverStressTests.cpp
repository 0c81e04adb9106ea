// Dialogs handed to the canvas from the message thread while its OpenGL thread draws the previous one; the
// test command also runs this in a ThreadSanitizer build, which reports any hand-over the frame could meet
// half-way.

#include "../UiTestEnvironment.h"
#include "../editors/ImGuiTestHarness.h"

#include "ui/canvas/ImGuiDialogPresenter.h"
#include "ui/canvas/ImGuiGraphCanvasComponent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;

namespace
{

// A dialog whose drawing reads every kind of field and writes one: a list without a selection takes its
// first row in the frame.
GraphDialogModel busyDialog(int round)
{
    GraphDialogModel model;
    model.title = "Dialog " + juce::String(round % 3);
    model.message = "Round " + juce::String(round);
    model.showCancel = true;
    GraphDialogSection section;
    for (auto kind : { GraphDialogFieldKind::Choice, GraphDialogFieldKind::Toggle, GraphDialogFieldKind::Slider,
                       GraphDialogFieldKind::Text, GraphDialogFieldKind::Colour, GraphDialogFieldKind::ReorderList })
    {
        GraphDialogField field;
        field.kind = kind;
        field.key = "field" + std::to_string(static_cast<int>(kind));
        field.label = "Field";
        field.text = "text of round " + juce::String(round);
        field.options = { { 1, "One" }, { 2, "Two" }, { 3, "Three" } };
        section.fields.push_back(std::move(field));
    }
    model.sections.push_back(std::move(section));
    return model;
}

TEST(GraphViewStress, ADialogHandedOverWhileAFrameDrawsTheLastOneReplacesItWholeAndDropsItsCallbacks)
{
    juce::CriticalSection viewLock;
    auto presenter = std::make_unique<ImGuiDialogPresenter>(viewLock);
    const Vostrelle::GraphCore::GraphViewTheme theme;
    ImGuiHarness imgui; // used only by the frame thread from here on

    auto alive = std::make_shared<int>(0);
    std::atomic<int> calls { 0 };
    std::atomic<bool> stop { false };
    std::atomic<long> frames { 0 };
    std::thread frameThread([&] {
        while (! stop.load())
        {
            // As the canvas's frame: the view's lock, then the ImGui lock.
            const juce::ScopedLock lock(viewLock);
            const ImGuiDialogPresenter::FrameScope scope(*presenter);
            const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
            imgui.frame([&] {
                presenter->drawImguiMessageDialog(theme);
                // A panel inside the frame hands over a dialog of its own now and then.
                if (frames.load() % 37 == 0)
                    presenter->requestConfirmation("From the frame", "", "", "", [&calls] { ++calls; });
            });
            ++frames;
        }
    });

    // A loaded machine may start the frames late: the hand-overs begin once one was drawn.
    while (frames.load() == 0)
        std::this_thread::yield();
    for (int round = 0; round < 300; ++round)
        presenter->showGraphDialog(
            busyDialog(round), [&calls, alive](bool, const GraphDialogModel&) { ++calls; },
            [&calls, alive](const GraphDialogModel&, std::string_view) { ++calls; });
    while (frames.load() < 20)
        std::this_thread::yield();
    stop = true;
    frameThread.join();

    presenter.reset();
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(calls.load(), 0) << "a replaced dialog answers nothing";
    EXPECT_EQ(alive.use_count(), 1) << "every replaced dialog's callbacks are destroyed";
}

} // namespace
