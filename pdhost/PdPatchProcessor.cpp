#include "PdPatchProcessor.h"

#include "PdCompileService.h"

#include "graphcore/ModuleStructure.h"
#include "serialization/StoredParameterValues.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

const std::string pdPatchProcessorTypeId { "PdPatchProcessor" };

namespace
{
using GraphCore::Parameter;
using GraphCore::PinSide;

const juce::Identifier patchTextKey { "patchText" };
const juce::Identifier manifestTextKey { "manifestText" };
const juce::Identifier preservePinsKey { "preserveParameterPinsOnCompile" };

std::atomic<PdPatchEditorFactory> editorFactory { nullptr };

const GraphCore::PinGroup* findGroupById(const GraphCore::PinSideLayout& layout, const std::string& id)
{
    for (const auto& groupId : layout.groupOrder)
        if (const auto it = layout.groups.find(groupId); it != layout.groups.end() && it->second.id == id)
            return &it->second;
    return nullptr;
}

// Integer bounds of a float range; a float beyond the int range would be undefined to convert.
int saturatedInt(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}


void eraseFirst(std::vector<std::string>& ids, const std::string& id)
{
    if (const auto it = std::find(ids.begin(), ids.end(), id); it != ids.end())
        ids.erase(it);
}
} // namespace

// Everything a compile needs of the module, copied when the texts or the manifest change, so that a compile
// never reads the module's own structures.
struct PdPatchProcessor::CompileInputs
{
    struct Binding
    {
        std::string receive;
        const std::atomic<float>* value = nullptr;
    };

    std::string patchText;
    std::string patchFileName;
    PdHost::RuntimeConfig config;
    std::vector<Binding> bindings;
};

// Shared by the module and one compile thread; the thread may outlive the module.
struct PdPatchProcessor::AsyncRuntimeCompileState
{
    std::uint64_t generation = 0;
    PdHost::RuntimeConfig config;
    std::shared_ptr<const CompileInputs> inputs;
    // What the Pure Data modules of the module's patch hold together.
    std::shared_ptr<GraphCore::MemoryAccount> patchMemory;

    std::mutex lock;
    std::unique_ptr<PdHost::PdInstance> instance;
    std::string errorText;
    std::vector<std::string> reportNotes;
    unsigned reportEvents = 0;
    bool success = false;
    std::atomic<bool> done { false };
    // Set by a cancel or the module's end: the patch's loading stops at once, and its result is never used.
    std::atomic<bool> abandon { false };
    // What the compile thread waited for other instances; its load limit does not count it.
    pd::LockWaits waits;
    // Guarded by the module's compile lock: a compile waits for the module's previous one to end before its
    // thread starts, so one module never has more than one compile thread.
    bool started = false;
    std::chrono::steady_clock::time_point startedAt {};

    AsyncRuntimeCompileState() = default;
    ~AsyncRuntimeCompileState() { PdHost::PdCompileService::dispose(std::move(instance)); }
    AsyncRuntimeCompileState(const AsyncRuntimeCompileState&) = delete;
    AsyncRuntimeCompileState& operator=(const AsyncRuntimeCompileState&) = delete;
};

// A running patch as the audio thread uses it: the instance, block buffers sized for the configuration it
// was compiled for (so a newer manifest can never make Pure Data read or write past them), and the
// parameter bindings. Made and freed off the audio thread.
struct PdPatchProcessor::RuntimeState
{
    struct Binding
    {
        _symbol* receiver = nullptr;
        const std::atomic<float>* value = nullptr;
        float lastSent = std::numeric_limits<float>::quiet_NaN();
    };

    std::unique_ptr<PdHost::PdInstance> instance;
    PdHost::RuntimeConfig config;
    std::vector<float> inputBlock;
    std::vector<float> outputBlock;
    std::vector<Binding> bindings;
    bool sendAll = true;
    // The generation its compile started under: a runtime of an older one plays a patch since replaced.
    std::uint64_t generation = 0;
    // Audio thread: its calls that ran past the audio-call budget.
    pd::OverrunWindow overruns;
    // Audio thread, then the compile service once handed back: why the runtime is no longer used.
    RuntimeFailure failure = RuntimeFailure::none;
    bool failed = false;

    RuntimeState() = default;
    // Closing a patch can take seconds: never on the thread that frees the runtime.
    ~RuntimeState() { PdHost::PdCompileService::dispose(std::move(instance)); }
    RuntimeState(const RuntimeState&) = delete;
    RuntimeState& operator=(const RuntimeState&) = delete;
};

// One atomic per parameter for the module's life, found by the parameter's address through a table that is
// replaced whole (old tables stay, so a reader on another thread never loses the one it reads).
struct PdPatchProcessor::ValueSlots
{
    struct Entry
    {
        const GraphCore::Parameter* parameter = nullptr;
        std::atomic<float>* value = nullptr;
    };
    using Table = std::vector<Entry>;

    std::deque<std::atomic<float>> values;
    std::unordered_map<const GraphCore::Parameter*, std::atomic<float>*> byParameter;
    std::vector<std::unique_ptr<const Table>> tables;
    std::atomic<const Table*> current { nullptr };

