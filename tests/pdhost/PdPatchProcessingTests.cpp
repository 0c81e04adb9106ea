/*
 * Drives one Pd module sample by sample, as an audio thread would, while its patches compile on
 * background threads, and checks what is heard and what the status text says. A test applies a
 * patch and a manifest, binds a driver to the resulting pins and runs samples until the module has
 * taken over the compiled patch; only then do its checks on delay, gain or routing mean anything.
 * Compile threads and the load time limit are shared beyond a single module, so tests wait for
 * threads to end and put the limit back. The last tests cover the scratch folders on disk.
 */
#include "PdTestSupport.h"

#include "pdhost/PdCompileService.h"
#include "pdhost/PdScratchFolder.h"

#include "engine/ChainTestSupport.h"
#include "support/AllocationCounter.h"

#include <sys/stat.h>

#include <cmath>
#include <future>
#include <thread>
#include <vector>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere::Testing;
using Quillmere::PdHost::PdCompileService;
using Quillmere::Processors::PdPatchProcessor;

namespace
{

// Gives each test a fresh graph with one default module and a driver bound to it. Tests that
// change the manifest must bind a new driver, either through compile() or by hand.
class PdProcessing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        module = addPdModule(graph);
        ASSERT_NE(module, nullptr);
        driver = std::make_unique<PdDriver>(*module);
    }

    void TearDown() override
    {
        // The driver was built on the module, so it goes first. The wait then keeps this test's
        // compile threads from counting against the thread limit in the next test.
        driver.reset();
        module.reset();
        EXPECT_TRUE(PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
    }

    // Applies and compiles, then rebinds the driver to the pins the manifest made and waits until the new
    // patch runs.
    void compile(const std::string& patch, const std::string& manifest)
    {
        // A failed ASSERT in a helper returns from the helper only, so the calling test continues
        // with its own checks.
        ASSERT_TRUE(module->applyPatchAndManifest(patch, manifest, true)) << module->getStatusText();
        driver = std::make_unique<PdDriver>(*module);
        ASSERT_TRUE(driver->runUntilSettled()) << module->getStatusText();
        ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
    }

    // One sample, counted from the block boundary at which the running patch was taken.
    float step(float input)
    {
        // Only samples fed through step() are counted. A test that relies on the block position
        // must not call driver->run directly in between.
        ++samplesSinceAdoption;
        return driver->run({ input });
    }

    // Samples from feeding `input` at the first sample until it shows at output 0.
    int delayOf(float input)
    {
        // The output of this first sample is not looked at; n = 1 is the sample after it, so a
        // result of 64 means exactly 64 samples later. The output must be silent beforehand, or an
        // older signal would end the search early. The result is -1 if 4095 samples stay silent.
        step(input);
        for (int n = 1; n < 4096; ++n)
            if (step(0.0f) != 0.0f)
                return n;
        return -1;
    }

    // Modulo the block size this gives the position within the current block. compile() does not
    // reset it.
    int samplesSinceAdoption = 0;

    // Members are destroyed in reverse order, so the driver and the module reference go before the
    // graph.
    GraphCore::Graph graph;
    std::shared_ptr<PdPatchProcessor> module;
    std::unique_ptr<PdDriver> driver;
};

