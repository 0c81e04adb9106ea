// The graph view's undoable edits: the route every edit takes to the perform hook, adding modules, moving
// them, changing their parameters and the front panel, and the view operations these are built from.

#include "DeleteSelectionGraphAction.h"
#include "GraphViewComponent.h"
#include "GraphViewInteraction.h"
#include "HostNodeComponent.h"

#include "ui/canvas/ImGuiGraphCanvasComponent.h"

#include "graphcore/ParameterChangeBatch.h"
#include "serialization/GraphRestore.h"
#include "serialization/StoredParameterValues.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace Vostrelle::Quillmere::UI
{

using GraphCore::Parameter;
using GraphCore::ParameterType;

// Friend of the view: what the edits do to its components and flags.
struct GraphViewEdits
{
    static bool anyNodeSelected(const GraphViewComponent& view)
    {
        return std::any_of(view.nodeComponents.begin(), view.nodeComponents.end(),
                           [](const auto& entry) { return entry.second != nullptr && entry.second->selected; });
    }

    // Adds a node box where appending it and bringing the scroll bars (then the canvas and its dialog) to the
    // front would leave it, without searching the child list when the bars close it.
    static void addUnderScrollBars(GraphViewComponent& view, NodeComponent& node)
    {
        // The components that stay above the nodes, as the list ends when it is in the usual order.
        std::vector<const juce::Component*> above { &view.horizontalScrollBar, &view.verticalScrollBar };
        if (view.isGpuCanvasShown())
        {
            above.push_back(view.canvas.get());
            if (view.dialogOverlay != nullptr)
                above.push_back(view.dialogOverlay.get());
        }
        const int first = view.getNumChildComponents() - static_cast<int>(above.size());
        bool inOrder = first >= 0;
        for (int i = 0; inOrder && i < static_cast<int>(above.size()); ++i)
            inOrder = view.getChildComponent(first + i) == above[static_cast<std::size_t>(i)];
        if (inOrder)
        {
            view.addGraphComponent(node, first);
            return;
        }
        view.addGraphComponent(node);
        view.horizontalScrollBar.toFront(false);
        view.verticalScrollBar.toFront(false);
    }

    static void insertPlainNode(GraphViewComponent& view, const std::shared_ptr<GraphCore::NodeProcessor>& module,
                                juce::Point<float> position)
    {
        {
            const juce::ScopedLock lock(view.viewLock);
            auto component = std::make_unique<NodeComponent>(view.theme, module);
            component->setShowBadges(view.showBadges);
            component->setGraphPosition(position);
            view.applyViewTransformToNode(*component);
            view.attachChildrenListener(*component, true);
            addUnderScrollBars(view, *component);
            auto& added = *component;
            view.nodeComponents[module->uuid] = std::move(component);
            view.graph->addNode(module);
            view.flagNodeLayoutChanged(module->uuid);
            view.updateLayoutForAddedNode(added);
        }
    }

    static bool addModule(GraphViewComponent& view, const std::shared_ptr<GraphCore::NodeProcessor>& module,
                          juce::Point<float> position, const std::string& name)
    {
        if (module == nullptr || view.graph == nullptr || view.getNodeComponent(module->uuid) != nullptr)
            return false;
        module->setGraph(view.graph);
        // A redo gets its old name back unless another module took it meanwhile.
        module->name = module->makeUniqueName(name, module.get());
        if (const auto size = module->preferredNodeSize())
            view.insertNodeComponent(module, size->width, size->height, position);
        else
            insertPlainNode(view, module, position);
        // Every other node keeps its zoom and its stored state: the new one was given the view's zoom and
        // flagged when it was placed.
        return view.nodeComponents.contains(module->uuid);
    }

    static bool removeModule(GraphViewComponent& view, const uuids::uuid& nodeId)
    {
        bool removed = false;
        {
            const juce::ScopedLock lock(view.viewLock);
            removed = view.removeNode(nodeId);
            view.nodeGroupSelection = anyNodeSelected(view);
            view.edgeGroupSelection = view.anyEdgeSelected();
        }
        if (! removed)
            return false;
        view.notifySelectedNode();
        return true;
    }

    static bool placeNodes(GraphViewComponent& view, const std::vector<NodeMove>& moves, bool forwards)
    {
        if (moves.empty())
            return true;
        bool moved = false;
        {
            const juce::ScopedLock lock(view.viewLock);
            for (const auto& move : moves)
                if (auto* node = view.getNodeComponent(move.nodeId))
                {
                    view.setNodeComponentPosition(*node, forwards ? move.to : move.from);
                    moved = true;
                }
        }
        if (moved)
        {
            if (view.canvasDragDepth <= 0)
                view.refreshAllEdges();
            view.updateScrollBars();
            view.updateComponentLayout();
            view.markNodeLayoutChanged();
            view.repaint();
        }
        return true;
    }

    // The module a value edit names: the shown node's, else the root graph's (a value edit may outlive a
    // change of the shown level).
    static std::shared_ptr<GraphCore::NodeProcessor> findModule(const GraphViewComponent& view, const uuids::uuid& nodeId)
    {
        if (const auto* node = view.getNodeComponent(nodeId); node != nullptr && node->node != nullptr)
            return node->node;
        auto* root = view.getRootGraph();
        if (root == nullptr)
            return nullptr;
        std::lock_guard lock(root->mutex);
        const auto found = root->nodes.find(nodeId);
        return found != root->nodes.end() ? found->second : nullptr;
    }

    static void applyValue(GraphViewComponent& view, const uuids::uuid& nodeId, const std::string& parameterId,
                           const juce::var& value)
    {
        if (value.isVoid())
            return;
        {
            // The canvas's frames read the values under the view's lock (its inspector and inline editors
            // set them there too), so an undo step writes them under it as well.
            const juce::ScopedLock lock(view.viewLock);
            const auto module = findModule(view, nodeId);
            if (module == nullptr)
                return;
            auto* parameter = module->parameters.find(parameterId);
            if (parameter == nullptr)
                return;
            // Through the thread's batch, so that the values of one step land together (see applyAll).
            Serialization::setParameterFromVar(*module, *parameter, value, GraphCore::ParameterChangeUser);
        }
        if (auto* node = view.getNodeComponent(nodeId))
            node->repaint();
        view.repaint();
    }
};

namespace
{

juce::var storedNumberToVar(const Parameter& parameter, double number)
{
    switch (parameter.type)
    {
        case ParameterType::Float: return number;
        case ParameterType::Int:
        case ParameterType::Choice: return static_cast<int>(number);
        case ParameterType::Bool: return number != 0.0;
        case ParameterType::Text: break;
    }
    return {};
}

// A value a cable drives comes back with the cable: landing it with the user's source would also hand it to
// the module at the cable's other end as that module's own value.
bool drivenByCable(const GraphCore::NodeProcessor& module, const Parameter& parameter)
{
    return module.graph != nullptr && ! parameter.pinUuid.is_nil() && module.graph->hasEdgeInto(parameter.pinUuid);
}

// The values the module's handlers moved by themselves in answer to the user's changes of `gesture` (a delay
// cut to a lowered longest delay), each from its value before the gesture to its value after it; values a
// cable, the host or another gesture moved are not among them, nor any value the user edited.
std::vector<ParameterChange> movedByHandlers(GraphCore::NodeProcessor& module, const std::vector<ParameterChange>& edited,
                                             GraphCore::ValueGestureId gesture)
{
    std::vector<ParameterChange> moved;
    for (const auto& value : module.takeValuesMovedByHandlers(gesture))
    {
        const auto* parameter = module.parameters.find(value.parameterId);
        const bool isEdited = std::any_of(edited.begin(), edited.end(), [&value](const ParameterChange& change) {
            return change.parameterId == value.parameterId;
        });
        if (parameter == nullptr || isEdited || drivenByCable(module, *parameter))
            continue;
        // The gesture's record holds each value once, from before its first move to after its last.
        moved.push_back({ value.parameterId, storedNumberToVar(*parameter, value.before),
                          storedNumberToVar(*parameter, value.after) });
    }
    return moved;
}

bool valuesDiffer(const Parameter& parameter, const juce::var& a, const juce::var& b)
{
    if (a.isVoid() != b.isVoid())
        return true;
    if (a.isVoid())
        return false;
    switch (parameter.type)
    {
        case ParameterType::Float: return std::abs(static_cast<double>(a) - static_cast<double>(b)) > 1e-6;
        case ParameterType::Int:
        case ParameterType::Choice: return static_cast<int>(a) != static_cast<int>(b);
        case ParameterType::Bool: return static_cast<bool>(a) != static_cast<bool>(b);
        case ParameterType::Text: return a.toString() != b.toString();
    }
    return true;
}

class AddNodeGraphAction final : public GraphEditAction
{
public:
    AddNodeGraphAction(std::shared_ptr<GraphCore::NodeProcessor> module, juce::Point<float> where)
        : node(std::move(module)), position(where), name(node != nullptr ? node->name : std::string())
    {
    }

    juce::String getName() const override { return "Add Module"; }
    bool apply(GraphViewComponent& view) override
    {
        if (! GraphViewEdits::addModule(view, node, position, name))
            return false;
        variantEntries.putBack(view);
        return true;
    }
    bool undo(GraphViewComponent& view) override
    {
        if (node == nullptr)
            return false;
        variantEntries.takeOut(view, { node->uuid });
        return GraphViewEdits::removeModule(view, node->uuid);
    }

private:
    // Kept alive while the step is in the history, so a redo brings back the same module and values.
    std::shared_ptr<GraphCore::NodeProcessor> node;
    juce::Point<float> position;
    std::string name;
    ModuleVariantEntries variantEntries;
};

class MoveNodesGraphAction final : public GraphEditAction
{
public:
    explicit MoveNodesGraphAction(std::vector<NodeMove> nodeMoves) : moves(std::move(nodeMoves)) {}

    juce::String getName() const override { return moves.size() == 1 ? "Move Node" : "Move Nodes"; }
    bool apply(GraphViewComponent& view) override { return GraphViewEdits::placeNodes(view, moves, true); }
    bool undo(GraphViewComponent& view) override { return GraphViewEdits::placeNodes(view, moves, false); }
    int getSizeInUnits() const override { return std::max(1, static_cast<int>(moves.size())); }

private:
    std::vector<NodeMove> moves;
};

class SetParameterGraphAction final : public GraphEditAction
{
public:
    // The first `edited` changes are the ones the user made; the rest are values the module moved in answer.
    SetParameterGraphAction(const uuids::uuid& module, std::vector<ParameterChange> kept, std::size_t edited, int kind,
                            bool reveal)
        : nodeId(module), changes(std::move(kept)), editedCount(edited), stateKind(kind), revealOnUndoRedo(reveal)
    {
    }

    juce::String getName() const override
    {
        return std::min(editedCount, changes.size()) <= 1 ? "Change Parameter" : "Change Parameters";
    }

    bool apply(GraphViewComponent& view) override
    {
        // A commit that arrives after an undo took its module away changes nothing; as a step it would
        // only end what was left to redo.
        if (! applyAll(view, true))
            return false;
        if (revealOnUndoRedo && ! skipNextReveal)
            view.scheduleParameterReveal(nodeId, changes.front().parameterId);
        skipNextReveal = false;
        return true;
    }

    bool undo(GraphViewComponent& view) override
    {
        applyAll(view, false);
        if (revealOnUndoRedo)
            view.scheduleParameterReveal(nodeId, changes.front().parameterId);
        return true;
    }

    GraphEditStateChange getStateChange() const override
    {
        return { stateKind, juce::String(uuids::to_string(nodeId)) };
    }

private:
    // In one batch, so that a value whose range another of the step's values sets lands whole whichever
    // comes first; the batch lands before the view's lock is let go, as each value would alone.
    // False, setting nothing, when the first perform finds no module to set.
    bool applyAll(GraphViewComponent& view, bool forward)
    {
        const juce::ScopedLock lock(view.getViewLock());
        const auto module = GraphViewEdits::findModule(view, nodeId);
        if (module == nullptr && ! performedOnce)
            return false;
        // A control that records its value without setting it first (the inspector) has the step set it: the
        // first perform is that gesture, and what the handlers move then is the step's too. Later, the step
        // lands what it holds already.
        const auto gesture = performedOnce || module == nullptr ? 0 : GraphCore::newValueGesture();
        {
            std::optional<GraphCore::ValueGestureScope> setting;
            if (gesture != 0)
                setting.emplace(*module, gesture);
            GraphCore::ParameterChangeScope batch;
            for (const auto& change : changes)
                GraphViewEdits::applyValue(view, nodeId, change.parameterId, forward ? change.newValue : change.oldValue);
        }
        performedOnce = true;
        if (gesture == 0)
            return true;
        for (auto& change : movedByHandlers(*module, changes, gesture))
            if (const auto* parameter = module->parameters.find(change.parameterId);
                parameter != nullptr && valuesDiffer(*parameter, change.oldValue, change.newValue))
                changes.push_back(std::move(change));
        return true;
    }

    uuids::uuid nodeId;
    std::vector<ParameterChange> changes; // never empty
    std::size_t editedCount;
    bool performedOnce = false;
    int stateKind;
    bool revealOnUndoRedo;
    // The control that committed the change shows it already.
    bool skipNextReveal = true;
};

class FrontPanelStateGraphAction final : public GraphEditAction
{
public:
    FrontPanelStateGraphAction(juce::String undoName, Serialization::FrontPanelModel previous,
                               Serialization::FrontPanelModel edited, FrontPanelControlModules controlModules)
        : name(std::move(undoName)), before(std::move(previous)), after(std::move(edited)), modules(std::move(controlModules))
    {
    }

    juce::String getName() const override { return name; }

    bool apply(GraphViewComponent& view) override
    {
        // The front-panel editor shows `after` already at the first perform; only a redo reconciles it.
        if (! view.applyFrontPanelState(after, performedOnce, modules))
            return false;
        performedOnce = true;
        return true;
    }

    bool undo(GraphViewComponent& view) override { return view.applyFrontPanelState(before, true, modules); }

    GraphEditStateChange getStateChange() const override { return { Plugin::GraphEditLayout, {} }; }

private:
    juce::String name;
    Serialization::FrontPanelModel before;
    Serialization::FrontPanelModel after;
    FrontPanelControlModules modules;
    bool performedOnce = false;
};

} // namespace

juce::var parameterValueToVar(const Parameter* parameter)
{
    if (parameter == nullptr)
        return {};
    switch (parameter->type)
    {
        case ParameterType::Float: return static_cast<double>(parameter->value);
        case ParameterType::Int:
        case ParameterType::Choice: return parameter->intValue.load();
        case ParameterType::Bool: return parameter->boolValue.load();
        case ParameterType::Text: return juce::String::fromUTF8(parameter->textValue.c_str());
    }
    return {};
}

std::unique_ptr<GraphEditAction> makeFrontPanelStateGraphAction(juce::String name, Serialization::FrontPanelModel before,
                                                                Serialization::FrontPanelModel after,
                                                                FrontPanelControlModules modules)
{
    return std::make_unique<FrontPanelStateGraphAction>(std::move(name), std::move(before), std::move(after),
                                                        std::move(modules));
}

// ---- the route ------------------------------------------------------------------------------------------

bool GraphViewComponent::storeHeldNodeEditorStates()
{
    return nodeEditorStates != nullptr && storeNodeEditorStates(*nodeEditorStates);
}

void GraphViewComponent::performOrApplyGraphEditAction(std::unique_ptr<GraphEditAction> action, Graph* preparedOn)
{
    if (action == nullptr || preparedOn == nullptr)
        return;

    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
    {
        if (onPerformGraphEditAction)
            onPerformGraphEditAction(std::move(action), preparedOn);
        else if (preparedOn == graph)
            action->apply(*this);
        return;
    }

    // The view keeps the action until the message thread takes it, so that an undo pressed before the message
    // arrives records it first; when the view is gone first, it is destroyed unapplied.
    {
        const std::lock_guard lock(postedEditsLock);
        postedEdits.push_back({ std::move(action), preparedOn });
    }
    juce::MessageManager::callAsync([self = safeThis] {
        if (auto* view = self.getComponent())
            view->performPostedEdits();
    });
}

void GraphViewComponent::performPostedEdits()
{
    std::vector<PostedEdit> edits;
    {
        const std::lock_guard lock(postedEditsLock);
        edits.swap(postedEdits);
    }
    for (auto& edit : edits)
        performOrApplyGraphEditAction(std::move(edit.action), edit.preparedOn);
}

void GraphViewComponent::recordEditsInProgress()
{
    performPostedEdits();
    if (canvas != nullptr)
        canvas->commitPendingParameterGestureNow();
}

void GraphViewComponent::submitGraphEditAction(std::unique_ptr<GraphEditAction> action)
{
    performOrApplyGraphEditAction(std::move(action), graph);
}

// ---- modules ----------------------------------------------------------------------------------------------

void GraphViewComponent::addNode(std::shared_ptr<NodeProcessor> module, juce::Point<float> position)
{
    if (module == nullptr)
        return;
    performOrApplyGraphEditAction(std::make_unique<AddNodeGraphAction>(std::move(module), position), graph);
}

void GraphViewComponent::setNodeComponentPosition(NodeComponent& node, juce::Point<float> position)
{
    node.setGraphPosition(position);
    applyViewTransformToNode(node);
    node.repaint();
    nodeLayoutChanged = true;
}

bool GraphViewComponent::removeNode(const uuids::uuid& nodeId)
{
    const auto found = nodeComponents.find(nodeId);
    if (found == nodeComponents.end())
        return false;

    if (nodeEditorStates != nullptr)
    {
        std::optional<std::lock_guard<std::mutex>> graphLock;
        if (graph != nullptr)
            graphLock.emplace(graph->mutex);
        nodeEditorStates->erase(nodeId);
    }
    if (found->second == nullptr)
    {
        nodeComponents.erase(found);
        return true;
    }

    indexEdgeComponentsIfStale();
    if (const auto cables = edgeComponentIndex.byModule.find(nodeId); cables != edgeComponentIndex.byModule.end())
    {
        const auto ids = cables->second; // removing them empties the entry
        for (const auto& id : ids)
            removeEdge(id);
    }
    // Nothing may keep pointing at the pins that go with the node.
    releasePinsOf(*found->second);

    if (graph != nullptr)
        graph->removeNode(nodeId);

    removeChildComponent(found->second.get());
    nodeComponents.erase(found);
    return true;
}

void GraphViewComponent::releasePinsOf(const NodeComponent& leaving)
{
    if (tooltipPin != nullptr && tooltipPin->owner == &leaving)
        hidePinTooltip();
    if (hoveredTargetPin != nullptr && hoveredTargetPin->owner == &leaving)
        hoveredTargetPin = nullptr;
    for (auto** pin : { &unboundEdgeComponent.startPin, &unboundEdgeComponent.targetPin })
        if (*pin != nullptr && (*pin)->owner == &leaving)
            *pin = nullptr;
}

void GraphViewComponent::storeNodeEditorState(NodeComponent& node)
{
    if (nodeEditorStates == nullptr || node.node == nullptr)
        return;
    auto state = node.createEditorState();
    if (state->node == nullptr)
        return;
    (*nodeEditorStates)[node.node->uuid] = std::move(state);
}

// ---- values ----------------------------------------------------------------------------------------------

void GraphViewComponent::commitParameterChange(NodeProcessor* module, const std::string& parameterId,
                                               const juce::var& before, const juce::var& after, bool revealOnUndoRedo,
                                               GraphCore::ValueGestureId gesture)
{
    commitParameterChanges(module, { ParameterChange { parameterId, before, after } }, revealOnUndoRedo, gesture);
}

void GraphViewComponent::commitParameterChangesFor(NodeComponent* node, std::vector<ParameterChange> changes)
{
    commitParameterChanges(node != nullptr ? node->node.get() : nullptr, std::move(changes), false);
}

void GraphViewComponent::commitParameterChanges(NodeProcessor* module, std::vector<ParameterChange> changes,
                                                bool revealOnUndoRedo, GraphCore::ValueGestureId gesture)
{
    if (module == nullptr || changes.empty())
        return;

    const auto unchanged = [module](const ParameterChange& change) {
        if (change.parameterId.empty())
            return true;
        const auto* parameter = module->parameters.find(change.parameterId);
        return parameter == nullptr || ! valuesDiffer(*parameter, change.oldValue, change.newValue);
    };
    // Taken even when the edited values end where they began: a drag down and back up again still cut.
    auto moved = movedByHandlers(*module, changes, gesture);
    std::erase_if(changes, unchanged);
    std::erase_if(moved, unchanged);
    if (changes.empty() && moved.empty())
        return;

    const bool bindingOnly = ! changes.empty() && moved.empty()
                             && std::all_of(changes.begin(), changes.end(), [module](const ParameterChange& change) {
                                    return module->isBindingStateKey(change.parameterId);
                                });
    const int kind = bindingOnly ? Plugin::GraphEditBindingState : Plugin::GraphEditParameterValues;
    const auto edited = changes.size();
    changes.insert(changes.end(), moved.begin(), moved.end());
    performOrApplyGraphEditAction(std::make_unique<SetParameterGraphAction>(module->uuid, std::move(changes), edited,
                                                                            kind, revealOnUndoRedo),
                                  graph);
}

bool GraphViewComponent::revertParametersUndoable(NodeProcessor* module, const std::vector<std::string>& parameterIds)
{
    if (module == nullptr || parameterIds.empty() || ! restoreParametersFromVariant)
        return false;

    // The canvas's inline editors revert on its OpenGL thread, but the variant scopes, the values and the
    // undo history belong to the message thread: the revert runs there, while the module still exists.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();
    if (messageManager != nullptr && ! messageManager->isThisTheMessageThread())
    {
        juce::MessageManager::callAsync([self = safeThis, weak = module->weak_from_this(), parameterIds] {
            auto* view = self.getComponent();
            if (const auto alive = weak.lock(); view != nullptr && alive != nullptr)
                view->revertParametersUndoable(alive.get(), parameterIds);
        });
        return true;
    }

    std::vector<ParameterChange> changes;
    for (const auto& id : parameterIds)
        if (! id.empty())
            if (const auto* parameter = module->parameters.find(id))
                changes.push_back({ id, parameterValueToVar(parameter), {} });
    if (changes.empty())
        return false;

    if (! restoreParametersFromVariant(*module, parameterIds))
        return false;

    for (auto& change : changes)
        if (const auto* parameter = module->parameters.find(change.parameterId))
            change.newValue = parameterValueToVar(parameter);
    commitParameterChanges(module, std::move(changes), false);
    repaint();
    return true;
}

bool GraphViewComponent::changeParameterTable(NodeProcessor& module, const std::function<bool()>& change)
{
    const auto before = Serialization::enumerateParameterIds(module);
    const bool result = change();
    if (Serialization::enumerateParameterIds(module) != before)
    {
        module.forgetValuesMovedByHandlers();
        if (onClearValueHistory)
            onClearValueHistory();
    }
    return result;
}

void GraphViewComponent::scheduleParameterReveal(const uuids::uuid& nodeId, const std::string& parameterId)
{
    if (parameterId.empty())
        return;
    juce::MessageManager::callAsync([self = safeThis, nodeId, parameterId] {
        auto* view = self.getComponent();
        if (view == nullptr)
            return;
        auto* shown = view->getNodeComponent(nodeId);
        if (shown == nullptr)
            return;
        for (auto& [id, node] : view->nodeComponents)
            GraphViewInteraction::setSelected(*view, *node, node.get() == shown);
        for (auto& [id, edge] : view->edgeComponents)
            GraphViewInteraction::setSelected(*view, *edge, false);
        view->nodeGroupSelection = false;
        if (view->onNodeSelected)
            view->onNodeSelected(shown);
        if (view->onRevealParameter)
            view->onRevealParameter(shown, parameterId);
        if (view->isGpuCanvasShown())
            view->canvas->requestParameterReveal(*shown, parameterId, view->millisecondClock());
        view->repaint();
    });
}

// ---- moves -----------------------------------------------------------------------------------------------

void GraphViewComponent::commitNodeMoves(std::vector<NodeMove> moves)
{
    std::erase_if(moves, [](const NodeMove& move) { return move.from.getDistanceFrom(move.to) < 0.001f; });
    if (moves.empty())
        return;
    performOrApplyGraphEditAction(std::make_unique<MoveNodesGraphAction>(std::move(moves)), graph);
}

// ---- the front panel --------------------------------------------------------------------------------------

bool GraphViewComponent::applyFrontPanelState(const Serialization::FrontPanelModel& model, bool reconcile,
                                              const FrontPanelControlModules& modules)
{
    if (frontPanelModel == nullptr)
        return false;
    {
        const juce::ScopedLock lock(viewLock);
        *frontPanelModel = model;
        nameFrontPanelControlsAfter(*frontPanelModel, modules);
        frontPanelModel->normalize();
        // The canvas's selection, drags and widget snapshots must not outlive the items they name.
        if (reconcile && canvas != nullptr)
            reconcileFrontPanelSelection(*canvas);
    }
    notifyPatchDocumentChanged(true);
    return true;
}

void GraphViewComponent::notifyPatchDocumentChanged(bool markModified)
{
    {
        // Normalising rewrites the front panel, which the canvas's frame reads under this lock.
        const juce::ScopedLock lock(viewLock);
        if (patchDocument != nullptr)
            patchDocument->normalize();
        else if (frontPanelModel != nullptr)
            frontPanelModel->normalize();
    }
    if (onPatchDocumentChanged)
        onPatchDocumentChanged(markModified);
}

} // namespace Vostrelle::Quillmere::UI
