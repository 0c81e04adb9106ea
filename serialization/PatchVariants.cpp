/*
 * Converts variant scopes, which hold per-module values and may nest, and the named variants built
 * from them, between memory, juce::var objects and juce::ValueTree state. Reading descends
 * recursively with a depth limit, while writing follows the nested scopes as they stand. Once the
 * variants are read, both collection readers normalise them and then move the startup variant to
 * the front, in that order. The startup choice is not written back by name, since the position in
 * the list carries it. The tree form also keeps module ids, the default state and the committed
 * base, which the var form has no members for.
 */
#include "PatchVariants.h"
#include "VarAccess.h"

#include "graphcore/VarConversion.h"

#include <algorithm>
#include <atomic>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
using GraphCore::storedVarToText;

const juce::Identifier itemsKey { "items" };
const juce::Identifier loadKey { "load" };
const juce::Identifier nameKey { "name" };
const juce::Identifier descriptionKey { "description" };
const juce::Identifier modulesKey { "modules" };
// In the var form "p" is one flat array of alternating keys and values; in the tree form the same
// text is the type of a child holding one pair.
const juce::Identifier valuesKey { "p" };
const juce::Identifier childKey { "c" };
const juce::Identifier idKey { "id" };
const juce::Identifier keyKey { "key" };
const juce::Identifier valueKey { "value" };
const juce::Identifier activeKey { "active" };
const juce::Identifier scopeType { "scope" };
const juce::Identifier moduleType { "module" };
const juce::Identifier valueType { "p" };
const juce::Identifier variantsType { "variants" };
const juce::Identifier variantType { "variant" };
const juce::Identifier defaultType { "default" };
const juce::Identifier committedBaseType { "committedBase" };
const juce::Identifier variantRuntimeType { "variantRuntime" };

// Reserved name, compared ignoring case: a variant called this stands for the default state and
// does not stay in the variants list.
const juce::String baseName { "Default" };

// Each object member is one module, with the member name as module name. The outermost scope has
// depth 1; a scope below the limit reads as empty, so the caller drops it and keeps the module's
// own values. No id is read here, so entry.uuid keeps its initial value.
VariantScopeState scopeFromVar(const juce::var& value, int depth)
{
    VariantScopeState scope;
    auto* object = value.getDynamicObject();
    if (object == nullptr || depth > maximumVariantScopeDepth)
        return scope;
    for (const auto& member : object->getProperties())
    {
        const auto* module = member.value.getDynamicObject();
        if (module == nullptr)
            continue;
        VariantScopeEntry entry;
        entry.name = member.name.toString();
        // Pairs are read two at a time, so ["a", 1, "b"] yields a = 1 and the trailing key without
        // a value is ignored. try_emplace keeps the first value of a repeated key.
        if (const auto* pairs = propertyOf(*module, valuesKey).getArray(); pairs != nullptr)
            for (int i = 0; i + 1 < pairs->size(); i += 2)
                entry.values.try_emplace(storedVarToText(pairs->getReference(i)).toStdString(), pairs->getReference(i + 1));
        // An empty nested scope is not attached, so a module holding nothing else counts as empty
        // below and is left out.
        if (const auto child = propertyOf(*module, childKey); ! isNull(child))
            if (auto nested = scopeFromVar(child, depth + 1); ! nested.empty())
                entry.child = std::make_shared<VariantScopeState>(std::move(nested));
        if (! entry.isEmpty())
            scope.entries.push_back(std::move(entry));
    }
    return scope;
}

// The tree counterpart of scopeFromVar, with the same depth rule. An invalid tree has no children
// and gives an empty scope.
VariantScopeState scopeFromTree(const juce::ValueTree& tree, int depth)
{
    VariantScopeState scope;
    if (depth > maximumVariantScopeDepth)
        return scope;
    for (const auto& module : tree)
    {
        if (! module.hasType(moduleType))
            continue;
        VariantScopeEntry entry;
        entry.name = storedVarToText(module.getProperty(nameKey));
        // An id that does not parse leaves the uuid at its initial value; the module is still
        // read.
        if (const auto id = uuids::uuid::from_string(storedVarToText(module.getProperty(idKey)).toStdString()))
            entry.uuid = *id;
        for (const auto& child : module)
        {
            // Repeated keys keep their first value, but among several nested scopes the last
            // non-empty one wins, because each assignment replaces the child.
            if (child.hasType(valueType))
                entry.values.try_emplace(storedVarToText(child.getProperty(keyKey)).toStdString(), child.getProperty(valueKey));
            else if (child.hasType(scopeType))
                if (auto nested = scopeFromTree(child, depth + 1); ! nested.empty())
                    entry.child = std::make_shared<VariantScopeState>(std::move(nested));
        }
        if (! entry.isEmpty())
            scope.entries.push_back(std::move(entry));
    }
    return scope;
}

