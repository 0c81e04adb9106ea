#pragma once

#include "../UiTestEnvironment.h"
#include "plugin/ProcessorTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "ui/dialogs/GraphDialogOverlay.h"
#include "ui/editor/AudioPluginAudioProcessorEditor.h"

#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{

// A processor on private preferences with the plug-in's own editor window, opened as a host opens it
// (through createEditorIfNeeded, so that the processor knows it as its active editor) and closed again.
class EditorWindowFixture : public Tests::ProcessorFixture
{
protected:
    struct ChooserRequest
    {
        juce::String title;
        int flags = 0;
        std::function<void(const juce::File&)> choose;
    };

    void SetUp() override
    {
        installEditorWindow();
        ProcessorFixture::SetUp();
        // The window's own layout, inspector and dialogs are the ones shown without the GPU canvas, which
        // takes the whole window; the tests that need the canvas switch it on.
        auto preferences = processor->getPreferences();
        preferences.useGpuGraphRenderer = false;
        processor->applyUserPreferences(preferences);
    }

    void TearDown() override
    {
        closeEditor();
        ProcessorFixture::TearDown();
    }

    AudioPluginAudioProcessorEditor& openEditor()
    {
        closeEditor();
        editor.reset(dynamic_cast<AudioPluginAudioProcessorEditor*>(processor->createEditorIfNeeded()));
        EXPECT_NE(editor, nullptr);
        editor->launchFileChooser = [this](const juce::String& title, int flags,
                                           std::function<void(const juce::File&)> choose) {
            choosers.push_back({ title, flags, std::move(choose) });
        };
        return *editor;
    }

    void closeEditor() { editor.reset(); }

    // The window as the user's preference opens it with the canvas on, shown on the desktop in Edit Graph.
    AudioPluginAudioProcessorEditor& openEditorOnTheCanvas()
    {
        auto preferences = processor->getPreferences();
        preferences.useGpuGraphRenderer = true;
        processor->applyUserPreferences(preferences);
        auto& window = openEditor();
        window.setVisible(true);
        window.addToDesktop(0);
        view().setFrontPanelViewMode(EditorViewMode::EditGraph);
        return window;
    }

    GraphEditor& view() { return *editor->getGraphEditor(); }

    // A module added to the level shown as a choice in the add-module menu adds it: made by its factory for
    // that graph, initialised, and handed to the view as one "Add Module" step; under `name` where one is given,
    // so that a saved patch file tells it from its neighbours.
    std::shared_ptr<GraphCore::NodeProcessor> addFromTheMenu(const std::string& type, juce::Point<float> at,
                                                             const std::string& name = {})
    {
        const auto* entry = GraphCore::findProcessorFactory(type);
        if (entry == nullptr || entry->factory == nullptr)
            return nullptr;
        auto module = entry->factory(view().getGraph());
        if (module == nullptr)
            return nullptr;
        module->initialiseNode();
        if (! name.empty())
            module->name = name;
        view().addNode(module, at);
        return module;
    }

    // Ctrl (Cmd) and a letter, pressed on the view: Z undoes, Y redoes, C copies, V pastes.
    void pressOnTheView(char letter)
    {
        view().keyPressed(juce::KeyPress(letter, juce::ModifierKeys::commandModifier, 0));
    }

    // As a loaded patch starts: no step to undo or redo in either history.
    void forgetSteps()
    {
        processor->getMainUndoManager().clearUndoHistory();
        processor->getParameterUndoManager().clearUndoHistory();
    }

    // The model of the dialog the view shows now, or null.
    const GraphDialogModel* shownDialog()
    {
        auto* overlay = dynamic_cast<GraphDialogOverlay*>(view().getDialogOverlay());
        return overlay != nullptr && overlay->isVisible() ? &overlay->getModel() : nullptr;
    }

    // Delivers what was posted before the call (loads, dialog removals, host notices): a marker posted now
    // arrives after all of it.
    static void settle() { ASSERT_TRUE(deliverPostedMessages()) << "messages posted before were never delivered"; }

    std::size_t moduleCount()
    {
        std::lock_guard lock(graph().mutex);
        return graph().nodes.size();
    }

    std::unique_ptr<AudioPluginAudioProcessorEditor> editor;
    std::vector<ChooserRequest> choosers;
};

// For plain tests (the stress suites) that drive the window fixture by hand.
struct EditorWindowHarness : EditorWindowFixture
{
    void TestBody() override {}
    using EditorWindowFixture::SetUp;
    using EditorWindowFixture::TearDown;
    using EditorWindowFixture::openEditor;
    using EditorWindowFixture::closeEditor;
    using EditorWindowFixture::view;
    using EditorWindowFixture::settle;
    using EditorWindowFixture::graph;
    using EditorWindowFixture::processor;
    using EditorWindowFixture::folder;
};

} // namespace Vostrelle::Quillmere::UI::Testing
