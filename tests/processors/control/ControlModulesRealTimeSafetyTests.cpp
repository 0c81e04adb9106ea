/*
 * Runs a graph of chained control modules around three audio modules while a second thread holds
 * the graph mutex and one curve's mutex, and counts the heap allocations and frees made during
 * rendering. Each of twelve rounds edits the modules with the mutexes free, reports a host
 * position, then takes the locks, arms the counter and renders. That order matters, because the
 * edits and the thread creation must stay outside the counted span. After the last round the
 * values along the control cables are checked, so a chain that renders without doing its work
 * fails too.
 */
#include "processors/control/ControlModuleRig.h"

#include "processors/basic/ControlConstantProcessor.h"
#include "processors/control/ControlTableProcessor.h"
#include "processors/control/CurveControlProcessor.h"
#include "processors/control/MacroKnobProcessor.h"
#include "processors/control/TempoTriggerProcessor.h"
#include "processors/control/TimeInfoProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using Vostrelle::Testing::AllocationCounter;

namespace
{

// Holds the graph's structure lock and a curve's mutex on another thread for its lifetime: an audio path
// that took either would never return.
class HeldLocks
{
public:
    // Returns only once the other thread owns both mutexes; without the wait on held, rendering
    // could start before there was anything to block on.
    HeldLocks(std::mutex& first, std::mutex& second)
        : holder([&] {
              std::scoped_lock both(first, second);
              held = true;
              while (! released.load())
                  std::this_thread::yield();
          })
    {
        while (! held.load())
            std::this_thread::yield();
    }

