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
// The thread running the mixer reads through runningRows instead, which costs one load per sample.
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

    // The rows for the thread that runs the mixer, per sample: one plain load while nothing changed, and no
    // count taken. The set it last took is marked as in use until it takes a newer one, and a publisher
    // never frees the marked set. Only one thread at a time may read this way (the one running the module).
    std::span<Row> runningRows() noexcept
    {
        if (active.load(std::memory_order_acquire) != runningHeld) [[unlikely]]
            takeForRunning();
        return runningHeld == nullptr ? std::span<Row>() : std::span<Row>(runningHeld->data(), runningHeld->size());
    }

    // Never on the audio thread: it may free retired sets.
    void publish(std::unique_ptr<Rows> next)
    {
        std::lock_guard lock(publishMutex);
        std::unique_ptr<Rows> previous(active.exchange(next.release(), std::memory_order_seq_cst));
        if (previous != nullptr)
            retired.push_back(std::move(previous));
        // No reader now means every later reader loads the set just published: all retired sets are
        // unreachable but the one the running thread marked. Otherwise they wait for a later publish or the
        // destructor.
        if (readers.load(std::memory_order_seq_cst) == 0)
        {
            const Rows* marked = runningMark.load(std::memory_order_seq_cst);
            std::erase_if(retired, [marked](const std::unique_ptr<Rows>& rows) { return rows.get() != marked; });
        }
    }

    // Sets handed over but not yet freed.
    std::size_t retiredCount()
    {
        std::lock_guard lock(publishMutex);
        return retired.size();
    }

private:
    // Mark first, then check that the set is still the active one: a publisher that retired it before the
    // mark was visible is seen here, and one that looks at the mark after it keeps the set.
    void takeForRunning() noexcept
    {
        Rows* current = active.load(std::memory_order_seq_cst);
        for (;;)
        {
            runningMark.store(current, std::memory_order_seq_cst);
            Rows* again = active.load(std::memory_order_seq_cst);
            if (again == current)
                break;
            current = again;
        }
        runningHeld = current;
    }

    std::atomic<Rows*> active { nullptr };
    std::atomic<const Rows*> runningMark { nullptr };
    Rows* runningHeld = nullptr;
    std::atomic<int> readers { 0 };
    std::mutex publishMutex;
    std::vector<std::unique_ptr<Rows>> retired;
};

} // namespace Vostrelle::Quillmere::Processors
