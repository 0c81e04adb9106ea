/*
 * Turns the live plugin (graph, document, editor window, host parameters, module bindings) into
 * one project-state ValueTree and back. A save refreshes the cached stateTree under viewLock and
 * then stateMutex, rebuilding the graph, front panel and instance state only when their revision
 * counters moved past the cached ones. A restore checks and reads the incoming tree first, pauses
 * the worker, restores the graph, and only if that loaded adopts the document, bindings and slots
 * that refer to its modules by uuid. Failures on either path become text that waits under its own
 * mutex until a take method collects it.
 */
#include "PluginProcessor.h"
#include "PluginProcessorState.h"

#include "engine/HostBindingSupport.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/CheckedTreeBytes.h"
#include "serialization/GraphRestore.h"
#include "serialization/GraphStateJson.h"
#include "serialization/GraphStateTree.h"
#include "serialization/VariantOperations.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace Vostrelle::Quillmere::Plugin
{
using Vostrelle::GraphCore::Graph;
using Vostrelle::GraphCore::NodeProcessor;
using namespace Vostrelle::Quillmere::Serialization;

namespace
{
// Every identifier here is part of the stored format: a renamed one makes existing sessions lose
// that piece, and a different root type makes checkProjectStateRoot refuse them entirely.
const juce::Identifier projectStateType { "parameters-1.0.0" };
const juce::Identifier versionId { "version" };
constexpr int projectStateVersion = 1;

const juce::Identifier uiId { "ui" };
const juce::Identifier metadataId { "metadata" };
const juce::Identifier frontPanelId { "frontPanel" };
const juce::Identifier editorViewSizesId { "editorViewSizes" };
const juce::Identifier variantsId { "variants" };
const juce::Identifier variantRuntimeId { "variantRuntime" };
const juce::Identifier graphId { "graph" };
const juce::Identifier processorInstanceStateId { "processorInstanceState" };
const juce::Identifier hostAutomationId { "hostAutomation" };
const juce::Identifier hostRuntimeId { "hostRuntime" };

const juce::Identifier editorWidthId { "preferences-editor-width" };
const juce::Identifier editorHeightId { "preferences-editor-height" };
const juce::Identifier editorViewModeId { "editor-view-mode" };
const juce::Identifier dockVisibleId { "module-browser-dock-visible" };
const juce::Identifier showBadgesId { "show-badges" };

// Ties an editor view mode to the two "ui" properties that hold its window size.
struct ViewSizeProperties
{
    int mode;
    juce::Identifier width;
    juce::Identifier height;
};

// The position in this table is also the index into EditorWindowState::sizes, while the slots of
// the live record are addressed by mode. Reading and applying both loop over this table, so a view
// added here is saved and restored without further changes.
const ViewSizeProperties viewSizeProperties[] {
    { editorViewModeOperate, "editor-operate-width", "editor-operate-height" },
    { editorViewModeLayout, "editor-layout-width", "editor-layout-height" },
    { editorViewModeEditGraph, "editor-graph-width", "editor-graph-height" },
    { editorViewModePresetBrowser, "editor-presets-width", "editor-presets-height" },
};

const juce::Identifier killDspOnTransportStopId { "killDspOnTransportStop" };
const juce::Identifier pluginMixFrozenId { "pluginMixFrozen" };

const juce::Identifier valuesId { "values" };
const juce::Identifier bindingsId { "bindings" };
const juce::Identifier bindingId { "binding" };
const juce::Identifier nodeIdId { "nodeId" };
const juce::Identifier nodeNameId { "nodeName" };
const juce::Identifier nodeTypeId { "nodeType" };
const juce::Identifier slotIndexId { "slotIndex" };
const juce::Identifier processorId { "processor" };
const juce::Identifier parameterEntryType { "PARAM" };
const juce::Identifier parameterIdId { "id" };
const juce::Identifier parameterValueId { "value" };

constexpr int hostAutomationStateVersion = 2;
constexpr int processorInstanceStateVersion = 1;

const juce::String projectStateLabel { "DAW/session state" };
const juce::String rootScope { "Patch" };
const juce::String defaultVariantName { "Default" };
// rebuildGraphChild looks for this exact sentence in the report text in order to swap it for
// partialGraphText. If the report's wording differs, the replacement silently does nothing.
const juce::String preservedGraphText { "The previous known-good graph state was preserved." };
const juce::String partialGraphText {
    "No previous graph cache was available, so Quillmere kept the partial candidate as a last-resort state."
};

// Slots count from 0 but parameter ids from 1, padded to three digits: slot 0 gives "auto_001" and
// slot 41 gives "auto_042".
juce::String slotParameterId(int slotIndex)
{
    return "auto_" + juce::String(slotIndex + 1).paddedLeft('0', 3);
}

juce::String uuidText(const uuids::uuid& id)
{
    return juce::String(uuids::to_string(id));
}

// The graph's mutex is held only while the list is gathered. The shared pointers keep the modules
// alive afterwards, so callers can visit them, and lock nested graphs, without holding this lock.
std::vector<std::shared_ptr<NodeProcessor>> snapshotModules(Graph& graph)
{
    std::lock_guard lock(graph.mutex);
    return Engine::collectModulesInOrder(graph);
}

// Null for any module that is not a submodule, which is how the walks below decide whether to
// descend.
Graph* nestedGraphOf(NodeProcessor& module)
{
    auto* submodule = dynamic_cast<Processors::SubmoduleProcessor*>(&module);
    return submodule != nullptr ? &submodule->nestedGraph : nullptr;
}

// Visits every module of the graph and, right after a submodule, every module of its nested graph.
void walkModules(Graph& graph, const std::function<void(NodeProcessor&)>& visit, int depth = 0)
{
    // The outermost graph is depth 0, so graphs down to depth maximumGraphNestingDepth are still
    // visited and anything deeper is silently passed over.
    if (depth > maximumGraphNestingDepth)
        return;
    for (const auto& module : snapshotModules(graph))
    {
        visit(*module);
        if (auto* nested = nestedGraphOf(*module))
            walkModules(*nested, visit, depth + 1);
    }
}

// Searches depth first, in the same order as walkModules, but stops at the first match. Null means
// the id is absent or lies below the nesting limit.
std::shared_ptr<NodeProcessor> findModule(Graph& graph, const uuids::uuid& id, int depth = 0)
{
    if (depth > maximumGraphNestingDepth)
        return nullptr;
    for (const auto& module : snapshotModules(graph))
    {
        if (module->uuid == id)
            return module;
        // A nested graph without the id does not end the search; the loop goes on with the next
        // module of this level.
        if (auto* nested = nestedGraphOf(*module))
            if (auto found = findModule(*nested, id, depth + 1))
                return found;
    }
    return nullptr;
}

// Text that is not a uuid gives an empty optional, and the restore loops then skip just that
// entry.
std::optional<uuids::uuid> parseNodeId(const juce::var& value)
{
    return uuids::uuid::from_string(storedVarToText(value).toStdString());
}

// The host parameters' stored values, rebuilt from the parameters this build declares, each once, with a
// finite value inside its range. JUCE's parameter state reads an id as text and a value as a float with plain
// conversions, and keeps whatever else the tree holds for the next save.
juce::ValueTree hostParameterStateFrom(const juce::ValueTree& stored, juce::AudioProcessorValueTreeState& parameters)
{
    juce::ValueTree state { parameters.state.getType() };
    // Holds the ids already written to the new tree. It rejects later duplicates here and tells
    // the second loop which parameters still need a default.
    std::set<juce::String> taken;
    for (const auto& entry : stored)
    {
        if (! entry.hasType(parameterEntryType) || ! entry.hasProperty(parameterValueId))
            continue;
        const auto id = storedVarToText(entry.getProperty(parameterIdId));
        auto* parameter = parameters.getParameter(id);
        const double value = storedVarToDouble(entry.getProperty(parameterValueId));
        // The insert comes last so that only an accepted entry claims its id. With a NaN entry
        // followed by a good one for the same parameter, the good one is kept; with two good ones,
        // the first wins.
        if (parameter == nullptr || ! std::isfinite(value) || ! taken.insert(id).second)
            continue;
        const auto& range = parameter->getNormalisableRange();
        juce::ValueTree kept { parameterEntryType };
        kept.setProperty(parameterIdId, id, nullptr);
        // Out-of-range values are pulled to the nearest end instead of being dropped: in a range
        // of 0 to 1, a stored 1.7 becomes 1.
        kept.setProperty(parameterValueId,
                         std::clamp(value, static_cast<double>(range.start), static_cast<double>(range.end)), nullptr);
        state.appendChild(kept, nullptr);
    }
    // A parameter the stored tree leaves out takes its default, written out like every other: otherwise the
    // next state would carry its value or not depending on whether this restore happened to change it.
    for (auto* entry : parameters.processor.getParameters())
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*>(entry);
        if (parameter == nullptr || taken.count(parameter->paramID) != 0)
            continue;
        juce::ValueTree kept { parameterEntryType };
        kept.setProperty(parameterIdId, parameter->paramID, nullptr);
        // Stored values are in the parameter's own units, whereas getDefaultValue is normalised.
        // In a linear range of 0 to 200, a default of 0.5 is written as 100.
        kept.setProperty(parameterValueId, parameter->convertFrom0to1(parameter->getDefaultValue()), nullptr);
        state.appendChild(kept, nullptr);
    }
    return state;
}

// Writes the window record as the "ui" child that readEditorWindowState reads back. The record's
// fields are loaded one at a time, so this is not a single atomic snapshot of them.
juce::ValueTree buildUiTree(const AudioPluginAudioProcessor::EditorViewRecord& record, bool showBadges)
{
    juce::ValueTree ui(uiId);
    ui.setProperty(editorWidthId, record.width.load(), nullptr);
    ui.setProperty(editorHeightId, record.height.load(), nullptr);
    // A mode outside 0 to 3, such as the -1 a restore stores when none was given, is left out, and
    // its absence reads back as -1.
    if (const int mode = record.viewMode.load(); mode >= 0 && mode <= 3)
        ui.setProperty(editorViewModeId, mode, nullptr);
    ui.setProperty(dockVisibleId, record.moduleBrowserDockVisible.load(), nullptr);
    for (const auto& view : viewSizeProperties)
    {
        const auto size = record.sizes.load(view.mode);
        // Views without a usable size write neither property, because the reader takes a view's
        // size only when both are present.
        if (size.width > 0 && size.height > 0)
        {
            ui.setProperty(view.width, size.width, nullptr);
            ui.setProperty(view.height, size.height, nullptr);
        }
    }
    ui.setProperty(showBadgesId, showBadges, nullptr);
    return ui;
}
} // namespace

