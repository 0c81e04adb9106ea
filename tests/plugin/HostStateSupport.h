#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace Vostrelle::Quillmere::Tests
{

// The project state as a VST3 host keeps it: an XML element whose "IComponent" text is the plug-in's state
// bytes in base64; the JUCE wrapper adds its own trailer after the processor's tree, which the tree reader
// does not look at.

inline juce::MemoryBlock hostStateOf(juce::AudioPluginInstance& instance)
{
    juce::MemoryBlock state;
    instance.getStateInformation(state);
    return state;
}

inline juce::MemoryBlock componentStateOf(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize())))
        if (auto* element = xml->getChildByName("IComponent"))
            component.fromBase64Encoding(element->getAllSubText());
    return component;
}

// The host's state with the plug-in's bytes replaced by `component`, as a host would hand a saved project
// back.
inline juce::MemoryBlock withComponentState(const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    EXPECT_NE(xml, nullptr);
    juce::MemoryBlock result;
    if (xml == nullptr)
        return result;
    if (auto* element = xml->getChildByName("IComponent"))
    {
        element->deleteAllTextElements();
        element->addTextElement(component.toBase64Encoding());
    }
    juce::AudioProcessor::copyXmlToBinary(*xml, result);
    return result;
}

} // namespace Vostrelle::Quillmere::Tests
