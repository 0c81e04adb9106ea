// Submodule files: inserting one (or a patch's graph) as a new submodule of the level shown, the reports of a
// repaired or refused file, and writing the level shown or the selected submodule back to a file.

#include "EditorWindowTestSupport.h"

#include "presets/FactoryPresets.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/GraphStateJson.h"

#include <gtest/gtest.h>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Processors::SubmoduleProcessor;

// Each test starts with an open editor, builds submodules or files with these helpers, drives the
// editor's insert, drop, load or save, and then checks the graph, the view, the dialog shown or
// the file on disk. Files go in the fixture's test folder.
class SubmoduleFiles : public EditorWindowFixture
{
protected:
    // The base sets up first, since opening the editor here builds on the fixture's own state;
    // tests can then use `editor` and `view()` straight away.
    void SetUp() override
    {
        EditorWindowFixture::SetUp();
        openEditor();
    }

    // Goes straight into the given graph, not through the view, so it works at any nesting level,
    // such as inside another submodule's graph.
    std::shared_ptr<SubmoduleProcessor> addSubmodule(GraphCore::Graph& into, const std::string& label)
    {
        auto module = std::dynamic_pointer_cast<SubmoduleProcessor>(GraphCore::createProcessorByType(&into, "SubmoduleProcessor"));
        EXPECT_NE(module, nullptr);
        module->submoduleName = label;
        into.addNode(module);
        return module;
    }

    // Added through the view, which gives it a node component.
    std::shared_ptr<SubmoduleProcessor> addShownSubmodule(const std::string& label)
    {
        auto module = std::dynamic_pointer_cast<SubmoduleProcessor>(GraphCore::createProcessorByType(&graph(), "SubmoduleProcessor"));
        module->submoduleName = label;
        view().addNode(module, { 50.0f, 50.0f });
        return module;
    }

    static void addGain(GraphCore::Graph& into)
    {
        auto gain = GraphCore::createProcessorByType(&into, "GainProcessor");
        ASSERT_NE(gain, nullptr);
        into.addNode(gain);
    }

    // A submodule file holding one gain module, written under `name` in the test folder.
    juce::File gainSubmoduleFile(const juce::String& name)
    {
        // A throwaway submodule in the patch supplies a real nested graph, with its editor states
        // and settings, to serialize.
        auto holder = addSubmodule(graph(), "Holder");
        addGain(holder->nestedGraph);
        const auto text = Serialization::serializeGraphToJsonText(&holder->nestedGraph, &holder->nodeEditorStates,
                                                                  holder->settings);
        // Taken out again so that a test's `moduleCount()` read after this call does not include
        // the holder.
        graph().removeNode(holder->uuid);
        const auto file = folder.get().getChildFile(name);
        EXPECT_TRUE(file.replaceWithText(text));
        return file;
    }

    // Null both when the id is not in the graph and when the module under it is not a submodule,
    // so a null result after an undo means the insert is gone. The graph's mutex is held for the
    // lookup.
    std::shared_ptr<SubmoduleProcessor> submoduleById(GraphCore::Graph& in, const uuids::uuid& id)
    {
        std::lock_guard lock(in.mutex);
        const auto found = in.nodes.find(id);
        return found != in.nodes.end() ? std::dynamic_pointer_cast<SubmoduleProcessor>(found->second) : nullptr;
    }

    static juce::var parseFile(const juce::File& file) { return juce::JSON::parse(file.loadFileAsString()); }
};

