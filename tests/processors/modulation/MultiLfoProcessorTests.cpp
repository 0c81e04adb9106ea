/*
 * Checks a bank of LFO voices that share one phase by running it in a compiled chain and comparing
 * the control values that come out. Bank sizes the voice family, feeds constants into the two
 * inputs, watches the outputs and compiles, so the order of watching fixes which channel holds
 * which value. Tests that need a known position step the bank in slave mode, where the input is
 * the phase; others let it run as a master and read its running state. The tests of limits and of
 * saving use a processor in a bare graph, without a chain.
 */
#include "processors/modulation/LfoChainRig.h"
#include "processors/ModuleSampleDriver.h"
#include "support/AllocationCounter.h"

#include "graphcore/GraphSettings.h"
#include "graphcore/NodeEditorState.h"
#include "processors/modulation/MultiLfoProcessor.h"
#include "serialization/GraphStateJson.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::Testing::AllocationCounter;

namespace
{

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Voices count from 0 here, while labels and parameter ids count from 1: voice 1 has the pin
// labelled "Ramp2". The key is "out" for the ramp or "window", and at() throws for a voice or key
// the family does not have.
uuids::uuid voiceOutput(const MultiLfoProcessor& lfo, int voice, const char* key)
{
    return lfo.findPinFamily("voices")->members.at(static_cast<std::size_t>(voice)).outputPins.at(key);
}

// The family member holds just the id of its phase parameter; the parameter itself lives in the
// processor's own set, which is why a second lookup is needed.
Parameter* voicePhaseParameter(MultiLfoProcessor& lfo, int voice)
{
    const auto& member = lfo.findPinFamily("voices")->members.at(static_cast<std::size_t>(voice));
    return lfo.parameters.find(member.parameters.at("phase"));
}

// A multi LFO with `voices` voices and constants on "mod" and "trig". Channel 0 carries "sync", then each
// voice's ramp and window in turn.
struct Bank
{
    explicit Bank(int voices)
    {
        lfo = rig.add<MultiLfoProcessor>("MultiLfoProcessor");
        // The size is set before anything is watched, because a voice's pins must exist to be
        // looked up. compile() comes last so that the chain includes each of these connections.
        lfo->setPinFamilySize("voices", voices);
        modulation = rig.feed(pinNamed(*lfo, "mod"));
        trigger = rig.feed(pinNamed(*lfo, "trig"));
        rig.watch(pinNamed(*lfo, "sync"));
        for (int k = 0; k < voices; ++k)
        {
            rig.watch(voiceOutput(*lfo, k, "out"));
            rig.watch(voiceOutput(*lfo, k, "window"));
        }
        rig.compile();
    }

    // One control step in slave mode at shared phase `phase`.
    void stepAt(float phase)
    {
        // The mode is set again on each call, so a test may change other settings between steps.
        // Position then comes from the input alone, with no dependence on how many steps ran
        // before.
        setParameter(*lfo, "mode", SyncedLfoSlave);
        modulation->offset = phase;
        last = rig.step();
    }

    float sync() const { return last[0]; }
    // Each voice takes two channels after "sync", so voice 2 has its ramp on channel 5 and its
    // window on channel 6.
    float ramp(int voice) const { return last[1 + 2 * static_cast<std::size_t>(voice)]; }
    float window(int voice) const { return last[2 + 2 * static_cast<std::size_t>(voice)]; }

    std::vector<float> windows() const
    {
        // Windows sit on the even channels from 2 upwards. The result is empty until a step has
        // filled `last`.
        std::vector<float> values;
        for (std::size_t c = 2; c < last.size(); c += 2)
            values.push_back(last[c]);
        return values;
    }

