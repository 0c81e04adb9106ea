/*
 * Checks a bank of circular delay lines that share one block of memory, from sizing and allocation
 * to reading, writing and the allpass step that combines the two. The lines have power-of-two
 * lengths, so an index wraps with a mask of length − 1. Reads and writes name a line by its index
 * and leave the others alone, while allocating and clearing affect the whole bank. The tests look
 * into the block directly to see what was stored.
 */
#include "processors/filters/DelayLineBank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using Vostrelle::Quillmere::Processors::DelayLineBank;

namespace
{

TEST(DelayLineBank, AllocatesSilentLinesBackToBack)
{
    DelayLineBank bank;
    bank.allocate(3, 16);
    ASSERT_EQ(bank.lines.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(bank.lines[i].offset, static_cast<std::int64_t>(16 * i));
        EXPECT_EQ(bank.lines[i].length, 16);
        EXPECT_EQ(bank.lines[i].mask, 15);
        EXPECT_EQ(bank.lines[i].writeIndex, 0);
        // The limit is two below the length, which leaves room for the older neighbour that an
        // interpolated read uses.
        EXPECT_EQ(bank.lines[i].maxDelay, 14.0f);
    }
    EXPECT_EQ(bank.block, std::vector<float>(48, 0.0f));

    // A new allocation replaces the old one whole, silent again; a negative count leaves nothing.
    bank.write(1, 0.5f);
    bank.allocate(2, 8);
    EXPECT_EQ(bank.block, std::vector<float>(16, 0.0f));
    EXPECT_EQ(bank.lines[1].offset, 8);
    bank.allocate(-4, 8);
    EXPECT_TRUE(bank.lines.empty());
    EXPECT_TRUE(bank.block.empty());
}

TEST(DelayLineBank, KnowsWhetherItAlreadyHoldsARequest)
{
    DelayLineBank bank;
    // An empty bank already meets a request for no lines, although no length was ever allocated,
    // and a negative count means none, as it does in allocate.
    EXPECT_TRUE(bank.isAllocatedFor(0, 16));
    EXPECT_TRUE(bank.isAllocatedFor(-2, 16));
    EXPECT_FALSE(bank.isAllocatedFor(1, 12));

    bank.allocate(1, 16);
    struct Case
    {
        int count;
        int length;
        bool expected;
    };
    // Only an exact match counts: a bank with more lines or longer lines than asked for is refused
    // too.
    for (const auto& c : { Case { 0, 16, false }, Case { 1, 16, true }, Case { 2, 16, false }, Case { 1, 32, false },
                           Case { 1, 12, false }, Case { 1, 4, false } })
    {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.length);
        EXPECT_EQ(bank.isAllocatedFor(c.count, c.length), c.expected);
    }
}