TEST_F(SubmoduleFiles, AFileIsLabelledByItsNameAndEachInsertIsOneAddModuleStep)
{
    const auto file = gainSubmoduleFile("Drum_Bus.subp00tch");
    // Starts from an empty history, so the step description read below can only come from the two
    // inserts.
    processor->getMainUndoManager().clearUndoHistory();
    const auto before = moduleCount();

    // A label of spaces and an empty one both fall back to the file name, without its extension
    // and with the underscore as a space: "Drum_Bus.subp00tch" gives "Drum Bus".
    const auto first = editor->insertSubmoduleFromFile(file.loadFileAsString(), file, "  ");
    const auto second = editor->insertSubmoduleFromFile(file.loadFileAsString(), file, {});
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(moduleCount(), before + 2);
    EXPECT_EQ(shownDialog(), nullptr);

    const auto a = submoduleById(graph(), *first);
    const auto b = submoduleById(graph(), *second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->submoduleName, "Drum Bus");
    EXPECT_EQ(b->submoduleName, "Drum Bus");
    // The label may repeat between submodules, but the module name may not: the second insert
    // keeps "Drum Bus" as its label and gets a different name.
    EXPECT_EQ(a->name, a->makeUniqueName("Drum Bus", a.get()));
    EXPECT_NE(a->name, b->name);
    EXPECT_EQ(a->nestedGraph.nodes.size(), 1u) << "the file's gain";
    EXPECT_NE(view().getNodeComponent(*first), nullptr);

    EXPECT_EQ(processor->getMainUndoManager().getUndoDescription(), "Add Module - Patch");
    // One undo removes the second submodule and leaves the first, which shows that the inserts
    // were not merged into one step.
    view().onUndo();
    EXPECT_EQ(submoduleById(graph(), *second), nullptr);
    EXPECT_NE(submoduleById(graph(), *first), nullptr);
}

TEST_F(SubmoduleFiles, AFullPatchGivesItsGraphOnlyAndAHintNamesIt)
{
    Tests::insertGainOnFirstChannel(graph());
    processor->getPatchDocument().metadata.title = "Whole Patch";
    const auto file = folder.get().getChildFile("whole.p00tch");
    ASSERT_TRUE(processor->savePreset(file));
    // Counted before the insert, because the new submodule adds one to the patch level while its
    // nested graph should match the patch as saved.
    const auto rootModules = moduleCount();
    // Changed after the save so that the two titles differ: had the insert taken the file's
    // document, the title would read "Whole Patch" again.
    processor->getPatchDocument().metadata.title = "Kept";

    // The hint wins over the file name "whole" and loses the spaces around it; the point becomes
    // the new node's position in the graph.
    const auto id = editor->insertSubmoduleFromFile(file.loadFileAsString(), file, " Inner Patch ", juce::Point<float>(30.0f, 40.0f));
    ASSERT_TRUE(id.has_value());
    const auto inserted = submoduleById(graph(), *id);
    EXPECT_EQ(inserted->nestedGraph.nodes.size(), rootModules);
    EXPECT_EQ(inserted->submoduleName, "Inner Patch");
    EXPECT_EQ(processor->getPatchDocument().metadata.title, "Kept") << "the file's document is not taken";
    EXPECT_EQ(view().getNodeComponent(*id)->getGraphPosition(), juce::Point<float>(30.0f, 40.0f));
}

TEST_F(SubmoduleFiles, ARepairedGraphIsInsertedAndReportedARefusedOneAddsNothing)
{
    const auto file = gainSubmoduleFile("odd.subp00tch");
    // Only the module type's name changes, so the text is still a well-formed graph with one type
    // that cannot be created. That is the repaired case: inserted, with a dialog.
    ASSERT_TRUE(file.replaceWithText(file.loadFileAsString().replace("\"GainProcessor\"", "\"NoSuchProcessor\"")));
    const auto before = moduleCount();
    EXPECT_TRUE(editor->insertSubmoduleFromFile(file.loadFileAsString(), file, {}).has_value());
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_EQ(shownDialog()->title, "Patch Loaded with Problems");
    EXPECT_EQ(moduleCount(), before + 1);

    const auto broken = folder.get().getChildFile("broken.subp00tch");
    // Valid JSON, but "nodes" is a number instead of a collection, so there is no graph to repair
    // and the whole file is refused.
    ASSERT_TRUE(broken.replaceWithText("{\"nodes\": 12}"));
    EXPECT_FALSE(editor->insertSubmoduleFromFile(broken.loadFileAsString(), broken, {}).has_value());
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_EQ(shownDialog()->title, "Cannot Load Patch");
    EXPECT_TRUE(shownDialog()->message.startsWith("broken.subp00tch was not loaded."));
    // Still one more than at the start: that one is the repaired insert above, and the refused
    // file added nothing.
    EXPECT_EQ(moduleCount(), before + 1);

    EXPECT_FALSE(editor->insertSubmoduleFromFile({}, broken, {}).has_value()) << "empty text: nothing, silently";
}

