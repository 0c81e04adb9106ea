/*
 * Gathers parameter changes per thread and applies them in passes. Posts land in a pending list;
 * closing the outermost scope starts a flush. Each pass merges the list to one entry per module
 * and parameter, writes the values, then calls the modules whose parameters changed. Handlers run
 * with the flushing flag set, so what they post waits for the next pass instead of starting a
 * flush inside the flush. Values cut by a range that a handler then moves are queued once more.
 * Threads share only the pool of spare batches; the rest belongs to the calling thread's batch.
 */
#include "ParameterChangeBatch.h"

#include <array>
#include <atomic>

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>

namespace Vostrelle::GraphCore
{
namespace
{
constexpr std::size_t reservedChanges = 128;
constexpr std::size_t reservedTexts = 4;
constexpr std::size_t reservedModules = 32;
// The tables want two slots per entry, so 256 pair slots take a pass of 128 changes, the reserve
// of the pending list, without growing; 64 module slots take 32 merged changes.
constexpr std::size_t reservedPairSlots = 256;
constexpr std::size_t reservedModuleSlots = 64;
constexpr std::size_t reservedCutValues = 32;

// The tables keep only the low bits of a hash, and aligned pointers have equal low bits. Shifting
// and multiplying carries the high bits down, so neighbouring objects do not all probe from the
// same slot.
std::size_t mixBits(std::uint64_t x) noexcept
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return static_cast<std::size_t>(x);
}

std::size_t hashOf(const void* module) noexcept
{
    return mixBits(reinterpret_cast<std::uintptr_t>(module));
}

std::size_t hashOf(const void* module, const void* parameter) noexcept
{
    // Multiplying one side first makes the hash depend on which pointer is which; a plain
    // exclusive-or would give a swapped pair the same hash.
    return mixBits(reinterpret_cast<std::uintptr_t>(module) * 0x9e3779b97f4a7c15ull
                   ^ reinterpret_cast<std::uintptr_t>(parameter));
}
} // namespace

template <typename Slot>
void ParameterChangeBatch::StampedTable<Slot>::beginPass(std::size_t entries)
{
    // At most half full, so a probe always meets an empty slot.
    const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(8, entries * 2));
    if (wanted > slots.size())
    {
        // A new size changes where every key belongs, so the old slots are cleared. Cleared slots
        // carry stamp 0, which no pass uses, and so read as empty.
        slots.assign(wanted, Slot {});
        generation = 1;
    }
    else if (++generation == 0)
    {
        // After a wrap, old stamps could match new generations and bring back stale pointers, so
        // the slots are wiped and counting restarts at 1.
        std::fill(slots.begin(), slots.end(), Slot {});
        generation = 1;
    }
    // The mask follows this pass, not the table's size: 5 entries want 16 slots, so only slots 0
    // to 15 are probed even in a table of 256. Leftovers there have older stamps and count as
    // empty.
    mask = wanted - 1;
}

namespace
{
// Batches made in advance. Taking and giving back are single atomic exchanges on fixed slots, so the audio
// thread can take one without a lock.
struct SpareBatches
{
    static constexpr int capacity = 8;
    std::array<std::atomic<ParameterChangeBatch*>, capacity> slots {};

    ~SpareBatches()
    {
        for (auto& slot : slots)
            delete slot.exchange(nullptr);
    }

    ParameterChangeBatch* take() noexcept
    {
        // The exchange empties the slot and returns its batch in one step, so two threads can
        // never receive the same one. The caller owns what it gets.
        for (auto& slot : slots)
            if (auto* batch = slot.exchange(nullptr))
                return batch;
        return nullptr;
    }
};

SpareBatches& spareBatches()
{
    static SpareBatches spares;
    return spares;
}
} // namespace

ParameterChangeBatch& ParameterChangeBatch::current()
{
    thread_local std::unique_ptr<ParameterChangeBatch> batch;
    if (batch == nullptr)
    {
        // The first call on any thread uses up a spare, whichever thread it is. With none left the
        // batch is allocated here, arena included.
        auto* spare = spareBatches().take();
        batch.reset(spare != nullptr ? spare : new ParameterChangeBatch());
    }
    return *batch;
}

