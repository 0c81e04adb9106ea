// The GPU canvas asks the editor's hooks for the patch title, the modified flags, the navigation levels, the
// compiled chain and its menu texts on its OpenGL thread, under the view's lock, while the message thread
// navigates, loads, renames, edits and finally closes the window. The test command also runs this in a
// ThreadSanitizer build.

#include "EditorWindowTestSupport.h"

#include "processors/basic/SubmoduleProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using GraphAction = GraphViewComponent::GraphAction;
using Processors::SubmoduleProcessor;


TEST(GraphViewStress, TheCanvasQueriesRaceNoNavigationLoadEditOrClose)
{
    EditorWindowHarness harness;
    harness.SetUp();
    auto& processor = harness.processor;
    const auto settle = [] { EditorWindowHarness::settle(); };
    const auto graph = [&harness]() -> GraphCore::Graph& { return harness.graph(); };
    auto& window = harness.openEditor();
    auto& shown = harness.view();
    const auto addSubmodule = [&shown](const std::string& label) {
        auto module = std::static_pointer_cast<SubmoduleProcessor>(
            GraphCore::createProcessorByType(shown.getGraph(), "SubmoduleProcessor"));
        module->submoduleName = label;
        shown.addNode(module, { 10.0f, 10.0f });
        return module;
    };
    auto outer = addSubmodule("Outer");
    window.enterSubmodule(*outer);
    auto inner = addSubmodule("Inner");
    window.navigateToLevel(0);
    const auto patchText = [&] {
        const auto file = harness.folder.get().getChildFile("stress.p00tch");
        EXPECT_TRUE(processor->savePreset(file));
        return file.loadFileAsString();
    }();

    std::atomic<bool> stop { false };
    std::atomic<long> framesRead { 0 };
    std::thread frames([&] {
        long frame = 0;
        while (! stop.load())
        {
            const juce::ScopedLock lock(shown.getViewLock());
            std::size_t seen = shown.getPatchTitle().length();
            seen += shown.isPatchModified ? (shown.isPatchModified() ? 1 : 0) : 0;
            seen += shown.hasUnsavedChanges ? (shown.hasUnsavedChanges() ? 1 : 0) : 0;
            seen += shown.isMixFrozen ? (shown.isMixFrozen() ? 1 : 0) : 0;
            if (shown.getSubmoduleNavigationState)
                seen += shown.getSubmoduleNavigationState().levelTitles.size();
            seen += shown.getActiveAudioChain ? (shown.getActiveAudioChain() != nullptr ? 1 : 0) : 0;
            for (const auto action : { GraphAction::safetyOutputClampAction, GraphAction::panicMuteAction,
                                       GraphAction::disableDspAction, GraphAction::showBadgesAction })
                seen += (shown.isGraphActionTicked(action) ? 1 : 0) + static_cast<std::size_t>(shown.getGraphActionLabel(action).length());
            // The top bar's undo and redo buttons, while the message thread's edits and loads fill the history.
            for (const auto action : { GraphAction::undoAction, GraphAction::redoAction })
                seen += (shown.isGraphActionEnabled(action) ? 1 : 0) + static_cast<std::size_t>(shown.getGraphActionLabel(action).length());
            // The bar's moves and the freeze toggle, now and then: the moves only post.
            if (++frame % 500 == 0)
            {
                if (shown.setMixFrozen)
                    shown.setMixFrozen(frame % 1000 == 0);
                if (shown.onNavigateUp)
                    shown.onNavigateUp();
            }
            if (seen > 0)
                ++framesRead;
        }
    });

    while (framesRead.load() == 0)
        std::this_thread::yield();
    for (int round = 0; round < 40; ++round)
    {
        window.navigateToLevel(0);
        window.enterSubmodule(*outer);
        window.enterSubmodule(*inner);
        auto gain = GraphCore::createProcessorByType(shown.getGraph(), "GainProcessor");
        shown.addNode(gain, { 30.0f, 30.0f });
        window.navigateToLevel(0);
        shown.onUndo();
        {
            // As a preset's metadata is written: inside the view lock, then the state lock.
            const juce::ScopedLock views(processor->getViewLock());
            std::lock_guard lock(processor->getStateMutex());
            processor->getPatchDocument().metadata.title = "Round " + juce::String(round);
        }
        shown.onPatchDocumentChanged(true);
        if (round % 10 == 9)
        {
            // A load replaces the graph; the submodules of before are gone with it.
            EXPECT_TRUE(processor->loadPatchFile(patchText, {}));
            window.syncWithProcessor();
            std::lock_guard lock(graph().mutex);
            for (const auto& [id, module] : graph().nodes)
                if (auto submodule = std::dynamic_pointer_cast<SubmoduleProcessor>(module);
                    submodule != nullptr && submodule->submoduleName == "Outer")
                    outer = submodule;
            for (const auto& [id, module] : outer->nestedGraph.nodes)
                if (auto submodule = std::dynamic_pointer_cast<SubmoduleProcessor>(module))
                    inner = submodule;
        }
        settle();
    }
    window.removeWindowHooks();
    stop = true;
    frames.join();
    harness.closeEditor();
    harness.TearDown();
    EXPECT_GT(framesRead.load(), 0);
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
