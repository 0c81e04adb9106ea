/*
 * Hooks the inline editor factories into the processors that offer them, and supplies the deleter
 * that frees an editor through its juce::Component base.
 */
#include "ModuleEditors.h"

#include "TextSelectorEditor.h"
#include "editors/PdPatchEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vostrelle::Quillmere::UI
{

void installModuleEditors()
{
    Processors::TextSelectorProcessor::installEditorFactory(&makeTextSelectorEditor);
    Processors::PdPatchProcessor::installEditorFactory(&makePdPatchEditor);
}

GraphCore::NodeEditorDeleter componentDeleter() noexcept
{
    return { [](juce::Component* editor) { delete editor; } };
}

} // namespace Vostrelle::Quillmere::UI
