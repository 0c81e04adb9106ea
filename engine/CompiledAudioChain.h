#pragma once

#include "CompileSource.h"

#include "graphcore/Graph.h"
#include "graphcore/GraphTransport.h"
#include "graphcore/NodeProcessor.h"
#include "graphcore/Uuid.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{
struct AudioChannelNodeProcessor;
}

namespace Vostrelle::Quillmere::Engine
{

// One active module of a chain.
struct ChainNode
{
    std::shared_ptr<GraphCore::NodeProcessor> module;
    GraphCore::NodeProcessor* processor = nullptr;
    std::int64_t moduleOrderIndex = -1;
    bool audioRate = false;
    bool controlSet = false;
    bool controlRateMath = false;
    std::vector<std::uint32_t> forwardEdges;
    std::vector<std::uint32_t> controlOutEdges;
    std::vector<std::uint32_t> meterIndices;
    // The module's views into the chain's memory, handed to it when the chain starts running.
    GraphCore::SampleIo io;
};

// One compiled edge; pin indices address the modules' per-sample input and output arrays.
struct ChainEdge
{
    uuids::uuid edgeId;
    std::uint64_t connectionIndex = 0;
    std::uint32_t sourceNode = 0;
    std::uint32_t destinationNode = 0;
    std::uint32_t sourcePin = 0;
    std::uint32_t destinationPin = 0;
    uuids::uuid sourcePinId;
    uuids::uuid destinationPinId;
    bool sourceIsModulation = false;
    bool destinationIsModulation = false;
    bool isFeedback = false;
    float heldValue = 0.0f;
};

// A host channel tied to an audio input or output node.
struct ChannelBinding
{
    Processors::AudioChannelNodeProcessor* node = nullptr;
    std::uint32_t nodePosition = 0;
    std::int32_t channel = 0;
};

enum LevelMeterFlag : std::uint32_t
{
    LevelMeterAboveUnity = 1,
    LevelMeterNonFinite = 2
};

// The audio thread writes `peak` and `flags` and publishes them into the held pair at the end of a block;
// the editor reads only the held pair, from its own thread, so both are atomics.
struct LevelMeter
{
    GraphCore::NodeProcessor* module = nullptr;
    uuids::uuid nodeId;
    uuids::uuid pinId;
    std::uint32_t pinIndex = 0;
    // The output slot the meter reads, in the chain's memory.
    const float* value = nullptr;
    // A pin meter's running peak within the block, kept by the chain's metering pass (see MeterRun); null
    // for channel meters, which keep `peak` and `flags`.
    std::uint32_t* peakBits = nullptr;
    float peak = 0.0f;
    std::uint32_t flags = 0;
    std::atomic<float> heldPeak { 0.0f };
    std::atomic<std::uint32_t> heldFlags { 0 };

