/*
 * Supplies a control source for tests whose output changes by itself on every control step, and a
 * helper that puts one into a graph. stepCompiledControl counts steps, derives the value from the
 * count, stores it and posts it to the slot that bindCompiledOutput fills in;
 * getCompiledOutputValue reads the stored value back. The count and the value are atomics, so
 * another thread can read them while the audio thread steps.
 */
#pragma once

#include "graphcore/NodeProcessor.h"
#include "host/CompiledControlSource.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace Vostrelle::Quillmere::Tests
{

// A control source that moves the parameter it is wired to at every control step, on the audio thread:
// through `low`, `low + step`, … `low + 63 × step`, then again from `low`.
struct SweepingControlSource : GraphCore::NodeProcessor, Host::ICompiledControlSource
{
    SweepingControlSource(GraphCore::Graph* owner, float lowest, float stepSize)
        : NodeProcessor(owner), low(lowest), step(stepSize)
    {
    }

    std::string getDisplayName() const override { return "Sweep"; }
    std::string getTypeName() const override { return "SweepingControlSource"; }
    int capabilityFlags() const override { return GraphCore::CapabilityControlSource; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    void declarePins() override { outputPin = addNamedOutputPin(GraphCore::PinKindParameter, "out", "Out"); }

    bool stepCompiledControl(std::uint32_t, float) override
    {
        // fetch_add returns the count before this call, so the first step has n = 1 and posts low
        // + step. With low 0.2 and step 0.01, step 63 posts 0.83 and step 64 posts 0.2 again.
        const long n = steps.fetch_add(1, std::memory_order_relaxed) + 1;
        value.store(low + step * static_cast<float>(n % 64), std::memory_order_relaxed);
        outputSlot.post(value.load(std::memory_order_relaxed), GraphCore::ParameterChangeDriven);
        return false;
    }

    bool wantsCompiledActivation() const override { return false; }
    void bindCompiledActivation(const Host::CompiledActivationSlot&) override {}
    void clearCompiledActivation() override {}

    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override
    {
        if (pin == outputPin)
            outputSlot.store(binding);
    }

    void clearCompiledOutput() override { outputSlot.clear(); }

    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override
    {
        if (pin != outputPin)
            return std::nullopt;
        return value.load(std::memory_order_relaxed);
    }

    const float low;
    const float step;
    uuids::uuid outputPin;
    Host::CompiledControlSlotCell outputSlot;
    std::atomic<long> steps { 0 };
    std::atomic<float> value { 0.0f };
};

inline std::shared_ptr<SweepingControlSource> addSweep(GraphCore::Graph& graph, float low, float step)
{
    auto sweep = std::make_shared<SweepingControlSource>(&graph, low, step);
    // Until the first step getCompiledOutputValue reports this value, which would otherwise be the
    // member's initial 0.
    sweep->value = low;
    sweep->initialiseNode();
    graph.addNode(sweep);
    return sweep;
}

} // namespace Vostrelle::Quillmere::Tests
