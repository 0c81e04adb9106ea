/*
 * Saves patches to disk and loads them back through whole processor instances, inside a folder
 * that the fixture supplies. The usual path is to edit a graph, write it with savePreset, feed the
 * file's text to loadPatchFile in the same or another instance, and compare the graph, current
 * file, dirty flags, error text and load report. The failure tests record the state first and then
 * expect it unchanged. Where pending compile requests are checked, the compile worker is stopped
 * beforehand, because a running worker could take a request before the test reads it.
 */
#include "plugin/ProjectStateTestSupport.h"
#include "support/RawText.h"

#include "serialization/GraphStateJson.h"
#include "serialization/VariantOperations.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Tests;
using Plugin::AudioPluginAudioProcessor;
using Vostrelle::GraphCore::ParameterChangeUser;

namespace
{

// Gives the names in the order the object holds them, which for parsed JSON is the order in the
// text, so a test can check the member order of a file. A value that is not an object yields an
// empty list.
std::vector<juce::String> memberNames(const juce::var& object)
{
    std::vector<juce::String> names;
    if (auto* dynamic = object.getDynamicObject())
        for (const auto& property : dynamic->getProperties())
            names.push_back(property.name.toString());
    return names;
}

// Reads the parameter's stored value, not rendered audio. A missing module records a failure and
// returns 0 instead of dereferencing null; since 0 dB is also a possible gain, the recorded
// failure is what tells the two apart.
float gainOf(AudioPluginAudioProcessor& processor, const std::string& name = "Gain1")
{
    const auto module = findModuleNamed(processor.getGraph(), name);
    EXPECT_NE(module, nullptr) << name;
    return module == nullptr ? 0.0f : module->parameters.find("gain")->value;
}

// Holds the graph's mutex while walking the map and sorts the result, so that two snapshots can be
// compared with == whatever order the map iterates in.
std::vector<uuids::uuid> moduleIds(Vostrelle::GraphCore::Graph& graph)
{
    std::lock_guard lock(graph.mutex);
    std::vector<uuids::uuid> ids;
    for (const auto& [id, module] : graph.nodes)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Makes a folder unwritable for the duration of a test. Root writes wherever it likes, so for root the
// process gives up its effective user for the time being; the private folder above must then be
// passable for that user.
class UnwritableFolder
{
public:
    // The order matters: both chmod calls come before seteuid, because the reduced user does not
    // own these folders and could not change them. Mode 0711 lets that user pass through the root
    // folder without listing it. Only the effective user changes; the real one stays root, which
    // is what lets the destructor switch back.
    UnwritableFolder(const juce::File& privateRoot, const juce::File& folder) : root(privateRoot), target(folder)
    {
        ::chmod(target.getFullPathName().toRawUTF8(), 0555);
        if (::geteuid() == 0)
        {
            ::chmod(root.getFullPathName().toRawUTF8(), 0711);
            dropped = ::seteuid(65534) == 0;
        }
    }

    // Takes root back before the chmod calls, which need it. The modes set here are fixed values,
    // 0755 and 0700, not the ones found at construction.
    ~UnwritableFolder()
    {
        if (dropped)
            (void) ::seteuid(0);
        ::chmod(target.getFullPathName().toRawUTF8(), 0755);
        ::chmod(root.getFullPathName().toRawUTF8(), 0700);
    }

    // AT_EACCESS makes the check use the effective user. A plain access() would ask for the real
    // user, which is still root after seteuid, and would report the folder as writable.
    bool isUnwritable() const
    {
        return ::faccessat(AT_FDCWD, target.getFullPathName().toRawUTF8(), W_OK, AT_EACCESS) != 0;
    }

private:
    juce::File root;
    juce::File target;
    // Stays false when the process is not root or when seteuid failed; the destructor then leaves
    // the user id alone.
    bool dropped = false;
};

using PatchFiles = ProjectStateFixture;

// Nothing is loaded by hand here, so the modules, cables and metadata come from construction
// alone. The init patch must leave no trace of a load: no file path, no error, no report and
// neither dirty flag set.
TEST_F(PatchFiles, ANewInstanceStartsFromTheHiddenInitPatch)
{
    auto processor = makeProcessor();
    auto& graph = processor->getGraph();
    EXPECT_EQ(graph.nodes.size(), 4u);
    EXPECT_EQ(graph.edges.size(), 2u);
    for (const auto* name : { "AIn1", "AIn2", "AOut1", "AOut2" })
        EXPECT_NE(findModuleNamed(graph, name), nullptr) << name;
    EXPECT_EQ(processor->getCurrentPatchFile(), "");
    EXPECT_EQ(processor->getLastLoadError(), "");
    EXPECT_EQ(processor->takePendingLoadReport(), "");
    EXPECT_EQ(processor->getPatchDocument().metadata.patchId, "vo.quillmere.factory.init");
    EXPECT_EQ(processor->getPatchDocument().metadata.title, "Init");
    EXPECT_EQ(processor->getVariantRuntime().active, "Default");
    EXPECT_FALSE(processor->isStructureDirty());
    EXPECT_FALSE(processor->isValueDirty());
    // The graph size the init patch remembers reaches the editor's slot.
    EXPECT_EQ(processor->getEditorViewRecord().sizes.load(Serialization::editorViewModeEditGraph),
              (Serialization::EditorViewSize { 1400, 900 }));
}

TEST_F(PatchFiles, ASavedPatchIsOneUtf8LineWithItsMembersInOrderAndAStableUuid)
{
    auto processor = makeProcessor();
    insertGain(processor->getGraph(), -6.0f);
    // With the uuid emptied, the first save has to supply one. The second save below must then
    // write the same value again.
    processor->getPatchDocument().metadata.patchUuid = {};
    // The bytes c3 bc form one non-ASCII letter in UTF-8, so the title comes back equal only if
    // the file is written and read as UTF-8.
    processor->getPatchDocument().metadata.title = juce::CharPointer_UTF8("Gr\xc3\xbcn");
    processor->getEditorViewRecord().sizes.exchange(Serialization::editorViewModeLayout, 640, 480);
    ASSERT_TRUE(processor->isStructureDirty());

    const auto target = folder.get().getChildFile("My_Patch.p00tch");
    ASSERT_TRUE(processor->savePreset(target));

    EXPECT_EQ(processor->getCurrentPatchFile(), target.getFullPathName());
    EXPECT_FALSE(processor->isStructureDirty());
    EXPECT_FALSE(processor->isValueDirty());

    juce::MemoryBlock raw;
    ASSERT_TRUE(target.loadFileAsData(raw));
    const auto* bytes = static_cast<const std::uint8_t*>(raw.getData());
    ASSERT_GT(raw.getSize(), 3u);
    EXPECT_FALSE(bytes[0] == 0xef && bytes[1] == 0xbb && bytes[2] == 0xbf) << "no byte-order mark";
    for (std::size_t i = 0; i < raw.getSize(); ++i)
        ASSERT_TRUE(bytes[i] != '\n' && bytes[i] != '\r') << "one line: byte " << i;
    const auto text = juce::String::fromUTF8(static_cast<const char*>(raw.getData()), static_cast<int>(raw.getSize()));

    const auto root = juce::JSON::parse(text);
    const auto names = memberNames(root);
    ASSERT_GE(names.size(), 6u);
    EXPECT_EQ(names.front(), "type");
    const std::vector<juce::String> documentKeys { "metadata", "frontPanel", "editorViewSizes", "variants" };
    // The size check above keeps end() - 4 inside the vector. Six names are "type" in front, these
    // four at the end and at least one graph member in between.
    EXPECT_EQ(std::vector<juce::String>(names.end() - 4, names.end()), documentKeys);
    EXPECT_TRUE(Serialization::isGraphStateObject(root));
    EXPECT_EQ(root["editorViewSizes"]["layoutWidth"].toString(), "640");
    EXPECT_EQ(root["metadata"]["title"].toString(), juce::String(juce::CharPointer_UTF8("Gr\xc3\xbcn")));

    const auto uuid = root["metadata"]["patchUuid"].toString();
    EXPECT_EQ(uuid.length(), 32);
    EXPECT_TRUE(uuid.containsOnly("0123456789abcdef")) << uuid;
    // The new uuid is also written back into the live document; without that, the next save would
    // have to make up another one.
    EXPECT_EQ(processor->getPatchDocument().metadata.patchUuid, uuid);

    ASSERT_TRUE(processor->savePreset(target));
    juce::MemoryBlock again;
    ASSERT_TRUE(target.loadFileAsData(again));
    EXPECT_EQ(juce::JSON::parse(again.toString())["metadata"]["patchUuid"].toString(), uuid);
    EXPECT_EQ(folder.get().getNumberOfChildFiles(juce::File::findFiles, "*"), 1) << "no temporary file is left";
}

TEST_F(PatchFiles, ASavedPatchLoadsBackIntoAnotherInstance)
{
    auto original = makeProcessor();
    insertGain(original->getGraph(), -6.0f);
    const auto target = folder.get().getChildFile("Round_Trip.p00tch");
    ASSERT_TRUE(original->savePreset(target));

    auto loaded = makeProcessor();
    // With the worker stopped and nothing pending, the requests read after the load are exactly
    // those the load raised.
    stopWorkerWithNothingPending(*loaded);
    struct Edit : juce::UndoableAction
    {
        // Must return true: UndoManager discards an action whose perform fails, and canUndo would
        // then be false before the load had done anything.
        bool perform() override { return true; }
        bool undo() override { return true; }
    };
    // UndoManager takes ownership of the action. It stands for an edit to the old graph, which
    // must no longer be undoable once another patch is in place.
    loaded->getParameterUndoManager().perform(new Edit());
    const auto reloadBefore = loaded->getStructureRevision();

    ASSERT_TRUE(loaded->loadPatchFile(target.loadFileAsString(), target)) << loaded->getLastLoadError();

    EXPECT_FLOAT_EQ(gainOf(*loaded), -6.0f);
    // The four modules of the init patch plus the inserted gain.
    EXPECT_EQ(loaded->getGraph().nodes.size(), 5u);
    EXPECT_EQ(loaded->getCurrentPatchFile(), target.getFullPathName());
    EXPECT_EQ(loaded->getLastLoadError(), "");
    EXPECT_EQ(loaded->getCompileWorker().pendingRequests(), std::uint32_t(Engine::CompileEverything));
    EXPECT_FALSE(loaded->getParameterUndoManager().canUndo());
    EXPECT_GT(loaded->getStructureRevision(), reloadBefore);
    EXPECT_EQ(loaded->getPatchDocument().metadata.patchUuid, original->getPatchDocument().metadata.patchUuid);
}

TEST_F(PatchFiles, ALoadThatRestoresPartOfItsGraphSucceedsAndLeavesAReport)
{
    auto processor = makeProcessor();
    // The first module has a type that cannot be created and the second is a valid gain, so part
    // of the graph can be restored. That counts as success: the error stays empty and the loss
    // goes into the report.
    const juce::String text { R"({"type": "GraphState", "version": 1, "nodes": [)"
                              R"({"type": "NoSuchProcessor", "name": "Ghost"}, {"type": "GainProcessor", "name": "Level"}],)"
                              R"( "edges": [], "metadata": {"title": "Partial"}})" };

    ASSERT_TRUE(processor->loadPatchFile(text, {}));

    EXPECT_EQ(processor->getLastLoadError(), "");
    EXPECT_NE(findModuleNamed(processor->getGraph(), "Level"), nullptr);
    EXPECT_EQ(processor->getPatchDocument().metadata.title, "Partial");
    const auto report = processor->takePendingLoadReport();
    EXPECT_TRUE(report.contains("Partial")) << report;
    EXPECT_TRUE(report.contains("NoSuchProcessor")) << report;
    EXPECT_EQ(processor->takePendingLoadReport(), "") << "taken once";
}

TEST_F(PatchFiles, AFailedLoadKeepsEverythingAndSaysWhy)
{
    auto processor = makeProcessor();
    insertGain(processor->getGraph(), -9.0f);
    const auto target = folder.get().getChildFile("Kept.p00tch");
    ASSERT_TRUE(processor->savePreset(target));
    // Taken after a successful save, so there is a current file, a title and a gain of -9 that a
    // failed load could wrongly replace.
    const auto idsBefore = moduleIds(processor->getGraph());
    const auto titleBefore = processor->getPatchDocument().metadata.title;

    auto& worker = processor->getCompileWorker();
    stopWorkerWithNothingPending(*processor);

    // What the graph loader reports for a text, read as a factory patch (no file, no title).
    const auto reportFor = [](const juce::String& text) {
        // A scratch graph keeps the calculation of the expected text away from the processor's own
        // graph, which must stay unchanged through this test.
        Vostrelle::GraphCore::Graph scratch;
        Vostrelle::GraphCore::NodeEditorStateMap states;
        Vostrelle::GraphCore::GraphSettings settings;
        return Serialization::loadPatchGraphText(text, &scratch, &states, settings,
                                                 Serialization::GraphRestoreSource::FactoryPreset, "Factory preset",
                                                 "Patch")
            .toText();
    };

    struct Case
    {
        juce::String text;
        juce::String error;
    };
    const auto dataText = [](const char* name) {
        // Read as bytes, because loadFileAsString would decode the contents first and could alter
        // the malformed text before the loader sees it.
        juce::MemoryBlock bytes;
        EXPECT_TRUE(juce::File(QUILLMERE_PLUGIN_TEST_DATA).getChildFile(name).loadFileAsData(bytes));
        return rawText(bytes);
    };
    // Both made the patch-file split or the graph loader read past the text or overflow an integer.
    const auto cutOff = dataText("utf8-truncated-tail.p00tch");
    const auto longInteger = dataText("long-integer.p00tch");
    // The empty text has a fixed message of its own; the others expect the loader's text word for
    // word. The last case wraps its graph in a "graph" member, and its expected error is computed
    // from the inner object alone, so the wrapper must make no difference to the report.
    const std::vector<Case> cases {
        { "", "The patch file is empty." },
        { cutOff, reportFor(cutOff) },
        { longInteger, reportFor(longInteger) },
        { "this is not JSON", reportFor("this is not JSON") },
        { "[1, 2, 3]", reportFor("[1, 2, 3]") },
        { R"({"nodes": 5, "edges": []})", reportFor(R"({"nodes": 5, "edges": []})") },
        { R"({"graph": {"nodes": [{"type": "GainProcessor"}], "edges": "x"}})",
          reportFor(R"({"nodes": [{"type": "GainProcessor"}], "edges": "x"})") },
    };
    // These two checks pin the wording itself. Comparing with reportFor alone would also pass if
    // the loader gave some unrelated error for both files.
    EXPECT_TRUE(reportFor(cutOff).contains("The patch file is not UTF-8 text."));
    EXPECT_TRUE(reportFor(longInteger).contains("The patch file holds a number too large to be read."));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text.toStdString());
        // An empty expected text would match a load that failed without giving a reason.
        ASSERT_TRUE(c.error.isNotEmpty());
        // Gives the load a pending request to drop, so its return can be checked at the end of the
        // round. The revision is read after this call so that the comparison covers the load
        // alone.
        processor->requestCompile(Engine::CompileHostBindings);
        const auto revision = processor->getGraphRevision();

        EXPECT_FALSE(processor->loadPatchFile(c.text, {}));

        EXPECT_EQ(processor->getLastLoadError(), c.error);
        EXPECT_EQ(moduleIds(processor->getGraph()), idsBefore);
        EXPECT_FLOAT_EQ(gainOf(*processor), -9.0f);
        EXPECT_EQ(processor->getCurrentPatchFile(), target.getFullPathName());
        EXPECT_EQ(processor->getPatchDocument().metadata.title, titleBefore);
        EXPECT_EQ(processor->getGraphRevision(), revision);
        EXPECT_FALSE(processor->isRestoring());
        // The pending request the load had to drop is raised again.
        EXPECT_EQ(worker.pendingRequests(), std::uint32_t(Engine::CompileHostBindings));
        EXPECT_EQ(processor->takePendingLoadReport(), "");
    }
}

