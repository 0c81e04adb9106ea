#include "FactoryPresets.h"

namespace Vostrelle::Quillmere::Presets
{
namespace
{
const juce::Identifier patchIdKey { "patchId" };
const juce::Identifier resourceNameKey { "resourceName" };
const juce::Identifier hiddenKey { "hidden" };
const juce::Identifier featuredKey { "featured" };
const juce::Identifier metadataKey { "metadata" };
const juce::Identifier titleKey { "title" };
const juce::Identifier authorKey { "author" };
const juce::Identifier descriptionKey { "description" };
const juce::Identifier tagsKey { "tags" };
const juce::Identifier categoryKey { "category" };

bool isAsciiLetterOrDigit(char c) noexcept
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char asciiLower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool isAsciiWhiteSpace(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string trimAscii(std::string text)
{
    std::size_t start = 0;
    while (start < text.size() && isAsciiWhiteSpace(text[start]))
        ++start;
    std::size_t end = text.size();
    while (end > start && isAsciiWhiteSpace(text[end - 1]))
        --end;
    return text.substr(start, end - start);
}

// Absent keys and JSON null read as empty text.
std::string textOf(const juce::var& value) { return trimAscii(value.isVoid() ? std::string() : value.toString().toStdString()); }

std::string textProperty(const juce::var& object, const juce::Identifier& key)
{
    auto* dynamic = object.getDynamicObject();
    return dynamic == nullptr ? std::string() : textOf(dynamic->getProperty(key));
}

// JSON true, a non-zero number, or a text that reads as a non-zero integer, "true" or "yes".
bool flagProperty(const juce::var& object, const juce::Identifier& key)
{
    auto* dynamic = object.getDynamicObject();
    return dynamic != nullptr && static_cast<bool>(dynamic->getProperty(key));
}

// Letters and digits in lower case, every run of other bytes one "_", none at either end.
std::string separatorForm(std::string_view name)
{
    std::string form;
    form.reserve(name.size());
    bool pendingSeparator = false;
    for (const char c : name)
    {
        if (! isAsciiLetterOrDigit(c))
        {
            pendingSeparator = true;
            continue;
        }
        if (pendingSeparator && ! form.empty())
            form.push_back('_');
        pendingSeparator = false;
        form.push_back(asciiLower(c));
    }
    return form;
}

std::string compactForm(std::string_view name)
{
    std::string form;
    form.reserve(name.size());
    for (const char c : name)
        if (isAsciiLetterOrDigit(c))
            form.push_back(asciiLower(c));
    return form;
}

bool namesMatch(std::string_view candidate, std::string_view name)
{
    if (candidate.empty() || name.empty())
        return false;
    return candidate == name || separatorForm(candidate) == separatorForm(name)
           || compactForm(candidate) == compactForm(name);
}

const char* findResource(const NamedResourceTable& resources, const std::string& name, int& size)
{
    size = 0;
    return resources.find == nullptr ? nullptr : resources.find(name.c_str(), size);
}

std::optional<juce::String> resourceText(const NamedResourceTable& resources, const std::string& name)
{
    int size = 0;
    const char* data = findResource(resources, name, size);
    if (data == nullptr)
        return std::nullopt;
    return juce::String::fromUTF8(data, size);
}

// The list's array, or void when it is missing, empty, not JSON or not an array.
juce::var readFactoryList(const NamedResourceTable& resources)
{
    int size = 0;
    const char* data = findResource(resources, "factory_presets_json", size);
    if (data == nullptr || size <= 0)
        return {};
    juce::var root;
    if (juce::JSON::parse(juce::String::fromUTF8(data, size), root).failed() || ! root.isArray())
        return {};
    return root;
}

bool isSubmoduleFileName(const std::string& name)
{
    return juce::String(name).endsWithIgnoreCase(".subp00tch");
}

void readPatchMetadata(PresetRecord& record, const juce::String& patchText)
{
    juce::var root;
    if (juce::JSON::parse(patchText, root).failed() || ! root.isObject())
        return;
    const auto metadata = root.getProperty(metadataKey, {});
    const auto& source = metadata.isObject() ? metadata : root;

    if (auto title = textProperty(source, titleKey); ! title.empty())
        record.title = std::move(title);
    record.author = textProperty(source, authorKey);
    record.description = textProperty(source, descriptionKey);
    record.tags.clear();
    if (const auto* tags = source.getProperty(tagsKey, {}).getArray())
        for (const auto& tag : *tags)
            if (auto text = textOf(tag); ! text.empty())
                record.tags.push_back(std::move(text));
    if (const auto category = textProperty(source, categoryKey); ! category.empty())
        record.category = presetCategoryFromText(category);
}

PresetRecord buildFactoryRecord(const juce::var& entry, const std::string& patchId,
                                const NamedResourceTable& resources)
{
    PresetRecord record;
    record.id = patchId;
    record.patchId = patchId;
    record.resourceName = textProperty(entry, resourceNameKey);
    record.hidden = flagProperty(entry, hiddenKey);
    record.source = presetSourceFactory;
    record.sourceName = "Factory";
    record.kind = isSubmoduleFileName(record.resourceName) ? presetKindSubmodule : presetKindPatch;
    record.category = record.kind == presetKindSubmodule ? presetCategorySubmodules : presetCategoryMisc;

    if (auto resolved = resolveFactoryResourceName(record.resourceName, resources))
    {
        record.resourceName = std::move(*resolved);
        if (const auto text = resourceText(resources, record.resourceName))
            readPatchMetadata(record, *text);
    }
    else
    {
        record.missing = true;
    }

    if (record.title.empty())
        record.title = "Untitled";
    record.folder = std::string(presetCategoryDisplayName(record.category));
    return record;
}
} // namespace

std::optional<std::string> resolveFactoryResourceName(std::string_view name, const NamedResourceTable& resources)
{
    if (name.empty())
        return std::nullopt;
    int size = 0;
    const std::string exact { name };
    if (findResource(resources, exact, size) != nullptr)
        return exact;
    for (int i = 0; i < resources.nameCount && resources.names != nullptr; ++i)
    {
        const char* candidate = resources.names[i];
        if (candidate == nullptr || ! namesMatch(candidate, name))
            continue;
        if (findResource(resources, candidate, size) != nullptr)
            return std::string(candidate);
    }
    return std::nullopt;
}

void collectFactoryPresetRecords(std::vector<PresetRecord>& records, const NamedResourceTable& resources)
{
    const auto list = readFactoryList(resources);
    const auto* entries = list.getArray();
    if (entries == nullptr)
        return;
    for (const auto& entry : *entries)
    {
        if (! entry.isObject())
            continue;
        const auto patchId = textProperty(entry, patchIdKey);
        if (patchId.empty())
            continue;
        auto record = buildFactoryRecord(entry, patchId, resources);

        if (flagProperty(entry, featuredKey) && record.kind == presetKindPatch)
        {
            auto welcome = record;
            welcome.id = "welcome:" + patchId;
            welcome.category = presetCategoryWelcome;
            welcome.folder = std::string(presetCategoryDisplayName(presetCategoryWelcome));
            records.push_back(std::move(welcome));
        }
        if (! record.hidden)
            records.push_back(std::move(record));
    }
}

std::optional<juce::String> findFactoryPatchText(std::string_view patchId, const NamedResourceTable& resources)
{
    if (patchId.empty())
        return std::nullopt;
    const auto list = readFactoryList(resources);
    const auto* entries = list.getArray();
    if (entries == nullptr)
        return std::nullopt;
    for (const auto& entry : *entries)
    {
        if (! entry.isObject() || textProperty(entry, patchIdKey) != patchId)
            continue;
        const auto resolved = resolveFactoryResourceName(textProperty(entry, resourceNameKey), resources);
        return resolved.has_value() ? resourceText(resources, *resolved) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<juce::String> loadFactoryPresetText(const PresetRecord& record, const NamedResourceTable& resources)
{
    if (! record.resourceName.empty())
        if (const auto resolved = resolveFactoryResourceName(record.resourceName, resources))
            if (auto text = resourceText(resources, *resolved))
                return text;
    if (record.file.existsAsFile())
        return record.file.loadFileAsString();
    return std::nullopt;
}

} // namespace Vostrelle::Quillmere::Presets
