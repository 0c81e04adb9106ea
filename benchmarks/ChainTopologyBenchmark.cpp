// Per-sample cost of two compiled topologies that single-feeder series do not cover, each against its
// wired-virtual floor in the same interleaved run:
// - fan-in: the input through 50 gains in parallel into one 50-input mixer;
// - feedback: 64 gains in series with 32 feedback edges, each from a gain back to the one before it, so 32
//   inputs sum two feeders and 32 values are held for the next sample.

#include "ChainBenchmarkSupport.h"
#include "RatioReporter.h"

#include "processors/ModuleTable.h"

namespace
{
using namespace Vostrelle::Quillmere::Benchmarks;
namespace GraphCore = Vostrelle::GraphCore;

// Sizes the graph and the floor together, but the benchmark names and ratio lines below spell out
// 50, so a new value has to be carried into them by hand.
constexpr int mixerInputs = 50;
// Has to stay even, because gains are paired two by two. With 65, the last even stage would
// compute held slot 98 in a vector of only 98 slots, one past its end.
constexpr int feedbackGains = 64;

// Builds the graph and its floor in one loop, so wired gain i is made right beside graph gain i
// and takes its factor from it.
struct MixerFanIn
{
    MixerFanIn()
    {
        auto in = addModule(rig.graph, "AudioInNodeProcessor");
        auto mixer = addModule(rig.graph, "MixerProcessor");
        // Done before the loop below, which looks up mixer inputs 0 to 49 with at(); that call
        // throws if the pin is not there.
        mixer->setPinFamilySize("inputs", mixerInputs);
        auto out = addModule(rig.graph, "AudioOutNodeProcessor");
        rig.graph.connect(audioOutputPin(*mixer), audioInputPin(*out));

        // Slot 0 the input, 1…50 the gains' outputs, 51 the mix.
        floor.slots.assign(mixerInputs + 2, 0.0f);
        auto wiredMixer = std::make_unique<WiredMixer>();
        for (int i = 0; i < mixerInputs; ++i)
        {
            auto gain = addGain(rig.graph, i);
            rig.graph.connect(audioOutputPin(*in), audioInputPin(*gain));
            rig.graph.connect(audioOutputPin(*gain), audioInputPin(*mixer, static_cast<std::size_t>(i)));

            auto wired = std::make_unique<WiredGain>();
            // These pointers stay valid only while floor.slots keeps its storage, so the vector
            // gets its full size of 52 before the loop and must not grow afterwards.
            wired->in = &floor.slots[0];
            wired->out = &floor.slots[static_cast<std::size_t>(i) + 1];
            wired->gain = gain->gainLinear.load();
            // The raw pointer is taken before the move on the next line empties wired; order
            // borrows the module and modules owns it.
            floor.order.push_back(wired.get());
            floor.modules.push_back(std::move(wired));
            wiredMixer->in.push_back(&floor.slots[static_cast<std::size_t>(i) + 1]);
            // Unity weight, so the wired mix is the plain sum of the 50 gain outputs.
            wiredMixer->gains.push_back(1.0f);
        }
        wiredMixer->out = &floor.slots[mixerInputs + 1];
        // The mixer goes last in run order: it reads slots 1 to 50, which the gains must already
        // have written for the current sample.
        floor.order.push_back(wiredMixer.get());
        floor.modules.push_back(std::move(wiredMixer));
        floor.outputSlot = mixerInputs + 1;
        // Expects the 50 gains plus input, mixer and output, 53 nodes. The call also fills
        // rig.input, which the floor benchmark reads too.
        compiled = rig.compile(mixerInputs + 3);
    }