TEST_F(SubmoduleFiles, ADroppedFileWithACapitalExtensionIsInsertedLabelledFromItsName)
{
    const auto file = gainSubmoduleFile("Delay_Line.SUBP00TCH");
    const auto before = moduleCount();
    editor->filesDropped({ file.getFullPathName() }, 5, 5);
    settle();
    ASSERT_EQ(moduleCount(), before + 1);
    // A drop hands back no id, so the new submodule is looked for by its label.
    bool found = false;
    for (const auto& [id, module] : graph().nodes)
        if (auto submodule = std::dynamic_pointer_cast<SubmoduleProcessor>(module))
            found |= submodule->submoduleName == "Delay Line";
    EXPECT_TRUE(found);
}

TEST_F(SubmoduleFiles, AFileTooDeepForTheLevelShownIsRefusedAndTheSameFitsAtThePatchLevel)
{
    // A chain of 40 submodules below the patch: its text holds 40 graph levels.
    std::vector<std::shared_ptr<SubmoduleProcessor>> chain { addSubmodule(graph(), "Level") };
    // Each new submodule goes into the nested graph of the last one. The graphs of chain[0] to
    // chain[39] make the 40 levels of the text, the innermost of them empty.
    while (chain.size() < 40)
        chain.push_back(addSubmodule(chain.back()->nestedGraph, "Level"));
    const auto text = Serialization::serializeGraphToJsonText(&chain.front()->nestedGraph, &chain.front()->nodeEditorStates,
                                                              chain.front()->settings);
    const auto before = moduleCount();

    // 30 levels down, the file's 40 levels would end at level 71, past the 64 the compiler flattens.
    for (std::size_t i = 0; i < 30; ++i)
        editor->enterSubmodule(*chain[i]);
    // With the patch as level 1, entering chain[0] shows level 2 and entering chain[29] shows
    // level 31, so the file's levels would run from 32 to 71.
    auto& shown = chain[29]->nestedGraph;
    const auto shownModules = shown.nodes.size();
    EXPECT_FALSE(editor->insertSubmoduleFromFile(text, {}, "Deep").has_value());
    ASSERT_NE(shownDialog(), nullptr);
    EXPECT_EQ(shownDialog()->title, "Cannot Load Patch");
    EXPECT_TRUE(shownDialog()->message.endsWith("The submodule graph is nested too deeply.")) << shownDialog()->message;
    EXPECT_EQ(shown.nodes.size(), shownModules);

    editor->navigateToLevel(0);
    // From the patch level the same file ends at level 41, within the 64, so the refusal depends
    // on where it is inserted and not on the file alone.
    EXPECT_TRUE(editor->insertSubmoduleFromFile(text, {}, "Deep").has_value());
    EXPECT_EQ(moduleCount(), before + 1);
}

