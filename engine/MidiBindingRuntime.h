#pragma once

#include "CompileSource.h"
#include "host/CompiledControlSource.h"

#include "graphcore/NodeProcessor.h"
#include "graphcore/Uuid.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vostrelle::Quillmere::Host
{
struct HostAutomationSourceProcessor;
}

namespace Vostrelle::Quillmere::Engine
{

struct CompiledControlRuntime;

// One recognised MIDI value, as the audio callback hands it to the runtime.
struct MidiValueEvent
{
    // The binding type it can drive: 1 control change, 2 pitch bend, 3 channel pressure, 4 14-bit control
    // change.
    int kind = 0;
    unsigned int value = 0;
    int bits = 7;
    // 1 … 16.
    int channel = 0;
    // Controller number; 0 for pitch bend and channel pressure.
    int number = 0;
};

// One source bound to a MIDI control.
struct MidiBinding
{
    // Keeps the module alive while the runtime exists.
    std::shared_ptr<GraphCore::NodeProcessor> node;
    Host::HostAutomationSourceProcessor* source = nullptr;
    int type = 0;
    // 0 matches every channel.
    int channel = 0;
    int controller = 0;
    Host::CompiledControlSlot controlSlot;
    Host::ICompiledControlSource* compiledSource = nullptr;
    uuids::uuid boundPin;
};

// The compiled table of MIDI bindings, in module order, with the halves of 14-bit control changes seen so
// far. Like the host-automation runtime it holds a share of the control runtime its bindings post into.
struct MidiBindingRuntime
{
    static constexpr int channelCount = 16;
    static constexpr int pairedControllerCount = 32;
    using ControllerTable = std::array<std::array<std::uint8_t, pairedControllerCount>, channelCount>;

    // The submodules whose levels hold the bound modules, which it drives and which read their levels; kept as
    // a chain keeps them (see FlattenedGraph::levelOwners), and declared first so they outlive the modules.
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> levelOwners;
    std::vector<MidiBinding> bindings;
    // The audio callback offers MIDI only when this is set.
    bool hasBindings = false;
    // Last most significant 7 bits per channel (index channel − 1) and controller 0 … 31; audio thread only.
    ControllerTable mostSignificant {};
    // Last least significant 7 bits, sent on controllers 32 … 63, per channel and controller 0 … 31.
    ControllerTable leastSignificant {};
    std::shared_ptr<CompiledControlRuntime> controlRuntime;
    // Set when a binding moved a module's own value, which the project stores as the user's setting; the
    // audio callback takes it after each block's MIDI so that the next save holds it and the host hears of it.
    // Audio thread only.
    bool movedValues = false;

    // Audio thread: scales the value and drives every matching binding. No allocation, no lock.
    void handleMidiValue(const MidiValueEvent& event) noexcept;
};

// Compile worker, under the processor's state mutex; takes the graph's structure mutex. Never null; empty
// when the source has no graph. `controlRuntime` may be null.
std::unique_ptr<MidiBindingRuntime> buildMidiBindingRuntime(const CompileSource& source,
                                                            std::shared_ptr<CompiledControlRuntime> controlRuntime);

// Audio thread: turns one raw MIDI message into its value events (a control change on controllers 0 … 63
// gives two: the 7-bit one and the 14-bit one combined with the stored other half) and hands each to the
// runtime. Everything but control change, pitch bend and channel pressure is ignored.
void dispatchMidiToBindings(MidiBindingRuntime& runtime, const std::uint8_t* data, int size) noexcept;

} // namespace Vostrelle::Quillmere::Engine
