#include "CompiledControlRuntime.h"

#include "graphcore/ParameterChangeBatch.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_set>

namespace Vostrelle::Quillmere::Engine
{
namespace
{
using GraphCore::Graph;
using GraphCore::NodeProcessor;
using Host::ICompiledControlSource;

thread_local CompiledControlRuntime* currentRuntime = nullptr;

// Which runtime bound each control source last, and every runtime that has bound sources and is not freed
// yet, oldest first. Only builds and frees of runtimes take the lock, never the audio thread; holding it
// across every binding write also keeps those writes from meeting each other.
struct ControlBindingRegistry
{
    std::mutex mutex;
    std::vector<CompiledControlRuntime*> live;
    std::unordered_map<ICompiledControlSource*, CompiledControlRuntime*> owners;
};

ControlBindingRegistry& bindingRegistry()
{
    static ControlBindingRegistry registry;
    return registry;
}

std::int32_t appliedChangeSource(std::int32_t source) noexcept
{
    return source == GraphCore::ParameterChangeUser ? GraphCore::ParameterChangeDriven : source;
}

std::int32_t mailboxChangeSource(std::uint64_t packed) noexcept
{
    const auto source = static_cast<std::int32_t>((packed >> 32) & 0xffu);
    return source <= GraphCore::ParameterChangeStateApplied ? source : GraphCore::ParameterChangeDriven;
}

std::uint64_t wordsFor(std::uint64_t bits) noexcept
{
    return (bits + 63) / 64;
}

std::unique_ptr<std::atomic<std::uint64_t>[]> makeMailbox(std::uint64_t entries)
{
    if (entries == 0)
        return nullptr;
    auto mailbox = std::make_unique<std::atomic<std::uint64_t>[]>(entries);
    for (std::uint64_t i = 0; i < entries; ++i)
        mailbox[i].store(0, std::memory_order_relaxed);
    return mailbox;
}

// Takes every set bit of a mailbox, word by word, lowest bit first.
template <typename Fn>
void takeMailboxBits(std::atomic<std::uint64_t>* words, std::uint64_t wordCount, Fn&& onBit)
{
    for (std::uint64_t w = 0; w < wordCount; ++w)
    {
        auto word = words[w].exchange(0, std::memory_order_acq_rel);
        while (word != 0)
        {
            const auto bit = static_cast<std::uint64_t>(std::countr_zero(word));
            word &= word - 1;
            onBit(w * 64 + bit);
        }
    }
}

// Modules in the order the chain build sees them: module order first, the rest by uuid.
std::vector<std::shared_ptr<NodeProcessor>> orderedModules(const Graph& graph, const ModuleOrderIndex& order)
{
    struct Entry
    {
        std::size_t position;
        // Ordered as its text: the text is the bytes in storage order as digits at fixed places.
        uuids::uuid id;
        std::shared_ptr<NodeProcessor> module;
    };
    std::vector<Entry> entries;
    entries.reserve(graph.nodes.size());
    for (const auto& [id, module] : graph.nodes)
    {
        if (module == nullptr)
            continue;
        const auto it = order.find(id);
        entries.push_back({ it != order.end() ? it->second : std::numeric_limits<std::size_t>::max(), id, module });
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.position != b.position ? a.position < b.position : a.id < b.id;
    });
    std::vector<std::shared_ptr<NodeProcessor>> result;
    result.reserve(entries.size());
    for (auto& entry : entries)
        result.push_back(std::move(entry.module));
    return result;
}

// A module's Parameter output pins in creation order.
std::vector<uuids::uuid> parameterOutputPins(const NodeProcessor& module)
{
    std::vector<const Graph::Node::Pin*> pins;
    for (const auto& [id, pin] : module.outputPins)
        if (pin.kind == GraphCore::PinKindParameter)
            pins.push_back(&pin);
    std::sort(pins.begin(), pins.end(), [](const auto* a, const auto* b) {
        return a->sequence != b->sequence ? a->sequence < b->sequence
                                          : uuids::to_string(a->uuid) < uuids::to_string(b->uuid);
    });
    std::vector<uuids::uuid> result;
    result.reserve(pins.size());
    for (const auto* pin : pins)
        result.push_back(pin->uuid);
    return result;
}

bool sameObject(const std::weak_ptr<NodeProcessor>& a, const std::weak_ptr<NodeProcessor>& b) noexcept
{
    return ! a.owner_before(b) && ! b.owner_before(a);
}

const ControlSourceBinding* findSourceBinding(const CompiledControlRuntime& runtime, const ControlSourceBinding& like)
{
    for (const auto& binding : runtime.sourceBindings)
        if (binding.source == like.source && sameObject(binding.module, like.module))
            return &binding;
    return nullptr;
}

std::int32_t findPinSlot(const CompiledControlRuntime& runtime, const ControlSourceBinding& binding,
                         const uuids::uuid& pin)
{
    for (std::uint32_t i = 0; i < binding.pinCount; ++i)
    {
        const auto& entry = runtime.pinBindings[binding.firstPin + i];
        if (entry.pin == pin)
            return entry.slot;
    }
    return -1;
}

// Gives a source that `from` bound the bindings that `to` handed it, pin by pin, so that no output is left
// naming `from` and no output that both know goes unbound meanwhile. The source's current values are then
// offered to `to`, which missed what the source posted to `from`.
void rebindSource(ICompiledControlSource& source, const CompiledControlRuntime& from, const ControlSourceBinding& old,
                  CompiledControlRuntime& to, const ControlSourceBinding& next, Graph* sourceGraph)
{
    for (std::uint32_t i = 0; i < old.pinCount; ++i)
    {
        const auto& pin = from.pinBindings[old.firstPin + i].pin;
        if (findPinSlot(to, next, pin) < 0)
            source.bindCompiledOutput(pin, Host::CompiledControlSlot {});
    }
    for (std::uint32_t i = 0; i < next.pinCount; ++i)
    {
        const auto& entry = to.pinBindings[next.firstPin + i];
        source.bindCompiledOutput(entry.pin, to.makeOutputBinding(entry.slot));
    }
    if (next.activationIndex >= 0)
        source.bindCompiledActivation({ &to, &requestActivation, next.activationIndex, to.bindingTag });
    else
        source.clearCompiledActivation();

    // A source's value may be read from its graph's tables (a knob's is its target's), which the message thread
    // edits under the graph's lock. A build takes that lock before the registry's, and this runs under the
    // registry's, so it only tries the graph's: while another thread holds it, `to` keeps the values it has
    // and gets the next the source posts.
    std::unique_lock<std::mutex> structure;
    if (sourceGraph != nullptr)
    {
        structure = std::unique_lock(sourceGraph->mutex, std::try_to_lock);
        if (! structure.owns_lock())
            return;
    }
    for (std::uint32_t i = 0; i < next.pinCount; ++i)
    {
        const auto& entry = to.pinBindings[next.firstPin + i];
        if (entry.slot < 0)
            continue;
        if (const auto value = source.getCompiledOutputValue(entry.pin))
            postControlValue(&to, entry.slot, *value, GraphCore::ParameterChangeDriven);
    }
}

// Leaves no source bound to `runtime`: each source it was the last to bind goes back to the newest other
// live runtime that bound it, or is cleared. Every write waits for calls still running through the binding
// it replaces, so afterwards nothing calls into `runtime` any more.
void releaseControlSources(CompiledControlRuntime& runtime)
{
    auto& registry = bindingRegistry();
    std::lock_guard lock(registry.mutex);
    const auto self = std::find(registry.live.begin(), registry.live.end(), &runtime);
    if (self == registry.live.end())
        return;
    registry.live.erase(self);

    for (const auto& binding : runtime.sourceBindings)
    {
        const auto owner = registry.owners.find(binding.source);
        if (owner == registry.owners.end() || owner->second != &runtime)
            continue;
        // Only the address is left of a module that is gone; a new object there was never bound by us.
        const auto module = binding.module.lock();
        if (module == nullptr)
        {
            registry.owners.erase(owner);
            continue;
        }

        CompiledControlRuntime* fallback = nullptr;
        const ControlSourceBinding* fallbackBinding = nullptr;
        for (auto it = registry.live.rbegin(); it != registry.live.rend() && fallback == nullptr; ++it)
            if ((fallbackBinding = findSourceBinding(**it, binding)) != nullptr)
                fallback = *it;

        if (fallback != nullptr)
        {
            rebindSource(*binding.source, runtime, binding, *fallback, *fallbackBinding, module->graph);
            owner->second = fallback;
        }
        else
        {
            binding.source->clearCompiledOutput();
            binding.source->clearCompiledActivation();
            registry.owners.erase(owner);
        }
    }
}

struct BuiltSlot
{
    ControlSlotState state;
    uuids::uuid node;
    std::shared_ptr<NodeProcessor> owner;
    std::vector<ControlTarget> targets;
    std::vector<std::shared_ptr<NodeProcessor>> targetModules;
    bool initiallyQueued = false;
};

} // namespace