// Puts the scope one level below a typed holder, leaving the holder's own properties free for a
// name and description. firstScopeOf undoes this.
juce::ValueTree wrapScope(const juce::Identifier& type, const VariantScopeState& scope)
{
    juce::ValueTree holder { type };
    holder.appendChild(scope.toValueTree(), nullptr);
    return holder;
}

// A missing holder is passed in as an invalid tree, whose child lookup is invalid too, so absent
// state reads as an empty scope.
VariantScopeState firstScopeOf(const juce::ValueTree& holder)
{
    return variantScopeFromValueTree(holder.getChildWithName(scopeType));
}
} // namespace

// ---- Scopes ----

bool VariantScopeEntry::isEmpty() const { return values.empty() && child == nullptr; }

// The match is exact, including case, unlike the lookup of variants by name. The pointer refers
// into entries and must not be kept across changes to that list.
VariantScopeEntry* VariantScopeState::findModuleByName(const juce::String& name)
{
    for (auto& entry : entries)
        if (entry.name == name)
            return &entry;
    return nullptr;
}

const VariantScopeEntry* VariantScopeState::findModuleByName(const juce::String& name) const
{
    return const_cast<VariantScopeState*>(this)->findModuleByName(name);
}

// Works from the innermost scope outwards: a child emptied by its own pruning is released first,
// so the entry that held it can go in the same pass. The child is changed through its pointer, so
// any other holder of that pointer sees the pruned scope.
void VariantScopeState::pruneEmpty()
{
    for (auto& entry : entries)
        if (entry.child != nullptr)
        {
            entry.child->pruneEmpty();
            if (entry.child->empty())
                entry.child.reset();
        }
    std::erase_if(entries, [](const VariantScopeEntry& entry) { return entry.isEmpty(); });
}

juce::var VariantScopeState::toVar() const
{
    juce::DynamicObject::Ptr scope { new juce::DynamicObject() };
    for (const auto& entry : entries)
    {
        // The name becomes the property name, which must not be empty. Of two entries with the
        // same name, the later one replaces the earlier in the object.
        if (entry.name.isEmpty())
            continue;
        juce::DynamicObject::Ptr module { new juce::DynamicObject() };
        if (! entry.values.empty())
        {
            juce::Array<juce::var> pairs;
            pairs.ensureStorageAllocated(static_cast<int>(entry.values.size() * 2));
            for (const auto& [key, value] : entry.values)
            {
                // Keys are UTF-8 bytes, as toStdString produces them, so they are decoded as such
                // with an explicit length; non-ASCII keys survive the round trip.
                pairs.add(juce::String::fromUTF8(key.data(), static_cast<int>(key.size())));
                pairs.add(value);
            }
            module->setProperty(valuesKey, pairs);
        }
        if (entry.child != nullptr && ! entry.child->empty())
            module->setProperty(childKey, entry.child->toVar());
        scope->setProperty(entry.name, juce::var(module.get()));
    }
    return juce::var(scope.get());
}

// Modules are separate children here rather than properties, so unnamed or equally named ones are
// all written, along with their ids.
juce::ValueTree VariantScopeState::toValueTree() const
{
    juce::ValueTree scope { scopeType };
    for (const auto& entry : entries)
    {
        juce::ValueTree module { moduleType };
        module.setProperty(idKey, juce::String(uuids::to_string(entry.uuid)), nullptr);
        module.setProperty(nameKey, entry.name, nullptr);
        for (const auto& [key, value] : entry.values)
        {
            juce::ValueTree pair { valueType };
            pair.setProperty(keyKey, juce::String::fromUTF8(key.data(), static_cast<int>(key.size())), nullptr);
            pair.setProperty(valueKey, value, nullptr);
            module.appendChild(pair, nullptr);
        }
        if (entry.child != nullptr && ! entry.child->empty())
            module.appendChild(entry.child->toValueTree(), nullptr);
        scope.appendChild(module, nullptr);
    }
    return scope;
}

