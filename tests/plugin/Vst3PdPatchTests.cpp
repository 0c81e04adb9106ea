#include "plugin/HostStateSupport.h"
#include "pdhost/PdPatchProcessor.h"
#include "plugin/PluginProcessor.h"
#include "plugin/PrivateFolder.h"
#include "plugin/Vst3BundleTest.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

// Pure Data patches from shared presets, patch files and host sessions, restored into the built VST3 bundle
// as a host restores a project: none may end the host, hold its audio thread, touch the user's files, open
// sockets or keep other Pure Data modules from playing, and the plug-in unloads promptly afterwards.
using Vostrelle::Quillmere::Tests::PrivateFolder;
using Vostrelle::Quillmere::Tests::hostStateOf;
using Vostrelle::Quillmere::Tests::withComponentState;

namespace
{
// Set in the process that unloads the bundle on purpose; see __lsan_is_turned_off below.
std::atomic<bool> bundleUnloadedOnPurpose { false };
} // namespace

// The bundle carries Pure Data, whose process-wide tables are made once and never freed. Once its library is
// unloaded the leak checker of a sanitized build can neither name those blocks nor tell them from real leaks,
// so a process that unloads it on purpose is not leak-checked at exit (the others keep the library to the end).
extern "C" int __lsan_is_turned_off()
{
    return bundleUnloadedOnPurpose.load() ? 1 : 0;
}

namespace
{

int threadsOfThisProcess()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0)
            return std::atoi(line.c_str() + 8);
    return -1;
}

// Whether anything in this machine listens on the TCP port (IPv4 or IPv6).
bool somethingListensOn(int port)
{
    std::ostringstream wanted;
    wanted << ':' << std::uppercase << std::hex;
    wanted.width(4);
    wanted.fill('0');
    wanted << port;
    for (const auto* table : { "/proc/net/tcp", "/proc/net/tcp6" })
    {
        std::ifstream file(table);
        std::string line;
        while (std::getline(file, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted.str()) == 0)
                return true;
        }
    }
    return false;
}

// A listening socket on the loopback port a patch tries to reach; tells whether a connection came.
class LoopbackListener
{
public:
    explicit LoopbackListener(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        const int yes = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd, 4) == 0;
    }
    ~LoopbackListener()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool isListening() const { return listening; }
    bool connectionCame() const
    {
        pollfd poller { fd, POLLIN, 0 };
        return ::poll(&poller, 1, 0) > 0;
    }

private:
    int fd = -1;
    bool listening = false;
};

// The default patch file with `lines` of Pure Data patch after its module's own (objects 0 to 4 play the sound).
juce::String defaultPatchWith(const juce::String& defaultPatchFile, const std::string& lines)
{
    // Built as one std::string: the generated patches run to megabytes, and a juce::String grows by a copy.
    std::string escaped;
    escaped.reserve(lines.size() * 2);
    for (const auto character : lines)
    {
        if (character == '\\' || character == '"')
            escaped += '\\';
        escaped += character == '\n' ? std::string("\\n") : std::string(1, character);
    }
    const juce::String end = "#X connect 3 0 4 0;\\n\"";
    EXPECT_TRUE(defaultPatchFile.contains(end));
    return defaultPatchFile.replaceFirstOccurrenceOf(end, "#X connect 3 0 4 0;\\n" + juce::String(escaped) + "\"");
}

class Vst3PdPatch : public Vostrelle::Quillmere::Tests::Vst3BundleTest
{
protected:
    static void TearDownTestSuite()
    {
        // The library stays mapped to the end of the process, so that what Pure Data never frees is still
        // named (and told apart from leaks) when a sanitized build checks at exit.
        const auto library = bundle().getChildFile("Contents/x86_64-linux/Quillmere.so");
        ::dlopen(library.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);
        Vst3BundleTest::TearDownTestSuite();
    }

    void SetUp() override
    {
        ASSERT_TRUE(victim.isValid());
        ASSERT_TRUE(victim.get().getChildFile("delete-me.txt").replaceWithText("precious"));
        ASSERT_TRUE(victim.get().getChildFile("other.pd").replaceWithText(fixture("other.pd")));
    }

    juce::String fixture(const char* name) const
    {
        const auto text = juce::File(QUILLMERE_PLUGIN_TEST_DATA).getChildFile("pd-reproducers").getChildFile(name).loadFileAsString();
        EXPECT_TRUE(text.isNotEmpty()) << name;
        return text.replace("@VICTIM@", victim.get().getFullPathName());
    }

    // The component state a host keeps for the reproducer's patch, made by a processor in this process.
    juce::MemoryBlock stateOf(const char* reproducer) const { return stateOfPatchFile(fixture(reproducer)); }

    static juce::MemoryBlock stateOfPatchFile(const juce::String& patchFile)
    {
        juce::MemoryBlock state;
        PrivateFolder settings;
        Vostrelle::Quillmere::Plugin::AudioPluginAudioProcessor maker(settings.get().getChildFile("settings.json"));
        EXPECT_TRUE(maker.loadPatchFile(patchFile, {})) << maker.getLastLoadError();
        maker.getStateInformation(state);
        return state;
    }

    static std::unique_ptr<juce::AudioPluginInstance> createInstance() { return Vst3BundleTest::createInstance(48000.0, 512); }

    std::unique_ptr<juce::AudioPluginInstance> restored(const char* reproducer) const
    {
        return restoredFromPatchFile(fixture(reproducer));
    }

    static std::unique_ptr<juce::AudioPluginInstance> restoredFromPatchFile(const juce::String& patchFile)
    {
        return restoredFromState(stateOfPatchFile(patchFile));
    }

    static std::unique_ptr<juce::AudioPluginInstance> restoredFromState(const juce::MemoryBlock& componentState)
    {
        auto instance = createInstance();
        if (instance == nullptr)
            return instance;
        instance->prepareToPlay(48000.0, 512);
        const auto state = withComponentState(hostStateOf(*instance), componentState);
        instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        pump();
        return instance;
    }

