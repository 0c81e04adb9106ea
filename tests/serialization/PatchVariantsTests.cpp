/*
 * Checks how patch variants, which are named sets of module values, are read, normalised and
 * written as JSON and as ValueTrees. The helpers build scopes, lists of module entries that may
 * each hold a child scope, and expectSameScope() walks two of them side by side. JSON is the
 * reduced form, without module ids or the default state, while the tree form carries both. Further
 * tests pin down the order of variants, the sharing of child scopes between copies and the depth
 * limit for nested input.
 */
#include "serialization/PatchVariants.h"

#include <gtest/gtest.h>

using namespace Vostrelle::Quillmere::Serialization;

namespace
{
// A failed parse is reported but the test goes on, since ASSERT cannot be used in a function that
// returns a value.
juce::var json(const char* text)
{
    const auto parsed = juce::JSON::parse(juce::String::fromUTF8(text));
    EXPECT_FALSE(parsed.isVoid()) << text;
    return parsed;
}

// Joins the names in stored order, so one comparison checks both which variants are left and how
// they are sorted.
juce::String names(const PatchVariants& variants)
{
    juce::StringArray result;
    for (const auto& variant : variants.variants)
        result.add(variant.name);
    return result.joinIntoString(",");
}

// The uuid is not set here and stays nil; a test that needs one assigns it afterwards. The child
// is a shared pointer, so two entries can be given the same scope.
VariantScopeEntry entry(const char* name, std::map<std::string, juce::var> values,
                        std::shared_ptr<VariantScopeState> child = nullptr)
{
    VariantScopeEntry result;
    result.name = name;
    result.values = std::move(values);
    result.child = std::move(child);
    return result;
}

// The modules come before the description in the parameters because most callers give no
// description. The aggregate itself is filled in the order name, description, modules.
PatchVariant variant(const char* name, VariantScopeState modules = {}, const char* description = "")
{
    return { name, description, std::move(modules) };
}

VariantScopeState scopeOf(std::vector<VariantScopeEntry> entries) { return { std::move(entries) }; }

// Scope contents compared by name, uuid, values and nested children.
void expectSameScope(const VariantScopeState& a, const VariantScopeState& b)
{
    // Stops at once on different sizes, because the loop indexes both lists by the first one's
    // length. Entries are matched by position, so their order counts.
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (std::size_t i = 0; i < a.entries.size(); ++i)
    {
        const auto& x = a.entries[i];
        const auto& y = b.entries[i];
        EXPECT_EQ(x.name, y.name);
        EXPECT_EQ(x.uuid, y.uuid);
        EXPECT_EQ(x.values, y.values) << x.name;
        // Past this check both children are null or neither is, so testing x.child alone is enough
        // before both are dereferenced.
        ASSERT_EQ(x.child == nullptr, y.child == nullptr) << x.name;
        if (x.child != nullptr)
            expectSameScope(*x.child, *y.child);
    }
}

// One module with two values, and a submodule whose inner module holds one value.
VariantScopeState nestedScope()
{
    // The inner scope is held by pointer, so copies of one result share it, but each call creates
    // a new one.
    auto inner = std::make_shared<VariantScopeState>(scopeOf({ entry("Inner", { { "mix", 0.25 } }) }));
    return scopeOf({ entry("Gain", { { "gain", 0.5 }, { "mode", "soft" } }), entry("Sub", {}, inner) });
}
} // namespace

TEST(PatchVariantsJson, WritesItemsWithAlternatingValuePairs)
{
    PatchVariants variants;
    variants.defaultState = scopeOf({ entry("Gain", { { "gain", 1.0 } }) }); // not in the JSON form
    variants.variants = { variant("Lead", nestedScope(), "Bright"), variant("Pad") };
    const auto written = patchVariantsToVar(variants);
    // "p" is one flat array in which keys and values alternate, and "c" holds the child scope. An
    // empty description is left out, as for Pad, whereas empty modules are still written as an
    // empty object.
    const auto expected = json(R"({"items": [
        {"name": "Lead", "description": "Bright",
         "modules": {"Gain": {"p": ["gain", 0.5, "mode", "soft"]}, "Sub": {"c": {"Inner": {"p": ["mix", 0.25]}}}}},
        {"name": "Pad", "modules": {}}]})");
    EXPECT_EQ(juce::JSON::toString(written, true), juce::JSON::toString(expected, true));
    auto* first = written["items"][0].getDynamicObject();
    // A fatal check, because the pointer is dereferenced right after it.
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getProperties().getName(0).toString(), "name");
    EXPECT_EQ(first->getProperties().getName(2).toString(), "modules");
}

