#include "PluginProcessor.h"
#include "PluginProcessorState.h"

#include "engine/HostBindingSupport.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/GraphRestore.h"
#include "serialization/GraphStateJson.h"
#include "serialization/GraphStateTree.h"
#include "serialization/VariantOperations.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace Vostrelle::Quillmere::Plugin
{
using Vostrelle::GraphCore::Graph;
using Vostrelle::GraphCore::NodeProcessor;
using namespace Vostrelle::Quillmere::Serialization;

namespace
{
const juce::Identifier versionId { "version" };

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

struct ViewSizeProperties
{
    int mode;
    juce::Identifier width;
    juce::Identifier height;
};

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
const juce::Identifier parameterIdId { "id" };
const juce::Identifier parameterValueId { "value" };

constexpr int hostAutomationStateVersion = 2;
constexpr int processorInstanceStateVersion = 1;

const juce::String projectStateLabel { "DAW/session state" };
const juce::String rootScope { "Patch" };
const juce::String defaultVariantName { "Default" };
const juce::String preservedGraphText { "The previous known-good graph state was preserved." };
const juce::String partialGraphText {
    "No previous graph cache was available, so Quillmere kept the partial candidate as a last-resort state."
};

juce::String slotParameterId(int slotIndex)
{
    return "auto_" + juce::String(slotIndex + 1).paddedLeft('0', 3);
}

juce::String uuidText(const uuids::uuid& id)
{
    return juce::String(uuids::to_string(id));
}

std::vector<std::shared_ptr<NodeProcessor>> snapshotModules(Graph& graph)
{
    std::lock_guard lock(graph.mutex);
    return Engine::collectModulesInOrder(graph);
}

Graph* nestedGraphOf(NodeProcessor& module)
{
    auto* submodule = dynamic_cast<Processors::SubmoduleProcessor*>(&module);
    return submodule != nullptr ? &submodule->nestedGraph : nullptr;
}

// Visits every module of the graph and, right after a submodule, every module of its nested graph.
void walkModules(Graph& graph, const std::function<void(NodeProcessor&)>& visit, int depth = 0)
{
    if (depth > maximumGraphNestingDepth)
        return;
    for (const auto& module : snapshotModules(graph))
    {
        visit(*module);
        if (auto* nested = nestedGraphOf(*module))
            walkModules(*nested, visit, depth + 1);
    }
}

std::shared_ptr<NodeProcessor> findModule(Graph& graph, const uuids::uuid& id, int depth = 0)
{
    if (depth > maximumGraphNestingDepth)
        return nullptr;
    for (const auto& module : snapshotModules(graph))
    {
        if (module->uuid == id)
            return module;
        if (auto* nested = nestedGraphOf(*module))
            if (auto found = findModule(*nested, id, depth + 1))
                return found;
    }
    return nullptr;
}

std::optional<uuids::uuid> parseNodeId(const juce::var& value)
{
    return uuids::uuid::from_string(value.toString().toStdString());
}

// The writer lists editor states in the order of their hash map, which differs between two instances
// holding the same patch. Putting them in module order makes equal states give equal bytes.
void orderDescriptorsByModules(juce::ValueTree graphTree, int depth = 0)
{
    if (depth > maximumGraphNestingDepth)
        return;
    const auto nodes = graphTree.getChildWithName("nodes");
    std::map<juce::String, int> positions;
    for (int i = 0; i < nodes.getNumChildren(); ++i)
        positions.emplace(nodes.getChild(i).getProperty("id").toString().toLowerCase(), i);

    struct ByModule
    {
        const std::map<juce::String, int>& positions;

        int positionOf(const juce::ValueTree& descriptor) const
        {
            const auto found = positions.find(descriptor.getType().toString().toLowerCase());
            return found != positions.end() ? found->second : static_cast<int>(positions.size());
        }

        int compareElements(const juce::ValueTree& a, const juce::ValueTree& b) const
        {
            const int byPosition = positionOf(a) - positionOf(b);
            if (byPosition != 0)
                return byPosition;
            return a.getType().toString().compare(b.getType().toString());
        }
    };
    auto descriptors = graphTree.getChildWithName("descriptors");
    if (descriptors.getNumChildren() > 1)
    {
        ByModule comparator { positions };
        descriptors.sort(comparator, nullptr, true);
    }

    for (const auto& node : nodes)
        if (const auto nested = node.getChildWithName("submodule-graph"); nested.getNumChildren() > 0)
            orderDescriptorsByModules(nested.getChild(0), depth + 1);
}

// Walks the byte form of a value tree as JUCE's reader would and refuses counts that the remaining bytes
// cannot hold, and nesting beyond any stored state. The reader trusts the counts it reads: it reserves room
// for the number of children a stream claims and allocates binary values at their claimed size, so a few
// hostile or corrupt bytes could make it allocate gigabytes or recurse until the stack runs out.
class TreeBytesCheck
{
public:
    TreeBytesCheck(const void* data, std::size_t size) : bytes(static_cast<const std::uint8_t*>(data)), size(size) {}

    bool isSafeToRead()
    {
        bool valid = false;
        return checkTree(0, valid);
    }

private:
    static constexpr int maximumDepth = 1024;

    enum Marker : int
    {
        markerInt = 1,
        markerBoolTrue = 2,
        markerBoolFalse = 3,
        markerDouble = 4,
        markerString = 5,
        markerInt64 = 6,
        markerArray = 7,
        markerBinary = 8
    };

    std::size_t remaining() const noexcept { return size - position; }
    void skip(std::size_t count) noexcept { position += std::min(count, remaining()); }
    int readByte() noexcept { return position < size ? bytes[position++] : 0; }

    bool readString()
    {
        const auto start = position;
        while (position < size && bytes[position] != 0)
            ++position;
        const bool empty = position == start;
        skip(1);
        return ! empty;
    }

    int readCompressedInt()
    {
        const int sizeByte = readByte();
        if (sizeByte == 0)
            return 0;
        const int count = sizeByte & 0x7f;
        if (count > 4)
            return 0;
        if (remaining() < static_cast<std::size_t>(count))
        {
            skip(static_cast<std::size_t>(count));
            return 0;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= static_cast<std::uint32_t>(bytes[position++]) << (8 * i);
        const auto number = static_cast<int>(value);
        return (sizeByte & 0x80) != 0 ? -number : number;
    }

    bool fits(int count) const noexcept { return count <= 0 || static_cast<std::size_t>(count) <= remaining(); }

    bool checkVar(int depth)
    {
        if (depth > maximumDepth)
            return false;
        const int length = readCompressedInt();
        if (length <= 0)
            return true;
        switch (readByte())
        {
            case markerInt: skip(4); return true;
            case markerBoolTrue:
            case markerBoolFalse: return true;
            case markerDouble:
            case markerInt64: skip(8); return true;
            case markerBinary:
                if (! fits(length - 1))
                    return false;
                skip(static_cast<std::size_t>(length - 1));
                return true;
            case markerArray:
            {
                const int count = readCompressedInt();
                if (! fits(count))
                    return false;
                for (int i = 0; i < count; ++i)
                    if (! checkVar(depth + 1))
                        return false;
                return true;
            }
            default: skip(static_cast<std::size_t>(length - 1)); return true;
        }
    }

    // `valid` tells whether a tree was read at all: the reader stops at the first child that was not.
    bool checkTree(int depth, bool& valid)
    {
        valid = false;
        if (depth > maximumDepth)
            return false;
        if (! readString())
            return true;
        valid = true;
        const int propertyCount = readCompressedInt();
        if (propertyCount < 0)
            return true;
        if (! fits(propertyCount))
            return false;
        for (int i = 0; i < propertyCount; ++i)
            if (readString() && ! checkVar(depth + 1))
                return false;
        const int childCount = readCompressedInt();
        if (! fits(childCount))
            return false;
        for (int i = 0; i < childCount; ++i)
        {
            bool childValid = false;
            if (! checkTree(depth + 1, childValid))
                return false;
            if (! childValid)
                break;
        }
        return true;
    }

    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position = 0;
};

juce::ValueTree buildUiTree(const AudioPluginAudioProcessor::EditorViewRecord& record, bool showBadges)
{
    juce::ValueTree ui(uiId);
    ui.setProperty(editorWidthId, record.width.load(), nullptr);
    ui.setProperty(editorHeightId, record.height.load(), nullptr);
    if (const int mode = record.viewMode.load(); mode >= 0 && mode <= 3)
        ui.setProperty(editorViewModeId, mode, nullptr);
    ui.setProperty(dockVisibleId, record.moduleBrowserDockVisible.load(), nullptr);
    for (const auto& view : viewSizeProperties)
    {
        const auto size = record.sizes.load(view.mode);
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
        setHostParameterValueInTree(hostParameterState, slotParameterId(*slot), source->getNormalisedValue());
        juce::ValueTree binding(bindingId);
        binding.setProperty(nodeIdId, uuidText(module.uuid), nullptr);
        binding.setProperty(nodeNameId, juce::String(module.name), nullptr);
        binding.setProperty(nodeTypeId, juce::String(module.getTypeName()), nullptr);
        binding.setProperty(slotIndexId, *slot, nullptr);
        bindings.appendChild(binding, nullptr);
    });
}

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
        if (! state.isValid())
            return;
        juce::ValueTree entry(processorId);
        entry.setProperty(nodeIdId, uuidText(module.uuid), nullptr);
        entry.setProperty(nodeTypeId, juce::String(module.getTypeName()), nullptr);
        entry.appendChild(state, nullptr);
        instanceState.appendChild(entry, nullptr);
    });
}

