#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>

namespace Vostrelle::Quillmere::Processors
{

// How settings reach a module that never lets its per-sample code read them (the reverb, the diffusors,
// the modulated diffuser and the modulated disperser).
//
// Such a module keeps two sets of state. Its settings are written by whichever thread changes a parameter:
// the editing thread for edits, the audio thread for values the control runtime or host automation drive
// along a parameter edge. Its DSP state is built from a snapshot, a plain copy of every setting, and only
// the thread that runs the module touches it. Each snapshot is complete, so only the newest matters.
//
// The path is one latest-settings request per module instead of a queue: a change stores the setting and
// raises the request; the thread that runs the module notices it at the start of a sample, copies the
// settings into a snapshot there and applies it. So a change made on the audio thread allocates and locks
// nothing, and no change can be lost to a full queue: a request raised while another is waiting simply
// joins it, and what gets applied is always the settings as they are at that moment.
//
// A module using the path provides
//   using RuntimeSnapshot = ...;   a trivially copyable record of plain values (no pointers);
//   RuntimeSnapshot captureRuntimeSnapshot() const;  reads the settings. Called on the thread that runs
//       the module, so every setting it reads must be safe to read there while another thread writes it
//       (atomics, and fixed-size arrays of atomics for per-member settings such as delay lines);
//   void applyRuntimeSnapshot(const RuntimeSnapshot&, bool structural);  rebuilds the DSP state from the
//       record; `structural` also clears the memory (a new line count, new buffer lengths). It must not
//       allocate: memory for new lengths is made off the audio thread (binding, a structural edit on the
//       editing thread) and arrives through an AudioThreadHandover.
// and uses the path like this:
//   parameterChanged / onPinFamilyResized: store the clamped setting, then `request(structural)`;
//   processSample: `pickUp(*this)` first;
//   bindAudioIo (compile worker): `applyAtBinding(*this)`; resetDsp (audio thread): `applyNow(*this)`.
//
// A request is applied at most once every `samplesBetweenApplications` samples: a parameter driven at
// every control step then costs one application per few control steps instead of one per step, and a
// request is never later than that many samples. Until the module has been applied once (bound to a
// chain), requests wait: a module that was never bound stays silent, as it has no network yet.
template <typename Module>
concept RuntimeSnapshotModule = requires(Module& module, const Module& constModule,
                                         const typename Module::RuntimeSnapshot& snapshot) {
    { constModule.captureRuntimeSnapshot() } -> std::same_as<typename Module::RuntimeSnapshot>;
    module.applyRuntimeSnapshot(snapshot, true);
};

class RuntimeSnapshotPath
{
public:
    static constexpr int samplesBetweenApplications = 32;

    // Any thread, after the new setting is stored. Lock-free, allocates nothing.
    void request(bool structural) noexcept
    {
        requests.fetch_or(structural ? pendingStructural : pendingRuntime, std::memory_order_acq_rel);
    }

    // The thread that runs the module, at the start of every sample. One load while nothing waits.
    template <RuntimeSnapshotModule Module>
    void pickUp(Module& module) noexcept
    {
        if (holdoff > 0)
        {
            --holdoff;
            return;
        }
        if (requests.load(std::memory_order_relaxed) == 0 || ! applied.load(std::memory_order_relaxed))
            return;
        // Taken before the settings are read: a change stored after this raises a new request.
        const auto taken = requests.exchange(0, std::memory_order_acq_rel);
        holdoff = samplesBetweenApplications - 1;
        module.applyRuntimeSnapshot(module.captureRuntimeSnapshot(), (taken & pendingStructural) != 0);
    }

    // Binding and resetDsp: applies the current settings as a structural snapshot at once, on the calling
    // thread, and answers every request made so far.
    template <RuntimeSnapshotModule Module>
    void applyNow(Module& module)
    {
        requests.store(0, std::memory_order_release);
        module.applyRuntimeSnapshot(module.captureRuntimeSnapshot(), true);
        applied.store(true, std::memory_order_release);
        holdoff = 0;
    }

    // Binding, on the compile worker. A module no chain has run yet is built at once; one that an older
    // chain may still be running is rebuilt by the thread that runs it, at its next sample, as a structural
    // change: the worker never touches DSP state the audio thread is using.
    template <RuntimeSnapshotModule Module>
    void applyAtBinding(Module& module)
    {
        if (applied.load(std::memory_order_acquire))
            request(true);
        else
            applyNow(module);
    }

    // Whether the module has been bound; until then its memory need not be prepared.
    bool hasBeenApplied() const noexcept { return applied.load(std::memory_order_acquire); }

    bool hasPendingRequest() const noexcept { return requests.load(std::memory_order_acquire) != 0; }
    bool hasPendingStructuralRequest() const noexcept
    {
        return (requests.load(std::memory_order_acquire) & pendingStructural) != 0;
    }

private:
    enum : std::uint32_t
    {
        pendingRuntime = 1,
        pendingStructural = 2
    };

    std::atomic<std::uint32_t> requests { 0 };
    std::atomic<bool> applied { false };
    // Thread that runs the module only.
    int holdoff = 0;
};

} // namespace Vostrelle::Quillmere::Processors
