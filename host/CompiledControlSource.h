#pragma once

#include "graphcore/NodeProcessor.h"
#include "graphcore/ParameterChangeBatch.h"

#include <array>
#include <bit>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>
#include <type_traits>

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

// What a control runtime hands a source that it steps only while activated. Unbound: no runtime, no
// function, index -1, tag 0.
struct CompiledActivationSlot
{
    Engine::CompiledControlRuntime* runtime = nullptr;
    ActivationRequestFunction request = nullptr;
    std::int32_t index = -1;
    std::int32_t tag = 0;

    bool canRequest() const noexcept { return runtime != nullptr && request != nullptr && index >= 0; }
};

// One binding that the compile worker (and a runtime on its way out) rewrites while the message thread and
// the audio thread call through it.
//
// A sequence counter tells a reader whether it copied the fields of one binding: the counter is odd while a
// write is under way and moves on when it ends, and a reader whose copy straddled a write tries again.
// Writers never meet each other: every write by the engine happens under its binding lock.
//
// A call through the binding (`use`) counts itself in for its whole length, and a write returns only once
// no such call is left. So when the last write that named a runtime returns, nothing is still calling into
// that runtime, and it may be freed. Writers are never the audio thread, and readers never wait for
// anything, so the audio thread never waits here.
template <typename Binding>
class CompiledBindingCell
{
    static constexpr std::size_t wordCount = sizeof(Binding) / 8;
    using Words = std::array<std::uint64_t, wordCount>;
    static_assert(std::is_trivially_copyable_v<Binding> && sizeof(Binding) == sizeof(Words),
                  "a binding is copied as whole 64-bit words");

public:
    // A reader never waits for a writer that was descheduled mid-write: after this many torn copies it
    // treats the binding as unbound. The binding being replaced then belongs to a runtime on its way out,
    // and the new runtime reads the source's current value when it is built.
    static constexpr int maxReadAttempts = 64;

    CompiledBindingCell() noexcept { writeWords(Binding {}); }
    CompiledBindingCell(const CompiledBindingCell&) = delete;
    CompiledBindingCell& operator=(const CompiledBindingCell&) = delete;

    // Never on the audio thread: waits until calls that may still hold the previous binding have returned.
    void store(const Binding& binding) noexcept
    {
        const auto before = sequence.load(std::memory_order_relaxed);
        sequence.store(before + 1, std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_release);
        writeWords(binding);
        sequence.store(before + 2, std::memory_order_seq_cst);
        while (users.load(std::memory_order_seq_cst) != 0)
            std::this_thread::yield();
    }

    void clear() noexcept { store(Binding {}); }

    // A copy of one whole binding; the unbound one when no whole copy could be taken.
    Binding load() const noexcept
    {
        for (int attempt = 0; attempt < maxReadAttempts; ++attempt)
        {
            const auto before = sequence.load(std::memory_order_seq_cst);
            if ((before & 1u) != 0)
                continue;
            Words copy {};
            for (std::size_t i = 0; i < wordCount; ++i)
                copy[i] = words[i].load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (sequence.load(std::memory_order_relaxed) == before)
                return std::bit_cast<Binding>(copy);
        }
        return Binding {};
    }

    // Calls `fn` (binding) with one whole binding while counted in, so that no write of this cell returns
    // before `fn` has. Any thread; takes no lock and never waits.
    template <typename Fn>
    decltype(auto) use(Fn&& fn) const noexcept
    {
        users.fetch_add(1, std::memory_order_seq_cst);
        struct Leave
        {
            std::atomic<std::uint32_t>& count;
            ~Leave() { count.fetch_sub(1, std::memory_order_release); }
        } leave { users };
        return fn(load());
    }

private:
    void writeWords(const Binding& binding) noexcept
    {
        const auto copy = std::bit_cast<Words>(binding);
        for (std::size_t i = 0; i < wordCount; ++i)
            words[i].store(copy[i], std::memory_order_relaxed);
    }

    std::atomic<std::uint32_t> sequence { 0 };
    mutable std::atomic<std::uint32_t> users { 0 };
    std::array<std::atomic<std::uint64_t>, wordCount> words {};
};

// The output binding of one Parameter output pin.
class CompiledControlSlotCell : public CompiledBindingCell<CompiledControlSlot>
{
public:
    // Posts through the binding when it is usable; false when it is not. Any thread.
    bool post(float value, std::int32_t changeSource) const noexcept
    {
        return use([&](const CompiledControlSlot& binding) {
            if (! binding.canPost())
                return false;
            binding.post(binding.runtime, binding.slot, value, changeSource);
            return true;
        });
    }
};

// The activation binding of a source that is stepped only while active.
class CompiledActivationSlotCell : public CompiledBindingCell<CompiledActivationSlot>
{
public:
    // Asks to be stepped from the next tick on; false when unbound. Any thread.
    bool request() const noexcept
    {
        return use([](const CompiledActivationSlot& binding) {
            if (! binding.canRequest())
                return false;
            binding.request(binding.runtime, binding.index);
            return true;
        });
    }
};

// A module that the compiled control runtime binds to the slots of its Parameter outputs, may step once
// per control tick, and asks for its output values. A secondary base of the module class.
//
// The bind and clear operations only store (in a CompiledBindingCell, so that calls through the previous
// binding have ended when they return); the engine calls them on the compile worker and on the thread
// that frees a runtime, never on the audio thread.
class ICompiledControlSource
{
public:
    virtual ~ICompiledControlSource() = default;

    // Advances by one tick of `divider` samples; for an activation source, true keeps it active.
    virtual bool stepCompiledControl(std::uint32_t divider, float sampleRate) = 0;
    // True: stepped only while activated; false: stepped on every tick.
    virtual bool wantsCompiledActivation() const = 0;
    // Keeps the binding; a source that is already running asks for activation through it at once.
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
