#pragma once

// What GPU canvas tests share: a millisecond clock the test sets, the graph view with its canvas in a
// window of its own, and a wait for the next frame that reads the frame back from OpenGL. Programs that
// draw link UiTestEnvironment.cpp with QUILLMERE_TEST_PRIVATE_XVFB, so the window lives on a private X
// server drawn by Mesa's software OpenGL.

#include "../UiTestEnvironment.h"

#include "ui/canvas/ImGuiGraphCanvasComponent.h"
#include "ui/graphview/GraphViewComponent.h"

#include <juce_opengl/juce_opengl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{

// One clock for the view and its canvas (toast deadlines, gesture idle time, frame times, fades); it moves
// only when the test moves it.
class TestMillisecondClock
{
public:
    explicit TestMillisecondClock(double startMs = 100000.0) : now(startMs) {}

    void set(double ms) { now = ms; }
    void advance(double ms) { now = now.load() + ms; }
    double get() const { return now; }

    void install(GraphViewComponent& view)
    {
        view.setMillisecondClock([this] { return static_cast<juce::uint32>(now.load()); });
        if (auto* canvas = view.getGpuCanvas())
            canvas->setMillisecondClock([this] { return now.load(); });
    }

private:
    std::atomic<double> now;
};

// A run of wheel notches on a module's knob, `gapMs` apart on the test clock with the canvas's timer running, as
// a knob face turns it in a frame: the canvas hears of each notch before the value moves, so that the run's
// step starts from the value before the run.
inline void turnWithTheWheel(ImGuiGraphCanvasComponent& canvas, TestMillisecondClock& clock,
                             const std::shared_ptr<GraphCore::NodeProcessor>& module, const std::string& parameterId,
                             std::initializer_list<float> notches, double gapMs = 50.0)
{
    auto* parameter = module->parameters.find(parameterId);
    ASSERT_NE(parameter, nullptr) << parameterId;
    for (const float delta : notches)
    {
        clock.advance(gapMs);
        canvas.timerCallback();
        const auto gesture = canvas.trackParameterEditGesture(module, parameterId, *parameter, true);
        const GraphCore::ValueGestureScope turning(*module, gesture);
        module->setParameterFloat(parameter, parameter->value + delta, GraphCore::ParameterChangeUser);
    }
}

// A frame as OpenGL drew it, top row first, ARGB.
struct FrameReadBack
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t at(int x, int y) const
    {
        return x >= 0 && y >= 0 && x < width && y < height ? pixels[static_cast<std::size_t>(y * width + x)] : 0u;
    }
};

// The channel distance between two colours, the largest of red, green and blue.
// A mouse event as JUCE hands it to the canvas: `clicks` 2 makes a double-click.
inline juce::MouseEvent mouseEventAt(juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods,
                                     int clicks = 1)
{
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), position, mods, 0.0f, 0.0f, 0.0f, 0.0f,
                            0.0f, &target, &target, juce::Time(), position, juce::Time(), clicks, false);
}

inline int colourDistance(std::uint32_t a, std::uint32_t b)
{
    int worst = 0;
    for (int shift : { 16, 8, 0 })
        worst = std::max(worst, std::abs(static_cast<int>((a >> shift) & 0xFFu) - static_cast<int>((b >> shift) & 0xFFu)));
    return worst;
}

// `top` (its alpha byte replaced by `alpha`) over an opaque `bottom`, as OpenGL blends it.
inline std::uint32_t blendOver(std::uint32_t bottom, std::uint32_t top, int alpha)
{
    std::uint32_t result = 0xFF000000u;
    for (int shift : { 16, 8, 0 })
    {
        const double b = (bottom >> shift) & 0xFFu;
        const double t = (top >> shift) & 0xFFu;
        result |= static_cast<std::uint32_t>(std::lround(t * alpha / 255.0 + b * (255 - alpha) / 255.0)) << shift;
    }
    return result;
}