// --- The runtime ---

CompiledControlRuntime::~CompiledControlRuntime()
{
    releaseControlSources(*this);
}

Host::CompiledControlSlot CompiledControlRuntime::makeOutputBinding(std::int32_t slot) noexcept
{
    if (slot < 0)
        return {};
    return { this, &postControlValue, &isCurrentControlRuntime, slot, bindingTag };
}

void CompiledControlRuntime::queueControlValue(std::int32_t slot, float value, std::int32_t changeSource) noexcept
{
    if (slot < 0 || static_cast<std::size_t>(slot) >= slots.size())
        return;
    auto& state = slots[static_cast<std::size_t>(slot)];
    // What the slot applied last is not always what its targets hold: an inspector edit, an undo, a variant
    // or a restore may have set them since. An editor's post lands unless every target holds it already.
    const bool mustLand = changeSource == GraphCore::ParameterChangeUser && ! targetsHold(state, value);
    if (value == state.value && (state.queued || (value == state.appliedValue && ! mustLand)))
        return;
    state.applyAlways = state.applyAlways || mustLand;
    state.value = value;
    ++state.postCount;
    state.changeSource = changeSource;
    if (state.queued || changeRing.empty())
        return;
    const auto length = static_cast<std::int32_t>(changeRing.size());
    const auto next = (ringWrite + 1) % length;
    // The ring holds every slot once, so it is never full for a slot that is not queued.
    if (next == ringRead)
        return;
    changeRing[static_cast<std::size_t>(ringWrite)] = slot;
    ringWrite = next;
    state.queued = true;
}

