#pragma once

#include "CompileSource.h"
#include "host/CompiledControlSource.h"

#include "graphcore/GraphTransport.h"
#include "graphcore/NodeProcessor.h"
#include "graphcore/Parameter.h"
#include "graphcore/Uuid.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace Vostrelle::Quillmere::Engine
{

// One compiled Parameter output pin: where its latest value stands and what it drives.
struct ControlSlotState
{
    Host::ICompiledControlSource* source = nullptr;
    uuids::uuid pinId;
    float value = 0.0f;
    float appliedValue = 0.0f;
    std::uint32_t postCount = 0;
    std::uint32_t firstTarget = 0;
    std::uint32_t targetCount = 0;
    std::uint32_t firstDependent = 0;
    std::uint32_t dependentCount = 0;
    bool queued = false;
    // An editor's post (a knob face's turn) that a target does not hold lands even when it equals what the
    // slot applied last.
    bool applyAlways = false;
    std::int32_t changeSource = GraphCore::ParameterChangeDriven;
};

struct ControlTarget
{
    GraphCore::NodeProcessor* module = nullptr;
    GraphCore::Parameter* parameter = nullptr;
};

// An output to read again once a slot's targets have changed: `source`'s value on `pin` goes to `slot`.
struct ControlDependent
{
    Host::ICompiledControlSource* source = nullptr;
    uuids::uuid pin;
    std::int32_t slot = -1;
};

struct ControlSlotKey
{
    uuids::uuid node;
    uuids::uuid pin;
};

// What a runtime's build handed one control source, so that the source can be given back to this runtime
// when a newer one that bound it is freed first.
struct ControlSourceBinding
{
    Host::ICompiledControlSource* source = nullptr;
    // The runtime holds only the modules of its slots and targets; this tells whether the source is still
    // there, and is the same object, when only its address is left.
    std::weak_ptr<GraphCore::NodeProcessor> module;
    std::int32_t activationIndex = -1;
    std::uint32_t firstPin = 0;
    std::uint32_t pinCount = 0;
};

struct ControlPinBinding
{
    uuids::uuid pin;
    std::int32_t slot = -1;
};

// The compiled form of a graph's parameter edges. Built on the compile worker, ticked on the audio thread;
// any thread may post values into it (the thread whose current runtime it is straight into its ring, every
// other thread through its mailbox).
//
// Freeing it re-binds each control source that it was the last to bind to the newest other live runtime
// that bound the source, or clears the source when there is none; it returns only when no call through the
// old bindings is still running. So freeing is never done on the audio thread.
struct CompiledControlRuntime
{
    // Passes of one applyQueuedControlChanges call. Sources that feed each other's parameters in a loop
    // that never settles would otherwise hold the audio thread for ever; slots still queued when the bound
    // is reached are applied by the next call.
    static constexpr int maxChangePasses = 64;
    static constexpr std::uint32_t maximumDivider = 64;

    CompiledControlRuntime() = default;
    ~CompiledControlRuntime();

    CompiledControlRuntime(const CompiledControlRuntime&) = delete;
    CompiledControlRuntime& operator=(const CompiledControlRuntime&) = delete;

    // --- Audio thread ---

    // Takes a new value for slot `slot`; ignored when it changes nothing that is not already on its way,
    // unless a user's editor posted it and a target does not hold it.
    void queueControlValue(std::int32_t slot, float value, std::int32_t changeSource) noexcept;
    bool targetsHold(const ControlSlotState& state, float value) const noexcept;
    void activateSource(std::int32_t index) noexcept;
    // Applies the queued slots to their targets through this thread's change batch, pass after pass while
    // the outputs that depend on those targets change.
    void applyQueuedControlChanges();
    // Hands the snapshot to every module that asked for the transport, in list order.
    void dispatchTransport(const GraphCore::GraphTransportSnapshot& transport);

    bool hasMailbox() const noexcept { return pendingValues != nullptr; }
    bool hasActivationMailbox() const noexcept { return activationBits != nullptr; }

    std::int32_t bindingTag = 1;
    std::vector<ControlSlotState> slots;
    std::vector<ControlTarget> targets;
    std::vector<ControlDependent> dependents;
    std::vector<ControlSlotKey> slotKeys;
    std::vector<std::int32_t> changeRing;
    std::vector<std::int32_t> changedSlots;
    std::int32_t ringRead = 0;
    std::int32_t ringWrite = 0;
    // Low 32 bits the float, the next 8 the change source; written by any thread, taken by the audio thread.
    std::unique_ptr<std::atomic<std::uint64_t>[]> pendingValues;
    std::unique_ptr<std::atomic<std::uint64_t>[]> pendingBits;
    std::uint64_t slotCount = 0;
    std::uint64_t pendingWordCount = 0;
    std::atomic<std::uint8_t> pendingFlag { 0 };
    // The submodules whose levels hold the modules it binds (see FlattenedGraph::levelOwners). Freeing a
    // runtime gives its sources back to an older live one, which reads their levels (a time-info module's
    // transport) after every chain that kept those levels may be gone; declared before the modules, so
    // they go last.
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> levelOwners;
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> keepAlive;
    std::vector<GraphCore::NodeProcessor*> transportListeners;
    std::vector<Host::ICompiledControlSource*> steppedSources;
    std::vector<Host::ICompiledControlSource*> activationSources;
    std::vector<std::int32_t> activeList;
    std::vector<std::uint8_t> activeFlags;
    std::vector<std::uint8_t> rearmFlags;
    std::unique_ptr<std::atomic<std::uint64_t>[]> activationBits;
    std::uint64_t activationWordCount = 0;
    std::atomic<std::uint8_t> activationFlag { 0 };
    std::unordered_map<uuids::uuid, std::int32_t> slotIndexByPin;
    std::uint32_t divider = 4;
    std::uint32_t tickCounter = 0;

    // Every source the build bound, with what it handed each; written by the build, read when a runtime
    // that bound the same sources later is freed.
    std::vector<ControlSourceBinding> sourceBindings;
    std::vector<ControlPinBinding> pinBindings;

    // The binding this runtime hands out for slot `slot` (the unbound one for -1).
    Host::CompiledControlSlot makeOutputBinding(std::int32_t slot) noexcept;
};

// Compiles the parameter edges of the source's graph that feed the active modules. Runs on the compile
// worker and binds every control source of the graph to the new runtime (or to nothing) before it returns.
// `divider` is clamped to 1 … 64. The locks it takes, in this order: the live graph's, alone and briefly,
// when it compiles a flattened copy; then the compiled graph's structure mutex for the whole build; within
// it, one at a time, the lock of a module's own level while the module answers from that level
// (ModuleLevelLock); last, the binding registry's lock, from the first binding write to the end.
std::unique_ptr<CompiledControlRuntime> buildControlRuntime(const CompileSource& source, int inputChannels,
                                                            int outputChannels, int divider);

// Any thread. Into the ring when `runtime` is the calling thread's current runtime, else into the mailbox,
// where a later post to the same slot replaces one not yet taken. Null runtimes and slots out of range are
// ignored.
void postControlValue(CompiledControlRuntime* runtime, std::int32_t slot, float value,
                      std::int32_t changeSource) noexcept;
// Any thread; the same two paths as postControlValue.
void requestActivation(CompiledControlRuntime* runtime, std::int32_t index) noexcept;
bool isCurrentControlRuntime(const CompiledControlRuntime* runtime) noexcept;
CompiledControlRuntime* currentControlRuntime() noexcept;

// Makes a runtime (or none) the calling thread's current one for its lifetime and then restores the
// previous one. The audio callback holds one around the samples of a block.
class ScopedCurrentControlRuntime
{
public:
    explicit ScopedCurrentControlRuntime(CompiledControlRuntime* runtime) noexcept;
    ~ScopedCurrentControlRuntime();

    ScopedCurrentControlRuntime(const ScopedCurrentControlRuntime&) = delete;
    ScopedCurrentControlRuntime& operator=(const ScopedCurrentControlRuntime&) = delete;

private:
    CompiledControlRuntime* previous = nullptr;
};

// --- Audio thread ---

// Once per sample after the chain: every `divider` samples, counted from the runtime's first sample, takes
// the mailboxes, applies the queued values, steps the sources and applies again. `sampleRate` is the
// graph's; a value that is not finite or not above 0 means 44100. Does nothing for a null runtime.
void tickControlRuntime(CompiledControlRuntime* runtime, float sampleRate);

// The processor's name for the same per-sample step.
inline void advanceControlRuntime(CompiledControlRuntime* runtime, float sampleRate)
{
    tickControlRuntime(runtime, sampleRate);
}

// How many of the next per-sample ticks go by up to and including the first that steps: 1 when the next one
// steps.
inline std::uint32_t samplesToControlRuntimeStep(const CompiledControlRuntime& runtime) noexcept
{
    const auto divider = std::max<std::uint32_t>(1, runtime.divider);
    return (divider - runtime.tickCounter % divider) % divider + 1;
}

// Whether a step of the runtime can change anything: without slots nothing is queued or posted into it, and
// without stepped or activation sources nothing runs on a step. The audio callback need not stop between two
// samples for a step that does nothing.
inline bool controlRuntimeStepsChangeNothing(const CompiledControlRuntime& runtime) noexcept
{
    return runtime.slots.empty() && runtime.steppedSources.empty() && runtime.activationSources.empty();
}

// `samples` per-sample ticks at once, exactly as that many calls of advanceControlRuntime: at most
// samplesToControlRuntimeStep of them, so that only the last can step (any number for a runtime whose steps
// change nothing).
inline void advanceControlRuntime(CompiledControlRuntime* runtime, std::uint32_t samples, float sampleRate)
{
    if (runtime == nullptr || samples == 0)
        return;
    const auto divider = std::max<std::uint32_t>(1, runtime->divider);
    runtime->tickCounter = (runtime->tickCounter + samples - 1) % divider;
    tickControlRuntime(runtime, sampleRate);
}

void applyQueuedControlChanges(CompiledControlRuntime* runtime);
void dispatchTransport(CompiledControlRuntime* runtime, const GraphCore::GraphTransportSnapshot& transport);

} // namespace Vostrelle::Quillmere::Engine
