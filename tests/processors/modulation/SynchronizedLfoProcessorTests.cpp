/*
 * Checks a control-rate LFO that either advances its own phase as a master or takes it from its
 * input as a slave. A fixture feeds constants to the two inputs and reads the shaped output and
 * the raw phase, one value per control step. Expected phases come from counting steps: the rig
 * runs 12000 of them a second, so n steps at f Hz move the phase by n x f / 12000. Many checks
 * also look at the slew state, which holds how many correction steps remain after a trigger and
 * how far each one moves the phase. The trigger fires on a rise, so a test must lower it before it
 * can fire again.
 */
#include "processors/modulation/LfoChainRig.h"
#include "processors/ModuleSampleDriver.h"
#include "support/AllocationCounter.h"

#include "processors/modulation/SynchronizedLfoProcessor.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::Testing::AllocationCounter;

namespace
{

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();
// The phase a 1 Hz master gains in one control step, 1 / 12000 of a cycle. The expected increments
// below are multiples of it.
constexpr float oneHertzStep = 1.0f / LfoChainRig::stepsPerSecond;

// One synchronized LFO with constants on "mod" and "trig", its "out" on channel 0 and "sync" on channel 1.
struct SynchronizedLfoRig : ::testing::Test
{
    void SetUp() override
    {
        lfo = rig.add<SynchronizedLfoProcessor>("SynchronizedLfoProcessor");
        modulation = rig.feed(pinNamed(*lfo, "mod"));
        trigger = rig.feed(pinNamed(*lfo, "trig"));
        // The order of these two calls gives the channel numbers that out() and sync() read.
        rig.watch(pinNamed(*lfo, "out"));
        rig.watch(pinNamed(*lfo, "sync"));
        rig.compile();
        set("freq", 1.0f);
    }

    void set(const char* id, float value) { setParameter(*lfo, id, value); }

    float out() { return last[0]; }
    float sync() { return last[1]; }
    // Only this refreshes what out() and sync() return. After rig.run() they still show the older
    // step, so the tests take one more step before reading.
    void step() { last = rig.step(); }

