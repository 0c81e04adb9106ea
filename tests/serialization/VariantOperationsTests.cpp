/*
 * Checks the operations that capture parameter values of a patch into a tree of scopes, apply them
 * again, compare them with the live graph and keep them in step as modules come, go or change
 * names. Most tests start from one fixture patch: two modules at the top and a submodule with two
 * more, one driving the other by cable. A scope has an entry per module, found by uuid or by name,
 * and a child scope for a submodule. Tests edit the live modules, run one operation, then read the
 * scope or the parameters.
 */
#include "serialization/VariantOperations.h"

#include "graphcore/ModuleRegistry.h"
#include "host/IHostAutomationSource.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "processors/control/AutomationProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Serialization;
using GraphCore::Graph;
using GraphCore::NodeProcessor;

namespace
{

// One parameter of every type, two of them with pins, and "slot", which the module keeps as binding state.
// Records how its changes arrive.
struct PartModule : NodeProcessor
{
    using NodeProcessor::NodeProcessor;

    std::string getDisplayName() const override { return "Part"; }
    std::string getTypeName() const override { return "PartModule"; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    bool isBindingStateKey(std::string_view key) const override { return key == "slot"; }

    void declarePins() override
    {
        addOutputPin(GraphCore::PinKindModulation, ensureBuiltinOutputGroup(GraphCore::PinKindModulation));
    }

    void declareParameters() override
    {
        // The range is wide enough for the comparison test to check its tolerance at 1000.
        addFloatParameter("level", "Level", -2000.0f, 2000.0f, "", 0.0f);
        addFloatParameter("depth", "Depth", 0.0f, 1.0f, "", 0.5f);
        // The values differ from their positions, so a captured 5 shows that the value is stored
        // and not the index.
        addChoiceParameterWithPinOption("shape", "Shape", { { 0, "a" }, { 5, "b" }, { 9, "c" } }, 0, "Shape", false);
        registerParameter(GraphCore::makeTextParameterSpec("label", "Label", "x"));
        registerParameter(GraphCore::makeBoolParameterSpec("on", "On", false));
        addIntParameterWithoutPin("count", "Count", 0, 100, 3);
        addIntParameterWithoutPin("slot", "Slot", 0, 64, 0);
    }

    void parametersChanged(std::span<const GraphCore::ParameterChange> changes) override
    {
        // Counts calls and changes separately: one batch with three changes gives batches 1 and
        // three sources. The base class still gets the changes afterwards.
        ++batches;
        for (const auto& change : changes)
            sources.push_back(change.source);
        NodeProcessor::parametersChanged(changes);
    }

    GraphCore::Parameter& parameter(const std::string& id) { return *parameters.find(id); }
    float number(const std::string& id) { return parameter(id).value; }
    // Used for non-float parameters as well: 1.0 switches "on" to true and 5.0 selects the choice
    // with value 5. The user source tells these edits apart from those made by applying a scope.
    void set(const std::string& id, float value) { setParameterFloat(&parameter(id), value, GraphCore::ParameterChangeUser); }

    int batches = 0;
    std::vector<int> sources;
};

// An automation source whose "value" also has a pin, so that a cable can drive it.
struct PinnedAutomation : Processors::AutomationProcessor
{
    using AutomationProcessor::AutomationProcessor;

    void declareParameters() override
    {
        // The base declares its parameters first; "value" is then registered with a pin, which the
        // capture test cables into.
        AutomationProcessor::declareParameters();
        auto parameterSpec = GraphCore::makeFloatParameterSpec("value", "Value", 0.0f, 1.0f, 0.0f, "");
        parameterSpec.hasPin = true;
        registerParameter(std::move(parameterSpec));
    }
};

// Both callbacks share one counter, so a count of zero rules out structural and value
// notifications together.
struct CountingListener : Graph::Listener
{
    void graphChanged(const GraphCore::GraphChange&) override { ++changes; }
    void parameterValueChanged(NodeProcessor*, GraphCore::Parameter*, const std::string&) override { ++changes; }
    int changes = 0;
};

std::shared_ptr<PartModule> addPart(Graph& graph, const std::string& name, std::optional<std::size_t> position = {})
{
    // The module is initialised and named before it enters the graph. A position of 0 puts it
    // first in module order.
    auto module = std::make_shared<PartModule>(&graph);
    module->initialiseNode();
    module->name = name;
    graph.addNode(module, position);
    return module;
}

void cable(Graph& graph, NodeProcessor& from, NodeProcessor& to, const std::string& parameterId)
{
    // Uses the first output pin, which for PartModule is its modulation output. The target
    // parameter must have a pin, as "level", "depth" and "shape" do. A failed assertion ends this
    // helper, not the calling test.
    ASSERT_FALSE(from.outputPins.empty());
    const auto edge = graph.connect(from.outputPins.begin()->first, to.parameters.find(parameterId)->pinUuid);
    ASSERT_TRUE(edge.has_value()) << from.name << " -> " << to.name << "." << parameterId;
}

// A / B at the top; "Sub" holding Inner, whose level Driver drives by cable.
struct Patch
{
    std::shared_ptr<PartModule> a;
    std::shared_ptr<PartModule> b;
    std::shared_ptr<NodeProcessor> subModule;
    // The same object as subModule, seen as its concrete type. Because subModule shares ownership,
    // the nested graph stays valid after the node has been removed from the root.
    Processors::SubmoduleProcessor* sub = nullptr;
    std::shared_ptr<PartModule> inner;
    std::shared_ptr<PartModule> driver;

