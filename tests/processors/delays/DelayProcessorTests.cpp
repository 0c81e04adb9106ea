/*
 * Checks a delay that writes its input to a ring sized from the maximum delay and the sample rate,
 * and reads it back a whole number of samples later. The rig creates the module at a given rate,
 * sets parameters by id and renders an impulse or a constant; the positions of the non-zero output
 * samples then show the delay in use. Ring lengths are read after a render. Some tests run at 1000
 * Hz, where one millisecond is one sample.
 */
#include "DelayTestSupport.h"

#include "processors/ModuleSampleDriver.h"
#include "processors/delays/DelayProcessor.h"

#include <gtest/gtest.h>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

using Rig = DelayRig<DelayProcessor>;

TEST(DelayProcessor, DeclaresItsPinsAndParameters)
{
    Graph graph;
    auto delay = std::dynamic_pointer_cast<DelayProcessor>(createProcessorByType(&graph, "DelayProcessor"));
    ASSERT_NE(delay, nullptr);
    EXPECT_EQ(delay->getDisplayName(), "Delay");
    EXPECT_EQ(delay->capabilityFlags(), 0);
    EXPECT_EQ(delay->parameters.parameterOrder, (std::vector<std::string> { "maxdelay", "delayamt" }));
    // The delay time can be driven through a pin, but the maximum can't: it decides the size of
    // the ring.
    EXPECT_FALSE(delay->maxDelayParameter->hasPin);
    EXPECT_TRUE(delay->delayParameter->hasPin);
    EXPECT_EQ(delay->delayParameter->label, "Delay");
    EXPECT_EQ(delay->delayParameter->maximum, 1200.0f);
    EXPECT_EQ(delay->delayParameter->value, 250.0f);
    const auto audio = delay->collectPinIdsOfKind(PinKindAudio);
    EXPECT_EQ(audio.inputs.size(), 1u);
    EXPECT_EQ(audio.outputs.size(), 1u);
}

TEST(DelayProcessor, DefaultsSizeTheRingAndDelayAQuarterSecond)
{
    // 1200 x 0.001 in single precision lies just above 1.2, so the ceiling gains a sample on top of the one
    // the longest delay needs.
    struct Case
    {
        float rate;
        int ringLength;
        int delay;
    };
    // At 44100 Hz the longest delay is 52920 samples; the ceiling makes that 52921 and the extra
    // sample 52922. The default 250 ms are 11025 samples.
    for (const auto& c : { Case { 44100.0f, 52922, 11025 }, Case { 48000.0f, 57602, 12000 } })
    {
        Rig rig("DelayProcessor", c.rate);
        // The 20 samples past the expected echo would reveal a late or a second one.
        const auto out = rig.render(impulse(c.delay + 20));
        EXPECT_EQ(rig.module->line.ring.length(), c.ringLength) << c.rate;
        EXPECT_EQ(nonZeroAt(out), std::vector<int> { c.delay }) << c.rate;
        EXPECT_EQ(out[static_cast<std::size_t>(c.delay)], 1.0f);
    }
}

TEST(DelayProcessor, DelayIsRoundedToWholeSamplesAndAtLeastOneMillisecond)
{
    struct Case
    {
        float requested;
        float used;
        int samples;
    };
    // 1 ms is 44.1 samples and becomes 44. Shorter requests are raised to 1 ms in the parameter
    // itself, whereas the rounding to samples isn't written back: the value stays 1.0. The last
    // case is the longest delay the default ring has to hold.
    for (const auto& c : { Case { 1.0f, 1.0f, 44 }, Case { 0.5f, 1.0f, 44 }, Case { 2.5f / 44.1f, 1.0f, 44 },
                           Case { 10.0f, 10.0f, 441 }, Case { 1200.0f, 1200.0f, 52920 } })
    {
        Rig rig("DelayProcessor", 44100.0f);
        rig.set("delayamt", c.requested);
        EXPECT_EQ(rig.module->delayParameter->value, c.used) << c.requested;
        EXPECT_EQ(nonZeroAt(rig.render(impulse(c.samples + 10))), std::vector<int> { c.samples }) << c.requested;
    }
}

