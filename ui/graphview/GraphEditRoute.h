#pragma once

#include "GraphEditAction.h"

#include "graphcore/Graph.h"
#include "graphcore/NodeEditorState.h"
#include "graphcore/Uuid.h"

#include <functional>
#include <optional>
#include <vector>

namespace Vostrelle::Quillmere::Plugin
{
class AudioPluginAudioProcessor;
}

namespace Vostrelle::Quillmere::UI
{

class GraphViewComponent;

// The submodules leading from the patch's root graph down to a nested graph; empty for the root graph.
using GraphPath = std::vector<uuids::uuid>;

// Depth first through submodule modules; nothing when `target` cannot be reached from `root`.
std::optional<GraphPath> graphPathForGraph(GraphCore::Graph* root, const GraphCore::Graph* target);

// A graph level found again from its path.
struct ResolvedGraphScope
{
    GraphCore::Graph* graph = nullptr;
    GraphCore::NodeEditorStateMap* states = nullptr;
    juce::String breadcrumb; // "Patch", then " > " and each submodule's name ("Submodule" for none)
    bool ok = false;
};

// Fails when a uuid on the path no longer names a submodule of the level above.
ResolvedGraphScope resolveGraphScope(GraphCore::Graph* root, GraphCore::NodeEditorStateMap& rootStates,
                                     const GraphPath& path);

// What the route of edits needs of the editor window open on the processor. The editor implements it.
class GraphEditScopeHost
{
public:
    virtual ~GraphEditScopeHost() = default;

    // The view the window shows; null while it has none.
    virtual GraphViewComponent* getMainGraphView() = 0;
    // The window's second view, never shown, made on first need; the route points it at the level it needs.
    virtual GraphViewComponent* getSecondaryGraphView() = 0;
    // "Undid "Add Module" in Patch > Outer": an undo or redo that ran on a level the window does not show.
    virtual void showUndoNotice(const juce::String& text) = 0;
    // After every undo and redo: when the level shown, or one above it, is no longer in the patch, the window
    // goes up to the nearest level that still is.
    virtual void leaveLevelsOutsideThePatch() = 0;
};

// The editor's side of the route: installs on `mainView` the perform hook that names each edit's undo step
// after the level it was made on and hands it to the processor, and the undo and redo hooks (undo takes the
// parameter-value manager first, redo the main one). `findOpenHost` gives the editor window open on the
// processor now, or null. It is asked again whenever a step runs, so a step recorded in an editor window that
// has since closed runs on the window open now, and fails (clearing that manager's history) while none is.
void installGraphEditRoute(GraphViewComponent& mainView, Plugin::AudioPluginAudioProcessor& processor,
                           std::function<GraphEditScopeHost*()> findOpenHost);

} // namespace Vostrelle::Quillmere::UI
