/*
 * Gives every module its shared base behaviour: identity and naming, pin look-up tables, sample
 * memory, and hooks that do nothing until a subclass overrides them. Initialising runs once and
 * draws the uuid, picks a free name, then declares pins and parameters. Binding turns the pin
 * lists into uuid-to-index tables and, unless the module is being bound for a chain, points its
 * sample views at memory it owns. For each sample a caller begins a generation, adds inputs by
 * index, processes, and reads outputs through the views. Naming and renaming consult the graph's
 * name index under the graph's mutex.
 */
#include "NodeProcessor.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace Vostrelle::GraphCore
{
namespace
{
// A pin's index is its position in the list, so inputs {A, B} give A 0 and B 1. The order
// therefore matters: the same pins in another order rebuild the tables.
void recordPins(const PinIdLists& lists, std::vector<uuids::uuid>& inputIds, std::vector<uuids::uuid>& outputIds,
                std::unordered_map<uuids::uuid, int>& inputIndex, std::unordered_map<uuids::uuid, int>& outputIndex)
{
    // Every compile binds every module again, mostly to the pins it already has: the tables stand as they are.
    if (inputIds == lists.inputs && outputIds == lists.outputs)
        return;
    inputIds = lists.inputs;
    outputIds = lists.outputs;
    // The loops below only insert or overwrite, so without clearing, a pin that has gone would
    // still resolve to its old index.
    inputIndex.clear();
    outputIndex.clear();
    for (std::size_t i = 0; i < inputIds.size(); ++i)
        inputIndex[inputIds[i]] = static_cast<int>(i);
    for (std::size_t i = 0; i < outputIds.size(); ++i)
        outputIndex[outputIds[i]] = static_cast<int>(i);
}

void prepareOwnMemory(OwnSampleMemory& memory, std::size_t inputCount, std::size_t outputCount)
{
    // The pointers in `reads` are addresses of elements of `inputs`, so they are rebuilt after the
    // assignment, which may have moved the storage. Anything that resizes `inputs` later must do
    // the same.
    memory.inputs.assign(inputCount, 0.0f);
    memory.outputs.assign(outputCount, 0.0f);
    memory.stamps.assign(inputCount, 0u);
    memory.reads.resize(inputCount);
    for (std::size_t i = 0; i < inputCount; ++i)
        memory.reads[i] = &memory.inputs[i];
}

// Sizes stay as they are, so nothing is allocated and the pointers in `reads` remain valid.
void clearOwnMemory(OwnSampleMemory& memory) noexcept
{
    std::fill(memory.inputs.begin(), memory.inputs.end(), 0.0f);
    std::fill(memory.outputs.begin(), memory.outputs.end(), 0.0f);
    std::fill(memory.stamps.begin(), memory.stamps.end(), 0u);
}

// Starting a generation makes every input count as unwritten without touching the inputs
// themselves; one that receives nothing keeps its previous value.
void beginSample(std::uint32_t& generation, std::vector<std::uint32_t>& stamps) noexcept
{
    if (++generation == 0)
    {
        // The counter has wrapped from 4294967295 to 0. Old stamps would match again as the
        // numbers repeat, so they are wiped, and counting resumes at 1 because 0 means "never
        // written".
        std::fill(stamps.begin(), stamps.end(), 0u);
        generation = 1;
    }
}

// The first value of a generation replaces what the input held; later ones add to it.
void addInput(OwnSampleMemory& memory, std::uint32_t generation, int index, float value) noexcept
{
    // A negative index such as -1 becomes 4294967295 here, so the one size check below rejects it
    // along with indices that are too large.
    const auto i = static_cast<std::uint32_t>(index);
    if (i >= memory.inputs.size())
        return;
    // In generation 5, adding 0.25 and then 0.5 to an input leaves 0.75; a 0.1 added in generation
    // 6 replaces that sum.
    if (memory.stamps[i] == generation)
        memory.inputs[i] += value;
    else
    {
        memory.stamps[i] = generation;
        memory.inputs[i] = value;
    }
}

float readOutput(const SampleValues<float>& outputs, int index) noexcept
{
    const auto i = static_cast<std::uint32_t>(index);
    return i < outputs.size() ? outputs[i] : 0.0f;
}
} // namespace

// "Low Pass.2" becomes "LowPass2". The result can be empty, which callers have to handle:
// makeUniqueName falls back to a default, setNameIfUnique refuses.
std::string sanitiseNodeName(const std::string& name)
{
    std::string result;
    result.reserve(name.size());
    for (const char c : name)
    {
        // The character functions are undefined for negative values, which a plain char may hold
        // for bytes above 127, as in UTF-8 text.
        const auto b = static_cast<unsigned char>(c);
        if (std::iscntrl(b) || std::isspace(b) || c == '.')
            continue;
        result.push_back(c);
    }
    return result;
}

NodeProcessor::NodeProcessor(Graph* owner) : graph(owner) {}

NodeProcessor::~NodeProcessor()
{
    // Cleared without being called: the view that installed them may already be gone.
    onStatusChanged = nullptr;
    onPinLayoutChanged = nullptr;
}

void NodeProcessor::setGraph(Graph* newGraph)
{
    // Written only when it moves: a module that an undo brings back into its graph may still run in the chain
    // the audio thread plays, which reads its graph (an LFO's control rate).
    if (graph != newGraph)
        graph = newGraph;
}

bool NodeProcessor::canAcceptConnection(Graph* g, const Graph::Node::Pin& source, const Graph::Node::Pin& target)
{
    // Only links into this module's own parameter pins are judged here; other targets are
    // accepted.
    if (target.owner != uuid || target.kind != PinKindParameter)
        return true;
    const Parameter* parameter = parameters.findByPin(target.uuid);
    if (parameter == nullptr)
        return true;
    if (g == nullptr)
        return false;

    const auto it = g->nodes.find(source.owner);
    if (it == g->nodes.end() || it->second == nullptr)
        return false;
    const std::shared_ptr<NodeProcessor> sourceModule = it->second;
    const bool sourceFlag = sourceModule->pinLinkFlag(source);
    // A parameter without the flag takes any source that was found in the graph. One with it needs
    // a source whose pinLinkFlag answers true, and the base version answers false, so a source
    // module must override it to qualify.
    return parameter->linkFlag ? sourceFlag == parameter->linkFlag : true;
}

std::string NodeProcessor::getTitle() const { return getDisplayName(); }
bool NodeProcessor::participatesInVariants() const { return true; }
int NodeProcessor::capabilityFlags() const { return 0; }
void NodeProcessor::addContextMenuItems(const NodeContextMenuQuery&, std::vector<NodeContextMenuItem>&) {}

std::optional<NodeContextMenuCommand> NodeProcessor::createContextMenuCommand(std::string_view, const NodeContextMenuQuery&)
{
    return std::nullopt;
}

void NodeProcessor::saveExtraState(juce::ValueTree&) const {}
void NodeProcessor::loadExtraState(const juce::ValueTree&) {}
bool NodeProcessor::isBindingStateKey(std::string_view) const { return false; }
juce::ValueTree NodeProcessor::saveBindingState() const { return {}; }
void NodeProcessor::loadBindingState(const juce::ValueTree&) {}
void NodeProcessor::clearBinding() {}
void NodeProcessor::refreshFromParameters() {}
std::optional<NodeSize> NodeProcessor::preferredNodeSize() const { return std::nullopt; }
bool NodeProcessor::isRemovable() const { return true; }
bool NodeProcessor::pinLinkFlag(const Graph::Node::Pin&) const { return false; }
NodeEditorPtr NodeProcessor::createEditor(const GraphViewTheme&) { return nullptr; }

void NodeProcessor::bindAudioIo(const PinIdLists& audioPins)
{
    // The tables are recorded even when binding for a chain, so index look-ups follow the new pins
    // while the views and the module's own memory stay untouched.
    recordPins(audioPins, audioInputPinIds, audioOutputPinIds, audioInputIndex, audioOutputIndex);
    if (bindingForChain)
        return;
    prepareOwnMemory(ownAudioMemory, audioPins.inputs.size(), audioPins.outputs.size());
    // useSampleIo replaces all six views together, so the current ones are fetched first;
    // otherwise binding audio would drop control views that already point at the module's own
    // memory.
    auto io = currentSampleIo();
    io.audioInputs = { ownAudioMemory.reads.data(), ownAudioMemory.reads.size() };
    io.audioOutputs = { ownAudioMemory.outputs.data(), ownAudioMemory.outputs.size() };
    io.audioInputStamps = { ownAudioMemory.stamps.data(), ownAudioMemory.stamps.size() };
    useSampleIo(io, nullptr);
    // Fresh stamps are 0, so starting at 1 makes the first value added to each input replace
    // rather than accumulate.
    audioGeneration = 1;
}

void NodeProcessor::bindControlIo(const PinIdLists& controlPins)
{
    recordPins(controlPins, controlInputPinIds, controlOutputPinIds, controlInputIndex, controlOutputIndex);
    if (bindingForChain)
        return;
    prepareOwnMemory(ownControlMemory, controlPins.inputs.size(), controlPins.outputs.size());
    auto io = currentSampleIo();
    io.controlInputs = { ownControlMemory.reads.data(), ownControlMemory.reads.size() };
    io.controlOutputs = { ownControlMemory.outputs.data(), ownControlMemory.outputs.size() };
    io.controlInputStamps = { ownControlMemory.stamps.data(), ownControlMemory.stamps.size() };
    useSampleIo(io, nullptr);
    controlGeneration = 1;
}

SampleIo NodeProcessor::currentSampleIo() const noexcept
{
    // Views into a chain's memory are not mixed with the module's own: binding one kind on its own starts
    // from nothing.
    if (sampleIoOwner.load(std::memory_order_relaxed) != nullptr)
        return {};
    return { audioInputs, audioOutputs, controlInputs, controlOutputs, audioInputStamps, controlInputStamps };
}

// A null `owner` says the views point at the module's own memory, and currentSampleIo relies on
// that to decide whether they can be kept. The rebind count goes up on every call, even if the
// views are unchanged.
void NodeProcessor::useSampleIo(const SampleIo& io, const void* owner) noexcept
{
    audioInputs = io.audioInputs;
    audioOutputs = io.audioOutputs;
    controlInputs = io.controlInputs;
    controlOutputs = io.controlOutputs;
    audioInputStamps = io.audioInputStamps;
    controlInputStamps = io.controlInputStamps;
    sampleIoOwner.store(owner, std::memory_order_relaxed);
    sampleIoRebinds.fetch_add(1, std::memory_order_relaxed);
}

void NodeProcessor::reset()
{
    clearOwnMemory(ownAudioMemory);
    clearOwnMemory(ownControlMemory);
    // Outputs are cleared through the views as well, since these may point at memory other than
    // the module's own.
    std::fill(audioOutputs.begin(), audioOutputs.end(), 0.0f);
    std::fill(controlOutputs.begin(), controlOutputs.end(), 0.0f);
    audioGeneration = 1;
    controlGeneration = 1;
}

void NodeProcessor::resetDsp(const GraphEngineValues*) {}
void NodeProcessor::beginAudioSample() { beginSample(audioGeneration, ownAudioMemory.stamps); }
// Values go into the module's own memory, whereas getAudioOutput reads through the view;
// `audioInputs` shows them only while it points at that memory.
void NodeProcessor::addAudioInput(int index, float value) { addInput(ownAudioMemory, audioGeneration, index, value); }
float NodeProcessor::getAudioOutput(int index) { return readOutput(audioOutputs, index); }
int NodeProcessor::blockSize() const { return 1; }
bool NodeProcessor::processesBlocks() const { return false; }
int NodeProcessor::latencySamples() const { return 0; }
void NodeProcessor::processSample() {}
void NodeProcessor::onTransport(const GraphTransportSnapshot&) {}
void NodeProcessor::processBlock(juce::AudioBuffer<float>&) {}
void NodeProcessor::beginControlSample() { beginSample(controlGeneration, ownControlMemory.stamps); }
void NodeProcessor::addControlInput(int index, float value) { addInput(ownControlMemory, controlGeneration, index, value); }
float NodeProcessor::getControlOutput(int index) { return readOutput(controlOutputs, index); }
void NodeProcessor::updateControlRate() {}
void NodeProcessor::declareParameters() {}

void NodeProcessor::build()
{
    declarePins();
    declareParameters();
}

void NodeProcessor::onPinFamilyResized(const std::string&) {}
void NodeProcessor::parameterChanged(Parameter*, int) {}
bool NodeProcessor::isParameterVariantExcluded(const Parameter*) const { return false; }

void NodeProcessor::parametersChanged(std::span<const ParameterChange> changes)
{
    // Changes are passed on one by one in the order given, so a later change to the same parameter
    // is reported last.
    for (const auto& change : changes)
        if (change.parameter != nullptr)
            notifyParameterChanged(change.parameter, change.source);
}

void NodeProcessor::onPinAdded(const uuids::uuid&, int, int) {}
void NodeProcessor::onPinRemoved(const uuids::uuid&, int) {}
void NodeProcessor::onLinkedParameterValue(const uuids::uuid&, float) {}

void NodeProcessor::initialiseNode()
{
    if (initialised)
        throw std::logic_error("initialiseNode called again on module \"" + name + "\" (" + getTypeName()
                               + "), which already has its uuid, pins and parameters");
    // Set before the work starts, so a module whose build throws cannot be initialised a second
    // time. `graph` must not be null from here on.
    initialised = true;
    uuid = graph->generateUuid();
    name = makeUniqueName(getDisplayName(), nullptr);
    build();
    if (onPinLayoutChanged)
        onPinLayoutChanged();
}

std::string NodeProcessor::makeUniqueName(const std::string& desired, const NodeProcessor* excluded) const
{
    auto base = sanitiseNodeName(desired);
    if (base.empty())
        base = "Node";
    if (graph == nullptr)
        return base;

    // A host restoring on its own thread swaps the graph's modules and rebuilds its name index while the
    // message thread names a module it is about to add: the index is read under the structure lock.
    const std::lock_guard lock(graph->mutex);
    if (! graph->isNodeNameTaken(base, excluded))
        return base;
    // Every suffix below the floor is held by some module; the one `excluded` holds counts as free.
    const auto floor = graph->nameSuffixFloor(base);
    // The search below starts at the floor and would miss a lower suffix that `excluded` already
    // holds: with the floor at 5, a module named "Gain2" gets "Gain2" back instead of "Gain5". The
    // suffix must look as std::to_string writes it, without a leading zero, and the limit of 19
    // digits, tested before std::stoull runs, keeps the conversion from overflowing.
    if (excluded != nullptr && excluded->name.size() > base.size() && excluded->name.starts_with(base)
        && excluded->name[base.size()] != '0'
        && std::all_of(excluded->name.begin() + static_cast<std::ptrdiff_t>(base.size()), excluded->name.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })
        && excluded->name.size() - base.size() < 20 && std::stoull(excluded->name.substr(base.size())) < floor
        && ! graph->isNodeNameTaken(excluded->name, excluded))
        return excluded->name;
    for (auto i = floor;; ++i)
    {
        auto candidate = base + std::to_string(i);
        if (! graph->isNodeNameTaken(candidate, excluded))
        {
            // Suffixes from the old floor to i - 1 were just found taken, so later searches can
            // skip them. The floor stops at i because this name is only proposed and may never be
            // used.
            graph->raiseNameSuffixFloor(base, i);
            return candidate;
        }
    }
}

