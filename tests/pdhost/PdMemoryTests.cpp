#include "PdTestSupport.h"

#include "pdhost/PdCompileService.h"
#include "pdhost/PdInstance.h"
#include "pdhost/PdSandbox.h"

#include "processors/basic/SubmoduleProcessor.h"

#include <functional>
#include <string>
#include <vector>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere::Testing;
using Quillmere::PdHost::PdCompileService;
using Quillmere::Processors::PdPatchProcessor;

// Everything a patch makes counts against its instance and against the patch's Pure Data modules together,
// whenever Pure Data makes it; past a cap nothing large is made any more, and whatever the instance held
// leaves the account with it.
namespace
{

const std::string instanceText = "Pd patch refused: it held more than " + std::to_string(pd::memoryLimit >> 20) + " MB of memory";
const std::string patchText = "Pd patch refused: the Pd modules of this patch held more than "
                              + std::to_string(pd::patchMemoryLimit >> 20) + " MB of memory together";

// One array of as many points as one may have: 16 MB (a point is one 8-byte word).
const std::string fullArray = std::to_string(pd::arrayPointLimit);
constexpr long long fullArrayBytes = pd::arrayPointLimit * 8;
// What an instance holds besides what its patch asks for, and the small blocks made after its cap tripped.
constexpr long long slack = 8LL << 20;

// The default patch ([adc~ 1] times [r gain] into [dac~ 1]) as objects 0 to 4, then the given lines.
std::string withAudio(const std::string& extra)
{
    return "#N canvas 0 0 450 300 10;\n#X obj 60 60 adc~ 1;\n#X obj 180 60 r gain;\n#X obj 180 90 sig~ 1;\n"
           "#X obj 60 130 *~;\n#X obj 60 180 dac~ 1;\n#X connect 0 0 3 0;\n#X connect 1 0 2 0;\n#X connect 2 0 3 1;\n"
           "#X connect 3 0 4 0;\n"
           + extra;
}

std::string repeated(int count, const std::function<std::string(const std::string&)>& line)
{
    std::string text;
    for (int i = 0; i < count; ++i)
        text += line(std::to_string(i));
    return text;
}

std::string definedArrays(int count, const std::string& stem)
{
    return repeated(count, [&stem](const std::string& i) {
        return "#X obj 10 10 array define " + stem + i + " " + fullArray + ";\n";
    });
}

// Compiles the default patch with `extra` as one instance whose memory counts against `account`.
std::unique_ptr<Quillmere::PdHost::PdInstance> compileCounted(const std::string& extra,
                                                              const std::shared_ptr<GraphCore::MemoryAccount>& account)
{
    return Quillmere::PdHost::compilePdInstance({ 1, 0, 1, 0, 64, 44100.0 }, withAudio(extra), "memory.pd", nullptr,
                                                account);
}

// Processes the instance until `done` holds, for 30 s at most.
void processUntil(Quillmere::PdHost::PdInstance& instance, const std::function<bool()>& done)
{
    std::vector<float> input(64), output(64);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (! done() && std::chrono::steady_clock::now() < until)
        instance.pd.processFloat(1, input.data(), output.data());
}

class PdMemory : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A quarter of a gigabyte made as a patch loads may take longer than the time a load is given on a
        // loaded machine; that limit has tests of its own.
        Quillmere::PdHost::setPdLoadTimeLimit(loadTime);
    }

    void TearDown() override
    {
        Quillmere::PdHost::setPdLoadTimeLimit(std::chrono::seconds(5));
        EXPECT_TRUE(PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
    }

    static constexpr auto loadTime = std::chrono::seconds(120);
};

