#include "PdCompileService.h"

#include "PdInstance.h"
#include "PdPatchProcessor.h"
#include "PdSandbox.h"

#include <juce_core/juce_core.h>

#include <dlfcn.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace Vostrelle::Quillmere::PdHost
{
namespace
{
std::atomic<int> compileThreads { 0 };

std::atomic<int> awaitingDisposal { 0 };

// A compile whose patch's messages were stopped ends within milliseconds; unloading never waits longer than this.
constexpr auto exitWait = std::chrono::seconds(2);

// The stacks of the threads that run Pure Data, set here rather than left to the process's limits (which a host
// may have made small). A compile loads a patch within the load's stack budget, with the walks that the nesting
// and expression caps bound on top (a few hundred kB), and sorts its signal chain; freeing an instance walks its
// tree of canvases, about 0.2 kB a level.
constexpr std::size_t compileThreadStack = 8 * 1024 * 1024;
constexpr std::size_t disposalThreadStack = 2 * 1024 * 1024;
static_assert(compileThreadStack >= 4 * pd::loadStackBudget, "a load keeps well inside its thread's stack");

// Runs `job` on a new detached thread with a stack of `stackBytes`; false when no thread could be made.
bool startDetached(std::function<void()> job, std::size_t stackBytes)
{
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0)
        return false;
    auto owned = std::make_unique<std::function<void()>>(std::move(job));
    pthread_t thread {};
    const bool started = ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0
                         && ::pthread_attr_setstacksize(&attributes, stackBytes) == 0
                         && ::pthread_create(
                                &thread, &attributes,
                                [](void* argument) -> void* {
                                    std::unique_ptr<std::function<void()>> run(static_cast<std::function<void()>*>(argument));
                                    (*run)();
                                    return nullptr;
                                },
                                owned.get())
                                == 0;
    ::pthread_attr_destroy(&attributes);
    if (started)
        owned.release();
    return started;
}

// The threads of this file run the library's code and Pure Data's. A host may unload the library as soon as its
// last plug-in is gone, while a thread still closes a patch or ends a given-up compile: so the library stays
// mapped to the end of the process once any of them has started.
void keepLibraryMapped() noexcept
{
    static std::once_flag once;
    std::call_once(once, [] {
        Dl_info library {};
        if (::dladdr(reinterpret_cast<void*>(&keepLibraryMapped), &library) != 0 && library.dli_fname != nullptr)
            ::dlopen(library.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
    });
}

// Frees instances one after another, in the order they came. Made once and never destroyed: a module may
// hand over its instance from any static's destructor, and process exit waits for it only as long as for the
// compile threads.
class DisposalThread
{
public:
    static DisposalThread& get()
    {
        static auto* disposal = new DisposalThread();
        return *disposal;
    }

    bool take(std::unique_ptr<PdInstance>& instance)
    {
        std::lock_guard lock(mutex);
        if (! started)
        {
            keepLibraryMapped();
            if (! startDetached([this] { run(); }, disposalThreadStack))
                return false;
            started = true;
        }
        queue.push_back(std::move(instance));
        awaitingDisposal.fetch_add(1);
        wake.notify_one();
        return true;
    }

private:
    [[noreturn]] void run()
    {
        std::unique_lock lock(mutex);
        for (;;)
        {
            wake.wait(lock, [this] { return ! queue.empty(); });
            auto instance = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            instance.reset();
            awaitingDisposal.fetch_sub(1);
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::unique_ptr<PdInstance>> queue;
    bool started = false;
};

class ServiceThread
{
public:
    static ServiceThread& get()
    {
        static ServiceThread service;
        return service;
    }

    void watch(std::weak_ptr<Processors::PdPatchProcessor> module)
    {
        std::lock_guard lock(mutex);
        modules.push_back(std::move(module));
        if (! thread.joinable())
        {
            keepLibraryMapped();
            thread = std::thread([this] { run(); });
        }
    }

    ~ServiceThread()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
        // A compile still running at exit works on Pure Data's process-wide state and runs this library's
        // code: stop its patch's messages and let it end first.
        pd::stopAllPdCalls();
        PdCompileService::waitForCompileThreads(exitWait);
    }

private:
    void run()
    {
        std::unique_lock lock(mutex);
        while (! stopping)
        {
            std::erase_if(modules, [](const auto& module) { return module.expired(); });
            const auto watched = modules;
            lock.unlock();
            for (const auto& weak : watched)
                if (auto module = weak.lock())
                    module->serviceCompiles();
            lock.lock();
            // A compile request waits at most this long; short next to a compile, long next to a sample.
            wake.wait_for(lock, std::chrono::milliseconds(5), [this] { return stopping; });
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<std::weak_ptr<Processors::PdPatchProcessor>> modules;
    std::thread thread;
    bool stopping = false;
};

// Compile threads are detached, and one may still run when the process exits. Statics are destroyed in the
// reverse order of their construction, so this guard, made after the library statics a compile uses (the
// temporary-file name source among them), waits for the compiles before any of those goes.
class CompileThreadExitGuard
{
public:
    CompileThreadExitGuard() { juce::TemporaryFile makesItsNameSourceNow { juce::String(".p") }; }
    ~CompileThreadExitGuard()
    {
        pd::stopAllPdCalls();
        PdCompileService::waitForCompileThreads(exitWait);
    }
};
} // namespace

void PdCompileService::watch(std::weak_ptr<Processors::PdPatchProcessor> module)
{
    ServiceThread::get().watch(std::move(module));
}

PdCompileService::ThreadStart PdCompileService::startCompileThread(std::function<void()> job)
{
    static CompileThreadExitGuard exitGuard;
    keepLibraryMapped();
    for (int running = compileThreads.load();;)
    {
        if (running >= maxCompileThreads)
            return ThreadStart::busy;
        if (compileThreads.compare_exchange_weak(running, running + 1))
            break;
    }
    auto counted = [job = std::move(job)]() mutable {
        job();
        // What the job held (its compile state, an instance nobody adopted) goes before the count does.
        job = nullptr;
        compileThreads.fetch_sub(1);
    };
    if (startDetached(std::move(counted), compileThreadStack))
        return ThreadStart::started;
    compileThreads.fetch_sub(1);
    return ThreadStart::failed;
}

int PdCompileService::runningCompileThreads() noexcept { return compileThreads.load(); }

void PdCompileService::dispose(std::unique_ptr<PdInstance> instance) noexcept
{
    if (instance == nullptr)
        return;
    try
    {
        if (DisposalThread::get().take(instance))
            return;
    }
    catch (...)
    {
    }
    instance.reset();
}

int PdCompileService::instancesAwaitingDisposal() noexcept { return awaitingDisposal.load(); }

bool PdCompileService::waitForCompileThreads(std::chrono::milliseconds timeout)
{
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (compileThreads.load() > 0 || awaitingDisposal.load() > 0)
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace Vostrelle::Quillmere::PdHost
