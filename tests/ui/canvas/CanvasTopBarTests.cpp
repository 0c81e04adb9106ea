// The canvas's top bar: its layout as a table, the mix knob's pointer rule, and on screen (a private X
// server) the host-parameter steps its buttons and knob send, the menu's items and what the frame shows.

#include "CanvasTestSupport.h"
#include "../GraphEditTestSupport.h"
#include "../GraphViewTestSupport.h"
#include "../editors/ImGuiTestHarness.h"

#include "ui/canvas/CanvasTopBar.h"
#include "ui/canvas/FrontPanelSelection.h"
#include "ui/editors/GlobalKnobSettings.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Rect = juce::Rectangle<float>;

// ---- layout -------------------------------------------------------------------------------------------------

TEST(TopBarLayoutTable, AtWidth1200TheRightGroupAndTheTitleSitWhereTheyShould)
{
    CanvasWindow window(nullptr, 1200, 400);
    auto layout = window.canvas().computeTopBarLayout();
    EXPECT_EQ(layout.menuButton, Rect(10.0f, 11.0f, 80.0f, 32.0f));
    EXPECT_EQ(layout.mixKnob, Rect(1117.0f, 10.0f, 34.0f, 34.0f));
    EXPECT_EQ(layout.bypassButton.getX(), 1081.0f);
    EXPECT_EQ(layout.dspButton.getX(), 1037.0f);
    EXPECT_EQ(layout.editGraphButton.getX(), 995.0f);
    EXPECT_EQ(layout.titleArea.getWidth(), 165.0f);
    EXPECT_EQ(layout.moduleBrowserButton, Rect(265.0f, 12.0f, 30.0f, 30.0f));
    EXPECT_EQ(layout.stripStart, 299.0f);
    EXPECT_EQ(layout.stripEnd, 1190.0f - 315.0f);

    window.view.applyVariant = [](const juce::String&) { return true; };
    EXPECT_EQ(window.canvas().computeTopBarLayout().titleArea.getWidth(), 305.0f);

    // Outside Edit Graph there is no module-browser toggle and the strip starts after the title.
    window.view.applyVariant = nullptr;
    window.view.setFrontPanelViewMode(EditorViewMode::Operate);
    layout = window.canvas().computeTopBarLayout();
    EXPECT_TRUE(layout.moduleBrowserButton.isEmpty());
    EXPECT_EQ(layout.stripStart, 96.0f + 165.0f + 4.0f);
}

TEST(TopBarLayoutTable, ABarTooNarrowForBothGroupsLeavesNoStripAndNoRoomForTheTitle)
{
    const auto layout = computeTopBarLayoutFor({ 0.0f, 0.0f, 500.0f, 54.0f }, 490.0f, false, true);
    EXPECT_LT(layout.leftGroupLimit, layout.titleArea.getRight());
    EXPECT_EQ(layout.stripEnd, layout.stripStart);
    EXPECT_EQ(layout.menuButton, Rect(10.0f, 11.0f, 80.0f, 32.0f));
    EXPECT_EQ(layout.mixKnob.getX(), 417.0f);
}

TEST(TopBarLayoutTable, TheStripKeepsUndoAndRedoAndSpillsTheRestInTableOrder)
{
    struct Case
    {
        float span;
        std::vector<bool> inBar;
        std::vector<bool> inOverflow;
        bool overflow;
    };
    const std::vector<Case> cases {
        { 170.0f, { true, true, true, true, false, false, false }, { false, false, false, false, true, true, true }, true },
        { 80.0f, { true, true, false, false, false, false, false }, { false, false, true, true, true, true, true }, false },
        { 234.0f, { true, true, true, true, true, true, true }, { false, false, false, false, false, false, false }, false },
        { 10.0f, { true, true, false, false, false, false, false }, { false, false, true, true, true, true, true }, false },
    };
    for (const auto& c : cases)
    {
        const auto strip = computeTopBarButtonLayout(100.0f, 100.0f + c.span, 27.0f);
        EXPECT_EQ(std::vector<bool>(strip.inBar.begin(), strip.inBar.end()), c.inBar) << c.span;
        EXPECT_EQ(std::vector<bool>(strip.inOverflow.begin(), strip.inOverflow.end()), c.inOverflow) << c.span;
        EXPECT_EQ(strip.hasOverflow, c.overflow) << c.span;
    }
    // The overflow button follows the last shown action; the strip ends 4 pixels after it.
    const auto strip = computeTopBarButtonLayout(100.0f, 270.0f, 27.0f);
    EXPECT_EQ(strip.buttons[3], Rect(202.0f, 12.0f, 30.0f, 30.0f));
    EXPECT_EQ(strip.overflowButton, Rect(236.0f, 12.0f, 30.0f, 30.0f));
    EXPECT_EQ(strip.stripRight, 266.0f);
}