    // One block of the 1 kHz probe sine on channel 0, rendered on a thread of its own as a host's audio
    // thread; nothing when the block does not return in time. `heldTime`, when given, receives how long the
    // block held that thread, less the time the thread waited for a processor: what a host with a processor to
    // spare waits, which other work on a busy machine does not lengthen, while a wait for a lock still counts.
    static std::optional<juce::AudioBuffer<float>> renderBlock(juce::AudioPluginInstance& instance, int& phase,
                                                               std::chrono::nanoseconds* heldTime = nullptr)
    {
        juce::AudioBuffer<float> buffer(2, 512);
        buffer.clear();
        for (int i = 0; i < 512; ++i, ++phase)
            buffer.setSample(0, i, std::sin(2.0f * juce::MathConstants<float>::pi * 1000.0f * static_cast<float>(phase) / 48000.0f));
        auto done = std::async(std::launch::async, [&instance, &buffer, heldTime] {
            // The second figure of the thread's scheduler statistics: nanoseconds it spent runnable but waiting
            // for a processor (0 where the system does not keep them, so that the wall time counts whole).
            const auto waitedForProcessor = [] {
                std::ifstream stats("/proc/thread-self/schedstat");
                long long running = 0, waiting = 0;
                stats >> running >> waiting;
                return std::chrono::nanoseconds(stats ? waiting : 0);
            };
            const auto waitedBefore = waitedForProcessor();
            const auto start = std::chrono::steady_clock::now();
            juce::MidiBuffer midi;
            instance.processBlock(buffer, midi);
            const auto took = std::chrono::steady_clock::now() - start;
            if (heldTime != nullptr)
                *heldTime = std::chrono::duration_cast<std::chrono::nanoseconds>(took) - (waitedForProcessor() - waitedBefore);
        });
        if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
        {
            ADD_FAILURE() << "processBlock did not return";
            std::_Exit(98);
        }
        return buffer;
    }

    // Renders `seconds` of audio in blocks, letting the message thread work between them.
    static void render(juce::AudioPluginInstance& instance, double seconds)
    {
        int phase = 0;
        for (int block = 0; block < static_cast<int>(seconds * 48000.0 / 512.0); ++block)
        {
            renderBlock(instance, phase);
            pump();
        }
    }

    // Whether the instance plays the Pure Data module's default patch: the probe at gain 0.5, one Pure Data
    // block late.
    static bool playsTheDefaultPatch(juce::AudioPluginInstance& instance)
    {
        int phase = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline)
        {
            const auto input = std::sin(2.0f * juce::MathConstants<float>::pi * 1000.0f * static_cast<float>(phase + 511 - 64) / 48000.0f);
            const auto block = renderBlock(instance, phase);
            if (std::abs(block->getSample(0, 511) - 0.5f * input) < 1e-4f && std::abs(input) > 0.1f)
                return true;
            pump();
        }
        return false;
    }

    void expectVictimUntouched() const
    {
        EXPECT_EQ(victim.get().getChildFile("delete-me.txt").loadFileAsString(), "precious");
        EXPECT_EQ(victim.get().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2)
            << "the patch made something in the user's folder";
    }

    PrivateFolder victim;
};

std::atomic<bool> exitIsAFault { false };

// Each reproducer restored while a second instance plays the default patch: the host lives on, the user's
// files stay as they were, the second instance plays. A `pd quit` that got through would end this program
// with status 0; it ends with 97 instead.
TEST_F(Vst3PdPatch, ReproducersLeaveTheHostItsFilesAndTheOtherInstanceAlone)
{
    std::atexit([] {
        if (exitIsAFault.load())
            std::_Exit(97);
    });
    exitIsAFault.store(true);
    for (const auto* reproducer : { "pd-quit-exits-host.p00tch", "pd-file-delete.p00tch", "pd-text-write.p00tch",
                                    "pd-open-other.p00tch", "pd-loop-at-load.p00tch", "pd-loop-in-audio.p00tch" })
    {
        SCOPED_TRACE(reproducer);
        auto instance = restored(reproducer);
        ASSERT_NE(instance, nullptr);
        render(*instance, 1.0);

        auto second = restored("pd-default.p00tch");
        ASSERT_NE(second, nullptr);
        EXPECT_TRUE(playsTheDefaultPatch(*second));
        // The reproducer's own instance plays its default audio part too: loops are bounded, refusals only
        // refuse.
        EXPECT_TRUE(playsTheDefaultPatch(*instance));
        expectVictimUntouched();
        instance->releaseResources();
        second->releaseResources();
    }
    exitIsAFault.store(false);
}

TEST_F(Vst3PdPatch, NoSocketIsOpenedOrConnected)
{
    LoopbackListener listener(47390);
    ASSERT_TRUE(listener.isListening());
    ASSERT_FALSE(somethingListensOn(47391));

    auto sender = restored("pd-netsend.p00tch");
    auto receiver = restored("pd-netreceive.p00tch");
    ASSERT_NE(sender, nullptr);
    ASSERT_NE(receiver, nullptr);
    render(*sender, 0.5);
    render(*receiver, 0.5);
    EXPECT_TRUE(playsTheDefaultPatch(*sender));
    EXPECT_TRUE(playsTheDefaultPatch(*receiver));

    EXPECT_FALSE(listener.connectionCame());
    EXPECT_FALSE(somethingListensOn(47391));
}

