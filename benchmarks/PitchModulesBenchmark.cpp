// Per-sample cost of the heaviest pitch and frequency-shift modules in a compiled chain at 48 kHz: a
// four-voice MultiPitch at different shifts, a Clean frequency shifter and a 16-voice stereo chorus, each
// measured in the same run as the same chain around a Gain. The final lines give the ratios.

#include "engine/CompileSource.h"
#include "engine/CompiledAudioChain.h"
#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"
#include "processors/ModuleTable.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace GraphCore = Vostrelle::GraphCore;
namespace Engine = Vostrelle::Quillmere::Engine;

constexpr int blockLength = 480; // 10 ms at 48 kHz
constexpr double sampleRate = 48000.0;

// in -> one module -> one host output per audio output of the module, compiled once.
struct ModuleChain
{
    ModuleChain(const std::string& type, const std::function<void(GraphCore::NodeProcessor&)>& setUp)
    {
        graph.setSampleRate(static_cast<float>(sampleRate));
        auto in = GraphCore::createProcessorByType(&graph, "AudioInNodeProcessor");
        graph.addNode(in);
        auto module = GraphCore::createProcessorByType(&graph, type);
        graph.addNode(module);
        setUp(*module);
        const auto pins = module->collectPinIdsOfKind(GraphCore::PinKindAudio);
        graph.connect(in->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0), pins.inputs.at(0));
        for (std::size_t i = 0; i < pins.outputs.size(); ++i)
        {
            auto out = GraphCore::createProcessorByType(&graph, "AudioOutNodeProcessor");
            graph.addNode(out);
            out->setFloatParameterById("channel", static_cast<float>(i + 1));
            graph.connect(pins.outputs[i], out->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0));
        }
        outputCount = static_cast<int>(pins.outputs.size());
        chain = Engine::buildCompiledAudioChain(Engine::buildCompileSource(&graph), 1, outputCount, 4, false);
        for (int i = 0; i < blockLength; ++i)
            input[static_cast<std::size_t>(i)] = static_cast<float>(0.4 * std::sin(0.03 * i) + 0.1 * std::sin(0.31 * i));
        outputs.assign(static_cast<std::size_t>(outputCount), std::vector<float>(blockLength));
        for (auto& channel : outputs)
            outputPointers.push_back(channel.data());
    }

    void run(benchmark::State& state)
    {
        if (chain == nullptr)
        {
            state.SkipWithError("the chain did not compile");
            return;
        }
        const float* inputs[] = { input.data() };
        for (auto _ : state)
        {
            for (int i = 0; i < blockLength; ++i)
                Engine::runChainSample(*chain, inputs, 1, outputPointers.data(), outputCount, i, Engine::MeterModeOff);
            benchmark::DoNotOptimize(outputs.front().data());
            benchmark::ClobberMemory();
        }
        const auto samples = static_cast<double>(state.iterations()) * blockLength;
        state.SetItemsProcessed(static_cast<std::int64_t>(samples));
        state.counters["core_share_48k"] =
            benchmark::Counter(samples / sampleRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    }

    GraphCore::Graph graph;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    int outputCount = 0;
    std::vector<float> input = std::vector<float>(blockLength);
    std::vector<std::vector<float>> outputs;
    std::vector<float*> outputPointers;
};

void gain(benchmark::State& state)
{
    static ModuleChain chain("GainProcessor", [](GraphCore::NodeProcessor& module) {
        module.setFloatParameterById("gain", -3.0f);
    });
    chain.run(state);
}

void multiPitch(benchmark::State& state)
{
    static ModuleChain chain("MultiPitchProcessor", [](GraphCore::NodeProcessor& module) {
        module.setPinFamilySize("voices", 4);
        const float shifts[] = { -1200.0f, -570.0f, 570.0f, 1200.0f };
        for (int i = 0; i < 4; ++i)
            module.setFloatParameterById("voices[" + std::to_string(i + 1) + "].shift", shifts[i]);
    });
    chain.run(state);
}

void frequencyShifter(benchmark::State& state)
{
    static ModuleChain chain("FrequencyShifterProcessor", [](GraphCore::NodeProcessor& module) {
        module.setFloatParameterById("freq", 150.0f);
    });
    chain.run(state);
}

void stereoChorus(benchmark::State& state)
{
    static ModuleChain chain("StereoFrequencyShiftChorusProcessor", [](GraphCore::NodeProcessor& module) {
        module.setPinFamilySize("voices", 16);
    });
    chain.run(state);
}

} // namespace

BENCHMARK(gain)->Name("Gain");
BENCHMARK(multiPitch)->Name("MultiPitch4Voices");
BENCHMARK(frequencyShifter)->Name("FrequencyShifterClean");
BENCHMARK(stereoChorus)->Name("StereoChorus16Voices");

int main(int argc, char** argv)
{
    Vostrelle::Quillmere::Processors::installModuleTable();
    return Vostrelle::Quillmere::Benchmarks::runAndPrintRatios(
        argc, argv,
        { { "MultiPitch4Voices", "Gain", "four-voice multi-pitch / gain, per sample" },
          { "FrequencyShifterClean", "Gain", "Clean frequency shifter / gain, per sample" },
          { "StereoChorus16Voices", "Gain", "16-voice stereo chorus / gain, per sample" } });
}
