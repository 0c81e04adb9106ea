// The Pure Data module's own editor: its layout, the compile it posts and what the status label shows on
// the way, Reset, the keep-pins toggle, and a compile that finds its editor gone.

#include "ui/UiTestEnvironment.h"

#include "pdhost/PdCompileService.h"
#include "pdhost/PdManifest.h"
#include "plugin/ProcessorTestSupport.h"
#include "ui/ModuleEditors.h"
#include "ui/editors/PdPatchEditor.h"
#include "ui/editors/PdPatchPanel.h"

#include <gtest/gtest.h>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::GraphViewTheme;
using Vostrelle::Quillmere::Processors::PdPatchProcessor;

namespace
{

// One channel in, halved, one channel out. Pd numbers the objects from 0 in the order they are
// listed, so "connect 0 0 1 0" joins the first outlet of adc~ to the first inlet of *~, and the
// last line joins *~ to dac~ the same way.
const char* const halfGainPatch = "#N canvas 0 0 450 300 10;\n#X obj 30 30 adc~ 1;\n#X obj 30 60 *~ 0.5;\n"
                                  "#X obj 30 90 dac~ 1;\n#X connect 0 0 1 0;\n#X connect 1 0 2 0;\n";
// Typed with spaces the module's own writing of it does not have.
const char* const typedManifest = "{ \"audioInputs\": 1, \"audioOutputs\": 1 }";

juce::String statusOf(PdPatchEditor& editor) { return editor.getStatusLabel().getText(); }

// Holds a module in a graph with an editor open on it. The editor's timer is stopped, so its label
// changes when a test makes it change and not whenever a poll happens to fall.
struct PdEditor : ::testing::Test
{
    void SetUp() override
    {
        module = std::make_shared<PdPatchProcessor>(&graph);
        module->initialiseNode();
        graph.addNode(module);
        editor = std::make_unique<PdPatchEditor>(*module, GraphViewTheme {});
        // The test reads the module's status into the label itself.
        editor->stopTimer();
        editor->setSize(420, 320);
    }