// Puts the X server's pointer over `local` of `component` and waits until JUCE has handed that position to
// the window's components. JUCE moves a component's pointer to where the X pointer is: with the server's
// motion events, which arrive late under load, and with the moves it makes up after a layout change. A test
// that hands the canvas events of its own and moves the X pointer with them waits here, so that no older
// position is still on its way to overtake the test's press. (Each test starts with the pointer parked
// outside every window, where nothing of that reaches the canvas.)
inline ::testing::AssertionResult placeRealPointer(juce::Component& component, juce::Point<float> local)
{
    struct DeliveredPositions : juce::MouseListener
    {
        void note(const juce::MouseEvent& event)
        {
            if (event.eventComponent != nullptr)
                last = event.eventComponent->localPointToGlobal(event.position);
        }
        void mouseEnter(const juce::MouseEvent& event) override { note(event); }
        void mouseMove(const juce::MouseEvent& event) override { note(event); }
        void mouseDrag(const juce::MouseEvent& event) override { note(event); }
        std::optional<juce::Point<float>> last;
    };
    auto* window = component.getTopLevelComponent();
    DeliveredPositions delivered;
    window->addMouseListener(&delivered, true);
    const auto target = component.localPointToGlobal(local);
    auto pointer = juce::Desktop::getInstance().getMainMouseSource();
    // The server reports no motion for a pointer already there: it goes a pixel aside first, so that the
    // last motion on its way is the one to the target.
    const auto before = pointer.getScreenPosition();
    if (before.getDistanceFrom(target) < 1.0f)
        pointer.setScreenPosition(target.translated(1.0f, 0.0f));
    pointer.setScreenPosition(target);
    // A window that another one's modal state blocks gets no pointer events from JUCE: nothing to wait for.
    if (component.isCurrentlyBlockedByAnotherModalComponent())
    {
        window->removeMouseListener(&delivered);
        return ::testing::AssertionSuccess();
    }
    const auto arrived = [&] { return delivered.last.has_value() && delivered.last->getDistanceFrom(target) < 1.0f; };
    pumpMessagesUntil(arrived);
    window->removeMouseListener(&delivered);
    if (arrived())
        return ::testing::AssertionSuccess();
    auto* under = pointer.getComponentUnderMouse();
    return ::testing::AssertionFailure()
        << "JUCE never delivered the pointer at " << target.toString() << " (it was at " << before.toString()
        << ", the server has it at " << pointer.getScreenPosition().toString() << ", JUCE last delivered "
        << (delivered.last.has_value() ? delivered.last->toString() : juce::String("nothing")) << " over "
        << (under == nullptr ? juce::String("no component")
                             : under->getName() + " " + juce::String(typeid(*under).name())
                                   + (window->isParentOf(under) || under == window ? " in" : " outside")
                                   + " the window")
        << ")";
}

// Triggers a frame and waits (pumping the message loop, no timed sleep) until the canvas has drawn it; the
// frame's pixels are read back before the buffers swap. Empty when no frame came (no context attached).
[[nodiscard]] inline std::optional<FrameReadBack> waitForNextFrame(ImGuiGraphCanvasComponent& canvas)
{
    struct Shared
    {
        juce::CriticalSection lock;
        std::optional<FrameReadBack> frame;
    };
    auto shared = std::make_shared<Shared>();
    // A frame already under way when the test asked may show the state before the test's change.
    const int asked = canvas.getFramesBegunCount();
    canvas.setFrameObserver([shared, asked, &canvas] {
        if (canvas.getFramesBegunCount() <= asked)
            return;
        using namespace juce::gl;
        GLint viewport[4] {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        FrameReadBack frame;
        frame.width = viewport[2];
        frame.height = viewport[3];
        std::vector<std::uint8_t> rgba(static_cast<std::size_t>(frame.width * frame.height * 4));
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, frame.width, frame.height, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        frame.pixels.resize(static_cast<std::size_t>(frame.width * frame.height));
        for (int y = 0; y < frame.height; ++y)
            for (int x = 0; x < frame.width; ++x)
            {
                const auto* p = &rgba[static_cast<std::size_t>(((frame.height - 1 - y) * frame.width + x) * 4)];
                frame.pixels[static_cast<std::size_t>(y * frame.width + x)] =
                    (static_cast<std::uint32_t>(p[3]) << 24) | (static_cast<std::uint32_t>(p[0]) << 16)
                    | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
            }
        const juce::ScopedLock lock(shared->lock);
        if (! shared->frame.has_value())
            shared->frame = std::move(frame);
    });
    canvas.getOpenGLContext().triggerRepaint();
    pumpMessagesUntil([&] {
        const juce::ScopedLock lock(shared->lock);
        return shared->frame.has_value();
    });
    canvas.setFrameObserver({});
    const juce::ScopedLock lock(shared->lock);
    return shared->frame;
}

// Runs `inspect` inside the next frame, on the OpenGL thread with the canvas's ImGui context current (for
// what ImGui saw: buttons, delta time). True when a frame came.
[[nodiscard]] inline bool inspectNextFrame(ImGuiGraphCanvasComponent& canvas, std::function<void()> inspect)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    const int asked = canvas.getFramesBegunCount();
    canvas.setFrameObserver([done, asked, &canvas, inspect = std::move(inspect)] {
        if (! done->load() && canvas.getFramesBegunCount() > asked)
        {
            inspect();
            *done = true;
        }
    });
    canvas.getOpenGLContext().triggerRepaint();
    const bool arrived = pumpMessagesUntil([&] { return done->load(); });
    canvas.setFrameObserver({});
    return arrived;
}

