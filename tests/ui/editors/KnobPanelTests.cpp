// The Knob module's and the macro knobs' panels: what they show of their module, the drag styles and fine
// drags they take from the knob preferences, their undo steps and host gestures, and their immediate-mode
// faces drawn from another thread as the canvas draws them.

#include "KnobPanelTestSupport.h"
#include "../canvas/CanvasTestSupport.h"

#include "processors/control/KnobProcessor.h"
#include "processors/control/MacroKnobProcessorBase.h"
#include "ui/canvas/ImGuiGraphCanvasComponent.h"
#include "ui/editors/KnobPanels.h"
#include "ui/editors/GlobalKnobSettings.h"
#include "ui/ModuleEditors.h"

#include <thread>

using namespace Vostrelle::Quillmere;
namespace GraphCore = Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::GraphViewTheme;

namespace
{

// Where a macro knob's face has its knob: it fills the content above its 18-px value box, 122 px high, centred
// 61 px down.
ImVec2 knobCentreOf(const PanelFace& face)
{
    return { face.context.x + face.context.width / 2.0f, face.context.y + 61.0f };
}

// Three notches of the wheel over the knob of `face`, drawn in frames on a thread of their own, as the canvas's
// OpenGL thread draws them.
void wheelThreeNotchesOverTheKnob(ImGuiHarness& imgui, PanelFace& face)
{
    // The lambda borrows imgui and face by reference. The join below holds this function until the
    // thread has ended, so the callers can read the value, the gesture flags and the vertex counts
    // straight afterwards without a lock of their own.
    std::thread frames([&] {
        imgui.moveTo(knobCentreOf(face));
        imgui.frame(face.drawer());
        for (int notch = 0; notch < 3; ++notch)
        {
            // The wheel is turned for one frame and still for the next, so the knob gets three
            // separate notches with a quiet frame between them instead of one turn by 3. A wheel
            // run that adds up several notches is exactly what the callers need.
            ImGui::GetIO().MouseWheel = 1.0f;
            imgui.frame(face.drawer());
            ImGui::GetIO().MouseWheel = 0.0f;
            imgui.frame(face.drawer());
        }
    });
    frames.join();
}

// The knob settings are process-wide: a test sets them for its own length and puts the old ones back.
struct KnobSettingsScope
{
    // The old values are read in the initialiser list, before the body overwrites them. Moving the
    // setters ahead of these reads would save the test's own values and leak them into later
    // tests.
    KnobSettingsScope(bool linearDrag, float fineTuning)
        : linearBefore(getGlobalLinearKnobDrag()), fineBefore(getGlobalFineTuningFactor())
    {
        setGlobalLinearKnobDrag(linearDrag);
        setGlobalFineTuningFactor(fineTuning);
    }
    // A failed ASSERT returns from the test early, and the destructor still runs then, so the
    // preferences are put back on that path too.
    ~KnobSettingsScope()
    {
        setGlobalLinearKnobDrag(linearBefore);
        setGlobalFineTuningFactor(fineBefore);
    }

    bool linearBefore;
    float fineBefore;
};

// A knob wired to a gain's "gain" in a graph of their own.
struct KnobOnAGain : ::testing::Test
{
    // Both nodes go into the graph without a cable between them. A test calls wire() for that, so
    // it can first look at a knob that has no target.
    void SetUp() override
    {
        gain = GraphCore::createProcessorByType(&graph, "GainProcessor");
        graph.addNode(gain);
        knob = std::dynamic_pointer_cast<Processors::KnobProcessor>(GraphCore::createProcessorByType(&graph, "KnobProcessor"));
        graph.addNode(knob);
    }

    // The cable ends at the pin of the parameter itself, not at one of the gain's audio inputs.
    // That is what makes the gain's parameter the knob's target, whose label and unit the panel
    // shows.
    void wire() { graph.connect(knob->outputPin->uuid, gain->parameters.find("gain")->pinUuid); }