    // The editor goes first, while its module still exists. A test may end with a compile still
    // running, as the Reset test can, so the threads are waited for before the module and graph
    // are destroyed.
    void TearDown() override
    {
        editor.reset();
        EXPECT_TRUE(Vostrelle::Quillmere::PdHost::PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
    }

    // Returns the ids of the input pins, not just their number, so that comparing two results
    // tells a kept pin from a replaced one.
    std::vector<uuids::uuid> parameterPins() const
    {
        return module->collectPinIdsOfKind(Vostrelle::GraphCore::PinKindParameter).inputs;
    }

    // Declared first and so destroyed last: JUCE has to be initialised for as long as the editor
    // exists.
    juce::ScopedJuceInitialiser_GUI gui;
    Vostrelle::GraphCore::Graph graph;
    std::shared_ptr<PdPatchProcessor> module;
    std::unique_ptr<PdPatchEditor> editor;
};

TEST(PdEditorLayout, ChildrenFollowTheEditorsSizeAndTheLimitsAre420To1200By320To1000)
{
    juce::ScopedJuceInitialiser_GUI gui;
    Vostrelle::GraphCore::Graph graph;
    PdPatchProcessor module(&graph);
    module.initialiseNode();
    PdPatchEditor editor(module, GraphViewTheme {});
    EXPECT_EQ(editor.getMinimumWidth(), 420);
    EXPECT_EQ(editor.getMaximumWidth(), 1200);
    EXPECT_EQ(editor.getMinimumHeight(), 320);
    EXPECT_EQ(editor.getMaximumHeight(), 1000);
    // Checked on an editor made here, since the fixture stops the timer of its own. The module's
    // status is polled every 250 ms.
    EXPECT_TRUE(editor.isTimerRunning());
    EXPECT_EQ(editor.getTimerInterval(), 250);

    using R = juce::Rectangle<int>;
    struct Case
    {
        int w, h;
        R patchLabel, patchBox, manifestLabel, manifestBox, toggle, compile, reset, status;
    };
    // Worked for 420 x 320 with a margin of 8: the patch label spans 8 to 26, its box 28 to 130,
    // the manifest label 138 to 156, its box 158 to 254, the toggle 262 to 282 and the buttons 284
    // to 312, which is 320 - 8. At 800 x 600 the 280 extra pixels of height are shared equally,
    // 140 to each box, and in the bottom row the extra width goes to the status label.
    const Case cases[] = {
        { 420, 320, R(8, 8, 404, 18), R(8, 28, 404, 102), R(8, 138, 404, 18), R(8, 158, 404, 96), R(8, 262, 404, 20),
          R(8, 284, 92, 28), R(106, 284, 72, 28), R(186, 284, 226, 28) },
        { 800, 600, R(8, 8, 784, 18), R(8, 28, 784, 242), R(8, 278, 784, 18), R(8, 298, 784, 236), R(8, 542, 784, 20),
          R(8, 564, 92, 28), R(106, 564, 72, 28), R(186, 564, 606, 28) },
        // Smaller than the limits allow: nothing gets a negative size.
        { 40, 40, R(8, 8, 24, 0), R(8, 10, 24, 0), R(8, 8, 24, 0), R(8, 10, 24, 0), R(8, 8, 24, 20), R(8, 30, 24, 2),
          R(32, 30, 0, 2), R(32, 30, 0, 2) },
    };
    for (const auto& c : cases)
    {
        // The same editor goes through the sizes in turn, so each layout has to follow from the
        // new size alone. setSize does not apply the limits, which is how the 40 x 40 case is
        // reached.
        editor.setSize(c.w, c.h);
        SCOPED_TRACE(juce::String(c.w) + " x " + juce::String(c.h));
        EXPECT_EQ(editor.getPatchLabel().getBounds(), c.patchLabel);
        EXPECT_EQ(editor.getPatchBox().getBounds(), c.patchBox);
        EXPECT_EQ(editor.getManifestLabel().getBounds(), c.manifestLabel);
        EXPECT_EQ(editor.getManifestBox().getBounds(), c.manifestBox);
        EXPECT_EQ(editor.getKeepPinsToggle().getBounds(), c.toggle);
        EXPECT_EQ(editor.getCompileButton().getBounds(), c.compile);
        EXPECT_EQ(editor.getResetButton().getBounds(), c.reset);
        EXPECT_EQ(editor.getStatusLabel().getBounds(), c.status);
    }
}

TEST_F(PdEditor, OpensOnTheModulesTextsFlagAndStatusWithBoxesThatTakeReturnAndTab)
{
    EXPECT_EQ(editor->getPatchBox().getText(), PdPatchProcessor::defaultPatchText);
    EXPECT_EQ(editor->getManifestBox().getText(), juce::String(module->getManifestText()));
    EXPECT_TRUE(editor->getKeepPinsToggle().getToggleState());
    EXPECT_EQ(statusOf(*editor), "Not compiled");
    // Patches and manifests are text of several lines, so Return has to start a line and Tab has
    // to be typed rather than move the focus.
    for (auto* box : { &editor->getPatchBox(), &editor->getManifestBox() })
    {
        EXPECT_TRUE(box->isMultiLine());
        EXPECT_TRUE(box->getReturnKeyStartsNewLine());
        EXPECT_TRUE(box->isTabKeyUsedAsCharacter());
    }

    // A module that is not kept stable opens with the toggle off, and opening it changes nothing.
    module->preserveParameterPinsOnCompile = false;
    // Opened while the flag is off: the constructor has to copy the flag into the toggle without
    // the toggle writing anything back.
    PdPatchEditor second(*module, GraphViewTheme {});
    EXPECT_FALSE(second.getKeepPinsToggle().getToggleState());
    EXPECT_FALSE(module->preserveParameterPinsOnCompile.load());
}

TEST_F(PdEditor, AManifestThatIsNotAnObjectKeepsTheTypedTextsAndShowsTheRefusal)
{
    const auto revision = module->getEditRevision();
    editor->getPatchBox().setText(halfGainPatch);
    // Valid JSON, but an array where an object is required. The patch typed beside it is a good
    // one, so the refusal is down to the manifest.
    editor->getManifestBox().setText("[1, 2]");
    // Calling onClick directly runs the handler at once. It sets the label and posts the compile,
    // so "Scheduling compile..." can be read before any message is pumped.
    editor->getCompileButton().onClick();
    EXPECT_EQ(statusOf(*editor), "Scheduling compile...");
    ASSERT_TRUE(pumpMessagesUntil([&] { return statusOf(*editor) != "Scheduling compile..."; }));
    EXPECT_EQ(statusOf(*editor), "Manifest is not valid JSON object.");
    EXPECT_EQ(editor->getPatchBox().getText(), halfGainPatch);
    EXPECT_EQ(editor->getManifestBox().getText(), "[1, 2]");
    // Neither text is applied when one is refused: the edit revision has not moved and the module
    // still has its default patch.
    EXPECT_EQ(module->getEditRevision(), revision);
    EXPECT_EQ(module->getPatchText(), PdPatchProcessor::defaultPatchText);
}

TEST_F(PdEditor, ResetPutsTheDefaultTextsIntoTheBoxesAndStartsACompile)
{
    // Moves the module away from its defaults first; otherwise a Reset that never reached it would
    // pass the checks below.
    ASSERT_TRUE(module->applyPatchAndManifest(halfGainPatch, typedManifest, false));
    editor->getPatchBox().setText("typed");
    editor->getManifestBox().setText("typed too");
    editor->getResetButton().onClick();
    // No messages are pumped before these checks: unlike Compile, Reset applies its texts inside
    // the click, and the label goes straight to "Compiling...".
    EXPECT_EQ(module->getPatchText(), PdPatchProcessor::defaultPatchText);
    EXPECT_EQ(editor->getPatchBox().getText(), PdPatchProcessor::defaultPatchText);
    const auto defaultManifest = Vostrelle::Quillmere::PdHost::manifestToJsonText(Vostrelle::Quillmere::PdHost::makeDefaultManifest());
    EXPECT_EQ(editor->getManifestBox().getText(), juce::String(defaultManifest));
    EXPECT_EQ(module->getManifestText(), defaultManifest);
    EXPECT_EQ(statusOf(*editor), "Compiling...");
}

TEST_F(PdEditor, TheKeepPinsToggleChangesNoPinUntilTheNextApply)
{
    // Builds a manifest with a single parameter that has a pin. The name is all that differs
    // between two results, so a changed pin can be put down to the rename and the toggle.
    const auto withParameter = [](const char* name) {
        return std::string("{\"audioInputs\":1,\"audioOutputs\":1,\"parameters\":[{\"name\":\"") + name
               + "\",\"min\":0,\"max\":1,\"hasPin\":true}]}";
    };
    ASSERT_TRUE(module->applyPatchAndManifest(halfGainPatch, withParameter("depth"), false));
    const auto pinsBefore = parameterPins();
    ASSERT_EQ(pinsBefore.size(), 1u);

    // Kept stable: a renamed parameter keeps its pin across an apply.
    ASSERT_TRUE(module->applyPatchAndManifest(halfGainPatch, withParameter("amount"), false));
    ASSERT_EQ(parameterPins(), pinsBefore);

    // The synchronous notification runs the toggle's handler before the next line reads the
    // module's flag.
    editor->getKeepPinsToggle().setToggleState(false, juce::sendNotificationSync);
    EXPECT_FALSE(module->preserveParameterPinsOnCompile.load());
    EXPECT_EQ(parameterPins(), pinsBefore);

    // The next apply follows the toggle: the renamed parameter gets a pin of its own.
    editor->getManifestBox().setText(juce::String(withParameter("width")));
    editor->getCompileButton().onClick();
    // The compile is posted, so the new name marks the moment it was applied. The manifest in
    // place until then has one parameter too, so at(0) is valid throughout the wait.
    ASSERT_TRUE(pumpMessagesUntil([&] { return module->getManifest().parameters.at(0).name == "width"; }));
    ASSERT_EQ(parameterPins().size(), 1u);
    EXPECT_NE(parameterPins(), pinsBefore);
}

TEST_F(PdEditor, ACompilePostedJustBeforeTheEditorIsDeletedDoesNothing)
{
    const auto revision = module->getEditRevision();
    // Both texts are valid, so a compile that did run would be applied and move the revision.
    // Unchanged values below therefore mean that it was dropped, not refused.
    editor->getPatchBox().setText(halfGainPatch);
    editor->getManifestBox().setText(typedManifest);
    editor->getCompileButton().onClick();
    editor.reset();
    // A message posted after the compile arrives after it.
    bool drained = false;
    juce::MessageManager::callAsync([&drained] { drained = true; });
    ASSERT_TRUE(pumpMessagesUntil([&] { return drained; }));
    EXPECT_EQ(module->getEditRevision(), revision);
    EXPECT_EQ(module->getPatchText(), PdPatchProcessor::defaultPatchText);
    EXPECT_EQ(module->getStatusText(), "Not compiled");
}

TEST_F(PdEditor, TheModuleOffersItOnceTheGuiInstalledItAndTheInlinePanelEmbedsIt)
{
    // Registers the GUI's editors with the modules, so that createEditor below can return one
    // without the module's code knowing the editor's type.
    installModuleEditors();
    auto made = module->createEditor(GraphViewTheme {});
    auto* own = dynamic_cast<PdPatchEditor*>(made.get());
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->getPatchBox().getText(), PdPatchProcessor::defaultPatchText);