TEST_F(PatchFiles, ASaveThatCannotWriteFailsAndLeavesTheOldFile)
{
    auto processor = makeProcessor();

    // A folder that does not exist.
    const auto missing = folder.get().getChildFile("missing/Nowhere.p00tch");
    insertGain(processor->getGraph(), -6.0f);
    // The save must not create the missing parent folder. The current file stays empty and the
    // graph stays dirty, as nothing reached the disk.
    EXPECT_FALSE(processor->savePreset(missing));
    EXPECT_FALSE(missing.exists());
    EXPECT_FALSE(missing.getParentDirectory().exists());
    EXPECT_EQ(processor->getCurrentPatchFile(), "");
    EXPECT_TRUE(processor->isStructureDirty());

    // A second save over a file that became unwritable: the target is still the current file, so only the
    // result can tell the failure apart from a success.
    const auto locked = folder.get().getChildFile("locked");
    ASSERT_TRUE(locked.createDirectory().wasOk());
    const auto target = locked.getChildFile("Patch.p00tch");
    ASSERT_TRUE(processor->savePreset(target));
    juce::MemoryBlock before;
    ASSERT_TRUE(target.loadFileAsData(before));

    auto gain = findModuleNamed(processor->getGraph(), "Gain1");
    // The first save cleared the dirty flags, so this edit is what sets the value flag again; it
    // must survive the failed save.
    gain->setParameterFloat(gain->parameters.find("gain"), -20.0f, ParameterChangeUser);
    ASSERT_TRUE(processor->isValueDirty());
    {
        // The folder loses its write permission, but a non-root owner could still open the
        // existing file for writing. The expected failure therefore rests on the save having to
        // create a file in that folder. The inner scope ends the guard before the file is read
        // back and the folder is counted.
        UnwritableFolder guard(folder.get(), locked);
        // Without this check, a system that ignores the mode bits would let the save succeed and
        // the fault would seem to lie in savePreset.
        ASSERT_TRUE(guard.isUnwritable());
        EXPECT_FALSE(processor->savePreset(target));
    }
    EXPECT_EQ(processor->getCurrentPatchFile(), target.getFullPathName());
    EXPECT_TRUE(processor->isValueDirty());
    juce::MemoryBlock after;
    ASSERT_TRUE(target.loadFileAsData(after));
    EXPECT_EQ(after, before);
    EXPECT_EQ(locked.getNumberOfChildFiles(juce::File::findFiles, "*"), 1) << "no temporary file is left";
}

