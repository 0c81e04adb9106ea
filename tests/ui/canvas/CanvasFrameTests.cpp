// The GPU canvas on a real OpenGL context (Mesa's software renderer on a private X server): when it
// attaches and tears down, what a frame draws (read back from OpenGL), and when frames are asked for.

#include "CanvasTestSupport.h"

#include <imgui.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
constexpr std::uint32_t background = 0xFF0B0E12;
constexpr std::uint32_t toastFill = 0xFF171B20;
constexpr std::uint32_t toastBorder = 0xFF62B6D5;

// The rows of column `x`, from `fromY` down, that differ from the background: first and one past last.
std::pair<int, int> paintedRows(const FrameReadBack& frame, int x, int fromY, int toY)
{
    int first = -1;
    int last = -1;
    for (int y = fromY; y < toY; ++y)
        if (colourDistance(frame.at(x, y), background) > 3)
        {
            if (first < 0)
                first = y;
            last = y + 1;
        }
    return { first, last };
}

std::pair<int, int> paintedColumns(const FrameReadBack& frame, int y)
{
    int first = -1;
    int last = -1;
    for (int x = 0; x < frame.width; ++x)
        if (colourDistance(frame.at(x, y), background) > 3)
        {
            if (first < 0)
                first = x;
            last = x + 1;
        }
    return { first, last };
}

class CanvasOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Outside Edit Graph nothing is drawn under the toast yet: it sits on the plain background.
        window.view.setFrontPanelViewMode(EditorViewMode::Operate);
        window.show();
        ASSERT_TRUE(window.waitUntilLive());
        area = window.view.computeCanvasLayout(false).graphArea;
    }

    FrameReadBack frame()
    {
        auto drawn = waitForNextFrame(window.canvas());
        EXPECT_TRUE(drawn.has_value());
        return drawn.value_or(FrameReadBack {});
    }

    CanvasWindow window;
    juce::Rectangle<float> area;
};
} // namespace

TEST(CanvasLifecycle, AttachesOnlyOnScreenWithASizeAndRebuildsEverythingOnEachAttachment)
{
    const int liveBefore = ImGuiGraphCanvasComponent::getLiveGpuResourceCount();
    {
        CanvasWindow window;
        auto& canvas = window.canvas();
        window.view.setIconDrawable(3, nullptr);
        EXPECT_TRUE(deliverPostedMessages());
        EXPECT_FALSE(canvas.isContextAttached()) << "not on screen yet";
        EXPECT_EQ(canvas.getContextCreationCount(), 0);

        window.show();
        ASSERT_TRUE(window.waitUntilLive());
        // Slot 16 has no icon, and the icon taken away above leaves its slot empty.
        EXPECT_EQ(canvas.getFilledIconSlots(), 0xFFFFu & ~(1u << 3));
        EXPECT_EQ(ImGuiGraphCanvasComponent::getLiveGpuResourceCount(), liveBefore + 1 + 15);

        // Width or height 0 detaches, and the teardown has run when the detach returns.
        const int closings = canvas.getContextClosingCount();
        window.view.setSize(640, 0);
        EXPECT_FALSE(canvas.isContextAttached());
        EXPECT_EQ(canvas.getContextClosingCount(), closings + 1);
        EXPECT_TRUE(canvas.wasTornDownCleanly());
        EXPECT_EQ(ImGuiGraphCanvasComponent::getLiveGpuResourceCount(), liveBefore);

        int creations = canvas.getContextCreationCount();
        window.view.setSize(640, 400);
        ASSERT_TRUE(window.waitUntilLive());
        EXPECT_GT(canvas.getContextCreationCount(), creations);

        // Another window: detached from the old peer, attached to the new one, everything built again.
        creations = canvas.getContextCreationCount();
        window.moveToAnotherWindow();
        ASSERT_TRUE(window.waitUntilLive());
        EXPECT_GT(canvas.getContextCreationCount(), creations);
        EXPECT_EQ(canvas.getFilledIconSlots(), 0xFFFFu & ~(1u << 3));
        EXPECT_EQ(ImGuiGraphCanvasComponent::getLiveGpuResourceCount(), liveBefore + 1 + 15);

        // The view's renderer switched off: the canvas stays, detached, its ImGui context and textures freed.
        window.view.setUseGpuGraphRenderer(false);
        EXPECT_EQ(window.view.getGpuCanvas(), &canvas);
        EXPECT_FALSE(canvas.isContextAttached());
        EXPECT_EQ(ImGuiGraphCanvasComponent::getLiveGpuResourceCount(), liveBefore)
            << "the ImGui context and the textures are freed while the canvas is hidden";
    }
    EXPECT_EQ(ImGuiGraphCanvasComponent::getLiveGpuResourceCount(), liveBefore);
}

