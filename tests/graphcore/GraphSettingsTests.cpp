/*
 * Pins down how graph settings are written to and read from JSON and juce::ValueTree, and what
 * becomes of bad input on the way. In the inputs tried here, a divider that converts to 1, 2, 4, 8
 * or 16 is kept and other values read as 4, while a missing force flag reads as false. Expected
 * records come from makeSettings and are compared as a whole with what the readers return. The
 * stored property names are part of the format and occur in the identifiers, in keyOrder and in
 * the JSON texts, so they have to change together.
 */
#include "graphcore/GraphSettings.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Vostrelle::GraphCore;

namespace
{

const juce::Identifier automationKey { "automationResolutionDivider" };
const juce::Identifier modulationKey { "modulationResolutionDivider" };
const juce::Identifier forceKey { "forceAudioRateModulationFromAudioInputs" };

// Assigns the fields directly, without sanitising, so a test can hold a divider such as 5 that the
// readers would turn into 4.
GraphSettings makeSettings(int automation, int modulation, bool force)
{
    GraphSettings settings;
    settings.automationResolutionDivider = automation;
    settings.modulationResolutionDivider = modulation;
    settings.forceAudioRateModulationFromAudioInputs = force;
    return settings;
}

// NamedValueSet keeps insertion order, so the names come back in the order they were written.
std::vector<juce::String> propertyNames(const juce::NamedValueSet& properties)
{
    std::vector<juce::String> names;
    for (const auto& property : properties)
        names.push_back(property.name.toString());
    return names;
}

const std::vector<juce::String> keyOrder { "automationResolutionDivider", "modulationResolutionDivider",
                                           "forceAudioRateModulationFromAudioInputs" };

TEST(GraphSettings, DefaultJsonMatchesTheStoredForm)
{
    const auto json = GraphSettings {}.toJson();
    // A raw pointer to an object that json owns, so json has to stay alive while it is used.
    auto* object = json.getDynamicObject();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(propertyNames(object->getProperties()), keyOrder);

    const auto expected = juce::JSON::parse(R"({"automationResolutionDivider":4,"modulationResolutionDivider":4,)"
                                            R"("forceAudioRateModulationFromAudioInputs":false})");
    // Goes through text and back to compare what a reader of the stored form would get.
    // equalsWithSameType also compares the type, so a divider written as 4.0 or as "4" would fail.
    const auto written = juce::JSON::parse(juce::JSON::toString(json, true));
    ASSERT_NE(written.getDynamicObject(), nullptr);
    EXPECT_EQ(written.getDynamicObject()->getProperties().size(), 3);
    for (const auto& key : { automationKey, modulationKey, forceKey })
        EXPECT_TRUE(written[key].equalsWithSameType(expected[key])) << key.toString();
}

TEST(GraphSettings, FromJsonSanitisesAndFallsBack)
{
    struct Case
    {
        const char* json;
        int automation;
        int modulation;
        bool force;
    };
    // Each field is judged on its own: in the first row 16 stays while 3 becomes 4. Texts and
    // doubles are converted before the check, so "8" reads as 8 and 2.9 as 2. The rows holding an
    // array, a text or a bare number have no named properties and give the defaults.
    const Case cases[] = {
        { R"({"automationResolutionDivider":16,"modulationResolutionDivider":3})", 16, 4, false },
        { R"({"automationResolutionDivider":1,"modulationResolutionDivider":2})", 1, 2, false },
        { R"({"automationResolutionDivider":8,"modulationResolutionDivider":16,)"
          R"("forceAudioRateModulationFromAudioInputs":true})",
          8, 16, true },
        { R"({"automationResolutionDivider":0,"modulationResolutionDivider":-8})", 4, 4, false },
        { R"({"automationResolutionDivider":32,"modulationResolutionDivider":"8"})", 4, 8, false },
        { R"({"automationResolutionDivider":"3","modulationResolutionDivider":"abc"})", 4, 4, false },
        { R"({"automationResolutionDivider":2.9,"forceAudioRateModulationFromAudioInputs":1})", 2, 4, true },
        { R"({"automationResolutionDivider":null,"modulationResolutionDivider":null,)"
          R"("forceAudioRateModulationFromAudioInputs":null})",
          4, 4, false },
        { R"({})", 4, 4, false },
        { R"([16, 16, true])", 4, 4, false },
        { R"("settings")", 4, 4, false },
        { R"(16)", 4, 4, false },
    };
    for (const auto& c : cases)
    {
        const auto settings = GraphSettings::fromJson(juce::JSON::parse(c.json));
        EXPECT_EQ(settings, makeSettings(c.automation, c.modulation, c.force)) << c.json;
    }
    EXPECT_EQ(GraphSettings::fromJson(juce::var()), GraphSettings {});
}

TEST(GraphSettings, WritingSanitisesTheCopyNotTheRecord)
{
    // 5 is replaced on writing and 8 is kept, so one record shows both outcomes.
    auto settings = makeSettings(5, 8, true);

    const auto json = settings.toJson();
    EXPECT_TRUE(json[automationKey].equalsWithSameType(4));
    EXPECT_TRUE(json[modulationKey].equalsWithSameType(8));
    EXPECT_TRUE(json[forceKey].equalsWithSameType(true));

    const auto tree = settings.toValueTree();
    EXPECT_EQ(static_cast<int>(tree[automationKey]), 4);
    EXPECT_EQ(static_cast<int>(tree[modulationKey]), 8);

    // The record still holds 5 after both writers have run; it becomes 4 when sanitize is called
    // on the record itself.
    EXPECT_EQ(settings, makeSettings(5, 8, true));
    settings.sanitize();
    EXPECT_EQ(settings, makeSettings(4, 8, true));
}

TEST(GraphSettings, ValueTreeFormHasTypedPropertiesInOrderAndReadsBack)
{
    // These dividers must be ones that sanitising leaves alone, or the read-back comparisons at
    // the end would fail.
    const auto settings = makeSettings(16, 1, true);
    const auto tree = settings.toValueTree();
    EXPECT_EQ(tree.getType().toString(), "settings");
    std::vector<juce::String> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back(tree.getPropertyName(i).toString());
    EXPECT_EQ(names, keyOrder);
    // isInt is false for an int64, a double or a text, so these checks fix the stored type as well
    // as the value.
    EXPECT_TRUE(tree[automationKey].isInt());
    EXPECT_TRUE(tree[modulationKey].isInt());
    EXPECT_TRUE(tree[forceKey].isBool());
    EXPECT_EQ(tree.getNumChildren(), 0);

    EXPECT_EQ(GraphSettings::fromValueTree(tree), settings);
    EXPECT_EQ(GraphSettings::fromJson(juce::JSON::parse(juce::JSON::toString(settings.toJson()))), settings);
}

TEST(GraphSettings, FromValueTreeConvertsSanitisesAndFallsBack)
{
    juce::ValueTree tree { "settings" };
    tree.setProperty(automationKey, 16, nullptr);
    tree.setProperty(modulationKey, 3, nullptr);
    // The flag is stored as the integer 1 here and still reads as true.
    tree.setProperty(forceKey, 1, nullptr);
    EXPECT_EQ(GraphSettings::fromValueTree(tree), makeSettings(16, 4, true));

    juce::ValueTree textual { "settings" };
    textual.setProperty(automationKey, "2", nullptr);
    textual.setProperty(modulationKey, -4, nullptr);
    // The text "2" is converted and kept, -4 falls back to 4, and the flag that was not set reads
    // as false.
    EXPECT_EQ(GraphSettings::fromValueTree(textual), makeSettings(2, 4, false));

    EXPECT_EQ(GraphSettings::fromValueTree(juce::ValueTree { "settings" }), GraphSettings {});
    // A default-constructed ValueTree is invalid, unlike the one above, which has a type but no
    // properties. Both read as the defaults.
    EXPECT_EQ(GraphSettings::fromValueTree(juce::ValueTree {}), GraphSettings {});
}

TEST(GraphSettings, GetIntPropertyOrUsesTheDefaultOnlyForMissingOrVoid)
{
    // Lives on the stack although the type is reference counted, so it must not be put into a
    // juce::var, which would delete it on letting go.
    juce::DynamicObject object;
    object.setProperty("void", juce::var());
    object.setProperty("double", 8.9);
    object.setProperty("text", "12");
    object.setProperty("flag", true);
    object.setProperty("zero", 0);

    EXPECT_EQ(getIntPropertyOr(object, "missing", 7), 7);
    EXPECT_EQ(getIntPropertyOr(object, "void", 7), 7);
    // A present value is converted and does not trigger the default: 8.9 is cut to 8, true becomes
    // 1, and a stored 0 comes back as 0, not 7.
    EXPECT_EQ(getIntPropertyOr(object, "double", 7), 8);
    EXPECT_EQ(getIntPropertyOr(object, "text", 7), 12);
    EXPECT_EQ(getIntPropertyOr(object, "flag", 7), 1);
    EXPECT_EQ(getIntPropertyOr(object, "zero", 7), 0);
}

} // namespace

