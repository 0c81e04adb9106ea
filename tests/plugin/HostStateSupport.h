#pragma once

#include "plugin/Vst3HostState.h"

#include <gtest/gtest.h>

namespace Vostrelle::Quillmere::Tests
{

// The host's state with the plug-in's bytes replaced by `component`, as a host would hand a saved project
// back; a host state that is not the host's XML fails the test.
inline juce::MemoryBlock withComponentState(const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
{
    auto result = replacedComponentState(hostState, component);
    EXPECT_TRUE(result.has_value()) << "the host's state is not the XML a VST3 host keeps";
    return result.value_or(juce::MemoryBlock());
}

} // namespace Vostrelle::Quillmere::Tests
