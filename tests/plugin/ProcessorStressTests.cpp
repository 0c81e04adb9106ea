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

// The filter modules in one chain while the message thread moves every one of their parameters and wires
// and unwires their modulation inputs and the FIR's complement: each change is handed to the audio thread,
// which redesigns (FIR kernels, SK20 oversampling tables, IIR cascades) on its own side.
TEST_F(ProcessorStress, FilterSettingsReachTheAudioCallbackWithoutARace)
{
    processor->prepareToPlay(48000.0, 128);
    auto& g = graph();
    GraphCore::NodeProcessor* input = nullptr;
    GraphCore::NodeProcessor* output = nullptr;
    for (const auto& [id, module] : g.nodes)
    {
        if (module->getTypeName() == "AudioInNodeProcessor")
            input = module.get();
        if (module->getTypeName() == "AudioOutNodeProcessor")
            output = module.get();
    }
    ASSERT_NE(input, nullptr);
    ASSERT_NE(output, nullptr);

    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> filters;
    auto previous = firstAudioPin(*input, false);
    for (const char* type : { "ToneProcessor", "LadderFilterProcessor", "EqualizerProcessor", "IIRProcessor",
                              "FIRProcessor", "SK20FilterProcessor", "HighCutProcessor" })
    {
        auto module = GraphCore::createProcessorByType(&g, type);
        ASSERT_NE(module, nullptr) << type;
        g.addNode(module);
        g.connect(previous, firstAudioPin(*module, true));
        previous = firstAudioPin(*module, false);
        filters.push_back(module);
    }
    g.connect(previous, firstAudioPin(*output, true));
    auto modulation = GraphCore::createProcessorByType(&g, "AudioToControlProcessor");
    ASSERT_NE(modulation, nullptr);
    g.addNode(modulation);
    g.connect(firstAudioPin(*input, false), firstAudioPin(*modulation, true));

    std::atomic<bool> running { true };
    std::atomic<std::uint64_t> blocks { 0 };
    std::atomic<bool> nonFinite { false };
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 128);
        juce::MidiBuffer midi;
        for (std::uint64_t n = 0; running; ++n)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                    buffer.setSample(c, i, 0.5f * std::sin(0.03f * static_cast<float>(n * 128 + static_cast<std::uint64_t>(i))));
            processor->processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 128; ++i)
                    if (! std::isfinite(buffer.getSample(c, i)))
                        nonFinite = true;
            ++blocks;
            std::this_thread::yield();
        }
    });

    std::mt19937 random(20260120u);
    const auto modulationOut = modulation->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs;
    for (int iteration = 0; iteration < 200; ++iteration)
    {
        auto& module = *filters[random() % filters.size()];
        for (const auto& id : module.parameters.parameterOrder)
        {
            auto* parameter = module.parameters.find(id);
            const float share = static_cast<float>(random() % 1000) / 1000.0f;
            if (parameter->type == GraphCore::ParameterType::Float)
                module.setParameterFloat(parameter, parameter->minimum + (parameter->maximum - parameter->minimum) * share,
                                         GraphCore::ParameterChangeUser);
            else
                module.setParameterInt(parameter,
                                       parameter->intMinimum
                                           + static_cast<int>(share * static_cast<float>(parameter->intMaximum - parameter->intMinimum + 1)),
                                       GraphCore::ParameterChangeUser);
        }
        const auto modulationIn = module.collectPinIdsOfKind(GraphCore::PinKindModulation).inputs;
        if (iteration % 10 == 0 && ! modulationIn.empty() && ! modulationOut.empty())
            g.connect(modulationOut.front(), modulationIn.front());
        if (iteration % 25 == 0)
        {
            const auto firOutputs = filters[4]->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs;
            g.connect(firOutputs.at(1), firstAudioPin(*output, true));
        }
        if (iteration % 8 == 0)
        {
            processor->drainRetiredProducts();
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
}

} // namespace