bool CompiledControlRuntime::targetsHold(const ControlSlotState& state, float value) const noexcept
{
    for (std::uint32_t t = 0; t < state.targetCount; ++t)
        if (! (targets[state.firstTarget + t].parameter->value.load() == value))
            return false;
    return true;
}

void CompiledControlRuntime::activateSource(std::int32_t index) noexcept
{
    if (index < 0 || static_cast<std::size_t>(index) >= activationSources.size())
        return;
    const auto i = static_cast<std::size_t>(index);
    if (activeFlags[i] != 0)
    {
        rearmFlags[i] = 1;
        return;
    }
    // Reserved for every activation source, and a source is listed at most once: never grows.
    if (activeList.size() >= activeList.capacity())
        return;
    activeFlags[i] = 1;
    rearmFlags[i] = 0;
    activeList.push_back(index);
}

void CompiledControlRuntime::applyQueuedControlChanges()
{
    if (ringRead == ringWrite)
        return;
    auto& batch = GraphCore::ParameterChangeBatch::current();
    ++batch.depth;
    const auto length = static_cast<std::int32_t>(changeRing.size());

    for (int pass = 0; pass < maxChangePasses; ++pass)
    {
        changedSlots.clear();
        while (ringRead != ringWrite)
        {
            const auto slot = changeRing[static_cast<std::size_t>(ringRead)];
            ringRead = (ringRead + 1) % length;
            auto& state = slots[static_cast<std::size_t>(slot)];
            state.queued = false;
            // Ordered: a NaN on either side counts as a change.
            if (! (state.value == state.appliedValue) || state.applyAlways)
            {
                state.appliedValue = state.value;
                state.applyAlways = false;
                changedSlots.push_back(slot);
            }
        }
        if (changedSlots.empty())
            break;

        for (const auto slot : changedSlots)
        {
            const auto& state = slots[static_cast<std::size_t>(slot)];
            const auto source = appliedChangeSource(state.changeSource);
            for (std::uint32_t t = 0; t < state.targetCount; ++t)
            {
                const auto& target = targets[state.firstTarget + t];
                if (state.source != nullptr)
                    state.source->postCompiledValue(state.pinId, *target.module, *target.parameter,
                                                    state.appliedValue, source);
                else
                    GraphCore::postParameterChange(target.module, target.parameter, GraphCore::ParameterValueFloat,
                                                   GraphCore::parameterPayload(state.appliedValue), source);
            }
        }
        batch.flush();

        for (const auto slot : changedSlots)
        {
            const auto& state = slots[static_cast<std::size_t>(slot)];
            const auto source = appliedChangeSource(state.changeSource);
            for (std::uint32_t d = 0; d < state.dependentCount; ++d)
            {
                const auto& dependent = dependents[state.firstDependent + d];
                if (const auto value = dependent.source->getCompiledOutputValue(dependent.pin))
                    queueControlValue(dependent.slot, *value, source);
            }
        }
    }
    batch.leaveScope();
}

