#pragma once

#include "presets/ModuleCatalog.h"
#include "presets/PresetBrowserModel.h"
#include "presets/PresetRecord.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

class GraphViewComponent;

// The things the canvas offers to add to the graph: the catalogue's modules that can be created here, then
// the user's saved submodules, filtered by category, scored against a query and ordered by score. The
// module dock, the module browser window and the key handler all ask for the list afresh each time they
// need it and keep nothing, so all three show the same rows in the same order for the same query.

// The category of the saved submodules, both as a chip label and as a category filter.
inline constexpr const char* savedSubmodulesCategoryName = "Saved Submodules";

// One row of the list. The pointers refer to the static catalogue and to the preset model's current snapshot:
// a list is used within the frame or key press that built it and then dropped.
struct ModuleBrowserEntry
{
    // 0 a catalogue module, 1 a saved submodule.
    int kind = 0;
    const Presets::ModuleCatalogEntry* module = nullptr;
    const Presets::PresetRecord* preset = nullptr;
    juce::String categoryName;
    juce::String displayName;
    juce::String description;
    // 1 without a query, else 20 to 100: how well the row matches.
    int score = 0;
};

// What the search looks through besides the query: everything the view and the preset model hold, so that
// the search itself is a plain function of its inputs.
struct ModuleSearchSources
{
    const std::vector<Presets::ModuleCatalogCategory>* catalogue = nullptr;
    // In snapshot order; may be null.
    const std::vector<Presets::PresetRecord>* records = nullptr;
    // Whether a catalogue type may be offered: the registry creates it and the view allows it now.
    std::function<bool(const std::string& typeId)> isTypeOffered;
    // Saved submodules are offered only while the view can insert them.
    bool submodulesOffered = false;
};

// The search key of a UTF-8 text of `length` bytes (negative: up to its terminating zero): trimmed and
// lower-cased. Empty for a null text.
juce::String makeTrimmedString(const char* text, int length);

// A saved submodule that can be offered: a submodule record, neither hidden nor missing, whose patch is
// embedded or is a file that exists now.
bool isOfferedSavedSubmodule(const Presets::PresetRecord& record);

// The rows for `query` within `category` (a category display name or "Saved Submodules", case ignored; empty
// for all). With a query the rows are ordered by score, then by name with case ignored, ties keeping the
// catalogue-then-snapshot order; without one they stay in that order.
std::vector<ModuleBrowserEntry> collectModuleBrowserEntries(const ModuleSearchSources& sources, std::string_view query,
                                                            std::string_view category);

// The view's and the preset model's sources: the embedded catalogue, the model's snapshot, the registry
// and the view's own rules. The view and the model must outlive the result.
ModuleSearchSources makeModuleSearchSources(const GraphViewComponent& view, const Presets::PresetBrowserModel& model);

std::vector<ModuleBrowserEntry> collectModuleBrowserEntries(const GraphViewComponent& view,
                                                            const Presets::PresetBrowserModel& model,
                                                            std::string_view query, std::string_view category);

// The category chips the dock offers besides "All": the catalogue's categories that hold at least one offered
// module, in catalogue order, then "Saved Submodules" when at least one saved submodule is offered.
std::vector<juce::String> listOfferedModuleCategories(const ModuleSearchSources& sources);

} // namespace Vostrelle::Quillmere::UI
