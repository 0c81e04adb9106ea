#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

// What a patch may do inside the host. A patch comes with presets, patch files and host sessions that people
// share, so none of its code may end the process, reach the user's files, the network or other programs, or
// hold a thread for ever. Pure Data's own messages and objects that would are refused for every instance in
// the process (the refusal is installed once, before the first instance is made); files are opened only for
// reading and only inside the patch's own folder; and every call into Pure Data runs against a time limit
// after which the patch's messages stop until the next call.
namespace pd
{

// What one instance's patch did that was refused or stopped. Written by whichever thread runs the instance,
// read by the module's compile service: events as bits (never allocating, so the audio thread can set them),
// and, while the patch loads on its compile thread, the names of what was refused.
class PdReport
{
public:
    enum Event : unsigned
    {
        loopStopped = 1u << 0,
        overTime = 1u << 1,
        fileRefused = 1u << 2,
        objectRefused = 1u << 3,
        messageRefused = 1u << 4,
        // One method asked for more than a cap allows, and was refused.
        arrayRefused = 1u << 5,
        sinesumRefused = 1u << 6,
        delayRefused = 1u << 7,
        blockRefused = 1u << 8,
        cloneRefused = 1u << 9,
        objectCountRefused = 1u << 10,
        selfLoadRefused = 1u << 11,
        nestingRefused = 1u << 12,
        // The instance held more memory than it may: its messages stopped, and it is not run again.
        memoryRefused = 1u << 13,
    };

    void raise(Event event) noexcept { events.fetch_or(event, std::memory_order_acq_rel); }
    // The events raised since the last take.
    unsigned takeEvents() noexcept { return events.exchange(0, std::memory_order_acq_rel); }
    unsigned peekEvents() const noexcept { return events.load(std::memory_order_acquire); }

    // Names are only ever noted on a thread that may allocate (a compile, not the audio thread).
    void note(const std::string& text);
    std::vector<std::string> notes() const;

    // Why the instance may not run again (its memory went past the cap), or null. Never allocates.
    const char* dropReason() const noexcept;

    // Counted by whichever thread runs the instance, one at a time: the memory it holds through Pure Data
    // and the objects it has made.
    std::atomic<long long> heldBytes { 0 };
    std::atomic<int> objectsMade { 0 };
    std::atomic<bool> memoryExceeded { false };

private:
    std::atomic<unsigned> events { 0 };
    mutable std::mutex notesLock;
    std::vector<std::string> noted;
};

// One call into an instance from the host, on this thread: the folder whose files the patch may read, the
// report its refusals go to, and the time after which its messages stop. Calls do not nest.
class PdCallScope
{
public:
    PdCallScope(PdReport* report, const std::string* readableFolder, std::chrono::steady_clock::duration budget,
                const std::atomic<bool>* abandon, bool mayAllocate) noexcept;
    ~PdCallScope();

    PdCallScope(const PdCallScope&) = delete;
    PdCallScope& operator=(const PdCallScope&) = delete;

    // Whether this call's messages were stopped (time up or abandoned).
    bool stopped() const noexcept;
};

// Installs the refusals and hooks into Pure Data; called once, right after libpd is initialised.
void installPdSandbox();

// Switches the current instance's processing on or off: the host's own "dsp" message, which patches cannot send.
void switchPdProcessing(bool on);

// The folder every patch's own folder lies in; the first call decides. Pure Data's sound file threads may
// read regular files inside it.
void setPdScratchRoot(const std::string& folder);

// Every call into Pure Data still running stops its messages now, and later calls stop at once: the library
// is going away.
void stopAllPdCalls() noexcept;

// How many files Pure Data's own threads ([readsf~], [writesf~]), which run outside any call and so have no
// module to report to, were refused in the process so far.
unsigned long long refusedBackgroundFileAccesses() noexcept;

// The text the module shows for a report: empty when nothing was refused or stopped.
std::string describePdReport(unsigned events, const std::vector<std::string>& notes);

// How many bangs one message to [until] makes at most.
constexpr int untilLimit = 1000000;

// What one patch may ask for; beyond these it is refused. None is met by a patch that behaves: they bound
// the time one method can take and the memory an instance holds.
// Points of one array or table: 47 s of sound at 44.1 kHz (16 MB). A call on the audio thread, where one
// method has to fit the call's time, may ask for at most 6 s at once.
constexpr long arrayPointLimit = 1L << 21;
constexpr long audioArrayPointLimit = 1L << 18;
// Points times partials of one sinesum or cosinesum.
constexpr long sinesumLimit = 1L << 20;
constexpr long audioSinesumLimit = 1L << 17;
// Samples one [delwrite~] holds (47 s at 44.1 kHz; 6 s for one made while playing).
constexpr long delaySampleLimit = 1L << 21;
constexpr long audioDelaySampleLimit = 1L << 18;
// Block size times overlap times up- or downsampling factor of one [block~] or [switch~].
constexpr long blockLimit = 1L << 20;
// Copies one [clone] makes.
constexpr int cloneLimit = 1024;
// Objects one instance puts on its canvases, abstractions' own, subpatches, graphs, arrays and boxes included.
constexpr int objectLimit = 50000;
// Dummy inlets or outlets a box that failed to create may gain for the connections made to it, beyond the words
// of its text: Pd adds them one by one, each walking the box's list, so a connection to outlet 60000 would
// hold the thread for seconds.
constexpr int brokenBoxPortMargin = 64;
// Abstractions inside abstractions.
constexpr int nestingLimit = 32;
// Memory one instance holds through Pure Data.
constexpr long long memoryLimit = 256LL << 20;

// The objects a patch may not create, and the message selectors of "pd" it may send (all others are refused).
const std::vector<std::string>& refusedPdObjects();
// The messages a patch may not send its own canvases: those that free or rewire objects, and closing.
const std::vector<std::string>& refusedCanvasMessages();

} // namespace pd
