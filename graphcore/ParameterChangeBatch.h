#pragma once

#include "NodeProcessor.h"
#include "Parameter.h"

#include <memory_resource>
#include <string>
#include <vector>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Vostrelle::GraphCore
{

// How the 32-bit payload of a queued change is read.
enum ParameterValueKind : std::uint8_t
{
    ParameterValueFloat = 0,
    ParameterValueInt = 1,
    ParameterValueBool = 2,
    ParameterValueText = 3
};

inline std::uint32_t parameterPayload(float value) noexcept { return std::bit_cast<std::uint32_t>(value); }
inline std::uint32_t parameterPayload(int value) noexcept { return static_cast<std::uint32_t>(value); }
inline std::uint32_t parameterPayload(bool value) noexcept { return value ? 1u : 0u; }

// One queued change. A text change carries the position of its text in the batch's text list.
struct ParameterChangeEntry
{
    NodeProcessor* module = nullptr;
    Parameter* parameter = nullptr;
    std::uint8_t kind = ParameterValueFloat;
    std::uint32_t payload = 0;
    int source = 0;
    // Set on a value landed again after its module moved the range that cut it; it is not landed a third time.
    bool landsAgain = false;
};

// Collects the parameter changes a thread posts while a scope is open, then applies each parameter once
// with its last value and hands every module all of its changes in one call. One per thread, made on
// first use and freed when the thread ends; it is never shared, so it takes no lock.
//
// A module whose handler moves the range of a value that range had cut in the same pass hears of that value
// once more, in the next pass, when it lands again under the moved range.
//
// Every list lives in a per-thread arena and is reserved when the batch is made, and the lookup tables
// are reused by advancing a generation stamp, so a burst within the reserves allocates nothing (the audio
// thread posts host automation and control values through its own batch).
class ParameterChangeBatch
{
public:
    // Handlers that keep feeding each other changing values would otherwise hold the thread in one
    // flush for ever; after this many passes what is still pending is dropped.
    static constexpr int maxFlushPasses = 64;

    static constexpr std::size_t arenaBytes = 128 * 1024;

    // This thread's batch. A thread's first call takes a batch made in advance when one is there (see
    // reserveSpareBatches), so that the audio thread does not allocate its arena itself.
    static ParameterChangeBatch& current();

    // Makes batches in advance, up to `count` waiting at once, for threads that have none yet. Called off
    // the audio thread, before processing starts.
    static void reserveSpareBatches(int count);

    ParameterChangeBatch(const ParameterChangeBatch&) = delete;
    ParameterChangeBatch& operator=(const ParameterChangeBatch&) = delete;
    ~ParameterChangeBatch();

    // Queues the change, or applies it before returning when no scope is open.
    void postParameterChange(NodeProcessor* module, Parameter* parameter, std::uint8_t kind, std::uint32_t payload,
                             int source);
    void postTextParameterChange(NodeProcessor* module, Parameter* parameter, std::string_view text, int source);

    // Closes one scope (opened by `++depth` or a ParameterChangeScope); closing the last one flushes.
    // Closing a scope that was never opened does nothing.
    void leaveScope();

    // Applies everything queued, pass after pass, until handlers stop posting. Returns false when the pass
    // bound cut the flush short and the changes still pending were dropped; a flush already running on
    // this thread picks new entries up itself, so a nested call returns true at once.
    bool flush();

    int depth = 0;
    bool flushing = false;

private:
    struct AppliedChange
    {
        Parameter* parameter = nullptr;
        int source = 0;
        int next = -1;
    };

    struct ModuleGroup
    {
        NodeProcessor* module = nullptr;
        int first = -1;
        int last = -1;
        int count = 0;
    };

    struct PairSlot
    {
        NodeProcessor* module = nullptr;
        Parameter* parameter = nullptr;
        std::uint64_t stamp = 0;
        int index = 0;
    };

    // A value its parameter's range cut as it landed, with that range: when the module's handlers move the
    // range in the same pass (a variant that raises a delay's longest delay and sets a delay beyond the old
    // one), the value lands again in the next pass, so values applied together land whole whatever their
    // order.
    struct CutValue
    {
        ParameterChangeEntry entry;
        float minimum = 0.0f;
        float maximum = 0.0f;
        int intMinimum = 0;
        int intMaximum = 0;
    };

    struct ModuleSlot
    {
        NodeProcessor* module = nullptr;
        std::uint64_t stamp = 0;
        int index = 0;
    };

    template <typename Slot>
    struct StampedTable
    {
        explicit StampedTable(std::pmr::memory_resource* resource) : slots(resource) {}

        // Readies the table for a pass of `entries` keys without touching its slots unless it must grow or
        // the stamp wraps.
        void beginPass(std::size_t entries);

        std::pmr::vector<Slot> slots;
        std::size_t mask = 0;
        std::uint64_t generation = 1;
    };

    ParameterChangeBatch();

    void runPass();
    bool apply(const ParameterChangeEntry& entry);
    void recordApplied(const ParameterChangeEntry& entry);
    void noteIfCut(const ParameterChangeEntry& entry);
    void landCutValuesAgain();
    void finishFlush();

    alignas(std::max_align_t) std::byte arena[arenaBytes];
    std::pmr::monotonic_buffer_resource memory;

    std::pmr::vector<ParameterChangeEntry> pending;
    std::pmr::vector<ParameterChangeEntry> coalesced;
    // Strings stay between flushes so that their storage is reused; only the first textCount are live.
    std::pmr::vector<std::pmr::string> texts;
    std::pmr::vector<AppliedChange> applied;
    std::pmr::vector<ModuleGroup> moduleGroups;
    std::pmr::vector<ParameterChange> scratch;
    std::pmr::vector<CutValue> cutValues;
    StampedTable<PairSlot> pairTable;
    StampedTable<ModuleSlot> moduleTable;
    int textCount = 0;
};

// Opens a scope on this thread's batch for its lifetime; the changes posted meanwhile are applied in one
// flush when the outermost scope closes.
class ParameterChangeScope
{
public:
    ParameterChangeScope() : batch(ParameterChangeBatch::current()) { ++batch.depth; }
    ~ParameterChangeScope() { batch.leaveScope(); }

    ParameterChangeScope(const ParameterChangeScope&) = delete;
    ParameterChangeScope& operator=(const ParameterChangeScope&) = delete;

private:
    ParameterChangeBatch& batch;
};

// Post through the calling thread's batch.
void postParameterChange(NodeProcessor* module, Parameter* parameter, std::uint8_t kind, std::uint32_t payload,
                         int source);
void postTextParameterChange(NodeProcessor* module, Parameter* parameter, std::string_view text, int source);

} // namespace Vostrelle::GraphCore