TEST_F(PdProcessing, TheDefaultPatchDelaysByOneBlockAndFollowsItsGain)
{
    ASSERT_TRUE(driver->runUntilRunning()) << module->getStatusText();
    // The sample that took the runtime was the first of its block.
    samplesSinceAdoption = 1;
    EXPECT_EQ(module->getStatusText(), "Compiled @ 44100 Hz, block 64");
    EXPECT_EQ(delayOf(1.0f), 64);

    // A change in the middle of a block reaches Pure Data at that block's end: the next block is halved.
    for (int i = 0; i < 100; ++i)
        step(1.0f);
    module->setParameterFloat(module->parameters.find("gain"), 0.5f, GraphCore::ParameterChangeUser);
    // By now 1 + 65 + 100 = 166 samples have passed, which is 38 into the third block. The next
    // boundary is at 192, so the first halved sample is expected at index 26 of the samples that
    // follow.
    const int changedAt = samplesSinceAdoption;
    std::vector<float> after;
    for (int i = 0; i < 192; ++i)
        after.push_back(step(1.0f));
    // If 0.5 never appears, find returns the end and the index becomes 192, which the upper bound
    // of 64 rejects.
    const auto firstHalf = static_cast<int>(std::find(after.begin(), after.end(), 0.5f) - after.begin());
    EXPECT_GT(firstHalf, 0);
    EXPECT_LE(firstHalf, 64);
    EXPECT_EQ((changedAt + firstHalf) % 64, 0) << "changes are heard from a block boundary";
    // The gain switches in one step: every sample from the boundary on is exactly 0.5, with no
    // ramp and no way back.
    EXPECT_TRUE(std::all_of(after.begin() + firstHalf, after.end(), [](float v) { return v == 0.5f; }));

    compile(PdPatchProcessor::defaultPatchText, R"({"blockSize": 256, "parameters": [{"name": "gain", "max": 2, "default": 1}]})");
    EXPECT_EQ(module->getStatusText(), "Compiled @ 44100 Hz, block 256");
    // The parameter keeps its value of 0.5 across the new manifest, but delayOf looks only for a
    // nonzero sample, so the gain does not affect the result.
    EXPECT_EQ(delayOf(1.0f), 256);
}

TEST_F(PdProcessing, TheFirstBlockAfterAdoptionIsSilentAndRunawayOutputIsRepaired)
{
    // Four constant sources feed one output channel each: one above the range, one below it, one
    // that is not a number and one ordinary value. The last shows that a repair on one channel
    // leaves the others alone.
    ASSERT_TRUE(module->applyPatchAndManifest(
        pdPatch({ "#X obj 10 10 sig~ 20;", "#X obj 10 40 sig~ -30;", "#X obj 10 70 expr~ sqrt(-1);",
                  "#X obj 10 100 sig~ 0.25;", "#X obj 10 130 dac~ 1 2 3 4;", "#X connect 0 0 4 0;",
                  "#X connect 1 0 4 1;", "#X connect 2 0 4 2;", "#X connect 3 0 4 3;" }),
        R"({"audioOutputs": 4, "parameters": []})", true));
    driver = std::make_unique<PdDriver>(*module);
    // The loop is written out here because compile() would not check the samples on the way. Each
    // one must be silent, including the one during which the module takes the patch.
    while (! module->isRunningPatch())
    {
        EXPECT_EQ(driver->run({ 0.0f }), 0.0f);
        ASSERT_FALSE(module->hasCompileFailed()) << module->getStatusText();
        std::this_thread::yield();
    }
    // The sample that took the runtime, and the rest of its first block, are silent.
    EXPECT_EQ(module->audioOutputs[3], 0.0f);
    // Counting starts at 1 because the sample that took the patch was number 0. Together they make
    // 64 silent samples, and the next one is the first to be heard.
    for (int i = 1; i < 64; ++i)
        EXPECT_EQ(driver->run({ 0.0f }), 0.0f) << i;
    driver->run({ 0.0f });
    // Values outside the range are cut to its limits, 20 to 16 and -30 to -16, while NaN becomes
    // silence.
    EXPECT_EQ(module->audioOutputs[0], 16.0f);
    EXPECT_EQ(module->audioOutputs[1], -16.0f);
    EXPECT_EQ(module->audioOutputs[2], 0.0f) << "NaN";
    EXPECT_EQ(module->audioOutputs[3], 0.25f);
}

TEST_F(PdProcessing, ModulationChannelsFollowTheAudioChannelsInBothDirections)
{
    // Input channels: audio 1, modulation 1, modulation 2. Output channels likewise; routed in a rotation
    // so that any mix-up of the order shows.
    compile(pdPatch({ "#X obj 10 10 adc~ 1 2 3;", "#X obj 10 60 dac~ 1 2 3;", "#X connect 0 0 1 1;",
                      "#X connect 0 1 1 2;", "#X connect 0 2 1 0;" }),
            R"({"audioInputs": 1, "modInputs": 2, "audioOutputs": 1, "modOutputs": 2, "parameters": []})");
    // 128 samples are two blocks of 64: the first passes while the input is collected, and the
    // second carries the result.
    for (int i = 0; i < 128; ++i)
        driver->run({ 0.25f }, { 0.5f, 0.75f });
    // The patch sends channel 1 to 2, 2 to 3 and 3 to 1. The audio output therefore carries the
    // second modulation input, 0.75, and the audio input's 0.25 arrives at the first modulation
    // output.
    EXPECT_EQ(module->audioOutputs[0], 0.75f);
    EXPECT_EQ(module->controlOutputs[0], 0.25f);
    EXPECT_EQ(module->controlOutputs[1], 0.5f);
}