    Graph& nested() { return sub->nestedGraph; }
};

Patch buildPatch(Graph& root)
{
    Patch patch;
    // "A" goes in first, and tests rely on that when they take the first entry of a captured scope
    // to be its entry.
    patch.a = addPart(root, "A");
    patch.b = addPart(root, "B");
    patch.subModule = GraphCore::createProcessorByType(&root, "SubmoduleProcessor");
    patch.subModule->name = "Sub";
    root.addNode(patch.subModule);
    patch.sub = dynamic_cast<Processors::SubmoduleProcessor*>(patch.subModule.get());
    patch.inner = addPart(patch.sub->nestedGraph, "Inner");
    patch.driver = addPart(patch.sub->nestedGraph, "Driver");
    // From here on Inner's "level" is cable-driven in each test that uses the patch, which is why
    // it is missing from variant captures.
    cable(patch.sub->nestedGraph, *patch.driver, *patch.inner, "level");
    return patch;
}

std::set<std::string> keysOf(const VariantScopeEntry* entry)
{
    // A missing entry gives an empty set, so a comparison with expected keys fails instead of
    // dereferencing null.
    std::set<std::string> keys;
    if (entry != nullptr)
        for (const auto& [key, value] : entry->values)
            keys.insert(key);
    return keys;
}

const VariantScopeEntry* entryNamed(const VariantScopeState& scope, const std::string& name)
{
    return scope.findModuleByName(juce::String(name));
}

const VariantScopeState* childOf(const VariantScopeState& scope, const std::string& name)
{
    // Null means either that no entry has this name or that the entry has no child scope. Tests
    // assert on it before going deeper.
    const auto* entry = entryNamed(scope, name);
    return entry != nullptr ? entry->child.get() : nullptr;
}

juce::String textOf(const VariantScopeState& scope)
{
    return scope.toValueTree().toXmlString();
}

class VariantOperations : public ::testing::Test
{
protected:
    // Must stay ahead of the patch, whose initialiser fills this graph.
    Graph root;
    Patch patch = buildPatch(root);
};

TEST_F(VariantOperations, CaptureTakesWhatEachFilterAllows)
{
    auto audioIn = GraphCore::createProcessorByType(&root, "AudioInNodeProcessor");
    root.addNode(audioIn);
    auto automation = std::make_shared<PinnedAutomation>(&root);
    automation->initialiseNode();
    root.addNode(automation);
    // Two cabled parameters set up the contrast below: an ordinary one on "A" and the value of an
    // automation source.
    cable(root, *patch.b, *patch.a, "level");
    cable(root, *patch.b, *automation, "value");
    patch.a->set("level", 5.0f);
    patch.a->set("shape", 5.0f);
    patch.a->parameter("label").setTextValue("hi");

    // "slot" is in neither set because binding state is not captured, whatever the filter. The
    // second set lacks "level", which is cabled on both "A" and Inner.
    const std::set<std::string> everyValue { "count", "depth", "label", "level", "on", "shape" };
    const std::set<std::string> uncabled { "count", "depth", "label", "on", "shape" };

    const auto all = captureGraphVariantState(root, VariantParameterFilter::all);
    EXPECT_EQ(keysOf(entryNamed(all, "A")), everyValue);
    EXPECT_EQ(keysOf(entryNamed(all, audioIn->name)), std::set<std::string> { "channel" });
    EXPECT_EQ(keysOf(entryNamed(all, automation->name)), std::set<std::string> { "value" });
    ASSERT_NE(childOf(all, "Sub"), nullptr);
    EXPECT_EQ(keysOf(entryNamed(*childOf(all, "Sub"), "Inner")), everyValue);

    const auto variant = captureGraphVariantState(root, VariantParameterFilter::variant);
    EXPECT_EQ(keysOf(entryNamed(variant, "A")), uncabled);
    // The audio input's one captured value, "channel", is not allowed under the variant filter,
    // and the module then has no entry at all rather than an empty one.
    EXPECT_EQ(entryNamed(variant, audioIn->name), nullptr);
    // An automation source keeps its "value" although a cable drives it, unlike the cabled "level"
    // of an ordinary module.
    EXPECT_EQ(keysOf(entryNamed(variant, automation->name)), std::set<std::string> { "value" });
    ASSERT_NE(childOf(variant, "Sub"), nullptr);
    EXPECT_EQ(keysOf(entryNamed(*childOf(variant, "Sub"), "Inner")), uncabled);

    const auto& values = entryNamed(all, "A")->values;
    EXPECT_TRUE(values.at("level").isDouble());
    EXPECT_EQ(static_cast<double>(values.at("level")), 5.0);
    EXPECT_TRUE(values.at("shape").isInt());
    EXPECT_EQ(static_cast<int>(values.at("shape")), 5);
    EXPECT_TRUE(values.at("on").isBool());
    EXPECT_EQ(values.at("label").toString(), "hi");

    EXPECT_TRUE(isCapturableParameter(*patch.a, "level", patch.a->parameter("level"), VariantParameterFilter::all));
    EXPECT_FALSE(isCapturableParameter(*patch.a, "level", patch.a->parameter("level"), VariantParameterFilter::variant));
    EXPECT_FALSE(isCapturableParameter(*patch.a, "slot", patch.a->parameter("slot"), VariantParameterFilter::all));
}

TEST_F(VariantOperations, ApplyRestoresCapturedValuesAcrossSubmodulesInOneBatch)
{
    patch.a->set("level", 12.5f);
    patch.a->parameter("label").setTextValue("first");
    patch.inner->set("depth", 0.25f);
    // Setting a cabled parameter directly still changes its stored value. The wide filter captures
    // the 40, which the last part of this test restores.
    patch.inner->set("level", 40.0f);
    const auto base = captureGraphVariantState(root, VariantParameterFilter::all);
    EXPECT_TRUE(matchesGraph(base, root));

    patch.a->set("level", -3.0f);
    patch.a->set("on", 1.0f);
    patch.a->parameter("label").setTextValue("second");
    patch.inner->set("depth", 0.75f);
    patch.inner->set("level", 80.0f);
    EXPECT_FALSE(matchesGraph(base, root));

    CountingListener listener;
    // The nested graph has its own listeners, so one counter is attached to both levels.
    root.addListener(&listener);
    patch.nested().addListener(&listener);
    // Cleared after the edits above, so that what is recorded comes from the apply alone.
    patch.a->batches = 0;
    patch.a->sources.clear();

    applyToGraph(base, root, VariantParameterFilter::variant);

    EXPECT_EQ(patch.a->number("level"), 12.5f);
    EXPECT_FALSE(patch.a->parameter("on").boolValue);
    EXPECT_EQ(patch.a->parameter("label").textValue, "first");
    EXPECT_EQ(patch.inner->number("depth"), 0.25f);
    EXPECT_EQ(patch.inner->number("level"), 80.0f) << "a cable drives it: left alone";
    EXPECT_EQ(patch.a->batches, 1);
    // Three values of "A" differ from the scope: "level", "on" and "label". The unchanged "count",
    // "depth" and "shape" are not reported.
    EXPECT_EQ(patch.a->sources, std::vector<int>(3, GraphCore::ParameterChangeStateApplied));
    // Applying a scope reaches the modules but sends nothing to graph listeners.
    EXPECT_EQ(listener.changes, 0);
    EXPECT_TRUE(matchesGraph(base, root)) << "the cabled value is not compared";

    // The wide filter also writes cabled values, so the 40 captured earlier comes back.
    applyToGraph(base, root, VariantParameterFilter::all);
    EXPECT_EQ(patch.inner->number("level"), 40.0f);

    // The listener is a local that ends before the fixture's graphs do, so it has to be detached
    // here.
    root.removeListener(&listener);
    patch.nested().removeListener(&listener);
}

TEST_F(VariantOperations, StoredValuesCompareByTheParameterType)
{
    struct Case
    {
        std::string id;
        float current;
        juce::var stored;
        bool equal;
    };
    // The tolerance grows with the size of the value. At 1000 a difference of 0.0009 passes and
    // 0.0011 does not; at 0.5 a difference of 0.0000004 passes and 0.0000011 does not. For ints
    // the stored number is cut to an int first, so 7.9 equals 7.
    const std::vector<Case> cases {
        { "level", 1000.0f, 1000.0009, true },   // tolerance 0.001 at 1000
        { "level", 1000.0f, 1000.0011, false },
        { "depth", 0.5f, 0.5000004, true },      // tolerance 0.000001 below 1
        { "depth", 0.5f, 0.5000011, false },
        { "depth", 0.5f, "0.5", true },          // the stored type does not matter
        { "count", 7.0f, 7.9, true },            // converted to int first
        { "count", 7.0f, 8, false },
        { "shape", 5.0f, "5", true },
        { "on", 1.0f, 1, true },
        { "on", 0.0f, true, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id + " = " + std::to_string(c.current) + " against " + c.stored.toString().toStdString());
        patch.a->set(c.id, c.current);
        EXPECT_EQ(storedValueEquals(patch.a->parameter(c.id), c.stored), c.equal);

        // The same case goes through a scope with a single entry, found by uuid since it has no
        // name. The scope comparison must reach the same verdict as the direct one.
        VariantScopeState scope;
        VariantScopeEntry entry;
        entry.uuid = patch.a->uuid;
        entry.values.emplace(c.id, c.stored);
        scope.entries.push_back(entry);
        EXPECT_EQ(matchesGraph(scope, root), c.equal);
    }

    patch.a->parameter("label").setTextValue("Hi");
    EXPECT_TRUE(storedValueEquals(patch.a->parameter("label"), "Hi"));
    EXPECT_FALSE(storedValueEquals(patch.a->parameter("label"), "hi"));
}

TEST_F(VariantOperations, MatchesGraphFailsOnWhatCannotBeCompared)
{
    // An empty scope asks for nothing and therefore matches.
    EXPECT_TRUE(matchesGraph(VariantScopeState {}, root));

    const auto scope = captureGraphVariantState(root, VariantParameterFilter::variant);
    EXPECT_TRUE(matchesGraph(scope, root));

    auto unknownId = scope;
    // A key with no parameter behind it counts as a difference, whereas a binding key does not, as
    // a later test shows.
    unknownId.entries.front().values.emplace("nosuch", 1);
    EXPECT_FALSE(matchesGraph(unknownId, root));

    auto childOnPlainModule = scope;
    ASSERT_NE(childOf(scope, "Sub"), nullptr);
    // The first entry is for "A", a plain module with no nested graph that a child scope could be
    // compared with.
    childOnPlainModule.entries.front().child = entryNamed(scope, "Sub")->child;
    EXPECT_FALSE(matchesGraph(childOnPlainModule, root));

    // The scope still has an entry for "B", and an entry whose module is gone cannot match.
    root.removeNode(patch.b->uuid);
    EXPECT_FALSE(matchesGraph(scope, root));
}

TEST_F(VariantOperations, RenamedAndReloadedModulesAreFoundAgain)
{
    patch.a->set("level", 3.0f);
    patch.inner->set("depth", 0.125f);
    auto scope = captureGraphVariantState(root, VariantParameterFilter::variant);

    // Renamed: still found by uuid, and the next re-bind takes the new name.
    patch.a->name = "Alpha";
    patch.a->set("level", 9.0f);
    // The scope still calls the module "A" at this point, so finding it depends on the uuid.
    applyToGraph(scope, root, VariantParameterFilter::all);
    EXPECT_EQ(patch.a->number("level"), 3.0f);
    EXPECT_EQ(entryNamed(scope, "Alpha"), nullptr);
    // Applying does not touch the names in the scope; re-binding does.
    rebindToGraph(scope, root);
    ASSERT_NE(entryNamed(scope, "Alpha"), nullptr);
    EXPECT_EQ(entryNamed(scope, "Alpha")->uuid, patch.a->uuid);

    // Reloaded: the patch file keeps names only; every module has a new uuid.
    const auto fromFile = variantScopeFromVar(scope.toVar());
    Graph reloadedRoot;
    auto reloaded = buildPatch(reloadedRoot);
    reloaded.a->name = "Alpha";
    ASSERT_NE(reloaded.a->uuid, patch.a->uuid);

    // The scope read from the file form has no uuids, so the names must match at both levels,
    // "Sub" and then "Inner" inside it.
    applyToGraph(fromFile, reloadedRoot, VariantParameterFilter::all);
    EXPECT_EQ(reloaded.a->number("level"), 3.0f);
    EXPECT_EQ(reloaded.inner->number("depth"), 0.125f);
    EXPECT_TRUE(matchesGraph(fromFile, reloadedRoot));

    // The stored tree form keeps the old uuids, which name nothing now: names find the modules again.
    for (auto stored : { fromFile, variantScopeFromValueTree(scope.toValueTree()) })
    {
        // The loop works on copies: one scope without uuids and one with uuids of the old graph.
        // Both must end up bound to the reloaded modules.
        rebindToGraph(stored, reloadedRoot);
        EXPECT_EQ(entryNamed(stored, "Alpha")->uuid, reloaded.a->uuid);
        EXPECT_EQ(entryNamed(stored, "Sub")->uuid, reloaded.subModule->uuid);
        EXPECT_EQ(entryNamed(*childOf(stored, "Sub"), "Inner")->uuid, reloaded.inner->uuid);
    }
}

TEST_F(VariantOperations, ANewcomerTakingARenamedModulesOldNameDoesNotTakeItsValues)
{
    patch.a->set("level", 3.0f);
    auto scope = captureGraphVariantState(root, VariantParameterFilter::all);

    patch.a->name = "A2";
    // Being first in module order, the newcomer is reached before the renamed module. A walk that
    // matched by name as it went would hand it the old entry and its value 3.
    auto newcomer = addPart(root, "A", 0); // first in module order
    newcomer->set("level", 8.0f);
    syncWithGraph(scope, root);

    const auto* renamed = entryNamed(scope, "A2");
    ASSERT_NE(renamed, nullptr);
    // The uuid match wins over the name: the old entry follows its module and takes the new name,
    // while the newcomer gets an entry of its own with its live value 8.
    EXPECT_EQ(renamed->uuid, patch.a->uuid);
    EXPECT_EQ(static_cast<double>(renamed->values.at("level")), 3.0);
    const auto* added = entryNamed(scope, "A");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->uuid, newcomer->uuid);
    EXPECT_EQ(static_cast<double>(added->values.at("level")), 8.0);
}

TEST_F(VariantOperations, SyncAddsNewModulesAndKeepsStoredValues)
{
    auto scope = captureGraphVariantState(root, VariantParameterFilter::all);
    patch.a->set("level", 7.0f);
    // Added inside the submodule, so the sync has to go down into the child scope to find it.
    auto added = addPart(patch.nested(), "Later");
    syncWithGraph(scope, root);

    EXPECT_EQ(static_cast<double>(entryNamed(scope, "A")->values.at("level")), 0.0) << "not refreshed";
    const auto* later = entryNamed(*childOf(scope, "Sub"), "Later");
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->uuid, added->uuid);
}

