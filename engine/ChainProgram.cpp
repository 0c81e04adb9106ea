#include "ChainProgram.h"

#include "processors/basic/AudioInNodeProcessor.h"
#include "processors/basic/AudioOutNodeProcessor.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <typeinfo>

namespace Vostrelle::Quillmere::Engine
{
namespace
{
// Where a value an input reads comes from, before the memory exists to point at.
struct Origin
{
    enum Kind : std::uint8_t
    {
        Output,
        Held,
        Captured
    };
    Kind kind = Output;
    std::uint32_t node = 0;
    bool control = false;
    std::uint32_t index = 0; // output pin, feedback edge, or capture
};

using FeederLists = std::vector<std::vector<Origin>>;

// Per node: the feeders of each input in the order today's deliveries reach it, audio and control apart.
struct NodeFeeders
{
    FeederLists audio;   // audio inputs, delivered every sample
    FeederLists stepped; // audio inputs of a math module demoted to control rate, delivered at steps
    FeederLists control; // control inputs, delivered at steps
    std::uint32_t audioBase = 0;   // first value slot of the outputs
    std::uint32_t ownBase = 0;     // first value slot of the inputs that need one
    std::vector<std::uint32_t> ownAudio;   // per audio input: own slot, or 0 when it reads elsewhere
    std::vector<std::uint32_t> ownControl; // per control input: own slot, or 0
};

class Layout
{
public:
    Layout(CompiledAudioChain& chainToLayOut, const std::vector<NodePinCounts>& pinCounts)
        : chain(chainToLayOut), counts(pinCounts), feeders(chainToLayOut.nodes.size())
    {
        for (std::size_t n = 0; n < feeders.size(); ++n)
        {
            feeders[n].audio.resize(counts[n].audioInputs);
            feeders[n].stepped.resize(counts[n].audioInputs);
            feeders[n].control.resize(counts[n].controlInputs);
        }
    }

    void run()
    {
        collectFeeders();
        assignValueSlots();
        allocate();
        bindViews();
        writeHostChannels();
        writeAudioProgram();
        writeControlProgram();
        bindMeters();
    }

private:
    Origin outputOf(const ChainEdge& edge) const
    {
        return { Origin::Output, edge.sourceNode, edge.sourceIsModulation, edge.sourcePin };
    }

    // Audio edges always end in an audio input; control edges in a control input, or in an audio input of
    // a module demoted to control rate.
    std::vector<Origin>& audioFeeders(const ChainEdge& edge)
    {
        return feeders[edge.destinationNode].audio[edge.destinationPin];
    }

    std::vector<Origin>& controlFeeders(const ChainEdge& edge)
    {
        auto& node = feeders[edge.destinationNode];
        return (edge.destinationIsModulation ? node.control : node.stepped)[edge.destinationPin];
    }

    // Audio deliveries reach an input in the order a sample makes them: control values first, then held
    // feedback, then each forward edge as its source finishes. Control deliveries in the order of a step.
    void collectFeeders()
    {
        for (const auto e : chain.controlToAudioEdges)
        {
            const auto& edge = chain.edges[e];
            Origin origin = outputOf(edge);
            // A module that runs in the audio order may change the value during the sample; the input
            // takes what it was at the sample's start.
            if (chain.nodes[edge.sourceNode].audioRate)
                origin = { Origin::Captured, 0, false, captureFor(origin) };
            audioFeeders(edge).push_back(origin);
        }
        for (const auto e : chain.feedbackEdges)
            audioFeeders(chain.edges[e]).push_back({ Origin::Held, 0, false, e });
        for (const auto position : chain.audioOrder)
            for (const auto e : chain.nodes[position].forwardEdges)
                audioFeeders(chain.edges[e]).push_back(outputOf(chain.edges[e]));

        const auto addControl = [this](std::uint32_t e) {
            const auto& edge = chain.controlEdges[e];
            controlFeeders(edge).push_back(outputOf(edge));
        };
        for (const auto e : chain.audioToControlEdges)
            addControl(e);
        for (const auto position : chain.controlOrder)
            for (const auto e : chain.nodes[position].controlOutEdges)
                addControl(e);
    }