    std::atomic<float>* find(const GraphCore::Parameter* parameter) const noexcept
    {
        if (const auto* table = current.load(std::memory_order_acquire))
            for (const auto& entry : *table)
                if (entry.parameter == parameter)
                    return entry.value;
        return nullptr;
    }
};

PdPatchProcessor::PdPatchProcessor(GraphCore::Graph* owner)
    : NodeProcessor(owner),
      patchText(makeText(defaultPatchText)),
      manifestText(makeText(PdHost::defaultManifestText())),
      statusText(makeText("Not compiled")),
      valueSlots(std::make_unique<ValueSlots>())
{
}

PdPatchProcessor::~PdPatchProcessor()
{
    {
        std::lock_guard lock(compileLock);
        if (runningCompile != nullptr)
            runningCompile->abandon.store(true);
    }
    // The chain that ran this module is gone before the module is, so no audio thread holds these.
    delete audioRuntime;
    delete failedRuntime;
    delete publishedRuntime.exchange(nullptr);
    delete retiredRuntime.exchange(nullptr);
}

std::shared_ptr<const std::string> PdPatchProcessor::makeText(std::string text)
{
    return std::make_shared<const std::string>(std::move(text));
}

std::string PdPatchProcessor::getDisplayName() const { return "PdPatch"; }

std::string PdPatchProcessor::getTitle() const { return manifest.name.empty() ? "PdPatch" : manifest.name; }

std::string PdPatchProcessor::getTypeName() const { return pdPatchProcessorTypeId; }

std::optional<GraphCore::NodeSize> PdPatchProcessor::preferredNodeSize() const { return GraphCore::NodeSize { 560, 440 }; }

int PdPatchProcessor::blockSize() const { return manifest.blockSize; }

bool PdPatchProcessor::processesBlocks() const { return true; }

int PdPatchProcessor::latencySamples() const { return manifest.latencySamples; }

std::string PdPatchProcessor::getPatchText() const { return *patchText.load(); }

std::string PdPatchProcessor::getStatusText() const { return *statusText.load(); }

void PdPatchProcessor::setStatus(std::string text) { statusText.store(makeText(std::move(text))); }

PdHost::RuntimeConfig PdPatchProcessor::computeRuntimeConfig() const
{
    PdHost::RuntimeConfig config;
    config.audioInputs = static_cast<int>(manifest.audioInputs.size());
    config.modInputs = static_cast<int>(manifest.modInputs.size());
    config.audioOutputs = static_cast<int>(manifest.audioOutputs.size());
    config.modOutputs = static_cast<int>(manifest.modOutputs.size());
    config.blockSize = std::max(64, manifest.blockSize);
    return config;
}

namespace
{
// The graph's running rate; a graph not prepared yet (1000 Hz or less) compiles at 44100.
double graphSampleRate(const GraphCore::Graph* graph) noexcept
{
    if (graph == nullptr)
        return 44100.0;
    const double rate = graph->sampleRate.load(std::memory_order_relaxed);
    return std::isfinite(rate) && rate > 1000.0 ? rate : 44100.0;
}

std::string overBudgetStatus()
{
    std::ostringstream text;
    text << "Pd patch dropped: its processing ran past the "
         << pd::PdBase::audioCallBudget().count() << " ms audio budget "
         << pd::overrunsToDrop << " times within " << pd::overrunWindow.count() << " s.";
    return text.str();
}

std::string compiledStatus(double sampleRate, int blockSize)
{
    std::ostringstream text;
    text << "Compiled @ " << sampleRate << " Hz, block " << blockSize;
    return text.str();
}
} // namespace

void PdPatchProcessor::publishCompileInputs()
{
    auto inputs = std::make_shared<CompileInputs>();
    inputs->patchText = getPatchText();
    inputs->patchFileName = manifest.patch;
    inputs->config = computeRuntimeConfig();
    for (const auto& spec : manifest.parameters)
        if (! spec.receive.empty())
            if (const auto* parameter = parameters.find(spec.name))
                inputs->bindings.push_back({ spec.receive, valueSlots->find(parameter) });
    compileInputs.store(std::move(inputs));
}

void PdPatchProcessor::publishParameterSlots()
{
    auto table = std::make_unique<ValueSlots::Table>();
    for (const auto& id : parameters.parameterOrder)
    {
        const auto* parameter = parameters.find(id);
        if (parameter == nullptr)
            continue;
        auto& slot = valueSlots->byParameter[parameter];
        if (slot == nullptr)
            slot = &valueSlots->values.emplace_back(parameter->value);
        slot->store(parameter->value, std::memory_order_relaxed);
        table->push_back({ parameter, slot });
    }
    valueSlots->current.store(table.get(), std::memory_order_release);
    valueSlots->tables.push_back(std::move(table));
}

void PdPatchProcessor::storeParameterValues()
{
    for (const auto& [parameter, slot] : valueSlots->byParameter)
        slot->store(parameter->value, std::memory_order_relaxed);
}

void PdPatchProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    // Any thread (the control runtime delivers on the audio thread); Pure Data hears it at the block's end.
    if (auto* slot = valueSlots->find(parameter))
        slot->store(parameter->value, std::memory_order_relaxed);
}