void clearBindingStates(Graph& graph)
{
    walkModules(graph, [](NodeProcessor& module) { module.clearBinding(); });
}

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
    if (! tree.isValid())
        return;
    const auto values = tree.getChildWithName(valuesId);
    if (values.isValid() && values.getNumChildren() > 0 && values.getChild(0).isValid())
    {
        // A copy, so that the parameters' own state never becomes part of the host's tree.
        hostParameters.replaceState(values.getChild(0).createCopy());
        bindHostParameterPointers();
    }

    clearHostAutomationSlots(*graph);
    for (const auto& binding : tree.getChildWithName(bindingsId))
    {
        if (! binding.hasProperty(nodeIdId) || ! binding.hasProperty(slotIndexId))
            continue;
        const auto id = parseNodeId(binding.getProperty(nodeIdId));
        if (! id.has_value())
            continue;
        const int slot = static_cast<int>(binding.getProperty(slotIndexId));
        if (slot < 0 || slot >= hostAutomationSlotCount)
            continue;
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
        if (entry.hasProperty(nodeTypeId)
            && entry.getProperty(nodeTypeId).toString() != juce::String(module->getTypeName()))
            continue;
        module->loadBindingState(entry.getChild(0));
    }
}

// ---- the project-state tree ----------------------------------------------------------------------------

void AudioPluginAudioProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    std::lock_guard lock(stateMutex);
    updateStateTreeLocked();
    juce::MemoryOutputStream stream(destData, false);
    stateTree.writeToStream(stream);
}

void AudioPluginAudioProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    if (! TreeBytesCheck(data, static_cast<std::size_t>(sizeInBytes)).isSafeToRead())
        return;
    juce::MemoryInputStream stream(data, static_cast<std::size_t>(sizeInBytes), false);
    auto tree = juce::ValueTree::readFromStream(stream);
    if (! tree.isValid())
        return;
    restoreStateTree(std::move(tree));
    graphRevision.fetch_add(1);
}

void AudioPluginAudioProcessor::updateStateTree()
{
    std::lock_guard lock(stateMutex);
    updateStateTreeLocked();
}

void AudioPluginAudioProcessor::restoreStateTree()
{
    juce::ValueTree current;
    {
        std::lock_guard lock(stateMutex);
        current = stateTree;
    }
    restoreStateTree(std::move(current));
}

void AudioPluginAudioProcessor::updateStateTreeLocked()
{
    const auto graphRevisionSeen = graphRevision.load();
    auto graphChild = stateTree.getChildWithName(graphId);
    if (! graphChild.isValid() || graphRevisionSeen != cachedGraphRevision.load())
        graphChild = rebuildGraphChild(graphChild, graphRevisionSeen);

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

    stateTree.removeAllChildren(nullptr);
    stateTree.removeAllProperties(nullptr);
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
    stateTree.appendChild(buildHostAutomationState(), nullptr);

    juce::ValueTree hostRuntime(hostRuntimeId);
    hostRuntime.setProperty(killDspOnTransportStopId, killDspOnTransportStop.load(), nullptr);
    hostRuntime.setProperty(pluginMixFrozenId, pluginMixFrozen.load(), nullptr);
    stateTree.appendChild(hostRuntime, nullptr);
}

juce::ValueTree AudioPluginAudioProcessor::rebuildGraphChild(const juce::ValueTree& previous,
                                                             std::uint64_t revisionSeen)
{
    juce::ValueTree candidate(graphId);
    const auto report = serializeGraphToValueTree(graph.get(), &nodeEditorStates, engineSettings, candidate, rootScope);
    orderDescriptorsByModules(candidate);
    if (report.ok)
    {
        cachedGraphRevision.store(revisionSeen);
        std::lock_guard lock(saveReportMutex);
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
        if (text != saveFailureDetail)
        {
            saveFailureDetail = text;
            saveFailureMessage = text;
        }
    }
    return kept;
}

