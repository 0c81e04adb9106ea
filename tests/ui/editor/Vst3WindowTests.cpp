// The editor window of the built VST3 bundle, opened by JUCE's own VST3 hosting under this program's own X
// server, as a host opens and shows it: its size for a new instance, set from the host's message thread
// alone, a stored size clamped to the window's limits, and mode and size kept in the project state across
// closing and reopening; and a click on the canvas's top bar sent through the X server, as the host sees
// its parameter steps.

#include "../UiTestEnvironment.h"
#include "plugin/HostStateSupport.h"
#include "plugin/Vst3BundleTest.h"

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <dlfcn.h>

namespace
{
using Vostrelle::Quillmere::Tests::hostStateOf;
using Vostrelle::Quillmere::Tests::withComponentState;
using Vostrelle::Quillmere::UI::Testing::pumpMessagesUntil;

// This program's own connection to the private X server: the pointer and button moved and pressed through
// its XTest extension as a user's device would (the plug-in's own display connection receives the events, not
// this program's components), and what the server itself says of the windows and of the frames drawn into them
// (its DAMAGE extension reports every picture put into a window, as the canvas does once per frame it draws).
class PrivateXServerView
{
public:
    using Window = unsigned long;

    PrivateXServerView()
    {
        x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        xdamage = dlopen("libXdamage.so.1", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr || xtst == nullptr || xdamage == nullptr)
            return;
        const bool found = bind(x11, "XOpenDisplay", openDisplay) && bind(x11, "XCloseDisplay", closeDisplay)
                        && bind(x11, "XSync", sync) && bind(x11, "XDefaultRootWindow", defaultRootWindow)
                        && bind(x11, "XTranslateCoordinates", translateCoordinates)
                        && bind(x11, "XGetGeometry", getGeometry) && bind(x11, "XPending", pending)
                        && bind(x11, "XNextEvent", nextEvent) && bind(xtst, "XTestFakeMotionEvent", fakeMotion)
                        && bind(xtst, "XTestFakeButtonEvent", fakeButton)
                        && bind(xdamage, "XDamageQueryExtension", damageQueryExtension)
                        && bind(xdamage, "XDamageCreate", damageCreate) && bind(xdamage, "XDamageDestroy", damageDestroy);
        if (! found)
            return;
        display = openDisplay(nullptr);
        int damageErrorBase = 0;
        if (display != nullptr && damageQueryExtension(display, &damageEventBase, &damageErrorBase) == 0)
        {
            closeDisplay(display);
            display = nullptr;
        }
    }

    ~PrivateXServerView()
    {
        if (display != nullptr)
            closeDisplay(display);
        for (auto* library : { xdamage, xtst, x11 })
            if (library != nullptr)
                dlclose(library);
    }

    bool isAvailable() const { return display != nullptr; }

    // Each returns once the server has carried it out.
    void moveTo(juce::Point<int> screen)
    {
        fakeMotion(display, -1, screen.x, screen.y, 0);
        sync(display, 0);
    }

    void leftButton(bool down)
    {
        fakeButton(display, 1, down ? 1 : 0, 0);
        sync(display, 0);
    }

    // The mapped windows that lie under a screen point, from the top-level window down to the deepest.
    std::vector<Window> windowsAt(juce::Point<int> screen)
    {
        std::vector<Window> chain;
        const Window root = defaultRootWindow(display);
        for (Window parent = root;;)
        {
            int x = 0, y = 0;
            Window child = 0;
            if (translateCoordinates(display, root, parent, screen.x, screen.y, &x, &y, &child) == 0 || child == 0)
                return chain;
            chain.push_back(child);
            parent = child;
        }
    }

    // Where the server has a window: its top-left corner on the screen and its size.
    juce::Rectangle<int> screenBounds(Window window)
    {
        Window root = 0, child = 0;
        int x = 0, y = 0, screenX = 0, screenY = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        if (getGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) == 0
            || translateCoordinates(display, window, root, 0, 0, &screenX, &screenY, &child) == 0)
            return {};
        return { screenX, screenY, static_cast<int>(width), static_cast<int>(height) };
    }

    // Counts the pictures put into one window from now on, each with the size the window had then.
    class FrameCounter
    {
    public:
        FrameCounter(PrivateXServerView& serverIn, Window windowIn) : server(serverIn), window(windowIn)
        {
            damage = server.damageCreate(server.display, window, reportRawRectangles);
            server.sync(server.display, 0);
        }
        ~FrameCounter()
        {
            server.damageDestroy(server.display, damage);
            server.sync(server.display, 0);
            server.readEvents();
        }