namespace
{
// Stored dividers come from files and hosts: any number, however large or broken, reads as a usable
// divider without undefined conversions.
TEST(GraphSettingsHostile, HugeAndBrokenNumbersReadAsTheDefaultDivider)
{
    using Vostrelle::GraphCore::GraphSettings;
    // Casting a double outside the range of int is undefined in C++, which the first three values
    // would run into. 1 << 40 fits an int64 but not an int. 16.0 is the counterpart: a double that
    // must still be accepted.
    for (const juce::var stored : { juce::var(1.0e300), juce::var(-1.0e300), juce::var(std::nan("")),
                                    juce::var(static_cast<juce::int64>(1) << 40), juce::var(16.0) })
    {
        juce::ValueTree tree("settings");
        tree.setProperty("automationResolutionDivider", stored, nullptr);
        tree.setProperty("modulationResolutionDivider", stored, nullptr);
        const auto settings = GraphSettings::fromValueTree(tree);
        // Just 16.0 meets both conditions: the int64 is no double, and NaN compares unequal to 16.
        const int expected = stored.isDouble() && static_cast<double>(stored) == 16.0 ? 16 : 4;
        EXPECT_EQ(settings.automationResolutionDivider, expected) << stored.toString();
        EXPECT_EQ(settings.modulationResolutionDivider, expected) << stored.toString();
    }
}
} // namespace
