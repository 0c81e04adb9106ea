#pragma once

#include "graphcore/Uuid.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Serialization
{

struct VariantScopeState;

// The stored values of one module of one graph level. Copies share the child scope.
struct VariantScopeEntry
{
    uuids::uuid uuid;  // nil when unknown; always nil after reading the JSON form
    juce::String name; // unique within its graph level
    std::map<std::string, juce::var> values; // parameter key (bytes) to stored value
    std::shared_ptr<VariantScopeState> child; // the nested graph of a submodule; null when none

    bool isEmpty() const;
};

// One graph level of stored values.
struct VariantScopeState
{
    std::vector<VariantScopeEntry> entries;

    bool empty() const noexcept { return entries.empty(); }

    // The first entry whose name equals `name` byte for byte, or null.
    VariantScopeEntry* findModuleByName(const juce::String& name);
    const VariantScopeEntry* findModuleByName(const juce::String& name) const;

    // Releases empty child scopes and removes entries that hold nothing, keeping the order of the rest.
    void pruneEmpty();

    juce::var toVar() const;
    juce::ValueTree toValueTree() const;
};

// Scopes nest once per submodule level; deeper stored levels are left out when read.
inline constexpr int maximumVariantScopeDepth = 64;

VariantScopeState variantScopeFromVar(const juce::var& value);
VariantScopeState variantScopeFromValueTree(const juce::ValueTree& tree);

// Which modules a new variant captures the values of.
enum class VariantCaptureMode : int
{
    AllModules = 0,
    SelectedModules = 1,
    FrontPanelModules = 2 // modules whose parameters front-panel items are bound to
};

// A number no other variant made in this process has; never stored. A variant keeps it through renames,
// reorders and copies, so that what stands for "this variant" outlives its name.
std::uint64_t newPatchVariantIdentity() noexcept;

struct PatchVariant
{
    juce::String name;
    juce::String description;
    VariantScopeState modules;
    std::uint64_t identity = newPatchVariantIdentity();
};

struct PatchVariants
{
    VariantScopeState defaultState;  // the stored values of the patch's base state
    VariantScopeState committedBase; // the default as it stood at the last save or load
    std::vector<PatchVariant> variants; // the first is the startup variant

    // Trims and prunes; drops unnamed variants, those named "Default" (whose values may seed an empty default)
    // and later names equal ignoring case; gives committedBase the default when it has none.
    void normalize();

    // The first variant whose name equals `name` ignoring case, or null; the name is not trimmed.
    PatchVariant* findVariant(const juce::String& name);
    const PatchVariant* findVariant(const juce::String& name) const;

    // Moves the named variant (ignoring case) to the front; the base names and unknown names change nothing.
    void moveStartupVariantFirst(const juce::String& name);
};

juce::var patchVariantsToVar(const PatchVariants& variants);
PatchVariants patchVariantsFromVar(const juce::var& value);

// The "variants" child of the project state: "default", "committedBase" (each only when not empty) and one
// "variant" per variant.
juce::ValueTree patchVariantsToValueTree(const PatchVariants& variants);
PatchVariants patchVariantsFromValueTree(const juce::ValueTree& tree);

struct VariantRuntimeState
{
    VariantScopeState runtimeDefault; // a default scope read from the project state, adopted when the document has none
    juce::String active { "Default" };
    bool baseValuesModified = false; // kept only in the running instance

    juce::ValueTree toValueTree() const;
};

VariantRuntimeState variantRuntimeStateFromValueTree(const juce::ValueTree& tree);

} // namespace Vostrelle::Quillmere::Serialization
