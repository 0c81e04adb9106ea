/*
 * Checks that reading a file gives its content only when it is a regular file within a size cap,
 * and otherwise a status that says why not. The tests build their files in a private folder, read
 * them as bytes or as text, and compare status and content.
 */
#include "graphcore/RegularFile.h"

#include "plugin/PrivateFolder.h"
#include "support/SpecialFiles.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
using namespace Vostrelle::GraphCore;
using Vostrelle::Quillmere::Tests::PrivateFolder;

constexpr std::size_t cap = 1000;

TEST(RegularFile, DevicesPipesAndFilesOverTheCapAreRefusedWithoutReading)
{
    PrivateFolder folder;
    ASSERT_TRUE(folder.isValid());
    const auto special = Vostrelle::Quillmere::Tests::makeSpecialFiles(folder.get(), ".bin", cap);
    ASSERT_EQ(special.size(), 3u);
    // The loop pairs these with the special files by index, so they must stay in the order in
    // which makeSpecialFiles returns its three entries.
    const RegularFileStatus expected[] = { RegularFileStatus::notRegular, RegularFileStatus::notRegular,
                                           RegularFileStatus::tooLarge };
    for (std::size_t i = 0; i < special.size(); ++i)
    {
        const auto read = readRegularFile(special[i].file, cap);
        EXPECT_EQ(read.status, expected[i]) << special[i].kind;
        // A refusal carries no partial content, so the bytes must be empty as well.
        EXPECT_EQ(read.bytes.getSize(), 0u) << special[i].kind;
        EXPECT_EQ(readRegularTextFile(special[i].file, cap).status, expected[i]) << special[i].kind;
    }

    EXPECT_EQ(readRegularFile(folder.get(), cap).status, RegularFileStatus::notRegular);
    EXPECT_EQ(readRegularFile(folder.get().getChildFile("missing"), cap).status, RegularFileStatus::missing);
    // A path whose parent folder doesn't exist counts as missing too, as does a File without a
    // path.
    EXPECT_EQ(readRegularFile(folder.get().getChildFile("missing/below"), cap).status, RegularFileStatus::missing);
    EXPECT_EQ(readRegularFile(juce::File(), cap).status, RegularFileStatus::missing);
}

TEST(RegularFile, AFileUpToTheCapIsReadWholeThroughALinkToo)
{
    PrivateFolder folder;
    ASSERT_TRUE(folder.isValid());
    const auto file = folder.get().getChildFile("text.txt");
    juce::MemoryBlock exact;
    for (std::size_t i = 0; i < cap; ++i)
        exact.append("x", 1);
    ASSERT_TRUE(file.replaceWithData(exact.getData(), exact.getSize()));
    const auto link = folder.get().getChildFile("link.txt");
    ASSERT_EQ(::symlink(file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);

    // The cap is inclusive: 1000 bytes pass with a cap of 1000 and are too large for 999. The link
    // must give the bytes of its target.
    for (const auto& name : { file, link })
    {
        const auto read = readRegularFile(name, cap);
        EXPECT_EQ(read.status, RegularFileStatus::read);
        EXPECT_TRUE(read.bytes == exact);
    }
    EXPECT_EQ(readRegularFile(file, cap - 1).status, RegularFileStatus::tooLarge);

    ASSERT_TRUE(file.create().wasOk() && file.replaceWithText(""));
    // An empty file is a successful read of zero bytes, so only the status tells it from a
    // failure.
    EXPECT_EQ(readRegularFile(file, cap).status, RegularFileStatus::read);
    EXPECT_EQ(readRegularFile(file, cap).bytes.getSize(), 0u);

    // Decoded as JUCE decodes a whole file: UTF-8, or UTF-16 after its byte-order mark.
    const unsigned char utf16[] = { 0xff, 0xfe, 'h', 0, 'i', 0 };
    ASSERT_TRUE(file.replaceWithData(utf16, sizeof(utf16)));
    EXPECT_EQ(readRegularTextFile(file, cap).text, "hi");
    ASSERT_TRUE(file.replaceWithText(juce::String::fromUTF8("caf\xc3\xa9")));
    EXPECT_EQ(readRegularTextFile(file, cap).text, file.loadFileAsString());

    // Root can read a file whatever its mode bits say, so mode 0 would not produce the unreadable
    // status there.
    if (::geteuid() != 0)
    {
        ::chmod(file.getFullPathName().toRawUTF8(), 0);
        EXPECT_EQ(readRegularFile(file, cap).status, RegularFileStatus::unreadable);
    }
}

} // namespace
