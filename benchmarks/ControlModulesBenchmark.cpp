// Two costs of the curve and transport control modules, each against a baseline measured in the same run:
// - one evaluation of the heaviest curve (32 points, every segment a Bezier) against the identity curve,
//   which is what a curve control pays per control step when its input moves at every step;
// - per sample, a compiled chain in which a tempo trigger and a time info's start pulse modulate two AmpMods
//   while the host plays, against the same chain with two Gains and no transport.

#include "engine/CompileSource.h"
#include "engine/CompiledAudioChain.h"
#include "graphcore/Graph.h"
#include "graphcore/ModuleRegistry.h"
#include "processors/ModuleTable.h"
#include "processors/control/ControlCurve.h"

#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace GraphCore = Vostrelle::GraphCore;
namespace Engine = Vostrelle::Quillmere::Engine;
namespace Processors = Vostrelle::Quillmere::Processors;

// Evaluations per timed iteration. Both curves use the same number, so the ratio of iteration
// times is also the ratio per evaluation.
constexpr int evaluationsPerIteration = 1024;
constexpr int blockLength = 480; // 10 ms at 48 kHz

// Adds up the results and hands the sum to DoNotOptimize, without which the compiler could discard
// the evaluations.
void sweepCurve(benchmark::State& state, const Processors::ControlCurve& curve)
{
    for (auto _ : state)
    {
        float sum = 0.0f;
        // Dividing by 1,023 rather than 1,024 makes the inputs run from exactly 0 to exactly 1,
        // both ends included.
        for (int i = 0; i < evaluationsPerIteration; ++i)
            sum += curve.evaluate(static_cast<float>(i) / static_cast<float>(evaluationsPerIteration - 1));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * evaluationsPerIteration);
}

// The temporary curve lives until sweepCurve returns, so passing it by reference is fine.
void identityCurve(benchmark::State& state) { sweepCurve(state, Processors::ControlCurve()); }

void bezierCurve32(benchmark::State& state)
{
    Processors::ControlCurve curve;
    curve.count = Processors::ControlCurve::capacity;
    for (int i = 0; i < curve.count; ++i)
    {
        // Spaces the points evenly with both ends included: for 32 points x is i / 31, from 0 to
        // 1. The sine below is scaled and shifted so that y stays within 0 to 1 as well.
        const float x = static_cast<float>(i) / static_cast<float>(curve.count - 1);
        auto& p = curve.points[static_cast<std::size_t>(i)];
        // This assignment replaces the whole point, so the segment type and the h1x and h2x values
        // have to be set after it.
        p = Processors::ControlCurvePoint(x, 0.5f + 0.5f * std::sin(6.0f * x));
        p.segment = Processors::ControlCurveSegmentType::Bezier;
        p.h1x = 0.8f;
        p.h2x = 0.9f;
    }
    // Runs once all points are in place and before the sweep, so it is not part of the measured
    // time.
    curve.sanitize();
    sweepCurve(state, curve);
}

