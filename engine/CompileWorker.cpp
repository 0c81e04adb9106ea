#include "CompileWorker.h"

#include "TopologySignature.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>

namespace Vostrelle::Quillmere::Engine
{
namespace
{
constexpr auto debounceStep = std::chrono::milliseconds(5);
// The wake-up of a request is sent without the state mutex, so it can fall between the worker's check and
// its wait; the wait therefore looks again on its own this often.
constexpr auto requestPollInterval = std::chrono::milliseconds(10);
} // namespace

CompileWorker::CompileWorker(GraphCore::OwnedMutex& mutexToUse, GraphCore::Graph& graphToCompile)
    : stateMutex(mutexToUse), graph(graphToCompile)
{
}

CompileWorker::~CompileWorker()
{
    stop();
}

void CompileWorker::start()
{
    if (thread.joinable())
        return;
    compilerStopRequested.store(false);
    thread = std::thread([this] { run(); });
}

void CompileWorker::stop()
{
    compilerStopRequested.store(true);
    compileCondition.notify_all();
    if (thread.joinable())
        thread.join();
}

void CompileWorker::requestCompile(std::uint32_t bits) noexcept
{
    lastRequestTicks.store(std::chrono::steady_clock::now().time_since_epoch().count());
    compileGeneration.fetch_add(1);
    compileRequests.fetch_or(bits);
    compileCondition.notify_one();
}

bool CompileWorker::compileNow(std::uint32_t bits)
{
    requestCompile(bits);
    // The worker may take the requests first: its pass holds the state mutex, so ours starts only once that
    // one has published, and finds nothing left to do.
    for (int pass = 0; pass < 3; ++pass)
    {
        compilePass();
        if (compileRequests.load() == 0 || compilerPaused.load() || stopping())
            break;
    }
    return compileRequests.load() == 0;
}

bool CompileWorker::isCompileGenerationCurrent(std::uint64_t captured) const noexcept
{
    return compileGeneration.load() == captured;
}

std::uint32_t CompileWorker::pause() noexcept
{
    compilerPaused.store(true);
    return compileRequests.exchange(0);
}

void CompileWorker::resume() noexcept
{
    compilerPaused.store(false);
    compileCondition.notify_one();
}

void CompileWorker::run()
{
    juce::Thread::setCurrentThreadName("Quillmere graph compiler");
    while (! stopping())
    {
        if (! waitForRequests())
            break;
        if (! debounce())
            break;
        compilePass();
    }
}

bool CompileWorker::waitForRequests()
{
    std::unique_lock lock(stateMutex);
    while (! stopping() && (compilerPaused.load() || compileRequests.load() == 0))
        compileCondition.wait_for(lock, requestPollInterval);
    return ! stopping();
}

bool CompileWorker::debounce()
{
    // One wait per burst: the pass starts once no request has come for a whole debounce step, however the
    // requests of the burst fell against the worker's wake-up.
    using Clock = std::chrono::steady_clock;
    while (! stopping() && ! compilerPaused.load())
    {
        const auto quietFrom = Clock::time_point(Clock::duration(lastRequestTicks.load())) + debounceStep;
        if (Clock::now() >= quietFrom)
            break;
        std::this_thread::sleep_until(quietFrom);
    }
    return ! stopping();
}

void CompileWorker::compilePass()
{
    std::unique_lock lock(stateMutex);
    if (compilerPaused.load())
        return;
    passRunning.store(true);
    const auto bits = compileRequests.exchange(0);
    if (bits == 0)
    {
        passRunning.store(false);
        return;
    }
    const auto captured = compileGeneration.load();
    const int in = std::max(0, inputChannels.load());
    const int out = std::max(0, outputChannels.load());

    const auto source = buildCompileSource(&graph);
    bool current = true;
    if ((bits & (CompileHostBindings | CompileControlRuntime)) != 0)
        current = runControlStage(bits, captured, source, in, out);
    if (! current)
        compileRequests.fetch_or(bits & (CompileForceAudioChain | CompileAudioChainIfChanged));
    else if ((bits & (CompileForceAudioChain | CompileAudioChainIfChanged)) != 0)
        runAudioChainStage(bits, captured, source, in, out);
    passes.fetch_add(1);
    passRunning.store(false);
}

bool CompileWorker::runControlStage(std::uint32_t bits, std::uint64_t captured, const CompileSource& source, int in,
                                    int out)
{
    const auto stageBits = bits & (CompileHostBindings | CompileControlRuntime);
    // A share from the start: the runtimes built below keep the control runtime of their pass alive.
    std::shared_ptr<CompiledControlRuntime> control =
        buildControlRuntime(source, in, out, std::max(1, automationDivider.load()));
    if (! isCompileGenerationCurrent(captured))
    {
        // Freed here, on the worker; its sources go back to the runtime still published.
        compileRequests.fetch_or(stageBits);
        return false;
    }
    controlRuntime.publish(new ControlRuntimeShare { control });

    if ((bits & CompileHostBindings) == 0)
        return true;

    // The three runtimes of one pass belong together: a host-automation or MIDI runtime never refers to a
    // control runtime other than its own pass's, which its share keeps alive.
    static const HostParameterReferences noHostParameters {};
    auto automation = buildHostAutomationRuntime(source, hostParameters != nullptr ? *hostParameters : noHostParameters,
                                                 control);
    if (! isCompileGenerationCurrent(captured))
    {
        compileRequests.fetch_or(stageBits);
        return false;
    }
    hostAutomationRuntime.publish(automation.release());

    auto midi = buildMidiBindingRuntime(source, control);
    if (! isCompileGenerationCurrent(captured))
    {
        compileRequests.fetch_or(stageBits);
        return false;
    }
    midiBindingRuntime.publish(midi.release());
    return true;
}

void CompileWorker::runAudioChainStage(std::uint32_t bits, std::uint64_t captured, const CompileSource& source,
                                       int in, int out)
{
    const auto stageBits = bits & (CompileForceAudioChain | CompileAudioChainIfChanged);
    const auto signature = computeTopologySignature(source, in, out);
    if (! isCompileGenerationCurrent(captured))
    {
        // The newer request may not ask for the chain itself; this stage's work must not be lost.
        compileRequests.fetch_or(stageBits);
        return;
    }

    const bool rebuild = (bits & CompileForceAudioChain) != 0 || ! hasTopologySignature.load()
                         || lastTopologySignature.load() != signature || audioChain.getActive() == nullptr;
    if (! rebuild)
        return;

    if (onBeforeAudioChainBuild)
        onBeforeAudioChainBuild();

    auto chain = buildCompiledAudioChain(source, in, out, std::max(1, modulationDivider.load()),
                                         forceAudioRate.load());
    chainBuilds.fetch_add(1);

    if (chain != nullptr && isCompileGenerationCurrent(captured))
    {
        // The signature is kept only together with the chain it describes.
        lastTopologySignature.store(signature, std::memory_order_release);
        hasTopologySignature.store(true, std::memory_order_release);
        audioChain.publish(chain.release());
        return;
    }

    // The chain that runs keeps running. A stale build is retried by the next pass; a failed one (records
    // inconsistent, a control cycle) waits for the next edit of the graph.
    if (chain != nullptr)
        compileRequests.fetch_or(CompileForceAudioChain);
}

} // namespace Vostrelle::Quillmere::Engine
