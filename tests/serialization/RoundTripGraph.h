#pragma once

#include "GraphTestSupport.h"

#include "engine/ChainTestSupport.h"

#include "processors/basic/SubmoduleProcessor.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

inline bool isSubmodulePortType(const std::string& type)
{
    return type.starts_with("Submodule") && type != "SubmoduleProcessor";
}

// Moves every parameter off its built value: floats into their range, ints and choices one step, bools
// flipped, texts filled. Binding-state keys (a host-automation source's slot and MIDI binding) stay: the
// graph forms leave them to the host-automation part of the project state.
inline void moveParametersOffTheirDefaults(GraphCore::NodeProcessor& module, float fraction)
{
    for (auto& [id, p] : module.parameters.parameters)
    {
        if (module.isBindingStateKey(id))
            continue;
        switch (p.type)
        {
            case GraphCore::ParameterType::Float:
                module.setParameterFloat(&p, p.minimum + (p.maximum - p.minimum) * fraction, 2);
                break;
            case GraphCore::ParameterType::Int:
                module.setParameterInt(&p, p.intValue < p.intMaximum ? p.intValue + 1 : p.intValue - 1, 2);
                break;
            case GraphCore::ParameterType::Choice:
                if (p.choices.size() > 1)
                    module.setParameterInt(&p, p.choices[1].value == p.intValue ? p.choices[0].value : p.choices[1].value, 2);
                break;
            case GraphCore::ParameterType::Bool: module.setParameterBool(&p, ! p.boolValue, 2); break;
            case GraphCore::ParameterType::Text:
                if (p.setTextValue("text of " + id))
                    module.notifyParameterChanged(&p, 2);
                break;
        }
    }
}

// A module that holds the signal back by up to a "maxdelay" gets a short one (the bottom of its range plus
// 2 ms; what it delays by follows), so that the test tones reach the end of the audio path within the render.
inline void shortenMaximumDelay(GraphCore::NodeProcessor& module)
{
    if (auto* p = module.parameters.find("maxdelay"); p != nullptr && p->type == GraphCore::ParameterType::Float)
        module.setParameterFloat(p, p->minimum + 2.0f, 2);
}

inline void growFamilies(GraphCore::NodeProcessor& module)
{
    for (const auto& name : std::vector<std::string>(module.pinFamilyOrder))
    {
        const auto* family = module.findPinFamily(name);
        module.setPinFamilySize(name, family->count + 2);
    }
}

inline std::shared_ptr<GraphCore::NodeProcessor> firstOfType(GraphCore::Graph& graph, const std::string& type)
{
    for (const auto& id : graph.moduleOrder)
        if (graph.nodes.at(id)->getTypeName() == type)
            return graph.nodes.at(id);
    return nullptr;
}

// A graph with a module of every registered type (the submodule port types inside a submodule), families
// resized, parameters off their defaults, editor states, and an audio path from input channel 1 through
// every module with audio in and out to output channel 1.
struct RoundTripGraph
{
    GraphCore::Graph graph;
    GraphCore::NodeEditorStateMap states;
    GraphCore::GraphSettings settings;
    std::vector<std::string> typesMade;

