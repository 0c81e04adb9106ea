/*
 * Turns a search query and a category into the list of rows for adding a module. Rows come from
 * two sources, the module catalogue and the saved submodule records; both pass an offer filter,
 * then a scorer where 0 drops the row. Query, category and candidate text are lowercased before
 * the case-sensitive comparisons, so matching ignores case. The rows point into the catalogue and
 * the records instead of copying them, so those must outlive the rows unchanged.
 */
#include "ModuleSearch.h"

#include "graphcore/ModuleRegistry.h"
#include "ui/graphview/GraphViewComponent.h"

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// The view need not end in a null, so its size is passed along. Trimming makes a query of only
// spaces count as empty: " Rev " becomes "rev", "  " becomes "".
juce::String searchKey(std::string_view text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size())).trim().toLowerCase();
}

juce::String lowerUtf8(const std::string& text) { return juce::String::fromUTF8(text.c_str()).toLowerCase(); }

// The tests run from strongest to weakest and the first hit decides, so scores do not add up. With
// "rev", a module named "Reverb" gets 100, and one named "Old Reverb" gets 70 unless its type id
// starts with "rev", which gives 90.
int scoreCatalogueModule(const juce::String& q, const Presets::ModuleCatalogEntry& module,
                         const juce::String& categoryName)
{
    // Any nonzero score keeps the row, so an empty query lists everything on offer.
    if (q.isEmpty())
        return 1;
    // The name as stored, not the type id shown in its place: a nameless module never wins by its name.
    const auto name = module.name.toLowerCase();
    const auto typeId = lowerUtf8(module.typeId);
    if (name.startsWith(q))
        return 100;
    if (typeId.startsWith(q))
        return 90;
    if (name.contains(q))
        return 70;
    if (typeId.contains(q))
        return 60;
    if (categoryName.toLowerCase().contains(q))
        return 40;
    if (module.description.toLowerCase().contains(q))
        return 20;
    return 0;
}

int scoreSavedSubmodule(const juce::String& q, const Presets::PresetRecord& record)
{
    if (q.isEmpty())
        return 1;
    const auto title = lowerUtf8(record.title);
    if (title.startsWith(q))
        return 100;
    if (title.contains(q))
        return 70;
    // Slightly above the 40 of a catalogue category match, so saved submodules come before modules
    // found only through their category.
    if (juce::String(savedSubmodulesCategoryName).toLowerCase().contains(q))
        return 45;
    if (lowerUtf8(record.description).contains(q) || lowerUtf8(record.author).contains(q)
        || lowerUtf8(record.sourceName).contains(q))
        return 20;
    for (const auto& tag : record.tags)
        if (juce::String::fromUTF8(tag.c_str()).containsIgnoreCase(q))
            return 30;
    return 0;
}

bool isTypeOffered(const ModuleSearchSources& sources, const std::string& typeId)
{
    // Without a callback no type is offered; calling an empty std::function would throw.
    return sources.isTypeOffered && sources.isTypeOffered(typeId);
}
} // namespace

juce::String makeTrimmedString(const char* text, int length)
{
    if (text == nullptr)
        return {};
    // A negative length means the text ends in a null and is measured here; otherwise exactly that
    // many characters are read.
    const auto size = length < 0 ? std::char_traits<char>::length(text) : static_cast<std::size_t>(length);
    return searchKey(std::string_view(text, size));
}

bool isOfferedSavedSubmodule(const Presets::PresetRecord& record)
{
    return record.kind == Presets::presetKindSubmodule && ! record.hidden && ! record.missing && record.hasPatchSource();
}

