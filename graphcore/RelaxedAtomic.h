#pragma once

#include <atomic>

namespace Vostrelle::GraphCore
{

// A plain value that one thread may write while another reads or writes it: every access is a relaxed atomic
// one, so each side sees some whole value that was stored, and nothing is ordered against other memory. It
// reads and assigns as the plain type does, so that the structs holding such values keep their shape, and a
// copy copies the value.
//
// Built from a plain value only explicitly: were the conversion implicit both ways, `ready ? setting : 0.0f`
// could not pick a type.
template <typename T>
class RelaxedAtomic
{
    static_assert(std::atomic<T>::is_always_lock_free, "the audio thread reads and writes these values");

public:
    constexpr RelaxedAtomic() noexcept = default;
    constexpr explicit RelaxedAtomic(T initial) noexcept : stored(initial) {}
    RelaxedAtomic(const RelaxedAtomic& other) noexcept : stored(other.load()) {}

    RelaxedAtomic& operator=(const RelaxedAtomic& other) noexcept
    {
        store(other.load());
        return *this;
    }

    RelaxedAtomic& operator=(T next) noexcept
    {
        store(next);
        return *this;
    }

    operator T() const noexcept { return load(); }

    T load() const noexcept { return stored.load(std::memory_order_relaxed); }
    void store(T next) noexcept { stored.store(next, std::memory_order_relaxed); }

private:
    std::atomic<T> stored {};
};

} // namespace Vostrelle::GraphCore
