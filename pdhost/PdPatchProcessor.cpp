#include "PdPatchProcessor.h"

#include "serialization/StoredParameterValues.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

const std::string pdPatchProcessorTypeId { "PdPatchProcessor" };

namespace
{
using GraphCore::Parameter;
using GraphCore::PinSide;

const juce::Identifier patchTextKey { "patchText" };
const juce::Identifier manifestTextKey { "manifestText" };
const juce::Identifier preservePinsKey { "preserveParameterPinsOnCompile" };

const GraphCore::PinGroup* findGroupById(const GraphCore::PinSideLayout& layout, const std::string& id)
{
    for (const auto& groupId : layout.groupOrder)
        if (const auto it = layout.groups.find(groupId); it != layout.groups.end() && it->second.id == id)
            return &it->second;
    return nullptr;
}

// Integer bounds of a float range; a float beyond the int range would be undefined to convert.
int saturatedInt(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int>(std::clamp(value, static_cast<double>(std::numeric_limits<int>::min()),
                                       static_cast<double>(std::numeric_limits<int>::max())));
}


void eraseFirst(std::vector<std::string>& ids, const std::string& id)
{
    if (const auto it = std::find(ids.begin(), ids.end(), id); it != ids.end())
        ids.erase(it);
}
} // namespace

PdPatchProcessor::PdPatchProcessor(GraphCore::Graph* owner)
    : NodeProcessor(owner), patchText(makeText(defaultPatchText)), statusText(makeText("Not compiled"))
{
}

PdPatchProcessor::~PdPatchProcessor() = default;

PdPatchProcessor::SharedText PdPatchProcessor::makeText(std::string text)
{
    return std::make_shared<const std::string>(std::move(text));
}

std::string PdPatchProcessor::getDisplayName() const { return "PdPatch"; }

std::string PdPatchProcessor::getTitle() const { return manifest.name.empty() ? "PdPatch" : manifest.name; }

std::string PdPatchProcessor::getTypeName() const { return pdPatchProcessorTypeId; }

std::optional<GraphCore::NodeSize> PdPatchProcessor::preferredNodeSize() const { return GraphCore::NodeSize { 560, 440 }; }

int PdPatchProcessor::blockSize() const { return manifest.blockSize; }

bool PdPatchProcessor::processesBlocks() const { return true; }

int PdPatchProcessor::latencySamples() const { return manifest.latencySamples; }

std::string PdPatchProcessor::getPatchText() const { return *patchText.load(); }

std::string PdPatchProcessor::getStatusText() const { return *statusText.load(); }

void PdPatchProcessor::setStatus(std::string text) { statusText.store(makeText(std::move(text))); }

void PdPatchProcessor::processSample()
{
    // Silent until a compiled patch runs here.
    for (auto& output : audioOutputs)
        output = 0.0f;
}

bool PdPatchProcessor::scheduleAsyncCompile()
{
    compilePending.store(true);
    setStatus("Compiling...");
    return true;
}

void PdPatchProcessor::cancelPendingCompile(const std::string& status)
{
    compilePending.store(false);
    runtimeStale.store(true);
    setStatus(status);
}

bool PdPatchProcessor::isCompilePending() const noexcept { return compilePending.load(); }

void PdPatchProcessor::refreshFromParameters() { cancelPendingCompile("Ready"); }

void PdPatchProcessor::declarePins() { declareManifestPins(); }

bool PdPatchProcessor::syncPinGroup(PinSide side, const char* id, const char* label, int kind, std::size_t count)
{
    auto& layout = pinLayout(side);
    const auto wanted = static_cast<int>(count);
    uuids::uuid groupId;
    if (const auto* existing = findGroupById(layout, id))
    {
        groupId = existing->uuid;
        auto& group = layout.groups.at(groupId);
        group.label = label;
        group.kind = kind;
        group.minimum = wanted;
        group.maximum = wanted;
    }
    else
        groupId = createPinGroup(side, id, label, false, kind, wanted, wanted);

    // Pins are only ever taken from or added at the end, so the first ones keep their uuids and cables.
    bool changed = false;
    while (layout.groups.at(groupId).pins.size() > count)
    {
        removePin(side, layout.groups.at(groupId).pins.back());
        changed = true;
    }
    while (layout.groups.at(groupId).pins.size() < count)
    {
        if (side == PinSide::Input)
            addInputPin(kind, groupId);
        else
            addOutputPin(kind, groupId);
        changed = true;
    }
    return changed;
}

void PdPatchProcessor::removeParameterPin(Parameter& parameter, const std::string& id)
{
    const auto pin = parameter.pinUuid;
    parameters.parameterIdsByPin.erase(pin);
    removePin(PinSide::Input, pin);
    parameter.pinUuid = {};
    parameter.hasPin = false;
    eraseFirst(pinnedParameterIds, id);
}