TEST(TopBarLayoutTable, TheTitleMarksUnsavedChangesAndTheDefaultVariantReadsBase)
{
    CanvasWindow window;
    EXPECT_EQ(getTopBarPatchTitle(window.view), "Untitled Patch");
    window.view.hasUnsavedChanges = [] { return true; };
    EXPECT_EQ(getTopBarPatchTitle(window.view), "Untitled Patch*");

    struct Case
    {
        const char* name;
        bool modified;
        const char* label;
    };
    for (const auto& c : { Case { "Default", false, "Base" }, Case { " dEfAuLt ", true, "Base*" }, Case { "", false, "Base" },
                           Case { " Lead ", false, "Lead" }, Case { "B", true, "B*" } })
        EXPECT_EQ(getTopBarVariantLabel(c.name, c.modified), c.label) << c.name;
}

// ---- the mix knob's pure parts -------------------------------------------------------------------------------

// A pointer 20 pixels from the centre at a knob angle in degrees, clockwise from straight up.
ImVec2 pointerAtKnobAngle(float degrees)
{
    const float radians = degrees * 3.14159265f / 180.0f;
    return { 100.0f + 20.0f * std::sin(radians), 100.0f - 20.0f * std::cos(radians) };
}

TEST(MixKnobPointer, TheAngleSetsTheValueExceptInTheDeadZoneOrAcrossIt)
{
    struct Case
    {
        float degrees;
        float current;
        ImVec2 delta;
        float expected;
    };
    const std::vector<Case> cases {
        { 0.0f, 0.6f, { 0.0f, 0.0f }, 0.5f },           // straight up is the middle of the sweep
        { 216.0f, 0.2f, { 0.0f, 0.0f }, 0.0f },         // the start of the range
        { 144.0f, 0.8f, { 0.0f, 0.0f }, 1.0f },         // its end, counted as 504 degrees
        { 180.0f, 0.4f, { 4.0f, -2.0f }, 0.43f },       // straight below: dead zone, relative step
        { 140.0f, 0.1f, { 2.0f, 0.0f }, 0.11f },        // a jump from the minimum to near the maximum
        { 180.0f, 0.999f, { 10.0f, 0.0f }, 1.0f },      // the relative step is held to the range
    };
    for (const auto& c : cases)
        EXPECT_NEAR(knobValueFromPointerAngle({ 100.0f, 100.0f }, pointerAtKnobAngle(c.degrees), c.delta, c.current),
                    c.expected, 1.0e-4f)
            << c.degrees << " from " << c.current;
}

TEST(MixKnobPointer, ThePercentageRoundsHalvesAwayFromZero)
{
    EXPECT_EQ(formatMixPercent(0.125f), "13%");
    EXPECT_EQ(formatMixPercent(1.0f), "100%");
    EXPECT_EQ(formatMixPercent(0.0f), "0%");
    EXPECT_EQ(formatMixPercent(0.994f), "99%");
}

// ---- on screen ----------------------------------------------------------------------------------------------

using Mods = juce::ModifierKeys;
const Mods leftButton(Mods::leftButtonModifier);
const Mods rightButton(Mods::rightButtonModifier);

// Every call a host would hear from a parameter, with whether it came on the message thread.
struct HostCallRecorder : juce::AudioProcessorParameter::Listener
{
    struct Call
    {
        std::string what;
        float value = 0.0f;
        bool onMessageThread = false;
    };

    void parameterValueChanged(int, float newValue) override { add("value", newValue); }
    void parameterGestureChanged(int, bool starting) override { add(starting ? "begin" : "end", 0.0f); }

    void add(std::string what, float value)
    {
        const juce::ScopedLock lock(callLock);
        calls.push_back({ std::move(what), value, juce::MessageManager::getInstance()->isThisTheMessageThread() });
    }
    std::vector<std::string> kinds()
    {
        const juce::ScopedLock lock(callLock);
        std::vector<std::string> result;
        for (const auto& call : calls)
            result.push_back(call.what);
        return result;
    }
    bool allOnMessageThread()
    {
        const juce::ScopedLock lock(callLock);
        return std::all_of(calls.begin(), calls.end(), [](const Call& c) { return c.onMessageThread; });
    }
    float lastValue()
    {
        const juce::ScopedLock lock(callLock);
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->what == "value")
                return it->value;
        return -1.0f;
    }
    void clear()
    {
        const juce::ScopedLock lock(callLock);
        calls.clear();
    }

    juce::CriticalSection callLock;
    std::vector<Call> calls;
};

