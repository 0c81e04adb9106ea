/*
 * Keeps a filtered, selectable view over an immutable snapshot of preset records taken from the
 * shared index. Adopting a new snapshot or changing a filter runs rebuildFiltered, which
 * recomputes the listed positions and the category counts and repairs the selection. Positions are
 * only meaningful for the snapshot they were built from, so the selection is held as an id, which
 * can survive a change of snapshot. Stepping refreshes from the index first, then builds its own
 * list of candidates, finds the current patch in it and walks round until a loadable one turns up.
 */
#include "PresetBrowserModel.h"

#include "AsciiText.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Presets
{
namespace
{
// A patch that previous, next and the arrow keys may load.
bool isLoadablePatch(const PresetRecord& record)
{
    return record.kind == presetKindPatch && ! record.hidden && ! record.missing && record.hasPatchSource();
}

std::string trimmed(const juce::String& text) { return text.trim().toStdString(); }
} // namespace

// Starts with an empty vector, not a null pointer, because getRecords and the loops below
// dereference `records` unchecked.
PresetBrowserModel::PresetBrowserModel(std::shared_ptr<PresetLibraryIndex> indexToUse)
    : index(std::move(indexToUse)), records(std::make_shared<const std::vector<PresetRecord>>())
{
    index->ensureStarted();
}

void PresetBrowserModel::ensureIndexStarted() { index->ensureStarted(); }

void PresetBrowserModel::refreshFromIndex()
{
    auto snapshot = index->getSnapshot();
    // The generation alone is not enough: seenGeneration starts at 0, so a first snapshot of
    // generation 0 would be taken for one already seen. The indexing flag and the status are also
    // left as they were when the generation has not moved.
    if (hasSnapshot && snapshot.generation == seenGeneration)
        return;
    seenGeneration = snapshot.generation;
    hasSnapshot = true;
    records = snapshot.records != nullptr ? std::move(snapshot.records)
                                          : std::make_shared<const std::vector<PresetRecord>>();
    indexing = snapshot.indexing;
    status = std::move(snapshot.status);
    // The old positions may lie beyond the end of the new vector, so they are rebuilt before
    // anyone reads them.
    rebuildFiltered();
}

void PresetBrowserModel::rescan()
{
    index->requestRescan();
    refreshFromIndex();
}

void PresetBrowserModel::setSearchText(std::string text)
{
    if (text == searchText)
        return;
    searchText = std::move(text);
    rebuildFiltered();
}

void PresetBrowserModel::setCategoryFilter(std::optional<int> category)
{
    if (category == categoryFilter)
        return;
    categoryFilter = category;
    rebuildFiltered();
}

void PresetBrowserModel::setShowFactory(bool show)
{
    if (show == showFactory)
        return;
    showFactory = show;
    rebuildFiltered();
}

void PresetBrowserModel::setShowUser(bool show)
{
    if (show == showUser)
        return;
    showUser = show;
    rebuildFiltered();
}

bool PresetBrowserModel::passesSource(const PresetRecord& record) const
{
    if (record.source == presetSourceFactory)
        return showFactory;
    if (record.source == presetSourceUser)
        return showUser;
    // A record from neither source is untouched by both switches.
    return true;
}

bool PresetBrowserModel::passesCategory(const PresetRecord& record) const
{
    return ! categoryFilter.has_value() || record.category == *categoryFilter;
}

bool PresetBrowserModel::passesSearch(const PresetRecord& record) const
{
    if (searchText.empty())
        return true;
    // The search text is one phrase, not a set of words: "warm pad" has to occur whole within a
    // single field or tag, blanks included.
    const auto found = [this](std::string_view text) { return containsIgnoringAsciiCase(text, searchText); };
    if (found(record.title) || found(record.author) || found(record.description)
        || found(presetCategoryDisplayName(record.category)) || found(record.sourceName))
        return true;
    return std::any_of(record.tags.begin(), record.tags.end(), found);
}

bool PresetBrowserModel::matchesSourceAndSearch(const PresetRecord& record) const
{
    return ! record.hidden && passesSource(record) && passesSearch(record);
}

bool PresetBrowserModel::matchesFilters(const PresetRecord& record) const
{
    return passesSource(record) && passesCategory(record) && passesSearch(record);
}

void PresetBrowserModel::rebuildFiltered()
{
    filteredIndices.clear();
    categoryCounts.clear();
    filterActive = ! searchText.empty() || categoryFilter.has_value() || ! showFactory || ! showUser;

    for (std::size_t position = 0; position < records->size(); ++position)
    {
        const auto& record = (*records)[position];
        if (! matchesSourceAndSearch(record))
            continue;
        // Counted before the category test, so choosing a category leaves all the counts as they
        // are.
        ++categoryCounts[std::string(presetCategoryKey(record.category))];
        if (passesCategory(record))
            filteredIndices.push_back(position);
    }

    if (selectedId.has_value())
    {
        const bool stillListed = std::any_of(filteredIndices.begin(), filteredIndices.end(), [this](std::size_t position) {
            return (*records)[position].id == *selectedId;
        });
        // A selection that the filters or a new snapshot removed gives way to the first listed
        // record. With an empty list nothing stays selected.
        if (! stillListed)
            selectedId.reset();
    }
    if (! selectedId.has_value() && ! filteredIndices.empty())
        selectedId = (*records)[filteredIndices.front()].id;
}

std::vector<std::size_t> PresetBrowserModel::navigablePresetIndices() const
{
    std::vector<std::size_t> steps;
    for (std::size_t position = 0; position < records->size(); ++position)
    {
        const auto& record = (*records)[position];
        // A hidden Welcome copy stays in the list so that stepping from it (the init patch) finds its place.
        if (record.kind != presetKindPatch || record.missing || ! record.hasPatchSource()
            || (record.hidden && record.category != presetCategoryWelcome))
            continue;
        // matchesFilters does not look at the hidden flag; a test that did would take out the
        // hidden Welcome copy kept above.
        if (browseOnlyFiltered && ! matchesFilters(record))
            continue;
        steps.push_back(position);
    }
    return steps;
}

std::optional<std::size_t> PresetBrowserModel::findCurrentPresetPosition(const std::vector<std::size_t>& steps,
                                                                         const juce::String& currentPatchId,
                                                                         const juce::String& currentTitle) const
{
    const auto patchId = trimmed(currentPatchId);
    const auto title = trimmed(currentTitle);
    // Gives the place within `steps`, not within `records`; when several records match, the
    // earliest wins.
    const auto find = [&](auto&& matches) -> std::optional<std::size_t> {
        for (std::size_t step = 0; step < steps.size(); ++step)
            if (matches((*records)[steps[step]]))
                return step;
        return std::nullopt;
    };

    // The title must agree as well, because rebuildFiltered can move the selection to a record
    // that was never loaded. If it disagrees, the patch id and then the title decide.
    if (selectedId.has_value())
        if (auto step = find([&](const PresetRecord& r) { return r.id == *selectedId && r.title == title; }))
            return step;
    if (! patchId.empty())
        if (auto step = find([&](const PresetRecord& r) { return r.patchId.has_value() && *r.patchId == patchId; }))
            return step;
    if (! title.empty())
        return find([&](const PresetRecord& r) { return r.title == title; });
    return std::nullopt;
}

std::optional<PresetRecord> PresetBrowserModel::stepPreset(int direction, const juce::String& currentPatchId,
                                                           const juce::String& currentTitle)
{
    index->ensureStarted();
    // Done before the steps are gathered, since it can replace `records` and with it the meaning
    // of each position.
    refreshFromIndex();

    const auto steps = navigablePresetIndices();
    if (steps.empty())
        return std::nullopt;
    const auto current = findCurrentPresetPosition(steps, currentPatchId, currentTitle);
    const auto n = static_cast<std::ptrdiff_t>(steps.size());
    // Runs up to n, which leads back to the current patch itself, so a sole loadable patch is
    // returned again.
    for (std::ptrdiff_t c = 1; c <= n; ++c)
    {
        // Adding 2 * n keeps the left side of % from going negative, as C++ would then give a
        // negative remainder. With n = 5, stepping back from 0 gives (0 - 1 + 10) % 5 = 4, and
        // stepping forward from 4 gives (4 + 1 + 10) % 5 = 0. Without a current patch, c = 1, 2,
        // ... visits 0, 1, ... forward or 4, 3, ... backward. This relies on a direction of +1 or
        // -1.
        const auto candidate = current.has_value()
                                   ? (static_cast<std::ptrdiff_t>(*current) + c * direction + 2 * n) % n
                                   : (direction > 0 ? c - 1 : n - c);
        const auto& record = (*records)[steps[static_cast<std::size_t>(candidate)]];
        // Passes over hidden Welcome copies, which are in the steps as starting points, not as
        // targets.
        if (! isLoadablePatch(record))
            continue;
        // Lets the next step start from this record, provided the caller then passes its title.
        selectedId = record.id;
        return record;
    }
    return std::nullopt;
}

std::optional<PresetRecord> PresetBrowserModel::nextPreset(const juce::String& currentPatchId,
                                                           const juce::String& currentTitle)
{
    return stepPreset(+1, currentPatchId, currentTitle);
}

std::optional<PresetRecord> PresetBrowserModel::previousPreset(const juce::String& currentPatchId,
                                                               const juce::String& currentTitle)
{
    return stepPreset(-1, currentPatchId, currentTitle);
}

std::vector<std::size_t> PresetBrowserModel::keyboardPresetIndices() const
{
    std::vector<std::size_t> keys;
    // Keeps the order of the filtered list; the values are positions in `records`, not in
    // `filteredIndices`.
    for (const auto position : filteredIndices)
        if (isLoadablePatch((*records)[position]))
            keys.push_back(position);
    return keys;
}

} // namespace Vostrelle::Quillmere::Presets