// ---- walks over the graph ------------------------------------------------------------------------------

void collectHostAutomationBindings(Graph& graph, juce::ValueTree& hostParameterState, juce::ValueTree& bindings)
{
    walkModules(graph, [&](NodeProcessor& module) {
        auto* source = dynamic_cast<Host::IHostAutomationSource*>(&module);
        if (source == nullptr)
            return;
        const auto slot = source->getAutomationSlotIndex();
        if (! slot.has_value())
            return;
        // The module's own value overrides the one copied from the host parameter, so that the
        // saved value and the saved binding agree. If the tree has no entry for that slot, nothing
        // is added.
        setHostParameterValueInTree(hostParameterState, slotParameterId(*slot), source->getNormalisedValue());
        juce::ValueTree binding(bindingId);
        binding.setProperty(nodeIdId, uuidText(module.uuid), nullptr);
        binding.setProperty(nodeNameId, juce::String(module.name), nullptr);
        binding.setProperty(nodeTypeId, juce::String(module.getTypeName()), nullptr);
        binding.setProperty(slotIndexId, *slot, nullptr);
        bindings.appendChild(binding, nullptr);
    });
}

// Releases every slot in the graph and its nested graphs, so that bindings restored afterwards do
// not mix with earlier ones.
void clearHostAutomationSlots(Graph& graph)
{
    walkModules(graph, [](NodeProcessor& module) {
        if (auto* source = dynamic_cast<Host::IHostAutomationSource*>(&module))
            source->restoreAutomationSlotIndex(std::nullopt);
    });
}

