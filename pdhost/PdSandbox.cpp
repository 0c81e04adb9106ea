#include "PdSandbox.h"

extern "C"
{
#include "m_pd.h"
#include "m_imp.h"
#include "z_libpd.h"

extern t_class* canvas_class;

// The hooks cmake/puredata-guard.patch adds to Pure Data's source.
extern int (*quillmere_pd_guardcheck)(void);
extern void (*quillmere_pd_untilstopped)(void);
extern int (*quillmere_pd_fileaccess)(const char* path, int forwriting);
void quillmere_pd_guardreset(void);
int quillmere_pd_stopped(void);
}

#include <algorithm>
#include <array>
#include <climits>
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
std::atomic<bool> stoppingAll { false };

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
    const bool abandoned = (call.abandon != nullptr && call.abandon->load(std::memory_order_relaxed))
                           || stoppingAll.load(std::memory_order_relaxed);
    if (! abandoned && std::chrono::steady_clock::now() <= call.deadline)
        return 0;
    call.tripped = true;
    if (call.report != nullptr && ! abandoned)
        call.report->raise(PdReport::overTime);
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
        return 0;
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

void refusedPdMessage(t_pd*, t_symbol* selector, int, t_atom*)
{
    // Many patches switch processing on when they load; the host has done so already.
    if (selector != nullptr && std::strcmp(selector->s_name, "dsp") == 0)
        return;
    const std::string name = std::string("pd ") + (selector != nullptr ? selector->s_name : "?");
    refuse(PdReport::messageRefused, messagePrefix, name.c_str());
}

// A patch closing its own window would free the canvas the module still holds.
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

PdCallScope::PdCallScope(PdReport* report, const std::string* readableFolder, std::chrono::steady_clock::duration budget,
                         const std::atomic<bool>* abandon, bool mayAllocate) noexcept
{
    auto& call = context;
    call.active = true;
    call.mayAllocate = mayAllocate;
    call.tripped = false;
    call.report = report;
    call.folder = readableFolder;
    call.abandon = abandon;
    call.deadline = std::chrono::steady_clock::now() + budget;
    quillmere_pd_guardreset();
}

PdCallScope::~PdCallScope()
{
    context = CallContext {};
    quillmere_pd_guardreset();
}

bool PdCallScope::stopped() const noexcept { return context.tripped; }

const std::vector<std::string>& refusedPdObjects()
{
    static const std::vector<std::string> names {
        "netsend",     "netreceive",     "pd~",         "openpanel",   "savepanel",
        "file handle", "file define",    "file which",  "file glob",   "file stat",
        "file size",   "file isfile",    "file isdirectory", "file mkdir", "file delete",
        "file copy",   "file move",
    };
    return names;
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

    if (auto* close = findMethod(canvas_class, "menuclose"))
        takeOver(*close, asFunction<t_gotfn>(refusedCanvasMessage));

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

    pd_globalunlock();
    sys_unlock();
}

void switchPdProcessing(bool on)
{
    if (originalDsp == nullptr)
        return;
    t_atom argument;
    SETFLOAT(&argument, on ? 1.0f : 0.0f);
    sys_lock();
    originalDsp(nullptr, gensym("dsp"), 1, &argument);
    sys_unlock();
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
