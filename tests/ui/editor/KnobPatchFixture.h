#pragma once

// A patch built and edited by module name in the plug-in's window: gains on channel 1, a submodule whose
// value input drives a nested gain, knob modules and the cables out of them, a knob's turn, values edited in
// the window's and the canvas's inspectors, the saves a host and the patch-file commands make, and the wait
// for what the graph asks to play.

#include "EditorWindowTestSupport.h"

#include "plugin/ProcessorStateHelpers.h"
#include "processors/basic/GainProcessor.h"
#include "processors/basic/SubmodulePortProcessor.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "processors/control/KnobProcessor.h"
#include "ui/canvas/ImGuiGraphCanvasComponent.h"
#include "ui/inspector/InspectorPanel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{

class KnobPatchFixture : public EditorWindowFixture
{
public:
    // For the steps of table-driven cases, which are free functions.
    using EditorWindowFixture::graph;
    using EditorWindowFixture::openEditor;
    using EditorWindowFixture::processor;
    using EditorWindowFixture::renderUntil;
    using EditorWindowFixture::view;

    std::shared_ptr<GraphCore::NodeProcessor> add(const std::string& type, const std::string& name)
    {
        auto module = GraphCore::createProcessorByType(&graph(), type);
        EXPECT_NE(module, nullptr) << type;
        if (module == nullptr)
            return nullptr;
        module->name = name;
        graph().addNode(module);
        // A node box for the window, as a loaded patch has.
        auto state = std::make_unique<GraphCore::NodeEditorState>();
        state->node = module;
        processor->getNodeEditorStates()[module->uuid] = std::move(state);
        return module;
    }

    std::shared_ptr<GraphCore::NodeProcessor> named(const std::string& name)
    {
        for (const auto& [id, module] : graph().nodes)
            if (module != nullptr && module->name == name)
                return module;
        return nullptr;
    }

    // A module of this name at the root or inside one of its submodules.
    std::shared_ptr<GraphCore::NodeProcessor> anywhere(const std::string& name)
    {
        if (auto found = named(name))
            return found;
        for (const auto& [id, module] : graph().nodes)
            if (auto* submodule = dynamic_cast<Processors::SubmoduleProcessor*>(module.get()))
                for (const auto& [nestedId, nested] : submodule->nestedGraph.nodes)
                    if (nested != nullptr && nested->name == name)
                        return nested;
        return nullptr;
    }

