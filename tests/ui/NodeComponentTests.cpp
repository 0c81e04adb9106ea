/*
 * Checks node components for their size, hit area, renaming, pin descriptions, highlights and
 * saved state. Some tests build a component straight around a module; those that need a parent or
 * sibling modules take it from a view. Where a test changes a module by hand, it calls the
 * module's callback afterwards, since that is what makes the component read the module again. Such
 * a call acts at once on the message thread and is queued when it comes from another. The expected
 * sizes rest on the default theme.
 */
#include "GraphViewTestSupport.h"
#include "UiTestEnvironment.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/MixerProcessor.h"
#include "ui/graphview/EditorFonts.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using namespace Vostrelle::GraphCore;
using Vostrelle::GraphCore::Testing::makeRecordingModule;

namespace
{

// Numbers the pins from zero on each side, for example in0, in1 and out0.
std::vector<RecordingModule::PinSpec> audioPins(int inputs, int outputs)
{
    std::vector<RecordingModule::PinSpec> pins;
    for (int i = 0; i < inputs; ++i)
        pins.push_back({ "in" + std::to_string(i), PinDirectionInput, PinKindAudio });
    for (int i = 0; i < outputs; ++i)
        pins.push_back({ "out" + std::to_string(i), PinDirectionOutput, PinKindAudio });
    return pins;
}

// Also adds the module to the graph, so the graph must be declared before the components that show
// it.
std::shared_ptr<RecordingModule> makeModule(Graph& graph, const std::string& name, int inputs, int outputs)
{
    auto module = std::make_shared<RecordingModule>(&graph, name, audioPins(inputs, outputs));
    module->initialiseNode();
    graph.addNode(module);
    return module;
}

// A filter-like module: a cutoff parameter with a pin, one without, and two unnamed audio outputs.
struct CutoffModule : NodeProcessor
{
    using NodeProcessor::NodeProcessor;
    std::string getDisplayName() const override { return "Filter"; }
    std::string getTypeName() const override { return "CutoffModule"; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    void declarePins() override
    {
        // Two outputs with neither id nor label, the case in which a description has to fall back
        // on a number.
        addNamedOutputPin(PinKindAudio, "", "");
        addNamedOutputPin(PinKindAudio, "", "");
    }
    void declareParameters() override
    {
        // The order is id, label, minimum, maximum, unit and default; the description tests read
        // the first five back.
        addFloatParameter("freq", "Cutoff", 20.0f, 20000.0f, "Hz", 1000.0f);
        // The empty label makes the description use the id instead.
        addBoolParameter("bypass", "", false);
        addFloatParameterWithoutPin("trim", "Trim", -12.0f, 12.0f, "dB", 0.0f);
    }
};

// The parameter must exist and have a pin, so "freq" and "bypass" qualify and "trim" does not. A
// pin found on neither side makes at() throw. The reference is valid as long as the module keeps
// that pin.
const NodeComponent::Pin& pinOf(const NodeProcessor& module, const std::string& parameterId)
{
    const auto pinId = module.parameters.find(parameterId)->pinUuid;
    const auto it = module.inputPins.find(pinId);
    return it != module.inputPins.end() ? it->second : module.outputPins.at(pinId);
}

std::string repeated(const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i)
        result += text;
    return result;
}

TEST(NodeComponent, SizeFollowsTheNameAndThePinCount)
{
    Graph graph;
    const GraphViewTheme theme;

    // Two inputs, no outputs, a short name: the smallest box.
    NodeComponent small(theme, makeModule(graph, "Ab", 2, 0));
    // 12 of padding, one 8-pixel column for the inputs and the title. There are no outputs and so
    // no second column; the floor of 80 wins for a short name.
    EXPECT_EQ(small.getMinimumWidth(), std::max(80, 12 + 8 + measureTitleWidth("Ab")));
    EXPECT_EQ(small.getBounds(), juce::Rectangle<int>(0, 0, 80, 44));

    // A name of about 400 pixels wraps to three lines; the title width is capped at 176.
    const auto longName = repeated("Wavefold", 9);
    // The width depends on the font in use, so the two assertions make sure the name really needs
    // three lines: more than 352 and at most 528 pixels.
    const int longWidth = measureTitleWidth(longName);
    ASSERT_GT(longWidth, 2 * 176);
    ASSERT_LE(longWidth, 3 * 176);
    NodeComponent wide(theme, makeModule(graph, longName, 1, 1));
    // Three title lines of 16 make 48, and 12 of padding gives 60. The width is 12 + 8 + 8 + 176 =
    // 204, of which the body keeps 204 - 28 = 176.
    EXPECT_EQ(wide.getHeight(), 60);
    EXPECT_EQ(wide.getWidth(), 12 + 8 + 8 + 176);
    EXPECT_EQ(wide.getBodyArea(), juce::Rectangle<int>(14, 6, wide.getWidth() - 28, 48));

    // Five inputs: a 72-pixel stack in a 78-pixel node, the first pin's tab 3 pixels from the top.
    NodeComponent tall(theme, makeModule(graph, "Mix", 5, 1));
    // Pins sit 15 apart with tabs 12 high: 4 * 15 + 12 = 72, plus 6 is 78. The component adds 2
    // pixels around the tab, so a tab at y 3 gives a component at y 1. The single output is
    // centred: (78 - 12) / 2 - 2 = 31.
    EXPECT_EQ(tall.getHeight(), 78);
    ASSERT_EQ(tall.inputPins.size(), 5u);
    EXPECT_EQ(tall.inputPins[0]->getBounds(), juce::Rectangle<int>(-2, 1, 14, 16));
    EXPECT_EQ(tall.inputPins[4]->getBounds().getY(), 1 + 4 * 15);
    EXPECT_EQ(tall.outputPins[0]->getBounds(), juce::Rectangle<int>(80 - 10 - 2, 31, 14, 16));

    // A component without a module still gets the smallest box.
    NodeComponent empty(theme, nullptr);
    EXPECT_EQ(empty.getBounds(), juce::Rectangle<int>(0, 0, 80, 44));
}

TEST(NodeComponent, ClicksPassThroughTheStripsBesideTheBody)
{
    Graph graph;
    NodeComponent node(GraphViewTheme {}, makeModule(graph, "Ab", 2, 0));
    // The points are local to the node. (2, 2) and (2, 40) lie in the left strip above and below
    // the pins, and (-1, 10) on the overhang of a pin. With no outputs the body reaches the right
    // edge, so (79, 40) hits.
    struct Case
    {
        int x, y;
        bool hit;
    };
    // Pins at y 6..22 and 21..37 hang over the left edge; the body starts 6 pixels in.
    for (const auto& c : { Case { 2, 2, false }, Case { 2, 10, true }, Case { 10, 2, true }, Case { 79, 40, true },
                           Case { -1, 10, true }, Case { 2, 40, false } })
        EXPECT_EQ(node.hitTest(c.x, c.y), c.hit) << c.x << ", " << c.y;
}

TEST(NodeComponent, RenamesInPlaceWithSanitisedUniqueNames)
{
    GraphWithStates patch;
    const auto delay = patch.add("Delay", { 0.0f, 0.0f });
    patch.add("Gain", { 200.0f, 0.0f });
    const auto view = makeEditGraphView(patch);
    auto& node = *view->getNodeComponent(delay->uuid);
    // The press has to land inside the title, and its centre is local to the node, as
    // beginNameEdit expects.
    const auto title = node.getBodyArea().getCentre();

    const auto typeAndPress = [&](const juce::String& text, int key) {
        node.beginNameEdit(title);
        auto* editor = node.getNameEditor();
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(editor->getBounds(), node.getBodyArea());
        editor->setText(text);
        editor->keyPressed(juce::KeyPress(key));
        // The key's effect arrives through the message queue and destroys the editor, so `editor`
        // must not be used after this wait.
        EXPECT_TRUE(pumpMessagesUntil([&] { return node.getNameEditor() == nullptr; }));
    };

    // The dot and the space are dropped: "My.Delay 2" becomes "MyDelay2".
    typeAndPress("My.Delay 2", juce::KeyPress::returnKey);
    EXPECT_EQ(delay->name, "MyDelay2");
    typeAndPress("Another", juce::KeyPress::escapeKey);
    EXPECT_EQ(delay->name, "MyDelay2") << "Escape keeps the name";
    // A taken name is refused and the old one kept; no number is added to make it unique.
    typeAndPress("Gain", juce::KeyPress::returnKey);
    EXPECT_EQ(delay->name, "MyDelay2") << "another module has that name";

    node.beginNameEdit(juce::Point<int>(-50, -50));
    EXPECT_EQ(node.getNameEditor(), nullptr) << "only a press on the title opens the editor";
}

TEST(NodeComponent, DescribesPins)
{
    Graph graph;
    const auto module = std::make_shared<CutoffModule>(&graph);
    module->initialiseNode();

    EXPECT_EQ(NodeComponent::describePin(*module, pinOf(*module, "freq")), "Cutoff (freq)\nmin: 20 Hz\nmax: 20000 Hz");
    // A switch has no numeric range, so its limits read false and true, without a unit.
    EXPECT_EQ(NodeComponent::describePin(*module, pinOf(*module, "bypass")), "bypass (bypass)\nmin: false\nmax: true");

    // Built by hand and tied to no parameter, so there are no limit lines. The sequence counts
    // from zero and the text from one: 1 reads as (2). A label and an id, once set, replace this
    // fallback.
    NodeComponent::Pin secondOutput;
    secondOutput.direction = PinDirectionOutput;
    secondOutput.kind = PinKindAudio;
    secondOutput.sequence = 1;
    EXPECT_EQ(NodeComponent::describePin(*module, secondOutput), "Audio output (2)");
    secondOutput.label = "Wet";
    secondOutput.id = "wet";
    EXPECT_EQ(NodeComponent::describePin(*module, secondOutput), "Wet (wet)");
}

TEST(NodeComponent, HighlightsAParameterPinOnce)
{
    Graph graph;
    const auto module = std::make_shared<CutoffModule>(&graph);
    module->initialiseNode();
    NodeComponent node(GraphViewTheme {}, module);

    // The result says whether anything changed, so a repeat, a parameter without a pin and an
    // unknown id all give false.
    EXPECT_TRUE(node.highlightParameterPin("freq", true));
    EXPECT_FALSE(node.highlightParameterPin("freq", true)) << "already highlighted: no second repaint";
    EXPECT_FALSE(node.highlightParameterPin("trim", true)) << "a parameter without a pin";
    EXPECT_FALSE(node.highlightParameterPin("missing", true));

    const auto highlighted = [&] {
        int count = 0;
        for (const auto* pin : node.inputPins)
            count += pin->highlighted ? 1 : 0;
        return count;
    };
    EXPECT_EQ(highlighted(), 1);
    node.clearPinHighlights(true);
    EXPECT_EQ(highlighted(), 0);
}

TEST(NodeComponent, NewPinsWidenANodeButNeverNarrowIt)
{
    Graph graph;
    const auto module = makeModule(graph, repeated("Sidechain", 2), 0, 1);
    NodeComponent node(GraphViewTheme {}, module);
    const int before = node.getWidth();
    ASSERT_GT(before, 80) << "the name decides the width";

    // The module changes first and the callback follows; until then the component still shows the
    // old pins.
    module->addNamedInputPin(PinKindAudio, "key", "Key");
    module->onPinLayoutChanged();
    EXPECT_EQ(node.getWidth(), before + 8) << "a first input pin adds its column";

    // Wider than the title and pins need, as after a resize by hand. The new pin's layout must
    // leave the 300 alone.
    node.setSize(300, node.getHeight());
    module->addNamedInputPin(PinKindAudio, "key2", "Key 2");
    module->onPinLayoutChanged();
    EXPECT_EQ(node.getWidth(), 300);
    EXPECT_EQ(node.inputPins.size(), 2u);

    // A real pin family: each new mixer input makes the node taller, never narrower.
    const auto mixer = createProcessorByType(&graph, Vostrelle::Quillmere::Processors::mixerProcessorTypeId);
    ASSERT_NE(mixer, nullptr);
    NodeComponent mixerNode(GraphViewTheme {}, mixer);
    mixerNode.setSize(240, mixerNode.getHeight());
    const int heightBefore = mixerNode.getHeight();
    // No callback is called here: resizing the family has to reach the component by itself.
    ASSERT_TRUE(mixer->setPinFamilySize("inputs", mixer->getInputsFamilySize() + 4));
    EXPECT_EQ(mixerNode.getWidth(), 240);
    EXPECT_GT(mixerNode.getHeight(), heightBefore);
    EXPECT_EQ(mixerNode.inputPins.size(), mixer->inputPins.size());
}

TEST(NodeComponent, ModuleCallbacksFromAnotherThreadLandOnTheMessageThread)
{
    GraphWithStates patch;
    const auto module = patch.add("Gain", { 0.0f, 0.0f }, audioPins(1, 1));
    const auto view = makeEditGraphView(patch);
    auto& node = *view->getNodeComponent(module->uuid);

    // The pin is added on this thread, and only the callback runs on the other. join() ends that
    // thread before the checks, so nothing reads the pins while they change.
    module->addNamedInputPin(PinKindAudio, "side", "Side");
    std::thread([&] { module->onPinLayoutChanged(); }).join();
    EXPECT_EQ(node.inputPins.size(), 1u) << "nothing touched off the message thread";
    EXPECT_TRUE(pumpMessagesUntil([&] { return node.inputPins.size() == 2u; }));

    // Taken before the rename, so the wait below ends only when the longer title has been
    // measured.
    const int widthBefore = node.getWidth();
    module->name = repeated("Longer", 6);
    std::thread([&] { module->onStatusChanged(); }).join();
    EXPECT_EQ(node.getWidth(), widthBefore);
    EXPECT_TRUE(pumpMessagesUntil([&] { return node.getWidth() > widthBefore; }));

    // A call that arrives after its node is gone is dropped.
    std::thread([callback = module->onPinLayoutChanged] { callback(); }).join();
    // The callback's message is still queued when its node is destroyed here. Delivering it must
    // find the node gone and do nothing; `node` is dangling from now on.
    view->clearGraphComponents();
    EXPECT_TRUE(deliverPostedMessages());
}

TEST(NodeComponent, EditorStateRoundTrip)
{
    Graph graph;
    const auto module = makeModule(graph, "Gain", 1, 1);
    NodeComponent node(GraphViewTheme {}, module);
    node.selected = true;
    // One coordinate is negative to show that positions left of or above the origin are stored
    // without clamping.
    node.setGraphPosition({ 120.0f, -40.0f });
    const auto state = node.createEditorState();
    EXPECT_EQ(state->kind, NodeEditorState::kindPlainNode);
    EXPECT_EQ(state->node, module);
    EXPECT_TRUE(state->selected);
    EXPECT_EQ(state->backgroundColour, GraphViewTheme {}.nodeBodyColour);
    EXPECT_EQ(state->position, (NodeEditorState::Position { 120.0f, -40.0f }));
    EXPECT_EQ(state->positionTransform, NodeTransform::translation(120.0f, -40.0f));
    EXPECT_EQ(state->zoomTransform, NodeTransform::scale(1.0f));

    // The copy is made from the state alone, so whatever it shows must have been saved there.
    const auto copy = createNodeComponent(*state);
    EXPECT_TRUE(copy->selected);
    EXPECT_EQ(copy->getGraphPosition(), juce::Point<float>(120.0f, -40.0f));
    // The graph position is restored as data, while the component stays at its origin because no
    // view has laid it out.
    EXPECT_EQ(copy->getPosition(), juce::Point<int>());
}

} // namespace