TEST_F(PdProcessing, ParametersWithAndWithoutPinsReachTheirReceivers)
{
    // The signal enters expr~ at $v1, and the two receivers set $f2 and $f3. Only "scale" has a
    // pin, so "offset" can reach its receiver by no other way than its parameter value.
    compile(pdPatch({ "#X obj 10 10 adc~ 1;", "#X obj 60 10 r scale;", "#X obj 120 10 r offset;",
                      "#X obj 10 60 expr~ $v1 * $f2 + $f3;", "#X obj 10 110 dac~ 1;", "#X connect 0 0 3 0;",
                      "#X connect 1 0 3 1;", "#X connect 2 0 3 2;", "#X connect 3 0 4 0;" }),
            R"({"parameters": [{"name": "scale", "max": 10, "default": 3}, {"name": "offset", "max": 1, "hasPin": false}]})");
    // "scale" took over the default "gain" at the same place, and its value with it.
    EXPECT_FLOAT_EQ(module->parameters.find("scale")->value, 1.0f);
    // The manifest's default of 3 did not apply because the value came from "gain", so 3 has to be
    // set explicitly.
    module->setParameterFloat(module->parameters.find("scale"), 3.0f, GraphCore::ParameterChangeUser);
    module->setParameterFloat(module->parameters.find("offset"), 0.5f, GraphCore::ParameterChangeUser);
    float out = 0.0f;
    // A change waits for the end of its block and is then heard a block later. Three blocks leave
    // time for both, and the last sample is 0.25 * 3 + 0.5 = 1.25.
    for (int i = 0; i < 192; ++i)
        out = driver->run({ 0.25f });
    EXPECT_FLOAT_EQ(out, 0.25f * 3.0f + 0.5f);
}

