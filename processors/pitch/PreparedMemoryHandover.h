#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Vostrelle::Quillmere::Processors
{

// Memory a module's audio thread works in, made off the audio thread (message thread or compile worker)
// and handed over with one pointer exchange, so the audio thread neither allocates nor frees.
//
// The exchange word holds either memory waiting for the audio thread (low bit set) or memory the audio
// thread has given back (low bit clear). Each side takes what is there with one exchange, so every block
// of memory has exactly one owner; what the preparing side gets back is freed there.
template <typename Memory>
class PreparedMemoryHandover
{
public:
    static_assert(alignof(Memory) >= 2, "the handover keeps a flag in the low bit");

    PreparedMemoryHandover() = default;
    PreparedMemoryHandover(const PreparedMemoryHandover&) = delete;
    PreparedMemoryHandover& operator=(const PreparedMemoryHandover&) = delete;

    // Only once no thread can reach the module any more.
    ~PreparedMemoryHandover()
    {
        delete inUse;
        delete untagged(exchange.load(std::memory_order_acquire));
    }

    // Preparing side: hands `fresh` to the audio thread. Memory that was waiting and never taken, or that
    // the audio thread gave back, is freed here.
    void publish(std::unique_ptr<Memory> fresh)
    {
        const std::lock_guard lock(publishMutex);
        const auto previous = exchange.exchange(reinterpret_cast<std::uintptr_t>(fresh.release()) | waitingFlag,
                                                std::memory_order_acq_rel);
        delete untagged(previous);
        published.store(true, std::memory_order_relaxed);
    }

    // Preparing side: frees memory the audio thread has given back, so that it is not kept until the next
    // publish. The audio thread only touches the word while memory waits, so a word without the flag
    // cannot change under the exchange.
    void freeReturned()
    {
        const std::lock_guard lock(publishMutex);
        auto word = exchange.load(std::memory_order_acquire);
        if (word != 0 && (word & waitingFlag) == 0 && exchange.compare_exchange_strong(word, 0, std::memory_order_acq_rel))
            delete untagged(word);
    }

    // Whether anything was ever published; any thread.
    bool hasPublished() const noexcept { return published.load(std::memory_order_relaxed); }

    // Audio thread: whether new memory waits to be taken.
    bool isWaiting() const noexcept { return (exchange.load(std::memory_order_acquire) & waitingFlag) != 0; }

    // Audio thread: takes the waiting memory in place of the memory in use, which goes back for the
    // preparing side to free. Returns the memory taken, or null when nothing was waiting.
    Memory* adopt() noexcept
    {
        if (! isWaiting())
            return nullptr;
        // Only the preparing side writes while memory waits, and it writes waiting memory only, so this
        // takes the newest of it.
        const auto taken = exchange.exchange(reinterpret_cast<std::uintptr_t>(inUse), std::memory_order_acq_rel);
        inUse = untagged(taken);
        return inUse;
    }

    // Audio thread: the memory taken last; null before the first adoption.
    Memory* current() const noexcept { return inUse; }

private:
    static constexpr std::uintptr_t waitingFlag = 1;

    static Memory* untagged(std::uintptr_t word) noexcept { return reinterpret_cast<Memory*>(word & ~waitingFlag); }

    std::atomic<std::uintptr_t> exchange { 0 };
    Memory* inUse = nullptr;
    // Serialises the preparing side; the audio thread never takes it.
    std::mutex publishMutex;
    std::atomic<bool> published { false };
};

} // namespace Vostrelle::Quillmere::Processors