    RoundTripGraph()
    {
        settings.automationResolutionDivider = 2;
        settings.modulationResolutionDivider = 8;
        settings.forceAudioRateModulationFromAudioInputs = true;

        std::vector<std::shared_ptr<GraphCore::NodeProcessor>> made;
        std::shared_ptr<Processors::SubmoduleProcessor> submodule;
        for (const auto& entry : GraphCore::registeredProcessorTypes())
        {
            const auto& type = *entry.typeId;
            if (isSubmodulePortType(type))
                continue;
            auto module = addModule(graph, type);
            typesMade.push_back(type);
            made.push_back(module);
            if (auto* sub = dynamic_cast<Processors::SubmoduleProcessor*>(module.get()))
                submodule = std::static_pointer_cast<Processors::SubmoduleProcessor>(module);
        }

        if (submodule != nullptr)
        {
            auto& inner = submodule->nestedGraph;
            std::shared_ptr<GraphCore::NodeProcessor> input, output;
            for (const auto& entry : GraphCore::registeredProcessorTypes())
                if (isSubmodulePortType(*entry.typeId))
                {
                    auto port = addModule(inner, *entry.typeId);
                    typesMade.push_back(*entry.typeId);
                    if (*entry.typeId == "SubmoduleAudioInputProcessor")
                        input = port;
                    if (*entry.typeId == "SubmoduleAudioOutputProcessor")
                        output = port;
                }
            auto gain = addModule(inner, "GainProcessor", "InnerGain");
            moveParametersOffTheirDefaults(*gain, 0.8f);
            connectByText(inner, *input, "out", *gain, "in");
            connectByText(inner, *gain, "out", *output, "in");
            submodule->nodeEditorStates[gain->uuid] = std::make_unique<GraphCore::NodeEditorState>();
            submodule->nodeEditorStates[gain->uuid]->position = { 40.0f, 50.0f };
            submodule->settings.modulationResolutionDivider = 1;
            submodule->submoduleName = "Inner patch";
            submodule->rebuildPinsFromPorts(false);
        }

        for (const auto& module : made)
        {
            growFamilies(*module);
            if (module->getTypeName().find("AudioIn") == std::string::npos
                && module->getTypeName().find("AudioOut") == std::string::npos)
            {
                moveParametersOffTheirDefaults(*module, 0.7f);
                shortenMaximumDelay(*module);
            }
        }
        // At one fraction for all, the filters close their bands on the test tones (the FIR's edges even meet)
        // and the ladder's fixed point rounds what is left to silence: notches and an open FIR band keep the
        // path sounding.
        for (const char* type : { "FilterProcessor", "IIRProcessor" })
            if (auto filter = firstOfType(graph, type))
                filter->setParameterInt(filter->parameters.find("type"), 3, GraphCore::ParameterChangeStateApplied);
        if (auto fir = firstOfType(graph, "FIRProcessor"))
            fir->setFloatParameterById("lowcut", 20.0f);

        auto audioIn = firstOfType(graph, "AudioInNodeProcessor");
        auto audioOut = firstOfType(graph, "AudioOutNodeProcessor");
        auto previous = audioIn;
        for (const auto& module : made)
        {
            if (module == audioIn || module == audioOut)
                continue;
            const auto audio = module->collectPinIdsOfKind(GraphCore::PinKindAudio);
            if (audio.inputs.empty() || audio.outputs.empty())
                continue;
            EXPECT_TRUE(graph.connect(previous->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs[0], audio.inputs[0])
                            .has_value());
            previous = module;
        }
        EXPECT_TRUE(graph.connect(previous->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs[0],
                                  audioOut->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs[0])
                        .has_value());

        // A dry path from input 1 to output 2: modules in the series that delay by more than a render
        // (the pitch shifters at 1.4 s) leave output 1 silent, and a silent render would prove nothing.
        for (const auto& id : graph.moduleOrder)
            if (auto* out = dynamic_cast<Processors::AudioOutNodeProcessor*>(graph.nodes.at(id).get());
                out != nullptr && out->getFloatParameterById("channel", 0.0f) == 2.0f)
            {
                EXPECT_TRUE(graph.connect(audioIn->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs[0],
                                          out->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs[0])
                                .has_value());
                break;
            }

        if (auto mixer = firstOfType(graph, "MixerProcessor"))
            connectByText(graph, *audioIn, "out", *mixer, "inputs.in2.audio");
        if (auto constant = firstOfType(graph, "ControlConstantProcessor"); constant != nullptr)
        {
            constant->muted = true;
            if (auto mixer = firstOfType(graph, "MixerProcessor"))
                connectByText(graph, *constant, "out", *mixer, "inputs.in3.gain");
        }

        int place = 0;
        for (const auto& module : made)
        {
            auto state = std::make_unique<GraphCore::NodeEditorState>();
            state->position = { 100.0f * static_cast<float>(place), 20.0f };
            state->selected = place % 2 == 0;
            state->nodeData.setProperty("place", place++, nullptr);
            states[module->uuid] = std::move(state);
        }

        // As a restore leaves a graph it publishes: values that glide after an edit start where they are set.
        for (const auto& [id, module] : graph.nodes)
            module->refreshFromParameters();
    }
};

// Renders `length` samples of two test tones through the compiled graph, in blocks of 256.
inline std::vector<std::vector<float>> renderTestTones(GraphCore::Graph& graph, int length)
{
    auto chain = compile(graph, 2, 2);
    EXPECT_NE(chain, nullptr);
    if (chain == nullptr)
        return {};
    HostBuffers buffers(2, 2, length);
    for (int i = 0; i < length; ++i)
    {
        buffers.inputs[0][static_cast<std::size_t>(i)] = 0.5f * std::sin(0.031f * static_cast<float>(i));
        buffers.inputs[1][static_cast<std::size_t>(i)] = 0.25f * std::sin(0.007f * static_cast<float>(i) + 1.0f);
    }
    for (int start = 0; start < length; start += 256)
        buffers.render(*chain, start, 256);
    return buffers.outputs;
}

} // namespace Vostrelle::Quillmere::Testing