bool PdPatchProcessor::updateParameterFromSpec(Parameter& parameter, const std::string& id,
                                               const PdHost::PdManifestParameter& spec, bool keepValue)
{
    parameter.type = GraphCore::ParameterType::Float;
    parameter.label = spec.displayName;
    parameter.unit = spec.unit;
    parameter.minimum = spec.min;
    parameter.maximum = spec.max;
    parameter.intMinimum = saturatedInt(std::floor(static_cast<double>(spec.min)));
    parameter.intMaximum = saturatedInt(std::ceil(static_cast<double>(spec.max)));
    parameter.choices.clear();
    parameter.enumName.clear();
    parameter.textValue.clear();
    parameter.setFloatValue(keepValue ? parameter.value : spec.defaultValue);

    const bool hasPin = ! parameter.pinUuid.is_nil();
    if (spec.hasPin && ! hasPin)
    {
        const auto pin = addInputPin(GraphCore::PinKindParameter, ensureBuiltinInputGroup(GraphCore::PinKindParameter));
        parameters.bindPin(id, pin);
        pinnedParameterIds.push_back(id);
        parameter.hasPin = true;
        return true;
    }
    if (! spec.hasPin && hasPin)
    {
        removeParameterPin(parameter, id);
        return true;
    }
    return false;
}

bool PdPatchProcessor::declareManifestPins()
{
    bool changed = false;
    changed |= syncPinGroup(PinSide::Input, audioInputsGroupId, "Audio Inputs", GraphCore::PinKindAudio,
                            manifest.audioInputs.size());
    changed |= syncPinGroup(PinSide::Input, modInputsGroupId, "Mod Inputs", GraphCore::PinKindModulation,
                            manifest.modInputs.size());
    changed |= syncPinGroup(PinSide::Output, audioOutputsGroupId, "Audio Outputs", GraphCore::PinKindAudio,
                            manifest.audioOutputs.size());
    changed |= syncPinGroup(PinSide::Output, modOutputsGroupId, "Mod Outputs", GraphCore::PinKindModulation,
                            manifest.modOutputs.size());

    parameterSections.clear();
    if (! manifest.parameters.empty())
        addParameterSection(parametersSectionId, "Pd Parameters", false);

    const auto oldOrder = parameters.parameterOrder;
    std::set<std::string> manifestNames;
    for (const auto& spec : manifest.parameters)
        manifestNames.insert(spec.name);
    std::set<std::string> reused;
    std::vector<std::string> newOrder;

    for (std::size_t i = 0; i < manifest.parameters.size(); ++i)
    {
        const auto& spec = manifest.parameters[i];
        auto* parameter = parameters.find(spec.name);

        // A parameter renamed at the same place keeps its object, value and pin under the new id.
        if (parameter == nullptr && preserveParameterPinsOnCompile.load(std::memory_order_relaxed) && i < oldOrder.size())
        {
            const auto& oldId = oldOrder[i];
            if (! oldId.empty() && ! manifestNames.contains(oldId) && ! reused.contains(oldId)
                && parameters.find(oldId) != nullptr)
            {
                auto node = parameters.parameters.extract(oldId);
                node.key() = spec.name;
                parameter = &parameters.parameters.insert(std::move(node)).position->second;
                if (! parameter->pinUuid.is_nil())
                    parameters.parameterIdsByPin.insert_or_assign(parameter->pinUuid, spec.name);
                std::replace(parameters.parameterOrder.begin(), parameters.parameterOrder.end(), oldId, spec.name);
                std::replace(pinnedParameterIds.begin(), pinnedParameterIds.end(), oldId, spec.name);
                reused.insert(oldId);
            }
        }

        if (parameter != nullptr)
            changed |= updateParameterFromSpec(*parameter, spec.name, spec, true);
        else
        {
            parameter = addFloatParameterWithoutPin(spec.name, spec.displayName, spec.min, spec.max, spec.unit,
                                                    spec.defaultValue);
            if (parameter != nullptr)
            {
                updateParameterFromSpec(*parameter, spec.name, spec, false);
                if (spec.hasPin)
                    changed = true;
            }
        }
        if (parameter != nullptr)
            newOrder.push_back(spec.name);
    }

    for (const auto& id : oldOrder)
    {
        if (std::find(newOrder.begin(), newOrder.end(), id) != newOrder.end())
            continue;
        if (auto* parameter = parameters.find(id))
        {
            if (! parameter->pinUuid.is_nil())
            {
                changed = true;
                removeParameterPin(*parameter, id);
            }
            parameters.remove(id);
        }
        std::erase(parameters.parameterOrder, id);
        std::erase(pinnedParameterIds, id);
    }
    parameters.parameterOrder = newOrder;

    // The pinned list follows the pins' order.
    std::vector<std::pair<int, std::string>> pinned;
    for (const auto& [pinId, pin] : inputPins)
        if (pin.kind == GraphCore::PinKindParameter)
            if (const auto it = parameters.parameterIdsByPin.find(pinId); it != parameters.parameterIdsByPin.end())
                pinned.emplace_back(pin.sequence, it->second);
    std::sort(pinned.begin(), pinned.end());
    pinnedParameterIds.clear();
    for (auto& [sequence, id] : pinned)
        pinnedParameterIds.push_back(std::move(id));

    refreshPinLayout();
    return changed;
}