// A host restoring the runaway patch again and again while audio runs: compiles of the one module do not
// pile up threads.
TEST_F(Vst3PdPatch, RestoringARunawayPatchOverAndOverKeepsTheThreadCountBounded)
{
    auto instance = restored("pd-default.p00tch");
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(playsTheDefaultPatch(*instance));
    const auto threadsBefore = threadsOfThisProcess();

    const auto runaway = withComponentState(hostStateOf(*instance), stateOf("pd-loop-at-load.p00tch"));
    const auto plain = withComponentState(hostStateOf(*instance), stateOf("pd-default.p00tch"));
    std::atomic<bool> stop { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            buffer.clear();
            instance->processBlock(buffer, midi);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    int mostThreads = 0;
    for (int restore = 0; restore < 200; ++restore)
    {
        const auto& state = restore % 2 == 0 ? runaway : plain;
        instance->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
        pump();
        mostThreads = std::max(mostThreads, threadsOfThisProcess());
    }
    stop.store(true);
    audio.join();

    // Compiles of modules the restores replaced end within moments of their cancel; none is left behind.
    EXPECT_LE(mostThreads - threadsBefore, 40) << "threads before: " << threadsBefore;
    const auto settleBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (threadsOfThisProcess() > threadsBefore + 2 && std::chrono::steady_clock::now() < settleBy)
        pump();
    EXPECT_LE(threadsOfThisProcess(), threadsBefore + 2) << "threads before: " << threadsBefore;
    instance->setStateInformation(plain.getData(), static_cast<int>(plain.getSize()));
    pump();
    EXPECT_TRUE(playsTheDefaultPatch(*instance));
}

// A patch still loading when the host unloads the plug-in (two nested loops that only the load limit ends): the
// library goes within seconds and the host ends normally (a thread of the plug-in still running in an unmapped
// library would crash it).
TEST_F(Vst3PdPatch, UnloadingWhileARunawayPatchLoadsIsPromptAndClean)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            {
                auto instance = restored("pd-nested-loops-at-load.p00tch");
                auto again = restored("pd-nested-loops-at-load.p00tch");
                if (instance == nullptr || again == nullptr)
                    std::_Exit(2);
                int phase = 0;
                renderBlock(*instance, phase);
                instance->releaseResources();
            }
            const auto start = std::chrono::steady_clock::now();
            bundleUnloadedOnPurpose.store(true);
            unloadBundle();
            const auto took = std::chrono::steady_clock::now() - start;
            std::exit(took < std::chrono::seconds(5) ? 7 : 3);
        },
        ::testing::ExitedWithCode(7), "");
}

// The Pure Data module's status in a processor made in this process that loads the patch file and renders,
// once `shows` holds of it (or the last one seen, when it never does); `running`, when given, receives whether
// the module then runs a compiled patch, which is waited for too.
std::string statusOnceItShows(const juce::String& patchFile, const std::function<bool(const std::string&)>& shows,
                              bool* running = nullptr)
{
    PrivateFolder settings;
    Vostrelle::Quillmere::Plugin::AudioPluginAudioProcessor processor(settings.get().getChildFile("settings.json"));
    processor.prepareToPlay(48000.0, 512);
    if (! processor.loadPatchFile(patchFile, {}))
        return "not loaded: " + processor.getLastLoadError().toStdString();
    std::shared_ptr<Vostrelle::Quillmere::Processors::PdPatchProcessor> module;
    for (const auto& [id, node] : processor.getGraph().nodes)
        if (auto pd = std::dynamic_pointer_cast<Vostrelle::Quillmere::Processors::PdPatchProcessor>(node))
            module = pd;
    if (module == nullptr)
        return "no Pure Data module";
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    std::string status;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline)
    {
        buffer.clear();
        processor.processBlock(buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
        status = module->getStatusText();
        if (shows(status) && (running == nullptr || module->isRunningPatch()))
            break;
    }
    if (running != nullptr)
        *running = module->isRunningPatch();
    processor.releaseResources();
    return status;
}

// An instance playing the probe sine on an audio thread of its own, as a host's, counting the blocks it has
// processed.
class PlayingInstance
{
public:
    explicit PlayingInstance(juce::AudioPluginInstance& played)
        : instance(played), audio([this] {
              juce::AudioBuffer<float> buffer(2, 512);
              juce::MidiBuffer midi;
              long phase = 0;
              while (! stopping.load())
              {
                  buffer.clear();
                  for (int i = 0; i < 512; ++i, ++phase)
                      buffer.setSample(0, i, std::sin(2.0f * juce::MathConstants<float>::pi * 1000.0f
                                                      * static_cast<float>(phase % 48000) / 48000.0f));
                  instance.processBlock(buffer, midi);
                  blocks.fetch_add(1);
                  std::this_thread::sleep_for(std::chrono::milliseconds(2));
              }
          })
    {
    }
    ~PlayingInstance() { stop(); }

    PlayingInstance(const PlayingInstance&) = delete;
    PlayingInstance& operator=(const PlayingInstance&) = delete;


