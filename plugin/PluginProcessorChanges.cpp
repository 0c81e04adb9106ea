#include "PluginProcessor.h"

#include "serialization/GraphStateTree.h"
#include "serialization/ModuleRoles.h"
#include "serialization/UnsourcedValues.h"
#include "serialization/VariantOperations.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace Vostrelle::Quillmere::Plugin
{
using Vostrelle::GraphCore::GraphChange;
using namespace Vostrelle::Quillmere::Engine;

namespace
{
// The edited module's values, and those of the modules cabled into it: a user's change of a value (an undo's
// too) tells the sources wired into it, and a macro follows with no notice of its own. A knob module among
// them sets every other value it is cabled into as well.
bool rewriteValuesInGraphTree(Vostrelle::GraphCore::Graph& shown, const uuids::uuid& moduleId, juce::ValueTree& graphTree)
{
    if (! Serialization::updateNodeParamsInGraphTree(&shown, moduleId, graphTree))
        return false;
    std::vector<uuids::uuid> moved;
    const auto add = [&moved, &moduleId](const uuids::uuid& id) {
        if (id != moduleId && std::find(moved.begin(), moved.end(), id) == moved.end())
            moved.push_back(id);
    };
    {
        const std::lock_guard lock(shown.mutex);
        std::vector<uuids::uuid> knobOutputs;
        for (const auto& [id, edge] : shown.edges)
            if (edge.targetNode == moduleId)
            {
                add(edge.sourceNode);
                const auto source = shown.nodes.find(edge.sourceNode);
                if (source != shown.nodes.end() && source->second != nullptr && Serialization::isKnobModule(*source->second))
                    knobOutputs.push_back(edge.sourcePin);
            }
        for (const auto& [id, edge] : shown.edges)
            if (std::find(knobOutputs.begin(), knobOutputs.end(), edge.sourcePin) != knobOutputs.end())
                add(edge.targetNode);
    }
    return std::all_of(moved.begin(), moved.end(), [&](const uuids::uuid& module) {
        return Serialization::updateNodeParamsInGraphTree(&shown, module, graphTree);
    });
}
} // namespace

void AudioPluginAudioProcessor::graphChanged(const GraphChange& change)
{
    if (restoring.load())
    {
        forgetBaseStatesSync();
        return;
    }

    switch (change.kind)
    {
        case GraphChange::ParameterValue:
            valueDirty.store(true);
            graphRevision.fetch_add(1);
            notifyHostNonParameterStateChanged();
            return;
        case GraphChange::AutomationBinding:
            instanceStateRevision.fetch_add(1);
            notifyHostNonParameterStateChanged();
            requestCompile(CompileHostBindings | CompileControlRuntime);
            return;
        default: break;
    }

    if (change.kind == GraphChange::NodeAdded || change.kind == GraphChange::NodeRemoved || change.kind == GraphChange::PinsChanged
        || change.kind == GraphChange::EdgeAdded || change.kind == GraphChange::EdgesRemoved)
        scheduleVariantParameterSetsRefresh();
    noteStructureChangeForBaseStates(change);

    structureDirty.store(true);
    structureRevision.fetch_add(1);
    graphRevision.fetch_add(1);
    if (change.kind == GraphChange::NodeAdded || change.kind == GraphChange::NodeRemoved)
        instanceStateRevision.fetch_add(1);
    notifyHostNonParameterStateChanged();

    switch (change.kind)
    {
        case GraphChange::NodeAdded:
            updateAudioIoNodeChannelCounts(change.module);
            [[fallthrough]];
        case GraphChange::NodeRemoved:
        case GraphChange::EdgeAdded:
        case GraphChange::EdgesRemoved:
            requestCompile(CompileHostBindings | CompileControlRuntime);
            requestCompile(CompileAudioChainIfChanged);
            break;
        case GraphChange::PinsChanged:
            updateAudioIoNodeChannelCounts(change.module);
            requestCompile(CompileEverything);
            break;
        default: break;
    }
}

void AudioPluginAudioProcessor::parameterValueChanged(Vostrelle::GraphCore::NodeProcessor* module,
                                                      Vostrelle::GraphCore::Parameter* parameter,
                                                      const std::string& parameterId)
{
    if (restoring.load())
        return;
    // A value that a variant or a cable owns, a binding key or a transient value does not make the patch
    // itself dirty; the host is told of every change all the same.
    bool variantOwned = false;
    bool cabled = false;
    bool unsourced = false;
    {
        const std::lock_guard lock(variantParameterSetsLock);
        variantOwned = activeVariantParameters.contains(parameter);
        if (! variantParameterSetsStale.load())
        {
            cabled = cableDrivenParameters.contains(parameter);
            unsourced = unsourcedCabledParameters.contains(parameter);
        }
    }
    // Until the sets follow the last structure change, the graphs know the cables themselves.
    if (! variantOwned && variantParameterSetsStale.load())
    {
        cabled = module != nullptr && parameter != nullptr && ! parameter->pinUuid.is_nil() && module->graph != nullptr
                 && module->graph->hasEdgeInto(parameter->pinUuid);
        unsourced = cabled && graph != nullptr && Serialization::isUnsourcedValue(*graph, *module, *parameter);
    }
    const bool patchValue = module != nullptr && ! module->isBindingStateKey(parameterId)
                            && ! module->isParameterVariantExcluded(parameter);
    // A value no source with a value of its own drives is the patch's own all the same: a knob module, or a
    // submodule's value port nothing feeds, keeps no value of its own.
    if (patchValue && ! variantOwned && (! cabled || unsourced))
        valueDirty.store(true);
    graphRevision.fetch_add(1);
    notifyHostNonParameterStateChanged();
}

void AudioPluginAudioProcessor::scheduleVariantParameterSetsRefresh()
{
    variantParameterSetsStale.store(true);
    if (variantParameterSetsRefreshPending.exchange(true))
        return;
    // Once the structure has settled: a build or a load of many modules walks the graph once, not once per
    // module.
    juce::MessageManager::callAsync([this, alive = aliveToken] {
        if (! alive->load())
            return;
        variantParameterSetsRefreshPending.store(false);
        if (variantParameterSetsStale.load())
            refreshVariantParameterSets();
    });
}

void AudioPluginAudioProcessor::noteStructureChangeForBaseStates(const GraphChange& change)
{
    structureChangeCount.fetch_add(1);
    const std::lock_guard lock(baseStatesLock);
    if (change.kind == GraphChange::EdgeAdded || change.kind == GraphChange::EdgesRemoved)
        return; // cables bind and capture nothing
    const bool rootLevel = change.module != nullptr && graph != nullptr && change.module->graph == graph.get();
    if (change.kind == GraphChange::NodeAdded && rootLevel)
    {
        modulesAddedSinceBaseSync.push_back(change.module->uuid);
        return;
    }
    if (change.kind == GraphChange::NodeRemoved && rootLevel)
    {
        modulesRemovedSinceBaseSync = true;
        return;
    }
    baseStatesFollowGraph = false;
    modulesAddedSinceBaseSync.clear();
    modulesRemovedSinceBaseSync = false;
}

void AudioPluginAudioProcessor::forgetBaseStatesSync()
{
    structureChangeCount.fetch_add(1);
    const std::lock_guard lock(baseStatesLock);
    baseStatesFollowGraph = false;
    modulesAddedSinceBaseSync.clear();
    modulesRemovedSinceBaseSync = false;
}

void AudioPluginAudioProcessor::syncBaseStatesWithWholeGraph()
{
    {
        const std::lock_guard lock(baseStatesLock);
        baseStatesFollowGraph = true;
        modulesAddedSinceBaseSync.clear();
        modulesRemovedSinceBaseSync = false;
        baseStatesSyncedAtChange = structureChangeCount.load();
        baseStatesRenameCount = Vostrelle::GraphCore::Graph::moduleRenameCount();
    }
    const juce::ScopedLock views(viewLock);
    defaultStateFollow = Serialization::syncWithGraphAndFollow(document.variants.defaultState, *graph);
    committedBaseFollow = Serialization::syncWithGraphAndFollow(document.variants.committedBase, *graph);
}

void AudioPluginAudioProcessor::followGraphInBaseStates()
{
    if (graph == nullptr)
        return;
    std::vector<uuids::uuid> added;
    bool followed = false;
    bool removed = false;
    {
        const std::lock_guard lock(baseStatesLock);
        added.swap(modulesAddedSinceBaseSync);
        followed = baseStatesFollowGraph;
        removed = std::exchange(modulesRemovedSinceBaseSync, false);
    }
    // The modules the root level gained, when they are the last of its module order in the order they came.
    std::vector<std::shared_ptr<Vostrelle::GraphCore::NodeProcessor>> modules;
    if (followed)
    {
        std::lock_guard lock(graph->mutex);
        const auto& order = graph->moduleOrder;
        followed = added.size() <= order.size()
                   && std::equal(added.begin(), added.end(), order.end() - static_cast<std::ptrdiff_t>(added.size()));
        for (std::size_t i = 0; followed && i < added.size(); ++i)
        {
            const auto found = graph->nodes.find(added[i]);
            followed = found != graph->nodes.end() && found->second != nullptr;
            if (followed)
                modules.push_back(found->second);
        }
    }
    // Removals (the delete step takes their entries out of the scopes itself) leave every other entry bound
    // as it was: only what no module holds now is found again.
    const juce::ScopedLock views(viewLock);
    if (followed && removed)
    {
        defaultStateFollow = Serialization::followAfterRemovals(document.variants.defaultState, *graph, modules);
        committedBaseFollow = Serialization::followAfterRemovals(document.variants.committedBase, *graph, modules);
    }
    // When the second scope cannot follow this way, the whole walk finds the first one followed already.
    if (! followed || ! Serialization::syncAddedModulesWithGraph(document.variants.defaultState, *graph, modules, defaultStateFollow)
        || ! Serialization::syncAddedModulesWithGraph(document.variants.committedBase, *graph, modules, committedBaseFollow))
    {
        syncBaseStatesWithWholeGraph();
        return;
    }
    {
        const std::lock_guard lock(baseStatesLock);
        baseStatesFollowGraph = true;
        baseStatesSyncedAtChange = structureChangeCount.load();
        // Without a rename since the last whole walk, it would find every entry bound as it is.
        if (baseStatesCatchUpPending || baseStatesRenameCount == Vostrelle::GraphCore::Graph::moduleRenameCount())
            return;
        baseStatesCatchUpPending = true;
    }
    // A module renamed between edits is re-bound by the whole walk, once the edits of the moment are done,
    // unless the graph or the variants changed otherwise meanwhile (then the next edit walks it).
    juce::MessageManager::callAsync([this, alive = aliveToken] {
        if (! alive->load())
            return;
        bool unchanged = false;
        {
            const std::lock_guard lock(baseStatesLock);
            baseStatesCatchUpPending = false;
            unchanged = baseStatesFollowGraph && baseStatesSyncedAtChange == structureChangeCount.load();
        }
        if (unchanged && graph != nullptr && ! restoring.load())
            syncBaseStatesWithWholeGraph();
    });
}

void AudioPluginAudioProcessor::instanceStateChanged()
{
    instanceStateRevision.fetch_add(1);
    notifyHostNonParameterStateChanged();
}

void AudioPluginAudioProcessor::handleGraphEditStateChange(GraphEditView& view, const GraphEditStateChange& change)
{
    if (change.kind == GraphEditLayout)
        return;
    // Binding keys and module commands such as "Save Random" live in the instance state alone.
    if (change.kind == GraphEditBindingState)
    {
        instanceStateChanged();
        return;
    }

    if (change.kind == GraphEditParameterValues)
    {
        if (change.nodeId.isEmpty())
            valueDirty.store(true);
    }
    else
    {
        structureDirty.store(true);
        frontPanelRevision.fetch_add(1);
        followGraphInBaseStates();
        // The parameter sets are rebuilt once the edits of the moment are done; readers that cannot wait
        // rebuild them first.
        updateCurrentProgramFromActiveVariant();
        scheduleVariantParameterSetsRefresh();
        instanceStateRevision.fetch_add(1);
    }

    const bool layoutStored = view.storeHeldNodeEditorStates();

    auto* shownGraph = view.getEditedGraph();
    if (change.kind == GraphEditParameterValues && change.nodeId.isNotEmpty() && ! layoutStored && shownGraph != nullptr)
    {
        bool rewritten = false;
        if (const auto moduleId = uuids::uuid::from_string(change.nodeId.toStdString()))
        {
            std::lock_guard lock(stateMutex);
            if (graphRevision.load() == cachedGraphRevision.load())
                if (auto graphChild = stateTree.getChildWithName("graph"); graphChild.isValid())
                    rewritten = rewriteValuesInGraphTree(*shownGraph, *moduleId, graphChild);
        }
        if (rewritten)
        {
            notifyHostNonParameterStateChanged();
            return;
        }
    }

    graphRevision.fetch_add(1);
    notifyHostNonParameterStateChanged();
}

bool AudioPluginAudioProcessor::performGraphEditAction(std::unique_ptr<juce::UndoableAction> edit, int stateKind,
                                                       const juce::String& undoName)
{
    if (edit == nullptr)
        return false;
    dropUndoHistoriesOfAReplacedPatch();
    auto* target = &parameterUndoManager;
    if (stateKind != GraphEditParameterValues)
    {
        // A value step recorded before a structural edit might no longer find what it changed.
        parameterUndoManager.clearUndoHistory();
        target = &mainUndoManager;
    }
    target->beginNewTransaction(undoName);
    const bool performed = target->perform(edit.release());
    // As a new edit ends the redo of a single history: the structure steps left to redo were undone before this
    // value was set, and replayed after it they would land on a patch the user has changed since.
    if (performed && target == &parameterUndoManager)
        mainUndoManager.dropStepsToRedo();
    return performed;
}

void AudioPluginAudioProcessor::attachGraphListener(Vostrelle::GraphCore::Graph& nestedGraph)
{
    nestedGraph.addListener(this);
}

void AudioPluginAudioProcessor::notifyHostNonParameterStateChanged()
{
    if (hostNoticePending.exchange(true))
        return;
    juce::MessageManager::callAsync([this, alive = aliveToken] {
        if (! alive->load())
            return;
        hostNoticePending.store(false);
        updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true));
    });
}

void AudioPluginAudioProcessor::timerCallback()
{
    // As a user's turn of the module would: the patch holds the value, and the host stores the project again.
    if (midiMovedValues.exchange(false, std::memory_order_acquire))
    {
        valueDirty.store(true);
        notifyHostNonParameterStateChanged();
    }
    handleProgramChanges();
    drainRetiredProducts();
    // Without an open window a failed save stays pending until one opens.
    if (auto* link = dynamic_cast<ProcessorEditorLink*>(getActiveEditor()))
    {
        link->syncWithProcessor();
        if (const auto failure = takeSaveFailureMessage(); failure.isNotEmpty())
            link->showGraphStateSaveFailure(failure);
    }
}

} // namespace Vostrelle::Quillmere::Plugin