TEST(PatchVariantsJson, ScopeObjectSkipsUnnamedEntriesAndMergesRepeatedNames)
{
    // An object can hold each name just once, so the second A takes the place of the first: its
    // value w remains, x is lost, and A stays ahead of B. The unnamed entry has no key to be
    // stored under. Empty is written although it has no values.
    const auto scope = scopeOf({ entry("A", { { "x", 1 } }), entry("", { { "y", 2 } }), entry("B", { { "z", 3 } }),
                                 entry("A", { { "w", 4 } }), entry("Empty", {}) });
    const auto written = scope.toVar();
    EXPECT_EQ(juce::JSON::toString(written, true),
              juce::JSON::toString(json(R"({"A": {"p": ["w", 4]}, "B": {"p": ["z", 3]}, "Empty": {}})"), true));
}

TEST(PatchVariantsJson, ReadingTakesFirstKeysAndDropsEmptyModules)
{
    // Covers one case per module: a repeated key, where the first value 0.5 wins; a last key
    // without a value, which is dropped; an empty list; a module that is no object; a child scope;
    // and a child that turns out empty. Only Gain and Sub are left.
    const auto read = patchVariantsFromVar(json(R"({"items": [
        {"name": " Keep ", "description": " d ", "modules": {
            "Gain": {"p": ["gain", 0.5, "gain", 1.0, "mix"]},
            "Hollow": {"p": []},
            "NotObject": 5,
            "Sub": {"c": {"Inner": {"p": [1, true]}}},
            "EmptySub": {"c": {"Nothing": {"p": ["lonely"]}}}}},
        "skip me",
        {"name": "NoModules", "modules": {"Hollow": {"p": []}}}]})"));
    EXPECT_EQ(names(read), "Keep,NoModules");
    const auto& keep = read.variants[0];
    EXPECT_EQ(keep.description, "d");
    ASSERT_EQ(keep.modules.entries.size(), 2u);
    const auto* gain = keep.modules.findModuleByName("Gain");
    ASSERT_NE(gain, nullptr);
    // JSON carries no ids, so modules read from it can only be found by name.
    EXPECT_TRUE(gain->uuid.is_nil());
    ASSERT_EQ(gain->values.size(), 1u);
    EXPECT_EQ(static_cast<double>(gain->values.at("gain")), 0.5);
    EXPECT_EQ(keep.modules.findModuleByName("gain"), nullptr); // case matters
    const auto* sub = keep.modules.findModuleByName("Sub");
    ASSERT_NE(sub, nullptr);
    ASSERT_NE(sub->child, nullptr);
    // The key was the number 1 in the JSON and is stored as the text "1".
    EXPECT_TRUE(static_cast<bool>(sub->child->findModuleByName("Inner")->values.at("1")));
    // A variant stays in the list even when all its modules were dropped.
    EXPECT_TRUE(read.variants[1].modules.empty());
}

TEST(PatchVariantsJson, UnusableValuesGiveNoVariants)
{
    // Uses JSON::fromString because the last text is a bare string, which JSON::parse rejects at
    // the top level; json() would report that as a failure.
    for (const auto* text : { R"({"items": {"name": "A"}})", R"({"load": "A"})", R"("text")" })
        EXPECT_TRUE(patchVariantsFromVar(juce::JSON::fromString(text)).variants.empty()) << text;
    EXPECT_TRUE(patchVariantsFromVar({}).variants.empty());
    // A bare array is accepted in place of an object with "items".
    EXPECT_EQ(names(patchVariantsFromVar(json(R"([{"name": "A"}, {"name": "B"}])"))), "A,B");
}

TEST(PatchVariants, NormalisationOfNames)
{
    struct Case
    {
        const char* name;
        std::vector<const char*> in;
        const char* out;
    };
    // Names are trimmed and then compared without regard to case, and the first one stays. "LEAD "
    // is thus a repeat of "Lead". Blank names are removed, and so is "Default" in any spelling,
    // while "Base" remains as an ordinary variant.
    const Case cases[] {
        { "case-insensitive repeats", { "Lead", "lead", "LEAD " }, "Lead" },
        { "unnamed and blank", { "", "  ", "Pad" }, "Pad" },
        { "base names", { "Base", " Default ", "DEFAULT", "Wide" }, "Base,Wide" },
    };
    for (const auto& c : cases)
    {
        PatchVariants variants;
        for (const auto* name : c.in)
            variants.variants.push_back(variant(name, scopeOf({ entry("G", { { "g", 1 } }) })));
        // Has to be called explicitly here, because filling the list directly bypasses the
        // readers.
        variants.normalize();
        EXPECT_EQ(names(variants), c.out) << c.name;
    }
}

