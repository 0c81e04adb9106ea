#pragma once

#include "PdSandbox.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

struct _pdinstance;
struct _symbol;

// The small C++ layer over libpd that the Pure Data module uses. Each PdBase owns one Pure Data instance of
// its own; every call makes that instance current on the calling thread first, because libpd keeps the
// current instance per thread.
namespace pd
{

// An opened patch: libpd's handle (null when the patch could not be opened).
struct Patch
{
    void* handle = nullptr;
    std::string fileName;
    std::string folder;

    bool isValid() const noexcept { return handle != nullptr; }
};

// Time a thread spent waiting for locks that other instances held (their loads, object creation or freeing).
// A compile's load limit counts only its own running time: the rest is counted here while the compile
// thread holds a `Counting` scope. Read from any thread.
class LockWaits
{
public:
    class Counting
    {
    public:
        explicit Counting(LockWaits& waits) noexcept;
        ~Counting();

        Counting(const Counting&) = delete;
        Counting& operator=(const Counting&) = delete;

    private:
        LockWaits* previous;
    };

    // Everything waited until `now`, a wait still going on included.
    std::chrono::steady_clock::duration waitedUntil(std::chrono::steady_clock::time_point now) const noexcept;

    // The current thread starts or ends a wait (counted only inside a `Counting` scope).
    static void beginWait() noexcept;
    static void endWait() noexcept;

private:
    std::atomic<long long> waitedNs { 0 };
    // Nanoseconds on the steady clock when the wait going on began; 0 while none is.
    std::atomic<long long> waitingSinceNs { 0 };
};

class PdBase
{
public:
    // Creates the instance (libpd itself is initialised once per process, on first use). Not on the audio
    // thread: creating an instance takes Pure Data's global write lock, waiting for every other instance's
    // call to end (counted as waiting by `LockWaits`).
    // Every byte Pure Data makes for the instance, from its creation to its end, counts against it and
    // against `patchMemory`, the account the Pure Data modules of its patch share (null: none).
    explicit PdBase(std::shared_ptr<Vostrelle::GraphCore::MemoryAccount> patchMemory = {});
    ~PdBase();

    PdBase(const PdBase&) = delete;
    PdBase& operator=(const PdBase&) = delete;

    // Audio configuration of the instance; libpd keeps no message queue here, so `queued` must be false.
    bool init(int inputChannels, int outputChannels, int sampleRate, bool queued);
    // Opens a file that Pure Data can read as a patch; text that is none (it does not start with a canvas)
    // is not handed to Pure Data at all, because Pure Data would then reuse a stale pointer of an earlier
    // patch to send "loadbang". The patch may read files in `folder` only. Loading and the patch's
    // "loadbang" together get `timeLimit`; a load that runs past it, or is abandoned through `abandon`, stops
    // its messages, ends at once and `loadStopped` says so. Both hold only this instance's lock (with a share
    // of the global one, let go of every few milliseconds), so that other instances play, compile and are made
    // meanwhile.
    Patch openPatch(const std::string& fileName, const std::string& folder, const std::string& text,
                    std::chrono::steady_clock::duration timeLimit, const std::atomic<bool>* abandon);
    bool loadStopped() const noexcept { return stoppedWhileLoading; }
    // Closing starts the instance's end: what it gives back from then on is the patch's again only once the
    // instance is gone.
    void closePatch(Patch& patch);
    // Sends "dsp 1" or "dsp 0" to the instance's "pd" receiver; rebuilds Pure Data's signal chain, so never
    // on the audio thread.
    void computeAudio(bool on);
    void sendFloat(const std::string& receiver, float value);
    // Nothing of the instance is queued on this side, so clearing has nothing to drop; kept for symmetry
    // with the instance's life cycle.
    void clear() noexcept {}

    // The receiver's symbol in this instance, made now (making a symbol allocates) so that the audio thread
    // can send to it later without allocating.
    _symbol* prepareReceiver(const std::string& receiver);
    // Sends to a prepared receiver, allocating nothing and never waiting: false, and nothing sent, when
    // another thread holds the lock (another instance loading, making objects or being freed).
    bool sendFloat(_symbol* receiver, float value) noexcept;

    enum class Processed
    {
        done,
        // Done, but the patch's work in the call ran past its budget (counted in the thread's processor time,
        // so that a call the system only preempted does not count).
        overran,
        // Done and stopped at the time limit, but the thread spent most of the call preempted: no sign either
        // way of how much the patch needs.
        preempted,
        // Another thread held the lock: nothing was processed, and the output is untouched.
        lockBusy,
        failed,
    };
    // Runs `ticks` Pure Data blocks of 64 frames over interleaved buffers sized for the channels `init` set.
    // For the audio thread: never waits for a lock.
    Processed processFloat(int ticks, const float* input, float* output) noexcept;
    // The processor time the last `processFloat` took on its thread (zero when it found the lock taken): how
    // far an overrun went.
    std::chrono::nanoseconds lastCallTime() const noexcept { return lastCall; }

    // What the patch did that was refused or stopped.
    PdReport& report() noexcept { return refusals; }

    // The longest a call on the audio thread lets patch code run before its messages stop: 10 ms. Tests whose
    // subject is not time set a longer one, so that a sanitizer's slowdown does not stop what they look at.
    static std::chrono::milliseconds audioCallBudget() noexcept;
    static void setAudioCallBudget(std::chrono::milliseconds budget) noexcept;

private:
    void select() const noexcept;

    _pdinstance* instance = nullptr;
    PdReport refusals;
    // The patch's own folder, resolved: the only place it may read files from.
    std::string readableFolder;
    bool stoppedWhileLoading = false;
    std::chrono::nanoseconds lastCall { 0 };
};

} // namespace pd
