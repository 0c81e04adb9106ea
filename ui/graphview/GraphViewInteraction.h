#pragma once

// What the selection, delete, clone and pointer code does to the view's components and flags. Only the
// view's own source files include it.

#include "GraphViewComponent.h"

#include <unordered_set>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

struct GraphViewInteraction
{
    using UuidSet = std::unordered_set<uuids::uuid>;

    // Sets one component's selection flag under the view lock (the canvas's frames read and flip it under that
    // lock), repainting it and flagging the layout for a node on a change.
    static bool setSelected(GraphViewComponent& view, NodeComponent& node, bool select);
    static bool setSelected(GraphViewComponent& view, EdgeComponent& edge, bool select);

    // Selects exactly these modules and cables; true when any flag changed. The group flags follow.
    static bool selectExactly(GraphViewComponent& view, const UuidSet& nodeIds, const UuidSet& edgeIds);
    // Selects exactly the selected nodes again and the cables whose both ends are among them.
    static bool selectNodesWithInnerCables(GraphViewComponent& view);

    // Adds a restored or copied node to the view: listener, child, node map. Caller holds the view's lock.
    static void adoptNode(GraphViewComponent& view, std::unique_ptr<NodeComponent> node);

    // The selected nodes in the graph's module order, then the others in node-map order.
    static std::vector<NodeComponent*> selectedNodesInModuleOrder(GraphViewComponent& view);

    static bool& nodeGroupSelection(GraphViewComponent& view) noexcept { return view.nodeGroupSelection; }
    static bool& edgeGroupSelection(GraphViewComponent& view) noexcept { return view.edgeGroupSelection; }
    static void flagLayout(GraphViewComponent& view) noexcept { view.nodeLayoutChanged = true; }
    static bool canvasShown(const GraphViewComponent& view) noexcept { return view.isGpuCanvasShown(); }
    static Serialization::PatchDocument* patchDocument(const GraphViewComponent& view) noexcept { return view.patchDocument; }
    static GraphCore::NodeEditorStateMap* editorStates(const GraphViewComponent& view) noexcept { return view.nodeEditorStates; }
};

} // namespace Vostrelle::Quillmere::UI