// Waits until the canvas has an ImGui context that stays. JUCE attaches twice as the window first appears (the
// canvas attaches, and the attachment's watcher then sees the new peer and attaches again); the first context
// is closed by then, but the window's notices from the X server and the messages posted on them may still
// move it: once they are all delivered, a context that drew a frame and is still the live one stays.
inline bool waitUntilCanvasLive(ImGuiGraphCanvasComponent& canvas)
{
    const auto live = [&] {
        return canvas.isContextAttached() && canvas.getContextCreationCount() == canvas.getContextClosingCount() + 1;
    };
    if (! pumpMessagesUntil(live))
        return false;
    deliverEverythingTheWindowSystemSent();
    return deliverPostedMessages() && pumpMessagesUntil(live) && waitForNextFrame(canvas).has_value() && live();
}

// The graph view in Edit Graph view with its GPU canvas, in a window of its own on the desktop. The window
// is shown by `show` (not by the constructor), so tests see the canvas before it is on screen.
class CanvasWindow
{
public:
    explicit CanvasWindow(GraphCore::Graph* graph = nullptr, int width = 640, int height = 400) : view(graph)
    {
        host.setSize(width, height);
        view.setBounds(0, 0, width, height);
        host.addAndMakeVisible(view);
        view.setFrontPanelViewMode(EditorViewMode::EditGraph);
        view.setUseGpuGraphRenderer(true);
        view.setModuleDockVisible(false);
        clock.install(view);
    }

    // The context is detached while its window still exists: X refuses to unmap a GL window whose parent
    // is already gone.
    ~CanvasWindow()
    {
        if (auto* parent = view.getParentComponent())
            parent->removeChildComponent(&view);
        host.removeFromDesktop();
        if (otherHost != nullptr)
            otherHost->removeFromDesktop();
    }

    void show()
    {
        host.setVisible(true);
        host.addToDesktop(0);
    }

    // Moves the view into a window of its own, as a host that re-parents the editor does: a new peer, and
    // the old window goes. JUCE 7 unregisters a GL context's repaint listener from the peer its component
    // has when the context is freed, so a window the canvas left while attached would keep a dangling
    // listener for as long as it lives; hosts destroy that window, and so does this.
    void moveToAnotherWindow()
    {
        otherHost = std::make_unique<juce::Component>();
        otherHost->setSize(host.getWidth(), host.getHeight());
        otherHost->setVisible(true);
        otherHost->addToDesktop(0);
        host.removeChildComponent(&view);
        host.removeFromDesktop();
        otherHost->addAndMakeVisible(view);
    }

    bool waitUntilLive() { return waitUntilCanvasLive(canvas()); }


    ImGuiGraphCanvasComponent& canvas() { return *view.getGpuCanvas(); }

    TestMillisecondClock clock;
    juce::Component host;
    std::unique_ptr<juce::Component> otherHost;
    GraphViewComponent view;
};

} // namespace Vostrelle::Quillmere::UI::Testing
