#pragma once

#include "graphcore/MemoryAccount.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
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
        // The same, because the Pure Data modules of its patch held more than they may together.
        patchMemoryRefused = 1u << 14,
        // Messages, or abstractions loading inside abstractions, nested past the stack a call may use (or
        // past Pure Data's own count of nested messages): the message or abstraction that went too deep was
        // refused.
        stackRefused = 1u << 15,
        // An [expr], [expr~] or [fexpr~] expression nested deeper than its cap, and not created.
        expressionRefused = 1u << 16,
        // A data structure template that holds itself, directly or through others, or nests deeper than its cap:
        // no data of it was made.
        templateRefused = 1u << 17,
    };

    PdReport() = default;
    // What the instance still held leaves its patch's account with it.
    ~PdReport();

    PdReport(const PdReport&) = delete;
    PdReport& operator=(const PdReport&) = delete;

    void raise(Event event) noexcept { events.fetch_or(event, std::memory_order_acq_rel); }
    // The events raised since the last take.
    unsigned takeEvents() noexcept { return events.exchange(0, std::memory_order_acq_rel); }
    unsigned peekEvents() const noexcept { return events.load(std::memory_order_acquire); }

    // Names are only ever noted on a thread that may allocate (a compile, not the audio thread).
    void note(const std::string& text);
    std::vector<std::string> notes() const;

    // Why the instance may not run again (its memory went past a cap), or null. Never allocates.
    const char* dropReason() const noexcept;

    // Counted by whichever thread runs the instance, one at a time: the memory it holds through Pure Data
    // and the objects it has made.
    std::atomic<long long> heldBytes { 0 };
    std::atomic<int> objectsMade { 0 };
    std::atomic<bool> memoryExceeded { false };
    std::atomic<bool> patchMemoryExceeded { false };
    // The account the Pure Data modules of the instance's patch share, or null for an instance of its own.
    // Set before the instance is made, and kept to the end.
    std::shared_ptr<Vostrelle::GraphCore::MemoryAccount> patchMemory;
    // Set once the instance is being closed: what it gives back from then on stays counted for its patch
    // until the instance is gone and its memory is back with the system, so that another module of the
    // patch cannot take it meanwhile and hold the process at more than the patch's cap.
    std::atomic<bool> closing { false };
    // What the instance has counted in its patch's account; given back when the report goes.
    std::atomic<long long> accountedBytes { 0 };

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

private:
    PdReport* previousOwner;
};

// Whose memory Pure Data makes and frees on this thread while the host works on an instance outside a call
// (making, configuring and freeing it, switching its processing on, closing its patch): that instance's, as
// in its calls. Scopes nest.
class PdMemoryOwner
{
public:
    explicit PdMemoryOwner(PdReport& report) noexcept;
    ~PdMemoryOwner();

    PdMemoryOwner(const PdMemoryOwner&) = delete;
    PdMemoryOwner& operator=(const PdMemoryOwner&) = delete;

private:
    PdReport* previousOwner;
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
// Objects one instance puts on its canvases, abstractions' own, subpatches, graphs, arrays and boxes included, and
// every array a data structure's scalar holds.
constexpr int objectLimit = 50000;
// Dummy inlets or outlets a box that failed to create may gain for the connections made to it, beyond the words
// of its text: Pd adds them one by one, each walking the box's list, so a connection to outlet 60000 would
// hold the thread for seconds.
constexpr int brokenBoxPortMargin = 64;
// Canvases inside canvases: subpatches, graphs and abstractions counted together (a [table] adds its own two
// below the deepest). Pure Data walks that tree by recursion: sorting the signal chain takes about 0.45 kB of
// stack a level, freeing 0.2 kB, loading an abstraction 12 kB, so the deepest walk stays a small part of any
// thread's stack.
constexpr int nestingLimit = 64;
// Templates inside templates, by their array fields. Making, freeing, copying and conforming a scalar recurse
// once or twice per level, well under 0.2 kB each.
constexpr int templateNestingLimit = 64;
// Levels of one [expr], [expr~] or [fexpr~] expression (parentheses, operators of one chain): matching,
// parsing and evaluating it recurse once per level, about 0.2 kB each (50 kB at the cap).
constexpr int expressionDepthLimit = 256;
// Stack one call into Pure Data may use below where it started, for messages nested in messages and for
// abstractions loading inside abstractions. Pure Data's own count of 1000 nested messages does not bound the
// stack: a message box sets aside room for its atoms on it (16 kB for 1000 atoms), so 1000 of them nested
// take 16 MB. On the host's audio thread, whose stack the host sizes (hosts give theirs 512 kB or more), a
// call keeps to 128 kB, with the walks the caps above bound (about 100 kB at most) on top; a load on a
// compile thread keeps to 2 MB of the 8 MB its thread has.
constexpr std::size_t audioCallStackBudget = 128 * 1024;
constexpr std::size_t loadStackBudget = 2 * 1024 * 1024;
// Memory one instance holds through Pure Data.
constexpr long long memoryLimit = 256LL << 20;
// Memory the Pure Data modules of one patch hold together: the patch is one untrusted input, and spread over
// several modules it would otherwise hold a multiple of one module's cap.
constexpr long long patchMemoryLimit = 512LL << 20;

// Calls on the audio thread that ran past their budget: this many within this much of the instance's own audio
// drop it. A spike every few blocks (a large [block~], bursts of heavy messages) is as much a fault as three
// overruns in a row, while a spike now and then, seconds apart, is not. A call's overrun counts once more for
// every further 100 ms of its own time, so a call of 200 ms drops the instance at once.
constexpr int overrunsToDrop = 3;
constexpr std::chrono::seconds overrunWindow { 10 };
constexpr std::chrono::milliseconds overrunWeight { 100 };

// The overruns of one instance, counted by where in its audio they came. Audio thread; never allocates.
class OverrunWindow
{
public:
    OverrunWindow() noexcept = default;
    explicit OverrunWindow(double sampleRate) noexcept;

    // One call that processed `frames` of audio, and, when it overran, the processor time it took: true when the
    // overruns within the window now come to `overrunsToDrop`.
    bool count(long long frames, bool overran, std::chrono::nanoseconds callTime) noexcept;

private:
    struct Overrun
    {
        long long at = 0;
        int weight = 0;
    };

    long long windowFrames = 0;
    long long now = 0;
    // The latest overruns; each weighs at least one, so no older one can matter.
    std::array<Overrun, overrunsToDrop> recent {};
    std::size_t next = 0;
};

// The objects a patch may not create, and the message selectors of "pd" it may send (all others are refused).
const std::vector<std::string>& refusedPdObjects();
// The messages a patch may not send its own canvases: those that free or rewire objects, and closing.
const std::vector<std::string>& refusedCanvasMessages();

} // namespace pd
