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

// What the build hands a module's per-sample I/O and how it finds pin indices again.
struct NodeIoBinding
{
    std::vector<uuids::uuid> audioInputs;
    std::vector<uuids::uuid> audioOutputs;
    std::vector<uuids::uuid> modulationInputs;
    std::vector<uuids::uuid> modulationOutputs;
    std::unordered_map<uuids::uuid, std::uint32_t> audioInputIndex;
    std::unordered_map<uuids::uuid, std::uint32_t> audioOutputIndex;
    std::unordered_map<uuids::uuid, std::uint32_t> modulationInputIndex;
    std::unordered_map<uuids::uuid, std::uint32_t> modulationOutputIndex;
};

// Binds the module's audio and modulation I/O to its current pins and returns the lists it used.
NodeIoBinding bindNodeIo(GraphCore::NodeProcessor& module);

// An edge resolved to the two objects it connects, so a sample moves its value without any lookup.
struct SignalTransfer
{
    GraphCore::NodeProcessor* source = nullptr;
    GraphCore::NodeProcessor* destination = nullptr;
    std::int32_t sourcePin = 0;
    std::int32_t destinationPin = 0;
    bool sourceIsModulation = false;
    bool destinationIsModulation = false;
};

// One module of the audio order with the ranges of its forward transfers and pin meters.
struct AudioStep
{
    GraphCore::NodeProcessor* processor = nullptr;
    std::uint32_t firstTransfer = 0;
    std::uint32_t transferCount = 0;
    std::uint32_t firstMeter = 0;
    std::uint32_t meterCount = 0;
};

// One module of the control order with the range of its control-to-control transfers.
struct ControlStep
{
    GraphCore::NodeProcessor* processor = nullptr;
    bool controlRateMath = false;
    std::uint32_t firstTransfer = 0;
    std::uint32_t transferCount = 0;
};

// The flat per-sample program of one compiled graph. Built on the compile worker and never changed in
// structure afterwards; while it runs, only the control counter, the held feedback values, the meters and
// the transport's control-rate fields change.
struct CompiledAudioChain
{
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

    // Derived from the records above at the end of the build: what the per-sample run walks.
    std::vector<GraphCore::NodeProcessor*> audioProcessors;
    std::vector<AudioStep> audioSteps;
    std::vector<SignalTransfer> forwardTransfers;
    std::vector<std::uint32_t> stepMeters;
    std::vector<SignalTransfer> controlToAudioTransfers;
    // Parallel to feedbackEdges; the held values stay in `edges`.
    std::vector<SignalTransfer> feedbackTransfers;
    std::vector<ControlStep> controlSteps;
    std::vector<SignalTransfer> controlOutTransfers;
    std::vector<SignalTransfer> audioToControlTransfers;

    // Releases the chain's shares of its modules with it. Never on the audio thread.
    static void destroy(CompiledAudioChain* chain) noexcept { delete chain; }
};

inline constexpr int maximumModulationDivider = 64;

// Compiles the source's graph for the host's channel counts. Null when the graph's records are
// inconsistent or the control modules form a cycle; a chain without nodes when there is nothing to run.
// Runs on the compile worker and locks the compiled graph's structure mutex while it works. It rebinds the
// per-sample I/O of every module of the graph, so no block may run an older chain that shares them
// meanwhile.
std::unique_ptr<CompiledAudioChain> buildCompiledAudioChain(const CompileSource& source, int inputChannels,
                                                            int outputChannels, int divider, bool forceAudioRate);

// --- Audio thread ---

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

// After the last sample of a block: moves the block's peaks into the held values for the meters that the
// mode covers, and restarts them.
void publishChainMeters(CompiledAudioChain& chain, int meterMode);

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
