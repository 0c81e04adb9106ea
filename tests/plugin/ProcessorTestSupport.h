#pragma once

#include "plugin/PluginProcessor.h"
#include "plugin/PrivateFolder.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

namespace Vostrelle::Quillmere::Tests
{

// Puts `modules`, in series, in place of the cable from the first audio input node to the first audio output
// node of `graph` (the init patch's channel 1), adding those not in it yet; false when a node is missing.
inline bool insertModulesOnFirstChannel(Vostrelle::GraphCore::Graph& graph,
                                        const std::vector<std::shared_ptr<Vostrelle::GraphCore::NodeProcessor>>& modules)
{
    using namespace Vostrelle::GraphCore;
    NodeProcessor* in = nullptr;
    NodeProcessor* out = nullptr;
    for (const auto& id : graph.moduleOrder)
    {
        auto* module = graph.nodes.at(id).get();
        if (in == nullptr && module->getTypeName() == "AudioInNodeProcessor")
            in = module;
        if (out == nullptr && module->getTypeName() == "AudioOutNodeProcessor")
            out = module;
    }
    if (in == nullptr || out == nullptr)
        return false;
    for (const auto& [id, edge] : graph.edges)
        if (edge.sourceNode == in->uuid)
        {
            graph.removeEdge(uuids::uuid(id));
            break;
        }
    auto previous = in->collectPinIdsOfKind(PinKindAudio).outputs.at(0);
    for (const auto& module : modules)
    {
        if (! module->inGraph)
            graph.addNode(module);
        graph.connect(previous, module->collectPinIdsOfKind(PinKindAudio).inputs.at(0));
        previous = module->collectPinIdsOfKind(PinKindAudio).outputs.at(0);
    }
    graph.connect(previous, out->collectPinIdsOfKind(PinKindAudio).inputs.at(0));
    return true;
}

// Puts new modules of `types`, in series, in place of the cable from the first audio input node to the first
// audio output node of `graph` (the init patch's channel 1) and returns them; none when a node is missing.
inline std::vector<std::shared_ptr<Vostrelle::GraphCore::NodeProcessor>>
insertOnFirstChannel(Vostrelle::GraphCore::Graph& graph, std::initializer_list<const char*> types)
{
    std::vector<std::shared_ptr<Vostrelle::GraphCore::NodeProcessor>> modules;
    for (const char* type : types)
        modules.push_back(Vostrelle::GraphCore::createProcessorByType(&graph, type));
    if (! insertModulesOnFirstChannel(graph, modules))
        return {};
    return modules;
}

// Puts a new gain in place of the cable from the first audio input node to the first audio output node
// of `graph` (the init patch's channel 1) and returns it.
inline std::shared_ptr<Vostrelle::GraphCore::NodeProcessor> insertGainOnFirstChannel(Vostrelle::GraphCore::Graph& graph)
{
    const auto inserted = insertOnFirstChannel(graph, { "GainProcessor" });
    return inserted.empty() ? nullptr : inserted.front();
}

// Counts the processor's notices to its host that the project changed (message thread).
struct HostNotices : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        count += details.nonParameterStateChanged ? 1 : 0;
    }
    int count = 0;
};

// A processor on private preferences, with helpers to render blocks and wait for the compile worker.
class ProcessorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        processor = std::make_unique<Plugin::AudioPluginAudioProcessor>(settingsFile);
    }

    void TearDown() override { processor.reset(); }

    Vostrelle::GraphCore::Graph& graph() { return processor->getGraph(); }

    void setHostParameter(const juce::String& id, float value)
    {
        auto* parameter = processor->getHostParameters().getParameter(id);
        ASSERT_NE(parameter, nullptr);
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
    }

    // Runs one block of `length` samples, every input channel holding `value`, on the calling thread.
    juce::AudioBuffer<float> render(int length, float value, int channels = 2)
    {
        juce::AudioBuffer<float> buffer(channels, length);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, length);
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        return buffer;
    }

    // Renders blocks until `condition` holds for the last one; the bound only keeps a fault from hanging.
    bool renderUntil(const std::function<bool(const juce::AudioBuffer<float>&)>& condition, int length = 64,
                     float value = 0.5f)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline)
        {
            const auto block = render(length, value);
            if (condition(block))
                return true;
            // Lets the messages that modules post to the message thread (host gestures) arrive.
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        return false;
    }

    // Renders until the worker has published a chain and the callback runs it.
    bool waitForChain()
    {
        return renderUntil([this](const auto&) {
            auto& worker = processor->getCompileWorker();
            return ! worker.isBusy() && worker.audioChain.getPending() == nullptr
                && processor->getActiveAudioChain() != nullptr;
        });
    }

    juce::ScopedJuceInitialiser_GUI juce;
    PrivateFolder folder;
    juce::File settingsFile = folder.get().getChildFile("Vostrelle/Quillmere/settings.json");
    std::unique_ptr<Plugin::AudioPluginAudioProcessor> processor;
};

} // namespace Vostrelle::Quillmere::Tests