// in -> two modules -> out, run per sample with the transport view stepped as the audio callback does.
struct TwoModuleChain
{
    // Both variants share the same audio path of four modules in a row. The flag swaps the two
    // middle modules and adds two modulation sources, which is the difference the ratio measures.
    explicit TwoModuleChain(bool transportModules)
    {
        graph.setSampleRate(48000.0f);
        auto in = GraphCore::createProcessorByType(&graph, "AudioInNodeProcessor");
        auto out = GraphCore::createProcessorByType(&graph, "AudioOutNodeProcessor");
        const char* type = transportModules ? "AmpModProcessor" : "GainProcessor";
        auto first = GraphCore::createProcessorByType(&graph, type);
        auto second = GraphCore::createProcessorByType(&graph, type);
        for (const auto& node : { in, first, second, out })
            graph.addNode(node);
        const auto audio = [](const std::shared_ptr<GraphCore::NodeProcessor>& m) {
            return m->collectPinIdsOfKind(GraphCore::PinKindAudio);
        };
        // The at(0) lookups throw if a module lacks the pin, so a changed pin layout stops the
        // program instead of measuring an unconnected chain.
        graph.connect(audio(in).outputs.at(0), audio(first).inputs.at(0));
        graph.connect(audio(first).outputs.at(0), audio(second).inputs.at(0));
        graph.connect(audio(second).outputs.at(0), audio(out).inputs.at(0));
        if (transportModules)
        {
            for (const auto& amp : { first, second })
                amp->setFloatParameterById("modamt", 0.5f);
            auto trigger = GraphCore::createProcessorByType(&graph, "TempoTriggerProcessor");
            auto info = GraphCore::createProcessorByType(&graph, "TimeInfoProcessor");
            graph.addNode(trigger);
            graph.addNode(info);
            trigger->setFloatParameterById("interval", 10.0f);
            const auto modulation = [](const std::shared_ptr<GraphCore::NodeProcessor>& m) {
                return m->collectPinIdsOfKind(GraphCore::PinKindModulation);
            };
            // Each source drives its own AmpMod: the trigger the first one, the time info the
            // second.
            graph.connect(modulation(trigger).outputs.at(0), modulation(first).inputs.at(0));
            graph.connect(modulation(info).outputs.at(0), modulation(second).inputs.at(0));
            // Sets the starting transport state once; from here on only runChain moves the
            // position.
            graph.transport->update(120.0f, 0.0, true, false, 4, 4, 0.0);
        }
        // Built after every module, cable and parameter is set. A null result is kept and reported
        // later by runChain.
        chain = Engine::buildCompiledAudioChain(Engine::buildCompileSource(&graph), 1, 1, 4, false);
        for (int i = 0; i < blockLength; ++i)
            input[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * std::sin(0.01 * i));
    }

    // Declared before chain, so it is destroyed after it, as members go in reverse order.
    GraphCore::Graph graph;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    std::vector<float> input = std::vector<float>(blockLength);
    std::vector<float> output = std::vector<float>(blockLength);
};

void runChain(benchmark::State& state, TwoModuleChain& c)
{
    if (c.chain == nullptr)
    {
        state.SkipWithError("the chain did not compile");
        return;
    }
    const float* inputs[] = { c.input.data() };
    float* outputs[] = { c.output.data() };
    for (auto _ : state)
    {
        // Runs once per block, ahead of its samples. The test sits inside the timed loop for both
        // variants, and the chain's own flag decides whether the update is made.
        if (c.chain->stepsTransport)
            Engine::updateTransportInfo(*c.chain);
        for (int i = 0; i < blockLength; ++i)
            Engine::runChainSample(*c.chain, inputs, 1, outputs, 1, i, Engine::MeterModeOff);
        // Moves the transport on only after the whole block, so the next iteration continues where
        // this one ended: 480 after the first block, 960 after the second.
        if (c.chain->needsHostTransport)
            c.graph.transport->advanceSamplePosition(blockLength);
        benchmark::DoNotOptimize(c.output.data());
        benchmark::ClobberMemory();
    }
    // Counts samples, not blocks, so the reported rate is per sample.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * blockLength);
}

// Builds a new chain on every call, before the timed loop starts. The transport variant does the
// same, so each of its runs begins from the initial position.
void gainChain(benchmark::State& state)
{
    TwoModuleChain c(false);
    runChain(state, c);
}

void transportModulesChain(benchmark::State& state)
{
    TwoModuleChain c(true);
    runChain(state, c);
}

} // namespace

// The names given here are the keys of the ratio lines in main and must stay identical to them.
BENCHMARK(identityCurve)->Name("IdentityCurve");
BENCHMARK(bezierCurve32)->Name("Bezier32Curve");
BENCHMARK(gainChain)->Name("TwoGainChain");
BENCHMARK(transportModulesChain)->Name("TempoTriggerAndTimeInfoChain");

int main(int argc, char** argv)
{
    // Comes before the run because the chain fixtures create their modules by type name.
    Processors::installModuleTable();
    return Vostrelle::Quillmere::Benchmarks::runAndPrintRatios(
        argc, argv,
        { { "Bezier32Curve", "IdentityCurve", "32-point Bezier curve / identity curve, per evaluation" },
          { "TempoTriggerAndTimeInfoChain", "TwoGainChain", "trigger and time info chain / two-gain chain, per sample" } });
}
