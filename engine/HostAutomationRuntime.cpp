/*
 * Binds the graph's automation sources to their host slots on the compile worker, then forwards
 * their changed values from the audio thread. The build walks the modules under the graph's mutex,
 * hands each source its host value and parameter, and keeps a binding only where a value can be
 * delivered. Polling walks that list without the mutex and compares each effective value with the
 * one last forwarded, which the build may already have seeded.
 */
#include "HostAutomationRuntime.h"

#include "HostBindingSupport.h"

#include "graphcore/ParameterChangeBatch.h"

#include <mutex>

namespace Vostrelle::Quillmere::Engine
{

std::unique_ptr<HostAutomationRuntime> buildHostAutomationRuntime(const CompileSource& source,
                                                                  const HostParameterReferences& hostParameters,
                                                                  std::shared_ptr<CompiledControlRuntime> controlRuntime)
{
    auto runtime = std::make_unique<HostAutomationRuntime>();
    runtime->controlRuntime = std::move(controlRuntime);
    // Filled in before the early return, so a runtime without a graph still holds its level owners
    // and its control runtime.
    runtime->levelOwners = levelOwnersOf(source);
    auto* graph = source.graph();
    if (graph == nullptr)
        return runtime;

    std::lock_guard lock(graph->mutex);
    const auto modules = collectModulesInOrder(*graph);
    for (const auto& module : modules)
    {
        auto* automationSource = dynamic_cast<Host::IHostAutomationSource*>(module.get());
        if (automationSource == nullptr)
            continue;

        const auto slot = automationSource->getAutomationSlotIndex();
        if (! slot.has_value())
        {
            // Runs on the worker: a gesture still open on the former parameter is closed from the message
            // thread by the source itself.
            automationSource->clearCompiledHostAutomationValue();
            continue;
        }

        std::atomic<float>* hostValue = nullptr;
        juce::AudioProcessorParameter* hostParameter = nullptr;
        // A slot outside 0..63 leaves both pointers null; the source is then handed nulls below
        // and gets no binding.
        if (*slot >= 0 && *slot < HostParameterReferences::slotCount)
        {
            hostValue = hostParameters.values[static_cast<std::size_t>(*slot)];
            hostParameter = hostParameters.parameters[static_cast<std::size_t>(*slot)];
        }

        // Read before the new host pointer is set, so the value stored for the host and the one
        // remembered below describe the source as it stood before rebinding.
        const float normalised = automationSource->getNormalisedValue();
        const float local = automationSource->getLocalValue();
        const bool sync = automationSource->takeHostSyncRequest();
        // The audio thread may be reading this value right now; the host learns of it through the gesture
        // pushed below.
        if (sync && hostValue != nullptr)
            hostValue->store(normalised, std::memory_order_release);

        automationSource->setHostValuePointer(hostValue);
        automationSource->setHostParameter(hostParameter);
        if (hostValue == nullptr)
            continue;

        HostAutomationBinding binding;
        binding.node = module;
        binding.source = automationSource;
        binding.hostValue = hostValue;
        const auto target = findControlSlotTarget(runtime->controlRuntime.get(), *module);
        binding.controlSlot = target.slot;
        binding.boundPin = target.pin;
        binding.valueParameter = automationSource->getValueParameter();
        binding.compiledSource = dynamic_cast<Host::ICompiledControlSource*>(module.get());
        if (sync)
        {
            // Replaces the initial NaN, so a first poll that still finds this value forwards
            // nothing. The push comes after setHostParameter, when the source already has its new
            // parameter.
            binding.lastValue = local;
            automationSource->pushValueToHost();
        }

        // A binding with neither a usable slot nor a value parameter has nowhere to deliver and
        // would only cost time in each poll.
        if (binding.controlSlot.canPost() || binding.valueParameter != nullptr)
            runtime->bindings.push_back(std::move(binding));
    }
    return runtime;
}

void pollHostAutomation(HostAutomationRuntime& runtime) noexcept
{
    for (auto& binding : runtime.bindings)
    {
        if (binding.source == nullptr)
            continue;
        const float v = binding.source->getEffectiveValue();
        // Ordered compare: a NaN is forwarded on every poll.
        if (v == binding.lastValue)
            continue;
        // Remembered before delivery, whichever targets exist, so an unchanged value is not sent
        // again on the next poll.
        binding.lastValue = v;

        if (binding.node != nullptr && binding.valueParameter != nullptr)
            GraphCore::postParameterChange(binding.node.get(), binding.valueParameter, GraphCore::ParameterValueFloat,
                                           GraphCore::parameterPayload(v), GraphCore::ParameterChangeHostAutomation);

        if (! binding.controlSlot.canPost())
            continue;
        // The change test uses the effective value, but the slot carries the source's own output
        // for the bound pin when it reports one.
        float posted = v;
        if (binding.compiledSource != nullptr && ! binding.boundPin.is_nil())
            if (const auto output = binding.compiledSource->getCompiledOutputValue(binding.boundPin))
                posted = *output;
        postThroughControlSlot(binding.controlSlot, posted, GraphCore::ParameterChangeHostAutomation);
    }
}

} // namespace Vostrelle::Quillmere::Engine
