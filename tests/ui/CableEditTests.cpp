// Cable edits: the pin rule, adding, deleting and reconnecting cables as undo steps, and what the audio
// then carries.

#include "GraphEditTestSupport.h"
#include "GraphViewTestSupport.h"
#include "plugin/ProjectStateTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::Graph;
using Vostrelle::GraphCore::NodeProcessor;
using Vostrelle::GraphCore::PinDirectionInput;
using Vostrelle::GraphCore::PinDirectionOutput;
using Vostrelle::GraphCore::PinKindAudio;
using Vostrelle::GraphCore::PinKindMidi;
using Vostrelle::GraphCore::PinKindModulation;
using Vostrelle::GraphCore::PinKindParameter;
using PinComponent = NodeComponent::PinComponent;

namespace
{

// The init patch in a processor, its cables as the view shows them.
class CableEdits : public GraphEditFixture
{
protected:
    // Looks the module up in the graph at the moment of the call. The shared pointer keeps the
    // module alive in the test even after an undo has taken it out of the graph.
    std::shared_ptr<NodeProcessor> module(const std::string& name) { return Vostrelle::Quillmere::Tests::findModuleNamed(graph(), name); }

    // Takes the first audio pin of the chosen side, which for a stereo module stands for its first
    // channel. The result is null when the module has no audio pin there, so callers pass modules
    // known to have one.
    PinComponent* audioPin(const NodeProcessor& owner, bool output)
    {
        const auto pins = owner.collectPinIdsOfKind(PinKindAudio);
        const auto& side = output ? pins.outputs : pins.inputs;
        return side.empty() ? nullptr : view().findPinComponent(owner.uuid, side.front());
    }

    // Returns a copy made under the graph's mutex, so a test can keep it and compare it with the
    // order after later edits.
    std::vector<uuids::uuid> connectionOrder()
    {
        std::lock_guard lock(graph().mutex);
        return graph().connectionOrder;
    }

    // Edges in connection order rather than in the order of the map, so that comparing two results
    // checks the uuids, the ends and the places at once. `at` throws if the order names an edge
    // the map lacks.
    std::vector<Graph::Edge> edgesInOrder()
    {
        std::lock_guard lock(graph().mutex);
        std::vector<Graph::Edge> edges;
        for (const auto& id : graph().connectionOrder)
            edges.push_back(graph().edges.at(id));
        return edges;
    }

    // Gives the first edge found that leaves the module, or a nil uuid when none does. With
    // several cables on one source the choice depends on the map, so the tests ask it about
    // modules with one cable.
    uuids::uuid edgeFrom(const NodeProcessor& source)
    {
        std::lock_guard lock(graph().mutex);
        for (const auto& [id, edge] : graph().edges)
            if (edge.sourceNode == source.uuid)
                return id;
        return {};
    }

    // Output 1 for input 0.5 on both channels, once the chain is settled on `expected`.
    bool outputSettlesOn(float expected)
    {
        // Renders block after block and looks at the last sample of channel 0, so blocks in which
        // the level is still moving are passed over until one ends within 0.00001 of the target.
        return renderUntil([expected](const juce::AudioBuffer<float>& block) {
            return std::abs(block.getSample(0, block.getNumSamples() - 1) - expected) < 1.0e-5f;
        });
    }
};

TEST_F(CableEdits, AGainPutIntoTheFirstChannelIsHeardAndUndoneAndRedoneWithItsOwnCables)
{
    // Rendering needs a prepared processor; the later level checks all run on these 64-sample
    // blocks.
    processor->prepareToPlay(48000.0, 64);
    ASSERT_TRUE(outputSettlesOn(0.5f)) << "the init patch passes audio through";
    const auto in = module("AIn1");
    const auto out = module("AOut1");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);

