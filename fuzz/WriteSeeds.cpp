// Writes the harnesses' seed inputs: what the project itself writes from a few patches (the base patch of the
// harnesses, the hidden init patch, a patch holding a module of every type with a host-automation binding),
// in every form a harness reads. Usage: quillmere_fuzz_seeds OUTPUT_FOLDER; one subfolder per harness, named
// after it.

#include "ProcessorRig.h"

#include "graphcore/Graph.h"
#include "plugin/ProcessorStateHelpers.h"
#include "presets/FactoryPresets.h"
#include "processors/control/HostAutomationSourceProcessor.h"
#include "serialization/GraphStateJson.h"

#include <cstdio>
#include <memory>
#include <vector>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;

namespace
{
class SeedFolder
{
public:
    SeedFolder(const juce::File& root, const char* harness) : folder(root.getChildFile(harness))
    {
        QUILLMERE_FUZZ_CHECK(folder.createDirectory().wasOk(), "the seed folder can be made");
    }

    void write(const juce::String& name, const void* data, std::size_t size) const
    {
        QUILLMERE_FUZZ_CHECK(folder.getChildFile(name).replaceWithData(data, size), "a seed can be written");
    }

    void write(const juce::String& name, const juce::String& text) const
    {
        write(name, text.toRawUTF8(), text.getNumBytesAsUTF8());
    }

    void write(const juce::String& name, const juce::MemoryBlock& bytes) const
    {
        write(name, bytes.getData(), bytes.getSize());
    }

    // The front-panel and variants harness reads its form from a first selector byte.
    void writeSelected(const juce::String& name, std::uint8_t selector, const juce::MemoryBlock& bytes) const
    {
        juce::MemoryBlock selected(&selector, 1);
        selected.append(bytes.getData(), bytes.getSize());
        write(name, selected);
    }

private:
    juce::File folder;
};

juce::MemoryBlock jsonBytes(const juce::var& value)
{
    const auto text = juce::JSON::toString(value, true, 15);
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::MemoryBlock treeBytes(const juce::ValueTree& tree) { return Tests::bytesOfTree(tree); }

void writeSeedsOf(Plugin::AudioPluginAudioProcessor& processor, const juce::String& name, const juce::File& root,
                  const juce::File& scratch)
{
    using namespace Serialization;
    const auto state = Tests::stateBytesOf(processor);
    SeedFolder(root, "fuzz_project_state").write(name + ".bin", state);
    SeedFolder(root, "fuzz_project_state_tree").write(name + ".bin", state);

    // A patch saved for the first time gets a random uuid, which would make every run's seeds differ.
    if (auto& metadata = processor.getPatchDocument().metadata; metadata.patchUuid.isEmpty())
        metadata.patchUuid = juce::String::repeatedString("0", 31) + "1";
    QUILLMERE_FUZZ_CHECK(processor.savePreset(scratch), "the patch saves");
    SeedFolder(root, "fuzz_patch_file").write(name + ".p00tch", scratch.loadFileAsString());

    const auto graphText = serializeGraphToJsonText(&processor.getGraph(), &processor.getNodeEditorStates(),
                                                    processor.getEngineSettings());
    SeedFolder(root, "fuzz_graph_state").write(name + ".json", graphText);

    const auto& document = processor.getPatchDocument();
    const auto panelTree = document.frontPanel.toValueTree();
    const auto variantsTree = patchVariantsToValueTree(document.variants);
    const SeedFolder panels(root, "fuzz_panel_variants");
    panels.writeSelected(name + "-panel.json", 0, jsonBytes(document.frontPanel.toVar()));
    panels.writeSelected(name + "-panel.bin", 1, treeBytes(panelTree));
    panels.writeSelected(name + "-variants.json", 2, jsonBytes(patchVariantsToVar(document.variants)));
    panels.writeSelected(name + "-variants.bin", 3, treeBytes(variantsTree));
    panels.writeSelected(name + "-panel-tree.json", 4, jsonBytes(valueTreeToVar(panelTree)));
    panels.writeSelected(name + "-variants-tree.json", 5, jsonBytes(valueTreeToVar(variantsTree)));
}

// Binds the first host-automation source to a slot and a MIDI controller, so that a state carries bindings.
void bindFirstAutomationSource(GraphCore::Graph& graph)
{
    std::vector<std::shared_ptr<GraphCore::NodeProcessor>> modules;
    {
        std::lock_guard lock(graph.mutex);
        for (const auto& [id, module] : graph.nodes)
            modules.push_back(module);
    }
    for (const auto& module : modules)
        if (auto* source = dynamic_cast<Host::HostAutomationSourceProcessor*>(module.get()))
        {
            source->restoreAutomationSlotIndex(5);
            source->setMidiBinding(Host::MidiBindingControlChange, 1, 74, GraphCore::ParameterChangeUser);
            return;
        }
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const juce::File root { juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]) };
    // The same seeds from run to run, so that a fuzzing run with a fixed seed starts from the same inputs.
    GraphCore::Graph::drawReproducibleIds();
    auto& rig = Fuzz::ProcessorRig::get();
    const auto scratch = rig.scratchFile("seed.p00tch");

    auto base = rig.makeProcessor();
    QUILLMERE_FUZZ_CHECK(base->loadPatchFile(Fuzz::basePatchText, {}), "the base patch loads");
    writeSeedsOf(*base, "base", root, scratch);

    auto init = rig.makeProcessor();
    writeSeedsOf(*init, "init", root, scratch);

    juce::MemoryBlock everyModule;
    QUILLMERE_FUZZ_CHECK(juce::File(QUILLMERE_EVERY_MODULE_STATE).loadFileAsData(everyModule),
                         "the every-module state of the tests is there");
    auto all = rig.makeProcessor();
    Tests::restoreBytes(*all, everyModule);
    QUILLMERE_FUZZ_CHECK(all->takePendingLoadReport().isEmpty(), "the every-module state restores whole");
    bindFirstAutomationSource(all->getGraph());
    writeSeedsOf(*all, "every-module", root, scratch);
    return 0;
}