// The three host parameters on a processor of their own, as a host sees them.
struct TopBarHostParameters : juce::AudioProcessor
{
    TopBarHostParameters()
    {
        addParameter(bypass = new juce::AudioParameterBool(juce::ParameterID { "plugin_bypass", 1 }, "Bypass", false));
        addParameter(mix = new juce::AudioParameterFloat(juce::ParameterID { "plugin_mix", 1 }, "Mix", 0.0f, 1.0f, 1.0f));
        addParameter(killDsp = new juce::AudioParameterBool(juce::ParameterID { "plugin_kill_dsp", 1 }, "Kill DSP", false));
    }
    const juce::String getName() const override { return "TopBarHost"; }
    void prepareToPlay(double, int) override {}
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return {}; }
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock&) override {}
    void setStateInformation(const void*, int) override {}

    juce::AudioParameterBool* bypass = nullptr;
    juce::AudioParameterFloat* mix = nullptr;
    juce::AudioParameterBool* killDsp = nullptr;
};

// A drawable that is white in its top half and clear below, so that an upside-down icon shows.
std::unique_ptr<juce::Drawable> topHalfIcon()
{
    juce::Image image(juce::Image::ARGB, 48, 48, true);
    {
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.fillRect(0, 0, 48, 24);
    }
    auto drawable = std::make_unique<juce::DrawableImage>();
    drawable->setImage(image);
    return drawable;
}

class CanvasTopBar : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window = std::make_unique<CanvasWindow>(nullptr, 1200, 400);
        view().setIconDrawable(14, topHalfIcon());
        view().setIconDrawable(2, topHalfIcon());
        view().hostParameters = { &bypass, &mix, &killDsp };
        for (auto* parameter : host.getParameters())
            parameter->addListener(&calls);
        view().isMixFrozen = [this] { return frozen.load(); };
        view().setMixFrozen = [this](bool on) {
            frozen = on;
            ++freezeCalls;
        };
        window->show();
        ASSERT_TRUE(window->waitUntilLive());
        canvas().setMouseButtonQuery([this] { return buttonHeld.load(); });
        layout = canvas().computeTopBarLayout();
    }

    void TearDown() override
    {
        window.reset();
        for (auto* parameter : host.getParameters())
            parameter->removeListener(&calls);
    }

    GraphViewComponent& view() { return window->view; }
    ImGuiGraphCanvasComponent& canvas() { return window->canvas(); }

    std::optional<FrameReadBack> frame() { return waitForNextFrame(canvas()); }
    // Lets the frames and the messages they posted run.
    void settle(int frames = 3)
    {
        for (int i = 0; i < frames; ++i)
            ASSERT_TRUE(frame().has_value());
    }
    void press(juce::Point<float> p, Mods mods = leftButton, int clicks = 1)
    {
        buttonHeld = true;
        canvas().mouseDown(mouseEventAt(canvas(), p, mods, clicks));
        settle(1);
    }
    void dragTo(juce::Point<float> p, Mods mods = leftButton)
    {
        canvas().mouseDrag(mouseEventAt(canvas(), p, mods));
        settle(1);
    }
    // The frame that takes the release queues what the click does and posts it to the message thread as it
    // ends; the frames after it have begun once it ended, and the posts are delivered after them.
    void release(juce::Point<float> p, Mods mods = leftButton)
    {
        buttonHeld = false;
        canvas().mouseUp(mouseEventAt(canvas(), p, mods));
        settle();
        ASSERT_TRUE(deliverPostedMessages());
    }
    void click(juce::Point<float> p, Mods mods = leftButton)
    {
        press(p, mods);
        release(p, mods);
    }
    // Waits for a frame that draws `action` enabled on the bar. The frame reads the undo history from a copy
    // that the canvas's timer renews on the message thread, so a change of it shows only from a later frame.
    ::testing::AssertionResult frameShowsEnabled(int action)
    {
        std::atomic<bool> enabled { false };
        for (int frames = 0; frames < 1000 && ! enabled.load(); ++frames)
            if (! inspectNextFrame(canvas(), [&] { enabled = view().isGraphActionEnabled(action); }))
                return ::testing::AssertionFailure() << "no frame came";
        if (enabled.load())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no frame showed action " << action << " enabled";
    }
    // Where the first item of the open popup lies, as the last frame laid it out.
    juce::Point<float> firstPopupItem()
    {
        juce::Point<float> point;
        EXPECT_TRUE(inspectNextFrame(canvas(), [&] {
            if (GImGui->OpenPopupStack.Size == 0 || GImGui->OpenPopupStack.back().Window == nullptr)
                return;
            const auto start = GImGui->OpenPopupStack.back().Window->DC.CursorStartPos;
            point = { start.x + 12.0f, start.y + ImGui::GetFontSize() * 0.5f };
        }));
        return point;
    }
    // The clock the frames read (each frame moves ImGui's time on by what it advanced, at most 0.1 s); an
    // empty one puts the real clock back.
    void setFrameClock(std::function<double()> clock)
    {
        // Frames take the clock under the view's lock.
        const juce::ScopedLock lock(view().getViewLock());
        canvas().setMillisecondClock(std::move(clock));
    }
    // A clock that every reading moves on by 100 ms, so that each frame moves ImGui's time on by its longest
    // step, as a loaded machine's slow frames do.
    static std::function<double()> slowFrameClock()
    {
        auto readings = std::make_shared<std::atomic<double>>(0.0);
        return [readings] { return readings->fetch_add(100.0) + 100.0; };
    }
    // Two clicks on the Mix knob from 50 %, JUCE counting the second press as click `secondClicks`; with
    // `framesBetween` frames draw after each of the first click's changes, otherwise every change waits for
    // the frames to replay it, one per frame. Returns once both clicks' gestures ended.
    void clickTheMixTwice(int secondClicks, bool framesBetween, const std::string& what)
    {
        mix.setValueNotifyingHost(0.5f);
        ASSERT_TRUE(deliverPostedMessages()) << what;
        calls.clear();
        const auto centre = layout.mixKnob.getCentre();
        canvas().mouseDown(mouseEventAt(canvas(), centre, leftButton, 1));
        if (framesBetween)
            settle();
        canvas().mouseUp(mouseEventAt(canvas(), centre, leftButton, 1));
        if (framesBetween)
            settle();
        canvas().mouseDown(mouseEventAt(canvas(), centre, leftButton, secondClicks));
        canvas().mouseUp(mouseEventAt(canvas(), centre, leftButton, secondClicks));
        if (secondClicks >= 2)
            canvas().mouseDoubleClick(mouseEventAt(canvas(), centre, leftButton, secondClicks));

        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (countCalls("end") < 2 && std::chrono::steady_clock::now() < until)
        {
            ASSERT_TRUE(frame().has_value()) << what;
            ASSERT_TRUE(deliverPostedMessages()) << what;
        }
        EXPECT_EQ(countCalls("begin"), 2) << what;
        EXPECT_EQ(countCalls("end"), 2) << what;
    }
    long countCalls(const std::string& kind)
    {
        const auto kinds = calls.kinds();
        return static_cast<long>(std::count(kinds.begin(), kinds.end(), kind));
    }
    TopBarHostParameters host;
    juce::AudioParameterBool& bypass = *host.bypass;
    juce::AudioParameterFloat& mix = *host.mix;
    juce::AudioParameterBool& killDsp = *host.killDsp;
    HostCallRecorder calls;
    std::atomic<bool> frozen { false };
    std::atomic<int> freezeCalls { 0 };
    std::atomic<bool> buttonHeld { false };
    std::unique_ptr<CanvasWindow> window;
    TopBarLayout layout;
};