    LfoChainRig rig;
    std::shared_ptr<SynchronizedLfoProcessor> lfo;
    std::shared_ptr<ProbeModule> modulation;
    std::shared_ptr<ProbeModule> trigger;
    std::vector<float> last;
};

TEST_F(SynchronizedLfoRig, IsAControlRateSourceWithTriggerAndSyncPins)
{
    EXPECT_EQ(lfo->getTypeName(), "SynchronizedLfoProcessor");
    EXPECT_EQ(lfo->getDisplayName(), "SLFO");
    EXPECT_EQ(lfo->capabilityFlags(), CapabilitySignalSource);
    EXPECT_EQ(lfo->parameters.parameterOrder,
              (std::vector<std::string> { "freq", "modamt", "wave", "dutycycle", "polarity", "offset", "trigslew",
                                          "mode", "phase" }));
    const auto* mode = lfo->parameters.find("mode");
    EXPECT_EQ(mode->enumName, "SynchronizedLfoMode");
    EXPECT_EQ(mode->choices.size(), 2u);
    EXPECT_EQ(lfo->parameters.find("trigslew")->maximum, 1000.0f);
    EXPECT_EQ(lfo->parameters.find("trigslew")->unit, "%");
    EXPECT_EQ(lfo->parameters.find("phase")->minimum, -180.0f);

    const auto pins = lfo->collectPinIdsOfKind(PinKindModulation);
    std::vector<std::string> ids;
    // Inputs are collected before outputs, and the comparison also fixes the order of the pins
    // within each side.
    for (const auto& pin : pins.inputs)
        ids.push_back(lfo->inputPins.at(pin).id);
    for (const auto& pin : pins.outputs)
        ids.push_back(lfo->outputPins.at(pin).id);
    EXPECT_EQ(ids, (std::vector<std::string> { "mod", "trig", "out", "sync" }));
    EXPECT_EQ(lfo->outputPins.at(pins.outputs.at(1)).label, "Sync");
}

TEST_F(SynchronizedLfoRig, ASlaveTakesTheFractionOfItsInputAndKeepsItsPhaseOnABrokenOne)
{
    set("mode", SyncedLfoSlave);
    struct Case
    {
        float input, phase;
    };
    // The order of the rows matters. 0.6 comes before the broken inputs because they must leave
    // that phase standing. A negative input wraps upwards, so -0.25 becomes 0.75.
    for (const Case c : { Case { 1.25f, 0.25f }, Case { -0.25f, 0.75f }, Case { 3.0f, 0.0f }, Case { 0.6f, 0.6f },
                          Case { nan, 0.6f }, Case { infinity, 0.6f }, Case { -infinity, 0.6f } })
    {
        modulation->offset = c.input;
        step();
        EXPECT_FLOAT_EQ(sync(), c.phase) << c.input;
        EXPECT_FLOAT_EQ(out(), std::sin(6.2831855f * c.phase)) << c.input;
    }
    // A slave does no re-aligning, so no correction steps may be pending.
    EXPECT_EQ(lfo->slewSteps.load(), 0);
}

TEST_F(SynchronizedLfoRig, AMasterAdvancesByItsClampedRateOverTheControlRate)
{
    struct Case
    {
        float freq, modAmount, modulation, increment;
    };
    // The rate is the frequency plus amount times modulation, held between 0 and 1000 Hz. The
    // second row gives 5 - 10 = -5, so the phase stops, and the third gives 1500, which is cut to
    // 1000.
    const Case cases[] = {
        { 1.0f, 0.0f, 0.0f, oneHertzStep },            // 48 kHz over a divider of 4
        { 5.0f, 10.0f, -1.0f, 0.0f },                  // below 0 Hz: stopped
        { 500.0f, 1000.0f, 1.0f, 1000.0f * oneHertzStep }, // above 1000 Hz: 1000 Hz
        { 5.0f, 10.0f, nan, 5.0f * oneHertzStep },     // a broken modulation counts as none
        { 5.0f, 10.0f, infinity, 5.0f * oneHertzStep },
        { 5.0f, 0.0f, infinity, 5.0f * oneHertzStep }, // and ∞ × 0 too
    };
    for (const auto& c : cases)
    {
        set("freq", c.freq);
        set("modamt", c.modAmount);
        modulation->offset = c.modulation;
        lfo->reset();
        // The phase is read after its advance, so the seventh value stands at 7 increments. For
        // the 1000 Hz row that is 7 / 12, or about 0.583.
        const auto heard = rig.run(7);
        EXPECT_NEAR(heard[1][6], std::fmod(7.0f * c.increment, 1.0f), 1e-5f) << c.freq << " " << c.modulation;
        EXPECT_TRUE(std::isfinite(heard[0][6]));
    }
}

TEST_F(SynchronizedLfoRig, ARisingTriggerWithoutSlewRestartsAndAdvancesInTheSameStep)
{
    rig.run(500);
    trigger->offset = 1.0f;
    step();
    EXPECT_FLOAT_EQ(sync(), oneHertzStep) << "reset to 0, then one step on";
    rig.run(10);
    step();
    // One step at the edge, ten in the run and one more make 12 since the restart. A second
    // restart while the trigger stayed high would give a smaller number.
    EXPECT_NEAR(sync(), 12.0f * oneHertzStep, 1e-6f) << "a trigger held high fires once";

    trigger->offset = 0.5f; // not above the threshold: the next rise counts again
    step();
    trigger->offset = 0.75f;
    step();
    EXPECT_FLOAT_EQ(sync(), oneHertzStep);
}

TEST_F(SynchronizedLfoRig, TriggerSlewSpreadsTheRealignmentOverAShareOfAPeriodTheShorterWayRound)
{
    set("trigslew", 100.0f);
    struct Case
    {
        int stepsBefore;
        float correctionPerStep; // the shorter way back to phase 0
    };
    // 3000 steps put the phase at 0.25, so it goes back by 0.25. 9000 steps put it at 0.75, where
    // going on by 0.25 is shorter. Either distance is divided over 12000 steps, one period at 1
    // Hz.
    for (const Case c : { Case { 3000, -0.25f * oneHertzStep }, Case { 9000, 0.25f * oneHertzStep } })
    {
        lfo->reset();
        trigger->offset = 0.0f;
        rig.run(c.stepsBefore);
        trigger->offset = 1.0f;
        step();
        // The step that sees the edge already applies the first correction, so one of the 12000 is
        // gone.
        EXPECT_EQ(lfo->slewSteps.load(), LfoChainRig::stepsPerSecond - 1) << "100 % of one period at 1 Hz";
        EXPECT_NEAR(lfo->slewStep.load(), c.correctionPerStep, 1e-8f);
        const float before = sync();
        step();
        // The correction is added to the normal advance and does not replace it: the phase moves
        // at 0.75 or 1.25 times its plain speed while it re-aligns.
        EXPECT_NEAR(sync() - before, oneHertzStep + c.correctionPerStep, 1e-6f);

        // The edge and the step after it used two of the 12000 correction steps, and these are the
        // rest. Over the full count the first case moves from 0.25 by 0.75 to 1, the second from
        // 0.75 by 1.25 to 2, both whole cycles.
        rig.run(LfoChainRig::stepsPerSecond - 2);
        EXPECT_EQ(lfo->slewSteps.load(), 0);
        EXPECT_NEAR(std::remainder(lfo->phase.load(), 1.0f), 0.0f, 1e-3f) << "back on the cycle's start";
        const float settled = lfo->phase.load();
        step();
        EXPECT_NEAR(sync() - settled, oneHertzStep, 1e-6f) << "then on at the plain rate";
    }
}

TEST_F(SynchronizedLfoRig, AnEdgeWhileStoppedResetsAtOnceWhateverTheSlew)
{
    set("trigslew", 500.0f);
    rig.run(1234);
    set("freq", 0.0f);
    trigger->offset = 1.0f;
    step();
    EXPECT_EQ(sync(), 0.0f);
    EXPECT_EQ(lfo->slewSteps.load(), 0);
}

TEST_F(SynchronizedLfoRig, AnAlmostStoppedRateSaturatesTheSlewStepCount)
{
    set("trigslew", 1000.0f);
    set("freq", 0.0f);
    set("modamt", 1.0f);
    // With a frequency of 0 and an amount of 1, the rate is 1e-30 Hz, tiny but above 0, so the
    // slew path is still taken. Ten periods would need about 1.2e35 steps, far beyond what an int
    // holds.
    modulation->offset = 1.0e-30f;
    rig.run(3);
    // The phase is set by hand, since at this rate no practical number of steps would move it
    // there.
    lfo->phase = 0.25f;
    trigger->offset = 1.0f;
    step();
    // The count is held at the largest int, and the step at the edge has used one. The correction
    // is -0.25 over about 2.1e9 steps, which points backwards but is too small to show in the
    // phase.
    EXPECT_EQ(lfo->slewSteps.load(), std::numeric_limits<int>::max() - 1);
    EXPECT_LT(lfo->slewStep.load(), 0.0f);
    EXPECT_GT(sync(), 0.2499f);
}

TEST_F(SynchronizedLfoRig, ThePhaseParameterShiftsTheShapeAheadOfTheSyncPhase)
{
    set("mode", SyncedLfoSlave);
    struct Case
    {
        float degrees;
        int wave;
        float stored, out;
    };
    // The offset moves only the shape: a quarter turn puts the sine at its peak while "sync" stays
    // at 0. 400 degrees is held at 180, half a cycle, where the triangle has its peak; without an
    // offset it starts at -1.
    for (const Case c : { Case { 90.0f, LfoWaveSine, 90.0f, 1.0f }, Case { -90.0f, LfoWaveSine, -90.0f, -1.0f },
                          Case { 400.0f, LfoWaveTriangle, 180.0f, 1.0f }, Case { 0.0f, LfoWaveTriangle, 0.0f, -1.0f } })
    {
        set("wave", static_cast<float>(c.wave));
        set("phase", c.degrees);
        EXPECT_EQ(lfo->phaseOffset.load(), c.stored);
        step();
        EXPECT_EQ(sync(), 0.0f);
        EXPECT_NEAR(out(), c.out, 1e-6f) << c.degrees;
    }
}

TEST_F(SynchronizedLfoRig, OutOfRangeSettingsAreStoredClamped)
{
    struct Case
    {
        const char* id;
        float value;
        float stored;
    };
    for (const Case c : { Case { "trigslew", 5000.0f, 1000.0f }, Case { "trigslew", -3.0f, 0.0f },
                          Case { "phase", -400.0f, -180.0f } })
    {
        auto* parameter = lfo->parameters.find(c.id);
        // Writing the field directly skips the setter, so parameterChanged() has to do the
        // limiting. The stored running value is what gets compared, not the parameter.
        parameter->value = c.value;
        lfo->parameterChanged(parameter, ParameterChangeUser);
        EXPECT_EQ(parameter == lfo->phaseParameter ? lfo->phaseOffset.load() : lfo->triggerSlew.load(), c.stored)
            << c.id;
    }
    // Numbers above and below the known modes both fall back to master.
    for (const int value : { 7, -1 })
    {
        lfo->modeParameter->intValue = value;
        lfo->parameterChanged(lfo->modeParameter, ParameterChangeUser);
        EXPECT_EQ(lfo->mode.load(), SyncedLfoMaster) << value;
    }
}

TEST_F(SynchronizedLfoRig, WithoutAGraphOrAUsableRateBothOutputsAreZero)
{
    set("offset", 0.5f);
    rig.run(10);
    struct Case
    {
        float sampleRate;
        int divider;
    };
    // The rate that counts is the sample rate over the divider: 1 / 1, 4 / 4 and 0 / 1 give 1, 1
    // and 0 control steps a second. None of them is accepted, and the phase must hold its place
    // meanwhile.
    for (const Case c : { Case { 1.0f, 1 }, Case { 4.0f, 4 }, Case { 0.0f, 1 } })
    {
        rig.graph.setSampleRate(c.sampleRate);
        rig.graph.modulationDivider = c.divider;
        const float phase = lfo->phase.load();
        step();
        EXPECT_EQ(out(), 0.0f) << c.sampleRate;
        EXPECT_EQ(sync(), 0.0f) << c.sampleRate;
        EXPECT_EQ(lfo->phase.load(), phase);
    }

    auto loose = std::static_pointer_cast<SynchronizedLfoProcessor>(lfo->clone());
    ModuleSampleDriver driver(*loose);
    // The driver is made while the clone still has its graph, and the graph is cleared only for
    // the update under test.
    loose->graph = nullptr;
    ASSERT_EQ(loose->controlOutputs.size(), 2u);
    // The outputs start at 0.7 so that the update has to write the zeros and cannot pass by
    // leaving them untouched.
    std::fill(loose->controlOutputs.begin(), loose->controlOutputs.end(), 0.7f);
    loose->updateControlRate();
    EXPECT_EQ(loose->controlOutputs, (std::vector<float> { 0.0f, 0.0f }));
}

TEST(SynchronizedLfo, ASlaveOnAMastersSyncFollowsItsPhase)
{
    LfoChainRig rig;
    auto master = rig.add<SynchronizedLfoProcessor>("SynchronizedLfoProcessor");
    auto slave = rig.add<SynchronizedLfoProcessor>("SynchronizedLfoProcessor");
    connect(rig.graph, pinNamed(*master, "sync"), pinNamed(*slave, "mod"));
    const auto trigger = rig.feed(pinNamed(*master, "trig"));
    rig.watch(pinNamed(*master, "sync"));
    rig.watch(pinNamed(*slave, "sync"));
    rig.watch(pinNamed(*master, "out"));
    rig.watch(pinNamed(*slave, "out"));
    rig.compile();
    setParameter(*master, "freq", 3.0f);
    setParameter(*master, "trigslew", 50.0f);
    setParameter(*slave, "mode", SyncedLfoSlave);
    setParameter(*slave, "freq", 400.0f); // a slave's own rate plays no part

    rig.run(777);
    trigger->offset = 1.0f;
    // At 3 Hz a period is 4000 steps and 50 % slew takes 2000. After 1500 of them the master is
    // still being corrected, so the comparison covers a phase that does not move at its plain
    // rate.
    const auto heard = rig.run(1500);
    for (std::size_t k = 0; k < heard[0].size(); k += 97)
    {
        // Exact equality at the same step shows that the slave reads the master's phase of this
        // step and not of the one before.
        EXPECT_EQ(heard[1][k], heard[0][k]) << k;
        EXPECT_EQ(heard[3][k], heard[2][k]) << k;
    }
    EXPECT_GT(master->slewSteps.load(), 0) << "still re-aligning, and the slave with it";
}

TEST_F(SynchronizedLfoRig, ACloneCarriesTheRunningStateAndSettings)
{
    set("trigslew", 100.0f);
    set("wave", LfoWaveSquare);
    set("phase", 45.0f);
    rig.run(321);
    trigger->offset = 1.0f;
    // Five of the 12000 correction steps are done, so the clone has to take over an unfinished
    // re-alignment along with the phase and the trigger level.
    rig.run(5);
    lfo->muted = true;

    ChangeRecorder recorder(rig.graph);
    const auto copy = std::static_pointer_cast<SynchronizedLfoProcessor>(lfo->clone());
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->phase.load(), lfo->phase.load());
    EXPECT_EQ(copy->triggerState.load(), 1.0f);
    EXPECT_EQ(copy->slewSteps.load(), lfo->slewSteps.load());
    EXPECT_EQ(copy->slewStep.load(), lfo->slewStep.load());
    EXPECT_EQ(copy->parameters.find("trigslew")->value, 100.0f);
    EXPECT_EQ(copy->parameters.find("phase")->value, 45.0f);
    EXPECT_EQ(copy->parameters.find("wave")->intValue, LfoWaveSquare);
    EXPECT_EQ(copy->parameters.find("freq")->value, 1.0f);

    // reset() clears all four parts of the running state, including the trigger level and the
    // unfinished correction.
    lfo->reset();
    EXPECT_EQ(lfo->phase.load(), 0.0f);
    EXPECT_EQ(lfo->triggerState.load(), 0.0f);
    EXPECT_EQ(lfo->slewSteps.load(), 0);
    EXPECT_EQ(lfo->slewStep.load(), 0.0f);
}

TEST_F(SynchronizedLfoRig, ControlStepsNeverAllocate)
{
    set("trigslew", 30.0f);
    set("modamt", 2.0f);
    modulation->offset = 0.5f;
    HostBuffers buffers(1, 2, 512);
    for (int round = 0; round < 8; ++round)
    {
        set("mode", static_cast<float>(round % 3 == 2 ? SyncedLfoSlave : SyncedLfoMaster));
        trigger->offset = static_cast<float>(round % 2);
        AllocationCounter::arm();
        buffers.render(*rig.chain, 0, 512);
        AllocationCounter::disarm();
        EXPECT_EQ(AllocationCounter::allocations(), 0u) << round;
        EXPECT_EQ(AllocationCounter::deallocations(), 0u) << round;
    }
}

} // namespace