void collectProcessorInstanceStates(Graph& graph, juce::ValueTree& instanceState)
{
    walkModules(graph, [&](NodeProcessor& module) {
        auto state = module.saveBindingState();
        // An invalid tree means the module has no binding state to store, so it gets no entry at
        // all.
        if (! state.isValid())
            return;
        juce::ValueTree entry(processorId);
        entry.setProperty(nodeIdId, uuidText(module.uuid), nullptr);
        entry.setProperty(nodeTypeId, juce::String(module.getTypeName()), nullptr);
        // The state is the entry's only child, and restoreProcessorInstanceState relies on this
        // when it loads child 0.
        entry.appendChild(state, nullptr);
        instanceState.appendChild(entry, nullptr);
    });
}

void clearBindingStates(Graph& graph)
{
    walkModules(graph, [](NodeProcessor& module) { module.clearBinding(); });
}

// Null both when no module has the id and when the module found is not an automation source, since
// dynamic_cast passes a null pointer through.
Host::IHostAutomationSource* findHostAutomationSourceById(Graph& graph, const uuids::uuid& id)
{
    // The module stays alive without the shared pointer: it is in the live graph, which only the message
    // thread edits, and the caller is on it.
    return dynamic_cast<Host::IHostAutomationSource*>(findModule(graph, id).get());
}

std::shared_ptr<NodeProcessor> findNodeByIdRecursive(Graph& graph, const uuids::uuid& id)
{
    return findModule(graph, id);
}

// Searches depth first and changes only the first node whose id matches. Returns false, with the
// tree untouched, when there is none; it never creates an entry.
bool setHostParameterValueInTree(juce::ValueTree& tree, const juce::String& parameterId, float value)
{
    if (tree.hasProperty(parameterIdId) && tree.getProperty(parameterIdId).toString() == parameterId)
    {
        tree.setProperty(parameterValueId, static_cast<double>(value), nullptr);
        return true;
    }
    for (auto child : tree)
        if (setHostParameterValueInTree(child, parameterId, value))
            return true;
    return false;
}