    PdPatchPanel panel(module.get(), GraphViewTheme {});
    panel.setSize(500, 400);
    auto* embedded = dynamic_cast<PdPatchEditor*>(panel.getEmbeddedEditor());
    ASSERT_NE(embedded, nullptr);
    EXPECT_EQ(embedded->getBounds(), juce::Rectangle<int>(0, 0, 500, 400));
}

// ---- through the processor ------------------------------------------------------------------------------

using PdEditorInTheProcessor = Vostrelle::Quillmere::Tests::ProcessorFixture;

// Runs the whole path with real audio blocks: the click posts a compile, a thread builds the
// patch, the audio side adopts it, and a poll brings the result to the label.
TEST_F(PdEditorInTheProcessor, ACompileShowsSchedulingThenCompilingThenTheAdoptedRateOnTheNextPoll)
{
    // The rate and block size given here are the ones that the final status text reports.
    processor->prepareToPlay(48000.0, 64);
    auto pd = std::make_shared<PdPatchProcessor>(&graph());
    pd->initialiseNode();
    // Between the first audio input and output, so that the chain runs it.
    {
        using namespace Vostrelle::GraphCore;
        NodeProcessor* in = nullptr;
        NodeProcessor* out = nullptr;
        // Takes the first audio input and the first audio output in module order; later ones are
        // passed over once the pointers are set.
        for (const auto& id : graph().moduleOrder)
        {
            auto* node = graph().nodes.at(id).get();
            if (in == nullptr && node->getTypeName() == "AudioInNodeProcessor")
                in = node;
            if (out == nullptr && node->getTypeName() == "AudioOutNodeProcessor")
                out = node;
        }
        ASSERT_TRUE(in != nullptr && out != nullptr);
        graph().addNode(pd);
        graph().connect(in->collectPinIdsOfKind(PinKindAudio).outputs.at(0), pd->collectPinIdsOfKind(PinKindAudio).inputs.at(0));
        graph().connect(pd->collectPinIdsOfKind(PinKindAudio).outputs.at(0), out->collectPinIdsOfKind(PinKindAudio).inputs.at(0));
    }

    auto editor = std::make_unique<PdPatchEditor>(*pd, GraphViewTheme {});
    editor->stopTimer();
    editor->getPatchBox().setText(halfGainPatch);
    editor->getManifestBox().setText(typedManifest);
    editor->getCompileButton().onClick();
    EXPECT_EQ(statusOf(*editor), "Scheduling compile...");
    ASSERT_TRUE(pumpMessagesUntil([&] { return statusOf(*editor) != "Scheduling compile..."; }));
    EXPECT_EQ(statusOf(*editor), "Compiling...");

    // Renders blocks until the audio side has taken over the compiled patch. On failure the
    // module's status text is printed, which tells a failed compile from a slow one.
    ASSERT_TRUE(renderUntil([&](const auto&) { return pd->isRunningPatch(); })) << pd->getStatusText();
    // The audio side has adopted; the label learns it from the next poll.
    EXPECT_EQ(statusOf(*editor), "Compiling...");
    // Calls the poll by hand, as the timer is stopped. This shows that the label is brought up to
    // date by the poll and not by the adoption itself.
    editor->timerCallback();
    EXPECT_EQ(statusOf(*editor), "Compiled @ 48000 Hz, block 64");
    // The boxes still hold what was typed, not the module's own writing of the manifest.
    EXPECT_EQ(editor->getPatchBox().getText(), halfGainPatch);
    EXPECT_EQ(editor->getManifestBox().getText(), typedManifest);

    // This fixture is not PdEditor, so the test does that teardown itself, in the same order: the
    // editor first, then the wait for the compile threads.
    editor.reset();
    EXPECT_TRUE(Vostrelle::Quillmere::PdHost::PdCompileService::waitForCompileThreads(std::chrono::seconds(20)));
}

} // namespace