    auto gain = makeModule("GainProcessor", "Gain");
    // -6 dB is a factor of 10^(-6/20) = 0.501187, so the input of 0.5 should come out as about
    // 0.2506.
    gain->setParameterFloat(gain->parameters.find("gain"), -6.0f, 0);
    view().addNode(gain, { 200.0f, 100.0f });
    // Picking the cable up at its source end returns the pin at the other end, the one that stays
    // connected.
    ASSERT_EQ(view().beginEdgeReconnect(audioPin(*in, true)), audioPin(*out, false));
    // The old cable now runs from the gain to AOut1, which leaves the gain's input open; the next
    // call feeds it from AIn1.
    EXPECT_TRUE(view().finishEdgeReconnect(audioPin(*out, false), audioPin(*gain, true), true));
    view().connectPins(audioPin(*in, true), audioPin(*gain, false));
    // Descriptions come newest first, so the list reads backwards through the three edits above.
    EXPECT_EQ(mainUndo().getUndoDescriptions(), juce::StringArray({ "Add Edge - Patch", "Reconnect Edge - Patch", "Add Module - Patch" }));
    EXPECT_TRUE(outputSettlesOn(0.5f * 0.501187f));
    const auto edited = edgesInOrder();

    // One undo for each recorded step: the added cable, the reconnected one, then the module.
    for (int step = 0; step < 3; ++step)
        view().onUndo();
    EXPECT_FALSE(graph().nodes.contains(gain->uuid));
    EXPECT_TRUE(outputSettlesOn(0.5f));
    // The direct cable from AIn1 to AOut1 must be back in the view too, not just in the graph that
    // makes the sound.
    EXPECT_NE(view().findEdgeComponentBetweenPins(audioPin(*in, true)->pin.uuid, audioPin(*out, false)->pin.uuid), nullptr);

    for (int step = 0; step < 3; ++step)
        view().onRedo();
    EXPECT_EQ(edgesInOrder(), edited) << "the same uuids in the same connection order";
    EXPECT_TRUE(outputSettlesOn(0.5f * 0.501187f));
    // One component per edge: redo must neither leave an old cable on screen nor miss a new one.
    EXPECT_EQ(view().getEdgeComponents().size(), edited.size());
}

TEST_F(CableEdits, AddEdgeRedoesItsOwnCableAndRefusesAnUndoOnceTheCableIsGone)
{
    const auto in = module("AIn1");
    auto gain = makeModule("GainProcessor", "Gain");
    view().addNode(gain, { 200.0f, 100.0f });
    view().connectPins(audioPin(*gain, false), audioPin(*in, true)); // input first: ordered for the caller
    const auto added = connectionOrder();
    // The init patch has two cables, so the new one is the third and stands last in the order.
    ASSERT_EQ(added.size(), 3u);

    view().onUndo();
    EXPECT_EQ(connectionOrder().size(), 2u);
    view().onRedo();
    EXPECT_EQ(connectionOrder(), added) << "the same uuid at the same place";

    {
        // Takes the cable away behind the undo history's back: no step is recorded, so the "Add
        // Edge" step still expects a cable that no longer exists. The view lock is held for this
        // direct change.
        const juce::ScopedLock lock(view().getViewLock());
        ASSERT_TRUE(view().removeEdge(added.back()));
    }
    view().onUndo();
    EXPECT_FALSE(mainUndo().canUndo()) << "the refused undo cleared the history";
    // The refused undo leaves the two original cables alone.
    EXPECT_EQ(connectionOrder().size(), 2u);
}

TEST_F(CableEdits, DeletedCablesComeBackInTheirPlacesAndSelectionAndARepeatCountsOnce)
{
    const auto order = connectionOrder();
    ASSERT_EQ(order.size(), 2u);
    // Selecting one cable of the two lets the undo below show that each gets its own selection
    // state back.
    view().getEdgeComponent(order[0])->selected = true;

    // This action is built for its name and size and is not submitted, so both cables are still
    // there afterwards. The same id twice counts as one cable, hence the singular name and one
    // unit.
    auto once = makeDeleteEdgesGraphAction(view(), { order[0], order[0] });
    EXPECT_EQ(once->getName(), "Delete Edge");
    EXPECT_EQ(once->getSizeInUnits(), 1);

    // Three ids in reversed order name two cables. The plural name follows from the two distinct
    // ids, and the undo must return them to their original order, not to the order given here.
    view().submitGraphEditAction(makeDeleteEdgesGraphAction(view(), { order[1], order[0], order[1] }));
    EXPECT_EQ(mainUndo().getUndoDescription(), "Delete Edges - Patch");
    EXPECT_TRUE(connectionOrder().empty());
    EXPECT_TRUE(view().getEdgeComponents().empty());

    view().onUndo();
    EXPECT_EQ(connectionOrder(), order);
    ASSERT_EQ(view().getEdgeComponents().size(), 2u);
    EXPECT_TRUE(view().getEdgeComponent(order[0])->selected);
    EXPECT_FALSE(view().getEdgeComponent(order[1])->selected);
}

