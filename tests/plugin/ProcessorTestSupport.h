#pragma once

#include "plugin/PluginProcessor.h"
#include "plugin/PrivateFolder.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace Vostrelle::Quillmere::Tests
{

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
                && processor->getActiveAudioChain() != nullptr && ! worker.isAudioChainRebuilding();
        });
    }

    juce::ScopedJuceInitialiser_GUI juce;
    PrivateFolder folder;
    juce::File settingsFile = folder.get().getChildFile("Vostrelle/Quillmere/settings.json");
    std::unique_ptr<Plugin::AudioPluginAudioProcessor> processor;
};

} // namespace Vostrelle::Quillmere::Tests
