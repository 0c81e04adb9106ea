#pragma once

#include "NamedResources.h"
#include "PresetRecord.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vostrelle::Quillmere::Presets
{

// The factory preset list "factory_presets_json" decides which embedded patches the preset library offers,
// under which patch id, and which are hidden or featured. Every call reads the list anew and keeps nothing,
// so the index thread and the message thread may call at the same time. Nothing here reports: a missing
// list, bad JSON or an unresolvable entry narrows the result.

// The hidden patch a new instance starts with and a cleared graph returns to.
inline constexpr std::string_view factoryInitPatchId { "vo.quillmere.factory.init" };

// The resource for a list file name ("init.p00tch" gives "init_p00tch"): the name itself when it is found
// as it is, else the first resource name, in build order, that matches it byte for byte, by separator form
// or by compact form and is found.
std::optional<std::string> resolveFactoryResourceName(std::string_view name,
                                                      const NamedResourceTable& resources = embeddedResources());

// Appends the factory records in list order, each featured patch preceded by its Welcome copy; hidden
// entries add no record of their own.
void collectFactoryPresetRecords(std::vector<PresetRecord>& records,
                                 const NamedResourceTable& resources = embeddedResources());

// The patch text of the first list entry whose patch id is exactly `patchId`, hidden or not. Later entries
// with the same id are not tried.
std::optional<juce::String> findFactoryPatchText(std::string_view patchId,
                                                 const NamedResourceTable& resources = embeddedResources());

// The same lookup under the name the processor's load path uses.
inline std::optional<juce::String> loadFactoryPresetTextById(std::string_view patchId)
{
    return findFactoryPatchText(patchId);
}

// The text a record stands for: its resource when it names one that resolves, else its file when that
// exists as a file. The `missing` flag is not consulted.
std::optional<juce::String> loadFactoryPresetText(const PresetRecord& record,
                                                  const NamedResourceTable& resources = embeddedResources());

} // namespace Vostrelle::Quillmere::Presets
