#include "plugin/ProcessorTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;
using Vostrelle::Quillmere::Tests::ProcessorFixture;

namespace
{

uuids::uuid firstAudioPin(const GraphCore::NodeProcessor& module, bool input)
{
    const auto pins = module.collectPinIdsOfKind(GraphCore::PinKindAudio);
    const auto& list = input ? pins.inputs : pins.outputs;
    return list.empty() ? uuids::uuid() : list.front();
}

class ProcessorStress : public ProcessorFixture
{
};

// Edits on this (the message) thread race the audio callback on another thread and the compile worker on
// its own. Built with a thread sanitizer in CI, where any unsynchronised access fails the run.
TEST_F(ProcessorStress, EditsOnTheMessageThreadNeverDisturbTheAudioCallback)
{
    processor->prepareToPlay(48000.0, 128);

    std::atomic<bool> running { true };
    std::atomic<std::uint64_t> blocks { 0 };
    std::atomic<bool> nonFinite { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        while (running)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, 128);
            processor->processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                    if (! std::isfinite(buffer.getSample(c, i)))
                        nonFinite = true;
            ++blocks;
            std::this_thread::yield();
        }
    });

    std::mt19937 random(20261212u);
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> added;
    // Modules with large buffers are left out: under the sanitizer their memory makes the run crawl.
    const char* types[] = { "GainProcessor", "ClipProcessor", "MixProcessor", "DuckProcessor", "BitReducerProcessor" };
    GraphCore::NodeProcessor* input = nullptr;
    GraphCore::NodeProcessor* output = nullptr;
    for (const auto& [id, module] : graph().nodes)
    {
        if (module->getTypeName() == "AudioInNodeProcessor")
            input = module.get();
        if (module->getTypeName() == "AudioOutNodeProcessor")
            output = module.get();
    }
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);
    for (int iteration = 0; iteration < 300; ++iteration)
    {
        auto& g = graph();
        switch (random() % 5)
        {
            case 0:
            case 1:
            {
                auto module = GraphCore::createProcessorByType(&g, types[random() % std::size(types)]);
                if (module == nullptr)
                    break;
                g.addNode(module);
                added.push_back(module);
                // Into the audio path, so that the chain is rebuilt.
                g.connect(firstAudioPin(*input, false), firstAudioPin(*module, true));
                g.connect(firstAudioPin(*module, false), firstAudioPin(*output, true));
                break;
            }
            case 2:
                if (! added.empty())
                {
                    const auto index = random() % added.size();
                    g.removeNode(added[index]->uuid);
                    added.erase(added.begin() + static_cast<std::ptrdiff_t>(index));
                }
                break;
            case 3:
            {
                // A cable between two random modules, audio output to audio input.
                std::vector<GraphCore::NodeProcessor*> modules;
                for (const auto& id : g.moduleOrder)
                    modules.push_back(g.nodes.at(id).get());
                auto* from = modules[random() % modules.size()];
                auto* to = modules[random() % modules.size()];
                const auto out = firstAudioPin(*from, false);
                const auto in = firstAudioPin(*to, true);
                if (! out.is_nil() && ! in.is_nil())
                    g.connect(out, in);
                break;
            }
            default:
                for (auto& module : added)
                    for (const auto& id : module->parameters.parameterOrder)
                    {
                        auto* parameter = module->parameters.find(id);
                        if (parameter->type == GraphCore::ParameterType::Float)
                            module->setParameterFloat(parameter,
                                                      parameter->minimum
                                                          + (parameter->maximum - parameter->minimum)
                                                                * static_cast<float>(random() % 1000) / 1000.0f,
                                                      GraphCore::ParameterChangeUser);
                        break;
                    }
                break;
        }
        if (iteration % 8 == 0)
        {
            processor->drainRetiredProducts();
            // Longer than the worker's debounce, so that passes run while the edits go on.
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    }

    auto& worker = processor->getCompileWorker();
    for (int wait = 0; wait < 20000 && (worker.isBusy() || worker.isAudioChainRebuilding()); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = blocks.load();
    while (blocks < start + 50)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    running = false;
    audio.join();
    processor->drainRetiredProducts();

    EXPECT_FALSE(nonFinite.load());
    EXPECT_GT(worker.audioChainBuilds(), 5u);
}

// The delay modules make their memory on the thread that edits "maxdelay" and on the compile worker, and the
// audio thread takes it over between samples: edits race the callback and the worker's rebindings.
TEST_F(ProcessorStress, DelayMemoryEditsNeverDisturbTheAudioCallback)
{
    processor->prepareToPlay(48000.0, 128);
    const char* delayTypes[] = { "DelayProcessor",        "ModDelayProcessor",     "MicroDelayProcessor",
                                 "ReverseDelayProcessor", "ReverseShiftProcessor", "MultiTapsProcessor",
                                 "DelayNetProcessor" };
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> delays;
    {
        auto& g = graph();
        // Input 1 -> gain -> output 1, and beside the gain's dry input the delays one after the other.
        auto gain = Tests::insertGainOnFirstChannel(g);
        ASSERT_NE(gain, nullptr);
        std::shared_ptr<GraphCore::NodeProcessor> previous;
        for (const auto& id : g.moduleOrder)
            if (g.nodes.at(id)->getTypeName() == "AudioInNodeProcessor")
                previous = g.nodes.at(id);
        ASSERT_NE(previous, nullptr);
        for (const char* type : delayTypes)
        {
            auto module = GraphCore::createProcessorByType(&g, type);
            ASSERT_NE(module, nullptr) << type;
            g.addNode(module);
            g.connect(firstAudioPin(*previous, false), firstAudioPin(*module, true));
            previous = module;
            delays.push_back(module);
        }
        g.connect(firstAudioPin(*previous, false), firstAudioPin(*gain, true));
    }
    ASSERT_TRUE(waitForChain());

    std::atomic<bool> running { true };
    std::atomic<bool> nonFinite { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        while (running)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, 128);
            processor->processBlock(buffer, midi);
            for (int i = 0; i < 128; ++i)
                if (! std::isfinite(buffer.getSample(0, i)))
                    nonFinite = true;
            std::this_thread::yield();
        }
    });

    std::mt19937 random(20270101u);
    // Short maximums keep the sanitizer run quick; what matters is how the memory changes hands.
    std::uniform_real_distribution<float> maxDelay(5.0f, 400.0f);
    std::uniform_real_distribution<float> amount(0.0f, 1.0f);
    std::shared_ptr<GraphCore::NodeProcessor> spare;
    for (int iteration = 0; iteration < 200; ++iteration)
    {
        for (auto& module : delays)
        {
            if (auto* p = module->parameters.find("maxdelay"))
                module->setParameterFloat(p, maxDelay(random), GraphCore::ParameterChangeUser);
            if (auto* p = module->parameters.find("length"))
                module->setParameterFloat(p, 650.0f * amount(random), GraphCore::ParameterChangeUser);
            if (iteration % 16 == 0)
                module->refreshFromParameters();
        }
        // Now and then a structure edit, so that the worker rebinds the delays while their memory moves.
        if (iteration % 20 == 0)
        {
            auto& g = graph();
            if (spare == nullptr)
            {
                spare = GraphCore::createProcessorByType(&g, "GainProcessor");
                g.addNode(spare);
                g.connect(firstAudioPin(*delays.back(), false), firstAudioPin(*spare, true));
            }
            else
            {
                g.removeNode(spare->uuid);
                spare = nullptr;
            }
        }
        if (iteration % 8 == 0)
        {
            processor->drainRetiredProducts();
            std::this_thread::sleep_for(std::chrono::milliseconds(6));
        }
    }

    auto& worker = processor->getCompileWorker();
    for (int wait = 0; wait < 20000 && (worker.isBusy() || worker.isAudioChainRebuilding()); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    running = false;
    audio.join();
    processor->drainRetiredProducts();

    EXPECT_FALSE(nonFinite.load());
}

} // namespace
