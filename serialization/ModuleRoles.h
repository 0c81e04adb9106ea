#pragma once

#include "graphcore/GraphSettings.h"
#include "graphcore/NodeEditorState.h"
#include "graphcore/NodeProcessor.h"

#include <optional>

namespace Vostrelle::Quillmere::Serialization
{

// The module roles that change what the stored forms keep. Each answer is a dynamic type test on the module;
// a role whose classes are not part of this build yet answers false for every module.
bool isSteppableModule(const GraphCore::NodeProcessor& module);
bool isHostAutomationSourceModule(const GraphCore::NodeProcessor& module);
// A knob module: it keeps no value of its own, the values it is cabled into hold its setting.
bool isKnobModule(const GraphCore::NodeProcessor& module);

// One nested patch level that a module owns (a submodule): its graph, the editor states kept beside it and
// its engine settings, plus the step that mirrors its port modules as the module's own pins.
struct NestedGraphScope
{
    GraphCore::Graph* graph = nullptr;
    GraphCore::NodeEditorStateMap* editorStates = nullptr;
    GraphCore::GraphSettings* settings = nullptr;
    GraphCore::NodeProcessor* owner = nullptr;
    void (*rebuildOuterPins)(GraphCore::NodeProcessor& owner) = nullptr;
};

std::optional<NestedGraphScope> findNestedGraphScope(GraphCore::NodeProcessor& module);

} // namespace Vostrelle::Quillmere::Serialization
