#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vostrelle::Quillmere::Processors
{

// Hands an object that was made off the audio thread (a delay line, a table) to the audio thread, and the
// object it replaces back, without either side allocating, freeing or waiting for the other.
//
// The word holds one pointer. With its low bit set it is a new object waiting for the audio thread; without
// it, an object the audio thread has given back. Each side takes what is there with one exchange, so every
// object has exactly one owner at any time, and only the preparing side ever frees one.
//
// The preparing side is any thread but the audio thread, one at a time (the owner serialises it); the audio
// side is the thread that runs the module.
template <typename Object>
class AudioThreadHandover
{
    static_assert(alignof(Object) >= 2, "the handover keeps its flag in the pointer's low bit");

public:
    AudioThreadHandover() = default;
    AudioThreadHandover(const AudioThreadHandover&) = delete;
    AudioThreadHandover& operator=(const AudioThreadHandover&) = delete;

    // Only once nothing runs the module any more.
    ~AudioThreadHandover() { delete untagged(word.load(std::memory_order_acquire)); }

    // Preparing side: puts `fresh` up for the audio thread. What it displaces is an offer the audio thread
    // never took or an object it gave back: either way no longer in use, and freed here.
    void offer(std::unique_ptr<Object> fresh)
    {
        const auto previous =
            word.exchange(reinterpret_cast<std::uintptr_t>(fresh.release()) | waitingFlag, std::memory_order_acq_rel);
        delete untagged(previous);
    }

    // Preparing side: frees an object the audio thread has given back, so that it is not kept until the next
    // offer. The audio side only writes while an offer waits, so a word without the flag cannot change under
    // the exchange.
    void freeReturned()
    {
        auto value = word.load(std::memory_order_acquire);
        if (value != 0 && (value & waitingFlag) == 0 && word.compare_exchange_strong(value, 0, std::memory_order_acq_rel))
            delete untagged(value);
    }

    // Audio side: whether an offer waits to be taken.
    bool isWaiting() const noexcept { return (word.load(std::memory_order_acquire) & waitingFlag) != 0; }

    // Audio side: when an offer waits, `current` takes it and the object `current` held is left for the
    // preparing side to free. True when something was taken.
    bool adopt(std::unique_ptr<Object>& current) noexcept
    {
        if (! isWaiting())
            return false;
        // Only the preparing side writes while an offer waits, and it writes offers only, so this takes the
        // newest of them.
        const auto taken = word.exchange(reinterpret_cast<std::uintptr_t>(current.release()), std::memory_order_acq_rel);
        current.reset(untagged(taken)); // `current` was released just above: nothing is freed here
        return true;
    }

private:
    static constexpr std::uintptr_t waitingFlag = 1;

    static Object* untagged(std::uintptr_t value) noexcept { return reinterpret_cast<Object*>(value & ~waitingFlag); }

    std::atomic<std::uintptr_t> word { 0 };
};

// Whether a parameter change may allocate where it arrives. User edits and applied state (restores,
// variants) arrive on the message thread. Host automation and values driven along parameter edges may
// arrive on the audio thread, where nothing may be made: such a change is only recorded, and the memory
// follows at the module's next preparation off the audio thread.
inline bool parameterChangeMayAllocate(int source) noexcept
{
    return source == GraphCore::ParameterChangeUser || source == GraphCore::ParameterChangeStateApplied;
}

} // namespace Vostrelle::Quillmere::Processors
