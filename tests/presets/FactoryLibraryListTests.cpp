#include "presets/FactoryLibraryTestSupport.h"
#include "presets/FactoryPresets.h"
#include "presets/PresetMetadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

using namespace Vostrelle::Quillmere;

namespace
{

bool onlyDotsAndUnderscoresSeparate(const std::string& name)
{
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_';
    });
}

// The shipped list: its roles in order, its two id forms, and every file resolving to an embedded resource.
TEST(FactoryLibraryList, HoldsSixtyOneEntriesInTheirRoles)
{
    const auto entries = Tests::readFactoryList();
    ASSERT_EQ(entries.size(), 61u);

    EXPECT_EQ(entries[0].patchId, "vo.quillmere.factory.init");
    EXPECT_EQ(entries[0].fileName, "init.p00tch");
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        SCOPED_TRACE(entries[i].fileName);
        EXPECT_EQ(entries[i].hidden, i == 0) << "only the init patch is hidden";
        EXPECT_EQ(entries[i].featured, i < 8) << "the init patch and the next seven are featured";
        EXPECT_EQ(entries[i].isSubmodule(), i == 28) << "the one submodule is the 29th entry";
    }

    const std::regex factoryId { "vo\\.quillmere\\.factory\\.[a-z0-9-]+" };
    const std::regex uuidV4 { "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}" };
    int factoryIds = 0;
    int uuids = 0;
    std::set<std::string> ids;
    std::set<std::string> files;
    int bySeparatorForm = 0;
    for (const auto& entry : entries)
    {
        SCOPED_TRACE(entry.fileName);
        factoryIds += std::regex_match(entry.patchId, factoryId) ? 1 : 0;
        uuids += std::regex_match(entry.patchId, uuidV4) ? 1 : 0;
        EXPECT_TRUE(ids.insert(entry.patchId).second) << "repeated id";
        EXPECT_TRUE(files.insert(entry.fileName).second) << "repeated file";

        // Every list name is a source file name, never the resource's own; it resolves by one of the forms.
        int size = -1;
        EXPECT_EQ(Presets::getNamedResource(entry.fileName.c_str(), size), nullptr);
        const auto resolved = Presets::resolveFactoryResourceName(entry.fileName);
        ASSERT_TRUE(resolved.has_value());
        EXPECT_NE(Presets::getNamedResource(resolved->c_str(), size), nullptr);
        EXPECT_GT(size, 0);
        bySeparatorForm += onlyDotsAndUnderscoresSeparate(entry.fileName) ? 1 : 0;
    }
    EXPECT_EQ(factoryIds, 45);
    EXPECT_EQ(uuids, 16);
    EXPECT_EQ(bySeparatorForm, 10);
    EXPECT_EQ(static_cast<int>(entries.size()) - bySeparatorForm, 51) << "by compact form";
    EXPECT_EQ(Presets::resourceNameCount, 63);
}

// The records a user sees: 60 of the list and 8 Welcome copies, each with a real title, the author, a
// description, tags and a category of its own; together they spread over the preset categories.
TEST(FactoryLibraryList, RecordsCarryTheirPatchesMetadata)
{
    std::vector<Presets::PresetRecord> records;
    Presets::collectFactoryPresetRecords(records);
    ASSERT_EQ(records.size(), 68u);

    std::set<int> categories;
    int welcome = 0;
    for (const auto& record : records)
    {
        SCOPED_TRACE(record.id);
        EXPECT_FALSE(record.missing);
        if (record.category == 15)
        {
            ++welcome;
            continue;
        }
        if (record.hidden)
            continue;
        EXPECT_NE(record.title, "Untitled");
        EXPECT_EQ(record.author, "Vostrelle");
        EXPECT_FALSE(record.description.empty());
        EXPECT_GE(record.tags.size(), 2u);
        if (record.kind == 1)
            EXPECT_EQ(record.category, 13);
        else
            EXPECT_NE(record.category, 14) << "a factory patch names its category";
        categories.insert(record.category);
    }
    EXPECT_EQ(welcome, 8);
    EXPECT_GE(categories.size(), 12u);
}

} // namespace
