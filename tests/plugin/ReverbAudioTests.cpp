/*
 * Renders audio through a reverb whose decay is swept by a control source, and checks that the
 * reverb's network takes up changes without queued graph commands and without allocations on the
 * audio thread. The fixture builds and connects the graph, then waits for a chain, so both tests
 * start with the reverb playing. The first test renders on its own thread; the second leaves
 * rendering to a host audio thread and paces its edits by counting that thread's blocks.
 */
#include "plugin/HostAudioThread.h"
#include "plugin/ProcessorTestSupport.h"
#include "plugin/SweepingControlSource.h"

#include "processors/reverb/ReverbProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;

namespace
{

// A reverb on channel 1 of the processor's graph, its "decay" driven by a sweep at every control step.
class ReverbAudio : public Tests::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        processor->prepareToPlay(48000.0, 256);
        const auto inserted = Tests::insertOnFirstChannel(graph(), { "ReverbProcessor" });
        ASSERT_EQ(inserted.size(), 1u);
        reverb = std::dynamic_pointer_cast<Processors::ReverbProcessor>(inserted.front());
        ASSERT_NE(reverb, nullptr);
        // 0.5 … 6.8 s, a new value every control step.
        sweep = Tests::addSweep(graph(), 0.5f, 0.1f);
        ASSERT_TRUE(graph().connect(sweep->outputPin, reverb->decayParameter->pinUuid).has_value());
        ASSERT_TRUE(waitForChain());
    }

    std::shared_ptr<Processors::ReverbProcessor> reverb;
    std::shared_ptr<Tests::SweepingControlSource> sweep;
};

TEST_F(ReverbAudio, ADecayDrivenAtEveryControlStepFollowsWithoutTheCommandRing)
{
    // Control steps may already have run while the fixture waited for its chain, so the test
    // counts from here.
    const long stepsBefore = sweep->steps.load();
    const auto block = render(256, 0.25f);
    EXPECT_GE(sweep->steps.load() - stepsBefore, 64) << "divider 4: 64 control steps in 256 samples";
    EXPECT_GT(std::abs(block.getSample(0, 0)), 0.0f);
    EXPECT_EQ(graph().queuedCommandCount(), 0u);
    std::set<float> applied;
    for (int i = 0; i < 8; ++i)
    {
        // 100 samples are 25 control steps, less than the sweep's 64 values (0.5 to 6.8 by 0.1),
        // so successive blocks stop at different decays. A 256-sample block takes 64 steps, a
        // whole sweep, and could stop at the same value each time.
        render(100, 0.25f);
        const float decay = reverb->network.applied.decaySeconds;
        EXPECT_GE(decay, 0.5f);
        EXPECT_LE(decay, 6.8f);
        applied.insert(decay);
    }
    EXPECT_GE(applied.size(), 6u) << "the network follows the sweep";
    EXPECT_EQ(graph().queuedCommandCount(), 0u);
}

TEST_F(ReverbAudio, ProcessBlockAllocatesNothingWhileSnapshotsAndNewMemoryArrive)
{
    Tests::HostAudioThread audio(*processor);
    const auto waitBlocks = [&](std::uint64_t count) { audio.waitForBlocks(count); };
    // The first blocks on a new thread may make what that thread keeps for good.
    waitBlocks(10);
    audio.measuring = true;

    // Until the worker has published the chain it was asked for and the audio thread runs it.
    const auto waitForWorker = [&] {
        auto& worker = processor->getCompileWorker();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline
               && (worker.isBusy() || worker.audioChain.getPending() != nullptr))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A chain that is no longer pending has only been picked up; these blocks make sure it
        // also renders while allocations are counted.
        waitBlocks(5);
    };
    // Waiting after each change lets the audio thread meet it separately instead of several at
    // once.
    const auto set = [&](GraphCore::Parameter* parameter, float value) {
        reverb->setParameterFloat(parameter, value, GraphCore::ParameterChangeUser);
        waitBlocks(3);
    };
    set(reverb->maxDelayParameter, 6000.0f);
    set(reverb->roomSizeParameter, 0.6f);
    set(reverb->modDepthParameter, 3.0f);
    set(reverb->modRateParameter, 0.5f);
    // No wait of its own: the three blocks after the next change cover both.
    reverb->setParameterInt(reverb->readModeParameter, Processors::ReverbReadCubic, GraphCore::ParameterChangeUser);
    set(reverb->maxDelayParameter, 1500.0f);
    for (const int lines : { 32, 8 })
    {
        // A new line count changes pins, so the chain is rebuilt as well (a structural edit, as the editor
        // makes one).
        {
            const std::lock_guard lock(processor->getStateMutex());
            reverb->setPinFamilySize("delayLines", lines);
        }
        graph().notifyListeners({ GraphCore::GraphChange::PinsChanged });
        // Gives the worker time to take up the request; before that it could look idle with
        // nothing pending, and the wait would end early.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        waitForWorker();
        processor->drainRetiredProducts();
        set(reverb->parameters.find("delayLines[3].delay"), 40.0f);
    }
    waitBlocks(20);
    audio.measuring = false;
    // The network is read below only once the audio thread has stopped changing it.
    audio.stop();
    processor->drainRetiredProducts();

    EXPECT_EQ(audio.allocations.load(), 0u);
    EXPECT_EQ(reverb->network.lineCount, 8);
    EXPECT_EQ(reverb->network.applied.maxDelayMs, 1500.0f);
    // Pin names count from 1, so delayLines[3] is index 2, and room size scales its delay: 40 ms *
    // 0.6 = 24 ms.
    EXPECT_EQ(reverb->network.lineDelayMs[2], 40.0f * 0.6f);
    EXPECT_EQ(reverb->network.activeReadMode, Processors::ReverbReadCubic);
    EXPECT_EQ(reverb->network.lineBufferLength,
              Processors::reverbNetworkShapeFor(reverb->captureRuntimeSnapshot()).lineLength);
}

} // namespace
