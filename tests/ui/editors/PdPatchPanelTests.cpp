// The Pure Data module's inline panel: its layout, the compile, reset and keep-pins requests its
// immediate-mode face posts, the embedded editor it rebuilds, its size limits in a host node, and a patch
// typed into it running in the processor.

#include "ImGuiTestHarness.h"

#include "ui/UiTestEnvironment.h"

#include "pdhost/PdCompileService.h"
#include "plugin/ProcessorTestSupport.h"
#include "ui/ModuleEditors.h"
#include "ui/editors/PdPatchPanel.h"
#include "ui/graphview/HostNodeComponent.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::Quillmere::Processors::PdPatchProcessor;

namespace
{

// PanelFace turns the layout of the last drawn frame into click points, the ImGui harness runs the
// frames around each click, and what the clicks post takes effect once the message loop is pumped.
// The PdPanel fixture does this on a bare graph with a module that counts its editors, so a
// rebuild shows as a higher count. The face tests share one order: draw, click, deliver messages,
// then draw again so that the panel takes over the module's state. The last test repeats it inside
// a processor and judges the patch by the samples that come out.
const char* const halfGainPatch = "#N canvas 0 0 450 300 10;\n#X obj 30 30 adc~ 1;\n#X obj 30 60 *~ 0.5;\n"
                                  "#X obj 30 90 dac~ 1;\n#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n";
const char* const oneInOneOutManifest = "{\"audioInputs\":1,\"audioOutputs\":1}";

// A Pure Data module whose own editor is a plain component, counted as it is made.
struct CountingPdModule : PdPatchProcessor
{
    using PdPatchProcessor::PdPatchProcessor;

    // Hands back a bare component and adds one to the count, so a rebuild of the embedded editor
    // can be told from editorsMade alone. The theme is not used.
    Vostrelle::GraphCore::NodeEditorPtr createEditor(const Vostrelle::GraphCore::GraphViewTheme&) override
    {
        ++editorsMade;
        return Vostrelle::GraphCore::NodeEditorPtr(new juce::Component(), componentDeleter());
    }

    int editorsMade = 0;
};

// Drives the panel's immediate-mode face in a content rectangle of 600 x 500 at (20, 20).
struct PanelFace
{
    // The context points at the theme held in this same object, so a copy of a face would still
    // draw with the first one's theme.
    explicit PanelFace(PdPatchPanel& shown) : panel(shown)
    {
        context.theme = &theme;
        context.x = 20.0f;
        context.y = 20.0f;
        context.width = 600.0f;
        context.height = 500.0f;
    }

    void draw() { EXPECT_TRUE(panel.drawImGuiInlineEditor(context)); }
    // The lambda holds `this`, so the face must stay where it is for as long as a harness call may
    // draw with it.
    std::function<void()> drawer() { return [this] { draw(); }; }

    // Reads the last layout, so a frame must have been drawn before. The field begins 18 z below
    // the section's top and the point lies 20 pixels into it: with z = 1, left = 24 and top = 22
    // it is (54, 60).
    ImVec2 patchField() const { const auto& l = panel.getLastLayout(); return { l.left + 30.0f, l.top + 18.0f * l.z + 20.0f }; }
    // The second section lies one section height further down; its 24 z are the 18 z of the patch
    // field plus 6 z between the sections.
    ImVec2 manifestField() const
    {
        const auto& l = panel.getLastLayout();
        return { l.left + 30.0f, l.top + l.sectionHeight + 24.0f * l.z + 20.0f };
    }
    float checkboxTop() const { const auto& l = panel.getLastLayout(); return l.top + 2.0f * l.sectionHeight + 8.0f * l.z; }
    ImVec2 checkbox() const { return { panel.getLastLayout().left + 8.0f, checkboxTop() + 8.0f }; }
    // The button row starts 24 z below the checkbox's top, and 13 z more reaches into the buttons.
    // These offsets scale with z, unlike the fixed 8 pixels used for the checkbox.
    ImVec2 compileButton() const
    {
        const auto& l = panel.getLastLayout();
        return { l.left + 46.0f * l.z, checkboxTop() + 24.0f * l.z + 13.0f * l.z };
    }
    ImVec2 resetButton() const
    {
        const auto& l = panel.getLastLayout();
        return { l.left + 98.0f * l.z + 36.0f * l.z, checkboxTop() + 24.0f * l.z + 13.0f * l.z };
    }

