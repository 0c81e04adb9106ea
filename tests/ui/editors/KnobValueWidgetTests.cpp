// The canvas's value helpers and its rotary value widget, driven on a headless ImGui context with a
// millisecond clock the test moves: colour conversion, quantising and value texts by step, and what drags,
// wheel notches, clicks and typed values do to a knob.

#include "ImGuiTestHarness.h"

#include "ui/editors/GlobalKnobSettings.h"
#include "ui/editors/KnobValueWidget.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::GraphViewTheme;

namespace
{

TEST(ValueHelpers, ColoursTurnIntoImGuiOrderWithTheirAlphaScaledAsEachHelperRounds)
{
    struct Case
    {
        std::uint32_t argb;
        float factor;
        ImU32 withAlphaResult;
        ImU32 withAlphaFactorResult;
    };
    // The bytes go from ARGB to ImGui's ABGR, so red and blue change places: 123456 becomes
    // 563412. The alpha 0x40 doubled is 0x80 for withAlpha, while withAlphaFactor holds the factor
    // itself at 1 and stays at 0x40. A negative factor gives alpha 0 in both.
    const std::vector<Case> cases {
        { 0xFF123456, 0.5f, 0x80563412, 0x7F563412 }, // 127.5 rounds up, truncates down
        { 0x40123456, 2.0f, 0x80563412, 0x40563412 }, // above 1 the factor leaves withAlphaFactor's alpha
        { 0xFF123456, 1.0f, 0xFF563412, 0xFF563412 },
        { 0xFF123456, -1.0f, 0x00563412, 0x00563412 },
        { 0x80FFFFFF, 4.0f, 0xFFFFFFFF, 0x80FFFFFF }, // withAlpha's product is held at 1
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(withAlpha(c.argb, c.factor), c.withAlphaResult) << std::hex << c.argb << " x " << c.factor;
        EXPECT_EQ(withAlphaFactor(c.argb, c.factor), c.withAlphaFactorResult) << std::hex << c.argb << " x " << c.factor;
    }
}

TEST(ValueHelpers, ValuesAreHeldToTheirRangeAndSnappedToStepsCountedFromTheLowerBound)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        float value, a, b;
        std::optional<float> step;
        float expected;
    };
    // Steps are counted from the lower bound: 0.125 lies 1.125 above -1, which is 4.5 steps of
    // 0.25, rounded to 5, and -1 + 1.25 = 0.25. NaN is taken as 0 and then held to the range, so a
    // range from 2 to 5 turns it into 2. In the last case a value as small as 5e-10 must become a
    // true 0, as the comparison's tolerance is far too narrow to let it pass.
    const std::vector<Case> cases {
        { 0.125f, -1.0f, 1.0f, 0.25f, 0.25f }, // 4.5 steps from -1 round away from zero
        { 0.3f, -1.0f, 1.0f, 0.25f, 0.25f },
        { 12.0f, 10.0f, 0.0f, std::nullopt, 10.0f }, // bounds in either order
        { -3.0f, 10.0f, 0.0f, std::nullopt, 0.0f },
        { nan, -5.0f, 5.0f, std::nullopt, 0.0f },
        { nan, 2.0f, 5.0f, std::nullopt, 2.0f },
        { 0.37f, 0.0f, 1.0f, 0.0f, 0.37f },   // a step of 0 is no step
        { 0.37f, 0.0f, 1.0f, nan, 0.37f },
        { 0.99f, 0.0f, 1.0f, 0.3f, 0.9f },    // the step past the top is held back into the range
        { 5e-10f, -1.0f, 1.0f, std::nullopt, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(quantiseToStep(c.value, c.a, c.b, c.step), c.expected)
            << c.value << " in " << c.a << ".." << c.b << " step " << c.step.value_or(-1.0f);
    // This variant takes the step as a plain float. A negative one counts as no step, so 0.3
    // passes through unchanged.
    EXPECT_FLOAT_EQ(quantiseToRawStep(0.3f, -1.0f, 1.0f, 0.25f), 0.25f);
    EXPECT_FLOAT_EQ(quantiseToRawStep(0.3f, -1.0f, 1.0f, -0.25f), 0.3f);
}

TEST(ValueHelpers, TheValueTextShowsAsManyDecimalsAsItsStepNeeds)
{
    // The count has to tolerate float error: 0.001f is not exactly a thousandth and still needs 3
    // places. A step with no short decimal form, such as a third, ends at the limit of 6. The same
    // 6 applies without a step and to zero, negative and infinite ones.
    const std::vector<std::pair<std::optional<float>, int>> places {
        { 1.0f, 0 }, { 0.1f, 1 }, { 0.25f, 2 }, { 0.001f, 3 }, { 1.0f / 3.0f, 6 }, { std::nullopt, 6 },
        { 0.0f, 6 }, { -0.5f, 6 }, { std::numeric_limits<float>::infinity(), 6 }, { 20.0f, 0 },
    };
    for (const auto& [step, expected] : places)
        EXPECT_EQ(decimalPlacesForStep(step), expected) << step.value_or(-1.0f);

    struct Text
    {
        float value;
        float step;
        const char* expected;
    };
    // Trailing zeros and a bare point are cut, so 2.0 at a step of 0.5 reads 2. Rounding -0.001 to
    // whole numbers would print -0, and the sign is dropped. A step of 0 means six decimals, and
    // NaN is shown as 0.
    const std::vector<Text> texts {
        { 1.5f, 0.25f, "1.5" },
        { -0.001f, 1.0f, "0" },
        { 3.14159265f, 0.0f, "3.141593" },
        { 2.0f, 0.5f, "2" },
        { std::numeric_limits<float>::quiet_NaN(), 0.1f, "0" },
        { -12.25f, 0.01f, "-12.25" },
    };
    char buffer[256];
    for (const auto& t : texts)
    {
        formatValueForStep(buffer, t.value, t.step);
        EXPECT_STREQ(buffer, t.expected) << t.value << " step " << t.step;
    }
    // An infinite value is written as 0, like NaN, even with more decimals requested than the
    // steps above lead to.
    formatFixedTrimmed(buffer, std::numeric_limits<float>::infinity(), 20);
    EXPECT_STREQ(buffer, "0");
}

TEST(ValueHelpers, AnglesTurnTheShortWayRound)
{
    // The result is the turn from the first angle to the second. From 0.1 to 2 pi - 0.1 the plain
    // difference is almost a full turn forwards, and the short way is 0.2 backwards. Two whole
    // turns come to 0, with a wider tolerance for the float error of the larger numbers. An
    // infinite angle yields exactly 0.
    const float pi = 3.14159265f;
    EXPECT_NEAR(signedAngleBetween(0.1f, 2.0f * pi - 0.1f), -0.2f, 1e-5f);
    EXPECT_NEAR(signedAngleBetween(-0.1f, 0.1f), 0.2f, 1e-5f);
    EXPECT_NEAR(signedAngleBetween(1.0f, 1.0f + 4.0f * pi), 0.0f, 1e-4f);
    EXPECT_EQ(signedAngleBetween(std::numeric_limits<float>::infinity(), 1.0f), 0.0f);
}

// ---- the widget ----------------------------------------------------------------------------------------------

std::uint32_t testNowMs = 1000;
// The widget times its wheel runs with this clock, so such a run ages when a test moves testNowMs.
// Double clicks follow ImGui's own frame time instead, which is why pause() draws frames and
// leaves this clock alone.
std::uint32_t testClock() { return testNowMs; }

// An index into ImGui's KeysDown array. The constructor maps ImGuiKey_Enter to it and typeValue
// presses it.
constexpr int enterKey = 13;

// One knob at (100, 100), 100 x 130 px, no label: its knob is centred at (150, 156) with a radius of 49 and
// its value field spans (114, 212) to (186, 230).
class ValueWidget : public ::testing::Test
{
protected:
    const ImVec2 centre { 150.0f, 156.0f };
    static constexpr float radius = 49.0f;
    // A point inside the value field, 1 px above its middle at y = 221.
    const ImVec2 valueField { 150.0f, 220.0f };

    // The preferences are process-wide. They are read here before the body sets its own, and the
    // destructor puts them back.
    ValueWidget()
        : linearBefore(getGlobalLinearKnobDrag()),
          fineBefore(getGlobalFineTuningFactor()),
          wheelBefore(getGlobalKnobWheelSensitivity())
    {
        testNowMs = 1000;
        setValueWidgetClock(&testClock);
        // With linear drags off, a plain press jumps to the angle under the pointer, and tests
        // that need linear drags switch them on themselves. The wheel sensitivity of 0.1 makes one
        // notch a tenth of the range.
        setGlobalLinearKnobDrag(false);
        setGlobalFineTuningFactor(0.1f);
        setGlobalKnobWheelSensitivity(0.1f);
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = enterKey;
        setup.id = "knob";
        setup.theme = &theme;
        setup.width = 100.0f;
        setup.height = 130.0f;
        setup.cursorX = 100.0f;
        setup.cursorY = 100.0f;
        // The fixed cursor position puts the knob where centre and valueField expect it. Change
        // the position or the size and those constants have to follow.
        setup.hasCursor = true;
        setup.wheelEnabled = true;
        // ImGui hovers only windows it saw in an earlier frame.
        frame();
    }

    ~ValueWidget() override
    {
        setValueWidgetClock(nullptr);
        setGlobalLinearKnobDrag(linearBefore);
        setGlobalFineTuningFactor(fineBefore);
        setGlobalKnobWheelSensitivity(wheelBefore);
    }

    // One frame; like a caller, the knob's value follows every change the widget reports.
    KnobWidgetResult frame()
    {
        KnobWidgetResult result;
        imgui.frame([&] { result = drawValueWidget(setup, state); });
        // Without this copy the widget would be handed the old value in the next frame. Tests that
        // draw the widget directly skip this step.
        if (result.changed)
            setup.value = result.value;
        return result;
    }

    // Long enough that the next click is no double click (ImGui's limit is 0.3 s).
    void pause()
    {
        // Twenty frames have to outlast the 0.3 s, which holds as long as a harness frame stands
        // for more than 15 ms.
        for (int i = 0; i < 20; ++i)
            frame();
    }

    KnobWidgetResult wheelNotch(float amount)
    {
        ImGui::GetIO().MouseWheel = amount;
        const auto result = frame();
        ImGui::GetIO().MouseWheel = 0.0f;
        return result;
    }

    // The pointer arrives in one frame and presses in the next, as a hand does.
    KnobWidgetResult press(ImVec2 at)
    {
        imgui.moveTo(at);
        frame();
        // The button stays down after press() returns, so the frames that follow belong to a drag
        // until release() is called.
        ImGui::GetIO().MouseDown[0] = true;
        return frame();
    }

    KnobWidgetResult release()
    {
        ImGui::GetIO().MouseDown[0] = false;
        return frame();
    }

    // Moves the held pointer by (dx, dy) in `steps` equal frames.
    void dragBy(float dx, float dy, int steps)
    {
        for (int i = 0; i < steps; ++i)
        {
            auto& io = ImGui::GetIO();
            // Each step starts from the pointer's present position, so successive calls join into
            // one path. For drags that follow the angle the path matters, not just where it ends.
            io.MousePos = ImVec2(io.MousePos.x + dx / static_cast<float>(steps), io.MousePos.y + dy / static_cast<float>(steps));
            frame();
        }
    }

    KnobWidgetResult typeValue(const char* text)
    {
        // A click opens the field for typing, and selecting its text lets the typed characters
        // replace the old number. Enter commits in the frame whose result is returned. One more
        // frame with the key up lets the next call produce a fresh key press.
        imgui.moveTo(valueField);
        ImGui::GetIO().MouseDown[0] = true;
        frame();
        ImGui::GetIO().MouseDown[0] = false;
        frame();
        imgui.selectAll([&] { drawValueWidget(setup, state); });
        imgui.type(text, [&] { drawValueWidget(setup, state); });
        ImGui::GetIO().KeysDown[enterKey] = true;
        const auto result = frame();
        ImGui::GetIO().KeysDown[enterKey] = false;
        frame();
        return result;
    }

    ImGuiHarness imgui;
    GraphViewTheme theme;
    KnobWidgetSetup setup;
    KnobWidgetState state;

private:
    bool linearBefore;
    float fineBefore;
    float wheelBefore;
};

TEST_F(ValueWidget, WithoutAnIdOrAThemeItDrawsNothingAndKeepsTheValue)
{
    setup.value = 0.4f;
    for (bool noId : { true, false })
    {
        // Works on a copy, so the fixture's setup keeps its id and theme for the second round.
        auto asked = setup;
        if (noId)
            asked.id = nullptr;
        else
            asked.theme = nullptr;
        KnobWidgetResult result;
        // Starts at -1, so that a 0 afterwards proves that the drawing lambda ran.
        int vertices = -1;
        imgui.frame([&] {
            result = drawValueWidget(asked, state);
            vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size;
        });
        EXPECT_EQ(vertices, 0);
        EXPECT_FALSE(result.changed);
        EXPECT_EQ(result.value, 0.4f);
    }
}

TEST_F(ValueWidget, AKnobWhoseRangeIsOnePointNeverMoves)
{
    // A range without width would turn a fraction of the range into a division by zero. The value
    // has to stay exactly 2 through wheel and drag.
    setup.minimum = 2.0f;
    setup.maximum = 2.0f;
    setup.value = 2.0f;
    imgui.moveTo(centre);
    frame();
    const auto wheeled = wheelNotch(3.0f);
    // The notch counts as used although it moves nothing, so a caller can tell a wheel taken by
    // the knob from one that passed it by.
    EXPECT_TRUE(wheeled.wheelUsed);
    EXPECT_FALSE(wheeled.wheelChanged);
    EXPECT_FALSE(wheeled.changed);

    setGlobalLinearKnobDrag(true);
    press(ImVec2(centre.x, centre.y + 20.0f));
    dragBy(60.0f, -120.0f, 4);
    release();
    EXPECT_EQ(setup.value, 2.0f);
}

TEST_F(ValueWidget, TypedTextIsReadUpToItsFirstNonNumberThenHeldToTheRangeAndStep)
{
    setup.minimum = 0.0f;
    setup.maximum = 100.0f;
    setup.step = 0.1f;
    // The number ends where the text stops being one: 7.5kHz gives 7.5, 0x40 gives the 0 before
    // the x, and 3e drops its unfinished exponent, while 1e1 is a whole one and gives 10. Text
    // without a number gives 0, and inf counts as such text. After that -5 and 250 are held to 0
    // and 100, and 12.345 snaps to 12.3.
    const std::vector<std::pair<const char*, float>> cases {
        { "12.345", 12.3f }, { "abc", 0.0f }, { "7.5kHz", 7.5f }, { "1e1", 10.0f }, { "-5", 0.0f },
        { "250", 100.0f },   { "0x40", 0.0f }, { "inf", 0.0f },   { ".5", 0.5f },   { "3e", 3.0f },
    };
    for (const auto& [text, expected] : cases)
    {
        // None of the expected results is 50, so each typed text has to be reported as a change.
        setup.value = 50.0f;
        const auto result = typeValue(text);
        EXPECT_TRUE(result.changed) << text;
        EXPECT_FLOAT_EQ(result.value, expected) << text;
        EXPECT_FALSE(result.activated || result.wheelUsed) << text;
    }
}

TEST_F(ValueWidget, WheelNotchesAddUpOnlyWhileTheyComeWithin300msOfEachOther)
{
    setup.step = 0.5f;
    imgui.moveTo(centre);
    frame();

    std::vector<float> values;
    std::vector<bool> changed;
    for (int notch = 0; notch < 3; ++notch)
    {
        testNowMs += 120;
        const auto result = wheelNotch(1.0f);
        EXPECT_TRUE(result.wheelUsed);
        EXPECT_EQ(result.wheelChanged, result.changed);
        values.push_back(result.value);
        changed.push_back(result.changed);
    }
    // A notch is worth 0.1, and the run keeps the unrounded sum: 0.1 and 0.2 are nearer to 0 than
    // to the step at 0.5, while 0.3 is nearer to 0.5. Rounding the value after each notch and
    // going on from there would leave the knob stuck at 0.
    EXPECT_EQ(values, (std::vector<float> { 0.0f, 0.0f, 0.5f }));
    EXPECT_EQ(changed, (std::vector<bool> { false, false, true }));

    setup.value = 0.0f;
    // A second without a notch ends the first run, so the value of 0 set above is taken up and
    // nothing is left over from its sum.
    testNowMs += 1000;
    frame();
    for (int notch = 0; notch < 5; ++notch)
    {
        // One millisecond past the limit each notch starts a run of its own and its 0.1 rounds
        // back to 0. Added up, the five would have reached 0.5.
        testNowMs += 301;
        const auto result = wheelNotch(1.0f);
        EXPECT_TRUE(result.wheelUsed);
        EXPECT_FALSE(result.changed);
    }
    EXPECT_EQ(setup.value, 0.0f);
}

TEST_F(ValueWidget, TheWidgetKeepsShowingItsOwnValueUntilTheWheelRunEnds)
{
    setup.value = 0.0f;
    imgui.moveTo(centre);
    frame();
    const auto moved = wheelNotch(2.0f);
    ASSERT_TRUE(moved.changed);
    // One event of two notches: 2 x 0.1 of a range from 0 to 1.
    EXPECT_FLOAT_EQ(moved.value, 0.2f);

    // The caller has not caught up: its old value is overridden while the run lasts, then taken again.
    setup.value = 0.0f;
    testNowMs += 100;
    frame();
    EXPECT_FLOAT_EQ(state.cachedValue, 0.2f);
    // Now 400 ms after the notch, so the run is over. The pending value is dropped and the
    // caller's 0 counts again.
    testNowMs += 300;
    frame();
    EXPECT_FALSE(state.hasPendingValue);
    EXPECT_FLOAT_EQ(state.cachedValue, 0.0f);
}

TEST_F(ValueWidget, LinearDragsSweepTheRangeIn180pxAndShiftAtTheStartScalesThemByTheFineFactor)
{
    struct Case
    {
        bool linearPreference;
        bool shift;
        float expected;
    };
    // Up 90 px and right 0: half the range, or a tenth of that with Shift even where drags follow the angle.
    const std::vector<Case> cases { { true, false, 0.5f }, { true, true, 0.05f }, { false, true, 0.05f } };
    for (const auto& c : cases)
    {
        setGlobalLinearKnobDrag(c.linearPreference);
        setup.value = 0.0f;
        ImGui::GetIO().KeyShift = c.shift;
        // The press is off centre on purpose. If it jumped to its angle, 135 degrees clockwise
        // from the top, the value would start at (495 - 216) / 288 = 0.96875 and not at 0. Shift
        // is let go before the pointer moves, so the fine factor has to be settled at the press.
        const auto pressed = press(ImVec2(centre.x + 20.0f, centre.y + 20.0f));
        ImGui::GetIO().KeyShift = false;
        EXPECT_TRUE(pressed.activated);
        dragBy(0.0f, -90.0f, 3);
        EXPECT_NEAR(setup.value, c.expected, 1e-5f) << c.linearPreference << c.shift;
        const auto released = release();
        EXPECT_TRUE(released.deactivated);
        EXPECT_FALSE(state.dragging);
        pause();
    }

    setGlobalLinearKnobDrag(true);
    setup.value = 0.0f;
    press(ImVec2(centre.x, centre.y + 30.0f));
    // The full 180 px reach the maximum, and the 40 px after that must not carry the value beyond
    // it.
    dragBy(0.0f, -180.0f, 6);
    EXPECT_FLOAT_EQ(setup.value, 1.0f);
    dragBy(0.0f, -40.0f, 2);
    EXPECT_FLOAT_EQ(setup.value, 1.0f);
    release();
}

TEST_F(ValueWidget, AClickJumpsToItsAngleAndAClickInTheGapGoesToTheNearerEnd)
{
    struct Case
    {
        ImVec2 offset;
        float expected;
    };
    // Angles run clockwise from the top. The arc begins at 216 degrees, covers 288 and leaves a
    // gap of 72 around the bottom. Straight up is 360 degrees, hence (360 - 216) / 288 = 0.5. The
    // two points in the gap lie about 14 degrees to either side of the bottom and go to the end on
    // their own side.
    const std::vector<Case> cases {
        { ImVec2(-0.2f * radius, 0.8f * radius), 0.0f }, // gap, left of the bottom
        { ImVec2(0.2f * radius, 0.8f * radius), 1.0f },  // gap, right of the bottom
        { ImVec2(0.0f, -0.8f * radius), 0.5f },          // straight up is the middle of the arc
        { ImVec2(-0.8f * radius, 0.0f), 0.1875f },       // 270 degrees: (270 - 216) / 288
    };
    for (const auto& c : cases)
    {
        setup.value = 0.5f;
        const auto pressed = press(ImVec2(centre.x + c.offset.x, centre.y + c.offset.y));
        EXPECT_TRUE(pressed.activated);
        EXPECT_NEAR(setup.value, c.expected, 1e-5f) << c.offset.x << ", " << c.offset.y;
        release();
        pause();
    }

    // A drag that runs past the bottom stops at the arc's end instead of jumping across the gap.
    setup.value = 0.5f;
    press(ImVec2(centre.x + 0.7f * radius, centre.y - 0.3f * radius));
    dragBy(0.0f, 0.9f * radius, 3);
    // The pointer ends at about 212 degrees, in the gap and close to the start of the arc. A click
    // there would give 0, so holding at 1 shows that the drag remembers which end it ran into.
    dragBy(-1.2f * radius, 0.2f * radius, 3);
    EXPECT_FLOAT_EQ(setup.value, 1.0f);
    release();
}

TEST_F(ValueWidget, ADoubleClickAsksForAResetAndEndsTheDrag)
{
    setup.value = 0.3f;
    const ImVec2 at(centre.x, centre.y - 0.5f * radius);
    press(at);
    release();
    // No pause() comes before this press, so ImGui sees a double click. The widget reports it and
    // leaves the reset to its caller, and it must not start a drag or hold a pending value that
    // would hide the value the caller then sets.
    const auto second = press(at);
    EXPECT_TRUE(second.doubleClicked);
    EXPECT_FALSE(second.activated);
    EXPECT_FALSE(state.dragging);
    EXPECT_FALSE(state.hasPendingValue);
    release();
}

TEST_F(ValueWidget, TheValueArcIsDrawnOverTheTrackUpToTheValue)
{
    setup.value = 0.5f;
    std::vector<ImDrawVert> vertices;
    imgui.frame([&] {
        auto* list = ImGui::GetWindowDrawList();
        // Vertices already in the list are left out by this offset. The rest is copied while the
        // frame is still open, as ImGui reuses the list for the next one.
        const int before = list->VtxBuffer.Size;
        drawValueWidget(setup, state);
        vertices.assign(list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size);
    });

    const ImU32 valueColour = withAlpha(theme.orangeColour, 1.0f);
    const ImU32 trackColour = withAlpha(theme.slateTranslucentColour2, 1.0f);
    // The search below tells the two arcs apart by colour alone, so the theme's colours are pinned
    // first. If they change, the test stops here instead of failing on positions.
    ASSERT_EQ(valueColour, 0xFF388AD6u);
    ASSERT_EQ(trackColour, 0x8C4C4136u);
    float valueRight = -1e9f;
    float trackRight = -1e9f;
    int firstValue = -1;
    int lastTrack = -1;
    for (int i = 0; i < static_cast<int>(vertices.size()); ++i)
    {
        const auto& v = vertices[static_cast<std::size_t>(i)];
        // ImGui gives the soft edge of an antialiased line the same colour with alpha 0, so an
        // exact match picks out the solid part of the arc.
        if (v.col == valueColour)
        {
            valueRight = std::max(valueRight, v.pos.x);
            if (firstValue < 0)
                firstValue = i;
        }
        if (v.col == trackColour)
        {
            trackRight = std::max(trackRight, v.pos.x);
            lastTrack = i;
        }
    }
    // Both arcs must have been found. With lastTrack still at -1 the order check below would pass
    // without a track.
    ASSERT_GE(firstValue, 0);
    ASSERT_GE(lastTrack, 0);
    EXPECT_LT(lastTrack, firstValue);                 // drawn after the track, so it covers it
    EXPECT_LT(valueRight, centre.x + 4.0f);           // from lower left up to the top, no further
    EXPECT_GT(trackRight, centre.x + 0.7f * radius);  // the track runs round to the lower right
}

} // namespace
