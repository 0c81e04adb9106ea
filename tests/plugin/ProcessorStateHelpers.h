#pragma once

#include "plugin/PluginProcessor.h"

#include <chrono>
#include <thread>

// What the tests and the fuzz harnesses do with a processor's project state and audio; free of any test
// framework.
namespace Vostrelle::Quillmere::Tests
{

inline juce::MemoryBlock stateBytesOf(juce::AudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation(block);
    return block;
}

inline juce::ValueTree stateTreeOf(juce::AudioProcessor& processor)
{
    const auto block = stateBytesOf(processor);
    return juce::ValueTree::readFromData(block.getData(), block.getSize());
}

inline void restoreBytes(juce::AudioProcessor& processor, const juce::MemoryBlock& bytes)
{
    processor.setStateInformation(bytes.getData(), static_cast<int>(bytes.getSize()));
}

inline juce::MemoryBlock bytesOfTree(const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream(block, false);
    tree.writeToStream(stream);
    stream.flush();
    return block;
}

// Renders one block of a fixed ramp on both channels through the chain the processor runs now.
inline juce::AudioBuffer<float> renderRamp(Plugin::AudioPluginAudioProcessor& processor)
{
    juce::AudioBuffer<float> buffer(2, 64);
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 64; ++i)
            buffer.setSample(channel, i, 0.25f + 0.01f * static_cast<float>(i) - 0.1f * static_cast<float>(channel));
    juce::MidiBuffer midi;
    processor.processBlock(buffer, midi);
    return buffer;
}

// Prepares the processor and renders until the worker has published a chain that the callback runs, then
// renders one block of a fixed ramp on both channels.
inline juce::AudioBuffer<float> renderSettled(Plugin::AudioPluginAudioProcessor& processor)
{
    processor.prepareToPlay(48000.0, 64);
    auto& worker = processor.getCompileWorker();
    juce::MidiBuffer midi;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline)
    {
        juce::AudioBuffer<float> scratch(2, 64);
        scratch.clear();
        processor.processBlock(scratch, midi);
        if (! worker.isBusy() && worker.audioChain.getPending() == nullptr && processor.getActiveAudioChain() != nullptr)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return renderRamp(processor);
}

inline bool buffersEqual(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample(channel, i) != b.getSample(channel, i))
                return false;
    return true;
}

} // namespace Vostrelle::Quillmere::Tests
