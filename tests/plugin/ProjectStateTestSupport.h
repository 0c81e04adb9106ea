/*
 * Builds small patches in a processor's graph and hands out plugin processors for the project
 * state tests. The graph helpers build on one another: insertGain looks up the patch's ends by
 * name, clears the old edges, creates its module through addModule and wires it by the pins
 * firstAudioPin returns. When a module cannot be created, a non-fatal failure is recorded and null
 * comes back, so the caller decides whether the test can go on.
 */
#pragma once

#include "plugin/PluginProcessor.h"
#include "plugin/ProcessorStateHelpers.h"
#include "plugin/PrivateFolder.h"

#include "graphcore/ModuleRegistry.h"
#include "graphcore/NodeProcessor.h"
#include "processors/control/HostAutomationSourceProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace Vostrelle::Quillmere::Tests
{

// Stops the worker and drops what it had not compiled yet, so that a test sees exactly the requests raised
// after this.
inline void stopWorkerWithNothingPending(Plugin::AudioPluginAudioProcessor& processor)
{
    auto& worker = processor.getCompileWorker();
    worker.stop();
    worker.pause();
    worker.resume();
}

// Takes the graph's mutex itself, so call it without holding that lock. If modules share a name,
// the first one in iteration order is returned.
inline std::shared_ptr<GraphCore::NodeProcessor> findModuleNamed(GraphCore::Graph& graph, const std::string& name)
{
    std::lock_guard lock(graph.mutex);
    for (const auto& [id, module] : graph.nodes)
        if (module != nullptr && module->name == name)
            return module;
    return nullptr;
}

inline std::shared_ptr<GraphCore::NodeProcessor> addModule(GraphCore::Graph& graph, const std::string& type,
                                                          const std::string& name)
{
    auto module = GraphCore::createProcessorByType(&graph, type);
    EXPECT_NE(module, nullptr) << type;
    if (module == nullptr)
        return nullptr;
    // Named before it is added, so the graph never holds the module under another name on account
    // of this helper.
    module->name = name;
    graph.addNode(module);
    return module;
}

// Without an audio pin on that side this records a failure and returns a nil id.
inline uuids::uuid firstAudioPin(const GraphCore::NodeProcessor& module, bool output)
{
    const auto pins = module.collectPinIdsOfKind(GraphCore::PinKindAudio);
    const auto& side = output ? pins.outputs : pins.inputs;
    EXPECT_FALSE(side.empty()) << module.name;
    return side.empty() ? uuids::uuid {} : side.front();
}

// Puts a gain module between the init patch's first input and first output.
inline std::shared_ptr<GraphCore::NodeProcessor> insertGain(GraphCore::Graph& graph, float decibels)
{
    const auto in = findModuleNamed(graph, "AIn1");
    const auto out = findModuleNamed(graph, "AOut1");
    EXPECT_NE(in, nullptr);
    EXPECT_NE(out, nullptr);
    if (in == nullptr || out == nullptr)
        return nullptr;
    // The ids are collected first because removing an edge inside the loop would change the
    // container being iterated. Edges to any target count, not only those to AOut1.
    std::vector<uuids::uuid> edges;
    {
        std::lock_guard lock(graph.mutex);
        for (const auto& [id, edge] : graph.edges)
            if (edge.sourceNode == in->uuid)
                edges.push_back(id);
    }
    for (const auto& id : edges)
        graph.removeEdge(id);
    auto gain = addModule(graph, "GainProcessor", "Gain1");
    if (gain == nullptr)
        return nullptr;
    gain->setParameterFloat(gain->parameters.find("gain"), decibels, GraphCore::ParameterChangeUser);
    EXPECT_TRUE(graph.connect(firstAudioPin(*in, true), firstAudioPin(*gain, false)).has_value());
    EXPECT_TRUE(graph.connect(firstAudioPin(*gain, true), firstAudioPin(*out, false)).has_value());
    return gain;
}

// Null if the module could not be created or is not a host automation source.
inline std::shared_ptr<Host::HostAutomationSourceProcessor> addAutomation(GraphCore::Graph& graph,
                                                                         const std::string& name)
{
    return std::dynamic_pointer_cast<Host::HostAutomationSourceProcessor>(
        addModule(graph, "AutomationProcessor", name));
}

// Processors on private preferences; the message-thread side of JUCE is up for them.
class ProjectStateFixture : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    std::unique_ptr<Plugin::AudioPluginAudioProcessor> makeProcessor() const
    {
        return std::make_unique<Plugin::AudioPluginAudioProcessor>(settingsFile);
    }

    // Members are destroyed in reverse order, so JUCE outlives the folder, and the folder must
    // precede the settings path built from it.
    juce::ScopedJuceInitialiser_GUI juce;
    PrivateFolder folder;
    juce::File settingsFile = folder.get().getChildFile("Vostrelle/Quillmere/settings.json");
};

} // namespace Vostrelle::Quillmere::Tests
