#pragma once

// The project state as a VST3 host keeps it: an XML element whose "IComponent" text is the plug-in's state
// bytes in base64; the JUCE wrapper adds its own trailer after the processor's tree, which the tree reader
// does not look at. Free of any test framework, so that the benchmark that hosts the bundle reads and writes
// it as the tests do (HostStateSupport.h adds the tests' checks).

#include "plugin/ProcessorStateHelpers.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace Vostrelle::Quillmere::Tests
{

// What the host keeps of a loaded instance.
inline juce::MemoryBlock hostStateOf(juce::AudioPluginInstance& instance) { return stateBytesOf(instance); }

inline juce::MemoryBlock componentStateOf(const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock component;
    if (auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize())))
        if (auto* element = xml->getChildByName("IComponent"))
            component.fromBase64Encoding(element->getAllSubText());
    return component;
}

// The host's state with the plug-in's bytes replaced by `component`, as a host would hand a saved project
// back; nothing when `hostState` is not the XML a host keeps.
inline std::optional<juce::MemoryBlock> replacedComponentState(const juce::MemoryBlock& hostState,
                                                               const juce::MemoryBlock& component)
{
    auto xml = juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (xml == nullptr)
        return std::nullopt;
    if (auto* element = xml->getChildByName("IComponent"))
    {
        element->deleteAllTextElements();
        element->addTextElement(component.toBase64Encoding());
    }
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary(*xml, result);
    return result;
}

} // namespace Vostrelle::Quillmere::Tests
