// The audio a patch renders does not depend on how the host cuts the stream into blocks. A host that hands
// over one sample at a time makes the callback do every per-sample step in the order of a sample (MIDI, the
// host-automation poll, the chain, the mix, the clamp, the control runtime); longer blocks must give the same
// samples bit for bit, with MIDI inside the blocks, host-automation polls, control steps, a mix ramp and the
// clamp at work, and every meter on.

#include "plugin/ProcessorTestSupport.h"

#include "presets/FactoryPresets.h"
#include "processors/control/HostAutomationSourceProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <thread>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;

namespace
{
constexpr int chunkLength = 512;
constexpr int chunkCount = 8;

// A factory patch in a processor of its own: its first knob bound to MIDI controller 74, its second (when
// there is one) to the host's "auto_006", the mix at a half, every meter on.
struct PatchStream
{
    explicit PatchStream(const juce::String& patch)
    {
        processor = std::make_unique<Plugin::AudioPluginAudioProcessor>(
            folder.get().getChildFile("Vostrelle/Quillmere/settings.json"));
        processor->prepareToPlay(48000.0, chunkLength);
        processor->setMeterMode(2);
        loaded = processor->loadPatchFile(patch, {});

        auto& graph = processor->getGraph();
        std::vector<Host::HostAutomationSourceProcessor*> knobs;
        for (const auto& id : graph.moduleOrder)
            if (auto* knob = dynamic_cast<Host::HostAutomationSourceProcessor*>(graph.nodes.at(id).get()))
                knobs.push_back(knob);
        if (! knobs.empty())
            knobs[0]->setMidiBinding(Host::MidiBindingControlChange, 0, 74, GraphCore::ParameterChangeUser);
        if (knobs.size() > 1)
            knobs[1]->setAutomationSlotIndex(5);
        setHostParameter("plugin_mix", 0.5f);

        // Every product the worker makes waits for the first block, which takes them all at once: streams
        // of the same patch start from the same state, however long the worker took.
        auto& worker = processor->getCompileWorker();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline
               && (worker.isBusy() || worker.audioChain.getPending() == nullptr
                   || worker.controlRuntime.getPending() == nullptr))
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < 5; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        ready = loaded && ! worker.isBusy() && worker.audioChain.getPending() != nullptr;
    }

    void setHostParameter(const juce::String& id, float value)
    {
        if (auto* parameter = processor->getHostParameters().getParameter(id))
            parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // The whole stream, each chunk cut into blocks by `cut` (which returns the next block's length for the
    // samples left in the chunk). Host values change between chunks only, so that every cutting sees them at
    // the same sample.
    std::vector<float> render(const std::function<int(int)>& cut)
    {
        constexpr int total = chunkLength * chunkCount;
        std::vector<float> out(2 * total);
        for (int chunk = 0; chunk < chunkCount; ++chunk)
        {
            if (chunk == 2)
                setHostParameter("auto_006", 0.8f);
            if (chunk == 5)
            {
                setHostParameter("plugin_mix", 1.0f);
                setHostParameter("auto_006", 0.1f);
            }
            for (int done = 0; done < chunkLength;)
            {
                const int length = std::clamp(cut(chunkLength - done), 1, chunkLength - done);
                const int start = chunk * chunkLength + done;
                juce::AudioBuffer<float> buffer(2, length);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < length; ++i)
                        buffer.setSample(c, i, inputAt(c, start + i));
                juce::MidiBuffer midi;
                for (const auto& [position, value] : controllerMoves())
                    if (position >= start && position < start + length)
                        midi.addEvent(juce::MidiMessage::controllerEvent(1, 74, value), position - start);
                processor->processBlock(buffer, midi);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < length; ++i)
                        out[static_cast<std::size_t>(c * total + start + i)] = buffer.getSample(c, i);
                done += length;
            }
        }
        return out;
    }

    // Loud enough in places for the clamp to act.
    static float inputAt(int channel, int n)
    {
        const double t = n / 48000.0;
        const double burst = (n / 700) % 3 == 0 ? 1.6 : 0.4;
        return static_cast<float>(burst * std::sin(2.0 * 3.14159265358979 * (220.0 + 110.0 * channel) * t));
    }

    // Controller 74 moves at these samples of the stream, some of them in the middle of a block.
    static const std::map<int, int>& controllerMoves()
    {
        static const std::map<int, int> moves { { 0, 10 },    { 37, 100 },  { 38, 90 },   { 300, 5 },
                                                 { 511, 127 }, { 512, 64 },  { 777, 0 },   { 1500, 90 },
                                                 { 2049, 33 }, { 3000, 120 }, { 4095, 1 } };
        return moves;
    }

    Tests::PrivateFolder folder;
    std::unique_ptr<Plugin::AudioPluginAudioProcessor> processor;
    bool loaded = false;
    bool ready = false;
};

// The first sample where two renders differ in their bits, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    if (a.size() != b.size())
        return 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return static_cast<long>(i);
    return -1;
}

TEST(BlockCuts, LongerBlocksRenderTheSameSamplesAsOneSampleAtATime)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    for (const char* id : { "vo.quillmere.factory.auto-wah", "vo.quillmere.factory.classic-chorus",
                            "vo.quillmere.factory.tempo-tremolo", "d1ac2275-ac12-4a22-be43-dd0e7fe623d9" })
    {
        SCOPED_TRACE(id);
        const auto patch = Presets::loadFactoryPresetTextById(id);
        ASSERT_TRUE(patch.has_value());

        PatchStream bySample(*patch);
        PatchStream byBlock(*patch);
        PatchStream byRandomCuts(*patch);
        ASSERT_TRUE(bySample.ready && byBlock.ready && byRandomCuts.ready);

        const auto reference = bySample.render([](int) { return 1; });
        const auto whole = byBlock.render([](int left) { return left; });
        std::mt19937 generator { 7u };
        const auto cut = byRandomCuts.render([&generator](int) { return std::uniform_int_distribution<int>(1, 200)(generator); });

        ASSERT_EQ(reference.size(), static_cast<std::size_t>(2 * chunkLength * chunkCount));
        // Something was played: a silent render would match anything.
        EXPECT_GT(*std::max_element(reference.begin(), reference.end()), 0.01f);
        EXPECT_EQ(firstDifference(reference, whole), -1);
        EXPECT_EQ(firstDifference(reference, cut), -1);
    }
}

} // namespace