TEST_F(CanvasTopBar, DspAndBypassSendBeginValueEndOnTheMessageThread)
{
    click(layout.dspButton.getCentre());
    EXPECT_EQ(calls.kinds(), (std::vector<std::string> { "begin", "value", "end" }));
    EXPECT_TRUE(calls.allOnMessageThread());
    EXPECT_EQ(killDsp.get(), true);

    calls.clear();
    click(layout.dspButton.getCentre());
    EXPECT_EQ(calls.kinds(), (std::vector<std::string> { "begin", "value", "end" }));
    EXPECT_EQ(killDsp.get(), false);

    calls.clear();
    click(layout.bypassButton.getCentre());
    EXPECT_EQ(calls.kinds(), (std::vector<std::string> { "begin", "value", "end" }));
    EXPECT_TRUE(calls.allOnMessageThread());
    EXPECT_EQ(bypass.get(), true);

    // Without its parameter the button does nothing.
    view().hostParameters.killDsp = nullptr;
    calls.clear();
    click(layout.dspButton.getCentre());
    EXPECT_TRUE(calls.kinds().empty());
}

TEST_F(CanvasTopBar, AMixDragIsOneGestureAndADoubleClickResetsTheMixAsAnother)
{
    setGlobalLinearKnobDrag(true);
    mix.setValueNotifyingHost(0.5f);
    calls.clear();
    const auto centre = layout.mixKnob.getCentre();
    press(centre);
    dragTo(centre.translated(9.0f, 0.0f));
    dragTo(centre.translated(18.0f, 0.0f));
    release(centre.translated(18.0f, 0.0f));

    auto kinds = calls.kinds();
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(kinds.front(), "begin");
    EXPECT_EQ(kinds.back(), "end");
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "begin"), 1);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "end"), 1);
    EXPECT_TRUE(calls.allOnMessageThread());
    EXPECT_NEAR(mix.get(), 0.6f, 1.0e-3f);

    // As JUCE sends a double-click: press, release, press, double-click, release.
    calls.clear();
    click(centre);
    press(centre, leftButton, 2);
    canvas().mouseDoubleClick(mouseEventAt(canvas(), centre, leftButton, 2));
    release(centre);
    setGlobalLinearKnobDrag(false);
    EXPECT_FLOAT_EQ(mix.get(), 1.0f);
    kinds = calls.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "begin"), std::count(kinds.begin(), kinds.end(), "end"));
    EXPECT_EQ(calls.lastValue(), 1.0f);
    EXPECT_TRUE(calls.allOnMessageThread());
}

