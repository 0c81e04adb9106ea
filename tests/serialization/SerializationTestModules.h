/*
 * Gives the serialization tests a small node processor whose ids, ranges and start values are
 * fixed here, so that tests can assert exact results. The factory constructs it for a graph and
 * initialises it, but does not add it to that graph's nodes. After that, parameterChanged appends
 * to a list that tests clear and read to see what was told, and with which source.
 */
#pragma once

#include "graphcore/NodeProcessor.h"

#include <string>
#include <utility>
#include <vector>

namespace Vostrelle::Quillmere::Testing
{

// A module with one parameter of every type, a binding-state parameter and two pin families: "inputs"
// (member prefix "in", an audio pin and a "gain" parameter with its pin per member) and "taps" (no prefix,
// a pinless "level" per member, none declared).
struct ValuesModule : GraphCore::NodeProcessor
{
    using NodeProcessor::NodeProcessor;

    std::string getDisplayName() const override { return "Values"; }
    std::string getTypeName() const override { return "ValuesModule"; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    bool isBindingStateKey(std::string_view key) const override { return key == "bound"; }

    void declarePins() override
    {
        addInputPin(GraphCore::PinKindAudio, ensureBuiltinInputGroup(GraphCore::PinKindAudio));
        addOutputPin(GraphCore::PinKindAudio, ensureBuiltinOutputGroup(GraphCore::PinKindAudio));
    }

    void declareParameters() override
    {
        addFloatParameter("cutoff", "Cutoff", 0.0f, 1.0f, "", 0.5f);
        // The values are neither positions nor evenly spaced, which lets a test tell them apart:
        // 25 lies nearest to 20, while 30 is equally far from 20 and 40.
        addChoiceParameterWithPinOption("mode", "Mode", { { 10, "a" }, { 20, "b" }, { 40, "c" } }, 10, "Mode", false);
        registerParameter(GraphCore::makeTextParameterSpec("label", "Label", ""));
        registerParameter(GraphCore::makeBoolParameterSpec("on", "On", false));
        addIntParameterWithoutPin("count", "Count", 0, 10, 3);
        addFloatParameterWithoutPin("step", "Step", 0.0f, 1.0f, "", 0.0f);
        addFloatParameterWithoutPin("bound", "Bound", 0.0f, 1.0f, "", 0.25f);
    }

    void build() override
    {
        // The base build comes first because the enumeration test expects the declared parameters
        // ahead of the family members added below.
        NodeProcessor::build();
        const auto group = createInputPinGroup("inputs", "Inputs", false, GraphCore::PinKindAudio, 1, 8);
        GraphCore::PinFamilyDefinition inputs;
        inputs.name = "inputs";
        inputs.label = "Inputs";
        inputs.prefix = "in";
        inputs.minimum = 1;
        inputs.maximum = 8;
        inputs.count = 2;
        GraphCore::PinFamilyMemberTemplate audio;
        audio.id = "audio";
        audio.label = "in";
        audio.pinKind = GraphCore::PinKindAudio;
        audio.pinGroup = group;
        inputs.templates.push_back(audio);
        inputs.templates.push_back(GraphCore::makeParameterPinTemplate(
            "gain", "gain", GraphCore::makeFloatParameterSpec({}, {}, 0.0f, 2.0f, 1.0f, ""), group));
        definePinFamily(std::move(inputs));

        GraphCore::PinFamilyDefinition taps;
        taps.name = "taps";
        taps.label = "Taps";
        // With no prefix set, member keys fall back to the family name: index 1 becomes "taps2".
        taps.minimum = 0;
        taps.maximum = 4;
        taps.count = 0;
        taps.templates.push_back(GraphCore::makeParameterTemplate(
            "level", "level", GraphCore::makeFloatParameterSpec({}, {}, 0.0f, 1.0f, 0.5f, "")));
        definePinFamily(std::move(taps));
    }

    void parameterChanged(GraphCore::Parameter* parameter, int source) override
    {
        // A parameter the module does not know is recorded under an empty id, so the call still
        // shows in the list.
        const auto* id = findParameterId(parameter);
        changes.emplace_back(id != nullptr ? *id : std::string(), source);
    }

    std::vector<std::pair<std::string, int>> changes;
};

inline std::shared_ptr<ValuesModule> makeValuesModule(GraphCore::Graph& graph)
{
    auto module = std::make_shared<ValuesModule>(&graph);
    module->initialiseNode();
    return module;
}

} // namespace Vostrelle::Quillmere::Testing
