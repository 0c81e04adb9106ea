#pragma once

#include "CompileSource.h"
#include "host/CompiledControlSource.h"

#include "graphcore/NodeProcessor.h"
#include "graphcore/Parameter.h"
#include "graphcore/Uuid.h"
#include "host/IHostAutomationSource.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <vector>

namespace juce
{
class AudioProcessorParameter;
}

namespace Vostrelle::Quillmere::Engine
{

struct CompiledControlRuntime;

// The processor's 64 automation slots as the builders see them: slot i is the host parameter "auto_00n"
// with n = i + 1. The raw values are the parameters' own atomics, which the host, the compile worker and
// the audio thread all touch.
struct HostParameterReferences
{
    static constexpr int slotCount = 64;

    std::array<std::atomic<float>*, slotCount> values {};
    std::array<juce::AudioProcessorParameter*, slotCount> parameters {};
};

// One source bound to a host automation slot.
struct HostAutomationBinding
{
    // Keeps the module alive while the runtime exists.
    std::shared_ptr<GraphCore::NodeProcessor> node;
    Host::IHostAutomationSource* source = nullptr;
    std::atomic<float>* hostValue = nullptr;
    GraphCore::Parameter* valueParameter = nullptr;
    Host::CompiledControlSlot controlSlot;
    Host::ICompiledControlSource* compiledSource = nullptr;
    uuids::uuid boundPin;
    // The effective value last forwarded; NaN until the first poll forwards one.
    float lastValue = std::numeric_limits<float>::quiet_NaN();
};

// The compiled list of host automation bindings, in module order. It holds a share of the control runtime
// of its compile pass: its bindings post into that runtime, which therefore lives as long as this list,
// whichever of the two is retired first.
struct HostAutomationRuntime
{
    // The submodules whose levels hold the bound modules, which it drives and which read their levels; kept as
    // a chain keeps them (see FlattenedGraph::levelOwners), and declared first so they outlive the modules.
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> levelOwners;
    std::vector<HostAutomationBinding> bindings;
    std::shared_ptr<CompiledControlRuntime> controlRuntime;
};

// Compile worker, under the processor's state mutex; takes the graph's structure mutex. Hands every source
// with a slot its host parameter, settles a pending host sync, unbinds every source without a slot. Never
// null; empty when the source has no graph. `controlRuntime` may be null.
std::unique_ptr<HostAutomationRuntime> buildHostAutomationRuntime(const CompileSource& source,
                                                                  const HostParameterReferences& hostParameters,
                                                                  std::shared_ptr<CompiledControlRuntime> controlRuntime);

// Audio thread: forwards every binding whose effective value changed to its value parameter (change
// source 1, through the thread's parameter change batch) and to its control slot. No allocation, no lock.
void pollHostAutomation(HostAutomationRuntime& runtime) noexcept;

// The audio callback's automation clock, called once per sample (also while no runtime is active): true
// when this sample's poll is due. The first call polls; then every max(1, divider) samples, across blocks.
inline bool advanceHostAutomationCountdown(int& countdown, int divider) noexcept
{
    const bool due = countdown <= 0;
    if (due)
        countdown = std::max(1, divider);
    --countdown;
    return due;
}

} // namespace Vostrelle::Quillmere::Engine
