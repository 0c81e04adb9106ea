/*
 * Tests the LFO inside a compiled chain, so its output is read from a host channel as a patch
 * would deliver it. The fixture wires a constant source to each of the three modulation inputs; a
 * test changes a source's offset or a parameter, runs some control steps and compares the output
 * or the phase. Phase and trigger memory carry over from one run to the next, so a test either
 * counts on the steps already taken or starts afresh through cycle(). Changes to the sources are
 * seen at the next control step, not when they are written.
 */
#include "engine/ChainTestSupport.h"
#include "support/AllocationCounter.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/modulation/LfoProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::Testing::AllocationCounter;

namespace
{

constexpr int divider = 4;
// 48000 samples / 4 per step = 12000 control steps per second, so at 1 Hz each step moves the
// phase by 1/12000.
constexpr int stepsPerCycle = 12000; // 1 Hz at 48 kHz over a divider of 4

// An LFO on host output 1 through the real chain at 48 kHz, control steps every 4 samples, with constant
// sources on its "mod", "trigval" and "trig" inputs.
struct LfoRig : ::testing::Test
{
    // The wiring must be complete before the chain is compiled, whereas parameters can be set
    // afterwards. The inputs are taken by position, in the order mod, trigval, trig that the first
    // test checks. A failed assertion here keeps the test body from running.
    void SetUp() override
    {
        graph.setSampleRate(48000.0f);
        graph.modulationDivider = divider;
        auto out = addAudioOut(graph, 1);
        lfo = std::static_pointer_cast<LfoProcessor>(createProcessorByType(&graph, "LfoProcessor"));
        graph.addNode(lfo);
        const auto inputs = lfo->collectPinIdsOfKind(PinKindModulation).inputs;
        modulation = addSource("Mod", inputs.at(0));
        triggerValue = addSource("TrigVal", inputs.at(1));
        trigger = addSource("Trig", inputs.at(2));
        connect(graph, lfo->collectPinIdsOfKind(PinKindModulation).outputs.at(0), ioPin(*out));
        chain = compile(graph, 0, 1, divider);
        ASSERT_NE(chain, nullptr);
        set("freq", 1.0f);
    }

    std::shared_ptr<ProbeModule> addSource(const char* name, const uuids::uuid& input)
    {
        auto source = addProbe(graph, name, { ProbePins::modOut }, CapabilitySignalSource);
        connect(graph, source->pinId("modout"), input);
        return source;
    }

    void set(const char* id, float value)
    {
        lfo->setParameterFloat(lfo->parameters.find(id), value, ParameterChangeUser);
    }

    // The output after each of the next `steps` control steps.
    std::vector<float> run(int steps)
    {
        // New buffers are made for every call, but the chain and the LFO carry on, so successive
        // runs form one continuous signal. The output is read at the first sample of each group of
        // four.
        HostBuffers buffers(0, 1, steps * divider);
        buffers.render(*chain, 0, steps * divider);
        std::vector<float> values;
        for (int k = 0; k < steps; ++k)
            values.push_back(buffers.outputs[0][static_cast<std::size_t>(k * divider)]);
        return values;
    }

    // One cycle from phase 0: entry k is the output at phase (k + 1) / 12000, so the last is at phase 0.
    std::vector<float> cycle()
    {
        lfo->reset();
        return run(stepsPerCycle);
    }

    static float at(const std::vector<float>& values, float phase)
    {
        // Entry k belongs to phase (k + 1) / 12000, hence the − 1: phase 0.25 is entry 2999. Phase
        // 0 gives −1, which the modulo below wraps to the last entry, 11999.
        const int k = static_cast<int>(std::lround(phase * stepsPerCycle)) - 1;
        return values[static_cast<std::size_t>((k + stepsPerCycle) % stepsPerCycle)];
    }

    // The inverse of the lookup in at(): entry 2999 gives 0.25.
    static float phaseOfStep(std::ptrdiff_t k) { return static_cast<float>(k + 1) / stepsPerCycle; }

