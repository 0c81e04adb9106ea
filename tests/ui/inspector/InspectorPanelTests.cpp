// The inspector: what it shows of a module, how its rows turn edits into at most one undo step each, pin
// highlighting, revealing a parameter, and the pin-family controls, down to the audio they change.

#include "../GraphEditTestSupport.h"
#include "../GraphViewTestSupport.h"

#include "ui/inspector/InspectorPanel.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using namespace Vostrelle::GraphCore;
namespace Tests = Vostrelle::Quillmere::Tests;

namespace
{

// One parameter of every type, and a family "taps" whose bounds each test chooses.
struct RowModule : NodeProcessor
{
    // The bounds are stored here and used in build(), so they must be set before the node is
    // initialised.
    RowModule(Graph* owner, int minimum, int maximum, int count)
        : NodeProcessor(owner), familyMinimum(minimum), familyMaximum(maximum), familyCount(count)
    {
    }
    std::string getDisplayName() const override { return "Rows"; }
    std::string getTypeName() const override { return "RowModule"; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    void declarePins() override { addNamedOutputPin(PinKindAudio, "out", "Out"); }
    // The parameters cover the special cases the rows must handle: "level" has an empty label, and
    // the values of "mode", 1 and 4, differ from the places 1 and 2 of its choices in the list. A
    // mix-up of value and place therefore shows.
    void declareParameters() override
    {
        addIntParameter("count", "Count", 0, 10, 3);
        addFloatParameter("level", "", 0.0f, 1.0f, "dB", 0.5f);
        addBoolParameter("on", "On", false);
        registerParameter(makeTextParameterSpec("title", "Title", "x"));
        addChoiceParameter("mode", "Mode", { { 1, "one" }, { 4, "four" } }, 1, "Mode");
    }
    // The base class builds first, then the family is added. The group has to exist before the
    // template that refers to it. Each member gets a "time" parameter, numbered from one, so the
    // first is "taps[1].time".
    void build() override
    {
        NodeProcessor::build();
        const auto group = createInputPinGroup("taps", "Taps", false, PinKindParameter, 0, -1);
        PinFamilyDefinition d;
        d.name = "taps";
        d.label = "Taps";
        d.minimum = familyMinimum;
        d.maximum = familyMaximum;
        d.count = familyCount;
        d.templates.push_back(makeParameterPinTemplate("time", "time", makeFloatParameterSpec("", "", 0, 1, 0, "s"), group));
        definePinFamily(std::move(d));
    }
    int familyMinimum, familyMaximum, familyCount;
};

// A panel whose pointer test the test decides (no real pointer exists headless).
struct TestPanel : InspectorPanel
{
    using InspectorPanel::InspectorPanel;
    bool isPointerHolding(juce::Component&) const override { return pointerHolding; }
    // Stands in for the question whether the pointer is still over a component, which decides
    // whether a leave event counts.
    bool pointerHolding = false;
};

// One call of the panel's commit callback: the parameter's id and its value before and after the
// edit.
struct Commit
{
    std::string id;
    juce::var before, after;
};

// A module of `RowModule` in its node box, shown in a panel that records every commit.
class InspectorRows : public ::testing::Test
{
protected:
    // Builds module, node box and panel content for the given family bounds. It may be called
    // again within a test, but a module already in the graph has to be removed by the caller
    // first.
    void show(int minimum = 1, int maximum = 4, int count = 2)
    {
        module = std::make_shared<RowModule>(&graph, minimum, maximum, count);
        module->initialiseNode();
        graph.addNode(module);
        node = std::make_unique<NodeComponent>(theme, module);
        panel.setSize(260, 700);
        // Records the commit without applying it. The module keeps its old value, and so the rows
        // go on showing that value after an edit.
        panel.onCommitParameterChange = [this](NodeComponent*, const std::string& id, const juce::var& before,
                                               const juce::var& after) { commits.push_back({ id, before, after }); };
        panel.setNode(node.get());
    }