TEST(DelayLineBank, SizesALineForAMaximumDelay)
{
    struct Case
    {
        float maxDelayMs;
        float sampleRate;
        int length;
        const char* what;
    };
    // The delay in samples is rounded up, four samples are added and the sum goes up to the next
    // power of two, but not below 8: no delay gives 0 + 4 = 4 and still a length of 8.
    const Case cases[] = {
        { 660.0f, 44100.0f, 32768, "a = 29107 (the product is 29106.002), n = 29111" },
        { 660.0f, 96000.0f, 65536, "660 ms at 96 kHz" },
        { 0.1f, 44100.0f, 16, "a = 5, n = 9" },
        { 0.05f, 44100.0f, 8, "n = 7" },
        { 0.0f, 44100.0f, 8, "no delay at all" },
        { 100.0f, 44100.0f, 8192, "a = 4410" },
        { 660.0f, 0.5f, 32768, "an unusable rate counts as 44100" },
        { 660.0f, std::numeric_limits<float>::quiet_NaN(), 32768, "a rate that is not a number too" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(DelayLineBank::lineLengthFor(c.maxDelayMs, c.sampleRate), c.length);
    }
    // The headroom is four samples: 4 + 4 still fits 8, 5 + 4 does not.
    EXPECT_EQ(DelayLineBank::lineLengthFor(4.0f, 1000.0f), 8);
    EXPECT_EQ(DelayLineBank::lineLengthFor(5.0f, 1000.0f), 16);
}

TEST(DelayLineBank, ReadsBetweenSamplesAndWrapsAroundTheLine)
{
    DelayLineBank bank;
    bank.allocate(2, 8);
    for (const float x : { 0.0f, 1.0f, 2.0f, 3.0f })
        bank.write(1, x);
    EXPECT_EQ(bank.lines[1].writeIndex, 4);
    // A delay of 1.5 lies halfway between the 3 written one sample ago and the 2 before it.
    EXPECT_EQ(bank.readInterpolated(1, 1.5f), 2.5f);
    EXPECT_EQ(bank.readInterpolated(1, 1.0f), 3.0f); // a whole delay D gives the value written D samples ago
    EXPECT_EQ(bank.readInterpolated(0, 1.0f), 0.0f); // the other line is untouched

    // Past the end of the line the write index wraps, and reads reach back across the wrap.
    for (const float x : { 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f })
        bank.write(1, x);
    // Ten writes into a line of 8 leave the index at 10 & 7 = 2, with 8 and 9 written over the
    // first two values.
    EXPECT_EQ(bank.lines[1].writeIndex, 2);
    EXPECT_EQ(bank.readInterpolated(1, 3.0f), 7.0f);
    // This is 0.75 × 8 + 0.25 × 7, where 8 sits in the first slot and 7 in the last.
    EXPECT_EQ(bank.readInterpolated(1, 2.25f), 7.75f);
    EXPECT_EQ(bank.readInterpolated(1, 6.0f), 4.0f);

    bank.clear();
    EXPECT_EQ(bank.block, std::vector<float>(16, 0.0f));
    // Clearing silences and rewinds the lines but keeps their layout, so they can be used again
    // without a new allocation.
    EXPECT_EQ(bank.lines[1].writeIndex, 0);
    EXPECT_EQ(bank.lines[1].length, 8);
}

TEST(DelayLineBank, AllpassStepStoresAHeldValueAndPassesTheOutputUnclamped)
{
    struct Case
    {
        float delayed; // what the line holds one sample back
        float input;
        float gain;
        float output;
        float stored;
        const char* what;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        { 0.25f, 0.75f, 0.0f, 0.25f, 0.75f, "g = 0 passes the delayed sample and stores the input" },
        { 0.0f, 1.0f, 0.5f, -0.5f, 0.75f, "an impulse into silence" },
        { 0.25f, 20.0f, 0.0f, 0.25f, 8.0f, "20 to be stored is stored as 8" },
        { 0.25f, -20.0f, 0.0f, 0.25f, -8.0f, "and -20 as -8" },
        { 0.0f, 40.0f, 0.5f, -20.0f, 8.0f, "the output is not clamped" },
        { 0.5f, nan, 0.5f, nan, 0.0f, "a sample that is not a number is not stored" },
    };
    // The output is delayed − g × input, and the value to store is input + g × output, held to −8
    // … 8. An input of 40 at g = 0.5 into silence gives −20 and 40 − 10 = 30, which is stored as
    // 8.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        DelayLineBank bank;
        bank.allocate(1, 8);
        // This write fills slot 0, so the step reads it at a delay of 1, stores into slot 1 and
        // leaves the index at 2.
        bank.write(0, c.delayed);
        const float output = bank.allpassStep(0, c.input, 1.0f, c.gain);
        if (std::isnan(c.output))
            EXPECT_TRUE(std::isnan(output));
        else
            EXPECT_EQ(output, c.output);
        EXPECT_EQ(bank.block[1], c.stored);
        EXPECT_EQ(bank.lines[0].writeIndex, 2);
    }
}

} // namespace
