// Inputs that broke the readers when they were tried as a hostile host or a shared patch file would: each is
// kept in data/ and must now be refused with the graph left as it was, or read into something that writes
// and reads back the same. Run under AddressSanitizer and UndefinedBehaviorSanitizer, they also prove that
// no reader walks past a text or converts a number it cannot hold.

#include "RoundTripGraph.h"

#include "serialization/CheckedJson.h"
#include "serialization/CheckedTreeBytes.h"
#include "serialization/FrontPanelModel.h"
#include "serialization/PatchDocument.h"
#include "serialization/SafeTextFile.h"
#include "plugin/PrivateFolder.h"
#include "support/LoadedPatchGraph.h"
#include "support/SpecialFiles.h"
#include "support/RawText.h"

#include <filesystem>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere::Serialization;
using namespace Vostrelle::Quillmere::Testing;
using Vostrelle::Quillmere::Tests::rawText;

namespace
{

juce::MemoryBlock dataBytes(const char* name)
{
    juce::MemoryBlock bytes;
    const auto file = juce::File(QUILLMERE_SERIALIZATION_TEST_DATA).getChildFile(name);
    EXPECT_TRUE(file.loadFileAsData(bytes)) << file.getFullPathName();
    return bytes;
}

using LoadedPatch = Vostrelle::Quillmere::Tests::LoadedPatchGraph;

// write(read(x)) is what the writer makes of a text; reading and writing that again must give it back.
void expectWrittenTextIsAFixedPoint(const juce::String& text)
{
    LoadedPatch first;
    ASSERT_TRUE(first.load(text).loaded);
    const auto written = first.write();
    LoadedPatch second;
    ASSERT_TRUE(second.load(written).complete);
    EXPECT_EQ(second.write(), written);
}

TEST(HostileInput, ATextEndingInsideACharacterIsRefusedBeforeAnyReaderWalksIt)
{
    const auto text = rawText(dataBytes("utf8-truncated-tail.json"));
    EXPECT_EQ(checkJsonText(text), JsonTextCheck::notUtf8);

    LoadedPatch patch;
    ASSERT_TRUE(patch.load(R"({"nodes": [{"type": "GainProcessor", "name": "Kept"}], "edges": []})").complete);
    const auto before = patch.write();
    const auto report = patch.load(text);
    EXPECT_FALSE(report.accepted);
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].detail, "The patch file is not UTF-8 text.");
    EXPECT_EQ(patch.write(), before);

    // The split of a patch file reads it as no document and leaves the judgement to the graph loader.
    EXPECT_TRUE(parsePatchFileText(text, {}).document.frontPanel.items.empty());
}

TEST(HostileInput, TheJsonCheckLetsThroughOnlyWhatJucesParserReadsSafely)
{
    const std::pair<const char*, JsonTextCheck> cases[] = {
        { R"({"x": 12345678901234567890})", JsonTextCheck::numberOutOfRange },  // beyond 64 bits
        { R"({"x": -9223372036854775808})", JsonTextCheck::numberOutOfRange },  // its negation overflows
        { R"({"x": 9223372036854775807})", JsonTextCheck::ok },
        { R"({"x": 99999999999999999999.5})", JsonTextCheck::numberOutOfRange }, // summed as an integer first
        { R"({"x": 1e400})", JsonTextCheck::numberOutOfRange },                  // read as infinity
        { R"({"x": 1e-400})", JsonTextCheck::ok },                               // read as 0
        { R"({"x": 0.0000000000000000000000000000001e-300})", JsonTextCheck::ok },
        { R"({"x": 1e9999999999})", JsonTextCheck::numberOutOfRange },          // overflows the exponent sum
        { R"({"x": 1e})", JsonTextCheck::notJson },
        { R"({"x": -)", JsonTextCheck::notJson },                                // the parser reads past a final minus
        { "[- ", JsonTextCheck::notJson },
        { "[- 5]", JsonTextCheck::ok },
        { R"({"x": "\u0000"})", JsonTextCheck::notJson },
        { R"({"x": "\u12"})", JsonTextCheck::notJson },
        { R"({"": 1})", JsonTextCheck::notJson },
        { R"({'x': 1})", JsonTextCheck::notJson },
        { R"(['x', 1, 2.5e3, true, false, null, {"a": [],},])", JsonTextCheck::ok },
        { "  {\"a\": 1} trailing text", JsonTextCheck::ok },
        { "", JsonTextCheck::notJson },
        { "5", JsonTextCheck::notJson },
        { R"({"x": tru})", JsonTextCheck::notJson },
        { R"({"x": "unterminated)", JsonTextCheck::notJson },
    };
    for (const auto& [text, expected] : cases)
    {
        SCOPED_TRACE(text);
        EXPECT_EQ(checkJsonText(juce::String(text)), expected);
        const auto parsed = parseCheckedJson(juce::String(text));
        EXPECT_EQ(parsed.check, expected);
        if (expected == JsonTextCheck::ok)
            EXPECT_TRUE(parsed.value.isObject() || parsed.value.isArray());
    }

    const std::pair<std::string, JsonTextCheck> byteCases[] = {
        { std::string("{\"a\": \"\xC3\"}"), JsonTextCheck::notUtf8 },
        { std::string("{\"a\": \"\xC3\xA9\"}"), JsonTextCheck::ok },
        { std::string("[\"\xF0\x9F\x8E"), JsonTextCheck::notUtf8 },
        { std::string("[1]\0\xFF", 5), JsonTextCheck::ok }, // a text ends at its first zero byte
    };
    for (const auto& [bytes, expected] : byteCases)
        EXPECT_EQ(checkJsonText(bytes.data(), bytes.size()), expected);
}