void ParameterChangeBatch::reserveSpareBatches(int count)
{
    auto& spares = spareBatches();
    // This count is a snapshot: a thread may take a batch while the loop below fills slots,
    // leaving fewer than `count` waiting on return.
    int waiting = 0;
    for (auto& slot : spares.slots)
        if (slot.load() != nullptr)
            ++waiting;
    for (auto& slot : spares.slots)
    {
        if (waiting >= std::min(count, SpareBatches::capacity))
            break;
        if (slot.load() != nullptr)
            continue;
        auto* made = new ParameterChangeBatch();
        ParameterChangeBatch* expected = nullptr;
        // A concurrent call may have filled the slot since the load above; storing blindly would
        // leak its batch, so the loser deletes its own and moves on.
        if (slot.compare_exchange_strong(expected, made))
            ++waiting;
        else
            delete made;
    }
}

ParameterChangeBatch::ParameterChangeBatch()
    : memory(arena, sizeof(arena), std::pmr::new_delete_resource()),
      pending(&memory),
      coalesced(&memory),
      texts(&memory),
      applied(&memory),
      moduleGroups(&memory),
      scratch(&memory),
      cutValues(&memory),
      pairTable(&memory),
      moduleTable(&memory)
{
    // These reserves come out of the arena. A monotonic resource does not reuse what a list leaves
    // behind when it grows, so growth past a reserve uses up fresh arena and, once that is full,
    // the heap.
    pending.reserve(reservedChanges);
    coalesced.reserve(reservedChanges);
    texts.reserve(reservedTexts);
    applied.reserve(reservedChanges);
    moduleGroups.reserve(reservedModules);
    scratch.reserve(reservedChanges);
    cutValues.reserve(reservedCutValues);
    pairTable.slots.resize(reservedPairSlots);
    moduleTable.slots.resize(reservedModuleSlots);
}

ParameterChangeBatch::~ParameterChangeBatch() = default;

void ParameterChangeBatch::postParameterChange(NodeProcessor* module, Parameter* parameter, std::uint8_t kind,
                                               std::uint32_t payload, int source)
{
    if (depth > 0 || flushing)
    {
        pending.push_back({ module, parameter, kind, payload, source });
        return;
    }
    // With no scope open, the change gets a scope of its own, and closing it flushes before this
    // returns.
    ++depth;
    pending.push_back({ module, parameter, kind, payload, source });
    leaveScope();
}

void ParameterChangeBatch::postTextParameterChange(NodeProcessor* module, Parameter* parameter,
                                                   std::string_view text, int source)
{
    if (depth > 0 || flushing)
    {
        // Texts are numbered across the whole flush, not per pass, so a text posted by a handler
        // never overwrites one that a queued entry still points to. An existing string is assigned
        // over to reuse its storage.
        const auto position = static_cast<std::size_t>(textCount);
        if (position < texts.size())
            texts[position].assign(text.data(), text.size());
        else
            texts.emplace_back(text.data(), text.size());
        ++textCount;
        postParameterChange(module, parameter, ParameterValueText, static_cast<std::uint32_t>(position), source);
        return;
    }
    ++depth;
    // With the depth raised, this second call takes the queueing branch above, so it recurses only
    // once.
    postTextParameterChange(module, parameter, text, source);
    leaveScope();
}

void ParameterChangeBatch::leaveScope()
{
    if (depth < 1)
        return;
    --depth;
    // A scope that a handler opens and closes also brings the depth to 0; the flushing test leaves
    // its changes to the pass loop already running.
    if (depth == 0 && ! flushing && ! pending.empty())
        flush();
}