    Graph graph;
    std::shared_ptr<LfoProcessor> lfo;
    std::shared_ptr<ProbeModule> modulation;
    std::shared_ptr<ProbeModule> triggerValue;
    std::shared_ptr<ProbeModule> trigger;
    // Declared last, so it is destroyed before the modules and the graph it was compiled from.
    std::unique_ptr<Vostrelle::Quillmere::Engine::CompiledAudioChain> chain;
};

TEST_F(LfoRig, IsAControlRateSourceWithItsShapeParametersAndThreeModulationInputs)
{
    EXPECT_EQ(lfo->getTypeName(), "LfoProcessor");
    EXPECT_EQ(lfo->getDisplayName(), "LFO");
    EXPECT_EQ(lfo->capabilityFlags(), CapabilitySignalSource);
    EXPECT_EQ(lfo->parameters.parameterOrder,
              (std::vector<std::string> { "freq", "modamt", "wave", "dutycycle", "polarity", "offset" }));
    EXPECT_EQ(lfo->parameters.find("wave")->choices.size(), 8u);
    // Defaults are read from a new module because SetUp has already changed the fixture's
    // frequency from 0.25 to 1 Hz.
    const auto fresh = createProcessorByType(&graph, "LfoProcessor");
    EXPECT_EQ(fresh->parameters.find("polarity")->intValue, LfoPolarityBipolar);
    EXPECT_EQ(fresh->parameters.find("freq")->value, 0.25f);
    EXPECT_EQ(fresh->parameters.find("modamt")->minimum, -1000.0f);

    std::vector<std::string> ids;
    for (const auto& pin : lfo->collectPinIdsOfKind(PinKindModulation).inputs)
        ids.push_back(lfo->inputPins.at(pin).id);
    EXPECT_EQ(ids, (std::vector<std::string> { "mod", "trigval", "trig" }));
    EXPECT_EQ(lfo->outputPins.at(lfo->collectPinIdsOfKind(PinKindModulation).outputs.at(0)).label, "Out");
    EXPECT_TRUE(lfo->collectPinIdsOfKind(PinKindAudio).inputs.empty());
}

TEST_F(LfoRig, AtOneHertzThePhaseStepsATwelveThousandthPerControlStep)
{
    run(100);
    EXPECT_NEAR(lfo->phase.load(), 100.0f / stepsPerCycle, 1e-6f);
    run(stepsPerCycle - 100);
    // std::remainder maps the phase to −0.5 … 0.5, so 0.9999 and 0.0001 both count as close to 0.
    // The tolerance is wider than the one above because rounding adds up over 12000 steps.
    EXPECT_NEAR(std::remainder(lfo->phase.load(), 1.0f), 0.0f, 1e-4f) << "a cycle takes 48000 samples";
}

TEST_F(LfoRig, ShapesMatchTheirDefinitionsThroughTheChain)
{
    struct Case
    {
        int wave;
        float duty;
        int polarity;
        float phase, expected;
    };
    const Case cases[] = {
        { LfoWaveSquare, 0.25f, LfoPolarityBipolar, 0.1f, 1.0f },
        { LfoWaveSquare, 0.25f, LfoPolarityBipolar, 0.4f, -1.0f },
        { LfoWaveSquare, 0.25f, LfoPolarityUnipolar, 0.1f, 1.0f },
        { LfoWaveSquare, 0.25f, LfoPolarityUnipolar, 0.4f, 0.0f },
        { LfoWaveHalfSine, 0.5f, LfoPolarityBipolar, 0.25f, 1.0f },
        { LfoWaveHalfSine, 0.5f, LfoPolarityBipolar, 0.75f, -1.0f },
        { LfoWaveHalfSine, 0.5f, LfoPolarityUnipolar, 0.75f, 0.0f },
        { LfoWaveTriangle, 0.5f, LfoPolarityBipolar, 0.0f, -1.0f },
        { LfoWaveTriangle, 0.5f, LfoPolarityBipolar, 0.25f, 0.0f },
        { LfoWaveTriangle, 0.5f, LfoPolarityBipolar, 0.5f, 1.0f },
        { LfoWaveTriangle, 0.5f, LfoPolarityBipolar, 0.75f, 0.0f },
        { LfoWavePeak, 0.5f, LfoPolarityBipolar, 0.0f, -1.0f },
        { LfoWavePeak, 0.5f, LfoPolarityBipolar, 0.5f, 1.0f },
        { LfoWaveWarpTriangle, 0.5f, LfoPolarityBipolar, 0.0f, -1.0f },
        { LfoWaveWarpTriangle, 0.5f, LfoPolarityBipolar, 0.25f, 0.0f },
        { LfoWaveWarpTriangle, 0.5f, LfoPolarityBipolar, 0.5f, 1.0f },
        { LfoWaveWarpSine, 0.2f, LfoPolarityBipolar, 0.1f, 1.0f },
        { LfoWaveWarpSine, 0.2f, LfoPolarityBipolar, 0.6f, -1.0f },
        { LfoWaveHalfPeak, 0.5f, LfoPolarityBipolar, 0.25f, 1.0f },
        { LfoWaveHalfPeak, 0.5f, LfoPolarityBipolar, 0.75f, -1.0f },
        { LfoWaveSine, 0.5f, LfoPolarityBipolar, 0.25f, 1.0f },
    };
    // Every case renders a whole cycle from a reset, so the shape, duty and polarity of one case
    // cannot leak into the next.
    for (const auto& c : cases)
    {
        set("wave", static_cast<float>(c.wave));
        set("dutycycle", c.duty);
        set("polarity", static_cast<float>(c.polarity));
        EXPECT_NEAR(at(cycle(), c.phase), c.expected, 1e-3f) << "wave " << c.wave << " at " << c.phase;
    }

    // The extremes of the warped sine sit at a tenth of the cycle and 0.5 after it.
    set("wave", LfoWaveWarpSine);
    set("dutycycle", 0.2f);
    const auto warped = cycle();
    const auto [low, high] = std::minmax_element(warped.begin(), warped.end());
    // A phase of 0.1 falls on entry 1199. The tolerance of one and a half steps allows for
    // neighbouring entries that round to the same extreme, where minmax_element picks the first
    // lowest and the last highest.
    EXPECT_NEAR(phaseOfStep(high - warped.begin()), 0.1f, 1.5f / stepsPerCycle);
    EXPECT_NEAR(phaseOfStep(low - warped.begin()), 0.6f, 1.5f / stepsPerCycle);
}

TEST_F(LfoRig, AnOffsetMovesAUnipolarShapeDownToMinusOneAndZero)
{
    set("polarity", LfoPolarityUnipolar);
    set("offset", -1.0f);
    const auto values = cycle();
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // A unipolar shape spans 0 … 1, so an offset of −1 moves it to −1 … 0. The bounds can be tight
    // because the sampled cycle lands on the peaks themselves.
    EXPECT_NEAR(*low, -1.0f, 1e-6f);
    EXPECT_NEAR(*high, 0.0f, 1e-6f);
}

TEST_F(LfoRig, ARisingTriggerRestartsTheCycleOnceAtHalfTheTriggerValue)
{
    // The phase has to be away from 0 first, here at 500 / 12000 = 0.0417, or the restart could
    // not be seen.
    run(500);
    trigger->offset = 1.0f;
    run(1);
    EXPECT_EQ(lfo->phase.load(), 0.0f) << "restarted, and not advanced in the same step";
    run(10);
    EXPECT_NEAR(lfo->phase.load(), 10.0f / stepsPerCycle, 1e-6f) << "a trigger held high restarts only once";

    // It must fall to 0.5 or below first; then "trigval" 0.5 restarts a quarter into the cycle.
    trigger->offset = 0.5f;
    // The lower level has to be seen by at least one control step to arm the trigger again.
    // Writing 0.5 and then 0.75 without a run between them would look like a trigger that never
    // fell.
    run(3);
    triggerValue->offset = 0.5f;
    trigger->offset = 0.75f;
    const auto output = run(1);
    // The restart phase is half the trigger value: 0.5 × 0.5 = 0.25.
    EXPECT_EQ(lfo->phase.load(), 0.25f);
    EXPECT_FLOAT_EQ(output[0], 1.0f) << "a bipolar sine at a quarter cycle";

    // Values beyond ±1 count as ±1: the middle of the cycle.
    trigger->offset = 0.0f;
    run(1);
    triggerValue->offset = -7.0f;
    trigger->offset = 1.0f;
    run(1);
    // −7 is limited to −1, half of that is −0.5, and wrapping into the cycle gives 0.5.
    EXPECT_EQ(lfo->phase.load(), 0.5f);
}

TEST_F(LfoRig, ModulationThatCancelsTheRateStopsThePhase)
{
    set("freq", 5.0f);
    set("modamt", 10.0f);
    // The rate becomes 5 + 10 × (−1) = −5 Hz. The phase must stand still instead of running
    // backwards.
    modulation->offset = -1.0f;
    run(1);
    const float stopped = lfo->phase.load();
    const auto values = run(200);
    EXPECT_EQ(lfo->phase.load(), stopped);
    EXPECT_EQ(std::count(values.begin(), values.end(), values.front()), 200);

    // Not a number counts as no modulation rather than poisoning the phase.
    modulation->offset = std::numeric_limits<float>::quiet_NaN();
    run(12);
    // With the modulation ignored the rate is 5 Hz again, so 12 steps advance the phase by 12 × 5
    // / 12000 = 0.005.
    EXPECT_NEAR(lfo->phase.load(), stopped + 12.0f * 5.0f / stepsPerCycle, 1e-5f);
}

TEST_F(LfoRig, WithoutAUsableRateTheOutputIsZero)
{
    set("offset", 0.5f);
    // The offset of 0.5 makes the output differ from 0 beforehand. The zeros below therefore mean
    // that the whole output is silenced, offset included.
    ASSERT_NE(run(1)[0], 0.0f);
    struct Case
    {
        float sampleRate;
        int graphDivider;
    };
    // These settings give 0.25, 1 and 0 control steps per second. They are changed on the graph
    // without compiling again, so the chain keeps stepping every 4 samples and run() still reads
    // the right positions.
    for (const Case c : { Case { 1.0f, 4 }, Case { 4.0f, 4 }, Case { 0.0f, 1 } })
    {
        graph.setSampleRate(c.sampleRate);
        graph.modulationDivider = c.graphDivider;
        const float phase = lfo->phase.load();
        EXPECT_EQ(run(3), std::vector<float>(3, 0.0f)) << c.sampleRate << " / " << c.graphDivider;
        EXPECT_EQ(lfo->phase.load(), phase) << "nothing else changes";
    }
}

TEST_F(LfoRig, ACloneContinuesItsSourcesCycleAndAResetRestartsIt)
{
    set("wave", LfoWaveTriangle);
    set("offset", 0.25f);
    run(321);
    lfo->muted = true;
    const auto copy = std::static_pointer_cast<LfoProcessor>(lfo->clone());
    EXPECT_EQ(copy->phase.load(), lfo->phase.load());
    EXPECT_EQ(copy->parameters.find("wave")->intValue, LfoWaveTriangle);
    EXPECT_EQ(copy->parameters.find("offset")->value, 0.25f);
    // The clone must carry the value in both places, the parameter and the atomic, since copying
    // one does not by itself update the other.
    EXPECT_EQ(copy->offset.load(), 0.25f);
    EXPECT_TRUE(copy->muted);

    lfo->reset();
    EXPECT_EQ(lfo->phase.load(), 0.0f);
    // Clearing the last trigger along with the phase means that a trigger already held high counts
    // as a new rise after a reset.
    EXPECT_EQ(lfo->lastTrigger.load(), 0.0f);
}

TEST_F(LfoRig, RunsEveryShapeWithoutAllocating)
{
    modulation->offset = 0.5f;
    set("modamt", 3.0f);
    // The buffers are created before counting starts, so their own allocations stay out of the
    // result. 512 samples make 128 control steps per shape.
    HostBuffers buffers(0, 1, 512);
    for (int wave = LfoWaveSine; wave <= LfoWaveHalfPeak; ++wave)
    {
        set("wave", static_cast<float>(wave));
        // The level alternates from one shape to the next, so the restart path runs while
        // allocations are counted, not just the plain advance of the phase.
        trigger->offset = static_cast<float>(wave % 2);
        AllocationCounter::arm();
        buffers.render(*chain, 0, 512);
        // Counting stops before the checks, because the test framework may allocate while it
        // reports.
        AllocationCounter::disarm();
        EXPECT_EQ(AllocationCounter::allocations(), 0u) << wave;
        EXPECT_EQ(AllocationCounter::deallocations(), 0u) << wave;
    }
}

} // namespace