void AudioPluginAudioProcessor::restoreEditorWindowState(const juce::ValueTree& ui)
{
    auto& record = editorViewRecord;
    record.viewMode.store(-1);
    for (const auto& view : viewSizeProperties)
        record.sizes.clear(view.mode);

    if (! ui.isValid())
    {
        record.width.store(defaultEditorWidth);
        record.height.store(defaultEditorHeight);
        record.moduleBrowserDockVisible.store(true);
        showBadges.store(true);
        return;
    }

    record.width.store(static_cast<int>(ui.getProperty(editorWidthId, defaultEditorWidth)));
    record.height.store(static_cast<int>(ui.getProperty(editorHeightId, defaultEditorHeight)));
    if (ui.hasProperty(editorViewModeId))
        if (const int mode = static_cast<int>(ui.getProperty(editorViewModeId)); mode >= 0 && mode <= 3)
            record.viewMode.store(mode);
    record.moduleBrowserDockVisible.store(static_cast<bool>(ui.getProperty(dockVisibleId, true)));
    for (const auto& view : viewSizeProperties)
        if (ui.hasProperty(view.width) && ui.hasProperty(view.height))
            record.sizes.exchange(view.mode, static_cast<int>(ui.getProperty(view.width)),
                                  static_cast<int>(ui.getProperty(view.height)));
    showBadges.store(static_cast<bool>(ui.getProperty(showBadgesId, true)));
}

void AudioPluginAudioProcessor::restoreStateTree(juce::ValueTree incoming)
{
    // The host's tree replaces ours and is read under the state lock, so that a save on another thread
    // can neither rebuild the tree while it is being read nor hand out a half-restored state.
    const auto dropped = beginExclusiveStateChange();
    GraphRestoreReport report;
    {
        std::lock_guard lock(stateMutex);
        stateTree = std::move(incoming);

        restoreEditorWindowState(stateTree.getChildWithName(uiId));
        auto restoredDocument = patchDocumentFromValueTree(stateTree);
        auto restoredRuntime = variantRuntimeStateFromValueTree(stateTree.getChildWithName(variantRuntimeId));
        const auto hostRuntime = stateTree.getChildWithName(hostRuntimeId);
        killDspOnTransportStop.store(static_cast<bool>(hostRuntime.getProperty(killDspOnTransportStopId, false)));
        pluginMixFrozen.store(static_cast<bool>(hostRuntime.getProperty(pluginMixFrozenId, false)));
        transportStateKnown.store(false);
        transportWasPlaying.store(false);

        report = restoreGraphFromValueTree(stateTree.getChildWithName(graphId), graph.get(), &nodeEditorStates,
                                           engineSettings, GraphRestoreSource::ProjectState, projectStateLabel,
                                           rootScope);
        if (report.loaded)
        {
            adoptRestoredDocument(std::move(restoredDocument), std::move(restoredRuntime));
            applyDocumentSizes(editorViewRecord.sizes, document.editorViewSizes, false);
            frontPanelRevision.fetch_add(1);
            applyControlRateSettings(engineSettings);
            updateAudioIoNodeChannelCounts();
            restoreProcessorInstanceState(stateTree.getChildWithName(processorInstanceStateId));
            cachedInstanceStateRevision.store(instanceStateRevision.fetch_add(1) + 1);
            if (const auto hostAutomation = stateTree.getChildWithName(hostAutomationId); hostAutomation.isValid())
                restoreHostAutomationState(hostAutomation);
            structureRevision.fetch_add(1);
            reloadRevision.fetch_add(1);
        }
    }

    clearSaveFailureReport();
    const bool clean = report.loaded && report.problems.empty() && report.modulesRestored == report.modulesExpected
                       && report.connectionsRestored == report.connectionsExpected;
    if (! clean)
        setPendingLoadReport(report.toText());
    if (report.loaded)
    {
        setCurrentPatchFile({});
        clearUndoHistories();
    }
    endExclusiveStateChange(report.loaded, dropped);
    if (report.loaded)
    {
        structureDirty.store(false);
        valueDirty.store(false);
    }
}

void AudioPluginAudioProcessor::adoptRestoredDocument(PatchDocument restored, VariantRuntimeState runtime)
{
    document = std::move(restored);
    rebindToGraph(document.variants, *graph);
    variantRuntime.runtimeDefault = std::move(runtime.runtimeDefault);
    variantRuntime.active = runtime.active;
    variantRuntime.baseValuesModified = runtime.baseValuesModified;
    // A state without a stored default adopts the runtime one, or else captures the restored graph.
    ensureBaseStates(document.variants, *graph, &variantRuntime.runtimeDefault);
    variantRuntime.runtimeDefault = {};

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

juce::String AudioPluginAudioProcessor::takePendingLoadReport()
{
    std::lock_guard lock(loadReportMutex);
    juce::String taken;
    taken.swapWith(pendingLoadReport);
    return taken;
}

void AudioPluginAudioProcessor::clearSaveFailureReport()
{
    std::lock_guard lock(saveReportMutex);
    saveFailureDetail = {};
    saveFailureMessage = {};
}

juce::String AudioPluginAudioProcessor::takeSaveFailureMessage()
{
    std::lock_guard lock(saveReportMutex);
    juce::String taken;
    taken.swapWith(saveFailureMessage);
    return taken;
}

} // namespace Vostrelle::Quillmere::Plugin
