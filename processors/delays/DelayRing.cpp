/*
 * Builds sample memory off the audio thread and offers it through `handover`. `prepare`, `ensure`
 * and `renew` differ only in the condition under which they make a ring, and all three end in
 * `handOver` under the same lock.
 */
#include "DelayRing.h"

#include <algorithm>
#include <memory>

namespace Vostrelle::Quillmere::Processors
{

DelayRing::~DelayRing() = default;

void DelayRing::prepare(int length, float sampleRate)
{
    const std::lock_guard lock(preparation);
    handOver(length, sampleRate);
}

bool DelayRing::ensure(int length, float sampleRate)
{
    const std::lock_guard lock(preparation);
    if (length == preparedLength && sampleRate == preparedRate)
        return false;
    handOver(length, sampleRate);
    return true;
}

bool DelayRing::renew(int length, float sampleRate)
{
    const std::lock_guard lock(preparation);
    if (preparedLength < 0)
        return false;
    handOver(length, sampleRate);
    return true;
}

// The caller holds `preparation`, which guards the two prepared fields that `ensure` and `renew`
// test. A negative length makes an empty ring.
void DelayRing::handOver(int length, float sampleRate)
{
    auto fresh = std::make_unique<Storage>();
    fresh->samples.assign(static_cast<std::size_t>(std::max(length, 0)), 0.0f);
    fresh->sampleRate = sampleRate;
    preparedLength = length;
    preparedRate = sampleRate;
    handover.offer(std::move(fresh));
}

void DelayRing::clear() noexcept
{
    if (data != nullptr)
        std::fill(data, data + size, 0.0f);
}

} // namespace Vostrelle::Quillmere::Processors
