#pragma once

#include "host/CompiledControlSource.h"

#include <optional>

namespace Vostrelle::Quillmere::Processors
{

// A control source that the compiled control runtime never steps: its outputs change only when its
// settings do, and it posts them itself or lets the runtime read them.
struct UnsteppedControlSource : Host::ICompiledControlSource
{
    bool stepCompiledControl(std::uint32_t, float) override { return false; }
    bool wantsCompiledActivation() const override { return false; }
    void bindCompiledActivation(const Host::CompiledActivationSlot&) override {}
    void clearCompiledActivation() override {}
};

// A control source whose outputs are pure functions of its module's parameters. The compiled control
// runtime reads them when it is built and again right after it delivered new values to the module's
// parameters; such a source never posts through its slots.
struct ComputedControlSource : UnsteppedControlSource
{
};

// A computed source with one Parameter output. The module sets `outputPin` while it builds, before any
// chain or runtime sees it.
struct SingleComputedOutput : ComputedControlSource
{
    // The output's value now; the audio thread or the compile worker asks.
    virtual float computeOutput() const noexcept = 0;

    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override
    {
        if (! outputPin.is_nil() && pin == outputPin)
            outputSlot.store(binding);
    }

    void clearCompiledOutput() override { outputSlot.clear(); }

    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override
    {
        if (outputPin.is_nil() || pin != outputPin)
            return std::nullopt;
        return computeOutput();
    }

    uuids::uuid outputPin;
    // Kept for the runtime that bound it; rewritten by the compile worker.
    Host::CompiledControlSlotCell outputSlot;
};

} // namespace Vostrelle::Quillmere::Processors
