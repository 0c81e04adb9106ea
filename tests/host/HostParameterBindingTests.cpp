/*
 * Ties an automation node to a real plug-in processor's host parameters and checks what travels
 * each way. A build compiles the graph into a runtime whose bindings link the node's slot to a
 * parameter; polling that runtime carries host values into the node. Values and gestures going to
 * the host wait for the message thread, which the tests stand in for by flushing the node's
 * pending update or running the message loop. A watcher on the parameter records what the host
 * would see.
 */
#include "plugin/PluginProcessor.h"
#include "plugin/PrivateFolder.h"

#include "engine/CompileSource.h"
#include "engine/HostAutomationRuntime.h"
#include "host/JuceHostParameterCalls.h"
#include "processors/control/AutomationProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;

namespace
{

// What a host sees of one parameter: its gestures and value changes, in order.
struct ParameterWatcher : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged(int, float newValue) override { events.push_back("set " + juce::String(newValue)); }
    void parameterGestureChanged(int, bool starting) override { events.push_back(starting ? "begin" : "end"); }

    std::vector<juce::String> events;
};

// Runs the message loop until `done` holds, for at most 30 s.
bool deliverMessagesUntil(const std::function<bool()>& done)
{
    // The condition is checked again after each 5 ms slice and once more on return, so a timeout
    // shows up as false rather than as a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (! done() && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    return done();
}

struct HostParameterBindingTest : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        processor = std::make_unique<Plugin::AudioPluginAudioProcessor>(folder.get().getChildFile("settings.json"));
        Host::installJuceHostParameterCalls();

        // What the processor hands the compile worker.
        const auto& pointers = processor->getHostParameterPointers();
        // Both arrays are filled by the same index, so a slot's raw value and its parameter object
        // stay a pair.
        for (std::size_t i = 0; i < Engine::HostParameterReferences::slotCount; ++i)
        {
            references.values[i] = pointers.automationValues[i];
            references.parameters[i] = pointers.automationParameters[i];
        }

        // A span of 144 keeps the expected numbers exact in float: 0.25 maps to -96 + 36 = -60,
        // and 12 maps to 108 / 144 = 0.75.
        source = std::make_shared<Processors::AutomationProcessor>(&graph);
        source->minimum = -96.0f;
        source->maximum = 48.0f;
        source->initialiseNode();
        graph.addNode(source);
    }

    // The source is a fixture member and outlives the processor reset here, so it lets go of the
    // compiled host value before the parameters' owner is destroyed.
    void TearDown() override
    {
        source->clearCompiledHostAutomationValue();
        processor.reset();
    }

    // Compiles the graph as it stands at the call, so tests call it again after changing the slot.
    std::unique_ptr<Engine::HostAutomationRuntime> build()
    {
        return Engine::buildHostAutomationRuntime(Engine::buildCompileSource(&graph), references, nullptr);
    }

    // Declared first so that JUCE is up before the members below are made and shuts down only
    // after they are gone.
    juce::ScopedJuceInitialiser_GUI juce;
    Tests::PrivateFolder folder;
    std::unique_ptr<Plugin::AudioPluginAudioProcessor> processor;
    Engine::HostParameterReferences references;
    Graph graph;
    std::shared_ptr<Processors::AutomationProcessor> source;
};

TEST_F(HostParameterBindingTest, SlotIndexFiveFollowsHostParameterAuto006)
{
    auto* auto006 = processor->getHostParameters().getParameter("auto_006");
    ASSERT_NE(auto006, nullptr);
    // Slot indices count from 0 and parameter names from 1, so index 5 is auto_006.
    source->restoreAutomationSlotIndex(5);
    auto runtime = build();

    ASSERT_EQ(runtime->bindings.size(), 1u);
    EXPECT_EQ(runtime->bindings[0].hostValue, processor->getHostParameters().getRawParameterValue("auto_006"));
    EXPECT_EQ(source->getHostParameter(), auto006);

    auto006->setValueNotifyingHost(0.25f);
    Engine::pollHostAutomation(*runtime);
    EXPECT_EQ(source->getLocalValue(), -60.0f);
    // A value that came from the host must not be queued to go back to it.
    EXPECT_FALSE(source->isHostSyncPending());
}