TEST_F(VariantOperations, ModulesAreCapturedAndRemovedAtANestedLevel)
{
    VariantScopeState scope;
    const std::vector<uuids::uuid> inner { patch.inner->uuid };
    // The modules are named by uuid together with the graph that holds them. The path from the
    // root is built on the way: an entry for "Sub" whose child scope holds Inner.
    ASSERT_TRUE(captureModules(scope, root, patch.nested(), inner));
    ASSERT_EQ(scope.entries.size(), 1u);
    EXPECT_EQ(scope.entries.front().uuid, patch.subModule->uuid);
    ASSERT_NE(childOf(scope, "Sub"), nullptr);
    // "level" is absent because a cable drives it; capturing chosen modules leaves cabled values
    // out.
    EXPECT_EQ(keysOf(entryNamed(*childOf(scope, "Sub"), "Inner")),
              (std::set<std::string> { "count", "depth", "label", "on", "shape" }));

    // Taken again, the module's entry is replaced whole: nothing of the first capture stays beside it.
    scope.entries.front().child->entries.front().values.emplace("stale", 1);
    patch.inner->set("depth", 0.875f);
    ASSERT_TRUE(captureModules(scope, root, patch.nested(), inner));
    ASSERT_EQ(childOf(scope, "Sub")->entries.size(), 1u);
    const auto* taken = entryNamed(*childOf(scope, "Sub"), "Inner");
    // Had the new capture been merged key by key, the planted "stale" key would have survived.
    EXPECT_FALSE(taken->values.contains("stale"));
    EXPECT_EQ(static_cast<double>(taken->values.at("depth")), 0.875);

    // A graph the root does not reach changes nothing.
    Graph elsewhere;
    const auto before = textOf(scope);
    // Both calls report failure through their result and must leave the scope's stored form
    // unchanged.
    EXPECT_FALSE(captureModules(scope, root, elsewhere, inner));
    EXPECT_FALSE(removeModules(scope, root, elsewhere, inner));
    EXPECT_EQ(textOf(scope), before);

    // Inner was the one module under "Sub", so once it is gone the path entry holds nothing and
    // goes as well.
    ASSERT_TRUE(removeModules(scope, root, patch.nested(), inner));
    EXPECT_TRUE(scope.empty()) << "the emptied path is pruned";

    // Once the submodule has left the patch its graph is no longer reachable.
    ASSERT_TRUE(captureModules(scope, root, patch.nested(), inner));
    const auto kept = textOf(scope);
    // The patch still owns the submodule, so its nested graph remains a valid object. The removal
    // below fails because no path leads there from the root any more, and the stored entry is
    // kept.
    root.removeNode(patch.subModule->uuid);
    EXPECT_FALSE(removeModules(scope, root, patch.nested(), inner));
    EXPECT_EQ(textOf(scope), kept);
}

