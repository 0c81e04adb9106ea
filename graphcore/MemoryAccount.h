#pragma once

#include <atomic>

namespace Vostrelle::GraphCore
{

// Memory that modules of one patch hold outside the engine's own buffers, counted together: a patch is one
// untrusted input however many modules it spreads its work over (today the Pure Data modules, whose patches
// can grow what they hold). Every level of the patch shares the account of its top-level graph; what the
// cap is, and what a module does past it, is the module's business. Any thread, never allocating or
// waiting, so the audio thread counts here too. Held by shared pointer: a module's memory may be freed on a
// thread of its own after the patch itself is gone.
class MemoryAccount
{
public:
    // Adds `delta` bytes (or gives them back when negative); returns what the patch holds afterwards.
    long long change(long long delta) noexcept { return bytes.fetch_add(delta, std::memory_order_acq_rel) + delta; }
    long long held() const noexcept { return bytes.load(std::memory_order_acquire); }

private:
    std::atomic<long long> bytes { 0 };
};

} // namespace Vostrelle::GraphCore
