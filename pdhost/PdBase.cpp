#include "PdBase.h"

extern "C"
{
#include "z_libpd.h"
#include "m_imp.h"
#include "s_stuff.h"

// Added to libpd by the patches of cmake/puredata/: libpd_process_float that returns 1 at once when the lock is
// taken.
int libpd_process_float_nowait(int ticks, const float* inBuffer, float* outBuffer);
// Asked by Pure Data's loader before it takes every instance's lock: nonzero, with the time, when this thread
// may wait only until then.
extern int (*quillmere_pd_globallockuntil)(struct timespec* until);
// Added by the patches of cmake/puredata/: whether this thread, holding its instance's lock, lets go of its share of
// every instance's lock for a moment every few milliseconds between messages.
void quillmere_pd_mayyield(int on);
}

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>

#include <time.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace pd
{
namespace
{
// Pure Data prints its banner and every object it could not create; the module shows its own status.
void discardPrint(const char*) {}

// Creating, configuring, closing and freeing instances happen one at a time in the process: Pure Data upgrades
// its global lock from a read lock in two steps. A load does not take it (the stack of canvases being built and
// the last canvas popped are the loading thread's own). Never taken on the audio thread, which only processes
// and sends values under Pure Data's own locks.
std::mutex& lifecycleLock()
{
    static std::mutex lock;
    return lock;
}

thread_local LockWaits* countedWaits = nullptr;

std::atomic<long long> audioCallBudgetMs { 10 };

// The end of this thread's call on the audio thread; none outside one. Such a call never waits for the lock of
// every instance past it (that lock waits for the other instances' loads to end).
thread_local std::optional<std::chrono::steady_clock::time_point> audioCallEnd;

class AudioCall
{
public:
    explicit AudioCall(std::chrono::milliseconds budget) noexcept { audioCallEnd = std::chrono::steady_clock::now() + budget; }
    ~AudioCall() { audioCallEnd.reset(); }

    AudioCall(const AudioCall&) = delete;
    AudioCall& operator=(const AudioCall&) = delete;
};

// This thread's processor time: a call that was only preempted (the machine busy with other work) has not
// overrun its budget.
std::chrono::nanoseconds threadTime() noexcept
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

int globalLockUntil(timespec* until)
{
    if (! audioCallEnd.has_value())
        return 0;
    const auto left = std::max(std::chrono::steady_clock::duration::zero(), *audioCallEnd - std::chrono::steady_clock::now());
    ::clock_gettime(CLOCK_REALTIME, until);
    const auto nanoseconds = static_cast<long long>(until->tv_nsec)
                             + std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    until->tv_sec += static_cast<time_t>(nanoseconds / 1000000000LL);
    until->tv_nsec = static_cast<long>(nanoseconds % 1000000000LL);
    return 1;
}

long long steadyNanoseconds(std::chrono::steady_clock::time_point time) noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// A wait of the current thread for a lock another instance may hold.
class Waiting
{
public:
    Waiting() noexcept { LockWaits::beginWait(); }
    ~Waiting() { LockWaits::endWait(); }

    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
};

std::unique_lock<std::mutex> lockLifecycle()
{
    std::unique_lock lock(lifecycleLock(), std::try_to_lock);
    if (! lock.owns_lock())
    {
        Waiting waiting;
        lock.lock();
    }
    return lock;
}

void initialiseLibpdOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        libpd_set_printhook(discardPrint);
        libpd_init();
        // Pure Data would send "loadbang" while it still holds the process-wide lock of opening a file;
        // openPatch sends it afterwards.
        sys_noloadbang = 1;
        installPdSandbox();
        quillmere_pd_globallockuntil = globalLockUntil;
    });
}
} // namespace

std::chrono::milliseconds PdBase::audioCallBudget() noexcept
{
    return std::chrono::milliseconds(audioCallBudgetMs.load(std::memory_order_relaxed));
}

void PdBase::setAudioCallBudget(std::chrono::milliseconds budget) noexcept
{
    audioCallBudgetMs.store(budget.count(), std::memory_order_relaxed);
}

LockWaits::Counting::Counting(LockWaits& waits) noexcept : previous(countedWaits) { countedWaits = &waits; }

LockWaits::Counting::~Counting() { countedWaits = previous; }

std::chrono::steady_clock::duration LockWaits::waitedUntil(std::chrono::steady_clock::time_point now) const noexcept
{
    auto waited = waitedNs.load(std::memory_order_acquire);
    if (const auto since = waitingSinceNs.load(std::memory_order_acquire); since != 0)
        waited += std::max(0LL, steadyNanoseconds(now) - since);
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::nanoseconds(waited));
}

void LockWaits::beginWait() noexcept
{
    if (auto* waits = countedWaits)
        waits->waitingSinceNs.store(steadyNanoseconds(std::chrono::steady_clock::now()), std::memory_order_release);
}

void LockWaits::endWait() noexcept
{
    auto* waits = countedWaits;
    if (waits == nullptr)
        return;
    const auto since = waits->waitingSinceNs.load(std::memory_order_acquire);
    if (since == 0)
        return;
    waits->waitedNs.fetch_add(std::max(0LL, steadyNanoseconds(std::chrono::steady_clock::now()) - since),
                              std::memory_order_acq_rel);
    waits->waitingSinceNs.store(0, std::memory_order_release);
}

PdBase::PdBase(std::shared_ptr<Vostrelle::GraphCore::MemoryAccount> patchMemory)
{
    refusals.patchMemory = std::move(patchMemory);
    initialiseLibpdOnce();
    auto lock = lockLifecycle();
    // Pure Data's global write lock waits for every other instance's call (a load among them) to end.
    Waiting waiting;
    PdMemoryOwner owner(refusals);
    instance = libpd_new_instance();
}

