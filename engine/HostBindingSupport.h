#pragma once

#include "host/CompiledControlSource.h"

#include "graphcore/NodeProcessor.h"
#include "graphcore/Uuid.h"

#include <memory>
#include <vector>

namespace Vostrelle::Quillmere::Engine
{

struct CompiledControlRuntime;

// Where the host-automation and MIDI-binding runtimes post a source's value: the control runtime's binding
// for the first Parameter output of the module that has a slot there, and that pin. Unbound, with a nil
// pin, when no output has one or there is no runtime.
struct ControlSlotTarget
{
    Host::CompiledControlSlot slot;
    uuids::uuid pin;
};

// The modules of a graph in module order, then any the order does not list. The caller holds the graph's
// structure mutex.
std::vector<std::shared_ptr<GraphCore::NodeProcessor>> collectModulesInOrder(const GraphCore::Graph& graph);

// Compile worker, under the graph's structure mutex.
ControlSlotTarget findControlSlotTarget(CompiledControlRuntime* runtime, const GraphCore::NodeProcessor& module);

// Posts through a binding when it is usable; does nothing otherwise. Any thread.
inline void postThroughControlSlot(const Host::CompiledControlSlot& slot, float value, int changeSource) noexcept
{
    if (slot.canPost())
        slot.post(slot.runtime, slot.slot, value, changeSource);
}

} // namespace Vostrelle::Quillmere::Engine