TEST_F(PdProcessing, CompileFailuresShowTheirReasonSilenceTheModuleAndWaitForTheNextApply)
{
    // A patch must be running first, so that the failure has a working instance to replace.
    ASSERT_TRUE(driver->runUntilRunning());
    // The apply itself succeeds because the manifest is valid. Trouble with the patch text shows
    // up only later, in the status.
    ASSERT_TRUE(module->applyPatchAndManifest("this is no patch;\n", module->getManifestText(), true));
    ASSERT_TRUE(driver->runUntilSettled());
    const auto status = module->getStatusText();
    EXPECT_EQ(status.rfind("Could not open Pd patch: ", 0), 0u) << status;
    // The reason includes the path of the scratch file, whose parent folder has this name.
    EXPECT_NE(status.find("QuillmerePd"), std::string::npos) << status;
    EXPECT_TRUE(module->hasCompileFailed());
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(driver->run({ 1.0f }), 0.0f) << "the old instance is gone";
    EXPECT_FALSE(module->isRunningPatch());

    // Failed: no compile starts on its own.
    for (int i = 0; i < 20; ++i)
    {
        driver->run({ 0.0f });
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(module->isCompilePending());
    EXPECT_EQ(module->getStatusText(), status);

    // Text made only of white space counts as empty and gets its own message instead of an attempt
    // to open it.
    ASSERT_TRUE(module->applyPatchAndManifest(" \n\t", module->getManifestText(), true));
    ASSERT_TRUE(driver->runUntilSettled());
    EXPECT_EQ(module->getStatusText(), "Pd patch text is empty.");

    // An apply without compiling leaves the compile to the audio thread's next samples.
    ASSERT_TRUE(module->applyPatchAndManifest(PdPatchProcessor::defaultPatchText, module->getManifestText(), false));
    EXPECT_EQ(module->getStatusText(), "Ready");
    EXPECT_TRUE(driver->runUntilRunning()) << module->getStatusText();
}

TEST_F(PdProcessing, OnlyTheLastOfTwoQuickAppliesIsAdopted)
{
    const auto constant = [](const char* value) {
        // The joined string is a temporary that lives until the end of the return statement, so
        // the pointer from c_str() stays valid throughout the pdPatch call.
        return pdPatch({ (std::string("#X obj 10 10 sig~ ") + value + ";").c_str(), "#X obj 10 60 dac~ 1;",
                         "#X connect 0 0 1 0;" });
    };
    // Both constants are exact in binary, so the final comparison needs no tolerance, and they
    // differ, so the output tells which patch was taken.
    ASSERT_TRUE(module->applyPatchAndManifest(constant("0.125"), "{}", true));
    ASSERT_TRUE(module->applyPatchAndManifest(constant("0.375"), "{}", true));
    driver = std::make_unique<PdDriver>(*module);
    ASSERT_TRUE(driver->runUntilRunning());
    float out = 0.0f;
    // Two blocks go by because the first one after the takeover is silent.
    for (int i = 0; i < 128; ++i)
        out = driver->run({ 0.0f });
    EXPECT_EQ(out, 0.375f);
    EXPECT_TRUE(PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
}

TEST_F(PdProcessing, StatusTextsNameTheRateAndTheRoundedBlock)
{
    struct Case
    {
        float graphRate;
        const char* manifest;
        const char* status;
    };
    // A block size of 100 is rounded up to the next power of two, 128. Rates of 0 and 1000 are
    // replaced by 44100, while 48000 and 96000 are used as given.
    for (const auto& c : { Case { 48000.0f, R"({"blockSize": 100})", "Compiled @ 48000 Hz, block 128" },
                           Case { 0.0f, "{}", "Compiled @ 44100 Hz, block 64" },
                           Case { 1000.0f, "{}", "Compiled @ 44100 Hz, block 64" },
                           Case { 96000.0f, "{}", "Compiled @ 96000 Hz, block 64" } })
    {
        // The rate has to be in the graph before the apply, since the compile that the apply
        // starts is made for it.
        graph.setSampleRate(c.graphRate);
        compile(PdPatchProcessor::defaultPatchText, c.manifest);
        EXPECT_EQ(module->getStatusText(), c.status);
    }
}

TEST_F(PdProcessing, ARunningPatchAllocatesNothingOnTheAudioThread)
{
    ASSERT_TRUE(driver->runUntilRunning());
    // Two blocks of warm-up keep whatever happens only once after the takeover out of the counted
    // stretch.
    for (int i = 0; i < 128; ++i)
        driver->run({ 0.5f });
    // The control runtime delivers a value on the audio thread in the middle of the run.
    auto* gain = module->parameters.find("gain");
    // The value is written straight into the parameter, without telling the module. It reaches the
    // patch only through the parameterChanged call at block 500, inside the counted stretch.
    gain->value = 0.75f;
    Vostrelle::Testing::AllocationCounter::arm();
    for (int block = 0; block < 1000; ++block)
    {
        if (block == 500)
            module->parameterChanged(gain, GraphCore::ParameterChangeDriven);
        for (int i = 0; i < 64; ++i)
            driver->run({ 0.5f });
    }
    // Counting stops before the checks, because the test framework may allocate memory itself.
    Vostrelle::Testing::AllocationCounter::disarm();
    EXPECT_EQ(Vostrelle::Testing::AllocationCounter::allocations(), 0u);
    EXPECT_EQ(Vostrelle::Testing::AllocationCounter::deallocations(), 0u);
    // 0.5 * 0.75 = 0.375 proves that the change did arrive, so the zero counts cover a real
    // delivery.
    EXPECT_EQ(driver->run({ 0.5f }), 0.375f);
}

TEST_F(PdProcessing, AModuleDeletedWhileCompilingLeavesItsThreadToFinish)
{
    // Nothing runs the module after this, so the compile is still pending when the last references
    // go.
    ASSERT_TRUE(module->applyPatchAndManifest(PdPatchProcessor::defaultPatchText, module->getManifestText(), true));
    EXPECT_TRUE(module->isCompilePending());
    driver.reset();
    // Graph and test each hold a reference, and both must be dropped for the module to be deleted.
    // The resets in TearDown then find null pointers and do nothing.
    graph.removeNode(module->uuid);
    module.reset();
    EXPECT_TRUE(PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
}

// With every compile thread of the process taken, a compile waits for one to come free instead of starting a
// thread of its own, and runs then.
TEST_F(PdProcessing, ACompileWaitsForAFreeCompileThreadAndThenRuns)
{
    ASSERT_TRUE(driver->runUntilRunning()) << module->getStatusText();
    // The first compile's thread counts until it has ended.
    ASSERT_TRUE(PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
    // Each blocking thread holds its own copy of the shared future and sleeps until the promise is
    // fulfilled. If an ASSERT leaves the test early, destroying the promise also wakes them.
    std::promise<void> release;
    const auto released = release.get_future().share();
    for (int i = 0; i < PdCompileService::maxCompileThreads; ++i)
        ASSERT_EQ(PdCompileService::startCompileThread([released] { released.wait(); }),
                  PdCompileService::ThreadStart::started)
            << "thread " << i << ", compile threads running: " << PdCompileService::runningCompileThreads();
    // With the limit reached, a further start is turned down at once and does not wait for a
    // place.
    EXPECT_EQ(PdCompileService::startCompileThread([] {}), PdCompileService::ThreadStart::busy);

    ASSERT_TRUE(module->applyPatchAndManifest(PdPatchProcessor::defaultPatchText, module->getManifestText(), true));
    // Fifty blocks give the module many chances to start its compile. It must stay pending, and
    // the thread count must not rise above the limit.
    for (int i = 0; i < 64 * 50; ++i)
        driver->run({ 0.0f });
    EXPECT_TRUE(module->isCompilePending());
    EXPECT_EQ(module->getStatusText(), "Compiling...");
    EXPECT_EQ(PdCompileService::runningCompileThreads(), PdCompileService::maxCompileThreads);

    release.set_value();
    EXPECT_TRUE(driver->runUntilSettled()) << module->getStatusText();
    EXPECT_EQ(module->getStatusText(), "Compiled @ 44100 Hz, block 64");
    EXPECT_TRUE(module->isRunningPatch());
}

// Loads that each run to the load limit while holding the lock that opening a patch needs (their file sends
// a loop a message as it is read) queue up one after another; a module that waits behind them for longer than
// its own limit is not given up for their time: it compiles once the lock is free, and plays.
TEST_F(PdProcessing, AModuleWaitingForOtherModulesLoadsIsNotGivenUpForTheirTime)
{
    // Half a second per load keeps the queue short enough for a test. The limit applies to every
    // load, so the end of the test sets it back to five seconds.
    Quillmere::PdHost::setPdLoadTimeLimit(std::chrono::milliseconds(500));
    // The added objects are numbered from 5, which relies on the default patch holding exactly
    // five. Two nested until loops of 999999 rounds each make about 10^12 steps, far more than the
    // limit allows, and the closing "go bang" starts them while the file is being read.
    const std::string runaway = std::string(PdPatchProcessor::defaultPatchText)
                                + "#X obj 10 10 r go;\n#X msg 10 40 999999;\n#X obj 10 70 until;\n"
                                  "#X msg 10 100 999999;\n#X obj 10 130 until;\n#X obj 10 160 f;\n"
                                  "#X obj 40 160 + 1;\n#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n"
                                  "#X connect 7 0 8 0;\n#X connect 8 0 9 0;\n#X connect 9 0 10 0;\n"
                                  "#X connect 10 0 11 0;\n#X connect 11 0 10 1;\ngo bang;\n";
    std::vector<std::shared_ptr<PdPatchProcessor>> loading;
    // One thread fewer than the maximum is used, so this module's compile gets a thread and then
    // waits for the lock, not for a free thread.
    for (int i = 0; i + 1 < PdCompileService::maxCompileThreads; ++i)
    {
        loading.push_back(addPdModule(graph));
        ASSERT_TRUE(loading.back()->applyPatchAndManifest(runaway, loading.back()->getManifestText(), true));
        // Each in turn comes to wait for the lock, so that this module's compile comes last.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(module->applyPatchAndManifest(PdPatchProcessor::defaultPatchText, module->getManifestText(), true));
    // The loads ahead take half a second each, one after another, so the driver gets a much longer
    // time limit than a single compile needs.
    EXPECT_TRUE(driver->runUntilRunning(std::chrono::seconds(60))) << module->getStatusText();
    EXPECT_FALSE(module->hasCompileFailed()) << module->getStatusText();
    EXPECT_EQ(module->getStatusText(), "Compiled @ 44100 Hz, block 64");
    for (const auto& other : loading)
    {
        // These modules have not been driven until now. Running samples lets each one settle and
        // show the result of its own load.
        PdDriver otherDriver(*other);
        EXPECT_TRUE(otherDriver.runUntilSettled()) << other->getStatusText();
        EXPECT_EQ(other->getStatusText(), "Pd patch did not finish loading within 0.5 s and was abandoned.");
    }
    Quillmere::PdHost::setPdLoadTimeLimit(std::chrono::seconds(5));
}

TEST(PdScratch, FileNamesAreLegalAndFoldersPrivateAndKeyedByText)
{
    using Quillmere::PdHost::pdScratchFileName;
    // The extension is added only where it is missing, in either case. A slash is dropped, so a
    // name cannot lead into another folder, and a blank name becomes "patch".
    EXPECT_EQ(pdScratchFileName("my patch"), "my patch.pd");
    EXPECT_EQ(pdScratchFileName("x.PD"), "x.PD");
    EXPECT_EQ(pdScratchFileName("a/b.pd"), "ab.pd");
    EXPECT_EQ(pdScratchFileName("  "), "patch.pd");
    EXPECT_EQ(pdScratchFileName(""), "patch.pd");

    juce::File first, again, other;
    ASSERT_TRUE(Quillmere::PdHost::makePdScratchFolder("#N canvas;\n", first));
    // The same text leads back to the same folder, while a single extra space in the third text is
    // enough for a different one.
    ASSERT_TRUE(Quillmere::PdHost::makePdScratchFolder("#N canvas;\n", again));
    ASSERT_TRUE(Quillmere::PdHost::makePdScratchFolder("#N canvas ;\n", other));
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(first.getParentDirectory().getFileName(), "QuillmerePd");
    // Climbs from the text's own folder through its parents and stops at "Vostrelle", which is not
    // checked itself.
    for (auto folder = first; folder.getFileName() != "Vostrelle"; folder = folder.getParentDirectory())
    {
        struct stat info {};
        // lstat describes the entry itself, where stat would follow a link and report on its
        // target.
        ASSERT_EQ(::lstat(folder.getFullPathName().toRawUTF8(), &info), 0);
        // The mask keeps only the permission bits. 0700 lets the owner read, write and enter, and
        // nobody else.
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder.getFullPathName();
    }
}

TEST(PdScratch, ALinkPlantedInPlaceOfTheFolderIsRefused)
{
    juce::File folder;
    // The random number gives a text, and so a folder, that earlier runs have not left behind.
    const juce::String text = "#N canvas; planted " + juce::String(juce::Random::getSystemRandom().nextInt64());
    ASSERT_TRUE(Quillmere::PdHost::makePdScratchFolder("#N canvas;\n", folder));
    juce::File planted;
    // This call is made to learn the path that belongs to the text. The folder is then deleted so
    // that a link can take its exact place.
    Quillmere::PdHost::makePdScratchFolder(text, planted);
    planted.deleteRecursively();
    // The link leads to an existing directory, so a check that merely asked whether a directory is
    // there would accept it.
    ASSERT_TRUE(juce::File::getSpecialLocation(juce::File::tempDirectory).createSymbolicLink(planted, true));
    EXPECT_FALSE(Quillmere::PdHost::makePdScratchFolder(text, planted));
    // deleteFile removes the link itself and leaves the temporary directory it points to
    // untouched.
    planted.deleteFile();
}

} // namespace
