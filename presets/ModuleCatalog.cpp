/*
 * Parses a JSON document of categories, each holding modules keyed by type id, into plain vectors
 * that keep the document's order. Malformed parts are dropped or given fallback texts instead of
 * failing the whole catalogue. The embedded document goes through the same parser once, and its
 * result is kept for later calls.
 */
#include "ModuleCatalog.h"

#include "BinaryData.h"

namespace Vostrelle::Quillmere::Presets
{
namespace
{
const juce::Identifier categoriesKey { "categories" };
const juce::Identifier modulesKey { "modules" };
const juce::Identifier nameKey { "name" };
const juce::Identifier descriptionKey { "description" };

ModuleCatalogEntry readModule(const juce::NamedValueSet::NamedValue& member)
{
    ModuleCatalogEntry entry;
    entry.typeId = member.name.toString().toStdString();
    // The type id doubles as the display name until the document supplies one: a member "sine": 5
    // becomes an entry with type id and name "sine" and an empty description.
    entry.name = juce::String(entry.typeId);
    if (member.value.isObject())
    {
        entry.name = readTextProperty(member.value, nameKey, entry.name);
        entry.description = readTextProperty(member.value, descriptionKey, {});
    }
    return entry;
}
} // namespace

juce::String readTextProperty(const juce::var& object, const juce::Identifier& name, const juce::String& fallback)
{
    auto* dynamic = object.getDynamicObject();
    if (dynamic == nullptr || ! dynamic->hasProperty(name))
        return fallback;
    const auto& value = dynamic->getProperty(name);
    // Only null falls back; a property holding an empty text counts as present and is returned
    // empty.
    return value.isVoid() ? fallback : value.toString();
}

std::vector<ModuleCatalogCategory> parseModuleCatalog(const juce::String& documentText)
{
    juce::var root;
    if (juce::JSON::parse(documentText, root).failed())
        return {};
    // A raw pointer into the tree that `root` owns, so `root` has to stay alive while the
    // categories are read. A root that is not an object gives the void default, hence null.
    auto* categories = root.getProperty(categoriesKey, {}).getDynamicObject();
    if (! root.isObject() || categories == nullptr)
        return {};

    std::vector<ModuleCatalogCategory> catalog;
    catalog.reserve(static_cast<std::size_t>(categories->getProperties().size()));
    for (const auto& member : categories->getProperties())
    {
        if (! member.value.isObject())
            continue;
        ModuleCatalogCategory category;
        category.key = member.name.toString().toStdString();
        category.name = readTextProperty(member.value, nameKey, juce::String(category.key));
        category.description = readTextProperty(member.value, descriptionKey, {});
        if (auto* modules = member.value.getProperty(modulesKey, {}).getDynamicObject())
        {
            category.modules.reserve(static_cast<std::size_t>(modules->getProperties().size()));
            for (const auto& module : modules->getProperties())
                category.modules.push_back(readModule(module));
        }
        // Also drops a category whose "modules" is absent or an array, since neither gives a
        // dynamic object above.
        if (! category.modules.empty())
            catalog.push_back(std::move(category));
    }
    return catalog;
}

const std::vector<ModuleCatalogCategory>& getModuleCatalog()
{
    // An unparsable document leaves an empty catalogue for good, as the parse is not repeated.
    static const std::vector<ModuleCatalogCategory> catalog =
        parseModuleCatalog(juce::String::fromUTF8(BinaryData::module_catalog_json, BinaryData::module_catalog_jsonSize));
    return catalog;
}

} // namespace Vostrelle::Quillmere::Presets