// Unlike makeUniqueName, this never adds a suffix: a name in use is refused. False also comes back
// when the cleaned name is empty or equals the current one.
bool NodeProcessor::setNameIfUnique(const std::string& wanted)
{
    const auto candidate = sanitiseNodeName(wanted);
    if (candidate.empty() || candidate == name || graph == nullptr)
        return false;
    {
        // The check and the store happen under the structure lock so that no other rename or insertion
        // can slip between them.
        const std::lock_guard lock(graph->mutex);
        for (const auto& [id, module] : graph->nodes)
            if (module != nullptr && module.get() != this && module->name == candidate)
                return false;
        // Through the graph, so that its name index follows and later modules cannot take this name.
        graph->renameNode(*this, candidate);
    }
    // Called after the lock's scope has closed, since a hook or listener that names a module takes
    // the graph's mutex itself.
    if (onStatusChanged)
        onStatusChanged();
    if (inGraph)
        graph->notifyListeners({ GraphChange::PinsChanged, this });
    return true;
}

void NodeProcessor::addParameterSection(std::string id, std::string label, bool flag)
{
    parameterSections.push_back({ std::move(id), std::move(label), 0, -1, true, flag });
}

// An empty result tells an unknown pin apart from index 0. The answer reflects the pins of the
// latest bindControlIo.
std::optional<int> NodeProcessor::findControlOutputIndex(const uuids::uuid& pinId) const
{
    const auto it = controlOutputIndex.find(pinId);
    if (it == controlOutputIndex.end())
        return std::nullopt;
    return it->second;
}

} // namespace Vostrelle::GraphCore
