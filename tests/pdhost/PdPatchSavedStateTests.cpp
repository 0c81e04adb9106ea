// A Pure Data module's texts travel in patch files and in the project state the host keeps: whatever a user
// wrote, the same bytes come back.

#include "pdhost/PdPatchProcessor.h"

#include "plugin/ProjectStateTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Tests;
using Processors::PdPatchProcessor;

namespace
{

// The cast gives null when the module found under that name is of another type, so a test can tell
// a wrong restore from a wrong text.
std::shared_ptr<PdPatchProcessor> pdModuleNamed(Plugin::AudioPluginAudioProcessor& processor, const std::string& name)
{
    return std::dynamic_pointer_cast<PdPatchProcessor>(findModuleNamed(processor.getGraph(), name));
}

class PdPatchSavedState : public ProjectStateFixture
{
protected:
    // A module with a patch, a manifest of two outputs and a parameter, a value off its default, and cables
    // from its input and to its second output.
    std::shared_ptr<PdPatchProcessor> addPdModule(Plugin::AudioPluginAudioProcessor& processor, const std::string& patch)
    {
        auto& graph = processor.getGraph();
        auto module = std::dynamic_pointer_cast<PdPatchProcessor>(addModule(graph, "PdPatchProcessor", "Pd"));
        // A function that returns a value can't use ASSERT_NE, so the failure is recorded here and
        // null is returned; the calling test's own ASSERT_NE then stops it.
        EXPECT_NE(module, nullptr);
        if (module == nullptr)
            return nullptr;
        // The final false applies the texts without starting a compile. This call has to come
        // before the next line, since the manifest is what declares "cut"; its max of 8 leaves
        // room for 6.5.
        EXPECT_TRUE(module->applyPatchAndManifest(
            patch, R"({"name": "Saved", "audioOutputs": 2, "parameters": [{"name": "cut", "max": 8, "unit": "Hz"}]})", false));
        module->parameters.find("cut")->setFloatValue(6.5f);
        module->preserveParameterPinsOnCompile = false;
        auto in = findModuleNamed(graph, "AIn1");
        auto out = findModuleNamed(graph, "AOut2");
        graph.connect(firstAudioPin(*in, true), firstAudioPin(*module, false));
        // Index 1 is the second output, there because the manifest asks for two. Its cable can
        // come back only if the restored module has that pin again, which a cable on the first
        // output would not show.
        graph.connect(module->collectPinIdsOfKind(Vostrelle::GraphCore::PinKindAudio).outputs.at(1), firstAudioPin(*out, false));
        return module;
    }