    ChainRig rig;
    WiredFloor floor;
    bool compiled = false;
};

struct FeedbackSeries
{
    FeedbackSeries()
    {
        auto in = addModule(rig.graph, "AudioInNodeProcessor");
        auto previous = audioOutputPin(*in);
        std::vector<std::shared_ptr<Vostrelle::Quillmere::Processors::GainProcessor>> gains;
        for (int i = 0; i < feedbackGains; ++i)
        {
            gains.push_back(addGain(rig.graph, i));
            rig.graph.connect(previous, audioInputPin(*gains.back()));
            previous = audioOutputPin(*gains.back());
        }
        auto out = addModule(rig.graph, "AudioOutNodeProcessor");
        rig.graph.connect(previous, audioInputPin(*out));
        // k = 0 feeds gain 1 back into gain 0 and k = 31 feeds gain 63 back into gain 62, so even
        // gains have two feeders and odd gains one.
        for (int k = 0; k < feedbackGains / 2; ++k)
            rig.graph.connect(audioOutputPin(*gains[static_cast<std::size_t>(2 * k + 1)]),
                              audioInputPin(*gains[static_cast<std::size_t>(2 * k)]));

        // Slot 0 the input, 1…64 the gains' outputs, 65… the held feedback values.
        floor.slots.assign(1 + feedbackGains + feedbackGains / 2, 0.0f);
        for (int i = 0; i < feedbackGains; ++i)
        {
            const auto stage = static_cast<std::size_t>(i);
            const float gain = gains[stage]->gainLinear.load();
            if (i % 2 == 0)
            {
                auto wired = std::make_unique<WiredSumGain>();
                wired->in = &floor.slots[stage];
                // Stage 0 gets slot 65, stage 2 slot 66 and stage 62 slot 96, the last of the 97.
                const auto held = 1 + feedbackGains + stage / 2;
                wired->other = &floor.slots[held];
                wired->out = &floor.slots[stage + 1];
                wired->gain = gain;
                // Slot stage + 2 is the output of the following odd gain. WiredFloor copies it
                // after all modules have run, so the even gain sees it one sample later, and sees
                // zero on the very first sample.
                floor.holds.emplace_back(stage + 2, held);
                floor.order.push_back(wired.get());
                floor.modules.push_back(std::move(wired));
            }
            else
            {
                auto wired = std::make_unique<WiredGain>();
                wired->in = &floor.slots[stage];
                wired->out = &floor.slots[stage + 1];
                wired->gain = gain;
                floor.order.push_back(wired.get());
                floor.modules.push_back(std::move(wired));
            }
        }
        floor.outputSlot = feedbackGains;
        // The node count is 64 gains plus input and output. The short circuit matters: rig.chain
        // is dereferenced only once compile has returned true, which rules out a null chain.
        compiled = rig.compile(feedbackGains + 2) && rig.chain->feedbackEdges.size() == feedbackGains / 2;
    }

    ChainRig rig;
    WiredFloor floor;
    bool compiled = false;
};

// One instance per topology, built on the first call and shared by both of its benchmarks. Callers
// fetch it before their timed loop, so construction is not measured.
template <typename Topology>
Topology& topology()
{
    static Topology instance;
    return instance;
}

template <typename Topology>
void compiledChain(benchmark::State& state)
{
    auto& t = topology<Topology>();
    if (! t.compiled)
    {
        state.SkipWithError("the chain did not compile as expected");
        return;
    }
    for (auto _ : state)
    {
        t.rig.runBlock();
        benchmark::DoNotOptimize(t.rig.output.data());
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

template <typename Topology>
void wiredFloor(benchmark::State& state)
{
    auto& t = topology<Topology>();
    for (auto _ : state)
    {
        // Uses the rig's own buffers, so floor and chain process the same input. Held values carry
        // over from one block to the next.
        t.floor.runBlock(t.rig.input.data(), t.rig.output.data());
        benchmark::DoNotOptimize(t.rig.output.data());
        benchmark::ClobberMemory();
    }
    addPerSampleCounters(state);
}

} // namespace

// These names are the keys that main passes for the ratios, so the two places must match exactly.
BENCHMARK(wiredFloor<MixerFanIn>)->Name("WiredFloor50GainsInto50InputMixer");
BENCHMARK(compiledChain<MixerFanIn>)->Name("CompiledChain50GainsInto50InputMixer");
BENCHMARK(wiredFloor<FeedbackSeries>)->Name("WiredFloor64GainsWith32FeedbackEdges");
BENCHMARK(compiledChain<FeedbackSeries>)->Name("CompiledChain64GainsWith32FeedbackEdges");

int main(int argc, char** argv)
{
    // Has to precede the benchmark run, since the topologies create their modules by type name on
    // first use.
    Vostrelle::Quillmere::Processors::installModuleTable();
    return runAndPrintRatios(argc, argv,
                             { { "CompiledChain50GainsInto50InputMixer", "WiredFloor50GainsInto50InputMixer",
                                 "compiled chain / wired floor, 50 gains into a 50-input mixer" },
                               { "CompiledChain64GainsWith32FeedbackEdges", "WiredFloor64GainsWith32FeedbackEdges",
                                 "compiled chain / wired floor, 64 gains with 32 feedback edges" } });
}