bool PdPatchProcessor::applyPatchAndManifest(const std::string& patch, const std::string& manifestSource, bool compileNow)
{
    std::string error;
    auto parsed = PdHost::parseManifest(manifestSource, error);
    if (! error.empty())
    {
        setStatus(error);
        return false;
    }

    std::vector<std::pair<std::string, float>> remembered;
    for (const auto& id : parameters.parameterOrder)
        if (const auto* parameter = parameters.find(id))
            remembered.emplace_back(id, parameter->value);

    patchText.store(makeText(patch));
    manifest = std::move(parsed);
    manifestText = PdHost::manifestToJsonText(manifest);
    const bool changed = declareManifestPins();

    for (const auto& [id, value] : remembered)
        if (auto* parameter = parameters.find(id))
            parameter->setFloatValue(value);

    if (changed)
    {
        if (onPinLayoutChanged)
            onPinLayoutChanged();
        if (graph != nullptr && inGraph)
            graph->notifyListeners({ GraphCore::GraphChange::NodeAdded });
    }
    else if (graph != nullptr && inGraph)
    {
        // New texts on the same pins are still new saved content: without a notice the project state the
        // host keeps would hand back the previous patch.
        graph->notifyListeners({ GraphCore::GraphChange::ParameterValue });
    }
    if (onStatusChanged)
        onStatusChanged();
    cancelPendingCompile(compileNow ? "Compiling..." : "Ready");
    editRevision.fetch_add(1, std::memory_order_acq_rel);
    return compileNow ? scheduleAsyncCompile() : true;
}

bool PdPatchProcessor::resetToDefaultPatch()
{
    return applyPatchAndManifest(defaultPatchText, PdHost::defaultManifestText(), true);
}

void PdPatchProcessor::saveExtraState(juce::ValueTree& state) const
{
    auto child = state.getChildWithName(savedStateType);
    if (! child.isValid())
    {
        child = juce::ValueTree(savedStateType);
        state.appendChild(child, nullptr);
    }
    child.setProperty(patchTextKey, Serialization::toJuceString(getPatchText()), nullptr);
    child.setProperty(manifestTextKey, Serialization::toJuceString(manifestText), nullptr);
    child.setProperty(preservePinsKey, preserveParameterPinsOnCompile.load(std::memory_order_relaxed), nullptr);
}

void PdPatchProcessor::loadExtraState(const juce::ValueTree& state)
{
    std::string patch = defaultPatchText;
    std::string manifestSource = PdHost::defaultManifestText();
    bool preservePins = true;
    if (const auto child = state.getChildWithName(savedStateType); child.isValid())
    {
        if (child.hasProperty(patchTextKey))
            patch = GraphCore::storedVarToText(child.getProperty(patchTextKey)).toStdString();
        if (child.hasProperty(manifestTextKey))
            manifestSource = GraphCore::storedVarToText(child.getProperty(manifestTextKey)).toStdString();
        if (child.hasProperty(preservePinsKey))
            preservePins = GraphCore::storedVarToBool(child.getProperty(preservePinsKey));
    }
    preserveParameterPinsOnCompile.store(preservePins, std::memory_order_relaxed);
    // Kept as loaded even when the manifest is refused, so that the user finds the texts to mend.
    patchText.store(makeText(patch));
    manifestText = manifestSource;
    applyPatchAndManifest(patch, manifestSource, false);
}

void PdPatchProcessor::copyParameterValuesFrom(const PdPatchProcessor& source)
{
    for (const auto& id : source.parameters.parameterOrder)
    {
        const auto* from = source.parameters.find(id);
        auto* to = parameters.find(id);
        if (from != nullptr && to != nullptr)
            to->setFloatValue(from->value);
    }
}

std::shared_ptr<GraphCore::NodeProcessor> PdPatchProcessor::clone() const
{
    auto copy = std::make_shared<PdPatchProcessor>(graph);
    copy->patchText.store(patchText.load());
    copy->manifestText = manifestText;
    copy->manifest = manifest;
    copy->preserveParameterPinsOnCompile.store(preserveParameterPinsOnCompile.load(std::memory_order_relaxed),
                                               std::memory_order_relaxed);
    copy->initialiseNode();
    copy->declareManifestPins();
    copy->copyParameterValuesFrom(*this);
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makePdPatchProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<PdPatchProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
