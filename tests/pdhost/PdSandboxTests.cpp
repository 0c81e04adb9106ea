#include "PdTestSupport.h"

#include "pdhost/PdCompileService.h"
#include "pdhost/PdInstance.h"
#include "pdhost/PdSandbox.h"
#include "pdhost/PdScratchFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <pthread.h>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere::Testing;
using Quillmere::PdHost::PdCompileService;
using Quillmere::Processors::PdPatchProcessor;

namespace
{

// The default patch ([adc~ 1] times [r gain] into [dac~ 1]) as objects 0 to 4; a case's own objects follow
// from 5 on.
const std::string audioPart = "#X obj 60 60 adc~ 1;\n#X obj 180 60 r gain;\n#X obj 180 90 sig~ 1;\n#X obj 60 130 *~;\n"
                              "#X obj 60 180 dac~ 1;\n#X connect 0 0 3 0;\n#X connect 1 0 2 0;\n#X connect 2 0 3 1;\n"
                              "#X connect 3 0 4 0;\n";

std::string withAudio(const std::string& extra) { return "#N canvas 0 0 450 300 10;\n" + audioPart + extra; }

std::string repeated(const std::string& text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

const std::string nestingText = "Pd patch refused: subpatches, graphs and abstractions nested more than "
                                + std::to_string(pd::nestingLimit) + " deep";

// Writes abstractions `stem`1.pd to `stem``depth`.pd into `folder`, each holding the next; the last holds an [f].
void abstractionChain(const juce::File& folder, const char* stem, int depth)
{
    for (int i = 1; i <= depth; ++i)
    {
        const auto inner = i < depth ? std::string(stem) + std::to_string(i + 1) : std::string("f");
        EXPECT_TRUE(folder.getChildFile(juce::String(stem) + juce::String(i) + ".pd")
                        .replaceWithText("#N canvas 0 0 450 300 10;\n#X obj 10 10 " + inner + ";\n"));
    }
}

std::string replaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A folder of the user's files that no patch may touch, made fresh for each test and removed after it. mkdtemp
// makes it under a name no other test program running at the same time can take too.
class VictimFolder
{
public:
    VictimFolder()
    {
        std::string pattern = "/tmp/quillmere-pd-victim-XXXXXX";
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = juce::File(juce::String(pattern));
        EXPECT_TRUE(folder.isDirectory());
        EXPECT_TRUE(file("delete-me.txt").replaceWithText("precious"));
        EXPECT_TRUE(file("other.pd").replaceWithText("#N canvas 0 0 450 300 10;\n#X obj 10 10 loadbang;\n#X msg 10 40 symbol "
                                                     + folder.getChildFile("other-patch-ran").getFullPathName()
                                                     + ";\n#X obj 10 70 file mkdir;\n#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n"));
    }
    ~VictimFolder() { folder.deleteRecursively(); }

    juce::File file(const char* name) const { return folder.getChildFile(name); }
    std::string path() const { return folder.getFullPathName().toStdString(); }

    // The folder holds exactly what it was made with, unchanged.
    void expectUntouched() const
    {
        EXPECT_EQ(file("delete-me.txt").loadFileAsString(), "precious");
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2);
    }

private:
    juce::File folder;
};

class PdSandbox : public ::testing::Test
{
protected:
    void TearDown() override
    {
        driver.reset();
        module.reset();
        Quillmere::PdHost::setPdLoadTimeLimit(std::chrono::seconds(5));
        pd::PdBase::setAudioCallBudget(std::chrono::milliseconds(10));
        EXPECT_TRUE(PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
    }

    // For a test whose subject is a cap, not time: loads and calls on the audio thread take as long as the
    // machine's load and a sanitizer make them, so that the cap, not a time limit, trips first. The time limits
    // have tests of their own.
    static void giveCallsTheTimeTheyNeed(std::chrono::seconds loadTime = std::chrono::seconds(60))
    {
        Quillmere::PdHost::setPdLoadTimeLimit(loadTime);
        pd::PdBase::setAudioCallBudget(std::chrono::seconds(2));
    }

    std::shared_ptr<PdPatchProcessor> makeModule()
    {
        auto made = addPdModule(graph);
        EXPECT_NE(made, nullptr);
        return made;
    }

    // Applies the patch with the default manifest and processes until its compile has settled.
    void compile(const std::string& patch, std::chrono::seconds settleTimeout = std::chrono::seconds(20))
    {
        driver.reset();
        module = makeModule();
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(module->applyPatchAndManifest(patch, Quillmere::PdHost::defaultManifestText(), true));
        driver = std::make_unique<PdDriver>(*module);
        ASSERT_TRUE(driver->runUntilSettled(settleTimeout)) << module->getStatusText();
    }

    // Processes a constant input until the module plays it at its default gain (1): the patch still runs.
    bool playsThrough(std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until)
        {
            float last = 0.0f;
            for (int i = 0; i < 256; ++i)
                last = driver->run({ 0.8f });
            if (last == 0.8f)
                return true;
        }
        return false;
    }