TEST_F(VariantOperations, UpdateFromGraphExceptLeavesOutEveryValueTheExceptScopeHolds)
{
    auto base = captureGraphVariantState(root, VariantParameterFilter::all);

    VariantScopeState except;
    {
        VariantScopeEntry innerEntry;
        innerEntry.uuid = patch.inner->uuid;
        // What counts is that the key is present. The values 0.1 here and 1 below differ from both
        // the stored and the live ones and must not appear in the result.
        innerEntry.values.emplace("depth", 0.1);
        VariantScopeEntry subEntry;
        subEntry.uuid = patch.subModule->uuid;
        subEntry.child = std::make_shared<VariantScopeState>();
        subEntry.child->entries.push_back(innerEntry);
        VariantScopeEntry aEntry;
        aEntry.uuid = patch.a->uuid;
        aEntry.values.emplace("count", 1);
        except.entries = { aEntry, subEntry };
    }

    patch.a->set("count", 50.0f);
    patch.a->set("depth", 0.9f);
    patch.inner->set("depth", 0.3f);
    patch.inner->set("count", 60.0f);
    patch.inner->set("level", 99.0f); // cabled

    EXPECT_TRUE(updateFromGraphExcept(base, root, &except));
    const auto stored = [&base](const NodeProcessor& module, const char* id) {
        // The lookup works by uuid at any depth used here. -1 marks a missing value, and no
        // expectation below equals it.
        const auto* value = findStoredValue(base, module.uuid, id);
        return value != nullptr ? static_cast<double>(*value) : -1.0;
    };
    // The live value is 50, but the except scope holds "count" for "A", so the captured 3 stays.
    EXPECT_EQ(stored(*patch.a, "count"), 3.0);
    EXPECT_FLOAT_EQ(static_cast<float>(stored(*patch.a, "depth")), 0.9f);
    EXPECT_EQ(stored(*patch.inner, "depth"), 0.5);
    EXPECT_EQ(stored(*patch.inner, "count"), 60.0);
    // Not in the except scope, yet the live 99 is not taken, because a cable drives this
    // parameter.
    EXPECT_EQ(stored(*patch.inner, "level"), 0.0);

    // The remaining differences are the excepted values and the cabled one, so a second run
    // changes nothing and says so.
    EXPECT_FALSE(updateFromGraphExcept(base, root, &except)) << "nothing left to take";
    addPart(root, "C");
    // A null except scope leaves nothing out. The module added just before also gets its entry.
    EXPECT_TRUE(updateFromGraphExcept(base, root, nullptr));
    EXPECT_NE(entryNamed(base, "C"), nullptr);
}