bool PdPatchProcessor::isCompilePending() const noexcept { return compilePending.load(); }

bool PdPatchProcessor::scheduleAsyncCompile()
{
    if (isCompilePending())
        return true;

    auto state = std::make_shared<AsyncRuntimeCompileState>();
    state->inputs = compileInputs.load();
    state->config = state->inputs->config;
    state->config.sampleRate = graphSampleRate(graph);
    if (graph != nullptr)
        state->patchMemory = graph->memoryAccount();

    std::lock_guard lock(compileLock);
    if (pendingCompile != nullptr)
        return true;
    state->generation = generation;
    setStatus("Compiling...");
    lastCompileFailed.store(false);
    pendingCompile = state;
    compilePending.store(true);
    startPendingCompileIfFree();
    return true;
}

void PdPatchProcessor::startPendingCompileIfFree()
{
    auto state = pendingCompile;
    if (state == nullptr || state->started)
        return;
    // The previous compile was told to stop when it was cancelled; this one starts once it has.
    if (runningCompile != nullptr && ! runningCompile->done.load(std::memory_order_acquire))
        return;
    state->started = true;
    state->startedAt = std::chrono::steady_clock::now();
    const auto start = PdHost::PdCompileService::startCompileThread([state] {
        // Cancelled, or its module gone, before the thread got going: no instance is made at all.
        if (state->abandon.load())
        {
            state->done.store(true, std::memory_order_release);
            return;
        }
        pd::LockWaits::Counting countingWaits(state->waits);
        auto instance = PdHost::compilePdInstance(state->config, state->inputs->patchText,
                                                  state->inputs->patchFileName, &state->abandon, state->patchMemory);
        {
            std::lock_guard stateLock(state->lock);
            state->success = instance->ready;
            state->reportNotes = instance->pd.report().notes();
            state->reportEvents = instance->pd.report().takeEvents();
            if (instance->ready)
                state->instance = std::move(instance);
            else
                state->errorText = instance->errorText.empty() ? "libpd compile failed." : instance->errorText;
        }
        // An instance not handed over is on its way to be freed before the compile counts as done.
        PdHost::PdCompileService::dispose(std::move(instance));
        state->done.store(true, std::memory_order_release);
    });
    if (start == PdHost::PdCompileService::ThreadStart::busy)
    {
        // Started when a compile thread comes free (the service asks again every few milliseconds).
        state->started = false;
        return;
    }
    runningCompile = state;
    if (start == PdHost::PdCompileService::ThreadStart::failed)
    {
        // No thread could be started: a failed compile, shown like one, never an exception.
        pendingCompile.reset();
        runningCompile.reset();
        compilePending.store(false);
        lastCompileFailed.store(true);
        setStatus("libpd compile failed.");
    }
}

void PdPatchProcessor::cancelPendingCompile(const std::string& status)
{
    {
        std::lock_guard lock(compileLock);
        // Whatever is compiling now is never adopted: let it stop working at once.
        if (pendingCompile != nullptr)
            pendingCompile->abandon.store(true);
        if (runningCompile != nullptr)
            runningCompile->abandon.store(true);
        pendingCompile.reset();
        compilePending.store(false);
        ++generation;
        runtimeStale.store(true);
        lastCompileFailed.store(false);
    }
    if (! status.empty())
        setStatus(status);
}

void PdPatchProcessor::requestCompileIfOwed() noexcept
{
    if (runtimeStale.load(std::memory_order_relaxed) && ! compilePending.load(std::memory_order_relaxed)
        && ! lastCompileFailed.load(std::memory_order_relaxed))
        compileWanted.store(true, std::memory_order_relaxed);
}

void PdPatchProcessor::serviceCompiles()
{
    auto failure = RuntimeFailure::none;
    std::string failedError;
    std::uint64_t failedGeneration = 0;
    if (auto* retired = retiredRuntime.exchange(nullptr, std::memory_order_acquire))
    {
        // A runtime the audio thread dropped always comes back here, so its own reason is what is shown.
        if (retired->failed)
        {
            failure = retired->failure;
            failedGeneration = retired->generation;
            if (retired->instance != nullptr)
            {
                const auto* dropped = retired->instance->pd.report().dropReason();
                failedError = dropped != nullptr ? std::string(dropped) : retired->instance->errorText;
            }
        }
        delete retired;
    }
    std::uint64_t current = 0;
    {
        std::lock_guard lock(compileLock);
        current = generation;
    }
    // The user applied a newer patch after the failed one was compiled: its compile, or its runtime waiting for
    // the audio thread, goes on, and the status stays with it. The audio thread plays silence meanwhile.
    if (failure != RuntimeFailure::none && failedGeneration != current)
        failure = RuntimeFailure::none;
    auto events = audioEvents.exchange(0);
    // What a patch since replaced was refused or stopped at is not what the status speaks of.
    if (adoptedGeneration != current)
        events = 0;
    shownEvents |= events;
    if (failure != RuntimeFailure::none)
    {
        auto text = failure == RuntimeFailure::overBudget ? overBudgetStatus()
                    : failedError.empty()                         ? std::string("libpd process failed.")
                                                                  : failedError;
        if (const auto report = pd::describePdReport(shownEvents, shownNotes); report.find(text) != std::string::npos)
            text = report;
        else if (! report.empty())
            text += "; " + report;
        // Silent; an instance that failed is compiled again, one whose processing keeps overrunning its budget
        // is not (it would only do so again) until the user compiles or applies.
        cancelPendingCompile(text);
        if (failure == RuntimeFailure::overBudget)
            lastCompileFailed.store(true);
        // A request raised before the failure (a block that still saw the last compile's state) is not one for
        // the patch that just failed: the next processing asks again.
        compileWanted.store(false);
        publishRuntime(new RuntimeState());
    }
    else if (events != 0)
        setStatus(describeRunningStatus());
    if (compileWanted.exchange(false) && runtimeStale.load() && ! lastCompileFailed.load() && ! isCompilePending())
        scheduleAsyncCompile();
    {
        std::lock_guard lock(compileLock);
        if (runningCompile != nullptr && runningCompile->done.load(std::memory_order_acquire))
            runningCompile.reset();
        startPendingCompileIfFree();
    }
    abandonOverdueCompile();
    finishCompile();
}

