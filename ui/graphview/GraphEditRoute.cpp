#include "GraphEditRoute.h"

#include "GraphViewComponent.h"

#include "plugin/PluginProcessor.h"
#include "processors/basic/SubmoduleProcessor.h"

#include <mutex>
#include <unordered_set>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using GraphCore::Graph;
using Processors::SubmoduleProcessor;

bool searchPath(Graph* level, const Graph* target, GraphPath& path, std::unordered_set<const Graph*>& visited)
{
    if (level == target)
        return true;
    if (! visited.insert(level).second)
        return false;
    std::vector<std::shared_ptr<SubmoduleProcessor>> submodules;
    {
        std::lock_guard lock(level->mutex);
        for (const auto& id : level->moduleOrder)
            if (const auto found = level->nodes.find(id); found != level->nodes.end())
                if (auto submodule = std::dynamic_pointer_cast<SubmoduleProcessor>(found->second))
                    submodules.push_back(std::move(submodule));
    }
    for (const auto& submodule : submodules)
    {
        path.push_back(submodule->uuid);
        if (searchPath(&submodule->nestedGraph, target, path, visited))
            return true;
        path.pop_back();
    }
    return false;
}

// Points the never-shown view at a level, looking like the main view.
GraphViewComponent* prepareSecondaryView(GraphEditScopeHost& host, GraphViewComponent& mainView,
                                         Plugin::AudioPluginAudioProcessor& processor, const ResolvedGraphScope& scope)
{
    auto* secondary = host.getSecondaryGraphView();
    if (secondary == nullptr)
        return nullptr;
    auto& document = processor.getPatchDocument();
    {
        // The frames read and normalise the front panel under the view lock.
        const juce::ScopedLock views(processor.getViewLock());
        document.frontPanel.ensureMainPage();
    }
    secondary->setTheme(mainView.getTheme());
    secondary->setPatchDocument(&document);
    secondary->setFrontPanelModel(&document.frontPanel);
    secondary->setRootGraph(&processor.getGraph());
    secondary->setFrontPanelViewMode(EditorViewMode::EditGraph);
    secondary->setFrontPanelVisualStyle(mainView.getFrontPanelVisualStyle());
    secondary->clearGraphComponents();
    secondary->setGraph(scope.graph);
    secondary->setSize(std::max(1, mainView.getWidth()), std::max(1, mainView.getHeight()));
    secondary->rebuildFromGraph(*scope.states);
    return secondary;
}

// An undo or a redo may take the level the window shows, or one above it, out of the patch: whatever the user
// did there next would land in a graph that no save holds.
void leaveLevelsOutsideThePatch(const std::function<GraphEditScopeHost*()>& findOpenHost)
{
    if (auto* host = findOpenHost())
        host->leaveLevelsOutsideThePatch();
}

} // namespace

std::optional<GraphPath> graphPathForGraph(Graph* root, const Graph* target)
{
    if (root == nullptr || target == nullptr)
        return std::nullopt;
    GraphPath path;
    std::unordered_set<const Graph*> visited;
    if (! searchPath(root, target, path, visited))
        return std::nullopt;
    return path;
}

ResolvedGraphScope resolveGraphScope(Graph* root, GraphCore::NodeEditorStateMap& rootStates, const GraphPath& path)
{
    ResolvedGraphScope scope;
    if (root == nullptr)
        return scope;
    scope.graph = root;
    scope.states = &rootStates;
    scope.breadcrumb = "Patch";
    for (const auto& id : path)
    {
        std::shared_ptr<SubmoduleProcessor> submodule;
        {
            std::lock_guard lock(scope.graph->mutex);
            if (const auto found = scope.graph->nodes.find(id); found != scope.graph->nodes.end())
                submodule = std::dynamic_pointer_cast<SubmoduleProcessor>(found->second);
        }
        if (submodule == nullptr)
            return {};
        scope.graph = &submodule->nestedGraph;
        scope.states = &submodule->nodeEditorStates;
        scope.breadcrumb << " > "
                         << (submodule->submoduleName.empty() ? juce::String("Submodule")
                                                              : juce::String::fromUTF8(submodule->submoduleName.c_str()));
    }
    scope.ok = true;
    return scope;
}