void CompiledControlRuntime::dispatchTransport(const GraphCore::GraphTransportSnapshot& transport)
{
    for (auto* listener : transportListeners)
        listener->onTransport(transport);
}

// --- Build ---

std::unique_ptr<CompiledControlRuntime> buildControlRuntime(const CompileSource& source, int inputChannels,
                                                            int outputChannels, int divider)
{
    auto runtime = std::make_unique<CompiledControlRuntime>();
    runtime->levelOwners = levelOwnersOf(source);
    Graph* graph = source.graph();
    if (graph == nullptr)
    {
        runtime->divider = 4;
        return runtime;
    }

    const int clampedDivider = std::clamp(divider, 1, static_cast<int>(CompiledControlRuntime::maximumDivider));
    if (source.liveGraph != nullptr && source.liveGraph != graph)
    {
        // The flattened graph's lock is private to this pass, so taking the live one first cannot deadlock.
        // The modules follow their own graphs' divider, read on the audio thread.
        std::lock_guard liveLock(source.liveGraph->mutex);
        source.liveGraph->automationDivider.store(clampedDivider, std::memory_order_relaxed);
    }

    std::lock_guard lock(graph->mutex);
    const GraphCore::CompilingWithLevel compiling(graph);
    graph->automationDivider.store(clampedDivider, std::memory_order_relaxed);

    const auto modules = orderedModules(*graph, source.moduleOrderIndex);
    // Each module's control source side, asked once: the loops below ask it of every module.
    std::vector<ICompiledControlSource*> controlSources;
    controlSources.reserve(modules.size());
    for (const auto& module : modules)
        controlSources.push_back(dynamic_cast<ICompiledControlSource*>(module.get()));
    const auto& snapshot = compileSnapshot(source, inputChannels, outputChannels);
    const auto& feeders = snapshot.controlFeeders;

    // Parameter edges between control feeders, by source pin, in connection order.
    std::unordered_map<uuids::uuid, std::vector<ControlSlotKey>> edgesByPin;
    for (const auto& edgeId : graph->connectionOrder)
    {
        const auto edgeIt = graph->edges.find(edgeId);
        if (edgeIt == graph->edges.end())
            continue;
        const auto& edge = edgeIt->second;
        if (! feeders.contains(edge.sourceNode) || ! feeders.contains(edge.targetNode))
            continue;
        const auto sourcePin = graph->pins.find(edge.sourcePin);
        const auto targetPin = graph->pins.find(edge.targetPin);
        if (sourcePin == graph->pins.end() || targetPin == graph->pins.end()
            || sourcePin->second.kind != GraphCore::PinKindParameter
            || targetPin->second.kind != GraphCore::PinKindParameter)
            continue;
        edgesByPin[edge.sourcePin].push_back({ edge.targetNode, edge.targetPin });
    }

    // Whether a source wants activations can depend on its own level's cables (a random generator's trigger
    // input): asked here, under that level's lock, before the registry's lock is taken.
    std::unordered_map<ICompiledControlSource*, bool> wantsActivation;
    for (std::size_t m = 0; m < modules.size(); ++m)
        if (controlSources[m] != nullptr && feeders.contains(modules[m]->uuid)
            && modules[m]->hasCapability(GraphCore::CapabilityControlSource))
        {
            const ModuleLevelLock levelLock(*modules[m], *graph);
            wantsActivation.emplace(controlSources[m], controlSources[m]->wantsCompiledActivation());
        }

    // From here to the end every binding write happens under the registry's lock, so that a runtime being
    // freed on another thread never writes the same sources at the same time.
    auto& registry = bindingRegistry();
    std::lock_guard bindingLock(registry.mutex);

    for (auto* controlSource : controlSources)
        if (controlSource != nullptr)
        {
            controlSource->clearCompiledOutput();
            controlSource->clearCompiledActivation();
        }

    // Slots: every Parameter output of a feeder that reaches at least one parameter.
    std::vector<BuiltSlot> built;
    for (std::size_t m = 0; m < modules.size(); ++m)
    {
        const auto& module = modules[m];
        if (! feeders.contains(module->uuid))
            continue;
        auto* controlSource = controlSources[m];
        for (const auto& pin : parameterOutputPins(*module))
        {
            BuiltSlot slot;
            slot.state.source = controlSource;
            slot.state.pinId = pin;
            slot.state.value = 0.0f;
            slot.state.appliedValue = std::numeric_limits<float>::quiet_NaN();
            slot.state.changeSource = GraphCore::ParameterChangeDriven;
            slot.node = module->uuid;
            slot.owner = module;
            if (controlSource != nullptr)
                if (const auto value = controlSource->getCompiledOutputValue(pin))
                {
                    slot.state.value = *value;
                    slot.initiallyQueued = true;
                }

            const auto edges = edgesByPin.find(pin);
            if (edges == edgesByPin.end())
                continue;
            for (const auto& destination : edges->second)
            {
                const auto target = graph->nodes.find(destination.node);
                if (target == graph->nodes.end() || target->second == nullptr)
                    continue;
                auto* parameter = target->second->parameters.findByPin(destination.pin);
                if (parameter == nullptr)
                    continue;
                slot.targets.push_back({ target->second.get(), parameter });
                slot.targetModules.push_back(target->second);
            }
            if (! slot.targets.empty())
                built.push_back(std::move(slot));
        }
    }

    for (std::size_t s = 0; s < built.size(); ++s)
        runtime->slotIndexByPin.emplace(built[s].state.pinId, static_cast<std::int32_t>(s));

    // Dependents: outputs of a target module that has slots of its own, to be read again after its
    // parameters changed.
    std::vector<std::vector<ControlDependent>> dependentsOf(built.size());
    for (std::size_t s = 0; s < built.size(); ++s)
        for (const auto& target : built[s].targets)
        {
            auto* targetSource = dynamic_cast<ICompiledControlSource*>(target.module);
            if (targetSource == nullptr)
                continue;
            for (const auto& pin : parameterOutputPins(*target.module))
            {
                const auto slot = runtime->slotIndexByPin.find(pin);
                if (slot == runtime->slotIndexByPin.end())
                    continue;
                auto& list = dependentsOf[s];
                const bool listed = std::any_of(list.begin(), list.end(), [&](const ControlDependent& d) {
                    return d.source == targetSource && d.pin == pin && d.slot == slot->second;
                });
                if (! listed)
                    list.push_back({ targetSource, pin, slot->second });
            }
        }

    auto& r = *runtime;
    r.divider = static_cast<std::uint32_t>(clampedDivider);
    r.slotCount = built.size();
    r.pendingWordCount = wordsFor(r.slotCount);
    r.pendingValues = makeMailbox(r.slotCount);
    r.pendingBits = makeMailbox(r.pendingWordCount);
    r.changeRing.assign(built.size() + 1, 0);
    r.changedSlots.reserve(built.size());
    r.ringRead = 0;
    r.ringWrite = 0;

    r.slots.reserve(built.size());
    r.slotKeys.reserve(built.size());
    for (std::size_t s = 0; s < built.size(); ++s)
    {
        auto state = built[s].state;
        state.firstTarget = static_cast<std::uint32_t>(r.targets.size());
        state.targetCount = static_cast<std::uint32_t>(built[s].targets.size());
        r.targets.insert(r.targets.end(), built[s].targets.begin(), built[s].targets.end());
        state.firstDependent = static_cast<std::uint32_t>(r.dependents.size());
        state.dependentCount = static_cast<std::uint32_t>(dependentsOf[s].size());
        r.dependents.insert(r.dependents.end(), dependentsOf[s].begin(), dependentsOf[s].end());
        state.queued = false;
        r.slots.push_back(state);
        r.slotKeys.push_back({ built[s].node, built[s].state.pinId });
    }
    // Initial values reach their targets on the first tick.
    for (std::size_t s = 0; s < built.size(); ++s)
        if (built[s].initiallyQueued)
        {
            r.changeRing[static_cast<std::size_t>(r.ringWrite)] = static_cast<std::int32_t>(s);
            ++r.ringWrite;
            r.slots[s].queued = true;
        }

    std::unordered_set<NodeProcessor*> held;
    const auto keep = [&](const std::shared_ptr<NodeProcessor>& module) {
        if (held.insert(module.get()).second)
        {
            r.keepAlive.push_back(module);
            if (module->hasCapability(GraphCore::CapabilityNeedsTransport))
                r.transportListeners.push_back(module.get());
        }
    };
    for (const auto& slot : built)
    {
        keep(slot.owner);
        for (const auto& target : slot.targetModules)
            keep(target);
    }

    std::unordered_map<ICompiledControlSource*, std::int32_t> activationIndex;
    std::unordered_set<ICompiledControlSource*> stepped;
    for (const auto& slot : built)
    {
        auto* controlSource = slot.state.source;
        if (controlSource == nullptr || ! slot.owner->hasCapability(GraphCore::CapabilityControlSource)
            || ! stepped.insert(controlSource).second)
            continue;
        if (const auto wants = wantsActivation.find(controlSource); wants != wantsActivation.end() && wants->second)
        {
            activationIndex.emplace(controlSource, static_cast<std::int32_t>(r.activationSources.size()));
            r.activationSources.push_back(controlSource);
        }
        else
        {
            r.steppedSources.push_back(controlSource);
        }
    }
    r.activeList.reserve(r.activationSources.size());
    r.activeFlags.assign(r.activationSources.size(), 0);
    r.rearmFlags.assign(r.activationSources.size(), 0);
    r.activationWordCount = wordsFor(r.activationSources.size());
    r.activationBits = makeMailbox(r.activationWordCount);

    // Bind every control source of the graph: to its slots, or to nothing.
    for (std::size_t m = 0; m < modules.size(); ++m)
    {
        const auto& module = modules[m];
        auto* controlSource = controlSources[m];
        if (controlSource == nullptr)
            continue;
        ControlSourceBinding record;
        record.source = controlSource;
        record.module = module;
        record.firstPin = static_cast<std::uint32_t>(r.pinBindings.size());

        if (const auto index = activationIndex.find(controlSource); index != activationIndex.end())
        {
            record.activationIndex = index->second;
            controlSource->bindCompiledActivation({ &r, &requestActivation, index->second, r.bindingTag });
        }
        for (const auto& pin : parameterOutputPins(*module))
        {
            const auto slot = r.slotIndexByPin.find(pin);
            const std::int32_t slotIndex = slot != r.slotIndexByPin.end() ? slot->second : -1;
            controlSource->bindCompiledOutput(pin, r.makeOutputBinding(slotIndex));
            r.pinBindings.push_back({ pin, slotIndex });
        }
        record.pinCount = static_cast<std::uint32_t>(r.pinBindings.size()) - record.firstPin;
        r.sourceBindings.push_back(std::move(record));
        registry.owners[controlSource] = &r;
    }
    registry.live.push_back(&r);
    return runtime;
}