void PdPatchProcessor::abandonOverdueCompile()
{
    // A patch's own messages stop at the load limit and its compile ends with that error; one that is held
    // elsewhere is given up here, so that the module says so. Its thread keeps the module's one compile slot
    // until it ends, so that threads never pile up behind it.
    const auto limit = PdHost::pdLoadTimeLimit();
    {
        std::lock_guard lock(compileLock);
        if (pendingCompile == nullptr || ! pendingCompile->started || pendingCompile->done.load(std::memory_order_acquire))
            return;
        // Only the compile's own time counts: waiting while another instance loads, makes objects or is freed
        // is not this patch's doing, and the compile goes on once the lock is free.
        const auto now = std::chrono::steady_clock::now();
        if (now - pendingCompile->startedAt - pendingCompile->waits.waitedUntil(now) < limit + std::chrono::seconds(2))
            return;
        pendingCompile->abandon.store(true);
        pendingCompile.reset();
        compilePending.store(false);
        ++generation;
    }
    std::ostringstream text;
    text << "Pd patch did not finish loading within " << static_cast<double>(limit.count()) / 1000.0
         << " s and was abandoned.";
    setStatus(text.str());
    runtimeStale.store(true);
    lastCompileFailed.store(true);
    publishRuntime(new RuntimeState());
}

std::string PdPatchProcessor::describeRunningStatus() const
{
    const auto report = pd::describePdReport(shownEvents, shownNotes);
    return report.empty() ? shownCompiledStatus : report;
}

void PdPatchProcessor::publishRuntime(RuntimeState* runtime)
{
    // A runtime the audio thread never took is freed here; one it took comes back through the retired slot.
    delete publishedRuntime.exchange(runtime, std::memory_order_acq_rel);
}

void PdPatchProcessor::finishCompile()
{
    std::lock_guard lock(compileLock);
    if (pendingCompile == nullptr || ! pendingCompile->done.load(std::memory_order_acquire))
        return;
    auto state = std::move(pendingCompile);
    compilePending.store(false);
    // A compile started before the last cancel is never adopted; it and its instance go with `state`.
    if (state->generation != generation)
        return;

    std::unique_ptr<PdHost::PdInstance> instance;
    std::string error;
    {
        std::lock_guard stateLock(state->lock);
        instance = std::move(state->instance);
        error = state->errorText;
        shownNotes = state->reportNotes;
        shownEvents = state->reportEvents;
    }

    if (instance == nullptr || ! instance->ready)
    {
        setStatus(error.empty() ? "libpd compile failed." : error);
        runtimeStale.store(true);
        lastCompileFailed.store(true);
        // The instance that ran before is gone too: silent until the next successful compile.
        publishRuntime(new RuntimeState());
        return;
    }

    auto runtime = std::make_unique<RuntimeState>();
    runtime->generation = state->generation;
    runtime->config = state->config;
    runtime->config.sampleRate = instance->sampleRate;
    runtime->overruns = pd::OverrunWindow(instance->sampleRate);
    runtime->config.blockSize = instance->blockSize;
    const auto frames = static_cast<std::size_t>(runtime->config.blockSize);
    runtime->inputBlock.assign(frames * static_cast<std::size_t>(std::max(1, runtime->config.inputChannels())), 0.0f);
    runtime->outputBlock.assign(frames * static_cast<std::size_t>(std::max(1, runtime->config.outputChannels())), 0.0f);
    for (const auto& binding : state->inputs->bindings)
        if (binding.value != nullptr)
            runtime->bindings.push_back({ instance->pd.prepareReceiver(binding.receive), binding.value });
    runtime->instance = std::move(instance);
    // What the patch was refused while loading is what the user needs to read; else how it was compiled.
    shownCompiledStatus = compiledStatus(runtime->config.sampleRate, runtime->config.blockSize);
    adoptedGeneration = state->generation;
    // The status comes first: once the audio thread runs the patch, its status already says how it was compiled.
    setStatus(describeRunningStatus());
    runtimeStale.store(false);
    lastCompileFailed.store(false);
    publishRuntime(runtime.release());
}