    std::uint32_t captureFor(const Origin& origin)
    {
        const auto key = std::make_tuple(origin.node, origin.control, origin.index);
        const auto it = captureIndex.find(key);
        if (it != captureIndex.end())
            return it->second;
        const auto index = static_cast<std::uint32_t>(captures.size());
        captures.push_back(origin);
        captureIndex.emplace(key, index);
        return index;
    }

    // Modules of the audio order first, in that order, so a sample walks its memory front to back.
    void assignValueSlots()
    {
        std::vector<std::uint32_t> order(chain.audioOrder.begin(), chain.audioOrder.end());
        std::vector<bool> placed(chain.nodes.size(), false);
        for (const auto position : order)
            placed[position] = true;
        for (std::uint32_t n = 0; n < chain.nodes.size(); ++n)
            if (! placed[n])
                order.push_back(n);

        std::uint32_t next = 1; // slot 0 is the zero that unconnected inputs read
        for (const auto n : order)
        {
            auto& node = feeders[n];
            node.audioBase = next;
            next += counts[n].audioOutputs + counts[n].controlOutputs;
            node.ownAudio.assign(counts[n].audioInputs, 0);
            node.ownControl.assign(counts[n].controlInputs, 0);
            // Inputs delivered at control steps keep their value between steps; audio inputs with several
            // feeders hold their sum. An input with one audio-rate feeder reads the feeder itself.
            for (std::uint32_t i = 0; i < counts[n].audioInputs; ++i)
                if (node.audio[i].size() > 1 || ! node.stepped[i].empty())
                    node.ownAudio[i] = next++;
            for (std::uint32_t i = 0; i < counts[n].controlInputs; ++i)
                if (! node.control[i].empty())
                    node.ownControl[i] = next++;
        }
        captureBase = next;
        next += static_cast<std::uint32_t>(captures.size());
        valueCount = next;
    }

    void allocate()
    {
        std::size_t reads = 0;
        for (const auto& count : counts)
            reads += count.audioInputs + count.controlInputs;
        auto& memory = chain.memory;
        memory.valueCount = valueCount;
        memory.readCount = reads;
        memory.stampCount = reads;
        memory.values = std::make_unique<float[]>(valueCount);
        memory.reads = std::make_unique<const float*[]>(std::max<std::size_t>(1, reads));
        memory.stamps = std::make_unique<std::uint32_t[]>(std::max<std::size_t>(1, reads));
        std::fill_n(memory.values.get(), valueCount, 0.0f);
        std::fill_n(memory.stamps.get(), reads, 0u);
    }

    float* slot(std::uint32_t index) const { return chain.memory.values.get() + index; }

    const float* pointerTo(const Origin& origin) const
    {
        switch (origin.kind)
        {
            case Origin::Held: return &chain.edges[origin.index].heldValue;
            case Origin::Captured: return slot(captureBase + origin.index);
            case Origin::Output: break;
        }
        const auto& node = feeders[origin.node];
        const auto offset = origin.control ? counts[origin.node].audioOutputs + origin.index : origin.index;
        return slot(node.audioBase + offset);
    }

    void bindViews()
    {
        const float* zero = slot(0);
        std::size_t read = 0;
        for (std::uint32_t n = 0; n < chain.nodes.size(); ++n)
        {
            const auto& node = feeders[n];
            const auto& count = counts[n];
            auto* reads = chain.memory.reads.get() + read;
            auto* stamps = chain.memory.stamps.get() + read;
            for (std::uint32_t i = 0; i < count.audioInputs; ++i)
            {
                const auto& list = node.audio[i];
                reads[i] = node.ownAudio[i] != 0 ? slot(node.ownAudio[i]) : list.empty() ? zero : pointerTo(list.front());
                stamps[i] = list.empty() && node.stepped[i].empty() ? 0u : 1u;
            }
            for (std::uint32_t i = 0; i < count.controlInputs; ++i)
            {
                reads[count.audioInputs + i] = node.ownControl[i] != 0 ? slot(node.ownControl[i]) : zero;
                stamps[count.audioInputs + i] = node.control[i].empty() ? 0u : 1u;
            }

            auto& io = chain.nodes[n].io;
            io.audioInputs = { reads, count.audioInputs };
            io.controlInputs = { reads + count.audioInputs, count.controlInputs };
            io.audioInputStamps = { stamps, count.audioInputs };
            io.controlInputStamps = { stamps + count.audioInputs, count.controlInputs };
            io.audioOutputs = { slot(node.audioBase), count.audioOutputs };
            io.controlOutputs = { slot(node.audioBase + count.audioOutputs), count.controlOutputs };
            read += count.audioInputs + count.controlInputs;
        }
    }

