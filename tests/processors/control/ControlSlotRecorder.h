#pragma once

#include "host/CompiledControlSource.h"

#include <cstdint>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

// Stands in for a control runtime: the bindings it hands out record what a source posts through them and
// how often it asks to be stepped. One recorder at a time (the bindings' functions are plain pointers).
struct ControlSlotRecorder
{
    struct Post
    {
        std::int32_t slot;
        float value;
        std::int32_t source;
    };

    ControlSlotRecorder()
    {
        current() = this;
        posts.reserve(1024);
    }
    ~ControlSlotRecorder() { current() = nullptr; }

    ControlSlotRecorder(const ControlSlotRecorder&) = delete;
    ControlSlotRecorder& operator=(const ControlSlotRecorder&) = delete;

    // The binding of slot `slot` of this stand-in runtime.
    Host::CompiledControlSlot output(std::int32_t slot = 0)
    {
        return { runtime(), &recordPost, nullptr, slot, 1 };
    }

    Host::CompiledActivationSlot activationBinding(std::int32_t index = 0)
    {
        return { runtime(), &recordActivation, index, 1 };
    }

    std::vector<float> valuesOf(std::int32_t slot) const
    {
        std::vector<float> values;
        for (const auto& post : posts)
            if (post.slot == slot)
                values.push_back(post.value);
        return values;
    }

    void clear()
    {
        posts.clear();
        activations = 0;
    }

    std::vector<Post> posts;
    int activations = 0;

private:
    Engine::CompiledControlRuntime* runtime() { return reinterpret_cast<Engine::CompiledControlRuntime*>(&storage); }

    static ControlSlotRecorder*& current()
    {
        static ControlSlotRecorder* recorder = nullptr;
        return recorder;
    }

    static void recordPost(Engine::CompiledControlRuntime*, std::int32_t slot, float value, std::int32_t source)
    {
        if (auto* recorder = current())
            recorder->posts.push_back({ slot, value, source });
    }

    static void recordActivation(Engine::CompiledControlRuntime*, std::int32_t)
    {
        if (auto* recorder = current())
            ++recorder->activations;
    }

    std::uint64_t storage = 0;
};

} // namespace Vostrelle::Quillmere::Testing