TEST(DelayProcessor, IsAWireWithoutAUsableSampleRate)
{
    Rig rig("DelayProcessor", 0.0f);
    const std::vector<float> input { 0.25f, -0.5f, 1.0f, 0.0f, 0.75f };
    EXPECT_EQ(rig.render(input), input);
    // The ring isn't touched either: the write position hasn't moved.
    EXPECT_EQ(rig.module->line.writeIndex, 0);
}

TEST(DelayProcessor, LoweringTheMaximumPullsTheDelayWithItAndStartsInSilentMemory)
{
    Rig rig("DelayProcessor", 44100.0f);
    // More samples than the default delay of 11025, so echoes are already sounding when the
    // maximum changes.
    rig.renderConstant(0.5f, 20000);

    // The delay of 250 ms no longer fits and is cut to 100, in the parameter as well as in the
    // atomic delayMs.
    rig.set("maxdelay", 100.0f);
    EXPECT_EQ(rig.module->delayParameter->maximum, 100.0f);
    EXPECT_EQ(rig.module->delayParameter->value, 100.0f);
    EXPECT_EQ(rig.module->delayMs.load(), 100.0f);
    // The old echoes are gone from the first sample after the change: only the new impulse comes back.
    const auto out = rig.render(impulse(4500));
    // 100 ms are 4410 samples, and one more makes 4411; here the ceiling adds nothing.
    EXPECT_EQ(rig.module->line.ring.length(), 4411);
    EXPECT_EQ(nonZeroAt(out), std::vector<int> { 4410 });

    // The maximum has limits of its own, 1 and 60000 ms.
    for (const auto& [requested, used] : { std::pair { 0.0f, 1.0f }, std::pair { 70000.0f, 60000.0f } })
    {
        rig.set("maxdelay", requested);
        EXPECT_EQ(rig.module->maxDelayParameter->value, used);
        EXPECT_EQ(rig.module->maxDelayMs.load(), used);
    }
}

TEST(DelayProcessor, ResetSilencesTheMemoryForExactlyTheDelay)
{
    Rig rig("DelayProcessor", 1000.0f);
    rig.set("delayamt", 7.0f);
    // 50 samples are well past the delay of 7, so the memory is full of 0.5 when it is reset.
    // Afterwards outputs 0 to 6 are silent and the new input appears from 7 on.
    rig.renderConstant(0.5f, 50);
    rig.module->reset();
    const auto out = rig.renderConstant(0.5f, 10);
    EXPECT_EQ(nonZeroAt(out), (std::vector<int> { 7, 8, 9 }));
}

TEST(DelayProcessor, CloneKeepsBothTimesAndTheBoundAndStartsSilent)
{
    Rig rig("DelayProcessor", 1000.0f);
    rig.set("maxdelay", 500.0f);
    rig.set("delayamt", 80.0f);
    rig.module->muted = true;
    // Fills the original's memory with ones, so that a copy which took over the ring's contents
    // would be heard in the first 80 samples.
    rig.renderConstant(1.0f, 200);

    ChangeRecorder recorder(rig.graph);
    auto copy = std::dynamic_pointer_cast<DelayProcessor>(rig.module->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->maxDelayParameter->value, 500.0f);
    EXPECT_EQ(copy->delayParameter->value, 80.0f);
    EXPECT_EQ(copy->delayParameter->maximum, 500.0f);

    ModuleSampleDriver driver(*copy);
    for (int i = 0; i < 80; ++i)
        ASSERT_EQ(driver.run({ 1.0f }), 0.0f) << i;
    // The 81st sample is the copy's own first input coming back, 80 ms later at 1000 Hz.
    EXPECT_EQ(driver.run({ 1.0f }), 1.0f);
}

} // namespace
