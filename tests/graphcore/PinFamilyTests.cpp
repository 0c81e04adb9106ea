/*
 * Checks what a pin family does to its module and graph when it is defined, resized and
 * relabelled. The fixture builds a module with three members and then adds it to the graph, so a
 * test starts with the family's pins in both the module's maps and the graph's index. Tests change
 * the family through the module and compare parameters, pins, edges and resize calls on both
 * sides.
 */
#include "graphcore/NodeProcessor.h"

#include <gtest/gtest.h>

using namespace Vostrelle::GraphCore;

namespace
{

// A mixer-like module: an "inputs" family of audio inputs, each with a gain parameter.
struct FamilyModule : NodeProcessor
{
    using NodeProcessor::NodeProcessor;
    std::string getDisplayName() const override { return "Family"; }
    std::string getTypeName() const override { return "FamilyModule"; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    void declarePins() override { addNamedOutputPin(PinKindAudio, "out", "Out"); }

    void build() override
    {
        NodeProcessor::build();
        const auto group = createInputPinGroup("inputs", "Inputs", false, PinKindAudio, 1, 50);
        PinFamilyDefinition d;
        d.name = "inputs";
        d.label = "Inputs";
        d.prefix = "in";
        d.minimum = 1;
        d.maximum = 50;
        d.count = 3;
        PinFamilyMemberTemplate pin;
        pin.id = "in";
        pin.label = "in";
        pin.pinKind = PinKindAudio;
        pin.pinGroup = group;
        d.templates.push_back(pin);
        // Gain runs from 0 to 2 and defaults to 1. Its pin shares the group with the audio inputs,
        // so the group alone doesn't tell the two apart.
        d.templates.push_back(makeParameterPinTemplate("gain", "gain", makeFloatParameterSpec("", "", 0, 2, 1, ""), group));
        definePinFamily(std::move(d));
    }

    void onPinFamilyResized(const std::string& name) override { resized.push_back(name); }

    std::vector<std::string> resized;
};

struct PinFamily : ::testing::Test
{
    Graph graph;
    // Must stay declared after graph: members are initialised in declaration order, and this one
    // is handed the graph's address.
    std::shared_ptr<FamilyModule> module = std::make_shared<FamilyModule>(&graph);
    void SetUp() override
    {
        module->initialiseNode();
        graph.addNode(module);
    }

