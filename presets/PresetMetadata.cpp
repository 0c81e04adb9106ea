/*
 * Turns the JSON text of a patch into the descriptive fields of a PresetRecord. readPresetMetadata
 * settles on one object to read from and fetches its values through presetTextProperty and
 * presetText. An absent key and a null therefore both arrive as empty text, which counts as "not
 * given" for the patch id, title, category and single tags.
 */
#include "PresetMetadata.h"

#include "AsciiText.h"

#include "serialization/GraphStateJson.h"

namespace Vostrelle::Quillmere::Presets
{
namespace
{
const juce::Identifier metadataKey { "metadata" };
const juce::Identifier patchIdKey { "patchId" };
const juce::Identifier titleKey { "title" };
const juce::Identifier authorKey { "author" };
const juce::Identifier descriptionKey { "description" };
const juce::Identifier tagsKey { "tags" };
const juce::Identifier categoryKey { "category" };
} // namespace

std::string presetText(const juce::var& value)
{
    if (value.isVoid())
        return {};
    return std::string(trimAscii(value.toString().toStdString()));
}

std::string presetTextProperty(const juce::var& object, const juce::Identifier& key)
{
    auto* dynamic = object.getDynamicObject();
    return dynamic == nullptr ? std::string() : presetText(dynamic->getProperty(key));
}

void readPresetMetadata(PresetRecord& record, const juce::String& patchText, PresetPatchIdSource patchIdSource)
{
    // A user's file is outside input: it is read only when JUCE's parser can read it safely (see CheckedJson).
    const auto root = Serialization::parseCheckedJson(patchText).value;
    if (! root.isObject())
        return;
    const auto metadata = root.getProperty(metadataKey, {});
    // The choice is made for the whole object, not key by key: given
    // {"title":"A","metadata":{"author":"B"}}, the record keeps its earlier title and "A" is not
    // used.
    const auto& source = metadata.isObject() ? metadata : root;

    if (patchIdSource == PresetPatchIdSource::fromMetadata)
        if (auto patchId = presetTextProperty(source, patchIdKey); ! patchId.empty())
            record.patchId = std::move(patchId);
    if (auto title = presetTextProperty(source, titleKey); ! title.empty())
        record.title = std::move(title);
    record.author = presetTextProperty(source, authorKey);
    record.description = presetTextProperty(source, descriptionKey);
    record.tags.clear();
    // The returned var is a temporary, but `source` shares its array and keeps it alive during the
    // loop. Anything but an array leaves the tags empty, and ["warm", null] gives one tag.
    if (const auto* tags = source.getProperty(tagsKey, {}).getArray())
        for (const auto& tag : *tags)
            if (auto text = presetText(tag); ! text.empty())
                record.tags.push_back(std::move(text));
    // Text that names no category still overwrites: a submodule file with the category "foo" moves
    // from submodules to misc.
    if (const auto category = presetTextProperty(source, categoryKey); ! category.empty())
        record.category = presetCategoryFromText(category);
}

} // namespace Vostrelle::Quillmere::Presets