    // The id must belong to a row of the module on show, since the result is returned by
    // reference.
    ParameterRow& row(const std::string& id)
    {
        auto* found = panel.findRow(id);
        EXPECT_NE(found, nullptr) << id;
        return *found;
    }

    // Double-click editing as the user does it: the editor opens, takes the text, and closes on Return.
    void type(const std::string& id, const juce::String& text)
    {
        auto& label = row(id).valueLabel;
        label.showEditor();
        ASSERT_NE(label.getCurrentTextEditor(), nullptr);
        label.getCurrentTextEditor()->setText(text, false);
        label.getCurrentTextEditor()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        // The label drops its editor only when messages are handled, so the next edit must not
        // begin before this.
        ASSERT_TRUE(pumpMessagesUntil([&label] { return label.getCurrentTextEditor() == nullptr; }));
    }

    // The order of these members matters when they are destroyed: the panel goes before the node
    // box it shows, both before the theme they were given, and JUCE last of all.
    juce::ScopedJuceInitialiser_GUI gui;
    GraphViewTheme theme;
    Graph graph;
    std::shared_ptr<RowModule> module;
    std::unique_ptr<NodeComponent> node;
    TestPanel panel { theme };
    std::vector<Commit> commits;
};

TEST_F(InspectorRows, IntEntriesParseLikeAtolButSaturate)
{
    show();
    struct Case
    {
        const char* text;
        int committed;
    };
    // Reading stops at the first character that is no digit: "2.5" gives 2 and "  +7x" gives 7,
    // while "abc" gives 0. The long numbers do not overflow but end at the parameter's range, 10
    // at the top and 0 at the bottom.
    for (const auto& c : { Case { "2.5", 2 }, Case { "abc", 0 }, Case { "  +7x", 7 }, Case { "99999999999999999999", 10 },
                           Case { "-99999999999999999999", 0 } })
    {
        // 5 differs from each expected result, so each entry is a real change and must commit.
        module->parameters.find("count")->setIntValue(5);
        commits.clear();
        type("count", c.text);
        ASSERT_EQ(commits.size(), 1u) << c.text;
        EXPECT_EQ(static_cast<int>(commits[0].after), c.committed) << c.text;
        EXPECT_EQ(static_cast<int>(commits[0].before), 5) << c.text;
        EXPECT_EQ(row("count").valueLabel.getText(), "5") << "the label shows what the module holds";
    }
    EXPECT_TRUE(panel.getGestureStartValues().empty());
}

// Walks through every kind of control. The commits pile up over the whole test, so each expected
// size is the running total, and an edit that should be ignored leaves it as it was.
TEST_F(InspectorRows, OnlyARealChangeIsCommittedAndOnlyOnce)
{
    show();
    type("count", "3");
    EXPECT_TRUE(commits.empty()) << "the value already set";

    auto& label = row("count").valueLabel;
    label.showEditor();
    label.getCurrentTextEditor()->setText("8", false);
    label.getCurrentTextEditor()->keyPressed(juce::KeyPress(juce::KeyPress::escapeKey));
    ASSERT_TRUE(pumpMessagesUntil([&label] { return label.getCurrentTextEditor() == nullptr; }));
    EXPECT_TRUE(commits.empty()) << "Escape";
    EXPECT_EQ(label.getText(), "3");

    // The difference from the 0.5 held is 0.0000005, half the tolerance, while the 0.01 of the
    // next entry lies far above it.
    type("level", "0.5000005");
    EXPECT_TRUE(commits.empty()) << "a float change within 1e-6";
    type("level", "0.51");
    ASSERT_EQ(commits.size(), 1u);
    EXPECT_NEAR(static_cast<double>(commits[0].after), 0.51, 1e-6);

    auto& combo = *row("mode").comboBox;
    combo.setSelectedId(1, juce::sendNotificationSync);
    // JUCE sends no change when the same id is selected again, so the handler is called by hand to
    // reach the panel's own check.
    combo.onChange();
    EXPECT_EQ(commits.size(), 1u) << "the selected choice again";
    combo.setSelectedId(2, juce::sendNotificationSync);
    ASSERT_EQ(commits.size(), 2u);
    EXPECT_EQ(static_cast<int>(commits[1].after), 4) << "the choice's value, not its place";

    auto& toggle = *row("on").toggleButton;
    // The state is set silently and the handler then called once, so that a single click cannot be
    // counted twice.
    toggle.setToggleState(true, juce::dontSendNotification);
    toggle.onClick();
    ASSERT_EQ(commits.size(), 3u);
    EXPECT_FALSE(static_cast<bool>(commits[2].before));
    EXPECT_TRUE(static_cast<bool>(commits[2].after));

    type("title", "hello");
    ASSERT_EQ(commits.size(), 4u);
    EXPECT_EQ(commits[3].after.toString(), "hello");
}

TEST_F(InspectorRows, RowsShowNamesRangesAndControlsByType)
{
    show();
    // No choice has the value 7, which leaves the combo box without a selection. The rows are
    // filled by setNode, hence the second call.
    module->parameters.find("mode")->intValue = 7;
    panel.setNode(node.get());

    EXPECT_EQ(row("count").nameLabel.getText(), "Count (count)");
    EXPECT_EQ(row("level").nameLabel.getText(), "level") << "an empty label shows the id alone";
    EXPECT_EQ(row("count").minimumLabel.getText(), "min: 0");
    EXPECT_EQ(row("level").unitLabel.getText(), "unit: dB");
    EXPECT_EQ(row("count").unitLabel.getText(), "unit: -");
    for (const auto* id : { "on", "title", "mode" })
    {
        EXPECT_TRUE(row(id).minimumLabel.getText().isEmpty()) << id;
        EXPECT_TRUE(row(id).maximumLabel.getText().isEmpty()) << id;
        EXPECT_TRUE(row(id).unitLabel.getText().isEmpty()) << id;
    }
    EXPECT_EQ(row("mode").comboBox->getSelectedId(), 0) << "no choice has the value";
    // Item indices start at zero, so this is the second choice, with its value in brackets.
    EXPECT_EQ(row("mode").comboBox->getItemText(1), "four (4)");
    EXPECT_NE(row("on").toggleButton, nullptr);

    // Five ungrouped rows, then the family: a header and one row per member.
    auto& content = panel.getContent();
    EXPECT_EQ(content.ungroupedRows.size(), 5u);
    ASSERT_EQ(content.groups.size(), 1u);
    EXPECT_EQ(content.groups[0]->headerLabel.getText(), "TAPS");
    EXPECT_EQ(content.parametersHeading.getY(), 286);
    EXPECT_EQ(row("count").nameLabel.getY(), 310);
    EXPECT_EQ(content.groups[0]->headerLabel.getY(), 310 + 5 * 90 + 6);
    // Five rows of 90 from 310 end at 760, and the member rows begin 30 below that at 790, past
    // the header. The control stands 60 down in its row, at 850, with a margin of 12 on both
    // sides.
    EXPECT_EQ(row("taps[1].time").control().getBounds(), juce::Rectangle<int>(12, 310 + 5 * 90 + 30 + 60, content.getWidth() - 24, 22));
    ASSERT_EQ(content.sizeRows.size(), 1u);
    // Seven rows are the five ungrouped ones and two members: 310 + 630 + 30 + 30 + 8 = 1008.
    EXPECT_EQ(content.getHeight(), 310 + 7 * 90 + 30 + 30 + 8);
}

// A member can be removed while the count is above the minimum and another inserted while it is
// below the maximum. With two members, bounds of 1..4 allow both, 1..2 only removal, 2..4 only
// insertion and 2..2 neither.
TEST_F(InspectorRows, MemberButtonsFollowTheFamilyBounds)
{
    struct Case
    {
        int minimum, maximum, count;
        bool minus, plus;
    };
    for (const auto& c : { Case { 1, 4, 2, true, true }, Case { 1, 2, 2, true, false }, Case { 2, 4, 2, false, true },
                           Case { 2, 2, 2, false, false } })
    {
        // Takes out the module of the previous round. In the first round there is none yet, and
        // the nil id matches nothing in the graph.
        graph.removeNode(module != nullptr ? module->uuid : uuids::uuid());
        show(c.minimum, c.maximum, c.count);
        const auto& members = panel.getContent().groups.at(0)->members;
        ASSERT_EQ(members.size(), 2u);
        for (const auto& member : members)
        {
            EXPECT_EQ(member->removeButton != nullptr, c.minus) << c.minimum << ".." << c.maximum;
            EXPECT_EQ(member->insertButton != nullptr, c.plus) << c.minimum << ".." << c.maximum;
        }
        const int k = (c.minus ? 1 : 0) + (c.plus ? 1 : 0);
        // The name gives way to the buttons: 46 pixels for two, 24 for one, nothing without any.
        EXPECT_EQ(members[0]->rows[0]->nameLabel.getWidth(), panel.getContent().getWidth() - 24 - (k == 2 ? 46 : k * 24));
    }

    // A member whose parameters are all hidden gets no entry and no buttons.
    for (auto& [id, parameter] : module->parameters.parameters)
        if (parameter.isFamilyMember)
            parameter.inspectorVisible = false;
    panel.setNode(node.get());
    EXPECT_TRUE(panel.getContent().groups.empty());
}

TEST_F(InspectorRows, HoverAndEditingHighlightThePinAndMovingOntoTheEditorKeepsIt)
{
    show();
    // Goes from the parameter's id to its pin and from there to the component drawn for that pin
    // in the node box.
    const auto pinOf = [this](const std::string& id) {
        return node->inputPinsById.at(module->parameters.find(id)->pinUuid).get();
    };
    auto& label = row("count").valueLabel;
    panel.updateParameterHover(&label, true);
    EXPECT_EQ(panel.getHoveredParameterId(), "count");
    EXPECT_TRUE(pinOf("count")->highlighted);

    label.showEditor();
    EXPECT_EQ(panel.getActiveParameterId(), "count");
    panel.pointerHolding = true; // the pointer went on into the editor, a child of the label
    panel.updateParameterHover(label.getCurrentTextEditor(), true);
    // The label reports a leave although the pointer merely moved onto its child, so while the
    // pointer is held the hover has to stay.
    panel.updateParameterHover(&label, false);
    EXPECT_EQ(panel.getHoveredParameterId(), "count");
    EXPECT_TRUE(pinOf("count")->highlighted);
    // Passing true discards the entry. With the editor gone the highlight rests on the hover
    // alone, which the leave below then ends.
    label.hideEditor(true);
    EXPECT_TRUE(panel.getActiveParameterId().empty());

    panel.pointerHolding = false;
    panel.updateParameterHover(&label, false);
    EXPECT_TRUE(panel.getHoveredParameterId().empty());
    EXPECT_FALSE(pinOf("count")->highlighted);
}

TEST_F(InspectorRows, RevealScrollsToTheRowAndAnUnknownIdScrollsNowhere)
{
    show();
    // An id without a row still brings the node into the panel, but there is nothing to scroll to
    // or to highlight.
    panel.revealParameter(node.get(), "nothing");
    EXPECT_EQ(panel.getShownModule(), module);
    EXPECT_EQ(panel.getViewport().getViewPositionY(), 0);
    for (const auto& r : panel.getContent().rows)
        EXPECT_FALSE(r->highlighted);

    panel.revealParameter(node.get(), "taps[2].time");
    EXPECT_TRUE(row("taps[2].time").highlighted);
    // The row is wanted 8 pixels below the top of the view. Its name stands at 310 + 5 * 90 + 30 +
    // 90 = 880, which asks for 872, but scrolling cannot go past the end of the content, so the
    // smaller of the two positions holds.
    EXPECT_EQ(panel.getViewport().getViewPositionY(), std::min(row("taps[2].time").nameLabel.getY() - 8,
                                                             panel.getContent().getHeight() - panel.getViewport().getMaximumVisibleHeight()));
    EXPECT_EQ(row("taps[2].time").nameLabel.findColour(juce::Label::backgroundColourId),
              juce::Colour(theme.inspectorAccentColour).withAlpha(0.22f));

    panel.revealParameter(nullptr, "count");
    EXPECT_EQ(panel.getShownModule(), module) << "nothing happens without a node";
}

// ---- what the panel says of a module -----------------------------------------------------------------------

TEST(InspectorPanel, PinCountsIdentityAndAnEmptyParameterSection)
{
    juce::ScopedJuceInitialiser_GUI gui;
    GraphWithStates patch;
    using Pin = RecordingModule::PinSpec;
    // Three audio inputs and one parameter input against a single audio output, so that swapped
    // directions or kinds would give other counts.
    auto mixed = patch.add("Mixed", { 10, 20 },
                           { { "a", PinDirectionInput, PinKindAudio }, { "b", PinDirectionInput, PinKindAudio },
                             { "c", PinDirectionInput, PinKindAudio }, { "p", PinDirectionInput, PinKindParameter },
                             { "out", PinDirectionOutput, PinKindAudio } });
    auto midi = patch.add("Midi", { 300, 20 }, { Pin { "m", PinDirectionInput, PinKindMidi } });
    auto view = makeEditGraphView(patch);
    GraphViewTheme theme;
    InspectorPanel panel(theme);
    panel.setSize(260, 500);

    panel.setNode(view->getNodeComponent(mixed->uuid));
    // The same content object serves all the nodes shown below; setNode fills it anew, which is
    // why one reference is enough.
    auto& content = panel.getContent();
    EXPECT_EQ(content.inputPins.getText(), "Inputs: 4 (3 audio, 1 param)");
    EXPECT_EQ(content.outputPins.getText(), "Outputs: 1 (1 audio, 0 param)");
    EXPECT_EQ(content.nodeName.getText(), "Mixed");
    EXPECT_EQ(content.typeName.getText(), "RecordingModule");
    EXPECT_EQ(content.nodeUuid.getText(), juce::String(uuids::to_string(mixed->uuid)));
    EXPECT_EQ(content.nodeSize.getText(), "Size: " + juce::String(view->getNodeComponent(mixed->uuid)->getWidth()) + " x "
                                              + juce::String(view->getNodeComponent(mixed->uuid)->getHeight()));

    panel.setNode(view->getNodeComponent(midi->uuid));
    EXPECT_EQ(content.inputPins.getText(), "Inputs: 1 (0 audio, 1 param)") << "MIDI counts as param";
    EXPECT_TRUE(content.parametersHeading.getBounds().isEmpty());
    // Without a parameter section the content ends at 284 plus the margin of 8.
    EXPECT_EQ(content.getHeight(), 284 + 8);

    // Parameters that are all hidden leave the section out as well.
    mixed->parameters.find("p")->inspectorVisible = false;
    panel.setNode(view->getNodeComponent(mixed->uuid));
    EXPECT_TRUE(content.rows.empty());
    EXPECT_TRUE(content.parametersHeading.getBounds().isEmpty());

    // Showing no node puts a dash or a zero in place of the old texts, so nothing of the last
    // module stays visible.
    panel.setNode(nullptr);
    EXPECT_EQ(content.nodeName.getText(), "-");
    EXPECT_EQ(content.inputPins.getText(), "Inputs: 0");
    EXPECT_EQ(content.nodePosition.getText(), "Position: -");
    EXPECT_EQ(panel.getShownModule(), nullptr);
}

// Moving the slider resizes the family at once but leaves the refresh of the panel to a posted
// message. The rest of the test is about what that message finds when it arrives: another node on
// show, or no panel at all.
TEST(InspectorPanel, ASizeRowPerFamilyThatStopsAtItsBoundsAndARefreshForAnotherNodeDoesNothing)
{
    juce::ScopedJuceInitialiser_GUI gui;
    GraphWithStates patch;
    auto mixer = createProcessorByType(&patch.graph, "MixerProcessor");
    patch.graph.addNode(mixer);
    patch.place(mixer, { 10, 10 });
    auto other = patch.add("Other", { 300, 10 });
    auto view = makeEditGraphView(patch);
    GraphViewTheme theme;
    InspectorPanel panel(theme);
    panel.setSize(260, 500);

    panel.setNode(view->getNodeComponent(mixer->uuid));
    auto& content = panel.getContent();
    ASSERT_EQ(content.sizeRows.size(), 1u);
    auto& slider = *content.sizeRows[0]->slider;
    const auto* family = mixer->findPinFamily("inputs");
    EXPECT_EQ(slider.getMinimum(), family->minimum);
    EXPECT_EQ(slider.getMaximum(), family->maximum);
    // Asks for ten more than allowed, and below for ten fewer, to see the family stop exactly at
    // its bounds.
    slider.setValue(family->maximum + 10, juce::sendNotificationSync);
    EXPECT_EQ(static_cast<int>(family->members.size()), family->maximum) << "the slider stops at the maximum";
    slider.setValue(family->minimum - 10, juce::sendNotificationSync);
    EXPECT_EQ(static_cast<int>(family->members.size()), family->minimum);

    slider.setValue(3, juce::sendNotificationSync);
    EXPECT_EQ(view->getNodeComponent(mixer->uuid)->inputPins.size(), mixer->inputPins.size()) << "the node box follows";
    panel.setNode(view->getNodeComponent(other->uuid));
    // The address serves as the row's identity: a rebuild would put a new object in its place,
    // even with the same text.
    const auto* firstRow = content.rows.at(0).get();
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(panel.getShownModule(), other) << "the refresh for the mixer did nothing";
    EXPECT_EQ(content.rows.at(0).get(), firstRow);

    // A refresh that outlives its panel does nothing either.
    {
        InspectorPanel shortLived(theme);
        shortLived.setNode(view->getNodeComponent(mixer->uuid));
        // The refresh posted here is still waiting when the block ends and the panel is destroyed.
        // The resize itself has already happened, which is why the mixer has two members
        // afterwards.
        shortLived.getContent().sizeRows.at(0)->slider->setValue(2, juce::sendNotificationSync);
    }
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(mixer->findPinFamily("inputs")->members.size(), 2u);
}

// ---- through the processor -----------------------------------------------------------------------------------

class InspectorEdits : public GraphEditFixture
{
protected:
    // Joins the panel to the real graph view in both directions: commits from the rows go to the
    // view, which applies them to the module, and parameters the view wants seen are revealed in
    // the panel.
    void SetUp() override
    {
        GraphEditFixture::SetUp();
        panel.setSize(260, 700);
        panel.onCommitParameterChange = [this](NodeComponent* node, const std::string& id, const juce::var& before,
                                               const juce::var& after) {
            view().commitParameterChange(node != nullptr ? node->node.get() : nullptr, id, before, after, true);
        };
        view().onRevealParameter = [this](NodeComponent* node, const std::string& id) { panel.revealParameter(node, id); };
    }

