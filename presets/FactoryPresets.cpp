/*
 * Turns the embedded JSON list of factory presets into preset records and fetches the patch text
 * behind an id or a record. Each entry point reads and parses the list or looks up resources on
 * the spot, so no state is shared between calls apart from the constant property keys. List names
 * are written like file names while the table holds derived names, so each lookup of a text first
 * passes through resolveFactoryResourceName. Entries that are not objects or carry no patch id are
 * passed over, whereas an entry whose resource cannot be resolved still yields a record, marked
 * missing.
 */
#include "FactoryPresets.h"

#include "AsciiText.h"
#include "PresetMetadata.h"

#include "serialization/SafeTextFile.h"

namespace Vostrelle::Quillmere::Presets
{
namespace
{
const juce::Identifier patchIdKey { "patchId" };
const juce::Identifier resourceNameKey { "resourceName" };
const juce::Identifier hiddenKey { "hidden" };
const juce::Identifier featuredKey { "featured" };

// JSON true, a non-zero number, or a text that reads as a non-zero integer, "true" or "yes".
bool flagProperty(const juce::var& object, const juce::Identifier& key)
{
    // A value that is not an object reads as false, and so does an absent key, because getProperty
    // then gives a void var.
    auto* dynamic = object.getDynamicObject();
    return dynamic != nullptr && static_cast<bool>(dynamic->getProperty(key));
}

// Letters and digits in lower case, every run of other bytes one "_", none at either end.
std::string separatorForm(std::string_view name)
{
    std::string form;
    form.reserve(name.size());
    // The separator is held back until another letter or digit follows, which is what drops a run
    // at the end; the test for an empty form drops one at the start. "-Init..p00tch" gives
    // "init_p00tch".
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

// Catches names whose dropped characters leave the separator forms different:
// "circular-delay-70.p00tch" has the separator form "circular_delay_70_p00tch", its resource
// "circulardelay70_p00tch" keeps its own, but both become "circulardelay70p00tch" here.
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
    // Cleared first so that a table without a lookup function still leaves a defined size.
    size = 0;
    return resources.find == nullptr ? nullptr : resources.find(name.c_str(), size);
}

std::optional<juce::String> resourceText(const NamedResourceTable& resources, const std::string& name)
{
    int size = 0;
    const char* data = findResource(resources, name, size);
    // Only a null pointer means not found; a resource of size 0 gives an empty text, which callers
    // take as a result.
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

// Expects the name as the list writes it, with its full stop; a resolved resource name has "_"
// there and would not match.
bool isSubmoduleFileName(std::string_view name) { return endsWithIgnoringAsciiCase(name, ".subp00tch"); }

PresetRecord buildFactoryRecord(const juce::var& entry, const std::string& patchId,
                                const NamedResourceTable& resources)
{
    PresetRecord record;
    record.id = patchId;
    record.patchId = patchId;
    record.resourceName = presetTextProperty(entry, resourceNameKey);
    record.hidden = flagProperty(entry, hiddenKey);
    record.source = presetSourceFactory;
    record.sourceName = "Factory";
    // Decided before the name is replaced by the resolved one below, since "x.subp00tch" resolves
    // to "x_subp00tch" and would then count as a patch.
    record.kind = isSubmoduleFileName(record.resourceName) ? presetKindSubmodule : presetKindPatch;
    record.category = record.kind == presetKindSubmodule ? presetCategorySubmodules : presetCategoryMisc;

    if (auto resolved = resolveFactoryResourceName(record.resourceName, resources))
    {
        record.resourceName = std::move(*resolved);
        if (const auto text = resourceText(resources, record.resourceName))
            readPresetMetadata(record, *text, PresetPatchIdSource::ignored);
    }
    else
    {
        // The record keeps the unresolved list name and the default category of its kind.
        record.missing = true;
    }

    if (record.title.empty())
        record.title = "Untitled";
    // Taken last, so that the folder follows the category the record ends up with after the
    // metadata step.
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
    // A table without names skips the loop, leaving the exact lookup above as the only way to
    // resolve.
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
    // Points into `list`, which must outlive the loop; a void list gives null here.
    const auto* entries = list.getArray();
    if (entries == nullptr)
        return;
    for (const auto& entry : *entries)
    {
        if (! entry.isObject())
            continue;
        const auto patchId = presetTextProperty(entry, patchIdKey);
        if (patchId.empty())
            continue;
        auto record = buildFactoryRecord(entry, patchId, resources);

        if (flagProperty(entry, featuredKey) && record.kind == presetKindPatch)
        {
            // Copied before the record is moved from below. The copy shares the patch id but gets
            // its own id, so a selection can tell the two apart. It also keeps the hidden flag: a
            // hidden featured patch adds just this copy, itself hidden.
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
        if (! entry.isObject() || presetTextProperty(entry, patchIdKey) != patchId)
            continue;
        const auto resolved = resolveFactoryResourceName(presetTextProperty(entry, resourceNameKey), resources);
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
    // Reached when the record names no resource, or when the name no longer resolves to a text.
    return Serialization::loadStoredFormText(record.file);
}

} // namespace Vostrelle::Quillmere::Presets
