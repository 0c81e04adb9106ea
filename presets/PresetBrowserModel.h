#pragma once

#include "PresetLibraryIndex.h"
#include "PresetRecord.h"

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vostrelle::Quillmere::Presets
{

// The state behind a preset browser: which snapshot of the preset index is shown, which presets pass the
// user's filters, how many presets each category holds under them, which one is selected, and how
// previous and next step through the patches. Each canvas owns one.
//
// The model has no lock: its owner serialises every call (the canvas holds its ImGui lock on both the
// OpenGL thread and the message thread). Only ensureIndexStarted may be called without that, because it
// touches nothing but the index, which locks itself.
class PresetBrowserModel
{
public:
    // Starts the index, so indexing begins as soon as a browser exists.
    explicit PresetBrowserModel(std::shared_ptr<PresetLibraryIndex> index = getSharedPresetLibraryIndex());

    void ensureIndexStarted();
    // Adopts the index's snapshot when its generation moved (or none was taken yet) and rebuilds the filtered
    // list; otherwise costs one snapshot copy.
    void refreshFromIndex();
    // The browser's Rescan button.
    void rescan();

    // Each rebuilds the filtered list when the value changes.
    void setSearchText(std::string text);
    void setCategoryFilter(std::optional<int> category);
    void setShowFactory(bool show);
    void setShowUser(bool show);
    // Whether previous and next step only through presets that pass the filters.
    void setBrowseOnlyFiltered(bool only) { browseOnlyFiltered = only; }
    void selectPreset(std::string id) { selectedId = std::move(id); }

    // Steps one loadable patch forward or back from the current one, found by the selection, else by its patch
    // id, else by its title; without a current one, the first (or last) loadable patch. Wraps around, skips
    // hidden, missing and submodule records, selects the result and returns a copy; none when nothing can be
    // loaded.
    std::optional<PresetRecord> nextPreset(const juce::String& currentPatchId, const juce::String& currentTitle);
    std::optional<PresetRecord> previousPreset(const juce::String& currentPatchId, const juce::String& currentTitle);

    // The filtered positions the arrow keys may reach: loadable patches only.
    std::vector<std::size_t> keyboardPresetIndices() const;

    const std::vector<PresetRecord>& getRecords() const { return *records; }
    const std::vector<std::size_t>& getFilteredIndices() const { return filteredIndices; }
    const std::unordered_map<std::string, int>& getCategoryCounts() const { return categoryCounts; }
    const std::optional<int>& getCategoryFilter() const { return categoryFilter; }
    const std::optional<std::string>& getSelectedId() const { return selectedId; }
    const std::string& getSearchText() const { return searchText; }
    bool getShowFactory() const { return showFactory; }
    bool getShowUser() const { return showUser; }
    bool getBrowseOnlyFiltered() const { return browseOnlyFiltered; }
    bool isIndexing() const { return indexing; }
    // A search text, a category or a source switched off narrows the list.
    bool isFilterActive() const { return filterActive; }
    const std::string& getStatus() const { return status; }

private:
    bool passesSource(const PresetRecord& record) const;
    bool passesCategory(const PresetRecord& record) const;
    bool passesSearch(const PresetRecord& record) const;
    // Not hidden, and passes the source and the search: what the counts and the list take in.
    bool matchesSourceAndSearch(const PresetRecord& record) const;
    // Source, category and search, whether hidden or not: what stepping takes in.
    bool matchesFilters(const PresetRecord& record) const;
    void rebuildFiltered();
    std::vector<std::size_t> navigablePresetIndices() const;
    std::optional<std::size_t> findCurrentPresetPosition(const std::vector<std::size_t>& steps,
                                                         const juce::String& currentPatchId,
                                                         const juce::String& currentTitle) const;
    std::optional<PresetRecord> stepPreset(int direction, const juce::String& currentPatchId,
                                           const juce::String& currentTitle);

    std::shared_ptr<PresetLibraryIndex> index;
    // Positions in `filteredIndices` stay valid until the model adopts another snapshot.
    std::shared_ptr<const std::vector<PresetRecord>> records;
    std::vector<std::size_t> filteredIndices;
    // Per category key, the presets that pass the source and search filters; the category filter is not
    // applied, so the browser can show what each category would hold.
    std::unordered_map<std::string, int> categoryCounts;
    std::string searchText;
    std::optional<int> categoryFilter;
    std::optional<std::string> selectedId;
    bool showFactory = true;
    bool showUser = true;
    bool indexing = false;
    bool browseOnlyFiltered = true;
    bool filterActive = false;
    std::string status;
    std::int64_t seenGeneration = 0;
    bool hasSnapshot = false;
};

} // namespace Vostrelle::Quillmere::Presets
