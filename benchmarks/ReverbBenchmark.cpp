// Per-sample cost of the reverb in a compiled chain at 48 kHz, measured in the same run as a chain holding
// one gain: 32 lines read "Cubic" with modulation, and 20 lines whose "decay" is driven at every control
// step (as a control source along a parameter edge drives it, on the audio thread). The final lines give
// each one's ratio to the gain.

#include "engine/CompileSource.h"
#include "engine/CompiledAudioChain.h"
#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"
#include "processors/ModuleTable.h"
#include "processors/reverb/ReverbProcessor.h"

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
namespace Processors = Vostrelle::Quillmere::Processors;

constexpr int blockLength = 480; // 10 ms at 48 kHz
constexpr float sampleRate = 48000.0f;
// Samples per control step. The same value goes into the compiled chain and paces the driven
// benchmark, so the two must stay one constant.
constexpr int controlDivider = 4;
// These names register the benchmarks and also look up their times for the ratios. They stand
// above the BENCHMARK lines because both are set up before main, in file order.
const std::string gainName = "Gain";
const std::string cubicName = "Reverb32LinesCubicModulated";
const std::string plainName = "Reverb20Lines";
const std::string drivenName = "Reverb20LinesDecayDrivenEveryControlStep";

// Host channels -> `module` (its first two audio inputs and outputs, or one of each) -> host channels.
struct Rig
{
    // Settings are applied before the module joins the graph and before its pins are collected,
    // because `setUp` may resize a pin family. The chain is compiled last, from the finished
    // wiring, on the calling thread.
    explicit Rig(const std::string& type, const std::function<void(GraphCore::NodeProcessor&)>& setUp = {})
    {
        graph.setSampleRate(sampleRate);
        module = GraphCore::createProcessorByType(&graph, type);
        if (setUp)
            setUp(*module);
        graph.addNode(module);
        const auto pins = module->collectPinIdsOfKind(GraphCore::PinKindAudio);
        // The side with fewer audio pins decides, so one input and two outputs give one channel.
        // The buffers below have room for two.
        channels = static_cast<int>(std::min(pins.inputs.size(), pins.outputs.size()));
        for (int c = 0; c < channels; ++c)
        {
            auto in = GraphCore::createProcessorByType(&graph, "AudioInNodeProcessor");
            // The channel parameter counts from 1: index 0 is set to 1.
            in->setFloatParameterById("channel", static_cast<float>(c + 1));
            graph.addNode(in);
            graph.connect(in->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0), pins.inputs.at(static_cast<std::size_t>(c)));
            auto out = GraphCore::createProcessorByType(&graph, "AudioOutNodeProcessor");
            out->setFloatParameterById("channel", static_cast<float>(c + 1));
            graph.addNode(out);
            graph.connect(pins.outputs.at(static_cast<std::size_t>(c)), out->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0));
        }
        chain = Engine::buildCompiledAudioChain(Engine::buildCompileSource(&graph), channels, channels, controlDivider, false);
        for (int c = 0; c < channels; ++c)
        {
            input[static_cast<std::size_t>(c)].resize(blockLength);
            output[static_cast<std::size_t>(c)].resize(blockLength);
            // A quiet sine of about 99 Hz, with the second channel one radian ahead. 480 samples
            // advance it by 6.24 radians, almost a full turn, so replaying the same block leaves
            // only a small jump at the seam.
            for (int i = 0; i < blockLength; ++i)
                input[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                    0.3f * static_cast<float>(std::sin(0.013 * i + c));
            // These point into the vectors' storage, so the vectors must not be resized after
            // this.
            inputs[static_cast<std::size_t>(c)] = input[static_cast<std::size_t>(c)].data();
            outputs[static_cast<std::size_t>(c)] = output[static_cast<std::size_t>(c)].data();
        }
    }

    // Declared first so that it is destroyed last, after the chain and the module that was created
    // with its address.
    GraphCore::Graph graph;
    std::shared_ptr<GraphCore::NodeProcessor> module;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    int channels = 0;
    std::vector<float> input[2];
    std::vector<float> output[2];
    const float* inputs[2] {};
    float* outputs[2] {};
};

// `id` must name a parameter of the module. For a parameter that is not a float the value is
// truncated, so 2.5 would arrive as 2.
void setReverb(GraphCore::NodeProcessor& module, const char* id, float value)
{
    auto* parameter = module.parameters.find(id);
    if (parameter->type == GraphCore::ParameterType::Float)
        module.setParameterFloat(parameter, value, GraphCore::ParameterChangeUser);
    else
        module.setParameterInt(parameter, static_cast<int>(value), GraphCore::ParameterChangeUser);
}

