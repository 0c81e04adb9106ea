#pragma once

#include "DelayRing.h"

namespace Vostrelle::Quillmere::Processors
{

// The memory a plain, modulated or micro delay reads and writes on the audio thread: the ring, where the
// next sample goes and the rate the ring serves. The line starts over in silence when a new ring arrives,
// when a DSP reset asks for it, and when the graph's rate moves away from the ring's; in that last case the
// ring in hand serves as far as it reaches until the rebinding for the new rate brings one sized for it.
//
// Threads: `ring` is handed over as DelayRing describes; everything else belongs to the audio thread.
struct DelayLine
{
    // At the start of a sample at a usable rate. True when the line started over.
    bool follow(float rate) noexcept
    {
        bool restarted = false;
        if (ring.take())
        {
            startOver(ring.sampleRate());
            restarted = true;
        }
        if (clearPending || rate != sampleRate)
        {
            ring.clear();
            startOver(rate);
            restarted = true;
        }
        return restarted;
    }

    // Stores the newest sample (after the reads of this sample) and moves on.
    void write(float x) noexcept
    {
        if (const int n = ring.length(); n > 0)
        {
            ring.samples()[writeIndex] = x;
            if (++writeIndex >= n)
                writeIndex = 0;
        }
    }

    // Silences the memory now, keeping its size.
    void clear() noexcept
    {
        ring.clear();
        writeIndex = 0;
    }

    // Silences the memory at the next sample.
    void clearAtNextSample() noexcept { clearPending = true; }

    DelayRing ring;
    int writeIndex = 0;
    // The rate the line serves.
    float sampleRate = 0.0f;

private:
    void startOver(float rate) noexcept
    {
        sampleRate = rate;
        writeIndex = 0;
        clearPending = false;
    }

    bool clearPending = false;
};

} // namespace Vostrelle::Quillmere::Processors
