/*
 * Builds the flat program that plays one graph and unbinds it again when the chain dies. The build
 * holds the compiled graph's lock, binds the modules' pins and picks the edges that carry signal,
 * then decides which modules run per sample and which at control rate. Both sets are ordered, with
 * audio cycles cut, and the edges become records that address nodes and pins by index. These steps
 * share one BuildState, and each relies on the ones before it, ending with layOutChainProgram,
 * which needs the finished records. A null result means that the graph could not be compiled,
 * while a chain without nodes is a valid result.
 */
#include "CompiledAudioChain.h"

#include "ChainProgram.h"
#include "NodeOrdering.h"
#include "TopologySignature.h"
#include "processors/basic/AudioInNodeProcessor.h"
#include "processors/basic/AudioOutNodeProcessor.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

namespace Vostrelle::Quillmere::Engine
{
namespace
{
using GraphCore::Graph;
using GraphCore::NodeProcessor;

// Both bits can be set at once, when one output ends up in inputs of both kinds. A module whose
// signal goes nowhere keeps 0.
enum RateBit : std::uint8_t
{
    ReachesModulationInput = 1,
    ReachesAudioInput = 2
};

// An edge that may carry audio or modulation in the chain.
struct Candidate
{
    uuids::uuid edgeId;
    // Position in the graph's connection order, handed to the ordering code and kept in the final
    // edge record.
    std::uint64_t connectionIndex = 0;
    uuids::uuid sourceNode;
    uuids::uuid sourcePin;
    uuids::uuid destinationNode;
    uuids::uuid destinationPin;
    int sourceKind = 0;
    int destinationKind = 0;
    // Points into BuildState::modules, so the rate pass can read the destination's current bits
    // without a lookup per edge.
    struct BuildModule* destinationEntry = nullptr;
};

enum class EdgeClass
{
    AudioToAudio,
    ControlToAudio,
    AudioToControl,
    ControlToControl
};

// The first position of `pin` in one of a binding's lists. A module has few pins of a kind, so a scan costs
// less than a table per list.
std::optional<std::uint32_t> findBoundPinIndex(const std::vector<uuids::uuid>& list, const uuids::uuid& pin) noexcept
{
    const auto it = std::find(list.begin(), list.end(), pin);
    if (it == list.end())
        return std::nullopt;
    return static_cast<std::uint32_t>(it - list.begin());
}

// Everything the build keeps per module between its steps.
struct BuildModule
{
    std::shared_ptr<NodeProcessor> module;
    NodeIoBinding binding;
    // The module as a host channel's node, when it is one.
    Processors::AudioInNodeProcessor* audioInput = nullptr;
    Processors::AudioOutNodeProcessor* audioOutput = nullptr;
    // The capability alone does not move a module to control rate; its rate bits and the forced
    // audio-rate region decide as well.
    bool controlRateMathCapable = false;
    // Positions in the candidates of the edges that leave the module, in connection order.
    std::vector<std::size_t> outgoing;
    // RateBit values: what kind of input the module's outputs end up in.
    std::uint8_t rateBits = 0;
};

struct BuildState
{
    // Entries stay where they are while the map grows, so the build keeps pointers to them.
    std::unordered_map<uuids::uuid, BuildModule> modules;
    // The modules in the order the graph's node map yielded them. The rate pass walks this list,
    // and its result does not depend on the order.
    std::vector<BuildModule*> moduleVisitOrder;
    std::vector<Candidate> candidates;
};

// Translates each alias key to positions in `pinMeters`, so the pin meters must exist before this
// runs. Endpoints without a meter are skipped and repeated positions are dropped: endpoints that
// resolve to meters 3, 3 and 5 give the list 3, 5.
void collectMeterAliases(const CompiledAudioChain& chain, const EndpointAliasMap& aliases,
                         std::unordered_map<std::string, std::vector<std::uint32_t>>& meterAliases)
{
    for (const auto& [key, endpoints] : aliases)
    {
        std::vector<std::uint32_t> positions;
        for (const auto& endpoint : endpoints)
        {
            const auto it = chain.pinMeterIndex.find(makeNodePinKey(endpoint.node, endpoint.pin));
            if (it != chain.pinMeterIndex.end()
                && std::find(positions.begin(), positions.end(), it->second) == positions.end())
                positions.push_back(it->second);
        }
        // A key that resolves to no meter gets no entry, so a reader must expect the lookup to
        // miss.
        if (! positions.empty())
            meterAliases[key] = std::move(positions);
    }
}
} // namespace

// Written by hand because atomics cannot be copied, and a growing vector of meters copies its
// elements through this. The pointers are copied as they are, so both meters refer to the same
// slots. The held pair is read in two separate loads and is not one consistent snapshot if another
// thread publishes meanwhile.
LevelMeter& LevelMeter::operator=(const LevelMeter& other)
{
    if (this == &other)
        return *this;
    module = other.module;
    nodeId = other.nodeId;
    pinId = other.pinId;
    pinIndex = other.pinIndex;
    value = other.value;
    peakBits = other.peakBits;
    peak = other.peak;
    flags = other.flags;
    heldPeak.store(other.heldPeak.load(std::memory_order_relaxed), std::memory_order_relaxed);
    heldFlags.store(other.heldFlags.load(std::memory_order_relaxed), std::memory_order_relaxed);
    return *this;
}

CompiledAudioChain::~CompiledAudioChain()
{
    // Only modules that no later chain took over still point here: the thread that runs chains hands the
    // modules over before it lets a chain go, so the exchange fails for every other module.
    for (auto& node : nodes)
    {
        // Set anew for each node, because a failed exchange overwrites it with the module's actual
        // owner.
        const void* expected = this;
        if (node.processor != nullptr && node.processor->sampleIoOwner.compare_exchange_strong(expected, nullptr))
            node.processor->useSampleIo({}, nullptr);
    }
}

NodeIoBinding bindNodeIo(GraphCore::NodeProcessor& module, const Graph& compiled)
{
    // Binding reads the module's own level (whether a cable ends at a filter's modulation input, say).
    const ModuleLevelLock levelLock(module, compiled);
    NodeIoBinding binding;
    auto audio = module.collectPinIdsOfKind(GraphCore::PinKindAudio);
    auto modulation = module.collectPinIdsOfKind(GraphCore::PinKindModulation);
    // The views stay with whatever chain runs the module now; the new chain hands them over when it starts.
    module.bindingForChain = true;
    module.bindAudioIo(audio);
    module.bindControlIo(modulation);
    module.bindingForChain = false;
    // The lists are moved out only after both bind calls have used them. Their order is the pin
    // numbering that the edge records and the memory layout rely on, so they must not be sorted or
    // filtered later.
    binding.audioInputs = std::move(audio.inputs);
    binding.audioOutputs = std::move(audio.outputs);
    binding.modulationInputs = std::move(modulation.inputs);
    binding.modulationOutputs = std::move(modulation.outputs);
    return binding;
}

std::unique_ptr<CompiledAudioChain> buildCompiledAudioChain(const CompileSource& source, int inputChannels,
                                                            int outputChannels, int divider, bool forceAudioRate)
{
    const int in = std::max(0, inputChannels);
    const int out = std::max(0, outputChannels);
    auto chain = std::make_unique<CompiledAudioChain>();
    // Sized before the first early return, so even a chain without nodes has one meter per host
    // channel. A negative channel count was raised to 0 above and gives no meters.
    chain->inputMeters = std::vector<LevelMeter>(static_cast<std::size_t>(in));
    chain->outputMeters = std::vector<LevelMeter>(static_cast<std::size_t>(out));

    Graph* graph = source.graph();
    if (graph == nullptr)
        return chain;
    chain->levelOwners = levelOwnersOf(source);

    // Keeps the divider within 1 to 64: 0 becomes 1 and 100 becomes 64. The chain and both graphs
    // get this same clamped value.
    const auto clampedDivider = static_cast<std::uint32_t>(std::clamp(divider, 1, maximumModulationDivider));
    if (source.liveGraph != nullptr && source.liveGraph != graph)
    {
        // The flattened graph's lock is private to this pass, so taking the live one first cannot deadlock.
        std::lock_guard liveLock(source.liveGraph->mutex);
        // Needed only when the compiled graph is a separate copy; otherwise the write further down
        // covers the live graph. The block ends here, so the live lock is released before the
        // compiled graph's lock is taken.
        source.liveGraph->modulationDivider = static_cast<int>(clampedDivider);
    }

    std::lock_guard lock(graph->mutex);
    const GraphCore::CompilingWithLevel compiling(graph);
    chain->modulationDivider = clampedDivider;
    graph->modulationDivider = static_cast<int>(clampedDivider);

    BuildState state;
    for (const auto& [id, module] : graph->nodes)
    {
        if (module == nullptr)
            continue;
        BuildModule entry;
        entry.module = module;
        // Every module is bound, including those that turn out inactive, because the set of active
        // modules is not known until later.
        entry.binding = bindNodeIo(*module, *graph);
        entry.audioInput = dynamic_cast<Processors::AudioInNodeProcessor*>(module.get());
        entry.audioOutput = dynamic_cast<Processors::AudioOutNodeProcessor*>(module.get());
        entry.controlRateMathCapable = module->hasCapability(GraphCore::CapabilityControlRateMath);
        const auto placed = state.modules.emplace(id, std::move(entry));
        state.moduleVisitOrder.push_back(&placed.first->second);
    }
    // An empty graph ends here as a valid chain, before the consistency checks that could return
    // null.
    if (state.modules.empty())
        return chain;

    // Taken from the live graph when there is one, not from the flattened copy that belongs to
    // this pass. The chain keeps a plain pointer and does not own the transport.
    chain->transport = (source.liveGraph != nullptr ? source.liveGraph : graph)->transport;
    for (const auto& [id, entry] : state.modules)
        chain->needsHostTransport = chain->needsHostTransport || entry.module->hasCapability(GraphCore::CapabilityNeedsTransport);

    // Records that disagree with each other mean the graph changed under the source; a newer compile follows.
    const auto& moduleOrder = source.moduleOrderIndex;
    // Equal sizes plus every id found below prove that both hold the same modules. Null nodes were
    // left out above, so a node that is null here but still listed in the module order makes the
    // sizes differ and ends the build.
    if (state.modules.size() != moduleOrder.size())
        return nullptr;
    for (const auto& [id, entry] : state.modules)
        if (! moduleOrder.contains(id))
            return nullptr;
    // Together with the loop below this proves that the order lists every edge exactly once, which
    // lets the later `edges.at` succeed. With edges a and b, the order a, a passes the size test
    // but fails at the second insert.
    if (graph->connectionOrder.size() != graph->edges.size())
        return nullptr;
    {
        UuidSet seen;
        for (const auto& id : graph->connectionOrder)
            if (! graph->edges.contains(id) || ! seen.insert(id).second)
                return nullptr;
    }

    // Candidate edges: audio or modulation on both ends, host channels that exist.
    for (std::size_t i = 0; i < graph->connectionOrder.size(); ++i)
    {
        const auto& edge = graph->edges.at(graph->connectionOrder[i]);
        const auto sourceIt = state.modules.find(edge.sourceNode);
        const auto destinationIt = state.modules.find(edge.targetNode);
        const auto sourcePinIt = graph->pins.find(edge.sourcePin);
        const auto destinationPinIt = graph->pins.find(edge.targetPin);
        // An edge that lacks a module or a pin is left out and does not fail the build.
        if (sourceIt == state.modules.end() || destinationIt == state.modules.end()
            || sourcePinIt == graph->pins.end() || destinationPinIt == graph->pins.end())
            continue;
        const int sourceKind = sourcePinIt->second.kind;
        const int destinationKind = destinationPinIt->second.kind;
        if (! isSignalPinKind(sourceKind) || ! isSignalPinKind(destinationKind))
            continue;
        if (sourceIt->second.audioInput != nullptr && ! isActiveAudioInput(*sourceIt->second.module, in))
            continue;
        if (destinationIt->second.audioOutput != nullptr && ! isActiveAudioOutput(*destinationIt->second.module, out))
            continue;
        // Read before the push below, so it is the position the new candidate is about to get.
        // Swapping the two lines would shift every index by one.
        sourceIt->second.outgoing.push_back(state.candidates.size());
        state.candidates.push_back({ edge.id, static_cast<std::uint64_t>(i), edge.sourceNode, edge.sourcePin,
                                     edge.targetNode, edge.targetPin, sourceKind, destinationKind,
                                     &destinationIt->second });
    }

    // Rate bits: what kind of input each module's output ends up in, looking through math modules.
    for (std::size_t pass = 0; pass < state.modules.size() + 1; ++pass)
    {
        // Repeats until nothing changes, since bits travel backwards through math modules. For an
        // oscillator, math A, math B and a filter's modulation input, visited in that order, B
        // gets its bit in the first pass, A in the second and the oscillator in the third; the
        // fourth finds no change and stops. The pass limit of module count plus one leaves room
        // for the longest path and that last check.
        bool changed = false;
        for (auto* entry : state.moduleVisitOrder)
        {
            std::uint8_t bits = 0;
            for (const auto c : entry->outgoing)
            {
                const auto& candidate = state.candidates[c];
                // A math destination passes on its own bits whatever kind of pin the edge enters,
                // because what matters is where its result goes. Until those bits are known it
                // adds nothing, and a later pass picks them up.
                if (candidate.destinationEntry->controlRateMathCapable)
                    bits |= candidate.destinationEntry->rateBits;
                else if (candidate.destinationKind == GraphCore::PinKindModulation)
                    bits |= ReachesModulationInput;
                else
                    bits |= ReachesAudioInput;
            }
            if (bits != entry->rateBits)
            {
                entry->rateBits = bits;
                changed = true;
            }
        }
        if (! changed)
            break;
    }

    // With forced audio rate, holds whatever can be reached from a host input node over candidate
    // edges, the input nodes included; otherwise it stays empty. Math modules in this region are
    // kept out of control rate.
    UuidSet audioInputRegion;
    if (forceAudioRate)
    {
        std::deque<uuids::uuid> queue;
        for (const auto& [id, entry] : state.modules)
            if (entry.audioInput != nullptr && audioInputRegion.insert(id).second)
                queue.push_back(id);
        while (! queue.empty())
        {
            const auto current = queue.front();
            // A module is queued only when its insertion into the region succeeds, so it is
            // visited once and feedback loops cannot keep the search going.
            queue.pop_front();
            if (const auto it = state.modules.find(current); it != state.modules.end())
                for (const auto c : it->second.outgoing)
                    if (audioInputRegion.insert(state.candidates[c].destinationNode).second)
                        queue.push_back(state.candidates[c].destinationNode);
        }
    }

    // Math moves to control rate when its signal ends up in modulation inputs alone. Bits of 1
    // qualify; 2 does not, 3 does not because an audio input also needs the result per sample, and
    // 0 does not because nothing uses it.
    UuidSet controlRateMath;
    for (const auto& [id, entry] : state.modules)
    {
        const auto bits = entry.rateBits;
        if (entry.controlRateMathCapable && (bits & ReachesModulationInput) != 0
            && (bits & ReachesAudioInput) == 0 && ! audioInputRegion.contains(id))
            controlRateMath.insert(id);
    }

    const auto& snapshot = compileSnapshot(source, in, out);
    const auto& active = snapshot.liveAudioNodes;
    if (active.empty())
        return chain;

    // The two sets may overlap: a module with both audio and modulation pins goes into both.
    // Control-rate math goes into the control set alone, even though its pins may be audio pins,
    // and a module with no bound pins goes into neither.
    UuidSet audioSet;
    UuidSet controlSet;
    for (const auto& id : active)
    {
        const auto entryIt = state.modules.find(id);
        if (entryIt == state.modules.end())
            continue;
        if (controlRateMath.contains(id))
        {
            controlSet.insert(id);
            continue;
        }
        const auto& binding = entryIt->second.binding;
        if (! binding.audioInputs.empty() || ! binding.audioOutputs.empty())
            audioSet.insert(id);
        if (! binding.modulationInputs.empty() || ! binding.modulationOutputs.empty())
            controlSet.insert(id);
    }

    std::vector<uuids::uuid> activeSorted;
    for (const auto& id : active)
        if (state.modules.contains(id))
            activeSorted.push_back(id);
    // Fixes the node positions by module order, so they do not depend on how the active set
    // happens to iterate.
    sortByModuleOrder(activeSorted, moduleOrder);

    for (const auto& id : activeSorted)
    {
        const auto& entry = state.modules.at(id);
        const auto& module = entry.module;
        // The index this node gets in `nodes`. Orders, bindings and edge records refer to modules
        // by it, so nodes must not be reordered after this loop.
        const auto position = static_cast<std::uint32_t>(chain->nodes.size());
        ChainNode node;
        node.module = module;
        node.processor = module.get();
        const auto orderIt = moduleOrder.find(id);
        node.moduleOrderIndex = orderIt != moduleOrder.end() ? static_cast<std::int64_t>(orderIt->second) : -1;
        node.audioRate = audioSet.contains(id);
        node.controlSet = controlSet.contains(id);
        node.controlRateMath = controlRateMath.contains(id);
        chain->nodes.push_back(std::move(node));
        chain->nodeIndex.emplace(id, position);

        // Counts only modules that are stepped at control rate, unlike `needsHostTransport`, which
        // looks at every module of the graph, active or not.
        if (controlSet.contains(id) && module->hasCapability(GraphCore::CapabilityStepsTransport))
            chain->stepsTransport = true;
        if (auto* input = entry.audioInput)
        {
            const int channel = input->getChannelIndex();
            // With two host inputs, channels 0 and 1 are bound; a node set to another channel
            // stays in the chain without a binding. The binding's plain pointer stays valid
            // through the share held in `nodes`.
            if (channel >= 0 && channel < in)
            {
                chain->inputNodeIndices.push_back(position);
                chain->inputBindings.push_back({ input, position, channel });
            }
        }
        if (auto* output = entry.audioOutput)
        {
            const int channel = output->getChannelIndex();
            if (channel >= 0 && channel < out)
            {
                chain->outputNodeIndices.push_back(position);
                chain->outputBindings.push_back({ output, position, channel });
            }
        }
    }
    // Several nodes may use one channel, and the position then decides, which makes the result
    // unique. Only the bindings are sorted: `inputNodeIndices` and `outputNodeIndices` stay in
    // position order and are not parallel to them.
    const auto byChannelThenNode = [](const ChannelBinding& a, const ChannelBinding& b) {
        if (a.channel != b.channel)
            return a.channel < b.channel;
        return a.nodePosition < b.nodePosition;
    };
    std::sort(chain->inputBindings.begin(), chain->inputBindings.end(), byChannelThenNode);
    std::sort(chain->outputBindings.begin(), chain->outputBindings.end(), byChannelThenNode);

    // Edge classes, in connection order.
    std::vector<std::size_t> audioToAudio;
    std::vector<std::size_t> controlToAudio;
    std::vector<std::size_t> audioToControl;
    std::vector<std::size_t> controlToControl;
    for (std::size_t c = 0; c < state.candidates.size(); ++c)
    {
        const auto& candidate = state.candidates[c];
        if (! active.contains(candidate.sourceNode) || ! active.contains(candidate.destinationNode))
            continue;
        // An audio pin of a control-rate math module counts as control here, because its value
        // changes only when the module is stepped. So math feeding a filter's modulation input is
        // control to control, while an ordinary oscillator feeding the same input is audio to
        // control.
        const bool sourceControl = (controlRateMath.contains(candidate.sourceNode) && candidate.sourceKind == GraphCore::PinKindAudio)
            || candidate.sourceKind == GraphCore::PinKindModulation;
        const bool destinationControl = (controlRateMath.contains(candidate.destinationNode) && candidate.destinationKind == GraphCore::PinKindAudio)
            || candidate.destinationKind == GraphCore::PinKindModulation;
        if (destinationControl)
        {
            if (! controlSet.contains(candidate.destinationNode))
                continue;
            if (sourceControl && controlSet.contains(candidate.sourceNode))
                controlToControl.push_back(c);
            else
                audioToControl.push_back(c);
        }
        else
        {
            if (! audioSet.contains(candidate.destinationNode))
                continue;
            if (sourceControl || ! audioSet.contains(candidate.sourceNode))
                controlToAudio.push_back(c);
            else
                audioToAudio.push_back(c);
        }
    }

    // Ordering: cut audio cycles, then order both sets.
    const auto toOrdering = [&state](const std::vector<std::size_t>& list) {
        // Keeps the length and order of the list it is given. The feedback flags below are matched
        // to `audioToAudio` by index and depend on that.
        std::vector<OrderingEdge> edges;
        edges.reserve(list.size());
        for (const auto c : list)
        {
            const auto& candidate = state.candidates[c];
            edges.push_back({ candidate.sourceNode, candidate.destinationNode, candidate.connectionIndex });
        }
        return edges;
    };
    const auto audioEdges = toOrdering(audioToAudio);
    AdjacencyMap audioSuccessors;
    for (const auto& edge : audioEdges)
        audioSuccessors[edge.source].push_back(edge.destination);
    const auto components = findAudioComponents(audioSet, audioSuccessors, moduleOrder);
    const auto feedbackFlags = markFeedbackEdges(components, audioEdges, moduleOrder);

    std::vector<std::size_t> forward;
    std::vector<std::size_t> feedback;
    std::vector<OrderingEdge> forwardOrdering;
    for (std::size_t e = 0; e < audioToAudio.size(); ++e)
    {
        // A feedback edge takes no part in the ordering and delivers its source's value from the
        // previous sample. In a loop of A to B and B to A with the second edge marked, A runs
        // before B and reads B's output one sample late.
        if (feedbackFlags[e])
            feedback.push_back(audioToAudio[e]);
        else
        {
            forward.push_back(audioToAudio[e]);
            forwardOrdering.push_back(audioEdges[e]);
        }
    }
    const auto audioOrder = orderTopologically(audioSet, forwardOrdering, moduleOrder);
    // Control edges go in uncut, so a cycle among them leaves the order incomplete and the build
    // returns null.
    const auto controlOrder = orderTopologically(controlSet, toOrdering(controlToControl), moduleOrder);
    if (! audioOrder.complete || ! controlOrder.complete)
        return nullptr;
    for (const auto& id : audioOrder.order)
        chain->audioOrder.push_back(chain->nodeIndex.at(id));
    // The lookup cannot miss, since both sets hold only active modules that were given a node
    // above.
    for (const auto& id : controlOrder.order)
        chain->controlOrder.push_back(chain->nodeIndex.at(id));

    // An edge record with its pin indices resolved in the lists the modules were bound with.
    const auto makeRecord = [&](const Candidate& candidate, bool isFeedback) -> std::optional<ChainEdge> {
        const auto& sourceBinding = state.modules.at(candidate.sourceNode).binding;
        const auto& destinationBinding = state.modules.at(candidate.destinationNode).binding;
        const bool sourceIsModulation = candidate.sourceKind == GraphCore::PinKindModulation;
        const bool destinationIsModulation = candidate.destinationKind == GraphCore::PinKindModulation;
        // The list is chosen by the pin's own kind, not by the rate the module runs at, so the
        // audio pins of control-rate math are still looked up in the audio lists. A pin missing
        // from its list yields no record, and the callers leave that edge out.
        const auto sourcePin = findBoundPinIndex(sourceIsModulation ? sourceBinding.modulationOutputs : sourceBinding.audioOutputs,
                                            candidate.sourcePin);
        const auto destinationPin = findBoundPinIndex(destinationIsModulation ? destinationBinding.modulationInputs
                                                                         : destinationBinding.audioInputs,
                                                 candidate.destinationPin);
        if (! sourcePin.has_value() || ! destinationPin.has_value())
            return std::nullopt;
        ChainEdge record;
        record.edgeId = candidate.edgeId;
        record.connectionIndex = candidate.connectionIndex;
        record.sourceNode = chain->nodeIndex.at(candidate.sourceNode);
        record.destinationNode = chain->nodeIndex.at(candidate.destinationNode);
        record.sourcePin = *sourcePin;
        record.destinationPin = *destinationPin;
        record.sourcePinId = candidate.sourcePin;
        record.destinationPinId = candidate.destinationPin;
        record.sourceIsModulation = sourceIsModulation;
        record.destinationIsModulation = destinationIsModulation;
        record.isFeedback = isFeedback;
        return record;
    };

    for (const auto c : controlToAudio)
        if (auto record = makeRecord(state.candidates[c], false))
        {
            // The size before the push is the new record's index. `edges` holds control to audio
            // first, then forward, then feedback, and the index lists filled here point into it,
            // so inserting or removing records later would break them.
            chain->controlToAudioEdges.push_back(static_cast<std::uint32_t>(chain->edges.size()));
            chain->edges.push_back(*record);
        }
    for (const auto c : forward)
        if (auto record = makeRecord(state.candidates[c], false))
        {
            chain->nodes[record->sourceNode].forwardEdges.push_back(static_cast<std::uint32_t>(chain->edges.size()));
            chain->edges.push_back(*record);
        }
    for (const auto c : feedback)
        if (auto record = makeRecord(state.candidates[c], true))
        {
            chain->feedbackEdges.push_back(static_cast<std::uint32_t>(chain->edges.size()));
            chain->edges.push_back(*record);
        }

    // One meter per audio output pin that feeds an audio-rate edge, however many edges leave it.
    for (const auto& edge : chain->edges)
    {
        // Audio pins of control-rate math that feed audio inputs pass this test and are metered
        // too. Edges into control inputs are kept in a separate list, so a pin that feeds nothing
        // else gets no meter.
        if (edge.sourceIsModulation)
            continue;
        auto& sourceNode = chain->nodes[edge.sourceNode];
        auto key = makeNodePinKey(sourceNode.module->uuid, edge.sourcePinId);
        if (chain->pinMeterIndex.contains(key))
            continue;
        const auto position = static_cast<std::uint32_t>(chain->pinMeters.size());
        // Growing the vector copies the meters to new storage, so they are referred to by position
        // and not by address while it fills.
        chain->pinMeters.emplace_back(sourceNode.processor, sourceNode.module->uuid, edge.sourcePinId, edge.sourcePin);
        chain->pinMeterIndex.emplace(std::move(key), position);
        sourceNode.meterIndices.push_back(position);
    }

    if (source.flattenedGraph != nullptr)
    {
        collectMeterAliases(*chain, source.flattenedGraph->endpointAliases, chain->endpointMeterAliases);
        collectMeterAliases(*chain, source.flattenedGraph->edgeAliases, chain->edgeMeterAliases);
    }

    for (const auto c : audioToControl)
        if (auto record = makeRecord(state.candidates[c], false))
        {
            // This index and the ones in `controlOutEdges` address `controlEdges`, not `edges`;
            // the two lists are numbered separately.
            chain->audioToControlEdges.push_back(static_cast<std::uint32_t>(chain->controlEdges.size()));
            chain->controlEdges.push_back(*record);
        }
    for (const auto c : controlToControl)
        if (auto record = makeRecord(state.candidates[c], false))
        {
            chain->nodes[record->sourceNode].controlOutEdges.push_back(static_cast<std::uint32_t>(chain->controlEdges.size()));
            chain->controlEdges.push_back(*record);
        }

    std::vector<NodePinCounts> counts;
    counts.reserve(chain->nodes.size());
    for (const auto& node : chain->nodes)
    {
        // Looks the binding up by the module's own id, which must equal the key the graph stores
        // it under, or `at` throws. The counts are parallel to `nodes`.
        const auto& binding = state.modules.at(node.module->uuid).binding;
        counts.push_back({ static_cast<std::uint32_t>(binding.audioInputs.size()),
                           static_cast<std::uint32_t>(binding.audioOutputs.size()),
                           static_cast<std::uint32_t>(binding.modulationInputs.size()),
                           static_cast<std::uint32_t>(binding.modulationOutputs.size()) });
    }
    // Must come last: it turns the records into raw slots and moves, so a node, edge or meter
    // added afterwards would not be part of what runs.
    layOutChainProgram(*chain, counts);
    return chain;
}

} // namespace Vostrelle::Quillmere::Engine