TEST_F(CanvasOnScreen, AnEmptyFrameIsTheBackgroundAndTheToastSitsCentredBelowTheGraphAreaTop)
{
    const auto empty = frame();
    // The top bar covers the canvas above the graph area.
    EXPECT_EQ(empty.at(5, juce::roundToInt(area.getY()) + 5), background);
    EXPECT_EQ(empty.at(empty.width / 2, empty.height / 2), background);

    window.view.showToast("Undid Add Module", 2000, 1.0f);
    const auto drawn = frame();
    const int top = juce::roundToInt(area.getY() + 12.0f);
    const auto [firstRow, endRow] = paintedRows(drawn, juce::roundToInt(area.getCentreX()), juce::roundToInt(area.getY()),
                                                drawn.height);
    EXPECT_NEAR(firstRow, top, 1);
    EXPECT_NEAR(endRow - firstRow, 27, 2) << "13 px text and 7 px padding above and below";

    const auto [left, right] = paintedColumns(drawn, top + 4);
    EXPECT_NEAR((left + right) / 2.0, area.getCentreX(), 1.5);

    // Fill at 0.94 and border at 0.72 of full opacity, over the background.
    const auto fill = blendOver(background, toastFill, 240);
    EXPECT_LE(colourDistance(drawn.at(left + 5, top + 4), fill), 2);

    // The border, 2 px wide at scale 2 so that one pixel is all border.
    window.view.showToast("Undid Add Module", 2000, 2.0f);
    const auto wide = frame();
    const auto [wideLeft, wideRight] = paintedColumns(wide, top + 20);
    const auto border = blendOver(fill, toastBorder, 184);
    int closest = 255;
    for (int x = wideLeft; x < wideLeft + 4; ++x)
        closest = std::min(closest, colourDistance(wide.at(x, top + 20), border));
    EXPECT_LE(closest, 6);
}

TEST_F(CanvasOnScreen, TheToastIsOpaqueUntil320msBeforeItsEndThenFadesToNothing)
{
    window.view.showToast("Undid Add Module", 500, 1.0f);
    const int y = juce::roundToInt(area.getY()) + 16;
    const int x = juce::roundToInt(area.getCentreX());
    struct Case
    {
        double elapsedMs;
        int fillAlpha; // -1: nothing drawn
    };
    const Case cases[] { { 0.0, 240 }, { 180.0, 240 }, { 340.0, 120 }, { 500.0, -1 }, { 600.0, -1 } };
    const double start = window.clock.get();
    for (const auto& c : cases)
    {
        window.clock.set(start + c.elapsedMs);
        const auto drawn = frame();
        const auto expected = c.fillAlpha < 0 ? background : blendOver(background, toastFill, c.fillAlpha);
        EXPECT_LE(colourDistance(drawn.at(x, y), expected), 2) << "after " << c.elapsedMs << " ms";
    }
}

TEST_F(CanvasOnScreen, TheToastScaleIsKeptInRangeAndAWideTextStaysInsideTheArea)
{
    struct Case
    {
        float scale;
        float drawnAt;
    };
    const Case cases[] { { 0.5f, 0.75f }, { 3.0f, 2.0f }, { std::numeric_limits<float>::quiet_NaN(), 1.2f } };
    for (const auto& c : cases)
    {
        window.canvas().showToast("Undid Add Module", static_cast<juce::uint32>(window.clock.get()) + 5000, c.scale);
        const auto drawn = frame();
        const auto [first, end] = paintedRows(drawn, juce::roundToInt(area.getCentreX()), juce::roundToInt(area.getY()),
                                              drawn.height);
        EXPECT_NEAR(end - first, 27.0f * c.drawnAt, 2.0f) << "scale " << c.scale;
    }

    window.view.showToast(juce::String::repeatedString("Wide ", 200), 5000, 1.0f);
    const auto drawn = frame();
    const auto [left, right] = paintedColumns(drawn, juce::roundToInt(area.getY()) + 16);
    EXPECT_NEAR(left, area.getX() + 8.0f, 1.0f);
    EXPECT_NEAR(right, area.getRight() - 8.0f, 1.0f);
}

TEST_F(CanvasOnScreen, FramesFollowTheTimerInEditGraphAndEverySecondTickElsewhereUnlessAButtonIsDown)
{
    auto& canvas = window.canvas();
    bool buttonDown = false;
    canvas.setMouseButtonQuery([&] { return buttonDown; });
    const auto requestsOverFourTicks = [&] {
        const int before = canvas.getRepaintRequestCount();
        for (int tick = 0; tick < 4; ++tick)
            canvas.timerCallback();
        return canvas.getRepaintRequestCount() - before;
    };

    window.view.setFrontPanelViewMode(EditorViewMode::EditGraph);
    EXPECT_EQ(requestsOverFourTicks(), 4);
    window.view.setFrontPanelViewMode(EditorViewMode::Operate);
    EXPECT_EQ(requestsOverFourTicks(), 2);
    buttonDown = true;
    EXPECT_EQ(requestsOverFourTicks(), 4);
    canvas.setMouseButtonQuery({});
}