std::vector<ModuleBrowserEntry> collectModuleBrowserEntries(const ModuleSearchSources& sources, std::string_view query,
                                                            std::string_view category)
{
    const auto q = searchKey(query);
    const auto c = searchKey(category);
    std::vector<ModuleBrowserEntry> rows;

    if (sources.catalogue != nullptr)
        for (const auto& group : *sources.catalogue)
        {
            // An empty category lets each group through; otherwise the whole name must match, not
            // just a part of it.
            if (c.isNotEmpty() && ! group.name.equalsIgnoreCase(c))
                continue;
            for (const auto& module : group.modules)
            {
                if (! isTypeOffered(sources, module.typeId))
                    continue;
                const int score = scoreCatalogueModule(q, module, group.name);
                if (score == 0)
                    continue;
                ModuleBrowserEntry row;
                row.kind = 0;
                // Points into the catalogue itself, which is why the loops iterate by reference.
                row.module = &module;
                row.categoryName = group.name;
                row.displayName = module.name.isNotEmpty() ? module.name : juce::String(module.typeId);
                row.description = module.description;
                row.score = score;
                rows.push_back(std::move(row));
            }
        }

    if (sources.submodulesOffered && sources.records != nullptr
        && (c.isEmpty() || juce::String(savedSubmodulesCategoryName).equalsIgnoreCase(c)))
        for (const auto& record : *sources.records)
        {
            if (! isOfferedSavedSubmodule(record))
                continue;
            const int score = scoreSavedSubmodule(q, record);
            if (score == 0)
                continue;
            ModuleBrowserEntry row;
            row.kind = 1;
            row.preset = &record;
            row.categoryName = savedSubmodulesCategoryName;
            row.displayName = record.title.empty() ? juce::String("Submodule") : juce::String::fromUTF8(record.title.c_str());
            row.description = juce::String::fromUTF8(
                (record.description.empty() ? record.sourceName : record.description).c_str());
            row.score = score;
            rows.push_back(std::move(row));
        }

    // Stable, so that rows of equal score and name keep their places from one frame to the next.
    if (q.isNotEmpty())
        std::stable_sort(rows.begin(), rows.end(), [](const ModuleBrowserEntry& a, const ModuleBrowserEntry& b) {
            if (a.score != b.score)
                return a.score > b.score;
            return a.displayName.compareIgnoreCase(b.displayName) < 0;
        });
    return rows;
}

ModuleSearchSources makeModuleSearchSources(const GraphViewComponent& view, const Presets::PresetBrowserModel& model)
{
    ModuleSearchSources sources;
    sources.catalogue = &Presets::getModuleCatalog();
    sources.records = &model.getRecords();
    // The lambda holds the view by reference, so the sources must not outlive it. A type needs
    // both a registered factory and the view's permission.
    sources.isTypeOffered = [&view](const std::string& typeId) {
        return GraphCore::findProcessorFactory(typeId) != nullptr && view.isModuleTypeAllowed(typeId);
    };
    // Read once here: a handler set or cleared later shows only in newly made sources.
    sources.submodulesOffered = static_cast<bool>(view.onInsertSubmodulePreset);
    return sources;
}

std::vector<ModuleBrowserEntry> collectModuleBrowserEntries(const GraphViewComponent& view,
                                                            const Presets::PresetBrowserModel& model,
                                                            std::string_view query, std::string_view category)
{
    return collectModuleBrowserEntries(makeModuleSearchSources(view, model), query, category);
}

// Applies the same offer filters as the row collection, so a category without an offered entry is
// left out. Names follow catalogue order, with the saved submodules last.
std::vector<juce::String> listOfferedModuleCategories(const ModuleSearchSources& sources)
{
    std::vector<juce::String> names;
    if (sources.catalogue != nullptr)
        for (const auto& group : *sources.catalogue)
            if (std::any_of(group.modules.begin(), group.modules.end(),
                            [&](const auto& module) { return isTypeOffered(sources, module.typeId); }))
                names.push_back(group.name);
    if (sources.submodulesOffered && sources.records != nullptr
        && std::any_of(sources.records->begin(), sources.records->end(), isOfferedSavedSubmodule))
        names.push_back(savedSubmodulesCategoryName);
    return names;
}

} // namespace Vostrelle::Quillmere::UI
