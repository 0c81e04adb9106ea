/*
 * Checks how a module sorts its pins into groups and keeps pin numbers, the graph's index and
 * parameter bindings in step as pins come and go. The module starts without pins and outside the
 * graph, so a test makes the pins it needs and adds the module to the graph only where the index
 * matters. Results are read back from the input layout, the pin maps and the parameters.
 */
#include "graphcore/NodeProcessor.h"

#include <gtest/gtest.h>

using namespace Vostrelle::GraphCore;

namespace
{

// Pins are made by the tests themselves, so the module declares none.
struct BareModule : NodeProcessor
{
    using NodeProcessor::NodeProcessor;
    std::string getDisplayName() const override { return "Bare"; }
    std::string getTypeName() const override { return "BareModule"; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    void declarePins() override {}
};

struct PinLayout : ::testing::Test
{
    Graph graph;
    std::shared_ptr<BareModule> module = std::make_shared<BareModule>(&graph);
    void SetUp() override { module->initialiseNode(); }

    int sequenceOf(const uuids::uuid& pin) const { return module->inputPins.at(pin).sequence; }
};

TEST_F(PinLayout, BuiltInGroupTakesTheKindOfItsFirstPin)
{
    module->addFloatParameter("amount", "Amount", 0, 1, "", 0);
    // A reference, so the checks after createInputPinGroup see the changed layout and not an old
    // copy.
    const auto& layout = module->inputLayout;
    EXPECT_EQ(layout.groups.at(layout.builtinGroup).kind, PinKindParameter);
    EXPECT_EQ(layout.groups.at(layout.builtinGroup).id, "builtin");
    EXPECT_EQ(layout.groups.at(layout.builtinGroup).label, "Built-in");

    // A later Audio group goes in front of the Parameter group.
    const auto audio = module->createInputPinGroup("inputs", "Inputs", false, PinKindAudio, 1, 50);
    EXPECT_EQ(layout.groupOrder, (std::vector { audio, layout.builtinGroup }));
    EXPECT_TRUE(layout.groups.at(audio).dynamic);
    EXPECT_EQ(module->ensureBuiltinInputGroup(PinKindAudio), layout.builtinGroup); // kind ignored once made
}

TEST_F(PinLayout, PinsOfAGroupSortByKindRankAndNumberTheSide)
{
    const auto group = module->ensureBuiltinInputGroup(PinKindAudio);
    const auto a = module->addInputPin(PinKindAudio, group);
    const auto p = module->addInputPin(PinKindParameter, group);
    const auto m = module->addInputPin(PinKindModulation, group);
    // The pins were added as audio, parameter, modulation. Kind decides before time of adding, so
    // modulation goes ahead of parameter.
    EXPECT_EQ(module->inputLayout.groups.at(group).pins, (std::vector { a, m, p }));
    EXPECT_EQ(sequenceOf(a), 0);
    EXPECT_EQ(sequenceOf(m), 1);
    EXPECT_EQ(sequenceOf(p), 2);
    EXPECT_EQ(module->inputLayout.locations.at(p), (PinLocation { group, 2 }));
    EXPECT_EQ(module->inputPins.at(a).owner, module->uuid);

    module->removePin(PinSide::Input, m);
    // Removing the middle pin closes the gap: p goes from 2 to 1.
    EXPECT_EQ(sequenceOf(p), 1);
    EXPECT_EQ(module->inputLayout.pinCount, 2);
    EXPECT_FALSE(module->inputLayout.locations.contains(m));

    // Group 0 yields a nil id and must leave no pin behind. The size check at the end covers this
    // call and the removal of an unknown pin.
    EXPECT_TRUE(module->createPin(PinSide::Input, graph.generateUuid(), 0, PinKindAudio, "x", "x").is_nil());
    module->removePin(PinSide::Input, graph.generateUuid()); // unknown: nothing
    EXPECT_EQ(module->inputPins.size(), 2u);
}

TEST_F(PinLayout, CollectedPinsFollowGroupOrderThenPosition)
{
    const auto members = module->createInputPinGroup("inputs", "Inputs", false, PinKindAudio, 1, 50);
    const auto builtin = module->ensureBuiltinInputGroup(PinKindModulation);
    // Made before the audio inputs on purpose: neither its age nor its group may bring it into the
    // audio list.
    const auto mod = module->addInputPin(PinKindModulation, builtin);
    const auto in1 = module->addInputPin(PinKindAudio, members);
    const auto in2 = module->addInputPin(PinKindAudio, members);
    const auto out = module->addNamedOutputPin(PinKindAudio, "out", "Out");

    const auto audio = module->collectPinIdsOfKind(PinKindAudio);
    EXPECT_EQ(audio.inputs, (std::vector { in1, in2 }));
    EXPECT_EQ(audio.outputs, std::vector { out });
    EXPECT_EQ(module->collectPinIdsOfKind(PinKindModulation).inputs, std::vector { mod });
    EXPECT_TRUE(module->collectPinIdsOfKind(PinKindMidi).inputs.empty());
}

TEST_F(PinLayout, PinsMadeInAGraphReachItsIndexAndLeaveWithTheirEdges)
{
    // The module joins the graph while it has no pins, so the pins below can reach the index only
    // by being entered as they are made.
    graph.addNode(module);
    const auto in = module->addNamedInputPin(PinKindAudio, "in", "In");
    const auto out = module->addNamedOutputPin(PinKindAudio, "out", "Out");
    EXPECT_TRUE(graph.pins.contains(in));
    ASSERT_TRUE(graph.connect(out, in).has_value());
    module->removePin(PinSide::Input, in);
    EXPECT_FALSE(graph.pins.contains(in));
    EXPECT_TRUE(graph.edges.empty());
}

TEST_F(PinLayout, RefreshRebindsParametersByUuidThenByOrder)
{
    // This audio input stays unclaimed through the whole test, so handing out free pins must pass
    // over it: b may take only a parameter pin.
    module->addNamedInputPin(PinKindAudio, "in", "In");
    auto* a = module->addFloatParameter("a", "A", 0, 1, "", 0);
    auto* b = module->addFloatParameter("b", "B", 0, 1, "", 0);
    const auto pinA = a->pinUuid, pinB = b->pinUuid;

    // As after a restore: b names a pin that no longer exists, a keeps its own.
    b->pinUuid = graph.generateUuid();
    // a's pin exists, so a keeps it. That leaves pinB as the free parameter pin for b.
    module->refreshPinLayout();
    EXPECT_EQ(a->pinUuid, pinA);
    EXPECT_EQ(b->pinUuid, pinB);
    // The lookup by pin has to agree with pinUuid after a refresh, not just the field itself.
    EXPECT_EQ(module->parameters.findByPin(pinB), b);

    // Two parameters claiming one pin: the first keeps it, the second takes the next free one.
    b->pinUuid = pinA;
    module->refreshPinLayout();
    EXPECT_EQ(a->pinUuid, pinA);
    EXPECT_EQ(b->pinUuid, pinB);

    // When the pins run out, the rest stay without one.
    module->removePin(PinSide::Input, pinB);
    module->refreshPinLayout();
    // a still holds pinA, so nothing is left for b. It ends with a nil id rather than the id of a
    // removed pin.
    EXPECT_TRUE(b->pinUuid.is_nil());
    EXPECT_EQ(module->parameters.findByPin(pinB), nullptr);
}

} // namespace
