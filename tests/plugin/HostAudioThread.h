#pragma once

#include "plugin/PluginProcessor.h"
#include "support/AllocationCounter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace Vostrelle::Quillmere::Tests
{

// The audio thread of a host, separate from the test's message thread: stereo blocks of 256 samples of a
// constant 0.25, one after another, counting what each block allocates and frees while `measuring` is set.
class HostAudioThread
{
public:
    explicit HostAudioThread(Plugin::AudioPluginAudioProcessor& p) : processor(p)
    {
        thread = std::thread([this] { run(); });
    }
    ~HostAudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    // Returns once `count` more blocks have run.
    void waitForBlocks(std::uint64_t count) const
    {
        const auto start = blocks.load();
        while (blocks < start + count)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::atomic<std::uint64_t> blocks { 0 };
    std::atomic<std::uint64_t> allocations { 0 };
    std::atomic<bool> measuring { false };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, 256);
        juce::MidiBuffer midi;
        midi.ensureSize(64);
        while (running)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, 256);
            const bool measure = measuring.load();
            if (measure)
                Vostrelle::Testing::AllocationCounter::arm();
            processor.processBlock(buffer, midi);
            if (measure)
            {
                Vostrelle::Testing::AllocationCounter::disarm();
                allocations += Vostrelle::Testing::AllocationCounter::allocations()
                               + Vostrelle::Testing::AllocationCounter::deallocations();
            }
            ++blocks;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    Plugin::AudioPluginAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

} // namespace Vostrelle::Quillmere::Tests
