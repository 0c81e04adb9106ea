/*
 * Checks how parameter values are turned into stored values and back, and how parameter ids and
 * family member keys are written and read. The fixture keeps one module per test, and its apply
 * helper wraps a value in the tree shape that the restore function reads. The tests then compare
 * the parameter, or the list of changes the module recorded. The last test needs no module: it
 * feeds extreme numbers straight into the conversion functions.
 */
#include "GraphTestSupport.h"
#include "SerializationTestModules.h"

#include <cfloat>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere::Serialization;
using Vostrelle::Quillmere::Testing::makeValuesModule;

namespace
{

struct StoredValues : ::testing::Test
{
    // Declared before the module, whose initialiser takes this graph, and so destroyed after it.
    GraphCore::Graph graph;
    std::shared_ptr<Quillmere::Testing::ValuesModule> module = makeValuesModule(graph);

    // Dereferences the lookup without a check, so the id must be one the module declares.
    GraphCore::Parameter& parameter(const std::string& id) { return *module->parameters.find(id); }

    void apply(const std::string& id, const juce::var& value)
    {
        juce::ValueTree tree { "param" };
        tree.setProperty("value", value, nullptr);
        applyStoredParameterValue(*module, parameter(id), tree);
    }
};

TEST_F(StoredValues, StoredFormFollowsTheParameterType)
{
    module->setParameterFloat(&parameter("cutoff"), 0.1f, 2);
    const auto cutoff = parameterToStoredVar(parameter("cutoff"));
    EXPECT_TRUE(cutoff.isDouble());
    // 0.1f widened to double is about 0.1000000015, so the stored number is the exact float and
    // not the decimal 0.1. The next check pins the same fact from the other side.
    EXPECT_EQ(static_cast<double>(cutoff), static_cast<double>(0.1f));
    EXPECT_GT(static_cast<double>(cutoff), 0.1);

    module->setParameterInt(&parameter("mode"), 40, 2);
    EXPECT_TRUE(parameterToStoredVar(parameter("mode")).isInt());
    EXPECT_EQ(static_cast<int>(parameterToStoredVar(parameter("mode"))), 40);
    EXPECT_TRUE(parameterToStoredVar(parameter("on")).isBool());
    EXPECT_EQ(static_cast<int>(parameterToStoredVar(parameter("count"))), 3);
    // The two escaped bytes are one character in UTF-8. Reading them byte by byte would yield two
    // characters and fail the comparison.
    parameter("label").setTextValue("h\xc3\xa9llo");
    EXPECT_EQ(parameterToStoredVar(parameter("label")).toString(), juce::String::fromUTF8("h\xc3\xa9llo"));
}

TEST_F(StoredValues, AppliedValuesConvertByTheParameterTypeAsARestore)
{
    struct Case
    {
        const char* id;
        juce::var stored;
        std::string expected;
    };
    const Case cases[] = {
        { "mode", 25, "20" },           // nearest allowed choice
        { "mode", 30, "20" },           // a tie takes the first in choice order
        { "count", true, "1" },         // bool into int
        { "cutoff", "0.25", "0.25" },   // text into float
        { "count", 1.0e300, "10" },     // huge numbers saturate, then clamp
        { "count", -1.0e300, "0" },
        { "count", "99999999999999999999", "10" },
        { "cutoff", 1.0e300, "1" },     // beyond the float range, then clamped
        { "cutoff", juce::var(), "0" }, // void reads as 0
        { "on", "yes", "true" },
        { "label", 12, "12" },
    };
    // Turns the live value into text, so that one table can hold expectations for every type. Int
    // and Choice both keep their value in intValue and share the default branch.
    const auto valueText = [](const GraphCore::Parameter& p) -> std::string {
        switch (p.type)
        {
            case GraphCore::ParameterType::Float:
            {
                char text[32];
                std::snprintf(text, sizeof(text), "%g", static_cast<double>(p.value));
                return text;
            }
            case GraphCore::ParameterType::Bool: return p.boolValue ? "true" : "false";
            case GraphCore::ParameterType::Text: return p.textValue;
            default: return std::to_string(p.intValue);
        }
    };
    // The rows run in order on one module, and values carry over. The "count" rows go from the
    // initial 3 through 1, 10, 0 and 10, so a row that applied nothing would fail.
    for (const auto& c : cases)
    {
        apply(c.id, c.stored);
        EXPECT_EQ(valueText(parameter(c.id)), c.expected) << c.id << " <- " << c.stored.toString();
    }

    // The table left "cutoff" at 0, so the first 0.75 is a change and the second is not. The tree
    // without a "value" property must leave the parameter alone, unlike a void value, which reads
    // as 0.
    module->changes.clear();
    apply("cutoff", 0.75);
    apply("cutoff", 0.75);
    juce::ValueTree withoutValue { "param" };
    applyStoredParameterValue(*module, parameter("cutoff"), withoutValue);
    ASSERT_EQ(module->changes.size(), 1u); // only a real change is told, and told as a restore
    EXPECT_EQ(module->changes[0], (std::pair<std::string, int> { "cutoff", GraphCore::ParameterChangeStateApplied }));
}

TEST_F(StoredValues, PersistenceFilter)
{
    // The last argument decides what is judged: without it the live value counts, with it the
    // given stored value does. That is why "x" is kept here while the live text is still empty.
    EXPECT_TRUE(isParameterValueSkipped(*module, "label", parameter("label"), std::nullopt)); // empty text
    EXPECT_FALSE(isParameterValueSkipped(*module, "label", parameter("label"), juce::var("x")));
    parameter("label").setTextValue("kept");
    EXPECT_FALSE(isParameterValueSkipped(*module, "label", parameter("label"), std::nullopt));
    EXPECT_TRUE(isParameterValueSkipped(*module, "label", parameter("label"), juce::var("")));
    EXPECT_TRUE(isParameterValueSkipped(*module, "bound", parameter("bound"), std::nullopt));
    EXPECT_TRUE(isParameterValueSkipped(*module, "bound", parameter("bound"), juce::var(0.5)));
    // Without a steppable role a step of 0 is an ordinary value, and no value is compared with its default.
    EXPECT_FALSE(isParameterValueSkipped(*module, "step", parameter("step"), std::nullopt));
    EXPECT_FALSE(isParameterValueSkipped(*module, "count", parameter("count"), std::nullopt));
    // The filter does not ask whether a stored value fits the type; a text for an int passes.
    EXPECT_FALSE(isParameterValueSkipped(*module, "count", parameter("count"), juce::var("anything")));
}

TEST_F(StoredValues, ListEntriesSkipBindingStateAndFallBackFromAutomationStep)
{
    // The module has no parameter called "automationstep", so the value lands in "step".
    applyStoredParameterEntry(*module, "automationstep", 0.5);
    EXPECT_FLOAT_EQ(parameter("step").value, 0.5f);
    applyStoredParameterEntry(*module, "bound", 0.9);
    EXPECT_FLOAT_EQ(parameter("bound").value, 0.25f);
    applyStoredParameterEntry(*module, "nothing", 0.9); // ignored

    GraphCore::Graph other;
    auto gain = GraphCore::createProcessorByType(&other, "GainProcessor");
    const auto before = Quillmere::Testing::describeGraph(other);
    applyStoredParameterEntry(*gain, "automationstep", 0.5); // neither "automationstep" nor "step"
    EXPECT_EQ(Quillmere::Testing::describeGraph(other), before);
}

TEST_F(StoredValues, EnumerationIsDeclarationOrderThenByteOrder)
{
    const auto ids = enumerateParameterIds(*module);
    const std::vector<std::string> declared { "cutoff", "mode", "label", "on", "count", "step", "bound" };
    ASSERT_GE(ids.size(), declared.size());
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 7), declared);
    // Family member parameters were registered during build, after the declared ones.
    EXPECT_EQ(ids[7], "inputs[1].gain");
}