    // What the gain of this name holds and runs with, at the root or in a submodule.
    void expectHeld(const std::string& module, float db, const char* when)
    {
        SCOPED_TRACE(module + " " + when);
        const auto found = anywhere(module);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->parameters.find("gain")->value.load(), db) << "holds";
        EXPECT_EQ(dynamic_cast<Processors::GainProcessor&>(*found).gainDb.load(), db) << "runs with";
    }

    std::shared_ptr<Processors::KnobProcessor> knob()
    {
        return std::dynamic_pointer_cast<Processors::KnobProcessor>(named("Knob"));
    }

    // Gains of these names in series on channel 1.
    void gains(const std::vector<std::string>& names)
    {
        std::vector<std::shared_ptr<GraphCore::NodeProcessor>> series;
        for (const auto& name : names)
            series.push_back(add("GainProcessor", name));
        ASSERT_TRUE(Tests::insertModulesOnFirstChannel(graph(), series));
    }

    // A submodule "Sub" on channel 1 whose value input "Level" drives its nested gain "Nested", which the user
    // set to `nestedDb`; its pin for "Level" in `levelPin`.
    void submoduleWithValueInput(float nestedDb, uuids::uuid& levelPin)
    {
        auto submodule = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(add("SubmoduleProcessor", "Sub"));
        ASSERT_NE(submodule, nullptr);
        auto& inner = submodule->nestedGraph;
        const auto addInner = [&inner](const char* type, const char* name) {
            auto module = GraphCore::createProcessorByType(&inner, type);
            module->name = name;
            inner.addNode(module);
            return module;
        };
        const auto portPin = [](const std::shared_ptr<GraphCore::NodeProcessor>& port) {
            return Processors::asSubmodulePort(port.get())->innerPin();
        };
        const auto in = addInner("SubmoduleAudioInputProcessor", "In");
        const auto out = addInner("SubmoduleAudioOutputProcessor", "Out");
        const auto level = addInner("SubmoduleParameterInputProcessor", "Level");
        const auto nested = addInner("GainProcessor", "Nested");
        const auto audio = nested->collectPinIdsOfKind(GraphCore::PinKindAudio);
        ASSERT_TRUE(inner.connect(portPin(in), audio.inputs.at(0)).has_value());
        ASSERT_TRUE(inner.connect(audio.outputs.at(0), portPin(out)).has_value());
        ASSERT_TRUE(inner.connect(portPin(level), nested->parameters.find("gain")->pinUuid).has_value());
        nested->setParameterFloat(nested->parameters.find("gain"), nestedDb, GraphCore::ParameterChangeUser);
        ASSERT_TRUE(Tests::insertModulesOnFirstChannel(graph(), { submodule }));
        for (const auto& [id, pin] : submodule->inputPins)
            if (pin.id == "paramIn:Level")
                levelPin = id;
        ASSERT_FALSE(levelPin.is_nil());
    }

    void cable(const std::string& source, const std::string& module, const std::string& parameter)
    {
        const auto from = named(source);
        const auto to = named(module);
        ASSERT_TRUE(from != nullptr && to != nullptr);
        const auto out = from->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs;
        ASSERT_FALSE(out.empty());
        ASSERT_TRUE(graph().connect(out.front(), to->parameters.find(parameter)->pinUuid).has_value());
    }

    // A knob module named "Knob" cabled into the "gain" of each gain named, in this order.
    void knobInto(const std::vector<std::string>& targets)
    {
        add("KnobProcessor", "Knob");
        for (const auto& target : targets)
            cable("Knob", target, "gain");
    }

    // What all three of the knob's faces do.
    void turnKnob(float value)
    {
        auto turned = knob();
        ASSERT_NE(turned, nullptr);
        ASSERT_TRUE(turned->setValueFromEditor(value));
    }

    void setValue(const std::string& module, const std::string& parameter, float value)
    {
        const auto found = named(module);
        ASSERT_NE(found, nullptr);
        found->setParameterFloat(found->parameters.find(parameter), value, GraphCore::ParameterChangeUser);
    }

    // As the window's inspector commits a typed value: one undo step.
    void inspectorEdit(const std::string& module, const std::string& parameter, float value)
    {
        const auto found = named(module);
        ASSERT_NE(found, nullptr);
        auto& inspector = *editor->getInspector();
        inspector.setNode(view().getNodeComponent(found->uuid));
        inspector.beginParameterGesture(parameter);
        inspector.commitParameterValue(parameter, value);
    }

    // A slider of the canvas's inspector dragged through a value between, then let go.
    void canvasInspectorDrag(const std::string& module, const std::string& parameter, float value)
    {
        const auto found = named(module);
        ASSERT_NE(found, nullptr);
        auto* edited = found->parameters.find(parameter);
        auto* node = view().getNodeComponent(found->uuid);
        ASSERT_TRUE(edited != nullptr && node != nullptr && view().getGpuCanvas() != nullptr);
        auto& canvas = *view().getGpuCanvas();
        canvas.applyInspectorFloatSliderEdit(node, parameter, *edited, 0.5f * (edited->value + value), false);
        canvas.applyInspectorFloatSliderEdit(node, parameter, *edited, value, true);
    }

    juce::String patchFileText()
    {
        const auto file = folder.get().getChildFile("Kept.p00tch");
        EXPECT_TRUE(processor->savePreset(file));
        return file.loadFileAsString();
    }

    juce::String patchFileSavedAndLoaded()
    {
        const auto text = patchFileText();
        const auto file = folder.get().getChildFile("Kept.p00tch");
        EXPECT_TRUE(processor->loadPatchFile(text, file)) << processor->getLastLoadError();
        return text;
    }

    void hostSave() { Tests::stateBytesOf(*processor); }

    // The project saved as a host saves it and restored from that save, which makes every module anew.
    void hostSaveRestoredAsIs()
    {
        const auto saved = Tests::stateBytesOf(*processor);
        Tests::restoreBytes(*processor, saved);
        ASSERT_TRUE(deliverPostedMessages());
    }

    // Until the compiled chain and control runtime the graph asks for play; the bound only keeps a fault
    // from hanging.
    bool playsSettled()
    {
        auto& worker = processor->getCompileWorker();
        return renderUntil([&](const auto&) {
            return ! worker.isBusy() && worker.audioChain.getPending() == nullptr
                   && worker.controlRuntime.getPending() == nullptr && processor->getActiveAudioChain() != nullptr;
        });
    }

    // Until a compile that started after `passesBefore` (the worker's count of passes) plays.
    bool playsRebuilt(std::uint64_t passesBefore)
    {
        auto& worker = processor->getCompileWorker();
        return renderUntil([&](const auto&) { return worker.completedPasses() > passesBefore; }) && playsSettled();
    }

    std::uint64_t compilePasses() { return processor->getCompileWorker().completedPasses(); }
};

} // namespace Vostrelle::Quillmere::UI::Testing