TEST_F(VariantOperations, UpdateStoredValuesRefreshesOnlyWhatTheScopeMayHold)
{
    VariantScopeState scope;
    const std::vector<uuids::uuid> a { patch.a->uuid };
    ASSERT_TRUE(captureModules(scope, root, root, a));
    ASSERT_TRUE(scope.entries.front().values.contains("level"));
    // Prepares three irregular cases: a binding key, a key without a parameter, and a parameter
    // whose key is missing.
    scope.entries.front().values.emplace("slot", 4);
    scope.entries.front().values.emplace("gone", 1);
    scope.entries.front().values.erase("count");

    // Cabled after the capture, so "level" is stored although the scope may no longer hold it.
    cable(root, *patch.b, *patch.a, "level");
    patch.a->set("depth", 0.75f);
    patch.a->set("count", 9.0f);
    updateStoredValuesFromGraph(scope, root);

    ASSERT_EQ(scope.entries.size(), 1u) << "no module is added";
    // "slot", "gone" and the now cabled "level" are dropped. "count" stays out although its live
    // value changed, since a refresh does not add keys.
    EXPECT_EQ(keysOf(&scope.entries.front()), (std::set<std::string> { "depth", "label", "on", "shape" }));
    EXPECT_FLOAT_EQ(static_cast<float>(scope.entries.front().values.at("depth")), 0.75f);
}

