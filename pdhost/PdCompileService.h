#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace Vostrelle::Quillmere::Processors
{
struct PdPatchProcessor;
}

namespace Vostrelle::Quillmere::PdHost
{

class PdInstance;

// One thread for the whole process that looks after every Pure Data module every few milliseconds: it
// starts the compiles their audio threads ask for, turns finished compiles into runtimes and frees the
// runtimes the audio threads hand back. So none of that ever happens on an audio thread, and the audio
// thread only raises flags.
class PdCompileService
{
public:
    // Message thread, once per module; the service keeps only a weak reference.
    static void watch(std::weak_ptr<Processors::PdPatchProcessor> module);

    // At most this many compile threads run in the process. A compile held up by a patch's own messages ends
    // within the load limit; others wait their turn instead of each holding a thread blocked meanwhile.
    static constexpr int maxCompileThreads = 8;

    enum class ThreadStart
    {
        started,
        busy, // every compile thread is taken: ask again later
        failed,
    };

    // Runs `job` on a new detached thread, counted until it ends.
    static ThreadStart startCompileThread(std::function<void()> job);
    static int runningCompileThreads() noexcept;

    // For tests and shut-down: waits until no compile thread runs and no instance waits to be freed, or the
    // time is up.
    static bool waitForCompileThreads(std::chrono::milliseconds timeout);

    // Frees the instance on the process's one disposal thread: closing a patch of many objects takes seconds,
    // which no host's thread, the audio thread or this service may spend. Any thread but the audio thread;
    // freed here when no thread can be had.
    static void dispose(std::unique_ptr<PdInstance> instance) noexcept;
    static int instancesAwaitingDisposal() noexcept;
};

} // namespace Vostrelle::Quillmere::PdHost
