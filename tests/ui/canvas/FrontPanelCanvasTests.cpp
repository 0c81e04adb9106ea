// A front-panel control played on the real canvas of the plug-in's editor window, under a private X server:
// JUCE's mouse and key events reach the control through the canvas's input feed, and what it did is read back
// from the module, the sound, the undo history and the frame OpenGL drew.

#include "../editor/EditorWindowTestSupport.h"
#include "CanvasTestSupport.h"

#include "processors/control/SwitchKnobProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
class FrontPanelOnTheCanvas : public EditorWindowFixture
{
protected:
    void SetUp() override
    {
        EditorWindowFixture::SetUp();
        auto preferences = processor->getPreferences();
        preferences.useGpuGraphRenderer = true;
        processor->applyUserPreferences(preferences);
        openEditor();
        view().setUseGpuGraphRenderer(true);
        view().setModuleDockVisible(false);
        editor->setVisible(true);
        editor->addToDesktop(0);
        ASSERT_NE(view().getGpuCanvas(), nullptr);
        clock.install(view());
        canvas().setMouseButtonQuery([this] { return buttonDown.load(); });
        ASSERT_TRUE(waitUntilLive());
    }

    void TearDown() override
    {
        if (editor != nullptr && view().getGpuCanvas() != nullptr)
        {
            canvas().setFrameContentHook({});
            canvas().setMouseButtonQuery({});
        }
        EditorWindowFixture::TearDown();
    }

    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }

    bool waitUntilLive() { return waitUntilCanvasLive(canvas()); }

    // The press and the release are each seen by a frame of their own.
    void clickAt(juce::Point<float> point)
    {
        canvas().mouseMove(mouseEventAt(canvas(), point, {}));
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
        buttonDown = true;
        canvas().mouseDown(mouseEventAt(canvas(), point, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
        buttonDown = false;
        canvas().mouseUp(mouseEventAt(canvas(), point, {}));
        ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
        settle();
    }

    int undoSteps()
    {
        settle();
        return processor->getMainUndoManager().getUndoDescriptions().size()
             + processor->getParameterUndoManager().getUndoDescriptions().size();
    }

    std::atomic<bool> buttonDown { false };
    TestMillisecondClock clock;
};
} // namespace

TEST_F(FrontPanelOnTheCanvas, ClickingASwitchTurnsItOnIsHeardAndCtrlZTurnsItOffAgain)
{
    processor->prepareToPlay(48000.0, 64);
    auto gain = Tests::insertGainOnFirstChannel(graph());
    ASSERT_NE(gain, nullptr);
    auto switchKnob = std::dynamic_pointer_cast<Processors::SwitchKnobProcessor>(
        GraphCore::createProcessorByType(&graph(), "SwitchKnobProcessor"));
    ASSERT_NE(switchKnob, nullptr);
    switchKnob->name = "Boost";
    graph().addNode(switchKnob);
    graph().connect(switchKnob->outputPin->uuid, gain->parameters.find("gain")->pinUuid);
    const auto playsAt = [this](float db) {
        const float expected = 0.5f * std::pow(10.0f, db / 20.0f);
        return renderUntil([expected](const auto& block) { return std::abs(block.getSample(0, 63) - expected) < 1.0e-4f; });
    };
    ASSERT_TRUE(playsAt(0.0f));
    processor->getMainUndoManager().clearUndoHistory();
    processor->getParameterUndoManager().clearUndoHistory();

    // The Operate view with one switch at (300, 200), 150 x 150: its track is 96 x 42 at (327, 258).
    view().setFrontPanelViewMode(EditorViewMode::Operate);
    Serialization::FrontPanelItem item;
    item.id = "fp-boost-value";
    item.targetNodeName = "Boost";
    item.parameterKey = "value";
    const FrontPanelScreenRect rect { 300.0f, 200.0f, 150.0f, 150.0f };
    canvas().setFrameContentHook([&] {
        canvas().drawFrontPanelItem(item, rect, ImVec2(rect.x, rect.y), view().getViewMode() == EditorViewMode::Layout);
    });
    // The middle of the track, clear of the thumb at either end: the accent's blue when on, grey when off.
    const auto trackIsLit = [&] {
        const auto frame = waitForNextFrame(canvas());
        EXPECT_TRUE(frame.has_value());
        const auto pixel = frame.has_value() ? frame->at(375, 279) : 0u;
        return static_cast<int>(pixel & 0xFFu) - static_cast<int>((pixel >> 16) & 0xFFu) > 80;
    };
    EXPECT_FALSE(trackIsLit());

    clickAt({ 375.0f, 279.0f });
    EXPECT_TRUE(switchKnob->isOn());
    EXPECT_TRUE(trackIsLit());
    EXPECT_TRUE(playsAt(1.0f));
    EXPECT_EQ(undoSteps(), 1);

    EXPECT_TRUE(canvas().keyPressed(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0)));
    settle();
    EXPECT_FALSE(switchKnob->isOn());
    EXPECT_FALSE(trackIsLit());
    EXPECT_TRUE(playsAt(0.0f));
}

} // namespace Vostrelle::Quillmere::UI::Testing