TEST(HostileInput, ALongIntegerIsRefusedWithAMessage)
{
    LoadedPatch patch;
    const auto report = patch.load(R"({"type": "GraphState", "nodes": [], "edges": [], "x": 12345678901234567890})");
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].detail, "The patch file holds a number too large to be read.");
}

TEST(HostileInput, ASwitchKnobKeepsItsOwnRangeAndStepSoItReadsBackAsItWasWritten)
{
    // A step of 0 is never written, so a stored one reads as missing: the switch keeps its own step of 1.
    // A stored range that starts past off would hold the switch between its states, off when saved and on
    // when read back: the switch keeps its own range of 0 to 1.
    for (const auto* name : { "roundtrip-switch-step-zero.json", "roundtrip-switch-range-past-off.json" })
    {
        SCOPED_TRACE(name);
        const auto text = rawText(dataBytes(name));
        LoadedPatch patch;
        ASSERT_TRUE(patch.load(text).complete);
        const auto module = firstOfType(patch.graph, "SwitchKnobProcessor");
        ASSERT_NE(module, nullptr);
        EXPECT_FLOAT_EQ(module->parameters.find("step")->value, 1.0f);
        EXPECT_EQ(module->parameters.find("min")->value, 0.0f);
        EXPECT_EQ(module->parameters.find("max")->value, 1.0f);
        EXPECT_EQ(module->parameters.find("value")->value, 0.0f) << "the stored state, off";
        expectWrittenTextIsAFixedPoint(text);
    }
}

TEST(HostileInput, DescriptorsAreWrittenInModuleOrderSoAnUnchangedPatchSavesTheSameText)
{
    const auto text = rawText(dataBytes("descriptor-order-alternates.json"));
    expectWrittenTextIsAFixedPoint(text);

    LoadedPatch patch;
    ASSERT_TRUE(patch.load(text).complete);
    const auto written = parseCheckedJson(patch.write()).value;
    juce::StringArray order;
    for (const auto& descriptor : *written["descriptors"].getArray())
        order.add(descriptor["node"].toString());
    EXPECT_EQ(order.joinIntoString(" "), "AIn1 AIn2 AOut1 AOut2");
}

TEST(HostileInput, ClashingFrontPanelItemIdsKeepTheirNumbersFromWriteToWrite)
{
    // The file is a front panel in the generic tree form, after one selector byte.
    const auto bytes = dataBytes("item-ids-renumber.bin");
    const auto json = parseCheckedJson(rawText(static_cast<const char*>(bytes.getData()) + 1, bytes.getSize() - 1));
    ASSERT_EQ(json.check, JsonTextCheck::ok);
    const auto read = FrontPanelModel::fromValueTree(varToValueTree(json.value));
    const auto written = read.toValueTree();
    const auto rewritten = FrontPanelModel::fromValueTree(written).toValueTree();
    EXPECT_TRUE(rewritten.isEquivalentTo(written)) << written.toXmlString() << rewritten.toXmlString();

    const auto text = juce::JSON::toString(read.toVar(), true);
    EXPECT_EQ(juce::JSON::toString(FrontPanelModel::fromVar(juce::JSON::parse(text)).toVar(), true), text);
}