    LfoChainRig rig;
    std::shared_ptr<MultiLfoProcessor> lfo;
    std::shared_ptr<ProbeModule> modulation;
    std::shared_ptr<ProbeModule> trigger;
    // One value per watched channel from the latest step. rig.run() does not touch it, so the
    // accessors above need stepAt() or an explicit assignment first.
    std::vector<float> last;
};

TEST(MultiLfo, ANewBankHasTwoNormalisedSineSquaredVoicesAHalfCycleApart)
{
    Bank bank(2);
    auto& lfo = *bank.lfo;
    EXPECT_EQ(lfo.getTypeName(), "MultiLfoProcessor");
    EXPECT_EQ(lfo.getDisplayName(), "MultiLFO");
    EXPECT_EQ(lfo.capabilityFlags(), CapabilitySignalSource);
    EXPECT_EQ(lfo.parameters.parameterOrder,
              (std::vector<std::string> { "freq", "modamt", "wave", "dutycycle", "polarity", "offset", "trigslew",
                                          "mode", "phase", "spread", "windowshape", "normalizewindows",
                                          "voices[1].phase", "voices[2].phase" }));
    EXPECT_EQ(lfo.parameters.find("mode")->enumName, "MultiLfoMode");
    EXPECT_EQ(lfo.parameters.find("windowshape")->enumName, "MultiLfoWindowShape");
    EXPECT_EQ(lfo.parameters.find("spread")->value, 360.0f);

    const auto* family = lfo.findPinFamily("voices");
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->label, "Outputs");
    EXPECT_EQ(family->prefix, "out");
    EXPECT_EQ(family->minimum, 1);
    EXPECT_EQ(family->maximum, 32);
    EXPECT_EQ(lfo.outputPins.at(voiceOutput(lfo, 1, "out")).label, "Ramp2");
    EXPECT_EQ(lfo.outputPins.at(voiceOutput(lfo, 1, "window")).label, "Window2");
    EXPECT_EQ(voicePhaseParameter(lfo, 1)->label, "phase2");
    const auto& groups = lfo.outputLayout.groups;
    EXPECT_EQ(groups.at(lfo.outputsGroup).maximum, 32);
    // Two voices with a ramp and a window each make four pins.
    EXPECT_EQ(groups.at(lfo.outputsGroup).pins.size(), 4u);
    EXPECT_EQ(lfo.inputLayout.groups.at(lfo.voicePhasesGroup).id, "voicephases");
    EXPECT_EQ(lfo.inputLayout.groups.at(lfo.voicePhasesGroup).pins.size(), 2u);

    std::vector<std::string> inputs;
    for (const auto& pin : lfo.collectPinIdsOfKind(PinKindModulation).inputs)
        inputs.push_back(lfo.inputPins.at(pin).id);
    EXPECT_EQ(inputs, (std::vector<std::string> { "mod", "trig" }));

    // At phase 0 the voices stand at 0 and 0.5 of the cycle. The squared sine of half a turn times
    // those positions gives 0 and 1, which already add up to 1, so normalising leaves them exact.
    bank.stepAt(0.0f);
    EXPECT_EQ(bank.windows(), (std::vector<float> { 0.0f, 1.0f }));
    EXPECT_FLOAT_EQ(bank.ramp(1), std::sin(3.1415927f)) << "the second voice is half a cycle on";
}

TEST(MultiLfo, WindowsSumToOneWhenNormalisedAtEveryPhase)
{
    struct Case
    {
        int shape, voices;
        bool normalise;
        float sum;
    };
    // The raw sums follow from even spacing. Four triangles at phase 0 stand at 0, 0.5, 1 and 0.5,
    // which makes 2, and two squared sines half a cycle apart are sin² + cos² = 1. Seven triangles
    // have no constant raw sum: it is 24/7 at phase 0 and 25/7 a fourteenth of a cycle later, so
    // that case needs a fresh divisor as the phase moves.
    for (const Case c : { Case { MultiLfoWindowTriangle, 4, false, 2.0f }, Case { MultiLfoWindowTriangle, 4, true, 1.0f },
                          Case { MultiLfoWindowSineSquared, 2, false, 1.0f },
                          Case { MultiLfoWindowSineSquared, 3, true, 1.0f },
                          Case { MultiLfoWindowTriangle, 7, true, 1.0f } })
    {
        SCOPED_TRACE(testing::Message() << c.shape << " " << c.voices << " " << c.normalise);
        Bank bank(c.voices);
        setParameter(*bank.lfo, "windowshape", static_cast<float>(c.shape));
        bank.lfo->setParameterBool(bank.lfo->normalizeWindowsParameter, c.normalise, ParameterChangeUser);
        setParameter(*bank.lfo, "freq", 7.3f);
        // The result is indexed by channel first and by control step second. The bank runs on its
        // own rate here, so the windows are checked while they move and not at one chosen phase.
        const auto heard = bank.rig.run(400);
        for (std::size_t k = 0; k < 400; k += 7)
        {
            float sum = 0.0f;
            for (std::size_t w = 2; w < heard.size(); w += 2)
            {
                EXPECT_GE(heard[w][k], 0.0f);
                EXPECT_LE(heard[w][k], 1.0f);
                sum += heard[w][k];
            }
            EXPECT_NEAR(sum, c.sum, 1e-5f) << "step " << k;
        }
    }
}

