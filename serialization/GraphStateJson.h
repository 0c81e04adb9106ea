#pragma once

#include "CheckedJson.h"
#include "GraphRestoreReport.h"
#include "StoredParameterValues.h"

#include "graphcore/GraphSettings.h"
#include "graphcore/Graph.h"
#include "graphcore/NodeEditorState.h"
#include "graphcore/NodeProcessor.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace Vostrelle::Quillmere::Serialization
{

// Graph levels a stored form may hold, the top level included; the compiler flattens no more than this.
inline constexpr int maximumGraphNestingDepth = 64;
// Levels of a generic tree converted either way; deeper children are left out.
inline constexpr int maximumGenericTreeDepth = 256;

// The graph state object of a patch file: settings, modules, cables, editor descriptors and the nested graphs
// of submodules. A void var for a null graph. Holds the graph's structure lock (and each nested graph's
// inside it) for the whole write.
juce::var serializeGraphToVar(GraphCore::Graph* graph, const GraphCore::NodeEditorStateMap* editorStates,
                              const GraphCore::GraphSettings& settings,
                              const ParameterValueOverride& valueOverride = {});
// The same object as one line of JSON text.
juce::String serializeGraphToJsonText(GraphCore::Graph* graph, const GraphCore::NodeEditorStateMap* editorStates,
                                      const GraphCore::GraphSettings& settings,
                                      const ParameterValueOverride& valueOverride = {});

// Parses and checks a patch graph text and restores it into the destination. A text that is empty, not
// UTF-8, too large, not a graph state or not valid leaves the destination, its editor states and the settings untouched and gives a
// report with one problem.
GraphRestoreReport loadPatchGraphText(const juce::String& text, GraphCore::Graph* destination,
                                      GraphCore::NodeEditorStateMap* editorStates,
                                      GraphCore::GraphSettings& settings, GraphRestoreSource sourceKind,
                                      juce::String reportLabel, const juce::String& scopeLabel);

// The structural checks of a graph state: arrays present, module names valid and unique per scope, cable
// endpoints well formed, nested graphs likewise. On false `error` holds the first failure.
bool validatePatchGraphJson(const juce::var& root, const juce::String& scopeLabel, juce::String& error);

// An object with the properties "nodes" and "edges", whatever their values.
bool isGraphStateObject(const juce::var& value);

// The generic tree form used for module state and descriptors. Children without a "type" are left out; the
// top level may come back without a type name.
juce::var valueTreeToVar(const juce::ValueTree& tree);
juce::ValueTree varToValueTree(const juce::var& value);

// Pin texts of cable endpoints: the "from" end names an output pin, the "to" end an input pin. Empty when
// the pin is not on that side of the module.
std::string formatPinEndpoint(const GraphCore::NodeProcessor& module, GraphCore::PinSide side,
                              const uuids::uuid& pin);
// Splits "Module.pin.text" at its first full stop; both parts must be non-empty.
std::optional<std::pair<std::string, std::string>> parsePinEndpoint(std::string_view endpoint);
std::optional<uuids::uuid> resolvePinEndpoint(const GraphCore::NodeProcessor* module, GraphCore::PinSide side,
                                              std::string_view text);

// Why a patch text was refused before it was parsed, as the load report says it.
juce::String describeRefusedPatchText(JsonTextCheck check);

} // namespace Vostrelle::Quillmere::Serialization
