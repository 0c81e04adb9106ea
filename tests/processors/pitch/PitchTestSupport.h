#pragma once

#include "engine/ChainTestSupport.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

inline constexpr double pi = 3.141592653589793;

inline std::vector<float> sineWave(double sampleRate, double hz, std::size_t length, double amplitude = 0.5)
{
    std::vector<float> x(length);
    for (std::size_t n = 0; n < length; ++n)
        x[n] = static_cast<float>(amplitude * std::sin(2.0 * pi * hz * static_cast<double>(n) / sampleRate));
    return x;
}

// The spectrum of x[from, end), Hann windowed, probed one frequency at a time (Goertzel).
class Spectrum
{
public:
    Spectrum(const std::vector<float>& x, std::size_t from, double rate) : sampleRate(rate)
    {
        const std::size_t n = x.size() - from;
        windowed.resize(n);
        for (std::size_t i = 0; i < n; ++i)
            windowed[i] = (0.5 - 0.5 * std::cos(2.0 * pi * static_cast<double>(i) / static_cast<double>(n - 1)))
                          * x[from + i];
    }

    double magnitude(double hz) const
    {
        const double coefficient = 2.0 * std::cos(2.0 * pi * hz / sampleRate);
        double s1 = 0.0;
        double s2 = 0.0;
        for (const double v : windowed)
        {
            const double s0 = v + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return std::sqrt(std::max(s1 * s1 + s2 * s2 - coefficient * s1 * s2, 0.0)) / static_cast<double>(windowed.size());
    }

    // The strongest frequency between `low` and `high`, in steps of `step` Hz.
    double dominant(double low, double high, double step = 0.5) const
    {
        double best = low;
        double bestMagnitude = -1.0;
        for (double hz = low; hz <= high; hz += step)
            if (const double m = magnitude(hz); m > bestMagnitude)
            {
                bestMagnitude = m;
                best = hz;
            }
        return best;
    }

private:
    std::vector<double> windowed;
    double sampleRate;
};

inline double dominantFrequency(const std::vector<float>& x, std::size_t from, double sampleRate, double low,
                                double high, double step = 0.5)
{
    return Spectrum(x, from, sampleRate).dominant(low, high, step);
}

// Host input 1 into a module's first audio input, its audio outputs to host outputs 1, 2, …, compiled into
// the real chain.
template <typename Module>
struct ModuleRig
{
    // `setUp` shapes the module (its families, say) before it is wired.
    ModuleRig(float sampleRate, const std::string& typeId, const std::function<void(Module&)>& setUp = {})
    {
        graph.setSampleRate(sampleRate);
        module = std::dynamic_pointer_cast<Module>(GraphCore::createProcessorByType(&graph, typeId));
        EXPECT_NE(module, nullptr) << typeId;
        graph.addNode(module);
        if (setUp)
            setUp(*module);
        in = addAudioIn(graph, 1);
        const auto audio = module->collectPinIdsOfKind(GraphCore::PinKindAudio);
        connect(graph, ioPin(*in), audio.inputs.at(0));
        for (std::size_t i = 0; i < audio.outputs.size(); ++i)
        {
            outs.push_back(addAudioOut(graph, static_cast<int>(i) + 1));
            connect(graph, audio.outputs[i], ioPin(*outs.back()));
        }
        recompile();
    }

    // A new chain, bound on this thread as the compile worker would bind it.
    void recompile()
    {
        chain = compile(graph, 1, static_cast<int>(outs.size()));
        EXPECT_NE(chain, nullptr);
    }

    // Runs `input` through the chain and returns every host output.
    std::vector<std::vector<float>> render(const std::vector<float>& input)
    {
        HostBuffers buffers(1, static_cast<int>(outs.size()), static_cast<int>(input.size()));
        buffers.inputs[0] = input;
        buffers.render(*chain, 0, static_cast<int>(input.size()));
        return buffers.outputs;
    }

    GraphCore::Graph graph;
    std::shared_ptr<Module> module;
    std::shared_ptr<Processors::AudioInNodeProcessor> in;
    std::vector<std::shared_ptr<Processors::AudioOutNodeProcessor>> outs;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
};

} // namespace Vostrelle::Quillmere::Testing
