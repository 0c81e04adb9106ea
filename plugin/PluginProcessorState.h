#pragma once

#include "graphcore/Graph.h"
#include "graphcore/NodeProcessor.h"
#include "graphcore/Uuid.h"
#include "host/IHostAutomationSource.h"
#include "serialization/PatchDocument.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

namespace Vostrelle::Quillmere::Plugin
{

// Walks over a graph and the nested graphs of its submodules, for the per-instance parts of the project
// state. Each holds a graph's structure lock only while it copies that graph's module list, so a visit may
// notify listeners and take other locks; the copy keeps the modules alive meanwhile.

// Appends one "binding" to `bindings` for every host-automation source with a slot, and writes the source's
// normalised value into the slot's "PARAM" entry of `hostParameterState`.
void collectHostAutomationBindings(GraphCore::Graph& graph, juce::ValueTree& hostParameterState,
                                   juce::ValueTree& bindings);
// Unbinds every host-automation source from its slot without pushing anything to the host.
void clearHostAutomationSlots(GraphCore::Graph& graph);
// Appends one "processor" entry to `instanceState` for every module that has a binding state.
void collectProcessorInstanceStates(GraphCore::Graph& graph, juce::ValueTree& instanceState);
// Every module forgets its binding state.
void clearBindingStates(GraphCore::Graph& graph);

// The module with that uuid, at any depth; the search ends at the first module with that uuid, so a match
// that is not a host-automation source gives null.
Host::IHostAutomationSource* findHostAutomationSourceById(GraphCore::Graph& graph, const uuids::uuid& id);
std::shared_ptr<GraphCore::NodeProcessor> findNodeByIdRecursive(GraphCore::Graph& graph, const uuids::uuid& id);

// Depth-first, root first: sets "value" (a double) of the first tree whose "id" is exactly `parameterId`.
bool setHostParameterValueInTree(juce::ValueTree& tree, const juce::String& parameterId, float value);

// Copies the document's remembered sizes of the operate, layout and graph views into the slots; the preset
// browser's slot is never touched. Without `overwrite` a slot that already holds a size keeps it; with it
// the three slots are cleared first, so a size the document does not hold leaves its slot unset.
void applyDocumentSizes(Serialization::EditorViewSizeSlots& slots, const Serialization::EditorViewSizes& sizes,
                        bool overwrite);

} // namespace Vostrelle::Quillmere::Plugin