// --- Posting ---

void postControlValue(CompiledControlRuntime* runtime, std::int32_t slot, float value,
                      std::int32_t changeSource) noexcept
{
    if (runtime == nullptr)
        return;
    if (runtime == currentRuntime)
    {
        runtime->queueControlValue(slot, value, changeSource);
        return;
    }
    if (slot < 0 || static_cast<std::uint64_t>(slot) >= runtime->slotCount || ! runtime->hasMailbox())
        return;
    const auto s = static_cast<std::uint64_t>(slot);
    const auto packed = (static_cast<std::uint64_t>(static_cast<std::uint8_t>(changeSource)) << 32)
                        | std::bit_cast<std::uint32_t>(value);
    // Release pairs with the audio thread's acquire of the word and of the value: whoever sees the bit
    // sees this value or a later one.
    runtime->pendingValues[s].store(packed, std::memory_order_release);
    runtime->pendingBits[s / 64].fetch_or(std::uint64_t { 1 } << (s % 64), std::memory_order_release);
    runtime->pendingFlag.store(1, std::memory_order_release);
}

void requestActivation(CompiledControlRuntime* runtime, std::int32_t index) noexcept
{
    if (runtime == nullptr)
        return;
    if (runtime == currentRuntime)
    {
        runtime->activateSource(index);
        return;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= runtime->activationSources.size()
        || ! runtime->hasActivationMailbox())
        return;
    const auto i = static_cast<std::uint64_t>(index);
    runtime->activationBits[i / 64].fetch_or(std::uint64_t { 1 } << (i % 64), std::memory_order_release);
    runtime->activationFlag.store(1, std::memory_order_release);
}