        // Pictures put while the window had `size` that covered `area` of it (the server leaves out what lies
        // off the screen).
        int framesCovering(juce::Rectangle<int> size, juce::Rectangle<int> area)
        {
            server.readEvents();
            int count = 0;
            for (const auto& frame : server.framesSeen)
                if (frame.window == window && frame.damage == damage && frame.windowSize == size
                    && frame.filled.contains(area))
                    ++count;
            return count;
        }

    private:
        PrivateXServerView& server;
        Window window;
        unsigned long damage = 0;
    };

private:
    template <typename Function>
    static bool bind(void* library, const char* name, Function& function)
    {
        function = reinterpret_cast<Function>(dlsym(library, name));
        return function != nullptr;
    }

    // What the server sends for each picture put into a window watched at the raw-rectangle level: the
    // rectangle drawn and the window's geometry, as libXdamage lays it out in an XEvent.
    struct Rectangle16
    {
        short x, y;
        unsigned short width, height;
    };
    struct DamageNotify
    {
        int type;
        unsigned long serial;
        int sendEvent;
        void* display;
        unsigned long drawable;
        unsigned long damage;
        int level;
        int more;
        unsigned long timestamp;
        Rectangle16 area;
        Rectangle16 geometry;
    };
    struct FrameSeen
    {
        Window window;
        unsigned long damage;
        juce::Rectangle<int> filled, windowSize;
    };
    static constexpr int reportRawRectangles = 0;

    void readEvents()
    {
        // An XEvent is a union of 24 longs.
        long event[24] {};
        static_assert(sizeof(DamageNotify) <= sizeof(event));
        while (pending(display) > 0)
        {
            nextEvent(display, event);
            DamageNotify notify {};
            std::memcpy(&notify, event, sizeof(notify));
            if (notify.type == damageEventBase)
                framesSeen.push_back({ notify.drawable, notify.damage,
                                       { notify.area.x, notify.area.y, notify.area.width, notify.area.height },
                                       { 0, 0, notify.geometry.width, notify.geometry.height } });
        }
    }

    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*)(void*);
    using Sync = int (*)(void*, int);
    using DefaultRootWindow = Window (*)(void*);
    using TranslateCoordinates = int (*)(void*, Window, Window, int, int, int*, int*, Window*);
    using GetGeometry = int (*)(void*, Window, Window*, int*, int*, unsigned int*, unsigned int*, unsigned int*,
                                unsigned int*);
    using Pending = int (*)(void*);
    using NextEvent = int (*)(void*, void*);
    using FakeMotion = int (*)(void*, int, int, int, unsigned long);
    using FakeButton = int (*)(void*, unsigned int, int, unsigned long);
    using DamageQueryExtension = int (*)(void*, int*, int*);
    using DamageCreate = unsigned long (*)(void*, Window, int);
    using DamageDestroy = void (*)(void*, unsigned long);
    void* x11 = nullptr;
    void* xtst = nullptr;
    void* xdamage = nullptr;
    void* display = nullptr;
    int damageEventBase = 0;
    std::vector<FrameSeen> framesSeen;
    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    Sync sync = nullptr;
    DefaultRootWindow defaultRootWindow = nullptr;
    TranslateCoordinates translateCoordinates = nullptr;
    GetGeometry getGeometry = nullptr;
    Pending pending = nullptr;
    NextEvent nextEvent = nullptr;
    FakeMotion fakeMotion = nullptr;
    FakeButton fakeButton = nullptr;
    DamageQueryExtension damageQueryExtension = nullptr;
    DamageCreate damageCreate = nullptr;
    DamageDestroy damageDestroy = nullptr;
};

// What the host hears of one parameter through the plug-in's component handler: gesture begins and ends and
// values, each with whether it arrived on the host's message thread.
struct HostParameterSteps : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged(int, float) override { add("value"); }
    void parameterGestureChanged(int, bool starting) override { add(starting ? "begin" : "end"); }

    void add(const char* kind)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        kinds.emplace_back(kind);
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            allOnMessageThread = false;
    }
    std::vector<std::string> snapshot()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return kinds;
    }

    std::mutex mutex;
    std::vector<std::string> kinds;
    std::atomic<bool> allOnMessageThread { true };
};

