// The replaced global allocation functions. This file must be linked into an executable exactly once,
// which is why it is built as an object library rather than compiled into each test.
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace Vostrelle::Testing
{
namespace
{
// Replaces the global new and delete operators so that heap traffic can be counted per thread
// between arm and disarm. The new forms funnel into malloc or posix_memalign through allocate and
// allocateAligned, with the throwing forms adding a retry loop on top, while the delete forms end
// in release. The counters are thread-local, so no locking is needed, and a block freed on another
// thread is counted there, if that thread is armed. Call arm, run the code under test, then disarm
// before reading the totals.
struct ThreadCounts
{
    bool armed = false;
    std::size_t allocations = 0;
    std::size_t deallocations = 0;
};

// Plain data, so reaching it never runs an initialiser that could itself allocate.
constinit thread_local ThreadCounts counts;

// Runs before the underlying request, so the total is of attempts: a request that fails still
// counts.
void countAllocation() noexcept
{
    if (counts.armed)
        ++counts.allocations;
}

void countDeallocation(void* pointer) noexcept
{
    // Deleting null is legal and frees nothing, so it is left out of the total.
    if (pointer != nullptr && counts.armed)
        ++counts.deallocations;
}

void* allocate(std::size_t size) noexcept
{
    countAllocation();
    // malloc(0) may return null, which callers would take for exhaustion, so an empty request asks
    // for one byte.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept
{
    countAllocation();
    auto align = static_cast<std::size_t>(alignment);
    // posix_memalign rejects alignments that are not a multiple of the pointer size. With 8-byte
    // pointers, a request for 4 is raised to 8, while 64 passes unchanged.
    if (align < sizeof(void*))
        align = sizeof(void*);
    void* pointer = nullptr;
    if (posix_memalign(&pointer, align, size == 0 ? 1 : size) != 0)
        return nullptr;
    return pointer;
}

// Serves plain and aligned blocks alike, because memory from posix_memalign may be passed to free.
void release(void* pointer) noexcept
{
    countDeallocation(pointer);
    std::free(pointer);
}

void* allocateOrThrow(std::size_t size)
{
    for (;;)
    {
        if (auto* pointer = allocate(size))
            return pointer;
        // Fetched afresh on each pass, since a handler may install another or clear it. A handler
        // that returns without freeing memory leads to another attempt, and each attempt is
        // counted while armed.
        auto handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment)
{
    for (;;)
    {
        if (auto* pointer = allocateAligned(size, alignment))
            return pointer;
        auto handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}
} // namespace

// Zeroes the totals first, so arming again starts a new measurement instead of adding to the last.
// Only the calling thread is affected.
void AllocationCounter::arm() noexcept
{
    counts.allocations = 0;
    counts.deallocations = 0;
    counts.armed = true;
}

// Leaves the totals in place, so they can be read afterwards without the reading code adding to
// them.
void AllocationCounter::disarm() noexcept { counts.armed = false; }
std::size_t AllocationCounter::allocations() noexcept { return counts.allocations; }
std::size_t AllocationCounter::deallocations() noexcept { return counts.deallocations; }

} // namespace Vostrelle::Testing

using Vostrelle::Testing::allocateAlignedOrThrow;
using Vostrelle::Testing::allocateOrThrow;

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow(size, alignment); }

// Being noexcept, this form reports failure as null, so it goes straight to allocate instead of
// the throwing loop.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Vostrelle::Testing::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Vostrelle::Testing::allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Vostrelle::Testing::allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return Vostrelle::Testing::allocateAligned(size, alignment);
}

void operator delete(void* pointer) noexcept { Vostrelle::Testing::release(pointer); }
void operator delete[](void* pointer) noexcept { Vostrelle::Testing::release(pointer); }
// The size is not needed, because free finds the extent of the block by itself.
void operator delete(void* pointer, std::size_t) noexcept { Vostrelle::Testing::release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { Vostrelle::Testing::release(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { Vostrelle::Testing::release(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { Vostrelle::Testing::release(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { Vostrelle::Testing::release(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { Vostrelle::Testing::release(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { Vostrelle::Testing::release(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { Vostrelle::Testing::release(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    Vostrelle::Testing::release(pointer);
}
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept
{
    Vostrelle::Testing::release(pointer);
}