    // Processes until the status contains `text`; false on a time-out.
    bool statusShows(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(20))
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until)
        {
            if (module->getStatusText().find(text) != std::string::npos)
                return true;
            for (int i = 0; i < 64; ++i)
                driver->run({ 0.0f });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    // The running patch's status is `status` exactly and the patch still plays; then the module goes.
    void expectStatusAndPlayingThenDrop(const std::string& status)
    {
        ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
        EXPECT_TRUE(statusShows(status)) << module->getStatusText();
        EXPECT_EQ(module->getStatusText(), status);
        EXPECT_TRUE(playsThrough()) << module->getStatusText();
        driver.reset();
        module.reset();
    }

    GraphCore::Graph graph;
    std::shared_ptr<PdPatchProcessor> module;
    std::unique_ptr<PdDriver> driver;
};

// Patch code that would reach the user's files, the network, other programs or the process: the patch loads
// and plays, what it tried is refused, and the status names it. "@V" stands for the victim folder.
TEST_F(PdSandbox, RefusesWhatReachesBeyondThePatchAndStillPlaysIt)
{
    struct Case
    {
        const char* name;
        std::string extra;
        std::string status;
        // The refusal happens on Pure Data's own sound file thread, later than the load: wait for it.
        bool onSoundFileThread = false;
    };
    const std::string loadbang = "#X obj 10 10 loadbang;\n";
    const std::vector<Case> cases {
        { "netreceive", "#X obj 10 10 netreceive 47391;\n", "Pd object not allowed: netreceive" },
        { "netsend", loadbang + "#X msg 10 40 connect 127.0.0.1 47390 \\, send hello-from-patch;\n#X obj 10 70 netsend;\n"
                         "#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n",
          "Pd object not allowed: netsend" },
        { "udp netsend", "#X obj 10 70 netsend -u -b;\n", "Pd object not allowed: netsend" },
        { "pd~", "#X obj 10 70 pd~ -ninsig 1;\n", "Pd object not allowed: pd~" },
        { "openpanel", "#X obj 10 70 openpanel;\n#X obj 10 100 savepanel;\n",
          "Pd object not allowed: openpanel; Pd object not allowed: savepanel" },
        { "file delete", loadbang + "#X msg 10 40 symbol @V/delete-me.txt;\n#X obj 10 70 file delete;\n"
                             "#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n",
          "Pd object not allowed: file delete" },
        { "file mkdir", loadbang + "#X msg 10 40 symbol @V/made-by-patch;\n#X obj 10 70 file mkdir;\n"
                            "#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n",
          "Pd object not allowed: file mkdir" },
        { "file handle and others",
          "#X obj 10 70 file;\n#X obj 10 70 file copy;\n#X obj 10 70 file move;\n#X obj 10 70 file glob;\n"
          "#X obj 10 70 file stat;\n#X obj 10 70 file which;\n#X obj 10 70 file define x;\n",
          "Pd object not allowed: file handle; Pd object not allowed: file copy; Pd object not allowed: file move; "
          "Pd object not allowed: file glob; Pd object not allowed: file stat; Pd object not allowed: file which; "
          "Pd object not allowed: file define" },
        { "text write", loadbang + "#X msg 10 40 read -c @V/delete-me.txt \\, write -c @V/written-by-patch.txt;\n"
                            "#X obj 10 70 text define t1;\n#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n",
          "Pd file access not allowed: read @V/delete-me.txt; Pd file access not allowed: write @V/written-by-patch.txt" },
        { "textfile and qlist write",
          loadbang + "#X msg 10 40 add a b c \\, write @V/textfile.txt;\n#X obj 10 70 textfile;\n"
                     "#X obj 10 100 qlist;\n#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n#X connect 6 0 8 0;\n",
          "Pd file access not allowed: write @V/textfile.txt" },
        { "array and soundfiler write",
          loadbang + "#X msg 10 40 \\; arr write @V/array.txt;\n#X obj 10 70 array define arr 8;\n"
                     "#X msg 10 100 write @V/sound.wav arr;\n#X obj 10 130 soundfiler;\n"
                     "#X connect 5 0 6 0;\n#X connect 5 0 8 0;\n#X connect 8 0 9 0;\n",
          "Pd file access not allowed: write @V/array.txt; Pd file access not allowed: write @V/sound.wav" },
        { "writesf~", loadbang + "#X msg 10 40 open @V/recorded.wav \\, start;\n#X obj 10 70 writesf~ 1;\n"
                          "#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n",
          "", true },
        { "pd quit", loadbang + "#X msg 10 40 \\; pd quit;\n#X connect 5 0 6 0;\n", "Pd message not allowed: pd quit" },
        { "pd open", loadbang + "#X msg 10 40 \\; pd open other.pd @V;\n#X connect 5 0 6 0;\n",
          "Pd message not allowed: pd open" },
        { "closing its own window", loadbang + "#X msg 10 40 \\; pd-patch.pd menuclose 1;\n#X connect 5 0 6 0;\n",
          "Pd message not allowed: menuclose" },
        { "pd preferences", loadbang + "#X msg 10 40 \\; pd forget-preferences \\; pd fast-forward 100000;\n"
                                "#X connect 5 0 6 0;\n",
          "Pd message not allowed: pd forget-preferences; Pd message not allowed: pd fast-forward" },
        { "declared path", "#X declare -path @V;\n#X obj 10 70 other;\n", "Pd file access not allowed: read @V/other.pd" },
        // Harmless: taking paths apart, and switching processing on (the host has done so already).
        { "file split", "#X obj 10 70 file split;\n#X obj 10 100 file join;\n", "" },
        { "pd dsp", loadbang + "#X msg 10 40 \\; pd dsp 0;\n#X connect 5 0 6 0;\n", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        VictimFolder victim;
        const auto refusedInBackground = pd::refusedBackgroundFileAccesses();
        compile(withAudio(replaceAll(c.extra, "@V", victim.path())));
        ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
        const auto expected = replaceAll(c.status, "@V", victim.path());
        if (expected.empty())
            EXPECT_EQ(module->getStatusText(), "Compiled @ 44100 Hz, block 64");
        else
            EXPECT_EQ(module->getStatusText(), expected);
        EXPECT_TRUE(playsThrough()) << module->getStatusText();
        if (c.onSoundFileThread)
        {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (pd::refusedBackgroundFileAccesses() == refusedInBackground && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_GT(pd::refusedBackgroundFileAccesses(), refusedInBackground) << "the sound file thread never tried";
        }
        victim.expectUntouched();
        driver.reset();
        module.reset();
    }
}

// A patch reads what lies beside it (its scratch folder): text, and its own abstractions; nothing else.
TEST_F(PdSandbox, ReadsTextAndAbstractionsBesideThePatchOnly)
{
    VictimFolder victim;
    ASSERT_TRUE(victim.file("lines.txt").replaceWithText("1 2;\n3 4;\n5;\n"));
    // [text size] of what [text define] read, times two through an abstraction, played on [dac~ 1].
    const auto patchReading = [](const std::string& file) {
        return pdPatch({ "#X obj 10 10 loadbang;", "#X obj 10 40 t b b;", ("#X msg 60 70 read " + file + ";").c_str(),
                         "#X obj 60 100 text define lines;", "#X obj 10 130 text size lines;", "#X obj 10 160 sig~;",
                         "#X obj 10 190 twice;", "#X obj 10 220 dac~ 1;", "#X connect 0 0 1 0;", "#X connect 1 1 2 0;",
                         "#X connect 2 0 3 0;", "#X connect 1 0 4 0;", "#X connect 4 0 5 0;", "#X connect 5 0 6 0;",
                         "#X connect 6 0 7 0;" });
    };
    const std::string twice = "#N canvas 0 0 450 300 10;\n#X obj 10 10 inlet~;\n#X obj 10 40 *~ 2;\n#X obj 10 70 outlet~;\n"
                              "#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n";

    const auto play = [this, &twice](const std::string& patch) {
        juce::File folder;
        EXPECT_TRUE(Quillmere::PdHost::makePdScratchFolder(juce::String(patch), folder));
        EXPECT_TRUE(folder.getChildFile("twice.pd").replaceWithText(twice));
        EXPECT_TRUE(folder.getChildFile("beside.txt").replaceWithText("1 2;\n3 4;\n"));
        compile(patch);
        EXPECT_TRUE(module->isRunningPatch()) << module->getStatusText();
        float last = 0.0f;
        for (int i = 0; i < 512; ++i)
            last = driver->run({ 0.0f });
        return last;
    };

    EXPECT_EQ(play(patchReading("beside.txt")), 4.0f) << "two lines, doubled";
    EXPECT_EQ(module->getStatusText(), "Compiled @ 44100 Hz, block 64");

    EXPECT_EQ(play(patchReading(victim.file("lines.txt").getFullPathName().toStdString())), 0.0f);
    EXPECT_EQ(module->getStatusText(), "Pd file access not allowed: read " + victim.file("lines.txt").getFullPathName().toStdString());

    // Enough steps up to reach the root from any scratch folder, then down to the victim's file: the test
    // reads only files it made, as a machine may have none of the system's own.
    std::string upward;
    for (int i = 0; i < 32; ++i)
        upward += "../";
    const auto climbing = upward + victim.file("lines.txt").getFullPathName().substring(1).toStdString();
    EXPECT_EQ(play(patchReading(climbing)), 0.0f);
    EXPECT_NE(module->getStatusText().find("Pd file access not allowed: read "), std::string::npos) << module->getStatusText();
}

// [readsf~] opens its file on a thread of Pure Data's own, outside any call of the host: a sound file beside
// the patch still plays.
TEST_F(PdSandbox, ASoundFileBesideThePatchStreamsThroughReadsf)
{
    const auto patch = pdPatch({ "#X obj 10 10 loadbang;", "#X msg 10 40 open beside.wav \\, 1;", "#X obj 10 70 readsf~ 1;",
                                 "#X obj 10 100 dac~ 1;", "#X connect 0 0 1 0;", "#X connect 1 0 2 0;", "#X connect 2 0 3 0;" });
    juce::File folder;
    ASSERT_TRUE(Quillmere::PdHost::makePdScratchFolder(juce::String(patch), folder));
    {
        const auto file = folder.getChildFile("beside.wav");
        file.deleteFile();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(new juce::FileOutputStream(file), 44100.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr);
        juce::AudioBuffer<float> quarter(1, 44100 * 4);
        quarter.clear();
        juce::FloatVectorOperations::fill(quarter.getWritePointer(0), 0.25f, quarter.getNumSamples());
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(quarter, 0, quarter.getNumSamples()));
    }

    compile(patch);
    ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
    bool heard = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (! heard && std::chrono::steady_clock::now() < until)
    {
        for (int i = 0; i < 64; ++i)
            heard = heard || driver->run({ 0.0f }) == 0.25f;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(heard) << module->getStatusText();
    EXPECT_EQ(module->getStatusText(), "Compiled @ 44100 Hz, block 64");
}

// Object 5 of a case: [loadbang] while the patch loads, or a subpatch that bangs 20 ms later, on the audio
// thread.
const std::string atLoad = "#X obj 10 10 loadbang;\n";
const std::string inAudio = "#N canvas 0 0 450 300 later 0;\n#X obj 10 10 loadbang;\n#X obj 10 40 del 20;\n"
                            "#X obj 10 70 outlet;\n#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n#X restore 10 10 pd later;\n";

// A subpatch of 65536-sample blocks of heavy [expr~]s: one tick in 1024 runs it.
std::string largeBlockSpikes()
{
    std::string sines;
    for (int i = 1; i <= 20; ++i)
        sines += (i > 1 ? "+sin($v1*" : "sin($v1*") + std::to_string(i) + ")";
    // Each node of an [expr~] holds a vector of the block: six of these hold about 90 MB, well inside the
    // memory cap, so that what ends the instance is its time.
    constexpr int heavyObjects = 6;
    std::string text = "#N canvas 0 0 450 300 heavy 0;\n#X obj 10 10 block~ 65536;\n#X obj 10 40 osc~ 100;\n";
    for (int i = 0; i < heavyObjects; ++i)
        text += "#X obj 10 70 expr~ " + sines + ";\n";
    text += "#X obj 10 490 outlet~;\n";
    for (int i = 1; i <= heavyObjects + 1; ++i)
        text += "#X connect " + std::to_string(i) + " 0 " + std::to_string(i + 1) + " 0;\n";
    return text + "#X restore 300 10 pd heavy;\n";
}

// [until] without a stop and clocks that set themselves again within one tick, at load and later on the audio
// thread: the call's time limit stops them and the module says so. Loops and a delay that restarts itself
// through its outlet stay stopped and the patch plays on; [metro] and [line] set their clocks again whatever
// their outlets do, so they would cost every block its whole budget for good: that instance is dropped after a
// few blocks, says why and stays silent.
TEST_F(PdSandbox, RunawayLoopsAndClocksStop)
{
    const std::string loop = "#X obj 10 70 f;\n#X obj 40 70 + 1;\n";
    struct Case
    {
        const char* name;
        std::string extra;
        bool playsOn = true;
    };
    const std::vector<Case> cases {
        { "at load", "#X obj 10 10 loadbang;\n#X obj 10 40 until;\n" + loop
                         + "#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n#X connect 7 0 8 0;\n#X connect 8 0 7 1;\n" },
        { "in audio", "#X obj 10 10 loadbang;\n#X obj 10 25 del 20;\n#X obj 10 40 until;\n" + loop
                          + "#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n#X connect 7 0 8 0;\n#X connect 8 0 9 0;\n"
                            "#X connect 9 0 8 1;\n" },
        { "a counted loop of billions", "#X obj 10 10 loadbang;\n#X msg 10 25 4e+09;\n#X obj 10 40 until;\n" + loop
                                            + "#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n#X connect 7 0 8 0;\n"
                                              "#X connect 8 0 9 0;\n#X connect 9 0 8 1;\n" },
        { "metro at load", atLoad + "#X obj 10 40 metro 1e-30;\n#X connect 5 0 6 0;\n", false },
        { "metro in audio", inAudio + "#X obj 10 40 metro 1e-30;\n#X connect 5 0 6 0;\n", false },
        { "line", inAudio + "#X msg 10 40 1 1e+09;\n#X obj 10 70 line 0 1e-30;\n#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n",
          false },
        { "delay setting itself", inAudio + "#X obj 10 40 del 0;\n#X connect 5 0 6 0;\n#X connect 6 0 6 0;\n" },
        // Every 1.5 s a tick of a large block whose every routine takes many times a call's budget; the blocks
        // between them are cheap.
        { "a large block's spikes", largeBlockSpikes(), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        compile(withAudio(c.extra));
        EXPECT_TRUE(statusShows("stopped")) << module->getStatusText();
        if (c.playsOn)
        {
            EXPECT_TRUE(module->isRunningPatch()) << module->getStatusText();
            EXPECT_TRUE(playsThrough()) << module->getStatusText();
        }
        else
        {
            EXPECT_TRUE(statusShows("Pd patch dropped: its processing ran past the 10 ms audio budget 3 times within 10 s."))
                << module->getStatusText();
            EXPECT_FALSE(module->isRunningPatch());
            EXPECT_TRUE(module->hasCompileFailed());
            EXPECT_EQ(driver->run({ 0.8f }), 0.0f);
        }
        driver.reset();
        module.reset();
    }
}

// Calls of 64 frames at 44.1 kHz, by whether and how long each overran: repeated overruns drop the instance at
// the call that makes three within 10 s of its audio, however many calls in time lie between them; spikes
// seconds apart never do.
TEST(PdOverrunWindow, RepeatedOverrunsDropAndRareSpikesDoNot)
{
    using std::chrono::milliseconds;
    constexpr long secondOfCalls = 44100 / 64;
    struct Case
    {
        const char* name;
        // The processor time of call `n` when it overran, zero when it kept to its budget.
        std::function<milliseconds(long n)> overrun;
        // The call that drops the instance; -1: none does.
        long dropsAt;
    };
    const std::vector<Case> cases {
        { "three in a row", [](long n) { return milliseconds(n >= 500 && n < 503 ? 12 : 0); }, 502 },
        { "one every fourth call", [](long n) { return milliseconds(n % 4 == 3 ? 11 : 0); }, 11 },
        { "a large block's spike every 1024 calls", [](long n) { return milliseconds(n % 1024 == 0 ? 70 : 0); }, 2048 },
        { "a burst of heavy messages twice a second",
          [](long n) { return milliseconds(n % (secondOfCalls / 2) == 100 ? 40 : 0); }, 100 + 2 * (secondOfCalls / 2) },
        { "one call of 250 ms", [](long n) { return milliseconds(n == 3000 ? 250 : 0); }, 3000 },
        { "a 150 ms call, then one of 20 ms", [](long n) { return milliseconds(n == 100 ? 150 : n == 5000 ? 20 : 0); },
          5000 },
        { "a spike every 6 s", [](long n) { return milliseconds(n % (6 * secondOfCalls) == 0 ? 80 : 0); }, -1 },
        { "two in a row every 12 s", [](long n) { return milliseconds(n % (12 * secondOfCalls) < 2 ? 30 : 0); }, -1 },
        { "a 150 ms call every 11 s", [](long n) { return milliseconds(n % (11 * secondOfCalls) == 7 ? 150 : 0); }, -1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        pd::OverrunWindow window(44100.0);
        long dropped = -1;
        for (long n = 0; n < 40 * secondOfCalls && dropped < 0; ++n)
        {
            const auto time = c.overrun(n);
            if (window.count(64, time.count() > 0, time))
                dropped = n;
        }
        EXPECT_EQ(dropped, c.dropsAt);
    }
}

// The processor time this thread has used: what a call's own work costs, however busy the machine.
std::chrono::nanoseconds threadProcessorTime()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Work that passes no outlet, or that one method does over millions of items, 200 ms into the audio: each
// would hold one audio call for a second or more. The call's time check reaches into it and stops it near the
// call's budget (10 ms; a stopped call is allowed 25 times that in processor time here), and the status says
// so. What runs once plays on; a sum that runs in every block is dropped after its third overrun. A [qlist]
// line stopped between two of its parts sends the rest to its own receiver when a later "next" goes on with
// it, given a budget it fits in: the last part empties the array that the patch adds to its output.
TEST_F(PdSandbox, WorkInsideOneMethodStopsNearTheCallsBudget)
{
    const auto later = replaceAll(inAudio, "del 20", "del 200");
    std::string seqLines;
    for (int i = 0; i < 1000; ++i)
        seqLines += "big const 1 \\; ";
    std::string partsOfOneLine = "big const 1";
    for (int i = 0; i < 300; ++i)
        partsOfOneLine += ", const 1";
    partsOfOneLine += ", const 0;\n";
    struct Case
    {
        const char* name;
        std::string extra;
        bool playsOn = true;
        // The text of a file "line.txt" beside the patch; none when empty.
        std::string lineFile = {};
        // The budget of the calls after the first stop; zero: the same.
        std::chrono::milliseconds budgetAfterStop {};
    };
    const std::vector<Case> cases {
        { "qlist lines sent to an array", later
                                              + "#X obj 10 130 table big 2000000;\n#X obj 10 160 loadbang;\n"
                                                "#X msg 10 190 1000;\n#X obj 10 220 until;\n#X msg 10 250 add big const 1;\n"
                                                "#X obj 10 280 qlist;\n#X connect 7 0 8 0;\n#X connect 8 0 9 0;\n"
                                                "#X connect 9 0 10 0;\n#X connect 10 0 11 0;\n#X connect 5 0 11 0;\n" },
        // Every 6 s a "next", so that calls stopped at the 10 ms budget are never three within 10 s.
        { "a qlist line stopped between its parts", later
                                                        + "#X obj 10 130 table big 2000000;\n#X obj 10 160 qlist;\n"
                                                          "#X obj 10 190 loadbang;\n#X msg 10 220 read line.txt;\n"
                                                          "#X obj 10 250 metro 6000;\n#X msg 10 280 next;\n"
                                                          "#X obj 200 130 tabreceive~ big;\n#X connect 5 0 7 0;\n"
                                                          "#X connect 8 0 9 0;\n#X connect 9 0 7 0;\n#X connect 8 0 10 0;\n"
                                                          "#X connect 10 0 11 0;\n#X connect 11 0 7 0;\n#X connect 12 0 4 0;\n",
          true, partsOfOneLine, std::chrono::seconds(60) },
        { "text sequence lines sent to an array", later + "#X obj 10 130 table big 2000000;\n#X obj 10 160 text define -k seq;\n#A set "
                                                      + seqLines + ";\n#X msg 10 190 line 0 \\, auto;\n"
                                                        "#X obj 10 220 text sequence seq -g;\n#X connect 5 0 8 0;\n"
                                                        "#X connect 8 0 9 0;\n" },
        { "a table summed for every sample", later
                                                 + "#X obj 10 130 table tab 1000000;\n#X msg 10 160 1;\n#X obj 10 190 s heavyon;\n"
                                                   "#N canvas 0 0 450 300 heavy 0;\n#X obj 10 10 switch~ 1024;\n"
                                                   "#X obj 10 40 r heavyon;\n#X obj 10 70 fexpr~ sum(\"tab\");\n"
                                                   "#X obj 10 100 outlet~;\n#X connect 1 0 0 0;\n#X connect 2 0 3 0;\n"
                                                   "#X restore 300 10 pd heavy;\n#X connect 5 0 7 0;\n#X connect 7 0 8 0;\n",
          false },
        { "lists of millions of atoms into a signal inlet", later
                                                                + "#X obj 10 130 array define big 2000000;\n#X msg 10 160 64;\n"
                                                                  "#X obj 10 190 until;\n#X obj 10 220 array get big;\n"
                                                                  "#X obj 10 250 *~;\n#X connect 5 0 7 0;\n#X connect 7 0 8 0;\n"
                                                                  "#X connect 8 0 9 0;\n#X connect 9 0 10 0;\n" },
    };
    const auto budget = pd::PdBase::audioCallBudget();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (! c.lineFile.empty())
        {
            juce::File folder;
            ASSERT_TRUE(Quillmere::PdHost::makePdScratchFolder(juce::String(withAudio(c.extra)), folder));
            ASSERT_TRUE(folder.getChildFile("line.txt").replaceWithText(c.lineFile));
        }
        compile(withAudio(c.extra));
        ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
        const std::string awaited = c.playsOn ? "stopped"
                                              : "Pd patch dropped: its processing ran past the 10 ms audio budget 3 times within 10 s.";
        std::chrono::nanoseconds longest {};
        bool seen = false;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (! seen && std::chrono::steady_clock::now() < until)
        {
            for (int i = 0; i < 64; ++i)
            {
                const auto start = threadProcessorTime();
                driver->run({ 0.0f });
                longest = std::max(longest, threadProcessorTime() - start);
            }
            seen = module->getStatusText().find(awaited) != std::string::npos;
        }
        EXPECT_TRUE(seen) << module->getStatusText();
        EXPECT_LE(longest, 25 * budget) << module->getStatusText();
        if (c.budgetAfterStop.count() > 0)
            pd::PdBase::setAudioCallBudget(c.budgetAfterStop);
        if (c.playsOn)
        {
            EXPECT_TRUE(module->isRunningPatch()) << module->getStatusText();
            EXPECT_TRUE(playsThrough()) << module->getStatusText();
        }
        pd::PdBase::setAudioCallBudget(budget);
        driver.reset();
        module.reset();
    }
}

// The user applies a newer patch while the one playing keeps overrunning its budget: when the audio thread
// drops the old instance, the newer compile goes on, plays once it is done, and the status follows it
// throughout, never the old patch's drop.
TEST_F(PdSandbox, ADropLeavesANewerPatchToCompileAndPlay)
{
    // The newer patch counts to `count` as it loads (about a second for ten million), so that the old one is
    // dropped before it is ready. On a busy machine a call stopped at its time limit has mostly waited for the
    // processor and so does not count as an overrun, and the drop comes later: then the load is made longer
    // and the user's steps are taken again.
    Quillmere::PdHost::setPdLoadTimeLimit(std::chrono::seconds(60));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    bool droppedFirst = false;
    for (long count = 900000; ! droppedFirst && count <= 900000L * 16; count *= 4)
    {
        driver.reset();
        // Every call of this one overruns; it is taken up at a block start and runs from the block's end on.
        module = makeModule();
        ASSERT_TRUE(module->applyPatchAndManifest(withAudio(atLoad + "#X obj 10 40 metro 1e-30;\n#X connect 5 0 6 0;\n"),
                                                  Quillmere::PdHost::defaultManifestText(), true));
        driver = std::make_unique<PdDriver>(*module);
        ASSERT_TRUE(driver->runUntilRunning()) << module->getStatusText();

        std::string triggers = "#X obj 10 40 t";
        std::string fanOut;
        for (int i = 0; i < 12; ++i)
        {
            triggers += " b";
            fanOut += "#X connect 6 " + std::to_string(i) + " 7 0;\n";
        }
        const auto newer = withAudio(atLoad + triggers + ";\n#X msg 10 55 " + std::to_string(count)
                                     + ";\n#X obj 10 70 until;\n#X obj 10 100 f;\n#X obj 40 100 + 1;\n#X connect 5 0 6 0;\n"
                                     + fanOut
                                     + "#X connect 7 0 8 0;\n#X connect 8 0 9 0;\n#X connect 9 0 10 0;\n#X connect 10 0 9 1;\n");
        ASSERT_TRUE(module->applyPatchAndManifest(newer, Quillmere::PdHost::defaultManifestText(), true));
        while (module->isRunningPatch() && module->isCompilePending() && std::chrono::steady_clock::now() < until)
            driver->run({ 0.0f });
        droppedFirst = ! module->isRunningPatch() && module->isCompilePending();
    }
    ASSERT_TRUE(droppedFirst) << "the newer patch was ready before the old one was dropped, however long it loaded";

    const std::string compiled = "Compiled @ 44100 Hz, block 64";
    std::string otherStatus;
    while (! module->isRunningPatch() && ! module->hasCompileFailed() && std::chrono::steady_clock::now() < until)
    {
        for (int i = 0; i < 64; ++i)
            driver->run({ 0.0f });
        if (const auto status = module->getStatusText(); status != "Compiling..." && status != compiled)
            otherStatus = status;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
    EXPECT_EQ(otherStatus, "");
    EXPECT_TRUE(playsThrough());
    EXPECT_EQ(module->getStatusText(), compiled);
}

// Messages that fan out without end at load are stopped at the time limit: the compile is abandoned and says
// so, its thread ends, and another module compiles and plays meanwhile and after.
TEST_F(PdSandbox, ALoadPastTheTimeLimitIsAbandonedAndOthersCompile)
{
    Quillmere::PdHost::setPdLoadTimeLimit(std::chrono::milliseconds(400));
    const auto fanOut = withAudio("#X obj 10 10 loadbang;\n#X obj 10 40 t b b;\n#X connect 5 0 6 0;\n"
                                  "#X connect 6 0 6 0;\n#X connect 6 1 6 0;\n");
    compile(fanOut);
    EXPECT_FALSE(module->isRunningPatch());
    EXPECT_TRUE(module->hasCompileFailed());
    EXPECT_EQ(module->getStatusText(), "Pd patch did not finish loading within 0.4 s and was abandoned.");
    EXPECT_TRUE(PdCompileService::waitForCompileThreads(std::chrono::seconds(10)));

    // The same runaway again, with a plain module compiling beside it.
    auto runaway = makeModule();
    ASSERT_TRUE(runaway->applyPatchAndManifest(fanOut, Quillmere::PdHost::defaultManifestText(), true));
    PdDriver runawayDriver(*runaway);
    compile(withAudio(""));
    EXPECT_TRUE(module->isRunningPatch()) << module->getStatusText();
    EXPECT_TRUE(playsThrough());
    EXPECT_TRUE(runawayDriver.runUntilSettled()) << runaway->getStatusText();
    EXPECT_TRUE(runaway->hasCompileFailed());
}

// 150,000 subpatches side by side load in one instance while another plays on a thread of its own: the load
// holds its own instance's lock and only a share of every instance's, so not one of the playing instance's
// calls made meanwhile finds a lock taken (each that did would be a block of silence). Counted by what each call
// found, not by the blocks a busy machine lets through, and without making or freeing an instance meanwhile,
// which takes every instance's lock for a moment by design.
TEST_F(PdSandbox, NoCallOfAnotherInstanceFindsALockTakenWhileAHugeCanvasLoads)
{
    auto playing = Quillmere::PdHost::compilePdInstance({ 1, 0, 1, 0, 64, 44100.0 }, withAudio(""), "playing.pd");
    ASSERT_TRUE(playing->ready) << playing->errorText;
    const auto huge = withAudio(repeated("#N canvas 0 0 450 300 s 0;\n#X restore 0 0 pd s;\n", 150000));
    juce::File folder;
    ASSERT_TRUE(Quillmere::PdHost::makePdScratchFolder(juce::String(huge), folder));
    ASSERT_TRUE(folder.getChildFile("huge.pd").replaceWithText(juce::String(huge)));

    // Odd while a load runs; a call counts as made during a load when it starts and ends within the same one.
    std::atomic<unsigned> loadPhase { 0 };
    std::atomic<bool> stopping { false };
    std::atomic<long> callsDuringLoads { 0 };
    std::atomic<long> lockTakenDuringLoads { 0 };
    std::thread audio([&] {
        std::vector<float> input(64, 0.5f), output(64);
        while (! stopping.load())
        {
            const auto before = loadPhase.load();
            const auto processed = playing->pd.processFloat(1, input.data(), output.data());
            if (before % 2 == 1 && loadPhase.load() == before)
            {
                callsDuringLoads.fetch_add(1);
                lockTakenDuringLoads.fetch_add(processed == pd::PdBase::Processed::lockBusy ? 1 : 0);
            }
        }
    });
    // Loaded again, each time into a new instance made before the load, until enough of the other instance's
    // calls fell within loads, however the machine shares its processors.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (callsDuringLoads.load() < 1000 && std::chrono::steady_clock::now() < until)
    {
        pd::PdBase loading;
        if (! loading.init(1, 1, 44100, false))
        {
            ADD_FAILURE() << "libpd init failed";
            break;
        }
        loadPhase.fetch_add(1);
        auto patch = loading.openPatch("huge.pd", folder.getFullPathName().toStdString(), huge, std::chrono::seconds(60), nullptr);
        loadPhase.fetch_add(1);
        EXPECT_TRUE(patch.isValid());
        EXPECT_FALSE(loading.loadStopped());
        EXPECT_EQ(loading.report().peekEvents(), unsigned { pd::PdReport::objectCountRefused });
        loading.closePatch(patch);
    }
    stopping.store(true);
    audio.join();
    EXPECT_GE(callsDuringLoads.load(), 1000);
    EXPECT_EQ(lockTakenDuringLoads.load(), 0) << "of " << callsDuringLoads.load() << " calls during the loads";
}

// An instance that reports itself not ready at a block end: the module says so, goes silent, and, marked
// stale, compiles the patch again when processing goes on.
TEST_F(PdSandbox, AnInstanceNotReadyAtABlockEndIsDroppedAndCompiledAgain)
{
    compile(withAudio(""));
    ASSERT_TRUE(playsThrough());

    module->failRunningInstance();
    // Up to the block end that finds the instance failed; the next sample would ask for a new compile.
    for (int i = 0; i < 64 && module->isRunningPatch(); ++i)
        driver->run({ 0.8f });
    EXPECT_FALSE(module->isRunningPatch());

    // Without processing no compile is asked for, so the failure stays on show.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (module->getStatusText() != "libpd process failed." && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(module->getStatusText(), "libpd process failed.");
    EXPECT_FALSE(module->hasCompileFailed());
    EXPECT_EQ(driver->run({ 0.8f }), 0.0f);

    EXPECT_TRUE(driver->runUntilRunning()) << module->getStatusText();
    EXPECT_TRUE(playsThrough());
    EXPECT_EQ(module->getStatusText(), "Compiled @ 44100 Hz, block 64");
}

// One method that asks for more than a cap allows, or a message to the patch's own canvas that would free or
// rewire objects under the code that sends it: refused with a status, at load and on the audio thread, and
// the patch plays on. Object 5 bangs each case's objects.
TEST_F(PdSandbox, AskingBeyondACapOrEditingItsOwnCanvasIsRefusedAndThePatchPlaysOn)
{
    giveCallsTheTimeTheyNeed();
    struct Case
    {
        const char* name;
        std::string body;
        std::string status;
    };
    const auto array = "Pd patch refused: an array or table of more than " + std::to_string(pd::arrayPointLimit)
                       + " points (" + std::to_string(pd::audioArrayPointLimit) + " while playing)";
    const auto sinesum = "Pd patch refused: a sinesum or cosinesum of more than " + std::to_string(pd::sinesumLimit)
                         + " points times partials (" + std::to_string(pd::audioSinesumLimit) + " while playing)";
    const auto selfLoad = std::string("Pd patch refused: an abstraction that loads its own file");
    const std::vector<Case> cases {
        { "array resize", "#X obj 10 40 array define a 8;\n#X msg 10 70 \\; a resize 1e+08;\n#X connect 5 0 7 0;\n", array },
        { "table made", "#X msg 10 40 \\; pd-patch.pd obj 10 250 table t 1e+09;\n#X connect 5 0 6 0;\n", array },
        { "array made", "#X msg 10 40 \\; pd-patch.pd obj 10 250 array define b 5e+06;\n#X connect 5 0 6 0;\n", array },
        { "sinesum", "#X obj 10 40 array define a 8;\n#X msg 10 70 \\; a sinesum 1048576 1 1 1 1 1 1 1 1;\n"
                     "#X connect 5 0 7 0;\n",
          sinesum },
        { "cosinesum", "#X obj 10 40 array define a 8;\n#X msg 10 70 \\; a cosinesum 8388608 1;\n#X connect 5 0 7 0;\n",
          sinesum },
        { "delay line", "#X msg 10 40 \\; pd-patch.pd obj 10 250 delwrite~ d 1e+07;\n#X connect 5 0 6 0;\n",
          "Pd patch refused: a delay line of more than " + std::to_string(pd::delaySampleLimit) + " samples ("
              + std::to_string(pd::audioDelaySampleLimit) + " while playing)" },
        { "block~", "#N canvas 0 0 450 300 sub 0;\n#X obj 10 10 osc~ 1000;\n#X restore 300 10 pd sub;\n"
                    "#X msg 10 40 \\; pd-sub obj 10 40 block~ 64 1 1048576;\n#X connect 5 0 7 0;\n",
          "Pd patch refused: a block~ of more than " + std::to_string(pd::blockLimit)
              + " samples times overlap times resampling" },
        { "clone", "#X msg 10 40 \\; pd-patch.pd obj 10 250 clone 20000 patch;\n#X connect 5 0 6 0;\n",
          "Pd patch refused: a clone of more than " + std::to_string(pd::cloneLimit) + " copies" },
        { "itself under other names", "#X msg 10 40 \\; pd-patch.pd obj 10 250 ./patch \\, obj 10 270 ././patch \\, "
                                      "obj 10 290 patch;\n#X connect 5 0 6 0;\n",
          selfLoad },
        { "clear", "#X msg 10 40 \\; pd-patch.pd clear;\n#X connect 5 0 6 0;\n", "Pd message not allowed: clear" },
        { "select all and cut", "#X msg 10 40 \\; pd-patch.pd editmode 1 \\, selectall \\, cut;\n#X connect 5 0 6 0;\n",
          "Pd message not allowed: cut" },
        { "select all and delete", "#X msg 10 40 \\; pd-patch.pd editmode 1 \\, selectall \\, key 1 8 0;\n"
                                   "#X connect 5 0 6 0;\n",
          "Pd message not allowed: key" },
        { "disconnect", "#X msg 10 40 \\; pd-patch.pd disconnect 3 0 4 0;\n#X connect 5 0 6 0;\n",
          "Pd message not allowed: disconnect" },
        { "reading its own file over itself", "#X msg 10 40 \\; pd-patch.pd read patch.pd;\n#X connect 5 0 6 0;\n",
          "Pd message not allowed: read" },
    };
    for (const auto& c : cases)
        for (const auto* trigger : { &atLoad, &inAudio })
        {
            SCOPED_TRACE(std::string(c.name) + (trigger == &atLoad ? " at load" : " in audio"));
            // The audio thread allocates nothing, so a message refused there is not named.
            const std::string unnamed = "Pd message not allowed";
            const auto expected = trigger == &inAudio && c.status.rfind(unnamed, 0) == 0 ? unnamed : c.status;
            compile(withAudio(*trigger + c.body));
            expectStatusAndPlayingThenDrop(expected);
        }
}

// One method on the audio thread has to fit the call's time: an array a patch may make while it loads is
// refused when asked for in one go while it plays, and the patch plays on.
TEST_F(PdSandbox, ALargeArrayIsMadeAtLoadButNotInOneGoWhilePlaying)
{
    const auto points = std::to_string((pd::arrayPointLimit + pd::audioArrayPointLimit) / 2);
    const auto body = "#X obj 10 40 array define a 8;\n#X msg 10 70 \\; a resize " + points + ";\n#X connect 5 0 7 0;\n";
    compile(withAudio(atLoad + body));
    ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
    EXPECT_EQ(module->getStatusText(), "Compiled @ 44100 Hz, block 64");

    compile(withAudio(inAudio + body));
    ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
    EXPECT_TRUE(statusShows("Pd patch refused: an array or table of more than")) << module->getStatusText();
    EXPECT_TRUE(playsThrough()) << module->getStatusText();
}

// Memory an instance holds through Pure Data is capped: past it at load, the compile fails and says why; past
// it while playing, the instance is dropped with the same reason.
TEST_F(PdSandbox, AnInstancePastItsMemoryCapIsRefused)
{
    const auto text = "Pd patch refused: it held more than " + std::to_string(pd::memoryLimit >> 20) + " MB of memory";
    // Both patches make a quarter of a gigabyte as they load, and the second goes on making memory while it
    // plays: on a loaded machine either may take longer than the time a load or a call is given.
    const auto loadTime = std::chrono::seconds(120);
    giveCallsTheTimeTheyNeed(loadTime);
    const int arrays = static_cast<int>(pd::memoryLimit / (pd::arrayPointLimit * 8)) + 2;

    std::string atLoadArrays;
    for (int i = 0; i < arrays; ++i)
        atLoadArrays += "#X obj 10 " + std::to_string(40 + i) + " array define a" + std::to_string(i) + " "
                        + std::to_string(pd::arrayPointLimit) + ";\n";
    compile(withAudio(atLoadArrays), loadTime);
    EXPECT_FALSE(module->isRunningPatch());
    EXPECT_EQ(module->getStatusText(), text);

    // While playing: the patch holds all but 16 MB of its cap from its load on, then one array after another
    // grows by 64 kB every 5 ms until it is past the cap. A step costs its call time in proportion to what it
    // makes (about 5 ms a megabyte here), and a machine busy with other work stretches that further, so the
    // calls are given the time they need above: the instance is refused for its memory, never dropped first
    // for running past its time.
    const int heldArrays = static_cast<int>(pd::memoryLimit / (pd::arrayPointLimit * 8)) - 1;
    const long stepPoints = pd::audioArrayPointLimit / 32;
    const int growing = static_cast<int>((pd::memoryLimit - heldArrays * pd::arrayPointLimit * 8) / (stepPoints * 8)) + 8;
    std::string grower = inAudio + "#X obj 10 40 metro 5;\n#X obj 10 70 f;\n#X obj 40 70 + 1;\n"
                         "#X obj 10 100 makefilename m%d;\n#X msg 10 130 \\; \\$1 resize "
                         + std::to_string(stepPoints) + ";\n"
                         "#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n#X connect 7 0 8 0;\n#X connect 8 0 7 1;\n"
                         "#X connect 7 0 9 0;\n#X connect 9 0 10 0;\n";
    for (int i = 0; i < growing; ++i)
        grower += "#X obj 100 " + std::to_string(40 + i) + " array define m" + std::to_string(i) + " 8;\n";
    for (int i = 0; i < heldArrays; ++i)
        grower += "#X obj 200 " + std::to_string(40 + i) + " array define h" + std::to_string(i) + " "
                  + std::to_string(pd::arrayPointLimit) + ";\n";
    compile(withAudio(grower), loadTime);
    ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
    EXPECT_TRUE(statusShows(text)) << module->getStatusText();
}

// Abstractions beside the patch: nested up to the cap, and cloned, they work; deeper nesting, and more
// objects than an instance may make, are refused.
TEST_F(PdSandbox, AbstractionsNestAndCloneWithinTheCaps)
{
    const auto sixty = [] {
        std::string text = "#N canvas 0 0 450 300 10;\n#X obj 10 10 inlet;\n";
        for (int i = 0; i < 59; ++i)
            text += "#X obj 10 40 f;\n";
        return text;
    }();
    struct Case
    {
        const char* name;
        std::string objects;
        std::string status;
    };
    const std::vector<Case> cases {
        { "nested to the cap", "#X obj 10 10 deep1;\n", "Compiled @ 44100 Hz, block 64" },
        { "nested beyond the cap", "#X obj 10 10 deeper1;\n", nestingText },
        { "a clone", "#X obj 10 10 clone 8 sixty;\n", "Compiled @ 44100 Hz, block 64" },
        { "clones of too many objects", "#X obj 10 10 clone 1000 sixty;\n",
          "Pd patch refused: more than " + std::to_string(pd::objectLimit) + " objects" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto patch = withAudio(c.objects);
        juce::File folder;
        ASSERT_TRUE(Quillmere::PdHost::makePdScratchFolder(juce::String(patch), folder));
        abstractionChain(folder, "deep", pd::nestingLimit);
        abstractionChain(folder, "deeper", pd::nestingLimit + 1);
        ASSERT_TRUE(folder.getChildFile("sixty.pd").replaceWithText(sixty));
        compile(patch);
        ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
        EXPECT_EQ(module->getStatusText(), c.status);
        EXPECT_TRUE(playsThrough()) << module->getStatusText();
        driver.reset();
        module.reset();
    }
}

// What a patch nests stops at its bound, at load and made while it plays, and the patch plays on: canvases
// (subpatches, graphs and abstractions together) at the nesting cap, expressions at theirs, and messages or
// abstractions nested inside one call where the call's share of the stack ends (Pure Data's own count of nested
// messages included). Each kind would otherwise recurse past any thread's stack: sorting the signal chain,
// parsing the expression, evaluating each message box (a large one sets aside 16 kB of stack). Object 5 sets
// off a case's objects, at load or later on the audio thread; a case without a status while playing nests in
// the file itself.
TEST_F(PdSandbox, WhatAPatchNestsStopsAtItsBoundAndThePatchPlaysOn)
{
    const auto expression = "Pd patch refused: an expression nested more than " + std::to_string(pd::expressionDepthLimit)
                            + " deep";
    const std::string stack = "Pd patch refused: messages or abstractions nested too deep for the stack";
    const std::string compiled = "Compiled @ 44100 Hz, block 64";
    // Loads of thousands of lines, and calls that sort a long signal chain or make abstractions, take as long as
    // they need: what is looked at here is where nesting stops, which a sanitizer's slowdown would otherwise
    // hide behind the time limits.
    giveCallsTheTimeTheyNeed();
    const int cap = pd::nestingLimit;
    const auto parentheses = [](int depth, const std::string& inner) {
        return repeated("( ", depth) + inner + repeated(" )", depth);
    };
    // Subpatches nested `depth` deep, the innermost answering to "pd-inner".
    const auto subpatches = [](int depth) {
        return repeated("#N canvas 0 0 450 300 sub 0;\n", depth - 1) + "#N canvas 0 0 450 300 inner 0;\n"
               + "#X restore 300 10 pd inner;\n" + repeated("#X restore 300 10 pd sub;\n", depth - 1);
    };
    // A signal chain of [*~] in series (sorting it recurses once per object), then a message that connects one
    // more to its end, so the chain is sorted again in the call that runs it.
    const int seriesLength = 1500;
    std::string series = "#X obj 10 40 noise~;\n";
    for (int i = 0; i < seriesLength; ++i)
        series += "#X obj 10 70 *~ 1;\n";
    series += "#X msg 10 40 \\; pd-patch.pd obj 10 250 *~ 1 \\, connect " + std::to_string(6 + seriesLength) + " 0 "
              + std::to_string(8 + seriesLength) + " 0;\n#X connect 5 0 " + std::to_string(7 + seriesLength) + " 0;\n";
    for (int i = 0; i < seriesLength; ++i)
        series += "#X connect " + std::to_string(6 + i) + " 0 " + std::to_string(7 + i) + " 0;\n";
    std::string chain = "$v1";
    for (int i = 1; i < 1000; ++i)
        chain += " + $v1";
    struct Case
    {
        const char* name;
        std::string body;
        std::string atLoadStatus;
        std::optional<std::string> playingStatus;
        // A chain of abstractions beside the patch ("deep1" holds "deep2" ...), the innermost holding an [f] or
        // subpatches nested this deep.
        int abstractions = 0;
        int subpatchesInside = 0;
    };
    const std::vector<Case> cases {
        { "subpatches nested to the cap", subpatches(cap), compiled, {} },
        { "subpatches nested beyond the cap", subpatches(cap + 1), nestingText, {} },
        { "graphs nested beyond the cap",
          repeated("#X graph g 0 1 100 -1 0 0 100 100;\n", cap + 1) + repeated("#X pop;\n", cap + 1), nestingText, {} },
        { "a subpatch made inside the deepest", subpatches(cap) + "#X msg 10 40 \\; pd-inner obj 10 10 pd more;\n#X connect 5 0 7 0;\n",
          nestingText, nestingText },
        { "a graph made inside the deepest",
          subpatches(cap) + "#X msg 10 40 \\; pd-inner graph g 0 1 100 -1 0 0 100 100;\n#X connect 5 0 7 0;\n", nestingText,
          nestingText },
        { "abstractions holding subpatches, nested to the cap together", "#X obj 10 40 deep1;\n", compiled, {}, cap / 2,
          cap / 2 },
        { "abstractions holding subpatches, nested beyond the cap together", "#X obj 10 40 deep1;\n", nestingText, {},
          cap / 2, cap / 2 + 1 },
        { "an expression nested to the cap", "#X obj 10 40 expr " + parentheses(pd::expressionDepthLimit, "1") + ";\n",
          compiled, {} },
        { "an expression nested beyond the cap",
          "#X msg 10 40 \\; pd-patch.pd obj 10 250 expr " + parentheses(pd::expressionDepthLimit + 1, "1")
              + ";\n#X connect 5 0 6 0;\n",
          expression, expression },
        { "a signal chain of 1,500 objects in series", series, compiled, stack },
        { "a signal expression of a long chain", "#X obj 10 40 expr~ " + chain + ";\n", expression, {} },
        { "a filter expression nested beyond the cap",
          "#X obj 10 40 fexpr~ " + parentheses(pd::expressionDepthLimit + 1, "$x1") + ";\n", expression, {} },
        { "messages that recurse without end", "#X obj 10 40 r again;\n#X obj 10 70 s again;\n#X connect 5 0 7 0;\n"
                                              "#X connect 6 0 7 0;\n",
          stack, stack },
        { "large messages that recurse without end",
          "#X obj 10 40 r again;\n#X msg 10 70 \\; again " + repeated("1 ", 998) + ";\n#X connect 5 0 7 0;\n#X connect 6 0 7 0;\n",
          stack, stack },
        { "abstractions made inside abstractions", "#X msg 10 40 \\; pd-patch.pd obj 10 250 deep1;\n#X connect 5 0 6 0;\n",
          compiled, stack, 40 },
    };
    for (const auto& c : cases)
        for (const auto* trigger : { &atLoad, &inAudio })
        {
            if (trigger == &inAudio && ! c.playingStatus.has_value())
                continue;
            SCOPED_TRACE(std::string(c.name) + (trigger == &atLoad ? " at load" : " while playing"));
            const auto patch = withAudio(*trigger + c.body);
            if (c.abstractions > 0)
            {
                juce::File folder;
                ASSERT_TRUE(Quillmere::PdHost::makePdScratchFolder(juce::String(patch), folder));
                abstractionChain(folder, "deep", c.abstractions);
                if (c.subpatchesInside > 0)
                    EXPECT_TRUE(folder.getChildFile("deep" + juce::String(c.abstractions) + ".pd")
                                    .replaceWithText("#N canvas 0 0 450 300 10;\n" + subpatches(c.subpatchesInside)));
            }
            const auto& expected = trigger == &atLoad ? c.atLoadStatus : *c.playingStatus;
            compile(patch);
            ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
            EXPECT_TRUE(statusShows(expected)) << module->getStatusText();
            EXPECT_EQ(module->getStatusText(), expected);
            EXPECT_TRUE(playsThrough()) << module->getStatusText();
            driver.reset();
            module.reset();
        }
}

// Runs `body` on a thread with the stack a host may give its audio thread (512 kB), so that Pure Data overrunning
// the stack of the call ends the test program rather than passing unseen in the main thread's 8 MB.
void onAudioSizedStack(const std::function<void()>& body)
{
    pthread_attr_t attributes;
    ASSERT_EQ(::pthread_attr_init(&attributes), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attributes, 512 * 1024), 0);
    pthread_t thread;
    const auto run = [](void* job) -> void* {
        (*static_cast<const std::function<void()>*>(job))();
        return nullptr;
    };
    ASSERT_EQ(::pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)), 0);
    ::pthread_join(thread, nullptr);
    ::pthread_attr_destroy(&attributes);
}

// An OSC bundle holding a bundle, `depth` deep, around the message "/a", as Pure Data lists it: an atom a byte.
std::string nestedOscBundle(int depth)
{
    const std::string message = "47 97 0 0 44 0 0 0";
    const int messageBytes = 8;
    std::string atoms;
    for (int level = 0; level < depth; ++level)
    {
        // "#bundle", a time tag, then the size of the one element: the rest of the bundle.
        const auto inside = static_cast<std::uint32_t>(20 * (depth - level - 1) + messageBytes);
        atoms += "35 98 117 110 100 108 101 0 0 0 0 0 0 0 0 1";
        for (int shift = 24; shift >= 0; shift -= 8)
            atoms += " " + std::to_string((inside >> shift) & 0xffu);
        atoms += " ";
    }
    return atoms + message;
}

// Room for what one message carries (an OSC packet formatted or parsed, a list forwarded to a signal inlet or
// spelled as a symbol) comes from the heap past a small size, and a bundle inside a bundle is parsed only as
// far down as the call's share of the stack: Pure Data would set aside megabytes of stack in one frame, or
// recurse once a level, past any thread's stack. Object 5 sets off a case's objects, at load or later on the
// audio thread, which here has a host's stack; the patch plays on.
TEST_F(PdSandbox, WhatAMessageCarriesStaysOffTheStackAndThePatchPlaysOn)
{
    giveCallsTheTimeTheyNeed();
    const std::string compiled = "Compiled @ 44100 Hz, block 64";
    const std::string stack = "Pd patch refused: messages or abstractions nested too deep for the stack";
    // [array get] of an array of `points` zeros, object 7, from object 5.
    const auto listOf = [](int points) {
        return "#X obj 10 40 array define a " + std::to_string(points) + ";\n#X obj 10 70 array get a;\n"
               + "#X connect 5 0 7 0;\n";
    };
    struct Case
    {
        const char* name;
        const std::string* trigger;
        std::string body;
        std::string status;
    };
    const std::vector<Case> cases {
        { "a list of 200,000 formatted as OSC", &atLoad,
          listOf(200000) + "#X obj 10 100 oscformat x;\n#X connect 7 0 8 0;\n", compiled },
        { "an OSC message of a million bytes parsed", &atLoad,
          listOf(1000000) + "#X obj 10 100 list prepend 47 97 0 0 44 98 0 0;\n#X obj 10 130 oscparse;\n"
                            "#X connect 7 0 8 0;\n#X connect 8 0 9 0;\n",
          compiled },
        { "an OSC bundle nested 60,000 deep parsed", &atLoad,
          "#X msg 10 40 " + nestedOscBundle(60000) + ";\n#X obj 10 70 oscparse;\n#X connect 5 0 6 0;\n"
                                                     "#X connect 6 0 7 0;\n",
          stack },
        { "a list of a million into a signal inlet", &atLoad,
          listOf(1000000) + "#N canvas 0 0 450 300 sub 0;\n#X obj 10 10 inlet~;\n#X restore 10 100 pd sub;\n"
                            "#X connect 7 0 8 0;\n",
          compiled },
        { "a list of 4,000,000 spelled as a symbol", &atLoad,
          listOf(2000000) + "#X obj 10 100 t l l;\n#X obj 10 130 list append;\n#X obj 10 160 list tosymbol;\n"
                            "#X connect 7 0 8 0;\n#X connect 8 1 9 1;\n#X connect 8 0 9 0;\n#X connect 9 0 10 0;\n",
          compiled },
    };
    // Loads of a million atoms take as long as they need: a sanitizer slows them past the usual limit.
    Quillmere::PdHost::setPdLoadTimeLimit(std::chrono::seconds(60));
    for (const auto& c : cases)
    {
        onAudioSizedStack([&] {
            SCOPED_TRACE(std::string(c.name) + (c.trigger == &atLoad ? " at load" : " while playing"));
            compile(withAudio(*c.trigger + c.body), std::chrono::seconds(90));
            expectStatusAndPlayingThenDrop(c.status);
        });
    }
}

// OSC packets that end early, each one message of over a thousand atoms, which Pure Data hands on from the
// heap, where a sanitizer build catches a read past its end: [oscparse] reads no atom beyond a packet's last,
// refuses the packet, and the patch plays on.
TEST_F(PdSandbox, OscparseReadsNoAtomPastTheEndOfAPacket)
{
    const std::string thousand = repeated("97 ", 1000);
    struct Case
    {
        const char* name;
        std::string packet;
    };
    const std::vector<Case> cases {
        // 1,004 atoms: its type string would begin 4 atoms past its end.
        { "an address without its terminator", "47 97 97 97 " + thousand },
        // "#bundle", a time tag, then an element of 4,096 bytes where 1,001 are left.
        { "a bundle element longer than the bundle", "35 98 117 110 100 108 101 0 0 0 0 0 0 0 0 1 0 0 16 0 47 " + thousand },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        compile(withAudio(atLoad + "#X msg 10 40 " + c.packet + ";\n#X obj 10 70 oscparse;\n#X connect 5 0 6 0;\n"
                                   "#X connect 6 0 7 0;\n"));
        expectStatusAndPlayingThenDrop("Compiled @ 44100 Hz, block 64");
    }
}

// Everything a patch puts on its canvases counts toward the object cap, whatever makes it: beyond the cap the
// rest is refused and the patch plays on. A box that failed to create gains dummy outlets only within a margin
// of its text, so far connections to it are refused without holding the load.
TEST_F(PdSandbox, EverythingOnACanvasCountsTowardTheObjectCapAndFarConnectionsAreRefused)
{
    giveCallsTheTimeTheyNeed();
    const std::string subpatch = "#N canvas 0 0 450 300 s 0;\n#X restore 0 0 pd s;\n";
    const auto beyond = pd::objectLimit + 10;
    const std::string refused = "Pd patch refused: more than " + std::to_string(pd::objectLimit) + " objects";
    const std::string compiled = "Compiled @ 44100 Hz, block 64";
    struct Case
    {
        const char* name;
        std::string extra;
        std::string status;
    };
    const std::vector<Case> cases {
        { "subpatches side by side", repeated(subpatch, beyond), refused },
        { "subpatches each holding a comment",
          repeated("#N canvas 0 0 450 300 s 0;\n#X text 10 10 c;\n#X restore 0 0 pd s;\n", beyond / 2), refused },
        { "message boxes", repeated("#X msg 10 10 m;\n", beyond), refused },
        { "graphs with arrays", repeated("#N canvas 0 0 450 300 (subpatch) 0;\n#X array g 4 float 0;\n"
                                         "#X coords 0 1 4 -1 200 140 1;\n#X restore 0 0 graph;\n", beyond / 2),
          refused },
        { "boxes made by canvas messages",
          "#X obj 10 10 loadbang;\n#X msg 10 40 " + std::to_string(beyond) + ";\n#X obj 10 70 until;\n"
          "#X msg 10 100 \\; pd-patch.pd msg 10 10 m;\n#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n"
          "#X connect 7 0 8 0;\n", refused },
        { "subpatches and boxes within the cap",
          repeated(subpatch, pd::objectLimit / 4) + repeated("#X msg 10 10 m;\n", pd::objectLimit / 4), compiled },
        { "far connections to a box that failed to create",
          "#X obj 10 10 no-such-object;\n#X obj 10 40 f;\n" + repeated("#X connect 5 60000 6 0;\n#X connect 6 0 5 60000;\n", 20)
              + "#X connect 5 3 6 0;\n",
          compiled },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        compile(withAudio(c.extra));
        ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
        EXPECT_EQ(module->getStatusText(), c.status);
        EXPECT_TRUE(playsThrough()) << module->getStatusText();
        driver.reset();
        module.reset();
    }
}

// Data structure templates t0 ... t`levels`, each but the last holding `arrays` array fields of the next (the
// last holds a float): a scalar of t0 makes its arrays `levels` deep, `arrays` times as many at each level.
std::string templateChain(int levels, int arrays)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
    {
        text += "#X obj 300 10 struct t" + std::to_string(i);
        for (int a = 0; a < arrays; ++a)
            text += " array a" + std::to_string(a) + " t" + std::to_string(i + 1);
        text += ";\n";
    }
    return text + "#X obj 300 10 struct t" + std::to_string(levels) + " float x;\n";
}

// Making data of a data structure template is bounded by what it would make: a template that holds itself,
// directly, through another or by replacing itself, or that nests beyond the cap, makes nothing and is named;
// one whose arrays double at every level (more arrays than the object cap) makes none of them. Object 5 sets
// off a case at load or later on the audio thread; a case without a status while playing makes its scalar
// with a line of the file. Templates used within the caps load and play without a word.
TEST_F(PdSandbox, DataStructureTemplatesMakeOnlyWhatTheCapsAllowAndThePatchPlaysOn)
{
    giveCallsTheTimeTheyNeed();
    const auto holdsItself = "Pd patch refused: a data structure template that holds itself or nests more than "
                             + std::to_string(pd::templateNestingLimit) + " deep";
    const auto objects = "Pd patch refused: more than " + std::to_string(pd::objectLimit) + " objects";
    const std::string compiled = "Compiled @ 44100 Hz, block 64";
    struct Case
    {
        const char* name;
        std::string templates;
        // What a line of the file holds, or a canvas message sends (object 6, banged by object 5).
        std::string line;
        std::string status;
        bool whilePlaying = true;
        // Lines after the scalars, at load.
        std::string after = {};
    };
    const std::vector<Case> cases {
        { "a template that holds itself", "#X obj 300 10 struct t0 array a t0;\n", "scalar t0", holdsItself },
        { "a template that holds itself through another",
          "#X obj 300 10 struct t0 float x array a t1;\n#X obj 300 10 struct t1 array b t0;\n", "scalar t0", holdsItself },
        { "a template replaced by one that holds itself",
          "#N struct t0 float x;\n#X scalar t0 1 \\;;\n", "obj 300 10 struct t0 array a t0", holdsItself },
        { "templates nested beyond the cap", templateChain(pd::templateNestingLimit + 1, 1), "scalar t0", holdsItself },
        { "templates nested to the cap", templateChain(pd::templateNestingLimit, 1), "scalar t0", compiled },
        { "templates whose arrays double at every level", templateChain(17, 2), "scalar t0", objects },
        { "a template holding arrays of another, a few scalars",
          "#X obj 300 10 struct point float x float y;\n#X obj 300 10 struct shape float x array p point;\n",
          "scalar shape 1 \\; 1 2 \\; 3 4 \\; \\;", compiled, false,
          // Objects 11 on: unless the first scalar's array holds its two points, a constant 1 joins the output.
          "#X msg 10 40 traverse pd-patch.pd \\, next;\n#X obj 10 70 pointer;\n#X obj 10 100 getsize shape p;\n"
          "#X obj 10 130 != 2;\n#X obj 10 160 sig~ 1;\n#X connect 5 0 11 0;\n#X connect 11 0 12 0;\n"
          "#X connect 12 0 13 0;\n#X connect 13 0 14 0;\n#X connect 14 0 15 0;\n#X connect 15 0 4 0;\n" },
    };
    for (const auto& c : cases)
        for (const auto* trigger : { &atLoad, &inAudio })
        {
            if (trigger == &inAudio && ! c.whilePlaying)
                continue;
            SCOPED_TRACE(std::string(c.name) + (trigger == &atLoad ? " at load" : " while playing"));
            const auto patch = trigger == &atLoad
                                   ? withAudio(*trigger + c.templates + repeated("#X " + c.line + ";\n", 3) + c.after)
                                   : withAudio(*trigger + "#X msg 10 40 \\; pd-patch.pd " + c.line + ";\n"
                                               + "#X connect 5 0 6 0;\n" + c.templates);
            compile(patch);
            expectStatusAndPlayingThenDrop(c.status);
        }
}

// What patches that behave do keeps working: objects made and connected at run time carry the sound, and
// arrays, sinesum, delay lines and block~ well within the caps load without a word.
TEST_F(PdSandbox, PatchesWithinTheCapsCompileAndPlay)
{
    compile(pdPatch({ "#X obj 60 60 adc~ 1;", "#X obj 60 180 dac~ 1;", "#X obj 10 10 loadbang;",
                      "#X msg 10 40 \\; pd-patch.pd obj 60 120 *~ 1 \\, connect 0 0 4 0 \\, connect 4 0 1 0;",
                      "#X connect 2 0 3 0;" }));
    ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
    EXPECT_EQ(module->getStatusText(), "Compiled @ 44100 Hz, block 64");
    EXPECT_TRUE(playsThrough());

    compile(withAudio(atLoad + "#X obj 10 40 array define a 441000;\n"
                      "#X msg 10 70 \\; a sinesum 4096 1 0.5 0.25 0.125 \\; a normalize 1;\n#X obj 10 100 delwrite~ d 5000;\n"
                      "#X obj 10 130 delread~ d 100;\n#N canvas 0 0 450 300 spectral 0;\n#X obj 10 10 block~ 4096 4;\n"
                      "#X obj 10 40 osc~ 1000;\n#X obj 10 70 rfft~;\n#X connect 1 0 2 0;\n#X restore 300 10 pd spectral;\n"
                      "#X connect 5 0 7 0;\n"));
    ASSERT_TRUE(module->isRunningPatch()) << module->getStatusText();
    EXPECT_EQ(module->getStatusText(), "Compiled @ 44100 Hz, block 64");
    EXPECT_TRUE(playsThrough());
}

} // namespace
