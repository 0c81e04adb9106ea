#pragma once

#include "DelayRing.h"

#include <array>
#include <cstdint>

namespace Vostrelle::Quillmere::Processors
{

// The input history a grain player reads: the ring, where the next sample goes and how many samples were
// written since the last restart. A sample not written since then, or already overwritten, reads as
// silence, so a restart needs no clearing.
//
// Threads: `ring` is handed over as DelayRing describes; everything else belongs to the audio thread.
struct GrainHistory
{
    void restart() noexcept
    {
        writeIndex = 0;
        samplesWritten = 0;
    }

    // Whether sample number `k` (counted like samplesWritten) is still in the ring.
    bool holds(std::int64_t k) const noexcept
    {
        return k >= 0 && k < samplesWritten && k >= samplesWritten - ring.length();
    }

    // Stores the newest sample (after the reads of this sample) and moves on.
    void write(float x) noexcept
    {
        if (const int n = ring.length(); n > 0)
        {
            ring.samples()[writeIndex] = x;
            if (++writeIndex >= n)
                writeIndex = 0;
            ++samplesWritten;
        }
    }

    DelayRing ring;
    int writeIndex = 0;
    std::int64_t samplesWritten = 0;
};

// Two grain slots that take turns. A new grain may start when none plays or once a hop has passed since the
// last start; it takes the other slot than the last one, replacing a grain still playing there. A `Grain`
// has an `active` flag and is idle when value-initialised.
template <typename Grain>
struct GrainSlots
{
    bool mayStart() const noexcept { return ! (grains[0].active || grains[1].active) || cooldown <= 0; }

    // The slot for a grain starting now; the next may start `hop` samples later.
    Grain& claim(int hop) noexcept
    {
        auto& grain = grains[static_cast<std::size_t>(nextSlot)];
        nextSlot = (nextSlot + 1) % 2;
        cooldown = hop;
        return grain;
    }

    // At the end of every sample.
    void tick() noexcept
    {
        if (cooldown > 0)
            --cooldown;
    }

    void idle() noexcept { grains.fill({}); }

    void restart() noexcept
    {
        idle();
        nextSlot = 0;
        cooldown = 0;
    }

    std::array<Grain, 2> grains {};
    int nextSlot = 0;
    int cooldown = 0;
};

} // namespace Vostrelle::Quillmere::Processors
