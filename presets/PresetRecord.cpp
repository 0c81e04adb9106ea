/*
 * Maps preset categories between free text, keys, ids and display names, and answers small
 * questions about a record. Free text is first reduced to a key and then looked up in
 * presetCategoryTable, which the id lookups scan as well. Unknown input ends in a fallback, not an
 * error: misc for categories, "Unknown" for sources.
 */
#include "PresetRecord.h"

#include "AsciiText.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Presets
{
namespace
{
// Searches by id because ids are not row positions: Welcome has id 15 but stands in row 0. Null
// when no row has the id.
const PresetCategoryInfo* findCategory(int id) noexcept
{
    const auto row = std::find_if(presetCategoryTable.begin(), presetCategoryTable.end(),
                                  [id](const PresetCategoryInfo& info) { return info.id == id; });
    return row == presetCategoryTable.end() ? nullptr : &*row;
}

std::string_view sourceLabelOf(int source) noexcept
{
    switch (source)
    {
        case 0: return "Factory";
        case 1: return "User";
        case 2: return "Imported";
        default: return "Unknown";
    }
}
} // namespace

// For a record without a resource this asks the disk on each call, so the answer can change while
// the record does not.
bool PresetRecord::hasPatchSource() const
{
    if (! resourceName.empty())
        return true;
    return file != juce::File() && file.exists() && ! file.isDirectory();
}

// " Pitch / Width " is traced as follows: the leading space adds nothing while the key is empty,
// the run " / " adds a single "_", and the trailing "_" is removed. That leaves "pitch_width",
// which the aliases turn into "pitch".
std::string normalisePresetCategory(std::string_view text)
{
    std::string key;
    key.reserve(text.size());
    bool separated = false;
    for (const char c : text)
    {
        if (isAsciiLetterOrDigit(c))
        {
            key.push_back(asciiLower(c));
            separated = false;
        }
        else
        {
            if (! key.empty() && ! separated)
                key.push_back('_');
            separated = true;
        }
    }
    while (! key.empty() && key.back() == '_')
        key.pop_back();

    struct Alias
    {
        std::string_view from;
        std::string_view to;
    };
    // Compared with the finished key, so `from` must be written in lower case with single
    // underscores. The empty entry catches text without any letter or digit.
    static constexpr Alias aliases[] {
        { "filter", "filter_eq" },        { "eq", "filter_eq" },
        { "filtereq", "filter_eq" },      { "filter_eq", "filter_eq" },
        { "pitch_width", "pitch" },       { "pitchwidth", "pitch" },
        { "width", "pitch" },             { "multi", "multi_fx" },
        { "multifx", "multi_fx" },        { "multi_fx", "multi_fx" },
        { "template", "templates" },      { "submodule", "submodules" },
        { "sub_modules", "submodules" },  { "submodule_preset", "submodules" },
        { "other", "misc" },              { "uncategorized", "misc" },
        { "", "misc" },
    };
    for (const auto& alias : aliases)
        if (key == alias.from)
            return std::string(alias.to);
    return key;
}

int presetCategoryFromText(std::string_view text)
{
    const auto key = normalisePresetCategory(text);
    for (const auto& info : presetCategoryTable)
        if (info.key == key)
            return info.id;
    return presetCategoryMisc;
}

// The view points into the constexpr table or at a literal, so it stays valid for the whole run.
std::string_view presetCategoryDisplayName(int id)
{
    const auto* info = findCategory(id);
    return info != nullptr ? info->displayName : std::string_view("Misc");
}

std::string_view presetCategoryKey(int id)
{
    const auto* info = findCategory(id);
    return info != nullptr ? info->key : std::string_view("misc");
}

std::string presetSourceLabel(const PresetRecord& record)
{
    // The record's own source name wins; the numeric source only labels records that have none.
    std::string label = ! record.sourceName.empty() ? record.sourceName : std::string(sourceLabelOf(record.source));
    if (! record.folder.empty())
        label += " / " + record.folder;
    return label;
}

} // namespace Vostrelle::Quillmere::Presets
