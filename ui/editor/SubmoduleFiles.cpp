// Submodule files: a ".subp00tch" inserted as one new submodule into the level shown, and the level shown (or
// the one submodule selected at the patch level) written back to such a file.

#include "AudioPluginAudioProcessorEditor.h"

#include "graphcore/ModuleRegistry.h"
#include "plugin/PatchSaveValidation.h"
#include "presets/PresetLibraryIndex.h"
#include "serialization/GraphStateJson.h"
#include "serialization/PatchDocument.h"
#include "serialization/SafeTextFile.h"

#include <utility>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr const char* submoduleUnavailableMessage = "The Submodule processor is not available in this build.";
constexpr const char* nestedTooDeeplyMessage = "The submodule graph is nested too deeply.";

bool namesExistingFile(const juce::File& file) { return file.getFullPathName().isNotEmpty() && file.existsAsFile(); }

// Turns "warm_pad.subp00tch" into "warm pad", both for naming an inserted module and for the title
// written on saving.
juce::String titleFromFileName(const juce::File& file)
{
    return file.getFileNameWithoutExtension().replaceCharacter('_', ' ');
}

} // namespace

// Builds the submodule completely, then adds it to the shown graph only if it loaded and fits the
// nesting limit. Returns the new node's id, or nothing on failure. Without a position it lands in
// the middle of the view.
std::optional<uuids::uuid> AudioPluginAudioProcessorEditor::insertSubmoduleFromFile(const juce::String& text,
                                                                                     const juce::File& file,
                                                                                     const juce::String& nameHint,
                                                                                     std::optional<juce::Point<float>> position)
{
    // Taken and cleared before any early return, so a request to explain cannot carry over to a
    // later insert.
    const bool explain = std::exchange(explainNextSubmoduleInsert, false);
    if (graphView == nullptr || graphView->getGraph() == nullptr || text.isEmpty())
        return std::nullopt;
    auto* shown = graphView->getGraph();

    juce::String problem;
    std::shared_ptr<Processors::SubmoduleProcessor> submodule;
    // A missing registry entry, a missing factory, no module or a module of another class all
    // leave "submodule" null, and the branch below reports them with one message.
    if (const auto* entry = GraphCore::findProcessorFactory(Processors::submoduleProcessorTypeId);
        entry != nullptr && entry->factory != nullptr)
        if (auto module = entry->factory(shown))
        {
            module->initialiseNode();
            submodule = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(module);
        }

    if (submodule == nullptr)
        problem = submoduleUnavailableMessage;
    else
    {
        auto& nested = submodule->nestedGraph;
        // The nested graph takes over the rates and dividers of the level it will run in before
        // its contents are loaded.
        nested.sampleRate = shown->sampleRate.load();
        nested.blockSize = shown->blockSize.load();
        nested.modulationDivider = shown->modulationDivider.load();
        nested.automationDivider = shown->automationDivider.load();

        const auto contents = Serialization::parsePatchFileText(text, file);
        // The name comes from the hint, then from an existing file's name, then from the fixed
        // word. A blank hint with "warm_pad.subp00tch" gives "warm pad".
        auto name = nameHint.trim();
        if (name.isEmpty() && namesExistingFile(file))
            name = titleFromFileName(file);
        if (name.isEmpty())
            name = "Submodule";

        const auto report = Serialization::loadPatchGraphText(contents.graphText, &nested, &submodule->nodeEditorStates,
                                                               submodule->settings, Serialization::GraphRestoreSource::Submodule,
                                                               name, name);
        // Problems alone do not stop the insert: if the graph loaded, they are shown after the
        // module has been added.
        if (! report.problems.empty())
            problem = report.toText();

        // The file counts its levels from its own top; placed below the level shown, a deep file could take
        // the patch past what flattening compiles, and the whole patch would fall silent.
        const auto shownPath = graphPathForGraph(shown);
        // The level is the path length plus one: an empty path gives 1, and a graph two steps down
        // gives 3. A graph with no path found is treated as level 1.
        const int shownLevel = shownPath.has_value() ? static_cast<int>(shownPath->size()) + 1 : 1;
        const bool fits = report.loaded && submodule->fitsNestingLimit(shownLevel);
        if (report.loaded && ! fits)
            problem = nestedTooDeeplyMessage;

        if (fits)
        {
            const auto label = name.toStdString();
            // submoduleName keeps the plain label while "name" is made unique, so two inserts of
            // one file can share the first and still differ in the second.
            if (submodule->submoduleName != label)
            {
                submodule->submoduleName = label;
                if (submodule->onStatusChanged)
                    submodule->onStatusChanged();
            }
            submodule->name = submodule->makeUniqueName(label, submodule.get());
            // The pins are built from the loaded ports before the view gets the node, so it is
            // added with its connections points in place.
            submodule->rebuildPinsFromPorts(false);
            // The states of the nodes already shown are stored before the graph gains another one.
            storeNodeEditorStatesIfCurrent();
            // In a view of 800 by 600 the default is the view point 400, 300, converted to graph
            // coordinates so that scrolling and zoom are allowed for.
            const auto at = position.value_or(
                graphView->viewToGraph({ graphView->getWidth() * 0.5f, graphView->getHeight() * 0.5f }));
            const auto id = submodule->uuid;
            graphView->addNode(submodule, at);
            if (explain)
                showSubmoduleAddedDialog(file, juce::String(submodule->name), problem);
            else
                showLoadProblemsDialog(problem);
            return id;
        }
    }

    // Reached when the processor is unavailable, the text did not load or the nesting is too deep.
    // The unfinished submodule is released on return and was never added to the view.
    showLoadFailedDialog(file, problem);
    return std::nullopt;
}