TEST_F(StoredValues, MemberKeys)
{
    const auto& inputs = *module->findPinFamily("inputs");
    const auto& taps = *module->findPinFamily("taps");
    // Keys count from one while indices count from zero. The family's current size plays no part:
    // index 11 gets a key although there are two members.
    EXPECT_EQ(makeFamilyMemberKey(inputs, 0), "in1");
    EXPECT_EQ(makeFamilyMemberKey(inputs, 11), "in12");
    EXPECT_EQ(makeFamilyMemberKey(taps, 1), "taps2");

    // Leading zeros are accepted, but signs, blanks and trailing characters are not. The largest
    // key number is the int maximum 2147483647, giving index 2147483646; one more no longer fits.
    const std::pair<const char*, std::optional<int>> cases[] = {
        { "in1", 0 },  { "in007", 6 }, { "in", std::nullopt },  { "in0", std::nullopt },    { "in-1", std::nullopt },
        { "in 1", std::nullopt }, { "in1x", std::nullopt }, { "out1", std::nullopt }, { "in2147483647", 2147483646 },
        { "in2147483648", std::nullopt }, { "in99999999999999999999", std::nullopt },
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parseFamilyMemberKey(inputs, text), expected) << text;
    EXPECT_EQ(parseFamilyMemberKey(taps, "taps3"), 2);

    // With neither prefix nor name a key would be a bare number, and such a key is refused.
    GraphCore::PinFamilyDefinition nameless;
    EXPECT_EQ(parseFamilyMemberKey(nameless, "1"), std::nullopt);
}

TEST(StoredVarConversions, NeverOverflow)
{
    EXPECT_EQ(storedVarToInt(juce::var(std::numeric_limits<double>::quiet_NaN())), 0);
    // 2 to the power of 40 is beyond the int range and saturates to its maximum instead of
    // wrapping.
    EXPECT_EQ(storedVarToInt(juce::var(static_cast<juce::int64>(1) << 40)), std::numeric_limits<int>::max());
    EXPECT_EQ(storedVarToInt(juce::var("  -12abc")), -12);
    EXPECT_EQ(storedVarToInt(juce::var("-99999999999999999999")), std::numeric_limits<int>::min());
    EXPECT_EQ(storedVarToInt(juce::var(3.9)), 3);
    EXPECT_EQ(storedVarToFloat(juce::var(-1.0e300)), -FLT_MAX);
    EXPECT_EQ(parseLeadingInteger("  +42x"), 42);
    EXPECT_EQ(parseLeadingInteger(""), 0);
    // The lowest 64-bit value has no positive counterpart, so the same digits parse with a minus
    // sign and overflow without one. Overflow is reported as nullopt, while an empty text gives 0.
    EXPECT_EQ(parseLeadingInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(parseLeadingInteger("9223372036854775808"), std::nullopt);
    EXPECT_EQ(parseLeadingInteger("123456789012345678901234567890"), std::nullopt);
}

} // namespace