TEST_F(VariantOperations, RebuildKeepsOnlyTheIncludedModules)
{
    // The entries mix both ways of being found: "A" and Driver by uuid, "Sub" and Inner by name
    // alone.
    VariantScopeState existing;
    {
        VariantScopeEntry aEntry;
        aEntry.uuid = patch.a->uuid;
        aEntry.values.emplace("level", 3.0);
        VariantScopeEntry innerEntry;
        innerEntry.name = "Inner";
        innerEntry.values.emplace("depth", 0.2);
        VariantScopeEntry subEntry;
        subEntry.name = "Sub";
        subEntry.child = std::make_shared<VariantScopeState>();
        subEntry.child->entries.push_back(innerEntry);
        VariantScopeEntry driverEntry;
        driverEntry.uuid = patch.driver->uuid;
        driverEntry.values.emplace("depth", 0.4);
        subEntry.child->entries.push_back(driverEntry);
        existing.entries = { aEntry, subEntry };
    }

    // "Sub" is not listed itself but holds a listed module. Driver has an entry and is not listed,
    // so it must go.
    const UuidHashSet included { patch.a->uuid, patch.b->uuid, patch.inner->uuid };
    const auto rebuilt = rebuildWithIncludedModules(existing, root, included);

    // An existing entry is taken over as it stands, so "A" keeps its single key and is not filled
    // up from the graph.
    EXPECT_EQ(keysOf(entryNamed(rebuilt, "A")), std::set<std::string> { "level" });
    // "B" had no entry, so its values are captured from the live module.
    EXPECT_EQ(keysOf(entryNamed(rebuilt, "B")), (std::set<std::string> { "count", "depth", "label", "level", "on", "shape" }));
    ASSERT_NE(childOf(rebuilt, "Sub"), nullptr);
    EXPECT_EQ(keysOf(entryNamed(*childOf(rebuilt, "Sub"), "Inner")), std::set<std::string> { "depth" });
    EXPECT_EQ(entryNamed(*childOf(rebuilt, "Sub"), "Driver"), nullptr);
    // The ids include Inner, whose entry came with a name alone, so the rebuild has bound it.
    // "Sub", there purely as a path, is not counted.
    EXPECT_EQ(collectScopeModuleIds(rebuilt), included);
}

TEST_F(VariantOperations, BindingKeysInAScopeAreNeverApplied)
{
    auto automation = GraphCore::createProcessorByType(&root, "AutomationProcessor");
    ASSERT_NE(automation, nullptr);
    automation->name = "Knob";
    root.addNode(automation);
    auto* source = dynamic_cast<Host::IHostAutomationSource*>(automation.get());
    ASSERT_NE(source, nullptr);

    // A hand-edited patch: binding keys beside ordinary values.
    const auto edited = juce::JSON::parse(R"({
        "A":    { "p": ["slot", 5, "count", 9] },
        "Knob": { "p": ["automationIndex", 4, "midiChannel", 3, "value", 0.5] }
    })");
    // In this form "p" is a flat list in which keys and values alternate, and modules are keyed by
    // name.
    const auto scope = variantScopeFromVar(edited);

    // Runs with the wide filter, to show that no filter setting is needed to keep binding keys
    // out.
    applyToGraph(scope, root, VariantParameterFilter::all);
    EXPECT_EQ(patch.a->parameter("count").intValue, 9);
    EXPECT_EQ(patch.a->parameter("slot").intValue, 0);
    EXPECT_FLOAT_EQ(automation->parameters.find("value")->value, 0.5f);
    // The scope asked for slot 4, yet the source remains without a slot; likewise its MIDI channel
    // stays at 0 and not 3.
    EXPECT_FALSE(source->getAutomationSlotIndex().has_value());
    EXPECT_EQ(automation->parameters.find("midiChannel")->intValue, 0);
    EXPECT_TRUE(matchesGraph(scope, root)) << "keys that are never applied are not a difference";
}

TEST_F(VariantOperations, CableDrivenParametersAreCollectedAtEveryDepth)
{
    std::unordered_set<GraphCore::Parameter*> driven;
    collectCableDrivenParameters(root, driven);
    // The set holds addresses of live parameters, so it is meaningful as long as their modules
    // exist. The walk starts at the root and finds the cable inside the submodule.
    EXPECT_EQ(driven, std::unordered_set<GraphCore::Parameter*> { &patch.inner->parameter("level") });

    cable(root, *patch.b, *patch.a, "depth");
    // Emptied first, so that the second result stands on its own.
    driven.clear();
    collectCableDrivenParameters(root, driven);
    EXPECT_EQ(driven, (std::unordered_set<GraphCore::Parameter*> { &patch.inner->parameter("level"),
                                                                   &patch.a->parameter("depth") }));
}