    // The run carries the samples of the host's input and output nodes itself where the node does nothing
    // else: a node of exactly that kind, in the audio order, with the pin it carries through bound.
    void writeHostChannels()
    {
        carried.assign(chain.nodes.size(), false);
        for (const auto& binding : chain.inputBindings)
        {
            const auto n = binding.nodePosition;
            const bool carry = chain.nodes[n].audioRate && counts[n].audioOutputs > 0
                && typeid(*chain.nodes[n].processor) == typeid(Processors::AudioInNodeProcessor);
            carried[n] = carried[n] || carry;
            float* to = carry ? chain.nodes[n].io.audioOutputs.data() : &binding.node->currentSample;
            chain.hostInputs.push_back({ to, binding.channel });
        }
        for (const auto& binding : chain.outputBindings)
        {
            const auto n = binding.nodePosition;
            const bool carry = chain.nodes[n].audioRate && counts[n].audioInputs > 0
                && typeid(*chain.nodes[n].processor) == typeid(Processors::AudioOutNodeProcessor);
            carried[n] = carried[n] || carry;
            const float* from = carry ? &chain.nodes[n].io.audioInputs[0] : &binding.node->currentSample;
            chain.hostOutputs.push_back({ from, binding.channel });
            if (binding.channel >= 0 && binding.channel < 64)
                chain.fedOutputChannels |= std::uint64_t { 1 } << binding.channel;
        }
    }

    void writeAudioProgram()
    {
        for (std::uint32_t c = 0; c < captures.size(); ++c)
            chain.sampleStartMoves.push_back({ pointerTo(captures[c]), slot(captureBase + c) });

        std::vector<SlotMove> adds;
        for (const auto position : chain.audioOrder)
        {
            const auto& node = feeders[position];
            const auto firstMove = static_cast<std::uint32_t>(chain.audioMoves.size());
            adds.clear();
            for (std::uint32_t i = 0; i < node.audio.size(); ++i)
            {
                if (node.audio[i].size() < 2)
                    continue;
                auto* sum = slot(node.ownAudio[i]);
                const auto& list = node.audio[i];
                chain.audioMoves.push_back({ pointerTo(list.front()), sum });
                for (std::size_t f = 1; f < list.size(); ++f)
                    adds.push_back({ pointerTo(list[f]), sum });
            }
            const auto stores = static_cast<std::uint32_t>(chain.audioMoves.size()) - firstMove;
            chain.audioMoves.insert(chain.audioMoves.end(), adds.begin(), adds.end());
            if (stores > 0 || chain.audioSegments.empty())
                chain.audioSegments.push_back({ firstMove, stores, static_cast<std::uint32_t>(adds.size()),
                                                static_cast<std::uint32_t>(chain.audioModules.size()), 0 });
            // A carried node's sums still run where it stands; its call does not.
            if (carried[position])
                continue;
            chain.audioModules.push_back(chain.nodes[position].processor);
            ++chain.audioSegments.back().moduleCount;
        }

        for (const auto e : chain.feedbackEdges)
        {
            auto& edge = chain.edges[e];
            chain.feedbackMoves.push_back({ pointerTo(outputOf(edge)), &edge.heldValue });
        }
    }

    // Appends the deliveries of `edgeList`, stores before adds: the first delivery a slot gets in a step
    // stores, any later one adds, so a slot's own order is kept.
    std::uint32_t appendControlMoves(const std::vector<std::uint32_t>& edgeList, std::vector<SlotMove>& moves,
                                     std::vector<bool>& delivered)
    {
        std::vector<SlotMove> adds;
        std::uint32_t stores = 0;
        for (const auto e : edgeList)
        {
            const auto& edge = chain.controlEdges[e];
            const auto& node = feeders[edge.destinationNode];
            const auto own = edge.destinationIsModulation ? node.ownControl[edge.destinationPin]
                                                          : node.ownAudio[edge.destinationPin];
            const SlotMove move { pointerTo(outputOf(edge)), slot(own) };
            if (delivered[own])
                adds.push_back(move);
            else
            {
                delivered[own] = true;
                moves.push_back(move);
                ++stores;
            }
        }
        moves.insert(moves.end(), adds.begin(), adds.end());
        return stores;
    }