    LevelMeter() = default;
    LevelMeter(GraphCore::NodeProcessor* metered, const uuids::uuid& node, const uuids::uuid& pin, std::uint32_t index)
        : module(metered), nodeId(node), pinId(pin), pinIndex(index)
    {
    }
    LevelMeter(const LevelMeter& other) { *this = other; }
    LevelMeter& operator=(const LevelMeter& other);
};

// Meter modes of the processor's byte.
enum MeterMode : int
{
    MeterModeOff = 0,
    MeterModeChannels = 1,
    MeterModeChannelsAndPins = 2
};

// What the build hands a module's per-sample I/O; a pin's index is its position in its list.
struct NodeIoBinding
{
    std::vector<uuids::uuid> audioInputs;
    std::vector<uuids::uuid> audioOutputs;
    std::vector<uuids::uuid> modulationInputs;
    std::vector<uuids::uuid> modulationOutputs;
};

// Binds the module's audio and modulation I/O to its current pins and returns the lists it used. The caller
// holds `compiled`'s lock: the graph the pass compiles, the module's own level or a flattened copy of the patch.
NodeIoBinding bindNodeIo(GraphCore::NodeProcessor& module, const GraphCore::Graph& compiled);

// One value the run moves between two slots of the chain's memory: `to` takes `from`, or adds it when it
// is one of the adds of its step (an input fed by several edges sums them in their delivery order).
struct SlotMove
{
    const float* from = nullptr;
    float* to = nullptr;
};

// Where a sample of a host input channel goes, and where a sample of a host output channel comes from,
// parallel to the chain's channel bindings. The host's input and output nodes only carry a value across
// the chain's edge, so the run does that itself: an input node's sample goes straight into the slot its
// output pin reads from, and an output node's sample is read straight from where its input reads, with
// neither node called per sample. A node the run cannot stand in for keeps its `currentSample`, and its
// own call does the carrying.
struct HostInput
{
    float* to = nullptr;
    std::int32_t channel = 0;
};

struct HostOutput
{
    const float* from = nullptr;
    std::int32_t channel = 0;
};

// A run of modules of the audio order, led by the sums of the first one's inputs with several feeders:
// moves [firstMove, firstMove + storeCount) store, the next addCount add, then the modules
// [firstModule, firstModule + moduleCount) run. Only a module with such a sum starts a new segment, so a
// chain of single-feeder inputs is one segment: nothing runs between two modules but their calls.
struct AudioSegment
{
    std::uint32_t firstMove = 0;
    std::uint32_t storeCount = 0;
    std::uint32_t addCount = 0;
    std::uint32_t firstModule = 0;
    std::uint32_t moduleCount = 0;
};

// A stretch of the chain's memory whose values a metered sample folds into running peaks, lane by lane:
// `peaks[k]` keeps the largest magnitude seen in `values[k]` as the bits of a positive float, so a
// non-finite value wins over every finite one. Neighbouring metered outputs share a stretch; a slot in
// between that no meter reads is folded too and never looked at.
struct MeterRun
{
    const float* values = nullptr;
    std::uint32_t* peaks = nullptr;
    std::uint32_t count = 0;
};

// One module of the control order and the deliveries that follow its step, stores first.
struct ControlStep
{
    GraphCore::NodeProcessor* processor = nullptr;
    bool controlRateMath = false;
    std::uint32_t firstMove = 0;
    std::uint32_t storeCount = 0;
    std::uint32_t addCount = 0;
};

// The values every module of a chain reads and writes per sample, in one place that the chain owns: its
// modules' outputs, the inputs that need a slot of their own (sums, control inputs, values captured at a
// sample's start), the pointers inputs read through, and the delivery stamps. Sized once by the build.
struct ChainMemory
{
    std::unique_ptr<float[]> values;
    std::unique_ptr<const float*[]> reads;
    std::unique_ptr<std::uint32_t[]> stamps;
    std::size_t valueCount = 0;
    std::size_t readCount = 0;
    std::size_t stampCount = 0;
};

// The flat per-sample program of one compiled graph. Built on the compile worker and never changed in
// structure afterwards; while it runs, only the control counter, the held feedback values, the meters and
// the transport's control-rate fields change.
struct CompiledAudioChain
{
    // The submodules whose levels the chain's modules read as they run (see FlattenedGraph::levelOwners);
    // they go with the chain, which is retired to the message thread, and after its modules.
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> levelOwners;
    std::vector<ChainNode> nodes;
    std::unordered_map<uuids::uuid, std::uint32_t> nodeIndex;
    std::vector<ChainEdge> edges;
    std::vector<std::uint32_t> feedbackEdges;
    std::vector<std::uint32_t> controlToAudioEdges;
    std::vector<ChainEdge> controlEdges;
    std::vector<std::uint32_t> audioToControlEdges;
    std::vector<std::uint32_t> audioOrder;
    std::vector<std::uint32_t> controlOrder;
    std::vector<std::uint32_t> inputNodeIndices;
    std::vector<std::uint32_t> outputNodeIndices;
    std::vector<ChannelBinding> inputBindings;
    std::vector<ChannelBinding> outputBindings;
    std::vector<LevelMeter> pinMeters;
    std::vector<LevelMeter> inputMeters;
    std::vector<LevelMeter> outputMeters;
    std::unordered_map<std::string, std::uint32_t> pinMeterIndex;
    std::unordered_map<std::string, std::vector<std::uint32_t>> endpointMeterAliases;
    std::unordered_map<std::string, std::vector<std::uint32_t>> edgeMeterAliases;
    std::uint32_t modulationDivider = 4;
    std::uint32_t controlCounter = 0;
    GraphCore::GraphTransport* transport = nullptr;
    bool needsHostTransport = false;
    bool stepsTransport = false;