TEST_F(CanvasTopBar, FreezeComesFromTheKnobsMenuAndThenTheLeftButtonMovesNothing)
{
    click(layout.mixKnob.getCentre(), rightButton);
    click(firstPopupItem());
    EXPECT_EQ(freezeCalls.load(), 1);
    EXPECT_TRUE(frozen.load());

    calls.clear();
    const auto centre = layout.mixKnob.getCentre();
    press(centre);
    dragTo(centre.translated(0.0f, -30.0f));
    release(centre.translated(0.0f, -30.0f));
    EXPECT_TRUE(calls.kinds().empty());
}

TEST_F(CanvasTopBar, ClosingTheEditorDuringAMixDragEndsItsGesture)
{
    setGlobalLinearKnobDrag(true);
    const auto centre = layout.mixKnob.getCentre();
    press(centre);
    dragTo(centre.translated(0.0f, 20.0f));
    setGlobalLinearKnobDrag(false);
    ASSERT_EQ(calls.kinds().front(), "begin");
    window.reset();
    const auto kinds = calls.kinds();
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "end"), 1);
    EXPECT_TRUE(calls.allOnMessageThread());
}

TEST_F(CanvasTopBar, IconsStandUprightAndTheFilteredPresetBrowserButtonTurnsReddish)
{
    // The Edit Graph icon is white on top, clear below.
    auto shown = frame();
    ASSERT_TRUE(shown.has_value());
    const auto icon = layout.editGraphButton.reduced(6.0f);
    const auto top = shown->at(juce::roundToInt(icon.getCentreX()), juce::roundToInt(icon.getY() + 3.0f));
    const auto bottom = shown->at(juce::roundToInt(icon.getCentreX()), juce::roundToInt(icon.getBottom() - 3.0f));
    const auto brightness = [](std::uint32_t c) { return ((c >> 16) & 0xFFu) + ((c >> 8) & 0xFFu) + (c & 0xFFu); };
    EXPECT_GT(brightness(top), brightness(bottom) + 150u);

    const auto redness = [&](const FrameReadBack& f) {
        const auto p = f.at(juce::roundToInt(layout.presetBrowserButton.getCentreX()),
                            juce::roundToInt(layout.presetBrowserButton.getY() + 9.0f));
        return static_cast<int>((p >> 16) & 0xFFu) - static_cast<int>(p & 0xFFu);
    };
    const int plain = redness(*shown);
    {
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        canvas().getPresetBrowserModel().setSearchText("lead");
    }
    shown = frame();
    ASSERT_TRUE(shown.has_value());
    EXPECT_GT(redness(*shown), plain + 40);
}

TEST_F(CanvasTopBar, TheStripQueuesItsActionsAndHandsTheRestToTheOverflowMenu)
{
    std::vector<int> ran;
    canvas().onGraphContextAction = [&](int action, juce::Point<float>) { ran.push_back(action); };
    const auto strip = computeTopBarButtonLayout(layout.stripStart, layout.stripEnd, layout.centreY);
    ASSERT_TRUE(strip.inBar[2]);
    click(strip.buttons[2].getCentre());
    EXPECT_EQ(ran, (std::vector<int> { 120 }));
    // Undo is disabled without an undo history: its button queues nothing.
    click(strip.buttons[0].getCentre());
    EXPECT_EQ(ran, (std::vector<int> { 120 }));
    view().canUndo = [] { return true; };
    ASSERT_TRUE(frameShowsEnabled(GraphViewComponent::undoAction));
    click(strip.buttons[0].getCentre());
    EXPECT_EQ(ran, (std::vector<int> { 120, 123 }));

    // A press on the bar never reaches the graph.
    EXPECT_TRUE(canvas().isPointCapturedByUi(layout.dspButton.getCentre()));
    EXPECT_TRUE(canvas().isPointInTopBar({ 600.0f, 53.0f }));
    EXPECT_FALSE(canvas().isPointInTopBar({ 600.0f, 54.0f }));
}

