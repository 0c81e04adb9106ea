#include "processors/pitch/PreparedMemoryHandover.h"

#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Testing::AllocationCounter;

namespace
{

// Counts the blocks alive, so a test sees who frees what.
struct CountedMemory
{
    explicit CountedMemory(int tag, int& aliveCount) : id(tag), alive(aliveCount) { ++alive; }
    ~CountedMemory() { --alive; }

    int id;
    int& alive;
};

// The preparing side hands memory over and frees what comes back; the audio side only exchanges pointers,
// takes the newest memory and never allocates or frees.
TEST(PreparedMemoryHandover, TheAudioSideTakesTheNewestAndNeverFrees)
{
    int alive = 0;
    {
        PreparedMemoryHandover<CountedMemory> handover;
        EXPECT_FALSE(handover.hasPublished());
        EXPECT_EQ(handover.adopt(), nullptr);

        handover.publish(std::make_unique<CountedMemory>(1, alive));
        handover.publish(std::make_unique<CountedMemory>(2, alive)); // 1 was never taken: freed here
        EXPECT_EQ(alive, 1);
        EXPECT_TRUE(handover.hasPublished());

        AllocationCounter::arm();
        const bool waiting = handover.isWaiting();
        const auto* taken = handover.adopt();
        const auto* again = handover.adopt();
        AllocationCounter::disarm();
        EXPECT_EQ(AllocationCounter::allocations() + AllocationCounter::deallocations(), 0u);
        EXPECT_TRUE(waiting);
        ASSERT_NE(taken, nullptr);
        EXPECT_EQ(taken->id, 2);
        EXPECT_EQ(again, nullptr);
        EXPECT_EQ(handover.current(), taken);

        handover.publish(std::make_unique<CountedMemory>(3, alive));
        AllocationCounter::arm();
        handover.adopt(); // 2 goes back, still alive
        AllocationCounter::disarm();
        EXPECT_EQ(AllocationCounter::allocations() + AllocationCounter::deallocations(), 0u);
        EXPECT_EQ(handover.current()->id, 3);
        EXPECT_EQ(alive, 2);
        handover.freeReturned();
        EXPECT_EQ(alive, 1);

        // Memory still waiting is not the audio side's yet: freeReturned leaves it alone.
        handover.publish(std::make_unique<CountedMemory>(4, alive));
        handover.freeReturned();
        EXPECT_EQ(alive, 2);
        EXPECT_TRUE(handover.isWaiting());
    }
    EXPECT_EQ(alive, 0);
}

} // namespace