TEST(MultiLfo, WindowsThatAllVanishShareTheWholeEqually)
{
    Bank bank(1);
    setParameter(*bank.lfo, "windowshape", MultiLfoWindowTriangle);
    // A single triangle window is 0 at phase 0, so the sum to divide by is 0 as well. The
    // normalised result is then an equal share, 1 / 1 = 1, in place of 0 / 0. The second half of
    // the test turns normalising off to show that the raw window really was 0 there.
    bank.stepAt(0.0f);
    EXPECT_EQ(bank.window(0), 1.0f);
    bank.lfo->setParameterBool(bank.lfo->normalizeWindowsParameter, false, ParameterChangeUser);
    bank.stepAt(0.0f);
    EXPECT_EQ(bank.window(0), 0.0f) << "the raw window";
}

TEST(MultiLfo, SpreadAndPhasesPlaceTheVoicesOnTheCycle)
{
    // A rising unipolar triangle over (almost) the whole cycle puts out each voice's position.
    constexpr float rampLength = 0.999f;
    // A voice stands at the input phase, plus the shared phase, plus its own phase, plus its index
    // / 4 of the spread, with degrees divided by 360 and the sum wrapped into one cycle. In the
    // "all a quarter back" row voice 1 lands on 0.1 - 0.25 = -0.15, which wraps to 0.85. In the
    // "half a cycle" row the voices are 180 / 4 = 45 degrees apart, or 0.125.
    struct Case
    {
        const char* what;
        float spread, sharedPhase, voicePhase2;
        std::vector<float> positions;
    };
    const Case cases[] = {
        { "evenly spaced", 360.0f, 0.0f, 0.0f, { 0.1f, 0.35f, 0.6f, 0.85f } },
        { "reversed", -360.0f, 0.0f, 0.0f, { 0.1f, 0.85f, 0.6f, 0.35f } },
        { "stacked", 0.0f, 0.0f, 0.0f, { 0.1f, 0.1f, 0.1f, 0.1f } },
        { "half a cycle", 180.0f, 0.0f, 0.0f, { 0.1f, 0.225f, 0.35f, 0.475f } },
        { "a quarter on for voice 2", 360.0f, 0.0f, 90.0f, { 0.1f, 0.6f, 0.6f, 0.85f } },
        { "200 held at 180", 360.0f, 0.0f, 200.0f, { 0.1f, 0.85f, 0.6f, 0.85f } },
        { "all a quarter back", 360.0f, -90.0f, 0.0f, { 0.85f, 0.1f, 0.35f, 0.6f } },
    };
    Bank bank(4);
    setParameter(*bank.lfo, "wave", LfoWaveTriangle);
    // A full duty cycle still leaves a sliver for the fall, so the rise ends at 0.999 of the
    // cycle. The output is position / 0.999, and the check multiplies by rampLength to get the
    // position back.
    setParameter(*bank.lfo, "dutycycle", 1.0f);
    setParameter(*bank.lfo, "polarity", LfoPolarityUnipolar);
    for (const auto& c : cases)
    {
        // Each row writes all three phase settings, so nothing is left over from the row before,
        // such as the 200 degrees on voice 2.
        setParameter(*bank.lfo, "spread", c.spread);
        setParameter(*bank.lfo, "phase", c.sharedPhase);
        bank.lfo->setParameterFloat(voicePhaseParameter(*bank.lfo, 1), c.voicePhase2, ParameterChangeUser);
        bank.stepAt(0.1f);
        for (int v = 0; v < 4; ++v)
            EXPECT_NEAR(bank.ramp(v) * rampLength, c.positions[static_cast<std::size_t>(v)], 1e-5f)
                << c.what << ", voice " << v + 1;
    }
}

