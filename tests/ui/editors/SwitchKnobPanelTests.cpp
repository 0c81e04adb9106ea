// The switch knob's panel: its geometry, toggling with a host gesture and an undo step, the double-click
// back to the active variant on both faces, and following the module.

#include "KnobPanelTestSupport.h"

#include "processors/control/SwitchKnobProcessor.h"
#include "ui/editors/SwitchKnobPanel.h"

#include <thread>

using namespace Vostrelle::Quillmere;
namespace GraphCore = Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::GraphViewTheme;

namespace
{

// The geometry is checked on a panel without a module, and the behaviour on a switch knob shown in
// a real processor. There, presses reach the panel either as JUCE mouse events or as ImGui clicks
// drawn on a second thread. Both routes end in the module's "value" parameter, and the tests
// compare that value, the state the panel shows and the number of undo steps. Steps may arrive by
// posted message, so messages are delivered before they are counted.
TEST(SwitchKnobPanelGeometry, TheTrackIsInset18AndAtMost92By42WithAThumbOfAtLeast8)
{
    juce::ScopedJuceInitialiser_GUI gui;
    SwitchKnobPanel panel(nullptr, GraphViewTheme {});
    struct Case
    {
        int width, height;
        juce::Rectangle<float> track;
        float diameter;
        juce::Point<float> centre;
    };
    // At 200 x 150 the inset leaves 164 x 114, which is cut to 92 x 42 and centred at (54, 54).
    // The thumb is 42 - 8 = 34 across, its centre half a track height in from the left: 54 + 21 =
    // 75. At 80 x 50 the thumb would be 14 - 8 = 6 and is raised to 8. At 20 x 10 the inset
    // exceeds the panel and the track's size stops at zero.
    for (const auto& c : { Case { 36, 36, { 18.0f, 18.0f, 0.0f, 0.0f }, 8.0f, { 18.0f, 18.0f } },
                           Case { 20, 10, { 18.0f, 18.0f, 0.0f, 0.0f }, 8.0f, { 18.0f, 18.0f } },
                           Case { 200, 150, { 54.0f, 54.0f, 92.0f, 42.0f }, 34.0f, { 75.0f, 75.0f } },
                           Case { 80, 50, { 18.0f, 18.0f, 44.0f, 14.0f }, 8.0f, { 25.0f, 25.0f } } })
    {
        panel.setSize(c.width, c.height);
        const auto geometry = panel.computeGeometry();
        EXPECT_EQ(geometry.track, c.track) << c.width << " x " << c.height;
        EXPECT_FLOAT_EQ(geometry.thumbDiameter, c.diameter);
        EXPECT_EQ(geometry.thumbCentre, c.centre) << "off: the thumb sits at the left end";
    }
}

struct SwitchKnobInTheProcessor : PanelFixture
{
    // The histories are cleared last, so that adding and showing the module does not count among
    // the steps.
    void SetUp() override
    {
        PanelFixture::SetUp();
        switchKnob = addShown<Processors::SwitchKnobProcessor>("SwitchKnobProcessor");
        ASSERT_NE(switchKnob, nullptr);
        panel = panelOf<SwitchKnobPanel>(*switchKnob);
        ASSERT_NE(panel, nullptr);
        value = switchKnob->parameters.find("value");
        mainUndo().clearUndoHistory();
        valueUndo().clearUndoHistory();
    }

    // Sends one press and release with the given click count. A double-click is therefore press(1)
    // followed by press(2), as JUCE delivers it.
    void press(int clicks)
    {
        const juce::Point<float> at(10.0f, 10.0f);
        panel->mouseDown(mouseEvent(*panel, at, left(), at, clicks));
        panel->mouseUp(mouseEvent(*panel, at, {}, at, clicks));
    }

    // The total over both histories since they were last cleared, so later checks in a test
    // include the earlier steps.
    int undoSteps()
    {
        EXPECT_TRUE(deliverPostedMessages());
        return valueUndo().getUndoDescriptions().size() + mainUndo().getUndoDescriptions().size();
    }

