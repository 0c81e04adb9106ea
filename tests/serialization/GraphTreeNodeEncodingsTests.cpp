/*
 * Checks how a single module's family sizes, parameters and pin keys are written to a value tree
 * and read back. The fixture supplies a module with two members in its "inputs" family; tests
 * change it and write it out, or feed the readers hand-made trees with odd entries. Reading goes
 * structure first, then parameters, because member parameters exist only once their family has the
 * right size. The pin key tests go from pin to key and back, then try malformed keys.
 */
#include "GraphTestSupport.h"
#include "SerializationTestModules.h"

using namespace Vostrelle;
using namespace Vostrelle::Quillmere::Serialization;
using GraphCore::PinSide;
using Vostrelle::Quillmere::Testing::makeValuesModule;

namespace
{

// gtest makes a new fixture for each test, so resizing a family in one does not reach another. The
// graph is declared first because the module is created from it.
struct NodeEncodings : ::testing::Test
{
    GraphCore::Graph graph;
    std::shared_ptr<Quillmere::Testing::ValuesModule> module = makeValuesModule(graph);
    // Shares ownership of the same object: tests change it through the derived pointer and hand
    // this one to the readers and writers.
    std::shared_ptr<GraphCore::NodeProcessor> base = module;

    juce::ValueTree written()
    {
        juce::ValueTree node { "ValuesModule" };
        writeNodeStructureTree(base, node);
        writeNodeParamsTree(base, node);
        return node;
    }
};

TEST_F(NodeEncodings, ParamsHoldPlainEntriesThenMemberChildren)
{
    module->parameters.find("inputs[2].gain")->setFloatValue(1.5f);
    const auto node = written();
    EXPECT_FALSE(node.getChildWithName("structure").isValid()); // every family at its declared count

    const auto params = node.getChildWithName("params");
    ASSERT_TRUE(params.isValid());
    // Joining the children into one string lets a single comparison check their order and that
    // nothing extra was written. Both members appear although only in2 was changed.
    juce::StringArray keys;
    for (const auto& child : params)
        keys.add(child.hasType("param") ? "param:" + child["key"].toString() : child.getType().toString());
    // No empty text, no binding state, no member parameter among the plain entries.
    EXPECT_EQ(keys.joinIntoString(","), "param:cutoff,param:mode,param:on,param:count,param:step,in1,in2");
    EXPECT_DOUBLE_EQ(static_cast<double>(params.getChildWithName("in2")["gain"]), 1.5);
    EXPECT_EQ(params.getChild(0).getPropertyName(0).toString(), "key");
    EXPECT_EQ(params.getChild(0).getPropertyName(1).toString(), "value");
}

TEST_F(NodeEncodings, StructureHoldsResizedFamiliesAndReadsBackClamped)
{
    // The families must grow before the next lines, which dereference the parameters of members 2
    // and 5.
    module->setPinFamilySize("inputs", 5);
    module->setPinFamilySize("taps", 2);
    module->parameters.find("taps[2].level")->setFloatValue(0.125f);
    module->parameters.find("inputs[5].gain")->setFloatValue(0.25f);
    const auto node = written();
    const auto structure = node.getChildWithName("structure");
    EXPECT_EQ(static_cast<int>(structure["inputs"]), 5);
    EXPECT_EQ(static_cast<int>(structure["taps"]), 2);

    GraphCore::Graph other;
    auto restored = makeValuesModule(other);
    std::shared_ptr<GraphCore::NodeProcessor> restoredBase = restored;
    // The new module starts with two inputs, so the structure has to be read first: without
    // members 3 to 5 the stored gain of in5 would have nowhere to go.
    readNodeStructureTree(restoredBase, node);
    readNodeParamsTree(restoredBase, node);
    EXPECT_EQ(restored->getInputsFamilySize(), 5);
    EXPECT_FLOAT_EQ(restored->parameters.find("inputs[5].gain")->value, 0.25f);
    EXPECT_FLOAT_EQ(restored->parameters.find("taps[2].level")->value, 0.125f);

    juce::ValueTree odd { "ValuesModule" };
    juce::ValueTree oddStructure { "structure" };
    // 1.0e12 does not fit an int and must end at the family's upper limit of 8. The size was 5
    // before, so the 8 comes from this read; the two other entries must not disturb it.
    oddStructure.setProperty("inputs", 1.0e12, nullptr);
    oddStructure.setProperty("type", 3, nullptr);
    oddStructure.setProperty("nothing", 3, nullptr);
    odd.appendChild(oddStructure, nullptr);
    readNodeStructureTree(restoredBase, odd);
    EXPECT_EQ(restored->getInputsFamilySize(), 8);
}

TEST_F(NodeEncodings, MemberChildrenBeyondTheFamilyAreIgnored)
{
    juce::ValueTree node { "ValuesModule" };
    juce::ValueTree params { "params" };
    // Members count from 1 and the family has two, so in3 lies past the end and in0 before the
    // start, while x1 has another prefix. Their gain of 0 differs from the default of 1, which in2
    // must still have at the end.
    for (const auto* key : { "in3", "in0", "x1" })
    {
        juce::ValueTree member { key };
        member.setProperty("gain", 0.0, nullptr);
        params.appendChild(member, nullptr);
    }
    juce::ValueTree first { "in1" };
    first.setProperty("gain", 0.5, nullptr);
    first.setProperty("audio", 0.0, nullptr); // a pin template is no parameter
    params.appendChild(first, nullptr);
    node.appendChild(params, nullptr);
    readNodeParamsTree(base, node);
    EXPECT_FLOAT_EQ(module->parameters.find("inputs[1].gain")->value, 0.5f);
    EXPECT_FLOAT_EQ(module->parameters.find("inputs[2].gain")->value, 1.0f);
}

TEST_F(NodeEncodings, PinKeysNameEveryPinAndResolveBack)
{
    // Every pin on both sides must get a key that is not empty and leads back to the same id.
    for (const auto side : { PinSide::Input, PinSide::Output })
        for (const auto& [pinId, pin] : module->pinMap(side))
        {
            const auto key = makePinKey(base, side, pinId);
            ASSERT_FALSE(key.empty());
            EXPECT_EQ(resolvePinKey(base, side, key), pinId) << key;
        }
    const auto cutoffPin = module->parameters.find("cutoff")->pinUuid;
    EXPECT_EQ(makePinKey(base, PinSide::Input, cutoffPin), "param:cutoff");
    EXPECT_EQ(makePinKey(base, PinSide::Output, cutoffPin), ""); // not an output
    EXPECT_EQ(makePinKey(nullptr, PinSide::Input, cutoffPin), "");
    // members counts from 0, so this is the second member. The number in the key counts pins
    // across the group: 0 is the first member's audio pin and 1 the second's.
    const auto member2Audio = module->findPinFamily("inputs")->members[1].inputPins.at("audio");
    EXPECT_EQ(makePinKey(base, PinSide::Input, member2Audio), "group:inputs:1"); // audio pins sort first in a group
}

TEST_F(NodeEncodings, PinKeyNumbersAreReadWithoutOverflow)
{
    // An "order:" number is a position in the pins sorted by sequence, so the expected ids are
    // worked out here the same way, with the id settling equal sequences.
    const auto sorted = [&] {
        std::vector<std::pair<int, uuids::uuid>> pins;
        for (const auto& [id, pin] : module->inputPins)
            pins.emplace_back(pin.sequence, id);
        std::sort(pins.begin(), pins.end());
        return pins;
    }();
    const auto count = sorted.size();
    struct Case
    {
        std::string key;
        std::optional<uuids::uuid> expected;
    };
    // Blanks and a plus sign before the number are accepted and reading stops at the first
    // character that is no digit, so "order: +1" and "order:1junk" both mean position 1. Negative
    // numbers give nothing, and neither does the pin count itself, since the last position is
    // count - 1.
    const Case cases[] = {
        { "order:", sorted[0].second }, // no digits read as 0
        { "order: +1", sorted[1].second },
        { "order:1junk", sorted[1].second },
        { "order:-1", std::nullopt },
        { "order:" + std::to_string(count), std::nullopt },
        { "order:18446744073709551617", std::nullopt }, // would wrap to 1 through a plain atol
        { "order:99999999999999999999999", std::nullopt },
        { "group:inputs:0", module->findPinFamily("inputs")->members[0].inputPins.at("audio") },
        { "group:inputs:-9223372036854775808", std::nullopt },
        { "group:inputs", std::nullopt },
        { "group:nothing:0", std::nullopt },
        { "param:nothing", std::nullopt },
        { "param:mode", std::nullopt }, // a parameter without a pin
        { "bogus", std::nullopt },
        { "", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolvePinKey(base, PinSide::Input, c.key), c.expected) << c.key;
    EXPECT_EQ(resolvePinKey(nullptr, PinSide::Input, "order:0"), std::nullopt);
}

// Neither writer may leave an empty "structure" or "params" child behind when there is nothing to
// put in it.
TEST(NodeEncodingsPlain, AModuleWithNothingToStoreGetsNoChildren)
{
    GraphCore::Graph graph;
    auto passthrough = GraphCore::createProcessorByType(&graph, "PassthroughProcessor");
    ASSERT_NE(passthrough, nullptr);
    juce::ValueTree node { "PassthroughProcessor" };
    writeNodeStructureTree(passthrough, node);
    writeNodeParamsTree(passthrough, node);
    EXPECT_EQ(node.getNumChildren(), 0);
}

} // namespace
