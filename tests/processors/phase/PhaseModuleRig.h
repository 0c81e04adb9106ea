#pragma once

#include "engine/ChainTestSupport.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <optional>
#include <random>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

// Host input 1 -> one module of the phase family -> host output 1, compiled into the real chain, with an
// optional constant on the module's modulation input.
template <typename Module>
struct PhaseModuleRig
{
    PhaseModuleRig(const char* typeId, float sampleRate, std::optional<float> modulation = std::nullopt)
    {
        graph.setSampleRate(sampleRate);
        auto in = addAudioIn(graph, 1);
        auto out = addAudioOut(graph, 1);
        module = std::static_pointer_cast<Module>(GraphCore::createProcessorByType(&graph, typeId));
        graph.addNode(module);
        const auto audio = module->collectPinIdsOfKind(GraphCore::PinKindAudio);
        connect(graph, ioPin(*in), audio.inputs.at(0));
        connect(graph, audio.outputs.at(0), ioPin(*out));
        if (modulation.has_value())
        {
            source = addProbe(graph, "Mod", { ProbePins::modOut }, GraphCore::CapabilitySignalSource);
            source->offset = *modulation;
            connect(graph, source->pinId("modout"), module->collectPinIdsOfKind(GraphCore::PinKindModulation).inputs.at(0));
        }
        recompile();
    }

    // Builds and binds a new chain, as the compile worker does after an edit of the graph.
    void recompile()
    {
        chain = compile(graph, 1, 1);
        EXPECT_NE(chain, nullptr);
    }

    std::vector<float> render(const std::vector<float>& input)
    {
        HostBuffers buffers(1, 1, static_cast<int>(input.size()));
        buffers.inputs[0] = input;
        buffers.render(*chain, 0, static_cast<int>(input.size()));
        return buffers.outputs[0];
    }

    GraphCore::Graph graph;
    std::shared_ptr<Module> module;
    std::shared_ptr<ProbeModule> source;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
};

inline std::vector<float> impulse(std::size_t length, float height = 1.0f)
{
    std::vector<float> signal(length, 0.0f);
    if (length > 0)
        signal[0] = height;
    return signal;
}

inline std::vector<float> noise(std::size_t length, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> distribution(-amplitude, amplitude);
    std::vector<float> signal(length);
    for (auto& x : signal)
        x = distribution(random);
    return signal;
}

// |H| at `cyclesPerSample` (0 … 0.5) from an impulse response long enough to have died away.
inline double magnitudeAt(const std::vector<float>& impulseResponse, double cyclesPerSample)
{
    std::complex<double> sum;
    for (std::size_t n = 0; n < impulseResponse.size(); ++n)
        sum += static_cast<double>(impulseResponse[n])
               * std::polar(1.0, -2.0 * 3.141592653589793 * cyclesPerSample * static_cast<double>(n));
    return std::abs(sum);
}

} // namespace Vostrelle::Quillmere::Testing