TEST_F(PatchFiles, TheInitPresetBringsBackTheInitPatch)
{
    auto processor = makeProcessor();
    insertGain(processor->getGraph(), -6.0f);
    // Sets a current file, so the empty path expected below shows that loading the init preset
    // cleared it.
    ASSERT_TRUE(processor->savePreset(folder.get().getChildFile("Before.p00tch")));

    ASSERT_TRUE(processor->loadFactoryInitPreset());

    EXPECT_EQ(processor->getGraph().nodes.size(), 4u);
    EXPECT_EQ(findModuleNamed(processor->getGraph(), "Gain1"), nullptr);
    EXPECT_EQ(processor->getCurrentPatchFile(), "");
    EXPECT_EQ(processor->getPatchDocument().metadata.title, "Init");
}

TEST_F(PatchFiles, TheStartupVariantIsAppliedAndASaveKeepsTheBaseValuesInTheGraph)
{
    auto original = makeProcessor();
    auto gain = insertGain(original->getGraph(), -6.0f);
    Serialization::VariantScopeEntry entry;
    entry.uuid = gain->uuid;
    entry.name = "Gain1";
    // Three different values keep the sources apart: -6 in the graph, -1 in the variant and,
    // later, -2 from an edit.
    entry.values["gain"] = -1.0;
    Serialization::PatchVariant loud;
    loud.name = "Loud";
    loud.modules.entries.push_back(entry);
    Serialization::PatchVariant quiet;
    quiet.name = "Quiet";
    // No startup variant is named here; the load below ends with "Loud" active, the first in the
    // list.
    original->getPatchDocument().variants.variants = { loud, quiet };
    const auto target = folder.get().getChildFile("Variants.p00tch");
    ASSERT_TRUE(original->savePreset(target));

    auto loaded = makeProcessor();
    ASSERT_TRUE(loaded->loadPatchFile(target.loadFileAsString(), target)) << loaded->getLastLoadError();
    EXPECT_EQ(loaded->getVariantRuntime().active, "Loud");
    EXPECT_FLOAT_EQ(gainOf(*loaded), -1.0f);
    auto loadedGain = findModuleNamed(loaded->getGraph(), "Gain1");
    const auto& variants = loaded->getPatchDocument().variants;
    // The load has replaced the live gain with -1, so the graph's own -6 must be held in the
    // default state, or a later save would have no base value to write.
    const auto* base = Serialization::findStoredValue(variants.defaultState, loadedGain->uuid, "gain");
    ASSERT_NE(base, nullptr) << "the default was captured before the startup variant was applied";
    EXPECT_DOUBLE_EQ(static_cast<double>(*base), -6.0);

    // An edit while "Loud" is active goes into the variant; the file's graph keeps the base value.
    loadedGain->setParameterFloat(loadedGain->parameters.find("gain"), -2.0f, ParameterChangeUser);
    const auto resaved = folder.get().getChildFile("Resaved.p00tch");
    ASSERT_TRUE(loaded->savePreset(resaved));
    const auto contents = Serialization::parsePatchFileText(resaved.loadFileAsString(), resaved);
    const auto root = juce::JSON::parse(contents.graphText);
    // If no node is called Gain1, this stays 0 and the comparison with -6 fails.
    double storedGain = 0.0;
    for (const auto& node : *root["nodes"].getArray())
        if (node["name"].toString() == "Gain1")
            storedGain = static_cast<double>(node["params"]["gain"]);
    // The live gain is -2 at the time of the save, yet the graph in the file gets -6 and the
    // "Loud" entry gets -2. Writing -2 into both would lose the base value.
    EXPECT_DOUBLE_EQ(storedGain, -6.0);
    ASSERT_EQ(contents.document.variants.variants.size(), 2u);
    const auto& savedLoud = contents.document.variants.variants.front();
    EXPECT_EQ(savedLoud.name, "Loud");
    const auto* stored = savedLoud.modules.findModuleByName("Gain1");
    ASSERT_NE(stored, nullptr);
    EXPECT_DOUBLE_EQ(static_cast<double>(stored->values.at("gain")), -2.0);
}