VariantScopeState variantScopeFromVar(const juce::var& value) { return scopeFromVar(value, 1); }

VariantScopeState variantScopeFromValueTree(const juce::ValueTree& tree) { return scopeFromTree(tree, 1); }

// ---- Variants collection ----

std::uint64_t newPatchVariantIdentity() noexcept
{
    // Counting starts at 1, so 0 is not handed out before the counter wraps. Relaxed order
    // suffices because callers need distinct numbers, not ordering of other memory.
    static std::atomic<std::uint64_t> next { 1 };
    return next.fetch_add(1, std::memory_order_relaxed);
}

// Names " Lead ", "lead", "default" and "" leave one variant, "Lead": the second is a repeat, the
// third can supply the default state and the last has no name. The scopes are pruned first so that
// the emptiness tests below see their real content.
void PatchVariants::normalize()
{
    defaultState.pruneEmpty();
    committedBase.pruneEmpty();
    std::vector<PatchVariant> kept;
    kept.reserve(variants.size());
    for (const auto& original : variants)
    {
        auto variant = original;
        variant.name = variant.name.trim();
        variant.description = variant.description.trim();
        variant.modules.pruneEmpty();
        if (variant.name.isEmpty())
            continue;
        if (variant.name.equalsIgnoreCase(baseName))
        {
            // A default state that already has content wins; otherwise the first non-empty variant
            // with the reserved name provides it.
            if (defaultState.empty() && ! variant.modules.empty())
                defaultState = std::move(variant.modules);
            continue;
        }
        const bool duplicate = std::any_of(kept.begin(), kept.end(), [&variant](const PatchVariant& other) {
            return other.name.equalsIgnoreCase(variant.name);
        });
        if (! duplicate)
            kept.push_back(std::move(variant));
    }
    variants = std::move(kept);
    // Done last, so a default state taken from the list above also serves as the base when none
    // was stored.
    if (committedBase.empty() && ! defaultState.empty())
        committedBase = defaultState;
}

// Ignores case but does not trim the argument, so a padded name misses a normalised variant.
PatchVariant* PatchVariants::findVariant(const juce::String& name)
{
    for (auto& variant : variants)
        if (variant.name.equalsIgnoreCase(name))
            return &variant;
    return nullptr;
}

const PatchVariant* PatchVariants::findVariant(const juce::String& name) const
{
    return const_cast<PatchVariants*>(this)->findVariant(name);
}

void PatchVariants::moveStartupVariantFirst(const juce::String& name)
{
    const auto wanted = name.trim();
    // Both names mean the default state rather than a list entry, so the stored order stays.
    if (wanted.isEmpty() || wanted.equalsIgnoreCase(baseName) || wanted.equalsIgnoreCase("Base"))
        return;
    const auto found = std::find_if(variants.begin(), variants.end(), [&wanted](const PatchVariant& variant) {
        return variant.name.equalsIgnoreCase(wanted);
    });
    if (found == variants.end() || found == variants.begin())
        return;
    // Rotating moves one element and keeps the order of the others: A, B, C with C wanted becomes
    // C, A, B.
    std::rotate(variants.begin(), found, found + 1);
}

juce::var patchVariantsToVar(const PatchVariants& variants)
{
    juce::Array<juce::var> items;
    for (const auto& variant : variants.variants)
    {
        juce::DynamicObject::Ptr item { new juce::DynamicObject() };
        item->setProperty(nameKey, variant.name);
        if (variant.description.isNotEmpty())
            item->setProperty(descriptionKey, variant.description);
        item->setProperty(modulesKey, variant.modules.toVar());
        items.add(juce::var(item.get()));
    }
    juce::DynamicObject::Ptr root { new juce::DynamicObject() };
    root->setProperty(itemsKey, items);
    return juce::var(root.get());
}