bool ParameterChangeBatch::flush()
{
    if (flushing)
        return true;
    flushing = true;

    for (int pass = 0; pass < maxFlushPasses && ! pending.empty(); ++pass)
        runPass();

    // Whatever handlers posted in the last allowed pass is dropped rather than applied: applying it
    // without telling the modules would leave their cached state behind their parameters.
    const bool complete = pending.empty();
    // This empties `pending`, so whether the flush was complete has to be read before it.
    finishFlush();
    return complete;
}

// One pass has a fixed order: merge, write all values, then call handlers. A handler therefore
// sees the new values of all its parameters, not just those written so far.
void ParameterChangeBatch::runPass()
{
    pairTable.beginPass(pending.size());
    for (const auto& entry : pending)
    {
        // Entries without a module or parameter end here, which is why `apply` can dereference
        // both.
        if (entry.module == nullptr || entry.parameter == nullptr)
            continue;
        const auto generation = pairTable.generation;
        for (auto i = hashOf(entry.module, entry.parameter) & pairTable.mask;; i = (i + 1) & pairTable.mask)
        {
            auto& slot = pairTable.slots[i];
            if (slot.stamp != generation)
            {
                slot = { entry.module, entry.parameter, generation, static_cast<int>(coalesced.size()) };
                coalesced.push_back(entry);
                break;
            }
            if (slot.module == entry.module && slot.parameter == entry.parameter)
            {
                // The entry keeps its first position but takes the last value: A=1, B=2, A=3
                // becomes A=3, B=2. A newer post also replaces `landsAgain`, so its own value may
                // be landed again in turn.
                auto& first = coalesced[static_cast<std::size_t>(slot.index)];
                first.kind = entry.kind;
                first.payload = entry.payload;
                first.source = entry.source;
                first.landsAgain = entry.landsAgain;
                break;
            }
        }
    }
    // Emptied before any handler runs, so that from here on the list holds only changes for the
    // next pass.
    pending.clear();

    moduleTable.beginPass(coalesced.size());
    for (const auto& entry : coalesced)
    {
        if (apply(entry))
            recordApplied(entry);
        // Called even when nothing changed: a parameter already at its maximum of 10 stays at 10
        // when asked for 20, yet the 20 must be remembered in case the maximum moves.
        noteIfCut(entry);
    }
    coalesced.clear();

    // Handlers may post; those changes land in `pending` for the next pass and leave these lists alone.
    for (std::size_t g = 0; g < moduleGroups.size(); ++g)
    {
        const auto group = moduleGroups[g];
        if (group.count < 1)
            continue;
        scratch.clear();
        // The indices link one module's changes in the order they were applied. `scratch` is
        // refilled for each module, so the span is good only during the call.
        for (int i = group.first; i >= 0; i = applied[static_cast<std::size_t>(i)].next)
            scratch.push_back({ applied[static_cast<std::size_t>(i)].parameter, applied[static_cast<std::size_t>(i)].source });
        group.module->handleParameterChanges(std::span<const ParameterChange>(scratch.data(), scratch.size()));
    }
    applied.clear();
    moduleGroups.clear();
    scratch.clear();
    landCutValuesAgain();
}

void ParameterChangeBatch::noteIfCut(const ParameterChangeEntry& entry)
{
    if (entry.landsAgain || entry.module == nullptr || entry.parameter == nullptr)
        return;
    const auto& parameter = *entry.parameter;
    if (parameter.type != ParameterType::Float && parameter.type != ParameterType::Int)
        return;
    double asked = 0.0;
    if (entry.kind == ParameterValueFloat)
        asked = static_cast<double>(std::bit_cast<float>(entry.payload));
    else if (entry.kind == ParameterValueInt)
        asked = static_cast<double>(static_cast<std::int32_t>(entry.payload));
    else
        return;
    if (! std::isfinite(asked))
        return;

    // Read before the handlers run, this is the range that did the cutting, against which a later
    // move is detected.
    CutValue cut { entry, parameter.minimum, parameter.maximum, parameter.intMinimum, parameter.intMaximum };
    // Integers are compared after rounding, so 10.4 against a maximum of 10 counts as inside.
    // Float bounds are ordered first because an inverted range is allowed.
    const bool inside = parameter.type == ParameterType::Float
                            ? asked >= std::min(cut.minimum, cut.maximum) && asked <= std::max(cut.minimum, cut.maximum)
                            : std::round(asked) >= cut.intMinimum && std::round(asked) <= cut.intMaximum;
    if (! inside)
        cutValues.push_back(cut);
}

