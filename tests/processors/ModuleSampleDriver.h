#pragma once

#include "graphcore/Graph.h"
#include "graphcore/NodeProcessor.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

// Drives one module the way the compiled chain does, one sample at a time, without building a chain.
struct ModuleSampleDriver
{
    explicit ModuleSampleDriver(GraphCore::NodeProcessor& moduleToDrive) : module(moduleToDrive)
    {
        module.bindAudioIo(module.collectPinIdsOfKind(GraphCore::PinKindAudio));
        module.bindControlIo(module.collectPinIdsOfKind(GraphCore::PinKindModulation));
    }

    // Delivers one value per bound input (audio, then modulation), processes, returns audio output 0.
    float run(std::initializer_list<float> audio, std::initializer_list<float> modulation = {})
    {
        module.beginAudioSample();
        int index = 0;
        for (const float value : audio)
            module.addAudioInput(index++, value);
        module.beginControlSample();
        index = 0;
        for (const float value : modulation)
            module.addControlInput(index++, value);
        module.processSample();
        return module.getAudioOutput(0);
    }

    GraphCore::NodeProcessor& module;
};

// Records the kinds of the changes a graph reports.
struct ChangeRecorder : GraphCore::Graph::Listener
{
    explicit ChangeRecorder(GraphCore::Graph& g) : graph(g) { graph.addListener(this); }
    ~ChangeRecorder() override { graph.removeListener(this); }

    void graphChanged(const GraphCore::GraphChange& change) override { kinds.push_back(change.kind); }
    void parameterValueChanged(GraphCore::NodeProcessor*, GraphCore::Parameter*, const std::string&) override
    {
        ++parameterValues;
    }

    int count(int kind) const
    {
        int n = 0;
        for (const int k : kinds)
            n += k == kind ? 1 : 0;
        return n;
    }

    GraphCore::Graph& graph;
    std::vector<int> kinds;
    int parameterValues = 0;
};

} // namespace Vostrelle::Quillmere::Testing
