#include "plugin/ProcessorTestSupport.h"

#include "processors/basic/GainProcessor.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;
using Vostrelle::Quillmere::Tests::ProcessorFixture;

namespace
{

constexpr int blockLength = 512;
constexpr double sampleRate = 48000.0;
constexpr std::size_t maximumBlocks = 4096;

// A host's audio thread keeping real time: one block of 512 every 10.67 ms, input 0.5 on both channels.
// It records each block's last sample of channel 1 and counts what the callback allocates or frees.
class PacedAudioThread
{
public:
    explicit PacedAudioThread(Plugin::AudioPluginAudioProcessor& p) : processor(p)
    {
        thread = std::thread([this] { run(); });
    }
    ~PacedAudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    void waitForBlocks(std::size_t count) const
    {
        while (blocks.load() < count && blocks.load() < maximumBlocks)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::array<float, maximumBlocks> lastSample {};
    std::array<float, maximumBlocks> peak {};
    std::atomic<std::size_t> blocks { 0 };
    std::atomic<std::size_t> allocations { 0 };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, blockLength);
        juce::MidiBuffer midi;
        midi.ensureSize(64);
        const auto period = std::chrono::nanoseconds(static_cast<long long>(1.0e9 * blockLength / sampleRate));
        auto due = std::chrono::steady_clock::now();
        while (running && blocks.load() < maximumBlocks)
        {
            std::this_thread::sleep_until(due);
            due += period;
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.5f, blockLength);
            // The first blocks on a new thread may create what the thread keeps for good.
            const bool measure = blocks.load() >= 4;
            if (measure)
                Vostrelle::Testing::AllocationCounter::arm();
            processor.processBlock(buffer, midi);
            if (measure)
            {
                Vostrelle::Testing::AllocationCounter::disarm();
                allocations += Vostrelle::Testing::AllocationCounter::allocations()
                               + Vostrelle::Testing::AllocationCounter::deallocations();
            }
            const auto index = blocks.load();
            lastSample[index] = buffer.getSample(0, blockLength - 1);
            peak[index] = buffer.getMagnitude(0, 0, blockLength);
            blocks.store(index + 1);
        }
    }

    Plugin::AudioPluginAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

class EditLatency : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        processor->prepareToPlay(sampleRate, blockLength);
        ASSERT_TRUE(waitForChain());
    }
};

TEST_F(EditLatency, AnEditInAThousandModuleGraphIsHeardWithoutASilentBlockOrAllocation)
{
    using GraphCore::PinKindAudio;
    auto& g = graph();
    GraphCore::NodeProcessor* in = nullptr;
    GraphCore::NodeProcessor* out = nullptr;
    for (const auto& [id, edge] : g.edges)
    {
        auto* source = g.nodes.at(edge.sourceNode).get();
        if (source->getTypeName() == "AudioInNodeProcessor" && source->getDisplayName().find('1') != std::string::npos)
        {
            in = source;
            out = g.nodes.at(edge.targetNode).get();
        }
    }
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);

    // Channel 1 runs through unity gains until the graph holds 1,000 modules.
    while (g.edges.size() > 0)
        g.removeEdge(uuids::uuid(g.edges.begin()->first));
    auto previous = in->collectPinIdsOfKind(PinKindAudio).outputs.at(0);
    while (g.nodes.size() < 1000)
    {
        auto gain = GraphCore::createProcessorByType(&g, "GainProcessor");
        g.addNode(gain);
        ASSERT_TRUE(g.connect(previous, gain->collectPinIdsOfKind(PinKindAudio).inputs.at(0)).has_value());
        previous = gain->collectPinIdsOfKind(PinKindAudio).outputs.at(0);
    }
    const auto lastEdge = g.connect(previous, out->collectPinIdsOfKind(PinKindAudio).inputs.at(0));
    ASSERT_TRUE(lastEdge.has_value());
    ASSERT_TRUE(waitForChain());
    // Channel 2's nodes sit in the graph without a cable, so the chain runs the other 998.
    ASSERT_EQ(processor->getActiveAudioChain()->nodes.size(), 998u);

    PacedAudioThread audio(*processor);
    audio.waitForBlocks(10);
    ASSERT_FLOAT_EQ(audio.lastSample[9], 0.5f);

    // The edit: a -6 dB gain takes the place of the last cable. It never leaves the output without a
    // path (the new path joins before the old one goes), so any silence would be the engine's.
    // Right after a block, so that the first block to start during the edit is `before`.
    audio.waitForBlocks(audio.blocks.load() + 1);
    const auto before = audio.blocks.load();
    auto added = GraphCore::createProcessorByType(&g, "GainProcessor");
    added->setFloatParameterById("gain", -6.0f);
    g.addNode(added);
    g.connect(previous, added->collectPinIdsOfKind(PinKindAudio).inputs.at(0));
    g.connect(added->collectPinIdsOfKind(PinKindAudio).outputs.at(0), out->collectPinIdsOfKind(PinKindAudio).inputs.at(0));
    g.removeEdge(lastEdge->id);
    // A loaded machine may run blocks during the edit; they hear both paths, never none.

    // How soon the edit is heard is the compile's speed, which the graph-build benchmark measures against
    // the block period; here it only has to arrive, with every block sounding on the way.
    const float edited = 0.5f * std::pow(2.0f, -6.0f * 0.1660964f);
    const auto isEdited = [&](std::size_t b) { return std::fabs(audio.lastSample[b] - edited) <= 1e-5f; };
    std::size_t heard = before;
    while (heard < maximumBlocks - 8)
    {
        audio.waitForBlocks(heard + 1);
        if (isEdited(heard))
            break;
        ++heard;
    }
    audio.waitForBlocks(heard + 6);
    audio.stop();
    processor->drainRetiredProducts();

    ASSERT_TRUE(isEdited(heard)) << "the edit was never heard";
    for (std::size_t b = heard; b < heard + 6; ++b)
        EXPECT_NEAR(audio.lastSample[b], edited, 1e-5f) << "block " << b;
    for (std::size_t b = 0; b < heard + 6; ++b)
        EXPECT_GT(audio.peak[b], 0.1f) << "block " << b << " is silent";
    EXPECT_EQ(audio.allocations.load(), 0u);
}

} // namespace