    // Whether `more` blocks are processed after this call, within a generous bound; the message thread works
    // meanwhile.
    bool goesOnFor(long more) const
    {
        const auto target = blocks.load() + more;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (blocks.load() < target && std::chrono::steady_clock::now() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
        return blocks.load() >= target;
    }

    void stop()
    {
        stopping.store(true);
        if (audio.joinable())
            audio.join();
    }

private:
    juce::AudioPluginInstance& instance;
    std::atomic<bool> stopping { false };
    std::atomic<long> blocks { 0 };
    std::thread audio;
};

// Patches that run away in time or memory, or edit their own canvas, at load or while they play: each is
// restored while another instance plays the default patch on its own audio thread. That instance keeps
// processing blocks while the patch loads and runs and still plays afterwards, a new instance made meanwhile
// goes live, the patch's own instance renders every block, and both are released and destroyed.
TEST_F(Vst3PdPatch, RunawayAndSelfEditingPatchesLeaveEveryOtherInstancePlaying)
{
    for (const auto* reproducer : { "pd-clock-runaway.p00tch", "pd-self-load-in-audio.p00tch",
                                    "pd-self-load-then-loops.p00tch", "pd-self-load-spellings.p00tch",
                                    "pd-sinesum-at-load.p00tch", "pd-upsample-dsp.p00tch", "pd-clear-self.p00tch",
                                    "pd-clone-self.p00tch", "pd-loops-every-block.p00tch",
                                    "pd-nested-loops-at-load.p00tch" })
    {
        SCOPED_TRACE(reproducer);
        auto innocent = restored("pd-default.p00tch");
        ASSERT_NE(innocent, nullptr);
        ASSERT_TRUE(playsTheDefaultPatch(*innocent));
        std::optional<PlayingInstance> playing;
        playing.emplace(*innocent);

        auto attacker = restored(reproducer);
        ASSERT_NE(attacker, nullptr);
        auto late = restored("pd-default.p00tch");
        ASSERT_NE(late, nullptr);
        EXPECT_TRUE(playing->goesOnFor(20)) << "the playing instance stopped while the patch loaded";
        render(*attacker, 2.0);
        EXPECT_TRUE(playing->goesOnFor(20)) << "the playing instance stopped while the patch ran";
        EXPECT_TRUE(playsTheDefaultPatch(*late));
        playing.reset();
        EXPECT_TRUE(playsTheDefaultPatch(*innocent));

        attacker->releaseResources();
        attacker.reset();
        late.reset();
        innocent->releaseResources();
    }
}

// Patches whose signal chain or messages spike: a subpatch of 65536-sample blocks of heavy [expr~]s (one call
// in 1024 runs it), bursts of whole-array messages; and eight Pd modules in one patch, each well within its
// budget. Generated here: the default patch file with the case's lines added to its module's patch.
std::string heavySines()
{
    std::string sum;
    for (int i = 1; i <= 20; ++i)
        sum += (i > 1 ? "+sin($v1*" : "sin($v1*") + std::to_string(i) + ")";
    return "expr~ " + sum;
}

// A subpatch of 65536-sample blocks of 6 heavy [expr~]s, blocked by `blocking` ([block~] or [switch~]); `more`
// adds its own objects from 9 on. Each node of an [expr~] holds a vector of the block, so the six hold about
// 90 MB: within the memory cap, the instance is ended by its time.
constexpr int heavyObjects = 6;
std::string largeBlockSpikes(const std::string& blocking = "block~", const std::string& more = "")
{
    std::string text = "#N canvas 0 0 450 300 heavy 0;\n#X obj 10 10 " + blocking + " 65536;\n#X obj 10 40 osc~ 100;\n";
    for (int i = 0; i < heavyObjects; ++i)
        text += "#X obj 10 70 " + heavySines() + ";\n";
    text += "#X obj 10 490 outlet~;\n";
    for (int i = 1; i <= heavyObjects + 1; ++i)
        text += "#X connect " + std::to_string(i) + " 0 " + std::to_string(i + 1) + " 0;\n";
    return text + more + "#X restore 300 10 pd heavy;\n";
}

// Objects 5 on: after half a second, every 0.4 s, `message` sent to a receiver `times` times in one go.
std::string messageBursts(const std::string& setUp, int times, const std::string& message)
{
    return "#X obj 10 10 loadbang;\n#X obj 10 30 del 500;\n#X obj 10 50 metro 400;\n#X msg 10 70 " + std::to_string(times)
           + ";\n#X obj 10 90 until;\n#X msg 10 110 \\; " + message + ";\n" + setUp
           + "#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n#X connect 7 0 8 0;\n#X connect 8 0 9 0;\n#X connect 9 0 10 0;\n";
}

// Eight Pd modules in a chain, each running a heavy [expr~] on 64 samples a call: about 0.3 ms a call here, so
// that the eight calls of each of the eight modules take longer than the block's length of audio while each call
// stays well inside its budget, also in a sanitizer build, which makes a call many times slower.
juce::String eightSteadyModules(const juce::String& defaultPatchFile)
{
    std::string steady = "#N canvas 0 0 450 300 steady 0;\n#X obj 10 40 osc~ 100;\n";
    constexpr int heavyObjectsEach = 1;
    for (int i = 0; i < heavyObjectsEach; ++i)
        steady += "#X obj 10 70 " + heavySines() + ";\n";
    steady += "#X obj 10 490 outlet~;\n";
    for (int i = 0; i <= heavyObjectsEach; ++i)
        steady += "#X connect " + std::to_string(i) + " 0 " + std::to_string(i + 1) + " 0;\n";
    auto file = juce::JSON::parse(defaultPatchWith(defaultPatchFile, steady + "#X restore 300 10 pd steady;\n"));
    auto* nodes = file["nodes"].getArray();
    auto* edges = file["edges"].getArray();
    juce::var module;
    for (const auto& node : *nodes)
        if (node["type"].toString() == "PdPatchProcessor")
            module = node;
    if (nodes == nullptr || edges == nullptr || module.isVoid())
        return {};
    for (int i = 2; i <= 8; ++i)
    {
        auto* copy = new juce::DynamicObject(*module.getDynamicObject());
        copy->setProperty("name", "PdPatch" + juce::String(i));
        nodes->add(juce::var(copy));
    }
    for (auto& edge : *edges)
        if (edge["from"].toString() == "PdPatch1.out")
            edge.getDynamicObject()->setProperty("from", "PdPatch8.out");
    for (int i = 1; i < 8; ++i)
    {
        auto* edge = new juce::DynamicObject();
        edge->setProperty("from", "PdPatch" + juce::String(i) + ".out");
        edge->setProperty("to", "PdPatch" + juce::String(i + 1) + ".in");
        edges->add(juce::var(edge));
    }
    return juce::JSON::toString(file);
}

// Restored alone and rendered block by block. A spiking patch: the host gets every block back, and the module
// falls silent for good; what the guards did is named in the module's status, read from a processor made in this
// process: the call's messages or signal chain were stopped at its time limit, and the module was dropped after
// its third overrun (counted in its calls' processor time). How long the spiking blocks took is the machine's
// business (a sanitizer makes one signal routine of a large block take longer than the whole budget), so it is
// not bounded here. Eight steady modules, whose host blocks add up to more than a block's length of audio while
// each call keeps to its budget, go on playing the probe.
TEST_F(Vst3PdPatch, SpikingPatchesAreStoppedAtTheirTimeLimitAndThenDropped)
{
    const std::string dropped = "Pd patch dropped: its processing ran past the 10 ms audio budget 3 times within 10 s.";
    const std::string stopped = "Pd patch stopped: its messages ran past their time limit";
    const auto defaultPatch = fixture("pd-default.p00tch");
    struct Case
    {
        const char* name;
        juce::String patchFile;
        bool steady = false;
    };
    const std::vector<Case> cases {
        { "a large block of heavy signal routines", defaultPatchWith(defaultPatch, largeBlockSpikes()) },
        { "a large switched-off block run by bangs",
          defaultPatchWith(defaultPatch, messageBursts(largeBlockSpikes("switch~", "#X obj 10 10 r kick;\n#X connect 9 0 0 0;\n"),
                                                       1, "kick bang")) },
        { "bursts of const on a large array",
          defaultPatchWith(defaultPatch, messageBursts("#X obj 10 130 array define big 2097152;\n", 150, "big const 1")) },
        { "bursts of sinesum",
          defaultPatchWith(defaultPatch, messageBursts("#X obj 10 130 array define wave 16384;\n", 150,
                                                       "wave sinesum 16384 1 1 1 1 1 1 1 1")) },
        { "eight steady modules", eightSteadyModules(defaultPatch), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto instance = restoredFromPatchFile(c.patchFile);
        ASSERT_NE(instance, nullptr);
        int phase = 0;
        float lastPeak = 0.0f;
        const auto renderFor = [&](double seconds) {
            bool silent = true;
            for (int block = 0; block < std::max(1, static_cast<int>(std::lround(seconds * 48000.0 / 512.0))); ++block)
            {
                lastPeak = renderBlock(*instance, phase)->getMagnitude(0, 0, 512);
                silent = silent && lastPeak == 0.0f;
                pump();
            }
            return silent;
        };
        // The probe through eight modules at gain 0.5 each, within a generous bound: on a busy machine a call
        // may be stopped at its time limit while it waited for the processor, and a block whose eight calls did
        // not all finish is not the probe, but a module dropped for its time stays silent for good.
        const auto playsThroughEight = [&] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (std::chrono::steady_clock::now() < deadline)
            {
                renderFor(512.0 / 48000.0);
                if (std::abs(lastPeak - std::pow(0.5f, 8.0f)) < 1e-3f)
                    return true;
            }
            return false;
        };
        if (c.steady)
        {
            ASSERT_TRUE(playsThroughEight());
            renderFor(1.0);
            EXPECT_TRUE(playsThroughEight()) << "a module stopped playing";
        }
        else
        {
            // A second of silence in a row, within a generous bound: the module was dropped.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool fellSilent = false;
            while (! fellSilent && std::chrono::steady_clock::now() < deadline)
                fellSilent = renderFor(1.0);
            EXPECT_TRUE(fellSilent) << "the spiking module still sounds";
            const auto showsBoth = [&](const std::string& text) {
                return text.find(dropped) != std::string::npos && text.find(stopped) != std::string::npos;
            };
            const auto status = statusOnceItShows(c.patchFile, showsBoth);
            EXPECT_TRUE(showsBoth(status)) << status;
        }
        instance->releaseResources();
    }
}

// What the patches above were refused or stopped at is named in their module's status. Read from the processor
// made in this process (the bundle's own code: a host reads the status in the module's editor). `[pd open]`
// opens a file that gets no "loadbang", so only its refusal shows that it was refused.
TEST_F(Vst3PdPatch, WhatAPatchWasRefusedOrStoppedAtIsNamedInItsStatus)
{
    const std::string dropped = "Pd patch dropped: its processing ran past the 10 ms audio budget 3 times within 10 s.";
    const std::string selfLoad = "Pd patch refused: an abstraction that loads its own file";
    const std::string abandoned = "Pd patch did not finish loading within 5 s and was abandoned.";
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases {
        { "pd-open-other.p00tch", { "Pd message not allowed: pd open" } },
        { "pd-clock-runaway.p00tch", { dropped, "Pd patch stopped: its messages ran past their time limit" } },
        { "pd-loops-every-block.p00tch", { dropped, "Pd loop stopped" } },
        { "pd-self-load-in-audio.p00tch", { selfLoad, dropped } },
        { "pd-self-load-spellings.p00tch", { selfLoad } },
        { "pd-self-load-then-loops.p00tch", { abandoned } },
        { "pd-nested-loops-at-load.p00tch", { abandoned } },
        { "pd-sinesum-at-load.p00tch", { "Pd patch refused: a sinesum or cosinesum of more than" } },
        { "pd-upsample-dsp.p00tch", { "Pd patch refused: a block~ of more than" } },
        { "pd-clear-self.p00tch", { "Pd message not allowed: clear" } },
        { "pd-clone-self.p00tch", { "Pd patch refused: a clone of more than 1024 copies" } },
    };
    for (const auto& [reproducer, expected] : cases)
    {
        SCOPED_TRACE(reproducer);
        const auto showsAll = [&expected](const std::string& text) {
            return std::all_of(expected.begin(), expected.end(),
                               [&text](const auto& part) { return text.find(part) != std::string::npos; });
        };
        const auto status = statusOnceItShows(fixture(reproducer), showsAll);
        EXPECT_TRUE(showsAll(status)) << status;
        expectVictimUntouched();
    }
}

// Patches that hold more memory than the caps allow, generated here (the largest reproducers are hundreds of
// lines): delay lines each within the cap of one but made all at once when processing is switched on,
// graph arrays whose lines a load stopped by the cap still passes, and either spread over several Pure Data
// modules of one patch.

// A patch file of Pure Data modules in a row between the first audio input and output, one for each text.
juce::String patchFileOfPdModules(const std::vector<std::string>& patchTexts)
{
    const auto port = [](const char* type, const juce::String& name, int channel) {
        auto* node = new juce::DynamicObject();
        node->setProperty("type", type);
        node->setProperty("name", name);
        node->setProperty("muted", false);
        auto* params = new juce::DynamicObject();
        params->setProperty("channel", channel);
        node->setProperty("params", params);
        return juce::var(node);
    };
    const auto edge = [](const juce::String& from, const juce::String& to) {
        auto* edge = new juce::DynamicObject();
        edge->setProperty("from", from);
        edge->setProperty("to", to);
        return juce::var(edge);
    };
    juce::Array<juce::var> nodes { port("AudioInNodeProcessor", "AIn1", 1), port("AudioInNodeProcessor", "AIn2", 2),
                                   port("AudioOutNodeProcessor", "AOut1", 1), port("AudioOutNodeProcessor", "AOut2", 2) };
    juce::Array<juce::var> edges { edge("AIn2.out", "AOut2.in") };
    juce::String previous = "AIn1";
    for (std::size_t i = 0; i < patchTexts.size(); ++i)
    {
        const juce::String name = "PdPatch" + juce::String(static_cast<int>(i + 1));
        auto* hosted = new juce::DynamicObject();
        hosted->setProperty("type", "pdHostedState");
        hosted->setProperty("patchText", juce::String(patchTexts[i]));
        hosted->setProperty("preserveParameterPinsOnCompile", true);
        auto* params = new juce::DynamicObject();
        params->setProperty("gain", 0.5);
        auto* node = new juce::DynamicObject();
        node->setProperty("type", "PdPatchProcessor");
        node->setProperty("name", name);
        node->setProperty("muted", false);
        node->setProperty("params", params);
        node->setProperty("state", juce::Array<juce::var> { juce::var(hosted) });
        nodes.add(juce::var(node));
        edges.add(edge(previous + ".out", name + ".in"));
        previous = name;
    }
    edges.add(edge(previous + ".out", "AOut1.in"));
    auto* file = new juce::DynamicObject();
    file->setProperty("type", "GraphState");
    file->setProperty("async", false);
    file->setProperty("version", 1);
    auto* settings = new juce::DynamicObject();
    settings->setProperty("automationResolutionDivider", 4);
    settings->setProperty("modulationResolutionDivider", 4);
    settings->setProperty("forceAudioRateModulationFromAudioInputs", false);
    file->setProperty("settings", settings);
    file->setProperty("nodes", nodes);
    file->setProperty("edges", edges);
    return juce::JSON::toString(juce::var(file));
}

// The module's default patch, then `count` lines made from their number.
std::string defaultPatchTextWith(int count, const std::function<std::string(int)>& line)
{
    std::string text = Vostrelle::Quillmere::Processors::PdPatchProcessor::defaultPatchText;
    for (int i = 0; i < count; ++i)
        text += line(i);
    return text;
}

// 300 [delwrite~] of 43.69 s each, 8 MB at 48 kHz and just within what one line may hold: 2.5 GB once
// processing is switched on.
const std::string delayLines300 = defaultPatchTextWith(300, [](int i) {
    return "#X obj 300 " + std::to_string(10 + i) + " delwrite~ dw" + std::to_string(i) + " 43690;\n";
});
// 400 graph arrays of as many points as one may have, 16 MB each: 6.4 GB.
const std::string graphArrays400 = defaultPatchTextWith(400, [](int i) {
    const auto n = std::to_string(i);
    return "#N canvas 0 50 450 250 (subpatch) 0;\n#X array ga" + n + " 2097152 float 0;\n"
           "#X coords 0 1 2097152 -1 200 140 1 0 0;\n#X restore " + std::to_string(i % 60) + " 307 graph;\n";
});

long long procStatusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atoll(line.c_str() + std::strlen(field));
    return -1;
}

