#include "PdBase.h"

extern "C"
{
#include "z_libpd.h"
#include "s_stuff.h"
}

#include <array>
#include <climits>
#include <cstdlib>
#include <mutex>

namespace pd
{
namespace
{
// Pure Data prints its banner and every object it could not create; the module shows its own status.
void discardPrint(const char*) {}

// Creating, configuring, opening into, closing and freeing instances happen one at a time in the process.
// Pure Data upgrades its global lock from a read lock in two steps, and much of its loader state (the stack
// of canvases being built, the last canvas popped) is process-wide, not per instance. Never taken on the
// audio thread, which only processes and sends values under Pure Data's own locks.
std::mutex& lifecycleLock()
{
    static std::mutex lock;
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
    });
}
} // namespace

PdBase::PdBase()
{
    initialiseLibpdOnce();
    std::lock_guard lock(lifecycleLock());
    instance = libpd_new_instance();
}

PdBase::~PdBase()
{
    if (instance != nullptr)
    {
        std::lock_guard lock(lifecycleLock());
        select();
        libpd_free_instance(instance);
    }
}

void PdBase::select() const noexcept { libpd_set_instance(instance); }

bool PdBase::init(int inputChannels, int outputChannels, int sampleRate, bool queued)
{
    if (instance == nullptr || queued)
        return false;
    std::lock_guard lock(lifecycleLock());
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

    PdCallScope call(&refusals, &readableFolder, timeLimit, abandon, true);
    {
        std::lock_guard lock(lifecycleLock());
        select();
        // "$0" is not asked for: Pure Data answers it by pushing and popping the patch's canvas, which leaves a
        // process-wide "last popped" pointer at the canvas; once the patch is closed, the next file opened that
        // makes no canvas of its own would send "loadbang" through that stale pointer.
        patch.handle = libpd_openfile(fileName.c_str(), folder.c_str());
    }
    if (patch.handle != nullptr && ! call.stopped())
    {
        select();
        sys_lock();
        pd_vmess(static_cast<t_pd*>(patch.handle), gensym("loadbang"), "f", 0.0);
        sys_unlock();
    }
    stoppedWhileLoading = call.stopped();
    return patch;
}

void PdBase::closePatch(Patch& patch)
{
    if (instance == nullptr || patch.handle == nullptr)
        return;
    std::lock_guard lock(lifecycleLock());
    select();
    libpd_closefile(patch.handle);
    patch.handle = nullptr;
}

void PdBase::computeAudio(bool on)
{
    if (instance == nullptr)
        return;
    std::lock_guard lock(lifecycleLock());
    select();
    switchPdProcessing(on);
}

void PdBase::sendFloat(const std::string& receiver, float value)
{
    if (instance == nullptr)
        return;
    select();
    PdCallScope call(&refusals, &readableFolder, audioCallBudget, nullptr, false);
    libpd_float(receiver.c_str(), value);
}

_symbol* PdBase::prepareReceiver(const std::string& receiver)
{
    if (instance == nullptr)
        return nullptr;
    std::lock_guard lock(lifecycleLock());
    select();
    sys_lock();
    auto* symbol = gensym(receiver.c_str());
    sys_unlock();
    return symbol;
}

void PdBase::sendFloat(_symbol* receiver, float value) noexcept
{
    if (instance == nullptr || receiver == nullptr)
        return;
    select();
    PdCallScope call(&refusals, &readableFolder, audioCallBudget, nullptr, false);
    sys_lock();
    // The patch may have no receiver of that name, or gain or lose one as it runs.
    if (receiver->s_thing != nullptr)
        pd_float(receiver->s_thing, value);
    sys_unlock();
}

bool PdBase::processFloat(int ticks, const float* input, float* output) noexcept
{
    if (instance == nullptr)
        return false;
    select();
    PdCallScope call(&refusals, &readableFolder, audioCallBudget, nullptr, false);
    // An instance past its memory cap is not run again.
    return libpd_process_float(ticks, input, output) == 0 && refusals.dropReason() == nullptr;
}

} // namespace pd