// Copies the sizes a document carries into the editor's slots. With overwrite, the three views are
// cleared first, so one the document leaves unset does not keep its old size. Without it, only
// slots that are still unset are filled. The preset browser has no document size and is not
// touched.
void applyDocumentSizes(EditorViewSizeSlots& slots, const EditorViewSizes& sizes, bool overwrite)
{
    const std::pair<int, const EditorViewSize*> views[] {
        { editorViewModeOperate, &sizes.operate },
        { editorViewModeLayout, &sizes.layout },
        { editorViewModeEditGraph, &sizes.graph },
    };
    if (overwrite)
        for (const auto& [mode, size] : views)
            slots.clear(mode);
    for (const auto& [mode, size] : views)
    {
        if (size->width < 1 || size->height < 1)
            continue;
        if (! overwrite && slots.load(mode).isSet())
            continue;
        slots.exchange(mode, size->width, size->height);
    }
}

// ---- host automation and instance state ------------------------------------------------------------------

juce::ValueTree AudioPluginAudioProcessor::buildHostAutomationState()
{
    juce::ValueTree hostAutomation(hostAutomationId);
    hostAutomation.setProperty(versionId, hostAutomationStateVersion, nullptr);
    auto parameterState = hostParameters.copyState();
    juce::ValueTree bindings(bindingsId);
    collectHostAutomationBindings(*graph, parameterState, bindings);
    juce::ValueTree values(valuesId);
    values.appendChild(parameterState, nullptr);
    hostAutomation.appendChild(values, nullptr);
    hostAutomation.appendChild(bindings, nullptr);
    return hostAutomation;
}

void AudioPluginAudioProcessor::restoreHostAutomationState(const juce::ValueTree& tree)
{
    // An invalid tree returns before anything is cleared, so the current parameters and slots
    // stay. This differs from restoreProcessorInstanceState, which clears first.
    if (! tree.isValid())
        return;
    const auto values = tree.getChildWithName(valuesId);
    if (values.isValid() && values.getNumChildren() > 0 && values.getChild(0).isValid())
    {
        // A new tree, so that the parameters' own state never becomes part of the host's tree.
        // The parameters and their raw values outlive any state they take, so the pointers bound at construction
        // still hold: binding them again here would write what the audio thread is reading.
        hostParameters.replaceState(hostParameterStateFrom(values.getChild(0), hostParameters));
    }

    // Slots are released even when the tree has no bindings: a valid state with an empty list
    // means that no module is automated.
    clearHostAutomationSlots(*graph);
    for (const auto& binding : tree.getChildWithName(bindingsId))
    {
        if (! binding.hasProperty(nodeIdId) || ! binding.hasProperty(slotIndexId))
            continue;
        const auto id = parseNodeId(binding.getProperty(nodeIdId));
        if (! id.has_value())
            continue;
        const int slot = storedVarToInt(binding.getProperty(slotIndexId));
        // Valid slots run from 0 to hostAutomationSlotCount - 1. Anything else is dropped here,
        // before a module could take a slot that has no host parameter.
        if (slot < 0 || slot >= hostAutomationSlotCount)
            continue;
        // Modules are looked up by uuid in the live graph, so the graph must already be restored.
        // A binding whose module did not come back is ignored.
        if (auto* source = findHostAutomationSourceById(*graph, *id))
            source->restoreAutomationSlotIndex(slot);
    }
}

juce::ValueTree AudioPluginAudioProcessor::buildProcessorInstanceState()
{
    juce::ValueTree instanceState(processorInstanceStateId);
    instanceState.setProperty(versionId, processorInstanceStateVersion, nullptr);
    collectProcessorInstanceStates(*graph, instanceState);
    return instanceState;
}

void AudioPluginAudioProcessor::restoreProcessorInstanceState(const juce::ValueTree& tree)
{
    // Clearing precedes the validity check on purpose of the result it gives: a state without this
    // child leaves the modules unbound instead of keeping the bindings they had.
    clearBindingStates(*graph);
    if (! tree.isValid())
        return;
    for (const auto& entry : tree)
    {
        if (! entry.hasType(processorId) || ! entry.hasProperty(nodeIdId) || entry.getNumChildren() < 1)
            continue;
        const auto id = parseNodeId(entry.getProperty(nodeIdId));
        if (! id.has_value())
            continue;
        const auto module = findNodeByIdRecursive(*graph, *id);
        if (module == nullptr)
            continue;
        // A stored type must match the module's, so one kind of module is never handed another
        // kind's state. An entry without a type is accepted on its id alone.
        if (entry.hasProperty(nodeTypeId)
            && storedVarToText(entry.getProperty(nodeTypeId)) != juce::String(module->getTypeName()))
            continue;
        module->loadBindingState(entry.getChild(0));
    }
}

// ---- restore --------------------------------------------------------------------------------------------

