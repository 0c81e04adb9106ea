#pragma once

#include "CompiledAudioChain.h"
#include "CompiledControlRuntime.h"
#include "HostAutomationRuntime.h"
#include "MidiBindingRuntime.h"
#include "ProductSlot.h"

#include "graphcore/Graph.h"
#include "graphcore/ModuleStructure.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace Vostrelle::Quillmere::Engine
{

// Bits of a compile request.
enum CompileRequest : std::uint32_t
{
    CompileForceAudioChain = 1,
    CompileAudioChainIfChanged = 2,
    CompileHostBindings = 4,
    CompileControlRuntime = 8,
    // What prepare-to-play, layout changes, restores and patch loads ask for.
    CompileEverything = CompileForceAudioChain | CompileHostBindings | CompileControlRuntime
};

// The control runtime's slot holds a share: the host-automation and MIDI-binding runtimes of the same pass
// hold shares too, so the runtime lives until the last of them is retired.
struct ControlRuntimeShare
{
    std::shared_ptr<CompiledControlRuntime> runtime;
};

// The compile worker of one processor: the thread "Quillmere graph compiler" that turns the live graph
// into compiled products and publishes them for the audio callback. Requests are lock-free bits with a
// generation counter; a burst of requests is folded into one pass that starts 5 ms after the burst's last
// request; a pass runs under the owner's state mutex and publishes only while no newer request arrived.
// Building a chain never disturbs the chain that runs: each chain owns the per-sample memory it binds.
class CompileWorker
{
public:
    CompileWorker(GraphCore::OwnedMutex& stateMutex, GraphCore::Graph& graph);
    ~CompileWorker();

    CompileWorker(const CompileWorker&) = delete;
    CompileWorker& operator=(const CompileWorker&) = delete;

    void start();
    // Ends the thread: a worker in its debounce leaves within one step, one in a pass finishes the pass.
    void stop();

    // Any thread, no lock: generation first, then the bits, then a wake-up.
    void requestCompile(std::uint32_t bits) noexcept;
    // Off the audio thread, without the state mutex held: asks for `bits` and runs the pass on the calling
    // thread, so that what it builds is published before this returns (the host's prepare-to-play, whose
    // first block at a new rate must already run a chain bound for it). A pass made stale by a newer request
    // runs again (three passes at most); while the worker is paused the requests wait for it.
    // Returns whether no request is left waiting.
    bool compileNow(std::uint32_t bits);
    bool isCompileGenerationCurrent(std::uint64_t captured) const noexcept;
    std::uint64_t generation() const noexcept { return compileGeneration.load(); }
    std::uint32_t pendingRequests() const noexcept { return compileRequests.load(); }

    // A restore or patch load pauses the worker before it takes the state mutex: no pass starts and the
    // requests raised meanwhile are dropped; it resumes afterwards and asks for what it needs.
    // Returns the requests it dropped, so that a caller whose work fails can raise them again.
    std::uint32_t pause() noexcept;
    void resume() noexcept;
    bool isPaused() const noexcept { return compilerPaused.load(); }

    // Engine values the passes read; the owner writes them.
    std::atomic<int> inputChannels { 0 };
    std::atomic<int> outputChannels { 0 };
    std::atomic<int> automationDivider { 4 };
    std::atomic<int> modulationDivider { 4 };
    std::atomic<bool> forceAudioRate { false };

    std::atomic<std::uint64_t> lastTopologySignature { 0 };
    std::atomic<bool> hasTopologySignature { false };

    ProductSlot<CompiledAudioChain> audioChain;
    ProductSlot<ControlRuntimeShare> controlRuntime;
    ProductSlot<HostAutomationRuntime> hostAutomationRuntime;
    ProductSlot<MidiBindingRuntime> midiBindingRuntime;

    // The host's automation slots, set by the owner before start; null builds no host bindings.
    const HostParameterReferences* hostParameters = nullptr;

    // Observation for tests and diagnostics.
    std::uint64_t completedPasses() const noexcept { return passes.load(); }
    std::uint64_t audioChainBuilds() const noexcept { return chainBuilds.load(); }
    // True while requests wait or a pass runs.
    bool isBusy() const noexcept { return passRunning.load() || compileRequests.load() != 0; }
    // Called on the worker just before an audio chain is built, with the state mutex held.
    std::function<void()> onBeforeAudioChainBuild;

private:
    void run();
    bool waitForRequests();
    bool debounce();
    void compilePass();
    // False when the pass went stale and its remaining stages must be skipped.
    bool runControlStage(std::uint32_t bits, std::uint64_t captured, const CompileSource& source, int in, int out);
    void runAudioChainStage(std::uint32_t bits, std::uint64_t captured, const CompileSource& source, int in, int out);
    bool stopping() const noexcept { return compilerStopRequested.load(); }

    GraphCore::OwnedMutex& stateMutex;
    GraphCore::Graph& graph;
    std::condition_variable_any compileCondition;
    std::atomic<std::uint32_t> compileRequests { 0 };
    std::atomic<std::uint64_t> compileGeneration { 0 };
    std::atomic<bool> compilerStopRequested { false };
    std::atomic<bool> compilerPaused { false };
    // When the latest request arrived, in steady-clock ticks.
    std::atomic<std::int64_t> lastRequestTicks { 0 };
    std::atomic<std::uint64_t> passes { 0 };
    std::atomic<std::uint64_t> chainBuilds { 0 };
    std::atomic<bool> passRunning { false };
    std::thread thread;
};

} // namespace Vostrelle::Quillmere::Engine