TEST(MultiLfo, ASlaveRestartsOnABrokenInputAndKeepsTheTriggerAsItCame)
{
    Bank bank(2);
    bank.trigger->offset = 0.7f;
    // The slave takes the fraction of its input, 2.4 - 2 = 0.4. The trigger level is recorded
    // without causing a restart, although 0.7 would count as high for a master.
    bank.stepAt(2.4f);
    EXPECT_NEAR(bank.sync(), 0.4f, 1e-6f);
    EXPECT_EQ(bank.lfo->triggerState.load(), 0.7f);
    // NaN sends the bank back to phase 0, and the windows match those of a step at 0. The
    // synchronized LFO differs here: as a slave it holds its last phase on such an input.
    bank.stepAt(nan);
    EXPECT_EQ(bank.sync(), 0.0f);
    EXPECT_EQ(bank.windows(), (std::vector<float> { 0.0f, 1.0f }));
}

TEST(MultiLfo, AMasterRealignsOnATriggerAsTheSynchronizedLfoDoes)
{
    Bank bank(2);
    setParameter(*bank.lfo, "freq", 1.0f);
    setParameter(*bank.lfo, "trigslew", 100.0f);
    // At 1 Hz, 3000 of 12000 steps put the phase at 0.25. With 100 % slew the trigger spreads the
    // way back over one whole period, and the step that sees the edge already uses up the first of
    // those steps.
    bank.rig.run(3000);
    bank.trigger->offset = 1.0f;
    bank.last = bank.rig.step();
    EXPECT_EQ(bank.lfo->slewSteps.load(), LfoChainRig::stepsPerSecond - 1);
    bank.rig.run(LfoChainRig::stepsPerSecond - 1);
    // The phase may end just below 1 or just above 0. The remainder folds both to a value near 0,
    // so either counts as aligned.
    EXPECT_NEAR(std::remainder(bank.lfo->phase.load(), 1.0f), 0.0f, 1e-3f);

    // A NaN rate modulation counts as none rather than leaving the phase NaN for good.
    setParameter(*bank.lfo, "modamt", 10.0f);
    bank.modulation->offset = nan;
    const auto heard = bank.rig.run(12);
    EXPECT_TRUE(std::isfinite(bank.lfo->phase.load()));
    // From the first to the last of 12 steps there are 11 advances. The trigger is still high, but
    // without a new edge it starts no further correction, so the plain rate is what remains.
    EXPECT_NEAR(std::remainder(heard[0][11] - heard[0][0], 1.0f), 11.0f / LfoChainRig::stepsPerSecond, 1e-5f);
}

TEST(MultiLfo, TheVoiceCountIsHeldWithinOneAndThirtyTwo)
{
    Graph graph;
    auto lfo = std::static_pointer_cast<MultiLfoProcessor>(createProcessorByType(&graph, "MultiLfoProcessor"));
    // 40 is cut to 32 and 0 is raised to 1. The family and the processor's own count are compared
    // separately, since they are two stores that must agree.
    for (const auto [requested, held] : { std::pair { 40, 32 }, std::pair { 0, 1 }, std::pair { 5, 5 } })
    {
        lfo->setPinFamilySize("voices", requested);
        EXPECT_EQ(lfo->findPinFamily("voices")->members.size(), static_cast<std::size_t>(held)) << requested;
        EXPECT_EQ(lfo->voiceCount.load(), held) << requested;
    }
}

