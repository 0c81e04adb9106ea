#include "processors/control/ControlModuleRig.h"

#include "processors/control/TempoTriggerProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using Processors::TempoTriggerProcessor;

namespace
{

// Steps the module the way the chain does, with the per-step transport view written by hand.
struct TriggerDriver
{
    explicit TriggerDriver(double sampleRate = 48000.0)
    {
        trigger = std::dynamic_pointer_cast<TempoTriggerProcessor>(createProcessorByType(&graph, "TempoTriggerProcessor"));
        trigger->bindControlIo(trigger->collectPinIdsOfKind(PinKindModulation));
        graph.transport->controlSampleRate = sampleRate;
        graph.transport->controlFieldsValid = true;
    }

    float step(double position, bool playing = true)
    {
        graph.transport->controlSamplePosition = position;
        graph.transport->controlIsPlaying = playing;
        trigger->updateControlRate();
        return trigger->controlOutputs[0];
    }

    // The view positions from `from` (inclusive) to `to` (exclusive) in steps of `every` at which it fired.
    std::vector<double> fired(double from, double to, double every = 4.0)
    {
        std::vector<double> at;
        for (double position = from; position < to; position += every)
            if (step(position) == 1.0f)
                at.push_back(position);
        return at;
    }

    void set(const char* id, float v) { trigger->setParameterFloat(trigger->parameters.find(id), v, ParameterChangeUser); }

