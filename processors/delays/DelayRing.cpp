#include "DelayRing.h"

#include <algorithm>
#include <memory>

namespace Vostrelle::Quillmere::Processors
{

namespace
{
template <typename Storage>
Storage* untagged(std::uintptr_t word) noexcept
{
    return reinterpret_cast<Storage*>(word & ~std::uintptr_t { 1 });
}
} // namespace

DelayRing::~DelayRing()
{
    delete current;
    delete untagged<Storage>(exchange.load(std::memory_order_acquire));
}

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

void DelayRing::handOver(int length, float sampleRate)
{
    static_assert(alignof(Storage) >= 2, "the hand-over keeps a flag in the low bit");
    auto fresh = std::make_unique<Storage>();
    fresh->samples.assign(static_cast<std::size_t>(std::max(length, 0)), 0.0f);
    fresh->sampleRate = sampleRate;
    preparedLength = length;
    preparedRate = sampleRate;

    // What comes back is a ring the audio thread never took or one it gave back: either way ours to free.
    const auto previous =
        exchange.exchange(reinterpret_cast<std::uintptr_t>(fresh.release()) | waitingFlag, std::memory_order_acq_rel);
    delete untagged<Storage>(previous);
}

void DelayRing::adoptWaiting() noexcept
{
    // Only waiting rings are ever written by the preparing side, so the exchange takes the newest of them.
    const auto taken = exchange.exchange(reinterpret_cast<std::uintptr_t>(current), std::memory_order_acq_rel);
    current = untagged<Storage>(taken);
    data = current != nullptr ? current->samples.data() : nullptr;
    size = current != nullptr ? static_cast<int>(current->samples.size()) : 0;
    rate = current != nullptr ? current->sampleRate : 0.0f;
}

void DelayRing::clear() noexcept
{
    if (data != nullptr)
        std::fill(data, data + size, 0.0f);
}

} // namespace Vostrelle::Quillmere::Processors