// Each such patch restored into a fresh host process and played for a few seconds: the host lives on, and the
// plug-in is destroyed and unloaded promptly. Loaded and played in a processor made in this process (the
// bundle's own code), the bytes the patch's account holds stay within the caps, an instance's 256 MB for one
// module and its patch's 512 MB for twelve, with what instances still make after a cap tripped beside it. The
// process's own peak also counts the host and, in a sanitized build, the sanitizer's freed blocks it holds back;
// it is printed, not bounded.
TEST_F(Vst3PdPatch, PatchesPastTheMemoryCapsKeepTheHostWithinThem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case
    {
        const char* name;
        std::vector<std::string> modules;
        long long cap;
    };
    // Loads of a few hundred megabytes each, module after module: played for this long (wall clock), most have
    // ended.
    constexpr auto playedFor = std::chrono::seconds(4);
    // The small blocks instances make after a cap tripped, and the memory of instances that stay within it.
    constexpr long long slack = 32LL << 20;
    const std::vector<Case> cases {
        { "delwrite-dsp-300", { delayLines300 }, pd::memoryLimit },
        { "array-lines-400", { graphArrays400 }, pd::memoryLimit },
        { "delwrite-dsp-300 in 12 modules", std::vector<std::string>(12, delayLines300), pd::patchMemoryLimit },
        { "array-lines-400 in 12 modules", std::vector<std::string>(12, graphArrays400), pd::patchMemoryLimit },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto patchFile = patchFileOfPdModules(c.modules);
        EXPECT_EXIT(
            {
                auto instance = restoredFromPatchFile(patchFile);
                if (instance == nullptr)
                    std::_Exit(2);
                int phase = 0;
                for (const auto until = std::chrono::steady_clock::now() + playedFor; std::chrono::steady_clock::now() < until;)
                {
                    renderBlock(*instance, phase);
                    pump();
                }
                const auto peakKb = procStatusKb("VmHWM:");
                const auto start = std::chrono::steady_clock::now();
                instance->releaseResources();
                instance.reset();
                bundleUnloadedOnPurpose.store(true);
                unloadBundle();
                const auto took = std::chrono::steady_clock::now() - start;
                std::fprintf(stderr, "peak %lld kB, unloaded in %lld ms\n", peakKb,
                             static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
                // Promptly: nothing waits for a load or a thread that outlives the plug-in.
                std::exit(took > std::chrono::seconds(20) ? 4 : 7);
            },
            ::testing::ExitedWithCode(7), "");

        PrivateFolder settings;
        Vostrelle::Quillmere::Plugin::AudioPluginAudioProcessor processor(settings.get().getChildFile("settings.json"));
        processor.prepareToPlay(48000.0, 512);
        ASSERT_TRUE(processor.loadPatchFile(patchFile, {})) << processor.getLastLoadError();
        const auto account = processor.getGraph().memoryAccount();
        std::vector<std::shared_ptr<Vostrelle::Quillmere::Processors::PdPatchProcessor>> modules;
        for (const auto& [id, node] : processor.getGraph().nodes)
            if (auto pd = std::dynamic_pointer_cast<Vostrelle::Quillmere::Processors::PdPatchProcessor>(node))
                modules.push_back(pd);
        ASSERT_EQ(modules.size(), c.modules.size());
        const auto settled = [&modules] {
            return std::none_of(modules.begin(), modules.end(), [](const auto& module) {
                return module->isCompilePending() || module->getStatusText() == "Compiling...";
            });
        };
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        long long most = 0;
        // Until every module's compile has ended either way, within a generous bound, then a second more.
        int blocksAfter = 0;
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
             blocksAfter < 94 && std::chrono::steady_clock::now() < until;)
        {
            buffer.clear();
            processor.processBlock(buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
            most = std::max(most, account->held());
            blocksAfter += settled() ? 1 : 0;
        }
        EXPECT_TRUE(settled());
        EXPECT_LE(most, c.cap + slack) << most / (1 << 20) << " MB";
        // The patch went well towards its cap (the account is read between blocks, so its very top may pass
        // unseen): what it asks for would hold gigabytes.
        EXPECT_GT(most, c.cap / 2) << most / (1 << 20) << " MB";
        processor.releaseResources();
    }
}

// What those patches were refused at is named in their module's status: the instance's cap when one module
// holds it all, the patch's when several modules share it.
TEST_F(Vst3PdPatch, APatchPastAMemoryCapSaysWhichInItsStatus)
{
    const std::string instanceCap = "Pd patch refused: it held more than 256 MB of memory";
    const std::vector<std::pair<const char*, std::string>> cases {
        { "delwrite-dsp-300", delayLines300 },
        { "array-lines-400", graphArrays400 },
    };
    for (const auto& [name, patch] : cases)
    {
        SCOPED_TRACE(name);
        const auto status = statusOnceItShows(patchFileOfPdModules({ patch }),
                                              [&](const std::string& text) { return text == instanceCap; });
        EXPECT_EQ(status, instanceCap);
    }
}

// Nesting deeper than any thread's stack, generated here: 150,000 subpatches nested in the file (sorting the
// signal chain recursed once per level) and an [expr] of 100,000 nested parentheses (its parser did the same).
// Each is restored while another instance plays: the host lives on, the other instance keeps playing and the
// patch's own instance renders. Loaded in a processor made in this process, with as long to load as it needs
// (a sanitizer slows these loads past the 5 s a host gives one), the patch plays on and its status names what
// was refused.
TEST_F(Vst3PdPatch, NestingDeeperThanTheCapsIsRefusedAndTheHostLivesOn)
{
    const auto repeated = [](const std::string& text, int times) {
        std::string all;
        all.reserve(text.size() * static_cast<std::size_t>(times));
        for (int i = 0; i < times; ++i)
            all += text;
        return all;
    };
    const std::vector<std::pair<std::string, std::string>> cases {
        { repeated("#N canvas 0 0 450 300 s 0;\n", 150000) + repeated("#X restore 0 0 pd;\n", 150000),
          "Pd patch refused: subpatches, graphs and abstractions nested more than 64 deep" },
        // Far past the cap, and few enough atoms that a sanitizer build loads the object well within the time
        // the status is waited for.
        { "#X obj 300 10 expr " + repeated("( ", 20000) + "1" + repeated(" )", 20000) + ";\n",
          "Pd patch refused: an expression nested more than 256 deep" },
    };
    for (const auto& [lines, refusal] : cases)
    {
        SCOPED_TRACE(refusal);
        const auto patchFile = defaultPatchWith(fixture("pd-default.p00tch"), lines);
        auto innocent = restored("pd-default.p00tch");
        ASSERT_NE(innocent, nullptr);
        ASSERT_TRUE(playsTheDefaultPatch(*innocent));
        std::optional<PlayingInstance> playing;
        playing.emplace(*innocent);

        auto attacker = restoredFromState(stateOfPatchFile(patchFile));
        ASSERT_NE(attacker, nullptr);
        render(*attacker, 1.0);
        EXPECT_TRUE(playing->goesOnFor(20)) << "the playing instance stopped while the patch loaded and ran";
        playing.reset();
        EXPECT_TRUE(playsTheDefaultPatch(*innocent));

        Vostrelle::Quillmere::PdHost::setPdLoadTimeLimit(std::chrono::seconds(60));
        bool running = false;
        const auto status = statusOnceItShows(patchFile, [&refusal](const std::string& text) {
            return text.find(refusal) != std::string::npos;
        }, &running);
        Vostrelle::Quillmere::PdHost::setPdLoadTimeLimit(std::chrono::seconds(5));
        EXPECT_NE(status.find(refusal), std::string::npos) << status;
        EXPECT_TRUE(running) << status;
        attacker->releaseResources();
        innocent->releaseResources();
    }
}

// Patches whose one method, or whose load, would run for seconds: a connection to outlet 60000 of a box that
// failed to create, a canvas that selects, duplicates and loadbangs itself every 50 ms, 150,000 subpatches side
// by side.
std::string connectDummyLines(bool inTheFile)
{
    std::string lines = "#X obj 300 10 delwrite~ capped 1e+12;\n#X obj 300 40 f;\n";
    if (inTheFile)
        return lines + "#X connect 5 60000 6 0;\n";
    return lines + "#X obj 300 70 loadbang;\n#X obj 300 100 del 200;\n"
                   "#X msg 300 130 \\; pd-patch.pd connect 5 60000 6 0;\n#X connect 7 0 8 0;\n#X connect 8 0 9 0;\n";
}

std::string canvasDuplicateStormLines()
{
    return "#X obj 300 10 loadbang;\n#X obj 300 40 del 100;\n#X obj 300 70 metro 50;\n"
           "#X msg 300 100 \\; pd-patch.pd selectall \\; pd-patch.pd duplicate \\; pd-patch.pd loadbang;\n"
           "#X connect 5 0 6 0;\n#X connect 6 0 7 0;\n#X connect 7 0 8 0;\n";
}

std::string flatSubpatchLines(int count)
{
    std::string lines;
    lines.reserve(static_cast<std::size_t>(count) * 50);
    for (int i = 0; i < count; ++i)
        lines += "#N canvas 0 0 450 300 s 0;\n#X restore 0 0 pd s;\n";
    return lines;
}

// Each renders in time: after its first 20 blocks none holds the host's thread for over 250 ms and at most 3 for
// over 50 ms (then its module is dropped or keeps to its budget), counting what the block did and waited for but
// not the time a busy machine kept it from a processor; and the instance goes within 3 s.
TEST_F(Vst3PdPatch, LongMethodsAndHugeCanvasesKeepEveryBlockShort)
{
    const std::vector<std::pair<const char*, std::string>> cases {
        { "connect-dummy-audio", connectDummyLines(false) },
        { "canvas-dup-storm", canvasDuplicateStormLines() },
        { "subpatch-flat-150k", flatSubpatchLines(150000) },
    };
    for (const auto& [name, lines] : cases)
    {
        SCOPED_TRACE(name);
        auto instance = restoredFromState(stateOfPatchFile(defaultPatchWith(fixture("pd-default.p00tch"), lines)));
        ASSERT_NE(instance, nullptr);
        int blocks = 0;
        int over50 = 0;
        int phase = 0;
        auto longest = std::chrono::nanoseconds::zero();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (std::chrono::steady_clock::now() < until)
        {
            std::chrono::nanoseconds took {};
            renderBlock(*instance, phase, &took);
            if (++blocks > 20)
            {
                longest = std::max(longest, took);
                over50 += took > std::chrono::milliseconds(50) ? 1 : 0;
            }
            pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_LE(longest, std::chrono::milliseconds(250))
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
        EXPECT_LE(over50, 3) << "of " << blocks << " blocks";
        const auto unloading = std::chrono::steady_clock::now();
        instance->releaseResources();
        instance.reset();
        EXPECT_LT(std::chrono::steady_clock::now() - unloading, std::chrono::seconds(3));
    }
}

// 150,000 subpatches side by side loading in one instance: an instance already playing goes on processing
// blocks meanwhile and plays afterwards, and the default patch restored into the first instance next plays.
// That none of the playing instance's calls finds a lock taken by the load is counted call by call in
// PdSandbox.NoCallOfAnotherInstanceFindsALockTakenWhileAHugeCanvasLoads; the blocks of silence a host hears
// meanwhile depend on how busy the machine is, and pd_module_benchmark reports them.
TEST_F(Vst3PdPatch, AHugeCanvasLoadingLeavesAnotherInstancePlaying)
{
    auto innocent = restored("pd-default.p00tch");
    ASSERT_NE(innocent, nullptr);
    ASSERT_TRUE(playsTheDefaultPatch(*innocent));
    std::optional<PlayingInstance> listening;
    listening.emplace(*innocent);

    auto loading = restoredFromState(stateOfPatchFile(defaultPatchWith(fixture("pd-default.p00tch"), flatSubpatchLines(150000))));
    ASSERT_NE(loading, nullptr);
    EXPECT_TRUE(listening->goesOnFor(20)) << "the playing instance stopped while the patch loaded";
    render(*loading, 2.0);
    const auto plain = withComponentState(hostStateOf(*loading), stateOf("pd-default.p00tch"));
    loading->setStateInformation(plain.getData(), static_cast<int>(plain.getSize()));
    pump();
    EXPECT_TRUE(playsTheDefaultPatch(*loading));
    EXPECT_TRUE(listening->goesOnFor(20)) << "the playing instance stopped while the huge patch was replaced";
    listening.reset();
    EXPECT_TRUE(playsTheDefaultPatch(*innocent));
    loading->releaseResources();
    innocent->releaseResources();
}

// An instance made while another loads a connection to outlet 60000 of a box that failed to create, from its
// file, goes live within 7 s; one made while another's loadbang loops until its 5 s load limit goes live before
// that load ends.
TEST_F(Vst3PdPatch, ANewInstanceGoesLiveWhileAnotherLoadsALongMethod)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock state;
        std::chrono::seconds bound;
        // The loading patch's own default part plays once its load is done (one abandoned at its limit does not).
        bool loadingPlays;
    };
    const std::vector<Case> cases {
        { "connect-dummy from its file", stateOfPatchFile(defaultPatchWith(fixture("pd-default.p00tch"), connectDummyLines(true))), std::chrono::seconds(7), true },
        { "loops at load", stateOf("pd-nested-loops-at-load.p00tch"), std::chrono::seconds(4), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto loading = restoredFromState(c.state);
        ASSERT_NE(loading, nullptr);
        const auto made = std::chrono::steady_clock::now();
        auto late = restored("pd-default.p00tch");
        ASSERT_NE(late, nullptr);
        EXPECT_TRUE(playsTheDefaultPatch(*late));
        EXPECT_LT(std::chrono::steady_clock::now() - made, c.bound);
        if (c.loadingPlays)
            EXPECT_TRUE(playsTheDefaultPatch(*loading));
        late->releaseResources();
        loading->releaseResources();
    }
}

} // namespace
