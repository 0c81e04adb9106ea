/*
 * Pins down how a parameter turns an input into a stored value and how a module registers, finds,
 * changes and removes its parameters. The first tests work on bare parameters and look at the
 * setters' return value, which tells whether anything changed. The later ones initialise a module
 * that declares several kinds and read its registry and pin layout. The last group adds the module
 * to a graph and follows a user edit to the listeners and to a source connected by cable.
 */
#include "graphcore/NodeProcessor.h"
#include "graphcore/Parameter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vostrelle::GraphCore;

namespace
{

// Leaves the type at its default, which the float setter treats as a float. The bounds are taken
// as given, so a minimum above the maximum is possible and is used below.
Parameter floatParameter(float minimum, float maximum)
{
    Parameter p;
    p.minimum = minimum;
    p.maximum = maximum;
    return p;
}

TEST(Parameter, FloatSetterClampsSnapsAndReportsChanges)
{
    struct Case
    {
        float minimum, maximum, input, stored;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // NaN and infinities count as 0 and are then clamped, so infinity on -1 to 1 stores 0 and not
    // 1, while -infinity on 0.5 to 1 stores 0.5. Tiny values such as 1e-12 become 0 in the same
    // way. Reversed float bounds work as if swapped: with 10 and 0, 5 stays and 12 becomes 10.
    for (const auto& c : { Case { 0, 1, 2, 1 }, Case { -1, 1, 1e-12f, 0 }, Case { 0.5f, 1, 1e-12f, 0.5f },
                           Case { -1, 1, std::nanf(""), 0 }, Case { -1, 1, inf, 0 }, Case { 0.5f, 1, -inf, 0.5f },
                           Case { 10, 0, 5, 5 }, Case { 10, 0, 12, 10 }, Case { -1, 1, -0.25f, -0.25f } })
    {
        auto p = floatParameter(c.minimum, c.maximum);
        // None of the rows stores 0.123, so the first set must report a change and the same input
        // again must not.
        p.value = 0.123f;
        EXPECT_TRUE(p.setFloatValue(c.input)) << c.input;
        EXPECT_EQ(p.value, c.stored) << c.input;
        EXPECT_FALSE(p.setFloatValue(c.input)) << c.input;
    }

    auto p = floatParameter(0, 1);
    p.value = std::nanf("");
    EXPECT_TRUE(p.setFloatValue(0.0f)); // a stored NaN always counts as different
}

TEST(Parameter, IntBoolAndChoiceRules)
{
    Parameter i;
    i.type = ParameterType::Int;
    i.intMinimum = 1;
    i.intMaximum = 8;
    i.intValue = 1;
    // The int takes the rounded value, halves away from zero, and the float value follows it: 2.5
    // gives 3 and 3.0.
    EXPECT_TRUE(i.setFloatValue(2.5f));
    EXPECT_EQ(i.intValue, 3);
    EXPECT_EQ(i.value, 3.0f);
    EXPECT_TRUE(i.setFloatValue(-0.5f));
    EXPECT_EQ(i.intValue, 1);
    EXPECT_TRUE(i.setFloatValue(1.0e12f)); // far out of int range still lands on the maximum
    EXPECT_EQ(i.intValue, 8);
    i.intMinimum = 9; // inverted range: below it the minimum, above the maximum; the maximum wins past both
    EXPECT_TRUE(i.setIntValue(0));
    EXPECT_EQ(i.intValue, 9);
    EXPECT_TRUE(i.setIntValue(10));
    EXPECT_EQ(i.intValue, 8);

    Parameter b;
    b.type = ParameterType::Bool;
    // The threshold is 0.5 and a new bool starts as false, so 0.49 changes nothing.
    EXPECT_FALSE(b.setFloatValue(0.49f));
    EXPECT_TRUE(b.setFloatValue(0.5f));
    EXPECT_TRUE(b.boolValue);
    // Nonzero means true, which is already stored. The float value stays 1.0 and does not become
    // 7.
    EXPECT_FALSE(b.setIntValue(7));
    EXPECT_EQ(b.value, 1.0f);

    Parameter c;
    c.type = ParameterType::Choice;
    // The values have gaps, so an input goes to the nearest one. 3 is as far from 2 as from 4 and
    // takes the lower; 7 and -5 lie outside and take the ends.
    c.choices = { { 0, "a" }, { 2, "b" }, { 4, "c" } };
    struct Case
    {
        int input, stored;
    };
    for (const auto& k : { Case { 3, 2 }, Case { 7, 4 }, Case { -5, 0 }, Case { 2, 2 } })
    {
        c.setChoiceValue(k.input);
        EXPECT_EQ(c.intValue, k.stored) << k.input;
    }
    c.setFloatValue(3.5f); // rounds to 4
    EXPECT_EQ(c.intValue, 4);
}

TEST(Parameter, TextTakesOnlyText)
{
    Parameter t;
    t.type = ParameterType::Text;
    // The numeric setters refuse a text parameter and return false, the same answer they give for
    // a value that changes nothing.
    EXPECT_FALSE(t.setFloatValue(1.0f));
    EXPECT_FALSE(t.setIntValue(1));
    EXPECT_FALSE(t.setBoolValue(true));
    EXPECT_FALSE(t.setChoiceValue(1));
    EXPECT_TRUE(t.setTextValue("abc"));
    EXPECT_FALSE(t.setTextValue("abc"));
}

TEST(Parameter, FormatNumberTrimsZeros)
{
    struct Case
    {
        float value;
        int decimals;
        const char* text;
    };
    // Zeros are trimmed only after the decimal point, so 10 does not turn into 1. A result that
    // rounds to zero loses its sign, NaN prints as 0, and -1 decimals still gives 1200 in plain
    // digits.
    for (const auto& c : { Case { 3.14159265f, 2, "3.14" }, Case { 10.0f, 2, "10" }, Case { -1e-10f, 3, "0" },
                           Case { 1.5f, 3, "1.5" }, Case { 2.0f, 3, "2" }, Case { 0.0f, 0, "0" },
                           Case { std::nanf(""), 2, "0" }, Case { 1200.0f, -1, "1200" },
                           // No decimals: the nearest whole number in plain digits, halves away from zero.
                           Case { 1234567.0f, 0, "1234567" }, Case { 0.5f, 0, "1" }, Case { -2.5f, 0, "-3" },
                           Case { 0.49f, 0, "0" }, Case { -0.4f, 0, "0" }, Case { 16777216.0f, 0, "16777216" },
                           Case { 1234567.0f, 2, "1234567" } })
        EXPECT_EQ(formatParameterNumber(c.value, c.decimals), juce::String(c.text)) << c.value;
}

// A module that declares one parameter of every kind, for the registration rules.
struct DeclaringModule : NodeProcessor
{
    using NodeProcessor::NodeProcessor;
    std::string getDisplayName() const override { return "Declaring"; }
    std::string getTypeName() const override { return "DeclaringModule"; }
    // None of the tests here clones this module.
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    void declarePins() override { addNamedInputPin(PinKindAudio, "in", "In"); }
    void declareParameters() override
    {
        addFloatParameter("gain", "Gain", 0.1f, 2.5f, "dB", 1.0f);
        // The starts of low and high lie just outside 1 to 8 on purpose, to show that registration
        // clamps them to 1 and 8.
        addIntParameter("low", "Low", 1, 8, 0);
        addIntParameter("high", "High", 1, 8, 9);
        // The start value 5 is not among the choices and is equally far from 2 and 8, so
        // registration has to settle on one of them.
        addChoiceParameter("tie", "Tie", { { 1, "1" }, { 2, "2" }, { 8, "8" } }, 5, "TieMode");
        addChoiceParameterWithPinOption("span", "Span", { { -3, "a" }, { 7, "b" } }, 0, "SpanMode", false);
        addChoiceParameterWithPinOption("empty", "Empty", {}, 3, "EmptyMode", true);
        addFloatParameterWithoutPin("hidden", "Hidden", 0, 1, "", 0.25f);
        addBoolParameter("on", "On", true);
        registerParameter(makeTextParameterSpec("name", "Name", "abc"));
    }
};

// graph has to be declared before module, because the module's initialiser takes its address. The
// module is not yet added to the graph; tests that need cables do that themselves.
struct Registration : ::testing::Test
{
    Graph graph;
    std::shared_ptr<DeclaringModule> module = std::make_shared<DeclaringModule>(&graph);
    void SetUp() override { module->initialiseNode(); }
};

TEST_F(Registration, InitialValuesAndRanges)
{
    auto& r = module->parameters;
    // A float parameter gets whole-number bounds too: 0.1 to 2.5 becomes 0 to 3.
    EXPECT_EQ(r.find("gain")->intMinimum, 0);
    EXPECT_EQ(r.find("gain")->intMaximum, 3);
    EXPECT_EQ(r.find("low")->intValue, 1);
    EXPECT_EQ(r.find("high")->intValue, 8);
    EXPECT_EQ(r.find("tie")->intValue, 2);
    // The int range of a choice comes from its smallest and largest value, here -3 and 7.
    EXPECT_EQ(r.find("span")->intMinimum, -3);
    EXPECT_EQ(r.find("span")->intMaximum, 7);
    // Without choices there is nothing to derive a range from, so it spans all of int and the
    // start value 3 is kept as it is.
    EXPECT_EQ(r.find("empty")->intMinimum, std::numeric_limits<int>::min());
    EXPECT_EQ(r.find("empty")->intMaximum, std::numeric_limits<int>::max());
    EXPECT_EQ(r.find("empty")->intValue, 3);
    EXPECT_EQ(r.find("on")->value, 1.0f);
    EXPECT_EQ(r.find("name")->textValue, "abc");
    EXPECT_FALSE(r.find("name")->hasPin);
    EXPECT_EQ(r.parameterOrder,
              (std::vector<std::string> { "gain", "low", "high", "tie", "span", "empty", "hidden", "on", "name" }));
}

TEST_F(Registration, ParameterPinsFollowTheAudioInputInTheBuiltInGroup)
{
    const auto& layout = module->inputLayout;
    ASSERT_EQ(layout.groupOrder.size(), 1u);
    const auto& group = layout.groups.at(layout.builtinGroup);
    EXPECT_EQ(group.kind, PinKindAudio);
    // span was declared without a pin, hidden and name have none either, so six of the nine
    // parameters join the audio input.
    ASSERT_EQ(group.pins.size(), 7u); // in + gain, low, high, tie, empty, on
    EXPECT_EQ(module->inputPins.at(group.pins[0]).id, "in");
    const auto* gain = module->parameters.find("gain");
    EXPECT_EQ(group.pins[1], gain->pinUuid);
    // The lookup has to work both ways: the parameter knows its pin, and the registry leads from
    // that pin back to the same parameter.
    EXPECT_EQ(module->parameters.findByPin(gain->pinUuid), gain);
    EXPECT_TRUE(module->parameters.find("span")->pinUuid.is_nil());
    EXPECT_TRUE(module->parameters.find("hidden")->pinUuid.is_nil());
    EXPECT_EQ(module->pinnedParameterIds, (std::vector<std::string> { "gain", "low", "high", "tie", "empty", "on" }));
}

TEST_F(Registration, RegisteringAnIdAgainKeepsTheFirst)
{
    auto* again = module->registerParameter(makeFloatParameterSpec("gain", "Other", 0, 100, 50, ""));
    // The second spec is dropped and the caller gets the existing parameter, so pointers taken
    // earlier still name the registered one.
    EXPECT_EQ(again, module->parameters.find("gain"));
    EXPECT_EQ(again->label, "Gain");
}

TEST_F(Registration, RemoveDropsThePinLookup)
{
    // Copied before the removal, since the parameter can no longer be looked up by its id
    // afterwards.
    const auto pin = module->parameters.find("gain")->pinUuid;
    EXPECT_TRUE(module->parameters.remove("gain"));
    EXPECT_EQ(module->parameters.findByPin(pin), nullptr);
    EXPECT_FALSE(module->parameters.remove("gain"));
    EXPECT_EQ(module->parameters.parameterOrder.front(), "low");
}

// Hears what a module tells the graph about its parameters.
struct ParameterListener : Graph::Listener
{
    void graphChanged(const GraphChange& change) override { kinds.push_back(change.kind); }
    void parameterValueChanged(NodeProcessor*, Parameter*, const std::string& id) override { ids.push_back(id); }
    std::vector<int> kinds;
    std::vector<std::string> ids;
};

// Replaces the inherited pins and parameters, so the module has one output pin and nothing else,
// and records the values it is told about.
struct LinkedSource : DeclaringModule
{
    using DeclaringModule::DeclaringModule;
    void declarePins() override { addNamedOutputPin(PinKindParameter, "out", "Out"); }
    void declareParameters() override {}
    void onLinkedParameterValue(const uuids::uuid& pin, float value) override { linked.push_back({ pin, value }); }
    std::vector<std::pair<uuids::uuid, float>> linked;
};

// The module and a linked source in the graph; the source's output pin.
uuids::uuid addWithLinkedSource(Graph& graph, const std::shared_ptr<DeclaringModule>& module,
                                std::shared_ptr<LinkedSource>& source)
{
    graph.addNode(module);
    source = std::make_shared<LinkedSource>(&graph);
    source->initialiseNode();
    graph.addNode(source);
    // The source declares a single output pin, so the first one in the map is that pin.
    return source->outputPins.begin()->first;
}

TEST_F(Registration, SettersNotifyOnlyUserEditsAndOnlyOnChange)
{
    ParameterListener listener;
    graph.addListener(&listener);
    std::shared_ptr<LinkedSource> source;
    const auto sourcePin = addWithLinkedSource(graph, module, source);
    auto* gain = module->parameters.find("gain");
    ASSERT_TRUE(graph.connect(sourcePin, gain->pinUuid).has_value());
    // Drops what adding the nodes and connecting them reported, so that the check at the end sees
    // just the notice for the loose parameter.
    listener.kinds.clear();

    EXPECT_FLOAT_EQ(module->setParameterFloat(gain, 2.0f, ParameterChangeUser), 2.0f);
    EXPECT_EQ(listener.ids, std::vector<std::string> { "gain" });
    // The source is told the stored value under its own output pin, not under the pin of the
    // parameter.
    ASSERT_EQ(source->linked.size(), 1u);
    EXPECT_EQ(source->linked[0].first, sourcePin);
    EXPECT_FLOAT_EQ(source->linked[0].second, 2.0f);

    module->setParameterFloat(gain, 2.0f, ParameterChangeUser);        // no change
    module->setParameterFloat(gain, 1.5f, ParameterChangeHostAutomation); // not a user edit
    EXPECT_EQ(listener.ids.size(), 1u);
    EXPECT_EQ(source->linked.size(), 1u);
    EXPECT_FLOAT_EQ(gain->value, 1.5f);

    // An unknown id hands back the number that was passed in, for the setter as well as for the
    // getter's fallback.
    EXPECT_FLOAT_EQ(module->setFloatParameterById("missing", 0.7f), 0.7f);
    EXPECT_FLOAT_EQ(module->getFloatParameterById("missing", -1.0f), -1.0f);
    EXPECT_FLOAT_EQ(module->setFloatParameterById("gain", 0.5f), 0.5f);
    // The setter by id was given no source and still reached the listener, so by default it counts
    // as a user edit.
    EXPECT_EQ(listener.ids.size(), 2u);

    // A parameter the registry does not hold reaches the listeners as a plain value notice.
    Parameter loose;
    loose.maximum = 10.0f;
    module->setParameterFloat(&loose, 3.0f, ParameterChangeUser);
    // Holding one entry also shows that the earlier edits of gain did not come through
    // graphChanged.
    EXPECT_EQ(listener.kinds, std::vector<int> { GraphChange::ParameterValue });
    // The listener is a local, while the graph belongs to the fixture and lives longer, so it must
    // not keep the pointer.
    graph.removeListener(&listener);
}

// The source is found by the pin its cable ends in, whether the graph made the cable or a restore filled it in
// directly, and a cable into another parameter or one that is gone tells nothing.
TEST_F(Registration, ALinkedSourceHearsOnlyTheParameterItsCableEndsIn)
{
    std::shared_ptr<LinkedSource> source;
    const auto sourcePin = addWithLinkedSource(graph, module, source);
    auto* gain = module->parameters.find("gain");
    auto* low = module->parameters.find("low");
    ASSERT_FALSE(low->pinUuid.is_nil());
    // The same output pin also feeds low. This cable stays in place to the end and must not make
    // the source hear about gain.
    ASSERT_TRUE(graph.connect(sourcePin, low->pinUuid).has_value());
    // As a restore fills it in: not through the graph's calls.
    const Graph::Edge filled { graph.generateUuid(), source->uuid, sourcePin, module->uuid, gain->pinUuid };
    // The edge goes into both the map and the order list, but no index is told of it.
    graph.edges[filled.id] = filled;
    graph.connectionOrder.push_back(filled.id);

    // Must reach the source before rebuildIndexes as well as after it, which gives 2.0 and then
    // 1.5. The edit to 1.0 comes after the cable is gone and is not heard, so two entries remain.
    module->setParameterFloat(gain, 2.0f, ParameterChangeUser);
    graph.rebuildIndexes();
    module->setParameterFloat(gain, 1.5f, ParameterChangeUser);
    ASSERT_TRUE(graph.removeEdge(filled.id));
    module->setParameterFloat(gain, 1.0f, ParameterChangeUser);
    ASSERT_EQ(source->linked.size(), 2u);
    EXPECT_FLOAT_EQ(source->linked[0].second, 2.0f);
    EXPECT_FLOAT_EQ(source->linked[1].second, 1.5f);
}

} // namespace

// A running control runtime holds parameter addresses until the chain built without the parameter takes
// over, so a removed parameter must stay where it was (the address-sanitizer build shows a freed one).
TEST(ParameterRegistry, ARemovedParameterLeavesEveryLookUpButStaysAllocated)
{
    Vostrelle::GraphCore::ParameterRegistry registry;
    registry.parameters.emplace("gain", Vostrelle::GraphCore::Parameter {});
    registry.parameterOrder.push_back("gain");
    // Sets the first three bytes and leaves the others zero, which is enough for an id that is not
    // nil.
    const uuids::uuid pin { { 1, 2, 3 } };
    registry.bindPin("gain", pin);
    // Taken before the removal, as a running user of the parameter would have done; find returns
    // null afterwards.
    auto* held = registry.find("gain");

    EXPECT_TRUE(registry.remove("gain"));
    EXPECT_EQ(registry.find("gain"), nullptr);
    EXPECT_EQ(registry.findByPin(pin), nullptr);
    EXPECT_TRUE(registry.parameterOrder.empty());
    // Writes through the old pointer. The parameter must still take and return values although no
    // lookup leads to it.
    held->setFloatValue(0.5f);
    EXPECT_FLOAT_EQ(held->value, 0.5f);
}
