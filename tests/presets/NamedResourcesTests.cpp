/*
 * Checks the lookup of embedded files by name, which returns a pointer to the bytes and reports
 * their size through its second argument. One test reads a known file, one tries names that nearly
 * match, and one walks the whole name list and compares it with the table form of the same data.
 */
#include "presets/NamedResources.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace Vostrelle::Quillmere::Presets;

namespace
{

TEST(NamedResources, TheInitPatchIsAGraphStateText)
{
    int size = -1;
    const char* data = getNamedResource("init_p00tch", size);
    ASSERT_NE(data, nullptr);
    ASSERT_GT(size, 0);
    const auto root = juce::JSON::parse(juce::String::fromUTF8(data, size));
    EXPECT_EQ(root.getProperty("type", {}).toString(), "GraphState");
}

TEST(NamedResources, OnlyTheExactResourceNameIsFound)
{
    // The cast gives the null entry the same type as the literals, which deducing the list's type
    // requires.
    for (const char* name : { "init.p00tch", "Init_p00tch", "init_p00tch ", "", static_cast<const char*>(nullptr) })
    {
        // Starts nonzero so that the zero below proves the failed lookup wrote it.
        int size = 123;
        EXPECT_EQ(getNamedResource(name, size), nullptr) << (name != nullptr ? name : "<null>");
        EXPECT_EQ(size, 0);
    }
}

TEST(NamedResources, EveryListedNameIsFoundAndEndsInAZeroByte)
{
    ASSERT_GT(resourceNameCount, 0);
    std::set<std::string> names;
    for (int i = 0; i < resourceNameCount; ++i)
    {
        const char* name = resourceNames[i];
        ASSERT_NE(name, nullptr);
        // insert reports false for a name already seen, so duplicates fail here.
        EXPECT_TRUE(names.insert(name).second) << name;
        int size = 0;
        const char* data = getNamedResource(name, size);
        ASSERT_NE(data, nullptr) << name;
        EXPECT_GT(size, 0) << name;
        // The terminating zero lies just past the reported size and is not counted in it.
        EXPECT_EQ(data[size], 0) << name;
        EXPECT_TRUE(juce::JSON::parse(juce::String::fromUTF8(data, size)).isObject()
                    || juce::JSON::parse(juce::String::fromUTF8(data, size)).isArray())
            << name;
    }
    // Build order: the catalogue, the factory list, the init patch, then the other factory files.
    ASSERT_GE(resourceNameCount, 3);
    EXPECT_STREQ(resourceNames[0], "module_catalog_json");
    EXPECT_STREQ(resourceNames[1], "factory_presets_json");
    EXPECT_STREQ(resourceNames[2], "init_p00tch");

    const auto& table = embeddedResources();
    // Compares addresses, so the table must share the array, not hold an equal copy.
    EXPECT_EQ(table.names, resourceNames);
    EXPECT_EQ(table.nameCount, resourceNameCount);
    int size = 0;
    EXPECT_EQ(table.find("init_p00tch", size), getNamedResource("init_p00tch", size));
}

} // namespace