TEST_F(SubmoduleFiles, SavingFromInsideWritesOneLineWithMetadataAndTheSelectedOneWithout)
{
    // Added through the view because the save from the patch level below selects its node
    // component.
    auto echo = addShownSubmodule("Echo");
    addGain(echo->nestedGraph);

    editor->enterSubmodule(*echo);
    const auto inside = folder.get().getChildFile("Delay_Line.subp00tch");
    editor->saveSubmoduleTo(inside);
    const auto written = inside.loadFileAsString();
    EXPECT_FALSE(written.containsChar('\n'));
    const auto parsed = juce::JSON::parse(written);
    auto* object = parsed.getDynamicObject();
    ASSERT_NE(object, nullptr);
    const auto& properties = object->getProperties();
    // Seven is the six graph keys checked below plus "metadata", which has to be the last
    // property.
    ASSERT_GE(properties.size(), 7) << written;
    EXPECT_EQ(properties.getName(properties.size() - 1).toString(), "metadata") << "after the graph's own keys";
    for (const auto* key : { "type", "async", "version", "settings", "nodes", "edges" })
        EXPECT_TRUE(object->hasProperty(key)) << key;
    const auto metadata = parsed["metadata"];
    // The title comes from the file name "Delay_Line", not from the submodule's label "Echo".
    EXPECT_EQ(metadata["title"].toString(), "Delay Line");
    EXPECT_EQ(metadata["kind"].toString(), "submodule");
    EXPECT_EQ(metadata["category"].toString(), "submodules");
    EXPECT_EQ(metadata.getDynamicObject()->getProperties().size(), 3);

    editor->navigateToLevel(0);
    view().getNodeComponent(echo->uuid)->selected = true;
    const auto fromRoot = folder.get().getChildFile("Echo.subp00tch");
    editor->saveSubmoduleTo(fromRoot);
    const auto rootParsed = parseFile(fromRoot);
    ASSERT_TRUE(rootParsed.isObject());
    EXPECT_FALSE(rootParsed.getDynamicObject()->hasProperty("metadata"));
    // Compared as text because the two files were parsed separately, and `juce::var` compares
    // objects by identity, not by content.
    EXPECT_EQ(juce::JSON::toString(rootParsed["nodes"]), juce::JSON::toString(parsed["nodes"]));

    // Two selected: nothing. A target that cannot be replaced stays as it was, with nothing left beside it.
    auto other = addShownSubmodule("Other");
    for (const auto& id : { echo->uuid, other->uuid })
        view().getNodeComponent(id)->selected = true;
    const auto two = folder.get().getChildFile("two.subp00tch");
    editor->saveSubmoduleTo(two);
    EXPECT_FALSE(two.exists());

    // Back to a single selected submodule, so that the next save gets as far as its target instead
    // of stopping at the selection.
    view().getNodeComponent(other->uuid)->selected = false;
    const auto occupied = folder.get().getChildFile("occupied.subp00tch");
    // A folder with a file in it stands where the save wants to write, so the target cannot be
    // replaced by a file.
    ASSERT_TRUE(occupied.createDirectory());
    ASSERT_TRUE(occupied.getChildFile("keep.txt").replaceWithText("kept"));
    // Counted once the folder is in place; a temporary file left beside it by the failed save
    // would raise the number.
    const auto siblings = folder.get().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*");
    editor->saveSubmoduleTo(occupied);
    EXPECT_TRUE(occupied.isDirectory());
    EXPECT_EQ(occupied.getChildFile("keep.txt").loadFileAsString(), "kept");
    EXPECT_EQ(folder.get().getNumberOfChildFiles(juce::File::findFilesAndDirectories, "*"), siblings);
}

TEST_F(SubmoduleFiles, AnOpenedSubmoduleFileJoinsThePatchAsAModuleAndTheDialogSaysWhatItIs)
{
    // The factory Mono Crusher, as a user would open a copy of it: under its own extension, and renamed to a
    // patch's. Neither replaces the patch with a graph that has no inputs or outputs.
    const auto text = Presets::loadFactoryPresetTextById("vo.quillmere.factory.mono-crusher");
    ASSERT_TRUE(text.has_value());
    for (const juce::String name : { "mono-crusher.subp00tch", "Mono_Crusher.p00tch" })
    {
        const auto file = folder.get().getChildFile(name);
        ASSERT_TRUE(file.replaceWithText(*text));
        // Read anew for each name, since the file loaded in the first pass stays in the patch as a
        // module.
        const auto before = moduleCount();
        editor->loadPreset(file);
        settle();
        EXPECT_EQ(moduleCount(), before + 1) << name;
        const auto* dialog = shownDialog();
        ASSERT_NE(dialog, nullptr) << name;
        EXPECT_EQ(dialog->title, "Submodule Added");
        EXPECT_TRUE(dialog->message.startsWith(name + " is a submodule")) << dialog->message;
        EXPECT_TRUE(dialog->message.contains("Edit Graph")) << dialog->message;
    }

    // A submodule inserted from the preset browser or the graph says nothing when it loads cleanly.
    const auto file = gainSubmoduleFile("Quiet.subp00tch");
    // The loop's last "Submodule Added" dialog may still be open, and the final check for no
    // dialog would find it.
    if (auto* overlay = view().getDialogOverlay())
        overlay->close(true);
    settle();
    ASSERT_TRUE(editor->insertSubmoduleFromFile(file.loadFileAsString(), file, "Quiet").has_value());
    EXPECT_EQ(shownDialog(), nullptr);
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
