/*
 * Checks the small rules that preset records rest on: how free category text becomes a number, how
 * a record's source is worded, and when a record has something to load. The category and label
 * tests work on plain values, while the last test needs a real file because its answer depends on
 * what is on disk at the time of the call.
 */
#include "presets/PresetRecord.h"

#include "plugin/PrivateFolder.h"

#include <gtest/gtest.h>

using namespace Vostrelle::Quillmere::Presets;

namespace
{

TEST(PresetCategories, FreeTextsFindTheirCategory)
{
    // Text that matches no known category, or has no usable letters, ends up as 14.
    const struct
    {
        const char* text;
        int category;
    } cases[] = {
        { "", 14 },
        { "Other", 14 },
        { "uncategorized", 14 },
        { "wobble", 14 },
        { "EQ", 4 },
        { "filter", 4 },
        { "Filter / EQ", 4 },
        { "Width", 3 },
        { "Pitch / Width", 3 },
        { "template", 12 },
        { "Sub-Modules", 13 },
        { "WELCOME", 15 },
        { "  Reverb !!", 0 },
        { "Multi-FX", 8 },
        { "Distortion / Saturation", 14 },
        { "\xc3\xa9\xc3\xa8", 14 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(presetCategoryFromText(c.text), c.category) << '"' << c.text << '"';

    EXPECT_EQ(normalisePresetCategory("  Reverb !!"), "reverb");
    EXPECT_EQ(normalisePresetCategory("Distortion / Saturation"), "distortion_saturation");
    // A run of other characters becomes one underscore, and none is kept at either end.
    EXPECT_EQ(normalisePresetCategory("--a  b--"), "a_b");
    // Letters outside ASCII are dropped; if nothing is left, the key is "misc".
    EXPECT_EQ(normalisePresetCategory("\xc3\xa9\xc3\xa8"), "misc");
}

TEST(PresetCategories, UnknownIdsReadAsMisc)
{
    EXPECT_EQ(presetCategoryDisplayName(99), "Misc");
    EXPECT_EQ(presetCategoryKey(99), "misc");
    EXPECT_EQ(presetCategoryDisplayName(4), "Filter / EQ");
    EXPECT_EQ(presetCategoryKey(15), "welcome");
}

TEST(PresetRecords, SourceLabelJoinsSourceAndFolder)
{
    PresetRecord factory;
    factory.source = presetSourceFactory;
    factory.sourceName = "Factory";
    factory.folder = "Reverb";
    EXPECT_EQ(presetSourceLabel(factory), "Factory / Reverb");

    PresetRecord user;
    user.sourceName = "User";
    EXPECT_EQ(presetSourceLabel(user), "User");
    user.folder = "Live/Drums";
    EXPECT_EQ(presetSourceLabel(user), "User / Live/Drums");

    // With no sourceName set, the label comes from the source number.
    PresetRecord imported;
    imported.source = 2;
    EXPECT_EQ(presetSourceLabel(imported), "Imported");
    imported.source = 7;
    EXPECT_EQ(presetSourceLabel(imported), "Unknown");
}

TEST(PresetRecords, PatchSourceIsAResourceOrAnExistingFile)
{
    Vostrelle::Quillmere::Tests::PrivateFolder folder;
    ASSERT_TRUE(folder.isValid());
    const auto file = folder.get().getChildFile("pad.p00tch");
    ASSERT_TRUE(file.replaceWithText("{}"));

    PresetRecord user;
    user.file = file;
    EXPECT_TRUE(user.hasPatchSource());
    ASSERT_TRUE(file.deleteFile());
    EXPECT_FALSE(user.hasPatchSource());
    // A folder exists on disk but is not a file that can be loaded.
    user.file = folder.get();
    EXPECT_FALSE(user.hasPatchSource());
    user.file = juce::File();
    EXPECT_FALSE(user.hasPatchSource());

    // A resource name is enough here; the missing flag does not change the answer.
    PresetRecord missingFactory;
    missingFactory.resourceName = "gone_p00tch";
    missingFactory.missing = true;
    EXPECT_TRUE(missingFactory.hasPatchSource());
}

} // namespace