// Whether the plug-in moved or sized the host's window from a thread other than the host's message thread: a
// VST3 view may call its frame only from the host's UI thread.
struct HostWindowThreads : juce::ComponentListener
{
    explicit HostWindowThreads(juce::Component& windowIn) : window(windowIn) { window.addComponentListener(this); }
    ~HostWindowThreads() override { window.removeComponentListener(this); }

    void componentMovedOrResized(juce::Component&, bool, bool) override
    {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            changedOffTheMessageThread = true;
    }

    juce::Component& window;
    std::atomic<bool> changedOffTheMessageThread { false };
};

class Vst3Window : public Vostrelle::Quillmere::Tests::Vst3BundleTest
{
protected:
    // Bounds far beyond any machine's delay: the plug-in's messages reach the host's message thread through
    // the run loop the host hands it, the plug-in sizes the host's window after its own messages (a state the
    // host set is applied there too), and draws its canvas on an OpenGL thread; what a step needs is awaited,
    // never a number of rounds.
    static constexpr int generousRounds = 12000;

    static std::unique_ptr<juce::AudioPluginInstance> createInstance() { return Vst3BundleTest::createInstance(48000.0, 256); }

    static juce::AudioProcessorParameter* killDspOf(juce::AudioPluginInstance& instance)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName(64) == "Kill DSP")
                return parameter;
        return nullptr;
    }

    // No window manager: the window lies where it is put, by default wholly on the 1280-pixel-wide screen's left
    // side.
    static void showAtTopLeft(juce::Component& window, juce::Point<int> topLeft = {})
    {
        window.setTopLeftPosition(topLeft);
        window.addToDesktop(0);
        window.setVisible(true);
        ASSERT_TRUE(pumpMessagesUntil([&] { return window.isShowing(); }, generousRounds));
    }

    // A point on the middle row of the canvas's 54-pixel top bar, `left` pixels left of the limit 10 pixels
    // inside the right edge from which the bar lays out its items (the canvas fills the plug-in's window).
    // Each button is a 30-pixel square; the DSP button's left edge lies 153 pixels left of the limit.
    static juce::Point<int> onTopBar(const juce::Component& window, int left)
    {
        return window.getScreenPosition() + juce::Point<int>(window.getWidth() - 10 - left, 27);
    }
    static juce::Point<int> dspButtonCentre(const juce::Component& window) { return onTopBar(window, 153 - 15); }
    // The Mix knob is a 34-pixel square whose left edge lies 73 pixels left of the limit.
    static juce::Point<int> mixKnobCentre(const juce::Component& window) { return onTopBar(window, 73 - 17); }

    struct HeardClick
    {
        std::vector<std::string> steps;
        bool allOnMessageThread = true;
    };

    // The canvas's own window when the server shows `window` where and as large as this program has it, on
    // top under `point`, with the plug-in's window inside it and the canvas's window filling that; else 0.
    static PrivateXServerView::Window canvasWindowUnder(PrivateXServerView& server, const juce::Component& window,
                                                        juce::Point<int> point)
    {
        auto* peer = window.getPeer();
        if (peer == nullptr)
            return 0;
        const auto placed = window.getScreenBounds();
        const auto host = reinterpret_cast<PrivateXServerView::Window>(peer->getNativeHandle());
        if (server.screenBounds(host) != placed)
            return 0;
        // The host's window, the one it embeds the plug-in's view in, the plug-in's window and the canvas's.
        const auto under = server.windowsAt(point);
        if (under.size() < 4 || under.front() != host || server.screenBounds(under.back()) != placed)
            return 0;
        return under.back();
    }

    // The canvas takes a click only in a frame it draws, and only on an item its previous frame laid out: the
    // server shows the canvas's window on top under the item's centre, at the size the item's place was
    // computed from, and two frames of that size were put into it (the second begun after the first was
    // shown, so laid out at that size). The item is a square of `size` pixels around `centre` on the screen.
    static bool awaitCanvasReadyFor(PrivateXServerView& server, const juce::Component& window, juce::Point<int> centre,
                                    int size)
    {
        PrivateXServerView::Window canvas = 0;
        if (! pumpMessagesUntil([&] { return (canvas = canvasWindowUnder(server, window, centre)) != 0; },
                                generousRounds))
        {
            ADD_FAILURE() << "the server never showed the canvas at " << window.getScreenBounds().toString()
                          << " under " << centre.toString();
            return false;
        }
        PrivateXServerView::FrameCounter frames(server, canvas);
        const auto item = juce::Rectangle<int>(size, size).withCentre(centre - window.getScreenPosition());
        if (! pumpMessagesUntil([&] { return frames.framesCovering(window.getLocalBounds(), item) >= 2; },
                                generousRounds))
        {
            ADD_FAILURE() << "the canvas drew no frame at " << window.getWidth() << " x " << window.getHeight();
            return false;
        }
        return true;
    }

    // Clicks the DSP button of the canvas in `window` (at its final size, where the caller put it), once the
    // canvas is ready for it, and returns what the host heard of `parameter` by the end of the gesture. The
    // press and release reach the canvas's window as one click, sent once.
    static HeardClick clickDsp(PrivateXServerView& server, const juce::Component& window, juce::AudioProcessorParameter& parameter)
    {
        HostParameterSteps steps;
        parameter.addListener(&steps);
        const auto centre = dspButtonCentre(window);
        if (awaitCanvasReadyFor(server, window, centre, 30))
        {
            // Two presses within a few pixels of each other and JUCE's double-click time make a double-click,
            // whose second press the canvas keeps from ImGui: one click follows another on the button 10
            // pixels to the side of it.
            static int clicksSent = 0;
            server.moveTo(centre + juce::Point<int>(clicksSent++ % 2 == 0 ? -5 : 5, 0));
            server.leftButton(true);
            server.leftButton(false);
            EXPECT_TRUE(pumpMessagesUntil(
                [&] {
                    const auto kinds = steps.snapshot();
                    return ! kinds.empty() && kinds.back() == "end";
                },
                generousRounds))
                << "the host heard no whole gesture";
        }
        parameter.removeListener(&steps);
        // Off the button, so that the next click starts from a pointer elsewhere.
        server.moveTo({ 1279, 1023 });
        return { steps.snapshot(), steps.allOnMessageThread.load() };
    }

    static std::unique_ptr<juce::AudioProcessorEditor> open(juce::AudioPluginInstance& instance)
    {
        std::unique_ptr<juce::AudioProcessorEditor> window(instance.createEditorIfNeeded());
        EXPECT_NE(window, nullptr);
        return window;
    }

    static ::testing::AssertionResult reachesSize(juce::Component* window, int width, int height)
    {
        if (window == nullptr)
            return ::testing::AssertionFailure() << "no window";
        if (pumpMessagesUntil([&] { return window->getWidth() == width && window->getHeight() == height; }, generousRounds))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the window stays at " << window->getWidth() << " x " << window->getHeight()
                                             << ", not " << width << " x " << height;
    }
};