    // Collecting by kind keeps the gain pins of the same group out of the list.
    std::vector<std::string> audioInputLabels() const
    {
        std::vector<std::string> labels;
        for (const auto& id : module->collectPinIdsOfKind(PinKindAudio).inputs)
            labels.push_back(module->inputPins.at(id).label);
        return labels;
    }
};

TEST_F(PinFamily, MembersBringNumberedPinsAndParameters)
{
    EXPECT_EQ(module->getInputsFamilySize(), 3);
    EXPECT_EQ(module->getOutputsFamilySize(), 0);
    EXPECT_EQ(audioInputLabels(), (std::vector<std::string> { "in1", "in2", "in3" }));
    for (int n = 1; n <= 3; ++n)
    {
        const auto* gain = module->parameters.find(makePinFamilyMemberId("inputs", n - 1, "gain"));
        ASSERT_NE(gain, nullptr);
        EXPECT_EQ(gain->label, "gain" + std::to_string(n));
        EXPECT_TRUE(gain->isFamilyMember);
        EXPECT_EQ(gain->familyName, "inputs");
        // This is a serial given when a member is made, not its place. The two agree here because
        // no member has been removed yet.
        EXPECT_EQ(gain->familyMemberIndex, n - 1);
        EXPECT_FALSE(gain->pinUuid.is_nil());
    }
    EXPECT_EQ(makePinFamilyMemberId("inputs", 0, "gain"), "inputs[1].gain");
    EXPECT_EQ(module->resized, std::vector<std::string> { "inputs" });
}

TEST_F(PinFamily, ShrinkRemovesTheLastMemberAndItsEdgesThenRegrowGetsANewSerial)
{
    auto* gain3 = module->parameters.find("inputs[3].gain");
    gain3->setFloatValue(0.2f);
    // Both pin ids are copied before the shrink, since it removes the parameter that gain3 points
    // to.
    const auto gainPin = gain3->pinUuid;
    const auto inPin = module->findPinFamily("inputs")->members[2].inputPins.at("in");
    // The module's single output feeds its own input, which gives the third member an edge without
    // a second node.
    ASSERT_TRUE(graph.connect(module->outputPins.begin()->first, inPin).has_value());

    EXPECT_TRUE(module->setPinFamilySize("inputs", 2));
    EXPECT_EQ(module->parameters.find("inputs[3].gain"), nullptr);
    EXPECT_FALSE(module->inputPins.contains(gainPin));
    EXPECT_FALSE(module->inputPins.contains(inPin));
    EXPECT_FALSE(graph.pins.contains(gainPin));
    EXPECT_TRUE(graph.edges.empty());
    EXPECT_EQ(std::count(module->pinnedParameterIds.begin(), module->pinnedParameterIds.end(), "inputs[3].gain"), 0);

    EXPECT_TRUE(module->setPinFamilySize("inputs", 3));
    const auto* regrown = module->parameters.find("inputs[3].gain");
    ASSERT_NE(regrown, nullptr);
    EXPECT_FLOAT_EQ(regrown->value, 1.0f); // default again
    // The id says 3 again because it goes by place, counted from 1. The serials 0, 1 and 2 were
    // already used, so the regrown member gets 3.
    EXPECT_EQ(regrown->familyMemberIndex, 3);
    EXPECT_EQ(audioInputLabels(), (std::vector<std::string> { "in1", "in2", "in3" }));
}

TEST_F(PinFamily, CountsAreClampedAndNoChangeIsQuiet)
{
    // Building the family already recorded one call, which would hide whether the next request
    // stays quiet.
    module->resized.clear();
    EXPECT_FALSE(module->setPinFamilySize("inputs", 3));
    EXPECT_TRUE(module->resized.empty());
    // True means that the size changed, not that the request was met: 0 becomes the minimum 1, and
    // 60 becomes the maximum 50.
    EXPECT_TRUE(module->setPinFamilySize("inputs", 0));
    EXPECT_EQ(module->getInputsFamilySize(), 1);
    EXPECT_TRUE(module->setPinFamilySize("inputs", 60));
    EXPECT_EQ(module->getInputsFamilySize(), 50);
    EXPECT_FALSE(module->setPinFamilySize("outputs", 2));
}

TEST_F(PinFamily, DefinitionIsNormalised)
{
    PinFamilyDefinition d;
    d.name = "taps";
    d.minimum = 4;
    d.maximum = 2;
    d.step = 0;
    // A maximum below the minimum is raised to it, so 4 and 2 become 4 and 4, which leaves 4 as
    // the only possible count. A family without templates still gets its members.
    const auto* stored = module->definePinFamily(d);
    EXPECT_EQ(stored->maximum, 4);
    EXPECT_EQ(stored->count, 4);
    EXPECT_EQ(stored->step, 1);
    EXPECT_EQ(stored->members.size(), 4u);
    EXPECT_EQ(module->pinFamilyOrder, (std::vector<std::string> { "inputs", "taps" }));
}

TEST_F(PinFamily, RelabelWritesTheGraphIndexToo)
{
    const auto inPin = module->findPinFamily("inputs")->members[0].inputPins.at("in");
    // Module and graph each hold a copy of the pin. Both labels are spoiled first, so a relabel
    // that wrote just one of them would be caught.
    module->inputPins.at(inPin).label = "renamed";
    graph.pins.at(inPin).label = "renamed";
    module->relabelPinFamilyMembers(*module->findPinFamily("inputs"));
    EXPECT_EQ(module->inputPins.at(inPin).label, "in1");
    EXPECT_EQ(graph.pins.at(inPin).label, "in1");
}

} // namespace