TEST_F(CanvasOnScreen, ThePressOfAShortClickIsSeenForOneFrame)
{
    auto& canvas = window.canvas();
    canvas.setMouseButtonQuery([] { return false; });
    ASSERT_TRUE(waitForNextFrame(canvas).has_value());

    // What every frame from the click on saw of the left button.
    juce::CriticalSection lock;
    std::vector<bool> seen;
    std::atomic<bool> clicked { false };
    canvas.setFrameObserver([&] {
        const juce::ScopedLock scoped(lock);
        if (clicked)
            seen.push_back(ImGui::GetIO().MouseDown[0]);
    });
    const auto frames = [&] {
        const juce::ScopedLock scoped(lock);
        return seen;
    };

    const juce::Point<float> at { 100.0f, 100.0f };
    clicked = true;
    canvas.mouseDown(mouseEventAt(canvas, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
    canvas.mouseUp(mouseEventAt(canvas, at, juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier)));
    canvas.timerCallback(); // no button is down any more: the unseen press stays for its frame
    ASSERT_TRUE(pumpMessagesUntil([&] {
        canvas.getOpenGLContext().triggerRepaint();
        return frames().size() >= 3;
    }));
    canvas.setFrameObserver({});
    const auto sequence = frames();
    EXPECT_EQ(std::count(sequence.begin(), sequence.end(), true), 1) << "one frame sees the button down";
    EXPECT_FALSE(sequence.back());
    canvas.setMouseButtonQuery({});
}

TEST(CanvasFrameTime, TheFirstFrameTakesASixtiethAndAFrameAfterALongPauseTakesATenth)
{
    CanvasWindow window;
    auto first = std::make_shared<std::atomic<float>>(0.0f);
    window.canvas().setFrameObserver([first] {
        if (first->load() == 0.0f)
            *first = ImGui::GetIO().DeltaTime;
    });
    window.show();
    ASSERT_TRUE(pumpMessagesUntil([&] { return first->load() > 0.0f; }));
    window.canvas().setFrameObserver({});
    EXPECT_FLOAT_EQ(first->load(), 1.0f / 60.0f);
    ASSERT_TRUE(window.waitUntilLive());

    // The clock moves on between two frames: a frame holds the view's lock from before it reads the time
    // until after its observer ran, so the first frame begun after this reads the new time, and the frame
    // before it the old one. Returns the time that first frame took.
    const auto firstDeltaAfter = [&](double pauseMs, const std::function<void()>& thenBeforeTheFrame) {
        auto delta = std::make_shared<std::atomic<float>>(0.0f);
        {
            const juce::ScopedLock betweenFrames(window.view.getViewLock());
            window.clock.advance(pauseMs);
            const int asked = window.canvas().getFramesBegunCount();
            window.canvas().setFrameObserver([delta, asked, &window] {
                if (delta->load() == 0.0f && window.canvas().getFramesBegunCount() > asked)
                    *delta = ImGui::GetIO().DeltaTime;
            });
        }
        thenBeforeTheFrame();
        EXPECT_TRUE(pumpMessagesUntil([&] {
            window.canvas().getOpenGLContext().triggerRepaint();
            return delta->load() > 0.0f;
        }));
        window.canvas().setFrameObserver({});
        return delta->load();
    };
    EXPECT_FLOAT_EQ(firstDeltaAfter(5000.0, [] {}), 0.1f);
    EXPECT_NEAR(firstDeltaAfter(20.0, [] {}), 0.02f, 1e-5);

    // Detached and attached again after a pause, the stored time stays: the first frame takes a tenth.
    window.view.setSize(640, 0);
    EXPECT_FLOAT_EQ(firstDeltaAfter(3000.0, [&] { window.view.setSize(640, 400); }), 0.1f);
}

TEST(CanvasFrame, TwoEditorsEachDrawTheirOwnFrame)
{
    CanvasWindow first(nullptr, 640, 400);
    CanvasWindow second(nullptr, 480, 300);
    first.view.setFrontPanelViewMode(EditorViewMode::Operate);
    second.view.setFrontPanelViewMode(EditorViewMode::Operate);
    first.show();
    second.show();
    ASSERT_TRUE(first.waitUntilLive());
    ASSERT_TRUE(second.waitUntilLive());
    first.view.showToast("Undid Add Module", 5000, 1.0f);

    const auto a = waitForNextFrame(first.canvas());
    const auto b = waitForNextFrame(second.canvas());
    ASSERT_TRUE(a.has_value() && b.has_value());
    EXPECT_EQ(a->width, 640);
    EXPECT_EQ(b->width, 480);
    const auto areaA = first.view.computeCanvasLayout(false).graphArea;
    const auto areaB = second.view.computeCanvasLayout(false).graphArea;
    EXPECT_NE(a->at(juce::roundToInt(areaA.getCentreX()), juce::roundToInt(areaA.getY()) + 16), background);
    EXPECT_EQ(b->at(juce::roundToInt(areaB.getCentreX()), juce::roundToInt(areaB.getY()) + 16), background);
}

} // namespace Vostrelle::Quillmere::UI::Testing