    ~HeldLocks()
    {
        // The flag has to be set before join, because the holder spins until it sees it and join
        // would otherwise never return.
        released = true;
        holder.join();
    }

private:
    // Both flags are declared before the thread, so they are initialized before its function can
    // touch them.
    std::atomic<bool> held { false };
    std::atomic<bool> released { false };
    std::thread holder;
};

// Every module of this family in one chain: a constant picks a table entry that drives a curve into the
// Gain; a macro knob ramps the curve's range; the time info's tempo drives a second curve into an AmpMod's
// offset, its start pulse and the tempo trigger each modulate an AmpMod.
TEST(ControlModulesRealTime, StepsReadsTransportNoticesAndRampsAllocateAndLockNothing)
{
    Testing::ControlModuleRig rig(48000.0);
    auto gain = rig.add("GainProcessor");
    auto ampTrigger = rig.add("AmpModProcessor");
    auto ampStart = rig.add("AmpModProcessor");
    for (auto* amp : { ampTrigger.get(), ampStart.get() })
    {
        amp->setFloatParameterById("modamt", 0.5f);
        amp->setFloatParameterById("offset", 0.5f);
    }
    auto constant = rig.add<Processors::ControlConstantProcessor>("ControlConstantProcessor");
    auto table = rig.add<Processors::ControlTableProcessor>("ControlTableProcessor");
    auto curve = rig.add<Processors::CurveControlProcessor>("CurveControlProcessor");
    auto tempoCurve = rig.add<Processors::CurveControlProcessor>("CurveControlProcessor");
    auto knob = rig.add<Processors::MacroKnobProcessor>("MacroKnobProcessor");
    auto info = rig.add<Processors::TimeInfoProcessor>("TimeInfoProcessor");
    auto trigger = rig.add<Processors::TempoTriggerProcessor>("TempoTriggerProcessor");
    rig.audioPath({ gain.get(), ampTrigger.get(), ampStart.get() });

    using Testing::connect;
    using Testing::parameterPin;
    connect(rig.graph, constant->outputPin->uuid, table->indexParameter->pinUuid);
    connect(rig.graph, table->outputPin, curve->inParameter->pinUuid);
    connect(rig.graph, curve->outPin, parameterPin(*gain, "gain"));
    connect(rig.graph, knob->outputPin->uuid, curve->outputMaxParameter->pinUuid);
    connect(rig.graph, info->outputPinIds[Processors::TimeInfoProcessor::Bpm], tempoCurve->inParameter->pinUuid);
    connect(rig.graph, tempoCurve->outPin, parameterPin(*ampStart, "offset"));
    connect(rig.graph, Testing::outputPinNamed(*trigger, "trig"), ampTrigger->collectPinIdsOfKind(PinKindModulation).inputs.at(0));
    connect(rig.graph, info->startPin, ampStart->collectPinIdsOfKind(PinKindModulation).inputs.at(0));

    // Entries 1 to 8 hold 0.1 to 0.8; the constant later sends indices 0 to 8, so index 8 also
    // exercises the clamp to the last entry.
    table->setPinFamilySize("entries", 8);
    for (int k = 1; k <= 8; ++k)
        table->setFloatParameterById("entries[" + std::to_string(k) + "].value", 0.1f * static_cast<float>(k));
    curve->setParameterFloat(curve->outputMinParameter, -12.0f, ParameterChangeUser);
    tempoCurve->setParameterFloat(tempoCurve->inputMaxParameter, 240.0f, ParameterChangeUser);
    knob->setParameterFloat(knob->smoothingParameter, 2.0f, ParameterChangeUser); // 24 ticks at 12000 Hz
    trigger->setParameterFloat(trigger->intervalParameter, 1.0f, ParameterChangeUser);
    rig.compile(4);
    ASSERT_TRUE(rig.chain->stepsTransport);
    ASSERT_TRUE(rig.chain->needsHostTransport);
    ASSERT_EQ(rig.runtime->activationSources.size(), 3u) << "the curves and the smoothed knob";

    std::vector<float> block(256, 0.0f);
    // This first block runs before counting starts, and its 256 samples end where round 0 reports
    // its host position.
    rig.host(true, 0.0, 0.0, 120.0f);
    rig.renderInto(block.data(), 256);

    // Bent and default curves alternate, so each round's setCurve is a real change and not an
    // equal curve that would be ignored.
    Processors::ControlCurve bent;
    bent.points[0].segment = Processors::ControlCurveSegmentType::Bezier;
    bent.points[0].h1y = 0.9f;
    std::size_t allocations = 0;
    std::size_t frees = 0;
    for (int round = 0; round < 12; ++round)
    {
        // Edits as the message thread makes them, then the audio side with every lock it must not take held.
        curve->setCurve(round % 2 == 0 ? bent : Processors::ControlCurve());
        constant->setParameterFloat(constant->valueParameter, static_cast<float>(round % 9), ParameterChangeUser);
        knob->setParameterFloat(knob->getValueParameter(), round % 3 == 0 ? 1.0f : 0.2f, ParameterChangeUser);
        // A round renders 4 × 64 = 256 samples, the same step as the reported positions; every
        // fourth round reports a stopped transport.
        rig.host(round % 4 != 3, 256.0 * (round + 1), 0.1 * round, 100.0f + static_cast<float>(round));
        HeldLocks locks(rig.graph.mutex, curve->curveMutex);
        AllocationCounter::arm();
        for (int b = 0; b < 4; ++b)
            rig.renderInto(block.data(), 64);
        AllocationCounter::disarm();
        allocations += AllocationCounter::allocations();
        frees += AllocationCounter::deallocations();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(frees, 0u);

    // And it all arrived: the last edits are in place.
    EXPECT_EQ(curve->runtimeCurve, curve->getCurve());
    // 256 samples at a divider of 4 are 64 ticks, more than the knob's 24, so its ramp has ended
    // on the target.
    EXPECT_EQ(knob->emittedOutput.load(), knob->getOutputValue());
    EXPECT_FLOAT_EQ(tempoCurve->inParameter->value, 111.0f);
    // The last round is 11: 11 % 9 = 2 is a zero-based index, hence the third entry, 0.3.
    const float entry = 0.1f * static_cast<float>(11 % 9 + 1);
    EXPECT_FLOAT_EQ(curve->inParameter->value, entry);
    EXPECT_NEAR(gain->getFloatParameterById("gain", 99.0f), curve->previewMapping(curve->getCurve()).output, 1e-5f);
    for (const float v : block)
        EXPECT_TRUE(std::isfinite(v));
}

} // namespace