TEST(MultiLfo, AResizeStopsWritingRemovedVoicesAndNewOnesWaitForTheirBinding)
{
    Bank bank(3);
    int layoutChanges = 0;
    int viewRefreshes = 0;
    bank.lfo->onPinLayoutChanged = [&] { ++layoutChanges; };
    bank.lfo->onStatusChanged = [&] { ++viewRefreshes; };
    bank.stepAt(0.125f);
    EXPECT_GT(bank.window(2), 0.0f);

    // The chain is not recompiled after this resize, so it still has channels for the third voice.
    // They must fall to 0 and not hold their last value. The two voices left are spaced anew at
    // half a cycle, where sin² + cos² gives 1.
    bank.lfo->setPinFamilySize("voices", 2);
    EXPECT_EQ(layoutChanges, 1);
    EXPECT_EQ(viewRefreshes, 1);
    bank.stepAt(0.125f);
    EXPECT_EQ(bank.ramp(2), 0.0f);
    EXPECT_EQ(bank.window(2), 0.0f);
    EXPECT_FLOAT_EQ(bank.window(0) + bank.window(1), 1.0f) << "the two left share the whole";

    bank.lfo->setPinFamilySize("voices", 3);
    // An index of -1 marks a voice without a slot in the compiled chain. Its output is not written
    // until a new compile binds it.
    EXPECT_EQ(bank.lfo->rampOutputIndex[2].load(), -1) << "its pins are not in the running chain";
    bank.stepAt(0.125f);
    EXPECT_EQ(bank.window(2), 0.0f);
    // The divisor counts three voices again. At phase 0.125 the first two windows are about 0.146
    // and 0.983 and the raw sum is 1.5, so the two heard make about 0.75.
    EXPECT_LT(bank.window(0) + bank.window(1), 0.99f) << "yet its window takes its share of the sum";
}

TEST(MultiLfo, OutOfRangeSettingsAreStoredAsTheirDefaultsOrClamped)
{
    Graph graph;
    auto lfo = std::static_pointer_cast<MultiLfoProcessor>(createProcessorByType(&graph, "MultiLfoProcessor"));
    struct Case
    {
        Parameter* parameter;
        int intValue;
        float value;
        std::function<float()> stored;
        float expected;
    };
    const Case cases[] = {
        { lfo->windowShapeParameter, 7, 0.0f, [&] { return float(lfo->windowShape.load()); }, MultiLfoWindowSineSquared },
        { lfo->windowShapeParameter, 0, 0.0f, [&] { return float(lfo->windowShape.load()); }, MultiLfoWindowTriangle },
        { lfo->modeParameter, 7, 0.0f, [&] { return float(lfo->mode.load()); }, SyncedLfoMaster },
        { lfo->spreadParameter, 0, 500.0f, [&] { return lfo->spread.load(); }, 360.0f },
        { lfo->spreadParameter, 0, -500.0f, [&] { return lfo->spread.load(); }, -360.0f },
        { voicePhaseParameter(*lfo, 0), 0, 200.0f, [&] { return lfo->voicePhases[0].load(); }, 180.0f },
    };
    for (const auto& c : cases)
    {
        // The fields are written directly, past the setters, so that parameterChanged() alone has
        // to deal with the bad value. Enum rows carry their value in intValue and the others in
        // value. An unknown enum number falls back to a default, while a number outside a range
        // goes to the nearest end.
        c.parameter->intValue = c.intValue;
        c.parameter->value = c.value;
        lfo->parameterChanged(c.parameter, ParameterChangeUser);
        EXPECT_EQ(c.stored(), c.expected) << c.parameter->label << " " << c.intValue << " " << c.value;
    }
}

TEST(MultiLfo, ASavedPatchKeepsTheVoiceCountAndVoicePhases)
{
    Graph graph;
    auto lfo = std::static_pointer_cast<MultiLfoProcessor>(createProcessorByType(&graph, "MultiLfoProcessor"));
    graph.addNode(lfo);
    lfo->setPinFamilySize("voices", 5);
    lfo->setParameterFloat(voicePhaseParameter(*lfo, 2), 45.0f, ParameterChangeUser);
    lfo->setParameterFloat(voicePhaseParameter(*lfo, 4), -120.0f, ParameterChangeUser);
    setParameter(*lfo, "spread", -90.0f);

    GraphSettings settings;
    const auto text = Serialization::serializeGraphToJsonText(&graph, nullptr, settings);
    Graph restored;
    NodeEditorStateMap states;
    const auto report = Serialization::loadPatchGraphText(text, &restored, &states, settings,
                                                          Serialization::GraphRestoreSource::Patch, "Saved", "Patch");
    ASSERT_TRUE(report.complete) << report.toText();
    // This must hold before begin() is dereferenced below, and so it stops the test when it fails.
    ASSERT_EQ(restored.nodes.size(), 1u);
    auto copy = std::dynamic_pointer_cast<MultiLfoProcessor>(restored.nodes.begin()->second);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->familyVoiceCount(), 5);
    EXPECT_EQ(copy->voiceCount.load(), 5);
    // Indices 2 and 4 are the third and fifth voices, whose phase parameters exist only once the
    // family has grown that far. Both the parameter and the value the processor runs on are
    // compared, since restoring one does not prove the other.
    EXPECT_EQ(voicePhaseParameter(*copy, 2)->value, 45.0f);
    EXPECT_EQ(voicePhaseParameter(*copy, 4)->value, -120.0f);
    EXPECT_EQ(copy->voicePhases[2].load(), 45.0f);
    EXPECT_EQ(copy->voicePhases[4].load(), -120.0f);
    EXPECT_EQ(copy->spread.load(), -90.0f);
}