namespace
{
// What "ui" holds, read before anything is adopted.
struct EditorWindowState
{
    EditorViewSize window { AudioPluginAudioProcessor::defaultEditorWidth,
                            AudioPluginAudioProcessor::defaultEditorHeight };
    int viewMode = -1;
    bool moduleBrowserDockVisible = true;
    std::array<EditorViewSize, std::size(viewSizeProperties)> sizes {};
    bool showBadges = true;
};

// Only reads, so that it can run before the restore has decided whether to adopt anything. Each
// property falls back by itself, and one bad value does not discard the rest.
EditorWindowState readEditorWindowState(const juce::ValueTree& ui)
{
    EditorWindowState state;
    if (! ui.isValid())
        return state;

    if (ui.hasProperty(editorWidthId) || ui.hasProperty(editorHeightId))
    {
        // A side that was not stored takes its default: a tree with only a width of 1200 is read
        // as 1200 by the default height. A pair that does not come out as set leaves the whole
        // default size in place.
        const auto size = editorViewSizeFromVars(ui.getProperty(editorWidthId, state.window.width),
                                                 ui.getProperty(editorHeightId, state.window.height));
        if (size.isSet())
            state.window = size;
    }
    if (ui.hasProperty(editorViewModeId))
        if (const int mode = storedVarToInt(ui.getProperty(editorViewModeId)); mode >= 0 && mode <= 3)
            state.viewMode = mode;
    state.moduleBrowserDockVisible = storedVarToBool(ui.getProperty(dockVisibleId, true));
    for (std::size_t i = 0; i < std::size(viewSizeProperties); ++i)
    {
        const auto& view = viewSizeProperties[i];
        if (ui.hasProperty(view.width) && ui.hasProperty(view.height))
            state.sizes[i] = editorViewSizeFromVars(ui.getProperty(view.width), ui.getProperty(view.height));
    }
    state.showBadges = storedVarToBool(ui.getProperty(showBadgesId, true));
    return state;
}

// Writes every field, including the defaults, so nothing of the previous session's window remains.
// It runs only after the graph has loaded.
void applyEditorWindowState(const EditorWindowState& state, AudioPluginAudioProcessor::EditorViewRecord& record,
                            std::atomic<bool>& showBadges)
{
    record.width.store(state.window.width);
    record.height.store(state.window.height);
    record.viewMode.store(state.viewMode);
    record.moduleBrowserDockVisible.store(state.moduleBrowserDockVisible);
    for (std::size_t i = 0; i < std::size(viewSizeProperties); ++i)
    {
        const auto mode = viewSizeProperties[i].mode;
        record.sizes.clear(mode);
        record.sizes.exchange(mode, state.sizes[i].width, state.sizes[i].height);
    }
    showBadges.store(state.showBadges);
}

// Empty when the tree is a project state of the version this build writes; otherwise why it is refused.
juce::String checkProjectStateRoot(const juce::ValueTree& tree)
{
    if (! tree.hasType(projectStateType))
        return "The saved state is not a Quillmere project state.";
    const auto& version = tree.getProperty(versionId);
    // An absent version is a void var and fails this test, as does one stored as text. The
    // comparison is made as a double, so 1 and 1.0 pass while 1.5 is refused instead of being
    // rounded down.
    const bool number = version.isInt() || version.isInt64() || version.isDouble();
    if (! number || storedVarToDouble(version) != projectStateVersion)
        return "The saved state is of a version this build of Quillmere cannot read.";
    return {};
}

juce::String describeRefusedStateBytes(TreeBytesCheck check)
{
    // Malformed data takes the general message below. The ok case is listed only to cover the
    // enum, as setStateInformation asks for a description just when the check failed.
    switch (check)
    {
        case TreeBytesCheck::tooLarge: return "The saved state is larger than 64 MB and was not read.";
        case TreeBytesCheck::notUtf8: return "The saved state holds text that is not UTF-8.";
        case TreeBytesCheck::ok:
        case TreeBytesCheck::malformed: break;
    }
    return "The saved state is damaged and could not be read.";
}

// Wraps a refusal in the same report format as a graph restore, so that both reach the user
// through the one pending load report.
juce::String refusedStateReport(const juce::String& why)
{
    GraphRestoreReport report { GraphRestoreSource::ProjectState, projectStateLabel };
    report.addProblem(GraphRestoreProblemKind::InvalidData, rootScope, {}, {}, {}, why);
    return report.toText();
}
} // namespace

// ---- the project-state tree ----------------------------------------------------------------------------

void AudioPluginAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // The front panel a save writes out is also what an open window's frames edit, under the view lock.
    const juce::ScopedLock views(viewLock);
    // viewLock is taken before stateMutex here, in updateStateTree and in restoreStateTree. Taking
    // them the other way round anywhere could deadlock a save against a restore.
    std::lock_guard lock(stateMutex);
    updateStateTreeLocked();
    // The false makes the stream replace the block's contents instead of appending to them.
    // Writing stays under the lock because stateTree is shared with the other save and restore
    // calls.
    juce::MemoryOutputStream stream(destData, false);
    stateTree.writeToStream(stream);
}

void AudioPluginAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // An empty block is ignored without a report and the live patch stays as it is.
    if (data == nullptr || sizeInBytes <= 0)
        return;
    auto checked = readCheckedValueTree(data, static_cast<std::size_t>(sizeInBytes));
    if (checked.check != TreeBytesCheck::ok)
    {
        // Bytes that fail the check never get as far as restoreStateTree, so the only effect is
        // the report.
        setPendingLoadReport(refusedStateReport(describeRefusedStateBytes(checked.check)));
        return;
    }
    restoreStateTree(std::move(checked.tree));
}

