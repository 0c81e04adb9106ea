#pragma once

#include "graphcore/Graph.h"
#include "graphcore/NodeProcessor.h"

#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

// A module with whatever pins and capability flags a compile test needs, and simple, predictable sample
// behaviour:
// - processSample: every audio output = (sum of audio inputs + sum of modulation inputs) x scale + offset;
// - updateControlRate: every modulation output = the same sum x scale + offset; the step remembers the
//   sum of its modulation inputs and is recorded against `clock` when one is set.
struct ProbeModule : GraphCore::NodeProcessor
{
    struct Pin
    {
        std::string id;
        int direction;
        int kind;
    };

    ProbeModule(GraphCore::Graph* owner, std::string type, std::vector<Pin> pinSpecs, int capabilities = 0)
        : NodeProcessor(owner), typeName(std::move(type)), pinSpecs(std::move(pinSpecs)), flags(capabilities)
    {
    }

    std::string getDisplayName() const override { return typeName; }
    std::string getTypeName() const override { return typeName; }
    int capabilityFlags() const override { return flags; }

    std::shared_ptr<NodeProcessor> clone() const override
    {
        auto copy = std::make_shared<ProbeModule>(graph, typeName, pinSpecs, flags);
        copy->initialiseNode();
        return copy;
    }

    void declarePins() override
    {
        for (const auto& pinSpec : pinSpecs)
        {
            if (pinSpec.kind == GraphCore::PinKindParameter && pinSpec.direction == GraphCore::PinDirectionInput)
                addFloatParameter(pinSpec.id, pinSpec.id, 0.0f, 1.0f, "", 0.0f);
            else if (pinSpec.direction == GraphCore::PinDirectionInput)
                addNamedInputPin(pinSpec.kind, pinSpec.id, pinSpec.id);
            else
                addNamedOutputPin(pinSpec.kind, pinSpec.id, pinSpec.id);
        }
    }

    uuids::uuid pinId(const std::string& id) const
    {
        if (const auto* parameter = parameters.find(id))
            return parameter->pinUuid;
        for (const auto* map : { &inputPins, &outputPins })
            for (const auto& [pinUuid, pin] : *map)
                if (pin.id == id)
                    return pinUuid;
        return {};
    }

    float inputSum() const
    {
        float sum = 0.0f;
        for (const float v : audioInputs)
            sum += v;
        for (const float v : controlInputs)
            sum += v;
        return sum * scale + offset;
    }

    void processSample() override
    {
        ++processCount;
        const float value = inputSum();
        for (auto& out : audioOutputs)
            out = value;
    }

    void updateControlRate() override
    {
        ++controlUpdateCount;
        controlInputAtLastStep = 0.0f;
        for (const float v : controlInputs)
            controlInputAtLastStep += v;
        if (clock != nullptr && controlSteps.size() < controlSteps.capacity())
            controlSteps.push_back(*clock);
        const float value = inputSum();
        for (auto& out : controlOutputs)
            out = value;
    }

    std::string typeName;
    std::vector<Pin> pinSpecs;
    int flags = 0;
    float scale = 1.0f;
    float offset = 0.0f;
    long processCount = 0;
    long controlUpdateCount = 0;
    float controlInputAtLastStep = 0.0f;
    // Reserve `controlSteps` before a run: recording never grows it, so a run stays free of allocations.
    const long* clock = nullptr;
    std::vector<long> controlSteps;
};

namespace ProbePins
{
using P = ProbeModule::Pin;
inline const P audioIn { "in", GraphCore::PinDirectionInput, GraphCore::PinKindAudio };
inline const P audioIn2 { "in2", GraphCore::PinDirectionInput, GraphCore::PinKindAudio };
inline const P audioOut { "out", GraphCore::PinDirectionOutput, GraphCore::PinKindAudio };
inline const P modIn { "modin", GraphCore::PinDirectionInput, GraphCore::PinKindModulation };
inline const P modOut { "modout", GraphCore::PinDirectionOutput, GraphCore::PinKindModulation };
inline const P midiIn { "midiin", GraphCore::PinDirectionInput, GraphCore::PinKindMidi };
inline const P midiOut { "midiout", GraphCore::PinDirectionOutput, GraphCore::PinKindMidi };
inline const P paramIn { "amount", GraphCore::PinDirectionInput, GraphCore::PinKindParameter };
inline const P paramOut { "value", GraphCore::PinDirectionOutput, GraphCore::PinKindParameter };
} // namespace ProbePins

// Creates, initialises and adds a probe to the graph.
inline std::shared_ptr<ProbeModule> addProbe(GraphCore::Graph& graph, std::string type,
                                             std::vector<ProbeModule::Pin> pins, int capabilities = 0)
{
    auto module = std::make_shared<ProbeModule>(&graph, std::move(type), std::move(pins), capabilities);
    module->initialiseNode();
    graph.addNode(module);
    return module;
}

// An audio module with one input and one output.
inline std::shared_ptr<ProbeModule> addAudioProbe(GraphCore::Graph& graph, std::string type = "Probe")
{
    return addProbe(graph, std::move(type), { ProbePins::audioIn, ProbePins::audioOut });
}

} // namespace Vostrelle::Quillmere::Testing
