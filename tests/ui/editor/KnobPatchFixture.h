#pragma once

// A patch built and edited by module name in the plug-in's window: gains on channel 1, knob modules and the
// cables out of them, a knob's turn, the saves a host and the patch-file commands make, and the wait for
// what the graph asks to play.

#include "EditorWindowTestSupport.h"

#include "plugin/ProcessorStateHelpers.h"
#include "processors/control/KnobProcessor.h"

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
