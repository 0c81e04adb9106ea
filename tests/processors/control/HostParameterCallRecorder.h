#pragma once

#include "host/HostParameterCalls.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

// Stands in for the plug-in's host parameter calls: records what reaches the host, in order. The
// parameters are addresses only; nothing here dereferences them.
struct HostParameterCallRecorder
{
    enum Kind
    {
        Begin,
        Set,
        End
    };

    struct Call
    {
        Kind kind;
        juce::AudioProcessorParameter* parameter;
        float value;
        friend bool operator==(const Call&, const Call&) = default;
    };

    HostParameterCallRecorder()
    {
        calls().clear();
        // The modules post their host requests to the message thread; the test's thread is that thread.
        juce::MessageManager::getInstance();
        Host::installHostParameterCalls({ [](juce::AudioProcessorParameter& p) { calls().push_back({ Begin, &p, 0.0f }); },
                                          [](juce::AudioProcessorParameter& p, float v) { calls().push_back({ Set, &p, v }); },
                                          [](juce::AudioProcessorParameter& p) { calls().push_back({ End, &p, 0.0f }); } });
    }

    ~HostParameterCallRecorder() { Host::installHostParameterCalls({}); }

    HostParameterCallRecorder(const HostParameterCallRecorder&) = delete;
    HostParameterCallRecorder& operator=(const HostParameterCallRecorder&) = delete;

    static std::vector<Call>& calls()
    {
        static std::vector<Call> recorded;
        return recorded;
    }

    // An address that stands for a host parameter.
    juce::AudioProcessorParameter* parameter(int index = 0)
    {
        return reinterpret_cast<juce::AudioProcessorParameter*>(&storage[static_cast<std::size_t>(index)]);
    }

    std::uint64_t storage[4] {};
};

} // namespace Vostrelle::Quillmere::Testing
