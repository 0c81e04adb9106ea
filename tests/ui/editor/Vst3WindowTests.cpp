// The editor window of the built VST3 bundle, opened by JUCE's own VST3 hosting under this program's own X
// server, as a host opens it: its size for a new instance, a stored size clamped to the window's limits,
// and mode and size kept in the project state across closing and reopening; and a click on the canvas's top
// bar sent through the X server, as the host sees its parameter steps.

#include "../UiTestEnvironment.h"
#include "plugin/HostStateSupport.h"
#include "plugin/Vst3BundleTest.h"

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace
{
using Vostrelle::Quillmere::Tests::hostStateOf;
using Vostrelle::Quillmere::Tests::withComponentState;
using Vostrelle::Quillmere::UI::Testing::pumpMessagesUntil;

// The pointer and button of the private X server, moved and pressed through its XTest extension as a user's
// device would: the plug-in's own display connection receives the events, not this program's components.
class XTestPointer
{
public:
    XTestPointer()
    {
        x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr || xtst == nullptr)
            return;
        openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
        sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
        fakeMotion = reinterpret_cast<FakeMotion>(dlsym(xtst, "XTestFakeMotionEvent"));
        fakeButton = reinterpret_cast<FakeButton>(dlsym(xtst, "XTestFakeButtonEvent"));
        if (openDisplay != nullptr && closeDisplay != nullptr && sync != nullptr && fakeMotion != nullptr
            && fakeButton != nullptr)
            display = openDisplay(nullptr);
    }

    ~XTestPointer()
    {
        if (display != nullptr)
            closeDisplay(display);
        if (xtst != nullptr)
            dlclose(xtst);
        if (x11 != nullptr)
            dlclose(x11);
    }

    bool isAvailable() const { return display != nullptr; }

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

private:
    using OpenDisplay = void* (*) (const char*);
    using CloseDisplay = int (*)(void*);
    using Sync = int (*)(void*, int);
    using FakeMotion = int (*)(void*, int, int, int, unsigned long);
    using FakeButton = int (*)(void*, unsigned int, int, unsigned long);
    void* x11 = nullptr;
    void* xtst = nullptr;
    void* display = nullptr;
    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    Sync sync = nullptr;
    FakeMotion fakeMotion = nullptr;
    FakeButton fakeButton = nullptr;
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

class Vst3Window : public Vostrelle::Quillmere::Tests::Vst3BundleTest
{
protected:
    // Bounds far beyond any machine's delay: the plug-in runs its editor on a message thread of its own and
    // may size the host's window from there, after its own messages (a state the host set is applied there
    // too), and draws its canvas on an OpenGL thread; what a step needs is awaited, never a number of rounds.
    static constexpr int generousRounds = 12000;

    static std::unique_ptr<juce::AudioPluginInstance> createInstance() { return Vst3BundleTest::createInstance(48000.0, 256); }

    static juce::AudioProcessorParameter* killDspOf(juce::AudioPluginInstance& instance)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName(64) == "Kill DSP")
                return parameter;
        return nullptr;
    }

    // No window manager: the window lies where it is put, wholly on the 1280-pixel-wide screen's left side.
    static void showAtTopLeft(juce::Component& window)
    {
        window.setTopLeftPosition(0, 0);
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

    static void settle() { pumpMessagesUntil([] { return false; }, 10); }

    struct HeardClick
    {
        std::vector<std::string> steps;
        bool allOnMessageThread = true;
    };

    // Clicks the DSP button of the canvas in `window` (at its final size) and returns what the host heard of
    // `parameter` by the end of the gesture. The plug-in's view may still be mapping when the first click
    // arrives: a click is repeated only when the host heard nothing of it within a bound far beyond any
    // machine's delay, so that a late first click and a repeat never toggle the parameter twice.
    static HeardClick clickDsp(XTestPointer& pointer, const juce::Component& window, juce::AudioProcessorParameter& parameter)
    {
        HostParameterSteps steps;
        parameter.addListener(&steps);
        const auto centre = dspButtonCentre(window);
        for (int attempt = 0; attempt < 5 && steps.snapshot().empty(); ++attempt)
        {
            pointer.moveTo(centre + juce::Point<int>(0, 3));
            settle();
            pointer.moveTo(centre);
            settle();
            pointer.leftButton(true);
            settle();
            pointer.leftButton(false);
            pumpMessagesUntil([&] { return ! steps.snapshot().empty(); }, generousRounds);
        }
        EXPECT_TRUE(pumpMessagesUntil(
            [&] {
                const auto kinds = steps.snapshot();
                return ! kinds.empty() && kinds.back() == "end";
            },
            generousRounds))
            << "the host heard no whole gesture";
        parameter.removeListener(&steps);
        pointer.moveTo({ 1279, 1023 });
        settle();
        return { steps.snapshot(), steps.allOnMessageThread.load() };
    }

    static std::unique_ptr<juce::AudioProcessorEditor> open(juce::AudioPluginInstance& instance)
    {
        std::unique_ptr<juce::AudioProcessorEditor> window(instance.createEditorIfNeeded());
        EXPECT_NE(window, nullptr);
        settle();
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
        // The init patch remembers its own Edit Graph size.
        EXPECT_TRUE(reachesSize(window.get(), 1400, 900)) << "opening " << opening + 1;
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
        EXPECT_TRUE(reachesSize(window.get(), c.width, c.height)) << c.storedWidth << " x " << c.storedHeight;
    }
}

TEST_F(Vst3Window, ClickingTheCanvasTopBarsDspButtonKillsDspAsOneGestureTheHostSees)
{
    XTestPointer pointer;
    ASSERT_TRUE(pointer.isAvailable()) << "the private X server has no XTest extension or libXtst is missing";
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
    settle();
    ASSERT_LT(dspButtonCentre(*window).x, 1280);

    const auto heard = clickDsp(pointer, *window, *killDsp);
    EXPECT_EQ(heard.steps, (std::vector<std::string> { "begin", "value", "end" }));
    EXPECT_TRUE(heard.allOnMessageThread);
    EXPECT_EQ(killDsp->getValue(), 1.0f);
    // The window leaves the desktop as it is deleted, after the plug-in's view was taken out of it.
    window.reset();
    pump();
}


// Several instances of the plug-in in one host, each with its editor open: closing editors, in any order, must
// leave each editor still open drawing and taking clicks (the canvas answers a click only from a frame it draws).
TEST_F(Vst3Window, EditorsStillOpenKeepDrawingAndTakingClicksAfterOthersClose)
{
    XTestPointer pointer;
    ASSERT_TRUE(pointer.isAvailable()) << "the private X server has no XTest extension or libXtst is missing";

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
        return clickDsp(pointer, *editor.window, *editor.killDsp).steps;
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
