#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace Vostrelle::GraphCore
{

struct NodeProcessor;

// A mutex that knows which thread holds it, so that code which may run either inside or outside a region
// that holds it (a structure edit made during a restore, say) neither takes it twice nor goes without it.
class OwnedMutex
{
public:
    void lock()
    {
        mutex.lock();
        owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    bool try_lock()
    {
        if (! mutex.try_lock())
            return false;
        owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }
    void unlock() noexcept
    {
        owner.store({}, std::memory_order_relaxed);
        mutex.unlock();
    }
    // Only the holder can see itself here: another thread's answer may be stale, never a false "mine".
    bool isHeldByCurrentThread() const noexcept
    {
        return owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

private:
    std::mutex mutex;
    std::atomic<std::thread::id> owner {};
};

// The locks that order a change of a module's structure with everyone who reads it. Installed by the owner of
// a patch on its top-level graph (Graph::shareStructureLocks) and handed down to every nested level, so that
// a module at any depth is guarded by the same locks. `enter` takes them in the owner's lock order (the
// plug-in: its view lock, then its state lock), skipping what the calling thread holds already, and returns
// what it took for `leave` to give back.
class StructureLocks
{
public:
    virtual ~StructureLocks() = default;
    virtual std::uint32_t enter() = 0;
    virtual void leave(std::uint32_t taken) noexcept = 0;
};

// A module's structure is its pins, pin groups and layouts, its pin families, its parameter table (which
// parameters exist, their texts, choices and pins), its parameter sections, and the binding tables the
// compile worker records. Once the module has joined a graph, every change of it runs inside a
// ModuleStructureEdit: the edit holds the graph's structure locks, and the notices the change gives (the
// graph's listeners, the module's onPinLayoutChanged and onStatusChanged hooks, whatever was handed to
// afterModuleStructureEdit) run once the outermost edit of the thread has released them, since listeners and
// hooks take locks of their own. A module that a removal or a restore took out of its graph still takes them:
// a view may show it until the window follows, and the frames read it. Edits nest on one thread; an edit of a
// module that never joined a graph, or of a graph nobody installed locks on, takes nothing but still defers its
// notices. Never open one while holding a graph's structure mutex: it is taken after the structure locks.
class ModuleStructureEdit
{
public:
    explicit ModuleStructureEdit(const NodeProcessor& module);
    ~ModuleStructureEdit();

    ModuleStructureEdit(const ModuleStructureEdit&) = delete;
    ModuleStructureEdit& operator=(const ModuleStructureEdit&) = delete;

private:
    void open(std::shared_ptr<StructureLocks> locks);

    std::shared_ptr<StructureLocks> held;
    std::uint32_t taken = 0;
};

// Runs `action` now, or, on a thread inside a ModuleStructureEdit, once its outermost edit has released its
// locks (in the order the actions came).
void afterModuleStructureEdit(std::function<void()> action);
bool isInsideModuleStructureEdit() noexcept;

} // namespace Vostrelle::GraphCore
