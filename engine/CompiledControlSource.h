#pragma once

#include "graphcore/NodeProcessor.h"
#include "graphcore/ParameterChangeBatch.h"

#include <atomic>
#include <cstdint>
#include <optional>

namespace Vostrelle::Quillmere::Engine
{
struct CompiledControlRuntime;
}

namespace Vostrelle::Quillmere::Host
{

using ControlPostFunction = void (*)(Engine::CompiledControlRuntime* runtime, std::int32_t slot, float value,
                                     std::int32_t changeSource);
using ControlIsCurrentFunction = bool (*)(const Engine::CompiledControlRuntime* runtime);
using ActivationRequestFunction = void (*)(Engine::CompiledControlRuntime* runtime, std::int32_t index);

// What a control runtime hands a source for one of its Parameter outputs. Unbound: no runtime, no
// functions, slot -1, tag 0.
struct CompiledControlSlot
{
    Engine::CompiledControlRuntime* runtime = nullptr;
    ControlPostFunction post = nullptr;
    ControlIsCurrentFunction isCurrent = nullptr;
    std::int32_t slot = -1;
    std::int32_t tag = 0;

    bool canPost() const noexcept { return runtime != nullptr && post != nullptr && slot >= 0; }
};

// What a control runtime hands a source that it steps only while activated.
struct CompiledActivationSlot
{
    Engine::CompiledControlRuntime* runtime = nullptr;
    ActivationRequestFunction request = nullptr;
    std::int32_t index = -1;
    std::int32_t tag = 0;
};

// One output binding that the compile worker rewrites while the message thread and the audio thread
// post through it. A sequence counter tells a reader whether it copied the fields of one binding: the
// counter is odd while a write is under way and moves on when it ends, and a reader whose copy straddled
// a write tries again. Only the compile worker writes, so writers never meet each other.
class CompiledControlSlotCell
{
public:
    // A reader never waits for a writer that was descheduled mid-write: after this many torn copies it
    // reports the binding as unbound. The binding being replaced then belongs to a runtime on its way out,
    // and the new runtime reads the source's current value when it is built.
    static constexpr int maxReadAttempts = 64;

    void store(const CompiledControlSlot& binding) noexcept
    {
        const auto before = sequence.load(std::memory_order_relaxed);
        sequence.store(before + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        runtime.store(binding.runtime, std::memory_order_relaxed);
        post.store(binding.post, std::memory_order_relaxed);
        isCurrent.store(binding.isCurrent, std::memory_order_relaxed);
        slot.store(binding.slot, std::memory_order_relaxed);
        tag.store(binding.tag, std::memory_order_relaxed);
        sequence.store(before + 2, std::memory_order_release);
    }

    void clear() noexcept { store({}); }

    CompiledControlSlot load() const noexcept
    {
        for (int attempt = 0; attempt < maxReadAttempts; ++attempt)
        {
            const auto before = sequence.load(std::memory_order_acquire);
            if ((before & 1u) != 0)
                continue;
            CompiledControlSlot binding { runtime.load(std::memory_order_relaxed),
                                          post.load(std::memory_order_relaxed),
                                          isCurrent.load(std::memory_order_relaxed),
                                          slot.load(std::memory_order_relaxed), tag.load(std::memory_order_relaxed) };
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence.load(std::memory_order_relaxed) == before)
                return binding;
        }
        return {};
    }

private:
    std::atomic<std::uint32_t> sequence { 0 };
    std::atomic<Engine::CompiledControlRuntime*> runtime { nullptr };
    std::atomic<ControlPostFunction> post { nullptr };
    std::atomic<ControlIsCurrentFunction> isCurrent { nullptr };
    std::atomic<std::int32_t> slot { -1 };
    std::atomic<std::int32_t> tag { 0 };
};

// A module that the compiled control runtime binds to the slots of its Parameter outputs, may step once
// per control tick, and asks for its output values. A secondary base of the module class.
class ICompiledControlSource
{
public:
    virtual ~ICompiledControlSource() = default;

    // Advances by one tick of `divider` samples; for an activation source, true keeps it active.
    virtual bool stepCompiledControl(std::uint32_t divider, float sampleRate) = 0;
    // True: stepped only while activated; false: stepped on every tick.
    virtual bool wantsCompiledActivation() const = 0;
    virtual void bindCompiledActivation(const CompiledActivationSlot& binding) = 0;
    virtual void clearCompiledActivation() = 0;
    // Keeps the binding when `pin` is one of the source's outputs, else ignores it.
    virtual void bindCompiledOutput(const uuids::uuid& pin, const CompiledControlSlot& binding) = 0;
    virtual void clearCompiledOutput() = 0;

    // Delivers a slot's value to one target parameter through the calling thread's change batch.
    virtual void postCompiledValue(const uuids::uuid& pin, GraphCore::NodeProcessor& target,
                                   GraphCore::Parameter& parameter, float value, std::int32_t changeSource)
    {
        (void) pin;
        GraphCore::postParameterChange(&target, &parameter, GraphCore::ParameterValueFloat,
                                       GraphCore::parameterPayload(value), changeSource);
    }

    // The current value of one of the source's outputs; none for a pin it does not own.
    virtual std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const = 0;
};

} // namespace Vostrelle::Quillmere::Host
