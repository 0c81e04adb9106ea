/*
 * Checks how MIDI messages become values of automation sources and reach the host slots and the
 * gain. Each test configures its sources, builds the runtimes with compileBindings, feeds in MIDI
 * and reads the sources' local values. The compile has to come first, because midi is null until
 * then, and a later one replaces it together with the halves it remembered. Messages enter as raw
 * bytes, except that the snapping test hands over a decoded value. Binding channels count from 1
 * while status bytes count from 0, and a binding to channel 0 also takes a bend sent on channel 4.
 */
#include "engine/HostBindingTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using Processors::AutomationProcessor;

namespace
{

struct MidiBindingRuntimeTest : Testing::HostBindingFixture
{
    // A source bound to MIDI with a range of 0 … 16383, so that its value reads back the raw 14-bit number
    // (or 129 × a 7-bit one).
    std::shared_ptr<AutomationProcessor> addMidiSource(int type, int channel, int controller, bool wired = false)
    {
        auto source = addSource(wired);
        source->setParameterFloat(source->parameters.find("min"), 0.0f, ParameterChangeStateApplied);
        source->setParameterFloat(source->parameters.find("max"), 16383.0f, ParameterChangeStateApplied);
        source->setMidiBinding(type, channel, controller, ParameterChangeStateApplied);
        return source;
    }

    // Needs an earlier compileBindings, as midi is dereferenced. The bytes form one message whose
    // length counts: a control change of two bytes is ignored.
    void send(std::initializer_list<std::uint8_t> bytes)
    {
        const std::vector<std::uint8_t> message(bytes);
        Engine::dispatchMidiToBindings(*midi, message.data(), static_cast<int>(message.size()));
    }