bool PdPatchProcessor::takePublishedRuntime() noexcept
{
    if (publishedRuntime.load(std::memory_order_relaxed) == nullptr)
        return false;
    // The last runtime handed back has not been freed yet: take the new one at a later block.
    if (failedRuntime != nullptr || retiredRuntime.load(std::memory_order_acquire) != nullptr)
        return false;
    auto* next = publishedRuntime.exchange(nullptr, std::memory_order_acq_rel);
    if (next == nullptr)
        return false;
    if (audioRuntime != nullptr)
        retiredRuntime.store(audioRuntime, std::memory_order_release);
    audioRuntime = next;
    inputIndex = 0;
    outputIndex = 0;
    outputBlockValid = false;
    return true;
}

bool PdPatchProcessor::isRunningPatch() const noexcept
{
    return audioRuntime != nullptr && audioRuntime->instance != nullptr && ! audioRuntime->failed;
}

void PdPatchProcessor::silenceOutputs() noexcept
{
    for (std::size_t j = 0; j < audioOutputs.size(); ++j)
        audioOutputs[j] = 0.0f;
    for (std::size_t j = 0; j < controlOutputs.size(); ++j)
        controlOutputs[j] = 0.0f;
}

void PdPatchProcessor::processSample()
{
    if (audioOutputs.empty() && controlOutputs.empty())
        return;
    if (inputIndex == 0)
    {
        handBackFailedRuntime();
        takePublishedRuntime();
    }

    auto* runtime = audioRuntime;
    if (runtime == nullptr || runtime->instance == nullptr || runtime->failed)
    {
        requestCompileIfOwed();
        silenceOutputs();
        return;
    }

    const auto& config = runtime->config;
    const auto outputs = static_cast<std::size_t>(config.outputChannels());
    if (outputs > 0 && outputBlockValid)
    {
        const auto* frame = runtime->outputBlock.data() + static_cast<std::size_t>(outputIndex) * outputs;
        const auto audio = static_cast<std::size_t>(config.audioOutputs);
        for (std::size_t j = 0; j < audioOutputs.size(); ++j)
            audioOutputs[j] = j < audio ? frame[j] : 0.0f;
        const auto modulation = static_cast<std::size_t>(config.modOutputs);
        for (std::size_t j = 0; j < controlOutputs.size(); ++j)
            controlOutputs[j] = j < modulation ? frame[audio + j] : 0.0f;
    }
    else
        silenceOutputs();

    const auto inputs = static_cast<std::size_t>(config.inputChannels());
    if (inputs > 0)
    {
        auto* frame = runtime->inputBlock.data() + static_cast<std::size_t>(inputIndex) * inputs;
        const auto audio = static_cast<std::size_t>(config.audioInputs);
        for (std::size_t j = 0; j < audio; ++j)
            frame[j] = j < audioInputs.size() ? audioInputs[j] : 0.0f;
        for (std::size_t j = 0; j < static_cast<std::size_t>(config.modInputs); ++j)
            frame[audio + j] = j < controlInputs.size() ? controlInputs[j] : 0.0f;
    }

    ++outputIndex;
    if (++inputIndex < config.blockSize)
        return;
    processBlockEnd(*runtime);
}

void PdPatchProcessor::failRunningInstance() noexcept
{
    if (audioRuntime != nullptr && audioRuntime->instance != nullptr)
        audioRuntime->instance->ready = false;
}

void PdPatchProcessor::handBackFailedRuntime() noexcept
{
    RuntimeState* expected = nullptr;
    if (failedRuntime != nullptr && retiredRuntime.compare_exchange_strong(expected, failedRuntime, std::memory_order_acq_rel))
        failedRuntime = nullptr;
}

void PdPatchProcessor::dropRuntime(RuntimeState& runtime, RuntimeFailure why) noexcept
{
    runtime.failed = true;
    runtime.failure = why;
    std::fill(runtime.inputBlock.begin(), runtime.inputBlock.end(), 0.0f);
    std::fill(runtime.outputBlock.begin(), runtime.outputBlock.end(), 0.0f);
    runtimeStale.store(true, std::memory_order_relaxed);
    // Freed off the audio thread, and the compile service shows why from the runtime itself: handed back now
    // when the slot is free (and not touched here again, for the compile service may free it at once), else at
    // a later block start, before any new runtime is taken.
    audioRuntime = nullptr;
    failedRuntime = &runtime;
    handBackFailedRuntime();
    inputIndex = 0;
    outputIndex = 0;
    outputBlockValid = false;
    silenceOutputs();
}