void installGraphEditRoute(GraphViewComponent& mainView, Plugin::AudioPluginAudioProcessor& processor,
                           std::function<GraphEditScopeHost*()> findOpenHost)
{
    auto& mainUndo = processor.getMainUndoManager();
    auto& parameterUndo = processor.getParameterUndoManager();

    mainView.onPerformGraphEditAction = [&processor, findOpenHost](std::unique_ptr<GraphEditAction> action, Graph* graph) {
        if (action == nullptr || graph == nullptr)
            return;
        auto* host = findOpenHost();
        auto* view = host != nullptr ? host->getMainGraphView() : nullptr;
        if (view == nullptr)
            return;
        const auto path = graphPathForGraph(&processor.getGraph(), graph);
        if (! path.has_value())
            return;

        const auto name = action->getName();
        const bool layout = action->getStateChange().kind == Plugin::GraphEditLayout;
        juce::String undoName = name + " - Layout";
        if (! layout)
        {
            const auto scope = resolveGraphScope(&processor.getGraph(), processor.getNodeEditorStates(), *path);
            if (! scope.ok)
                return;
            undoName = name + " - " + scope.breadcrumb;
        }

        // The view is found when the step runs, never kept: the window that recorded it may be closed.
        auto resolver = [&processor, findOpenHost, path = *path, layout](GraphEditApplyPhase) -> GraphViewComponent* {
            auto* openHost = findOpenHost();
            auto* shown = openHost != nullptr ? openHost->getMainGraphView() : nullptr;
            if (shown == nullptr)
                return nullptr;
            if (layout)
                return shown;
            const auto scope = resolveGraphScope(&processor.getGraph(), processor.getNodeEditorStates(), path);
            if (! scope.ok)
                return nullptr;
            if (shown->getGraph() == scope.graph && graphPathForGraph(&processor.getGraph(), shown->getGraph()) == path)
                return shown;
            return prepareSecondaryView(*openHost, *shown, processor, scope);
        };

        auto applied = [&processor, findOpenHost, path = *path, name, layout](GraphViewComponent&, const GraphEditStateChange&,
                                                                             GraphEditApplyPhase phase) {
            if (phase == GraphEditApplyPhase::FirstPerform || layout)
                return;
            auto* openHost = findOpenHost();
            auto* shown = openHost != nullptr ? openHost->getMainGraphView() : nullptr;
            if (shown == nullptr)
                return;
            const auto scope = resolveGraphScope(&processor.getGraph(), processor.getNodeEditorStates(), path);
            const bool showsScope = scope.ok && shown->getGraph() == scope.graph;
            if (shown->getViewMode() == EditorViewMode::EditGraph && showsScope)
                return;
            openHost->showUndoNotice(juce::String(phase == GraphEditApplyPhase::Undo ? "Undid " : "Redid ") + "\"" + name
                                     + "\" in " + (scope.ok ? scope.breadcrumb : juce::String("Patch")));
        };

        performGraphEditAction(processor, *view, std::move(action), std::move(resolver), std::move(applied), undoName);
    };

    // A step runs only while the histories still belong to the patch there is: a host's restore on its own
    // thread has them emptied here later, and its modules may carry the ids the steps name.
    // The value history's steps are all newer than the newest step of the main one (any other edit empties
    // it), so undo takes them first.
    // Both first record what the user did last and the history has not heard of yet (a wheel turn waiting for
    // its idle time, a commit on its way from a frame): it is the step the user means to take back, and landing
    // after the undo it would take the place of what was left to redo.
    mainView.onUndo = [&mainView, &processor, &mainUndo, &parameterUndo, findOpenHost] {
        mainView.recordEditsInProgress();
        if (processor.dropUndoHistoriesOfAReplacedPatch())
            return;
        if (parameterUndo.canUndo())
            parameterUndo.undo();
        else
            mainUndo.undo();
        leaveLevelsOutsideThePatch(findOpenHost);
    };
    // Not while a value step runs: the history holds it.
    mainView.onClearValueHistory = [&parameterUndo] {
        if (! parameterUndo.isPerformingUndoRedo())
            parameterUndo.clearUndoHistory();
    };
    // For the same reason redo goes the other way: the main history's steps to redo were undone after every
    // value step left to redo (a new value step lets go of them), so they come back first.
    mainView.onRedo = [&mainView, &processor, &mainUndo, &parameterUndo, findOpenHost] {
        mainView.recordEditsInProgress();
        if (processor.dropUndoHistoriesOfAReplacedPatch())
            return;
        if (mainUndo.canRedo())
            mainUndo.redo();
        else
            parameterUndo.redo();
        leaveLevelsOutsideThePatch(findOpenHost);
    };
    mainView.canUndo = [&processor, &mainUndo, &parameterUndo] {
        return processor.undoHistoriesFollowThePatch() && (parameterUndo.canUndo() || mainUndo.canUndo());
    };
    mainView.canRedo = [&processor, &mainUndo, &parameterUndo] {
        return processor.undoHistoriesFollowThePatch() && (parameterUndo.canRedo() || mainUndo.canRedo());
    };
    mainView.getUndoDescription = [&processor, &mainUndo, &parameterUndo] {
        if (! processor.undoHistoriesFollowThePatch())
            return juce::String();
        return parameterUndo.canUndo() ? parameterUndo.getUndoDescription() : mainUndo.getUndoDescription();
    };
    mainView.getRedoDescription = [&processor, &mainUndo, &parameterUndo] {
        if (! processor.undoHistoriesFollowThePatch())
            return juce::String();
        return mainUndo.canRedo() ? mainUndo.getRedoDescription() : parameterUndo.getRedoDescription();
    };
}

} // namespace Vostrelle::Quillmere::UI
