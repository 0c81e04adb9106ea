/*
 * Checks that manifest text, however irregular, is read into one canonical record, and that
 * writing this record gives one line of JSON that reads back equal. Odd values inside an object
 * are repaired without an error, while text that is no JSON object sets the error and still yields
 * a fallback manifest. The tables of cases are the specification of those repairs, so a changed
 * rule in the parser shows up as a changed row.
 */
#include "pdhost/PdManifest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Vostrelle::Quillmere::PdHost;

namespace
{

// For text that must parse: an error fails the test without stopping it, so the remaining cases
// still run.
PdManifest parsed(const std::string& text)
{
    std::string error;
    auto manifest = parseManifest(text, error);
    EXPECT_EQ(error, "") << text;
    return manifest;
}

// What a manifest reads as, by the fields that matter to the graph.
struct Reading
{
    std::string text;
    std::string name;
    // Rounded up to a power of two from 64 to 16384: 65 gives 128, 200 gives 256, -5 gives 64.
    int blockSize;
    // Follows the rounded block size when the manifest gives none; a negative value becomes 0.
    int latency;
    // Each pin's text is its description, else its displayName, else its key; an entry with none
    // of these reads as empty.
    std::vector<std::string> audioInputs;
    std::size_t modInputs;
    // An unnamed parameter is numbered by its place in the list, counting skipped entries: in [7,
    // {}, ...] the 7 is dropped and {} becomes param2.
    std::vector<std::string> parameterNames;
};

const std::string defaultIn { "Mono audio input. Pd channel: [adc~ 1]." };

TEST(PdManifest, ReadsEveryIrregularityIntoACanonicalRecordThatRoundTrips)
{
    // Blank text gives the default gain patch, but an empty object gives a bare PdPatch without
    // parameters. A missing name is replaced while an explicitly empty one is kept. Pins may be
    // given as a list or a count; a count of 0 audio inputs still leaves the one default input.
    const std::vector<Reading> cases {
        { "", "Pd Gain", 64, 64, { defaultIn }, 0, { "gain" } },
        { "  \t ", "Pd Gain", 64, 64, { defaultIn }, 0, { "gain" } },
        { "\n", "Pd Gain", 64, 64, { defaultIn }, 0, { "gain" } },
        { "{}", "PdPatch", 64, 64, { defaultIn }, 0, {} },
        { R"({"name": ""})", "", 64, 64, { defaultIn }, 0, {} },
        { R"({"blockSize": 1})", "PdPatch", 64, 64, { defaultIn }, 0, {} },
        { R"({"blockSize": 64})", "PdPatch", 64, 64, { defaultIn }, 0, {} },
        { R"({"blockSize": 65})", "PdPatch", 128, 128, { defaultIn }, 0, {} },
        { R"({"blockSize": 200})", "PdPatch", 256, 256, { defaultIn }, 0, {} },
        { R"({"blockSize": -5})", "PdPatch", 64, 64, { defaultIn }, 0, {} },
        { R"({"blockSize": "128", "latencySamples": -1})", "PdPatch", 128, 0, { defaultIn }, 0, {} },
        { R"({"modInputs": 2, "audioInputs": 0})", "PdPatch", 64, 64, { defaultIn }, 2, {} },
        { R"({"audioInputs": [{"displayName": "L"}, "R", 5]})", "PdPatch", 64, 64, { "L", "R", "" }, 0, {} },
        { R"({"audioInputs": [{"description": "d", "displayName": "n"}, {"key": "k"}]})", "PdPatch", 64, 64, { "d", "k" }, 0, {} },
        { R"({"parameters": [7, {}, {"key": "cut"}]})", "PdPatch", 64, 64, { defaultIn }, 0, { "param2", "cut" } },
        { R"({"parameters": [{"name": "", "key": ""}]})", "PdPatch", 64, 64, { defaultIn }, 0, { "param1" } },
        // Sizes that would ask for millions of pins and channels, or overflow when rounded up, are capped.
        { R"({"blockSize": 2000000000})", "PdPatch", 16384, 16384, { defaultIn }, 0, {} },
        { R"({"audioInputs": 2, "modInputs": 2000000000})", "PdPatch", 64, 64, { "", "" }, 64, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto manifest = parsed(c.text);
        EXPECT_EQ(manifest.name, c.name);
        EXPECT_EQ(manifest.blockSize, c.blockSize);
        EXPECT_EQ(manifest.latencySamples, c.latency);
        EXPECT_EQ(manifest.audioInputs, c.audioInputs);
        EXPECT_EQ(manifest.audioOutputs.size(), 1u);
        EXPECT_EQ(manifest.modInputs.size(), c.modInputs);
        std::vector<std::string> names;
        for (const auto& parameter : manifest.parameters)
            names.push_back(parameter.name);
        EXPECT_EQ(names, c.parameterNames);

        const auto written = manifestToJsonText(manifest);
        EXPECT_EQ(written.find('\n'), std::string::npos) << "one line";
        // Equal records show that writing loses nothing, and equal text on the second writing
        // shows that the form is stable.
        EXPECT_EQ(parsed(written), manifest) << written;
        EXPECT_EQ(manifestToJsonText(parsed(written)), written);
    }
}

TEST(PdManifest, RepairsParameterRangesDefaultsAndPins)
{
    struct Case
    {
        std::string parameter;
        float min, max, defaultValue;
        bool hasPin;
    };
    // Reversed bounds are swapped and the default is clamped into them, so 10, 2 and 50 become 2,
    // 10 and 10. With only min 3, the fallback max of 1 is swapped below it and the default stays
    // 3. A null hasPin counts as absent, whereas 0 means false. Numbers too large for a float stop
    // at its limits.
    const std::vector<Case> cases {
        { R"({"min": 10, "max": 2, "default": 50})", 2, 10, 10, true },
        { R"({"min": 3})", 1, 3, 3, true },
        { R"({"hasPin": false})", 0, 1, 0, false },
        { R"({"hasPin": null})", 0, 1, 0, true },
        { R"({"hasPin": 0})", 0, 1, 0, false },
        { R"({"min": -1e300, "max": 1e300})", -3.4028235e38f, 3.4028235e38f, -3.4028235e38f, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.parameter);
        const auto manifest = parsed(R"({"parameters": [)" + c.parameter + "]}");
        ASSERT_EQ(manifest.parameters.size(), 1u);
        const auto& p = manifest.parameters[0];
        EXPECT_EQ(p.name, "param1");
        EXPECT_EQ(p.displayName, "param1");
        EXPECT_EQ(p.receive, "param1");
        EXPECT_FLOAT_EQ(p.min, c.min);
        EXPECT_FLOAT_EQ(p.max, c.max);
        EXPECT_FLOAT_EQ(p.defaultValue, c.defaultValue);
        EXPECT_EQ(p.hasPin, c.hasPin);
        EXPECT_EQ(parsed(manifestToJsonText(manifest)), manifest);
    }
}

TEST(PdManifest, RefusesTextThatIsNoJsonObject)
{
    // The first three are valid JSON but no object, and get the same message as broken syntax.
    for (const std::string text : { "[]", "42", "\"text\"", "{", "{\"name\": }" })
    {
        // Starts out non-empty to show that the parser overwrites the caller's old message.
        std::string error = "stale";
        const auto manifest = parseManifest(text, error);
        EXPECT_EQ(error, "Manifest is not valid JSON object.") << text;
        EXPECT_EQ(manifest.name, "PdPatch") << text;
    }
}

TEST(PdManifest, TheDefaultIsAGainWrittenInTheWritersKeyOrder)
{
    const auto text = defaultManifestText();
    // Compared whole, so key order, spacing and the ".0" on whole floats are all fixed. The empty
    // modInputs list is left out.
    EXPECT_EQ(text, R"({"name": "Pd Gain", "patch": "patch.pd", "blockSize": 64, "latencySamples": 64, )"
                    R"("audioInputs": [{"description": "Mono audio input. Pd channel: [adc~ 1]."}], )"
                    R"("audioOutputs": [{"description": "Mono audio output. Pd channel: [dac~ 1]."}], )"
                    R"("parameters": [{"name": "gain", "displayName": "Gain", "receive": "gain", "min": 0.0, )"
                    R"("max": 2.0, "default": 1.0, "hasPin": true, "unit": ""}]})");
    EXPECT_EQ(parsed(text), makeDefaultManifest());

    auto withMod = makeDefaultManifest();
    // Pins without a description are written as empty objects, which keeps their number.
    withMod.modInputs = { "", "" };
    EXPECT_NE(manifestToJsonText(withMod).find(R"("modInputs": [{}, {}])"), std::string::npos);
}

} // namespace
