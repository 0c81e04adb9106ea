// The checked text writer on a disk that fills up: the answer, what the target holds afterwards, and that no
// temporary file stays behind.

#include "serialization/SafeTextFile.h"

#include "plugin/PrivateFolder.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{

TEST(CheckedTextFile, AWriteThatCannotReachTheFileWholeFailsAndLeavesTheTargetAsItWas)
{
    juce::String text;
    for (int line = 0; line < 40; ++line)
        text << "{\"module\": " << line << ", \"name\": \"Gain " << line << "\"}\n";
    // The writer stores each line feed as CR LF, so the 40 lines take 40 bytes more on disk than
    // in text. The size has to come from this converted form: taken from text, the case "one byte
    // short" would in fact be 41 bytes short.
    const auto written = text.replace("\n", "\r\n");
    const auto size = static_cast<rlim_t>(written.getNumBytesAsUTF8());
    const juce::String old("the previous patch\r\n");

    struct Case
    {
        const char* name;
        rlim_t limit;
        bool whole;
    };
    // A full disk cuts the write short wherever it happens to fill up.
    const Case cases[] = {
        { "far below the text's size", 512, false },
        { "one byte short", size - 1, false },
        { "at the text's size", size, true },
        { "above it", size * 2, true },
    };
    for (const auto& limitCase : cases)
        for (const bool targetExisted : { false, true })
        {
            SCOPED_TRACE(juce::String(limitCase.name) + (targetExisted ? ", over a file" : ", a new file"));
            Tests::PrivateFolder folder;
            ASSERT_TRUE(folder.isValid());
            const auto target = folder.get().getChildFile("patch.p00tch");
            // The old text goes in before the limit exists, and the null line ending stores its CR
            // LF unchanged, so it can be compared as it stands.
            if (targetExisted)
                ASSERT_TRUE(target.replaceWithText(old, false, false, nullptr));

            bool answer = false;
            {
                // The limit object lives for this block alone, so reading the target back and
                // listing the folder happen after it is gone.
                Tests::FileSizeLimit limit(limitCase.limit);
                ASSERT_TRUE(limit.isActive());
                answer = replaceFileWithCheckedText(target, text);
            }
            EXPECT_EQ(answer, limitCase.whole);
            if (limitCase.whole)
                EXPECT_EQ(target.loadFileAsString(), written);
            else if (targetExisted)
                EXPECT_EQ(target.loadFileAsString(), old);
            else
                EXPECT_FALSE(target.exists());
            juce::StringArray left;
            for (const auto& file : folder.get().findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
                left.add(file.getFileName());
            // The listing includes hidden files too, so any temporary file left behind would add
            // its name here. An empty list is right in one situation: the write failed and there
            // was no target before.
            EXPECT_EQ(left.joinIntoString(", "), juce::String(answer || targetExisted ? "patch.p00tch" : ""));
        }
}

} // namespace
} // namespace Vostrelle::Quillmere::Serialization
