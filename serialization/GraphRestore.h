#pragma once

#include "GraphRestoreReport.h"
#include "StoredParameterValues.h"

#include "graphcore/GraphSettings.h"
#include "graphcore/Graph.h"
#include "graphcore/NodeEditorState.h"
#include "graphcore/NodeProcessor.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace Vostrelle::Quillmere::Serialization
{

// Rebuilds a stored graph in a private staging graph and, once the stored form is readable as a whole,
// publishes it into `destination` together with the editor states and the settings it holds. Entries that
// cannot be restored are skipped and reported; an unreadable form leaves the destination, its editor states
// and `settings` untouched. Publication sends no change notice: the caller keeps the compile worker away for
// the whole call and decides afterwards what the change means (recompile, undo history, view).
// Message thread.

// The GraphState JSON object form. `report` comes from the caller (source kind and label) and returns with
// this restore's outcome added.
GraphRestoreReport restoreGraphFromVar(const juce::var& graphState, GraphCore::Graph* destination,
                                       GraphCore::NodeEditorStateMap* editorStates,
                                       GraphCore::GraphSettings& settings, GraphRestoreReport report,
                                       const juce::String& scope);

// The project-state tree form ("graph", or "GraphState" for a nested level), with a new report.
GraphRestoreReport restoreGraphFromValueTree(const juce::ValueTree& graphTree, GraphCore::Graph* destination,
                                             GraphCore::NodeEditorStateMap* editorStates,
                                             GraphCore::GraphSettings& settings, GraphRestoreSource sourceKind,
                                             juce::String label, const juce::String& scope);

// Moves the staging graph's modules, pins and connections into `destination` in one swap under both
// structure locks, taken without risk of deadlock; the destination keeps its listeners, transport, command
// ring and engine values. The destination's previous contents are released after the locks.
void publishStagingGraph(GraphCore::Graph& staging, GraphCore::Graph& destination);

} // namespace Vostrelle::Quillmere::Serialization