void PdPatchProcessor::processBlockEnd(RuntimeState& runtime) noexcept
{
    if (! runtime.instance->ready)
    {
        dropRuntime(runtime, RuntimeFailure::notReady);
        return;
    }
    auto& pd = runtime.instance->pd;
    for (auto& binding : runtime.bindings)
    {
        const float value = binding.value->load(std::memory_order_relaxed);
        // A NaN last value always differs, so each value is heard once after adoption.
        // A value the instance could not take now (its lock was busy) is sent at the next block.
        if ((runtime.sendAll || ! (value == binding.lastSent)) && pd.sendFloat(binding.receiver, value))
            binding.lastSent = value;
    }
    runtime.sendAll = false;

    std::fill(runtime.outputBlock.begin(), runtime.outputBlock.end(), 0.0f);
    const int ticks = std::max(1, runtime.config.blockSize / 64);
    const auto processed = pd.processFloat(ticks, runtime.inputBlock.data(), runtime.outputBlock.data());
    if (const auto events = pd.report().takeEvents(); events != 0)
        audioEvents.fetch_or(events, std::memory_order_relaxed);
    if (processed == pd::PdBase::Processed::failed)
    {
        dropRuntime(runtime, RuntimeFailure::processFailed);
        return;
    }
    // Another instance holds Pure Data's lock (loading, making objects, being freed): this block is silence,
    // which is all that is lost.
    if (processed == pd::PdBase::Processed::lockBusy)
        std::fill(runtime.outputBlock.begin(), runtime.outputBlock.end(), 0.0f);
    const bool overran = processed == pd::PdBase::Processed::overran;
    if (runtime.overruns.count(ticks * 64LL, overran, pd.lastCallTime()))
    {
        dropRuntime(runtime, RuntimeFailure::overBudget);
        return;
    }
    for (auto& value : runtime.outputBlock)
        value = std::isfinite(value) ? std::clamp(value, -outputLimit, outputLimit) : 0.0f;
    std::fill(runtime.inputBlock.begin(), runtime.inputBlock.end(), 0.0f);
    inputIndex = 0;
    outputIndex = 0;
    outputBlockValid = true;

    // A patch compiled for another rate plays at the wrong pitch: recompile it at the graph's rate.
    if (std::abs(graphSampleRate(graph) - runtime.config.sampleRate) > 1e-6)
        runtimeStale.store(true, std::memory_order_relaxed);
    requestCompileIfOwed();
}

void PdPatchProcessor::processBlock(juce::AudioBuffer<float>& block)
{
    for (int i = 0; i < block.getNumSamples(); ++i)
    {
        beginAudioSample();
        for (std::size_t j = 0; j < audioInputs.size(); ++j)
            addAudioInput(static_cast<int>(j),
                          static_cast<int>(j) < block.getNumChannels() ? block.getSample(static_cast<int>(j), i) : 0.0f);
        processSample();
        for (std::size_t j = 0; j < audioOutputs.size() && static_cast<int>(j) < block.getNumChannels(); ++j)
            block.setSample(static_cast<int>(j), i, audioOutputs[j]);
    }
}

void PdPatchProcessor::reset()
{
    NodeProcessor::reset();
    // Pure Data's own processing is not restarted here: switching it off and on rebuilds its whole signal
    // chain (allocating) and touches Pure Data's process-wide audio state, and this may run on the audio
    // thread. The module's blocks start over, so nothing gathered before the reset is played after it.
    if (auto* runtime = audioRuntime; runtime != nullptr)
    {
        std::fill(runtime->inputBlock.begin(), runtime->inputBlock.end(), 0.0f);
        std::fill(runtime->outputBlock.begin(), runtime->outputBlock.end(), 0.0f);
    }
    inputIndex = 0;
    outputIndex = 0;
    outputBlockValid = false;
}

void PdPatchProcessor::refreshFromParameters() { cancelPendingCompile("Ready"); }

void PdPatchProcessor::declarePins()
{
    declareManifestPins();
    // Only a module owned by a graph's shared pointer can be looked after; that is every module the
    // registry makes.
    if (auto self = weak_from_this().lock(); self != nullptr && ! watchedByCompileService)
    {
        watchedByCompileService = true;
        PdHost::PdCompileService::watch(std::static_pointer_cast<PdPatchProcessor>(self));
    }
}

bool PdPatchProcessor::syncPinGroup(PinSide side, const char* id, const char* label, int kind, std::size_t count)
{
    auto& layout = pinLayout(side);
    const auto wanted = static_cast<int>(count);
    uuids::uuid groupId;
    if (const auto* existing = findGroupById(layout, id))
    {
        groupId = existing->uuid;
        auto& group = layout.groups.at(groupId);
        group.label = label;
        group.kind = kind;
        group.minimum = wanted;
        group.maximum = wanted;
    }
    else
        groupId = createPinGroup(side, id, label, false, kind, wanted, wanted);

    // Pins are only ever taken from or added at the end, so the first ones keep their uuids and cables.
    bool changed = false;
    while (layout.groups.at(groupId).pins.size() > count)
    {
        removePin(side, layout.groups.at(groupId).pins.back());
        changed = true;
    }
    while (layout.groups.at(groupId).pins.size() < count)
    {
        if (side == PinSide::Input)
            addInputPin(kind, groupId);
        else
            addOutputPin(kind, groupId);
        changed = true;
    }
    return changed;
}

void PdPatchProcessor::removeParameterPin(Parameter& parameter, const std::string& id)
{
    const auto pin = parameter.pinUuid;
    parameters.parameterIdsByPin.erase(pin);
    removePin(PinSide::Input, pin);
    parameter.pinUuid = {};
    parameter.hasPin = false;
    eraseFirst(pinnedParameterIds, id);
}