    // Selecting everything first makes the typed text replace the old one instead of being
    // inserted into it. The drawer goes along with each step because the field takes input only in
    // frames that draw it.
    void replaceText(ImGuiHarness& imgui, ImVec2 field, const char* text)
    {
        imgui.click(field, drawer());
        imgui.selectAll(drawer());
        imgui.type(text, drawer());
    }

    PdPatchPanel& panel;
    Vostrelle::GraphCore::GraphViewTheme theme;
    InlineEditorContext context;
};

struct PdPanel : ::testing::Test
{
    // The module is initialised and in the graph before the panel gets its raw pointer. The
    // closing frame gives the panel a layout, without which the click points could not be worked
    // out.
    void SetUp() override
    {
        module = std::make_shared<CountingPdModule>(&graph);
        module->initialiseNode();
        graph.addNode(module);
        panel = std::make_unique<PdPatchPanel>(module.get(), Vostrelle::GraphCore::GraphViewTheme {});
        face = std::make_unique<PanelFace>(*panel);
        imgui.frame(face->drawer());
    }

    // The face refers to the panel and so goes first. Compile threads are waited for while the
    // module and the graph still exist, as members are destroyed only after this.
    void TearDown() override
    {
        face.reset();
        panel.reset();
        EXPECT_TRUE(Vostrelle::Quillmere::PdHost::PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
    }

    // Declared first and therefore destroyed last, so JUCE is still up while the panel and the
    // module go.
    juce::ScopedJuceInitialiser_GUI gui;
    Vostrelle::GraphCore::Graph graph;
    std::shared_ptr<CountingPdModule> module;
    std::unique_ptr<PdPatchPanel> panel;
    ImGuiHarness imgui;
    std::unique_ptr<PanelFace> face;
};

// The content is 50 wide throughout, which is less than the minimum field width of 120, so that
// minimum is expected in each case.
TEST(PdPanelLayout, ZoomIsHeldTo055To175AndSmallContentKeepsItsMinimumHeights)
{
    struct Case
    {
        float zoom, height, z, section, field;
    };
    // At zoom 0.4 z is 0.55, and half of 500 - 38.5 gives a section of 230.75. The small contents
    // fall back on minimums: at z = 1 a section of 57 less 18 leaves a field of 39, while at z =
    // 1.75 a section of 50 less 31.5 would leave 18.5, so the field stays at 32.
    for (const auto& c : { Case { 0.4f, 500.0f, 0.55f, 0.5f * (500.0f - 2.2f - 29.7f - 3.3f - 3.3f), 0.0f },
                           Case { 2.0f, 10.0f, 1.75f, 50.0f, 32.0f }, Case { 1.0f, 10.0f, 1.0f, 57.0f, 39.0f } })
    {
        InlineEditorContext context;
        context.zoom = c.zoom;
        context.x = 10.0f;
        context.y = 20.0f;
        context.width = 50.0f;
        context.height = c.height;
        const auto layout = PdPatchPanel::computeLayout(context);
        EXPECT_FLOAT_EQ(layout.z, c.z) << c.zoom;
        EXPECT_FLOAT_EQ(layout.left, 10.0f + 4.0f * c.z);
        EXPECT_FLOAT_EQ(layout.top, 20.0f + 2.0f * c.z);
        EXPECT_FLOAT_EQ(layout.fieldWidth, 120.0f);
        EXPECT_NEAR(layout.sectionHeight, c.section, 1e-3f) << c.zoom;
        EXPECT_GE(layout.sectionHeight, 50.0f);
        EXPECT_GE(layout.fieldHeight, 32.0f);
        // A zero in the table means that the exact field height is not checked for that case, only
        // its minimum above.
        if (c.field > 0.0f)
            EXPECT_FLOAT_EQ(layout.fieldHeight, c.field);
    }
}

// The second Compile and the Reset are clicked before any message is delivered, while the first
// request is still pending. Had either been posted too, the revision would have risen by more than
// one. The pending mark is read again after a further frame.
TEST_F(PdPanel, PressingCompileTwicePostsOneRequest)
{
    const auto before = module->getEditRevision();
    imgui.click(face->compileButton(), face->drawer());
    EXPECT_EQ(panel->getPendingOperation(), PdPanelOperation::Compile);
    imgui.click(face->compileButton(), face->drawer());
    imgui.click(face->resetButton(), face->drawer());
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(module->getEditRevision(), before + 1);
    imgui.frame(face->drawer());
    EXPECT_EQ(panel->getPendingOperation(), PdPanelOperation::None);
}

TEST_F(PdPanel, AManifestThatIsNotAnObjectLeavesBothFieldsAsTyped)
{
    face->replaceText(imgui, face->patchField(), halfGainPatch);
    // Valid JSON, but an array, so it gets past the parser and is refused for not being an object.
    face->replaceText(imgui, face->manifestField(), "[1, 2]");
    ASSERT_EQ(panel->getPatchBuffer().getText(), halfGainPatch);
    ASSERT_EQ(panel->getManifestBuffer().getText(), "[1, 2]");
    const auto revision = module->getEditRevision();

    imgui.click(face->compileButton(), face->drawer());
    ASSERT_TRUE(pumpMessagesUntil([&] { return module->getStatusText() == "Manifest is not valid JSON object."; }));
    // A successful compile reloads the fields on the next frame, so frames have to be drawn here
    // for an unwanted reload to show.
    imgui.frame(face->drawer());
    imgui.frame(face->drawer());
    EXPECT_EQ(module->getEditRevision(), revision);
    EXPECT_EQ(panel->getPatchBuffer().getText(), halfGainPatch);
    EXPECT_EQ(panel->getManifestBuffer().getText(), "[1, 2]");
    EXPECT_EQ(panel->getPendingOperation(), PdPanelOperation::None);
}

TEST_F(PdPanel, ASuccessfulCompileLoadsTheModulesTextsOnTheNextFrameAndRebuildsTheEmbeddedEditor)
{
    const int editorsBefore = module->editorsMade;
    const auto* embeddedBefore = panel->getEmbeddedEditor();
    ASSERT_NE(embeddedBefore, nullptr);
    EXPECT_EQ(embeddedBefore->getParentComponent(), panel.get());

    face->replaceText(imgui, face->patchField(), halfGainPatch);
    face->replaceText(imgui, face->manifestField(), oneInOneOutManifest);
    imgui.click(face->compileButton(), face->drawer());
    // The compile finishes later than the click, and a new embedded editor is the sign that the
    // panel has dealt with its result.
    ASSERT_TRUE(pumpMessagesUntil([&] { return module->editorsMade > editorsBefore; }));
    EXPECT_EQ(module->getPatchText(), halfGainPatch);
    // The module keeps the manifest in its own writing, which the field shows from the next frame on.
    ASSERT_NE(module->getManifestText(), oneInOneOutManifest);
    EXPECT_EQ(panel->getManifestBuffer().getText(), oneInOneOutManifest);
    imgui.frame(face->drawer());
    EXPECT_EQ(panel->getManifestBuffer().getText(), module->getManifestText());
    EXPECT_EQ(panel->getPatchBuffer().getText(), module->getPatchText());

    // The timer's refresh has nothing left to rebuild; a change made elsewhere is rebuilt by it.
    const int editorsAfterCompile = module->editorsMade;
    panel->refreshFromProcessor();
    EXPECT_EQ(module->editorsMade, editorsAfterCompile);
    // Goes to the module directly, past the panel, so the panel can learn of it only through its
    // refresh.
    module->applyPatchAndManifest(halfGainPatch, oneInOneOutManifest, false);
    panel->refreshFromProcessor();
    EXPECT_EQ(module->editorsMade, editorsAfterCompile + 1);

    // Reset brings back the default patch, in the module and in the field.
    imgui.click(face->resetButton(), face->drawer());
    ASSERT_TRUE(pumpMessagesUntil([&] { return module->getPatchText() == PdPatchProcessor::defaultPatchText; }));
    imgui.frame(face->drawer());
    EXPECT_EQ(panel->getPatchBuffer().getText(), PdPatchProcessor::defaultPatchText);
}

// The click changes the panel's own value at once and the module's only through a posted message,
// hence the wait before the module is checked.
TEST_F(PdPanel, TheKeepPinsValueIsTheModulesOnceTheEditorWasHiddenForAFrame)
{
    ASSERT_TRUE(module->preserveParameterPinsOnCompile.load());
    imgui.click(face->checkbox(), face->drawer());
    EXPECT_FALSE(panel->getKeepParameterPins());
    ASSERT_TRUE(pumpMessagesUntil([&] { return ! module->preserveParameterPinsOnCompile.load(); }));

    // Changed elsewhere while shown: the checkbox keeps its own value.
    module->preserveParameterPinsOnCompile = true;
    imgui.frame(face->drawer());
    EXPECT_FALSE(panel->getKeepParameterPins());

    // Hidden for a frame, then shown again: the module's value.
    imgui.frame([] {});
    imgui.frame(face->drawer());
    EXPECT_TRUE(panel->getKeepParameterPins());
}

// The stored width of 300 is raised to the minimum of 420, and a request for 5000 x 5000 is cut to
// 1200 x 1000.
TEST_F(PdPanel, AHostNodeKeepsThePanelsSizeLimits)
{
    Vostrelle::GraphCore::NodeEditorState state;
    state.node = module;
    state.nodeData = juce::ValueTree("nd-node-data");
    state.nodeData.setProperty("expanded", true, nullptr);
    state.nodeData.setProperty("expandedWidth", 300, nullptr);
    state.nodeData.setProperty("expandedHeight", 400, nullptr);
    auto host = createHostNodeComponent(state);
    ASSERT_NE(dynamic_cast<PdPatchPanel*>(host->getEditor()), nullptr);
    EXPECT_EQ(host->getExpandedWidth(), 420);
    host->setConstrainedSize(5000, 5000);
    EXPECT_EQ(host->getWidth(), 1200);
    EXPECT_EQ(host->getHeight(), 1000);
}

// ---- through the processor ------------------------------------------------------------------------------

using PdPanelInTheProcessor = Vostrelle::Quillmere::Tests::ProcessorFixture;

// The module is spliced between the first audio input and the first audio output of the
// processor's graph, then fed a steady 0.8. With the half-gain patch the output is 0.8 * 0.5 =
// 0.4, and after the reset it is 0.8 again.
TEST_F(PdPanelInTheProcessor, APatchTypedIntoThePanelAndCompiledHalvesTheInputAndResetRestoresTheDefault)
{
    using namespace Vostrelle::GraphCore;
    processor->prepareToPlay(48000.0, 64);
    auto pd = std::make_shared<PdPatchProcessor>(&graph());
    {
        NodeProcessor* in = nullptr;
        NodeProcessor* out = nullptr;
        for (const auto& id : graph().moduleOrder)
        {
            auto* module = graph().nodes.at(id).get();
            if (in == nullptr && module->getTypeName() == "AudioInNodeProcessor")
                in = module;
            if (out == nullptr && module->getTypeName() == "AudioOutNodeProcessor")
                out = module;
        }
        ASSERT_TRUE(in != nullptr && out != nullptr);
        for (const auto& [id, edge] : graph().edges)
            if (edge.sourceNode == in->uuid)
            {
                // The id is copied because the key it refers to goes away with the edge, and the
                // loop stops at once because the removal changes the map being walked.
                graph().removeEdge(uuids::uuid(id));
                break;
            }
        pd->initialiseNode();
        graph().addNode(pd);
        graph().connect(in->collectPinIdsOfKind(PinKindAudio).outputs.at(0), pd->collectPinIdsOfKind(PinKindAudio).inputs.at(0));
        graph().connect(pd->collectPinIdsOfKind(PinKindAudio).outputs.at(0), out->collectPinIdsOfKind(PinKindAudio).inputs.at(0));
    }

    auto editor = createProcessorEditor(*pd, GraphViewTheme {});
    auto* panel = dynamic_cast<PdPatchPanel*>(editor.get());
    ASSERT_NE(panel, nullptr);
    ImGuiHarness imgui;
    PanelFace face(*panel);
    imgui.frame(face.drawer());
    face.replaceText(imgui, face.patchField(), halfGainPatch);
    face.replaceText(imgui, face.manifestField(), oneInOneOutManifest);
    imgui.click(face.compileButton(), face.drawer());

    // The module plays each block's result one block later: a steady input shows in the last sample.
    ASSERT_TRUE(renderUntil([](const auto& block) { return std::abs(block.getSample(0, 63) - 0.4f) < 1e-6f; }, 64, 0.8f))
        << pd->getStatusText();
    EXPECT_EQ(pd->getPatchText(), halfGainPatch);

    // Gives the panel a frame in which to clear its pending Compile; a Reset clicked while one is
    // pending posts nothing.
    imgui.frame(face.drawer());
    imgui.click(face.resetButton(), face.drawer());
    ASSERT_TRUE(pumpMessagesUntil([&] { return pd->getPatchText() == PdPatchProcessor::defaultPatchText; }));
    // The default patch passes its input at its gain of 1.
    EXPECT_TRUE(renderUntil([](const auto& block) { return std::abs(block.getSample(0, 63) - 0.8f) < 1e-6f; }, 64, 0.8f))
        << pd->getStatusText();
    // The panel goes before the wait, as in the fixture. From here on `panel` and `face` refer to
    // a destroyed object and must not be used.
    editor.reset();
    EXPECT_TRUE(Vostrelle::Quillmere::PdHost::PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
}

} // namespace
