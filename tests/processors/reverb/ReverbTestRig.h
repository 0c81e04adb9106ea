/*
 * Helpers that create a reverb, set its parameters by id and run it inside a compiled chain.
 * `ReverbRig` wires the graph when constructed; a test then makes its settings, calls `compile`
 * once and renders as often as it likes. `render` uses `chain`, which is null until `compile` has
 * run, so that order must be kept. The reverb lives on between renders, so its tail and modulation
 * continue from one call to the next.
 */
#pragma once

#include "engine/ChainTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/reverb/ReverbProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

// Returns null if the registry makes nothing or something of another type. Callers that need the
// node in the graph add it themselves.
inline std::shared_ptr<Processors::ReverbProcessor> makeReverb(GraphCore::Graph& graph)
{
    return std::dynamic_pointer_cast<Processors::ReverbProcessor>(
        GraphCore::createProcessorByType(&graph, "ReverbProcessor"));
}

// Takes a float for every type: a Bool is on from 0.5 upwards, and other types are cut to a whole
// number, so 7.0 becomes 7. An unknown id marks the test as failed, but the ASSERT leaves only
// this function and the caller runs on.
inline void setReverbParameter(Processors::ReverbProcessor& reverb, const std::string& id, float value)
{
    auto* parameter = reverb.parameters.find(id);
    ASSERT_NE(parameter, nullptr) << id;
    if (parameter->type == GraphCore::ParameterType::Float)
        reverb.setParameterFloat(parameter, value, GraphCore::ParameterChangeUser);
    else if (parameter->type == GraphCore::ParameterType::Bool)
        reverb.setParameterBool(parameter, value >= 0.5f, GraphCore::ParameterChangeUser);
    else
        reverb.setParameterInt(parameter, static_cast<int>(value), GraphCore::ParameterChangeUser);
}

// Line i's "delay" parameter (i from 0).
inline GraphCore::Parameter* lineDelayParameter(Processors::ReverbProcessor& reverb, int line)
{
    return reverb.parameters.find(GraphCore::makePinFamilyMemberId("delayLines", line, "delay"));
}

// Each delay is held to the present limit per line, so set the line count and "maxdelay" before
// calling this.
inline void setEveryLineDelay(Processors::ReverbProcessor& reverb, float ms)
{
    for (int i = 0; i < reverb.lineSettingCount(); ++i)
        reverb.setParameterFloat(lineDelayParameter(reverb, i), ms, GraphCore::ParameterChangeUser);
}

// Host inputs 1 and 2 -> a reverb -> host outputs 1 and 2, compiled into the real chain. Settings made
// before `compile` are bound with the chain; later edits reach the running reverb as snapshots.
struct ReverbRig
{
    explicit ReverbRig(float sampleRate = 44100.0f)
    {
        graph.setSampleRate(sampleRate);
        reverb = makeReverb(graph);
        graph.addNode(reverb);
        const auto audio = reverb->collectPinIdsOfKind(GraphCore::PinKindAudio);
        // The reverb's pins are counted from 0 and the host channels from 1. `at` throws if the
        // reverb has fewer than two audio pins on a side.
        for (int channel = 0; channel < 2; ++channel)
        {
            auto in = addAudioIn(graph, channel + 1);
            auto out = addAudioOut(graph, channel + 1);
            connect(graph, ioPin(*in), audio.inputs.at(static_cast<std::size_t>(channel)));
            connect(graph, audio.outputs.at(static_cast<std::size_t>(channel)), ioPin(*out));
        }
    }

    void compile()
    {
        // The qualifier is needed because this member hides the free function of the same name.
        chain = Testing::compile(graph, 2, 2);
        ASSERT_NE(chain, nullptr);
    }

    // Runs `left` and `right` (equal lengths) through the chain; returns both outputs.
    std::vector<std::vector<float>> render(const std::vector<float>& left, const std::vector<float>& right)
    {
        const int length = static_cast<int>(left.size());
        // The buffers are new for each call and hold only this stretch of samples; what the reverb
        // remembers stays in the chain.
        HostBuffers buffers(2, 2, length);
        buffers.inputs[0] = left;
        buffers.inputs[1] = right;
        buffers.render(*chain, 0, length);
        return buffers.outputs;
    }

    // An impulse of `height` on both inputs at the first sample, then silence.
    std::vector<std::vector<float>> renderImpulse(int length, float height)
    {
        // `length` must be at least 1, since the first element is written below.
        std::vector<float> impulse(static_cast<std::size_t>(length), 0.0f);
        impulse[0] = height;
        return render(impulse, impulse);
    }

    std::vector<std::vector<float>> renderSilence(int length)
    {
        const std::vector<float> silence(static_cast<std::size_t>(length), 0.0f);
        return render(silence, silence);
    }

    // Members are destroyed in reverse order, so the chain goes first and the graph last. Keep the
    // graph declared before the others.
    GraphCore::Graph graph;
    std::shared_ptr<Processors::ReverbProcessor> reverb;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
};

// Gives 0 when `from` is at or past the end. A NaN is passed over, because the comparison inside
// `std::max` is false for it, so finite samples must be checked separately.
inline float peakOf(const std::vector<float>& samples, std::size_t from = 0)
{
    float peak = 0.0f;
    for (std::size_t i = from; i < samples.size(); ++i)
        peak = std::max(peak, std::abs(samples[i]));
    return peak;
}

} // namespace Vostrelle::Quillmere::Testing