// Two quick clicks on a bar button, the second one's press, release and JUCE's double-click all handed over
// before a frame could draw: each click runs the button's action, as two slower clicks would.
TEST_F(CanvasTopBar, AQuickDoubleClickOnABarButtonRunsItsActionTwice)
{
    std::vector<int> ran;
    canvas().onGraphContextAction = [&](int action, juce::Point<float>) { ran.push_back(action); };
    const auto strip = computeTopBarButtonLayout(layout.stripStart, layout.stripEnd, layout.centreY);
    ASSERT_TRUE(strip.inBar[2]);
    const auto at = strip.buttons[2].getCentre();
    click(at);
    canvas().mouseDown(mouseEventAt(canvas(), at, leftButton, 2));
    canvas().mouseUp(mouseEventAt(canvas(), at, leftButton, 2));
    canvas().mouseDoubleClick(mouseEventAt(canvas(), at, leftButton, 2));
    settle();
    ASSERT_TRUE(deliverPostedMessages());
    EXPECT_EQ(ran, (std::vector<int> { 120, 120 }));
}

// JUCE counts a double-click from the events' own times: its second press is a double-click for the Mix knob
// however much of the frames' time passed since the first press (their clock runs fast here, each frame
// moving ImGui's time on by its longest step, as a loaded machine's slow frames do), and when both clicks
// arrive before a frame could draw.
TEST_F(CanvasTopBar, EveryDoubleClickJuceReportsOnTheMixKnobResetsTheMix)
{
    setFrameClock(slowFrameClock());
    setGlobalLinearKnobDrag(true);
    for (const bool framesBetween : { true, false })
    {
        const std::string what = framesBetween ? "frames between the clicks" : "no frame between the clicks";
        clickTheMixTwice(2, framesBetween, what);
        EXPECT_FLOAT_EQ(mix.get(), 1.0f) << what;
        EXPECT_EQ(calls.lastValue(), 1.0f) << what;
    }
    setGlobalLinearKnobDrag(false);
    setFrameClock({});
}

// ImGui would pair two presses by the times of the frames that see them, which say nothing of the user's:
// frames held back (a stalled OpenGL thread, a busy message loop) hand two presses JUCE saw half a second
// apart to frames only a moment apart. Only a press JUCE counts as a second click resets the Mix.
TEST_F(CanvasTopBar, APressJuceCountsAsAFirstClickNeverResetsTheMixWhateverTheFramesPace)
{
    struct Case
    {
        const char* what;
        int secondClicks;
        bool framesBetween;
        bool slowFrames;
        bool resets;
    };
    const Case cases[] {
        { "two first clicks queued before a frame replays them", 1, false, false, false },
        { "two first clicks queued together, on slow frames", 1, false, true, false },
        { "two first clicks with frames between them", 1, true, false, false },
        { "a second click queued with the first", 2, false, false, true },
        { "a second click with frames between them", 2, true, false, true },
    };
    setGlobalLinearKnobDrag(true);
    for (const auto& c : cases)
    {
        setFrameClock(c.slowFrames ? slowFrameClock() : std::function<double()>());
        clickTheMixTwice(c.secondClicks, c.framesBetween, c.what);
        EXPECT_FLOAT_EQ(mix.get(), c.resets ? 1.0f : 0.5f) << c.what;
        EXPECT_EQ(countCalls("value"), c.resets ? 1 : 0) << c.what;
    }
    setGlobalLinearKnobDrag(false);
    setFrameClock({});
}

// ---- the menu, drawn in a headless ImGui context of the test's own ----------------------------------------

// The texts the menu drew. With `submenu`, the pointer walks down the menu until that submenu opens (menus
// open on hover) and the texts are those of the frame that showed it; empty when it never opened.
std::string drawnMenuTexts(ImGuiGraphCanvasComponent& canvas, const std::string& submenu = {},
                           const std::string& submenuItem = {})
{
    const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
    auto* previous = ImGui::GetCurrentContext();
    auto* context = ImGui::CreateContext();
    ImGui::SetCurrentContext(context);
    auto& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1200.0f, 800.0f);
    io.IniFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    std::string captured;
    io.ClipboardUserData = &captured;
    io.SetClipboardTextFn = [](void* user, const char* text) { static_cast<std::string*>(user)->append(text); };

    std::string texts;
    ImVec2 menuPos;
    ImVec2 menuSize;
    const auto drawFrame = [&] {
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::Begin("menu-host");
        if (! ImGui::IsPopupOpen("QuillmereTopBarActions"))
        {
            ImGui::SetNextWindowPos(ImVec2(10.0f, 50.0f));
            ImGui::OpenPopup("QuillmereTopBarActions");
        }
        if (ImGui::BeginPopup("QuillmereTopBarActions"))
        {
            menuPos = ImGui::GetWindowPos();
            menuSize = ImGui::GetWindowSize();
            // A submenu's End ends the log early and hands over what it holds; ours hands over the rest.
            captured.clear();
            ImGui::LogToClipboard();
            canvas.drawTopBarMenu();
            ImGui::LogFinish();
            texts = captured;
            ImGui::EndPopup();
        }
        ImGui::End();
        ImGui::Render();
    };
    drawFrame();
    drawFrame();
    if (! submenu.empty())
    {
        const auto shown = texts;
        bool found = false;
        for (float y = menuPos.y + 4.0f; ! found && y < menuPos.y + menuSize.y; y += 3.0f)
        {
            io.MousePos = ImVec2(menuPos.x + 30.0f, y);
            for (int i = 0; i < 6; ++i)
                drawFrame();
            found = texts.find(submenuItem) != std::string::npos;
        }
        if (! found)
            texts.clear();
    }
    ImGui::DestroyContext(context);
    ImGui::SetCurrentContext(previous);
    return texts;
}