TEST_F(HostParameterBindingTest, AssigningASlotPushesTheValueToTheHostAsOneGesture)
{
    auto* auto006 = processor->getHostParameters().getParameter("auto_006");
    ParameterWatcher watcher;
    auto006->addListener(&watcher);

    source->setParameterFloat(source->getValueParameter(), 12.0f, ParameterChangeStateApplied);
    // Unlike the restore call used in the other tests, this one makes the node's own value win
    // over the host's.
    source->setAutomationSlotIndex(5);
    auto runtime = build();
    // The raw value is already 0.75 once the build returns, but listeners hear of it only when the
    // pending update runs.
    EXPECT_EQ(processor->getHostParameters().getRawParameterValue("auto_006")->load(), 0.75f);
    EXPECT_TRUE(watcher.events.empty()) << "the compile worker never calls the host";

    source->handleUpdateNowIfNeeded();
    EXPECT_EQ(watcher.events, (std::vector<juce::String> { "begin", "set 0.75", "set 0.75", "end" }));
    EXPECT_EQ(auto006->getValue(), 0.75f);
    // The watcher is a local and the parameter lives on in the processor, so it has to be
    // unregistered before the test returns.
    auto006->removeListener(&watcher);
}

TEST_F(HostParameterBindingTest, ClearingTheSlotClosesADragThatIsStillOpen)
{
    auto* auto006 = processor->getHostParameters().getParameter("auto_006");
    ParameterWatcher watcher;
    auto006->addListener(&watcher);
    source->restoreAutomationSlotIndex(5);
    auto runtime = build();
    // The gesture is begun and delivered but never ended by the node's user; the rebuild without a
    // slot has to supply the end, and no value may be sent with it.
    source->beginHostGesture();
    source->handleUpdateNowIfNeeded();

    source->restoreAutomationSlotIndex(std::nullopt);
    runtime = build();
    source->handleUpdateNowIfNeeded();
    EXPECT_EQ(watcher.events, (std::vector<juce::String> { "begin", "end" }));
    EXPECT_EQ(source->getHostParameter(), nullptr);
    auto006->removeListener(&watcher);
}

// A source that goes while the host is in its gesture ends that gesture: at once when it goes on the message
// thread, from the message thread when it goes on another one. An end still waiting when the processor that
// owns the parameter goes is dropped.
TEST_F(HostParameterBindingTest, ASourceDestroyedWithItsGestureOpenEndsIt)
{
    auto* auto006 = processor->getHostParameters().getParameter("auto_006");
    for (const bool elsewhere : { false, true })
    {
        SCOPED_TRACE(elsewhere ? "destroyed on another thread" : "destroyed on the message thread");
        ParameterWatcher watcher;
        auto006->addListener(&watcher);
        source->restoreAutomationSlotIndex(5);
        auto runtime = build();
        source->handleUpdateNowIfNeeded();
        // Drops whatever the binding itself reported, so the list below holds the gesture alone.
        watcher.events.clear();
        source->beginHostGesture();
        source->handleUpdateNowIfNeeded();
        ASSERT_EQ(watcher.events, (std::vector<juce::String> { "begin" }));

        // The runtime and the graph let go first, leaving the test's pointer as the last owner;
        // the weak pointer confirms that the reset really destroys the node.
        runtime.reset();
        graph.removeNode(source->uuid);
        const std::weak_ptr<Processors::AutomationProcessor> gone = source;
        if (elsewhere)
        {
            // Moving the pointer into the lambda makes the destructor run on the other thread, and
            // the join ensures it has finished before the events are read.
            std::thread([going = std::move(source)]() mutable { going.reset(); }).join();
            EXPECT_EQ(watcher.events, (std::vector<juce::String> { "begin" })) << "the host is called from the message thread only";
        }
        else
            source.reset();
        ASSERT_TRUE(gone.expired());
        EXPECT_TRUE(deliverMessagesUntil([&] { return watcher.events.size() >= 2; }));
        EXPECT_EQ(watcher.events, (std::vector<juce::String> { "begin", "end" }));
        auto006->removeListener(&watcher);

        // The next pass needs a fresh node, and so does TearDown, which dereferences the source.
        source = std::make_shared<Processors::AutomationProcessor>(&graph);
        source->initialiseNode();
        graph.addNode(source);
    }

    ParameterWatcher watcher;
    auto006->addListener(&watcher);
    // The message loop has not run since the post, so the end is still queued when it is
    // withdrawn. Withdrawing it directly, with the processor alive, keeps the parameter and
    // watcher there to show that nothing arrives.
    std::thread([auto006] { Host::endHostParameterGestureLater(*auto006); }).join();
    Host::forgetHostParameterGestureEnds(std::array<juce::AudioProcessorParameter*, 1> { auto006 });
    // Messages arrive in the order they were posted: once this one is in, the end would have been.
    std::atomic<bool> marker { false };
    juce::MessageManager::callAsync([&marker] { marker = true; });
    EXPECT_TRUE(deliverMessagesUntil([&] { return marker.load(); }));
    EXPECT_TRUE(watcher.events.empty());
    auto006->removeListener(&watcher);
}

} // namespace