    static void expectSameModule(const PdPatchProcessor& restored, const PdPatchProcessor& original,
                                 Vostrelle::GraphCore::Graph& graph)
    {
        EXPECT_EQ(restored.getPatchText(), original.getPatchText());
        EXPECT_EQ(restored.getManifestText(), original.getManifestText());
        EXPECT_EQ(restored.getManifest(), original.getManifest());
        EXPECT_EQ(restored.preserveParameterPinsOnCompile.load(), original.preserveParameterPinsOnCompile.load());
        // Compared with the literal set in addPdModule rather than with the original's value, so a
        // value lost on both sides fails too.
        EXPECT_FLOAT_EQ(restored.parameters.find("cut")->value, 6.5f);
        EXPECT_EQ(restored.outputPins.size(), original.outputPins.size());
        std::lock_guard lock(graph.mutex);
        int cables = 0;
        // Each comparison adds 0 or 1: the cable from AIn1 has the module as its target and the
        // one to AOut2 has it as its source, giving 2. The lock is held because the edges are
        // walked directly.
        for (const auto& [id, edge] : graph.edges)
            cables += edge.sourceNode == restored.uuid || edge.targetNode == restored.uuid;
        EXPECT_EQ(cables, 2);
    }
};

TEST_F(PdPatchSavedState, APatchFileAndAProjectStateBringBackTextsManifestPinsValuesAndCables)
{
    auto processor = makeProcessor();
    const auto original = addPdModule(*processor, "#N canvas 10 10 200 200 12;\n#X obj 1 1 outlet~;\n");
    ASSERT_NE(original, nullptr);

    const auto file = folder.get().getChildFile("pd.p00tch");
    ASSERT_TRUE(processor->savePreset(file));
    EXPECT_TRUE(file.loadFileAsString().contains("pdHostedState"));
    auto loaded = makeProcessor();
    ASSERT_TRUE(loaded->loadPatchFile(file.loadFileAsString(), file)) << loaded->getLastLoadError();
    auto fromFile = pdModuleNamed(*loaded, "Pd");
    ASSERT_NE(fromFile, nullptr);
    expectSameModule(*fromFile, *original, loaded->getGraph());

    // The state comes from the first processor, not from the one loaded from the file, so each
    // route is checked by itself and a loss in one can't carry into the other.
    auto restored = makeProcessor();
    restoreBytes(*restored, stateBytesOf(*processor));
    auto fromState = pdModuleNamed(*restored, "Pd");
    ASSERT_NE(fromState, nullptr);
    expectSameModule(*fromState, *original, restored->getGraph());
    EXPECT_EQ(fromState->getStatusText(), "Ready");
}

// Every example patch Pure Data's documentation ships, as real-world patch text: tabs, escapes, long lines,
// non-ASCII bytes and data structures.
TEST_F(PdPatchSavedState, EveryDocumentationPatchSurvivesAPatchFileAndAProjectStateByteForByte)
{
    std::vector<juce::File> patches;
    for (const auto* folderName : { "2.control.examples", "3.audio.examples", "4.data.structures" })
        for (const auto& entry : juce::RangedDirectoryIterator(
                 juce::File("/usr/share/puredata/doc").getChildFile(folderName), false, "*.pd"))
            patches.push_back(entry.getFile());
    // Without this floor, a machine lacking the documentation would run the loop below zero times
    // and pass.
    ASSERT_GT(patches.size(), 100u) << "the puredata-doc package is missing";

    auto processor = makeProcessor();
    // One module takes every patch in turn and the same file is saved over, so text left from the
    // previous patch would show up as a mismatch.
    auto module = std::dynamic_pointer_cast<PdPatchProcessor>(addModule(processor->getGraph(), "PdPatchProcessor", "Pd"));
    ASSERT_NE(module, nullptr);
    const auto file = folder.get().getChildFile("doc.p00tch");
    for (const auto& patch : patches)
    {
        SCOPED_TRACE(patch.getFullPathName());
        juce::MemoryBlock bytes;
        ASSERT_TRUE(patch.loadFileAsData(bytes));
        // Built from the raw bytes and their count, so neither a zero byte nor a text decoding can
        // change what the later comparisons expect.
        const std::string text(static_cast<const char*>(bytes.getData()), bytes.getSize());
        ASSERT_TRUE(module->applyPatchAndManifest(text, module->getManifestText(), false));
        // Checked before anything is saved, so that a later mismatch points to saving or loading
        // and not to the apply.
        ASSERT_EQ(module->getPatchText(), text);

        ASSERT_TRUE(processor->savePreset(file));
        auto loaded = makeProcessor();
        // The patch file is read back as decoded text, so bytes that are not valid UTF-8 survive
        // only if they were saved in a form that decoding leaves alone.
        ASSERT_TRUE(loaded->loadPatchFile(file.loadFileAsString(), file)) << loaded->getLastLoadError();
        EXPECT_EQ(pdModuleNamed(*loaded, "Pd")->getPatchText(), text);

        auto restored = makeProcessor();
        restoreBytes(*restored, stateBytesOf(*processor));
        EXPECT_EQ(pdModuleNamed(*restored, "Pd")->getPatchText(), text);
    }
}

} // namespace
