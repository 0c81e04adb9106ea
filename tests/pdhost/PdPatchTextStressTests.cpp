#include "pdhost/PdPatchProcessor.h"

#include "graphcore/ModuleRegistry.h"
#include "pdhost/PdCompileService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <set>
#include <string>
#include <thread>

using namespace Vostrelle;

namespace
{
// Applies `patch` with a compile and waits for the compile service to finish it: the status it leaves is the
// one any later compile of the same patch and manifest publishes from the service's thread.
std::string statusAfterCompiling(Quillmere::Processors::PdPatchProcessor& module, const std::string& patch)
{
    module.applyPatchAndManifest(patch, module.getManifestText(), true);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (module.getStatusText() == "Compiling..." && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return module.getStatusText();
}
} // namespace

// Another thread (a compile, an editor) copies the patch and status texts while the message thread applies
// new ones and the compile service finishes the compiles they start: each copy is one whole text. Run in the
// thread-sanitizer build too.
TEST(PdHostStress, PatchAndStatusTextsAreCopiedWholeWhileTheMessageThreadApplies)
{
    GraphCore::Graph graph;
    auto module = std::dynamic_pointer_cast<Quillmere::Processors::PdPatchProcessor>(
        GraphCore::createProcessorByType(&graph, "PdPatchProcessor"));
    ASSERT_NE(module, nullptr);
    graph.addNode(module);

    const std::string shortPatch = "#N canvas 0 0 1 1 10;\n";
    const std::string longPatch(4096, 'x');
    // Every status the module can show during the race: the initial one, the two an apply sets, what a
    // finished compile of either patch sets, and a compile that found no thread to run on.
    const auto shortPatchCompiled = statusAfterCompiling(*module, shortPatch);
    const auto longPatchCompiled = statusAfterCompiling(*module, longPatch);
    ASSERT_NE(shortPatchCompiled, "Compiling...");
    ASSERT_NE(longPatchCompiled, "Compiling...");
    const std::set<std::string> statuses { "Not compiled",       "Ready",           "Compiling...",
                                           shortPatchCompiled,   longPatchCompiled, "libpd compile failed." };
    std::atomic<bool> done { false };
    std::atomic<int> torn { 0 };
    std::thread reader([&] {
        while (! done.load())
        {
            const auto patch = module->getPatchText();
            if (patch != shortPatch && patch != longPatch && patch != Quillmere::Processors::PdPatchProcessor::defaultPatchText)
                ++torn;
            const auto status = module->getStatusText();
            if (statuses.count(status) == 0)
                ++torn;
        }
    });
    // Every compile runs on a thread of its own; a few dozen are enough to race the texts, and hundreds would
    // still be queued for libpd when the process ends under the thread sanitizer.
    for (int i = 0; i < 2000; ++i)
        module->applyPatchAndManifest(i % 2 == 0 ? shortPatch : longPatch, module->getManifestText(), i % 50 == 0);
    done = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(Quillmere::PdHost::PdCompileService::waitForCompileThreads(std::chrono::seconds(120)));
}

// Patches and manifests that change channels and block sizes are applied on the message thread while the
// module runs on its audio thread and compiles finish on theirs. Run in the thread-sanitizer build too.
TEST(PdHostStress, AppliesRaceTheAudioThreadAndFinishedCompiles)
{
    GraphCore::Graph graph;
    auto module = std::dynamic_pointer_cast<Quillmere::Processors::PdPatchProcessor>(
        GraphCore::createProcessorByType(&graph, "PdPatchProcessor"));
    ASSERT_NE(module, nullptr);
    graph.addNode(module);
    ASSERT_TRUE(module->applyPatchAndManifest(module->getPatchText(),
                                              R"({"audioInputs": 2, "audioOutputs": 2, "modInputs": 1, "modOutputs": 1})", true));
    module->bindAudioIo(module->collectPinIdsOfKind(GraphCore::PinKindAudio));
    module->bindControlIo(module->collectPinIdsOfKind(GraphCore::PinKindModulation));

    std::atomic<bool> done { false };
    std::atomic<long> samples { 0 };
    std::thread audio([&] {
        while (! done.load())
        {
            for (int i = 0; i < 256; ++i)
            {
                module->processSample();
                for (const auto value : module->audioOutputs)
                    if (! std::isfinite(value))
                        ADD_FAILURE() << "non-finite output";
            }
            samples += 256;
        }
    });

    const char* manifests[] = {
        R"({"audioInputs": 1, "audioOutputs": 1})",
        R"({"audioInputs": 3, "audioOutputs": 2, "modInputs": 2, "blockSize": 256})",
        R"({"audioOutputs": 4, "blockSize": 128, "parameters": [{"name": "gain", "max": 4}]})",
        R"({"audioInputs": 2, "audioOutputs": 2, "modInputs": 1, "modOutputs": 1})",
    };
    const std::string patches[] = { Quillmere::Processors::PdPatchProcessor::defaultPatchText,
                                    "#N canvas 0 0 10 10 10;\n#X obj 1 1 osc~ 220;\n#X obj 1 30 dac~ 1 2 3 4;\n"
                                    "#X connect 0 0 1 0;\n#X connect 0 0 1 3;\n" };
    for (int i = 0; i < 60; ++i)
    {
        module->applyPatchAndManifest(patches[i % 2], manifests[i % 4], i % 3 != 0);
        module->setParameterFloat(module->parameters.find("gain"), 0.1f * static_cast<float>(i % 10),
                                  GraphCore::ParameterChangeUser);
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
    }
    // Let the last compile arrive and run.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (module->isCompilePending() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
    audio.join();
    EXPECT_GT(samples.load(), 0);
    EXPECT_TRUE(Quillmere::PdHost::PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
}

// Runaway patches applied over and over while the module runs: each cancel stops the compile under way, one
// module never runs more than one compile thread (two while one's count is still going down), and instances
// that fail at a block end are handed back from the audio thread and replaced. Run in the thread-sanitizer
// build too.
TEST(PdHostStress, RunawayPatchesAndFailingInstancesRaceTheAudioThread)
{
    GraphCore::Graph graph;
    auto module = std::dynamic_pointer_cast<Quillmere::Processors::PdPatchProcessor>(
        GraphCore::createProcessorByType(&graph, "PdPatchProcessor"));
    ASSERT_NE(module, nullptr);
    graph.addNode(module);
    module->bindAudioIo(module->collectPinIdsOfKind(GraphCore::PinKindAudio));

    const std::string audio = "#N canvas 0 0 450 300 10;\n#X obj 60 60 adc~ 1;\n#X obj 60 180 dac~ 1;\n"
                              "#X connect 0 0 1 0;\n";
    const std::string loop = "#X obj 10 70 f;\n#X obj 40 70 + 1;\n#X connect 3 0 4 0;\n#X connect 4 0 5 0;\n"
                             "#X connect 5 0 4 1;\n";
    const std::string patches[] = {
        audio + "#X obj 10 10 loadbang;\n#X obj 10 40 until;\n#X connect 2 0 3 0;\n" + loop,
        audio + "#X obj 10 10 loadbang;\n#X obj 10 40 del 5;\n#X obj 10 40 until;\n#X connect 2 0 3 0;\n"
                "#X obj 10 70 f;\n#X obj 40 70 + 1;\n#X connect 3 0 4 0;\n#X connect 4 0 5 0;\n#X connect 5 0 6 0;\n"
                "#X connect 6 0 5 1;\n",
        audio + "#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd quit;\n#X obj 10 70 netreceive 47391;\n#X connect 2 0 3 0;\n",
    };

    std::atomic<bool> done { false };
    std::atomic<int> mostCompileThreads { 0 };
    std::thread audioThread([&] {
        for (long block = 0; ! done.load(); ++block)
        {
            for (int i = 0; i < 64; ++i)
                module->processSample();
            if (block % 97 == 0)
                module->failRunningInstance();
            const int running = Quillmere::PdHost::PdCompileService::runningCompileThreads();
            if (running > mostCompileThreads.load())
                mostCompileThreads.store(running);
        }
    });
    for (int i = 0; i < 40; ++i)
    {
        module->applyPatchAndManifest(patches[i % 3], module->getManifestText(), true);
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 7));
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (module->isCompilePending() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    done = true;
    audioThread.join();
    EXPECT_LE(mostCompileThreads.load(), 2);
    EXPECT_TRUE(Quillmere::PdHost::PdCompileService::waitForCompileThreads(std::chrono::seconds(60)));
}

// Three modules on audio threads of their own: one plays while a second keeps making objects Pure Data has to
// look for (which takes every instance's lock, at load and while it plays) or resizing an array, and is
// compiled again and again, and a third runs messages or a clock past its budget every block, so that it is
// dropped and handed back to be freed while the others play; instances are freed on the disposal thread meanwhile. The playing module never waits:
// it goes on processing. Run in the thread-sanitizer build too.
TEST(PdHostStress, LockHoldersAndOverrunningInstancesRaceAnotherModulesAudio)
{
    GraphCore::Graph graph;
    auto makeModule = [&graph] {
        auto module = std::dynamic_pointer_cast<Quillmere::Processors::PdPatchProcessor>(
            GraphCore::createProcessorByType(&graph, "PdPatchProcessor"));
        graph.addNode(module);
        module->bindAudioIo(module->collectPinIdsOfKind(GraphCore::PinKindAudio));
        return module;
    };
    auto player = makeModule();
    auto searcher = makeModule();
    auto overrunner = makeModule();
    ASSERT_TRUE(player != nullptr && searcher != nullptr && overrunner != nullptr);

    const std::string audio = "#N canvas 0 0 450 300 10;\n#X obj 60 60 adc~ 1;\n#X obj 60 180 dac~ 1;\n"
                              "#X connect 0 0 1 0;\n";
    const std::string searching = audio + "#X obj 10 10 no-such-object-here;\n#X obj 10 40 metro 1;\n"
                                  "#X obj 10 70 loadbang;\n#X msg 10 100 \\; pd-patch.pd obj 10 10 nor-this-one;\n"
                                  "#X connect 3 0 5 0;\n#X connect 4 0 3 0;\n";
    const std::string overrunning[] = {
        audio + "#X obj 10 10 loadbang;\n#X obj 10 40 metro 1;\n#X obj 10 70 until;\n#X obj 10 100 f;\n"
                "#X obj 40 100 + 1;\n#X connect 2 0 3 0;\n#X connect 3 0 4 0;\n#X connect 4 0 5 0;\n"
                "#X connect 5 0 6 0;\n#X connect 6 0 5 1;\n",
        audio + "#X obj 10 10 loadbang;\n#X obj 10 40 metro 1e-30;\n#X connect 2 0 3 0;\n",
    };
    // Arrays resized on the audio thread: the instance's memory is counted there while others count theirs.
    const std::string resizing = audio + "#X obj 10 10 array define grown 64;\n#X obj 10 40 metro 1;\n"
                                 "#X obj 10 70 random 100000;\n#X msg 10 100 \\; grown resize \\$1;\n"
                                 "#X obj 10 130 loadbang;\n#X connect 6 0 3 0;\n#X connect 3 0 4 0;\n#X connect 4 0 5 0;\n";
    ASSERT_TRUE(player->applyPatchAndManifest(audio, player->getManifestText(), true));
    ASSERT_TRUE(overrunner->applyPatchAndManifest(overrunning[0], overrunner->getManifestText(), true));

    std::atomic<bool> done { false };
    std::atomic<long> playerBlocks { 0 };
    auto run = [&done](Quillmere::Processors::PdPatchProcessor& module, std::atomic<long>* blocks) {
        return std::thread([&done, &module, blocks] {
            while (! done.load())
            {
                for (int i = 0; i < 64; ++i)
                    module.processSample();
                if (blocks != nullptr)
                    blocks->fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    };
    auto playerThread = run(*player, &playerBlocks);
    auto searcherThread = run(*searcher, nullptr);
    auto overrunnerThread = run(*overrunner, nullptr);

    const auto dropped = [&overrunner] { return overrunner->getStatusText().rfind("Pd patch dropped", 0) == 0; };
    for (int i = 0; i < 30; ++i)
    {
        searcher->applyPatchAndManifest(i % 3 == 2 ? resizing : searching, searcher->getManifestText(), true);
        if (i % 10 == 9)
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (! dropped() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_TRUE(dropped()) << overrunner->getStatusText();
            overrunner->applyPatchAndManifest(overrunning[i / 10 % 2], overrunner->getManifestText(), true);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 7 * 3));
    }
    // The playing module goes on while the others do all that.
    const auto before = playerBlocks.load();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (playerBlocks.load() < before + 100 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GE(playerBlocks.load(), before + 100);
    done = true;
    playerThread.join();
    searcherThread.join();
    overrunnerThread.join();
    EXPECT_TRUE(player->isRunningPatch());
    EXPECT_TRUE(Quillmere::PdHost::PdCompileService::waitForCompileThreads(std::chrono::seconds(60)));
}