    // Gives a source a known value before the MIDI arrives, so that an ignored message can be told
    // from one that wrote.
    static void setLocal(AutomationProcessor& source, float v)
    {
        source.setParameterFloat(source.getValueParameter(), v, ParameterChangeStateApplied);
    }
};

// 127 / 127 is full scale, so the source goes to -96 + 1 × 144 = 48 and host slot 7 to the
// normalised 1.0. The tick runs before the gain's parameter is read.
TEST_F(MidiBindingRuntimeTest, ControlChangeAtFullScaleDrivesTheBoundModuleAndItsTargetToTheMaximum)
{
    auto source = addSource();
    source->setMidiBinding(Host::MidiBindingControlChange, 0, 1, ParameterChangeStateApplied);
    source->restoreAutomationSlotIndex(7);
    compileBindings();
    ASSERT_TRUE(midi->hasBindings);
    ASSERT_EQ(midi->bindings.size(), 1u);
    EXPECT_EQ(midi->bindings[0].boundPin, outputPin(*source));

    Engine::ScopedCurrentControlRuntime current(controlRuntime.get());
    send({ 0xB0, 1, 127 });
    tick();
    EXPECT_EQ(source->getLocalValue(), 48.0f);
    EXPECT_EQ(hostValues[7].load(), 1.0f) << "the host parameter follows without being told";
    EXPECT_TRUE(Testing::HostParameterCallRecorder::calls().empty());
    EXPECT_FALSE(source->isUpdatePending());
    EXPECT_EQ(gain->gainParameter->value, 48.0f);
}

// A bend sends its low seven bits first, so 0x00, 0x40 is 0x40 × 128 + 0 = 8192. Pressure has a
// single data byte.
TEST_F(MidiBindingRuntimeTest, PitchBendAndChannelPressureScaleTheirWidths)
{
    auto bend = addMidiSource(Host::MidiBindingPitchBend, 0, 0);
    auto pressure = addMidiSource(Host::MidiBindingChannelPressure, 5, 0);
    for (auto* source : { bend.get(), pressure.get() })
    {
        source->setParameterFloat(source->parameters.find("max"), 1.0f, ParameterChangeStateApplied);
        setLocal(*source, 0.0f);
    }
    compileBindings();

    send({ 0xE3, 0x00, 0x40 });
    EXPECT_NEAR(bend->getLocalValue(), 0.500031f, 1.0e-6f) << "8192 / 16383, just above the middle";
    send({ 0xD4, 100 });
    EXPECT_NEAR(pressure->getLocalValue(), 100.0f / 127.0f, 1.0e-6f);
    send({ 0xD5, 100 });
    EXPECT_NEAR(pressure->getLocalValue(), 100.0f / 127.0f, 1.0e-6f);
}

// Controller 39 is 7 + 32, the low half of controller 7's pair, so one message can feed two
// bindings. CC 7 at 64 gives 64 × 129 = 8256 on the 7-bit source and 64 × 128 = 8192 on the 14-bit
// one.
TEST_F(MidiBindingRuntimeTest, AControlChangeBelow64IsAlsoOneHalfOfA14BitValue)
{
    auto plain7 = addMidiSource(Host::MidiBindingControlChange, 2, 7);
    auto wide7 = addMidiSource(Host::MidiBindingHighResControlChange, 2, 7);
    auto plain39 = addMidiSource(Host::MidiBindingControlChange, 2, 39);
    compileBindings();

    send({ 0xB1, 7, 64 });
    EXPECT_NEAR(plain7->getLocalValue(), 64.0f / 127.0f * 16383.0f, 0.01f) << "the 7-bit record";
    EXPECT_NEAR(wide7->getLocalValue(), 64.0f * 128.0f, 0.01f) << "the 14-bit record, low half still 0";

    send({ 0xB1, 39, 5 });
    EXPECT_NEAR(wide7->getLocalValue(), 64.0f * 128.0f + 5.0f, 0.01f) << "combined with the last CC 7";
    EXPECT_NEAR(plain39->getLocalValue(), 5.0f / 127.0f * 16383.0f, 0.01f) << "CC 39 is a control change too";

    send({ 0xB1, 7, 65 });
    EXPECT_NEAR(wide7->getLocalValue(), 65.0f * 128.0f + 5.0f, 0.01f) << "combined with the last CC 39";
}

TEST_F(MidiBindingRuntimeTest, TheLowHalfAloneCombinesWithAMostSignificantHalfOfZero)
{
    auto wide = addMidiSource(Host::MidiBindingHighResControlChange, 0, 7);
    // 9000 is 70 × 128 + 40. If the missing high half came from the current value, the result
    // would be 70 × 128 + 100 = 9060 instead of 100.
    setLocal(*wide, 9000.0f);
    compileBindings();
    send({ 0xB0, 39, 100 });
    EXPECT_NEAR(wide->getLocalValue(), 100.0f, 0.01f);
}

TEST_F(MidiBindingRuntimeTest, OnlyMatchingBindingsReact)
{
    auto onChannel3 = addMidiSource(Host::MidiBindingControlChange, 3, 10);
    auto unbound = addMidiSource(Host::MidiBindingOff, 3, 10);
    auto wideAbove31 = addMidiSource(Host::MidiBindingHighResControlChange, 0, 40);
    auto plain70 = addMidiSource(Host::MidiBindingControlChange, 0, 70);
    auto wide6 = addMidiSource(Host::MidiBindingHighResControlChange, 0, 6);
    for (auto* source : { onChannel3.get(), unbound.get(), wideAbove31.get(), plain70.get(), wide6.get() })
        setLocal(*source, 1.0f);
    compileBindings();
    EXPECT_EQ(midi->bindings.size(), 4u) << "binding type Off gets no binding";

    send({ 0xB3, 10, 127 }); // channel 4
    EXPECT_EQ(onChannel3->getLocalValue(), 1.0f);
    send({ 0xB2, 10, 127 }); // channel 3
    EXPECT_EQ(onChannel3->getLocalValue(), 16383.0f);
    EXPECT_EQ(unbound->getLocalValue(), 1.0f);

    // 40 is 8 + 32, so these two messages are both halves of controller 8's pair, and a 14-bit
    // binding to 40 answers to neither.
    send({ 0xB0, 40, 127 });
    send({ 0xB0, 8, 127 });
    EXPECT_EQ(wideAbove31->getLocalValue(), 1.0f) << "14-bit values only come on controllers 0 … 31";

    // 70 is 6 + 64, so a lookup that kept just the low five bits would take it for controller 6.
    send({ 0xB0, 70, 127 });
    EXPECT_EQ(plain70->getLocalValue(), 16383.0f);
    EXPECT_EQ(wide6->getLocalValue(), 1.0f) << "controller 70 pairs with nothing";

    // Neither a system message nor a truncated one drives anything.
    send({ 0xF0, 6, 127 });
    send({ 0xB0, 6 });
    EXPECT_EQ(wide6->getLocalValue(), 1.0f);
}

// The number is scaled to 0 … 1 by its bit width, mapped onto the range, snapped to a step and
// held inside the range. With -1 … 1 and a step of 0.5, 64 / 127 maps to about 0.008 and snaps to
// 0.
TEST_F(MidiBindingRuntimeTest, ValuesSnapToTheStepInsideTheRangeAndTheHostValueFollowsNormalised)
{
    struct Case
    {
        float min, max, step;
        unsigned int value;
        int bits;
        float expected;
    };
    // The fifth case swaps its bounds, and input 0 still gives the smaller one. The last passes
    // 300 as a 7-bit number, which counts as 127.
    const Case cases[] = { { 0.0f, 10.0f, 2.5f, 39321, 16, 5.0f }, // x = 0.6: 6 is 2.4 steps, 2 steps give 5
                           { 0.0f, 10.0f, 0.0f, 127, 7, 10.0f },
                           { 0.0f, 10.0f, 4.0f, 127, 7, 10.0f }, // 3 steps would leave the range
                           { -1.0f, 1.0f, 0.5f, 64, 7, 0.0f },
                           { 10.0f, 0.0f, 2.5f, 0, 7, 0.0f },
                           { 0.0f, 10.0f, 0.0f, 300, 7, 10.0f } };
    std::shared_ptr<AutomationProcessor> previous;
    for (const auto& c : cases)
    {
        // The earlier source has the same controller and host slot, so it must go before the next
        // case compiles.
        if (previous != nullptr)
            graph.removeNode(previous->uuid);
        auto source = addMidiSource(Host::MidiBindingControlChange, 0, 1);
        previous = source;
        source->setParameterFloat(source->parameters.find("min"), c.min, ParameterChangeStateApplied);
        source->setParameterFloat(source->parameters.find("max"), c.max, ParameterChangeStateApplied);
        source->setParameterFloat(source->getStepParameter(), c.step, ParameterChangeStateApplied);
        source->restoreAutomationSlotIndex(0);
        compileBindings();
        // Skips the byte parser, so that a case can use 16 bits or a number too large for its
        // width.
        midi->handleMidiValue({ Host::MidiBindingControlChange, c.value, c.bits, 1, 1 });
        EXPECT_EQ(source->getLocalValue(), c.expected) << c.min << " " << c.max << " " << c.step;
        // The bounds are ordered first: taken as given, the swapped case would yield (0 - 10) / (0
        // - 10) = 1 instead of 0.
        const float lo = std::min(c.min, c.max), hi = std::max(c.min, c.max);
        EXPECT_EQ(hostValues[0].load(), (c.expected - lo) / (hi - lo));
    }
}

// If the high half survived the second compile, the result would be 3 × 128 + 1 = 385 instead of
// 1.
TEST_F(MidiBindingRuntimeTest, A14BitPairIsForgottenByARecompile)
{
    auto wide = addMidiSource(Host::MidiBindingHighResControlChange, 0, 7);
    compileBindings();
    send({ 0xB0, 7, 3 });
    compileBindings();
    send({ 0xB0, 39, 1 });
    EXPECT_NEAR(wide->getLocalValue(), 1.0f, 0.01f);
}

TEST_F(MidiBindingRuntimeTest, SteadyStateDispatchNeitherAllocatesNorAsksTheMessageThread)
{
    auto source = addSource();
    source->setMidiBinding(Host::MidiBindingHighResControlChange, 0, 7, ParameterChangeStateApplied);
    source->restoreAutomationSlotIndex(3);
    compileBindings();
    Engine::ScopedCurrentControlRuntime current(controlRuntime.get());
    // One message and one tick run before counting starts, so that work done just the first time
    // is left out.
    send({ 0xB0, 7, 1 });
    tick();

    const std::uint8_t messages[][3] = { { 0xB0, 7, 0 }, { 0xB0, 39, 0 }, { 0xE0, 0, 0 }, { 0xD0, 0, 0 } };
    {
        Vostrelle::Testing::ScopedAllocationCount count;
        for (int i = 0; i < 4096; ++i)
        {
            auto message = messages[i % 4];
            // The last byte follows i, so the bound value keeps changing: CC 7 gets 0, 4 … 124 and
            // CC 39 gets 1, 5 … 125.
            std::uint8_t bytes[3] = { message[0], message[1], static_cast<std::uint8_t>(i % 128) };
            Engine::dispatchMidiToBindings(*midi, bytes, message[0] == 0xD0 ? 2 : 3);
            tick();
        }
    }
    EXPECT_EQ(Vostrelle::Testing::AllocationCounter::allocations(), 0u);
    EXPECT_EQ(Vostrelle::Testing::AllocationCounter::deallocations(), 0u);
    EXPECT_FALSE(source->isUpdatePending());
    EXPECT_EQ(gain->gainParameter->value, source->getLocalValue());
}

} // namespace