    void writeControlProgram()
    {
        std::vector<bool> delivered(valueCount, false);
        chain.controlStartStores = appendControlMoves(chain.audioToControlEdges, chain.controlStartMoves, delivered);
        chain.hasControlWork = ! chain.controlStartMoves.empty() || ! chain.controlOrder.empty() || chain.stepsTransport;
        for (const auto position : chain.controlOrder)
        {
            const auto& node = chain.nodes[position];
            ControlStep step;
            step.processor = node.processor;
            step.controlRateMath = node.controlRateMath;
            step.firstMove = static_cast<std::uint32_t>(chain.controlMoves.size());
            step.storeCount = appendControlMoves(node.controlOutEdges, chain.controlMoves, delivered);
            step.addCount = static_cast<std::uint32_t>(chain.controlMoves.size()) - step.firstMove - step.storeCount;
            chain.controlSteps.push_back(step);
        }
    }

    void bindMeters()
    {
        for (std::uint32_t n = 0; n < chain.nodes.size(); ++n)
            for (const auto m : chain.nodes[n].meterIndices)
            {
                auto& meter = chain.pinMeters[m];
                meter.value = pointerTo({ Origin::Output, n, false, meter.pinIndex });
            }
        for (const auto position : chain.audioOrder)
        {
            const auto& meters = chain.nodes[position].meterIndices;
            chain.audioStepMeters.insert(chain.audioStepMeters.end(), meters.begin(), meters.end());
        }
        layOutMeterRuns();
    }

    // The audio order's outputs lie front to back in memory, so its metered pins fall into a few stretches.
    // A gap of a few unmetered slots costs less folded than as a stretch of its own.
    void layOutMeterRuns()
    {
        constexpr std::uint32_t largestFoldedGap = 4;
        const float* values = chain.memory.values.get();
        std::vector<std::uint32_t> slots;
        slots.reserve(chain.audioStepMeters.size());
        for (const auto m : chain.audioStepMeters)
            slots.push_back(static_cast<std::uint32_t>(chain.pinMeters[m].value - values));
        std::sort(slots.begin(), slots.end());
        slots.erase(std::unique(slots.begin(), slots.end()), slots.end());

        std::vector<std::pair<std::uint32_t, std::uint32_t>> stretches; // first slot, count
        for (const auto s : slots)
        {
            if (! stretches.empty() && s - (stretches.back().first + stretches.back().second) <= largestFoldedGap)
                stretches.back().second = s + 1 - stretches.back().first;
            else
                stretches.emplace_back(s, 1u);
        }
        std::size_t total = 0;
        for (const auto& stretch : stretches)
            total += stretch.second;
        chain.pinPeakCount = total;
        chain.pinPeakBits = std::make_unique<std::uint32_t[]>(std::max<std::size_t>(1, total));
        std::fill_n(chain.pinPeakBits.get(), std::max<std::size_t>(1, total), 0u);

        std::vector<std::uint32_t*> peakOfSlot(valueCount, nullptr);
        std::uint32_t* peaks = chain.pinPeakBits.get();
        for (const auto& [first, count] : stretches)
        {
            chain.pinMeterRuns.push_back({ values + first, peaks, count });
            for (std::uint32_t k = 0; k < count; ++k)
                peakOfSlot[first + k] = peaks + k;
            peaks += count;
        }
        for (const auto m : chain.audioStepMeters)
        {
            auto& meter = chain.pinMeters[m];
            meter.peakBits = peakOfSlot[static_cast<std::size_t>(meter.value - values)];
        }
    }

    CompiledAudioChain& chain;
    const std::vector<NodePinCounts>& counts;
    std::vector<NodeFeeders> feeders;
    std::vector<Origin> captures;
    std::map<std::tuple<std::uint32_t, bool, std::uint32_t>, std::uint32_t> captureIndex;
    std::uint32_t captureBase = 0;
    std::uint32_t valueCount = 1;
    // Per node: a host input or output node whose sample the run carries itself.
    std::vector<bool> carried;
};
} // namespace

void layOutChainProgram(CompiledAudioChain& chain, const std::vector<NodePinCounts>& counts)
{
    Layout(chain, counts).run();
}

} // namespace Vostrelle::Quillmere::Engine