void ParameterChangeBatch::landCutValuesAgain()
{
    if (cutValues.empty())
        return;
    // Ahead of what the handlers posted, which is newer and so wins when the two are coalesced.
    auto at = pending.begin();
    for (const auto& cut : cutValues)
    {
        const auto& parameter = *cut.entry.parameter;
        const bool moved = parameter.type == ParameterType::Float
                               ? parameter.minimum != cut.minimum || parameter.maximum != cut.maximum
                               : parameter.intMinimum != cut.intMinimum || parameter.intMaximum != cut.intMaximum;
        if (! moved)
            continue;
        auto again = cut.entry;
        again.landsAgain = true;
        // Inserting may reallocate, so the iterator is taken anew each time. Stepping past the new
        // entry keeps the order: cuts A and B before a posted C give A, B, C.
        at = pending.insert(at, again) + 1;
    }
    cutValues.clear();
}

bool ParameterChangeBatch::apply(const ParameterChangeEntry& entry)
{
    auto& parameter = *entry.parameter;
    switch (entry.kind)
    {
        case ParameterValueFloat: return parameter.setFloatValue(std::bit_cast<float>(entry.payload));
        case ParameterValueInt: return parameter.setIntValue(static_cast<int>(entry.payload));
        case ParameterValueBool: return parameter.setBoolValue(entry.payload != 0);
        case ParameterValueText:
        {
            // Positions past this flush's texts would name a string left over from an earlier flush.
            if (entry.payload >= static_cast<std::uint32_t>(textCount))
                return false;
            const auto& text = texts[entry.payload];
            if (std::string_view(text.data(), text.size()) == parameter.textValue)
                return false;
            parameter.textValue.assign(text.data(), text.size());
            return true;
        }
        default: return false;
    }
}

void ParameterChangeBatch::recordApplied(const ParameterChangeEntry& entry)
{
    // Changes of one module form a list through `next`. If changes 0 and 2 belong to one module
    // and 1 to another, the first group runs 0 to 2 with `applied[0].next` = 2.
    const int index = static_cast<int>(applied.size());
    applied.push_back({ entry.parameter, entry.source, -1 });

    const auto generation = moduleTable.generation;
    for (auto i = hashOf(entry.module) & moduleTable.mask;; i = (i + 1) & moduleTable.mask)
    {
        auto& slot = moduleTable.slots[i];
        if (slot.stamp != generation)
        {
            slot = { entry.module, generation, static_cast<int>(moduleGroups.size()) };
            moduleGroups.push_back({ entry.module, index, index, 1 });
            return;
        }
        if (slot.module == entry.module)
        {
            auto& group = moduleGroups[static_cast<std::size_t>(slot.index)];
            applied[static_cast<std::size_t>(group.last)].next = index;
            group.last = index;
            ++group.count;
            return;
        }
    }
}

void ParameterChangeBatch::finishFlush()
{
    pending.clear();
    coalesced.clear();
    applied.clear();
    moduleGroups.clear();
    scratch.clear();
    cutValues.clear();
    // Resetting the count retires the texts but keeps their strings for reuse.
    textCount = 0;
    flushing = false;
}

void postParameterChange(NodeProcessor* module, Parameter* parameter, std::uint8_t kind, std::uint32_t payload,
                         int source)
{
    ParameterChangeBatch::current().postParameterChange(module, parameter, kind, payload, source);
}

void postTextParameterChange(NodeProcessor* module, Parameter* parameter, std::string_view text, int source)
{
    ParameterChangeBatch::current().postTextParameterChange(module, parameter, text, source);
}

} // namespace Vostrelle::GraphCore
