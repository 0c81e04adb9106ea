// Every UI test program runs its tests on JUCE's message thread (the main thread). A program built with
// QUILLMERE_TEST_PRIVATE_XVFB first starts its own X server, so that what it draws goes through a real
// display connection even where the machine has none; it stops that server when the tests end.

#include "UiTestEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#if QUILLMERE_TEST_PRIVATE_XVFB
  #include <dlfcn.h>
  #include <fcntl.h>
  #include <poll.h>
  #include <sys/prctl.h>
  #include <sys/wait.h>
  #include <unistd.h>
#endif

namespace
{
#if QUILLMERE_TEST_PRIVATE_XVFB
// An Xvfb of this process's own, on a display number of its own. It never takes the low numbers: a JUCE
// program started without DISPLAY (any other test program running beside this one) connects to ":0.0",
// and would lose its connection when this server stops. Xvfb reports through a pipe once it accepts
// connections, or closes the pipe when the number is taken, and the next number is tried.
class PrivateXvfb
{
public:
    bool start()
    {
        constexpr int firstDisplay = 100;
        constexpr int displayCount = 800;
        constexpr int attempts = 32;
        const int base = static_cast<int>(getpid()) % displayCount;
        for (int attempt = 0; attempt < attempts; ++attempt)
            if (startOn(firstDisplay + (base + attempt) % displayCount))
                return true;
        return false;
    }

    void stop()
    {
        if (pid <= 0)
            return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    ~PrivateXvfb() { stop(); }

private:
    bool startOn(int displayNumber)
    {
        // Only the server inherits the pipe's end it writes to: a program this process starts later must not keep
        // it open.
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        const auto display = ":" + std::to_string(displayNumber);
        const auto writeFd = std::to_string(fds[1]);
        const char* argv[] = { "Xvfb", display.c_str(), "-displayfd", writeFd.c_str(), "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp", "-noreset", nullptr };
        // The server goes with this process, however it ends: a test stopped by a sanitizer or a crash would
        // otherwise leave it running, holding open the output of whatever started the tests.
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0)
        {
            if (fcntl(fds[1], F_SETFD, 0) != 0 || prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)
                _exit(127);
            execvp("Xvfb", const_cast<char**>(argv));
            _exit(127);
        }
        close(fds[1]);
        if (pid < 0)
        {
            close(fds[0]);
            pid = -1;
            return false;
        }

        // A server that neither reports nor closes the pipe (one of its own children may still hold it open) is
        // given up after a bound far beyond any start-up, and the next number is tried.
        std::string reported;
        const auto giveUpAt = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (char c = 0;;)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUpAt - std::chrono::steady_clock::now());
            pollfd readable { fds[0], POLLIN, 0 };
            const int ready = left.count() > 0 ? poll(&readable, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0 || read(fds[0], &c, 1) != 1 || c == '\n')
            {
                if (ready <= 0)
                    reported.clear();
                break;
            }
            reported.push_back(c);
        }
        close(fds[0]);
        if (reported.empty())
        {
            stop();
            return false;
        }
        setenv("DISPLAY", (":" + reported).c_str(), 1);
        internWindowManagerAtoms();
        return true;
    }

    // JUCE looks these atoms up without creating them, as a window manager would have; a bare Xvfb has no
    // window manager, and a desktop window then fails on atom 0. Made once here, they last while the server
    // runs (it does not reset when its last client leaves).
    static void internWindowManagerAtoms()
    {
        void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*)(void*, const char*, int);
        using CloseDisplay = int (*)(void*);
        auto open = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
        auto intern = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
        auto close = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
        if (open != nullptr && intern != nullptr && close != nullptr)
            if (void* display = open(nullptr))
            {
                for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING",
                                          "WM_CHANGE_STATE", "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE",
                                          "_NET_WM_STATE_HIDDEN" })
                    intern(display, name, 0);
                close(display);
            }
        dlclose(x11);
    }

    pid_t pid = -1;
};

// The X pointer rests at the screen's far corner, outside every test window, when a test starts. Left over
// a window, it makes JUCE send that window's components moves of its own (the server's enter and motion
// events, the moves JUCE makes up after a layout change), which land between a test's own pointer events
// and the next frame. Tests that need the X pointer over a window put it there themselves.
class ParkPointerBeforeEachTest : public ::testing::EmptyTestEventListener
{
public:
    void OnTestStart(const ::testing::TestInfo&) override
    {
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition({ 1279.0f, 1023.0f });
    }
};
#endif

class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
#if QUILLMERE_TEST_PRIVATE_XVFB
        xvfb.emplace();
        ASSERT_TRUE(xvfb->start()) << "Xvfb could not be started (scripts/setup-deps.sh installs it)";
        // Mesa's GLX library and its software driver (Debian's path) are unloaded with the display at exit.
        // What they keep for the whole process then loses the globals that hold it, and a sanitized build's
        // leak check would report it as lost, nameless; kept loaded, it stays held.
        for (const char* library : { "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so" })
            dlopen(library, RTLD_NOW | RTLD_NODELETE);
#endif
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
#if QUILLMERE_TEST_PRIVATE_XVFB
        ::testing::UnitTest::GetInstance()->listeners().Append(new ParkPointerBeforeEachTest);
#endif
    }

    void TearDown() override
    {
        juce.reset();
#if QUILLMERE_TEST_PRIVATE_XVFB
        xvfb.reset();
#endif
    }

private:
#if QUILLMERE_TEST_PRIVATE_XVFB
    std::optional<PrivateXvfb> xvfb;
#endif
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment(new JuceGuiEnvironment);
} // namespace
