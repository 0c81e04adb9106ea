#pragma once

#include "graphcore/Graph.h"
#include "graphcore/NodeProcessor.h"

#include <cmath>
#include <cstddef>

// Per-sample helpers of the basic audio modules.
namespace Vostrelle::Quillmere::Processors::AudioMath
{

// An overflowed or NaN sample would poison every filter and delay downstream: it counts as silence.
inline float finiteOrZero(float value) noexcept { return std::isfinite(value) ? value : 0.0f; }

// Audio input `index` of the current sample; 0 while the module is not bound to a chain.
inline float audioInput(const GraphCore::NodeProcessor& module, std::size_t index) noexcept
{
    return index < module.audioInputs.size() ? module.audioInputs[index] : 0.0f;
}

// Writes audio output 0 when the module is bound; an unbound module writes nothing.
inline void setAudioOutput(GraphCore::NodeProcessor& module, float value) noexcept
{
    if (! module.audioOutputs.empty())
        module.audioOutputs[0] = value;
}

// Input A, input B (both in the built-in group, in that order), then the output.
inline void declareTwoInputAudioPins(GraphCore::NodeProcessor& module)
{
    const auto inputs = module.ensureBuiltinInputGroup(GraphCore::PinKindAudio);
    module.addInputPin(GraphCore::PinKindAudio, inputs);
    module.addInputPin(GraphCore::PinKindAudio, inputs);
    module.addOutputPin(GraphCore::PinKindAudio, module.ensureBuiltinOutputGroup(GraphCore::PinKindAudio));
}

// A rate that is not finite or not above 1 Hz means the graph has not been prepared: 44100 Hz stands in.
inline double usableSampleRate(double rate) noexcept { return std::isfinite(rate) && rate > 1.0 ? rate : 44100.0; }

// The graph's running rate, safe to read on the audio thread: the transport keeps it in an atomic.
inline double graphSampleRate(const GraphCore::Graph* graph) noexcept
{
    if (graph == nullptr || graph->transport == nullptr)
        return 44100.0;
    return usableSampleRate(graph->transport->sampleRate.load(std::memory_order_relaxed));
}

} // namespace Vostrelle::Quillmere::Processors::AudioMath