class TopBarMenu : public ::testing::Test
{
protected:
    GraphWithStates patch;
    CanvasWindow window { &patch.graph, 1200, 400 };
};

bool hasText(const std::string& texts, const std::string& text) { return texts.find(text) != std::string::npos; }

TEST_F(TopBarMenu, GraphItemsShowOnlyInEditGraphAndVariantsOnlyWithTheirCallbacks)
{
    auto texts = drawnMenuTexts(window.canvas());
    for (const auto* text : { "Module Browser", "Legacy Module Browser...", "Graph Layout", "Debug", "Clear", "Edit",
                              "Front Panel", "Settings...", "About..." })
        EXPECT_TRUE(hasText(texts, text)) << text;
    EXPECT_FALSE(hasText(texts, "Variants"));

    window.view.createVariant = [](const juce::String&, const juce::String&, Serialization::VariantCaptureMode) {
        return true;
    };
    EXPECT_TRUE(hasText(drawnMenuTexts(window.canvas()), "Variants"));

    for (auto mode : { EditorViewMode::Operate, EditorViewMode::Layout, EditorViewMode::PresetBrowser })
    {
        window.view.setFrontPanelViewMode(mode);
        texts = drawnMenuTexts(window.canvas());
        for (const auto* text : { "Module Browser", "Graph Layout", "Debug", "Clear" })
            EXPECT_FALSE(hasText(texts, text)) << text << " in mode " << static_cast<int>(mode);
        EXPECT_TRUE(hasText(texts, "Front Panel"));
    }
}

TEST_F(TopBarMenu, GraphLayoutOffersTheSnapSettingsOnlyWithAFrontPanel)
{
    auto texts = drawnMenuTexts(window.canvas(), "Graph Layout", "Auto Arrange");
    ASSERT_FALSE(texts.empty()) << "the Graph Layout submenu opens on hover";
    EXPECT_FALSE(hasText(texts, "Snap nodes to grid")) << texts;

    Serialization::FrontPanelModel model;
    model.snap.graphGridSize = -4.0f;
    window.view.setFrontPanelModel(&model);
    texts = drawnMenuTexts(window.canvas(), "Graph Layout", "Auto Arrange");
    EXPECT_TRUE(hasText(texts, "Snap nodes to grid"));
    EXPECT_TRUE(hasText(texts, "Graph grid size"));
    EXPECT_EQ(model.snap.graphGridSize, 20.0f) << "a stored size that makes no sense is mended when shown";
    window.view.setFrontPanelModel(nullptr);
}

TEST_F(TopBarMenu, TheSnapToggleIsOneStepAndTheGridSizeIsKeptInRange)
{
    std::vector<juce::String> steps;
    window.view.onPerformGraphEditAction = [&](std::unique_ptr<GraphEditAction> action, GraphCore::Graph*) {
        steps.push_back(action->getName());
    };
    Serialization::FrontPanelModel model;
    window.view.setFrontPanelModel(&model);
    toggleGraphSnapping(window.view, model);
    EXPECT_TRUE(model.snap.graphEnabled);
    EXPECT_EQ(steps, (std::vector<juce::String> { "Toggle Graph Snapping" }));

    struct Case
    {
        float typed, stored;
    };
    for (const auto& c : { Case { 1.0f, 2.0f }, Case { 300.0f, 256.0f }, Case { 24.0f, 24.0f }, Case { 0.0f, 20.0f } })
        EXPECT_EQ(storeGraphGridSize(model, c.typed), c.stored) << c.typed;
    window.view.setFrontPanelModel(nullptr);
}


