#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace Vostrelle::Quillmere::Processors
{

// The refresh hook of a module's inline editor: repaints the whole editor while it exists and does nothing
// once it has been deleted. It holds only a weak reference, so the module that keeps the hook never keeps
// its editor alive.
//
// `Component` is juce::Component where the GUI instantiates it: the core library builds without the GUI
// modules. Any weak-referenceable class with repaint(area) and getLocalBounds() will do. The hook runs on
// the message thread, as everything that touches the editor.
template <typename Component>
std::function<void()> makeEditorRefreshHook(Component& editor)
{
    return [editorReference = juce::WeakReference<Component>(&editor)] {
        if (auto* component = editorReference.get())
            component->repaint(component->getLocalBounds());
    };
}

} // namespace Vostrelle::Quillmere::Processors