bool isCurrentControlRuntime(const CompiledControlRuntime* runtime) noexcept
{
    return runtime != nullptr && runtime == currentRuntime;
}

CompiledControlRuntime* currentControlRuntime() noexcept
{
    return currentRuntime;
}

ScopedCurrentControlRuntime::ScopedCurrentControlRuntime(CompiledControlRuntime* runtime) noexcept
    : previous(currentRuntime)
{
    currentRuntime = runtime;
}

ScopedCurrentControlRuntime::~ScopedCurrentControlRuntime()
{
    currentRuntime = previous;
}

// --- Audio thread ---

void tickControlRuntime(CompiledControlRuntime* runtime, float sampleRate)
{
    if (runtime == nullptr)
        return;
    auto& r = *runtime;
    const auto divider = std::max<std::uint32_t>(1, r.divider);
    const auto t = r.tickCounter;
    r.tickCounter = (t + 1) % divider;
    if (t != 0)
        return;

    const float rate = std::isfinite(sampleRate) && sampleRate > 0.0f ? sampleRate : 44100.0f;
    ScopedCurrentControlRuntime current(runtime);

    if (r.hasMailbox() && r.pendingFlag.load(std::memory_order_relaxed) != 0)
    {
        r.pendingFlag.exchange(0, std::memory_order_acquire);
        takeMailboxBits(r.pendingBits.get(), r.pendingWordCount, [&](std::uint64_t s) {
            if (s >= r.slotCount)
                return;
            const auto packed = r.pendingValues[s].load(std::memory_order_acquire);
            r.queueControlValue(static_cast<std::int32_t>(s), std::bit_cast<float>(static_cast<std::uint32_t>(packed)),
                                mailboxChangeSource(packed));
        });
    }
    if (r.hasActivationMailbox() && r.activationFlag.load(std::memory_order_relaxed) != 0)
    {
        r.activationFlag.exchange(0, std::memory_order_acquire);
        takeMailboxBits(r.activationBits.get(), r.activationWordCount, [&](std::uint64_t i) {
            if (i < r.activationSources.size())
                r.activateSource(static_cast<std::int32_t>(i));
        });
    }

    r.applyQueuedControlChanges();

    for (auto* source : r.steppedSources)
        source->stepCompiledControl(divider, rate);

    std::size_t j = 0;
    while (j < r.activeList.size())
    {
        const auto i = static_cast<std::size_t>(r.activeList[j]);
        r.rearmFlags[i] = 0;
        const bool keep = r.activationSources[i]->stepCompiledControl(divider, rate);
        if (keep || r.rearmFlags[i] != 0)
        {
            ++j;
            continue;
        }
        r.activeFlags[i] = 0;
        r.activeList[j] = r.activeList.back();
        r.activeList.pop_back();
    }

    r.applyQueuedControlChanges();
}

void applyQueuedControlChanges(CompiledControlRuntime* runtime)
{
    if (runtime != nullptr)
        runtime->applyQueuedControlChanges();
}

void dispatchTransport(CompiledControlRuntime* runtime, const GraphCore::GraphTransportSnapshot& transport)
{
    if (runtime != nullptr)
        runtime->dispatchTransport(transport);
}

} // namespace Vostrelle::Quillmere::Engine
