#pragma once

#include "engine/ChainTestSupport.h"
#include "processors/control/HostParameterCallRecorder.h"

#include "engine/CompileSource.h"
#include "engine/CompiledControlRuntime.h"
#include "engine/HostAutomationRuntime.h"
#include "engine/MidiBindingRuntime.h"
#include "processors/basic/GainProcessor.h"
#include "processors/control/AutomationProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

// Audio in -> gain -> audio out, with automation sources whose Parameter outputs drive the gain; the 64 host
// slots are plain atomics standing in for the processor's host parameters.
struct HostBindingFixture : ::testing::Test
{
    HostBindingFixture()
    {
        for (std::size_t i = 0; i < hostValues.size(); ++i)
        {
            references.values[i] = &hostValues[i];
            references.parameters[i] = reinterpret_cast<juce::AudioProcessorParameter*>(&parameterStorage[i]);
        }
        const auto in = addAudioIn(graph, 1);
        gain = std::make_shared<Processors::GainProcessor>(&graph);
        gain->initialiseNode();
        graph.addNode(gain);
        const auto out = addAudioOut(graph, 1);
        connect(graph, ioPin(*in), gain->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0));
        connect(graph, gain->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0), ioPin(*out));
    }

    // A source wired to the gain's "gain" pin unless told otherwise, with the range -96 … 48 of the gain.
    std::shared_ptr<Processors::AutomationProcessor> addSource(bool wired = true)
    {
        auto source = std::make_shared<Processors::AutomationProcessor>(&graph);
        source->minimum = -96.0f;
        source->maximum = 48.0f;
        source->initialiseNode();
        graph.addNode(source);
        if (wired)
            connect(graph, outputPin(*source), gain->gainParameter->pinUuid);
        return source;
    }

    static uuids::uuid outputPin(const GraphCore::NodeProcessor& module)
    {
        return module.collectPinIdsOfKind(GraphCore::PinKindParameter).outputs.at(0);
    }

    // One compile pass's control, host-automation and MIDI stages.
    void compileBindings()
    {
        const auto source = Engine::buildCompileSource(&graph);
        controlRuntime = Engine::buildControlRuntime(source, 1, 1, 1);
        automation = Engine::buildHostAutomationRuntime(source, references, controlRuntime);
        midi = Engine::buildMidiBindingRuntime(source, controlRuntime);
    }

    // What the audio callback does after the chain: one control tick (the divider is 1).
    void tick() { Engine::tickControlRuntime(controlRuntime.get(), 44100.0f); }

    HostParameterCallRecorder recorder;
    GraphCore::Graph graph;
    std::shared_ptr<Processors::GainProcessor> gain;
    std::array<std::atomic<float>, 64> hostValues {};
    std::array<std::uint64_t, 64> parameterStorage {};
    Engine::HostParameterReferences references;
    std::shared_ptr<Engine::CompiledControlRuntime> controlRuntime;
    std::unique_ptr<Engine::HostAutomationRuntime> automation;
    std::unique_ptr<Engine::MidiBindingRuntime> midi;
};

} // namespace Vostrelle::Quillmere::Testing