TEST(PatchVariants, DefaultNamedVariantSeedsOnlyAnEmptyDefault)
{
    // With no default state yet, the variant called Default is taken out of the list and its
    // modules become the default state. The empty committed base then receives the same content.
    PatchVariants empty;
    empty.variants = { variant(" Default ", scopeOf({ entry("G", { { "g", 0.7 } }) })), variant("A") };
    empty.normalize();
    EXPECT_EQ(names(empty), "A");
    ASSERT_NE(empty.defaultState.findModuleByName("G"), nullptr);
    EXPECT_EQ(static_cast<double>(empty.defaultState.findModuleByName("G")->values.at("g")), 0.7);
    expectSameScope(empty.committedBase, empty.defaultState);

    // Here a default state exists already, so the variant's modules are thrown away: G must not
    // appear. The variant still leaves the list.
    PatchVariants set;
    set.defaultState = scopeOf({ entry("H", { { "h", 1 } }) });
    set.committedBase = scopeOf({ entry("C", { { "c", 1 } }) });
    set.variants = { variant("default", scopeOf({ entry("G", { { "g", 0.7 } }) })) };
    set.normalize();
    EXPECT_TRUE(set.variants.empty());
    EXPECT_EQ(set.defaultState.findModuleByName("G"), nullptr);
    EXPECT_NE(set.committedBase.findModuleByName("C"), nullptr); // a committed base is kept as it is
}

TEST(PatchVariants, PruneReleasesEmptyChildren)
{
    // The same inner scope hangs under two entries, one without values and one with. Its only
    // module is empty, so pruning empties it for both.
    auto emptyInner = std::make_shared<VariantScopeState>(scopeOf({ entry("Nothing", {}) }));
    auto scope = scopeOf({ entry("A", {}, emptyInner), entry("B", { { "b", 1 } }, emptyInner), entry("C", {}) });
    scope.pruneEmpty();
    ASSERT_EQ(scope.entries.size(), 1u);
    // A has neither values nor a useful child and disappears like C. B stays for its value b, but
    // its emptied child is reset to null and not kept as an empty scope.
    EXPECT_EQ(scope.entries[0].name, "B");
    EXPECT_EQ(scope.entries[0].child, nullptr);
}

TEST(PatchVariants, CopiesShareChildScopes)
{
    const auto original = nestedScope();
    auto copy = original;
    // Copying a scope copies the entries and their values but only the pointers to child scopes.
    // This write therefore reaches the original as well, even though that is const, while the next
    // one changes the copy alone. Code that edits a nested scope must replace the child first if
    // others should not see the change.
    copy.findModuleByName("Sub")->child->entries[0].values["mix"] = 0.9;
    copy.findModuleByName("Gain")->values["gain"] = 0.1;
    EXPECT_EQ(static_cast<double>(original.findModuleByName("Sub")->child->entries[0].values.at("mix")), 0.9);
    EXPECT_EQ(static_cast<double>(original.findModuleByName("Gain")->values.at("gain")), 0.5);
}

TEST(PatchVariants, StartupVariantMovesToTheFront)
{
    struct Case
    {
        const char* load;
        const char* order;
    };
    // "load" is trimmed and matched without regard to case, and the match moves to the front while
    // the rest keep their order: "wide" turns Dark,Wide,Lead into Wide,Dark,Lead. Names without a
    // matching variant, an empty name and the variant already in front leave the order as it is.
    const Case cases[] {
        { "wide", "Wide,Dark,Lead" }, { " lead ", "Lead,Dark,Wide" }, { "Default", "Dark,Wide,Lead" },
        { "base", "Dark,Wide,Lead" }, { "missing", "Dark,Wide,Lead" }, { "", "Dark,Wide,Lead" },
        { "DARK", "Dark,Wide,Lead" },
    };
    for (const auto& c : cases)
    {
        // Parsed anew for each case, since setProperty changes the object itself.
        auto object = json(R"({"items": [{"name": "Dark"}, {"name": "Wide"}, {"name": "Lead"}]})");
        object.getDynamicObject()->setProperty("load", c.load);
        EXPECT_EQ(names(patchVariantsFromVar(object)), c.order) << c.load;
    }
    EXPECT_EQ(names(patchVariantsFromVar(json(R"([{"name": "Dark"}, {"name": "Wide"}])"))), "Dark,Wide");

    PatchVariants variants;
    variants.variants = { variant("A"), variant("B") };
    EXPECT_EQ(variants.findVariant("b"), &variants.variants[1]);
    // findVariant ignores case but does not trim, so callers have to strip blanks themselves.
    EXPECT_EQ(variants.findVariant(" b"), nullptr);
}