TEST(MultiLfo, ACloneCarriesVoicesRunningStateAndSettings)
{
    Bank bank(6);
    auto& lfo = *bank.lfo;
    lfo.setParameterFloat(voicePhaseParameter(lfo, 5), 33.0f, ParameterChangeUser);
    setParameter(lfo, "windowshape", MultiLfoWindowTriangle);
    lfo.setParameterBool(lfo.normalizeWindowsParameter, false, ParameterChangeUser);
    setParameter(lfo, "spread", 120.0f);
    setParameter(lfo, "trigslew", 50.0f);
    setParameter(lfo, "freq", 2.0f);
    bank.rig.run(100);
    bank.trigger->offset = 1.0f;
    // Three steps leave the correction unfinished: at 2 Hz a period is 6000 steps, 50 % of it is
    // 3000, and about 2997 remain. A clone that dropped the running state would show up in the
    // slew checks below.
    bank.rig.run(3);
    lfo.muted = true;

    // The recorder starts after the setup, so it counts just what clone() reports.
    ChangeRecorder recorder(bank.rig.graph);
    const auto copy = std::static_pointer_cast<MultiLfoProcessor>(lfo.clone());
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->familyVoiceCount(), 6);
    EXPECT_EQ(voicePhaseParameter(*copy, 5)->value, 33.0f);
    EXPECT_EQ(copy->voicePhases[5].load(), 33.0f);
    EXPECT_EQ(copy->parameters.find("windowshape")->intValue, MultiLfoWindowTriangle);
    EXPECT_FALSE(copy->parameters.find("normalizewindows")->boolValue);
    EXPECT_EQ(copy->parameters.find("spread")->value, 120.0f);
    EXPECT_EQ(copy->parameters.find("freq")->value, 2.0f);
    EXPECT_EQ(copy->phase.load(), lfo.phase.load());
    EXPECT_EQ(copy->triggerState.load(), 1.0f);
    EXPECT_GT(copy->slewSteps.load(), 0);
    EXPECT_EQ(copy->slewSteps.load(), lfo.slewSteps.load());
    EXPECT_EQ(copy->slewStep.load(), lfo.slewStep.load());
}

TEST(MultiLfo, ControlStepsOfAFullBankNeverAllocate)
{
    Bank bank(32);
    setParameter(*bank.lfo, "trigslew", 20.0f);
    setParameter(*bank.lfo, "freq", 3.0f);
    // The buffers are made before counting starts, and the counter is armed around render() alone,
    // because setting parameters and building test messages may allocate.
    HostBuffers buffers(1, static_cast<int>(bank.rig.outputs.size()), 256);
    for (int round = 0; round < 6; ++round)
    {
        setParameter(*bank.lfo, "windowshape", static_cast<float>(round % 2));
        // The trigger is high in odd rounds, which gives a rising edge in rounds 1, 3 and 5. At 3
        // Hz a 20 % slew lasts 800 steps and a round has 64, so the rounds also cover steps in the
        // middle of a correction.
        bank.trigger->offset = static_cast<float>(round % 2);
        AllocationCounter::arm();
        buffers.render(*bank.rig.chain, 0, 256);
        AllocationCounter::disarm();
        EXPECT_EQ(AllocationCounter::allocations(), 0u) << round;
        EXPECT_EQ(AllocationCounter::deallocations(), 0u) << round;
    }
}

} // namespace
