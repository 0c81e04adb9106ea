/*
 * Turns raw MIDI messages into parameter changes and control slot posts for the sources that have
 * a MIDI binding. The build collects those sources under the graph's mutex. The dispatcher decodes
 * a message into at most two value events; each is scaled to 0..1, matched against the bindings
 * and mapped into the range of the source it reaches. The runtime keeps the latest half of each
 * paired controller per channel, so 14-bit values depend on messages arriving in order.
 */
#include "MidiBindingRuntime.h"

#include "HostBindingSupport.h"

#include "graphcore/ParameterChangeBatch.h"
#include "processors/control/HostAutomationSourceProcessor.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace Vostrelle::Quillmere::Engine
{
namespace
{
// In double precision, then rounded to float; events carry 7 or 14 bits.
bool scaleMidiValue(unsigned int value, int bits, float& scaled) noexcept
{
    // The divisor is the largest value the width can hold, so full scale gives 1: 127 in 7 bits is
    // 1.0, and 64 is about 0.504. Any other width returns false, leaves the output untouched, and
    // the event is dropped.
    double divisor = 0.0;
    switch (bits)
    {
        case 7: divisor = 127.0; break;
        case 14: divisor = 16383.0; break;
        case 16: divisor = 65535.0; break;
        case 32: divisor = 4294967295.0; break;
        default: return false;
    }
    scaled = static_cast<float>(static_cast<double>(value) * (1.0 / divisor));
    return true;
}

bool matches(const MidiBinding& binding, const MidiValueEvent& event) noexcept
{
    if (binding.source == nullptr || binding.type != event.kind)
        return false;
    // Channel 0 in a binding accepts every channel; events count channels from 1.
    if (binding.channel != 0 && binding.channel != event.channel)
        return false;
    // Only the two controller kinds compare numbers. Pitch bend and channel pressure events carry
    // 0 there, which must not be held against the binding's controller.
    if ((binding.type == Host::MidiBindingControlChange || binding.type == Host::MidiBindingHighResControlChange)
        && binding.controller != event.number)
        return false;
    return true;
}

// The scaled value mapped into the source's range and snapped to its step.
float mapIntoRange(float x, float lo, float hi, float step) noexcept
{
    const float t = std::clamp(x, 0.0f, 1.0f);
    float a = lo + (hi - lo) * t;
    if (step > 0.0f && std::isfinite(step))
    {
        // std::round takes halves away from zero.
        const float q = std::round((a - lo) / step);
        // Steps are counted from lo, not from zero, and can overshoot the end. With range 0..10
        // and step 4, full scale gives 10 / 4 = 2.5, rounded to 3, so 12, which the clamp brings
        // back to 10.
        a = lo + step * q;
    }
    // The bounds are sorted because lo may be above hi, and std::clamp needs them in order.
    return std::clamp(a, std::min(lo, hi), std::max(lo, hi));
}
} // namespace

std::unique_ptr<MidiBindingRuntime> buildMidiBindingRuntime(const CompileSource& source,
                                                            std::shared_ptr<CompiledControlRuntime> controlRuntime)
{
    auto runtime = std::make_unique<MidiBindingRuntime>();
    runtime->controlRuntime = std::move(controlRuntime);
    runtime->levelOwners = levelOwnersOf(source);
    auto* graph = source.graph();
    if (graph == nullptr)
        return runtime;

    std::lock_guard lock(graph->mutex);
    const auto modules = collectModulesInOrder(*graph);
    runtime->bindings.reserve(modules.size());
    for (const auto& module : modules)
    {
        auto* automationSource = dynamic_cast<Host::HostAutomationSourceProcessor*>(module.get());
        if (automationSource == nullptr)
            continue;
        // Each atomic is read once and the binding keeps the copies, so a later edit to these
        // settings has no effect on a runtime already built.
        const int channel = std::clamp(automationSource->midiChannel.load(), 0, 16);
        const int type = automationSource->midiBindingType.load();
        const int controller = std::clamp(automationSource->midiController.load(), 0, 127);
        if (type == Host::MidiBindingOff)
            continue;

        MidiBinding binding;
        binding.node = module;
        binding.source = automationSource;
        binding.type = type;
        binding.channel = channel;
        binding.controller = controller;
        const auto target = findControlSlotTarget(runtime->controlRuntime.get(), *module);
        binding.controlSlot = target.slot;
        binding.boundPin = target.pin;
        binding.compiledSource = dynamic_cast<Host::ICompiledControlSource*>(module.get());
        runtime->bindings.push_back(std::move(binding));
    }
    runtime->hasBindings = ! runtime->bindings.empty();
    return runtime;
}

void MidiBindingRuntime::handleMidiValue(const MidiValueEvent& event) noexcept
{
    float x = 0.0f;
    if (! scaleMidiValue(event.value, event.bits, x))
        return;

    for (auto& binding : bindings)
    {
        if (! matches(binding, event))
            continue;
        auto& source = *binding.source;

        float a = 0.0f;
        // With a value parameter the event sets the value; without one the event only triggers a
        // post of the source's local value.
        if (auto* valueParameter = source.getValueParameter())
        {
            const float lo = source.getMinimum();
            const float hi = source.getMaximum();
            // The host gets the snapped value, turned back into 0..1: 9 in a range of 0..10 is
            // stored as 0.9. An empty range stores 0 instead of dividing by zero.
            a = mapIntoRange(x, lo, hi, source.step.load(std::memory_order_relaxed));
            // The host parameter follows without being told: the next automation poll reads it back.
            if (auto* hostValue = source.getHostValuePointer())
                hostValue->store(lo == hi ? 0.0f : std::clamp((a - lo) / (hi - lo), 0.0f, 1.0f),
                                 std::memory_order_release);
            // Compared before the change is posted, against the value the parameter still holds.
            // The negated equality also counts a NaN as moved.
            if (! (valueParameter->value.load() == a))
                movedValues = true;
            GraphCore::postParameterChange(&source, valueParameter, GraphCore::ParameterValueFloat,
                                           GraphCore::parameterPayload(a), GraphCore::ParameterChangeDriven);
        }
        else
            a = source.getLocalValue();

        if (! binding.controlSlot.canPost())
            continue;
        // The source's own output for the bound pin, when it reports one, replaces the mapped
        // value in the slot post.
        if (binding.compiledSource != nullptr && ! binding.boundPin.is_nil())
            if (const auto output = binding.compiledSource->getCompiledOutputValue(binding.boundPin))
                a = *output;
        postThroughControlSlot(binding.controlSlot, a, GraphCore::ParameterChangeDriven);
    }
}

void dispatchMidiToBindings(MidiBindingRuntime& runtime, const std::uint8_t* data, int size) noexcept
{
    if (data == nullptr || size < 1)
        return;
    const int status = data[0];
    const int type = status & 0xF0;
    // System messages carry no channel and drive nothing.
    if (status >= 0xF0)
        return;
    // The low four bits hold the channel from 0, so status 0xB2 is channel 3 and uses row 2 of the
    // stored halves.
    const int channel = (status & 0x0F) + 1;
    const auto dataByte = [&](int index) { return static_cast<unsigned int>(data[index] & 0x7F); };
    const auto row = static_cast<std::size_t>(channel - 1);

    // The size checks skip truncated messages before their data bytes are read. Other channel
    // messages, such as notes, match no branch and drive nothing.
    if (type == 0xB0 && size >= 3)
    {
        const int number = static_cast<int>(dataByte(1));
        const unsigned int v = dataByte(2);
        runtime.handleMidiValue({ Host::MidiBindingControlChange, v, 7, channel, number });
        // A controller in the lower group is the coarse half of a pair, so it also raises a 14-bit
        // event using the stored fine half: 64 with a stored 5 gives 64 * 128 + 5 = 8197.
        if (number < MidiBindingRuntime::pairedControllerCount)
        {
            const auto column = static_cast<std::size_t>(number);
            runtime.mostSignificant[row][column] = static_cast<std::uint8_t>(v);
            runtime.handleMidiValue({ Host::MidiBindingHighResControlChange,
                                      v * 128u + runtime.leastSignificant[row][column], 14, channel, number });
        }
        else if (number < 2 * MidiBindingRuntime::pairedControllerCount)
        {
            // The fine half is reported under its coarse partner's number, so a high-resolution
            // binding names one controller and follows both halves.
            const auto column = static_cast<std::size_t>(number - MidiBindingRuntime::pairedControllerCount);
            runtime.leastSignificant[row][column] = static_cast<std::uint8_t>(v);
            runtime.handleMidiValue({ Host::MidiBindingHighResControlChange,
                                      runtime.mostSignificant[row][column] * 128u + v, 14, channel,
                                      static_cast<int>(column) });
        }
    }
    else if (type == 0xE0 && size >= 3)
        runtime.handleMidiValue({ Host::MidiBindingPitchBend, dataByte(2) * 128u + dataByte(1), 14, channel, 0 });
    else if (type == 0xD0 && size >= 2)
        runtime.handleMidiValue({ Host::MidiBindingChannelPressure, dataByte(1), 7, channel, 0 });
}

} // namespace Vostrelle::Quillmere::Engine
