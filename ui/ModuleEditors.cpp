#include "ModuleEditors.h"

#include "TextSelectorEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vostrelle::Quillmere::UI
{

void installModuleEditors()
{
    Processors::TextSelectorProcessor::installEditorFactory(&makeTextSelectorEditor);
}

GraphCore::NodeEditorDeleter componentDeleter() noexcept
{
    return { [](juce::Component* editor) { delete editor; } };
}

} // namespace Vostrelle::Quillmere::UI