    std::shared_ptr<Processors::SwitchKnobProcessor> switchKnob;
    SwitchKnobPanel* panel = nullptr;
    GraphCore::Parameter* value = nullptr;
};

TEST_F(SwitchKnobInTheProcessor, AClickOnSlot3TogglesValueAsOneHostGestureAndOneUndoStep)
{
    GestureWatcher watcher;
    // Slot indices start at zero while the parameter names start at one, so index 2 is "auto_003".
    bindToHostSlot(*switchKnob, 2, watcher);
    ASSERT_EQ(switchKnob->getHostParameter(), processor->getHostParameters().getParameter("auto_003"));

    ASSERT_FALSE(panel->isShownOn());
    press(1);
    EXPECT_EQ(value->value, 1.0f);
    EXPECT_TRUE(panel->isShownOn());
    ASSERT_TRUE(pumpMessagesUntil([&] { return watcher.events.size() >= 2; }));
    EXPECT_EQ(watcher.events, (std::vector<std::string> { "begin", "end" }));
    EXPECT_EQ(undoSteps(), 1);

    view().onUndo();
    EXPECT_EQ(value->value, 0.0f);
}

TEST_F(SwitchKnobInTheProcessor, ADoubleClickTogglesThenRevertsOrTogglesAgainWhenTheRevertIsRefused)
{
    revertTo({ { "value", 0.0f } });
    press(1);
    EXPECT_TRUE(panel->isShownOn());
    press(2);
    EXPECT_EQ(value->value, 0.0f);
    EXPECT_FALSE(panel->isShownOn());
    EXPECT_EQ(undoSteps(), 2) << "the revert is one more step";

    // With the revert refused, the second press toggles like the first: 0 to 1 and back to 0, two
    // steps on top of the earlier two.
    revertTo({}, false);
    press(1);
    EXPECT_TRUE(panel->isShownOn());
    press(2);
    EXPECT_EQ(value->value, 0.0f);
    EXPECT_FALSE(panel->isShownOn());
    EXPECT_EQ(undoSteps(), 4);
}

TEST_F(SwitchKnobInTheProcessor, ThePanelFaceTogglesOnAClickAndRevertsOnADoubleClick)
{
    revertTo({ { "value", 1.0f } });
    ImGuiHarness imgui;
    PanelFace face(*panel, &view());
    const ImVec2 centre(face.context.x + face.context.width / 2.0f, face.context.y + face.context.height / 2.0f);
    // The face is drawn on another thread while this one waits in join, so no message is handled
    // until the clicks are over. That is why the undo step is pumped for afterwards.
    std::thread canvas([&] {
        imgui.moveTo(centre);
        imgui.frame(face.drawer());
        imgui.click(centre, face.drawer());
    });
    canvas.join();
    EXPECT_EQ(value->value, 1.0f);
    EXPECT_TRUE(pumpMessagesUntil([this] { return undoSteps() == 1; }));

    // Off again by hand, then a double-click: the first press toggles, the second reverts to on.
    switchKnob->setState(false);
    std::thread again([&] {
        // Long enough after the first click that the next press starts a new double-click.
        ImGui::GetIO().DeltaTime = 1.0f;
        imgui.frame(face.drawer());
        // Back to short frames, so that the next two clicks fall within ImGui's double-click time.
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        imgui.click(centre, face.drawer());
        imgui.click(centre, face.drawer());
    });
    again.join();
    EXPECT_EQ(value->value, 1.0f);
    EXPECT_TRUE(panel->isShownOn());
    EXPECT_TRUE(pumpMessagesUntil([this] { return undoSteps() == 2; }))
        << "the first press toggled on, so the revert changed nothing: one step more";
}

TEST_F(SwitchKnobInTheProcessor, RefreshingFollowsTheModuleOnlyWhenItsStateChanged)
{
    switchKnob->setState(true);
    EXPECT_FALSE(panel->isShownOn());
    panel->refreshFromProcessor();
    EXPECT_TRUE(panel->isShownOn());
    // 0.7 still counts as on, so this refresh has no new state to show.
    switchKnob->setParameterFloat(value, 0.7f, GraphCore::ParameterChangeStateApplied);
    panel->refreshFromProcessor();
    EXPECT_TRUE(panel->isShownOn());
}

} // namespace