// The menu over the editor window's patch, drawn on a thread of its own as the OpenGL thread draws it (the
// view's lock, then the ImGui lock); the pointer walks into submenus and clicks as ImGui 1.86 reads it.
class TopBarMenuOnPatch : public GraphEditFixture
{
protected:
    void SetUp() override
    {
        GraphEditFixture::SetUp();
        view().setUseGpuGraphRenderer(true);
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = topBarMenuEnterKey;
        mainUndo().clearUndoHistory();
    }

    static constexpr int topBarMenuEnterKey = 13;

    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }
    Serialization::FrontPanelModel& panel() { return processor->getPatchDocument().frontPanel; }

    void menuFrame()
    {
        std::thread openGL([this] {
            const juce::ScopedLock viewLock(view().getViewLock());
            const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
            harness.frame([this] {
                if (! ImGui::IsPopupOpen("QuillmereTopBarActions"))
                {
                    ImGui::SetNextWindowPos(ImVec2(10.0f, 50.0f));
                    ImGui::OpenPopup("QuillmereTopBarActions");
                }
                if (ImGui::BeginPopup("QuillmereTopBarActions"))
                {
                    canvas().drawTopBarMenu();
                    ImGui::EndPopup();
                }
            });
        });
        openGL.join();
        EXPECT_TRUE(deliverPostedMessages());
    }

    // Walks the pointer down the innermost open menu until `label` in it is hovered (which opens a submenu).
    bool hoverMenuItem(const char* label)
    {
        menuFrame();
        menuFrame();
        const auto& stack = harness.context->OpenPopupStack;
        if (stack.Size == 0 || stack.back().Window == nullptr)
            return false;
        const auto* menu = stack.back().Window;
        const ImGuiID id = ImHashStr(label, 0, menu->ID);
        const auto origin = menu->Pos;
        const auto size = menu->Size;
        for (float y = origin.y + 2.0f; y < origin.y + size.y; y += 3.0f)
        {
            harness.moveTo(ImVec2(origin.x + 30.0f, y));
            menuFrame();
            if (harness.context->HoveredId == id)
            {
                menuFrame();
                return true;
            }
        }
        return false;
    }

    void clickHere()
    {
        ImGui::GetIO().MouseDown[0] = true;
        menuFrame();
        ImGui::GetIO().MouseDown[0] = false;
        menuFrame();
    }

    void typeAndEnter(const char* text)
    {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        menuFrame();
        ImGui::GetIO().KeysDown[topBarMenuEnterKey] = true;
        menuFrame();
        ImGui::GetIO().KeysDown[topBarMenuEnterKey] = false;
        menuFrame();
    }

    ImGuiHarness harness;
};

TEST_F(TopBarMenuOnPatch, ATypedGraphGridSizeIsKeptInRangeAndEachEditIsOneStep)
{
    ASSERT_TRUE(hoverMenuItem("Graph Layout"));
    ASSERT_TRUE(hoverMenuItem("px##top-bar-snap-grid-size"));
    struct Case
    {
        const char* typed;
        float stored;
    };
    int steps = 0;
    for (const auto& c : { Case { "1", 2.0f }, Case { "300", 256.0f } })
    {
        // Ctrl+click turns the drag field into a text field with its value selected.
        ImGui::GetIO().KeyCtrl = true;
        clickHere();
        ImGui::GetIO().KeyCtrl = false;
        typeAndEnter(c.typed);
        EXPECT_EQ(panel().snap.graphGridSize, c.stored) << c.typed;
        ++steps;
        const auto names = mainUndo().getUndoDescriptions();
        ASSERT_EQ(names.size(), steps) << c.typed;
        EXPECT_TRUE(names[0].startsWith("Change Graph Grid Size")) << names[0];
    }
}

TEST_F(TopBarMenuOnPatch, AddWidgetsGroupDividerAddsOneGroupToTheActivePage)
{
    auto& extra = panel().pages.emplace_back();
    extra.id = "extra";
    extra.title = "Extra";
    extra.order = static_cast<std::int32_t>(panel().pages.size() - 1);
    panel().activePageId = "extra";
    const auto itemsBefore = panel().items.size();

    ASSERT_TRUE(hoverMenuItem("Front Panel"));
    ASSERT_TRUE(hoverMenuItem("Add Widget"));
    ASSERT_TRUE(hoverMenuItem("Group Divider##top-bar-add-group-divider"));
    clickHere();

    ASSERT_EQ(panel().items.size(), itemsBefore + 1);
    const auto& added = panel().items.back();
    EXPECT_EQ(added.kind, Serialization::FrontPanelItemKind::group);
    EXPECT_EQ(added.pageId, "extra");
    EXPECT_EQ(panel().activePageId, "extra");
    EXPECT_EQ(mainUndo().getUndoDescriptions().size(), 1);
    EXPECT_TRUE(isFrontPanelItemSelected(canvas(), added.id.toStdString()));
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
