#include "PdSandbox.h"

extern "C"
{
#include "m_pd.h"
#include "m_imp.h"
#include "g_canvas.h"
#include "z_libpd.h"

extern t_class* canvas_class;
void canvas_restore(t_canvas* x, t_symbol* s, int argc, t_atom* argv);

// The hooks the patches of cmake/puredata/ add to Pure Data's source.
extern int (*quillmere_pd_guardcheck)(void);
extern void (*quillmere_pd_untilstopped)(void);
extern int (*quillmere_pd_fileaccess)(const char* path, int forwriting);
extern void (*quillmere_pd_refused)(int what);
extern void (*quillmere_pd_memorychange)(long long delta);
extern int (*quillmere_pd_objectmaking)(void);
extern void (*quillmere_pd_objectadded)(void);
extern int (*quillmere_pd_objectsfull)(void);
extern long (*quillmere_pd_caphook)(int what);
extern int (*quillmere_pd_mayholdhook)(double bytes);
void quillmere_pd_guardreset(void);
void quillmere_pd_setstackfloor(char* floor);
void quillmere_pd_guardtrip(void);
int quillmere_pd_stopped(void);
void quillmere_pd_yield(void);
}

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>

namespace pd
{
namespace
{
const std::string objectPrefix = "Pd object not allowed: ";
const std::string messagePrefix = "Pd message not allowed: ";
const std::string filePrefix = "Pd file access not allowed: ";

// What each cap's refusal says, in the order the status lists them. Never destroyed: the compile service's
// thread may still describe a status while the process's statics go at exit.
const std::vector<std::pair<PdReport::Event, std::string>>& limitTexts()
{
    static const auto& texts = *new std::vector<std::pair<PdReport::Event, std::string>> {
        { PdReport::arrayRefused, "Pd patch refused: an array or table of more than " + std::to_string(arrayPointLimit)
                                      + " points (" + std::to_string(audioArrayPointLimit) + " while playing)" },
        { PdReport::sinesumRefused, "Pd patch refused: a sinesum or cosinesum of more than "
                                        + std::to_string(sinesumLimit) + " points times partials ("
                                        + std::to_string(audioSinesumLimit) + " while playing)" },
        { PdReport::delayRefused, "Pd patch refused: a delay line of more than " + std::to_string(delaySampleLimit)
                                      + " samples (" + std::to_string(audioDelaySampleLimit) + " while playing)" },
        { PdReport::blockRefused, "Pd patch refused: a block~ of more than " + std::to_string(blockLimit)
                                      + " samples times overlap times resampling" },
        { PdReport::cloneRefused, "Pd patch refused: a clone of more than " + std::to_string(cloneLimit) + " copies" },
        { PdReport::objectCountRefused, "Pd patch refused: more than " + std::to_string(objectLimit) + " objects" },
        { PdReport::selfLoadRefused, "Pd patch refused: an abstraction that loads its own file" },
        { PdReport::nestingRefused, "Pd patch refused: subpatches, graphs and abstractions nested more than "
                                        + std::to_string(nestingLimit) + " deep" },
        { PdReport::expressionRefused,
          "Pd patch refused: an expression nested more than " + std::to_string(expressionDepthLimit) + " deep" },
        { PdReport::templateRefused, "Pd patch refused: a data structure template that holds itself or nests more "
                                         "than " + std::to_string(templateNestingLimit) + " deep" },
        { PdReport::stackRefused, "Pd patch refused: messages or abstractions nested too deep for the stack" },
        { PdReport::memoryRefused,
          "Pd patch refused: it held more than " + std::to_string(memoryLimit >> 20) + " MB of memory" },
        { PdReport::patchMemoryRefused, "Pd patch refused: the Pd modules of this patch held more than "
                                            + std::to_string(patchMemoryLimit >> 20) + " MB of memory together" },
    };
    return texts;
}

const std::string& limitText(PdReport::Event event)
{
    const auto& texts = limitTexts();
    return std::find_if(texts.begin(), texts.end(), [event](const auto& entry) { return entry.first == event; })->second;
}

// Made before any instance runs, so that the audio thread can name them without allocating.
const std::string& memoryRefusedText() { return limitText(PdReport::memoryRefused); }
const std::string& patchMemoryRefusedText() { return limitText(PdReport::patchMemoryRefused); }

// Pure Data keeps every method as one generic function pointer and calls it with the arguments it declared.
template <typename To, typename From>
To asFunction(From function) noexcept
{
    return reinterpret_cast<To>(reinterpret_cast<void (*)()>(function));
}

// What the host's current call into Pure Data on this thread allows. Plain data, set and cleared by
// PdCallScope; Pure Data calls the hooks below on the same thread.
struct CallContext
{
    bool active = false;
    bool mayAllocate = false;
    bool tripped = false;
    PdReport* report = nullptr;
    const std::string* folder = nullptr;
    const std::atomic<bool>* abandon = nullptr;
    std::chrono::steady_clock::time_point deadline {};
};

thread_local CallContext context;
// The instance whose memory Pure Data makes and frees on this thread now: the one whose call runs, or the
// one the host works on outside a call. Pure Data does not say for whom it allocates.
thread_local PdReport* memoryOwner = nullptr;

// Room in a patch's account that this thread was granted for a large block and has not made yet. Granting
// takes the room at once, so that the modules of one patch, loading side by side, cannot all be granted the
// last of its cap before any of them has counted what it made; what is then made is counted against it.
struct PatchReservation
{
    PdReport* owner = nullptr;
    long long bytes = 0;
};
thread_local PatchReservation patchReservation;

// A grant never used (the block was not made after all) goes back when the thread is done for that instance.
void releasePatchReservation() noexcept
{
    auto& reserved = patchReservation;
    if (reserved.owner != nullptr && reserved.bytes > 0)
    {
        reserved.owner->accountedBytes.fetch_sub(reserved.bytes, std::memory_order_relaxed);
        reserved.owner->patchMemory->change(-reserved.bytes);
    }
    reserved = PatchReservation {};
}
std::atomic<bool> stoppingAll { false };
std::atomic<unsigned long long> backgroundRefusals { 0 };

// Where every patch's own folder lies. Pure Data's sound file threads ([readsf~], [writesf~]) open their files
// outside any call of ours, so they have no folder of their own: they may read inside this one.
std::once_flag scratchRootOnce;
std::string scratchRoot;
std::atomic<bool> scratchRootKnown { false };

bool isInside(std::string_view file, const std::string& folder)
{
    return ! folder.empty() && file.size() > folder.size() + 1 && file.compare(0, folder.size(), folder) == 0
           && file[folder.size()] == '/';
}

void refuse(PdReport::Event event, const std::string& prefix, const char* name) noexcept
{
    if (context.report == nullptr)
        return;
    context.report->raise(event);
    if (context.mayAllocate)
    {
        try
        {
            context.report->note(prefix + name);
        }
        catch (...)
        {
        }
    }
}

int guardCheck()
{
    auto& call = context;
    if (! call.active)
        return 0;
    // Stopped for good (its memory went past a cap): the signal chain stops too.
    if (call.tripped)
        return 1;
    const bool abandoned = (call.abandon != nullptr && call.abandon->load(std::memory_order_relaxed))
                           || stoppingAll.load(std::memory_order_relaxed);
    if (! abandoned && std::chrono::steady_clock::now() <= call.deadline)
    {
        // A load's loop that runs through no message box still lets an instance be made or freed meanwhile
        // (only where the load allows it, never on the audio thread).
        quillmere_pd_yield();
        return 0;
    }
    call.tripped = true;
    if (call.report != nullptr && ! abandoned)
        call.report->raise(PdReport::overTime);
    return 1;
}

// Stops the current call's messages at once.
void tripCall() noexcept
{
    context.tripped = true;
    quillmere_pd_guardtrip();
}

// How many more things the instance whose call runs on this thread may make; at least one, since a full instance
// is told by objectsFull(). Outside a call there is no cap (0).
long objectsLeft()
{
    if (! context.active || context.report == nullptr)
        return 0;
    return std::max(1L, static_cast<long>(objectLimit - context.report->objectsMade.load(std::memory_order_relaxed)));
}

// The caps by the codes of the patches of cmake/puredata/. A call on the audio thread may ask for less in one go
// than a load: what one method does there has to fit the call's time.
long capFor(int what)
{
    const bool audio = context.active && ! context.mayAllocate;
    switch (what)
    {
        case 0: return audio ? audioArrayPointLimit : arrayPointLimit;
        case 1: return audio ? audioSinesumLimit : sinesumLimit;
        case 2: return audio ? audioDelaySampleLimit : delaySampleLimit;
        case 3: return blockLimit;
        case 4: return cloneLimit;
        case 5: return objectsLeft();
        case 7: return nestingLimit;
        case 9: return expressionDepthLimit;
        case 10: return brokenBoxPortMargin;
        case 11: return templateNestingLimit;
        default: return 0;
    }
}

void limitRefused(int what)
{
    // Code 10 is a cap only, never a refusal.
    static constexpr std::array<PdReport::Event, 12> byCode {
        PdReport::arrayRefused,    PdReport::sinesumRefused,     PdReport::delayRefused,    PdReport::blockRefused,
        PdReport::cloneRefused,    PdReport::objectCountRefused, PdReport::selfLoadRefused, PdReport::nestingRefused,
        PdReport::stackRefused,    PdReport::expressionRefused,  PdReport::Event {},        PdReport::templateRefused,
    };
    if (context.report != nullptr && what >= 0 && what < static_cast<int>(byCode.size())
        && byCode[static_cast<std::size_t>(what)] != 0)
        context.report->raise(byCode[static_cast<std::size_t>(what)]);
}

// Lets nested messages, abstraction loads and the signal chain's sort use `budget` of this thread's stack below
// the caller (stacks grow down), until the floor is set to null again.
void keepStackWithin(std::size_t budget) noexcept
{
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    quillmere_pd_setstackfloor(reinterpret_cast<char*>(here - budget));
}

// Whether the instance whose call runs on this thread has put as many things on its canvases as it may.
int objectsFull()
{
    return context.active && context.report != nullptr
                   && context.report->objectsMade.load(std::memory_order_relaxed) >= objectLimit
               ? 1
               : 0;
}

// An object about to be made: refused once the instance is full (it is counted when it lands on a canvas).
int objectMaking()
{
    if (objectsFull() == 0)
        return 1;
    context.report->raise(PdReport::objectCountRefused);
    return 0;
}

void objectAdded()
{
    if (context.active && context.report != nullptr)
        context.report->objectsMade.fetch_add(1, std::memory_order_relaxed);
}

// The instance went past a cap: nothing large is made for it any more, its call's messages stop, and it is
// not run again.
void exceedMemory(PdReport& report, bool together) noexcept
{
    // The cap it went past first is the reason it gives.
    if (! report.memoryExceeded.load(std::memory_order_acquire))
    {
        if (together)
            report.patchMemoryExceeded.store(true, std::memory_order_release);
        report.memoryExceeded.store(true, std::memory_order_release);
        report.raise(together ? PdReport::patchMemoryRefused : PdReport::memoryRefused);
    }
    // Outside a call there are no messages to stop, and the thread's next call must not start stopped.
    if (context.active && context.report == &report)
        tripCall();
}

// Everything Pure Data allocates and frees for an instance counts against it and against its patch's
// account, whichever thread or step of its life it happens in (loading, switching its processing on, its
// calls, closing and freeing it); what the instance counted in the account leaves it with the instance, so
// memory made in one step and freed in another never unbalances the account.
void memoryChange(long long delta)
{
    auto* owner = memoryOwner;
    if (owner == nullptr)
        return;
    const auto held = owner->heldBytes.fetch_add(delta, std::memory_order_relaxed) + delta;
    long long together = 0;
    long long added = delta;
    if (owner->patchMemory != nullptr && ! owner->closing.load(std::memory_order_relaxed))
    {
        // What a grant already took from the patch's account is not taken again.
        if (auto& reserved = patchReservation; delta > 0 && reserved.owner == owner && reserved.bytes > 0)
        {
            const auto used = std::min(delta, reserved.bytes);
            reserved.bytes -= used;
            added -= used;
        }
        owner->accountedBytes.fetch_add(added, std::memory_order_relaxed);
        together = owner->patchMemory->change(added);
    }
    if (delta <= 0)
        return;
    if (held > memoryLimit)
        exceedMemory(*owner, false);
    // The module whose memory takes the patch past its cap is the one stopped; one that only makes a little
    // while a stopped module's memory still waits to be freed is not.
    else if (together > patchMemoryLimit && together - added <= patchMemoryLimit)
        exceedMemory(*owner, true);
}

// Asked before Pure Data makes a large block a patch asked for (an array's points, a delay line): nothing is
// made for an instance past its cap, nor what would take it or its patch past one.
int mayHold(double bytes)
{
    auto* owner = memoryOwner;
    if (owner == nullptr)
        return 1;
    releasePatchReservation();
    if (owner->memoryExceeded.load(std::memory_order_acquire))
        return 0;
    if (static_cast<double>(owner->heldBytes.load(std::memory_order_relaxed)) + bytes > static_cast<double>(memoryLimit))
    {
        exceedMemory(*owner, false);
        return 0;
    }
    if (owner->patchMemory == nullptr)
        return 1;
    // What an instance makes while it closes is not counted for its patch, so it is granted nothing.
    if (owner->closing.load(std::memory_order_relaxed))
    {
        if (static_cast<double>(owner->patchMemory->held()) + bytes <= static_cast<double>(patchMemoryLimit))
            return 1;
        exceedMemory(*owner, true);
        return 0;
    }
    // Within the instance's cap, so a few hundred megabytes at most.
    const auto wanted = static_cast<long long>(std::ceil(std::max(bytes, 0.0)));
    if (owner->patchMemory->change(wanted) > patchMemoryLimit)
    {
        owner->patchMemory->change(-wanted);
        exceedMemory(*owner, true);
        return 0;
    }
    owner->accountedBytes.fetch_add(wanted, std::memory_order_relaxed);
    patchReservation = PatchReservation { owner, wanted };
    return 1;
}

void untilStopped()
{
    if (context.report != nullptr)
        context.report->raise(PdReport::loopStopped);
}

// Pure Data may read a regular file inside the patch's own folder; nothing else, and never write.
int fileAccess(const char* path, int forWriting)
{
    if (path == nullptr)
        return 0;
    const bool background = ! context.active;
    if (background && (forWriting != 0 || ! scratchRootKnown.load(std::memory_order_acquire)))
    {
        backgroundRefusals.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    if (! background && context.folder == nullptr)
        return 0;
    if (forWriting != 0)
    {
        refuse(PdReport::fileRefused, filePrefix + "write ", path);
        return 0;
    }
    std::array<char, PATH_MAX> resolved {};
    // A file that is not there is only not found: Pure Data looks in several places for what a patch names.
    if (::realpath(path, resolved.data()) == nullptr)
        return 0;
    struct stat status {};
    const bool inside = isInside(resolved.data(), background ? scratchRoot : *context.folder);
    if (inside && ::stat(resolved.data(), &status) == 0 && S_ISREG(status.st_mode))
        return 1;
    if (background)
        backgroundRefusals.fetch_add(1, std::memory_order_relaxed);
    refuse(PdReport::fileRefused, filePrefix + "read ", path);
    return 0;
}

t_pd* refusedObject(t_symbol* name, int, t_atom*)
{
    refuse(PdReport::objectRefused, objectPrefix, name != nullptr ? name->s_name : "?");
    return nullptr;
}

using Creator = t_pd* (*)(t_symbol*, int, t_atom*);
Creator originalFileObject = nullptr;

// [file split], [file join], [file splitext] and [file splitname] only take paths apart and put them together.
t_pd* fileObject(t_symbol* name, int argc, t_atom* argv)
{
    const char* verb = argc > 0 && argv[0].a_type == A_SYMBOL ? argv[0].a_w.w_symbol->s_name : "handle";
    for (const char* harmless : { "split", "join", "splitext", "splitname" })
        if (std::strcmp(verb, harmless) == 0 && originalFileObject != nullptr)
            return originalFileObject(name, argc, argv);
    const std::string full = std::string("file ") + verb;
    refuse(PdReport::objectRefused, objectPrefix, full.c_str());
    return nullptr;
}

using DspMethod = void (*)(t_pd*, t_symbol*, int, t_atom*);
DspMethod originalDsp = nullptr;

using PopMethod = void (*)(t_pd*, t_floatarg);
PopMethod originalPop = nullptr;

// A canvas a file opens inside another and leaves open (a "#N canvas" with no "#X restore") is popped when
// the load ends, and one a file closes with "#X pop" is popped the same way; Pure Data then puts it neither on
// the canvas it was made in nor in the instance's list of canvases, so nothing would ever free it: it would
// outlive its instance with everything on it, past every account. Such a canvas (not yet a box of its owner,
// nor the top of a file) is closed as "#X restore" closes a subpatch instead, so that it lies on its owner and
// is freed with it.
// Any other canvas is popped without showing it, whatever the pop asks: Pure Data pops the top of every file it
// opens as shown, which builds an editor and spells out the text of every box on it, reallocating the text once
// an atom (a box of a million atoms is a million reallocations); this host has no window to show it in.
void closingPop(t_pd* target, t_symbol*, int, t_atom*)
{
    auto* canvas = reinterpret_cast<t_canvas*>(target);
    const bool loose = s__X.s_thing == target && canvas->gl_owner != nullptr && canvas->gl_obj.te_binbuf == nullptr
                       && canvas->gl_env == nullptr;
    if (! loose)
    {
        originalPop(target, 0.0f);
        return;
    }
    std::array<t_atom, 3> box {};
    SETFLOAT(&box[0], 0.0f);
    SETFLOAT(&box[1], 0.0f);
    SETSYMBOL(&box[2], gensym("pd"));
    canvas_restore(canvas, gensym("restore"), static_cast<int>(box.size()), box.data());
}

void refusedPdMessage(t_pd*, t_symbol* selector, int, t_atom*)
{
    // Many patches switch processing on when they load; the host has done so already.
    if (selector != nullptr && std::strcmp(selector->s_name, "dsp") == 0)
        return;
    const std::string name = std::string("pd ") + (selector != nullptr ? selector->s_name : "?");
    refuse(PdReport::messageRefused, messagePrefix, name.c_str());
}

// Canvas messages that free or rewire objects would do so under the very objects whose code sends them (a
// message box clearing its own canvas frees the box while it runs), and closing its own window would free
// the canvas the module still holds.
void refusedCanvasMessage(t_pd*, t_symbol* selector, int, t_atom*)
{
    refuse(PdReport::messageRefused, messagePrefix, selector != nullptr ? selector->s_name : "?");
}

t_methodentry* findMethod(t_class* owner, const char* name)
{
    auto* symbol = gensym(name);
    for (int i = 0; i < owner->c_nmethod; ++i)
        if (owner->c_methods[0][i].me_name == symbol)
            return &owner->c_methods[0][i];
    return nullptr;
}

void takeOver(t_methodentry& method, t_gotfn function)
{
    method.me_fun = function;
    std::fill(std::begin(method.me_arg), std::end(method.me_arg), static_cast<unsigned char>(A_NULL));
    method.me_arg[0] = A_GIMME;
}
} // namespace

void PdReport::note(const std::string& text)
{
    std::lock_guard lock(notesLock);
    if (std::find(noted.begin(), noted.end(), text) == noted.end() && noted.size() < 32)
        noted.push_back(text);
}

std::vector<std::string> PdReport::notes() const
{
    std::lock_guard lock(notesLock);
    return noted;
}

PdReport::~PdReport()
{
    if (patchMemory != nullptr)
        patchMemory->change(-accountedBytes.load(std::memory_order_acquire));
}

const char* PdReport::dropReason() const noexcept
{
    if (! memoryExceeded.load(std::memory_order_acquire))
        return nullptr;
    return patchMemoryExceeded.load(std::memory_order_acquire) ? patchMemoryRefusedText().c_str()
                                                               : memoryRefusedText().c_str();
}

PdMemoryOwner::PdMemoryOwner(PdReport& report) noexcept : previousOwner(memoryOwner) { memoryOwner = &report; }

PdMemoryOwner::~PdMemoryOwner()
{
    releasePatchReservation();
    memoryOwner = previousOwner;
}

PdCallScope::PdCallScope(PdReport* report, const std::string* readableFolder, std::chrono::steady_clock::duration budget,
                         const std::atomic<bool>* abandon, bool mayAllocate) noexcept
    : previousOwner(memoryOwner)
{
    memoryOwner = report;
    auto& call = context;
    call.active = true;
    call.mayAllocate = mayAllocate;
    call.tripped = false;
    call.report = report;
    call.folder = readableFolder;
    call.abandon = abandon;
    call.deadline = std::chrono::steady_clock::now() + budget;
    quillmere_pd_guardreset();
    // A call that may allocate is a load, on a compile thread sized for it; the others run on the host's audio
    // thread.
    keepStackWithin(mayAllocate ? loadStackBudget : audioCallStackBudget);
}

PdCallScope::~PdCallScope()
{
    releasePatchReservation();
    memoryOwner = previousOwner;
    context = CallContext {};
    quillmere_pd_guardreset();
    quillmere_pd_setstackfloor(nullptr);
}

bool PdCallScope::stopped() const noexcept { return context.tripped; }

OverrunWindow::OverrunWindow(double sampleRate) noexcept
    : windowFrames(static_cast<long long>(std::max(1.0, sampleRate) * static_cast<double>(overrunWindow.count())))
{
}

bool OverrunWindow::count(long long frames, bool overran, std::chrono::nanoseconds callTime) noexcept
{
    now += frames;
    if (! overran)
        return false;
    const auto further = std::max<long long>(0, callTime / overrunWeight);
    recent[next] = { now, static_cast<int>(std::min<long long>(overrunsToDrop, 1 + further)) };
    next = (next + 1) % recent.size();
    int within = 0;
    for (const auto& overrun : recent)
        if (overrun.weight > 0 && now - overrun.at < windowFrames)
            within += overrun.weight;
    return within >= overrunsToDrop;
}

// The tables below are never destroyed: a compile thread still setting up the library when the host quits
// reads them after the process's exit handlers have run.
const std::vector<std::string>& refusedCanvasMessages()
{
    static const auto* names = new std::vector<std::string> {
        "menuclose", "clear", "cut",  "disconnect", "paste-replace", "triggerize", "undo",
        "redo",      "key",   "mouse", "mouseup",   "motion",        "read",
    };
    return *names;
}

const std::vector<std::string>& refusedPdObjects()
{
    static const auto* names = new std::vector<std::string> {
        "netsend",     "netreceive",     "pd~",         "openpanel",   "savepanel",
        "file handle", "file define",    "file which",  "file glob",   "file stat",
        "file size",   "file isfile",    "file isdirectory", "file mkdir", "file delete",
        "file copy",   "file move",
    };
    return *names;
}

void installPdSandbox()
{
    // Later instances copy their method tables from the first, the main instance.
    libpd_set_instance(&pd_maininstance);
    sys_lock();
    pd_globallock();

    // Every message to "pd" acts on the process (quitting, opening files, audio and MIDI devices, search
    // paths, preferences on disk) or on the editor; none is a patch's business inside a plug-in.
    if (auto* dsp = findMethod(glob_pdobject, "dsp"))
        originalDsp = asFunction<DspMethod>(dsp->me_fun);
    for (int i = 0; i < glob_pdobject->c_nmethod; ++i)
        takeOver(glob_pdobject->c_methods[0][i], asFunction<t_gotfn>(refusedPdMessage));

    for (const auto& name : refusedCanvasMessages())
        if (auto* method = findMethod(canvas_class, name.c_str()))
            takeOver(*method, asFunction<t_gotfn>(refusedCanvasMessage));
    if (auto* pop = findMethod(canvas_class, "pop"))
    {
        originalPop = asFunction<PopMethod>(pop->me_fun);
        takeOver(*pop, asFunction<t_gotfn>(closingPop));
    }

    for (const auto& name : refusedPdObjects())
    {
        if (auto* method = findMethod(pd_objectmaker, name.c_str()))
            takeOver(*method, asFunction<t_gotfn>(refusedObject));
        else
            class_addcreator(asFunction<t_newmethod>(refusedObject), gensym(name.c_str()), A_GIMME, A_NULL);
    }
    if (auto* method = findMethod(pd_objectmaker, "file"))
    {
        originalFileObject = asFunction<Creator>(method->me_fun);
        takeOver(*method, asFunction<t_gotfn>(fileObject));
    }

    quillmere_pd_guardcheck = guardCheck;
    quillmere_pd_untilstopped = untilStopped;
    quillmere_pd_fileaccess = fileAccess;
    quillmere_pd_refused = limitRefused;
    quillmere_pd_memorychange = memoryChange;
    quillmere_pd_objectmaking = objectMaking;
    quillmere_pd_objectadded = objectAdded;
    quillmere_pd_objectsfull = objectsFull;
    quillmere_pd_caphook = capFor;
    quillmere_pd_mayholdhook = mayHold;
    memoryRefusedText();

    pd_globalunlock();
    sys_unlock();
}

void switchPdProcessing(bool on)
{
    if (originalDsp == nullptr)
        return;
    t_atom argument;
    SETFLOAT(&argument, on ? 1.0f : 0.0f);
    // Sorting the signal chain recurses once per object in series: it keeps to the stack a load may use.
    keepStackWithin(loadStackBudget);
    sys_lock();
    originalDsp(nullptr, gensym("dsp"), 1, &argument);
    sys_unlock();
    quillmere_pd_setstackfloor(nullptr);
}

void setPdScratchRoot(const std::string& folder)
{
    std::call_once(scratchRootOnce, [&folder] {
        std::array<char, PATH_MAX> resolved {};
        if (::realpath(folder.c_str(), resolved.data()) == nullptr)
            return;
        scratchRoot = resolved.data();
        scratchRootKnown.store(true, std::memory_order_release);
    });
}

void stopAllPdCalls() noexcept { stoppingAll.store(true); }

unsigned long long refusedBackgroundFileAccesses() noexcept { return backgroundRefusals.load(); }

std::string describePdReport(unsigned events, const std::vector<std::string>& notes)
{
    std::vector<std::string> parts;
    const auto hasNote = [&notes](const std::string& prefix) {
        return std::any_of(notes.begin(), notes.end(), [&prefix](const auto& note) { return note.rfind(prefix, 0) == 0; });
    };
    for (const auto* prefix : { &objectPrefix, &messagePrefix, &filePrefix })
        for (const auto& note : notes)
            if (note.rfind(*prefix, 0) == 0)
                parts.push_back(note);
    if ((events & PdReport::objectRefused) != 0 && ! hasNote(objectPrefix))
        parts.push_back("Pd object not allowed");
    if ((events & PdReport::messageRefused) != 0 && ! hasNote(messagePrefix))
        parts.push_back("Pd message not allowed");
    if ((events & PdReport::fileRefused) != 0 && ! hasNote(filePrefix))
        parts.push_back("Pd file access not allowed");
    for (const auto& [event, text] : limitTexts())
        if ((events & event) != 0)
            parts.push_back(text);
    if ((events & PdReport::loopStopped) != 0)
        parts.push_back("Pd loop stopped: [until] ran " + std::to_string(untilLimit) + " times for one message");
    if ((events & PdReport::overTime) != 0)
        parts.push_back("Pd patch stopped: its messages ran past their time limit");

    std::string text;
    for (const auto& part : parts)
        text += (text.empty() ? "" : "; ") + part;
    return text;
}

} // namespace pd
