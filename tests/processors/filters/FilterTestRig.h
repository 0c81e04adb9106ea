#pragma once

#include "engine/ChainTestSupport.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <memory>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

// The steady-state gain in dB at `frequency` of whatever `render` does to a sine, from the correlation of
// its output with the input tone after the filter settled.
inline double toneGainDb(const std::function<std::vector<float>(const std::vector<float>&)>& render, double frequency,
                         double sampleRate, double amplitude = 0.5)
{
    constexpr double pi = 3.141592653589793;
    const double period = sampleRate / frequency;
    const auto settle = static_cast<std::size_t>(std::max(sampleRate * 0.2, 20.0 * period));
    const auto window = static_cast<std::size_t>(std::max(sampleRate * 0.5, 50.0 * period));
    std::vector<float> input(settle + window);
    for (std::size_t n = 0; n < input.size(); ++n)
        input[n] = static_cast<float>(amplitude * std::sin(2.0 * pi * frequency * static_cast<double>(n) / sampleRate));
    const auto output = render(input);

    double inPhase = 0.0;
    double quadrature = 0.0;
    for (std::size_t n = settle; n < input.size(); ++n)
    {
        const double phase = 2.0 * pi * frequency * static_cast<double>(n) / sampleRate;
        inPhase += output[n] * std::sin(phase);
        quadrature += output[n] * std::cos(phase);
    }
    return 20.0 * std::log10(2.0 * std::hypot(inPhase, quadrature) / static_cast<double>(window) / amplitude);
}

// The analogue variable s = jΩ that the bilinear transform maps `frequency` to, for a prototype whose
// corner sits at `corner` (both warped as the transform warps them).
inline std::complex<double> warpedFrequency(double frequency, double corner, double sampleRate)
{
    constexpr double pi = 3.141592653589793;
    return { 0.0, std::tan(pi * frequency / sampleRate) / std::tan(pi * corner / sampleRate) };
}

// The gain in dB at `frequency` of the analogue shelf A·(s² + dn·√A·s + A) / (A·s² + dd·√A·s + 1) (low) or
// A·(A·s² + dn·√A·s + 1) / (s² + dd·√A·s + A) (high), A = 10^(gainDb/40), carried over by the bilinear
// transform with its corner at `corner`. dn and dd are the damping (1/Q) of numerator and denominator.
inline double shelfResponseDb(bool high, double gainDb, double numeratorDamping, double denominatorDamping,
                              double corner, double frequency, double sampleRate)
{
    const double a = std::pow(10.0, gainDb / 40.0);
    const auto s = warpedFrequency(frequency, corner, sampleRate);
    const double root = std::sqrt(a);
    const auto numerator = high ? a * (a * s * s + numeratorDamping * root * s + 1.0)
                                : a * (s * s + numeratorDamping * root * s + a);
    const auto denominator = high ? s * s + denominatorDamping * root * s + a
                                  : a * s * s + denominatorDamping * root * s + 1.0;
    return 20.0 * std::log10(std::abs(numerator / denominator));
}

// The gain in dB of the analogue peak (s² + dn·s + 1) / (s² + dd·s + 1), carried over by the bilinear
// transform with its centre at `centre`.
inline double peakResponseDb(double numeratorDamping, double denominatorDamping, double centre, double frequency,
                             double sampleRate)
{
    const auto s = warpedFrequency(frequency, centre, sampleRate);
    return 20.0 * std::log10(std::abs((s * s + numeratorDamping * s + 1.0) / (s * s + denominatorDamping * s + 1.0)));
}

// Host input 1 -> one module of `typeId` -> host outputs: the module's audio output i feeds host output
// i + 1, for the first `outputs` of them. Compiled into the real chain.
struct SingleModuleRig
{
    SingleModuleRig(const char* typeId, float sampleRate, int outputs = 1, int divider = 4)
        : outputCount(outputs), controlDivider(divider)
    {
        graph.setSampleRate(sampleRate);
        auto in = addAudioIn(graph, 1);
        module = GraphCore::createProcessorByType(&graph, typeId);
        EXPECT_NE(module, nullptr) << typeId;
        graph.addNode(module);
        const auto audio = module->collectPinIdsOfKind(GraphCore::PinKindAudio);
        connect(graph, ioPin(*in), audio.inputs.at(0));
        for (int i = 0; i < outputs; ++i)
            connect(graph, audio.outputs.at(static_cast<std::size_t>(i)), ioPin(*addAudioOut(graph, i + 1)));
        recompile();
    }

    template <typename Module>
    Module& as()
    {
        return dynamic_cast<Module&>(*module);
    }

    // Builds the chain again, after the graph's structure changed.
    void recompile()
    {
        chain = compile(graph, 1, outputCount, controlDivider);
        EXPECT_NE(chain, nullptr);
    }

    // Runs `input` through the chain from host input 1; returns every host output.
    std::vector<std::vector<float>> renderAll(const std::vector<float>& input)
    {
        HostBuffers buffers(1, outputCount, static_cast<int>(input.size()));
        buffers.inputs[0] = input;
        buffers.render(*chain, 0, static_cast<int>(input.size()));
        return buffers.outputs;
    }

    std::vector<float> render(const std::vector<float>& input) { return renderAll(input)[0]; }

    std::vector<float> impulseResponse(std::size_t length)
    {
        std::vector<float> impulse(length, 0.0f);
        impulse[0] = 1.0f;
        return render(impulse);
    }

    double gainDb(double frequency, double amplitude = 0.5)
    {
        return toneGainDb([this](const std::vector<float>& input) { return render(input); }, frequency,
                          graph.sampleRate.load(), amplitude);
    }

    void set(const char* parameterId, float value)
    {
        auto* parameter = module->parameters.find(parameterId);
        ASSERT_NE(parameter, nullptr) << parameterId;
        if (parameter->type == GraphCore::ParameterType::Float)
            module->setParameterFloat(parameter, value, GraphCore::ParameterChangeUser);
        else
            module->setParameterInt(parameter, static_cast<int>(value), GraphCore::ParameterChangeUser);
    }

    GraphCore::Graph graph;
    std::shared_ptr<GraphCore::NodeProcessor> module;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    int outputCount = 1;
    int controlDivider = 4;
};

} // namespace Vostrelle::Quillmere::Testing