void AudioPluginAudioProcessor::updateStateTree()
{
    const juce::ScopedLock views(viewLock);
    std::lock_guard lock(stateMutex);
    updateStateTreeLocked();
}

juce::ValueTree AudioPluginAudioProcessor::copyStateTree()
{
    std::lock_guard lock(stateMutex);
    // Assigning a ValueTree shares its nodes, so a deep copy is made; the caller can then read it
    // without the lock while later saves rewrite stateTree.
    return stateTree.createCopy();
}

// Restores from the cached tree, which holds what the last save or restore left there and not
// necessarily the live patch.
void AudioPluginAudioProcessor::restoreStateTree()
{
    juce::ValueTree current;
    {
        // The lock covers only taking the handle and is released before the call below, which
        // locks viewLock and then stateMutex itself.
        std::lock_guard lock(stateMutex);
        current = stateTree;
    }
    restoreStateTree(std::move(current));
}

// Callers must hold viewLock and stateMutex. The children to reuse are fetched or rebuilt first,
// then the root is emptied and filled again in a fixed order.
void AudioPluginAudioProcessor::updateStateTreeLocked()
{
    // The revision is read before the graph is serialised. An edit that lands during the work
    // raises the counter past the number stored as cached, so the next save rebuilds. The front
    // panel and instance state below follow the same pattern.
    const auto graphRevisionSeen = graphRevision.load();
    auto graphChild = stateTree.getChildWithName(graphId);
    if (! graphChild.isValid() || graphRevisionSeen != cachedGraphRevision.load())
        graphChild = rebuildGraphChild(graphChild, graphRevisionSeen);
    // A knob module keeps no value of its own, nor does a submodule's value port that nothing feeds: the base
    // state takes the values they alone drive as their modules hold them, so that the host's copy of it, and
    // the patch file that writes the base state's values (also after this state is restored), have what the
    // user last set.
    if (graph != nullptr)
        updateUnsourcedValues(document.variants.defaultState, *graph);

    const auto frontPanelRevisionSeen = frontPanelRevision.load();
    auto frontPanelChild = stateTree.getChildWithName(frontPanelId);
    if (! frontPanelChild.isValid() || frontPanelRevisionSeen != cachedFrontPanelRevision.load())
    {
        frontPanelChild = document.frontPanel.toValueTree();
        cachedFrontPanelRevision.store(frontPanelRevisionSeen);
    }

    const auto instanceRevisionSeen = instanceStateRevision.load();
    auto instanceChild = stateTree.getChildWithName(processorInstanceStateId);
    if (! instanceChild.isValid() || instanceRevisionSeen != cachedInstanceStateRevision.load())
    {
        instanceChild = buildProcessorInstanceState();
        cachedInstanceStateRevision.store(instanceRevisionSeen);
    }

    // The handles taken above keep the reused children alive while the root is emptied. Removal
    // also detaches them, which is needed because a ValueTree node can have only one parent when
    // it is appended again.
    stateTree.removeAllChildren(nullptr);
    stateTree.removeAllProperties(nullptr);
    // This has to stay a version that checkProjectStateRoot accepts, or the plugin would refuse
    // its own saves.
    stateTree.setProperty(versionId, 1, nullptr);

    stateTree.appendChild(buildUiTree(editorViewRecord, showBadges.load()), nullptr);
    stateTree.appendChild(patchMetadataToValueTree(document.metadata), nullptr);
    stateTree.appendChild(frontPanelChild.isValid() ? frontPanelChild : document.frontPanel.toValueTree(), nullptr);

    juce::ValueTree viewSizes(editorViewSizesId);
    editorViewSizeToValueTree(viewSizes, "operate", document.editorViewSizes.operate);
    editorViewSizeToValueTree(viewSizes, "layout", document.editorViewSizes.layout);
    editorViewSizeToValueTree(viewSizes, "graph", document.editorViewSizes.graph);
    stateTree.appendChild(viewSizes, nullptr);

    stateTree.appendChild(patchVariantsToValueTree(document.variants), nullptr);
    stateTree.appendChild(variantRuntime.toValueTree(), nullptr);
    stateTree.appendChild(graphChild, nullptr);
    stateTree.appendChild(instanceChild, nullptr);
    // No revision guards this part: it carries current parameter values, so it is built anew on
    // every save.
    stateTree.appendChild(buildHostAutomationState(), nullptr);

    juce::ValueTree hostRuntime(hostRuntimeId);
    hostRuntime.setProperty(killDspOnTransportStopId, killDspOnTransportStop.load(), nullptr);
    hostRuntime.setProperty(pluginMixFrozenId, pluginMixFrozen.load(), nullptr);
    stateTree.appendChild(hostRuntime, nullptr);
}

