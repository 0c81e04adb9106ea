#pragma once

#include <juce_core/juce_core.h>

#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Presets
{

// The module catalogue: the display name, one-line description and category of each module type, as the
// add-module menu, the canvas's module browser and its dock show them. It is read from the embedded
// document "module_catalog_json" and is independent of the module registry: it may list a type that no
// module implements and leave out types the registry can create, so its users offer a module only when
// the registry creates its type id.

struct ModuleCatalogEntry
{
    // The registry key and the "type" of a node in patch files.
    std::string typeId;
    juce::String name;
    juce::String description;
};

struct ModuleCatalogCategory
{
    std::string key;
    juce::String name;
    juce::String description;
    // In document order; never empty.
    std::vector<ModuleCatalogEntry> modules;
};

// The embedded catalogue, categories and their modules in document order. Built on the first call (callers
// arriving meanwhile wait for it) and never changed afterwards, so any thread reads it without locking.
const std::vector<ModuleCatalogCategory>& getModuleCatalog();

// The categories a catalogue document describes. Text that is not JSON, a root that is not an object or
// "categories" that is not an object give none; a category that is not an object or has no modules is
// left out, and a module whose value is not an object is listed by its type id alone.
std::vector<ModuleCatalogCategory> parseModuleCatalog(const juce::String& documentText);

// The property as text (a number or a boolean in its text form), or `fallback` when it is absent or JSON
// null.
juce::String readTextProperty(const juce::var& object, const juce::Identifier& name, const juce::String& fallback);

} // namespace Vostrelle::Quillmere::Presets
