#pragma once

#include <cstddef>

namespace Vostrelle::Testing
{

// Counts the heap allocations and frees that the calling thread makes while the counter is armed on it.
// The executable that links quillmere_test_support has its global operator new and delete replaced so that
// every allocation passes through here; other threads are not counted, so a test can arm it on a thread
// standing in for the audio thread while the rest of the process carries on.
//
// Nothing that allocates (gtest assertions, strings) belongs inside an armed stretch: read the counts
// after disarming.
class AllocationCounter
{
public:
    // Starts counting on this thread from zero.
    static void arm() noexcept;
    // Stops counting on this thread; the counts keep their values until the next arm.
    static void disarm() noexcept;

    static std::size_t allocations() noexcept;
    static std::size_t deallocations() noexcept;
};

// Arms the counter on the constructing thread for its lifetime.
class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept { AllocationCounter::arm(); }
    ~ScopedAllocationCount() { AllocationCounter::disarm(); }

    ScopedAllocationCount(const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator=(const ScopedAllocationCount&) = delete;
};

} // namespace Vostrelle::Testing