// Returns the child to store: the fresh tree if serialising succeeded, otherwise the previous one,
// or the partial candidate if there is no previous one. Unlike the other cached parts, the cached
// revision is set in here, since only a success may advance it.
juce::ValueTree AudioPluginAudioProcessor::rebuildGraphChild(const juce::ValueTree& previous,
                                                             std::uint64_t revisionSeen)
{
    juce::ValueTree candidate(graphId);
    const auto report = serializeGraphToValueTree(graph.get(), &nodeEditorStates, engineSettings, candidate, rootScope);
    if (report.ok)
    {
        cachedGraphRevision.store(revisionSeen);
        std::lock_guard lock(saveReportMutex);
        // Forgetting the last failure on success means that the same problem, should it return
        // later, is reported again.
        saveFailureDetail = {};
        return candidate;
    }

    // The revision stays behind, so every later save tries again; the user hears of each failure once.
    auto text = report.toText();
    auto kept = previous;
    if (! kept.isValid())
    {
        kept = candidate;
        text = text.replace(preservedGraphText, partialGraphText);
    }
    text = text.trim();
    if (text.isNotEmpty())
    {
        std::lock_guard lock(saveReportMutex);
        // saveFailureDetail remembers what was already reported, while saveFailureMessage is what
        // still waits to be shown. If two saves in a row fail with the same text, only the first
        // sets the message, even if it has been taken in between.
        if (text != saveFailureDetail)
        {
            saveFailureDetail = text;
            saveFailureMessage = text;
        }
    }
    return kept;
}

// The handle shares its nodes with the caller's tree, and on success those nodes become stateTree.
// Everything that can be read without touching live state is read first; the changes then happen
// between beginExclusiveStateChange and endExclusiveStateChange.
void AudioPluginAudioProcessor::restoreStateTree(juce::ValueTree incoming)
{
    // Nothing of the host's tree is adopted until it proved to be a project state whose graph restores: a
    // refused state leaves the live patch, the editor window record, the cached tree and so the next save
    // exactly as they were.
    if (const auto refusal = checkProjectStateRoot(incoming); refusal.isNotEmpty())
    {
        setPendingLoadReport(refusedStateReport(refusal));
        return;
    }
    const auto window = readEditorWindowState(incoming.getChildWithName(uiId));
    auto restoredDocument = patchDocumentFromValueTree(incoming);
    auto restoredRuntime = variantRuntimeStateFromValueTree(incoming.getChildWithName(variantRuntimeId));
    const auto hostRuntime = incoming.getChildWithName(hostRuntimeId);
    // A state without a "hostRuntime" child, or without either property, reads as false for both
    // switches.
    const bool killDsp = storedVarToBool(hostRuntime.getProperty(killDspOnTransportStopId, false));
    const bool mixFrozen = storedVarToBool(hostRuntime.getProperty(pluginMixFrozenId, false));

    // The host's tree replaces ours and is read under the state lock, so that a save on another thread
    // can neither rebuild the tree while it is being read nor hand out a half-restored state; and inside the
    // view lock, so that no frame of an open window draws the graph or the document meanwhile.
    const auto dropped = beginExclusiveStateChange();
    GraphRestoreReport report;
    {
        const juce::ScopedLock views(viewLock);
        std::lock_guard lock(stateMutex);
        report = restoreGraphFromValueTree(incoming.getChildWithName(graphId), graph.get(), &nodeEditorStates,
                                           engineSettings, GraphRestoreSource::ProjectState, projectStateLabel,
                                           rootScope);
        // loaded is not the same as complete: a graph that came back with some problems is still
        // adopted, and the report tells what was lost.
        if (report.loaded)
        {
            stateTree = std::move(incoming);
            // The host's "graph" child is not what the live graph writes: the next save serialises it anew.
            graphRevision.fetch_add(1);
            applyEditorWindowState(window, editorViewRecord, showBadges);
            killDspOnTransportStop.store(killDsp);
            pluginMixFrozen.store(mixFrozen);
            transportStateKnown.store(false);
            transportWasPlaying.store(false);
            // This must follow the graph restore, because it binds the variants to the live graph
            // and may capture base values from it.
            adoptRestoredDocument(std::move(restoredDocument), std::move(restoredRuntime));
            // Passing false lets the sizes just applied from "ui" win; the document's sizes serve
            // only views that are still unset.
            applyDocumentSizes(editorViewRecord.sizes, document.editorViewSizes, false);
            // Makes the next save write the front panel from the adopted document instead of
            // passing on the child that came with the host's tree.
            frontPanelRevision.fetch_add(1);
            applyControlRateSettings(engineSettings);
            updateAudioIoNodeChannelCounts();
            restoreProcessorInstanceState(stateTree.getChildWithName(processorInstanceStateId));
            // fetch_add returns the old value, so both counters end up equal: from 7, each becomes
            // 8. The next save therefore keeps the stored instance child as it came, until
            // something raises the revision again.
            cachedInstanceStateRevision.store(instanceStateRevision.fetch_add(1) + 1);
            if (const auto hostAutomation = stateTree.getChildWithName(hostAutomationId); hostAutomation.isValid())
                restoreHostAutomationState(hostAutomation);
            structureRevision.fetch_add(1);
            reloadRevision.fetch_add(1);
        }
    }

    // The counts are compared as well as the problem list, so a graph that restored 11 of 12
    // expected modules is reported even if no problem was recorded.
    const bool clean = report.loaded && report.problems.empty() && report.modulesRestored == report.modulesExpected
                       && report.connectionsRestored == report.connectionsExpected;
    // A waiting save failure belongs to the patch that was just replaced. After a failed restore
    // that patch is still live, so its message stays.
    if (report.loaded)
        clearSaveFailureReport();
    if (! clean)
        setPendingLoadReport(report.toText());
    // The project state is not tied to a patch file, and the undo steps belong to the replaced
    // patch, so both are reset only when a new graph is in place.
    if (report.loaded)
    {
        setCurrentPatchFile({});
        clearUndoHistories();
    }
    // Reached on the loaded and the failed path alike; without it the worker would stay paused and
    // the restoring flag set.
    endExclusiveStateChange(report.loaded, dropped);
    if (report.loaded)
    {
        // Cleared after all the steps above, so a flag that one of them may have raised does not
        // outlast the restore.
        structureDirty.store(false);
        valueDirty.store(false);
    }
}