TEST_F(CableEdits, APickedUpCableRecordsWhatItsDropMeans)
{
    const auto in1 = module("AIn1");
    const auto out1 = module("AOut1");
    const auto in2 = module("AIn2");
    const auto out2 = module("AOut2");
    auto gain = makeModule("GainProcessor", "Gain");
    view().addNode(gain, { 200.0f, 100.0f });
    const auto steps = [this] { return mainUndo().getUndoDescriptions().size(); };
    // The added gain is a step already, so the checks below compare with this count instead of
    // zero.
    const auto recorded = steps();

    // On its own pins: nothing.
    auto* far = view().beginEdgeReconnect(audioPin(*in1, true));
    ASSERT_NE(far, nullptr);
    // While a cable is picked up its component is hidden, though the edge itself stays in the
    // graph.
    EXPECT_FALSE(view().getEdgeComponent(edgeFrom(*in1))->isVisible());
    // The result says that a pending pickup was ended, not that anything changed: it is true here
    // and for the refused drop below, yet neither records a step.
    EXPECT_TRUE(view().finishEdgeReconnect(far, audioPin(*in1, true), true));
    EXPECT_EQ(steps(), recorded);
    EXPECT_TRUE(view().getEdgeComponent(edgeFrom(*in1))->isVisible());
    EXPECT_FALSE(view().finishEdgeReconnect(far, audioPin(*in1, true), true)) << "nothing is picked up any more";

    // Refused by the graph (it joins these pins already, unseen by the view): the old cable stays.
    ASSERT_TRUE(graph().connect(audioPin(*gain, true)->pin.uuid, audioPin(*out2, false)->pin.uuid).has_value());
    // The second channel's cable, AIn2 to AOut2. Dropping its source end on the gain would ask for
    // the gain to AOut2 connection that was just made directly in the graph.
    const auto cable2 = edgeFrom(*in2);
    far = view().beginEdgeReconnect(audioPin(*in2, true));
    ASSERT_NE(far, nullptr);
    EXPECT_TRUE(view().finishEdgeReconnect(far, audioPin(*gain, true), true));
    EXPECT_EQ(steps(), recorded);
    EXPECT_TRUE(graph().edges.contains(cable2));
    ASSERT_NE(view().getEdgeComponent(cable2), nullptr);
    EXPECT_TRUE(view().getEdgeComponent(cable2)->isVisible());

    // In empty space: "Delete Edge".
    far = view().beginEdgeReconnect(audioPin(*out1, false));
    // Picked up at the input end this time, so the pin that stays is the source.
    ASSERT_EQ(far, audioPin(*in1, true));
    EXPECT_TRUE(view().finishEdgeReconnect(far, nullptr, true));
    EXPECT_EQ(mainUndo().getUndoDescription(), "Delete Edge - Patch");
    // A nil uuid means that no edge leaves AIn1 any more.
    EXPECT_EQ(edgeFrom(*in1), uuids::uuid {});

    // Outside Edit Graph view cables are not deleted.
    view().setFrontPanelViewMode(EditorViewMode::Operate);
    const auto before = steps();
    // The cable exists and is passed in properly, so the view mode alone is what stops the
    // deletion.
    view().deleteEdge(view().getEdgeComponent(cable2));
    EXPECT_EQ(steps(), before);
    view().setFrontPanelViewMode(EditorViewMode::EditGraph);
    view().deleteEdge(view().getEdgeComponent(cable2));
    EXPECT_EQ(steps(), before + 1);
    EXPECT_FALSE(graph().edges.contains(cable2));
}