TEST_F(PatchFiles, ViewSizesFollowTheLoadedPatchOrTheAutoFitPreference)
{
    // A patch that remembers no view size.
    auto source = makeProcessor();
    // The size is held in two places, the document and the live slot that the init patch filled
    // with 1400 x 900. Both are emptied so that the saved file has no size to carry.
    source->getPatchDocument().editorViewSizes = {};
    source->getEditorViewRecord().sizes.clear(Serialization::editorViewModeEditGraph);
    const auto bare = folder.get().getChildFile("Bare.p00tch");
    ASSERT_TRUE(source->savePreset(bare));
    // The init patch remembers only a graph size.
    const auto initText = [&] {
        // Reuses the same instance, which is fine because Bare.p00tch is already on disk.
        source->loadFactoryInitPreset();
        const auto file = folder.get().getChildFile("Init.p00tch");
        EXPECT_TRUE(source->savePreset(file));
        return file.loadFileAsString();
    }();

    struct Case
    {
        const char* label;
        bool autoFit;
        juce::String text;
        Serialization::EditorViewSize operate, layout, graph, presets;
    };
    const Serialization::EditorViewSize unset {};
    const Serialization::EditorViewSize kept { 500, 400 };
    // With auto-fit on and no sizes in the patch, the operate and layout slots are emptied and the
    // other two keep 500 x 400. With auto-fit off, the four slots stay as they were. A patch with
    // just a graph size empties operate and layout even with auto-fit off, sets the graph slot to
    // 1400 x 900 and leaves the preset browser alone.
    const std::vector<Case> cases {
        { "no sizes, auto-fit on", true, bare.loadFileAsString(), unset, unset, kept, kept },
        { "no sizes, auto-fit off", false, bare.loadFileAsString(), kept, kept, kept, kept },
        { "graph size only", false, initText, unset, unset, { 1400, 900 }, kept },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        auto processor = makeProcessor();
        auto preferences = processor->getPreferences();
        preferences.autoFitFrontPanelEditor = c.autoFit;
        processor->applyUserPreferences(preferences);
        auto& slots = processor->getEditorViewRecord().sizes;
        // Fills the four slots with a size found in neither patch, so that kept, emptied and
        // replaced slots can be told apart after the load.
        for (int mode = 0; mode < 4; ++mode)
            slots.exchange(mode, kept.width, kept.height);

        ASSERT_TRUE(processor->loadPatchFile(c.text, {})) << processor->getLastLoadError();

        EXPECT_EQ(slots.load(Serialization::editorViewModeOperate), c.operate);
        EXPECT_EQ(slots.load(Serialization::editorViewModeLayout), c.layout);
        EXPECT_EQ(slots.load(Serialization::editorViewModeEditGraph), c.graph);
        EXPECT_EQ(slots.load(Serialization::editorViewModePresetBrowser), c.presets);
    }
}

} // namespace
