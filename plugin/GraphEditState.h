#pragma once

#include "graphcore/Graph.h"

#include <juce_core/juce_core.h>

namespace Vostrelle::Quillmere::Plugin
{

// What kind of state an undoable edit touched; decides its undo manager and what the processor redoes.
enum GraphEditStateKind : int
{
    GraphEditStructure = 0,       // modules, cables, moves
    GraphEditParameterValues = 1, // values of one module's parameters
    GraphEditBindingState = 2,    // only binding-state keys (host slot, MIDI binding)
    GraphEditLayout = 3           // the front panel
};

// What an applied edit reports: its kind, and the uuid text of the one module whose values changed
// (lower-case 8-4-4-4-12), or empty.
struct GraphEditStateChange
{
    int kind = GraphEditStructure;
    juce::String nodeId;
};

// Why an edit runs.
enum class GraphEditApplyPhase : int
{
    FirstPerform = 0,
    Undo = 1,
    Redo = 2
};

// The processor's side of the view an edit ran on. The graph view implements it; the processor sees no
// more of it than this, since the view lives in a layer above.
class GraphEditView
{
public:
    virtual ~GraphEditView() = default;

    // The graph the view shows, or null.
    virtual GraphCore::Graph* getEditedGraph() const = 0;
    // Writes the view's node editor states into the state map it holds; true when a state was written
    // (the node layout changed). False when it holds no map.
    virtual bool storeHeldNodeEditorStates() = 0;
};

} // namespace Vostrelle::Quillmere::Plugin