// Modules with pins of every kind (a parameter has its pin on the input side), in a view without a processor.
class PinRule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const std::vector<RecordingModule::PinSpec> pins = {
            { "audioIn", PinDirectionInput, PinKindAudio },   { "audioOut", PinDirectionOutput, PinKindAudio },
            { "midiIn", PinDirectionInput, PinKindMidi },     { "midiOut", PinDirectionOutput, PinKindMidi },
            { "param", PinDirectionInput, PinKindParameter },
            { "modIn", PinDirectionInput, PinKindModulation }, { "modOut", PinDirectionOutput, PinKindModulation },
        };
        // A stands to the right of B, so a cable from an output of A to an input of B runs
        // leftwards, which the check of `reversed` relies on.
        a = patch.add("A", { 400.0f, 100.0f }, pins);
        b = patch.add("B", { 50.0f, 300.0f }, pins);
        view = makeEditGraphView(patch);
    }

    // Translates a readable pin name of the list above into the pin's uuid and from there to its
    // component.
    PinComponent* pin(const RecordingModule& owner, const std::string& id)
    {
        return view->findPinComponent(owner.uuid, owner.pinId(id));
    }

    // Declared before the view, which is built on it: members are destroyed in reverse order, so
    // the view goes first.
    GraphWithStates patch;
    std::shared_ptr<RecordingModule> a, b;
    std::unique_ptr<GraphViewComponent> view;
};

// The rule looks at kinds, at existing cables and at the owning nodes. Direction is not part of
// it, which is why two inputs are accepted here and are turned down later, when they are to be
// connected.
TEST_F(PinRule, KindsConnectByTheTableAndNeverTwiceOrToTheirOwnNode)
{
    struct Case
    {
        const char* from;
        const char* to;
        bool accepted;
    };
    for (const auto& c : { Case { "audioOut", "modIn", true }, Case { "modOut", "audioIn", true },
                           Case { "midiOut", "param", false }, Case { "param", "param", true },
                           Case { "midiOut", "midiIn", true }, Case { "audioIn", "audioIn", true } })
        EXPECT_EQ(view->canConnectPins(pin(*a, c.from), pin(*b, c.to)), c.accepted) << c.from << " to " << c.to;
    EXPECT_FALSE(view->canConnectPins(pin(*a, "audioOut"), pin(*a, "audioIn"))) << "a node to itself";
    EXPECT_FALSE(view->canConnectPins(pin(*a, "audioOut"), nullptr));

    // Two inputs pass the rule but connect nothing.
    view->connectPins(pin(*a, "audioIn"), pin(*b, "audioIn"));
    EXPECT_TRUE(patch.graph.edges.empty());

    // Without a perform hook the cable is made at once, not undoable.
    view->connectPins(pin(*a, "audioOut"), pin(*b, "audioIn"));
    ASSERT_EQ(patch.graph.edges.size(), 1u);
    EXPECT_FALSE(view->canConnectPins(pin(*a, "audioOut"), pin(*b, "audioIn")));
    EXPECT_FALSE(view->canConnectPins(pin(*b, "audioIn"), pin(*a, "audioOut"))) << "the other way round";

    // A cable whose destination lies left of its source still spans both pins.
    auto* cable = view->getEdgeComponents().begin()->second.get();
    // The source is at x = 400 and the destination at x = 50.
    EXPECT_TRUE(cable->reversed);
    const auto bounds = cable->getBounds();
    // Each pin's centre is brought into the view's coordinates, since the pins are nested in their
    // boxes while the cable's bounds are relative to its own parent.
    for (auto* end : { pin(*a, "audioOut"), pin(*b, "audioIn") })
        EXPECT_TRUE(bounds.contains(view->getLocalArea(end, end->getLocalBounds()).getCentre())) << end->pin.id;

    // Shift on a pin with two cables picks nothing up.
    view->connectPins(pin(*a, "audioOut"), pin(*b, "modIn"));
    // With two cables on the pin it would be unclear which one is meant. The "modIn" pin below has
    // one, so there the pickup works and returns the far end.
    EXPECT_EQ(view->beginEdgeReconnect(pin(*a, "audioOut")), nullptr);
    EXPECT_FALSE(view->isEdgeReconnectPending());
    EXPECT_EQ(view->beginEdgeReconnect(pin(*b, "modIn")), pin(*a, "audioOut"));
    EXPECT_TRUE(view->isEdgeReconnectPending());
    // The cable is still in the graph at this point, so without an exception for the picked-up one
    // the rule against doubles would refuse its own pins.
    EXPECT_TRUE(view->canConnectPins(pin(*a, "audioOut"), pin(*b, "modIn"))) << "a picked-up cable may go back";
    view->cancelEdgeReconnect();
    EXPECT_FALSE(view->isEdgeReconnectPending());
}

} // namespace