TEST_F(VariantOperations, MergeReplacesByUuidThenByNameAndDropsEmptyEntries)
{
    VariantScopeState scope;
    VariantScopeEntry first;
    first.uuid = patch.a->uuid;
    first.name = "A";
    first.values.emplace("level", 1.0);
    mergeEntry(scope, first);

    VariantScopeEntry sameUuid;
    sameUuid.uuid = patch.a->uuid;
    sameUuid.name = "Renamed";
    sameUuid.values.emplace("depth", 0.5);
    mergeEntry(scope, sameUuid);
    ASSERT_EQ(scope.entries.size(), 1u);
    // The entry is replaced and not combined: "level" from the first merge is gone.
    EXPECT_EQ(keysOf(&scope.entries.front()), std::set<std::string> { "depth" });

    VariantScopeEntry byName; // read from a patch file: no uuid
    byName.name = "Renamed";
    byName.values.emplace("count", 2);
    // Having no uuid, the entry is matched by the name that the previous merge brought in.
    mergeEntry(scope, byName);
    ASSERT_EQ(scope.entries.size(), 1u);
    EXPECT_EQ(keysOf(&scope.entries.front()), std::set<std::string> { "count" });

    VariantScopeEntry other;
    other.name = "Other";
    other.values.emplace("count", 3);
    mergeEntry(scope, other);
    VariantScopeEntry empty;
    empty.name = "Other";
    // An entry without values or child neither joins the scope nor clears the entry of the same
    // name.
    mergeEntry(scope, empty);
    ASSERT_EQ(scope.entries.size(), 2u);
    EXPECT_EQ(keysOf(&scope.entries.back()), std::set<std::string> { "count" });
}

TEST(VariantNames, BaseNamesIgnoreCaseAndBlanks)
{
    // An empty or blank name also means the base. Blanks, including tabs, are ignored at the ends
    // and letter case throughout.
    for (const auto* name : { "", "   ", "Default", " default ", "BASE", "\tbase " })
        EXPECT_TRUE(isBaseVariantName(name)) << '"' << name << '"';
    // The whole name has to match: a longer word such as "Defaults" is an ordinary name, and so is
    // one with a blank inside.
    for (const auto* name : { "Defaults", "Bass", "Lead", "De fault" })
        EXPECT_FALSE(isBaseVariantName(name)) << '"' << name << '"';
}

TEST_F(VariantOperations, BaseStatesAreAdoptedOrCapturedOnlyWhenEmpty)
{
    // Differs from the 2 in the stored state below, which shows whether the base was adopted or
    // captured.
    patch.a->set("level", 6.0f);

    PatchVariants adopted;
    VariantScopeState runtimeDefault;
    {
        VariantScopeEntry entry; // as the project state stores it, from an earlier session
        entry.name = "A";
        entry.values.emplace("level", 2.0);
        runtimeDefault.entries.push_back(entry);
    }
    const auto& fromAdopt = ensureBaseStates(adopted, root, &runtimeDefault);
    ASSERT_EQ(fromAdopt.entries.size(), 1u);
    // The adopted entry came with a name alone and has been bound to the live module on the way.
    EXPECT_EQ(fromAdopt.entries.front().uuid, patch.a->uuid);
    EXPECT_EQ(static_cast<double>(fromAdopt.entries.front().values.at("level")), 2.0);
    // The state has been handed over: after adoption the caller's scope is empty.
    EXPECT_TRUE(runtimeDefault.empty());
    EXPECT_EQ(textOf(adopted.committedBase), textOf(adopted.defaultState));

    PatchVariants captured;
    VariantScopeState nothing;
    // With an empty runtime state there is nothing to adopt, so both base states come from a wide
    // capture of the live graph.
    ensureBaseStates(captured, root, &nothing);
    EXPECT_EQ(textOf(captured.defaultState), textOf(captureGraphVariantState(root, VariantParameterFilter::all)));
    EXPECT_EQ(textOf(captured.committedBase), textOf(captured.defaultState));

    patch.a->set("level", 1.0f);
    const auto before = textOf(captured.defaultState);
    // The default state is already filled, so the edit to "level" does not reach it. A null
    // runtime state is accepted too.
    ensureBaseStates(captured, root, nullptr);
    EXPECT_EQ(textOf(captured.defaultState), before);
}

} // namespace

namespace
{
// Every entry in order: its uuid, name and values, and its child scope's.
std::string describeScope(const VariantScopeState& scope)
{
    // Entry order and uuids are part of the text, so two scopes that hold equal values but are
    // bound or ordered differently do not compare equal.
    std::string text;
    for (const auto& entry : scope.entries)
    {
        text += uuids::to_string(entry.uuid) + " " + entry.name.toStdString() + " {";
        for (const auto& [key, value] : entry.values)
            text += key + "=" + value.toString().toStdString() + ";";
        text += "}";
        if (entry.child != nullptr)
            text += "[" + describeScope(*entry.child) + "]";
        text += "\n";
    }
    return text;
}
} // namespace

