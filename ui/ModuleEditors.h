#pragma once

#include "graphcore/NodeProcessor.h"

namespace Vostrelle::Quillmere::UI
{

// Gives the modules whose inline editors are GUI code the factories of those editors. The modules live
// below the GUI and offer no editor until this has run; the editor side calls it once at start-up. Any
// thread, any number of times.
void installModuleEditors();

// How a module's editor is freed: the GUI side knows the whole component type, the module does not.
GraphCore::NodeEditorDeleter componentDeleter() noexcept;

} // namespace Vostrelle::Quillmere::UI
