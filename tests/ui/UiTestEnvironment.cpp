// Every UI test program runs its tests on JUCE's message thread (the main thread). A program built with
// QUILLMERE_TEST_PRIVATE_XVFB first starts its own X server, so that what it draws goes through a real
// display connection even where the machine has none; it stops that server when the tests end.

#include "UiTestEnvironment.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#if QUILLMERE_TEST_PRIVATE_XVFB
  #include <spawn.h>
  #include <sys/wait.h>
  #include <unistd.h>

extern char** environ;
#endif

namespace
{
#if QUILLMERE_TEST_PRIVATE_XVFB
// An Xvfb of this process's own. Xvfb picks a free display number itself and reports it through a pipe
// once it accepts connections, so two test programs never share a server.
class PrivateXvfb
{
public:
    bool start()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return false;
        const auto writeFd = std::to_string(fds[1]);
        const char* argv[] = { "Xvfb", "-displayfd", writeFd.c_str(), "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp", nullptr };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (spawned != 0)
        {
            close(fds[0]);
            pid = -1;
            return false;
        }

        std::string display;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            display.push_back(c);
        close(fds[0]);
        if (display.empty())
        {
            stop();
            return false;
        }
        setenv("DISPLAY", (":" + display).c_str(), 1);
        return true;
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
    pid_t pid = -1;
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
#endif
        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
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