TEST_F(Vst3Window, ANewInstanceOpensItsOwnWindowAtItsPatchsSizeAgainAndAgain)
{
    auto instance = createInstance();
    ASSERT_NE(instance, nullptr);
    for (int opening = 0; opening < 2; ++opening)
    {
        auto window = open(*instance);
        ASSERT_NE(window, nullptr);
        {
            // Listens to the window only while it exists: it stops before the window is closed below.
            const HostWindowThreads threads(*window);
            showAtTopLeft(*window);
            // The init patch remembers its own Edit Graph size.
            EXPECT_TRUE(reachesSize(window.get(), 1400, 900)) << "opening " << opening + 1;
            EXPECT_FALSE(threads.changedOffTheMessageThread) << "opening " << opening + 1;
        }
        window.reset();
        pump();
    }
}

TEST_F(Vst3Window, TheProjectStatesEditGraphSizeOpensWithinTheWindowsLimits)
{
    struct Case
    {
        int storedWidth, storedHeight, width, height;
    };
    for (const auto& c : { Case { 9000, 50, 8192, 100 }, Case { 1000, 600, 1000, 600 } })
    {
        // A project state of this build whose window record holds the Edit Graph size.
        Vostrelle::Quillmere::Plugin::AudioPluginAudioProcessor author(home->get().getChildFile("author.json"));
        auto& record = author.getEditorViewRecord();
        record.viewMode.store(2);
        record.sizes.clear(2);
        record.sizes.exchange(2, c.storedWidth, c.storedHeight);
        juce::MemoryBlock component;
        author.getStateInformation(component);

        auto instance = createInstance();
        const auto hostState = withComponentState(hostStateOf(*instance), component);
        instance->setStateInformation(hostState.getData(), static_cast<int>(hostState.getSize()));
        pump();
        auto window = open(*instance);
        ASSERT_NE(window, nullptr);
        const HostWindowThreads threads(*window);
        showAtTopLeft(*window);
        EXPECT_TRUE(reachesSize(window.get(), c.width, c.height)) << c.storedWidth << " x " << c.storedHeight;
        EXPECT_FALSE(threads.changedOffTheMessageThread) << c.storedWidth << " x " << c.storedHeight;
    }
}