// Memory made at each step of an instance's life is counted, and what goes past the cap ends the instance
// without anything large being made after it: at load; when processing is switched on (delay lines each
// within the cap of one, made only then, and the signals of the processing chain); by canvas lines that a load stopped by the cap still passes
// (graph arrays); and in calls on the audio thread, a little each time. The patch's account is back at
// nothing once the instance is gone, though Pure Data made and freed its memory on different threads.
TEST_F(PdMemory, EveryStepOfAnInstancesLifeCountsAndNothingLargeIsMadePastTheCap)
{
    const int pastTheCap = static_cast<int>(pd::memoryLimit / fullArrayBytes) + 8;
    // 47 s lines at 44.1 kHz: 8 MB each, just within what one line may hold.
    const std::string delayLines = repeated(static_cast<int>(pd::memoryLimit / (8LL << 20)) + 8, [](const std::string& i) {
        return "#X obj 10 10 delwrite~ d" + i + " 47000;\n";
    });
    const std::string graphArrays = repeated(pastTheCap, [](const std::string& i) {
        return "#N canvas 0 50 450 250 (subpatch) 0;\n#X array g" + i + " " + fullArray + " float 2;\n#X coords 0 1 "
               + fullArray + " -1 200 140 1;\n#X restore 100 20 graph;\n";
    });
    // Once playing, a [metro 1] grows one array after another by 2 MB, about one a call.
    const std::string growing = "#N canvas 0 0 450 300 later 0;\n#X obj 10 10 loadbang;\n#X obj 10 40 del 20;\n"
                                "#X obj 10 70 metro 1;\n#X obj 10 100 f;\n#X obj 40 100 + 1;\n"
                                "#X obj 10 130 makefilename m%d;\n#X msg 10 160 \\; \\$1 resize "
                                + std::to_string(pd::audioArrayPointLimit) + ";\n"
                                "#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n#X connect 2 0 3 0;\n#X connect 3 0 4 0;\n"
                                "#X connect 4 0 3 1;\n#X connect 3 0 5 0;\n#X connect 5 0 6 0;\n#X restore 10 10 pd later;\n"
                                + repeated(static_cast<int>(pd::memoryLimit / (pd::audioArrayPointLimit * 8)) + 16,
                                           [](const std::string& i) { return "#X obj 10 10 array define m" + i + " 8;\n"; });
    // Signals of a million samples (4 MB each) in a reblocked subpatch: every [+~] adds source k and source
    // k + pairs, so the first of each pair waits for the second and all are held at once when processing is
    // switched on.
    const int pairs = static_cast<int>(pd::memoryLimit / (4LL << 20)) + 16;
    std::string waitingSignals = "#N canvas 0 0 450 300 wide 0;\n#X obj 10 10 block~ " + std::to_string(pd::blockLimit) + ";\n"
                                 + repeated(2 * pairs, [](const std::string&) { return std::string("#X obj 10 40 noise~;\n"); })
                                 + repeated(pairs, [](const std::string&) { return std::string("#X obj 10 70 +~;\n"); });
    for (int k = 0; k < pairs; ++k)
        waitingSignals += "#X connect " + std::to_string(1 + k) + " 0 " + std::to_string(1 + 2 * pairs + k) + " 0;\n#X connect "
                          + std::to_string(1 + pairs + k) + " 0 " + std::to_string(1 + 2 * pairs + k) + " 1;\n";
    waitingSignals += "#X restore 10 10 pd wide;\n";
    struct Case
    {
        const char* name;
        std::string patch;
        bool loads;
    };
    const std::vector<Case> cases {
        { "at load", definedArrays(pastTheCap, "a"), false },
        { "when processing is switched on", delayLines, false },
        { "by signals when processing is switched on", waitingSignals, false },
        { "by canvas lines after the cap tripped", graphArrays, false },
        { "in calls on the audio thread", growing, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto account = std::make_shared<GraphCore::MemoryAccount>();
        auto instance = compileCounted(c.patch, account);
        ASSERT_EQ(instance->ready, c.loads) << instance->errorText;
        if (c.loads)
        {
            processUntil(*instance, [&instance] { return instance->pd.report().dropReason() != nullptr; });
            std::vector<float> input(64), output(64);
            EXPECT_EQ(instance->pd.processFloat(1, input.data(), output.data()), pd::PdBase::Processed::failed);
        }
        else
            EXPECT_EQ(instance->errorText, instanceText);
        ASSERT_NE(instance->pd.report().dropReason(), nullptr);
        EXPECT_EQ(instance->pd.report().dropReason(), instanceText);
        const auto held = instance->pd.report().heldBytes.load();
        EXPECT_GT(held, pd::memoryLimit - fullArrayBytes);
        EXPECT_LT(held, pd::memoryLimit + slack);
        EXPECT_EQ(account->held(), held);
        instance.reset();
        EXPECT_EQ(account->held(), 0);
    }
}

// The Pure Data modules of one patch, at any level of it, hold at most twice what one may together: a third
// module that would take them past it is refused and says why, while the two play on; a module of another
// patch (another plug-in instance) has an account of its own. Once the modules are gone the accounts are
// back at nothing.
TEST_F(PdMemory, ThePdModulesOfOnePatchShareOneCap)
{
    // Three quarters of one instance's cap each, so that two fit within the patch's cap and three do not.
    const int arrays = static_cast<int>(pd::memoryLimit * 3 / 4 / fullArrayBytes);
    std::shared_ptr<GraphCore::MemoryAccount> account;
    std::shared_ptr<GraphCore::MemoryAccount> otherAccount;
    {
        GraphCore::Graph patch;
        GraphCore::Graph otherPatch;
        auto submodule = GraphCore::createProcessorByType(&patch, "SubmoduleProcessor");
        ASSERT_NE(submodule, nullptr);
        patch.addNode(submodule);
        auto& nested = std::static_pointer_cast<Quillmere::Processors::SubmoduleProcessor>(submodule)->nestedGraph;
        account = patch.memoryAccount();
        otherAccount = otherPatch.memoryAccount();
        EXPECT_EQ(nested.memoryAccount(), account);
        EXPECT_NE(otherAccount, account);

        std::vector<std::unique_ptr<PdDriver>> drivers;
        const auto compileIn = [&](GraphCore::Graph& graph, const std::string& stem) {
            auto module = addPdModule(graph);
            EXPECT_TRUE(module->applyPatchAndManifest(withAudio(definedArrays(arrays, stem)),
                                                      Quillmere::PdHost::defaultManifestText(), true));
            drivers.push_back(std::make_unique<PdDriver>(*module));
            EXPECT_TRUE(drivers.back()->runUntilSettled(loadTime)) << module->getStatusText();
            return module;
        };

        const auto first = compileIn(patch, "a");
        EXPECT_TRUE(first->isRunningPatch()) << first->getStatusText();
        const auto second = compileIn(nested, "b");
        EXPECT_TRUE(second->isRunningPatch()) << second->getStatusText();
        const auto twoHold = account->held();
        EXPECT_GT(twoHold, 2 * arrays * fullArrayBytes);

        const auto third = compileIn(patch, "c");
        EXPECT_FALSE(third->isRunningPatch());
        EXPECT_EQ(third->getStatusText(), patchText);
        ASSERT_TRUE(PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
        EXPECT_EQ(account->held(), twoHold);

        const auto elsewhere = compileIn(otherPatch, "d");
        EXPECT_TRUE(elsewhere->isRunningPatch()) << elsewhere->getStatusText();
        EXPECT_TRUE(first->isRunningPatch());
        EXPECT_TRUE(second->isRunningPatch());
        drivers.clear();
    }
    ASSERT_TRUE(PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
    EXPECT_EQ(account->held(), 0);
    EXPECT_EQ(otherAccount->held(), 0);
}

// Data structure templates t0 ... t`levels`, each but the last holding two arrays of the next, the last holding
// `floats` floats: a scalar of t0 makes 2 + 4 + ... + 2^`levels` arrays, of which the deepest hold the floats.
std::string doublingTemplates(int levels, int floats)
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "#X obj 300 10 struct t" + std::to_string(i) + " array a t" + std::to_string(i + 1) + " array b t"
                + std::to_string(i + 1) + ";\n";
    text += "#X obj 300 10 struct t" + std::to_string(levels);
    for (int i = 0; i < floats; ++i)
        text += " float f" + std::to_string(i);
    return text + ";\n";
}

// A scalar's arrays are made only if the instance may make them all and hold them: templates whose arrays double
// at every level, more of them than the object cap allows, make none; ones whose arrays would hold more than
// the memory cap end the instance with nothing of them made. Made by a line of the file at load, or by a canvas
// message on the audio thread once playing.
TEST_F(PdMemory, AScalarsArraysAreMadeOnlyIfTheInstanceMayMakeAndHoldThemAll)
{
    const std::string atLoad = "#X scalar t0;\n";
    const std::string whilePlaying = "#N canvas 0 0 450 300 later 0;\n#X obj 10 10 loadbang;\n#X obj 10 40 del 20;\n"
                                     "#X msg 10 70 \\; pd-memory.pd scalar t0;\n#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n"
                                     "#X restore 10 10 pd later;\n";
    // 2^18 arrays of one float each; 2^15 arrays, half of them holding 24 kB.
    const auto pastTheObjectCap = doublingTemplates(17, 1);
    const auto pastTheMemoryCap = doublingTemplates(14, 3000);
    struct Case
    {
        const char* name;
        std::string patch;
        // Whether the instance may hold the scalar's arrays' count of objects but not their memory.
        bool pastMemory;
        bool loads;
    };
    const std::vector<Case> cases {
        { "arrays past the object cap at load", pastTheObjectCap + atLoad, false, true },
        { "arrays past the object cap while playing", pastTheObjectCap + whilePlaying, false, true },
        { "arrays past the memory cap at load", pastTheMemoryCap + atLoad, true, false },
        { "arrays past the memory cap while playing", pastTheMemoryCap + whilePlaying, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto account = std::make_shared<GraphCore::MemoryAccount>();
        auto instance = compileCounted(c.patch, account);
        ASSERT_EQ(instance->ready, c.loads) << instance->errorText;
        auto& report = instance->pd.report();
        const auto refused = [&report, &c] {
            return c.pastMemory ? report.dropReason() != nullptr
                                : (report.peekEvents() & pd::PdReport::objectCountRefused) != 0;
        };
        if (c.loads)
            processUntil(*instance, refused);
        EXPECT_TRUE(refused());
        if (c.pastMemory)
            EXPECT_EQ(report.dropReason(), instanceText);
        else
            EXPECT_EQ(report.dropReason(), nullptr);
        // Nothing of the scalar was made: the instance holds what it held before it.
        EXPECT_LT(report.heldBytes.load(), slack);
        EXPECT_EQ(account->held(), report.heldBytes.load());
        instance.reset();
        EXPECT_EQ(account->held(), 0);
    }
}

// A canvas a file opens inside another and never closes, or closes with "#X pop" rather than "#X restore", lies
// on the canvas it was opened in once the load ends, so closing the patch frees it with everything on it and
// the instance holds no more than it did before the load: loaded again and again, such a file used to leave
// its canvas behind each time, outside every account.
TEST_F(PdMemory, ACanvasAFileLeavesOpenIsFreedWithThePatch)
{
    // 64 MB on the canvas left open.
    const std::string arrays = definedArrays(4, "o");
    struct Case
    {
        const char* name;
        std::string lines;
    };
    const std::vector<Case> cases {
        { "left open at the end of the file", "#N canvas 0 0 450 300 orphan 0;\n" + arrays },
        { "closed by pop", "#N canvas 0 0 450 300 orphan 0;\n" + arrays + "#X pop;\n" },
        { "left open inside another left open",
          "#N canvas 0 0 450 300 outer 0;\n#N canvas 0 0 450 300 inner 0;\n" + arrays },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto instance = Quillmere::PdHost::compilePdInstance({ 1, 0, 1, 0, 64, 44100.0 }, withAudio(c.lines), "orphan.pd");
        ASSERT_TRUE(instance->ready) << instance->errorText;
        EXPECT_GT(instance->pd.report().heldBytes.load(), 4 * fullArrayBytes);
        instance->pd.closePatch(instance->patch);
        EXPECT_LT(instance->pd.report().heldBytes.load(), slack);
    }
}

} // namespace