// Modules added since a scope followed the graph: following only them leaves the scope as the whole walk
// does, whether a module is new, comes back (a redo) to the entry it left, or takes the name of an entry
// that lost its module.
TEST_F(VariantOperations, FollowingAddedModulesMatchesTheWholeWalk)
{
    patch.a->set("level", 3.0f);
    auto orphanScope = captureGraphVariantState(root, VariantParameterFilter::all);
    // An entry from a file, bound to no module, named as the module that is added last below.
    VariantScopeEntry fromFile;
    fromFile.name = "Named";
    fromFile.values["level"] = 6.0;
    orphanScope.entries.push_back(fromFile);

    auto comeBack = addPart(root, "Back");
    comeBack->set("level", 4.0f);
    // Gives "Back" an entry with its value 4 before the module leaves, so that a later return has
    // something to find.
    syncWithGraph(orphanScope, root);
    root.removeNode(comeBack->uuid); // its entry stays

    // Two copies of one scope: the first is followed step by step, the second is walked as a whole
    // and serves as the reference.
    auto incremental = orphanScope;
    auto whole = orphanScope;
    // The returned record describes the scope as it stands now and is passed to the later call,
    // which needs it to look at the added modules alone.
    auto follow = syncWithGraphAndFollow(incremental, root);
    syncWithGraph(whole, root);
    ASSERT_EQ(describeScope(incremental), describeScope(whole));

    // The same object returns with the same uuid, so it should meet its old entry instead of
    // getting a second one.
    root.addNode(comeBack);
    auto fresh = addPart(root, "Fresh");
    fresh->set("level", 5.0f);
    // Its live level is still the default 0. The 6 expected below can therefore come from nowhere
    // but the unbound entry of that name.
    auto named = addPart(root, "Named");
    const std::vector<std::shared_ptr<NodeProcessor>> added { comeBack, fresh, named };
    ASSERT_TRUE(syncAddedModulesWithGraph(incremental, root, added, follow));
    syncWithGraph(whole, root);
    EXPECT_EQ(describeScope(incremental), describeScope(whole));
    EXPECT_EQ(entryNamed(incremental, "Back")->uuid, comeBack->uuid);
    EXPECT_EQ(static_cast<double>(entryNamed(incremental, "Fresh")->values.at("level")), 5.0);
    EXPECT_EQ(entryNamed(incremental, "Named")->uuid, named->uuid);
    EXPECT_EQ(static_cast<double>(entryNamed(incremental, "Named")->values.at("level")), 6.0) << "the file's values";

    // A scope changed by someone else since, or a submodule among the modules, is for the whole walk.
    auto later = addPart(root, "Later");
    const std::vector<std::shared_ptr<NodeProcessor>> one { later };
    auto changed = incremental;
    // Dropping an entry makes the scope disagree with what was recorded, and the call must refuse
    // rather than work from outdated knowledge.
    changed.entries.pop_back();
    // A copy, so that the refused call cannot affect the record used further down.
    auto followChanged = follow;
    EXPECT_FALSE(syncAddedModulesWithGraph(changed, root, one, followChanged));
    const std::vector<std::shared_ptr<NodeProcessor>> submodule { patch.subModule };
    auto unchanged = incremental;
    // A submodule brings a nested level with it, which this shorter way does not handle. The
    // refusal must leave the scope as it was.
    EXPECT_FALSE(syncAddedModulesWithGraph(incremental, root, submodule, follow));
    EXPECT_EQ(describeScope(incremental), describeScope(unchanged));
}

// Modules that only left the graph since a scope followed it, their entries kept or taken out as the delete
// step takes them: counting the entries again and following the modules added next leaves the scope as the
// whole walk does, also for a module that takes the name of an entry that lost its module.
TEST_F(VariantOperations, FollowingAfterRemovalsMatchesTheWholeWalk)
{
    auto kept = addPart(root, "Kept");
    kept->set("level", 2.0f);
    auto takenOut = addPart(root, "TakenOut");
    auto scope = captureGraphVariantState(root, VariantParameterFilter::all);
    auto incremental = scope;
    auto whole = scope;
    // The result is not kept, because the record is made anew after the removals below.
    syncWithGraphAndFollow(incremental, root);
    syncWithGraph(whole, root);

    root.removeNode(kept->uuid); // its entry stays, bound to no module
    root.removeNode(takenOut->uuid);
    // One of the two removed modules is listed, so "TakenOut" loses its entry while "Kept" leaves
    // one behind.
    const std::vector<uuids::uuid> deleted { takenOut->uuid };
    for (auto* s : { &incremental, &whole })
        ASSERT_TRUE(removeModules(*s, root, root, deleted));
    const std::vector<std::shared_ptr<NodeProcessor>> none;
    // Counts the entries again; the empty list says that no added module is still waiting to be
    // followed.
    auto follow = followAfterRemovals(incremental, root, none);
    syncWithGraph(whole, root);
    ASSERT_EQ(describeScope(incremental), describeScope(whole));

    // It has a new uuid, so the name alone links it to the entry left behind. That entry's stored
    // 2 wins over the module's default 0.
    auto heir = addPart(root, "Kept"); // a new module under the name of the kept entry
    auto fresh = addPart(root, "Fresh");
    fresh->set("level", 5.0f);
    const std::vector<std::shared_ptr<NodeProcessor>> added { heir, fresh };
    ASSERT_TRUE(syncAddedModulesWithGraph(incremental, root, added, follow));
    syncWithGraph(whole, root);
    EXPECT_EQ(describeScope(incremental), describeScope(whole));
    EXPECT_EQ(entryNamed(incremental, "Kept")->uuid, heir->uuid);
    EXPECT_EQ(static_cast<double>(entryNamed(incremental, "Kept")->values.at("level")), 2.0) << "the entry's values";

    // Modules added before the count and not followed yet are looked for among the unbound entries.
    auto late = addPart(root, "Late");
    // Leaves another entry without a module, so the count below meets an unbound entry while
    // "Late" is still pending.
    root.removeNode(fresh->uuid);
    const std::vector<std::shared_ptr<NodeProcessor>> pending { late };
    // "Late" is already in the graph but has no entry yet. Passing it here tells the count about
    // it before the next call follows it.
    auto followPending = followAfterRemovals(incremental, root, pending);
    ASSERT_TRUE(syncAddedModulesWithGraph(incremental, root, pending, followPending));
    syncWithGraph(whole, root);
    EXPECT_EQ(describeScope(incremental), describeScope(whole));
}
