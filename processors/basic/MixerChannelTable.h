#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

// The channel rows of a mixer, one per member of its "inputs" family.
//
// The audio thread sums over the rows while the message thread (family resize) or the compile worker
// (binding) builds new ones, so rows are never rebuilt in place: a new set is built aside and handed over
// with one pointer exchange. The set it replaces is retired, never freed by the audio thread; whoever
// publishes next, or the destructor, frees the retired sets once no reader can still hold them.
//
// A row's structure (its parameter pointers) is fixed before the set is published; afterwards only its
// atomic values change, in place, from whichever thread applies a parameter change.
template <typename Row>
class MixerChannelTable
{
public:
    using Rows = std::vector<Row>;

    MixerChannelTable() = default;
    ~MixerChannelTable() { delete active.load(std::memory_order_acquire); }

    MixerChannelTable(const MixerChannelTable&) = delete;
    MixerChannelTable& operator=(const MixerChannelTable&) = delete;

    // Holds the rows current at construction for its lifetime. Any thread; takes no lock and allocates
    // nothing. Being registered before the rows are loaded is what lets a publisher tell that nobody
    // can still see a retired set.
    class Reader
    {
    public:
        explicit Reader(MixerChannelTable& table) noexcept : owner(table)
        {
            owner.readers.fetch_add(1, std::memory_order_seq_cst);
            held = owner.active.load(std::memory_order_seq_cst);
        }
        ~Reader() { owner.readers.fetch_sub(1, std::memory_order_release); }

        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        std::span<Row> rows() const noexcept
        {
            return held == nullptr ? std::span<Row>() : std::span<Row>(held->data(), held->size());
        }

    private:
        MixerChannelTable& owner;
        Rows* held = nullptr;
    };

    Reader read() noexcept { return Reader(*this); }

    // Never on the audio thread: it may free retired sets.
    void publish(std::unique_ptr<Rows> next)
    {
        std::lock_guard lock(publishMutex);
        std::unique_ptr<Rows> previous(active.exchange(next.release(), std::memory_order_seq_cst));
        if (previous != nullptr)
            retired.push_back(std::move(previous));
        // No reader now means every later reader loads the set just published: all retired sets are
        // unreachable. Otherwise they wait for a later publish or the destructor.
        if (readers.load(std::memory_order_seq_cst) == 0)
            retired.clear();
    }

    // Sets handed over but not yet freed.
    std::size_t retiredCount()
    {
        std::lock_guard lock(publishMutex);
        return retired.size();
    }

private:
    std::atomic<Rows*> active { nullptr };
    std::atomic<int> readers { 0 };
    std::mutex publishMutex;
    std::vector<std::unique_ptr<Rows>> retired;
};

} // namespace Vostrelle::Quillmere::Processors