PdBase::~PdBase()
{
    refusals.closing.store(true);
    if (instance != nullptr)
    {
        auto lock = lockLifecycle();
        PdMemoryOwner owner(refusals);
        select();
        libpd_free_instance(instance);
    }
#ifdef __GLIBC__
    // Freed blocks stay with the process unless the allocator hands them back; only then does the patch's
    // account (when the report goes) let another module have them.
    ::malloc_trim(0);
#endif
}

void PdBase::select() const noexcept { libpd_set_instance(instance); }

bool PdBase::init(int inputChannels, int outputChannels, int sampleRate, bool queued)
{
    if (instance == nullptr || queued)
        return false;
    auto lock = lockLifecycle();
    PdMemoryOwner owner(refusals);
    select();
    return libpd_init_audio(inputChannels, outputChannels, sampleRate) == 0;
}

Patch PdBase::openPatch(const std::string& fileName, const std::string& folder, const std::string& text,
                        std::chrono::steady_clock::duration timeLimit, const std::atomic<bool>* abandon)
{
    Patch patch;
    patch.fileName = fileName;
    patch.folder = folder;
    const auto start = text.find_first_not_of(" \t\r\n");
    if (instance == nullptr || start == std::string::npos || text.compare(start, 9, "#N canvas") != 0)
        return patch;
    std::array<char, PATH_MAX> resolved {};
    readableFolder = ::realpath(folder.c_str(), resolved.data()) != nullptr ? std::string(resolved.data()) : std::string();
    if (const auto slash = readableFolder.find_last_of('/'); slash != std::string::npos && slash > 0)
        setPdScratchRoot(readableFolder.substr(0, slash));

    // The load needs only this instance's lock: what it does to the whole process (finding an abstraction's
    // class) takes every instance's lock for itself, and the canvases being built are this thread's. So other
    // instances play on, and go on compiling, meanwhile; and this thread lets go of its share of the global
    // lock every few milliseconds, for an instance being made or freed.
    PdCallScope call(&refusals, &readableFolder, timeLimit, abandon, true);
    select();
    quillmere_pd_mayyield(1);
    if (sys_trylock() != 0)
    {
        Waiting waiting;
        sys_lock();
    }
    // "$0" is not asked for: Pure Data answers it by pushing and popping the patch's canvas, which leaves a
    // "last popped" pointer at the canvas; once the patch is closed, the next file opened on this thread that
    // makes no canvas of its own would send "loadbang" through that stale pointer.
    patch.handle = glob_evalfile(nullptr, gensym(fileName.c_str()), gensym(folder.c_str()));
    if (patch.handle != nullptr && ! call.stopped())
        pd_vmess(static_cast<t_pd*>(patch.handle), gensym("loadbang"), "f", 0.0);
    sys_unlock();
    quillmere_pd_mayyield(0);
    stoppedWhileLoading = call.stopped();
    return patch;
}

void PdBase::closePatch(Patch& patch)
{
    if (instance == nullptr || patch.handle == nullptr)
        return;
    refusals.closing.store(true);
    auto lock = lockLifecycle();
    PdMemoryOwner owner(refusals);
    select();
    libpd_closefile(patch.handle);
    patch.handle = nullptr;
}

void PdBase::computeAudio(bool on)
{
    if (instance == nullptr)
        return;
    auto lock = lockLifecycle();
    // Switching processing on makes the signal chain's buffers and every delay line: the patch's memory.
    PdMemoryOwner owner(refusals);
    select();
    switchPdProcessing(on);
}

void PdBase::sendFloat(const std::string& receiver, float value)
{
    if (instance == nullptr)
        return;
    select();
    PdCallScope call(&refusals, &readableFolder, audioCallBudget(), nullptr, false);
    libpd_float(receiver.c_str(), value);
}

_symbol* PdBase::prepareReceiver(const std::string& receiver)
{
    if (instance == nullptr)
        return nullptr;
    auto lock = lockLifecycle();
    PdMemoryOwner owner(refusals);
    select();
    sys_lock();
    auto* symbol = gensym(receiver.c_str());
    sys_unlock();
    return symbol;
}

bool PdBase::sendFloat(_symbol* receiver, float value) noexcept
{
    if (instance == nullptr || receiver == nullptr)
        return true;
    select();
    const auto budget = audioCallBudget();
    AudioCall audioCall(budget);
    PdCallScope call(&refusals, &readableFolder, budget, nullptr, false);
    if (sys_trylock() != 0)
        return false;
    // The patch may have no receiver of that name, or gain or lose one as it runs.
    if (receiver->s_thing != nullptr)
        pd_float(receiver->s_thing, value);
    sys_unlock();
    return true;
}

PdBase::Processed PdBase::processFloat(int ticks, const float* input, float* output) noexcept
{
    if (instance == nullptr)
        return Processed::failed;
    select();
    const auto start = threadTime();
    lastCall = std::chrono::nanoseconds(0);
    const auto budget = audioCallBudget();
    AudioCall audioCall(budget);
    PdCallScope call(&refusals, &readableFolder, budget, nullptr, false);
    const auto result = libpd_process_float_nowait(ticks, input, output);
    if (result == 1)
        return Processed::lockBusy;
    // An instance past its memory cap is not run again.
    if (result != 0 || refusals.dropReason() != nullptr)
        return Processed::failed;
    // The patch's own work took the budget: its messages were stopped at the time limit after using at least
    // half of it, or it used all of it (one long method or signal chain). Stopped with less, the thread mostly
    // waited for the processor.
    const auto used = threadTime() - start;
    lastCall = used;
    if ((call.stopped() && used >= budget / 2) || used > budget)
        return Processed::overran;
    return call.stopped() ? Processed::preempted : Processed::done;
}

} // namespace pd
