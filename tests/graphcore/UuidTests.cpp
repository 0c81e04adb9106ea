/*
 * Pins down the 16-byte id that graphs hand out: how text maps to bytes, what the parser takes and
 * refuses, and how random draws become version 4 ids. Byte 0 is the leftmost pair of hex digits,
 * an order the text and hash checks rest on. The tests share no state.
 */
#include "graphcore/Graph.h"
#include "graphcore/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace
{

TEST(Uuid, NilTextAndComparison)
{
    const uuids::uuid nil;
    EXPECT_TRUE(nil.is_nil());
    EXPECT_EQ(uuids::to_string(nil), "00000000-0000-0000-0000-000000000000");

    // The two values differ in the last byte alone, so an ordering that stopped before byte 15
    // would fail here.
    std::array<std::uint8_t, 16> bytes {};
    bytes[15] = 1;
    const uuids::uuid one(bytes);
    EXPECT_FALSE(one.is_nil());
    EXPECT_LT(nil, one);
    EXPECT_NE(nil, one);
}

TEST(Uuid, TextRoundTripKeepsStorageOrder)
{
    const auto parsed = uuids::uuid::from_string("0123abcd-4567-89ef-0011-223344556677");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->bytes()[0], 0x01);
    EXPECT_EQ(parsed->bytes()[3], 0xcd);
    EXPECT_EQ(parsed->bytes()[15], 0x77);
    EXPECT_EQ(uuids::to_string(*parsed), "0123abcd-4567-89ef-0011-223344556677");
}

TEST(Uuid, ParsingAcceptsBracesMissingHyphensAndEitherCase)
{
    const std::string canonical = "0123abcd-4567-89ef-0011-223344556677";
    for (const char* text : { "0123abcd-4567-89ef-0011-223344556677", "{0123abcd-4567-89ef-0011-223344556677}",
                              "0123ABCD-4567-89EF-0011-223344556677", "0123abcd456789ef0011223344556677",
                              "{0123ABCD456789EF0011223344556677}", "-0123abcd--4567-89ef0011-22334455-6677-" })
    {
        // The last spelling shows that hyphens are skipped wherever they stand: leading, doubled
        // or trailing.
        const auto parsed = uuids::uuid::from_string(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        EXPECT_EQ(uuids::to_string(*parsed), canonical) << text;
    }
}

TEST(Uuid, ParsingRefusesMalformedText)
{
    // Covers no digits at all, 31 and 33 digits, a non-hex digit, an unclosed brace and characters
    // left over after a complete id.
    for (const char* text : { "", "{}", "0123abcd-4567-89ef-0011-22334455667", "0123abcd-4567-89ef-0011-2233445566778",
                              "0123abcd-4567-89ef-0011-22334455667g", "{0123abcd-4567-89ef-0011-223344556677",
                              "0123abcd-4567-89ef-0011-223344556677x", "{0123abcd-4567-89ef-0011-223344556677}}" })
        EXPECT_FALSE(uuids::uuid::from_string(text).has_value()) << text;
}

TEST(Uuid, GeneratedUuidsAreVersion4WithRfcVariant)
{
    Vostrelle::GraphCore::Graph graph;
    std::set<uuids::uuid> seen;
    for (int i = 0; i < 1000; ++i)
    {
        const auto id = graph.generateUuid();
        // Character 14 is the high half of byte 6 and character 19 that of byte 8, whose top bits
        // 10 leave only 8, 9, a or b.
        EXPECT_EQ(id.bytes()[6] >> 4, 4);
        EXPECT_EQ(id.bytes()[8] >> 6, 2);
        const auto text = uuids::to_string(id);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos) << text;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, GeneratorStoresEachDrawLittleEndian)
{
    // Equal seeds let the reference engine replay the generator's four draws. Byte 6 is the third
    // byte of the second word, hence the shift by 16.
    std::mt19937 reference(7), engine(7);
    uuids::uuid_random_generator generator(engine);
    const auto id = generator();
    std::uint32_t words[4];
    for (auto& w : words)
        w = reference();
    const auto& b = id.bytes();
    EXPECT_EQ(b[0], words[0] & 0xFF);
    EXPECT_EQ(b[3], words[0] >> 24);
    EXPECT_EQ(b[4], words[1] & 0xFF);
    EXPECT_EQ(b[6], ((words[1] >> 16) & 0x0F) | 0x40);
    EXPECT_EQ(b[8], (words[2] & 0x3F) | 0x80);
    EXPECT_EQ(b[15], words[3] >> 24);
}

TEST(Uuid, GraphsAreSeededApart)
{
    Vostrelle::GraphCore::Graph a, b;
    EXPECT_NE(a.randomSeed, b.randomSeed);
    EXPECT_NE(a.generateUuid(), b.generateUuid());
}

TEST(Uuid, HashFoldsBothHalvesBigEndian)
{
    // Read big-endian, the halves are 0x01 and 0x0100, which fold to 0x0101.
    std::array<std::uint8_t, 16> bytes {};
    bytes[7] = 0x01;  // low byte of the first half
    bytes[14] = 0x01; // second-lowest byte of the second half
    EXPECT_EQ(std::hash<uuids::uuid> {}(uuids::uuid(bytes)), std::size_t { 0x0101 });
}

} // namespace