// Accepts a bare array of variants, or an object with "items" and an optional startup name under
// "load". Elements that are not objects are skipped.
PatchVariants patchVariantsFromVar(const juce::var& value)
{
    PatchVariants result;
    const juce::Array<juce::var>* items = value.getArray();
    juce::String startupName;
    if (items == nullptr)
    {
        const auto* object = value.getDynamicObject();
        if (object == nullptr)
            return result;
        startupName = storedVarToText(propertyOf(*object, loadKey));
        items = object->hasProperty(itemsKey) ? object->getProperty(itemsKey).getArray() : nullptr;
        if (items == nullptr)
            return result;
    }
    for (const auto& element : *items)
    {
        const auto* object = element.getDynamicObject();
        if (object == nullptr)
            continue;
        PatchVariant variant;
        variant.name = storedVarToText(propertyOf(*object, nameKey));
        variant.description = storedVarToText(propertyOf(*object, descriptionKey));
        variant.modules = variantScopeFromVar(propertyOf(*object, modulesKey));
        result.variants.push_back(std::move(variant));
    }
    // Normalising comes first so that the startup name meets trimmed names and the stored order,
    // not the startup choice, decides which duplicate survives.
    result.normalize();
    result.moveStartupVariantFirst(startupName);
    return result;
}

juce::ValueTree patchVariantsToValueTree(const PatchVariants& variants)
{
    juce::ValueTree tree { variantsType };
    // Empty states are left out; the reader turns a missing holder back into an empty scope.
    if (! variants.defaultState.empty())
        tree.appendChild(wrapScope(defaultType, variants.defaultState), nullptr);
    if (! variants.committedBase.empty())
        tree.appendChild(wrapScope(committedBaseType, variants.committedBase), nullptr);
    for (const auto& variant : variants.variants)
    {
        auto child = wrapScope(variantType, variant.modules);
        child.setProperty(nameKey, variant.name, nullptr);
        if (variant.description.isNotEmpty())
            child.setProperty(descriptionKey, variant.description, nullptr);
        tree.appendChild(child, nullptr);
    }
    return tree;
}

PatchVariants patchVariantsFromValueTree(const juce::ValueTree& tree)
{
    PatchVariants result;
    if (! tree.isValid())
        return result;
    const auto startupName = storedVarToText(tree.getProperty(loadKey));
    result.defaultState = firstScopeOf(tree.getChildWithName(defaultType));
    result.committedBase = firstScopeOf(tree.getChildWithName(committedBaseType));
    for (const auto& child : tree)
    {
        if (! child.hasType(variantType))
            continue;
        PatchVariant variant;
        variant.name = storedVarToText(child.getProperty(nameKey));
        variant.description = storedVarToText(child.getProperty(descriptionKey));
        variant.modules = firstScopeOf(child);
        result.variants.push_back(std::move(variant));
    }
    result.normalize();
    result.moveStartupVariantFirst(startupName);
    return result;
}

// ---- Runtime state ----

juce::ValueTree VariantRuntimeState::toValueTree() const
{
    juce::ValueTree tree { variantRuntimeType };
    tree.setProperty(activeKey, active, nullptr);
    return tree;
}

VariantRuntimeState variantRuntimeStateFromValueTree(const juce::ValueTree& tree)
{
    VariantRuntimeState state;
    if (! tree.isValid())
        return state;
    state.active = storedVarToText(tree.getProperty(activeKey));
    if (const auto stored = tree.getChildWithName(variantType); stored.isValid())
    {
        // A ValueTree is a handle to shared data, so renaming the stored child directly would
        // alter the caller's state, and a tree that already has a parent cannot be added to
        // another.
        auto copy = stored.createCopy();
        // The placeholder replaces whatever name was stored, since normalising would drop an
        // unnamed variant and take one called "Default" out of the list read below.
        copy.setProperty(nameKey, "__runtime_default__", nullptr);
        juce::ValueTree holder { variantsType };
        holder.appendChild(copy, nullptr);
        auto read = patchVariantsFromValueTree(holder);
        if (! read.variants.empty())
            state.runtimeDefault = std::move(read.variants.front().modules);
    }
    return state;
}

} // namespace Vostrelle::Quillmere::Serialization
