#pragma once

#include "engine/ChainTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/AmpModProcessor.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

// Control outputs heard the way a patch hears them: rendered through the real compiled chain at 48 kHz
// with a control step every 4 samples. Each watched output drives the "mod" of its own AmpModProcessor
// (amount 1, offset 0) over a steady 1 on host input 1, so host output k carries watched output k; probe
// modules put constants on modulation inputs. Watch and feed, then compile; compile again after the
// module's pins change.
struct LfoChainRig
{
    static constexpr int divider = 4;
    static constexpr float sampleRate = 48000.0f;
    static constexpr int stepsPerSecond = 12000;

    LfoChainRig()
    {
        graph.setSampleRate(sampleRate);
        graph.modulationDivider = divider;
        input = addAudioIn(graph, 1);
    }

    template <typename Module>
    std::shared_ptr<Module> add(const std::string& typeId)
    {
        auto module = std::static_pointer_cast<Module>(GraphCore::createProcessorByType(&graph, typeId));
        graph.addNode(module);
        return module;
    }

    // A constant on `pin` (a modulation input); set its `offset` to change it.
    std::shared_ptr<ProbeModule> feed(const uuids::uuid& pin)
    {
        auto source = addProbe(graph, "Source" + std::to_string(sources++), { ProbePins::modOut },
                               GraphCore::CapabilitySignalSource);
        connect(graph, source->pinId("modout"), pin);
        return source;
    }

    // Routes control output `pin` to the next host output; returns its channel index.
    int watch(const uuids::uuid& pin)
    {
        auto amp = add<Processors::AmpModProcessor>("AmpModProcessor");
        amp->setParameterFloat(amp->modAmountParameter, 1.0f, GraphCore::ParameterChangeUser);
        const auto audio = amp->collectPinIdsOfKind(GraphCore::PinKindAudio);
        connect(graph, ioPin(*input), audio.inputs.at(0));
        connect(graph, pin, amp->collectPinIdsOfKind(GraphCore::PinKindModulation).inputs.at(0));
        const int channel = static_cast<int>(outputs.size());
        outputs.push_back(addAudioOut(graph, channel + 1));
        connect(graph, audio.outputs.at(0), ioPin(*outputs.back()));
        return channel;
    }

    void compile()
    {
        chain = Testing::compile(graph, 1, static_cast<int>(outputs.size()), divider);
        ASSERT_NE(chain, nullptr);
    }

    // Runs `steps` control steps; element [channel][k] is what that channel carried after step k.
    std::vector<std::vector<float>> run(int steps)
    {
        HostBuffers buffers(1, static_cast<int>(outputs.size()), steps * divider);
        std::fill(buffers.inputs[0].begin(), buffers.inputs[0].end(), 1.0f);
        buffers.render(*chain, 0, steps * divider);
        std::vector<std::vector<float>> heard(outputs.size());
        for (std::size_t c = 0; c < outputs.size(); ++c)
            for (int k = 0; k < steps; ++k)
                heard[c].push_back(buffers.outputs[c][static_cast<std::size_t>(k * divider)]);
        return heard;
    }

    // What every channel carried after one more control step.
    std::vector<float> step()
    {
        std::vector<float> values;
        for (const auto& channel : run(1))
            values.push_back(channel.front());
        return values;
    }

    GraphCore::Graph graph;
    std::shared_ptr<Processors::AudioInNodeProcessor> input;
    std::vector<std::shared_ptr<Processors::AudioOutNodeProcessor>> outputs;
    std::unique_ptr<Engine::CompiledAudioChain> chain;
    int sources = 0;
};

// The pin of `module` with id `id` on either side, or nil.
inline uuids::uuid pinNamed(const GraphCore::NodeProcessor& module, const std::string& id)
{
    for (const auto* pins : { &module.inputPins, &module.outputPins })
        for (const auto& [pinId, pin] : *pins)
            if (pin.id == id)
                return pinId;
    return {};
}

inline void setParameter(GraphCore::NodeProcessor& module, const std::string& id, float value)
{
    module.setParameterFloat(module.parameters.find(id), value, GraphCore::ParameterChangeUser);
}

} // namespace Vostrelle::Quillmere::Testing