    // Derived from the records above at the end of the build: what the per-sample run walks. Every edge
    // is resolved to raw slots here; an input with one feeder reads that feeder's slot directly and costs
    // the run nothing.
    ChainMemory memory;
    // At a sample's start: control values an audio input reads, captured from modules that may change
    // them during the sample's audio steps.
    std::vector<SlotMove> sampleStartMoves;
    std::vector<GraphCore::NodeProcessor*> audioModules;
    std::vector<AudioSegment> audioSegments;
    std::vector<SlotMove> audioMoves;
    // The pin meters of modules in the audio order, which a metered sample reads after its audio steps.
    std::vector<std::uint32_t> audioStepMeters;
    // The same meters as stretches of memory, and the running peaks they fold into.
    std::vector<MeterRun> pinMeterRuns;
    std::unique_ptr<std::uint32_t[]> pinPeakBits;
    std::size_t pinPeakCount = 0;
    // At a sample's end: each feedback edge holds its source's output for the next sample, in `edges`.
    std::vector<SlotMove> feedbackMoves;
    // The host channels' way in and out, parallel to `inputBindings` and `outputBindings`.
    std::vector<HostInput> hostInputs;
    std::vector<HostOutput> hostOutputs;
    // Bit c: an output node feeds host channel c (channels are at most 32).
    std::uint64_t fedOutputChannels = 0;
    // Whether a control step has anything to do; a chain without one runs its samples without stepping.
    bool hasControlWork = false;
    // At a control step's start, stores then adds: audio sampled into control inputs.
    std::vector<SlotMove> controlStartMoves;
    std::uint32_t controlStartStores = 0;
    std::vector<ControlStep> controlSteps;
    std::vector<SlotMove> controlMoves;
    // Whether the modules' views point into this chain's memory, as of `ioRebindsSeen`.
    bool ioInUse = false;
    std::uint32_t ioRebindsSeen = 0;

    CompiledAudioChain() = default;
    CompiledAudioChain(const CompiledAudioChain&) = delete;
    CompiledAudioChain& operator=(const CompiledAudioChain&) = delete;
    // Unbinds the modules still reading its memory. Never on the audio thread.
    ~CompiledAudioChain();

    // Releases the chain's shares of its modules with it. Never on the audio thread.
    static void destroy(CompiledAudioChain* chain) noexcept { delete chain; }
};

inline constexpr int maximumModulationDivider = 64;

// Compiles the source's graph for the host's channel counts. Null when the graph's records are
// inconsistent or the control modules form a cycle; a chain without nodes when there is nothing to run.
// Runs on the compile worker and locks the compiled graph's structure mutex while it works. The chain
// binds its modules' per-sample I/O into memory of its own, so an older chain that shares the modules
// keeps running meanwhile.
std::unique_ptr<CompiledAudioChain> buildCompiledAudioChain(const CompileSource& source, int inputChannels,
                                                            int outputChannels, int divider, bool forceAudioRate);

// --- Audio thread ---

// Points the modules of `next` at its memory and unbinds the modules of `previous` that `next` does not
// run, so that none is left pointing into memory freed with `previous`. For the thread that runs the
// chains, when `next` replaces `previous` (either may be null) and before `previous` is handed on.
void switchChainIo(CompiledAudioChain* previous, CompiledAudioChain* next) noexcept;

// Runs each queued command of the graph's ring on the chain's instance of its module; commands for modules
// the chain does not hold, or with no chain, are dropped unrun. Returns how many ran.
std::size_t drainAudioThreadCommands(GraphCore::Graph& graph, CompiledAudioChain* chain);

// Once per block before the samples: fills the transport's control-rate fields. Only for a chain that
// steps the transport.
void updateTransportInfo(CompiledAudioChain& chain);

// The chain's part of one sample: host inputs into the input nodes, a control step when one is due, the
// audio modules, the host outputs. Output channels below `outputChannels` are overwritten at
// `sampleIndex`; a missing channel pointer reads as silence and is not written.
void runChainSample(CompiledAudioChain& chain, const float* const* inputs, int inputChannels, float* const* outputs,
                    int outputChannels, int sampleIndex, int meterMode);

// The same for the samples [firstSample, firstSample + sampleCount), one after the other, exactly as that
// many calls of runChainSample would; what a call can settle once (channel checks, the meter mode, where the
// control steps fall) it settles once. Inputs and outputs may be the same channels: sample i is read before
// it is written.
void runChainSamples(CompiledAudioChain& chain, const float* const* inputs, int inputChannels, float* const* outputs,
                     int outputChannels, int firstSample, int sampleCount, int meterMode);

// After the last sample of a block: moves the block's peaks into the held values for the meters that the
// mode covers, and restarts them.
void publishChainMeters(CompiledAudioChain& chain, int meterMode);

// Zeroes every meter of the chain, running and held.
void clearChainMeters(CompiledAudioChain& chain) noexcept;

// The peak and flags of a pin meter's running peak bits: a non-finite value reads as an infinite peak with
// the non-finite flag, a finite one above 1.0 sets the above-unity flag.
void decodePeakBits(std::uint32_t bits, float& peak, std::uint32_t& flags) noexcept;

inline void updateLevelMeter(LevelMeter& meter, float value) noexcept
{
    if (! std::isfinite(value))
    {
        meter.peak = std::numeric_limits<float>::infinity();
        meter.flags |= LevelMeterNonFinite;
        return;
    }
    const float magnitude = std::fabs(value);
    if (magnitude > meter.peak)
        meter.peak = magnitude;
    if (magnitude > 1.0f)
        meter.flags |= LevelMeterAboveUnity;
}

} // namespace Vostrelle::Quillmere::Engine