    Graph graph;
    std::shared_ptr<TempoTriggerProcessor> trigger;
};

using Positions = std::vector<double>;

TEST(TempoTrigger, DeclaresItsSwitchIntervalAndTrigger)
{
    TriggerDriver d;
    auto& t = *d.trigger;
    EXPECT_EQ(t.getTypeName(), "TempoTriggerProcessor");
    EXPECT_EQ(t.getDisplayName(), "TempoTrigger");
    EXPECT_EQ(t.capabilityFlags(), 97);
    EXPECT_EQ(t.parameters.parameterOrder, (std::vector<std::string> { "enabled", "interval" }));
    EXPECT_EQ(t.enabledParameter->label, "Enable");
    EXPECT_TRUE(t.enabledParameter->boolValue);
    EXPECT_EQ(t.intervalParameter->label, "Interval");
    EXPECT_EQ(t.intervalParameter->unit, "ms");
    EXPECT_EQ(t.intervalParameter->value, 250.0f);
    EXPECT_EQ(t.intervalParameter->minimum, 0.1f);
    EXPECT_EQ(t.intervalParameter->maximum, 60000.0f);
    ASSERT_EQ(t.outputPins.size(), 1u);
    const auto& trig = t.outputPins.begin()->second;
    EXPECT_EQ(trig.id, "trig");
    EXPECT_EQ(trig.label, "Trig");
    EXPECT_EQ(trig.kind, PinKindModulation);

    d.set("interval", 40.0f);
    t.setParameterBool(t.enabledParameter, false, ParameterChangeUser);
    const auto copy = std::dynamic_pointer_cast<TempoTriggerProcessor>(t.clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->intervalParameter->value, 40.0f);
    EXPECT_FALSE(copy->enabledParameter->boolValue);
}

TEST(TempoTrigger, FiresOnTheFirstStepAtOrAfterEachTimelineBoundary)
{
    struct Case
    {
        const char* what;
        double from, to;
        Positions expected;
    };
    // 250 ms at 48000 Hz: boundaries every 12000 samples from the timeline's start.
    const std::vector<Case> cases {
        { "playing from 0 fires there", 0.0, 36001.0, { 0.0, 12000.0, 24000.0, 36000.0 } },
        { "off the grid: the first step after each boundary", 2.0, 36001.0, { 12002.0, 24002.0 } },
        { "starting on a later boundary", 24000.0, 36001.0, { 24000.0, 36000.0 } },
        { "starting just after one", 24001.0, 36005.0, { 36001.0 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TriggerDriver d;
        EXPECT_EQ(d.fired(c.from, c.to), c.expected);
    }
}

TEST(TempoTrigger, StopsSeeksAndJumpsResynchroniseOrFireOnce)
{
    TriggerDriver d;
    EXPECT_EQ(d.fired(0.0, 20000.0), (Positions { 0.0, 12000.0 }));

    // Stopped: nothing, and the next start re-synchronises (here off the grid, so it waits).
    EXPECT_EQ(d.step(20000.0, false), 0.0f);
    EXPECT_EQ(d.step(20004.0, false), 0.0f);
    EXPECT_EQ(d.fired(23998.0, 24010.0), (Positions { 24002.0 }));

    // A seek back re-synchronises: it fires only when landing exactly on a boundary.
    EXPECT_EQ(d.step(12000.0), 1.0f);
    EXPECT_EQ(d.step(5000.0), 0.0f);
    EXPECT_EQ(d.fired(5004.0, 12010.0), (Positions { 12000.0 }));

    // A jump forward over many boundaries fires once; the next boundary lies beyond it.
    EXPECT_EQ(d.step(1000000.0), 1.0f);
    EXPECT_EQ(d.fired(1000004.0, 1008001.0), (Positions { 1008000.0 }));

    // A view position that is not a number stops the trigger until it makes sense again.
    EXPECT_EQ(d.step(std::numeric_limits<double>::quiet_NaN()), 0.0f);
    EXPECT_FALSE(d.trigger->armed);

    // Reset disarms: the next step re-synchronises.
    d.step(1020000.0);
    d.trigger->reset();
    EXPECT_FALSE(d.trigger->armed);
    EXPECT_EQ(d.step(1020004.0), 0.0f);
    EXPECT_TRUE(d.trigger->armed);
}

TEST(TempoTrigger, TheIntervalIsClampedAndAChangeResynchronises)
{
    // 0 ms is 0.1 ms: 4.41 samples at 44100 Hz, stepped every sample.
    {
        TriggerDriver d(44100.0);
        d.set("interval", 0.0f);
        EXPECT_EQ(d.trigger->intervalMs.load(), 0.1f);
        EXPECT_EQ(d.fired(0.0, 20.0, 1.0), (Positions { 0.0, 5.0, 9.0, 14.0, 18.0 }));
    }
    // Too long, or not a number in a raw value: the longest, or the default.
    {
        TriggerDriver d;
        d.set("interval", 1.0e6f);
        EXPECT_EQ(d.trigger->intervalMs.load(), 60000.0f);
        auto* interval = d.trigger->intervalParameter;
        interval->value = std::numeric_limits<float>::quiet_NaN();
        d.trigger->parameterChanged(interval, ParameterChangeUser);
        EXPECT_EQ(d.trigger->intervalMs.load(), 250.0f);
        EXPECT_EQ(TempoTriggerProcessor::clampInterval(-3.0f), 0.1f);
        EXPECT_EQ(TempoTriggerProcessor::clampInterval(std::numeric_limits<float>::infinity()), 250.0f);
    }
    // A period never shorter than one sample, whatever the rate; a rate of 1 Hz or less reads as 44100.
    {
        TriggerDriver d(2.0);
        d.set("interval", 0.1f);
        EXPECT_EQ(d.fired(0.0, 3.0, 1.0), (Positions { 0.0, 1.0, 2.0 }));
        TriggerDriver unusable(1.0);
        unusable.set("interval", 0.1f);
        EXPECT_EQ(unusable.fired(0.0, 6.0, 1.0), (Positions { 0.0, 5.0 }));
    }

    // While playing: a new interval (100 ms, 4800 samples) takes effect from the next step, found afresh
    // from the timeline, not from the boundary planned for the old one (12000).
    TriggerDriver d;
    EXPECT_EQ(d.fired(0.0, 6001.0), (Positions { 0.0 }));
    d.set("interval", 100.0f);
    EXPECT_EQ(d.fired(6004.0, 12001.0), (Positions { 9600.0 }));
    EXPECT_EQ(d.fired(12004.0, 14401.0), (Positions { 14400.0 }));

    // Disabled: silent; enabled again: re-synchronised, so a step on a boundary fires at once.
    d.trigger->setParameterBool(d.trigger->enabledParameter, false, ParameterChangeUser);
    EXPECT_EQ(d.fired(14404.0, 19201.0), Positions {});
    d.trigger->setParameterBool(d.trigger->enabledParameter, true, ParameterChangeUser);
    EXPECT_EQ(d.step(28800.0), 1.0f);
    EXPECT_EQ(d.step(28804.0), 0.0f);
}

// "trig" drives an AmpMod's "mod" through the real chain while the host plays from the song's start.
TEST(TempoTriggerChain, TriggersLockToTheTimelineAcrossBlocks)
{
    Testing::ControlModuleRig rig(48000.0);
    auto amp = rig.add("AmpModProcessor");
    amp->setFloatParameterById("modamt", 1.0f);
    auto trigger = rig.add<TempoTriggerProcessor>("TempoTriggerProcessor");
    rig.audioPath({ amp.get() });
    Testing::connect(rig.graph, Testing::outputPinNamed(*trigger, "trig"),
                     amp->collectPinIdsOfKind(PinKindModulation).inputs.at(0));
    rig.compile(4);

    // 512-sample blocks from position 0: the trigger is high for one control step (4 samples) at each
    // multiple of 12000.
    rig.host(true, 0.0);
    std::vector<double> rises;
    float previous = 0.0f;
    for (int block = 0; block < 100; ++block)
    {
        const auto samples = rig.render(512);
        for (int i = 0; i < 512; ++i)
        {
            const float v = samples[static_cast<std::size_t>(i)];
            if (v == 1.0f && previous != 1.0f)
                rises.push_back(512.0 * block + i);
            previous = v;
        }
    }
    EXPECT_EQ(rises, (Positions { 0.0, 12000.0, 24000.0, 36000.0, 48000.0 }));

    // The host stops: silence.
    rig.host(false, 51200.0);
    for (const float v : rig.render(512))
        EXPECT_EQ(v, 0.0f);
}

} // namespace