TEST_F(Vst3Window, ClickingTheCanvasTopBarsDspButtonKillsDspAsOneGestureTheHostSees)
{
    PrivateXServerView server;
    ASSERT_TRUE(server.isAvailable()) << "the private X server lacks XTest or DAMAGE, or libXtst or libXdamage is missing";
    auto instance = createInstance();
    ASSERT_NE(instance, nullptr);
    auto* killDsp = killDspOf(*instance);
    ASSERT_NE(killDsp, nullptr);
    ASSERT_EQ(killDsp->getValue(), 0.0f);

    auto window = open(*instance);
    ASSERT_NE(window, nullptr);
    showAtTopLeft(*window);
    ASSERT_TRUE(reachesSize(window.get(), 1400, 900));
    window->toFront(false);
    ASSERT_LT(dspButtonCentre(*window).x, 1280);

    const auto heard = clickDsp(server, *window, *killDsp);
    EXPECT_EQ(heard.steps, (std::vector<std::string> { "begin", "value", "end" }));
    EXPECT_TRUE(heard.allOnMessageThread);
    EXPECT_EQ(killDsp->getValue(), 1.0f);
    // The window leaves the desktop as it is deleted, after the plug-in's view was taken out of it.
    window.reset();
    pump();
}

// Double-clicks on the top bar's Mix knob at a user's pace: each button held 60 ms, the second press 80, 120 or
// 160 ms after the first one's release, once with the host's message loop turning meanwhile and once with the
// host busy elsewhere, so that all four events reach the plug-in together when its loop turns again. Each
// double-click resets Mix to 100 % from the 50 % the host set, as a gesture of its own after the first click's.
TEST_F(Vst3Window, EveryDoubleClickOnTheMixKnobResetsTheMixWhateverThePaceOrTheHostsLoad)
{
    PrivateXServerView server;
    ASSERT_TRUE(server.isAvailable()) << "the private X server lacks XTest or DAMAGE, or libXtst or libXdamage is missing";
    auto instance = createInstance();
    ASSERT_NE(instance, nullptr);
    juce::AudioProcessorParameter* mix = nullptr;
    for (auto* parameter : instance->getParameters())
        if (parameter->getName(64) == "Mix")
            mix = parameter;
    ASSERT_NE(mix, nullptr);

    auto window = open(*instance);
    ASSERT_NE(window, nullptr);
    // The knob lies near the right end of the 1400-pixel-wide window: the window hangs off the screen's left
    // side instead.
    showAtTopLeft(*window, { -200, 0 });
    ASSERT_TRUE(reachesSize(window.get(), 1400, 900));
    window->toFront(false);
    const auto centre = mixKnobCentre(*window);
    ASSERT_LT(centre.x, 1280);
    ASSERT_TRUE(awaitCanvasReadyFor(server, *window, centre, 34));

    // The user's own pace: the host's loop turns meanwhile, or the host is busy.
    const auto pause = [](std::chrono::milliseconds length, bool hostBusy) {
        const auto until = std::chrono::steady_clock::now() + length;
        if (hostBusy)
            std::this_thread::sleep_until(until);
        else
            while (std::chrono::steady_clock::now() < until)
                Vostrelle::Quillmere::UI::Testing::runOneMessageRound();
    };
    using namespace std::chrono_literals;
    struct Case
    {
        std::chrono::milliseconds between;
        bool hostBusy;
    };
    // One double-click from 50 %: what the host heard from the first press on, and how far apart the presses
    // were at most. The pointer rests on the knob throughout, so that no press moves Mix; each double-click comes
    // later after the one before than JUCE lets a click continue them (twice its double-click time).
    server.moveTo(centre);
    const auto doubleClick = [&](const Case& c) {
        pause(900ms, false);
        mix->setValue(0.5f);
        HostParameterSteps steps;
        mix->addListener(&steps);
        const auto first = std::chrono::steady_clock::now();
        server.leftButton(true);
        pause(60ms, c.hostBusy);
        server.leftButton(false);
        pause(c.between, c.hostBusy);
        server.leftButton(true);
        // At most this far apart on the server's clock, which JUCE counts with: the server stamps each press
        // between its sending and the reply after it, late when it runs short of time.
        const auto pressToPress = std::chrono::steady_clock::now() - first;
        pause(60ms, c.hostBusy);
        server.leftButton(false);
        const bool heard = pumpMessagesUntil([&] {
            const auto kinds = steps.snapshot();
            return std::count(kinds.begin(), kinds.end(), std::string("end")) >= 2;
        });
        mix->removeListener(&steps);
        EXPECT_TRUE(heard) << "the host heard no two whole gestures";
        return std::make_pair(HeardClick { steps.snapshot(), steps.allOnMessageThread.load() }, pressToPress);
    };
    for (const auto& c : { Case { 80ms, false }, Case { 120ms, false }, Case { 160ms, false }, Case { 80ms, true },
                           Case { 120ms, true }, Case { 160ms, true } })
    {
        const auto what = std::to_string(c.between.count()) + " ms apart, host " + (c.hostBusy ? "busy" : "idle");
        auto [heard, pressToPress] = doubleClick(c);
        // JUCE's double-click time is 400 ms from press to press: a machine slower than the user made two clicks.
        for (int again = 0; again < 3 && pressToPress >= 390ms; ++again)
            std::tie(heard, pressToPress) = doubleClick(c);
        EXPECT_EQ(heard.steps, (std::vector<std::string> { "begin", "end", "begin", "value", "end" }))
            << what << ", the presses at most "
            << std::chrono::duration_cast<std::chrono::milliseconds>(pressToPress).count() << " ms apart";
        EXPECT_EQ(mix->getValue(), 1.0f) << what;
        EXPECT_TRUE(heard.allOnMessageThread) << what;
    }
    server.moveTo({ 1279, 1023 });
    window.reset();
    pump();
}