// Runs with both locks held and the restored graph live. The order matters: the variants are bound
// to the graph before base states are ensured, and the active name is settled before the active
// state is refreshed.
void AudioPluginAudioProcessor::adoptRestoredDocument(PatchDocument restored, VariantRuntimeState runtime)
{
    document = std::move(restored);
    rebindToGraph(document.variants, *graph);
    variantRuntime.runtimeDefault = std::move(runtime.runtimeDefault);
    variantRuntime.active = runtime.active;
    variantRuntime.baseValuesModified = runtime.baseValuesModified;
    // A state without a stored default adopts the runtime one, or else captures the restored graph.
    ensureBaseStates(document.variants, *graph, &variantRuntime.runtimeDefault);
    // The runtime default is needed only for the call above; emptying it leaves the document's
    // default state as the single copy.
    variantRuntime.runtimeDefault = {};

    // A blank name, or one that matches no variant, falls back to "Default". " Lead " is trimmed
    // to "Lead" and kept if that variant exists, while "default" is accepted in any letter case
    // and keeps its spelling.
    auto active = variantRuntime.active.trim();
    if (active.isEmpty()
        || (! active.equalsIgnoreCase(defaultVariantName) && document.variants.findVariant(active) == nullptr))
        active = defaultVariantName;
    variantRuntime.active = active;
    refreshActiveVariantState();
}

// ---- restore and load bracket --------------------------------------------------------------------------

std::uint32_t AudioPluginAudioProcessor::beginExclusiveStateChange() noexcept
{
    // Listeners go quiet first, so that nothing raises a request between reading and dropping them.
    restoring.store(true);
    return worker->pause();
}

// With replaced false and a droppedRequests of 0, nothing is compiled: the graph is unchanged and
// no work was waiting.
void AudioPluginAudioProcessor::endExclusiveStateChange(bool replaced, std::uint32_t droppedRequests) noexcept
{
    restoring.store(false);
    worker->resume();
    // Pausing the worker dropped what was pending. A replaced graph needs everything compiled anew; when the
    // graph stayed, the requests that were waiting still stand and must not be lost.
    if (replaced)
        requestCompile(Engine::CompileEverything);
    else if (droppedRequests != 0)
        requestCompile(droppedRequests);
}

// ---- reports ---------------------------------------------------------------------------------------------

void AudioPluginAudioProcessor::setPendingLoadReport(juce::String text)
{
    std::lock_guard lock(loadReportMutex);
    pendingLoadReport.swapWith(text);
}

// Collecting empties the pending text, so each report is handed out once and a call with nothing
// waiting returns an empty string.
juce::String AudioPluginAudioProcessor::takePendingLoadReport()
{
    std::lock_guard lock(loadReportMutex);
    juce::String taken;
    taken.swapWith(pendingLoadReport);
    return taken;
}

// Clears the remembered detail as well as the waiting message, so a newly loaded patch that fails
// to save in the same way is still reported.
void AudioPluginAudioProcessor::clearSaveFailureReport()
{
    std::lock_guard lock(saveReportMutex);
    saveFailureDetail = {};
    saveFailureMessage = {};
}

// Takes only the message and leaves saveFailureDetail in place, which is what keeps later saves
// from raising the same failure again.
juce::String AudioPluginAudioProcessor::takeSaveFailureMessage()
{
    std::lock_guard lock(saveReportMutex);
    juce::String taken;
    taken.swapWith(saveFailureMessage);
    return taken;
}

} // namespace Vostrelle::Quillmere::Plugin
