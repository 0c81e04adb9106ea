#pragma once

// What the chain benchmarks share: graphs built through the graph's own calls, the compiled chain run over
// a block, and the wired-virtual floor they are measured against.

#include "engine/CompileSource.h"
#include "engine/CompiledAudioChain.h"
#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"
#include "processors/basic/GainProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Benchmarks
{

inline constexpr int blockLength = 480; // 10 ms at 48 kHz
inline constexpr double benchmarkSampleRate = 48000.0;

inline void addPerSampleCounters(benchmark::State& state)
{
    const auto samples = static_cast<double>(state.iterations()) * blockLength;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    // Seconds per sample, and the share of one core a 48 kHz stream would take.
    state.counters["s_per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_share_48k"] =
        benchmark::Counter(samples / benchmarkSampleRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Small alternating gains keep the signal in range through any number of stages.
inline float stageGainDb(int stage)
{
    return (stage % 2 == 0 ? 0.05f : -0.05f) * static_cast<float>(stage % 7);
}

inline uuids::uuid audioInputPin(GraphCore::NodeProcessor& module, std::size_t index = 0)
{
    return module.collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(index);
}

inline uuids::uuid audioOutputPin(GraphCore::NodeProcessor& module)
{
    return module.collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0);
}

inline std::shared_ptr<GraphCore::NodeProcessor> addModule(GraphCore::Graph& graph, const std::string& type)
{
    auto module = GraphCore::createProcessorByType(&graph, type);
    graph.addNode(module);
    return module;
}

// Audio in → `count` gains in series → audio out, added as an editor would, one module and cable at a time.
// `eachGain`, when given, is called with every gain and its stage once the gain is cabled.
inline void buildSeries(GraphCore::Graph& graph, int count,
                        const std::function<void(GraphCore::NodeProcessor&, int)>& eachGain = {})
{
    auto in = addModule(graph, "AudioInNodeProcessor");
    auto previous = audioOutputPin(*in);
    for (int i = 0; i < count; ++i)
    {
        auto gain = addModule(graph, "GainProcessor");
        graph.connect(previous, audioInputPin(*gain));
        if (eachGain)
            eachGain(*gain, i + 1);
        previous = audioOutputPin(*gain);
    }
    auto out = addModule(graph, "AudioOutNodeProcessor");
    graph.connect(previous, audioInputPin(*out));
}

inline std::shared_ptr<Processors::GainProcessor> addGain(GraphCore::Graph& graph, int stage)
{
    auto gain = std::static_pointer_cast<Processors::GainProcessor>(addModule(graph, "GainProcessor"));
    gain->setFloatParameterById("gain", stageGainDb(stage));
    return gain;
}

// A compiled graph for a one-channel host with its input and output blocks.
struct ChainRig
{
    ChainRig() { graph.setSampleRate(static_cast<float>(benchmarkSampleRate)); }

    bool compile(std::size_t expectedNodes)
    {
        chain = Engine::buildCompiledAudioChain(Engine::buildCompileSource(&graph), 1, 1, 4, false);
        for (int i = 0; i < blockLength; ++i)
            input[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(0.01 * i));
        return chain != nullptr && chain->nodes.size() == expectedNodes;
    }

    void runBlock()
    {
        const float* inputs[] = { input.data() };
        float* outputs[] = { output.data() };
        for (int i = 0; i < blockLength; ++i)
            Engine::runChainSample(*chain, inputs, 1, outputs, 1, i, Engine::MeterModeOff);
    }

    // The same block in one call, as the processor's callback runs the stretches between its own steps.
    void runBlockAtOnce()
    {
        const float* inputs[] = { input.data() };
        float* outputs[] = { output.data() };
        Engine::runChainSamples(*chain, inputs, 1, outputs, 1, 0, blockLength, Engine::MeterModeOff);
    }

    GraphCore::Graph graph;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    std::vector<float> input = std::vector<float>(blockLength);
    std::vector<float> output = std::vector<float>(blockLength);
};

// The least a per-sample modular engine must do: one virtual call per module per sample, each module
// reading its inputs from and writing its outputs to memory slots that other modules read. What the
// compiled chain adds on top of this is its own cost.
struct WiredModule
{
    virtual ~WiredModule() = default;
    virtual void process() noexcept = 0;
};

struct WiredGain final : WiredModule
{
    void process() noexcept override { *out = *in * gain; }

    const float* in = nullptr;
    float* out = nullptr;
    float gain = 1.0f;
};

// A gain whose input is fed by two edges.
struct WiredSumGain final : WiredModule
{
    void process() noexcept override { *out = (*in + *other) * gain; }

    const float* in = nullptr;
    const float* other = nullptr;
    float* out = nullptr;
    float gain = 1.0f;
};

struct WiredMixer final : WiredModule
{
    void process() noexcept override
    {
        float sum = 0.0f;
        for (std::size_t i = 0; i < in.size(); ++i)
            sum += gains[i] * *in[i];
        *out = sum;
    }

    std::vector<const float*> in;
    std::vector<float> gains;
    float* out = nullptr;
};

// Modules in run order over slots; slot 0 is the host input, `outputSlot` goes to the host output, and
// each (from, to) of `holds` keeps a value for the next sample, as a feedback edge does.
struct WiredFloor
{
    void runBlock(const float* input, float* output) noexcept
    {
        float* values = slots.data();
        WiredModule* const* modules = order.data();
        const std::size_t count = order.size();
        for (int i = 0; i < blockLength; ++i)
        {
            values[0] = input[i];
            for (std::size_t m = 0; m < count; ++m)
                modules[m]->process();
            for (const auto& [from, to] : holds)
                values[to] = values[from];
            output[i] = values[outputSlot];
        }
    }

    std::vector<std::unique_ptr<WiredModule>> modules;
    std::vector<WiredModule*> order;
    std::vector<float> slots;
    std::vector<std::pair<std::size_t, std::size_t>> holds;
    std::size_t outputSlot = 0;
};

// The fixtures of one benchmark program, one per argument, made on first use and kept for the run: the
// repetitions of its benchmarks interleave, and a fixture is costly to make. Cleared before the libraries the
// fixtures use shut down.
template <typename Fixture>
std::map<int, std::unique_ptr<Fixture>>& fixturesFor()
{
    static std::map<int, std::unique_ptr<Fixture>> made;
    return made;
}

template <typename Fixture>
Fixture& fixtureFor(int argument)
{
    auto& slot = fixturesFor<Fixture>()[argument];
    if (slot == nullptr)
        slot = std::make_unique<Fixture>(argument);
    return *slot;
}

// What a series of gains is judged against, over one block of `input`: the wired-virtual floor of the same
// gains and a hand-written loop doing the same multiplications. Fixtures fill `input` and call setGains.
struct GainSeriesBaselines
{
    void setGains(std::vector<float> linearGains)
    {
        gains = std::move(linearGains);
        floor.slots.assign(gains.size() + 1, 0.0f);
        for (std::size_t i = 0; i < gains.size(); ++i)
        {
            auto wired = std::make_unique<WiredGain>();
            wired->in = &floor.slots[i];
            wired->out = &floor.slots[i + 1];
            wired->gain = gains[i];
            floor.order.push_back(wired.get());
            floor.modules.push_back(std::move(wired));
        }
        floor.outputSlot = gains.size();
    }

    void timeWiredFloor(benchmark::State& state)
    {
        for (auto _ : state)
        {
            floor.runBlock(input.data(), output.data());
            benchmark::DoNotOptimize(output.data());
            benchmark::ClobberMemory();
        }
        addPerSampleCounters(state);
    }

    void timeHandLoop(benchmark::State& state)
    {
        const float* const series = gains.data();
        const auto count = gains.size();
        for (auto _ : state)
        {
            for (int i = 0; i < blockLength; ++i)
            {
                float value = input[static_cast<std::size_t>(i)];
                for (std::size_t k = 0; k < count; ++k)
                    value *= series[k];
                output[static_cast<std::size_t>(i)] = value;
            }
            benchmark::DoNotOptimize(output.data());
            benchmark::ClobberMemory();
        }
        addPerSampleCounters(state);
    }

    std::vector<float> gains;
    WiredFloor floor;
    std::vector<float> input = std::vector<float>(blockLength);
    std::vector<float> output = std::vector<float>(blockLength);
};

} // namespace Vostrelle::Quillmere::Benchmarks
