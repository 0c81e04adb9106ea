#include "ProcessorRig.h"

#include "plugin/ProcessorStateHelpers.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

// The record getdents64 fills, which glibc 2.36 declares only for its own readdir.
struct linux_dirent64
{
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

namespace Vostrelle::Quillmere::Fuzz
{
namespace
{
// Sleeps until `ready` holds, a minute at most, without allocating; returns whether it holds.
template <typename Ready>
bool waitFor(const Ready& ready)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (! ready() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ready();
}
} // namespace

ProcessorRig& ProcessorRig::get()
{
    static ProcessorRig rig;
    return rig;
}

ProcessorRig::ProcessorRig()
{
    startTimerThread();
    QUILLMERE_FUZZ_CHECK(folder.isValid(), "a private folder for the processors' preferences");
    settingsFile = folder.get().getChildFile("settings.json");
    liveProcessor = makeProcessor();
    readerProcessor = makeProcessor();
    QUILLMERE_FUZZ_CHECK(liveProcessor->loadPatchFile(basePatchText, {}), "the base patch loads");
    QUILLMERE_FUZZ_CHECK(liveProcessor->takePendingLoadReport().isEmpty(), "the base patch loads whole");
    baseAudio = render(*liveProcessor);
    baseStateBytes = Tests::stateBytesOf(*liveProcessor);
    // The harnesses compare renders of the same graph, which only works for a patch without memory.
    QUILLMERE_FUZZ_CHECK(Tests::buffersEqual(render(*liveProcessor), baseAudio),
                         "the base patch renders the same block twice");
    checkStateReadsBackTheSame(*this, baseStateBytes);
}

void ProcessorRig::startTimerThread()
{
    // JUCE starts its timer thread from the message loop, at the first turn after the first timer ever started,
    // and the thread's start (which allocates) runs beside whatever this thread does then. So it starts here,
    // before anything else is made, with nothing else queued, and the rig waits without allocating until the
    // thread sleeps in its loop: the allocator's free lists are then the same in every run.
    struct Idle : juce::Timer
    {
        void timerCallback() override {}
    } idle;
    idle.startTimer(1000);
    idle.stopTimer();
    pumpMessages();
    QUILLMERE_FUZZ_CHECK(waitFor(timerThreadSleeps), "JUCE's timer thread starts");
}

bool ProcessorRig::timerThreadSleeps()
{
    // System calls into buffers on the stack only: no allocation while the timer thread starts.
    const auto readFile = [](const char* path, char* text, std::size_t capacity) {
        const int file = ::open(path, O_RDONLY | O_CLOEXEC);
        if (file < 0)
            return false;
        const auto length = ::read(file, text, capacity - 1);
        ::close(file);
        text[length > 0 ? length : 0] = 0;
        return length > 0;
    };
    const int tasks = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QUILLMERE_FUZZ_CHECK(tasks >= 0, "the process's threads can be listed");
    bool sleeps = false;
    alignas(8) char entries[4096];
    for (long length; ! sleeps && (length = ::syscall(SYS_getdents64, tasks, entries, sizeof entries)) > 0;)
        for (long offset = 0; offset < length;)
        {
            const auto* entry = reinterpret_cast<const linux_dirent64*>(entries + offset);
            offset += entry->d_reclen;
            char path[128], text[512];
            std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", entry->d_name);
            if (entry->d_name[0] == '.' || ! readFile(path, text, sizeof text) || std::strcmp(text, "JUCE Timer\n") != 0)
                continue;
            // The state follows the name in parentheses: "S" is a thread asleep, as in its wait between wake-ups.
            std::snprintf(path, sizeof path, "/proc/self/task/%s/stat", entry->d_name);
            const char* state = readFile(path, text, sizeof text) ? std::strstr(text, ") ") : nullptr;
            sleeps = state != nullptr && state[2] == 'S';
            break;
        }
    ::close(tasks);
    return sleeps;
}

std::unique_ptr<Plugin::AudioPluginAudioProcessor> ProcessorRig::makeProcessor() const
{
    auto processor = std::make_unique<Plugin::AudioPluginAudioProcessor>(settingsFile);
    // Both timers are private bases (of the processor and of its host parameters' state, which copies the
    // parameters into its tree on its own); the casts reach them all the same, as the rig must.
    ((juce::Timer*) processor.get())->stopTimer(); // NOLINT(cppcoreguidelines-pro-type-cstyle-cast)
    ((juce::Timer*) &processor->getHostParameters())->stopTimer(); // NOLINT(cppcoreguidelines-pro-type-cstyle-cast)
    // The worker builds what the processor's making asked for before it ends, while this thread waits: a pass
    // that ran beside the rig would leave the allocator's free lists, and with them the addresses the graphs'
    // modules land at (which order what the harness walks), different from run to run.
    auto& worker = processor->getCompileWorker();
    QUILLMERE_FUZZ_CHECK(waitFor([&worker] { return ! worker.isBusy(); }),
                         "the compile worker builds the new processor's patch");
    worker.stop();
    return processor;
}

void ProcessorRig::checkUnchanged()
{
    QUILLMERE_FUZZ_CHECK(Tests::stateBytesOf(*liveProcessor) == baseStateBytes,
                         "a refused input leaves the next save as it was");
    QUILLMERE_FUZZ_CHECK(Tests::buffersEqual(render(*liveProcessor), baseAudio),
                         "a refused input leaves the graph rendering the same audio");
}

void ProcessorRig::resetLive()
{
    Tests::restoreBytes(*liveProcessor, baseStateBytes);
    QUILLMERE_FUZZ_CHECK(liveProcessor->takePendingLoadReport().isEmpty(), "the base state restores whole");
    pumpMessages();
    QUILLMERE_FUZZ_CHECK(Tests::buffersEqual(render(*liveProcessor), baseAudio),
                         "the restored base state renders the base audio");
}

void ProcessorRig::pumpMessages()
{
    // A loop told to run for no time takes one turn: it runs what is queued (and what that posts), or waits a
    // millisecond when nothing is.
    auto reached = std::make_shared<bool>(false);
    juce::MessageManager::callAsync([reached] { *reached = true; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (! *reached && std::chrono::steady_clock::now() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(0);
    QUILLMERE_FUZZ_CHECK(*reached, "the posted messages run");
}

juce::AudioBuffer<float> ProcessorRig::render(Plugin::AudioPluginAudioProcessor& processor)
{
    processor.prepareToPlay(48000.0, 64);
    auto& worker = processor.getCompileWorker();
    // A pass made stale by a request raised meanwhile leaves that request for the next one.
    for (int pass = 0; pass < 16 && worker.pendingRequests() != 0; ++pass)
        worker.compileNow(0);
    QUILLMERE_FUZZ_CHECK(worker.pendingRequests() == 0, "the builds an input asked for end");
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> silence(2, 64);
    silence.clear();
    processor.processBlock(silence, midi);
    QUILLMERE_FUZZ_CHECK(worker.audioChain.getPending() == nullptr && processor.getActiveAudioChain() != nullptr,
                         "the callback runs the chain built last");
    auto buffer = Tests::renderRamp(processor);
    processor.drainRetiredProducts();
    return buffer;
}

void checkStateReadsBackTheSame(ProcessorRig& rig, const juce::MemoryBlock& written)
{
    auto& reader = rig.reader();
    Tests::restoreBytes(reader, written);
    QUILLMERE_FUZZ_CHECK(reader.takePendingLoadReport().isEmpty(), "a saved state restores whole");
    QUILLMERE_FUZZ_CHECK(Tests::stateBytesOf(reader) == written, "a saved state reads back to the same bytes");
}

} // namespace Vostrelle::Quillmere::Fuzz

// Before the first input (the harnesses' initialisation calls it): the rig's processors are made and their
// threads ended before any input's coverage counts.
extern "C" void quillmereFuzzPrepare()
{
    Vostrelle::Quillmere::Fuzz::ProcessorRig::get();
}