// Any load problems are appended to the explanation, and the dialog then grows from 230 to 460
// high to make room for them.
void AudioPluginAudioProcessorEditor::showSubmoduleAddedDialog(const juce::File& file, const juce::String& moduleName,
                                                               const juce::String& problems)
{
    juce::String message;
    message << file.getFileName() << " is a submodule: a part to use inside a patch, not a patch of its own. "
            << "It was added to the patch shown as the module \"" << moduleName << "\", not yet wired: "
            << "connect its pins in Edit Graph to hear it. The rest of the patch is unchanged.";
    if (problems.trim().isNotEmpty())
        message << "\n\n" << problems.trim();
    showOneButtonDialog("Submodule Added", message, 560, problems.trim().isEmpty() ? 230 : 460);
}

// Has two sources: at the patch level the single selected submodule, inside a submodule the level
// shown. Each is validated before anything is written.
void AudioPluginAudioProcessorEditor::saveSubmoduleTo(const juce::File& file)
{
    if (graphView == nullptr)
        return;
    juce::String text;
    if (graphView->getGraph() == &processor.getGraph())
    {
        const auto selected = graphView->getSelectedNodeComponents();
        // With no node or several selected there is no telling which one to save, so nothing is
        // written.
        if (selected.size() != 1)
            return;
        auto submodule = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(selected.front()->node);
        if (submodule == nullptr || ! validatePatchForSave(&submodule->nestedGraph))
            return;
        const auto state = Serialization::serializeGraphToVar(&submodule->nestedGraph, &submodule->nodeEditorStates,
                                                              submodule->settings);
        text = juce::JSON::toString(state, true);
    }
    else
    {
        auto* shown = graphView->getGraph();
        if (shown == nullptr || currentStateMap == nullptr)
            return;
        // Brings the state map up to date before it is serialised below, so the file gets the
        // current node states.
        storeNodeEditorStatesIfCurrent();
        if (! validatePatchForSave(shown))
            return;
        // The innermost entered level supplies its own settings; without them the processor's
        // engine settings are used.
        const auto* settings = ! scopeLevels.empty() && scopeLevels.back().settings != nullptr
                                   ? scopeLevels.back().settings
                                   : &processor.getEngineSettings();
        text = Serialization::serializeGraphToJsonText(shown, currentStateMap, *settings);
        // The kind written here is what isSubmoduleText looks for, so the file is recognised as a
        // submodule even under a patch's extension.
        if (auto parsed = juce::JSON::parse(text); auto* object = parsed.getDynamicObject())
        {
            auto metadata = std::make_unique<juce::DynamicObject>();
            metadata->setProperty("title", titleFromFileName(file));
            metadata->setProperty("kind", "submodule");
            metadata->setProperty("category", "submodules");
            // The var takes over the released object by reference counting, so it must not be
            // deleted here.
            object->setProperty("metadata", juce::var(metadata.release()));
            text = juce::JSON::toString(parsed, true);
        }
    }
    // Written beside the target first: a failure at any point leaves the target as it was, and is not reported.
    if (Serialization::replaceFileWithCheckedText(file, text))
        Presets::rereadSavedPresetFile(file);
}

} // namespace Vostrelle::Quillmere::UI
