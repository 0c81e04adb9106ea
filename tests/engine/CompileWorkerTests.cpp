#include "engine/ChainTestSupport.h"
#include "engine/CompileWorker.h"
#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;
using Engine::CompileWorker;

namespace
{

// Waits for a condition that another thread makes true; the bound only keeps a broken build from hanging.
template <typename Condition>
bool eventually(Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct CompileWorkerTest : ::testing::Test
{
    GraphCore::Graph graph;
    GraphCore::OwnedMutex stateMutex;
    CompileWorker worker { stateMutex, graph };

    void SetUp() override
    {
        auto in = Testing::addAudioIn(graph, 1);
        auto out = Testing::addAudioOut(graph, 1);
        auto gain = GraphCore::createProcessorByType(&graph, "GainProcessor");
        graph.addNode(gain);
        Testing::connect(graph, Testing::ioPin(*in), gain->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs[0]);
        Testing::connect(graph, gain->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs[0], Testing::ioPin(*out));
        worker.inputChannels = 2;
        worker.outputChannels = 2;
        worker.start();
    }

    // What the audio callback does at the start of a block; the replaced chain is freed at once here.
    void adopt() { Engine::CompiledAudioChain::destroy(worker.audioChain.adoptPending()); }

    bool passesReach(std::uint64_t count)
    {
        return eventually([&] { return worker.completedPasses() >= count; });
    }
};

TEST_F(CompileWorkerTest, FirstRequestBuildsThenAnUnchangedTopologyBuildsNothing)
{
    worker.requestCompile(Engine::CompileAudioChainIfChanged);
    ASSERT_TRUE(passesReach(1));
    EXPECT_EQ(worker.audioChainBuilds(), 1u);
    ASSERT_NE(worker.audioChain.getPending(), nullptr);
    EXPECT_TRUE(worker.hasTopologySignature.load());
    adopt();

    worker.requestCompile(Engine::CompileAudioChainIfChanged);
    ASSERT_TRUE(passesReach(2));
    EXPECT_EQ(worker.audioChainBuilds(), 1u);

    // A changed topology, or a forced build, rebuilds.
    auto extra = GraphCore::createProcessorByType(&graph, "GainProcessor");
    graph.addNode(extra);
    Testing::connect(graph, Testing::ioPin(*graph.nodes.at(graph.moduleOrder[0])),
                     extra->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs[0]);
    Testing::connect(graph, extra->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs[0],
                     Testing::ioPin(*graph.nodes.at(graph.moduleOrder[1])));
    worker.requestCompile(Engine::CompileAudioChainIfChanged);
    ASSERT_TRUE(passesReach(3));
    EXPECT_EQ(worker.audioChainBuilds(), 2u);
    worker.requestCompile(Engine::CompileForceAudioChain);
    ASSERT_TRUE(passesReach(4));
    EXPECT_EQ(worker.audioChainBuilds(), 3u);
}

TEST_F(CompileWorkerTest, ABurstOfRequestsIsOnePass)
{
    {
        // While the state mutex is held no pass can start, so every request lands in the same one.
        std::lock_guard lock(stateMutex);
        for (int i = 0; i < 10; ++i)
            worker.requestCompile(i % 2 == 0 ? Engine::CompileAudioChainIfChanged : Engine::CompileHostBindings);
    }
    ASSERT_TRUE(passesReach(1));
    EXPECT_EQ(worker.audioChainBuilds(), 1u);
    EXPECT_EQ(worker.pendingRequests(), 0u);
    EXPECT_EQ(worker.completedPasses(), 1u);
}

TEST_F(CompileWorkerTest, ControlOnlyRequestsBuildNoChain)
{
    worker.requestCompile(Engine::CompileHostBindings | Engine::CompileControlRuntime);
    ASSERT_TRUE(passesReach(1));
    EXPECT_EQ(worker.audioChainBuilds(), 0u);
    EXPECT_EQ(worker.audioChain.getPending(), nullptr);
}

TEST_F(CompileWorkerTest, AChainBuiltWhileANewerRequestArrivedIsDiscardedAndRebuilt)
{
    std::atomic<int> builds { 0 };
    worker.onBeforeAudioChainBuild = [&] {
        if (builds.fetch_add(1) == 0)
            worker.requestCompile(Engine::CompileControlRuntime); // does not ask for the chain itself
    };
    worker.requestCompile(Engine::CompileAudioChainIfChanged);
    ASSERT_TRUE(eventually([&] { return worker.audioChain.getPending() != nullptr; }));
    EXPECT_EQ(worker.audioChainBuilds(), 2u);
}

TEST_F(CompileWorkerTest, PausedWorkerDropsRequestsAndStartsNoPass)
{
    worker.pause();
    worker.requestCompile(Engine::CompileEverything);
    // As a restore does: requests raised before it took the state mutex are dropped, and handed back.
    EXPECT_EQ(worker.pause(), static_cast<std::uint32_t>(Engine::CompileEverything));
    {
        std::lock_guard lock(stateMutex);
        EXPECT_EQ(worker.pendingRequests(), 0u);
    }
    worker.resume();
    worker.requestCompile(Engine::CompileEverything);
    ASSERT_TRUE(passesReach(1));
    EXPECT_EQ(worker.audioChainBuilds(), 1u);
}

TEST_F(CompileWorkerTest, CompileNowPublishesBeforeItReturnsAndLeavesTheWorkerNothingToDo)
{
    worker.inputChannels = 1;
    EXPECT_TRUE(worker.compileNow(Engine::CompileEverything));
    const auto* chain = worker.audioChain.getPending();
    ASSERT_NE(chain, nullptr);
    EXPECT_NE(worker.controlRuntime.getPending(), nullptr);
    EXPECT_EQ(worker.pendingRequests(), 0u);
    EXPECT_EQ(chain->inputBindings.size(), 1u);
    adopt();

    // A change of channels asked for now is in the very next chain.
    worker.inputChannels = 0;
    EXPECT_TRUE(worker.compileNow(Engine::CompileEverything));
    ASSERT_NE(worker.audioChain.getPending(), nullptr);
    EXPECT_TRUE(worker.audioChain.getPending()->inputBindings.empty());
    adopt();
    const auto builds = worker.audioChainBuilds();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(worker.audioChainBuilds(), builds);

    // Paused (a restore under way), it builds nothing: the resume asks again.
    worker.pause();
    EXPECT_FALSE(worker.compileNow(Engine::CompileEverything));
    EXPECT_EQ(worker.audioChain.getPending(), nullptr);
    worker.resume();
}

TEST(CompileWorker, StopEndsTheThreadWhereverItIs)
{
    for (int scenario = 0; scenario < 3; ++scenario)
    {
        GraphCore::Graph graph;
        GraphCore::OwnedMutex stateMutex;
        CompileWorker worker(stateMutex, graph);
        worker.start();
        if (scenario == 1)
            worker.requestCompile(Engine::CompileForceAudioChain); // likely in its debounce now
        std::atomic<bool> building { false };
        if (scenario == 2)
        {
            worker.onBeforeAudioChainBuild = [&] {
                building = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            };
            worker.requestCompile(Engine::CompileForceAudioChain);
            ASSERT_TRUE(eventually([&] { return building.load(); }));
        }
        worker.stop();
        if (scenario == 2)
            EXPECT_EQ(worker.audioChainBuilds(), 1u); // the pass it was in ran to its end
    }
}

} // namespace
