#pragma once

#include "processors/AudioThreadHandover.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace Vostrelle::Quillmere::Processors
{

// Memory a module's audio thread works in, made off the audio thread (message thread or compile worker)
// and handed over through an AudioThreadHandover, with the memory in use kept here and the preparing side
// serialised, so the audio thread neither allocates nor frees.
template <typename Memory>
class PreparedMemoryHandover
{
public:
    PreparedMemoryHandover() = default;
    PreparedMemoryHandover(const PreparedMemoryHandover&) = delete;
    PreparedMemoryHandover& operator=(const PreparedMemoryHandover&) = delete;

    // Preparing side: hands `fresh` to the audio thread. Memory that was waiting and never taken, or that
    // the audio thread gave back, is freed here.
    void publish(std::unique_ptr<Memory> fresh)
    {
        const std::lock_guard lock(publishMutex);
        handover.offer(std::move(fresh));
        published.store(true, std::memory_order_relaxed);
    }

    // Preparing side: frees memory the audio thread has given back, so that it is not kept until the next
    // publish.
    void freeReturned()
    {
        const std::lock_guard lock(publishMutex);
        handover.freeReturned();
    }

    // Whether anything was ever published; any thread.
    bool hasPublished() const noexcept { return published.load(std::memory_order_relaxed); }

    // Audio thread: whether new memory waits to be taken.
    bool isWaiting() const noexcept { return handover.isWaiting(); }

    // Audio thread: takes the waiting memory in place of the memory in use, which goes back for the
    // preparing side to free. Returns the memory taken, or null when nothing was waiting.
    Memory* adopt() noexcept { return handover.adopt(inUse) ? inUse.get() : nullptr; }

    // Audio thread: the memory taken last; null before the first adoption.
    Memory* current() const noexcept { return inUse.get(); }

private:
    AudioThreadHandover<Memory> handover;
    // Audio thread; freed with the handover once no thread can reach the module any more.
    std::unique_ptr<Memory> inUse;
    // Serialises the preparing side; the audio thread never takes it.
    std::mutex publishMutex;
    std::atomic<bool> published { false };
};

} // namespace Vostrelle::Quillmere::Processors