TEST(PatchVariantsTree, ScopeTreeCarriesUuidsAndUnnamedEntries)
{
    auto scope = nestedScope();
    // 32 digits without dashes and in mixed case are accepted. The tree holds the same id in lower
    // case with dashes.
    scope.entries[0].uuid = *uuids::uuid::from_string("0123456789abcdef0123456789ABCDEF");
    // Unlike JSON, the tree stores modules as a list of children, so an entry without a name can
    // be kept.
    scope.entries.push_back(entry("", { { "k", "v" } }));
    const auto tree = scope.toValueTree();
    EXPECT_EQ(tree.getType().toString(), "scope");
    ASSERT_EQ(tree.getNumChildren(), 3);
    EXPECT_EQ(tree.getChild(0).getProperty("id").toString(), "01234567-89ab-cdef-0123-456789abcdef");
    // A nil id is written out as zeros and not left out.
    EXPECT_EQ(tree.getChild(1).getProperty("id").toString(), "00000000-0000-0000-0000-000000000000");
    EXPECT_EQ(tree.getChild(0).getNumChildren(), 2);
    // The values are a std::map and so come out sorted by key: "gain" before "mode".
    EXPECT_EQ(tree.getChild(0).getChild(0).getProperty("key").toString(), "gain");
    EXPECT_EQ(tree.getChild(1).getChild(0).getType().toString(), "scope");
    expectSameScope(variantScopeFromValueTree(tree), scope);
}

TEST(PatchVariantsTree, ReadingKeepsFirstKeysAndBadIds)
{
    juce::ValueTree scope { "scope" };
    juce::ValueTree module { "module" };
    module.setProperty("id", "not a uuid", nullptr);
    module.setProperty("name", "M", nullptr);
    // The key "a" appears twice with different values to show that the first one counts: 1 is kept
    // and 2 is ignored.
    for (const auto& [key, value] : { std::pair { "a", 1 }, { "a", 2 }, { "b", 3 } })
    {
        juce::ValueTree pair { "p" };
        pair.setProperty("key", key, nullptr);
        pair.setProperty("value", value, nullptr);
        module.appendChild(pair, nullptr);
    }
    module.appendChild(juce::ValueTree { "ignored" }, nullptr);
    scope.appendChild(module, nullptr);
    // Children of an unknown type are skipped at both levels, here in the scope and above inside
    // the module.
    scope.appendChild(juce::ValueTree { "stranger" }, nullptr);
    juce::ValueTree emptyModule { "module" };
    emptyModule.setProperty("name", "Empty", nullptr);
    scope.appendChild(emptyModule, nullptr);

    const auto read = variantScopeFromValueTree(scope);
    // Only M is left: the stranger is no module, and Empty has no values. The unreadable id does
    // not cost M its place but becomes nil.
    ASSERT_EQ(read.entries.size(), 1u);
    EXPECT_TRUE(read.entries[0].uuid.is_nil());
    EXPECT_EQ(static_cast<int>(read.entries[0].values.at("a")), 1);
    EXPECT_EQ(static_cast<int>(read.entries[0].values.at("b")), 3);
}

TEST(PatchVariantsTree, VariantsTreeSurvivesBinaryForm)
{
    PatchVariants variants;
    variants.defaultState = nestedScope();
    variants.variants = { variant("Lead", scopeOf({ entry("Gain", { { "gain", 0.75 } }) }), "Bright"), variant("Pad") };
    // Normalising copies the default state into the empty committed base, which is why the tree
    // below has a "committedBase" child that was never set here.
    variants.normalize();
    const auto tree = patchVariantsToValueTree(variants);
    juce::StringArray types;
    for (const auto& child : tree)
        types.add(child.getType().toString());
    EXPECT_EQ(types.joinIntoString(","), "default,committedBase,variant,variant");
    EXPECT_FALSE(tree.getChild(3).hasProperty("description"));
    EXPECT_EQ(tree.getChild(3).getNumChildren(), 1); // an empty scope is still written

    juce::MemoryOutputStream bytes;
    tree.writeToStream(bytes);
    // Reads directly from the memory owned by "bytes", which therefore has to stay alive until the
    // tree has been read.
    juce::MemoryInputStream input(bytes.getData(), bytes.getDataSize(), false);
    const auto read = patchVariantsFromValueTree(juce::ValueTree::readFromStream(input));
    EXPECT_EQ(names(read), "Lead,Pad");
    EXPECT_EQ(read.variants[0].description, "Bright");
    expectSameScope(read.variants[0].modules, variants.variants[0].modules);
    expectSameScope(read.defaultState, variants.defaultState);
    expectSameScope(read.committedBase, variants.defaultState);

    PatchVariants none;
    // Empty default and committed scopes are not written, unlike the empty scope of a variant.
    EXPECT_EQ(patchVariantsToValueTree(none).getNumChildren(), 0);
}