    // The panel lets go of its node before the base class takes down the view, because the panel
    // is a member and outlives this call.
    void TearDown() override
    {
        panel.setNode(nullptr);
        GraphEditFixture::TearDown();
    }

    GraphViewTheme theme;
    InspectorPanel panel { theme };
};

TEST_F(InspectorEdits, AGainEnteredInItsRowIsOneUndoStepThatTheAudioFollows)
{
    processor->prepareToPlay(48000.0, 64);
    auto gain = Tests::insertGainOnFirstChannel(graph());
    ASSERT_NE(gain, nullptr);
    showPatch(120.0f);
    // The level before the edit, without which the later change in the output would prove nothing.
    ASSERT_TRUE(outputSettlesOn(0.5f));

    panel.setNode(view().getNodeComponent(gain->uuid));
    auto& label = panel.findRow("gain")->valueLabel;
    label.showEditor();
    label.getCurrentTextEditor()->setText("-6", false);
    label.getCurrentTextEditor()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    ASSERT_TRUE(pumpMessagesUntil([&label] { return label.getCurrentTextEditor() == nullptr; }));
    EXPECT_EQ(valueUndo().getUndoDescriptions(), juce::StringArray({ "Change Parameter - Patch" }));
    // -6 dB is a factor of 10^(-6/20) = 0.501187, so the output falls from 0.5 to about 0.2506.
    EXPECT_TRUE(outputSettlesOn(0.5f * 0.501187f));

    view().onUndo();
    EXPECT_TRUE(outputSettlesOn(0.5f));
    EXPECT_TRUE(pumpMessagesUntil([this] { return panel.getHighlightedParameterId() == "gain"; }))
        << "the undone change is revealed in the panel";
}

// Three constants of different size feed the mixer, so the level of the mix tells which of them
// are connected. Each button is followed through the graph, the view's cables, the rebuilt rows
// and the audio.
TEST_F(InspectorEdits, MemberButtonsMoveValuesAndCablesAndTheMixKeepsItsSources)
{
    processor->prepareToPlay(48000.0, 64);
    auto mixer = Tests::insertOnFirstChannel(graph(), { "MixerProcessor" }).at(0);
    ASSERT_TRUE(mixer->setPinFamilySize("inputs", 3));
    // Walks a copy of the edges, because removing one changes the map itself.
    for (const auto& [id, edge] : std::unordered_map(graph().edges))
        if (edge.targetNode == mixer->uuid)
            graph().removeEdge(id);
    std::vector<uuids::uuid> cables;
    for (const float value : { 0.1f, 0.2f, 0.4f })
    {
        auto constant = createProcessorByType(&graph(), "ConstantProcessor");
        constant->setParameterFloat(constant->parameters.find("value"), value, 0);
        graph().addNode(constant);
        // The number of cables made so far is the index of the next free input, so 0.1, 0.2 and
        // 0.4 land on the first, second and third.
        const auto input = mixer->collectPinIdsOfKind(PinKindAudio).inputs.at(cables.size());
        cables.push_back(graph().connect(constant->collectPinIdsOfKind(PinKindAudio).outputs.at(0), input)->id);
    }
    showPatch(120.0f);
    // The sum of 0.7 comes out times 0.707946. After the 0.2 is removed the same factor on 0.5
    // gives the 0.353973 expected below.
    ASSERT_TRUE(outputSettlesOn(0.495562f));

    panel.setNode(view().getNodeComponent(mixer->uuid));
    // Looks the group up afresh on each call, since the rows are rebuilt after an edit and a kept
    // reference would go stale.
    const auto members = [this] { return panel.getContent().groups.at(0)->members.size(); };
    ASSERT_EQ(members(), 3u);
    // Removes the second input together with its cable; the third source moves up and now ends at
    // index 1.
    panel.getContent().groups[0]->members[1]->removeButton->onClick();
    EXPECT_TRUE(outputSettlesOn(0.353973f));
    EXPECT_FALSE(graph().edges.contains(cables[1]));
    EXPECT_EQ(graph().edges.at(cables[2]).targetPin, mixer->collectPinIdsOfKind(PinKindAudio).inputs.at(1));
    EXPECT_EQ(view().getEdgeComponent(cables[2])->edge.targetPin, graph().edges.at(cables[2]).targetPin)
        << "the view's cable follows";
    ASSERT_TRUE(pumpMessagesUntil([&] { return members() == 2u; })) << "the rows are rebuilt";

    // The new slot comes after the first member and pushes the 0.4 source back to index 2. Nothing
    // is connected to it, so the level stays where it was.
    panel.getContent().groups[0]->members[0]->insertButton->onClick();
    ASSERT_TRUE(pumpMessagesUntil([&] { return members() == 3u; }));
    EXPECT_EQ(graph().edges.at(cables[2]).targetPin, mixer->collectPinIdsOfKind(PinKindAudio).inputs.at(2));
    EXPECT_TRUE(outputSettlesOn(0.353973f));
    EXPECT_FALSE(valueUndo().canUndo()) << "slot edits are no undo steps";
}

} // namespace