bool PdPatchProcessor::updateParameterFromSpec(Parameter& parameter, const std::string& id,
                                               const PdHost::PdManifestParameter& spec, bool keepValue)
{
    // A patch's parameters are all made as float ones without choices (below), so the type and the choices,
    // which the audio thread reads as it applies a driven value, are left as they are.
    parameter.label = spec.displayName;
    parameter.unit = spec.unit;
    parameter.minimum = spec.min;
    parameter.maximum = spec.max;
    parameter.intMinimum = saturatedInt(std::floor(static_cast<double>(spec.min)));
    parameter.intMaximum = saturatedInt(std::ceil(static_cast<double>(spec.max)));
    parameter.enumName.clear();
    parameter.textValue.clear();
    parameter.setFloatValue(keepValue ? parameter.value : spec.defaultValue);

    const bool hasPin = ! parameter.pinUuid.is_nil();
    if (spec.hasPin && ! hasPin)
    {
        const auto pin = addInputPin(GraphCore::PinKindParameter, ensureBuiltinInputGroup(GraphCore::PinKindParameter));
        parameters.bindPin(id, pin);
        pinnedParameterIds.push_back(id);
        parameter.hasPin = true;
        return true;
    }
    if (! spec.hasPin && hasPin)
    {
        removeParameterPin(parameter, id);
        return true;
    }
    return false;
}

bool PdPatchProcessor::declareManifestPins()
{
    bool changed = false;
    changed |= syncPinGroup(PinSide::Input, audioInputsGroupId, "Audio Inputs", GraphCore::PinKindAudio,
                            manifest.audioInputs.size());
    changed |= syncPinGroup(PinSide::Input, modInputsGroupId, "Mod Inputs", GraphCore::PinKindModulation,
                            manifest.modInputs.size());
    changed |= syncPinGroup(PinSide::Output, audioOutputsGroupId, "Audio Outputs", GraphCore::PinKindAudio,
                            manifest.audioOutputs.size());
    changed |= syncPinGroup(PinSide::Output, modOutputsGroupId, "Mod Outputs", GraphCore::PinKindModulation,
                            manifest.modOutputs.size());

    parameterSections.clear();
    if (! manifest.parameters.empty())
        addParameterSection(parametersSectionId, "Pd Parameters", false);

    const auto oldOrder = parameters.parameterOrder;
    std::set<std::string> manifestNames;
    for (const auto& spec : manifest.parameters)
        manifestNames.insert(spec.name);
    std::set<std::string> reused;
    std::vector<std::string> newOrder;

    for (std::size_t i = 0; i < manifest.parameters.size(); ++i)
    {
        const auto& spec = manifest.parameters[i];
        auto* parameter = parameters.find(spec.name);

        // A parameter renamed at the same place keeps its object, value and pin under the new id.
        if (parameter == nullptr && preserveParameterPinsOnCompile.load(std::memory_order_relaxed) && i < oldOrder.size())
        {
            const auto& oldId = oldOrder[i];
            if (! oldId.empty() && ! manifestNames.contains(oldId) && ! reused.contains(oldId)
                && parameters.find(oldId) != nullptr)
            {
                auto node = parameters.parameters.extract(oldId);
                node.key() = spec.name;
                parameter = &parameters.parameters.insert(std::move(node)).position->second;
                if (! parameter->pinUuid.is_nil())
                    parameters.parameterIdsByPin.insert_or_assign(parameter->pinUuid, spec.name);
                std::replace(parameters.parameterOrder.begin(), parameters.parameterOrder.end(), oldId, spec.name);
                std::replace(pinnedParameterIds.begin(), pinnedParameterIds.end(), oldId, spec.name);
                reused.insert(oldId);
            }
        }

        if (parameter != nullptr)
            changed |= updateParameterFromSpec(*parameter, spec.name, spec, true);
        else
        {
            parameter = addFloatParameterWithoutPin(spec.name, spec.displayName, spec.min, spec.max, spec.unit,
                                                    spec.defaultValue);
            if (parameter != nullptr)
            {
                updateParameterFromSpec(*parameter, spec.name, spec, false);
                if (spec.hasPin)
                    changed = true;
            }
        }
        if (parameter != nullptr)
            newOrder.push_back(spec.name);
    }

    for (const auto& id : oldOrder)
    {
        if (std::find(newOrder.begin(), newOrder.end(), id) != newOrder.end())
            continue;
        if (auto* parameter = parameters.find(id))
        {
            if (! parameter->pinUuid.is_nil())
            {
                changed = true;
                removeParameterPin(*parameter, id);
            }
            parameters.remove(id);
        }
        std::erase(parameters.parameterOrder, id);
        std::erase(pinnedParameterIds, id);
    }
    parameters.parameterOrder = newOrder;

    // The pinned list follows the pins' order.
    std::vector<std::pair<int, std::string>> pinned;
    for (const auto& [pinId, pin] : inputPins)
        if (pin.kind == GraphCore::PinKindParameter)
            if (const auto it = parameters.parameterIdsByPin.find(pinId); it != parameters.parameterIdsByPin.end())
                pinned.emplace_back(pin.sequence, it->second);
    std::sort(pinned.begin(), pinned.end());
    pinnedParameterIds.clear();
    for (auto& [sequence, id] : pinned)
        pinnedParameterIds.push_back(std::move(id));

    refreshPinLayout();
    publishParameterSlots();
    publishCompileInputs();
    return changed;
}

