#include "graphcore/GraphViewTheme.h"
#include "graphcore/ModuleRegistry.h"
#include "processors/control/BinaryControlMathProcessor.h"
#include "processors/control/EditorRefreshHook.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Vostrelle::GraphCore;
using Vostrelle::Quillmere::Processors::BinaryControlMathProcessor;
using Vostrelle::Quillmere::Processors::makeEditorRefreshHook;

namespace
{

// A component is told through its cached image of every area repaint() marks, visible or not to a peer.
struct RepaintRecorder : juce::CachedComponentImage
{
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        areas.push_back({});
        return false;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.push_back(area);
        return false;
    }
    void releaseResources() override {}

    std::vector<juce::Rectangle<int>> areas;
};

struct Label : juce::Component
{
    Label()
    {
        setSize(96, 24);
        setVisible(true);
        setCachedComponentImage(recorder);
        recorder->areas.clear(); // taking the image repaints once
    }

    RepaintRecorder* recorder = new RepaintRecorder(); // owned by the component
};

Label* lastMade = nullptr;

NodeEditorPtr makeLabel(BinaryControlMathProcessor&, const GraphViewTheme&)
{
    lastMade = new Label();
    return NodeEditorPtr(lastMade, NodeEditorDeleter { [](juce::Component* editor) { delete editor; } });
}

struct ControlMathEditor : ::testing::Test
{
    void SetUp() override
    {
        // This thread is the message thread, where editors live.
        juce::MessageManager::getInstance();
        BinaryControlMathProcessor::installOperationLabelMaker(&makeLabel, &makeEditorRefreshHook<juce::Component>);
        math = std::static_pointer_cast<BinaryControlMathProcessor>(
            createProcessorByType(&graph, "BinaryControlMathProcessor"));
    }

    void TearDown() override { BinaryControlMathProcessor::installOperationLabelMaker(nullptr); }

    Graph graph;
    std::shared_ptr<BinaryControlMathProcessor> math;
};

TEST_F(ControlMathEditor, TheHookRepaintsTheWholeOpenEditorAndNothingOnceItIsGone)
{
    auto editor = math->createEditor(GraphViewTheme {});
    ASSERT_NE(editor, nullptr);
    auto* label = lastMade;
    ASSERT_TRUE(math->editorRefresh);

    math->editorRefresh();
    EXPECT_EQ(label->recorder->areas, (std::vector<juce::Rectangle<int>> { { 0, 0, 96, 24 } }));

    // A new operation changes the title the label shows: the module repaints it itself.
    math->setParameterInt(math->operationParameter, 2, ParameterChangeUser);
    EXPECT_EQ(label->recorder->areas.size(), 2u);
    // Changed anywhere but the message thread, the repaint is left to the view.
    std::thread([this] { math->setParameterInt(math->operationParameter, 3, ParameterChangeHostAutomation); }).join();
    EXPECT_EQ(label->recorder->areas.size(), 2u);
    EXPECT_EQ(math->getTitle(), "<div>");

    // The module's hook does not keep the editor: deleting it leaves a hook that does nothing.
    editor.reset();
    math->editorRefresh();
    math->setParameterInt(math->operationParameter, 4, ParameterChangeUser);
    EXPECT_EQ(math->getTitle(), "<pow>");
}

TEST_F(ControlMathEditor, EachNewEditorReplacesTheHook)
{
    auto first = math->createEditor(GraphViewTheme {});
    auto* firstLabel = lastMade;
    auto second = math->createEditor(GraphViewTheme {});
    auto* secondLabel = lastMade;
    math->editorRefresh();
    EXPECT_TRUE(firstLabel->recorder->areas.empty());
    EXPECT_EQ(secondLabel->recorder->areas.size(), 1u);

    // Without a label maker there is no editor and no hook.
    BinaryControlMathProcessor::installOperationLabelMaker(nullptr);
    EXPECT_EQ(math->createEditor(GraphViewTheme {}), nullptr);
    EXPECT_FALSE(math->editorRefresh);
}

} // namespace
