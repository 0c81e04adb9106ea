/*
 * Checks how a host's normalised parameter values reach automation sources and what those sources
 * drive. Most tests add a source, give it a slot, compile the bindings, write a host value and
 * then poll; where a control runtime is involved, a tick follows before the targets are read.
 * Other tests fill in a binding by hand, so that polling can be observed without a compiled graph.
 * The rest cover the countdown that spaces polls out, the absence of allocations and locks while
 * polling, and how long the control runtime lives.
 */
#include "engine/HostBindingTestSupport.h"
#include "support/AllocationCounter.h"

#include "graphcore/ParameterChangeBatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using Processors::AutomationProcessor;
using Recorder = Testing::HostParameterCallRecorder;

namespace
{

constexpr float nan = std::numeric_limits<float>::quiet_NaN();

using HostAutomationRuntimeTest = Testing::HostBindingFixture;

TEST_F(HostAutomationRuntimeTest, ASourceOnSlotFiveFollowsTheSixthHostParameterIntoItsValueAndItsTargets)
{
    auto source = addSource();
    // Slots count from zero, so index 5 selects the sixth host parameter.
    source->restoreAutomationSlotIndex(5);
    compileBindings();

    ASSERT_EQ(automation->bindings.size(), 1u);
    const auto& binding = automation->bindings[0];
    EXPECT_EQ(binding.hostValue, &hostValues[5]);
    EXPECT_EQ(source->getHostValuePointer(), &hostValues[5]);
    EXPECT_EQ(source->getHostParameter(), references.parameters[5]);
    EXPECT_EQ(binding.valueParameter, source->getValueParameter());
    EXPECT_TRUE(binding.controlSlot.canPost());
    EXPECT_EQ(binding.boundPin, outputPin(*source));
    EXPECT_EQ(binding.compiledSource, nullptr);
    // NaN compares unequal to every number, so the first poll takes whatever the host holds as a
    // change and forwards it.
    EXPECT_TRUE(std::isnan(binding.lastValue));

    // The range spans 144 dB, so 0.75 gives 0.75 * 144 - 96 = 12.
    hostValues[5] = 0.75f; // 12 dB over -96 … 48
    Engine::ScopedCurrentControlRuntime current(controlRuntime.get());
    Engine::pollHostAutomation(*automation);
    // The poll comes first, so that the tick has a posted value to carry on to the gain.
    tick();
    EXPECT_EQ(source->getValueParameter()->value, 12.0f);
    EXPECT_EQ(source->getLocalValue(), 12.0f);
    EXPECT_EQ(gain->gainParameter->value, 12.0f);
    EXPECT_EQ(gain->gainDb.load(), 12.0f);
}

TEST_F(HostAutomationRuntimeTest, SourcesWithoutAUsableSlotGetNoBinding)
{
    // Overrides the getter so that the build sees an index that is out of range, whatever slot the
    // base class holds.
    struct OutOfRangeSource : AutomationProcessor
    {
        OutOfRangeSource(Graph* g, int s) : AutomationProcessor(g), reported(s) {}
        std::optional<int> getAutomationSlotIndex() const override { return reported; }
        int reported;
    };
    auto unassigned = addSource();
    // Pointers are set beforehand so that the null checks below show the build clearing old ones,
    // not merely leaving them unset.
    unassigned->setHostValuePointer(&hostValues[0]);
    unassigned->setHostParameter(references.parameters[0]);
    std::vector<std::shared_ptr<OutOfRangeSource>> outside;
    for (const int slot : { 64, -1 })
    {
        auto module = std::make_shared<OutOfRangeSource>(&graph, slot);
        module->initialiseNode();
        module->setHostValuePointer(&hostValues[1]);
        graph.addNode(module);
        outside.push_back(module);
    }
    compileBindings();

    EXPECT_TRUE(automation->bindings.empty());
    EXPECT_EQ(unassigned->getHostValuePointer(), nullptr) << "a source without a slot is unbound";
    EXPECT_EQ(unassigned->getHostParameter(), nullptr);
    for (const auto& module : outside)
    {
        EXPECT_EQ(module->getHostValuePointer(), nullptr) << module->reported;
        EXPECT_EQ(module->getHostParameter(), nullptr) << module->reported;
    }
}

TEST_F(HostAutomationRuntimeTest, ASourceThatDrivesNothingStillFollowsThroughItsValueParameter)
{
    auto source = addSource(false);
    source->restoreAutomationSlotIndex(0);
    compileBindings();
    ASSERT_EQ(automation->bindings.size(), 1u);
    // With no target there is no slot to post to and no pin to name, yet the binding exists and
    // the poll still writes the value parameter: 0.5 * 144 - 96 = -24.
    EXPECT_FALSE(automation->bindings[0].controlSlot.canPost());
    EXPECT_TRUE(automation->bindings[0].boundPin.is_nil());

    hostValues[0] = 0.5f;
    Engine::pollHostAutomation(*automation);
    EXPECT_EQ(source->getLocalValue(), -24.0f);
}

TEST_F(HostAutomationRuntimeTest, AUserAssignedSlotSyncsTheHostOnceAtTheBuild)
{
    auto source = addSource();
    source->setParameterFloat(source->getValueParameter(), 12.0f, ParameterChangeStateApplied);
    source->setAutomationSlotIndex(2);
    // A value different from the source's own makes the overwrite visible. The local 12 dB maps
    // back to (12 + 96) / 144 = 0.75, which must replace 0.1.
    hostValues[2] = 0.1f;
    compileBindings();

    EXPECT_EQ(hostValues[2].load(), 0.75f) << "written at the build, before the host hears of it";
    // The build has already consumed the request, so a later build would not push the local value
    // to the host again.
    EXPECT_FALSE(source->takeHostSyncRequest());
    ASSERT_EQ(automation->bindings.size(), 1u);
    EXPECT_EQ(automation->bindings[0].lastValue, 12.0f);

    // Runs the pending update on the spot instead of waiting for a message loop; the recorded host
    // calls are checked only after it.
    source->handleUpdateNowIfNeeded();
    const auto p = references.parameters[2];
    using Call = Recorder::Call;
    EXPECT_EQ(Recorder::calls(), (std::vector<Call> { { Recorder::Begin, p, 0.0f }, { Recorder::Set, p, 0.75f },
                                                      { Recorder::Set, p, 0.75f }, { Recorder::End, p, 0.0f } }));

    // The first poll forwards nothing: the host already holds the local value.
    source->setParameterFloat(source->getValueParameter(), 0.0f, ParameterChangeStateApplied);
    Engine::pollHostAutomation(*automation);
    // Had the poll forwarded the host's 0.75, the local value would be back at 12. It stays at 0
    // because lastValue was already 12.
    EXPECT_EQ(source->getLocalValue(), 0.0f);
}

// Counts what reaches a control slot without a runtime behind it.
struct SlotPosts
{
    // The runtime pointer is really the SlotPosts that slot() disguised, so it may only be cast
    // back here and never used as a runtime.
    static void post(Engine::CompiledControlRuntime* runtime, std::int32_t slot, float value, std::int32_t source)
    {
        auto& self = *reinterpret_cast<SlotPosts*>(runtime);
        // The index wraps after 16 posts while count keeps growing, so a 17th post would overwrite
        // values[0].
        self.values[self.count % self.values.size()] = value;
        self.last = { slot, source };
        ++self.count;
    }

