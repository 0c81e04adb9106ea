/*
 * Checks control modules inside a running setup, where values have to travel from module to module
 * and across threads. The GainRig tests wire control modules to a gain in decibels, compile the
 * graph and compare the rendered level. The ControlMathRealTime tests leave out rendering: they
 * resize pin families, then post changes and read outputs as the audio thread would, first with
 * allocations counted, then with a second thread running at the same time.
 */
#include "processors/control/GainRig.h"
#include "support/AllocationCounter.h"

#include "engine/CompiledControlRuntime.h"
#include "graphcore/ModuleRegistry.h"
#include "graphcore/ParameterChangeBatch.h"
#include "processors/basic/ControlConstantProcessor.h"
#include "processors/basic/GainProcessor.h"
#include "processors/control/BinaryControlMathProcessor.h"
#include "processors/control/ControlSwitchProcessor.h"
#include "processors/control/MultiOutputScaler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Processors;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::Testing::AllocationCounter;

namespace
{

TEST_F(GainRig, TheSumOfMinusThreeAndMinusThreeDecibelsHalvesTheAudio)
{
    auto math = add<BinaryControlMathProcessor>(graph, "BinaryControlMathProcessor");
    set(*math, "in1", -3.0f);
    set(*math, "in2", -3.0f);
    // The math module's result reaches the gain through the pin of the gain parameter, so the sum
    // is taken as decibels.
    connect(graph, math->outputPin, gain->gainParameter->pinUuid);
    compileAll();
    // -3 + -3 = -6 dB, and 10^(-6 / 20) = 0.501187.
    EXPECT_NEAR(render(64), 0.501187f, 1e-6f);
}

// A control constant drives the switch's "select"; the switch drives the gain in decibels.
TEST_F(GainRig, ASwitchDrivenByAnotherSourceCrossfadesItsInputsInTheRenderedGain)
{
    auto selector = add<ControlConstantProcessor>(graph, "ControlConstantProcessor");
    auto control = add<ControlSwitchProcessor>(graph, "ControlSwitchProcessor");
    set(*control, "inputs[1].in", -12.0f);
    set(*control, "inputs[2].in", 0.0f);
    // The constant holds its output pin as a pointer and the id is taken from it, while the
    // switch's outputPin is the id itself.
    connect(graph, selector->outputPin->uuid, control->selectParameter->pinUuid);
    connect(graph, control->outputPin, gain->gainParameter->pinUuid);
    set(*selector, "value", 0.5f);
    compileAll();
    // The crossfade happens in decibels, before the gain converts them. Mixing the two linear
    // gains instead would give (0.251189 + 1) / 2, about 0.626.
    EXPECT_NEAR(render(64), 0.501187f, 1e-6f) << "-6 dB, halfway";

    struct Case
    {
        float select, linear;
    };
    // A select of 0.25 gives -12 + 0.25 * 12 = -9 dB, or 0.354813. The ends give the inputs
    // themselves, 0 dB and -12 dB.
    for (const Case c : { Case { 0.25f, 0.354813f }, Case { 1.0f, 1.0f }, Case { 0.0f, 0.251189f } })
    {
        set(*selector, "value", c.select); // posted from this thread, taken at the next tick
        // The graph is not compiled again, and the very next block must already show the new gain
        // to within 1e-6.
        EXPECT_NEAR(render(64), c.linear, 1e-6f) << c.select;
    }
}

// What the runtime does on the audio thread, right after the family changed size on the message thread:
// deliver values to the new members and read the outputs again.
TEST(ControlMathRealTime, DeliveriesAndReadsAfterAResizeAllocateNothing)
{
    Graph graph;
    auto control = add<ControlSwitchProcessor>(graph, "ControlSwitchProcessor");
    auto scaler = add<MultiOutputScaler>(graph, "MultiOutputScaler");
    // Touches the batch before counting starts, so that whatever its first use on this thread sets
    // up stays out of the counted section.
    ParameterChangeBatch::current();

    // One growth, one shrink and a growth to the largest family, so both added and removed members
    // precede a delivery.
    for (const int size : { 5, 2, 32 })
    {
        control->setPinFamilySize("inputs", size);
        scaler->setPinFamilySize("outputs", size);
        // The ids count from 1, so the last member carries the size as its number. The lookups
        // build strings and must come before arm(); they are repeated after each resize because
        // the last member is a different one.
        auto* lastInput = control->parameters.find("inputs[" + std::to_string(size) + "].in");
        auto* lastMult = scaler->parameters.find("outputs[" + std::to_string(size) + "].mult");
        const auto lastOutput = scaler->findPinFamily("outputs")->members.back().outputPins.at("out");
        ASSERT_NE(lastInput, nullptr);
        ASSERT_NE(lastMult, nullptr);

        // Between arm() and disarm() there are no assertions, whose own allocations could be
        // counted.
        AllocationCounter::arm();
        postParameterChange(control.get(), lastInput, ParameterValueFloat, parameterPayload(7.0f),
                            ParameterChangeDriven);
        // The highest select is size - 1, so this is one too many: 5 where five inputs allow 4.
        // Getting 7 back shows that it is held to the last input.
        postParameterChange(control.get(), control->selectParameter, ParameterValueFloat,
                            parameterPayload(static_cast<float>(size)), ParameterChangeDriven);
        postParameterChange(scaler.get(), scaler->inParameter, ParameterValueFloat, parameterPayload(3.0f),
                            ParameterChangeDriven);
        postParameterChange(scaler.get(), lastMult, ParameterValueFloat, parameterPayload(2.0f), ParameterChangeDriven);
        const auto switched = control->getCompiledOutputValue(control->outputPin);
        const auto scaled = scaler->getCompiledOutputValue(lastOutput);
        AllocationCounter::disarm();

        EXPECT_EQ(AllocationCounter::allocations(), 0u) << size;
        // Freeing counts as well, since returning memory can block a real-time thread just as
        // taking it can.
        EXPECT_EQ(AllocationCounter::deallocations(), 0u) << size;
        // The outputs are optional values, so an empty answer fails here too.
        EXPECT_EQ(switched, 7.0f) << size;
        // 3 x 2, with the offset left at its default of 0.
        EXPECT_EQ(scaled, 6.0f) << size;
    }
}

// The message thread resizes the families while another thread, standing in for the audio thread, drives
// the scaler's input and reads both modules' outputs. Every switch input holds 0; the scaler's first output
// (never removed) gives 1 x in + 0.
TEST(ControlMathRealTime, OutputsCanBeReadAndDrivenWhileTheFamiliesAreResized)
{
    Graph graph;
    auto control = add<ControlSwitchProcessor>(graph, "ControlSwitchProcessor");
    auto scaler = add<MultiOutputScaler>(graph, "MultiOutputScaler");
    // The sizes used below do not fall under 1, so this pin stays present for the whole run.
    const auto firstOutput = scaler->findPinFamily("outputs")->members.front().outputPins.at("out");

    std::atomic<bool> done { false };
    std::atomic<int> reads { 0 };
    // Mismatches are counted and judged after the join, so the reading loop makes no assertions of
    // its own.
    std::atomic<int> wrong { 0 };
    // The lambda refers to the locals of this test, so the thread has to be joined before they go
    // out of scope.
    std::thread audio([&] {
        ParameterChangeBatch::current();
        // Runs until the resizing has ended and at least 1000 reads were made, so a quick main
        // thread cannot leave the test with next to no reads.
        for (int i = 0; ! done.load() || reads.load() < 1000; ++i)
        {
            // Small whole numbers pass through 1 x in + 0 without rounding, which permits the
            // exact comparison below.
            const auto in = static_cast<float>(i % 100);
            postParameterChange(scaler.get(), scaler->inParameter, ParameterValueFloat, parameterPayload(in),
                                ParameterChangeDriven);
            const auto switched = control->getCompiledOutputValue(control->outputPin);
            const auto scaled = scaler->getCompiledOutputValue(firstOutput);
            if (switched != 0.0f || scaled != in)
                ++wrong;
            ++reads;
        }
    });
    for (int round = 0; round < 300; ++round)
    {
        // The switch grows one input at a time and then drops from 32 to 1. The scaler jumps about
        // instead: 1, 8, 15, 22, 29, 4.
        control->setPinFamilySize("inputs", 1 + round % 32);
        scaler->setPinFamilySize("outputs", 1 + (round * 7) % 32);
    }
    done = true;
    audio.join();
    EXPECT_EQ(wrong.load(), 0) << "of " << reads.load();
}

} // namespace