TEST(HostileInput, TreeBytesAreCheckedBeforeJuceReadsThem)
{
    juce::ValueTree tree("root");
    tree.setProperty("name", "AIn1", nullptr);
    tree.setProperty("nan", std::numeric_limits<double>::quiet_NaN(), nullptr);
    tree.setProperty("list", juce::Array<juce::var> { 1.0, std::numeric_limits<double>::infinity(), "x" }, nullptr);
    juce::MemoryOutputStream stream;
    tree.writeToStream(stream);
    const auto good = stream.getMemoryBlock();

    // Non-finite numbers are taken out of what is read.
    const auto read = readCheckedValueTree(good.getData(), good.getSize());
    ASSERT_EQ(read.check, TreeBytesCheck::ok);
    EXPECT_FALSE(read.tree.hasProperty("nan"));
    EXPECT_TRUE(read.tree["list"][1].isVoid());
    EXPECT_EQ(read.tree["list"][2].toString(), "x");

    // "AIn1" with its last byte made the lead byte of a two-byte sequence.
    auto broken = good;
    auto* data = static_cast<char*>(broken.getData());
    auto* found = std::search(data, data + broken.getSize(), "AIn1", "AIn1" + 4);
    ASSERT_NE(found, data + broken.getSize());
    found[3] = static_cast<char>(0xC3);
    EXPECT_EQ(readCheckedValueTree(broken.getData(), broken.getSize()).check, TreeBytesCheck::notUtf8);

    // A count of -2^31, which JUCE's reader would negate.
    const std::uint8_t negatedCount[] = { 'T', 0, 0x84, 0, 0, 0, 0x80 };
    EXPECT_EQ(readCheckedValueTree(negatedCount, sizeof(negatedCount)).check, TreeBytesCheck::malformed);
    // A property read twice with an empty binary value: JUCE compares the two blocks through memcmp with a
    // null pointer (found by the front-panel harness).
    const std::uint8_t twoEmptyBlocks[] = { 'T', 0, 1, 2, 'p', 0, 1, 1, 8, 'p', 0, 1, 1, 8, 0 };
    EXPECT_EQ(readCheckedValueTree(twoEmptyBlocks, sizeof(twoEmptyBlocks)).check, TreeBytesCheck::malformed);
    EXPECT_EQ(readCheckedValueTree(good.getData(), maximumStoredFormBytes + 1).check, TreeBytesCheck::tooLarge);
}

TEST(HostileInput, OnlyARegularFileWithinTheStoredFormCapIsRead)
{
    juce::TemporaryFile temporary(".p00tch");
    const auto file = temporary.getFile();
    ASSERT_TRUE(file.replaceWithText("{}"));
    EXPECT_EQ(loadStoredFormText(file), std::optional<juce::String>("{}"));
    EXPECT_EQ(loadStoredFormText(file.getSiblingFile("missing.p00tch")), std::nullopt);

    Vostrelle::Quillmere::Tests::PrivateFolder folder;
    ASSERT_TRUE(folder.isValid());
    const auto special = Vostrelle::Quillmere::Tests::makeSpecialFiles(folder.get(), ".p00tch", maximumStoredFormBytes);
    ASSERT_EQ(special.size(), 3u);
    for (const auto& [kind, name] : special)
    {
        EXPECT_EQ(loadStoredFormText(name), std::nullopt) << kind;
        const auto read = readStoredFormText(name);
        EXPECT_EQ(read.status, kind == "regular file over the cap" ? GraphCore::RegularFileStatus::tooLarge
                                                                    : GraphCore::RegularFileStatus::notRegular)
            << kind;
        EXPECT_TRUE(read.text.isEmpty()) << kind;
    }
}

} // namespace