TEST(PatchVariantsTree, MissingPartsTakeDefaults)
{
    // Built by hand without a committed base and without a scope in the variant. The base must
    // then be taken from the default state, and the variant gets empty modules.
    juce::ValueTree tree { "variants" };
    juce::ValueTree defaults { "default" };
    defaults.appendChild(nestedScope().toValueTree(), nullptr);
    tree.appendChild(defaults, nullptr);
    juce::ValueTree bare { "variant" };
    bare.setProperty("name", "Bare", nullptr);
    tree.appendChild(bare, nullptr);
    tree.setProperty("load", "bare", nullptr);
    const auto read = patchVariantsFromValueTree(tree);
    EXPECT_EQ(names(read), "Bare");
    EXPECT_TRUE(read.variants[0].modules.empty());
    expectSameScope(read.committedBase, read.defaultState);
    EXPECT_FALSE(read.committedBase.empty());
    EXPECT_TRUE(patchVariantsFromValueTree({}).variants.empty());
}

TEST(PatchVariantsTree, RuntimeState)
{
    VariantRuntimeState state;
    state.active = "Lead";
    state.runtimeDefault = nestedScope(); // not written
    const auto tree = state.toValueTree();
    EXPECT_EQ(tree.getType().toString(), "variantRuntime");
    EXPECT_EQ(tree.getNumProperties(), 1);
    EXPECT_EQ(tree.getNumChildren(), 0);
    EXPECT_EQ(variantRuntimeStateFromValueTree(tree).active, "Lead");

    // An invalid tree gives the initial state with "Default" active, but a valid tree without the
    // property gives an empty name. The two cases must not be confused.
    EXPECT_EQ(variantRuntimeStateFromValueTree({}).active, "Default");
    EXPECT_EQ(variantRuntimeStateFromValueTree(juce::ValueTree { "variantRuntime" }).active, "");

    juce::ValueTree withDefault { "variantRuntime" };
    juce::ValueTree stored { "variant" };
    stored.setProperty("name", "Default", nullptr); // renamed on read, so it is not swallowed as a base name
    stored.appendChild(nestedScope().toValueTree(), nullptr);
    withDefault.appendChild(stored, nullptr);
    const auto read = variantRuntimeStateFromValueTree(withDefault);
    expectSameScope(read.runtimeDefault, nestedScope());
    // A ValueTree is a handle to shared data, so renaming the child directly would have shown up
    // here.
    EXPECT_EQ(stored.getProperty("name").toString(), "Default"); // the caller's tree is untouched
    EXPECT_FALSE(read.baseValuesModified);
}

TEST(PatchVariantsJson, DeepScopesAreCutOffInsteadOfOverflowing)
{
    // A chain of nested "c" objects deeper than any graph can nest.
    juce::var innermost = json(R"({"Leaf": {"p": ["x", 1]}})");
    // Each turn wraps the previous value as {"Sub": {"c": ...}}, which adds one scope level, so
    // the leaf ends up ten levels past the limit whatever the limit is.
    for (int i = 0; i < maximumVariantScopeDepth + 10; ++i)
    {
        juce::DynamicObject::Ptr holder { new juce::DynamicObject() };
        juce::DynamicObject::Ptr module { new juce::DynamicObject() };
        module->setProperty("c", innermost);
        // The var takes its own reference to the object, so the object stays alive after "module"
        // goes out of scope.
        holder->setProperty("Sub", juce::var(module.get()));
        innermost = juce::var(holder.get());
    }
    const auto scope = variantScopeFromVar(innermost);
    // The leaf lies beyond the limit, so every level above it is empty and pruned away.
    EXPECT_TRUE(scope.empty());
}
