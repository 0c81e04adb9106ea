/*
 * Follows a settings change to the thread that runs a module, using a tiny module that logs what
 * it is given. `change` stores a value and leaves a request; `pickUp`, called once per sample,
 * reads the newest settings and hands them over at most once per interval. `applyNow` stands for
 * binding: it applies everything at once, and nothing is picked up before it has run.
 */
#include "support/AllocationCounter.h"

#include "processors/RuntimeSnapshotPath.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Testing::AllocationCounter;

namespace
{

// The smallest module the path serves: one setting, and a log of what reached its "DSP state".
struct LoggingModule
{
    struct RuntimeSnapshot
    {
        int value = 0;
    };

    struct Application
    {
        int value;
        bool structural;
        friend bool operator==(const Application&, const Application&) = default;
    };

    // Reserves room up front so that logging up to this many entries does not allocate while
    // allocations are being counted.
    LoggingModule() { applications.reserve(4096); }

    // The relaxed load only keeps the value itself whole. That a thread which sees the request
    // also sees the value has to come from the path.
    RuntimeSnapshot captureRuntimeSnapshot() const { return { setting.load(std::memory_order_relaxed) }; }
    void applyRuntimeSnapshot(const RuntimeSnapshot& snapshot, bool structural)
    {
        applications.push_back({ snapshot.value, structural });
    }

    void change(int value, bool structural)
    {
        // The value is stored before the request is made. The other way round, the running thread
        // could take the request, read the old value and leave the new one waiting for the next
        // change.
        setting.store(value, std::memory_order_relaxed);
        path.request(structural);
    }

    // One sample of the thread that runs the module.
    void runSample() { path.pickUp(*this); }

    std::atomic<int> setting { 0 };
    std::vector<Application> applications;
    RuntimeSnapshotPath path;
};

constexpr int interval = RuntimeSnapshotPath::samplesBetweenApplications;

TEST(RuntimeSnapshotPath, NothingIsAppliedBeforeTheModuleIsBoundAndBindingAppliesEverything)
{
    LoggingModule module;
    module.change(3, false);
    for (int i = 0; i < 100; ++i)
        module.runSample();
    EXPECT_TRUE(module.applications.empty());

    module.path.applyNow(module);
    // The change was not structural, yet binding applies it as such, because nothing has been
    // built before.
    EXPECT_EQ(module.applications, (std::vector<LoggingModule::Application> { { 3, true } }));
    EXPECT_FALSE(module.path.hasPendingRequest());
}

TEST(RuntimeSnapshotPath, ABurstOfChangesArrivesOnceAsTheNewestSettings)
{
    LoggingModule module;
    module.path.applyNow(module);
    module.applications.clear();

    // Far more than a 256-slot queue holds, one of them structural.
    for (int value = 1; value <= 1000; ++value)
        module.change(value, value == 400);
    module.runSample();
    // One structural change among the thousand makes the single merged application structural,
    // even though later changes were not.
    EXPECT_EQ(module.applications, (std::vector<LoggingModule::Application> { { 1000, true } }));

    module.change(1001, false);
    // An application has just been made, so the next may have to wait, but for no more than one
    // interval.
    for (int i = 0; i < interval; ++i)
        module.runSample();
    EXPECT_EQ(module.applications.back(), (LoggingModule::Application { 1001, false }));
}

TEST(RuntimeSnapshotPath, ASteadyStreamOfChangesIsAppliedAtMostOncePerIntervalAndNeverLater)
{
    LoggingModule module;
    module.path.applyNow(module);
    module.applications.clear();

    // A change at every fourth sample, as a control source at divider 4 drives one.
    const int samples = 40 * interval;
    for (int sample = 0; sample < samples; ++sample)
    {
        if (sample % 4 == 0)
            module.change(sample, false);
        module.runSample();
    }
    // The first application comes at sample 0 and one follows per interval, which makes 40.
    EXPECT_EQ(module.applications.size(), static_cast<std::size_t>(samples / interval));
    // Each application carries the newest change made before it: at most interval − 1 samples old.
    for (std::size_t i = 0; i < module.applications.size(); ++i)
        EXPECT_EQ(module.applications[i].value, static_cast<int>(i) * interval) << i;
}

TEST(RuntimeSnapshotPath, ChangesFromAnotherThreadAllArriveWithoutAllocatingThere)
{
    LoggingModule module;
    module.path.applyNow(module);

    std::atomic<bool> done { false };
    std::thread running([&] {
        while (! done.load())
            module.runSample();
        // The last change may arrive just after an application, so the thread runs one sample more
        // than an interval before it ends.
        for (int i = 0; i <= interval; ++i)
            module.runSample();
    });
    AllocationCounter::arm();
    for (int value = 1; value <= 20000; ++value)
        module.change(value, false);
    AllocationCounter::disarm();
    // Set only after the last change, so that the closing samples of the other thread are sure to
    // see it.
    done = true;
    running.join();

    EXPECT_EQ(AllocationCounter::allocations(), 0u);
    // Only the last value is certain to be logged, since changes made between two applications are
    // merged. The log is read after the join because it is a plain vector.
    EXPECT_EQ(module.applications.back().value, 20000);
}

} // namespace