// Built on first use and kept for every later run, so setup stays outside the timed loop and
// happens after main has installed the module table.
Rig& gainRig()
{
    static Rig rig("GainProcessor");
    return rig;
}

Rig& cubicRig()
{
    static Rig rig("ReverbProcessor", [](GraphCore::NodeProcessor& module) {
        module.setPinFamilySize("delayLines", 32);
        setReverb(module, "readmode", static_cast<float>(Processors::ReverbReadCubic));
        setReverb(module, "moddepth", 3.0f);
        setReverb(module, "modrate", 0.6f);
        setReverb(module, "modspread", 1.0f);
        setReverb(module, "modbias", static_cast<float>(Processors::ReverbModBipolar));
        setReverb(module, "decay", 2.5f);
    });
    return rig;
}

// The number of lines is left as the module creates it, so the 20 in the benchmark's name relies
// on that default.
Rig& plainRig()
{
    static Rig rig("ReverbProcessor", [](GraphCore::NodeProcessor& module) { setReverb(module, "decay", 2.5f); });
    return rig;
}

// Set up like the plain rig but kept separate: the driven run leaves its last decay value behind,
// which would otherwise leak into the plain figure.
Rig& drivenRig()
{
    static Rig rig("ReverbProcessor", [](GraphCore::NodeProcessor& module) { setReverb(module, "decay", 2.5f); });
    return rig;
}

// Inverted rates give time per unit. 1,000 iterations are 480,000 samples, or 10 s of audio; if
// they take 0.5 s, that is about 1.04 µs per sample and a core share of 0.05. A sample here covers
// all channels of the rig.
void addPerSampleCounters(benchmark::State& state)
{
    const auto samples = static_cast<double>(state.iterations()) * blockLength;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["s_per_sample"] = benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["core_share_48k"] =
        benchmark::Counter(samples / sampleRate, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// `beforeSample(i)` runs ahead of sample i, as the control runtime's values arrive ahead of a sample.
void runRig(benchmark::State& state, Rig& rig, const std::function<void(int)>& beforeSample = {})
{
    // An empty chain would time as nearly free. The error makes the reporter print the ratio as
    // failed and the run exit with 1.
    if (rig.chain == nullptr || rig.chain->nodes.empty())
    {
        state.SkipWithError("the chain did not compile");
        return;
    }
    for (auto _ : state)
    {
        for (int i = 0; i < blockLength; ++i)
        {
            // Calling an empty std::function would throw. The test runs in all four benchmarks, so
            // its cost is shared alike.
            if (beforeSample)
                beforeSample(i);
            Engine::runChainSample(*rig.chain, rig.inputs, rig.channels, rig.outputs, rig.channels, i, Engine::MeterModeOff);
        }
        benchmark::DoNotOptimize(rig.output[0].data());
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

void gain(benchmark::State& state) { runRig(state, gainRig()); }

void cubic(benchmark::State& state) { runRig(state, cubicRig()); }

void plain(benchmark::State& state) { runRig(state, plainRig()); }

void driven(benchmark::State& state)
{
    auto& rig = drivenRig();
    // Looked up once here, so that the search by name is not timed.
    auto* decay = rig.module->parameters.find("decay");
    long step = 0;
    runRig(state, rig, [&](int i) {
        // Passes at 0, 4, ... 476, which is 120 changes per block. The block length is a multiple
        // of the divider, so the spacing stays even across blocks.
        if (i % controlDivider != 0)
            return;
        // A new value at every control step, as a slow sweep of an LFO would give.
        ++step;
        // The first value is 2.001, rising to 2.999 and then back to 2.0 at step 1,000, so the
        // decay differs from the previous one at every step.
        rig.module->setParameterFloat(decay, 2.0f + 0.001f * static_cast<float>(step % 1000),
                                      GraphCore::ParameterChangeDriven);
    });
}

} // namespace

// No "min" statistic is computed for these four, so the ratios use the median when the run
// repeats.
BENCHMARK(gain)->Name(gainName);
BENCHMARK(cubic)->Name(cubicName);
BENCHMARK(plain)->Name(plainName);
BENCHMARK(driven)->Name(drivenName);

int main(int argc, char** argv)
{
    Vostrelle::Quillmere::Processors::installModuleTable();
    return Vostrelle::Quillmere::Benchmarks::runAndPrintRatios(
        argc, argv,
        { { cubicName, gainName, "reverb, 32 lines, cubic, modulated / gain, per sample" },
          { plainName, gainName, "reverb, 20 lines / gain, per sample" },
          { drivenName, gainName, "reverb, 20 lines, decay driven every control step / gain, per sample" } });
}
