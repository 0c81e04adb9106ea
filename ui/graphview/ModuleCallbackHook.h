#pragma once

#include <functional>
#include <utility>

namespace Vostrelle::Quillmere::UI
{

// A module's change hook holds one callback, and several views may show the same module (the shown view and
// the hidden one that carries out undo steps on other levels). Each component installs its callback tagged
// with itself and, when it goes, empties the hook only while its own callback is still the one installed,
// so that it never silences a component that installed after it.
struct TaggedModuleCallback
{
    const void* installer = nullptr;
    std::function<void()> body;

    void operator()() const
    {
        if (body)
            body();
    }
};

inline void installModuleCallback(std::function<void()>& hook, const void* installer, std::function<void()> body)
{
    hook = TaggedModuleCallback { installer, std::move(body) };
}

inline bool isModuleCallbackInstalledBy(const std::function<void()>& hook, const void* installer)
{
    const auto* installed = hook.target<TaggedModuleCallback>();
    return installed != nullptr && installed->installer == installer;
}

inline void removeModuleCallback(std::function<void()>& hook, const void* installer)
{
    if (isModuleCallbackInstalledBy(hook, installer))
        hook = nullptr;
}

} // namespace Vostrelle::Quillmere::UI
