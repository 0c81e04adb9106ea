#include "plugin/ProcessorTestSupport.h"
#include "plugin/SweepingControlSource.h"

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

// The host's audio thread of a stress run: blocks of 128 samples of a constant 0.25, as fast as it can,
// noting any output sample that is not finite.
class StressAudioThread
{
public:
    explicit StressAudioThread(Plugin::AudioPluginAudioProcessor& p) : processor(p)
    {
        thread = std::thread([this] { run(); });
    }
    ~StressAudioThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<std::uint64_t> blocks { 0 };
    std::atomic<bool> nonFinite { false };

private:
    void run()
    {
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        while (running)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, 128);
            processor.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                    if (! std::isfinite(buffer.getSample(c, i)))
                        nonFinite = true;
            ++blocks;
            std::this_thread::yield();
        }
    }

    Plugin::AudioPluginAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

class ProcessorStress : public ProcessorFixture
{
protected:
    // Lets the worker finish, runs 50 more blocks, stops the audio thread and frees what it retired.
    void settleAndStop(StressAudioThread& audio)
    {
        auto& worker = processor->getCompileWorker();
        for (int wait = 0; wait < 20000 && (worker.isBusy() || worker.isAudioChainRebuilding()); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto start = audio.blocks.load();
        while (audio.blocks < start + 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        audio.stop();
        processor->drainRetiredProducts();
    }
};

// Edits on this (the message) thread race the audio callback on another thread and the compile worker on
// its own. Built with a thread sanitizer in CI, where any unsynchronised access fails the run.
TEST_F(ProcessorStress, EditsOnTheMessageThreadNeverDisturbTheAudioCallback)
{
    processor->prepareToPlay(48000.0, 128);
    StressAudioThread audio(*processor);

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

    settleAndStop(audio);
    EXPECT_FALSE(audio.nonFinite.load());
    EXPECT_GT(processor->getCompileWorker().audioChainBuilds(), 5u);
}

// A reverb whose settings change on this thread (edits, line-count changes that rebuild the chain, new
// maximum delays that bring new memory) while a control source drives its "decay" on the audio thread.
TEST_F(ProcessorStress, AReverbEditedFromBothThreadsKeepsItsNetworkWhole)
{
    processor->prepareToPlay(48000.0, 128);
    auto module = GraphCore::createProcessorByType(&graph(), "ReverbProcessor");
    auto reverb = Tests::insertOnFirstChannel(graph(), module);
    ASSERT_NE(reverb, nullptr);
    auto sweep = Tests::addSweep(graph(), 0.2f, 0.05f);
    ASSERT_TRUE(graph().connect(sweep->outputPin, reverb->parameters.find("decay")->pinUuid).has_value());
    StressAudioThread audio(*processor);

    std::mt19937 random(20261213u);
    const char* floats[] = { "maxdelay", "roomsize", "predelay", "moddepth", "modrate", "lowatten", "highatten",
                             "delayLines[1].delay", "delayLines[4].delay" };
    for (int iteration = 0; iteration < 200; ++iteration)
    {
        if (random() % 10 == 0)
            reverb->setPinFamilySize("delayLines", 4 + 4 * static_cast<int>(random() % 8));
        else if (auto* parameter = reverb->parameters.find(floats[random() % std::size(floats)]))
        {
            // Long maximum delays would make the sanitizer crawl through their memory.
            const float top = parameter == reverb->parameters.find("maxdelay") ? 5000.0f : parameter->maximum;
            const float fraction = static_cast<float>(random() % 1000) / 1000.0f;
            reverb->setParameterFloat(parameter, parameter->minimum + (top - parameter->minimum) * fraction,
                                      GraphCore::ParameterChangeUser);
        }
        if (iteration % 8 == 0)
        {
            processor->drainRetiredProducts();
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
    }

    settleAndStop(audio);
    EXPECT_FALSE(audio.nonFinite.load());
    EXPECT_GT(sweep->steps.load(), 1000);
}

} // namespace
