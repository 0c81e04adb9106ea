#pragma once

#include <atomic>

namespace Vostrelle::GraphCore
{

// A pointer that one thread may repoint while others follow it: each store publishes what the pointee held
// before it (release), and each read sees a whole pointer and that pointee (acquire). It reads, compares
// and dereferences as the plain pointer does, so that its users keep their shape.
template <typename T>
class PublishedPointer
{
public:
    constexpr PublishedPointer() noexcept = default;
    constexpr explicit PublishedPointer(T* initial) noexcept : stored(initial) {}
    PublishedPointer(const PublishedPointer&) = delete;
    PublishedPointer& operator=(const PublishedPointer&) = delete;

    PublishedPointer& operator=(T* next) noexcept
    {
        stored.store(next, std::memory_order_release);
        return *this;
    }

    operator T*() const noexcept { return load(); }
    T* operator->() const noexcept { return load(); }
    T* load() const noexcept { return stored.load(std::memory_order_acquire); }

private:
    std::atomic<T*> stored { nullptr };
};

} // namespace Vostrelle::GraphCore