// Several instances of the plug-in in one host, each with its editor open: closing editors, in any order, must
// leave each editor still open drawing and taking clicks (the canvas answers a click only from a frame it draws).
TEST_F(Vst3Window, EditorsStillOpenKeepDrawingAndTakingClicksAfterOthersClose)
{
    PrivateXServerView server;
    ASSERT_TRUE(server.isAvailable()) << "the private X server lacks XTest or DAMAGE, or libXtst or libXdamage is missing";

    struct Editor
    {
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::unique_ptr<juce::AudioProcessorEditor> window;
        juce::AudioProcessorParameter* killDsp = nullptr;
    };
    std::vector<Editor> editors;
    // Clicks the DSP button of `editor`'s canvas, with the other windows moved below it out of the way (there
    // is no window manager to stack them); what its host heard.
    const auto clickDspOf = [&](Editor& editor) {
        for (auto& other : editors)
            if (other.window != nullptr)
                other.window->setTopLeftPosition(0, &other == &editor ? 0 : 1000);
        return clickDsp(server, *editor.window, *editor.killDsp).steps;
    };

    struct Case
    {
        int editors;
        std::vector<int> closingOrder; // the editors left open are clicked after each closing
    };
    const Case cases[] { { 2, { 0 } }, { 2, { 1 } }, { 3, { 1, 0 } }, { 3, { 0, 2 } }, { 3, { 2, 1 } } };
    for (const auto& c : cases)
    {
        editors = std::vector<Editor>(static_cast<std::size_t>(c.editors));
        for (auto& editor : editors)
        {
            editor.instance = createInstance();
            ASSERT_NE(editor.instance, nullptr);
            editor.killDsp = killDspOf(*editor.instance);
            ASSERT_NE(editor.killDsp, nullptr);
            editor.window = open(*editor.instance);
            ASSERT_NE(editor.window, nullptr);
            showAtTopLeft(*editor.window);
            ASSERT_TRUE(reachesSize(editor.window.get(), 1400, 900));
        }
        juce::String closed;
        for (const int index : c.closingOrder)
        {
            editors[static_cast<std::size_t>(index)].window.reset();
            pump();
            closed << " " << index;
            for (std::size_t i = 0; i < editors.size(); ++i)
            {
                auto& editor = editors[i];
                if (editor.window == nullptr)
                    continue;
                const float before = editor.killDsp->getValue();
                EXPECT_EQ(clickDspOf(editor), (std::vector<std::string> { "begin", "value", "end" }))
                    << c.editors << " editors, closed" << closed << ", clicked " << i;
                EXPECT_NE(editor.killDsp->getValue(), before) << c.editors << " editors, closed" << closed << ", clicked " << i;
            }
        }
        for (auto& editor : editors)
        {
            editor.window.reset();
            pump();
        }
        editors.clear();
        pump();
    }
}

} // namespace
