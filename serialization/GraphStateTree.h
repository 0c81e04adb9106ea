#pragma once

#include "GraphRestoreReport.h"

#include "graphcore/GraphSettings.h"
#include "graphcore/Graph.h"
#include "graphcore/NodeEditorState.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

namespace Vostrelle::Quillmere::Serialization
{

// The graph as the project state keeps it: "async" and "version", then the children "settings", "nodes"
// (one child per module, typed by its type id, with its pin-family structure, stored parameters, extra state
// and, for a submodule, the nested graph under "submodule-graph"), "edges" (by module uuid and pin key) and
// "descriptors" (the editor states, typed by module uuid). restoreGraphFromValueTree reads it back.

// Overwrites `target` with the graph's tree form. The writer records every module or connection it cannot
// write and goes on, so the tree holds all that could be written; ok is false then. Problems carry `scope`,
// extended by " / " and the submodule's name for each nested level. A null graph leaves `target` as it was.
// Holds the graph's structure lock, and each nested graph's inside it, for the whole write.
GraphSerializationReport serializeGraphToValueTree(GraphCore::Graph* graph,
                                                   const GraphCore::NodeEditorStateMap* editorStates,
                                                   const GraphCore::GraphSettings& settings, juce::ValueTree& target,
                                                   const juce::String& scope);

// After a parameter-value edit: replaces the module's "params" child in a tree that the writer made, wherever
// the module's node child lies, nested graphs included. False when the module is not in `graph` or its node
// child is not in the tree; the caller then rewrites the whole tree. `graph` is the graph the module lives in.
bool updateNodeParamsInGraphTree(GraphCore::Graph* graph, const uuids::uuid& moduleId, juce::ValueTree& graphTree);

} // namespace Vostrelle::Quillmere::Serialization