bool PdPatchProcessor::applyPatchAndManifest(const std::string& patch, const std::string& manifestSource, bool compileNow)
{
    std::string error;
    auto parsed = PdHost::parseManifest(manifestSource, error);
    if (! error.empty())
    {
        setStatus(error);
        return false;
    }

    {
        // The pins and parameters change under the patch's structure locks; the view and the graph's listeners
        // hear of it once they are released.
        const GraphCore::ModuleStructureEdit edit(*this);
        std::vector<std::pair<std::string, float>> remembered;
        for (const auto& id : parameters.parameterOrder)
            if (const auto* parameter = parameters.find(id))
                remembered.emplace_back(id, parameter->value);

        patchText.store(makeText(patch));
        manifest = std::move(parsed);
        manifestText.store(makeText(PdHost::manifestToJsonText(manifest)));
        const bool changed = declareManifestPins();

        for (const auto& [id, value] : remembered)
            if (auto* parameter = parameters.find(id))
                parameter->setFloatValue(value);
        storeParameterValues();

        if (changed)
        {
            if (onPinLayoutChanged)
                onPinLayoutChanged();
            if (graph != nullptr && inGraph)
                graph->notifyListeners({ GraphCore::GraphChange::NodeAdded });
        }
        else if (graph != nullptr && inGraph)
        {
            // New texts on the same pins are still new saved content: without a notice the project state the
            // host keeps would hand back the previous patch.
            graph->notifyListeners({ GraphCore::GraphChange::ParameterValue });
        }
        if (onStatusChanged)
            onStatusChanged();
    }
    cancelPendingCompile(compileNow ? "Compiling..." : "Ready");
    editRevision.fetch_add(1, std::memory_order_acq_rel);
    return compileNow ? scheduleAsyncCompile() : true;
}

bool PdPatchProcessor::resetToDefaultPatch()
{
    return applyPatchAndManifest(defaultPatchText, PdHost::defaultManifestText(), true);
}

void PdPatchProcessor::installEditorFactory(PdPatchEditorFactory factory) noexcept
{
    editorFactory.store(factory, std::memory_order_release);
}

GraphCore::NodeEditorPtr PdPatchProcessor::createEditor(const GraphCore::GraphViewTheme& theme)
{
    const auto factory = editorFactory.load(std::memory_order_acquire);
    return factory != nullptr ? factory(*this, theme) : GraphCore::NodeEditorPtr {};
}

void PdPatchProcessor::saveExtraState(juce::ValueTree& state) const
{
    auto child = state.getChildWithName(savedStateType);
    if (! child.isValid())
    {
        child = juce::ValueTree(savedStateType);
        state.appendChild(child, nullptr);
    }
    child.setProperty(patchTextKey, Serialization::toJuceString(getPatchText()), nullptr);
    child.setProperty(manifestTextKey, Serialization::toJuceString(getManifestText()), nullptr);
    child.setProperty(preservePinsKey, preserveParameterPinsOnCompile.load(std::memory_order_relaxed), nullptr);
}

void PdPatchProcessor::loadExtraState(const juce::ValueTree& state)
{
    std::string patch = defaultPatchText;
    std::string manifestSource = PdHost::defaultManifestText();
    bool preservePins = true;
    if (const auto child = state.getChildWithName(savedStateType); child.isValid())
    {
        if (child.hasProperty(patchTextKey))
            patch = GraphCore::storedVarToText(child.getProperty(patchTextKey)).toStdString();
        if (child.hasProperty(manifestTextKey))
            manifestSource = GraphCore::storedVarToText(child.getProperty(manifestTextKey)).toStdString();
        if (child.hasProperty(preservePinsKey))
            preservePins = GraphCore::storedVarToBool(child.getProperty(preservePinsKey));
    }
    preserveParameterPinsOnCompile.store(preservePins, std::memory_order_relaxed);
    // Kept as loaded even when the manifest is refused, so that the user finds the texts to mend.
    patchText.store(makeText(patch));
    manifestText.store(makeText(manifestSource));
    applyPatchAndManifest(patch, manifestSource, false);
}

void PdPatchProcessor::copyParameterValuesFrom(const PdPatchProcessor& source)
{
    for (const auto& id : source.parameters.parameterOrder)
    {
        const auto* from = source.parameters.find(id);
        auto* to = parameters.find(id);
        if (from != nullptr && to != nullptr)
            to->setFloatValue(from->value);
    }
}

std::shared_ptr<GraphCore::NodeProcessor> PdPatchProcessor::clone() const
{
    auto copy = std::make_shared<PdPatchProcessor>(graph);
    copy->patchText.store(patchText.load());
    copy->manifestText.store(manifestText.load());
    copy->manifest = manifest;
    copy->preserveParameterPinsOnCompile.store(preserveParameterPinsOnCompile.load(std::memory_order_relaxed),
                                               std::memory_order_relaxed);
    copy->initialiseNode();
    copy->declareManifestPins();
    copy->copyParameterValuesFrom(*this);
    copy->storeParameterValues();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makePdPatchProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<PdPatchProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
