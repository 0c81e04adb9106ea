#pragma once

// What the canvas's Variant popup and dialogs decide, apart from drawing them: which name a step selects,
// the module toggles of the edit dialog and how its answer reads, and the manager's answer.

#include "graphcore/Graph.h"
#include "graphcore/Uuid.h"
#include "serialization/PatchVariants.h"
#include "ui/dialogs/GraphDialogModel.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

// The key prefix of the edit dialog's module toggles; the module's uuid follows.
inline constexpr std::string_view variantModuleToggleKeyPrefix { "variant.module." };
// The manager dialog's reorderable list.
inline constexpr std::string_view variantManagerListKey { "variantManagerList" };

// Base is active when the trimmed name is empty or "Default" in any case.
bool isVariantPopupBaseName(const juce::String& activeName);

// The name stepping from `activeName` by one (back for a negative direction) selects: the positions are
// Base ("Default"), then each Variant in order, cycling. An active name no Variant has counts as Base.
juce::String variantStepTarget(const std::vector<Serialization::PatchVariant>& variants, const juce::String& activeName,
                               int direction);

// A toggle key's uuid: the prefix, then 32 hexadecimal digits, dashes ignored, optionally in braces.
std::optional<uuids::uuid> parseVariantModuleToggleKey(std::string_view key);
// The uuids of the ticked module toggles, in field order; toggles whose key does not parse are skipped.
std::vector<uuids::uuid> collectCheckedVariantModules(const GraphDialogModel& model);

// Appends a toggle for each module of `graph` that can hold Variant values, ticked when `scope` stores a
// value for it; submodules add none of their own but lead into their nested graphs, whose labels start with
// `prefix`, the submodule's name and " / ". Takes the graphs' structure locks; hold none of them.
void buildVariantModuleTree(GraphDialogSection& section, GraphCore::Graph& graph,
                            const Serialization::VariantScopeState& scope, const juce::String& prefix);

struct VariantListChange
{
    std::vector<juce::String> order;
    std::vector<juce::String> deleted;
};
// The manager's answer: the list's final order, and the names of `before` that no entry has any more
// (ignoring case), in their old order. Nothing when the model has no list.
std::optional<VariantListChange> readVariantManagerAnswer(const GraphDialogModel& model,
                                                          const std::vector<Serialization::PatchVariant>& before);

} // namespace Vostrelle::Quillmere::UI