    Host::CompiledControlSlot slot(std::int32_t index)
    {
        // The slot keeps the address of this object, which therefore must stay in place for as
        // long as the slot can be posted to.
        return { reinterpret_cast<Engine::CompiledControlRuntime*>(this), &post, nullptr, index, 1 };
    }

    std::array<float, 16> values {};
    std::pair<std::int32_t, std::int32_t> last {};
    std::size_t count = 0;
};

// Builds one binding by hand on host value 9, with its control slot leading to the recorder.
// Fields not set here, such as lastValue and compiledSource, keep their defaults; tests change
// them through runtime.bindings[0].
struct HandMadeRuntimeTest : HostAutomationRuntimeTest
{
    void SetUp() override
    {
        source = addSource(false);
        source->setHostValuePointer(&hostValues[9]);
        Engine::HostAutomationBinding binding;
        binding.node = source;
        binding.source = source.get();
        binding.hostValue = &hostValues[9];
        binding.valueParameter = source->getValueParameter();
        binding.controlSlot = posts.slot(3);
        binding.boundPin = outputPin(*source);
        runtime.bindings.push_back(binding);
    }

    std::shared_ptr<AutomationProcessor> source;
    SlotPosts posts;
    Engine::HostAutomationRuntime runtime;
};

TEST_F(HandMadeRuntimeTest, ForwardsOnlyChangesAndANaNOnEveryPoll)
{
    hostValues[9] = 0.5f;
    Engine::pollHostAutomation(runtime);
    Engine::pollHostAutomation(runtime);
    // Two polls of the same 0.5 give one post, since the second finds the value unchanged.
    EXPECT_EQ(posts.count, 1u);
    EXPECT_EQ(posts.values[0], -24.0f);
    EXPECT_EQ(posts.last, (std::pair<std::int32_t, std::int32_t> { 3, ParameterChangeHostAutomation }));

    hostValues[9] = 1.0f;
    Engine::pollHostAutomation(runtime);
    EXPECT_EQ(posts.count, 2u);
    EXPECT_EQ(source->getLocalValue(), 48.0f);

    hostValues[9] = nan;
    Engine::pollHostAutomation(runtime);
    Engine::pollHostAutomation(runtime);
    // NaN is unequal even to itself, so both polls count as changes and the total goes from 2 to
    // 4.
    EXPECT_EQ(posts.count, 4u);
    EXPECT_TRUE(std::isnan(posts.values[3]));
}

TEST_F(HandMadeRuntimeTest, ACompiledOutputGoesToTheSlotAndTheEffectiveValueToTheValueParameter)
{
    struct CompiledSource : Host::ICompiledControlSource
    {
        bool stepCompiledControl(std::uint32_t, float) override { return false; }
        bool wantsCompiledActivation() const override { return false; }
        void bindCompiledActivation(const Host::CompiledActivationSlot&) override {}
        void clearCompiledActivation() override {}
        void bindCompiledOutput(const uuids::uuid&, const Host::CompiledControlSlot&) override {}
        void clearCompiledOutput() override {}
        std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override
        {
            return pin == served ? std::optional<float>(-7.0f) : std::nullopt;
        }
        uuids::uuid served;
    } compiled;
    compiled.served = outputPin(*source);
    runtime.bindings[0].compiledSource = &compiled;

    hostValues[9] = 0.5f;
    Engine::pollHostAutomation(runtime);
    EXPECT_EQ(posts.values[0], -7.0f);
    // The two paths differ on purpose: the slot receives the compiled -7, while the value
    // parameter receives the host's own -24.
    EXPECT_EQ(source->getLocalValue(), -24.0f);

    // A default uuid is nil and does not match the bound pin, so the next poll gets no compiled
    // output.
    compiled.served = {};
    hostValues[9] = 1.0f;
    Engine::pollHostAutomation(runtime);
    EXPECT_EQ(posts.values[1], 48.0f) << "a pin the source does not serve leaves the value as it is";
}

TEST(HostAutomationCountdown, PollsOnTheFirstSampleAndThenEveryDividerSamplesAcrossBlocks)
{
    // Two blocks of 32 samples; the countdown carries over from one to the next.
    const auto polledSamples = [](int divider) {
        // Starting at zero makes the very first sample poll. It is declared outside the block loop
        // because the count must survive block boundaries.
        int countdown = 0;
        std::vector<int> polled;
        for (int block = 0; block < 2; ++block)
            for (int i = 0; i < 32; ++i)
                if (Engine::advanceHostAutomationCountdown(countdown, divider))
                    polled.push_back(block * 32 + i);
        return polled;
    };
    EXPECT_EQ(polledSamples(16), (std::vector<int> { 0, 16, 32, 48 }));
    // Sample 48 lies 16 samples into the second block. A countdown restarted with each block would
    // poll at 0 and 32 instead.
    EXPECT_EQ(polledSamples(48), (std::vector<int> { 0, 48 }));
    EXPECT_EQ(polledSamples(1).size(), 64u);
    EXPECT_EQ(polledSamples(0).size(), 64u) << "a divider below 1 counts as 1";
}

TEST_F(HostAutomationRuntimeTest, SteadyStatePollingNeitherAllocatesNorLocks)
{
    auto source = addSource();
    source->restoreAutomationSlotIndex(4);
    compileBindings();
    ASSERT_EQ(automation->bindings.size(), 1u);

    // Warm-up: the thread's change batch is made on first use.
    Engine::ScopedCurrentControlRuntime current(controlRuntime.get());
    hostValues[4] = 0.5f;
    Engine::pollHostAutomation(*automation);
    tick();

    // Another thread holds every lock the module and the graph have; a poll that took one would never end.
    std::promise<void> held;
    std::promise<void> release;
    // The locks are held by a second thread because a juce::CriticalSection is re-entrant: if this
    // thread held it, a poll could take it again unnoticed.
    std::thread holder([&] {
        std::lock_guard graphLock(graph.mutex);
        const juce::ScopedLock requestLock(source->requestLock);
        held.set_value();
        release.get_future().wait();
    });
    // Waits until both locks are really held; otherwise the loop could run before the holder gets
    // them.
    held.get_future().wait();

    int countdown = 0;
    {
        // The counting scope closes before the holder is released and joined, so that thread work
        // stays out of the totals.
        Vostrelle::Testing::ScopedAllocationCount count;
        for (int i = 0; i < 4096; ++i)
        {
            // Polls fall on every fourth sample, where the value has moved by 4/64 or wrapped to
            // 0, so each one has a change to forward.
            hostValues[4].store(static_cast<float>(i % 64) / 64.0f);
            if (Engine::advanceHostAutomationCountdown(countdown, 4))
                Engine::pollHostAutomation(*automation);
            tick();
        }
    }
    release.set_value();
    holder.join();
    EXPECT_EQ(Vostrelle::Testing::AllocationCounter::allocations(), 0u);
    EXPECT_EQ(Vostrelle::Testing::AllocationCounter::deallocations(), 0u);
    EXPECT_FALSE(source->isUpdatePending()) << "host automation never asks the message thread for anything";
    // The last poll is at i = 4092, where 60/64 gives 39 dB; the ticks after it leave the gain and
    // the source in agreement.
    EXPECT_EQ(gain->gainParameter->value, source->getLocalValue());
}

TEST_F(HostAutomationRuntimeTest, ARuntimeKeepsTheControlRuntimeItPostsIntoAlive)
{
    auto source = addSource();
    source->restoreAutomationSlotIndex(1);
    compileBindings();
    // A weak pointer watches the lifetime without extending it.
    std::weak_ptr<Engine::CompiledControlRuntime> watched = controlRuntime;

    // A newer pass replaced the control runtime, but no host-automation runtime was published with it.
    controlRuntime.reset();
    // The fixture's own reference is gone, so something else must still own the control runtime
    // for the poll below to post into it.
    EXPECT_FALSE(watched.expired());
    hostValues[1] = 0.25f;
    Engine::pollHostAutomation(*automation);

    automation.reset();
    midi.reset();
    // Expiry shows that no owner is left once both the automation and the midi runtimes are
    // dropped.
    EXPECT_TRUE(watched.expired());
}

TEST_F(HostAutomationRuntimeTest, AGraphlessSourceGivesAnEmptyRuntime)
{
    Engine::CompileSource empty;
    // The result is dereferenced directly, so the build must return an empty runtime here and not
    // a null pointer.
    EXPECT_TRUE(Engine::buildHostAutomationRuntime(empty, references, nullptr)->bindings.empty());
}

} // namespace