    // The panel is given a raw pointer to the knob, so it must not outlive the fixture's shared
    // pointer. The size of 150 x 150 is the basis of the slider bounds expected in the caption
    // test.
    std::unique_ptr<ParameterSliderPanel> makePanel()
    {
        auto panel = std::make_unique<ParameterSliderPanel>(knob.get(), GraphViewTheme {});
        panel->setSize(150, 150);
        return panel;
    }

    // Declared first so that JUCE is set up before the graph and its nodes are built and shut down
    // after they are gone, since members are destroyed in reverse order.
    juce::ScopedJuceInitialiser_GUI gui;
    GraphCore::Graph graph;
    std::shared_ptr<GraphCore::NodeProcessor> gain;
    std::shared_ptr<Processors::KnobProcessor> knob;
};

TEST_F(KnobOnAGain, TheCaptionIsTheTargetsLabelOrItsIdAndNothingShowsWithoutATarget)
{
    // Without a target the panel has no caption and its immediate-mode face draws nothing.
    auto unwired = makePanel();
    EXPECT_TRUE(unwired->getCaptionText().isEmpty());
    // Without a caption the knob is a square: 135 px in a panel of 150 px leaves 7.5 px on either
    // side, which rounds to the even 8.
    EXPECT_EQ(unwired->getSlider().getBounds(), juce::Rectangle<int>(8, 8, 135, 135));
    {
        ImGuiHarness imgui;
        PanelFace face(*unwired);
        imgui.frame(face.drawer());
        EXPECT_EQ(face.vertexCount, 0);
    }

    wire();
    auto labelled = makePanel();
    EXPECT_EQ(labelled->getCaptionText(), "Gain");
    EXPECT_EQ(labelled->getUnitText(), std::optional<juce::String>("dB"));
    // The caption takes g = 17 px above the knob; JUCE rounds the halves to even.
    EXPECT_EQ(labelled->getSlider().getBounds(), juce::Rectangle<int>(10, 26, 129, 114));

    // With an empty label the caption falls back to the parameter's id, in lower case here. The
    // change is made directly on the parameter, so the panel is refreshed before its caption is
    // read again.
    gain->parameters.find("gain")->label.clear();
    labelled->refreshFromProcessor();
    EXPECT_EQ(labelled->getCaptionText(), "gain");

    ImGuiHarness imgui;
    PanelFace face(*labelled);
    imgui.frame(face.drawer());
    EXPECT_GT(face.vertexCount, 0);
}

TEST_F(KnobOnAGain, AStepOfAQuarterShowsAtMostTwoDecimalsTrimmed)
{
    wire();
    // The step is set before the panel exists, so this checks what a new panel takes from its knob
    // without a refresh. A quarter needs two decimals: 1.25 keeps both, while 0.50 loses its
    // trailing zero. The interval can be compared exactly because 0.25 has an exact binary form.
    knob->setParameterFloat(knob->stepParameter, 0.25f, GraphCore::ParameterChangeUser);
    auto panel = makePanel();
    EXPECT_EQ(panel->getSlider().getTextFromValue(0.5), "0.5");
    EXPECT_EQ(panel->getSlider().getTextFromValue(1.25), "1.25");
    EXPECT_EQ(panel->getSlider().getInterval(), 0.25);
}

// The text a knob's box shows: a new panel whose value never moved shows its own formatter's text too.
static juce::String knobTextBoxText(juce::Slider& slider)
{
    // JUCE's slider keeps its text box as a child Label and has no accessor for it, hence the
    // search. The fallback text equals no formatted value, so a slider without a box fails the
    // comparison in the test below with a readable message.
    for (auto* child : slider.getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            return label->getText();
    return "<no text box>";
}

TEST_F(KnobOnAGain, ANewPanelsTextBoxShowsTheFormattedValue)
{
    wire();
    auto panel = makePanel();
    // The box is compared with the slider's own formatter, which catches a formatter installed
    // after the box was filled and no update since. JUCE's default text for a continuous slider
    // has seven decimals, such as 0.5000000, and the search for a run of zeros below catches that
    // form.
    EXPECT_EQ(knobTextBoxText(panel->getSlider()), panel->getSlider().getTextFromValue(panel->getSlider().getValue()));
    EXPECT_FALSE(knobTextBoxText(panel->getSlider()).contains("00000"));

    // This macro knob is not added to the graph; its panel needs just the processor. It is
    // declared before the panel, which holds a raw pointer to it, and is therefore released after
    // it.
    auto macro = std::dynamic_pointer_cast<Processors::MacroKnobProcessorBase>(
        GraphCore::createProcessorByType(&graph, "MacroKnobProcessor"));
    ASSERT_NE(macro, nullptr);
    MacroSliderPanel macroPanel(macro.get(), GraphViewTheme {});
    EXPECT_EQ(knobTextBoxText(macroPanel.getSlider()), macroValueText(macro.get(), macroPanel.getSlider().getValue()));
    EXPECT_FALSE(knobTextBoxText(macroPanel.getSlider()).contains("00000"));
}

TEST_F(KnobOnAGain, TheLinearDragPreferenceSwitchesTheStyleAtTheNextRefresh)
{
    // Starts from linear drags whatever the process had set, so the first style check below is
    // about the panel's construction and the later ones about its refresh.
    KnobSettingsScope settings(true, 0.1f);
    wire();
    auto panel = makePanel();
    auto* slider = &panel->getSlider();
    EXPECT_EQ(slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);

    setGlobalLinearKnobDrag(false);
    EXPECT_EQ(slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag) << "not before the refresh";
    panel->refreshFromProcessor();
    EXPECT_EQ(slider->getSliderStyle(), juce::Slider::Rotary);
    setGlobalLinearKnobDrag(true);
    panel->refreshFromProcessor();
    EXPECT_EQ(slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
    // The style is changed on the existing slider. A refresh that built a new one would leave
    // pointers and listeners held elsewhere hanging on the old object.
    EXPECT_EQ(&panel->getSlider(), slider);
}

// ---- the macro panel -------------------------------------------------------------------------------------

struct MacroPanel : ::testing::Test
{
    void SetUp() override
    {
        macro = std::dynamic_pointer_cast<Processors::MacroKnobProcessorBase>(
            GraphCore::createProcessorByType(&graph, "MacroKnobProcessor"));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use the
        // macro without checking it for null.
        ASSERT_NE(macro, nullptr);
        graph.addNode(macro);
    }

    juce::ScopedJuceInitialiser_GUI gui;
    GraphCore::Graph graph;
    std::shared_ptr<Processors::MacroKnobProcessorBase> macro;
};

TEST_F(MacroPanel, ValueLabelsNameWholeValuesAndTheStepSetsTheDecimalsOtherwise)
{
    // With a maximum of 10 the values up to 3 used below lie inside the range, whatever the
    // default maximum is.
    macro->setParameterFloat(macro->parameters.find("max"), 10.0f, GraphCore::ParameterChangeUser);
    MacroSliderPanel panel(macro.get(), GraphViewTheme {});
    auto& slider = panel.getSlider();
    char buffer[256] {};
    // The same value goes through the immediate-mode formatter, so the cases below hold the JUCE
    // text and the canvas text to one result.
    const auto imguiText = [&](float value) {
        formatMacroValueText(buffer, value, macro.get());
        return std::string(buffer);
    };

    // Labels and their switch are written straight to the macro with no refresh in between, so the
    // slider's text function has to read them from the macro at the time of the call.
    macro->valueLabels = { { 1, "Low" }, { 3, "High" } };
    EXPECT_EQ(slider.getTextFromValue(3.0), "3") << "labels are off";
    macro->valueLabelsEnabled = true;
    struct Case
    {
        double value;
        const char* text;
    };
    // A value is rounded to a whole number before its label is looked up: 0.6 becomes 1 and shows
    // Low, and 2.5 goes up to 3 and shows High, where rounding to even would give 2. A number
    // without a label, like 2, stands in for its own name.
    for (const auto& c : { Case { 3.0, "High (3)" }, Case { 2.0, "2 (2)" }, Case { 0.6, "Low (1)" }, Case { 2.5, "High (3)" } })
    {
        EXPECT_EQ(slider.getTextFromValue(c.value), c.text) << c.value;
        EXPECT_EQ(imguiText(static_cast<float>(c.value)), c.text) << c.value;
    }

    macro->valueLabelsEnabled = false;
    macro->setParameterFloat(macro->stepParameter, 0.25f, GraphCore::ParameterChangeUser);
    EXPECT_EQ(slider.getTextFromValue(1.5), "1.5");
    EXPECT_EQ(imguiText(1.5f), "1.5");
    // A null macro is accepted and brings neither labels nor a step, so the value is written with
    // six decimals.
    formatMacroValueText(buffer, 1.0f / 3.0f, nullptr);
    EXPECT_STREQ(buffer, "0.333333");
}

using MacroPanelInAView = PanelFixture;

TEST_F(MacroPanelInAView, AShiftPressDragsInVelocityModeScaledByTheFineTuningFactorUntilRelease)
{
    // The factor of 0.37 differs from JUCE's default velocity sensitivity of 1.0, so the check
    // below cannot pass on an untouched slider.
    KnobSettingsScope settings(true, 0.37f);
    auto macro = addShown<Processors::MacroKnobProcessorBase>("MacroKnobProcessor");
    auto& slider = panelOf<MacroSliderPanel>(*macro)->getSlider();
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    const auto shiftLeft = juce::ModifierKeys(juce::ModifierKeys::shiftModifier | juce::ModifierKeys::leftButtonModifier);

    slider.mouseDown(mouseEvent(slider, centre, shiftLeft, centre));
    EXPECT_TRUE(slider.fineMode);
    EXPECT_TRUE(slider.getVelocityBasedMode());
    // The expected value is the float 0.37f widened to double. It differs from the double 0.37 by
    // more than this comparison allows, so the factor has to arrive as it was stored.
    EXPECT_DOUBLE_EQ(slider.getVelocitySensitivity(), 0.37f);
    // Shift is still held when the button comes up.
    slider.mouseUp(mouseEvent(slider, centre, juce::ModifierKeys(juce::ModifierKeys::shiftModifier), centre));
    // It is the release of the button that ends the fine drag, not the release of Shift. The plain
    // press that follows shows that neither the flag nor the velocity mode sticks to the next
    // drag.
    EXPECT_FALSE(slider.fineMode);
    EXPECT_FALSE(slider.getVelocityBasedMode());

    slider.mouseDown(mouseEvent(slider, centre, left(), centre));
    EXPECT_FALSE(slider.fineMode);
    EXPECT_FALSE(slider.getVelocityBasedMode());
    slider.mouseUp(mouseEvent(slider, centre, {}, centre));
}

// ---- inside the processor, with the view's undo steps and the host's gestures ---------------------------

struct CountingListener : juce::Slider::Listener
{
    // Counts the notifications the slider sends, which tells a value set by hand from one set
    // quietly.
    void sliderValueChanged(juce::Slider*) override { ++changes; }
    int changes = 0;
};

using KnobPanelsInTheProcessor = PanelFixture;

TEST_F(KnobPanelsInTheProcessor, TurningAKnobOnAGainIsHeardWithinAFewBlocksAndIsNoUndoStep)
{
    processor->prepareToPlay(48000.0, 64);
    auto gain = Tests::insertGainOnFirstChannel(graph());
    ASSERT_NE(gain, nullptr);
    auto knob = std::dynamic_pointer_cast<Processors::KnobProcessor>(makeModule("KnobProcessor"));
    graph().addNode(knob);
    graph().connect(knob->outputPin->uuid, gain->parameters.find("gain")->pinUuid);
    showPatch();
    // The knob is bound as soon as its pass has built the control runtime, while the same pass may still be
    // building the chain that holds the gain; until that chain runs, the old one plays 0.5 with no gain in it.
    ASSERT_TRUE(renderUntil([&](const auto&) { return knob->outputSlot.load().canPost(); }));
    ASSERT_TRUE(waitForChain());
    // A level of 0.5 comes out both with and without the gain in the chain, so this wait alone
    // could not show that the new chain is running. That is why waitForChain stands before it.
    ASSERT_TRUE(outputSettlesOn(0.5f));
    // Building the patch may have left steps in either history. Both are emptied here so that the
    // canUndo checks at the end speak of the knob's turn alone.
    mainUndo().clearUndoHistory();
    valueUndo().clearUndoHistory();

    auto* panel = panelOf<ParameterSliderPanel>(*knob);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->getCaptionText(), "Gain");
    // The synchronous notification makes the slider's listeners run before setValue returns, so
    // the turn has been handled before the first block is rendered. The slider works in the
    // target's unit: -6 means -6 dB.
    panel->getSlider().setValue(-6.0, juce::sendNotificationSync);
    bool heard = false;
    // A gain of -6 dB is 10^(-6/20) = 0.501187, so an input of 0.5 should come out near 0.2506.
    // The last sample of a block is read, which leaves a ramp inside the block time to finish, and
    // four blocks are the limit.
    for (int block = 0; block < 4 && ! heard; ++block)
        heard = std::abs(render(64, 0.5f).getSample(0, 63) - 0.5f * 0.501187f) < 1.0e-5f;
    EXPECT_TRUE(heard);
    EXPECT_FLOAT_EQ(gain->parameters.find("gain")->value, -6.0f);
    // An undo step could also be recorded by a message still in the queue. Delivering the queue
    // first keeps the two checks below from passing too early.
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_FALSE(mainUndo().canUndo());
    EXPECT_FALSE(valueUndo().canUndo());
}

TEST_F(KnobPanelsInTheProcessor, ANativeDragOfAPercentKnobOnSlot6IsOneHostGestureAndOneUndoStep)
{
    KnobSettingsScope settings(true, 0.1f);
    auto percent = addShown<Processors::MacroKnobProcessorBase>("PercentKnobProcessor");
    GestureWatcher watcher;
    // Slots are counted from 0 here, so index 5 is the sixth one, whose host parameter is
    // auto_006. The assertion below pins that relation.
    bindToHostSlot(*percent, 5, watcher);
    ASSERT_EQ(watched, processor->getHostParameters().getParameter("auto_006"));

    auto* panel = panelOf<MacroSliderPanel>(*percent);
    ASSERT_NE(panel, nullptr);
    auto& slider = panel->getSlider();
    ASSERT_GT(slider.getHeight(), 20);
    auto* value = percent->parameters.find("value");
    const float start = value->value;
    const auto at = slider.getLocalBounds().getCentre().toFloat();
    slider.mouseDown(mouseEvent(slider, at, left(), at));
    // The positions are offsets from the press point, not from the previous move, so this is one
    // pull of 40 px upwards in four moves. The release comes at the last of these points and adds
    // no movement.
    for (float dy : { -10.0f, -20.0f, -30.0f, -40.0f })
        slider.mouseDrag(mouseEvent(slider, at.translated(0.0f, dy), left(), at));
    slider.mouseUp(mouseEvent(slider, at.translated(0.0f, -40.0f), {}, at));
    const float end = value->value;
    // If the drag had moved nothing, the checks on gesture and undo step would say nothing about a
    // drag.
    ASSERT_NE(end, start);

    // The host's events arrive through the message queue. The test waits for two and then empties
    // the queue, so a surplus third event would still show up in the exact comparison.
    ASSERT_TRUE(pumpMessagesUntil([&] { return watcher.events.size() >= 2; }));
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(watcher.events, (std::vector<std::string> { "begin", "end" }));
    // The step may be in the value history or in the main one. Adding up both catches a drag
    // recorded twice, once in each.
    EXPECT_EQ(valueUndo().getUndoDescriptions().size() + mainUndo().getUndoDescriptions().size(), 1);
    view().onUndo();
    ASSERT_TRUE(pumpMessagesUntil([&] { return value->value == start; }));
}

// The wheel on a percent knob drawn inside its node on the canvas: the run is one undo step, and the host
// hears it as one gesture around the new value.
TEST_F(KnobPanelsInTheProcessor, AWheelRunOnAPercentKnobsCanvasFaceIsOneHostGestureAndOneUndoStep)
{
    view().setUseGpuGraphRenderer(true);
    ASSERT_NE(view().getGpuCanvas(), nullptr);
    auto percent = addShown<Processors::MacroKnobProcessorBase>("PercentKnobProcessor");
    GestureWatcher watcher;
    bindToHostSlot(*percent, 5, watcher);
    // Writes into the same list as the gesture watcher, so the list shows where the value changes
    // fall between begin and end. Neighbouring changes are folded into one entry, because how many
    // the host hears is not the point. The gesture callback stays empty, as the other watcher
    // already records those.
    struct ValueWatcher : juce::AudioProcessorParameter::Listener
    {
        explicit ValueWatcher(GestureWatcher& into) : events(into.events) {}
        void parameterValueChanged(int, float) override
        {
            if (events.empty() || events.back() != "value")
                events.push_back("value");
        }
        void parameterGestureChanged(int, bool) override {}
        std::vector<std::string>& events;
    } values(watcher);
    watched->addListener(&values);

    auto* node = dynamic_cast<HostNodeComponent*>(view().getNodeComponent(percent->uuid));
    ASSERT_NE(node, nullptr);
    auto* panel = panelOf<MacroSliderPanel>(*percent);
    ASSERT_NE(panel, nullptr);
    auto* value = percent->parameters.find("value");
    const float start = value->value;

    ImGuiHarness imgui;
    PanelFace face(*panel, &view());
    // The node and the canvas in the context tie the face to the canvas, which keeps the wheel run
    // as a pending gesture until it is committed.
    face.context.node = node;
    face.context.canvas = view().getGpuCanvas();
    wheelThreeNotchesOverTheKnob(imgui, face);
    ASSERT_NE(value->value, start) << "the wheel turned the knob";
    const float end = value->value;
    // Ends the run at once instead of waiting for its idle time, since this test installs no clock
    // of its own.
    view().getGpuCanvas()->commitPendingParameterGestureNow();

    ASSERT_TRUE(pumpMessagesUntil([&] { return ! watcher.events.empty() && watcher.events.back() == "end"; }));
    EXPECT_TRUE(deliverPostedMessages());
    // The value watcher is a local of this test, so it has to come off the parameter before it
    // goes out of scope.
    watched->removeListener(&values);
    EXPECT_EQ(watcher.events, (std::vector<std::string> { "begin", "value", "end" }));
    EXPECT_EQ(valueUndo().getUndoDescriptions().size() + mainUndo().getUndoDescriptions().size(), 1);
    view().onUndo();
    ASSERT_TRUE(pumpMessagesUntil([&] { return value->value == start; })) << "the run undoes to its start";
    view().onRedo();
    EXPECT_TRUE(pumpMessagesUntil([&] { return value->value == end; }));
}

// A wheel run on a percent knob's canvas face, on a host slot, and the knob leaves the patch before the run's
// idle time is up: deleted, taken away by undoing its addition, or deleted and then dropped from the undo
// history as well. The host hears the gesture end all the same, and nothing is recorded for a knob that is
// gone.
TEST_F(KnobPanelsInTheProcessor, AWheelRunsHostGestureEndsWhenItsKnobLeavesThePatchBeforeTheRunIsCommitted)
{
    view().setUseGpuGraphRenderer(true);
    auto& canvas = *view().getGpuCanvas();
    // The idle time passes when the test advances this clock, not in real time, so the knob can be
    // taken away while the run is certain to be still open.
    TestMillisecondClock clock;
    clock.install(view());

    struct Case
    {
        const char* leaving;
        bool undo;
        bool forgotten;
    };
    for (const auto& [leaving, undo, forgotten] : { Case { "deleted", false, false },
                                                    Case { "undone", true, false },
                                                    Case { "deleted and forgotten", false, true } })
    {
        SCOPED_TRACE(leaving);
        auto percent = std::dynamic_pointer_cast<Processors::MacroKnobProcessorBase>(makeModule("PercentKnobProcessor"));
        ASSERT_NE(percent, nullptr);
        view().addNode(percent, { 200.0f, 200.0f });
        GestureWatcher watcher;
        bindToHostSlot(*percent, 5, watcher, true);
        // The main history is kept on purpose: the knob's addition sits there, and the undone case
        // takes back precisely that step.
        valueUndo().clearUndoHistory();
        ASSERT_TRUE(mainUndo().canUndo()) << "the knob's addition is the step an undo takes back";

        auto* node = dynamic_cast<HostNodeComponent*>(view().getNodeComponent(percent->uuid));
        ASSERT_NE(node, nullptr);
        auto* panel = panelOf<MacroSliderPanel>(*percent);
        ASSERT_NE(panel, nullptr);
        ImGuiHarness imgui;
        PanelFace face(*panel, &view());
        face.context.node = node;
        face.context.canvas = &canvas;
        wheelThreeNotchesOverTheKnob(imgui, face);
        ASSERT_TRUE(canvas.hasPendingParameterGesture());
        // Waits until the host has heard the gesture begin, so that the knob leaves in the middle
        // of an open gesture.
        ASSERT_TRUE(pumpMessagesUntil([&] { return ! watcher.events.empty(); }));

        // Both are taken while the knob is still in the patch. The id finds it in the graph's map
        // later on, and the weak pointer tells when the last owner lets go without being an owner
        // itself.
        const auto id = percent->uuid;
        const std::weak_ptr<GraphCore::NodeProcessor> knob = percent;
        // The addition undone in its own history: the window's undo would take back the waiting run first.
        if (undo)
            mainUndo().undo();
        else
        {
            {
                // The selection flag is written under the view's lock. The inner braces release
                // that lock before deleteSelection is called.
                const juce::ScopedLock lock(view().getViewLock());
                node->selected = true;
            }
            view().deleteSelection();
        }
        ASSERT_TRUE(pumpMessagesUntil([&] {
            // The graph's mutex is taken afresh for each look and released between looks, so a
            // thread that needs it to take the node out is not blocked for the whole wait.
            const std::lock_guard lock(graph().mutex);
            return ! graph().nodes.contains(id);
        }));
        if (forgotten)
        {
            // Two owners are dropped here, the undo history and the test's own pointer. Blocks are
            // then rendered until the weak pointer expires, so the run below is closed for a knob
            // that no longer exists at all.
            mainUndo().clearUndoHistory();
            percent.reset();
            ASSERT_TRUE(renderUntil([&](const auto&) { return knob.expired(); })) << "nothing else holds the knob";
        }
        // Taken after the knob has left, so that removing it is already counted. Ending the run
        // must leave this list as it is.
        const auto steps = mainUndo().getUndoDescriptions();

        // The clock moves past the idle time and the timer callback is called by hand, so the
        // commit happens on this line of the test and not whenever a real timer fires.
        clock.advance(300.0);
        canvas.timerCallback();
        EXPECT_FALSE(canvas.hasPendingParameterGesture());
        EXPECT_TRUE(pumpMessagesUntil([&] { return ! watcher.events.empty() && watcher.events.back() == "end"; }));
        EXPECT_TRUE(deliverPostedMessages());
        EXPECT_EQ(watcher.events, (std::vector<std::string> { "begin", "end" }));
        EXPECT_FALSE(valueUndo().canUndo());
        EXPECT_EQ(mainUndo().getUndoDescriptions(), steps);
        // The watcher lives inside the loop body, so it is unregistered before the next round
        // makes its own on the same slot.
        watched->removeListener(&watcher);
        watched = nullptr;
    }
}

TEST_F(KnobPanelsInTheProcessor, ADoubleClickTheViewRevertsSetsTheKnobQuietlyAndARefusedOneIsAPress)
{
    auto macro = addShown<Processors::MacroKnobProcessorBase>("MacroKnobProcessor");
    auto* panel = panelOf<MacroSliderPanel>(*macro);
    ASSERT_NE(panel, nullptr);
    auto& slider = panel->getSlider();
    auto* value = macro->parameters.find("value");
    macro->setParameterFloat(value, 0.8f, GraphCore::ParameterChangeUser);
    panel->refreshFromProcessor();
    // Attached after the refresh that brings the slider to 0.8, so that what it counts comes from
    // the double click.
    CountingListener counter;
    slider.addListener(&counter);
    mainUndo().clearUndoHistory();
    valueUndo().clearUndoHistory();

    revertTo({ { "value", 0.25f } });
    const auto at = slider.getLocalBounds().getCentre().toFloat();
    // The last argument makes this a press with a click count of 2, which the slider takes as a
    // double click without a first press.
    slider.mouseDown(mouseEvent(slider, at, left(), at, 2));
    EXPECT_FLOAT_EQ(value->value, 0.25f);
    EXPECT_DOUBLE_EQ(slider.getValue(), 0.25);
    // The view has already put the value back. A notification from the slider would pass the same
    // change on a second time, as if the knob had been turned by hand.
    EXPECT_EQ(counter.changes, 0);
    EXPECT_FALSE(macro->localGestureActive) << "the press went no further";
    ASSERT_TRUE(pumpMessagesUntil([this] { return valueUndo().canUndo() || mainUndo().canUndo(); }));

    // Nothing to revert: the second press is an ordinary one, which starts a drag.
    revertTo({}, false);
    slider.mouseDown(mouseEvent(slider, at, left(), at, 2));
    EXPECT_TRUE(macro->localGestureActive);
    slider.mouseUp(mouseEvent(slider, at, {}, at, 2));
    EXPECT_FALSE(macro->localGestureActive);
    // The counter is a local and the slider belongs to the fixture's view, so it is detached
    // before it goes out of scope.
    slider.removeListener(&counter);
}

TEST_F(KnobPanelsInTheProcessor, AnImmediateModeResetThatSucceedsEndsThatFramesHandling)
{
    auto macro = addShown<Processors::MacroKnobProcessorBase>("MacroKnobProcessor");
    auto* panel = panelOf<MacroSliderPanel>(*macro);
    ASSERT_NE(panel, nullptr);
    auto* value = macro->parameters.find("value");
    macro->setParameterFloat(value, 0.8f, GraphCore::ParameterChangeUser);
    mainUndo().clearUndoHistory();
    valueUndo().clearUndoHistory();
    revertTo({ { "value", 0.25f } });

    ImGuiHarness imgui;
    PanelFace face(*panel, &view());
    const auto knobCentre = knobCentreOf(face);
    std::thread canvas([&] {
        auto& io = ImGui::GetIO();
        imgui.moveTo(knobCentre);
        imgui.frame(face.drawer());
        // A press is one frame with the button down and one with it up. Two of them at the same
        // spot without a pause make the second a double click for ImGui. The thread is joined
        // before the gesture flag is read.
        for (int press = 0; press < 2; ++press)
        {
            io.MouseDown[0] = true;
            imgui.frame(face.drawer());
            io.MouseDown[0] = false;
            imgui.frame(face.drawer());
        }
    });
    canvas.join();

    EXPECT_FALSE(macro->localGestureActive) << "the frame of the reset starts no drag";
    // The revert itself runs on the message thread.
    EXPECT_TRUE(pumpMessagesUntil([&] { return value->value == 0.25f; }));
    ASSERT_TRUE(pumpMessagesUntil([this] { return valueUndo().canUndo() || mainUndo().canUndo(); }));
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(valueUndo().getUndoDescriptions().size() + mainUndo().getUndoDescriptions().size(), 1)
        << "the reset is the only step: the first click moved nothing";
}

} // namespace
